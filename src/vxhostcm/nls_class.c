/* Character classes of one kernel character. */
#include "vxhost/vxnlsis.h"

#include "vx/vxkernel.h"
#include "vx/vxnls.h"
#include "vxhost/vxhandle.h"
#include "vxhost/vxudb.h"

/* Binary search over r, which must be sorted by StartRange with no overlaps; c is in the class
   when some range has StartRange <= c <= EndRange. With ranges {0x30-0x39, 0x660-0x669} and c =
   0x665, mid 0 sends lo to 1 and mid 1 matches; a size of 0 gives false at once. */
static VXBoolean inRanges(VXChar c, const VXNLSRangeData* r, int size)
{
    int lo = 0;
    int hi = size - 1;

    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        if (c < r[mid].StartRange)
            hi = mid - 1;
        else if (c > r[mid].EndRange)
            lo = mid + 1;
        else
            return VX_TRUE;
    }
    return VX_FALSE;
}

/* NULL when there is no exported kernel handle, which makes the tests below fall back to the
   built-in range tables. */
static VXNLSExth kernelNls(void)
{
    VXHndlp h = Exported_VXHandle;
    return h != NULL ? h->vxnls : NULL;
}

/* The NLS extension's answer; ASCII never leaves the process's own table. */
static VXBoolean nlsClass(VXNLSExth nls, VXChar c, VXUnidataGC mask)
{
    if (c < 128)
        return (ansi_ccl[c].generalCategory & mask) != 0;
    /* A failed load is not reported: the extension is asked all the same. */
    (void)vxhost_udb_ensure(nls);
    if (nls->classTest == NULL)
        return VX_FALSE;
    /* Only the low byte of the extension's answer is taken as the boolean. */
    return (VXBoolean)(nls->classTest(nls, c, mask) & 0xffu);
}

static VXBoolean classTest(VXChar c, VXUnidataGC mask, const VXNLSRangeData* r, int size)
{
    VXNLSExth nls = kernelNls();

    /* With an extension present its answer is final; the range tables are used only without one. */
    if (nls != NULL)
        return nlsClass(nls, c, mask);
    return inRanges(c, r, size);
}

VX_EXPORT VXBoolean vxnlsisdigit(VXChar c)
{
    return classTest(c, VXNLS_MASK_DIGIT, digitranges, DIGITRANGE_SIZE);
}

VX_EXPORT VXBoolean vxnlsislower(VXChar c)
{
    return classTest(c, VXNLS_MASK_LOWER, lowerranges, LOWERRANGE_SIZE);
}

VX_EXPORT VXBoolean vxnlsisupper(VXChar c)
{
    return classTest(c, VXNLS_MASK_UPPER, upperranges, UPPERRANGE_SIZE);
}

VX_EXPORT VXBoolean vxnlsisalpha(VXChar c)
{
    return classTest(c, VXNLS_MASK_ALPHA, alpharanges, ALPHARANGE_SIZE);
}

/* Alpha or digit by the built-in tables alone, whatever extension is loaded. */
VX_EXPORT VXBoolean NLSIsalnum(VXChar c)
{
    return inRanges(c, alpharanges, ALPHARANGE_SIZE) || inRanges(c, digitranges, DIGITRANGE_SIZE);
}

VX_EXPORT VXBoolean vxnlsisalnum(VXChar c)
{
    VXNLSExth nls = kernelNls();

    if (nls != NULL)
        return nlsClass(nls, c, VXNLS_MASK_ALNUM);
    return NLSIsalnum(c);
}

VX_EXPORT VXBoolean vxnlsisprint(VXChar c)
{
    return classTest(c, VXNLS_MASK_PRINT, printranges, PRINTRANGE_SIZE);
}

VX_EXPORT VXBoolean vxnlsisxdigit(VXChar c)
{
    /* These ranges are accepted before any table or extension is asked, so they count as hex
       digits even where the extension would say otherwise. */
    if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || (c >= 0xFF21 && c <= 0xFF26) ||
        (c >= 0xFF41 && c <= 0xFF46))
        return VX_TRUE;
    return classTest(c, VXNLS_MASK_XDIGIT, xdigitranges, XDIGITRANGE_SIZE);
}

VX_EXPORT VXBoolean vxnlsispunct(VXChar c)
{
    return classTest(c, VXNLS_MASK_PUNCT, punctranges, PUNCTRANGE_SIZE);
}

VX_EXPORT VXBoolean vxnlsisgraph(VXChar c)
{
    return classTest(c, VXNLS_MASK_GRAPH, graphranges, GRAPHRANGE_SIZE);
}

VX_EXPORT VXBoolean vxnlsiscntrl(VXChar c)
{
    return classTest(c, VXNLS_MASK_CNTRL, controlranges, CONTROLRANGE_SIZE);
}

/* Linear: the table is short and sorted. */
VX_EXPORT VXBoolean vxnlsisspace(VXChar c)
{
    int n = SPACERANGE_SIZE;
    int i;

    /* Above the last range's end nothing can match, which skips the scan for most characters; an
       empty table matches nothing. */
    if (n <= 0 || c > spaceranges[n - 1].EndRange)
        return VX_FALSE;
    for (i = 0; i < n; i++) {
        /* Ranges are ascending, so a c below this start lies in the gap before it and below every
           later range. */
        if (c < spaceranges[i].StartRange)
            return VX_FALSE;
        if (c <= spaceranges[i].EndRange)
            return VX_TRUE;
    }
    return VX_FALSE;
}
