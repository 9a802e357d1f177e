/* UTF-8 text routines of the host-support library (the vxzsu8 family and
 * the UTF8_ length routines).
 *
 * Text is a byte pointer with a byte length unless a routine says
 * NUL-terminated. Nothing here allocates. Malformed UTF-8 is never dropped
 * silently: decoding gives U+FFFD and the bytes to skip, and copies never
 * end inside a character.
 *
 * The case-insensitive comparisons answer 0 identical, -1/1 equal but for
 * case (the first case difference gives the sign), -2/2 different. */
#ifndef VXHOST_VXZSU8_H
#define VXHOST_VXZSU8_H

#include "vx/vxnls.h"

VX_EXTERN_C_BEGIN

/* --------------------------------------------------------------- tables */

/* Sequence length announced by a byte (a continuation byte announces 1). */
extern VX_EXPORT const uint8_t _utf8_len[256];
/* Continuation bytes 80-BF. */
extern VX_EXPORT const uint8_t valid_2nd_utf8[256];
/* Valid lead bytes 00-7F and C2-F4. */
extern VX_EXPORT const uint8_t valid_1st_utf8[256];
/* ASCII case tables (bytes from 0x80 up map to themselves). */
extern VX_EXPORT const uint8_t ansi_lowcasetable[256];
extern VX_EXPORT const uint8_t ansi_upcasetable[256];

/* The kind of a locale case mapping (VXNLS_LOCMAPPING_LOWCASE,
 * VXNLS_LOCMAPPING_UPCASE, ...), as the NLS extension's special-mapping
 * operation takes it. */
typedef int32_t locmapping_type;

/* A one-character class test such as vxnlsisdigit. */
typedef VXBoolean (*VXZSU8ClassFn)(VXChar c);

/* ------------------------------------------------- measuring and walking */

/* Sequence length announced by the byte at s. */
VX_EXPORT UTF8ByteLength utf8_len(UTF8ConstStr s);
/* Characters of a NUL-terminated text (0 for null). */
VX_EXPORT UTF8CharLength UTF8_SLEN(UTF8ConstStr s);
/* Characters in the first l bytes (lead steps; a cut sequence counts 1). */
VX_EXPORT UTF8CharLength UTF8_SLENB(UTF8ConstStr s, UTF8ByteLength l);
/* Byte length of a NUL-terminated text cut back as UTF8_BLENB does. */
VX_EXPORT UTF8ByteLength UTF8_BLEN(UTF8ConstStr s);
/* The first l bytes cut back to the end of the last complete character;
 * 0 when the last lead byte is not valid. */
VX_EXPORT UTF8ByteLength UTF8_BLENB(UTF8ConstStr s, UTF8ByteLength l);
/* Start of the character after the one at s (never past s + l). */
VX_EXPORT UTF8Str vxzsu8NextChar(UTF8Str s, UTF8ByteLength l);
/* Size of the character at s (the lead byte and the continuation bytes that
 * follow, at most as many as it announces); *valid: complete with a valid
 * lead. _U8CharSize also applies the RFC 3629 second-byte rules. The text
 * must not end inside the sequence unless a non-continuation byte (such as
 * a NUL terminator) follows. */
VX_EXPORT UTF8ByteLength vxzsu8CharSize(UTF8ConstStr s, VXBoolean* valid);
VX_EXPORT int _U8CharSize(UTF8ConstStr s, int* valid);

/* Class test fnc on the first character of s (decoded with the length its
 * lead byte announces; an invalid one as U+FFFD). */
VX_EXPORT VXBoolean _VXZSU8IsFunct(UTF8ConstStr s, VXZSU8ClassFn fnc);
/* U+200C, U+200D, or a mark (Mn, Mc, Me) according to the NLS extension;
 * false without one. */
VX_EXPORT VXBoolean vxzsu8IsCombining(UTF8ConstStr s);

/* ------------------------------------------- forwarders to a kernel locale
 * Each passes its arguments unchanged to the locale's U-suffixed operation
 * and returns its status (0x803fc2bc for a null locale). */
VX_EXPORT VXStatus vxzsu8DoubleFormat(VXLocaleh l, double v, int32_t w, int32_t p, VXFlags opt,
                                      UTF8Str s, UTF8ByteLength sL, UTF8ByteLength* cvtL);
