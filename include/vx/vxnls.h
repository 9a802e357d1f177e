/* The kernel's NLS extension: encodings, transcoding pipelines, locales,
 * one-character case and class services, and the Unicode-services object.
 * The handle's `vxnls` member points at one of these (null when the kernel
 * runs without NLS). */
#ifndef VX_VXNLS_H
#define VX_VXNLS_H

#include "vxkernel.h"

VX_EXTERN_C_BEGIN

typedef struct VXNLS_EXT_S VXNLS_EXT_S;
typedef VXNLS_EXT_S* VXNLSExth;
typedef struct VXNLS_PIPELINE_S VXNLS_PIPELINE_S;
typedef VXNLS_PIPELINE_S* VXNLSPipelineh;
typedef VXNLS_PIPELINE_S VXNLS_PIPELINE;
typedef struct VXNLS_LOCALE_S VXNLS_LOCALE_S;
typedef struct VXNLS_COLLATE_S VXNLS_COLLATE_S;

/* ------------------------------------------------------------ pipelines */

/* Error record of a transcoding. When `status` has VXNLS_TERR_NEEDL set,
 * `needL` holds the bytes the whole conversion needs. */
#define VXNLS_TERR_NEEDL 0x4u
typedef struct VXNLSTransErr {
    VXFlags status;
    uint32_t reserved;
    VXMemSize needL;
    VXMemSize srcUsed; /* source bytes consumed */
} VXNLSTransErr;

typedef struct VXNLSTransOpts {
    VXFlags flags;
    uint32_t reserved;
    VXNLSTransErr err;
} VXNLSTransOpts;

/* Transcode never splits a character. `*converted` receives the bytes
 * written. A destination that cannot take the whole result answers
 * VXSTS_BUFFER_FULL with what fitted written; `opts` (when given) then
 * carries the total size needed. Input that had to be replaced by U+FFFD
 * (or '?' in a narrow encoding) answers VXSTS_REPLACED after converting
 * everything; callers count that as success. */
struct VXNLS_PIPELINE_S {
    VX_GENERIC_S hdr;
    VXStatus (*Transcode)(VXNLSPipelineh pipe, const void* src, VXMemSize srcBytes, void* dst,
                          VXMemSize dstBytes, VXMemSize* converted, VXNLSTransOpts* opts);
    NLScei from;
    NLScei to;
};

/* --------------------------------------------------------------- locales */

/* Option words of the locale operations. The formatting bits follow the
 * conversion flags of a printf-style format, so that a formatting engine can
 * hand its flags on unchanged.
 * Width 0 = as needed, else the text is padded with blanks to the width
 * (on the right with VXNLS_FMT_LEFT); precision of integers = minimum
 * digits. Numbers are never grouped. A buffer too small for the whole text
 * gets nothing: the UTF-8 forms answer VXSTS_BUFFER_FULL with *cvtL 0, the
 * kernel-text forms VXSTS_BUFFER_SMALL_NEED with *cvtL the characters
 * needed. Parsers stop at the first character that cannot continue the
 * number and report what they used; no digits: VXSTS_INVALID; a value that
 * does not fit: VXSTS_OUT_OF_RANGE. */
#define VXNLS_FMT_GENERAL 0x00000001u       /* doubles: %g, precision significant digits (default) */
#define VXNLS_FMT_FIXED 0x00000002u         /* doubles: %f, precision decimals; with an EXP bit %e */
#define VXNLS_FMT_EXP_LOWER 0x00000010u     /* doubles: exponent form, 'e' */
#define VXNLS_FMT_EXP_UPPER 0x00000020u     /* doubles: exponent form, 'E' */
#define VXNLS_FMT_HEX 0x00000080u           /* integers: upper-case hexadecimal digits */
#define VXNLS_FMT_GENERAL_UPPER 0x00000400u /* doubles: %G */
#define VXNLS_FMT_SHORTEST 0x00000800u      /* doubles: shortest text that reads back exact, never padded */
#define VXNLS_FMT_PLUS 0x00010000u          /* '+' before non-negative numbers */
#define VXNLS_FMT_LEFT 0x00040000u          /* left-justified in the width */
#define VXNLS_FMT_ZERO 0x00080000u          /* pad with zeros after the sign */
#define VXNLS_FMT_BLANK 0x00200000u         /* ' ' before non-negative numbers */
/* Doubles only: */
#define VXNLS_FMT_HEXFLOAT_UPPER 0x00000080u /* with an EXP bit: %A, "0X1.8P+1" (integers: VXNLS_FMT_HEX) */
#define VXNLS_FMT_HEXFLOAT_LOWER 0x00000100u /* with an EXP bit: %a, "0x1.8p+1" */
#define VXNLS_FMT_ALT 0x00100000u           /* '#': always a decimal separator */
#define VXNLS_FMT_KEEP_ZEROS 0x00400000u    /* '#' of %g / %G: trailing zeros kept */
/* Parsing */
#define VXNLS_PARSE_HEX 0x00000001u     /* hexadecimal digits */
#define VXNLS_PARSE_BLANKS 0x00002000u  /* leading and trailing blanks allowed */

