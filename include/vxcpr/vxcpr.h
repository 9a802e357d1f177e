/* The text library "vxcpr" and the atomic routines, carried by the registry
 * client and the cluster client, each of which exports every routine below.
 *
 * Conventions decided here, once, for every routine of the library:
 *  - Narrow text is bytes in the process's native encoding (UTF-8 with the
 *    stand-in kernel); kernel text is VXChar with an explicit length.
 *  - A result text is allocated from the caller's pool with memAlloc or
 *    memRealloc (no flags); the caller owns it and releases it with the
 *    pool's memFree (or with the pool). Every allocated result is
 *    terminated: one zero byte after byte text, one zero character after
 *    kernel text. Reported lengths never count the terminator; byte lengths
 *    are size_t, character lengths VXStrSize.
 *  - Length out-parameters are optional (null: not wanted); destination
 *    pointers are required (0x803fc003 without one).
 *  - A routine that cannot get memory answers 0x803fc002 (or null) and
 *    leaves the caller's destination and length as they were, unless its
 *    entry below says otherwise.
 *  - The kernel is the process's (Exported_VXHandle); a routine that needs
 *    one answers 0x803fc009 before a boot, 0x803fc32b when the kernel has no
 *    NLS extension and 0x803fc004 when the extension knows no pipeline for
 *    an encoding.
 *  - Statuses: 0x803fc003 a missing or invalid argument; 0x803fc009 (the
 *    specification scanner) a malformed argument-number form; 0x803fc0c9 a
 *    formatted text longer than the buffer (the length it needs is
 *    reported); 0x803fe807 a caller's buffer too small for a conversion;
 *    0x803fe813 a conversion that replaced ill-formed input (the result is
 *    complete). The pipelines' and the kernel's own statuses pass through.
 *  - Formats are the caller's own text, never text from outside: "%n"
 *    writes through a pointer taken from the arguments, and every
 *    conversion reads an argument of its kind.
 *  - No routine keeps state or takes a lock; all may run on any thread.
 */
#ifndef VXCPR_VXCPR_H
#define VXCPR_VXCPR_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "vx/vxkernel.h"
#include "vx/vxnls.h"

VX_EXTERN_C_BEGIN

/* =========================================================== environment */

/* The value of the environment variable `var` (zero-terminated), read
 * through the kernel's name service as "OSENV." and the name, into a new
 * terminated text of `pool`; *valL its length in characters.
 * 0x803fc003 for a null or empty name or one longer than 1026 characters.
 * A variable without value gives status 0, an empty text and length 0. On
 * any other failure *val is null, *valL 0 and the kernel's status (for an
 * unset variable its name-not-found status 0x803fc26a) is answered; a
 * buffer made before a failing second lookup stays in the pool. */
VX_EXPORT VXStatus cpr_getEnv(const VXChar* var, VXPoolh pool, VXChar** val, VXStrSize* valL);

/* Upper-case hexadecimal digits of a non-negative `val` without leading
 * zeros (0 gives "0") and a zero byte into `dest` (at least 9 bytes);
 * *destL the digit count. A negative value gives the empty text, length 0.
 * Answers dest. */
VX_EXPORT char* cpr_int_to_hex_string(int val, char* dest, int* destL);

/* Percent-encodes the `rawL` bytes of `raw` into a new, not terminated
 * text of `pool`: A-Z a-z 0-9 "-" "." "_" "~" are copied, and so is any
 * byte among the first `ignoreL` bytes of `ignore`; every other byte
 * becomes "%" and two upper-case hex digits. *out and *outL (both
 * required) receive the text and its byte count. 0x803fc003 for a null
 * out, outL or pool, a negative length, or a null text with a length above
 * 0. When the pool cannot supply or grow the buffer: 0x803fc002, the
 * buffer released, *out and *outL untouched. */
VX_EXPORT VXStatus cpr_url_encode(VXPoolh pool, const char* raw, int rawL, const char* ignore,
                                  int ignoreL, char** out, int* outL);

