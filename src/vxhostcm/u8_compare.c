/* UTF-8 comparison, copying, blank stripping and length conversions. */
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "u8_private.h"
#include "../vxext/utf8_legal.h"
#include "vxhost/sk.h"
#include "vxhost/vxzcase.h"

VX_EXPORT int32_t vxzsu8Compare(UTF8ConstStr s1, UTF8ByteLength s1L, UTF8ConstStr s2,
                                UTF8ByteLength s2L)
{
    UTF8ByteLength n = s1L < s2L ? s1L : s2L;
    int r = (n != 0 && s1 != NULL && s2 != NULL) ? memcmp(s1, s2, n) : 0;
    if (r != 0)
        return r < 0 ? -1 : 1;
    return s1L < s2L ? -1 : (s1L > s2L ? 1 : 0);
}

VX_EXPORT int32_t vxzsu8CompareText(UTF8ConstStr s1, UTF8ByteLength s1L, UTF8ConstStr s2,
                                    UTF8ByteLength s2L, NLScei cei)
{
    (void)cei;
    return vxzsu8Compare(s1, s1L, s2, s2L);
}

/* Lower case of one character for the comparisons: the NLS extension's
 * operation, else the built-in tables (which leave characters above the
 * Basic Multilingual Plane alone). */
static VXChar fold_any(VXNLSExth nls, VXChar c)
{
    if (nls != NULL && nls->toLower != NULL)
        return nls->toLower(nls, c, 1);
    vxzstlo(&c, 1);
    return c;
}

/* -1 or 1: the order of two different byte spans (a common start puts the
 * shorter first). */
static int32_t span_order(const uint8_t* a, UTF8ByteLength an, const uint8_t* b, UTF8ByteLength bn)
{
    int r = memcmp(a, b, an < bn ? an : bn);
    if (r != 0)
        return r < 0 ? -1 : 1;
    return an < bn ? -1 : 1;
}

/* Whether the n bytes at p (n the length p[0] announces) are one complete
 * sequence, a valid lead and its continuation bytes: what the decoder
 * takes as one unit, so that two equal ones can be passed over whole. An
 * invalid lead or a broken sequence is left to the decoder, which may take
 * fewer bytes (a cut lead must not swallow the character after it). */
static inline int whole_sequence(const uint8_t* p, unsigned n)
{
    for (unsigned k = 1; k < n; k++)
        if (!u8_is_cont(p[k]))
            return 0;
    return valid_1st_utf8[p[0]] != 0;
}

/* Whether the used bytes at p, decoded with status st, are a character:
 * not an invalid, cut or broken sequence, an overlong form or an encoded
 * surrogate. */
static inline int is_char(const uint8_t* p, UTF8ByteLength used, VXStatus st)
{
    return st == VX_OK && (used == 1 || vxutf8_legal234(p, used));
}

/* Skips the common prefix of equal ASCII-only words. */
static inline void skip_equal_ascii(UTF8ConstStr s1, UTF8ByteLength len1, UTF8ByteLength* i,
                                    UTF8ConstStr s2, UTF8ByteLength len2, UTF8ByteLength* j)
{
    UTF8ByteLength a = *i, b = *j;
    while (len1 - a >= 8 && len2 - b >= 8) {
        uint64_t w = u8_load64(s1 + a);
        if (w != u8_load64(s2 + b) || (w & U8_HIGH64) != 0)
            break;
        a += 8;
        b += 8;
    }
    *i = a;
    *j = b;
}