VX_EXPORT VXStatus vxzsu8IntfastFormat(VXLocaleh l, int_fast64_t v, int32_t w, int32_t p,
                                       VXFlags opt, UTF8Str s, UTF8ByteLength sL,
                                       UTF8ByteLength* cvtL);
VX_EXPORT VXStatus vxzsu8IntmaxFormat(VXLocaleh l, intmax_t v, int32_t w, int32_t p, VXFlags opt,
                                      UTF8Str s, UTF8ByteLength sL, UTF8ByteLength* cvtL);
VX_EXPORT VXStatus vxzsu8UintfastFormat(VXLocaleh l, uint_fast64_t v, int32_t w, int32_t p,
                                        VXFlags opt, UTF8Str s, UTF8ByteLength sL,
                                        UTF8ByteLength* cvtL);
VX_EXPORT VXStatus vxzsu8UintmaxFormat(VXLocaleh l, uintmax_t v, int32_t w, int32_t p,
                                       VXFlags opt, UTF8Str s, UTF8ByteLength sL,
                                       UTF8ByteLength* cvtL);
VX_EXPORT VXStatus vxzsu8LongFormat(VXLocaleh l, int64_t v, int32_t w, int32_t p, VXFlags opt,
                                    UTF8Str s, UTF8ByteLength sL, UTF8ByteLength* cvtL);
VX_EXPORT VXStatus vxzsu8ULongFormat(VXLocaleh l, uint64_t v, int32_t w, int32_t p, VXFlags opt,
                                     UTF8Str s, UTF8ByteLength sL, UTF8ByteLength* cvtL);
VX_EXPORT VXStatus vxzsu8IntFormat(VXLocaleh l, int32_t v, int32_t w, int32_t p, VXFlags opt,
                                   UTF8Str s, UTF8ByteLength sL, UTF8ByteLength* cvtL);
VX_EXPORT VXStatus vxzsu8UIntFormat(VXLocaleh l, uint32_t v, int32_t w, int32_t p, VXFlags opt,
                                    UTF8Str s, UTF8ByteLength sL, UTF8ByteLength* cvtL);

VX_EXPORT VXStatus vxzsu8ToDouble(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, double* v,
                                  UTF8ByteLength* cvtL);
VX_EXPORT VXStatus vxzsu8ToIntfast(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags opt,
                                   int_fast64_t* v, UTF8ByteLength* cvtL);
VX_EXPORT VXStatus vxzsu8ToIntmax(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags opt,
                                  intmax_t* v, UTF8ByteLength* cvtL);
VX_EXPORT VXStatus vxzsu8ToUintfast(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags opt,
                                    uint_fast64_t* v, UTF8ByteLength* cvtL);
VX_EXPORT VXStatus vxzsu8ToUintmax(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags opt,
                                   uintmax_t* v, UTF8ByteLength* cvtL);
VX_EXPORT VXStatus vxzsu8ToLong(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags opt,
                                int64_t* v, UTF8ByteLength* cvtL);
VX_EXPORT VXStatus vxzsu8ToULong(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags opt,
                                 uint64_t* v, UTF8ByteLength* cvtL);
VX_EXPORT VXStatus vxzsu8ToInt(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags opt,
                               int32_t* v, UTF8ByteLength* cvtL);
VX_EXPORT VXStatus vxzsu8ToUInt(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags opt,
                                uint32_t* v, UTF8ByteLength* cvtL);

VX_EXPORT VXStatus vxzsu8DateFormat(VXLocaleh l, uint32_t month, uint32_t day, uint32_t year,
                                    VXFlags options, UTF8Str buf, UTF8ByteLength bufL,
                                    UTF8ByteLength* cnvL);
VX_EXPORT VXStatus vxzsu8DatetimeFormat(VXLocaleh l, double value, VXFlags options, UTF8Str buf,
                                        UTF8ByteLength bufL, UTF8ByteLength* cnvL);
VX_EXPORT VXStatus vxzsu8TimeFormat(VXLocaleh l, double value, VXFlags options, UTF8Str buf,
                                    UTF8ByteLength bufL, UTF8ByteLength* cnvL);
