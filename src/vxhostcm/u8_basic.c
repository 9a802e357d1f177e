/* UTF-8 text basics: measuring and walking, one-character tests, the
 * forwarders to a kernel locale, normalization through the NLS extension. */
#include "u8_private.h"
#include "vxhost/vxudb.h"

/* The announced sequence length of the first byte, taken from the _utf8_len table without looking
   at the following bytes; NULL gives 0. */
VX_EXPORT UTF8ByteLength utf8_len(UTF8ConstStr s)
{
    return s ? _utf8_len[s[0]] : 0;
}

/* A sequence of a NUL-terminated text that runs into the NUL is one that
 * steps past the text's length, so UTF8_SLEN counts as UTF8_SLENB does
 * over the bytes before the NUL. */
VX_EXPORT UTF8CharLength UTF8_SLEN(UTF8ConstStr s)
{
    return s ? UTF8_SLENB(s, strlen((const char*)s)) : 0;
}

/* Counts characters in the first l bytes by stepping _utf8_len[lead] bytes at a time, so each byte
   that a step lands on is one character whatever its validity; the faster paths below must give
   the same count. */
VX_EXPORT UTF8CharLength UTF8_SLENB(UTF8ConstStr s, UTF8ByteLength l)
{
    UTF8CharLength count = 0;
    UTF8ByteLength i = 0;
    if (s == NULL)
        return 0;
    while (i < l) {
#if defined(__SSE2__)
        /* Up to 64 bytes at a time from a byte that is not a continuation
         * byte: when the bytes each step lands on are exactly the other
         * bytes of the block that are no continuation bytes, the walk meets
         * all of those and only those, so counting them is the same as
         * walking. A block that ends the text counts them all (the last
         * step may leave it); another one stops at its last such byte. */
        while (!u8_is_cont(s[i])) {
            /* This block's byte count is at most 64, so each byte has one bit in the 64-bit masks
               that u8_classify fills. */
            const size_t n = l - i < 64 ? (size_t)(l - i) : 64u;
            const int final = n == l - i;
            u8_classes m;
            uint64_t starts, lands, region;
            unsigned last = (unsigned)n;
            u8_classify(s + i, n, &m);
            /* No byte is at or above 0x80, so every byte is one character. */
            if (m.high == 0) {
                count += n;
                i += n;
                if (final)
                    return count;
                continue;
            }
            /* starts marks the bytes that are not continuation bytes (below 0x80, or 0xC0 and
               above), limited to the block's n bits. */
            starts = ~(m.high & ~m.ge_c0) & u8_low_bits(n);
            /* lands marks where a step from each start ends, one to six bytes on as its lead's
               class says; bits shifted past 63 are dropped. */
            lands = (starts & ~m.ge_c0) << 1 | (m.ge_c0 & ~m.ge_e0) << 2 | (m.ge_e0 & ~m.ge_f0) << 3 |
                    (m.ge_f0 & ~m.ge_f8) << 4 | (m.ge_f8 & ~m.ge_fc) << 5 | m.ge_fc << 6;
            if (!final) {
                /* The highest start in the block; the block is counted only up to it, because a
                   step from it may reach into the next block, which is checked there. */
                last = 63u - (unsigned)__builtin_clzll(starts); /* bit 0 is set */
                /* Only the first byte is a start, so the block has nothing to count in bulk and
                   the scalar walk takes over. */
                if (last == 0)
                    break;
                /* Bits 1..last: bit 0 is the walk's starting point and is reached by definition,
                   so it is left out of the comparison. */
                region = u8_low_bits(last + 1) & ~1ull;
            } else {
                region = u8_low_bits(n) & ~1ull;
            }
            /* A start that no step lands on, or a landing that is not a start, means the walk
               would go differently, so the exact scalar walk decides. */
            if (((starts ^ lands) & region) != 0)
                break;
            /* Starts below last are characters passed; last itself is counted when the walk
               resumes from it. For a final block last is n, so all starts count. */
            count += (UTF8CharLength)__builtin_popcountll(starts & u8_low_bits(last));
            i += last;
            if (final)
                return count;
        }
#endif
        /* Eight ASCII bytes at a time, none of them with the high bit set. */
        while (l - i >= 8 && (u8_load64(s + i) & U8_HIGH64) == 0) {
            i += 8;
            count += 8;
        }
        if (i >= l)
            break;
        /* a few steps one by one (also past a block turned down) */
        for (int k = 0; k < 16 && i < l; k++) {
            count++;
            i += _utf8_len[s[i]]; /* may step past l: a cut sequence counts once */
        }
    }
    return count;
}