VX_EXPORT int32_t vxzsu8NormCompareText(UTF8ConstStr s1, UTF8ByteLength len1, VXConstMemPtr s2v,
                                        VXMemSize len2, NLScei cei)
{
    const uint8_t* s2 = (const uint8_t*)s2v;
    VXNLSExth nls = u8_nls();
    int32_t firstCase = 0;
    UTF8ByteLength i = 0, j = 0, r1, r2;
    (void)cei;

    if (s1 == NULL)
        len1 = 0;
    if (s2 == NULL)
        len2 = 0;
    while (i < len1 && j < len2) {
        uint8_t b1, b2;
        skip_equal_ascii(s1, len1, &i, s2, len2, &j);
        if (i >= len1 || j >= len2)
            break;
        b1 = s1[i];
        b2 = s2[j];
        if (b1 == b2) {
            unsigned n;
            if (b1 < 0x80) {
                i++;
                j++;
                continue;
            }
            n = _utf8_len[b1];
            if (len1 - i >= n && len2 - j >= n && memcmp(s1 + i, s2 + j, n) == 0 &&
                whole_sequence(s1 + i, n)) {
                i += n;
                j += n;
                continue;
            }
        }
        if (b1 >= 0x80 || b2 >= 0x80) {
            VXChar c1, c2, f1, f2;
            UTF8ByteLength u1, u2;
            const VXStatus st1 = u8_decode(s1 + i, len1 - i, &c1, &u1);
            const VXStatus st2 = u8_decode(s2 + j, len2 - j, &c2, &u2);
            f1 = fold_any(nls, c1);
            f2 = fold_any(nls, c2);
            if ((int32_t)f1 != (int32_t)f2)
                return (int32_t)f1 < (int32_t)f2 ? -2 : 2;
            if (u1 != u2 || memcmp(s1 + i, s2 + j, u1) != 0) {
                const int ch1 = is_char(s1 + i, u1, st1), ch2 = is_char(s2 + j, u2, st2);
                /* bytes that are no character equal only the same bytes:
                 * they sort after the characters that fold like them and
                 * among themselves by their bytes, so that the order stays
                 * one a sort can use */
                if (!ch1 || !ch2)
                    return ch1 ? -2 : ch2 ? 2 : 2 * span_order(s1 + i, u1, s2 + j, u2);
                if (firstCase == 0)
                    firstCase = c1 < c2 ? -1 : 1;
            }
            i += u1;
            j += u2;
            continue;
        }
        {
            uint8_t l1 = ansi_lowcasetable[b1], l2 = ansi_lowcasetable[b2];
            if (l1 != l2)
                return l1 < l2 ? -2 : 2;
            if (firstCase == 0)
                firstCase = b1 > b2 ? 1 : -1;
            i++;
            j++;
        }
    }
    r1 = len1 - i;
    r2 = len2 - j;
    if (r1 == 0 && r2 == 0)
        return firstCase;
    if (r1 != 0)
        return skMemNot(' ', s1 + i, r1) ? firstCase : 2;
    return skMemNot(' ', s2 + j, r2) ? firstCase : -2;
}

VX_EXPORT int32_t vxzsu8NormCompare(UTF8ConstStr s1, UTF8ByteLength len1, UTF8ConstStr s2,
                                    UTF8ByteLength len2)
{
    return vxzsu8NormCompareText(s1, len1, s2, len2, U_UTF8_CE);
}

VX_EXPORT VXBoolean vxzsu8NormEqual(UTF8ConstStr s1, UTF8ByteLength s1L, UTF8ConstStr s2,
                                    UTF8ByteLength s2L)
{
    VXNLSExth nls = u8_nls();
    UTF8ByteLength i = 0, j = 0;

    if (s1 == NULL)
        s1L = 0;
    if (s2 == NULL)
        s2L = 0;
    if (s1L == 0)
        return s2L == 0 ? VX_TRUE : VX_FALSE;
    if (s2L == 0)
        return VX_FALSE;
    while (i < s1L && j < s2L) {
        uint8_t b1, b2;
        VXChar c1, c2;
        UTF8ByteLength u1, u2;
        VXStatus st1, st2;
        skip_equal_ascii(s1, s1L, &i, s2, s2L, &j);
        if (i >= s1L || j >= s2L)
            break;
        b1 = s1[i];
        b2 = s2[j];
        if (b1 == b2) {
            unsigned n = _utf8_len[b1];
            if (s1L - i >= n && s2L - j >= n &&
                (n == 1 || (memcmp(s1 + i, s2 + j, n) == 0 && whole_sequence(s1 + i, n)))) {
                i += n;
                j += n;
                continue;
            }
        }
        st1 = u8_decode(s1 + i, s1L - i, &c1, &u1);
        st2 = u8_decode(s2 + j, s2L - j, &c2, &u2);
        /* the Basic Multilingual Plane folds as kernel text does; above it
         * only the NLS extension knows */
        if (c1 < 0x10000)
            vxzstlo(&c1, 1);
        else
            c1 = u8_nls_lower(nls, c1);
        if (c2 < 0x10000)
            vxzstlo(&c2, 1);
        else
            c2 = u8_nls_lower(nls, c2);
        if (c1 != c2)
            return VX_FALSE;
        /* bytes that are no character equal only the same bytes */
        if ((u1 != u2 || memcmp(s1 + i, s2 + j, u1) != 0) &&
            !(is_char(s1 + i, u1, st1) && is_char(s2 + j, u2, st2)))
            return VX_FALSE;
        i += u1;
        j += u2;
    }
    if (i >= s1L)
        return j >= s2L ? VX_TRUE : VX_FALSE;
    return VX_FALSE;
}

