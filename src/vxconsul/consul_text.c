/* Small text helpers of the registry client. */
#include <string.h>

#include "consul_internal.h"

/* A positive len is returned unchanged. Zero or negative means text is terminated and is measured,
   so "abc" with len 0 gives 3. Null text gives 0. */
VXStrSize vxConsulLength(const VXChar* text, VXStrSize len)
{
    VXStrSize n = 0;
    if (text == NULL)
        return 0;
    if (len > 0)
        return len;
    while (text[n] != 0)
        ++n;
    return n;
}

/* Copies len characters into a pool buffer one character longer and terminates it. With len 0 the
   text is never read and an empty string is returned. */
VXChar* vxConsulDup(VXPoolh pool, const VXChar* text, VXStrSize len)
{
    VXChar* copy;
    if (pool == NULL || len < 0)
        return NULL;
    copy = (VXChar*)pool->memAlloc(pool, ((VXMemSize)len + 1) * sizeof(VXChar), 0);
    if (copy == NULL)
        return NULL;
    if (len > 0)
        memcpy(copy, text, (size_t)len * sizeof(VXChar));
    copy[len] = 0;
    return copy;
}
