/* Journal front ends and message-formatting entry points. */
#include "vxhost/vxjnlapi.h"
#include "vx/vxnls.h"
#include "vxhost/vxhandle.h"

/* ------------------------------------------------------ journal front ends */

VX_EXPORT VXStatus vxlMessageToBuf(VXJnlh jnl, const VXChar* fmt, VXStrSize fmtL, VXChar* msg,
                                   VXStrSize msgL, VXStrSize* cnvL, ...) {
    /* The journal does the work through its own method table; this wrapper only collects the
       variable arguments into a va_list and ends it after the method returns, so the method must
       not keep the list. */
    if (!jnl) return VXSTS_INVALID;
    va_list ap;
    va_start(ap, cnvL);
    VXStatus s = jnl->messageToBuf(jnl, fmt, fmtL, msg, msgL, cnvL, ap);
    va_end(ap);
    return s;
}

VX_EXPORT VXStatus vxlMessageToJnl(VXJnlh jnl, VXSeverity sev, const VXChar* fmt, VXStrSize fmtL,
                                   ...) {
    /* A null journal is refused before any argument is read. */
    if (!jnl) return VXSTS_INVALID;
    va_list ap;
    va_start(ap, fmtL);
    VXStatus s = jnl->messageToJnl(jnl, sev, fmt, fmtL, ap);
    va_end(ap);
    return s;
}

VX_EXPORT VXStatus vxlStatusToBuf(VXJnlh jnl, VXStatus status, VXChar* msg, VXStrSize msgL,
                                  VXStrSize* cnvL, ...) {
    /* Same pattern for status messages: the status code selects the text, and the trailing
       arguments fill it. */
    if (!jnl) return VXSTS_INVALID;
    va_list ap;
    va_start(ap, cnvL);
    VXStatus s = jnl->statusToBuf(jnl, status, msg, msgL, cnvL, ap);
    va_end(ap);
    return s;
}

VX_EXPORT VXStatus vxlStatusToJnl(VXJnlh jnl, VXSeverity sev, VXStatus status, ...) {
    /* Here the va_list starts after the status, the last named parameter. */
    if (!jnl) return VXSTS_INVALID;
    va_list ap;
    va_start(ap, status);
    VXStatus s = jnl->statusToJnl(jnl, sev, status, ap);
    va_end(ap);
    return s;
}

/* A null journal gives a NULL locale instead of an error status. */
VX_EXPORT VXLocaleh vxlGetLocale(VXJnlh jnl) { return jnl ? jnl->getLocale(jnl) : NULL; }

/* ---------------------------------------------------- formatting entries */

/* The formatting entries of kernel k, or null. */
static const SKZStubs_S* stubs_of(VXHndlp k) { return k && k->sk ? &k->sk->skCommon.skzStubs : NULL; }

/* The kernel whose formatter serves `locale`: its NLS extension's kernel,
 * or the process's kernel when no locale is given. */
static VXHndlp kernel_for(VXLocaleh locale) {
    /* A null locale means the process kernel; a locale without an NLS extension yields NULL, which
       later becomes VXSTS_NOHANDLE or a NULL result. */
    if (!locale) return Exported_VXHandle;
    return locale->vxnls ? locale->vxnls->ext.hndl : NULL;
}

/* A null info block is treated the same as a null locale. */
static VXHndlp kernel_for_info(VXZFmtInfop info) {
    return kernel_for(info ? info->locale : NULL);
}

/* The process kernel's NLS block, when it has one. */
static SKNLS_GLOBAL_S* nls_block(void) {
    /* NULL before a boot or when the kernel has no NLS block. */
    VXHndlp h = Exported_VXHandle;
    return h ? h->sknls_global : NULL;
}

VX_EXPORT VXZCapturedp vxzCaptureV(VXHndlp hndl, VXPoolh pool, VXStatus status, va_list args) {
    /* NULL when there is no kernel, no kernel common block, or no capture entry; callers cannot
       tell these cases apart. */
    const SKZStubs_S* e = stubs_of(hndl);
    return e && e->CaptureV ? e->CaptureV(hndl, pool, status, args) : NULL;
}

VX_EXPORT VXZCapturedp vxzCapture(VXHndlp hndl, VXPoolh pool, VXStatus status, ...) {
    va_list ap;
    va_start(ap, status);
    VXZCapturedp r = vxzCaptureV(hndl, pool, status, ap);
    va_end(ap);
    return r;
}

