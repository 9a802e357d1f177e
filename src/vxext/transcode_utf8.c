/* The drivers' bulk loops for UTF-8 with UTF-32, in either byte order.
 *
 * Each gives byte for byte what the per-character driver gives with
 * UTF8_UTF32 and COPY_UTF32 (or the reverse pair): a character the fast
 * forms do not take is left to utf8_decode / UTF32_UTF8 themselves, which
 * decide the status. Where a loop stores more bytes than a step produces,
 * the characters that must follow overwrite them before the conversion can
 * end without a failure; only a failing status may leave such bytes past
 * the reported length, as the drivers' contract allows.
 *
 * Each loop comes twice: with the SSSE3 shuffles (the processor is asked
 * once) and with SSE2 alone, the x86-64 baseline; other processors take
 * the scalar forms. */
#include <pthread.h>
#include "transcode_private.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <tmmintrin.h>
#define VXUTF_SSSE3 1
#define VXUTF_TARGET_SSSE3 __attribute__((target("ssse3")))
#endif

int vxutf_no_ssse3;

#if defined(VXUTF_SSSE3)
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

int vxutf_ssse3(void)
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
    return r > 0 && !__atomic_load_n(&vxutf_no_ssse3, __ATOMIC_RELAXED);
}
#else
int vxutf_ssse3(void)
{
    return 0;
}
#endif

/* ------------------------------------------------------- UTF-8 to UTF-32 */

#if defined(__SSE2__)
static inline __m128i bswap32_sse2(__m128i x)
{
    x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);
}

/* Eight two-byte characters (16 bytes) at a time while the pattern holds,
 * 16 bytes of input and 32 of room are left. Answers the bytes taken. */
static inline size_t utf8_run2(const VXUtf8* p, const VXUtf8* end, VXUtf8* d, const VXUtf8* dend,
                               int big)
{
    const VXUtf8* s = p;
    const __m128i zero = _mm_setzero_si128();
    while (end - s >= 16 && dend - d >= 32) {
        const __m128i x = _mm_loadu_si128((const __m128i*)s);
        /* continuation bytes 80-BF, leads C2-DF (signed compares) */
        const unsigned cont = (unsigned)_mm_movemask_epi8(_mm_cmplt_epi8(x, _mm_set1_epi8(-64)));
        const unsigned lead = (unsigned)_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(-63)), _mm_cmplt_epi8(x, _mm_set1_epi8(-32))));
        __m128i v, lo, hi;
        if ((cont & 0xAAAAu) != 0xAAAAu || (lead & 0x5555u) != 0x5555u)
            break;
        /* each 16-bit lane holds a lead (low byte) and its continuation */
        v = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(x, _mm_set1_epi16(0x1F)), 6),
                         _mm_and_si128(_mm_srli_epi16(x, 8), _mm_set1_epi16(0x3F)));
        lo = _mm_unpacklo_epi16(v, zero);
        hi = _mm_unpackhi_epi16(v, zero);
        if (big) {
            lo = bswap32_sse2(lo);
            hi = bswap32_sse2(hi);
        }
        _mm_storeu_si128((__m128i*)d, lo);
        _mm_storeu_si128((__m128i*)(d + 16), hi);
        s += 16;
        d += 32;
    }
    return (size_t)(s - p);
}
#endif

#if defined(VXUTF_SSSE3)
/* Four three-byte characters (12 bytes; 16 are read) at a time while the
 * pattern holds, 16 bytes of input and of room are left. Answers the bytes
 * taken. */
