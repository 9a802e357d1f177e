/* Small host routines: GMT date-time, in-place reversal of bytes and of
 * characters, the position of a character, the length without trailing
 * blanks, and UUIDs to and from their 36-character text.
 *
 * None keeps state or takes a lock; all but vxzdtgmt are pure functions of
 * their arguments. A UUID text is exactly 36 VXChar without a terminator:
 * hex digits with hyphens at positions 8, 13, 18 and 23. */
#ifndef VXHOST_VXZUTIL_H
#define VXHOST_VXZUTIL_H

#include "vx/vxkernel.h"

VX_EXTERN_C_BEGIN

/* The text of a UUID, field by field (36 characters, no terminator). */
typedef struct VXUUIDString {
    VXChar timeLow[8];
    VXChar hyphen1;
    VXChar timeMid[4];
    VXChar hyphen2;
    VXChar timeHiAndVersion[4];
    VXChar hyphen3;
    VXChar clockSeqHiAndReserved[2];
    VXChar clockSeqLow[2];
    VXChar hyphen4;
    VXChar node[12];
} VXUUIDString;
VX_STATIC_ASSERT(sizeof(VXUUIDString) == 36 * sizeof(VXChar), "VXUUIDString is 36 characters");

/* The current GMT date-time of the kernel (host service 16, seconds since
 * 1970 in the stand-in kernel); *offset (when not null) receives the local
 * offset, negated. 0 before a boot. */
VX_EXPORT double vxzdtgmt(double* offset);

/* Reverses len bytes / len characters in place; nothing for len below 2.
 * On a 2-, 4- or 8-byte field vxzbytrv swaps the byte order. Always 0. */
VX_EXPORT VXStatus vxzbytrv(VXMemPtr data, VXMemSize len);
VX_EXPORT void vxztchrv(VXChar* src, VXMemSize len);

/* Index of the first of len characters equal to c; -1 when none, for a
 * null text or len below 1 (the text is then not read). */
VX_EXPORT VXStrSize vxzspos(const VXChar* str, VXStrSize len, VXChar c);

/* len less its trailing U+0020 blanks (a tab is text); 0 for len 0. */
VX_EXPORT VXStrSize vxzstrp(const VXChar* str, VXStrSize len);

/* Upper-case hex digits, most significant first; always 0. */
VX_EXPORT VXStatus vxUuidToStr(const VXUUID* uuid, VXUUIDString* result);
/* 0, or 0x803fc003 at the first character that is not a hex digit (the
 * hyphen places are not read). A bad digit in timeLow, timeMid or
 * timeHiAndVersion leaves that field 0 and the later fields untouched; one
 * in the clock or node digits leaves the bytes before it converted and the
 * byte it belongs to holding its high digit only. */
VX_EXPORT VXStatus vxStrToUuid(const VXUUIDString* str, VXUUID* uuid);

VX_EXTERN_C_END

#endif
