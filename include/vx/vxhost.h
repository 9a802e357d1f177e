/* The kernel's host part (SK_HNDL_S), reached through the handle's `sk`
 * member: boot thread, message-formatting entries, shut-down and the
 * host-side clock block. */
#ifndef VX_VXHOST_H
#define VX_VXHOST_H

#include "vxkernel.h"

VX_EXTERN_C_BEGIN

/* Format information record of the formatting entries. */
typedef struct VXZFmtInfo_S {
    VXLocaleh locale;
    VXFlags altfmts;
    uint32_t filler;
} VXZFmtInfo_S;
typedef VXZFmtInfo_S* VXZFmtInfop;

/* A captured message: a status and its arguments, kept for later rendering.
 * Allocated from the pool given to the capture; released with it or with
 * vxmGenericRlse. */
typedef struct VXZCaptured_S {
    VXStatus status;
    uint32_t argc;
    struct VXZCapturedArg_S* args;
} VXZCaptured_S;
typedef VXZCaptured_S* VXZCapturedp;

/* One line of a rendered message: kernel text with its length. */
typedef struct VXZRenderedLine_S {
    VXStrSize textL;
    VXChar* text;
} VXZRenderedLine_S;

/* A rendered message in the pool given: `lineCount` lines in `lines`.
 * `text`/`textL` are the whole message, zero-terminated; the kernel's own
 * renderers give one line, which is that text. A consumer that reads lines
 * reads `lines` only; a message of no line has lineCount 0. */
typedef struct VXZRendered_S {
    VXStrSize textL;
    VXChar* text;
    VXStrSize lineCount;
    VXZRenderedLine_S* lines;
} VXZRendered_S;
typedef VXZRendered_S* VXZRenderedp;

typedef struct SKZStubs_S {
    VXZCapturedp (*CaptureV)(VXHndlp h, VXPoolh pool, VXStatus status, va_list args);
    /* 0, or VXSTS_TEXT_TOO_LONG with *cnvL the characters needed */
    VXStatus (*FormatBuffV)(VXHndlp k, VXZFmtInfop info, const VXChar* fmt, VXStrSize fmtL,
                            VXChar* dest, VXStrSize destL, VXStrSize* cnvL, void* reserved,
                            va_list args);
    VXZRenderedp (*Render)(VXHndlp k, VXZFmtInfop info, VXPoolh pool, VXZCapturedp captured);
    VXZRenderedp (*RenderFmtV)(VXHndlp k, VXZFmtInfop info, VXPoolh pool, const VXChar* fmt,
                               VXStrSize fmtL, va_list args);
    VXStatus (*StatusBuffV)(VXHndlp k, VXZFmtInfop info, VXStatus status, VXChar* dest,
                            VXStrSize destL, VXStrSize* cnvL, va_list args);
} SKZStubs_S;

typedef struct SK_COMMON_S {
    SKZStubs_S skzStubs;
} SK_COMMON_S;

/* Host-side clock block: `clockNotify` hears of clock steps (bkztod). */
typedef struct SKZ_GLOBAL_S SKZ_GLOBAL_S;
struct SKZ_GLOBAL_S {
    void (*clockNotify)(SKZ_GLOBAL_S* block, VXHndlp h, int64_t seconds);
    void* context;
};

/* The boot callback: called with the handle (push) or null (pop). */
typedef int (*VXBootCallback)(VXHndlp h);

typedef struct SK_HNDL_S {
    VXThreadh bootthread; /* the booting thread, when it is a kernel thread */
    SK_COMMON_S skCommon;
    /* Shuts the kernel down: releases everything it owns, pops the handle
     * through `cb` and leaves the image's library handle in *slot. */
    VXStatus (*new_destroy)(VXHndlp h, VXBootCallback cb, void** slot);
    SKZ_GLOBAL_S* skz_global;
} SK_HNDL_S;

VX_EXTERN_C_END

#endif