/* Decodes "%" and two hex digits (either case) in place, in the `rawL`
 * bytes of `raw`, and answers the new length; nothing past rawL is read. A
 * "%" that two hex digits do not follow stays (also one in the last two
 * bytes); a decoded byte is never decoded again ("%2541" gives "%41").
 * Bytes past the new length are left unspecified; nothing is terminated. A
 * null text or a length of 0 or less answers rawL. */
VX_EXPORT int cpr_url_decode(char* raw, int rawL);

/* ===================================================== formatting engine */

/* Flag bits of fmt_val.flags */
#define FMT_FLAG_BLANK 0x1000           /* " " */
#define FMT_FLAG_LEFT 0x2000            /* "-" */
#define FMT_FLAG_SIGN 0x4000            /* "+" */
#define FMT_FLAG_ALT 0x8000             /* "#" */
#define FMT_FLAG_ZERO 0x20000           /* "0" */
#define FMT_FLAG_WIDTH 0x100000         /* width given */
#define FMT_FLAG_WIDTH_ARG 0x200000     /* width "*": the next int argument */
#define FMT_FLAG_WIDTH_ARGNUM 0x400000  /* width "*N$": Width holds N */
#define FMT_FLAG_PREC 0x1000000         /* precision given */
#define FMT_FLAG_PREC_ARG 0x2000000     /* precision ".*": the next int argument */
#define FMT_FLAG_PREC_ARGNUM 0x4000000  /* precision ".*N$": precision holds N */

/* Conversion bits of a FormatHelper */
#define FMT_CONV_UPPER 0x1
#define FMT_CONV_SIGNED 0x2
#define FMT_CONV_OCTAL 0x4
#define FMT_CONV_HEX 0x8
#define FMT_CONV_EXP 0x20
#define FMT_CONV_GENERAL 0x40

/* The length modifier of a specification */
typedef enum FmtSize {
    SIZE_NONE = 0,
    SIZE_hh = 1,
    SIZE_h = 2,
    SIZE_l = 3,
    SIZE_ll = 4,
    SIZE_j = 5,
    SIZE_z = 6,
    SIZE_t = 7,
    SIZE_L = 8
} FmtSize;

#define FMT_SIZE_COUNT 9

/* The type of the argument a conversion takes */
typedef enum FmtPtrType {
    PtrType_int = 0,
    PtrType_signed_char = 1,
    PtrType_short_int = 2,
    PtrType_long_int = 3,
    PtrType_long_long_int = 4,
    PtrType_intmax_t = 5,
    PtrType_size_t = 6,
    PtrType_ptrdiff_t = 7,
    PtrType_unsigned_int = 8,
    PtrType_unsigned_char = 9,
    PtrType_unsigned_short_int = 10,
    PtrType_unsigned_long_int = 11,
    PtrType_unsigned_long_long_int = 12,
    PtrType_uintmax_t = 13,
    PtrType_double = 14,
    PtrType_long_double = 15,
    PtrType_wint_t = 16,
    PtrType_char_ptr = 17,
    PtrType_wchar_t_ptr = 18,
    PtrType_void_ptr = 19,
    PtrType_int_ptr = 20,
    PtrType_signed_char_ptr = 21,
    PtrType_short_int_ptr = 22,
    PtrType_long_int_ptr = 23,
    PtrType_long_long_int_ptr = 24,
    PtrType_intmax_t_ptr = 25,
    PtrType_size_t_ptr = 26,
    PtrType_ptrdiff_t_ptr = 27
} FmtPtrType;

/* One parsed conversion specification. `args` is the running argument
 * list: each conversion routine takes its argument from it. */
typedef struct fmt_val {
    int32_t fLen;      /* bytes from "%" through the conversion character */
    char convCh;
    int32_t flags;     /* FMT_FLAG_* */
    int32_t Width;     /* width, or N of "*N$" */
    int32_t precision; /* precision, or N of ".*N$"; for "n" the total so far */
    int32_t argIdx;    /* reserved, 0 */
    int32_t flags2;    /* reserved, 0 */
    FmtSize size;
    FmtPtrType ptrType; /* reserved, 0: the type travels as an argument */
    va_list args;
} fmt_val;

