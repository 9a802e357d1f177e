/* UTF-8 / UTF-16 / UTF-32 transcoding.
 *
 * The per-character routines follow the library rule that malformed input
 * is never dropped silently: a decoder delivers U+FFFD and says how many
 * bytes to skip. The two whole-buffer drivers recognise the common pairs
 * (UTF-8 with UTF-32 in either byte order) and run them through bulk loops
 * that give exactly the result of the per-character calls. */
#include <pthread.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "vxhost/vxutf.h"
#include "vx/vxstatus.h"

#define REPLACEMENT 0xFFFDu

#define LEN_ROW(v) v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v
VX_EXPORT const uint8_t bytesFromUTF8[256] = {
    LEN_ROW(1), LEN_ROW(1), LEN_ROW(1), LEN_ROW(1), LEN_ROW(1), LEN_ROW(1), /* 00-5F */
    LEN_ROW(1), LEN_ROW(1), LEN_ROW(1), LEN_ROW(1), LEN_ROW(1), LEN_ROW(1), /* 60-BF */
    LEN_ROW(2), LEN_ROW(2),                                                 /* C0-DF */
    LEN_ROW(3),                                                             /* E0-EF */
    4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6                          /* F0-FF */
};
#undef LEN_ROW

VX_EXPORT const uint16_t utf8_mask[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};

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

/* The UTF-8 decoding shared by UTF8_UTF32 and UTF8_UTF16. `truncated` is
 * the status for input that ends inside a character. */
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

VX_EXPORT VXStatus UTF8_UTF32(const VXUtf8* src, VXMemSize srcL, VXUtf32* u32, VXMemSize* usedL)
{
    VXUtf32 v;
    VXMemSize n;
    VXStatus st = utf8_decode(src, srcL, &v, &n, VXSTS_TRUNCATED_CHAR);
    if (u32)
        *u32 = v;
    if (usedL)
        *usedL = n;
    return st;
}

VX_EXPORT VXStatus UTF8_UTF16(const VXUtf8* src, VXMemSize srcL, VXUtf16* u16, VXMemSize* usedL)
{
    VXUtf32 v;
    VXMemSize n;
    VXStatus st = utf8_decode(src, srcL, &v, &n, VXSTS_INVALID_CHAR);
    if (st == VX_OK && (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDBFF))) {
        /* beyond UTF-16 a surrogate pair would come out garbled, and an
         * encoded high surrogate in u16[0] would tell the caller to take a
         * second unit that was never written */
        v = REPLACEMENT;
        st = VXSTS_INVALID_CHAR;
    }
    if (u16) {
        if (v > 0xFFFF) {
            u16[0] = (VXUtf16)(0xD800 + ((v - 0x10000) >> 10));
            u16[1] = (VXUtf16)(0xDC00 + ((v - 0x10000) & 0x3FF));
        } else {
            u16[0] = (VXUtf16)v;
        }
    }
    if (usedL)
        *usedL = n;
    return st;
}

static inline VXStatus utf16_decode(const VXUtf8* src, VXMemSize srcL, VXUtf32* u32,
                                    VXMemSize* usedL, int big)
{
    VXUtf32 w1, w2, v;
    VXMemSize used;
    VXStatus st = VX_OK;

    if (src == NULL || srcL < 2) {
        v = REPLACEMENT;
        used = src ? srcL : 0;
        st = VXSTS_TRUNCATED_CHAR;
    } else {
        w1 = big ? ((VXUtf32)src[0] << 8 | src[1]) : ((VXUtf32)src[1] << 8 | src[0]);
        if (w1 >= 0xD800 && w1 <= 0xDBFF) {
            if (srcL < 4) {
                v = REPLACEMENT;
                used = 1;
                st = VXSTS_TRUNCATED_CHAR;
            } else {
                w2 = big ? ((VXUtf32)src[2] << 8 | src[3]) : ((VXUtf32)src[3] << 8 | src[2]);
                used = 4;
                if (w2 >= 0xDC00 && w2 <= 0xDFFF) {
                    v = (((w1 & 0x3FF) << 10) | (w2 & 0x3FF)) + 0x10000;
                } else {
                    v = REPLACEMENT;
                    st = VXSTS_INVALID_CHAR;
                }
            }
        } else if (w1 >= 0xDC00 && w1 <= 0xDFFF) {
            v = REPLACEMENT;
            used = 2;
            st = VXSTS_INVALID_CHAR;
        } else {
            v = w1;
            used = 2;
        }
    }
    if (u32)
        *u32 = v;
    if (usedL)
        *usedL = used;
    return st;
}

