/* Helpers shared by the transcoding units: byte access, the one-character
 * UTF-8 decoding and encoding every path agrees on, and the bulk loops the
 * drivers hand the common pairs to. */
#ifndef VXEXT_TRANSCODE_PRIVATE_H
#define VXEXT_TRANSCODE_PRIVATE_H

#include <string.h>
#include "utf8_legal.h"
#include "vx/vxstatus.h"
#include "vxhost/vxutf.h"

#define REPLACEMENT 0xFFFDu

#if defined(__GNUC__) || defined(__clang__)
#define VXUTF_INLINE static inline __attribute__((always_inline))
#else
#define VXUTF_INLINE static inline
#endif

static inline int is_cont(uint8_t b)
{
    return (b & 0xC0) == 0x80;
}

static inline int is_lead(uint8_t b)
{
    return b < 0x80 || (b >= 0xC2 && b <= 0xF4);
}

static inline void put_be32(VXUtf8* d, VXUtf32 v)
{
    d[0] = (VXUtf8)(v >> 24);
    d[1] = (VXUtf8)(v >> 16);
    d[2] = (VXUtf8)(v >> 8);
    d[3] = (VXUtf8)v;
}

static inline void put_le32(VXUtf8* d, VXUtf32 v)
{
    d[0] = (VXUtf8)v;
    d[1] = (VXUtf8)(v >> 8);
    d[2] = (VXUtf8)(v >> 16);
    d[3] = (VXUtf8)(v >> 24);
}

static inline VXUtf32 get_be32(const VXUtf8* s)
{
    return ((VXUtf32)s[0] << 24) | ((VXUtf32)s[1] << 16) | ((VXUtf32)s[2] << 8) | s[3];
}

static inline VXUtf32 get_le32(const VXUtf8* s)
{
    return ((VXUtf32)s[3] << 24) | ((VXUtf32)s[2] << 16) | ((VXUtf32)s[1] << 8) | s[0];
}

static inline VXUtf32 get32(const VXUtf8* s, int big)
{
    return big ? get_be32(s) : get_le32(s);
}

static inline VXUtf32 get16(const VXUtf8* s, int big)
{
    return big ? ((VXUtf32)s[0] << 8 | s[1]) : ((VXUtf32)s[1] << 8 | s[0]);
}

static inline void put16(VXUtf8* d, VXUtf32 u, int big)
{
    if (big) {
        d[0] = (VXUtf8)(u >> 8);
        d[1] = (VXUtf8)u;
    } else {
        d[0] = (VXUtf8)u;
        d[1] = (VXUtf8)(u >> 8);
    }
}

/* One four-byte unit in the order asked for, in one store. */
static inline void store32(VXUtf8* d, VXUtf32 v, int big)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    if (!big)
        v = __builtin_bswap32(v);
#else
    if (big)
        v = __builtin_bswap32(v);
#endif
    memcpy(d, &v, 4);
}

/* Bytes of the UTF-8 form UTF32_UTF8 writes for v (U+FFFD above U+1FFFFF). */
static inline unsigned utf8_size(VXUtf32 v)
{
    return v < 0x80 ? 1u : v < 0x800 ? 2u : v < 0x10000 ? 3u : v <= 0x1FFFFF ? 4u : 3u;
}

/* Writes the n-byte UTF-8 form of v (n from utf8_size, v <= 0x1FFFFF). */
static inline void utf8_put(VXUtf8* d, VXUtf32 v, unsigned n)
{
    switch (n) {
    case 1:
        d[0] = (VXUtf8)v;
        break;
    case 2:
        d[0] = (VXUtf8)(0xC0 | (v >> 6));
        d[1] = (VXUtf8)(0x80 | (v & 0x3F));
        break;
    case 3:
        d[0] = (VXUtf8)(0xE0 | (v >> 12));
        d[1] = (VXUtf8)(0x80 | ((v >> 6) & 0x3F));
        d[2] = (VXUtf8)(0x80 | (v & 0x3F));
        break;
    default:
        d[0] = (VXUtf8)(0xF0 | (v >> 18));
        d[1] = (VXUtf8)(0x80 | ((v >> 12) & 0x3F));
        d[2] = (VXUtf8)(0x80 | ((v >> 6) & 0x3F));
        d[3] = (VXUtf8)(0x80 | (v & 0x3F));
        break;
    }
}