static VXUTF_TARGET_SSSE3 size_t utf8_run3(const VXUtf8* p, const VXUtf8* end, VXUtf8* d,
                                           const VXUtf8* dend, int big)
{
    const __m128i gather = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i swap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    const VXUtf8* s = p;
    while (end - s >= 16 && dend - d >= 16) {
        const __m128i x = _mm_loadu_si128((const __m128i*)s);
        const unsigned cont = (unsigned)_mm_movemask_epi8(_mm_cmplt_epi8(x, _mm_set1_epi8(-64)));
        const unsigned lead = (unsigned)_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_and_si128(x, _mm_set1_epi8((char)0xF0)), _mm_set1_epi8((char)0xE0)));
        __m128i l, v;
        if ((cont & 0xDB6u) != 0xDB6u || (lead & 0x249u) != 0x249u)
            break;
        /* lanes [c0, c6, lead, 0] */
        l = _mm_shuffle_epi8(x, gather);
        v = _mm_or_si128(_mm_and_si128(l, _mm_set1_epi32(0x3F)),
                         _mm_or_si128(_mm_and_si128(_mm_srli_epi32(l, 2), _mm_set1_epi32(0xFC0)),
                                      _mm_and_si128(_mm_srli_epi32(l, 4), _mm_set1_epi32(0xF000))));
        if (big)
            v = _mm_shuffle_epi8(v, swap);
        _mm_storeu_si128((__m128i*)d, v);
        s += 12;
        d += 16;
    }
    return (size_t)(s - p);
}
#endif

#if defined(__SSE2__)
/* Four ASCII bytes as four units. */
static inline void ascii4(const VXUtf8* p, VXUtf8* d, int big)
{
    const __m128i zero = _mm_setzero_si128();
    int32_t w;
    __m128i x;
    memcpy(&w, p, 4);
    x = _mm_cvtsi32_si128(w);
    if (big)
        x = _mm_unpacklo_epi16(zero, _mm_unpacklo_epi8(zero, x));
    else
        x = _mm_unpacklo_epi16(_mm_unpacklo_epi8(x, zero), zero);
    _mm_storeu_si128((__m128i*)d, x);
}
#endif

/* The characters from *pp up to the next ASCII byte while four bytes of
 * input and room for one are left, with exact stores; runs of two- or
 * three-byte ones through the vector forms where the next characters are
 * of the same kind. Answers 0 at a character UTF8_UTF32 does not take
 * there (*pp is at it), else 1. */
VXUTF_INLINE int utf8_nonascii(const VXUtf8** pp, VXUtf8** dp, const VXUtf8* end, const VXUtf8* dend,
                               int big, int ssse3)
{
    const VXUtf8* p = *pp;
    VXUtf8* d = *dp;
    int ok = 1;
    do {
        const VXUtf8 b = p[0];
        VXUtf32 v;
        if ((b & 0xF0) == 0xE0 && ((p[1] ^ 0x80) | (p[2] ^ 0x80)) < 0x40) {
#if defined(VXUTF_SSSE3)
            if (ssse3 && end - p >= 16 && ((p[3] & p[6] & p[9]) & 0xF0) == 0xE0 &&
                ((p[3] | p[6] | p[9]) & 0x10) == 0) {
                const size_t n = utf8_run3(p, end, d, dend, big);
                if (n != 0) {
                    p += n;
                    d += n / 3 * 4;
                    continue;
                }
            }
#endif
            v = ((VXUtf32)(b & 0x0F) << 12) | ((VXUtf32)(p[1] & 0x3F) << 6) | (p[2] & 0x3Fu);
            p += 3;
        } else if (b >= 0xC2 && b <= 0xDF && is_cont(p[1])) {
#if defined(__SSE2__)
            if (end - p >= 16 && ((p[2] & p[4] & p[6]) & 0xE0) == 0xC0 && ((p[2] | p[4] | p[6]) & 0x20) == 0) {
                const size_t n = utf8_run2(p, end, d, dend, big);
                if (n != 0) {
                    p += n;
                    d += 2 * n;
                    continue;
                }
            }
#endif
            v = ((VXUtf32)(b & 0x1F) << 6) | (p[1] & 0x3Fu);
            p += 2;
        } else if (b >= 0xF0 && b <= 0xF4 && ((p[1] ^ 0x80) | (p[2] ^ 0x80) | (p[3] ^ 0x80)) < 0x40) {
            v = ((VXUtf32)(b & 0x07) << 18) | ((VXUtf32)(p[1] & 0x3F) << 12) |
                ((VXUtf32)(p[2] & 0x3F) << 6) | (p[3] & 0x3Fu);
            p += 4;
        } else {
            ok = 0; /* not a character UTF8_UTF32 accepts here */
            break;
        }
        store32(d, v, big);
        d += 4;
    } while (end - p >= 4 && d < dend && p[0] >= 0x80);
    (void)ssse3;
    *pp = p;
    *dp = d;
    return ok;
}

