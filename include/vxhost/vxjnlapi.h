/* Journal front ends and the message-formatting entry points.
 *
 * The vxl* front ends hand their variable arguments to the journal's own
 * operation. The vxz* entry points call the formatting entries of a
 * kernel's host part: the locale's kernel when a locale (or a record with
 * one) is given, else the process's kernel. Without a kernel they answer
 * 0x803fc009 or null; a missing entry answers 0x803fc004 or null. */
#ifndef VXHOST_VXJNLAPI_H
#define VXHOST_VXJNLAPI_H

#include "vx/vxhost.h"

VX_EXTERN_C_BEGIN

VX_EXPORT VXStatus vxlMessageToBuf(VXJnlh jnl, const VXChar* fmt, VXStrSize fmtL, VXChar* msg,
                                   VXStrSize msgL, VXStrSize* cnvL, ...);
VX_EXPORT VXStatus vxlMessageToJnl(VXJnlh jnl, VXSeverity sev, const VXChar* fmt, VXStrSize fmtL,
                                   ...);
VX_EXPORT VXStatus vxlStatusToBuf(VXJnlh jnl, VXStatus status, VXChar* msg, VXStrSize msgL,
                                  VXStrSize* cnvL, ...);
VX_EXPORT VXStatus vxlStatusToJnl(VXJnlh jnl, VXSeverity sev, VXStatus status, ...);
VX_EXPORT VXLocaleh vxlGetLocale(VXJnlh jnl);

VX_EXPORT VXZCapturedp vxzCapture(VXHndlp hndl, VXPoolh pool, VXStatus status, ...);
VX_EXPORT VXZCapturedp vxzCaptureV(VXHndlp hndl, VXPoolh pool, VXStatus status, va_list args);

VX_EXPORT VXStatus vxzFormatBuff(VXLocaleh locale, const VXChar* fmt, VXStrSize fmtL, VXChar* dest,
                                 VXStrSize destL, VXStrSize* cnvL, ...);
VX_EXPORT VXStatus vxzFormatBuffV(VXLocaleh locale, const VXChar* fmt, VXStrSize fmtL,
                                  VXChar* dest, VXStrSize destL, VXStrSize* cnvL, va_list args);
VX_EXPORT VXZRenderedp vxzRender(VXLocaleh locale, VXPoolh pool, VXZCapturedp captured);
VX_EXPORT VXZRenderedp vxzRenderFmt(VXLocaleh locale, VXPoolh pool, const VXChar* fmt,
                                    VXStrSize fmtL, ...);
VX_EXPORT VXZRenderedp vxzRenderFmtV(VXLocaleh locale, VXPoolh pool, const VXChar* fmt,
                                     VXStrSize fmtL, va_list args);
VX_EXPORT VXStatus vxzStatusBuff(VXLocaleh locale, VXStatus status, VXChar* dest, VXStrSize destL,
                                 VXStrSize* cnvL, ...);
VX_EXPORT VXStatus vxzStatusBuffV(VXLocaleh locale, VXStatus status, VXChar* dest,
                                  VXStrSize destL, VXStrSize* cnvL, va_list args);

VX_EXPORT VXStatus vxzFormat2Buff(VXZFmtInfop fmtinfo, const VXChar* fmt, VXStrSize fmtL,
                                  VXChar* dest, VXStrSize destL, VXStrSize* cnvL, ...);
VX_EXPORT VXStatus vxzFormat2BuffV(VXZFmtInfop fmtinfo, const VXChar* fmt, VXStrSize fmtL,
                                   VXChar* dest, VXStrSize destL, VXStrSize* cnvL, va_list args);
VX_EXPORT VXZRenderedp vxzRender2(VXZFmtInfop fmtinfo, VXPoolh pool, VXZCapturedp captured);
VX_EXPORT VXZRenderedp vxzRender2Fmt(VXZFmtInfop fmtinfo, VXPoolh pool, const VXChar* fmt,
                                     VXStrSize fmtL, ...);
VX_EXPORT VXZRenderedp vxzRender2FmtV(VXZFmtInfop fmtinfo, VXPoolh pool, const VXChar* fmt,
                                      VXStrSize fmtL, va_list args);
/* A record without a locale receives the kernel's default locale. */
VX_EXPORT VXStatus vxzStatus2Buff(VXZFmtInfop fmtinfo, VXStatus status, VXChar* dest,
                                  VXStrSize destL, VXStrSize* cnvL, ...);
VX_EXPORT VXStatus vxzStatus2BuffV(VXZFmtInfop fmtinfo, VXStatus status, VXChar* dest,
                                   VXStrSize destL, VXStrSize* cnvL, va_list args);

VX_EXTERN_C_END

#endif
