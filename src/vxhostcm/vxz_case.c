/* Case mapping and case-insensitive comparison of kernel-character text. */
#include "vxhost/vxzcase.h"

#include "vx/vxkernel.h"
#include "vx/vxnls.h"
#include "vxhost/sk.h"
#include "vxhost/vxhandle.h"

/* Walks the exception list until it reaches the entry whose from is 0. A character with no entry
   comes back unchanged. */
static VXChar auxMap(VXChar c, const SKZCasePair* aux)
{
    for (; aux->from != 0; aux++) {
        if (aux->from == c)
            return aux->to;
    }
    return c;
}

/* This is a two-level lookup. c >> 7 picks a 128-character block in skz_metatable, and a negative
   block means nothing in it maps. Otherwise m is the block's offset into shift and c & 127 is the
   column, so 0x141 gives block 2, column 65. The entry is either a signed delta added to c, or
   SKZ_SHIFT_AUX, which sends c to the exception list. Characters from 0x10000 on are returned as
   they are. */
static inline VXChar tableMap(VXChar c, const int8_t* shift, const SKZCasePair* aux)
{
    int m;
    int d;

    if (c >= 0x10000)
        return c;
    m = skz_metatable[c >> 7];
    if (m < 0)
        return c;
    d = shift[m + (int)(c & 127)];
    if (d != SKZ_SHIFT_AUX)
        return (VXChar)((int32_t)c + d);
    return auxMap(c, aux);
}

static inline VXChar tableLower(VXChar c)
{
    return tableMap(c, skz_downshift, skz_downaux);
}

static inline VXChar tableUpper(VXChar c)
{
    return tableMap(c, skz_upshift, skz_upaux);
}

/* Null when the kernel has exported no handle, or when the handle has no NLS extension. */
static VXNLSExth kernelNls(void)
{
    VXHndlp h = Exported_VXHandle;
    return h != NULL ? h->vxnls : NULL;
}

VX_EXPORT void vxzstlo(VXChar* string, VXStrSize slen)
{
    VXNLSExth nls = kernelNls();
    VXStrSize i;

    /* An extension without toLower is dropped, so the tables then handle every character. */
    if (nls != NULL && nls->toLower == NULL)
        nls = NULL;
    for (i = 0; i < slen; i++) {
        VXChar c = string[i];
        /* Characters below 128 always go through the tables, even when an extension is present. */
        string[i] = (nls != NULL && c >= 128) ? nls->toLower(nls, c, 1) : tableLower(c);
    }
}

VX_EXPORT void vxzstup(VXChar* string, VXStrSize slen)
{
    VXNLSExth nls = kernelNls();
    VXStrSize i;

    if (nls != NULL && nls->toUpper == NULL)
        nls = NULL;
    for (i = 0; i < slen; i++) {
        VXChar c = string[i];
        string[i] = (nls != NULL && c >= 128) ? nls->toUpper(nls, c, 1) : tableUpper(c);
    }
}

/* Uses only the built-in tables, never the NLS extension, so for characters from 128 on it may
   judge differently from vxzstlo. Strings of unequal length are never equal. */
VX_EXPORT VXBoolean vxzseqn(const VXChar* s1, VXStrSize len1, const VXChar* s2, VXStrSize len2)
{
    VXStrSize i;

    if (len1 != len2)
        return VX_FALSE;
    for (i = 0; i < len1; i++) {
        VXChar a = s1[i];
        VXChar b = s2[i];
        if (a != b && tableLower(a) != tableLower(b))
            return VX_FALSE;
    }
    return VX_TRUE;
}

/* Returns 0 for identical text. Returns plus or minus 1 when the text differs only in case, with
   the sign taken from the first raw difference. Returns plus or minus 2 when the text differs
   beyond case. Negative lengths count as 0. */
VX_EXPORT int32_t vxzsncmp(const VXChar* s1, VXStrSize len1, const VXChar* s2, VXStrSize len2)
{
    VXStrSize n1 = len1 > 0 ? len1 : 0;
    VXStrSize n2 = len2 > 0 ? len2 : 0;
    VXStrSize common = n1 < n2 ? n1 : n2;
    int32_t firstCase = 0;
    VXStrSize i;

    for (i = 0; i < common; i++) {
        int32_t a = (int32_t)s1[i];
        int32_t b = (int32_t)s2[i];
        int32_t la;
        int32_t lb;
        if (a == b)
            continue;
        /* Only the first raw difference sets the case-only result; later case differences leave it
           as it is. */
        if (firstCase == 0)
            firstCase = a < b ? -1 : 1;
        la = (int32_t)tableLower((VXChar)a);
        lb = (int32_t)tableLower((VXChar)b);
        if (la != lb)
            return la < lb ? -2 : 2;
    }
    if (n1 == n2)
        return firstCase;
    /* The longer string's tail past the common part goes to skMemTNot with a blank. A true answer
       keeps the case-only result; a false one makes the longer string greater by 2. */
    if (n1 > n2)
        return skMemTNot(' ', s1 + common, n1 - common) ? firstCase : 2;
    return skMemTNot(' ', s2 + common, n2 - common) ? firstCase : -2;
}

/* Uses the same block layout as tableMap, but with int32 shift tables and no exception escape, so
   each delta in a mapped block is added directly. */
static void classMap(VXChar* string, VXStrSize slen, const int32_t* meta, const int32_t* shift)
{
    VXStrSize i;

    for (i = 0; i < slen; i++) {
        VXChar c = string[i];
        int32_t m;
        if (c >= 0x10000)
            continue;
        m = meta[c >> 7];
        if (m >= 0)
            string[i] = (VXChar)((int32_t)c + shift[m + (int32_t)(c & 127)]);
    }
}

VX_EXPORT void vxzstmin(VXChar* string, VXStrSize slen)
{
    classMap(string, slen, skz_min_meta, skz_minshift);
}

VX_EXPORT void vxzstmax(VXChar* string, VXStrSize slen)
{
    classMap(string, slen, skz_max_meta, skz_maxshift);
}