/* Unlike the render helpers, this keeps two failures apart: no kernel gives VXSTS_NOHANDLE, a
   kernel without a formatter gives VXSTS_UNSUPPORTED. */
static VXStatus format_with(VXHndlp k, VXZFmtInfop info, const VXChar* fmt, VXStrSize fmtL,
                            VXChar* dest, VXStrSize destL, VXStrSize* cnvL, va_list args) {
    const SKZStubs_S* e = stubs_of(k);
    if (!e) return VXSTS_NOHANDLE;
    if (!e->FormatBuffV) return VXSTS_UNSUPPORTED;
    return e->FormatBuffV(k, info, fmt, fmtL, dest, destL, cnvL, NULL, args);
}

VX_EXPORT VXStatus vxzFormatBuffV(VXLocaleh locale, const VXChar* fmt, VXStrSize fmtL,
                                  VXChar* dest, VXStrSize destL, VXStrSize* cnvL, va_list args) {
    /* A stack info block carrying only the locale, which may be null; the other fields are zero. */
    VXZFmtInfo_S info = {locale, 0, 0};
    return format_with(kernel_for(locale), &info, fmt, fmtL, dest, destL, cnvL, args);
}

VX_EXPORT VXStatus vxzFormatBuff(VXLocaleh locale, const VXChar* fmt, VXStrSize fmtL, VXChar* dest,
                                 VXStrSize destL, VXStrSize* cnvL, ...) {
    va_list ap;
    va_start(ap, cnvL);
    VXStatus s = vxzFormatBuffV(locale, fmt, fmtL, dest, destL, cnvL, ap);
    va_end(ap);
    return s;
}

VX_EXPORT VXStatus vxzFormat2BuffV(VXZFmtInfop fmtinfo, const VXChar* fmt, VXStrSize fmtL,
                                   VXChar* dest, VXStrSize destL, VXStrSize* cnvL, va_list args) {
    /* The caller's info block goes through unchanged, null included. */
    return format_with(kernel_for_info(fmtinfo), fmtinfo, fmt, fmtL, dest, destL, cnvL, args);
}

VX_EXPORT VXStatus vxzFormat2Buff(VXZFmtInfop fmtinfo, const VXChar* fmt, VXStrSize fmtL,
                                  VXChar* dest, VXStrSize destL, VXStrSize* cnvL, ...) {
    va_list ap;
    va_start(ap, cnvL);
    VXStatus s = vxzFormat2BuffV(fmtinfo, fmt, fmtL, dest, destL, cnvL, ap);
    va_end(ap);
    return s;
}

static VXZRenderedp render_with(VXHndlp k, VXZFmtInfop info, VXPoolh pool, VXZCapturedp captured) {
    const SKZStubs_S* e = stubs_of(k);
    /* A NULL result covers both a missing kernel and a missing render entry. */
    return e && e->Render ? e->Render(k, info, pool, captured) : NULL;
}

VX_EXPORT VXZRenderedp vxzRender(VXLocaleh locale, VXPoolh pool, VXZCapturedp captured) {
    VXZFmtInfo_S info = {locale, 0, 0};
    return render_with(kernel_for(locale), &info, pool, captured);
}

VX_EXPORT VXZRenderedp vxzRender2(VXZFmtInfop fmtinfo, VXPoolh pool, VXZCapturedp captured) {
    return render_with(kernel_for_info(fmtinfo), fmtinfo, pool, captured);
}

static VXZRenderedp render_fmt_with(VXHndlp k, VXZFmtInfop info, VXPoolh pool, const VXChar* fmt,
                                    VXStrSize fmtL, va_list args) {
    const SKZStubs_S* e = stubs_of(k);
    /* Same NULL-on-missing rule for rendering straight from a format. */
    return e && e->RenderFmtV ? e->RenderFmtV(k, info, pool, fmt, fmtL, args) : NULL;
}

VX_EXPORT VXZRenderedp vxzRenderFmtV(VXLocaleh locale, VXPoolh pool, const VXChar* fmt,
                                     VXStrSize fmtL, va_list args) {
    VXZFmtInfo_S info = {locale, 0, 0};
    return render_fmt_with(kernel_for(locale), &info, pool, fmt, fmtL, args);
}

