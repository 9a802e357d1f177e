/* Conversions between kernel text and byte text through the kernel's
 * pipelines.
 *
 * Probing forms ask the pipeline for the size with an empty destination,
 * then convert into a buffer of that size; measuring forms ask the NLS
 * extension's measuring operation first. Either hands the pipeline the
 * capacity without the terminator unit, so the terminator always lands
 * inside the block, and keeps a new buffer to itself until the conversion
 * is done, so a failed allocation leaves the caller's destination as it
 * was. */
#include <string.h>

#include "cpr_private.h"

/* Picks a standard pipeline from the kernel's NLS globals. For the native directions it takes the
   first non-null of the listed candidates; for UTF-8 it takes the single pipeline. Missing globals
   or a missing pipeline give VXSTS_NO_NLS. Callers here never destroy these pipelines. */
VXNLSPipelineh cpr_std_pipe(CprStdPipe which, VXStatus* st)
{
    VXHndlp h = cpr_kernel();
    const SKNLS_GLOBAL_S* g;
    VXNLSPipelineh p = NULL;
    int i;

    if (h == NULL) {
        *st = VXSTS_NOHANDLE;
        return NULL;
    }
    g = h->sknls_global;
    if (g != NULL) {
        switch (which) {
        case CPR_VXCHAR_TO_NATIVE:
            for (i = 0; i < 3 && p == NULL; ++i)
                p = g->vxcharToNative[i];
            break;
        case CPR_NATIVE_TO_VXCHAR:
            for (i = 0; i < 2 && p == NULL; ++i)
                p = g->nativeToVxchar[i];
            break;
        case CPR_VXCHAR_TO_UTF8: p = g->vxcharToUtf8; break;
        case CPR_UTF8_TO_VXCHAR: p = g->utf8ToVxchar; break;
        }
    }
    *st = p != NULL ? VX_OK : VXSTS_NO_NLS;
    return p;
}

/* Converts into a caller's buffer of cap bytes, writing no terminator. On VXSTS_BUFFER_FULL,
   *needed carries the pipeline's reported length, or cap + 1 when none is reported. Both outputs
   are zeroed first, so every early return leaves them defined. */
VXStatus cpr_native_put(char* dest, size_t cap, const VXChar* src, size_t srcL, size_t* written,
                        size_t* needed)
{
    VXNLSTransOpts opts;
    VXMemSize done = 0;
    VXStatus st;
    VXNLSPipelineh p = cpr_std_pipe(CPR_VXCHAR_TO_NATIVE, &st);

    *written = 0;
    *needed = 0;
    if (p == NULL)
        return st;
    /* An empty source succeeds with nothing written, even when dest is null. */
    if (srcL == 0)
        return VX_OK;
    if (src == NULL || (dest == NULL && cap != 0))
        return VXSTS_INVALID;
    memset(&opts, 0, sizeof opts);
    st = p->Transcode(p, src, (VXMemSize)srcL * sizeof(VXChar), dest, cap, &done, &opts);
    *written = (size_t)done;
    if (st == VXSTS_BUFFER_FULL)
        *needed = (opts.err.status & VXNLS_TERR_NEEDL) ? (size_t)opts.err.needL : cap + 1;
    return st;
}

/* *destL is the capacity on entry and the number of bytes written on return, including when the
   buffer was too small. */
VX_EXPORT VXStatus cpr_toNstring2(char* dest, size_t* destL, const VXChar* src, VXStrSize srcL)
{
    size_t written = 0, needed = 0;
    VXStatus st;

    if (destL == NULL || srcL < 0)
        return VXSTS_INVALID;
    st = cpr_native_put(dest, *destL, src, (size_t)srcL, &written, &needed);
    *destL = written;
    return st;
}

/* ----------------------------------------------------------------- probe */

typedef enum PipeSource { STD_PIPE, TO_VXCHAR, FROM_VXCHAR } PipeSource;

/* The pipeline of a conversion: standard, or made for the call. */
static VXNLSPipelineh get_pipe(PipeSource src, CprStdPipe std, NLScei cei, VXStatus* st)
{
    VXHndlp h = cpr_kernel();
    VXNLSExth nls;
    VXNLSPipelineh p;

    /* STD_PIPE returns a kernel-owned pipeline. The other two sources build one for cei through
       the NLS extension, and probe destroys it because made is set. */
    if (src == STD_PIPE)
        return cpr_std_pipe(std, st);
    if (h == NULL) {
        *st = VXSTS_NOHANDLE;
        return NULL;
    }
    nls = h->vxnls;
    if (nls == NULL) {
        *st = VXSTS_NO_NLS;
        return NULL;
    }
    /* A pipeline that cannot be made for cei gives VXSTS_UNSUPPORTED. */
    p = src == TO_VXCHAR ? nls->pipelineToVXChar(nls, cei, NULL, h->vxjnl)
                         : nls->pipelineFromVXChar(nls, cei, NULL, h->vxjnl);
    *st = p != NULL ? VX_OK : VXSTS_UNSUPPORTED;
    return p;
}