VX_EXPORT VXStatus UTF16_UTF32(const VXUtf8* src, VXMemSize srcL, VXUtf32* u32, VXMemSize* usedL)
{
    return utf16_decode(src, srcL, u32, usedL, 1);
}

VX_EXPORT VXStatus UTF16_UTF32_SWAP(const VXUtf8* src, VXMemSize srcL, VXUtf32* u32,
                                    VXMemSize* usedL)
{
    return utf16_decode(src, srcL, u32, usedL, 0);
}

static inline VXStatus utf32_read(const VXUtf8* src, VXMemSize srcL, VXUtf32* u32,
                                  VXMemSize* usedL, int big)
{
    if (src == NULL || srcL < 4) {
        if (u32)
            *u32 = REPLACEMENT;
        if (usedL)
            *usedL = src ? srcL : 0;
        return VXSTS_TRUNCATED_CHAR;
    }
    if (u32)
        *u32 = big ? get_be32(src) : get_le32(src);
    if (usedL)
        *usedL = 4;
    return VX_OK;
}

VX_EXPORT VXStatus COPY_UTF32b(const VXUtf8* src, VXMemSize srcL, VXUtf32* u32, VXMemSize* usedL)
{
    return utf32_read(src, srcL, u32, usedL, 1);
}

VX_EXPORT VXStatus COPY_UTF32b_SWAP(const VXUtf8* src, VXMemSize srcL, VXUtf32* u32,
                                    VXMemSize* usedL)
{
    return utf32_read(src, srcL, u32, usedL, 0);
}

VX_EXPORT VXStatus UTF32_UTF8(VXUtf32 u32, VXUtf8* dest, VXMemSize destL, VXMemSize* usedL)
{
    VXStatus st = VX_OK;
    unsigned n;
    if (u32 > 0x1FFFFF) {
        /* no UTF-8 form: never write a truncated one */
        u32 = REPLACEMENT;
        st = VXSTS_INVALID_CHAR;
    }
    n = utf8_size(u32);
    if (dest == NULL || destL < n) {
        if (usedL)
            *usedL = 0;
        return VXSTS_BUFFER_FULL;
    }
    utf8_put(dest, u32, n);
    if (usedL)
        *usedL = n;
    return st;
}

