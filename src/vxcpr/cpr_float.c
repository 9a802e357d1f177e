/* Floating conversions: the kernel's default locale formats the value as
 * kernel text, which reaches the output converted to native bytes. */
#include <math.h>
#include <string.h>

#include "cpr_private.h"

#define FLOAT_BUF 32
#define MAX_NUMBER ((VXStrSize)1 << 24) /* characters of a number without its padding */

/* The option word of the locale's doubleFormat for one specification. */
static VXFlags option_word(const fmt_val* m, unsigned int flags)
{
    VXFlags o = 0;

    if (m->flags & FMT_FLAG_SIGN)
        o |= VXNLS_FMT_PLUS;
    if (m->flags & FMT_FLAG_BLANK)
        o |= VXNLS_FMT_BLANK;
    if (m->flags & FMT_FLAG_LEFT)
        o |= VXNLS_FMT_LEFT;
    if (m->flags & FMT_FLAG_ZERO)
        o |= VXNLS_FMT_ZERO;
    if (m->flags & FMT_FLAG_ALT) {
        o |= VXNLS_FMT_ALT;
        if (flags & FMT_CONV_GENERAL)
            o |= VXNLS_FMT_KEEP_ZEROS;
    }
    if (flags & FMT_CONV_EXP)
        o |= (flags & FMT_CONV_UPPER) ? VXNLS_FMT_EXP_UPPER : VXNLS_FMT_EXP_LOWER;
    if (flags & FMT_CONV_HEX) {
        o |= (flags & FMT_CONV_UPPER) ? VXNLS_FMT_HEXFLOAT_UPPER : VXNLS_FMT_HEXFLOAT_LOWER;
    } else if (flags & FMT_CONV_GENERAL) {
        o |= (flags & FMT_CONV_UPPER) ? VXNLS_FMT_GENERAL_UPPER : VXNLS_FMT_GENERAL;
    } else {
        o |= VXNLS_FMT_FIXED;
    }
    return o;
}

/* Native bytes that a character of the text may take at most. */
#define NATIVE_MAX 4

/* The text into the output: whole or not at all, padded to the width when
 * the locale left it shorter. It is converted into `scratch` (NATIVE_MAX
 * bytes a character) first, so that a field that does not fit leaves the
 * output as it was. */
static int put_text(const fmt_val* m, const VXChar* text, size_t textL, char* scratch, char* buff,
                    size_t buffL, size_t* fmtL)
{
    const size_t width = (m->flags & FMT_FLAG_WIDTH) && m->Width > 0 ? (size_t)m->Width : 0;
    size_t written = 0, needed = 0, field, pad;
    VXStatus st = cpr_native_put(scratch, NATIVE_MAX * textL, text, textL, &written, &needed);

    if (st == VXSTS_BUFFER_FULL) {
        field = needed > width ? needed : width;
        if (fmtL != NULL)
            *fmtL = field;
        return VXSTS_TEXT_TOO_LONG;
    }
    if (st != VX_OK && st != VXSTS_REPLACED)
        return st;
    field = written > width ? written : width;
    if (fmtL != NULL)
        *fmtL = field;
    if (field > buffL)
        return VXSTS_TEXT_TOO_LONG;
    pad = field - written;
    if (m->flags & FMT_FLAG_LEFT) {
        if (written != 0)
            memcpy(buff, scratch, written);
        memset(buff + written, ' ', pad);
    } else {
        memset(buff, ' ', pad);
        if (written != 0)
            memcpy(buff + pad, scratch, written);
    }
    return VX_OK;
}

/* The bytes of a field from the number without its padding, which is
 * blanks or zeros of one byte each: a huge width costs no buffer of its
 * size. `padded` is the field's length in characters. VXSTS_OUT_OF_RANGE
 * for a number that alone exceeds MAX_NUMBER characters (written as text
 * whatever the room, so that every pass agrees). */
