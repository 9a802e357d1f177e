/* Byte and memory primitives (source-first argument order). */
#include <math.h>
#include <string.h>
#include "vxhost/sk.h"

VX_EXPORT VXStatus skUnsup(void)
{
    return VXSTS_UNSUPPORTED;
}

VX_EXPORT VXMemSize skStrLen(const char* s)
{
    /* A NULL string has length 0, as in the other functions here that accept NULL. */
    return s ? (VXMemSize)strlen(s) : 0;
}

VX_EXPORT VXStrSize skStrTLen(const VXChar* s)
{
    const VXChar* p = s;
    if (s == NULL)
        return 0;
    while (*p)
        p++;
    return (VXStrSize)(p - s);
}

/* Copies src with its NUL into dst; memmove lets the two overlap, and a NULL src leaves dst as an
   empty string. */
VX_EXPORT void skStrCpy(const int8_t* src, int8_t* dst)
{
    if (dst == NULL)
        return;
    if (src == NULL) {
        dst[0] = 0;
        return;
    }
    memmove(dst, src, strlen((const char*)src) + 1);
}

VX_EXPORT void skStrTCpy(const VXChar* src, VXChar* dst)
{
    if (dst == NULL)
        return;
    if (src == NULL) {
        dst[0] = 0;
        return;
    }
    memmove(dst, src, ((size_t)skStrTLen(src) + 1) * sizeof(VXChar));
}

VX_EXPORT void skStrUp(int8_t* s, VXMemSize len)
{
    uint8_t* p = (uint8_t*)s;
    if (p == NULL)
        return;
    for (VXMemSize i = 0; i < len; i++) {
        uint8_t c = p[i];
        /* The unsigned wrap lets only 'a'..'z' pass: for 'A' (0x41) the difference 0x41 - 0x61
           becomes 0xE0, which is not below 26. */
        p[i] = (uint8_t)(c - ((uint8_t)(c - 'a') < 26u ? 0x20 : 0));
    }
}

VX_EXPORT void skStrLow(int8_t* s, VXMemSize len)
{
    uint8_t* p = (uint8_t*)s;
    if (p == NULL)
        return;
    for (VXMemSize i = 0; i < len; i++) {
        uint8_t c = p[i];
        p[i] = (uint8_t)(c + ((uint8_t)(c - 'A') < 26u ? 0x20 : 0));
    }
}

VX_EXPORT VXBoolean skMemNot(int8_t c, const void* buff, VXMemSize len)
{
    const uint8_t* p = (const uint8_t*)buff;
    /* Zero bytes count as all equal to c, so an empty range is true even with a NULL buffer. */
    if (len == 0)
        return VX_TRUE;
    if (p == NULL || p[0] != (uint8_t)c)
        return VX_FALSE;
    /* every byte equals its successor: all equal the first */
    return memcmp(p, p + 1, len - 1) == 0 ? VX_TRUE : VX_FALSE;
}

VX_EXPORT VXBoolean skMemTNot(VXChar c, const VXChar* buff, VXStrSize len)
{
    if (len <= 0)
        return VX_TRUE;
    if (buff == NULL)
        return VX_FALSE;
    for (VXStrSize i = 0; i < len; i++)
        if (buff[i] != c)
            return VX_FALSE;
    return VX_TRUE;
}

VX_EXPORT void skMemSet(void* buff, int32_t c, VXMemSize len)
{
    if (buff != NULL && len != 0)
        memset(buff, (uint8_t)c, len);
}

VX_EXPORT void skMemTSet(VXChar* buff, VXChar c, VXStrSize len)
{
    if (buff == NULL)
        return;
    for (VXStrSize i = 0; i < len; i++)
        buff[i] = c;
}

