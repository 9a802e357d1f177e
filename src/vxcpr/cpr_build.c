/* Duplication, concatenation and building of texts in a pool. */
#include <string.h>

#include "cpr_private.h"

/* Offset of p inside the block [base, base + n], or -1: a source that lies
 * in the text being grown is found again after the block moved. */
static ptrdiff_t inside(const void* p, const void* base, size_t n)
{
    /* Counts p as inside anywhere from base up to and including base + n, so a source pointing at
       the old terminator is also found again. */
    const uintptr_t a = (uintptr_t)p, b = (uintptr_t)base;
    return base != NULL && p != NULL && a >= b && a <= b + n ? (ptrdiff_t)(a - b) : -1;
}

/* Replaces *dest with a new copy of srcL bytes plus a terminator. srcL is taken as given, so
   embedded zeros are copied too. */
VX_EXPORT VXStatus cpr_str_ndup(VXPoolh pool, char** dest, size_t* destL, const char* src,
                                size_t srcL)
{
    char* copy;

    if (pool == NULL || dest == NULL)
        return VXSTS_INVALID;
    /* A null source sets *dest to null without freeing the old text. */
    if (src == NULL) {
        *dest = NULL;
        if (destL != NULL)
            *destL = 0;
        return VX_OK;
    }
    /* For SIZE_MAX, srcL + 1 would wrap to zero, so that length is refused as out of memory. */
    if (srcL == SIZE_MAX)
        return VXSTS_NOMEM;
    /* copy first: src may lie inside the previous text */
    copy = (char*)pool->memAlloc(pool, (VXMemSize)srcL + 1, 0);
    if (copy == NULL)
        return VXSTS_NOMEM;
    memcpy(copy, src, srcL);
    copy[srcL] = 0;
    /* The old text is freed only after the copy exists. A failed allocation therefore leaves *dest
       as it was. */
    if (*dest != NULL)
        pool->memFree(pool, *dest);
    *dest = copy;
    if (destL != NULL)
        *destL = srcL;
    return VX_OK;
}

/* Wide form of cpr_str_ndup. Negative lengths are refused, and the length is checked so that (srcL
   + 1) * sizeof(VXChar) cannot wrap. */
VX_EXPORT VXStatus cpr_wstr_ndup(VXPoolh pool, VXChar** dest, VXStrSize* destL, const VXChar* src,
                                 VXStrSize srcL)
{
    VXChar* copy;

    if (pool == NULL || dest == NULL || srcL < 0)
        return VXSTS_INVALID;
    if (src == NULL) {
        *dest = NULL;
        if (destL != NULL)
            *destL = 0;
        return VX_OK;
    }
    if ((uint64_t)srcL >= (SIZE_MAX / sizeof(VXChar)) - 1)
        return VXSTS_NOMEM;
    copy = (VXChar*)pool->memAlloc(pool, ((VXMemSize)srcL + 1) * sizeof(VXChar), 0);
    if (copy == NULL)
        return VXSTS_NOMEM;
    memcpy(copy, src, (size_t)srcL * sizeof(VXChar));
    copy[srcL] = 0;
    if (*dest != NULL)
        pool->memFree(pool, *dest);
    *dest = copy;
    if (destL != NULL)
        *destL = srcL;
    return VX_OK;
}

/* Appends src to *dest and returns the grown text, or returns null with *dest unchanged. A length
   of 0 on either side means measure to the terminator. For example, *destL 0 over "ab" and srcL 0
   over "cd" give cur 2, add 2, and a 5-byte block "abcd". */
VX_EXPORT char* cpr_strcat(VXPoolh pool, char** dest, size_t* destL, const char* src, size_t srcL)
{
    size_t cur, add;
    ptrdiff_t off;
    char* text;

    if (pool == NULL || dest == NULL)
        return NULL;
    cur = destL != NULL && *destL != 0 ? *destL : (*dest != NULL ? strlen(*dest) : 0);
    add = srcL != 0 ? srcL : (src != NULL ? strlen(src) : 0);
    if (src == NULL && add != 0)
        return NULL;
    if (add > SIZE_MAX - cur - 1)
        return NULL;
    /* The offset is taken before memRealloc, because after a move the old block can no longer be
       compared. */
    off = inside(src, *dest, cur);
    text = (char*)pool->memRealloc(pool, *dest, (VXMemSize)(cur + add + 1), 0);
    if (text == NULL)
        return NULL;
    if (off >= 0)
        src = text + off;
    /* Uses memmove because a source inside the text may overlap the region being written. */
    if (add != 0)
        memmove(text + cur, src, add);
    text[cur + add] = 0;
    *dest = text;
    if (destL != NULL)
        *destL = cur + add;
    return text;
}

