/* Host-service stubs: thin calls of the kernel's ConfigureSystem. */
#include <stdint.h>
#include <string.h>

#include "vxhost/vxstubs.h"
#include "vx/vxnls.h"
#include "vxhost/vxclock.h"
#include "vxhost/vxhandle.h"

/* The kernel's single entry point: every stub below passes a request code, a context pointer and
   flags through it. */
typedef VXStatus (*configure_fn)(uint32_t code, void* context, VXFlags flags);

/* The process kernel's ConfigureSystem, or null before a boot. */
static configure_fn configure(void) {
    /* The process-wide kernel handle, read on each call so a stub works as soon as a kernel has
       been booted and fails softly before. */
    VXHndlp h = Exported_VXHandle;
    return h ? h->ConfigureSystem : NULL;
}

/* Every stub funnels here; with no kernel or no ConfigureSystem the answer is VXSTS_NOHANDLE and
   the context is never touched, so output fields keep the values the stub put in them. */
static VXStatus call(uint32_t code, void* context, VXFlags flags) {
    configure_fn cs = configure();
    return cs ? cs(code, context, flags) : VXSTS_NOHANDLE;
}

/* ---------------------------------------- caller's context and flags */

#define CONTEXT_AND_FLAGS(name, code)                                   \
    VX_EXPORT VXStatus name(void* context, VXFlags flags) {             \
        return call(code, context, flags | VXCS_FROM_STUB);             \
    }

/* Each name becomes a function that forwards the caller's own context and ORs VXCS_FROM_STUB into
   the caller's flags; the stubs further down pass VXCS_FROM_STUB alone. */
CONTEXT_AND_FLAGS(vxtConfigureSignals, VXCS_CONFIGURE_SIGNALS)
CONTEXT_AND_FLAGS(vxbStartVXAT, VXCS_START_VXAT)
CONTEXT_AND_FLAGS(vxbLogStatMessage, VXCS_LOG_STAT_MESSAGE)
CONTEXT_AND_FLAGS(vxbProcessVXATcommand, VXCS_PROCESS_VXAT_COMMAND)
CONTEXT_AND_FLAGS(vxbProcessVXATrequest, VXCS_PROCESS_VXAT_REQUEST)
CONTEXT_AND_FLAGS(vxzSetSupVerNum, VXCS_SET_SUP_VER_NUM)

/* ------------------------------------------ one argument as context */

#define ONE_ARG(name, type, code) \
    VX_EXPORT VXStatus name(type arg) { return call(code, (void*)arg, VXCS_FROM_STUB); }

ONE_ARG(vxzstats, VXZ_Stats_Info*, VXCS_STATS)
ONE_ARG(vxzSetDefaultLocale, VXLocaleh, VXCS_SET_DEFAULT_LOCALE)
ONE_ARG(vxzGetIOCount, void*, VXCS_GET_IO_COUNT)
ONE_ARG(vxlSetLogLoc, void*, VXCS_SET_LOG_LOC)
ONE_ARG(vxatnenq, void*, VXCS_ATN_ENQ)
ONE_ARG(vxtChangeMethods, vxtMethods_t*, VXCS_CHANGE_METHODS)
ONE_ARG(vxtGetExcSupport, vxtExcSupport_t*, VXCS_GET_EXC_SUPPORT)
ONE_ARG(vxtSetAsyncThreadId, void*, VXCS_SET_ASYNC_THREAD_ID)
ONE_ARG(vxtSetSignalHandlers, void*, VXCS_SET_SIGNAL_HANDLERS)
ONE_ARG(bktThreadInit, void*, VXCS_THREAD_INIT)
ONE_ARG(vxRemoveAbortCallback, vxAbortCallbackh, VXCS_REMOVE_ABORT_CALLBACK)
ONE_ARG(vxInvokeAbortCallbacks, const char*, VXCS_INVOKE_ABORT_CALLBACKS)
ONE_ARG(vxtSaveFPControl, vx_saved_fp_mask*, VXCS_SAVE_FP_CONTROL)
ONE_ARG(vxtRestoreFPControl, vx_saved_fp_mask*, VXCS_RESTORE_FP_CONTROL)

/* ---------------------------------------------- one argument, no result */

#define ONE_ARG_VOID(name, type, code) \
    VX_EXPORT void name(type arg) { (void)call(code, (void*)arg, VXCS_FROM_STUB); }

ONE_ARG_VOID(skSetAttentionNotify, VXAttentionNotifyFP, VXCS_SET_ATTENTION_NOTIFY)
ONE_ARG_VOID(vxSetExternalRtrace, ExtRtraceQueue, VXCS_SET_EXTERNAL_RTRACE)
ONE_ARG_VOID(vxbRtraceReleaseEntry, vxbRtraceEntry*, VXCS_RTRACE_RELEASE_ENTRY)
ONE_ARG_VOID(vxbRegisterPerfmon, vxbIncPerfCB, VXCS_REGISTER_PERFMON)
ONE_ARG_VOID(vxzSetCurrRootCB, GetCurrRoot, VXCS_SET_CURR_ROOT_CB)