/* Probe sizing: `unit` is the size of the result's terminator (and, for
 * kernel text, of a character). */
static VXStatus probe(VXPoolh pool, VXNLSPipelineh p, int made, void** dest, size_t* destL,
                      size_t unit, const void* src, VXMemSize srcBytes)
{
    VXNLSTransOpts opts;
    VXMemSize done = 0, need;
    uint8_t* buf = NULL;
    VXStatus st;

    /* The first pass, with no destination, only measures. If it returns anything but
       VXSTS_BUFFER_FULL, no buffer is made, *dest is untouched, and that status is returned. */
    memset(&opts, 0, sizeof opts);
    st = p->Transcode(p, src, srcBytes, NULL, 0, &done, &opts);
    if (st == VXSTS_BUFFER_FULL) {
        need = (opts.err.status & VXNLS_TERR_NEEDL) ? opts.err.needL : 0;
        /* Allocates need + unit bytes so the terminator always fits past the converted bytes. For
           example, with a 2-byte VXChar, a 6-byte result allocates 8 bytes and *destL becomes 3. */
        buf = (uint8_t*)pool->memAlloc(pool, need + unit, 0);
        if (buf == NULL) {
            st = VXSTS_NOMEM;
        } else {
            memset(&opts, 0, sizeof opts);
            done = 0;
            /* The second pass is given only need as its capacity, so done never reaches into the
               terminator slot. */
            st = p->Transcode(p, src, srcBytes, buf, need, &done, &opts);
            /* The result is stored even when the second pass reports a status other than VX_OK,
               and that status is returned. */
            memset(buf + done, 0, unit);
            *dest = buf;
        }
    }
    /* On VXSTS_NOMEM, *destL is left alone, matching the callers, which then also leave their own
       length. */
    if (destL != NULL && st != VXSTS_NOMEM)
        *destL = buf != NULL ? (size_t)(done / unit) : 0;
    /* A pipeline made for this call is destroyed on every path. */
    if (made)
        VX_DESTROY(p);
    return st;
}

/* The common checks; *bad gets the status when they fail. */
static int args_ok(VXPoolh pool, const void* dest, const void* src, size_t srcL, VXStatus* bad)
{
    /* A null source is allowed only with a zero length. */
    if (pool == NULL || dest == NULL || (src == NULL && srcL != 0)) {
        *bad = VXSTS_INVALID;
        return 0;
    }
    return 1;
}

/* Gets the pipeline and reports a lookup failure with a zero length. Otherwise it hands ownership
   to probe through made. */
static VXStatus probe_conversion(VXPoolh pool, PipeSource ps, CprStdPipe std, NLScei cei,
                                 void** dest, size_t* destL, size_t unit, const void* src,
                                 VXMemSize srcBytes)
{
    VXStatus st;
    VXNLSPipelineh p = get_pipe(ps, std, cei, &st);

    if (p == NULL) {
        if (destL != NULL)
            *destL = 0;
        return st;
    }
    return probe(pool, p, ps != STD_PIPE, dest, destL, unit, src, srcBytes);
}

static void set_len(VXStrSize* destL, size_t n)
{
    if (destL != NULL)
        *destL = (VXStrSize)n;
}

/* Native bytes to kernel text by probing. unit is sizeof(VXChar), so *destL counts characters, and
   it is set only when the status is not VXSTS_NOMEM. */
VX_EXPORT VXStatus cpr_toWstring(VXPoolh pool, VXChar** dest, VXStrSize* destL, const char* src,
                                 size_t srcL)
{
    size_t n = 0;
    VXStatus st;

    if (!args_ok(pool, dest, src, srcL, &st))
        return st;
    st = probe_conversion(pool, STD_PIPE, CPR_NATIVE_TO_VXCHAR, 0, (void**)dest, &n,
                          sizeof(VXChar), src, srcL);
    if (st != VXSTS_NOMEM)
        set_len(destL, n);
    return st;
}

