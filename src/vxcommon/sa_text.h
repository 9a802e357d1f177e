/* Text conversions and copies of the socket appender: VXChar text to UTF-8
 * and back through the kernel's standard pipelines (vxkivdata), copies with
 * a terminator, and the wiping of secrets before they are freed.
 *
 * Every result is a new block of the pool given, followed by a terminator
 * (a zero byte after UTF-8, a zero character after VXChar text) that its
 * length does not count. A replacement made while transcoding counts as
 * success. On failure nothing stays allocated and *step says which step
 * failed, so that each caller can word its own message. */
#ifndef VXCOMMON_SA_TEXT_H
#define VXCOMMON_SA_TEXT_H

#include "vx/vxhost.h"

VX_EXTERN_C_BEGIN

typedef enum SATextStep {
    SAText_OK = 0,
    SAText_Alloc = 1,    /* the block could not be allocated: VXSTS_NOMEM */
    SAText_Transcode = 2 /* the kernel could not measure or transcode: its status */
} SATextStep;

/* UTF-8 of n characters. */
VXStatus saToUtf8(VXPoolh pool, const VXChar* s, VXStrSize n, UTF8Str* out, UTF8ByteLength* outL, SATextStep* step);
/* The UTF-8 size of n characters. */
VXStatus saUtf8Size(const VXChar* s, VXStrSize n, VXMemSize* size);
/* Transcodes n characters into dst (room cap bytes); *outL the bytes written. */
VXStatus saUtf8Into(const VXChar* s, VXStrSize n, uint8_t* dst, VXMemSize cap, VXMemSize* outL);
/* VXChar text of n UTF-8 bytes (room for one character per byte). */
VXStatus saToVXChar(VXPoolh pool, const uint8_t* s, UTF8ByteLength n, VXChar** out, VXStrSize* outL,
                    SATextStep* step);
/* Transcodes n UTF-8 bytes into dst (room cap bytes); *outL the characters. */
VXStatus saVXCharInto(const uint8_t* s, UTF8ByteLength n, VXChar* dst, VXMemSize cap, VXStrSize* outL);

/* Copies with a terminator; null when the block cannot be had. */
VXChar* saDupText(VXPoolh pool, const VXChar* s, VXStrSize n);
uint8_t* saDupBytes(VXPoolh pool, const uint8_t* s, UTF8ByteLength n);

/* Zeroes n bytes in a way the compiler keeps. */
void saWipe(void* p, size_t n);
/* Wipes and frees a text of n characters (and its terminator). */
void saFreeSecretText(VXPoolh pool, VXChar* s, VXStrSize n);
void saFreeSecretBytes(VXPoolh pool, uint8_t* s, UTF8ByteLength n);

/* Whether two texts are equal (length and characters). */
VXBoolean saTextEqual(const VXChar* a, VXStrSize aL, const VXChar* b, VXStrSize bL);
/* Whether n characters of `s` spell the ASCII word exactly. */
VXBoolean saTextIs(const VXChar* s, VXStrSize n, const char* word);

VX_EXTERN_C_END

#endif
