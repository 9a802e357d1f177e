/* Kernel-character (VXChar) text: case mapping, case-insensitive comparison,
 * case-class minimum/maximum, and number conversion through the default
 * locale of the kernel's NLS extension. */
#ifndef VXHOST_VXZCASE_H
#define VXHOST_VXZCASE_H

#include "vx/vxtypes.h"

VX_EXTERN_C_BEGIN

/* ------------------------------------------------------------ case tables
 * Basic Multilingual Plane in blocks of 128 code points (block c >> 7).
 * A meta entry is -1 for a block without mappings, else the offset of the
 * block's 128-entry row in the matching shift table. The mapping of c is
 * c + delta; in the 8-bit tables, delta SKZ_SHIFT_AUX means that the target
 * is found in the auxiliary pair list (ended by a pair whose from is 0). */
#define SKZ_SHIFT_AUX (-128)

typedef struct SKZCasePair {
    uint32_t from;
    uint32_t to;
} SKZCasePair;

extern const int16_t skz_metatable[512];
extern const int8_t skz_upshift[];
extern const int8_t skz_downshift[];
extern const SKZCasePair skz_upaux[];
extern const SKZCasePair skz_downaux[];
extern const int skz_shift_rows;

/* Case classes of Unicode 9.0 (simple mappings, closed within the BMP). */
extern const int32_t skz_min_meta[512];
extern const int32_t skz_max_meta[512];
extern const int32_t skz_minshift[];
extern const int32_t skz_maxshift[];
extern const int skz_minshift_rows;
extern const int skz_maxshift_rows;

/* ------------------------------------------------------------ case mapping */

/* Lower/upper case in place: characters from 128 up through the NLS
 * extension when the kernel has one, the built-in tables otherwise. */
VX_EXPORT void vxzstlo(VXChar* string, VXStrSize slen);
VX_EXPORT void vxzstup(VXChar* string, VXStrSize slen);

/* Equality without regard to case (tables only); unequal lengths differ. */
VX_EXPORT VXBoolean vxzseqn(const VXChar* s1, VXStrSize len1, const VXChar* s2, VXStrSize len2);

/* 0 identical, -1/1 equal but for case (the first case difference gives the
 * sign), -2/2 different; trailing blanks of the longer text are ignored. */
VX_EXPORT int32_t vxzsncmp(const VXChar* s1, VXStrSize len1, const VXChar* s2, VXStrSize len2);

/* Each character becomes the smallest / largest member of its case class. */
VX_EXPORT void vxzstmin(VXChar* string, VXStrSize slen);
VX_EXPORT void vxzstmax(VXChar* string, VXStrSize slen);

/* ------------------------------------------------------- number conversion
 * All return VXSTS_NO_NLS, touching nothing, when the kernel has no NLS
 * extension; otherwise the status of the default locale's operation. */
VX_EXPORT VXStatus vxzs2l(const VXChar* buf, VXStrSize bufL, int bSigned, VXStrSize* nVXCharPtr,
                          long* value);
VX_EXPORT VXStatus vxzs2i(const VXChar* buf, VXStrSize bufL, int bSigned, VXStrSize* nVXCharPtr,
                          int* value);
VX_EXPORT VXStatus vxzs2d(const VXChar* buf, VXStrSize bufL, VXStrSize* nVXCharPtr, double* value);
VX_EXPORT VXStatus vxzh2i(const VXChar* buf, VXStrSize bufL, VXStrSize* nVXCharPtr,
                          unsigned int* value);

/* Formatters: *cvtL (when not null) receives the characters written. */
VX_EXPORT VXStatus vxzi2h(unsigned int value, VXChar* buf, VXStrSize bufL, VXStrSize* cvtL);
VX_EXPORT VXStatus vxzl2s(long value, VXChar* buf, VXStrSize bufL, VXStrSize* cvtL);
VX_EXPORT VXStatus vxzi2s(int value, VXChar* buf, VXStrSize bufL, VXStrSize* cvtL);
VX_EXPORT VXStatus vxzd2s(double value, int precision, VXChar* buf, VXStrSize bufL,
                          VXStrSize* cvtL);

VX_EXTERN_C_END

#endif