VX_EXPORT VXStatus cpr_toWstring_u8(VXPoolh pool, VXChar** dest, VXStrSize* destL,
                                    const uint8_t* src, size_t srcL)
{
    size_t n = 0;
    VXStatus st;

    if (!args_ok(pool, dest, src, srcL, &st))
        return st;
    st = probe_conversion(pool, STD_PIPE, CPR_UTF8_TO_VXCHAR, 0, (void**)dest, &n,
                          sizeof(VXChar), src, srcL);
    if (st != VXSTS_NOMEM)
        set_len(destL, n);
    return st;
}

/* cei names the source encoding. The std argument goes unused, because TO_VXCHAR always builds a
   pipeline. */
VX_EXPORT VXStatus cpr_toWstring_cei(VXPoolh pool, VXChar** dest, VXStrSize* destL,
                                     const void* src, size_t srcL, NLScei cei)
{
    size_t n = 0;
    VXStatus st;

    if (!args_ok(pool, dest, src, srcL, &st))
        return st;
    st = probe_conversion(pool, TO_VXCHAR, CPR_UTF8_TO_VXCHAR, cei, (void**)dest, &n,
                          sizeof(VXChar), src, srcL);
    if (st != VXSTS_NOMEM)
        set_len(destL, n);
    return st;
}

/* Kernel text to bytes in encoding cei. unit 1 gives a one-byte terminator and a byte count, while
   srcL is converted from characters to bytes. */
VX_EXPORT VXStatus cpr_toNstring_cei(VXPoolh pool, char** dest, size_t* destL, const VXChar* src,
                                     VXStrSize srcL, NLScei cei)
{
    VXStatus st;

    if (srcL < 0)
        return VXSTS_INVALID;
    if (!args_ok(pool, dest, src, (size_t)srcL, &st))
        return st;
    return probe_conversion(pool, FROM_VXCHAR, CPR_VXCHAR_TO_UTF8, cei, (void**)dest, destL, 1, src,
                            (VXMemSize)srcL * sizeof(VXChar));
}

/* --------------------------------------------------------------- measure */

/* The bytes a conversion through p produces: the NLS extension's measuring
 * operation, or the pipeline's own answer to an empty destination when the
 * kernel runs without the extension. */
static VXStatus measure(VXNLSPipelineh p, const void* src, VXMemSize srcBytes, VXMemSize* size)
{
    VXHndlp h = cpr_kernel();
    VXNLSTransOpts opts;
    VXMemSize done = 0;
    VXStatus st;

    *size = 0;
    /* Uses the extension's measuring operation when present, and returns its status as it is. */
    if (h != NULL && h->vxnls != NULL && h->vxnls->transcodedLength != NULL)
        return h->vxnls->transcodedLength(h->vxnls, p, src, srcBytes, size);
    memset(&opts, 0, sizeof opts);
    st = p->Transcode(p, src, srcBytes, NULL, 0, &done, &opts);
    /* Without that operation, an empty-destination pass must report the needed length. A
       VXSTS_REPLACED answer counts as success, with size left at 0. */
    if (st == VXSTS_BUFFER_FULL && (opts.err.status & VXNLS_TERR_NEEDL)) {
        *size = opts.err.needL;
        return VX_OK;
    }
    return st == VXSTS_REPLACED ? VX_OK : st;
}

/* Unlike probe, this allocates size + 1 bytes even for an empty result. On success *dest therefore
   always gets a block ending in a one-byte terminator. */
static VXStatus measured(VXPoolh pool, VXNLSPipelineh p, int made, uint8_t** dest, size_t* destL,
                         const void* src, VXMemSize srcBytes)
{
    VXNLSTransOpts opts;
    VXMemSize size = 0, done = 0;
    uint8_t* buf;
    VXStatus st = measure(p, src, srcBytes, &size);

    if (st != VX_OK) {
        if (destL != NULL)
            *destL = 0;
        goto out;
    }
    buf = (uint8_t*)pool->memAlloc(pool, size + 1, 0);
    if (buf == NULL) {
        st = VXSTS_NOMEM;
        goto out;
    }
    memset(&opts, 0, sizeof opts);
    st = p->Transcode(p, src, srcBytes, buf, size, &done, &opts);
    /* The measurement may fall short of what the pipeline produces. One retry is made with the
       length the failing pass reports. */
    if (st == VXSTS_BUFFER_FULL) {
        const VXMemSize need = (opts.err.status & VXNLS_TERR_NEEDL) ? opts.err.needL : 0;
        uint8_t* grown = (uint8_t*)pool->memRealloc(pool, buf, need + 1, 0);
        if (grown == NULL) {
            /* A failed memRealloc leaves the old block, which is freed here; *dest is untouched. */
            pool->memFree(pool, buf);
            st = VXSTS_NOMEM;
            goto out;
        }
        buf = grown;
        memset(&opts, 0, sizeof opts);
        done = 0;
        st = p->Transcode(p, src, srcBytes, buf, need, &done, &opts);
    }
    /* done is at most the capacity passed (size or need), so the terminator lands in the extra
       byte. */
    buf[done] = 0;
    *dest = buf;
    if (destL != NULL)
        *destL = (size_t)done;
/* Pipelines made for the call are destroyed after every outcome, including a failed measure. */
out:
    if (made)
        VX_DESTROY(p);
    return st;
}