VX_EXPORT void vxexit(int code) { (void)call(VXCS_EXIT, (void*)(intptr_t)code, VXCS_FROM_STUB); }

/* ------------------------------------------------------- no argument */

#define NO_ARG(name, code) \
    VX_EXPORT VXStatus name(void) { return call(code, NULL, VXCS_FROM_STUB); }

/* These pass a null context, so the kernel works only from the request code. */
NO_ARG(vxzSetEncodings, VXCS_SET_ENCODINGS)
NO_ARG(vxtResetMethods, VXCS_RESET_METHODS)
NO_ARG(vxtClearAsyncThreadid, VXCS_CLEAR_ASYNC_THREAD_ID)
NO_ARG(vxtClearSignalHandlers, VXCS_CLEAR_SIGNAL_HANDLERS)
NO_ARG(vxtSetPthreadId, VXCS_SET_PTHREAD_ID)
NO_ARG(vxtMaskAllFPExceptions, VXCS_MASK_ALL_FP_EXCEPTIONS)

#define NO_ARG_VOID(name, code) \
    VX_EXPORT void name(void) { (void)call(code, NULL, VXCS_FROM_STUB); }

NO_ARG_VOID(bktSetupThreadStackGuar, VXCS_SETUP_STACK_GUARD)
NO_ARG_VOID(vxbSetIsNative, VXCS_SET_IS_NATIVE)
NO_ARG_VOID(vxbClearIsNative, VXCS_CLEAR_IS_NATIVE)

VX_EXPORT int vxtInitializeVXSignalHandlers(void) {
    (void)call(VXCS_INIT_SIGNAL_HANDLERS, NULL, VXCS_FROM_STUB);
    /* Always reports success, whatever the kernel answered or whether a kernel exists at all. */
    return 0;
}

/* ------------------------------------------- blocks from the arguments */

VX_EXPORT VXStatus vxbLogTraceMessage(const VXChar* fmt, void* message, VXFlags flags) {
    /* The parameter block lives in this stack frame, so the kernel can use it only for the length
       of the call. */
    VXBLogMessage_Parm_S b = {fmt, message, flags};
    return call(VXCS_LOG_TRACE_MESSAGE, &b, VXCS_FROM_STUB);
}

VX_EXPORT VXStatus vxbEnableRtrace(VXFlags flags, void* info) {
    /* Enable and disable build the same block and differ only in the request code. */
    vxbRtraceParms b = {flags, info};
    return call(VXCS_ENABLE_RTRACE, &b, VXCS_FROM_STUB);
}

VX_EXPORT VXStatus vxbDisableRtrace(VXFlags flags, void* info) {
    vxbRtraceParms b = {flags, info};
    return call(VXCS_DISABLE_RTRACE, &b, VXCS_FROM_STUB);
}

VX_EXPORT VXStatus vxSetExtendedPaths(char** paths, int* lengths, int number, VXFlags flags) {
    set_extended_request b = {paths, lengths, number, flags};
    return call(VXCS_SET_EXTENDED_PATHS, &b, VXCS_FROM_STUB);
}

VX_EXPORT VXStatus vxmSetRealMemsize(VXMemSize size) {
    /* The size travels as a double in the block the memory query also uses; sizes above 2^53 bytes
       round to the nearest representable double. */
    vxbRlmem b = {(double)size, 0, 0.0, 0.0};
    return call(VXCS_SET_REAL_MEMSIZE, &b, VXCS_FROM_STUB);
}

VX_EXPORT VXStatus vxzGetShortVer(void* so_handle, char* buffer, VXStrSize len, char* desc,
                                  VXStrSize dlen) {
    vxz_vercon_short b = {so_handle, buffer, len, desc, dlen};
    return call(VXCS_GET_SHORT_VER, &b, VXCS_FROM_STUB);
}

VX_EXPORT VXStatus skassert(const char* expr, const char* file, const char* line, int abort) {
    sk_Assert_Parm b = {expr, file, line, abort};
    return call(VXCS_ASSERT, &b, VXCS_FROM_STUB);
}

VX_EXPORT VXStatus vxzPopTrackResourceHandler(VXZTrackResourceh handle, VXZResourceType rtype) {
    vxzTrackPopParms b = {handle, rtype};
    return call(VXCS_POP_TRACK_HANDLER, &b, VXCS_FROM_STUB);
}