VX_EXPORT VXZRenderedp vxzRenderFmt(VXLocaleh locale, VXPoolh pool, const VXChar* fmt,
                                    VXStrSize fmtL, ...) {
    va_list ap;
    va_start(ap, fmtL);
    VXZRenderedp r = vxzRenderFmtV(locale, pool, fmt, fmtL, ap);
    va_end(ap);
    return r;
}

VX_EXPORT VXZRenderedp vxzRender2FmtV(VXZFmtInfop fmtinfo, VXPoolh pool, const VXChar* fmt,
                                      VXStrSize fmtL, va_list args) {
    return render_fmt_with(kernel_for_info(fmtinfo), fmtinfo, pool, fmt, fmtL, args);
}

VX_EXPORT VXZRenderedp vxzRender2Fmt(VXZFmtInfop fmtinfo, VXPoolh pool, const VXChar* fmt,
                                     VXStrSize fmtL, ...) {
    va_list ap;
    va_start(ap, fmtL);
    VXZRenderedp r = vxzRender2FmtV(fmtinfo, pool, fmt, fmtL, ap);
    va_end(ap);
    return r;
}

static VXStatus status_with(VXHndlp k, VXZFmtInfop info, VXStatus status, VXChar* dest,
                            VXStrSize destL, VXStrSize* cnvL, va_list args) {
    const SKZStubs_S* e = stubs_of(k);
    if (!e) return VXSTS_NOHANDLE;
    if (!e->StatusBuffV) return VXSTS_UNSUPPORTED;
    return e->StatusBuffV(k, info, status, dest, destL, cnvL, args);
}

VX_EXPORT VXStatus vxzStatusBuffV(VXLocaleh locale, VXStatus status, VXChar* dest,
                                  VXStrSize destL, VXStrSize* cnvL, va_list args) {
    /* The kernel is chosen first, so a locale without an NLS extension fails here before any
       default is looked up. */
    VXHndlp k = kernel_for(locale);
    if (!k) return VXSTS_NOHANDLE;
    VXZFmtInfo_S info = {locale, 0, 0};
    /* With no locale the default from the process NLS block is filled in; a block without a
       default fails, and with no block at all the formatter gets a null locale. */
    if (!locale) {
        SKNLS_GLOBAL_S* g = nls_block();
        if (g) {
            if (!g->defaultLocale) return VXSTS_NOHANDLE;
            info.locale = g->defaultLocale;
        }
    }
    return status_with(k, &info, status, dest, destL, cnvL, args);
}

VX_EXPORT VXStatus vxzStatusBuff(VXLocaleh locale, VXStatus status, VXChar* dest, VXStrSize destL,
                                 VXStrSize* cnvL, ...) {
    va_list ap;
    va_start(ap, cnvL);
    VXStatus s = vxzStatusBuffV(locale, status, dest, destL, cnvL, ap);
    va_end(ap);
    return s;
}

VX_EXPORT VXStatus vxzStatus2BuffV(VXZFmtInfop fmtinfo, VXStatus status, VXChar* dest,
                                   VXStrSize destL, VXStrSize* cnvL, va_list args) {
    /* The kernel comes from the caller's info before any default is filled in, so a missing locale
       always means the process kernel. */
    VXHndlp k = kernel_for_info(fmtinfo);
    if (!k) return VXSTS_NOHANDLE;
    VXZFmtInfo_S own = {NULL, 0, 0};
    VXZFmtInfop info = fmtinfo;
    /* The default locale is applied to the caller's own block when one was given, or to a local
       block when fmtinfo is null, so the formatter never sees a null info pointer once an NLS
       block exists. */
    if (!fmtinfo || !fmtinfo->locale) {
        SKNLS_GLOBAL_S* g = nls_block();
        if (g) {
            if (!g->defaultLocale) return VXSTS_NOHANDLE;
            if (fmtinfo)
                fmtinfo->locale = g->defaultLocale; /* the caller keeps it */
            else {
                own.locale = g->defaultLocale;
                info = &own;
            }
        }
    }
    return status_with(k, info, status, dest, destL, cnvL, args);
}

VX_EXPORT VXStatus vxzStatus2Buff(VXZFmtInfop fmtinfo, VXStatus status, VXChar* dest,
                                  VXStrSize destL, VXStrSize* cnvL, ...) {
    va_list ap;
    va_start(ap, cnvL);
    VXStatus s = vxzStatus2BuffV(fmtinfo, status, dest, destL, cnvL, ap);
    va_end(ap);
    return s;
}