VX_EXPORT VXStatus UTF16_UTF8(VXUtf16 u16, VXUtf8* u8, VXMemSize u8L, VXMemSize* usedL)
{
    unsigned n = utf8_size(u16);
    if (u8 == NULL || u8L < n) {
        if (usedL)
            *usedL = 0;
        return VXSTS_BUFFER_FULL;
    }
    utf8_put(u8, u16, n);
    if (usedL)
        *usedL = n;
    return VX_OK;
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

static inline VXStatus utf16_unit(VXUtf32 u32, VXUtf8* dest, VXMemSize destL, VXMemSize* usedL,
                                  int big)
{
    if (dest == NULL || destL < 2) {
        if (usedL)
            *usedL = 0;
        return VXSTS_BUFFER_FULL;
    }
    put16(dest, u32 & 0xFFFF, big);
    if (usedL)
        *usedL = 2;
    return VX_OK;
}

VX_EXPORT VXStatus UTF32_UTF16(VXUtf32 u32, VXUtf8* dest, VXMemSize destL, VXMemSize* usedL)
{
    return utf16_unit(u32, dest, destL, usedL, 0);
}

VX_EXPORT VXStatus UTF32_UTF16_SWAP(VXUtf32 u32, VXUtf8* dest, VXMemSize destL, VXMemSize* usedL)
{
    return utf16_unit(u32, dest, destL, usedL, 1);
}

static inline VXStatus utf16_encode(VXUtf32 u32, VXUtf8* dest, VXMemSize destL, VXMemSize* usedL,
                                    int big)
{
    VXStatus st = VX_OK;
    if (u32 > 0x10FFFF) {
        /* beyond UTF-16: a surrogate pair would come out garbled */
        u32 = REPLACEMENT;
        st = VXSTS_INVALID_CHAR;
    }
    if (u32 <= 0xFFFF) {
        if (dest == NULL || destL < 2)
            return VXSTS_BUFFER_FULL;
        put16(dest, u32, big);
        if (usedL)
            *usedL = 2;
        return st;
    }
    if (dest == NULL || destL < 4)
        return VXSTS_BUFFER_FULL;
    put16(dest, 0xD800 + ((u32 - 0x10000) >> 10), big);
    put16(dest + 2, 0xDC00 + ((u32 - 0x10000) & 0x3FF), big);
    if (usedL)
        *usedL = 4;
    return st;
}

VX_EXPORT VXStatus UTF32_UTF16s(VXUtf32 u32, VXUtf8* dest, VXMemSize destL, VXMemSize* usedL)
{
    return utf16_encode(u32, dest, destL, usedL, 0);
}

VX_EXPORT VXStatus UTF32_UTF16s_SWAP(VXUtf32 u32, VXUtf8* dest, VXMemSize destL,
                                     VXMemSize* usedL)
{
    return utf16_encode(u32, dest, destL, usedL, 1);
}

VX_EXPORT VXStatus COPY_UTF32(VXUtf32 u32, VXUtf8* dest, VXMemSize destL, VXMemSize* usedL)
{
    if (dest == NULL || destL < 4) {
        if (usedL)
            *usedL = 0;
        return VXSTS_BUFFER_FULL;
    }
    put_be32(dest, u32);
    if (usedL)
        *usedL = 4;
    return VX_OK;
}

VX_EXPORT VXStatus COPY_UTF32_SWAP(VXUtf32 u32, VXUtf8* dest, VXMemSize destL, VXMemSize* usedL)
{
    if (dest == NULL || destL < 4) {
        if (usedL)
            *usedL = 0;
        return VXSTS_BUFFER_FULL;
    }
    put_le32(dest, u32);
    if (usedL)
        *usedL = 4;
    return VX_OK;
}

/* The second byte of a well-formed sequence by its lead byte (RFC 3629):
 * low bound in the low 8 bits, number of allowed values above. E0 needs
 * A0-BF, ED 80-9F, F0 90-BF, F4 80-8F, every other lead 80-BF; bytes that
 * cannot lead (80-C1, F5-FF) allow none. */
#define SB(lo, n) (uint16_t)((n) << 8 | (lo))
#define SB_ANY SB(0x80, 0x40)
#define SB_ROW(v) v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v
static const uint16_t second_byte[256] = {
    SB_ROW(SB_ANY), SB_ROW(SB_ANY), SB_ROW(SB_ANY), SB_ROW(SB_ANY), /* 00-3F */
    SB_ROW(SB_ANY), SB_ROW(SB_ANY), SB_ROW(SB_ANY), SB_ROW(SB_ANY), /* 40-7F */
    SB_ROW(0), SB_ROW(0), SB_ROW(0), SB_ROW(0),                     /* 80-BF */
    0, 0, SB_ANY, SB_ANY, SB_ANY, SB_ANY, SB_ANY, SB_ANY,           /* C0-C7 */
    SB_ANY, SB_ANY, SB_ANY, SB_ANY, SB_ANY, SB_ANY, SB_ANY, SB_ANY, /* C8-CF */
    SB_ROW(SB_ANY),                                                 /* D0-DF */
    SB(0xA0, 0x20), SB_ANY, SB_ANY, SB_ANY, SB_ANY, SB_ANY, SB_ANY, SB_ANY, /* E0-E7 */
    SB_ANY, SB_ANY, SB_ANY, SB_ANY, SB_ANY, SB(0x80, 0x20), SB_ANY, SB_ANY, /* E8-EF */
    SB(0x90, 0x30), SB_ANY, SB_ANY, SB_ANY, SB(0x80, 0x10), 0, 0, 0,       /* F0-F7 */
    0, 0, 0, 0, 0, 0, 0, 0                                                  /* F8-FF */
};
#undef SB_ROW
#undef SB_ANY
#undef SB

/* What the fast path below leaves: no source, a length outside 1..4, or a
 * sequence of two to four bytes that is not well formed, with the position
 * where it breaks. */
static __attribute__((noinline, cold)) VXBoolean legal_utf8_slow(VXUtf8Ptr source, VXMemSize length,
                                                               VXMemSize* move8L)
{
    VXMemSize move = length;
    VXBoolean legal = VX_FALSE;

    if (source != NULL && length - 2 <= 2) {
        const unsigned range = second_byte[source[0]];
        VXMemSize k;
        for (k = length - 1; k >= 1; k--)
            if (!is_cont(source[k]))
                move = k; /* ends as the first bad position */
        legal = (VXBoolean)(move == length && source[1] - (range & 0xFFu) < (range >> 8));
    }
    if (move8L)
        *move8L = move;
    return legal;
}

VX_EXPORT VXBoolean isLegalUTF8(VXUtf8Ptr source, VXMemSize length, VXMemSize* move8L)
{
    /* Well-formed sequences of two to four bytes, with no branch on the
     * length (it changes from one character to the next): the second byte
     * is tested against its lead's bounds, which lie inside the
     * continuation bytes, and the bytes at length / 2 and length - 1 as
     * continuation bytes (for lengths 2 and 3 one of them is the second
     * byte again). Every byte read lies inside the sequence. */
    if (length - 2 <= 2 && source != NULL) {
        const unsigned range = second_byte[source[0]];
        const unsigned b1 = source[1];
        const unsigned t0 = source[length >> 1];
        const unsigned t1 = source[length - 1];
        if ((b1 - (range & 0xFFu) < (range >> 8)) & (((t0 ^ 0x80u) | (t1 ^ 0x80u)) < 0x40u)) {
            if (move8L)
                *move8L = length;
            return VX_TRUE;
        }
    } else if (length == 1 && source != NULL) {
        if (move8L)
            *move8L = 1;
        return (VXBoolean)is_lead(source[0]);
    }
    return legal_utf8_slow(source, length, move8L);
}

VX_EXPORT VXStatus COPY_UTF(const VXUtf8* src, VXMemSize srcL, VXUtf8* dest, VXMemSize destL,
                            VXMemSize* cvtL)
{
    VXMemSize n = srcL < destL ? srcL : destL;
    if (src == NULL || dest == NULL)
        n = 0;
    if (n)
        memmove(dest, src, n);
    if (cvtL)
        *cvtL = n;
    return srcL > n ? VXSTS_BUFFER_FULL : VX_OK;
}

VX_EXPORT VXMemSize GET_UTF8_LEN_FROM_VXCHAR(VXChar* vxsrc, VXStrSize vxsrcL)
{
    VXMemSize total = 0;
    if (vxsrc == NULL)
        return 0;
    for (VXStrSize i = 0; i < vxsrcL; i++) {
        VXChar c = vxsrc[i];
        total += 1u + (c >= 0x80) + (c >= 0x800) + (c >= 0x10000);
    }
    return total;
}

VX_EXPORT VXUtf32 Byte2DWord(const VXUtf8* curP)
{
    return get_le32(curP);
}

VX_EXPORT VXUtf32 Byte2DWord_swap(const VXUtf8* curP)
{
    return get_be32(curP);
}

VX_EXPORT VXUtf32 Byte2Word(const VXUtf8* curP)
{
    return (VXUtf32)curP[0] | ((VXUtf32)curP[1] << 8);
}

VX_EXPORT VXUtf32 Byte2Word_swap(const VXUtf8* curP)
{
    return ((VXUtf32)curP[0] << 8) | curP[1];
}

VX_EXPORT VXUtf32 BYTE_UTF16_UTF32(const VXUtf8* curP)
{
    return ((VXUtf32)curP[0] << 8) | curP[1];
}

VX_EXPORT VXUtf32 BYTE_UTF16_UTF32_SWAP(const VXUtf8* curP)
{
    return (VXUtf32)curP[0] | ((VXUtf32)curP[1] << 8);
}

/* ------------------------------------------------------------------ drivers */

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

/* UTF-8 to UTF-32 in bulk: the result of ConvertToUTF32 with UTF8_UTF32 and
 * COPY_UTF32 (big) or COPY_UTF32_SWAP. maxChars >= 1, srcL >= 1. */
static inline __attribute__((always_inline)) VXStatus
utf8_to_utf32_bulk(const VXUtf8* src, VXMemSize srcL, VXUtf8* dest, VXMemSize maxChars,
                   VXMemSize* usedL, int big)
{
    const VXUtf8* p = src;
    const VXUtf8* const end = src + srcL;
    VXUtf8* d = dest;
    VXUtf8* const dend = dest + 4 * maxChars;
    VXStatus st = VX_OK;

    while (end - p >= 64 && dend - d >= 64) {
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        __m128i x = _mm_loadu_si128((const __m128i*)p);
        unsigned m = (unsigned)_mm_movemask_epi8(x);
        if (m != 0xFFFF) {
            /* The ASCII bytes up to the first other one. All 16 lanes are
             * stored; those past the ASCII bytes are overwritten by the
             * characters that follow, which the 64 bytes of input and of
             * room left guarantee unless the input turns out invalid. */
            unsigned k = m ? (unsigned)__builtin_ctz(m) : 16u;
            __m128i lo = big ? _mm_unpacklo_epi8(zero, x) : _mm_unpacklo_epi8(x, zero);
            __m128i hi = big ? _mm_unpackhi_epi8(zero, x) : _mm_unpackhi_epi8(x, zero);
            if (big) {
                _mm_storeu_si128((__m128i*)d, _mm_unpacklo_epi16(zero, lo));
                _mm_storeu_si128((__m128i*)(d + 16), _mm_unpackhi_epi16(zero, lo));
                _mm_storeu_si128((__m128i*)(d + 32), _mm_unpacklo_epi16(zero, hi));
                _mm_storeu_si128((__m128i*)(d + 48), _mm_unpackhi_epi16(zero, hi));
            } else {
                _mm_storeu_si128((__m128i*)d, _mm_unpacklo_epi16(lo, zero));
                _mm_storeu_si128((__m128i*)(d + 16), _mm_unpackhi_epi16(lo, zero));
                _mm_storeu_si128((__m128i*)(d + 32), _mm_unpacklo_epi16(hi, zero));
                _mm_storeu_si128((__m128i*)(d + 48), _mm_unpackhi_epi16(hi, zero));
            }
            p += k;
            d += 4 * k;
            if (k == 16)
                continue;
        }
#endif
        /* then the characters up to the next ASCII byte */
        do {
            VXUtf8 b = p[0];
            VXUtf32 v;
            if ((b & 0xF0) == 0xE0 && ((p[1] ^ 0x80) | (p[2] ^ 0x80)) < 0x40) {
                v = ((VXUtf32)(b & 0x0F) << 12) | ((VXUtf32)(p[1] & 0x3F) << 6) | (p[2] & 0x3Fu);
                p += 3;
            } else if (b >= 0xC2 && b <= 0xDF && is_cont(p[1])) {
                v = ((VXUtf32)(b & 0x1F) << 6) | (p[1] & 0x3Fu);
                p += 2;
            } else if (b >= 0xF0 && b <= 0xF4 && ((p[1] ^ 0x80) | (p[2] ^ 0x80) | (p[3] ^ 0x80)) < 0x40) {
                v = ((VXUtf32)(b & 0x07) << 18) | ((VXUtf32)(p[1] & 0x3F) << 12) |
                    ((VXUtf32)(p[2] & 0x3F) << 6) | (p[3] & 0x3Fu);
                p += 4;
            } else if (b < 0x80) {
                v = b;
                p += 1;
            } else {
                goto tail; /* not a character UTF8_UTF32 accepts */
            }
            store32(d, v, big);
            d += 4;
        } while (end - p >= 4 && d < dend && p[0] >= 0x80);
    }
tail:
    /* The last bytes, or a character the word loop turned down: the word
     * loop takes exactly what UTF8_UTF32 takes when four bytes are left, so
     * such a character ends the conversion with the decoder's status. */
    while (p < end && d < dend) {
        VXUtf32 v;
        VXMemSize n;
        st = utf8_decode(p, (VXMemSize)(end - p), &v, &n, VXSTS_TRUNCATED_CHAR);
        if (st != VX_OK)
            break;
        store32(d, v, big);
        p += n;
        d += 4;
    }
    if (usedL)
        *usedL = (VXMemSize)(d - dest);
    return st;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <tmmintrin.h>
#define VX_HAVE_SSSE3_PATH 1

/* Shuffles that gather the UTF-8 bytes of four units from their lanes
 * [lead, c12, c6, c0], by the four lengths (index: sum (n_i - 1) << 2i),
 * and 2-bit spreads of a 4-bit mask. */
static uint8_t u8pack_shuffle[256][16];
static uint8_t u8pack_spread[16];
static uint8_t u8pack_len[256];
static int u8pack_ready; /* 0 unknown, 1 usable, -1 no SSSE3 */

static void u8pack_init(void)
{
    for (int idx = 0; idx < 256; idx++) {
        int o = 0;
        for (int i = 0; i < 4; i++) {
            int n = ((idx >> (2 * i)) & 3) + 1;
            u8pack_shuffle[idx][o++] = (uint8_t)(4 * i);
            for (int k = 4 - (n - 1); k < 4; k++)
                u8pack_shuffle[idx][o++] = (uint8_t)(4 * i + k);
        }
        u8pack_len[idx] = (uint8_t)o;
        while (o < 16)
            u8pack_shuffle[idx][o++] = 0x80;
    }
    for (int b = 0; b < 16; b++)
        u8pack_spread[b] = (uint8_t)((b & 1) | (b & 2) << 1 | (b & 4) << 2 | (b & 8) << 3);
}

static int u8pack_usable(void)
{
    int r = __atomic_load_n(&u8pack_ready, __ATOMIC_ACQUIRE);
    if (r == 0) {
        static pthread_once_t once = PTHREAD_ONCE_INIT;
        __builtin_cpu_init();
        if (__builtin_cpu_supports("ssse3")) {
            pthread_once(&once, u8pack_init);
            r = 1;
        } else {
            r = -1;
        }
        __atomic_store_n(&u8pack_ready, r, __ATOMIC_RELEASE);
    }
    return r > 0;
}

/* Encodes whole groups of four units while at least 16 more units follow
 * and 80 bytes of room are left, so that the up to 15 bytes stored past
 * each group's end are always overwritten by what follows (unless a unit
 * has no UTF-8 form). Returns the units done; *dp advances. */
__attribute__((target("ssse3"))) static size_t utf32_to_utf8_ssse3(const VXUtf8* p, size_t units,
                                                                   VXUtf8** dp, VXUtf8* dend, int big)
{
    const __m128i swap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    const __m128i zero = _mm_setzero_si128();
    VXUtf8* d = *dp;
    size_t i = 0;
    while (units - i >= 20 && dend - d >= 80) {
        __m128i u = _mm_loadu_si128((const __m128i*)(p + 4 * i));
        __m128i m1, m2, m3, lead, lane;
        unsigned b1, b2, b3, idx;
        if (big)
            u = _mm_shuffle_epi8(u, swap);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(u, 21), zero)) != 0xFFFF)
            break; /* a value without a UTF-8 form: decided by the caller */
        m1 = _mm_cmpgt_epi32(u, _mm_set1_epi32(0x7F));
        if (_mm_movemask_epi8(m1) == 0 && units - i >= 24) {
            /* four ASCII units; try four more at once */
            __m128i v = _mm_loadu_si128((const __m128i*)(p + 4 * i + 16));
            if (big)
                v = _mm_shuffle_epi8(v, swap);
            if (_mm_movemask_epi8(_mm_cmpgt_epi32(v, _mm_set1_epi32(0x7F))) == 0 &&
                _mm_movemask_epi8(_mm_cmplt_epi32(v, zero)) == 0) {
                __m128i w = _mm_packs_epi32(u, v);
                _mm_storel_epi64((__m128i*)d, _mm_packus_epi16(w, w));
                d += 8;
                i += 8;
                continue;
            }
        }
        m2 = _mm_cmpgt_epi32(u, _mm_set1_epi32(0x7FF));
        m3 = _mm_cmpgt_epi32(u, _mm_set1_epi32(0xFFFF));
        lead = u;
        lead = _mm_or_si128(_mm_and_si128(m1, _mm_or_si128(_mm_srli_epi32(u, 6), _mm_set1_epi32(0xC0))),
                            _mm_andnot_si128(m1, lead));
        lead = _mm_or_si128(_mm_and_si128(m2, _mm_or_si128(_mm_srli_epi32(u, 12), _mm_set1_epi32(0xE0))),
                            _mm_andnot_si128(m2, lead));
        lead = _mm_or_si128(_mm_and_si128(m3, _mm_or_si128(_mm_srli_epi32(u, 18), _mm_set1_epi32(0xF0))),
                            _mm_andnot_si128(m3, lead));
        lane = _mm_or_si128(lead, _mm_set1_epi32((int)0x80808000u));
        lane = _mm_or_si128(lane, _mm_and_si128(_mm_srli_epi32(u, 4), _mm_set1_epi32(0x3F00)));
        lane = _mm_or_si128(lane, _mm_and_si128(_mm_slli_epi32(u, 10), _mm_set1_epi32(0x3F0000)));
        lane = _mm_or_si128(lane, _mm_and_si128(_mm_slli_epi32(u, 24), _mm_set1_epi32(0x3F000000)));
        b1 = (unsigned)_mm_movemask_ps(_mm_castsi128_ps(m1));
        b2 = (unsigned)_mm_movemask_ps(_mm_castsi128_ps(m2));
        b3 = (unsigned)_mm_movemask_ps(_mm_castsi128_ps(m3));
        idx = (unsigned)u8pack_spread[b1] + u8pack_spread[b2] + u8pack_spread[b3];
        _mm_storeu_si128((__m128i*)d,
                         _mm_shuffle_epi8(lane, _mm_loadu_si128((const __m128i*)u8pack_shuffle[idx])));
        d += u8pack_len[idx];
        i += 4;
    }
    *dp = d;
    return i;
}

