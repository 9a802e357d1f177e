/* Host-service stubs: each packs its arguments (into a block on its stack
 * where needed) and calls ConfigureSystem(code, context, flags) of the
 * process's kernel, answering the status or what the kernel left in the
 * block. Before a boot (no kernel handle) status stubs answer 0x803fc009,
 * answer stubs null or 0, and the others do nothing. */
#ifndef VXHOST_VXSTUBS_H
#define VXHOST_VXSTUBS_H

#include "vx/vxhostsvc.h"

VX_EXTERN_C_BEGIN

typedef void (*VXAttentionNotifyFP)(void* context);
typedef VXStatus (*ExtRtraceQueue)(vxbRtraceEntry* entry);
typedef void (*vxbIncPerfCB)(int counter, int64_t increment);
typedef void* (*GetCurrRoot)(void);

/* The caller's context and flags (with VXCS_FROM_STUB added). */
VX_EXPORT VXStatus vxtConfigureSignals(void* context, VXFlags flags);
VX_EXPORT VXStatus vxbStartVXAT(void* context, VXFlags flags);
VX_EXPORT VXStatus vxbLogStatMessage(void* context, VXFlags flags);
VX_EXPORT VXStatus vxbProcessVXATcommand(void* context, VXFlags flags);
VX_EXPORT VXStatus vxbProcessVXATrequest(void* context, VXFlags flags);
VX_EXPORT VXStatus vxzSetSupVerNum(void* context, VXFlags flags);

/* One argument passed as the context. */
VX_EXPORT VXStatus vxzstats(VXZ_Stats_Info* stats);
VX_EXPORT VXStatus vxzSetDefaultLocale(VXLocaleh locale);
VX_EXPORT VXStatus vxzGetIOCount(void* counts);
VX_EXPORT VXStatus vxlSetLogLoc(void* location);
VX_EXPORT VXStatus vxatnenq(void* datum);
VX_EXPORT VXStatus vxtChangeMethods(vxtMethods_t* methods);
VX_EXPORT VXStatus vxtGetExcSupport(vxtExcSupport_t* support);
VX_EXPORT VXStatus vxtSetAsyncThreadId(void* thread);
VX_EXPORT VXStatus vxtSetSignalHandlers(void* handlers);
VX_EXPORT VXStatus bktThreadInit(void* thread);
VX_EXPORT VXStatus vxRemoveAbortCallback(vxAbortCallbackh handle);
VX_EXPORT VXStatus vxInvokeAbortCallbacks(const char* outputFile);
/* These two and vxtMaskAllFPExceptions answer 0x803fc009 before a boot. */
VX_EXPORT VXStatus vxtSaveFPControl(vx_saved_fp_mask* mask);
VX_EXPORT VXStatus vxtRestoreFPControl(vx_saved_fp_mask* mask);

VX_EXPORT void skSetAttentionNotify(VXAttentionNotifyFP routine);
VX_EXPORT void vxSetExternalRtrace(ExtRtraceQueue callback);
VX_EXPORT void vxbRtraceReleaseEntry(vxbRtraceEntry* entry);
VX_EXPORT void vxbRegisterPerfmon(vxbIncPerfCB callback);
VX_EXPORT void vxzSetCurrRootCB(GetCurrRoot callback);
/* The exit code, widened to pointer width, is the context. */
VX_EXPORT void vxexit(int code);

/* No argument. */
VX_EXPORT VXStatus vxzSetEncodings(void);
VX_EXPORT VXStatus vxtResetMethods(void);
VX_EXPORT VXStatus vxtClearAsyncThreadid(void);
VX_EXPORT VXStatus vxtClearSignalHandlers(void);
VX_EXPORT VXStatus vxtSetPthreadId(void);
VX_EXPORT VXStatus vxtMaskAllFPExceptions(void);
VX_EXPORT void bktSetupThreadStackGuar(void);
VX_EXPORT void vxbSetIsNative(void);
VX_EXPORT void vxbClearIsNative(void);
/* 0 whatever the kernel answers. */
VX_EXPORT int vxtInitializeVXSignalHandlers(void);