/* Wide form of cpr_strcat. Lengths count VXChar units, while the overlap offset is kept in bytes. */
VX_EXPORT VXChar* cpr_wstrcat(VXPoolh pool, VXChar** dest, VXStrSize* destL, const VXChar* src,
                              VXStrSize srcL)
{
    size_t cur = 0, add = 0;
    ptrdiff_t off;
    VXChar* text;

    if (pool == NULL || dest == NULL || srcL < 0)
        return NULL;
    if (destL != NULL && *destL > 0)
        cur = (size_t)*destL;
    else if (*dest != NULL)
        while ((*dest)[cur] != 0)
            ++cur;
    if (srcL != 0)
        add = (size_t)srcL;
    else if (src != NULL)
        while (src[add] != 0)
            ++add;
    if (src == NULL && add != 0)
        return NULL;
    if (add > SIZE_MAX / sizeof(VXChar) - cur - 1)
        return NULL;
    off = inside(src, *dest, cur * sizeof(VXChar));
    text = (VXChar*)pool->memRealloc(pool, *dest, (VXMemSize)(cur + add + 1) * sizeof(VXChar), 0);
    if (text == NULL)
        return NULL;
    if (off >= 0)
        src = (const VXChar*)((const char*)text + off);
    if (add != 0)
        memmove(text + cur, src, add * sizeof(VXChar));
    text[cur + add] = 0;
    *dest = text;
    if (destL != NULL)
        *destL = (VXStrSize)(cur + add);
    return text;
}

/* `num` is a uint16_t as the interface has it; it is promoted to int when
 * passed, which every supported compiler handles as the last named
 * parameter. */
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
/* Appends num texts to *dest, whose current length is always measured with strlen. A first pass
   sums the lengths and refuses a total that would overflow; null pieces count as empty. */
VX_EXPORT char* cpr_str_build(VXPoolh pool, char** dest, size_t* destL, uint16_t num, ...)
{
    va_list ap;
    size_t cur, oldL, total = 0;
    uint16_t k;
    char *old, *text;

    if (pool == NULL || dest == NULL)
        return NULL;
    old = *dest;
    cur = oldL = old != NULL ? strlen(old) : 0;
    va_start(ap, num);
    for (k = 0; k < num; ++k) {
        const char* s = va_arg(ap, const char*);
        const size_t n = s != NULL ? strlen(s) : 0;
        if (n > SIZE_MAX - cur - total - 1) {
            va_end(ap);
            return NULL;
        }
        total += n;
    }
    va_end(ap);

    /* A null *dest gets a fresh block. Otherwise the old text grows in place or moves. */
    text = old != NULL ? (char*)pool->memRealloc(pool, old, (VXMemSize)(cur + total + 1), 0)
                       : (char*)pool->memAlloc(pool, (VXMemSize)(total + 1), 0);
    if (text == NULL)
        return NULL;
    va_start(ap, num);
    for (k = 0; k < num; ++k) {
        const char* s = va_arg(ap, const char*);
        /* Pieces inside the old text are located by their offset from old, not from text. */
        const ptrdiff_t off = inside(s, old, oldL);
        size_t n;
        if (s == NULL)
            continue;
        if (off >= 0) {
            /* a piece of the text itself, which may have moved and whose
             * terminator the pieces before may have overwritten */
            s = text + off;
            /* Example: old "ab" passed as both pieces. The first piece copies "ab" to offset 2.
               The second is read from text, limited to oldL bytes, so it also copies "ab", giving
               "ababab". */
            n = strnlen(s, oldL - (size_t)off);
        } else {
            n = strlen(s);
        }
        memmove(text + cur, s, n);
        cur += n;
        text[cur] = 0;
    }
    va_end(ap);
    /* Also terminates the text when num is 0 or every piece was null, in which case the loop wrote
       nothing into a fresh block. */
    text[cur] = 0;
    *dest = text;
    if (destL != NULL)
        *destL = cur;
    return text;
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