static int field_bytes(VXHndlp h, VXLocaleh loc, const fmt_val* m, unsigned int flags, double v,
                       int32_t prec, size_t padded, size_t* bytesOut)
{
    VXChar text[FLOAT_BUF];
    VXChar* core = text;
    VXStrSize coreL = 0;
    VXPoolh tmp = NULL;
    size_t written = 0, bytes = 0;
    const VXFlags o = option_word(m, flags) & ~(VXFlags)(VXNLS_FMT_LEFT | VXNLS_FMT_ZERO);
    VXStatus st = loc->doubleFormat(loc, v, 0, prec, o, text, FLOAT_BUF, &coreL);

    if (st == VXSTS_BUFFER_SMALL_NEED && coreL > MAX_NUMBER)
        return VXSTS_OUT_OF_RANGE;
    if (st == VXSTS_BUFFER_SMALL_NEED) {
        tmp = h->xmsPopPool(h);
        core = tmp != NULL ? (VXChar*)tmp->memAlloc(tmp, ((VXMemSize)coreL + 1) * sizeof(VXChar), 0) : NULL;
        st = core != NULL ? loc->doubleFormat(loc, v, 0, prec, o, core, coreL + 1, &coreL) : VXSTS_NOMEM;
    }
    if (st == VX_OK) {
        st = cpr_native_put(NULL, 0, core, (size_t)coreL, &written, &bytes);
        if (st == VX_OK || st == VXSTS_REPLACED)
            bytes = written; /* an empty text */
        if (st == VXSTS_BUFFER_FULL || st == VXSTS_REPLACED)
            st = VX_OK;
        *bytesOut = bytes + (padded > (size_t)coreL ? padded - (size_t)coreL : 0);
    }
    if (tmp != NULL)
        h->xmsPushPool(h, tmp, 0);
    return st;
}

VX_EXPORT int formatFloat(fmt_val* m, FmtPtrType t, unsigned int flags, char* buff, size_t buffL,
                          size_t* fmtL)
{
    VXChar text[FLOAT_BUF];
    char scratch[NATIVE_MAX * FLOAT_BUF];
    VXStrSize textL = 0;
    const double v = t == PtrType_long_double ? (double)va_arg(m->args, long double)
                                              : va_arg(m->args, double);
    const int32_t width = (m->flags & FMT_FLAG_WIDTH) ? m->Width : 6;
    const int32_t prec = (m->flags & FMT_FLAG_PREC) ? m->precision : 6;
    VXHndlp h;
    VXLocaleh loc;
    VXStatus st;
    int rc;

    if (isnan(v)) {
        if (fmtL != NULL)
            *fmtL = 3;
        if (buffL < 3)
            return VXSTS_TEXT_TOO_LONG;
        memcpy(buff, "NaN", 3);
        return VX_OK;
    }
    h = cpr_kernel();
    if (h == NULL)
        return VXSTS_NOHANDLE;
    if (h->vxnls == NULL || h->vxnls->defaultLocale == NULL)
        return VXSTS_NO_NLS;
    loc = h->vxnls->defaultLocale(h->vxnls);
    if (loc == NULL || loc->doubleFormat == NULL)
        return VXSTS_NO_LOCALE;

    st = loc->doubleFormat(loc, v, width, prec, option_word(m, flags), text, FLOAT_BUF, &textL);
    if (st == VXSTS_BUFFER_SMALL_NEED && textL > 0 && ((size_t)textL > buffL || textL > MAX_NUMBER)) {
        size_t bytes = 0;
        rc = field_bytes(h, loc, m, flags, v, prec, (size_t)textL, &bytes);
        if (rc != VX_OK)
            return rc;
        if (fmtL != NULL)
            *fmtL = bytes;
        if (bytes > buffL)
            return VXSTS_TEXT_TOO_LONG; /* measured only */
    }
    if (st == VXSTS_BUFFER_SMALL_NEED) {
        VXPoolh tmp = h->xmsPopPool(h);
        VXChar* big;
        char* bigScratch;

        if (tmp == NULL)
            return VXSTS_NOMEM;
        big = (VXChar*)tmp->memAlloc(tmp, ((VXMemSize)textL + 1) * sizeof(VXChar), 0);
        bigScratch = (char*)tmp->memAlloc(tmp, (VXMemSize)NATIVE_MAX * ((VXMemSize)textL + 1), 0);
        if (big == NULL || bigScratch == NULL) {
            h->xmsPushPool(h, tmp, 0);
            return VXSTS_NOMEM;
        }
        st = loc->doubleFormat(loc, v, width, prec, option_word(m, flags), big, textL + 1, &textL);
        rc = st == VX_OK ? put_text(m, big, (size_t)textL, bigScratch, buff, buffL, fmtL) : st;
        h->xmsPushPool(h, tmp, 0);
        return rc;
    }
    if (st != VX_OK)
        return st;
    return put_text(m, text, (size_t)textL, scratch, buff, buffL, fmtL);
}