#endif

/* UTF-32 to UTF-8 in bulk: the result of ConvertFromUTF32 with
 * COPY_UTF32b (big) or COPY_UTF32b_SWAP and UTF32_UTF8. units >= 1,
 * destL >= 1. */
static inline __attribute__((always_inline)) VXStatus
utf32_to_utf8_bulk(const VXUtf8* src, VXMemSize units, VXUtf8* dest, VXMemSize destL,
                   VXMemSize* usedL, int big)
{
    const VXUtf8* p = src;
    const VXUtf8* const end = src + 4 * units;
    VXUtf8* d = dest;
    VXUtf8* const dend = dest + destL;
    VXStatus st = VX_OK;

#if defined(VX_HAVE_SSSE3_PATH)
    if (units >= 20 && u8pack_usable())
        p += 4 * utf32_to_utf8_ssse3(p, units, &d, dend, big);
#endif
    /* Eight units at a time: their ASCII head is packed into eight bytes,
     * of which those past the head are overwritten by the rest of the
     * eight (each gives at least one byte; 40 bytes of room hold them all)
     * unless one of them has no UTF-8 form. */
    while (end - p >= 32 && dend - d >= 40) {
        VXUtf32 v;
#if defined(__SSE2__)
        {
            const __m128i keep = big ? _mm_set1_epi32((int)0x80FFFFFF) : _mm_set1_epi32((int)0xFFFFFF80);
            const __m128i zero = _mm_setzero_si128();
            __m128i x = _mm_loadu_si128((const __m128i*)p);
            __m128i y = _mm_loadu_si128((const __m128i*)(p + 16));
            unsigned m = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(x, keep), zero)) |
                         ((unsigned)_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(y, keep), zero)) << 16);
            unsigned k = m == 0xFFFFFFFFu ? 8u : (unsigned)__builtin_ctz(~m) >> 2;
            if (big) {
                x = _mm_srli_epi32(x, 24);
                y = _mm_srli_epi32(y, 24);
            }
            {
                __m128i w = _mm_packs_epi32(x, y);
                _mm_storel_epi64((__m128i*)d, _mm_packus_epi16(w, w));
                p += 4 * k;
                d += k;
                if (k == 8)
                    continue;
            }
        }
