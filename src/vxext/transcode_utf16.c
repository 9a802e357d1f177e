/* The drivers' bulk loops for UTF-16 (with surrogate pairs) with UTF-32,
 * in any pairing of byte orders.
 *
 * Each gives byte for byte what the per-character driver gives with
 * UTF16_UTF32 / UTF16_UTF32_SWAP and COPY_UTF32 / COPY_UTF32_SWAP (or
 * COPY_UTF32b / COPY_UTF32b_SWAP and UTF32_UTF16s / UTF32_UTF16s_SWAP): a
 * unit the fast forms do not take (a surrogate standing alone, a value
 * beyond U+10FFFF) is left to those routines themselves, which decide the
 * status. Eight units go at a time through SSE2 while none of them needs
 * a second unit; a vector store that covers more than its step produces is
 * made only where what must follow overwrites it, as in transcode_utf8.c. */
#include "transcode_private.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__SSE2__)
/* Swaps the bytes of each 16-bit lane. */
static inline __m128i swap16(__m128i x)
{
    return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
}

/* Swaps the bytes of each 32-bit lane. */
static inline __m128i swap32(__m128i x)
{
    x = swap16(x);
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);
}
#endif

/* ------------------------------------------------------ UTF-16 to UTF-32 */

VXUTF_INLINE VXStatus utf16_to_utf32(const VXUtf8* src, VXMemSize srcL, VXUtf8* dest,
                                     VXMemSize maxChars, VXMemSize* usedL, int bigIn, int bigOut)
{
    const VXUtf8* p = src;
    const VXUtf8* const end = src + srcL;
    VXUtf8* d = dest;
    VXUtf8* const dend = dest + 4 * maxChars;
    VXStatus st = VX_OK;

#if defined(__SSE2__)
    {
        const __m128i zero = _mm_setzero_si128();
        /* All eight lanes are stored; past the units before a surrogate they
         * are overwritten by the characters that follow, which 32 bytes of
         * input (at least eight more characters) and of room guarantee
         * unless the input turns out invalid. */
        while (end - p >= 32 && dend - d >= 32) {
            __m128i x = _mm_loadu_si128((const __m128i*)p);
            __m128i lo, hi;
            unsigned sur, k;
            VXUtf32 w1, w2;
            if (bigIn)
                x = swap16(x);
            sur = (unsigned)_mm_movemask_epi8(
                _mm_cmpeq_epi16(_mm_and_si128(x, _mm_set1_epi16((short)0xF800)), _mm_set1_epi16((short)0xD800)));
            lo = _mm_unpacklo_epi16(x, zero);
            hi = _mm_unpackhi_epi16(x, zero);
            if (bigOut) {
                lo = swap32(lo);
                hi = swap32(hi);
            }
            _mm_storeu_si128((__m128i*)d, lo);
            _mm_storeu_si128((__m128i*)(d + 16), hi);
            k = sur ? (unsigned)__builtin_ctz(sur) / 2 : 8u;
            p += 2 * k;
            d += 4 * k;
            if (k == 8)
                continue;
            /* a surrogate: a well-formed pair here, anything else below */
            w1 = get16(p, bigIn);
            w2 = get16(p + 2, bigIn);
            if (w1 >= 0xDC00 || w2 - 0xDC00 >= 0x400)
                goto tail;
            store32(d, (((w1 & 0x3FF) << 10) | (w2 & 0x3FF)) + 0x10000, bigOut);
            p += 4;
            d += 4;
        }
        /* eight units with exact stores where there is input and room */
        while (end - p >= 16 && dend - d >= 32) {
            __m128i x = _mm_loadu_si128((const __m128i*)p);
            __m128i lo, hi;
            if (bigIn)
                x = swap16(x);
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(x, _mm_set1_epi16((short)0xF800)),
                                                  _mm_set1_epi16((short)0xD800))) != 0)
                break;
            lo = _mm_unpacklo_epi16(x, zero);
            hi = _mm_unpackhi_epi16(x, zero);
            if (bigOut) {
                lo = swap32(lo);
                hi = swap32(hi);
            }
            _mm_storeu_si128((__m128i*)d, lo);
            _mm_storeu_si128((__m128i*)(d + 16), hi);
            p += 16;
            d += 32;
        }
    }
#endif
    /* one character at a time while a pair could be read whole */
    while (end - p >= 4 && d < dend) {
        const VXUtf32 w1 = get16(p, bigIn);
        if (w1 - 0xD800 >= 0x800) {
            store32(d, w1, bigOut);
            p += 2;
        } else {
            const VXUtf32 w2 = get16(p + 2, bigIn);
            if (w1 >= 0xDC00 || w2 - 0xDC00 >= 0x400)
                break;
            store32(d, (((w1 & 0x3FF) << 10) | (w2 & 0x3FF)) + 0x10000, bigOut);
            p += 4;
        }
        d += 4;
    }
#if defined(__SSE2__)
tail:
#endif
    /* the last bytes and whatever the loops above turned down, through the
     * decoder itself */
    while (p < end && d < dend) {
        VXUtf32 v;
        VXMemSize n;
        st = bigIn ? UTF16_UTF32(p, (VXMemSize)(end - p), &v, &n)
                   : UTF16_UTF32_SWAP(p, (VXMemSize)(end - p), &v, &n);
        if (st != VX_OK)
            break;
        store32(d, v, bigOut);
        p += n;
        d += 4;
    }
    if (usedL)
        *usedL = (VXMemSize)(d - dest);
    return st;
}