/* A conversion routine: writes the field of the specification at `buff`
 * (capacity `buffL` bytes) and reports its byte length in *fmtL (optional)
 * whether or not it fits. 0, or 0x803fc0c9 when the field does not fit (then
 * nothing is written, but for "%ls", which may have written part of its
 * text). The argument is taken in both cases. */
typedef int (*FormatRoutine)(fmt_val* pctModp, FmtPtrType ptrType, unsigned int flags, char* buff,
                             size_t buffL, size_t* fmtL);

/* One conversion character's entry: the argument type per length modifier,
 * the routine and its conversion bits (FMT_CONV_*). */
typedef struct FormatHelper {
    FmtPtrType sizes[FMT_SIZE_COUNT];
    FormatRoutine format;
    unsigned int flags;
} FormatHelper;

/* The engine: formats `fmtStr` (zero-terminated) and the arguments into
 * `msgBuff` (capacity `msgBuffL` bytes; null with 0 measures). Literal runs
 * and fields are written only whole and in order until one does not fit;
 * after that nothing more is written, but every piece is measured and every
 * argument taken. *cnvL (optional) receives the length of the whole result.
 * Nothing is terminated. 0, or 0x803fc0c9 when the result did not fit;
 * 0x803fc003 for a null format or a null buffer with a capacity.
 * Directives as in C's printf, with these differences: an unknown or
 * malformed specification, and one whose kernel conversion fails, is
 * written as text; the value 0 has no digits ("%.0d"); "#" octal adds a
 * "0" before the minimum digits ("%#.2o" of 8 is "0010"); the "0" flag pads
 * to the width also with a precision; "%p" writes no "0x" unless "#" is
 * given (callers write the literal) and 0 for a null pointer; a NaN is
 * "NaN" whatever the flags and width; floating values are formatted by the
 * kernel's default locale, with a width and a precision of 6 unless given
 * ("%g" of 1.5 is "   1.5"), and a number that alone (without its padding)
 * would need more than 16 Mi characters is written as text; "%lc" and
 * "%ls" take kernel text; "%.Ns" of
 * narrow text stops at a zero byte within N bytes; a negative width from an
 * argument left-justifies, a negative precision counts as none;
 * argument-number forms ("*N$", ".*N$") use N itself and take no argument. */
VX_EXPORT int cpr_format_buff(const char* fmtStr, char* msgBuff, size_t msgBuffL, size_t* cnvL,
                              va_list VAList);

/* Parses the specification that begins with the "%" at `p` (`len` bytes
 * available; past them reads as a zero byte) into *pctMod, which it clears
 * first (`args` included). "%%" gives convCh "%". 0, or 0x803fc009 for "*"
 * or ".*" followed by digits without "$"; the conversion character is not
 * checked. */
VX_EXPORT int pcnt_scan(const char* p, size_t len, fmt_val* pctMod);

/* The conversion routines (FormatRoutine). */
VX_EXPORT int formatInt(fmt_val* pctModp, FmtPtrType ptrType, unsigned int flags, char* buff,
                        size_t buffL, size_t* fmtL);
VX_EXPORT int formatFloat(fmt_val* pctModp, FmtPtrType ptrType, unsigned int flags, char* buff,
                          size_t buffL, size_t* fmtL);
VX_EXPORT int formatChar(fmt_val* pctModp, FmtPtrType ptrType, unsigned int flags, char* buff,
                         size_t buffL, size_t* fmtL);
VX_EXPORT int formatString(fmt_val* pctModp, FmtPtrType ptrType, unsigned int flags, char* buff,
                           size_t buffL, size_t* fmtL);
VX_EXPORT int formatOut(fmt_val* pctModp, FmtPtrType ptrType, unsigned int flags, char* buff,
                        size_t buffL, size_t* fmtL);