#endif
        /* then the units up to the next two ASCII ones. Each is taken only
         * while two more follow and eight bytes of room are left, so the
         * spare byte a three-byte store leaves is always written again. */
        v = big ? get_be32(p) : get_le32(p);
        for (;;) {
            if (end - p < 12 || dend - d < 8)
                break;
            if (v - 0x800 < 0xF800) {
                uint32_t w = (0xE0u | (v >> 12)) | (0x80u | ((v >> 6) & 0x3F)) << 8 | (0x80u | (v & 0x3F)) << 16;
                memcpy(d, &w, 4);
                d += 3;
            } else if (v < 0x80) {
                *d++ = (VXUtf8)v;
            } else if (v < 0x800) {
                d[0] = (VXUtf8)(0xC0 | (v >> 6));
                d[1] = (VXUtf8)(0x80 | (v & 0x3F));
                d += 2;
            } else if (v <= 0x1FFFFF) {
                uint32_t w = (0xF0u | (v >> 18)) | (0x80u | ((v >> 12) & 0x3F)) << 8 |
                             (0x80u | ((v >> 6) & 0x3F)) << 16 | (0x80u | (v & 0x3F)) << 24;
                memcpy(d, &w, 4);
                d += 4;
            } else {
                goto tail; /* no UTF-8 form: decided below */
            }
            p += 4;
            v = big ? get_be32(p) : get_le32(p);
            if (v < 0x80 && (big ? get_be32(p + 4) : get_le32(p + 4)) < 0x80)
                break;
        }
    }