/* Length of the longest prefix of the l bytes that ends on a whole character. For "ab" followed by
   E2 82, the back scan stops at the E2 at offset 2; its sequence would end at 5 > 4, so the result
   is 2. */
VX_EXPORT UTF8ByteLength UTF8_BLENB(UTF8ConstStr s, UTF8ByteLength l)
{
    UTF8ByteLength p, e;
    if (s == NULL || l == 0)
        return 0;
    if (s[l - 1] < 0x80)
        return l;
    p = l - 1;
    /* Backs up over continuation bytes to the byte that should lead the last sequence; p stops at
       0 at the latest. */
    while (p > 0 && valid_2nd_utf8[s[p]])
        p--;
    /* When that byte cannot lead a sequence the result is 0, whatever the bytes before it. */
    if (!valid_1st_utf8[s[p]])
        return 0;
    e = p + _utf8_len[s[p]];
    /* e may be below l when more continuation bytes follow than the lead announces; the prefix
       then ends after the announced ones. */
    return e <= l ? e : p;
}

VX_EXPORT UTF8ByteLength UTF8_BLEN(UTF8ConstStr s)
{
    return s ? UTF8_BLENB(s, strlen((const char*)s)) : 0;
}

/* Steps over one character but stops early at the first byte that is not a continuation byte, or
   at l, so a cut sequence never swallows the next lead; at least one byte is passed. For E2 41 the
   result is s + 1. */
VX_EXPORT UTF8Str vxzsu8NextChar(UTF8Str s, UTF8ByteLength l)
{
    unsigned n;
    UTF8ByteLength k = 1;
    if (s == NULL || l == 0)
        return s;
    n = _utf8_len[s[0]];
    while (k < n && k < l && u8_is_cont(s[k]))
        k++;
    return s + k;
}

/* Size of the character at s and whether it is complete with a valid lead. */
static UTF8ByteLength char_size(UTF8ConstStr s, int* complete)
{
    /* Unlike vxzsu8NextChar this scan has no length bound: it stops only at the first
       non-continuation byte, such as a terminating NUL, or at n. */
    unsigned n = _utf8_len[s[0]], k = 1;
    while (k < n && u8_is_cont(s[k]))
        k++;
    *complete = (k == n) && valid_1st_utf8[s[0]];
    return k;
}

/* Returns the bytes the character spans; *valid tells whether all announced bytes follow a valid
   lead. A NULL s gives size 0 and not valid. */
VX_EXPORT UTF8ByteLength vxzsu8CharSize(UTF8ConstStr s, VXBoolean* valid)
{
    int ok = 0;
    UTF8ByteLength size = s ? char_size(s, &ok) : 0;
    if (valid)
        *valid = ok ? VX_TRUE : VX_FALSE;
    return size;
}

VX_EXPORT int _U8CharSize(UTF8ConstStr s, int* valid)
{
    int ok = 0;
    UTF8ByteLength size = s ? char_size(s, &ok) : 0;
    /* On top of the lead and count checks, the second byte's bounds for these four leads are
       applied, the same bounds that vxutf8_second_lo and vxutf8_second_n describe; other leads
       keep the looser result. */
    if (ok && size >= 2) {
        uint8_t a = s[1];
        switch (s[0]) {
        case 0xE0:
            ok = a >= 0xA0;
            break;
        case 0xED:
            ok = a <= 0x9F;
            break;
        case 0xF0:
            ok = a >= 0x90;
            break;
        case 0xF4:
            ok = a <= 0x8F;
            break;
        default:
            break;
        }
    }
    if (valid)
        *valid = ok;
    return (int)size;
}

/* The first character of s, decoded with the length its lead announces. */
static VXChar first_char(UTF8ConstStr s)
{
    VXUtf32 c;
    (void)UTF8_UTF32(s, _utf8_len[s[0]], &c, NULL);
    return c;
}

VX_EXPORT VXBoolean _VXZSU8IsFunct(UTF8ConstStr s, VXZSU8ClassFn fnc)
{
    if (s == NULL || fnc == NULL)
        return VX_FALSE;
    /* Only the low byte of the class function's result counts. */
    return (VXBoolean)(fnc(first_char(s)) & 0xFF);
}

