/* Byte and memory primitives of the host-support library.
 *
 * Copies and comparisons take the source BEFORE the destination
 * (skMemCpy(src, dst, len)). "Not found" is the all-ones value of the
 * result type. Nothing here needs a kernel handle except skMemDup, which is
 * given a pool. */
#ifndef VXHOST_SK_H
#define VXHOST_SK_H

#include "vx/vxkernel.h"

VX_EXTERN_C_BEGIN

/* 0x803fc004: the operation is not supported. */
VX_EXPORT VXStatus skUnsup(void);

/* Bytes before the first NUL; 0 for null. */
VX_EXPORT VXMemSize skStrLen(const char* s);
/* Characters before the first 0 character; 0 for null. */
VX_EXPORT VXStrSize skStrTLen(const VXChar* s);

/* Copies src and its terminator to dst. Null dst: nothing; null src: dst
 * becomes the empty text. */
VX_EXPORT void skStrCpy(const int8_t* src, int8_t* dst);
VX_EXPORT void skStrTCpy(const VXChar* src, VXChar* dst);

/* ASCII case over exactly len bytes (a NUL does not stop it; bytes from
 * 0x80 up are left alone). */
VX_EXPORT void skStrUp(int8_t* s, VXMemSize len);
VX_EXPORT void skStrLow(int8_t* s, VXMemSize len);

/* True when all len units equal c (true for len 0). */
VX_EXPORT VXBoolean skMemNot(int8_t c, const void* buff, VXMemSize len);
VX_EXPORT VXBoolean skMemTNot(VXChar c, const VXChar* buff, VXStrSize len);

/* Fills len bytes with the low byte of c / len characters with c. */
VX_EXPORT void skMemSet(void* buff, int32_t c, VXMemSize len);
VX_EXPORT void skMemTSet(VXChar* buff, VXChar c, VXStrSize len);

/* -1, 0 or 1: the first differing pair decides (bytes unsigned; kernel
 * characters by the sign of the 32-bit difference src - dst). */
VX_EXPORT int32_t skMemCmp(const void* src, const void* dst, VXMemSize len);
VX_EXPORT int32_t skWMemCmp(const VXChar* src, const VXChar* dst, VXMemSize len);

/* Front-to-back copy: overlapping ranges give the result of a byte-by-byte
 * forward copy. skMemSCpy is right for any overlap. */
VX_EXPORT void skMemCpy(const void* src, void* dst, VXMemSize len);
VX_EXPORT void skMemSCpy(const void* src, void* dst, VXMemSize len);

/* len bytes of src in memory from pool (not zero-filled, not terminated);
 * null when src or pool is null or the allocation fails. */
VX_EXPORT VXMemPtr skMemDup(VXConstMemPtr src, VXMemSize len, VXPoolh pool);

/* Index of the first byte equal to / different from ch; all ones when none,
 * for a null src or len 0. */
VX_EXPORT VXMemSize skMemScan(const void* src, VXMemSize len, int8_t ch);
VX_EXPORT VXMemSize skMemNScan(const void* src, VXMemSize len, int8_t ch);
/* Index of the first character different from ch; -1 when none, for a null
 * src or len 0 or below. */
VX_EXPORT VXStrSize skMemTNScan(const VXChar* src, VXStrSize len, VXChar ch);

/* True when one of the len doubles is a NaN (any sign or payload). */
VX_EXPORT VXBoolean skMissArray(double* dp, VXMemSize len);

VX_EXTERN_C_END

#endif