typedef struct VXNLS_LOCALE_S VXNLS_LOCALE_OPS_S;

struct VXNLS_LOCALE_S {
    VX_GENERIC_S hdr;
    VXNLS_EXT_S* vxnls; /* the NLS extension; vxnls->ext.hndl is the locale's kernel */
    uint32_t locid;     /* locale id, used for special case mappings */
    const VXChar* name; /* e.g. "en_US" */
    VXStrSize nameL;
    void* extVxemsg;    /* the locale's message extension, when any */

    /* UTF-8 formatting: (locale, value, width, precision, options, buf, bufL, cvtL) */
    VXStatus (*intfastFormatU)(VXLocaleh l, int_fast64_t v, int32_t w, int32_t p, VXFlags o, UTF8Str buf, UTF8ByteLength bufL, UTF8ByteLength* cvtL);
    VXStatus (*intmaxFormatU)(VXLocaleh l, intmax_t v, int32_t w, int32_t p, VXFlags o, UTF8Str buf, UTF8ByteLength bufL, UTF8ByteLength* cvtL);
    VXStatus (*uintfastFormatU)(VXLocaleh l, uint_fast64_t v, int32_t w, int32_t p, VXFlags o, UTF8Str buf, UTF8ByteLength bufL, UTF8ByteLength* cvtL);
    VXStatus (*uintmaxFormatU)(VXLocaleh l, uintmax_t v, int32_t w, int32_t p, VXFlags o, UTF8Str buf, UTF8ByteLength bufL, UTF8ByteLength* cvtL);
    VXStatus (*longFormatU)(VXLocaleh l, int64_t v, int32_t w, int32_t p, VXFlags o, UTF8Str buf, UTF8ByteLength bufL, UTF8ByteLength* cvtL);
    VXStatus (*ulongFormatU)(VXLocaleh l, uint64_t v, int32_t w, int32_t p, VXFlags o, UTF8Str buf, UTF8ByteLength bufL, UTF8ByteLength* cvtL);
    VXStatus (*intFormatU)(VXLocaleh l, int32_t v, int32_t w, int32_t p, VXFlags o, UTF8Str buf, UTF8ByteLength bufL, UTF8ByteLength* cvtL);
    VXStatus (*uintFormatU)(VXLocaleh l, uint32_t v, int32_t w, int32_t p, VXFlags o, UTF8Str buf, UTF8ByteLength bufL, UTF8ByteLength* cvtL);
    VXStatus (*doubleFormatUWithExOpts)(VXLocaleh l, double v, int32_t w, int32_t p, VXFlags o, UTF8Str buf, UTF8ByteLength bufL, UTF8ByteLength* cvtL, const void* exOpts);

    /* UTF-8 parsing: (locale, text, len, options, value*, used*) */
    VXStatus (*bufToIntfastU)(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags o, int_fast64_t* v, UTF8ByteLength* used);
    VXStatus (*bufToIntmaxU)(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags o, intmax_t* v, UTF8ByteLength* used);
    VXStatus (*bufToUintfastU)(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags o, uint_fast64_t* v, UTF8ByteLength* used);
    VXStatus (*bufToUintmaxU)(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags o, uintmax_t* v, UTF8ByteLength* used);
    VXStatus (*bufToLongU)(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags o, int64_t* v, UTF8ByteLength* used);
    VXStatus (*bufToULongU)(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags o, uint64_t* v, UTF8ByteLength* used);
    VXStatus (*bufToIntU)(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags o, int32_t* v, UTF8ByteLength* used);
    VXStatus (*bufToUIntU)(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags o, uint32_t* v, UTF8ByteLength* used);
    VXStatus (*bufToDoubleU)(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, double* v, UTF8ByteLength* used, VXFlags o);