VX_EXPORT VXBoolean vxzsu8IsCombining(UTF8ConstStr s)
{
    VXNLSExth nls;
    VXChar c;
    if (s == NULL)
        return VX_FALSE;
    c = first_char(s);
    /* These two code points count as combining without asking the extension, and they are the only
       ones that do when no extension is loaded. */
    if (c == 0x200C || c == 0x200D)
        return VX_TRUE;
    nls = u8_nls();
    if (nls == NULL || nls->classTest == NULL)
        return VX_FALSE;
    (void)vxhost_udb_ensure(nls);
    return (VXBoolean)(nls->classTest(nls, c, 0x38u) & 0xFF); /* Mn | Mc | Me */
}

/* ------------------------------------------------------------ forwarders */

#define FORWARD(op, ...)                                  \
    do {                                                  \
        if (l == NULL)                                    \
            return VXSTS_NO_LOCALE;                       \
        if (l->op == NULL)                                \
            return VXSTS_UNSUPPORTED;                     \
        return l->op(l, __VA_ARGS__);                     \
    } while (0)

VX_EXPORT VXStatus vxzsu8DoubleFormat(VXLocaleh l, double v, int32_t w, int32_t p, VXFlags opt,
                                      UTF8Str s, UTF8ByteLength sL, UTF8ByteLength* cvtL)
{
    /* Each forwarder returns VXSTS_NO_LOCALE for a NULL locale and VXSTS_UNSUPPORTED when the
       locale has no such operation, and otherwise the locale's own status; this format entry takes
       one more argument, which is passed as NULL. */
    FORWARD(doubleFormatUWithExOpts, v, w, p, opt, s, sL, cvtL, NULL);
}

VX_EXPORT VXStatus vxzsu8IntfastFormat(VXLocaleh l, int_fast64_t v, int32_t w, int32_t p,
                                       VXFlags opt, UTF8Str s, UTF8ByteLength sL,
                                       UTF8ByteLength* cvtL)
{
    FORWARD(intfastFormatU, v, w, p, opt, s, sL, cvtL);
}

VX_EXPORT VXStatus vxzsu8IntmaxFormat(VXLocaleh l, intmax_t v, int32_t w, int32_t p, VXFlags opt,
                                      UTF8Str s, UTF8ByteLength sL, UTF8ByteLength* cvtL)
{
    FORWARD(intmaxFormatU, v, w, p, opt, s, sL, cvtL);
}

VX_EXPORT VXStatus vxzsu8UintfastFormat(VXLocaleh l, uint_fast64_t v, int32_t w, int32_t p,
                                        VXFlags opt, UTF8Str s, UTF8ByteLength sL,
                                        UTF8ByteLength* cvtL)
{
    FORWARD(uintfastFormatU, v, w, p, opt, s, sL, cvtL);
}

VX_EXPORT VXStatus vxzsu8UintmaxFormat(VXLocaleh l, uintmax_t v, int32_t w, int32_t p,
                                       VXFlags opt, UTF8Str s, UTF8ByteLength sL,
                                       UTF8ByteLength* cvtL)
{
    FORWARD(uintmaxFormatU, v, w, p, opt, s, sL, cvtL);
}

VX_EXPORT VXStatus vxzsu8LongFormat(VXLocaleh l, int64_t v, int32_t w, int32_t p, VXFlags opt,
                                    UTF8Str s, UTF8ByteLength sL, UTF8ByteLength* cvtL)
{
    FORWARD(longFormatU, v, w, p, opt, s, sL, cvtL);
}

VX_EXPORT VXStatus vxzsu8ULongFormat(VXLocaleh l, uint64_t v, int32_t w, int32_t p, VXFlags opt,
                                     UTF8Str s, UTF8ByteLength sL, UTF8ByteLength* cvtL)
{
    FORWARD(ulongFormatU, v, w, p, opt, s, sL, cvtL);
}

VX_EXPORT VXStatus vxzsu8IntFormat(VXLocaleh l, int32_t v, int32_t w, int32_t p, VXFlags opt,
                                   UTF8Str s, UTF8ByteLength sL, UTF8ByteLength* cvtL)
{
    FORWARD(intFormatU, v, w, p, opt, s, sL, cvtL);
}