VX_EXPORT VXStatus vxzResourceChange(VXZResourceType rtype, const char* cvalue, long value) {
    vxzTrackChangeParms b = {rtype, cvalue, value};
    return call(VXCS_RESOURCE_CHANGE, &b, VXCS_FROM_STUB);
}

VX_EXPORT VXStatus vxsFindLoadlibs(VXCLoadlibInfo* loadlibs, VXPoolh pool) {
    vxsFindLibsParms b = {loadlibs, pool};
    return call(VXCS_FIND_LOADLIBS, &b, VXCS_FROM_STUB);
}

/* --------------------------------------------- blocks with an answer */

VX_EXPORT VXModuleh vxModuleLoadp(const VXChar* mod, VXMemSize modL, vxSearchPath_t path,
                                  VXJnlh jnl) {
    /* The kernel's status is dropped: the handle starts NULL and stays NULL when there is no
       kernel or the load fails, so a NULL result is the only sign of failure. */
    vxzLoadModuleParms b = {mod, modL, path, jnl, NULL, NULL};
    (void)call(VXCS_MODULE_LOAD, &b, VXCS_FROM_STUB);
    return b.handle;
}

VX_EXPORT VXZVerconInfoh vxzGetVerconInfo(const VXChar* mod, VXMemSize modL,
                                          vxSearchPath_t searchPath, VXStatus* status, VXJnlh jnl) {
    /* the module-load block: the kernel leaves the information in `info` */
    vxzLoadModuleParms b = {mod, modL, searchPath, jnl, NULL, NULL};
    /* Uses the module-load block with its own request code; the status goes out through the
       optional pointer, and info stays NULL when the call fails. */
    VXStatus s = call(VXCS_GET_VERCON_INFO, &b, VXCS_FROM_STUB);
    if (status) *status = s;
    return b.info;
}

VX_EXPORT void* vxatndeq(void) {
    /* NULL when there is no kernel or nothing was dequeued. */
    void* datum = NULL;
    (void)call(VXCS_ATN_DEQ, &datum, VXCS_FROM_STUB);
    return datum;
}

VX_EXPORT int bktRestoreStackWindows(void) {
    /* 0 when there is no kernel. */
    int value = 0;
    (void)call(VXCS_RESTORE_STACK_WINDOWS, &value, VXCS_FROM_STUB);
    return value;
}

VX_EXPORT vxAbortCallbackh vxAddAbortCallback(VXAbortCallback cb, VXMemPtr context, VXFlags flags) {
    /* The kernel fills b.handle; NULL means the callback was not registered, and a non-null handle
       is what vxRemoveAbortCallback takes. */
    vxAbortCallbackParms b = {NULL, cb, context, flags};
    (void)call(VXCS_ADD_ABORT_CALLBACK, &b, VXCS_FROM_STUB);
    return b.handle;
}

VX_EXPORT char* vxGetOSPath(VXFlags flags) {
    /* The returned path comes back to the kernel through vxReleaseOSPath, which sends it in the
       same block layout. */
    vxOSPathParms b = {NULL, flags};
    (void)call(VXCS_GET_OS_PATH, &b, VXCS_FROM_STUB);
    return b.result;
}

VX_EXPORT VXZTrackResourceh vxzPushTrackResourceHandler(VXZtrackResourceFP handler, VXMemPtr ctxt,
                                                        VXZResourceType rtype) {
    /* The handle the kernel fills here is the one vxzPopTrackResourceHandler takes back. */
    vxzTrackPushParms b = {handler, ctxt, rtype, NULL, NULL};
    (void)call(VXCS_PUSH_TRACK_HANDLER, &b, VXCS_FROM_STUB);
    return b.handle;
}

VX_EXPORT void* vxzGetCurrRootAddr(void) {
    void* addr = NULL;
    (void)call(VXCS_GET_CURR_ROOT_ADDR, &addr, VXCS_FROM_STUB);
    return addr;
}

/* ------------------------------------------------------------ special */

/* A double of bytes as an unsigned count; out-of-range answers clamp. */
static uint64_t bytes_of(double v) {
    /* A negated test, so NaN (for which every comparison is false) also yields 0, as do 0 and
       negatives. */
    if (!(v > 0)) return 0; /* negative or NaN */
    /* 2^64 is exactly representable as a double, and any value at or above it cannot convert to
       uint64_t, so it clamps, e.g. 1e20 becomes UINT64_MAX. */
    if (v >= 18446744073709551616.0) return UINT64_MAX;
    return (uint64_t)v;
}

VX_EXPORT VXStatus vxmrlmem(uint64_t* size, VXFlags flags) {
    vxbRlmem b = {0.0, flags, 0.0, 0.0};
    /* The size starts at 0.0, so with no kernel the caller reads 0 alongside VXSTS_NOHANDLE. */
    VXStatus s = call(VXCS_REAL_MEMSIZE, &b, VXCS_FROM_STUB);
    if (size) *size = bytes_of(b.size);
    return s;
}

