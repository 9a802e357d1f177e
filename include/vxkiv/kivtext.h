/* Text routines of the client API: status and message rendering into UTF-8
 * buffers, status descriptions, Base64 and the pool-allocating conversions
 * between UTF-8 and kernel characters.
 *
 * Sizes are bytes unless a name says characters. Conversions count the
 * transcoder's VXSTS_REPLACED (ill-formed input replaced) as success, as
 * every caller of a pipeline does. Temporary buffers of 1024 characters and
 * more come from a per-thread temporary pool (xmsPopPool takes it,
 * xmsPushPool gives it back before returning). */
#ifndef VXKIV_KIVTEXT_H
#define VXKIV_KIVTEXT_H

#include <stdarg.h>

#include "vx/vxkernel.h"

VX_EXTERN_C_BEGIN

/* ------------------------------------------------------------ rendering */

/* Renders `status` with its arguments through the journal (in the
 * journal's locale) into `buf` as UTF-8, NOT terminated; *retlen the bytes.
 * The text must fit `buflen` characters and `buflen` bytes: otherwise the
 * journal's or the transcoder's failure is returned with *retlen 0. */
VX_EXPORT VXStatus kivzStatusToBuf(VXJnlh jnl, VXStatus status, char* buf, size_t buflen,
                                   size_t* retlen, ...);
VX_EXPORT VXStatus kivzStatusToBufV(VXJnlh jnl, VXStatus status, char* buf, size_t buflen,
                                    size_t* retlen, va_list args);

/* Formats the kernel-character format `fmt` (fmtlen characters, 0: up to
 * its zero character) into `buf` as UTF-8 followed by a NUL; *retlen the
 * bytes without it. A text longer than buflen - 1 bytes is cut on a
 * character boundary and the transcoder's VXSTS_BUFFER_FULL returned with
 * what fitted. buflen 0: VXSTS_INVALID. */
VX_EXPORT VXStatus kivzFormatBuff(VXLocaleh locale, const VXChar* fmt, VXStrSize fmtlen, char* buf,
                                  size_t buflen, size_t* retlen, ...);
VX_EXPORT VXStatus kivzFormatBuffV(VXLocaleh locale, const VXChar* fmt, VXStrSize fmtlen, char* buf,
                                   size_t buflen, size_t* retlen, va_list args);

/* The catalogue text of a status (through the message extension
 * "vxedynmsg" for positive statuses, then the locale's message extension),
 * copied into `pool` as NUL-terminated UTF-8; null when there is none. A
 * status of 0 stands for 0x88bfc001. */
VX_EXPORT char* kivzGetDescription(VXPoolh pool, VXLocaleh locale, VXStatus status);
/* The text as above when it has no placeholder (a '%' outside a "%%"
 * pair); else the text of `fallback` (when not 0) under the same rule, or
 * null. */
VX_EXPORT char* kivzFormatStatusForJnl(VXPoolh pool, VXLocaleh locale, VXStatus status,
                                       VXStatus fallback);
/* The text as above when it has no placeholder; else "0x" and the status
 * in 8 hexadecimal digits. */
VX_EXPORT char* kivzFormatStatusForLog(VXPoolh pool, VXLocaleh locale, VXStatus status);

/* --------------------------------------------------------------- Base64 */

/* RFC 4648 section 4 (alphabet with '+' and '/', '=' padding, no line
 * breaks). When *encoded is null the output comes from `pool`; otherwise
 * *encoded is the caller's buffer and *encodedL its capacity, which must
 * hold 4 * ceil(inL / 3) + 1 bytes (else VXSTS_INVALID, nothing written).
 * The text is NUL-terminated; *encodedL receives its length. */
VX_EXPORT VXStatus kivzBase64Encode(VXPoolh pool, const void* in, size_t inL, char** encoded,
                                    size_t* encodedL);
/* The reverse: the caller's buffer must hold 3 * ceil(inL / 4) bytes (else
 * VXSTS_INVALID before decoding). Invalid text (a length not a multiple of
 * 4, a character outside the alphabet, data after padding) answers
 * VXSTS_INVALID: pool output is released (*decoded null, *decodedL 0), a
 * caller's buffer keeps what was decoded and its pointer and length stay. */
VX_EXPORT VXStatus kivzBase64Decode(VXPoolh pool, const void* in, size_t inL, void** decoded,
                                    size_t* decodedL);

/* --------------------------------------------- UTF-8 <-> kernel characters */

/* strL bytes of UTF-8 to kernel characters in `pool`, followed by a zero
 * character; *pvxstrL (when not null) the characters. */
VX_EXPORT VXStatus kivzCvtToVXChar(VXPoolh pool, const char* str, size_t strL, VXChar** pvxstr,
                                   VXStrSize* pvxstrL);
/* vxstrL kernel characters to UTF-8 in `pool`, followed by a NUL; *pbufL
 * (when not null) the bytes. */
VX_EXPORT VXStatus kivzCvtFromVXChar(VXPoolh pool, const VXChar* vxstr, VXStrSize vxstrL,
                                     char** pbuf, size_t* pbufL);

VX_EXTERN_C_END

#endif
