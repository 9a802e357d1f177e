/* The format extension "vxefmt": format records of the server's format
 * language, which render numbers into kernel characters.
 *
 * The kernel loads it by name; the entry answers a VXEFMT_EXTENSION_S, the
 * extension header followed by createFormat. A caller that holds a handle
 * of the extension may also have been given a wrapper (VXEFMT_WRAPPER_S):
 * its first four kernel characters are "VXFM" and the extension table
 * follows them; createFormat is then taken from that table and still
 * passed the wrapper as its handle. vxefmt_table() answers the table of
 * either form.
 *
 * Format records. createFormat(handle, name, nameL, locale, opt, jnl)
 * answers the record of the format named by the `nameL` characters of
 * `name`, without width and decimals ("BEST", "F", "COMMA", "$"; case
 * does not matter), or null for a name the extension does not know. The
 * extension owns the record: it hands out the same record for the same
 * name again and releases it when the extension is destroyed. A record is
 * used by one thread at a time. `locale`, `opt` and `jnl` are accepted
 * and not used by this extension.
 *
 * Rendering. The caller fills FmtPar (w, d, from, fromw, to, tow, flags)
 * and calls Func(record, jnl); Func writes the text right-aligned in `w`
 * characters (w and d are first brought into the format's limits) into
 * `to`, at most `tow` characters, and stores their count in `retw`. The
 * value at `from` is a double (fromw 8); any other input writes nothing
 * and answers 0x803fc003.
 *
 * The format language:
 *   BESTw.     the number in at most w characters: integers in full,
 *              otherwise as many significant digits as fit, else
 *              E-notation; w 1 to 32, default 12
 *   Fw.d       fixed point with d decimals; w 1 to 32, d 0 to 31 and
 *              below w; a number that does not fit gives w asterisks
 *   COMMAw.d   as F with a comma between groups of three integer digits;
 *              w 2 to 32
 *   $w.        a character format; a number renders as with BEST
 * A NaN renders as "."; infinities as "I" and "-I"; -0 as 0.
 */
#ifndef VXEXT_VXEFMT_H
#define VXEXT_VXEFMT_H

#include "vx/vxnls.h"

VX_EXTERN_C_BEGIN

typedef struct VXFmtPar_S {
    int32_t w;     /* width in characters */
    int32_t d;     /* decimals */
    void* from;    /* the value */
    int32_t fromw; /* bytes at `from` */
    VXChar* to;    /* output */
    int32_t tow;   /* characters `to` holds */
    VXFlags flags; /* 0 */
    int32_t retw;  /* characters written */
} VXFmtPar_S;

typedef struct VXFmtStr_S VXFmtStr_S;
struct VXFmtStr_S {
    VXFmtPar_S FmtPar;
    VXStatus (*Func)(VXFmtStr_S* record, VXJnlh jnl);
    /* the extension's own members follow */
};

typedef struct VXEFMT_EXTENSION_S VXEFMT_EXTENSION_S;
struct VXEFMT_EXTENSION_S {
    VX_EXT_S ext;
    VXFmtStr_S* (*createFormat)(void* handle, const VXChar* name, VXStrSize nameL, VXLocaleh locale,
                                VXFlags opt, VXJnlh jnl);
};

#define VXEFMT_OPT_DEFAULT 0x45u

typedef struct VXEFMT_WRAPPER_S {
    VXChar tag[4]; /* 'V', 'X', 'F', 'M' */
    VXEFMT_EXTENSION_S* table;
} VXEFMT_WRAPPER_S;

/* The extension table of a handle: the handle itself, or what the wrapper
 * holds. Null for null. */
static inline VXEFMT_EXTENSION_S* vxefmt_table(void* handle) {
    const VXChar* c = (const VXChar*)handle;
    if (!c) return NULL;
    if (c[0] == 'V' && c[1] == 'X' && c[2] == 'F' && c[3] == 'M') return ((VXEFMT_WRAPPER_S*)handle)->table;
    return (VXEFMT_EXTENSION_S*)handle;
}

VX_EXTERN_C_END

#endif