VXUTF_INLINE VXStatus utf8_to_utf32(const VXUtf8* src, VXMemSize srcL, VXUtf8* dest,
                                    VXMemSize maxChars, VXMemSize* usedL, int big, int ssse3)
{
    const VXUtf8* p = src;
    const VXUtf8* const end = src + srcL;
    VXUtf8* d = dest;
    VXUtf8* const dend = dest + 4 * maxChars;
    VXStatus st = VX_OK;

#if defined(__SSE2__)
    /* With 64 bytes of input and of room left: the ASCII bytes up to the
     * first other one, all 16 lanes stored; those past the ASCII bytes are
     * overwritten by the characters that follow, which the 64 bytes of
     * input and of room guarantee unless the input turns out invalid. */
    while (end - p >= 64 && dend - d >= 64) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i x = _mm_loadu_si128((const __m128i*)p);
        const unsigned m = (unsigned)_mm_movemask_epi8(x);
        if (m != 0xFFFF) {
            const unsigned k = m ? (unsigned)__builtin_ctz(m) : 16u;
            const __m128i lo = big ? _mm_unpacklo_epi8(zero, x) : _mm_unpacklo_epi8(x, zero);
            const __m128i hi = big ? _mm_unpackhi_epi8(zero, x) : _mm_unpackhi_epi8(x, zero);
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
        /* then the characters up to the next ASCII byte */
        if (!utf8_nonascii(&p, &d, end, dend, big, ssse3))
            goto tail;
    }
#endif
    /* Short texts and the rest: every store exact, one character at a time
     * while four bytes are left, the ASCII bytes among the next 16 at once
     * and the runs where there is input and room for them. */
    while (end - p >= 4 && d < dend) {
        if (p[0] < 0x80) {
#if defined(__SSE2__)
            if (end - p >= 8) {
                /* the ASCII bytes among the next 16 (or 8), as many as
                 * there is room for, four at a time, the last four ending
                 * at the last of them (so a store may cover one before) */
                const unsigned m =
                    end - p >= 16 ? (unsigned)_mm_movemask_epi8(_mm_loadu_si128((const __m128i*)p)) | 0x10000u
                                  : (unsigned)_mm_movemask_epi8(_mm_loadl_epi64((const __m128i*)p)) | 0x100u;
                size_t k = (size_t)__builtin_ctz(m), j;
                if (k > (size_t)(dend - d) / 4)
                    k = (size_t)(dend - d) / 4;
                if (k >= 4) {
                    /* four stores whatever k: none starts past k - 4 */
                    const size_t last = k - 4;
                    for (j = 0; j < 16; j += 4) {
                        const size_t o = j < last ? j : last;
                        ascii4(p + o, d + 4 * o, big);
                    }
                    p += k;
                    d += 4 * k;
                    continue;
                }
                for (j = 0; j + 1 < k; j++)
                    store32(d + 4 * j, p[j], big);
                p += j;
                d += 4 * j;
            }
#endif
            store32(d, p[0], big);
            p++;
            d += 4;
            continue;
        }
        if (!utf8_nonascii(&p, &d, end, dend, big, ssse3))
            break;
    }
#if defined(__SSE2__)
tail:
#endif
    /* The last bytes, or a character the loops above turned down: they take
     * exactly what UTF8_UTF32 takes when four bytes are left, so such a
     * character ends the conversion with the decoder's status. */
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

static VXStatus utf8_to_utf32_plain(const VXUtf8* s, VXMemSize sL, VXUtf8* d, VXMemSize maxChars,
                                    VXMemSize* usedL, int big)
{
    return big ? utf8_to_utf32(s, sL, d, maxChars, usedL, 1, 0)
               : utf8_to_utf32(s, sL, d, maxChars, usedL, 0, 0);
}

#if defined(VXUTF_SSSE3)
static VXUTF_TARGET_SSSE3 VXStatus utf8_to_utf32_ssse3(const VXUtf8* s, VXMemSize sL, VXUtf8* d,
                                                      VXMemSize maxChars, VXMemSize* usedL, int big)
{
    return big ? utf8_to_utf32(s, sL, d, maxChars, usedL, 1, 1)
               : utf8_to_utf32(s, sL, d, maxChars, usedL, 0, 1);
}
#endif

VXStatus vxutf_utf8_to_utf32(const VXUtf8* src, VXMemSize srcL, VXUtf8* dest, VXMemSize maxChars,
                             VXMemSize* usedL, int big)
{
#if defined(VXUTF_SSSE3)
    if (srcL >= 16 && vxutf_ssse3())
        return utf8_to_utf32_ssse3(src, srcL, dest, maxChars, usedL, big);
#endif
    return utf8_to_utf32_plain(src, srcL, dest, maxChars, usedL, big);
}

/* ------------------------------------------------------- UTF-32 to UTF-8 */

#if defined(VXUTF_SSSE3)
/* Groups of four units while at least 16 more units follow and 80 bytes
 * of room are left, so that the up to 15 bytes stored past each group's
 * end are always overwritten by what follows (unless a unit has no UTF-8
 * form). A group of ASCII units takes as many of the next 16 as are ASCII
 * at once. Answers the units done; *dp advances. */
static VXUTF_TARGET_SSSE3 size_t utf32_to_utf8_groups(const VXUtf8* p, size_t units, VXUtf8** dp,
                                                      VXUtf8* dend, int big)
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
        if (_mm_movemask_epi8(m1) == 0) {
            /* ASCII: the next 16 units packed into 16 bytes, of which those
             * past the ASCII ones are overwritten by what follows */
            __m128i v1 = _mm_loadu_si128((const __m128i*)(p + 4 * i + 16));
            __m128i v2 = _mm_loadu_si128((const __m128i*)(p + 4 * i + 32));
            __m128i v3 = _mm_loadu_si128((const __m128i*)(p + 4 * i + 48));
            __m128i a01, a23;
            unsigned ascii, k;
            if (big) {
                v1 = _mm_shuffle_epi8(v1, swap);
                v2 = _mm_shuffle_epi8(v2, swap);
                v3 = _mm_shuffle_epi8(v3, swap);
            }
            a01 = _mm_packs_epi32(_mm_cmpeq_epi32(_mm_srli_epi32(u, 7), zero),
                                  _mm_cmpeq_epi32(_mm_srli_epi32(v1, 7), zero));
            a23 = _mm_packs_epi32(_mm_cmpeq_epi32(_mm_srli_epi32(v2, 7), zero),
                                  _mm_cmpeq_epi32(_mm_srli_epi32(v3, 7), zero));
            ascii = (unsigned)_mm_movemask_epi8(_mm_packs_epi16(a01, a23));
            k = ascii == 0xFFFFu ? 16u : (unsigned)__builtin_ctz(~ascii);
            _mm_storeu_si128((__m128i*)d, _mm_packus_epi16(_mm_packs_epi32(u, v1), _mm_packs_epi32(v2, v3)));
            d += k;
            i += k;
            continue;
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

VXUTF_INLINE VXStatus utf32_to_utf8(const VXUtf8* src, VXMemSize units, VXUtf8* dest,
                                    VXMemSize destL, VXMemSize* usedL, int big, int ssse3)
{
    const VXUtf8* p = src;
    const VXUtf8* const end = src + 4 * units;
    VXUtf8* d = dest;
    VXUtf8* const dend = dest + destL;
    VXStatus st = VX_OK;

#if defined(VXUTF_SSSE3)
    if (ssse3 && units >= 20)
        p += 4 * utf32_to_utf8_groups(p, units, &d, dend, big);
#endif
    (void)ssse3;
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
        v = get32(p, big);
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
            v = get32(p, big);
            if (v < 0x80 && get32(p + 4, big) < 0x80)
                break;
        }
    }
tail:
    /* the last units, and a value without a UTF-8 form */
    while (p < end && d < dend) {
        VXUtf32 v = get32(p, big);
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

VXStatus vxutf_utf32_to_utf8(const VXUtf8* src, VXMemSize units, VXUtf8* dest, VXMemSize destL,
                             VXMemSize* usedL, int big)
{
    const int ssse3 = units >= 20 && vxutf_ssse3();
    return big ? utf32_to_utf8(src, units, dest, destL, usedL, 1, ssse3)
               : utf32_to_utf8(src, units, dest, destL, usedL, 0, ssse3);
}