VX_EXPORT VXBoolean vxzsu8NormEqualText(UTF8ConstStr s1, UTF8ByteLength s1L, UTF8ConstStr s2,
                                        UTF8ByteLength s2L, NLScei cei)
{
    (void)cei;
    return vxzsu8NormEqual(s1, s1L, s2, s2L);
}

VX_EXPORT UTF8ByteLength vxzsu8Copy(UTF8ConstStr from, UTF8ByteLength flen, UTF8Str to,
                                    UTF8ByteLength tlen)
{
    UTF8ByteLength n;
    if (to == NULL || tlen == 0)
        return 0;
    if (from == NULL) {
        memset(to, ' ', tlen);
        return 0;
    }
    n = UTF8_BLENB(from, flen < tlen ? flen : tlen);
    if (n != 0)
        memmove(to, from, n);
    if (tlen > n)
        memset(to + n, ' ', tlen - n);
    return n;
}

VX_EXPORT UTF8ByteLength vxzsu8CopyText(VXConstMemPtr from, VXMemSize flen, NLScei cei, UTF8Str to,
                                        UTF8ByteLength tlen)
{
    (void)cei;
    return vxzsu8Copy((UTF8ConstStr)from, flen, to, tlen);
}

/* Whether the n-byte sequence p is a member of the trailing blank set of
 * the options (2: space, line and paragraph separators; else those and the
 * white-space controls). p is a complete sequence with a valid lead. */
static int strip_member(const uint8_t* p, unsigned n, int controls)
{
    switch (n) {
    case 1:
        return p[0] == 0x20 || (controls && p[0] >= 0x09 && p[0] <= 0x0D);
    case 2: /* U+0085, U+00A0 */
        return p[0] == 0xC2 && (p[1] == 0xA0 || (controls && p[1] == 0x85));
    case 3:
        if (p[0] == 0xE1) /* U+1680 */
            return p[1] == 0x9A && p[2] == 0x80;
        if (p[0] == 0xE3) /* U+3000 */
            return p[1] == 0x80 && p[2] == 0x80;
        if (p[0] != 0xE2)
            return 0;
        if (p[1] == 0x80) /* U+2000-200A, U+2028, U+2029, U+202F */
            return p[2] <= 0x8A || p[2] == 0xA8 || p[2] == 0xA9 || p[2] == 0xAF;
        return p[1] == 0x81 && p[2] == 0x9F; /* U+205F */
    default:
        return 0;
    }
}

VX_EXPORT UTF8ByteLength vxzsu8StripBlanks(UTF8ConstStr string, UTF8ByteLength stringL,
                                           VXFlags options)
{
    UTF8ByteLength end = stringL;
    int controls = options != 2;
    if (string == NULL)
        return 0;
    if (options == 0) {
        while (end > 0 && string[end - 1] == ' ')
            end--;
        return end;
    }
    while (end > 0) {
        UTF8ByteLength k = end - 1;
        unsigned n;
        /* back over continuation bytes to the lead byte (members are at
         * most three bytes long) */
        while (k > 0 && end - k < 3 && u8_is_cont(string[k]))
            k--;
        n = (unsigned)(end - k);
        if (!valid_1st_utf8[string[k]] || _utf8_len[string[k]] != n)
            break; /* cut short or not a character: never removed */
        if (!strip_member(string + k, n, controls))
            break;
        end = k;
    }
    return end;
}