/* Takes the pipeline lookup's result and status together, so a failed lookup zeroes *destL and
   returns that status. */
static VXStatus measure_conversion(VXPoolh pool, VXNLSPipelineh p, int made, VXStatus pst,
                                   uint8_t** dest, size_t* destL, const void* src,
                                   VXMemSize srcBytes)
{
    if (p == NULL) {
        if (destL != NULL)
            *destL = 0;
        return pst;
    }
    return measured(pool, p, made, dest, destL, src, srcBytes);
}

/* Counts VXChar units up to the terminator; null counts as zero. */
static size_t text_length(const VXChar* s)
{
    size_t n = 0;

    if (s != NULL)
        while (s[n] != 0)
            ++n;
    return n;
}

/* srcL 0 means the source is terminated and gets measured. For example, srcL 0 over a 3-character
   text converts 3 * sizeof(VXChar) bytes. */
VX_EXPORT VXStatus cpr_toNstring(VXPoolh pool, char** dest, size_t* destL, const VXChar* src,
                                 VXStrSize srcL)
{
    VXStatus st;
    VXNLSPipelineh p;
    size_t n;

    if (srcL < 0)
        return VXSTS_INVALID;
    n = srcL == 0 ? text_length(src) : (size_t)srcL;
    if (!args_ok(pool, dest, src, n, &st))
        return st;
    p = cpr_std_pipe(CPR_VXCHAR_TO_NATIVE, &st);
    return measure_conversion(pool, p, 0, st, (uint8_t**)dest, destL, src, n * sizeof(VXChar));
}

/* Unlike cpr_toNstring, srcL 0 here is an empty source, not a request to measure. */
VX_EXPORT VXStatus cpr_toU8string(VXPoolh pool, uint8_t** dest, size_t* destL, const VXChar* src,
                                  VXStrSize srcL)
{
    VXStatus st;
    VXNLSPipelineh p;

    if (srcL < 0)
        return VXSTS_INVALID;
    if (!args_ok(pool, dest, src, (size_t)srcL, &st))
        return st;
    p = cpr_std_pipe(CPR_VXCHAR_TO_UTF8, &st);
    return measure_conversion(pool, p, 0, st, dest, destL, src, (VXMemSize)srcL * sizeof(VXChar));
}

/* Uses the caller's pipeline with made 0, so the pipeline is left to the caller. */
VX_EXPORT VXStatus cpr_transcode(VXPoolh pool, VXNLSPipelineh pipeline, uint8_t** dest,
                                 size_t* destL, const void* src, size_t srcL)
{
    VXStatus st;

    if (pipeline == NULL)
        return VXSTS_INVALID;
    if (!args_ok(pool, dest, src, srcL, &st))
        return st;
    return measured(pool, pipeline, 0, dest, destL, src, srcL);
}

/* Builds a pipeline from incei to outcei for this call and passes made 1. When the kernel, its NLS
   extension or the pipeline is missing, measure_conversion only zeroes *destL and returns the
   status. */
VX_EXPORT VXStatus cpr_transcodeCei(VXPoolh pool, NLScei incei, NLScei outcei, uint8_t** dest,
                                    size_t* destL, const void* src, size_t srcL)
{
    VXHndlp h = cpr_kernel();
    VXNLSPipelineh p = NULL;
    VXStatus st;

    if (!args_ok(pool, dest, src, srcL, &st))
        return st;
    if (h == NULL) {
        st = VXSTS_NOHANDLE;
    } else if (h->vxnls == NULL) {
        st = VXSTS_NO_NLS;
    } else {
        p = h->vxnls->pipelineCreate(h->vxnls, incei, outcei, NULL, h->vxjnl);
        st = p != NULL ? VX_OK : VXSTS_UNSUPPORTED;
    }
    return measure_conversion(pool, p, 1, st, dest, destL, src, srcL);
}