/* The UTF-8 decoding of UTF8_UTF32 and UTF8_UTF16, the reference every
 * bulk loop reproduces. `truncated` is the status for input that ends
 * inside a character. */
static inline VXStatus utf8_decode(const VXUtf8* src, VXMemSize srcL, VXUtf32* out,
                                   VXMemSize* used, VXStatus truncated)
{
    VXUtf8 b;
    VXMemSize n, lim, k;
    VXUtf32 v;

    if (src == NULL || srcL == 0) {
        *out = REPLACEMENT;
        *used = 0;
        return truncated;
    }
    b = src[0];
    if (b < 0x80) {
        *out = b;
        *used = 1;
        return VX_OK;
    }
    n = bytesFromUTF8[b];
    lim = n < srcL ? n : srcL;
    for (k = 1; k < lim && is_cont(src[k]); k++)
        ;
    if (!is_lead(b) || k < lim) {
        /* invalid lead: skip it with its continuation bytes; a byte that
         * breaks the sequence is left for the next call */
        *out = REPLACEMENT;
        *used = k;
        return VXSTS_INVALID_CHAR;
    }
    if (srcL < n) {
        *out = REPLACEMENT;
        *used = srcL;
        return truncated;
    }
    v = b & utf8_mask[n];
    for (k = 1; k < n; k++)
        v = (v << 6) | (src[k] & 0x3Fu);
    *out = v;
    *used = n;
    return VX_OK;
}

/* ------------------------------------------------------------- bulk loops
 * Each gives byte for byte what the per-character driver gives with the
 * library's own routines for the pair (ConvertToUTF32 / ConvertFromUTF32),
 * including the status and the used length. big: big-endian units. */

/* UTF-8 (UTF8_UTF32) to UTF-32 (COPY_UTF32 big / COPY_UTF32_SWAP).
 * srcL >= 1, maxChars >= 1. */
VXStatus vxutf_utf8_to_utf32(const VXUtf8* src, VXMemSize srcL, VXUtf8* dest, VXMemSize maxChars,
                             VXMemSize* usedL, int big);
/* UTF-32 (COPY_UTF32b big / COPY_UTF32b_SWAP) to UTF-8 (UTF32_UTF8).
 * units >= 1, destL >= 1. */
VXStatus vxutf_utf32_to_utf8(const VXUtf8* src, VXMemSize units, VXUtf8* dest, VXMemSize destL,
                             VXMemSize* usedL, int big);
/* UTF-16 (UTF16_UTF32 bigIn / UTF16_UTF32_SWAP) to UTF-32 (COPY_UTF32
 * bigOut / COPY_UTF32_SWAP). srcL >= 1, maxChars >= 1. */
VXStatus vxutf_utf16_to_utf32(const VXUtf8* src, VXMemSize srcL, VXUtf8* dest, VXMemSize maxChars,
                              VXMemSize* usedL, int bigIn, int bigOut);
/* UTF-32 (COPY_UTF32b bigIn / COPY_UTF32b_SWAP) to UTF-16 with surrogate
 * pairs (UTF32_UTF16s_SWAP bigOut / UTF32_UTF16s). units >= 1, destL >= 1. */
VXStatus vxutf_utf32_to_utf16(const VXUtf8* src, VXMemSize units, VXUtf8* dest, VXMemSize destL,
                              VXMemSize* usedL, int bigIn, int bigOut);

/* Whether the SSSE3 forms of the bulk loops may run: the processor has it
 * and vxutf_no_ssse3 is 0 (the tests set it to run the SSE2 forms too). */
extern int vxutf_no_ssse3;
int vxutf_ssse3(void);

#endif