/* A block built from the arguments. */
VX_EXPORT VXStatus vxbLogTraceMessage(const VXChar* fmt, void* message, VXFlags flags);
VX_EXPORT VXStatus vxbEnableRtrace(VXFlags flags, void* info);
VX_EXPORT VXStatus vxbDisableRtrace(VXFlags flags, void* info);
VX_EXPORT VXStatus vxSetExtendedPaths(char** paths, int* lengths, int number, VXFlags flags);
VX_EXPORT VXStatus vxmSetRealMemsize(VXMemSize size);
VX_EXPORT VXStatus vxzGetShortVer(void* so_handle, char* buffer, VXStrSize len, char* desc,
                                  VXStrSize dlen);
VX_EXPORT VXStatus skassert(const char* expr, const char* file, const char* line, int abort);
VX_EXPORT VXStatus vxzPopTrackResourceHandler(VXZTrackResourceh handle, VXZResourceType rtype);
VX_EXPORT VXStatus vxzResourceChange(VXZResourceType rtype, const char* cvalue, long value);
VX_EXPORT VXStatus vxsFindLoadlibs(VXCLoadlibInfo* loadlibs, VXPoolh pool);

/* A block whose answer is returned. */
VX_EXPORT VXModuleh vxModuleLoadp(const VXChar* mod, VXMemSize modL, vxSearchPath_t path,
                                  VXJnlh jnl);
/* *status (when not null) receives the kernel's status. */
VX_EXPORT VXZVerconInfoh vxzGetVerconInfo(const VXChar* mod, VXMemSize modL,
                                          vxSearchPath_t searchPath, VXStatus* status, VXJnlh jnl);
VX_EXPORT void* vxatndeq(void);
VX_EXPORT int bktRestoreStackWindows(void);
VX_EXPORT vxAbortCallbackh vxAddAbortCallback(VXAbortCallback cb, VXMemPtr context, VXFlags flags);
VX_EXPORT char* vxGetOSPath(VXFlags flags);
VX_EXPORT VXZTrackResourceh vxzPushTrackResourceHandler(VXZtrackResourceFP handler, VXMemPtr ctxt,
                                                        VXZResourceType rtype);
VX_EXPORT void* vxzGetCurrRootAddr(void);

/* Real memory size in bytes (code 46); the host-friendly guess caps it at
 * `maximum` and answers 0 below `minimum` (a bound of 0 is no bound). */
VX_EXPORT VXStatus vxmrlmem(uint64_t* size, VXFlags flags);
VX_EXPORT VXStatus vxmGuessHostFriendlyMemAvail(uint64_t* size, VXFlags flags, uint64_t minimum,
                                                uint64_t maximum);
/* Nothing when file1 is null or the kernel's VXHNDL_RTRACE_OFF flag is set. */
VX_EXPORT void vxLogRtraceEntry(int desc, const char* file1, const char* file2, VXFlags flags);
VX_EXPORT void vxReleaseOSPath(char* path);

/* Local: the kernel's default locale (null without one). */
VX_EXPORT VXLocaleh vxzGetDefLocale(void);
/* With flags 0x20000 and without 0x200000, "[HH:MM:SS] " (local time) goes
 * before fmt. The result is cut to len characters, terminator included. */
VX_EXPORT void bkzAddTimeT(const VXChar* fmt, VXChar* out, VXStrSize len, VXFlags flags);
/* "[HH:MM:SS] " and a NUL, cut to len bytes. */
VX_EXPORT void bkzGetLogTime(char* out, VXStrSize len, VXFlags flags);

#define VXLOGTIME_ON 0x20000u
#define VXLOGTIME_OFF 0x200000u

VX_EXTERN_C_END

#endif