    /* UTF-8 dates and times. Dates: month 1-12, day 1-31, year; datetimes
     * are seconds since 1970-01-01T00:00:00, times seconds since midnight. */
    VXStatus (*dateFormatU)(VXLocaleh l, uint32_t month, uint32_t day, uint32_t year, VXFlags o, UTF8Str buf, UTF8ByteLength bufL, UTF8ByteLength* cvtL);
    VXStatus (*datetimeFormatU)(VXLocaleh l, double v, VXFlags o, UTF8Str buf, UTF8ByteLength bufL, UTF8ByteLength* cvtL);
    VXStatus (*timeFormatU)(VXLocaleh l, double v, VXFlags o, UTF8Str buf, UTF8ByteLength bufL, UTF8ByteLength* cvtL);
    VXStatus (*bufToDatetimeU)(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags o, double* v, UTF8ByteLength* used);
    VXStatus (*bufToDateU)(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags o, uint32_t* month, uint32_t* day, uint32_t* year, UTF8ByteLength* used);
    VXStatus (*bufToTimeU)(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags o, double* v, UTF8ByteLength* used);

    /* Kernel-text formatting: (locale, value, width, precision, options, buf, bufL chars, cvtL chars) */
    VXStatus (*intFormat)(VXLocaleh l, int32_t v, int32_t w, int32_t p, VXFlags o, VXChar* buf, VXStrSize bufL, VXStrSize* cvtL);
    VXStatus (*uintFormat)(VXLocaleh l, uint32_t v, int32_t w, int32_t p, VXFlags o, VXChar* buf, VXStrSize bufL, VXStrSize* cvtL);
    VXStatus (*longFormat)(VXLocaleh l, int64_t v, int32_t w, int32_t p, VXFlags o, VXChar* buf, VXStrSize bufL, VXStrSize* cvtL);
    VXStatus (*ulongFormat)(VXLocaleh l, uint64_t v, int32_t w, int32_t p, VXFlags o, VXChar* buf, VXStrSize bufL, VXStrSize* cvtL);
    VXStatus (*intmaxFormat)(VXLocaleh l, intmax_t v, int32_t w, int32_t p, VXFlags o, VXChar* buf, VXStrSize bufL, VXStrSize* cvtL);
    VXStatus (*doubleFormat)(VXLocaleh l, double v, int32_t w, int32_t p, VXFlags o, VXChar* buf, VXStrSize bufL, VXStrSize* cvtL);

    /* Kernel-text parsing: (locale, text, len chars, options, value*, used chars*) */
    VXStatus (*bufToInt)(VXLocaleh l, const VXChar* s, VXStrSize sL, VXFlags o, int32_t* v, VXStrSize* used);
    VXStatus (*bufToUInt)(VXLocaleh l, const VXChar* s, VXStrSize sL, VXFlags o, uint32_t* v, VXStrSize* used);
    VXStatus (*bufToLong)(VXLocaleh l, const VXChar* s, VXStrSize sL, VXFlags o, int64_t* v, VXStrSize* used);
    VXStatus (*bufToULong)(VXLocaleh l, const VXChar* s, VXStrSize sL, VXFlags o, uint64_t* v, VXStrSize* used);
    VXStatus (*bufToIntmax)(VXLocaleh l, const VXChar* s, VXStrSize sL, VXFlags o, intmax_t* v, VXStrSize* used);
    VXStatus (*bufToDouble)(VXLocaleh l, const VXChar* s, VXStrSize sL, double* v, VXStrSize* used);
};

/* --------------------------------------------------- Unicode services */

typedef enum VXNLSUNormMode {
    VXNLS_UNORM_NONE = 1,
    VXNLS_UNORM_NFD = 2,
    VXNLS_UNORM_NFKD = 3,
    VXNLS_UNORM_NFC = 4,
    VXNLS_UNORM_NFKC = 5,
    VXNLS_UNORM_FCD = 6,
    VXNLS_UNORM_MODE_COUNT = 7
} VXNLSUNormMode;