VX_EXPORT VXStatus vxzsu8UIntFormat(VXLocaleh l, uint32_t v, int32_t w, int32_t p, VXFlags opt,
                                    UTF8Str s, UTF8ByteLength sL, UTF8ByteLength* cvtL)
{
    FORWARD(uintFormatU, v, w, p, opt, s, sL, cvtL);
}

VX_EXPORT VXStatus vxzsu8ToDouble(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, double* v,
                                  UTF8ByteLength* cvtL)
{
    /* This entry's last argument is passed as 0, since the caller gives no options. */
    FORWARD(bufToDoubleU, s, sL, v, cvtL, 0);
}

VX_EXPORT VXStatus vxzsu8ToIntfast(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags opt,
                                   int_fast64_t* v, UTF8ByteLength* cvtL)
{
    FORWARD(bufToIntfastU, s, sL, opt, v, cvtL);
}

VX_EXPORT VXStatus vxzsu8ToIntmax(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags opt,
                                  intmax_t* v, UTF8ByteLength* cvtL)
{
    FORWARD(bufToIntmaxU, s, sL, opt, v, cvtL);
}

VX_EXPORT VXStatus vxzsu8ToUintfast(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags opt,
                                    uint_fast64_t* v, UTF8ByteLength* cvtL)
{
    FORWARD(bufToUintfastU, s, sL, opt, v, cvtL);
}

VX_EXPORT VXStatus vxzsu8ToUintmax(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags opt,
                                   uintmax_t* v, UTF8ByteLength* cvtL)
{
    FORWARD(bufToUintmaxU, s, sL, opt, v, cvtL);
}

VX_EXPORT VXStatus vxzsu8ToLong(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags opt,
                                int64_t* v, UTF8ByteLength* cvtL)
{
    FORWARD(bufToLongU, s, sL, opt, v, cvtL);
}

VX_EXPORT VXStatus vxzsu8ToULong(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags opt,
                                 uint64_t* v, UTF8ByteLength* cvtL)
{
    FORWARD(bufToULongU, s, sL, opt, v, cvtL);
}

VX_EXPORT VXStatus vxzsu8ToInt(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags opt,
                               int32_t* v, UTF8ByteLength* cvtL)
{
    FORWARD(bufToIntU, s, sL, opt, v, cvtL);
}

VX_EXPORT VXStatus vxzsu8ToUInt(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags opt,
                                uint32_t* v, UTF8ByteLength* cvtL)
{
    FORWARD(bufToUIntU, s, sL, opt, v, cvtL);
}

VX_EXPORT VXStatus vxzsu8DateFormat(VXLocaleh l, uint32_t month, uint32_t day, uint32_t year,
                                    VXFlags options, UTF8Str buf, UTF8ByteLength bufL,
                                    UTF8ByteLength* cnvL)
{
    FORWARD(dateFormatU, month, day, year, options, buf, bufL, cnvL);
}

VX_EXPORT VXStatus vxzsu8DatetimeFormat(VXLocaleh l, double value, VXFlags options, UTF8Str buf,
                                        UTF8ByteLength bufL, UTF8ByteLength* cnvL)
{
    FORWARD(datetimeFormatU, value, options, buf, bufL, cnvL);
}

VX_EXPORT VXStatus vxzsu8TimeFormat(VXLocaleh l, double value, VXFlags options, UTF8Str buf,
                                    UTF8ByteLength bufL, UTF8ByteLength* cnvL)
{
    FORWARD(timeFormatU, value, options, buf, bufL, cnvL);
}

VX_EXPORT VXStatus vxzsu8ToDatetime(VXLocaleh l, UTF8ConstStr src, UTF8ByteLength srcL,
                                    VXFlags options, double* datetime, UTF8ByteLength* usedL)
{
    FORWARD(bufToDatetimeU, src, srcL, options, datetime, usedL);
}

VX_EXPORT VXStatus vxzsu8ToDate(VXLocaleh l, UTF8ConstStr src, UTF8ByteLength srcL,
                                VXFlags options, uint32_t* month, uint32_t* day, uint32_t* year,
                                UTF8ByteLength* usedL)
{
    FORWARD(bufToDateU, src, srcL, options, month, day, year, usedL);
}

VX_EXPORT VXStatus vxzsu8ToTime(VXLocaleh l, UTF8ConstStr src, UTF8ByteLength srcL,
                                VXFlags options, double* time, UTF8ByteLength* usedL)
{
    FORWARD(bufToTimeU, src, srcL, options, time, usedL);
}

