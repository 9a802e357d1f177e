/* Kernel-character text to numbers and back, through the default locale of
 * the kernel's NLS extension. The option words are the locale's (vx/vxnls.h). */
#include "vxhost/vxzcase.h"

#include "vx/vxkernel.h"
#include "vx/vxnls.h"
#include "vx/vxstatus.h"
#include "vxhost/vxhandle.h"

/* The default locale, or null with *st saying why there is none. */
static VXLocaleh defaultLocale(VXStatus* st)
{
    /* Reads only the exported kernel handle. A missing handle and a handle without an NLS
       extension both give VXSTS_NO_NLS. */
    VXHndlp h = Exported_VXHandle;
    VXNLSExth nls = h != NULL ? h->vxnls : NULL;
    VXLocaleh loc;

    if (nls == NULL) {
        *st = VXSTS_NO_NLS;
        return NULL;
    }
    /* An extension without a defaultLocale hook is treated like one that has no locale. */
    loc = nls->defaultLocale != NULL ? nls->defaultLocale(nls) : NULL;
    *st = loc != NULL ? VX_OK : VXSTS_NO_LOCALE;
    return loc;
}

/* bSigned selects bufToLong or bufToULong, called with option word 0. A locale missing the needed
   hook answers VXSTS_UNSUPPORTED. value and nVXCharPtr are handed to the hook as they are. */
VX_EXPORT VXStatus vxzs2l(const VXChar* buf, VXStrSize bufL, int bSigned, VXStrSize* nVXCharPtr,
                          long* value)
{
    VXStatus st;
    VXLocaleh loc = defaultLocale(&st);

    if (loc == NULL)
        return st;
    if (bSigned)
        return loc->bufToLong != NULL
                   ? loc->bufToLong(loc, buf, bufL, 0, (int64_t*)value, nVXCharPtr)
                   : VXSTS_UNSUPPORTED;
    return loc->bufToULong != NULL
               ? loc->bufToULong(loc, buf, bufL, 0, (uint64_t*)value, nVXCharPtr)
               : VXSTS_UNSUPPORTED;
}

/* Makes the same choice as vxzs2l, but with the 32-bit hooks bufToInt and bufToUInt. */
VX_EXPORT VXStatus vxzs2i(const VXChar* buf, VXStrSize bufL, int bSigned, VXStrSize* nVXCharPtr,
                          int* value)
{
    VXStatus st;
    VXLocaleh loc = defaultLocale(&st);

    if (loc == NULL)
        return st;
    if (bSigned)
        return loc->bufToInt != NULL
                   ? loc->bufToInt(loc, buf, bufL, 0, (int32_t*)value, nVXCharPtr)
                   : VXSTS_UNSUPPORTED;
    return loc->bufToUInt != NULL
               ? loc->bufToUInt(loc, buf, bufL, 0, (uint32_t*)value, nVXCharPtr)
               : VXSTS_UNSUPPORTED;
}

VX_EXPORT VXStatus vxzs2d(const VXChar* buf, VXStrSize bufL, VXStrSize* nVXCharPtr, double* value)
{
    VXStatus st;
    VXLocaleh loc = defaultLocale(&st);

    if (loc == NULL)
        return st;
    /* No option word here, because bufToDouble takes none. */
    return loc->bufToDouble != NULL ? loc->bufToDouble(loc, buf, bufL, value, nVXCharPtr)
                                    : VXSTS_UNSUPPORTED;
}

/* Hex text is read only as unsigned, through bufToUInt with VXNLS_PARSE_HEX; there is no signed
   hex path. */
VX_EXPORT VXStatus vxzh2i(const VXChar* buf, VXStrSize bufL, VXStrSize* nVXCharPtr,
                          unsigned int* value)
{
    VXStatus st;
    VXLocaleh loc = defaultLocale(&st);

    if (loc == NULL)
        return st;
    return loc->bufToUInt != NULL
               ? loc->bufToUInt(loc, buf, bufL, VXNLS_PARSE_HEX, value, nVXCharPtr)
               : VXSTS_UNSUPPORTED;
}

/* The formatters report the length the operation left, whatever its status. */

VX_EXPORT VXStatus vxzi2h(unsigned int value, VXChar* buf, VXStrSize bufL, VXStrSize* cvtL)
{
    VXStatus st;
    /* When the locale or its hook is missing, cvtL is left untouched. Otherwise cvtL gets whatever
       the formatter put in n, and n starts at 0, so a formatter that fails without setting it
       reports a length of 0. */
    VXStrSize n = 0;
    VXLocaleh loc = defaultLocale(&st);

    if (loc == NULL)
        return st;
    if (loc->uintFormat == NULL)
        return VXSTS_UNSUPPORTED;
    /* Produces left-justified hex through uintFormat. vxzl2s and vxzi2s below pass their hooks the
       same 0 and 1 arguments. */
    st = loc->uintFormat(loc, value, 0, 1, VXNLS_FMT_LEFT | VXNLS_FMT_HEX, buf, bufL, &n);
    if (cvtL != NULL)
        *cvtL = n;
    return st;
}

VX_EXPORT VXStatus vxzl2s(long value, VXChar* buf, VXStrSize bufL, VXStrSize* cvtL)
{
    VXStatus st;
    VXStrSize n = 0;
    VXLocaleh loc = defaultLocale(&st);

    if (loc == NULL)
        return st;
    if (loc->longFormat == NULL)
        return VXSTS_UNSUPPORTED;
    /* Unlike vxzi2s, this passes a flag word of 0 and no VXNLS_FMT_LEFT. */
    st = loc->longFormat(loc, value, 0, 1, 0, buf, bufL, &n);
    if (cvtL != NULL)
        *cvtL = n;
    return st;
}

VX_EXPORT VXStatus vxzi2s(int value, VXChar* buf, VXStrSize bufL, VXStrSize* cvtL)
{
    VXStatus st;
    VXStrSize n = 0;
    VXLocaleh loc = defaultLocale(&st);

    if (loc == NULL)
        return st;
    if (loc->intFormat == NULL)
        return VXSTS_UNSUPPORTED;
    st = loc->intFormat(loc, value, 0, 1, VXNLS_FMT_LEFT, buf, bufL, &n);
    if (cvtL != NULL)
        *cvtL = n;
    return st;
}

VX_EXPORT VXStatus vxzd2s(double value, int precision, VXChar* buf, VXStrSize bufL,
                          VXStrSize* cvtL)
{
    VXStatus st;
    VXStrSize n = 0;
    VXLocaleh loc = defaultLocale(&st);

    if (loc == NULL)
        return st;
    if (loc->doubleFormat == NULL)
        return VXSTS_UNSUPPORTED;
    /* The caller's precision goes straight to doubleFormat, together with VXNLS_FMT_GENERAL. */
    st = loc->doubleFormat(loc, value, 0, precision, VXNLS_FMT_GENERAL, buf, bufL, &n);
    if (cvtL != NULL)
        *cvtL = n;
    return st;
}