typedef struct ICURawFuncVtbl {
    /* UTF-8 in, UTF-8 out; *cvtL the bytes written (or needed, with
     * VXSTS_BUFFER_FULL) */
    VXStatus (*normalize)(VXNLS_COLLATE_S* obj, UTF8ConstStr in, UTF8ByteLength inL,
                          VXNLSUNormMode mode, int32_t opts, UTF8Str out, UTF8ByteLength outL,
                          UTF8ByteLength* cvtL);
    /* canonical comparison: *result <0, 0, >0 */
    VXStatus (*compare)(VXNLS_COLLATE_S* obj, UTF8ConstStr s1, UTF8ByteLength s1L, UTF8ConstStr s2,
                        UTF8ByteLength s2L, int32_t opts, int32_t* result);
    VXStatus (*csdetect)(VXNLS_COLLATE_S* obj, const void* data, VXMemSize dataL, NLScei* cei);
    void* reserved[4];
} ICURawFuncVtbl;

struct VXNLS_COLLATE_S {
    VX_GENERIC_S hdr;
    const ICURawFuncVtbl* ivtbl;
};

/* --------------------------------------------------------- encodings */

typedef struct VXNLS_ENCINFO_S {
    NLScei cei;
    uint32_t minBytes;     /* bytes per character, least */
    uint32_t maxBytes;     /* bytes per character, most */
    VXChar shortName[16];  /* at most 12 characters, zero-terminated */
    VXStrSize shortNameL;
} VXNLS_ENCINFO_S;

/* special case mapping types */
#define VXNLS_LOCMAPPING_LOWCASE 1
#define VXNLS_LOCMAPPING_UPCASE 2
#define VXNLS_LOCMAPPING_TITLECASE 4
#define VXNLS_LOCMAPPING_CONDITIONAL 8

/* ------------------------------------------------------ the extension */

struct VXNLS_EXT_S {
    VX_EXT_S ext; /* ext.hndl: the extension's own kernel */

    VXStatus (*getEncodingInfo)(VXNLSExth nls, NLScei cei, VXNLS_ENCINFO_S* info);
    VXNLSPipelineh (*pipelineCreate)(VXNLSExth nls, NLScei from, NLScei to,
                                     const VXNLSTransOpts* opts, VXJnlh jnl);
    VXNLSPipelineh (*pipelineFromVXChar)(VXNLSExth nls, NLScei to, const VXNLSTransOpts* opts,
                                         VXJnlh jnl);
    VXNLSPipelineh (*pipelineToVXChar)(VXNLSExth nls, NLScei from, const VXNLSTransOpts* opts,
                                       VXJnlh jnl);
    /* bytes a transcoding of the source through `pipe` produces */
    VXStatus (*transcodedLength)(VXNLSExth nls, VXNLSPipelineh pipe, const void* src,
                                 VXMemSize srcBytes, VXMemSize* needL);

    /* simple one-character case mapping; mode 1 */
    VXChar (*toLower)(VXNLSExth nls, VXChar c, int32_t mode);
    VXChar (*toUpper)(VXNLSExth nls, VXChar c, int32_t mode);
    /* general-category test: non-zero when c's category bit is in mask
     * (bit order Lu 0 ... So 29); the low byte is the answer */
    uint32_t (*classTest)(VXNLSExth nls, VXChar c, uint32_t mask);
    /* locale-dependent case mappings (Turkish, Azeri, Lithuanian) */
    int32_t (*hasSpecialCasing)(VXNLSExth nls, uint32_t locid);
    /* k code points that replace c (0: no special mapping), at most 6 */
    int32_t (*specialCaseMap)(VXNLSExth nls, uint32_t locid, VXChar c, VXChar out[6], int32_t type);

    VXLocaleh (*localeFromName)(VXNLSExth nls, const VXChar* name, VXStrSize nameL);
    VXLocaleh (*defaultLocale)(VXNLSExth nls);

    /* Unicode-services object; *result receives it */
    VXStatus (*collateCreate)(VXNLSExth nls, VXNLS_COLLATE_S** result, const char* name);

    /* caches owned by the extension; written atomically by their users */
    VX_EXT_S* udbCache;               /* the "vxnlsudb" extension, once loaded */
    VXNLS_COLLATE_S* collateCache;    /* a Unicode-services object to share */
};

/* Host NLS block reached through the handle's `sknls_global`. The first
 * word is the default locale. */
typedef struct SKNLS_GLOBAL_S {
    VXLocaleh defaultLocale;
    VXNLSPipelineh vxcharToNative[3]; /* candidates, first present wins */
    VXNLSPipelineh nativeToVxchar[2];
    VXNLSPipelineh vxcharToUtf8;
    VXNLSPipelineh utf8ToVxchar;
} SKNLS_GLOBAL_S;

VX_EXTERN_C_END

#endif