tail:
    /* the last units, and a value without a UTF-8 form */
    while (p < end && d < dend) {
        VXUtf32 v = big ? get_be32(p) : get_le32(p);
        unsigned n;
        if (v > 0x1FFFFF) {
            VXMemSize m;
            st = UTF32_UTF8(v, d, (VXMemSize)(dend - d), &m);
            if (st != VX_OK)
                break;
            d += m;
            p += 4;
            continue;
        }
        n = utf8_size(v);
        if ((VXMemSize)(dend - d) < n) {
            st = VXSTS_BUFFER_FULL;
            break;
        }
        utf8_put(d, v, n);
        d += n;
        p += 4;
    }
    if (usedL)
        *usedL = (VXMemSize)(d - dest);
    return st;
}

static VXStatus utf8_to_utf32_be(const VXUtf8* s, VXMemSize sL, VXUtf8* d, VXMemSize maxChars,
                                 VXMemSize* usedL)
{
    return utf8_to_utf32_bulk(s, sL, d, maxChars, usedL, 1);
}

static VXStatus utf8_to_utf32_le(const VXUtf8* s, VXMemSize sL, VXUtf8* d, VXMemSize maxChars,
                                 VXMemSize* usedL)
{
    return utf8_to_utf32_bulk(s, sL, d, maxChars, usedL, 0);
}