VX_EXPORT int32_t skMemCmp(const void* src, const void* dst, VXMemSize len)
{
    int r;
    if (len == 0)
        return 0;
    r = memcmp(src, dst, len);
    /* memcmp's sign is folded to -1, 0 or 1. */
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

VX_EXPORT int32_t skWMemCmp(const VXChar* src, const VXChar* dst, VXMemSize len)
{
    for (VXMemSize i = 0; i < len; i++) {
        if (src[i] != dst[i])
            return (int32_t)(src[i] - dst[i]) < 0 ? -1 : 1;
    }
    return 0;
}

VX_EXPORT void skMemCpy(const void* src, void* dst, VXMemSize len)
{
    const uint8_t* s = (const uint8_t*)src;
    uint8_t* d = (uint8_t*)dst;
    if (len == 0 || s == NULL || d == NULL || s == d)
        return;
    /* Only a destination that starts inside the source needs special handling; a destination
       before the source, or one that does not overlap it, goes to memmove. */
    if (d > s && d < s + len) {
        /* A forward byte copy into a range that starts inside the source
         * repeats the first (d - s) bytes: build that result in chunks. */
        VXMemSize dist = (VXMemSize)(d - s), done;
        if (dist == 1) {
            memset(d, s[0], len);
            return;
        }
        memcpy(d, s, dist);
        done = dist;
        /* Each pass copies as much as is already built, doubling the pattern. With dist 2 and len
           5, "ab" is copied first, then 2 bytes give "abab", then 1 byte gives "ababa", the same
           as a byte-by-byte forward copy. */
        while (done < len) {
            VXMemSize n = done < len - done ? done : len - done;
            memcpy(d + done, d, n);
            done += n;
        }
        return;
    }
    memmove(d, s, len);
}

VX_EXPORT void skMemSCpy(const void* src, void* dst, VXMemSize len)
{
    if (len != 0 && src != NULL && dst != NULL)
        memmove(dst, src, len);
}

VX_EXPORT VXMemPtr skMemDup(VXConstMemPtr src, VXMemSize len, VXPoolh pool)
{
    VXMemPtr p;
    if (src == NULL || pool == NULL)
        return NULL;
    /* A zero-length duplicate still asks the pool for a block; only the copy is skipped. */
    p = pool->memAlloc(pool, len, 0);
    if (p != NULL && len != 0)
        memcpy(p, src, len);
    return p;
}

/* Offset of the first byte equal to ch, or (VXMemSize)-1 when there is none or the input is empty
   or NULL. */
VX_EXPORT VXMemSize skMemScan(const void* src, VXMemSize len, int8_t ch)
{
    const uint8_t* p;
    if (src == NULL || len == 0)
        return (VXMemSize)-1;
    p = (const uint8_t*)memchr(src, (uint8_t)ch, len);
    return p ? (VXMemSize)(p - (const uint8_t*)src) : (VXMemSize)-1;
}

/* Offset of the first byte that differs from ch, or (VXMemSize)-1 when every byte equals it or the
   input is empty or NULL. */
VX_EXPORT VXMemSize skMemNScan(const void* src, VXMemSize len, int8_t ch)
{
    const uint8_t* p = (const uint8_t*)src;
    /* ch repeated in all eight bytes, so the XOR leaves zero bytes exactly where the text equals
       ch. */
    const uint64_t pat = 0x0101010101010101ull * (uint8_t)ch;
    VXMemSize i = 0;
    if (p == NULL || len == 0)
        return (VXMemSize)-1;
    for (; i + 8 <= len; i += 8) {
        uint64_t w;
        memcpy(&w, p + i, 8);
        w ^= pat;
        /* The lowest-addressed nonzero byte is the first mismatch; in a little-endian load it is
           the low byte, hence trailing zero bits divided by 8. For "  x" with ch ' ', the third
           byte differs, ctz lies in 16..23, and the offset is 2. */
        if (w != 0) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            return i + (VXMemSize)(__builtin_clzll(w) >> 3);
#else
            return i + (VXMemSize)(__builtin_ctzll(w) >> 3);
#endif
        }
    }
    /* Fewer than eight bytes remain, and they are checked one at a time. */
    for (; i < len; i++)
        if (p[i] != (uint8_t)ch)
            return i;
    return (VXMemSize)-1;
}

VX_EXPORT VXStrSize skMemTNScan(const VXChar* src, VXStrSize len, VXChar ch)
{
    if (src == NULL || len <= 0)
        return -1;
    for (VXStrSize i = 0; i < len; i++)
        if (src[i] != ch)
            return i;
    return -1;
}

/* True when any of the len doubles is NaN; a NULL array has none. */
VX_EXPORT VXBoolean skMissArray(double* dp, VXMemSize len)
{
    if (dp == NULL)
        return VX_FALSE;
    for (VXMemSize i = 0; i < len; i++)
        if (isnan(dp[i]))
            return VX_TRUE;
    return VX_FALSE;
}
