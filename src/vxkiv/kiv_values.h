/* Internals shared by values, value lists, tables and the formatter. */
#ifndef VXKIV_KIV_VALUES_H
#define VXKIV_KIV_VALUES_H

#include "kiv_internal.h"
#include "vxhost/vxhandle.h"
#include "vxkiv/kivformatter.h"
#include "vxkiv/kivtable.h"
#include "vxkiv/kivvalue.h"

VX_EXTERN_C_BEGIN

/* Gives a block of any kernel pool back through the kernel's generic
 * release; nothing for null. */
void kivRelease(void* mem);

/* A block of `size` bytes (at least 1, so that empty arrays are blocks
 * too) from `pool`; null without a pool. */
void* kivAlloc(VXPoolh pool, uint64_t size, VXFlags flags);

/* The decimal text of `v` in `text` (room for 21 bytes and the NUL),
 * through the locale's formatting; answers the text after its leading
 * white space ("" when the formatting failed). */
const char* kivInt64Text(VXLocaleh locale, char text[22], int64_t v);

/* The base64 text of n bytes at `data` in *buf (*bufL bytes, from `pool`),
 * which grows to the size `estimate` bytes need first, reused otherwise:
 * null when it cannot grow or the bytes do not fit it. */
const char* kivBase64Into(VXPoolh pool, char** buf, int64_t* bufL, const void* data, uint64_t n,
                          uint64_t estimate);

/* A value-list view over `n` records of `items` in the parent's pool
 * (header fields shared with `parent`); null when it cannot be carved. */
KIVValueList* kivValueListView(const KIVError* parent, VXKalValue** items, int32_t n);

/* The formatter's common operation; `type` 0 int32, 1 int64, 2 double,
 * 3 text (data is the text itself). */
#define KIV_FORMAT_INT32 0
#define KIV_FORMAT_INT64 1
#define KIV_FORMAT_DOUBLE 2
#define KIV_FORMAT_STRING 3
char* kivFormatterFormatValue(KIVFormatter* f, const char* data, int32_t type, const char* format, int32_t width);

VX_EXTERN_C_END

#endif