static VXStatus utf32_be_to_utf8(const VXUtf8* s, VXMemSize units, VXUtf8* d, VXMemSize dL,
                                 VXMemSize* usedL)
{
    return utf32_to_utf8_bulk(s, units, d, dL, usedL, 1);
}

static VXStatus utf32_le_to_utf8(const VXUtf8* s, VXMemSize units, VXUtf8* d, VXMemSize dL,
                                 VXMemSize* usedL)
{
    return utf32_to_utf8_bulk(s, units, d, dL, usedL, 0);
}

VX_EXPORT VXStatus ConvertToUTF32(const VXUtf8* src, VXMemSize srcL, VXUtf8* dest, VXMemSize destL,
                                  VXMemSize* usedL, VXUtfDecoder CVT, VXUtfEncoder postConv)
{
    VXMemSize consumed = 0, i = 0, maxChars = destL / 4;
    VXStatus st = VX_OK;

    if (usedL)
        *usedL = 0;
    if (srcL == 0 || maxChars == 0)
        return VX_OK;
    if (src == NULL || dest == NULL || CVT == NULL || postConv == NULL)
        return VXSTS_INVALID;

    if (CVT == UTF8_UTF32) {
        if (postConv == COPY_UTF32)
            return utf8_to_utf32_be(src, srcL, dest, maxChars, usedL);
        if (postConv == COPY_UTF32_SWAP)
            return utf8_to_utf32_le(src, srcL, dest, maxChars, usedL);
    }

    for (;;) {
        VXUtf32 v = 0;
        VXMemSize n = 0, m = 0;
        st = CVT(src + consumed, srcL - consumed, &v, &n);
        if (st != VX_OK)
            break;
        st = postConv(v, dest + 4 * i, destL - 4 * i, &m);
        if (st != VX_OK)
            break;
        i++;
        if (n == 0) {
            /* a decoder that consumes nothing would never finish */
            st = VXSTS_INVALID;
            break;
        }
        consumed += n;
        if (consumed >= srcL || i == maxChars)
            break;
    }
    if (usedL)
        *usedL = 4 * i;
    return st;
}