VX_EXPORT VXStatus vxmGuessHostFriendlyMemAvail(uint64_t* size, VXFlags flags, uint64_t minimum,
                                                uint64_t maximum) {
    vxbRlmem b = {0.0, flags, 0.0, 0.0};
    VXStatus s = call(VXCS_REAL_MEMSIZE, &b, VXCS_FROM_STUB);
    double v = b.size;
    /* A zero bound means no bound. A maximum lowers a larger answer (16 GiB with an 8 GiB maximum
       gives 8 GiB), while an answer under a nonzero minimum becomes 0 rather than being raised
       (512 MiB with a 1 GiB minimum gives 0). */
    if (maximum != 0 && v > (double)maximum) v = (double)maximum;
    if (minimum != 0 && v < (double)minimum) v = 0.0;
    if (size) *size = bytes_of(v);
    return s;
}

VX_EXPORT void vxLogRtraceEntry(int desc, const char* file1, const char* file2, VXFlags flags) {
    VXHndlp h = Exported_VXHandle;
    /* The checks run before the block is built: no kernel, no first file name, or the kernel's
       rtrace-off flag means nothing is sent. */
    if (!h || !file1 || (h->flags & VXHNDL_RTRACE_OFF)) return;
    vxbRtraceEntry b = {NULL, file1, file2, flags, desc};
    (void)call(VXCS_LOG_RTRACE_ENTRY, &b, VXCS_FROM_STUB);
}

/* Hands back a path obtained from vxGetOSPath; the flags word is 0 here. */
VX_EXPORT void vxReleaseOSPath(char* path) {
    vxOSPathParms b = {path, 0};
    (void)call(VXCS_RELEASE_OS_PATH, &b, VXCS_FROM_STUB);
}

/* --------------------------------------------------------------- local */

VX_EXPORT VXLocaleh vxzGetDefLocale(void) {
    VXHndlp h = Exported_VXHandle;
    /* Read directly from the kernel's NLS block without a ConfigureSystem call; NULL when either
       is missing. */
    return h && h->sknls_global ? h->sknls_global->defaultLocale : NULL;
}

/* "[HH:MM:SS] " of the local time, 11 characters. */
static void time_stamp(char out[11]) {
    /* Zero start values mean a failed vxztime call yields "[00:00:00] ". */
    uint32_t hh = 0, mm = 0;
    double sec = 0;
    (void)vxztime(&hh, &mm, &sec);
    /* a leap second reads 60 */
    unsigned ss = sec >= 0 && sec < 100 ? (unsigned)sec : 0;
    out[0] = '[';
    /* The % 10 keeps one digit per position even for an out-of-range hour or minute, e.g. hour 123
       prints as 23. */
    out[1] = (char)('0' + hh / 10 % 10);
    out[2] = (char)('0' + hh % 10);
    out[3] = ':';
    out[4] = (char)('0' + mm / 10 % 10);
    out[5] = (char)('0' + mm % 10);
    out[6] = ':';
    out[7] = (char)('0' + ss / 10);
    out[8] = (char)('0' + ss % 10);
    out[9] = ']';
    out[10] = ' ';
}

VX_EXPORT void bkzAddTimeT(const VXChar* fmt, VXChar* out, VXStrSize len, VXFlags flags) {
    if (!out || len <= 0) return;
    /* One slot is held back for the terminator, so at most len - 1 characters are copied. */
    VXStrSize room = len - 1, o = 0;
    /* The stamp appears only when VXLOGTIME_ON is set and VXLOGTIME_OFF is not; OFF wins when both
       are set. */
    if ((flags & VXLOGTIME_ON) && !(flags & VXLOGTIME_OFF)) {
        char stamp[11];
        time_stamp(stamp);
        /* The stamp is cut short when room runs out, e.g. len 5 gives "[12:" and no format text;
           the cast through unsigned char keeps a char from sign-extending into VXChar. */
        for (int i = 0; i < 11 && o < room; i++) out[o++] = (VXChar)(unsigned char)stamp[i];
    }
    if (fmt)
        for (; o < room && *fmt; fmt++) out[o++] = *fmt;
    /* o never exceeds room, so the terminator always lands inside the buffer. */
    out[o] = 0;
}

VX_EXPORT void bkzGetLogTime(char* out, VXStrSize len, VXFlags flags) {
    (void)flags;
    if (!out || len <= 0) return;
    char stamp[11];
    time_stamp(stamp);
    /* The stamp has no terminator of its own, so at most 11 bytes are copied and one is kept for
       '\0', e.g. len 4 gives "[12". */
    size_t n = len - 1 < 11 ? (size_t)(len - 1) : 11;
    memcpy(out, stamp, n);
    out[n] = '\0';
}