#undef FORWARD

/* ---------------------------------------------------------- normalization */

/* The NLS extension's Unicode-services object. A created one is kept in the
 * extension's cache slot (which the extension owns and releases), so it is
 * made once and never leaked; when two threads create one at once, the
 * loser releases its own. */
static VXStatus collate_get(VXNLSExth nls, VXNLS_COLLATE_S** out)
{
    VXNLS_COLLATE_S* obj = __atomic_load_n(&nls->collateCache, __ATOMIC_ACQUIRE);
    if (obj == NULL) {
        VXNLS_COLLATE_S* made = NULL;
        VXNLS_COLLATE_S* expected = NULL;
        /* Any failure to create, including a missing create function, is reported as VXSTS_NOMEM. */
        if (nls->collateCreate == NULL || nls->collateCreate(nls, &made, NULL) != VX_OK ||
            made == NULL)
            return VXSTS_NOMEM;
        /* The object is published only if the slot is still empty; the acquire-release exchange
           makes its construction visible to threads that later load it. */
        if (__atomic_compare_exchange_n(&nls->collateCache, &expected, made, 0, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
            obj = made;
        } else {
            if (made->hdr.destroy != NULL)
                made->hdr.destroy(made);
            /* On losing, expected now holds the winner's object, which is used instead. */
            obj = expected;
        }
    }
    *out = obj;
    return VX_OK;
}

VX_EXPORT VXStatus vxzsu8ICUNormalize(UTF8ConstStr in, UTF8ByteLength inL, VXNLSUNormMode mode,
                                      int32_t opts, UTF8Str out, UTF8ByteLength outL,
                                      UTF8ByteLength* cvtL)
{
    VXNLSExth nls = u8_nls();
    VXNLS_COLLATE_S* obj;
    VXStatus st;
    /* Without an NLS extension there is no service and nothing is written. */
    if (nls == NULL)
        return VXSTS_NO_NLS;
    st = collate_get(nls, &obj);
    if (st != VX_OK)
        return st;
    /* A service without a normalize entry gives VXSTS_UNSUPPORTED instead of a call. */
    if (obj->ivtbl == NULL || obj->ivtbl->normalize == NULL)
        return VXSTS_UNSUPPORTED;
    return obj->ivtbl->normalize(obj, in, inL, mode, opts, out, outL, cvtL);
}

/* The service's comparison; *st its status. */
static int32_t norm_compare(UTF8ConstStr s1, UTF8ByteLength s1L, UTF8ConstStr s2,
                            UTF8ByteLength s2L, int32_t opts, VXStatus* st)
{
    VXNLSExth nls = u8_nls();
    VXNLS_COLLATE_S* obj;
    int32_t result = 0;
    /* Every failure returns 0 with *st set, so a 0 result means equal only when *st is VX_OK. */
    if (nls == NULL) {
        *st = VXSTS_NO_NLS;
        return 0;
    }
    *st = collate_get(nls, &obj);
    if (*st != VX_OK)
        return 0;
    if (obj->ivtbl == NULL || obj->ivtbl->compare == NULL) {
        *st = VXSTS_UNSUPPORTED;
        return 0;
    }
    *st = obj->ivtbl->compare(obj, s1, s1L, s2, s2L, opts, &result);
    return result;
}

VX_EXPORT int32_t vxzsu8ICUNormCompare(UTF8ConstStr s1, UTF8ByteLength s1L, UTF8ConstStr s2,
                                       UTF8ByteLength s2L, int32_t opts, int* stat)
{
    VXStatus st;
    int32_t result = norm_compare(s1, s1L, s2, s2L, opts, &st);
    if (stat)
        *stat = st;
    return result;
}

VX_EXPORT VXBoolean vxzsu8ICUNormEqual(UTF8ConstStr s1, UTF8ByteLength s1L, UTF8ConstStr s2,
                                       UTF8ByteLength s2L, int32_t opts, int* stat)
{
    VXStatus st;
    int32_t result = norm_compare(s1, s1L, s2, s2L, opts, &st);
    if (stat)
        *stat = st;
    /* A failed comparison is never reported as equal, although its result is 0. */
    return (result == 0 && st == VX_OK) ? VX_TRUE : VX_FALSE;
}