VXStatus vxutf_utf16_to_utf32(const VXUtf8* src, VXMemSize srcL, VXUtf8* dest, VXMemSize maxChars,
                              VXMemSize* usedL, int bigIn, int bigOut)
{
    if (bigIn)
        return bigOut ? utf16_to_utf32(src, srcL, dest, maxChars, usedL, 1, 1)
                      : utf16_to_utf32(src, srcL, dest, maxChars, usedL, 1, 0);
    return bigOut ? utf16_to_utf32(src, srcL, dest, maxChars, usedL, 0, 1)
                  : utf16_to_utf32(src, srcL, dest, maxChars, usedL, 0, 0);
}

/* ------------------------------------------------------ UTF-32 to UTF-16 */

VXUTF_INLINE VXStatus utf32_to_utf16(const VXUtf8* src, VXMemSize units, VXUtf8* dest,
                                     VXMemSize destL, VXMemSize* usedL, int bigIn, int bigOut)
{
    const VXUtf8* p = src;
    const VXUtf8* const end = src + 4 * units;
    VXUtf8* d = dest;
    VXUtf8* const dend = dest + destL;
    VXStatus st = VX_OK;

#if defined(__SSE2__)
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i bias32 = _mm_set1_epi32(0x8000);
        const __m128i bias16 = _mm_set1_epi16((short)0x8000);
        /* Eight units into eight UTF-16 units; a unit above U+FFFF ends the
         * step after the units before it, whose eight stored lanes are
         * overwritten by what follows: the eight units of input and 32 bytes
         * of room (eight pairs) see to it unless a unit has no UTF-16 form. */
        while (end - p >= 32 && dend - d >= 32) {
            __m128i a = _mm_loadu_si128((const __m128i*)p);
            __m128i b = _mm_loadu_si128((const __m128i*)(p + 16));
            __m128i w;
            unsigned bmp, k;
            if (bigIn) {
                a = swap32(a);
                b = swap32(b);
            }
            bmp = (unsigned)_mm_movemask_epi8(_mm_packs_epi32(_mm_cmpeq_epi32(_mm_srli_epi32(a, 16), zero),
                                                              _mm_cmpeq_epi32(_mm_srli_epi32(b, 16), zero)));
            /* signed packing keeps 0..FFFF once moved to -8000..7FFF */
            w = _mm_add_epi16(_mm_packs_epi32(_mm_sub_epi32(a, bias32), _mm_sub_epi32(b, bias32)), bias16);
            if (bigOut)
                w = swap16(w);
            _mm_storeu_si128((__m128i*)d, w);
            k = bmp == 0xFFFFu ? 8u : (unsigned)__builtin_ctz(~bmp) / 2;
            p += 4 * k;
            d += 2 * k;
            if (k == 8)
                continue;
            {
                const VXUtf32 v = get32(p, bigIn);
                if (v > 0x10FFFF)
                    goto tail;
                put16(d, 0xD800 + ((v - 0x10000) >> 10), bigOut);
                put16(d + 2, 0xDC00 + ((v - 0x10000) & 0x3FF), bigOut);
                p += 4;
                d += 4;
            }
        }
    }
#endif
tail:
    /* the rest one unit at a time, exactly as UTF32_UTF16s writes it */
    while (p < end && d < dend) {
        const VXUtf32 v = get32(p, bigIn);
        if (v <= 0xFFFF) {
            if (dend - d < 2) {
                st = VXSTS_BUFFER_FULL;
                break;
            }
            put16(d, v, bigOut);
            d += 2;
        } else if (v <= 0x10FFFF) {
            if (dend - d < 4) {
                st = VXSTS_BUFFER_FULL;
                break;
            }
            put16(d, 0xD800 + ((v - 0x10000) >> 10), bigOut);
            put16(d + 2, 0xDC00 + ((v - 0x10000) & 0x3FF), bigOut);
            d += 4;
        } else {
            /* no UTF-16 form: the encoder's own answer ends the conversion */
            VXMemSize n = 0;
            st = bigOut ? UTF32_UTF16s_SWAP(v, d, (VXMemSize)(dend - d), &n)
                        : UTF32_UTF16s(v, d, (VXMemSize)(dend - d), &n);
            break;
        }
        p += 4;
    }
    if (usedL)
        *usedL = (VXMemSize)(d - dest);
    return st;
}

VXStatus vxutf_utf32_to_utf16(const VXUtf8* src, VXMemSize units, VXUtf8* dest, VXMemSize destL,
                              VXMemSize* usedL, int bigIn, int bigOut)
{
    if (bigIn)
        return bigOut ? utf32_to_utf16(src, units, dest, destL, usedL, 1, 1)
                      : utf32_to_utf16(src, units, dest, destL, usedL, 1, 0);
    return bigOut ? utf32_to_utf16(src, units, dest, destL, usedL, 0, 1)
                  : utf32_to_utf16(src, units, dest, destL, usedL, 0, 0);
}