VX_EXPORT VXStatus vxzsu8ToDatetime(VXLocaleh l, UTF8ConstStr src, UTF8ByteLength srcL,
                                    VXFlags options, double* datetime, UTF8ByteLength* usedL);
VX_EXPORT VXStatus vxzsu8ToDate(VXLocaleh l, UTF8ConstStr src, UTF8ByteLength srcL,
                                VXFlags options, uint32_t* month, uint32_t* day, uint32_t* year,
                                UTF8ByteLength* usedL);
VX_EXPORT VXStatus vxzsu8ToTime(VXLocaleh l, UTF8ConstStr src, UTF8ByteLength srcL,
                                VXFlags options, double* time, UTF8ByteLength* usedL);

/* ------------------------ normalization through the NLS extension's
 * Unicode-services object (0x803fc32b without an NLS extension,
 * 0x803fc002 when the object cannot be created) */
VX_EXPORT VXStatus vxzsu8ICUNormalize(UTF8ConstStr in, UTF8ByteLength inL, VXNLSUNormMode mode,
                                      int32_t opts, UTF8Str out, UTF8ByteLength outL,
                                      UTF8ByteLength* cvtL);
VX_EXPORT int32_t vxzsu8ICUNormCompare(UTF8ConstStr s1, UTF8ByteLength s1L, UTF8ConstStr s2,
                                       UTF8ByteLength s2L, int32_t opts, int* stat);
VX_EXPORT VXBoolean vxzsu8ICUNormEqual(UTF8ConstStr s1, UTF8ByteLength s1L, UTF8ConstStr s2,
                                       UTF8ByteLength s2L, int32_t opts, int* stat);

/* ------------------------------------------------ comparison and copying */

/* Byte order (-1, 0, 1); on a common prefix the shorter text is smaller.
 * The encoding number cei is not used: texts are UTF-8. */
VX_EXPORT int32_t vxzsu8Compare(UTF8ConstStr s1, UTF8ByteLength s1L, UTF8ConstStr s2,
                                UTF8ByteLength s2L);
VX_EXPORT int32_t vxzsu8CompareText(UTF8ConstStr s1, UTF8ByteLength s1L, UTF8ConstStr s2,
                                    UTF8ByteLength s2L, NLScei cei);
/* Without regard to case; trailing blanks (0x20) of the longer text are
 * ignored. 0 identical, -1/1 equal but for case, -2/2 different; bytes
 * that are no character (malformed, overlong, encoded surrogates) equal
 * only the same bytes. */
VX_EXPORT int32_t vxzsu8NormCompare(UTF8ConstStr s1, UTF8ByteLength len1, UTF8ConstStr s2,
                                    UTF8ByteLength len2);
VX_EXPORT int32_t vxzsu8NormCompareText(UTF8ConstStr s1, UTF8ByteLength len1, VXConstMemPtr s2,
                                        VXMemSize len2, NLScei cei);
/* Equality without regard to case; blanks count; bytes that are no
 * character equal only the same bytes. */
VX_EXPORT VXBoolean vxzsu8NormEqual(UTF8ConstStr s1, UTF8ByteLength s1L, UTF8ConstStr s2,
                                    UTF8ByteLength s2L);
VX_EXPORT VXBoolean vxzsu8NormEqualText(UTF8ConstStr s1, UTF8ByteLength s1L, UTF8ConstStr s2,
                                        UTF8ByteLength s2L, NLScei cei);
/* Copies whole characters into the blank-padded tlen-byte field `to`
 * (overlap-safe); returns the text bytes copied. A null source blanks the
 * field. */
VX_EXPORT UTF8ByteLength vxzsu8Copy(UTF8ConstStr from, UTF8ByteLength flen, UTF8Str to,
                                    UTF8ByteLength tlen);
VX_EXPORT UTF8ByteLength vxzsu8CopyText(VXConstMemPtr from, VXMemSize flen, NLScei cei, UTF8Str to,
                                        UTF8ByteLength tlen);
/* Length without trailing blanks: options 0 the byte 0x20; 2 the space,
 * line and paragraph separators; anything else also U+0009-000D, U+0085. */
