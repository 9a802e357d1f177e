/* The formatter: an int32, int64, double or text rendered through a format
 * of the server's format language (vxext/vxefmt.h), given by name and
 * width, as UTF-8 in the formatter's pool.
 *
 * A format name is a name part followed by width digits, a period and
 * decimal digits ("BEST12.", "F10.2", "$."); digits the name does not give
 * come from `width` (12 when it is 0 or less) and 0. Only its first 32
 * characters are read. A name of digits and periods alone names "F" for
 * numbers and "$" for texts; a null or empty name is "BEST8." for int32
 * and int64, "BEST12." for doubles and "$." for texts. Numbers are
 * rendered through their double value and returned without surrounding
 * white space; texts are returned without trailing blanks, the format
 * prepared but not applied.
 *
 * The kernel name "VXNLS.LYR_SESSION_CEI" holds UTF-8 (20) for the length
 * of a call and its own value again whenever the call returns.
 *
 * Results are released by the caller through the kernel's vxmGenericRlse
 * (or go with the formatter). Null results: a null formatter (no text),
 * KIVSTS_NO_FORMAT_VALUE (no value), KIVSTS_FORMAT_NOT_PREPARED (the
 * extension does not know the format), KIVSTS_NO_BUFFER (no string object
 * or no result memory), KIVSTS_FORMAT_FAILED (no UTF-8 text).
 */
#ifndef VXKIV_KIVFORMATTER_H
#define VXKIV_KIVFORMATTER_H

#include "vxext/vxefmt.h"
#include "vxext/vxstring.h"
#include "vxkiv/kivobject.h"

VX_EXTERN_C_BEGIN

struct KIVFormatter {
    KIVError hdr;
    VX_EXT_S* fmtx;      /* the format extension "vxefmt" (or a wrapper of it) */
    VXStringExth strx;   /* the string extension "vxstring" */
};

VX_EXPORT KIVFormatter* kivFormatterCreateWithError(const char* soptions, KIVError* error);
VX_EXPORT KIVFormatter* kivFormatterCreate(const char* soptions);
VX_EXPORT void kivFormatterDestroy(KIVFormatter* f);

VX_EXPORT char* kivFormatterFormatInt32(KIVFormatter* f, int32_t d, const char* format, int32_t width);
VX_EXPORT char* kivFormatterFormatInt64(KIVFormatter* f, int64_t d, const char* format, int32_t width);
VX_EXPORT char* kivFormatterFormatDouble(KIVFormatter* f, double d, const char* format, int32_t width);
VX_EXPORT char* kivFormatterFormatString(KIVFormatter* f, const char* d, const char* format, int32_t width);

VX_EXTERN_C_END

#endif
