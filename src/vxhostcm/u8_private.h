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

#if defined(__SSE2__)
#include <emmintrin.h>

/* Byte classes of a block of up to 64 bytes, bit k for byte k: bytes from
 * 0x80 up, and lead bytes announcing two or more, three or more, four or
 * more, five or more and six bytes. Bytes past n read as ASCII. */
typedef struct {
    uint64_t high, ge_c0, ge_e0, ge_f0, ge_f8, ge_fc;
} u8_classes;

static inline void u8_classify(const uint8_t* p, size_t n, u8_classes* m)
{
    const __m128i c0 = _mm_set1_epi8((char)-65), e0 = _mm_set1_epi8((char)-33),
                  f0 = _mm_set1_epi8((char)-17), f8 = _mm_set1_epi8((char)-9),
                  fc = _mm_set1_epi8((char)-5);
    uint8_t part[64];
    if (n < 64) {
        memset(part, 0, sizeof part);
        memcpy(part, p, n);
        p = part;
    }
    m->high = m->ge_c0 = m->ge_e0 = m->ge_f0 = m->ge_f8 = m->ge_fc = 0;
    for (int q = 0; q < 4; q++) {
        __m128i x = _mm_loadu_si128((const __m128i*)(p + 16 * q));
        uint64_t h = (uint32_t)_mm_movemask_epi8(x);
        int sh = 16 * q;
        if (h == 0)
            continue;
        /* signed compares: ASCII also passes them, so mask with high */
        m->high |= h << sh;
        m->ge_c0 |= (h & (uint32_t)_mm_movemask_epi8(_mm_cmpgt_epi8(x, c0))) << sh;
        m->ge_e0 |= (h & (uint32_t)_mm_movemask_epi8(_mm_cmpgt_epi8(x, e0))) << sh;
        m->ge_f0 |= (h & (uint32_t)_mm_movemask_epi8(_mm_cmpgt_epi8(x, f0))) << sh;
        m->ge_f8 |= (h & (uint32_t)_mm_movemask_epi8(_mm_cmpgt_epi8(x, f8))) << sh;
        m->ge_fc |= (h & (uint32_t)_mm_movemask_epi8(_mm_cmpgt_epi8(x, fc))) << sh;
    }
}

/* The low n bits (n <= 64). */
static inline uint64_t u8_low_bits(size_t n)
{
    return n >= 64 ? ~0ull : (1ull << n) - 1;
}
#endif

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

/* Decodes one character of the rem bytes at p (rem >= 1) as UTF8_UTF32
 * does: ASCII and whole two- and three-byte forms here, the rest there. */
static inline VXStatus u8_decode(const uint8_t* p, UTF8ByteLength rem, VXChar* c,
                                 UTF8ByteLength* used)
{
    VXUtf32 v;
    VXMemSize n;
    VXStatus st;
    const uint8_t b = p[0];
    if (b < 0x80) {
        *c = b;
        *used = 1;
        return VX_OK;
    }
    if (rem >= 3 && (b & 0xF0) == 0xE0 && ((p[1] ^ 0x80) | (p[2] ^ 0x80)) < 0x40) {
        *c = ((VXChar)(b & 0x0F) << 12) | ((VXChar)(p[1] & 0x3F) << 6) | (p[2] & 0x3Fu);
        *used = 3;
        return VX_OK;
    }
    if (rem >= 2 && b >= 0xC2 && b <= 0xDF && u8_is_cont(p[1])) {
        *c = ((VXChar)(b & 0x1F) << 6) | (p[1] & 0x3Fu);
        *used = 2;
        return VX_OK;
    }
    st = UTF8_UTF32(p, rem, &v, &n);
    *c = v;
    *used = n ? n : 1; /* always step forward */
    return st;
}

#endif
