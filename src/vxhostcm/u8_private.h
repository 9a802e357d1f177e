/* Helpers shared by the UTF-8 units of the host-support library. */
#ifndef VXHOSTCM_U8_PRIVATE_H
#define VXHOSTCM_U8_PRIVATE_H

#include <string.h>
#include "vxhost/vxhandle.h"
#include "vxhost/vxutf.h"
#include "vxhost/vxzsu8.h"

#define U8_REPLACEMENT 0xFFFDu
#define U8_ONES64 0x0101010101010101ull
#define U8_HIGH64 0x8080808080808080ull

static inline int u8_is_cont(uint8_t b)
{
    return (b & 0xC0) == 0x80;
}

static inline uint64_t u8_load64(const uint8_t* p)
{
    uint64_t w;
    memcpy(&w, p, 8);
    return w;
}

/* The kernel's NLS extension, or null when the kernel has none (or no
 * kernel is there yet). */
static inline VXNLSExth u8_nls(void)
{
    VXHndlp h = Exported_VXHandle;
    return h ? h->vxnls : NULL;
}

/* One-character case mapping through the NLS extension; unchanged without
 * one. */
static inline VXChar u8_nls_lower(VXNLSExth nls, VXChar c)
{
    return (nls && nls->toLower) ? nls->toLower(nls, c, 1) : c;
}

static inline VXChar u8_nls_upper(VXNLSExth nls, VXChar c)
{
    return (nls && nls->toUpper) ? nls->toUpper(nls, c, 1) : c;
}

/* Decodes one character of the rem bytes at p (rem >= 1). */
static inline VXStatus u8_decode(const uint8_t* p, UTF8ByteLength rem, VXChar* c,
                                 UTF8ByteLength* used)
{
    VXUtf32 v;
    VXMemSize n;
    VXStatus st = UTF8_UTF32(p, rem, &v, &n);
    *c = v;
    *used = n ? n : 1; /* always step forward */
    return st;
}

#endif