/* The engine into a new terminated text of `pool`: *dest (required) the
 * text, *destL its length. 0; 0x803fc002 when the pool cannot supply it
 * (*dest untouched); 0x803fc0c9 when a second pass still does not fit (the
 * text then holds what fitted, terminated, and *destL its length). */
VX_EXPORT VXStatus cpr_sprintf(VXPoolh pool, const char* fmt, char** dest, size_t* destL, ...);
VX_EXPORT VXStatus cpr_sprintfv(VXPoolh pool, const char* fmt, char** dest, size_t* destL,
                                va_list VAList);

/* The engine into the caller's buffer `dest` of *destL bytes; *destL
 * (required) receives the length of the whole result. Not terminated. */
VX_EXPORT VXStatus cpr_sprintf2(const char* fmt, char* dest, size_t* destL, ...);
VX_EXPORT VXStatus cpr_sprintf2v(const char* fmt, char* dest, size_t* destL, va_list VAList);

/* =========================================================== conversions */

/* Conversions into a new text of `pool` through the kernel's pipelines:
 * the process's standard pipelines, or one the NLS extension makes for the
 * call (the _cei forms and cpr_transcodeCei) and releases before it
 * returns. The answer is the last status of the pipeline (0x803fe813 when
 * ill-formed input was replaced). On failure before anything was made,
 * *destL (when given) is 0 and *dest is as the caller set it.
 *
 * Probing forms (cpr_toWstring, _u8, _cei and cpr_toNstring_cei): an empty
 * result allocates nothing and leaves *dest as it was (length 0). */
/* native bytes -> kernel text */
VX_EXPORT VXStatus cpr_toWstring(VXPoolh pool, VXChar** dest, VXStrSize* destL, const char* src,
                                 size_t srcL);
/* UTF-8 -> kernel text */
VX_EXPORT VXStatus cpr_toWstring_u8(VXPoolh pool, VXChar** dest, VXStrSize* destL,
                                    const uint8_t* src, size_t srcL);
/* bytes in `cei` -> kernel text */
VX_EXPORT VXStatus cpr_toWstring_cei(VXPoolh pool, VXChar** dest, VXStrSize* destL,
                                     const void* src, size_t srcL, NLScei cei);
/* kernel text -> bytes in `cei` (*destL in bytes) */
VX_EXPORT VXStatus cpr_toNstring_cei(VXPoolh pool, char** dest, size_t* destL, const VXChar* src,
                                     VXStrSize srcL, NLScei cei);

/* Measuring forms: the result always has its buffer (an empty one holds
 * only the zero byte); the terminator is one zero byte. */
/* kernel text -> native bytes; srcL 0: up to the zero character */
VX_EXPORT VXStatus cpr_toNstring(VXPoolh pool, char** dest, size_t* destL, const VXChar* src,
                                 VXStrSize srcL);
/* kernel text -> UTF-8 */
VX_EXPORT VXStatus cpr_toU8string(VXPoolh pool, uint8_t** dest, size_t* destL, const VXChar* src,
                                  VXStrSize srcL);
/* bytes -> bytes through the given pipeline */
VX_EXPORT VXStatus cpr_transcode(VXPoolh pool, VXNLSPipelineh pipeline, uint8_t** dest,
                                 size_t* destL, const void* src, size_t srcL);
/* bytes in `incei` -> bytes in `outcei` */
VX_EXPORT VXStatus cpr_transcodeCei(VXPoolh pool, NLScei incei, NLScei outcei, uint8_t** dest,
                                    size_t* destL, const void* src, size_t srcL);

/* Kernel text -> native bytes in the caller's buffer: *destL (required) is
 * the capacity on entry and the bytes written on return; whole characters
 * only, nothing terminated. 0x803fe807 when the buffer is too small (what
 * fits has been written). */
VX_EXPORT VXStatus cpr_toNstring2(char* dest, size_t* destL, const VXChar* src, VXStrSize srcL);

/* ============================================== duplication and building */