VX_EXPORT UTF8ByteLength vxzsu8StripBlanks(UTF8ConstStr string, UTF8ByteLength stringL,
                                           VXFlags options);
/* Characters in the first sl bytes. */
VX_EXPORT UTF8CharLength vxzsu8NumChars(UTF8ConstStr s, UTF8ByteLength sl);
/* Bytes of the first nchars characters (the text must hold them). */
VX_EXPORT UTF8ByteLength vxzsu8ByteLength(UTF8ConstStr s, UTF8CharLength nchars);
/* Characters and bytes of a NUL-terminated text. */
VX_EXPORT void vxzsu8Lengths(UTF8ConstStr s, UTF8CharLength* cl, UTF8ByteLength* bl);

/* ------------------------------------------ search, case, justification */

/* Byte offset of the token at any byte position / at the first occurrence
 * of its first byte or a character start after it; all ones when not
 * found; 0 for an empty token. cei is not used. */
VX_EXPORT UTF8ByteLength vxzsu8IndexText(UTF8ConstStr str, UTF8ByteLength slen, VXConstMemPtr tok,
                                         UTF8ByteLength tlen, NLScei cei);
VX_EXPORT UTF8ByteLength vxzsu8FindCharText(UTF8ConstStr str, UTF8ByteLength slen, VXMemPtr tok,
                                            UTF8ByteLength tlen, NLScei cei);
/* Case mapping in place, keeping the byte length (freed bytes at the end
 * become blanks; a character whose mapping needs more room than has been
 * freed stays as it is). */
VX_EXPORT void vxzsu8Lower(UTF8Str string, UTF8ByteLength slen);
VX_EXPORT void vxzsu8Upper(UTF8Str string, UTF8ByteLength slen);
/* Case mapping into dest, or measuring when dest or destL is missing and
 * cvtL is given; 0x803fe807 when dest is full (*cvtL: bytes written). */
VX_EXPORT VXStatus vxzsu8Lower2(UTF8ConstStr string, UTF8ByteLength slen, UTF8Str dest,
                                UTF8ByteLength destL, UTF8ByteLength* cvtL);
VX_EXPORT VXStatus vxzsu8Upper2(UTF8ConstStr string, UTF8ByteLength slen, UTF8Str dest,
                                UTF8ByteLength destL, UTF8ByteLength* cvtL);
/* Case mapping with the locale's special rules; 0x803fe862 after a simple
 * mapping for a null locale. */
VX_EXPORT VXStatus vxzsu8LocaleLower(VXLocaleh locale, UTF8ConstStr string, UTF8ByteLength slen,
                                     UTF8Str dest, UTF8ByteLength destL, UTF8ByteLength* cvtL);
VX_EXPORT VXStatus vxzsu8LocaleUpper(VXLocaleh locale, UTF8ConstStr string, UTF8ByteLength slen,
                                     UTF8Str dest, UTF8ByteLength destL, UTF8ByteLength* cvtL);
/* Moves the non-blank content of a blank-padded field: type L, R, C or N
 * (either case); any other type leaves it and answers 0x803fe835. */
VX_EXPORT VXStatus vxzsu8Justify(UTF8Str string, UTF8ByteLength length, char type,
                                 UTF8ByteLength* retlen, UTF8ByteLength* start);

/* ------------------------------------------------------- modified UTF-8 */

/* Standard to modified UTF-8: characters above U+FFFF as six-byte surrogate
 * pairs; opt 0x1: NUL as C0 80; opt 0x4 without 0x1: four-byte characters
 * become U+FFFD. Decode reverses it (opt 0x1: C0 80 to NUL; opt 0x4 without
 * 0x1: a plain vxzsu8Copy). 0x803fe808 when something was replaced,
 * 0x803fe807 when d is full (wins); *cvtL: bytes written. */
VX_EXPORT int vxzsu8Encode(UTF8Str s, UTF8ByteLength sL, UTF8Str d, UTF8ByteLength dL,
                           UTF8ByteLength* cvtL, VXFlags opt);
VX_EXPORT int vxzsu8Decode(UTF8Str s, UTF8ByteLength sL, UTF8Str d, UTF8ByteLength dL,
                           UTF8ByteLength* cvtL, VXFlags opt);

VX_EXTERN_C_END

#endif