/* End of the character that starts at i: the lead and the continuation
 * bytes that follow it, at most as many as it announces, never past sl. */
static inline UTF8ByteLength step_char(UTF8ConstStr s, UTF8ByteLength i, UTF8ByteLength sl)
{
    unsigned n = _utf8_len[s[i]];
    UTF8ByteLength lim = (sl - i < n) ? sl : i + n;
    UTF8ByteLength k = i + 1;
    while (k < lim && u8_is_cont(s[k]))
        k++;
    return k;
}

VX_EXPORT UTF8CharLength vxzsu8NumChars(UTF8ConstStr s, UTF8ByteLength sl)
{
    UTF8CharLength count = 0;
    UTF8ByteLength i = 0;
    if (s == NULL)
        return 0;
    while (i < sl) {
#if defined(__SSE2__)
        /* Up to 64 bytes at a time from a byte that is not a continuation
         * byte: when every continuation byte in the block belongs to the
         * lead before it (within the length that lead announces), the
         * character walk meets exactly the other bytes, so counting them is
         * the same as walking. A block that ends the text counts them all
         * (the walk never looks past the text); another one stops at its
         * last lead, whose character may go on. */
        while (!u8_is_cont(s[i])) {
            const size_t n = sl - i < 64 ? (size_t)(sl - i) : 64u;
            const int final = n == sl - i;
            u8_classes m;
            uint64_t cont, lead, covered, c1, c2, c3, c4, region;
            unsigned last = (unsigned)n;
            u8_classify(s + i, n, &m);
            if (m.high == 0) {
                count += n;
                i += n;
                if (final)
                    return count;
                continue;
            }
            cont = m.high & ~m.ge_c0;
            lead = ~cont & u8_low_bits(n);
            if (!final) {
                last = 63u - (unsigned)__builtin_clzll(lead); /* bit 0 is set */
                if (last == 0)
                    break;
            }
            region = u8_low_bits(last);
            c1 = cont << 1;
            c2 = c1 & (cont << 2);
            c3 = c2 & (cont << 3);
            c4 = c3 & (cont << 4);
            covered = (m.ge_c0 << 1) | (c1 & (m.ge_e0 << 2)) | (c2 & (m.ge_f0 << 3)) |
                      (c3 & (m.ge_f8 << 4)) | (c4 & (m.ge_fc << 5));
            if ((cont & ~covered & region) != 0)
                break;
            count += (UTF8CharLength)__builtin_popcountll(lead & region);
            i += last;
            if (final)
                return count;
        }
#endif
        while (sl - i >= 8 && (u8_load64(s + i) & U8_HIGH64) == 0) {
            count += 8;
            i += 8;
        }
        if (i >= sl)
            break;
        /* a few characters one by one (also past a block the bulk test
         * turned down) */
        for (int k = 0; k < 16 && i < sl; k++) {
            count++;
            i = step_char(s, i, sl);
        }
    }
    return count;
}

VX_EXPORT UTF8ByteLength vxzsu8ByteLength(UTF8ConstStr s, UTF8CharLength nchars)
{
    UTF8ByteLength i = 0;
    if (s == NULL)
        return 0;
    while (nchars-- > 0) {
        unsigned n = _utf8_len[s[i]], k = 1;
        while (k < n && u8_is_cont(s[i + k]))
            k++;
        i += k;
    }
    return i;
}

VX_EXPORT void vxzsu8Lengths(UTF8ConstStr s, UTF8CharLength* cl, UTF8ByteLength* bl)
{
    UTF8CharLength count = 0;
    UTF8ByteLength i = 0;
    if (s == NULL)
        return;
    while (s[i] != 0) {
        unsigned n = _utf8_len[s[i]], k = 1;
        while (k < n && u8_is_cont(s[i + k])) /* a NUL ends a sequence too */
            k++;
        i += k;
        count++;
    }
    if (cl)
        *cl = count;
    if (bl)
        *bl = i;
}