/* A new terminated copy of `srcL` units of `src` in *dest, *destL its
 * length. A previous *dest (null, or a text of the same pool) is released
 * after the copy is made. A null src sets *dest null and *destL 0 and
 * leaves a previous text to the pool. 0x803fc002 when the pool cannot
 * supply the copy (*dest untouched). */
VX_EXPORT VXStatus cpr_str_ndup(VXPoolh pool, char** dest, size_t* destL, const char* src,
                                size_t srcL);
VX_EXPORT VXStatus cpr_wstr_ndup(VXPoolh pool, VXChar** dest, VXStrSize* destL, const VXChar* src,
                                 VXStrSize srcL);

/* Appends `src` to the pool text *dest (null: none yet) and answers the
 * text, which may have moved. The current length is *destL when given and
 * not 0, else measured; `srcL` 0 appends src up to its terminator (so a
 * caller appending pieces skips empty ones). When the pool cannot grow the
 * text: null, with *dest and *destL unchanged (the old text stays valid). */
VX_EXPORT char* cpr_strcat(VXPoolh pool, char** dest, size_t* destL, const char* src, size_t srcL);
VX_EXPORT VXChar* cpr_wstrcat(VXPoolh pool, VXChar** dest, VXStrSize* destL, const VXChar* src,
                              VXStrSize srcL);

/* Appends `num` zero-terminated texts given as further arguments (a null
 * one counts as empty) to *dest, measured up to its zero byte (*destL is
 * not read), and answers the text. Null, with *dest and *destL unchanged,
 * when the pool cannot grow it. */
VX_EXPORT char* cpr_str_build(VXPoolh pool, char** dest, size_t* destL, uint16_t num, ...);

/* -1, 0 or 1 at the first difference, or at the end of s1: bytes compare
 * as unsigned values, kernel characters as signed 32-bit values. A null
 * text counts as empty. */
VX_EXPORT int cpr_strcmp(const char* s1, const char* s2);
VX_EXPORT int cpr_wstrcmp(const VXChar* s1, const VXChar* s2);

/* The address of the last `character` among the indexes strL - 1 down to
 * 1 of `istr`, or null. Index 0 is never examined (outside callers rely on
 * it): a text of length 1 always gives null, and so does strL below 1. */
VX_EXPORT VXChar* cpr_wcstrrchr(const VXChar* istr, VXStrSize strL, VXChar character);

/* Re-entrant strtok on a zero-terminated text (`strL` is not used): the
 * next token after leading bytes of `delims` (zero-terminated), the
 * delimiter after it overwritten with a zero byte. A null str continues
 * from *context, which is null once the text has ended. Null when no token
 * is left. */
VX_EXPORT char* cpr_strtok(char* str, size_t strL, const char* delims, char** context);

/* =============================================================== atomics */

/* One naturally aligned machine word, read and changed through the
 * routines below (or with full barriers around plain loads and stores). */
typedef intptr_t BKAtom;
typedef BKAtom BKAtomic;

/* Compare-and-swap: true when *atomic held `oldvalue` and now holds
 * `newvalue`; false, the word unchanged, otherwise. Sequentially
 * consistent. */
VX_EXPORT VXBoolean vxAtomicSet(BKAtomic* atomic, BKAtom oldvalue, BKAtom newvalue);

/* An intrusive stack whose head is one word: the address of the top
 * object, bit 0 set while a pop holds its claim; below 2 it is empty.
 * Objects are at least 2-byte aligned and hold a pointer-sized link word at
 * `next_off` (0 in the bottom object). The routines neither allocate nor
 * release objects, never block and take no lock; any number of threads may
 * push and pop at once. Pop answers null for an empty stack and leaves the
 * popped object's link as it was. */
VX_EXPORT void vxAStackPush(BKAtomic* stack, VXMemPtr object, VXMemSize next_off);
VX_EXPORT VXMemPtr vxAStackPop(BKAtomic* stack, VXMemSize next_off);

VX_EXTERN_C_END

#endif