VX_EXPORT VXStatus ConvertFromUTF32(const VXUtf8* src, VXMemSize srcL, VXUtf8* dest,
                                    VXMemSize destL, VXMemSize* usedL, VXUtfEncoder CVT2,
                                    VXUtfDecoder preConv)
{
    VXMemSize units = srcL / 4, w = 0;
    VXStatus st = VX_OK;

    if (usedL)
        *usedL = 0;
    if (units == 0 || destL == 0)
        return VX_OK;
    if (src == NULL || dest == NULL || CVT2 == NULL || preConv == NULL)
        return VXSTS_INVALID;

    if (CVT2 == UTF32_UTF8) {
        if (preConv == COPY_UTF32b)
            return utf32_be_to_utf8(src, units, dest, destL, usedL);
        if (preConv == COPY_UTF32b_SWAP)
            return utf32_le_to_utf8(src, units, dest, destL, usedL);
    }

    for (VXMemSize i = 0; i < units && w < destL; i++) {
        VXUtf32 v = 0;
        VXMemSize t = 0, n = 0;
        (void)preConv(src + 4 * i, srcL - 4 * i, &v, &t);
        st = CVT2(v, dest + w, destL - w, &n);
        if (st != VX_OK)
            break;
        w += n < destL - w ? n : destL - w;
    }
    if (usedL)
        *usedL = w;
    return st;
}
