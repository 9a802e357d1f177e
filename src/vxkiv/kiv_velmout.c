/* The output device of the client objects: kernel-character lines to UTF-8,
 * routed to the interpreter's standard output or standard error. */
#include <string.h>

#include "kiv_internal.h"
#include "vxhost/vxhandle.h"

/* Lines up to this many characters are converted on the stack; a longer
 * one whose buffer cannot be had is cut to it. */
#define LOCAL_CHARS 1000
/* UTF-8 takes at most 4 bytes per character; then the line feed and a NUL */
#define LOCAL_BYTES (4 * LOCAL_CHARS + 2)

VX_EXPORT VXIOh vxio_to_velmout(VXHndlp handle, const char* label) {
    (void)handle;
    VXHndlp h = Exported_VXHandle;
    if (!h) return NULL;
    VXPoolCreateParms_S pp;
    memset(&pp, 0, sizeof pp);
    VXPoolh pool = h->poolCreate(h, &pp, NULL, label ? label : "io_velmstd");
    if (!pool) return NULL;
    VXIO_VELMStd_S* d = pool->memAlloc(pool, sizeof *d, VXM_ZERO_FILL);
    VXNLS_EXT_S* nls = h->vxnls;
    /* no pipeline, no device: its lines could only be guessed at */
    d = d && nls && nls->pipelineFromVXChar ? d : NULL;
    if (d) d->toOS = nls->pipelineFromVXChar(nls, U_UTF8_CE, NULL, NULL);
    if (!d || !d->toOS) {
        VX_DESTROY(pool);
        return NULL;
    }
    d->pool = pool;
    d->io.hdr.eyecatcher = VX_EYECATCHER;
    d->io.hdr.name = NULL;
    d->io.hdr.destroy = vxio_velmout_destroy;
    d->io.flush = vxio_velmout_flush;
    d->io.writeLine = vxio_velmout_writeline;
    d->io.internalFlags = 0;
    return &d->io;
}

static int error_prefixed(const VXChar* line, VXStrSize lineL) {
    static const char kPrefix[6] = {'E', 'R', 'R', 'O', 'R', ':'};
    if (lineL <= 6) return 0;
    for (int i = 0; i < 6; i++)
        if (line[i] != (VXChar)kPrefix[i]) return 0;
    return 1;
}

VX_EXPORT VXStatus vxio_velmout_writeline(VXIOh io, const VXChar* line, VXStrSize lineL,
                                          VXSeverity severity) {
    VXIO_VELMStd_S* d = (VXIO_VELMStd_S*)io;
    if (!d) return VX_OK;
    if (lineL <= 0 || !line) {
        kivWriteStream(KIV_STREAM_STDOUT, "\n", 1);
        return VX_OK;
    }
    char local[LOCAL_BYTES];
    char* buf = local;
    size_t cap = sizeof local;
    if (lineL > LOCAL_CHARS) {
        /* sized for the converted text, so that real text always fits */
        char* big = NULL;
        if (d->pool && (uint64_t)lineL < (SIZE_MAX - 2) / 4) big = d->pool->memAlloc(d->pool, 4 * (VXMemSize)lineL + 2, 0);
        if (big) {
            buf = big;
            cap = 4 * (size_t)lineL + 2;
        } else {
            lineL = LOCAL_CHARS;
        }
    }
    KIVStream stream =
        (severity == VXSeverityError || error_prefixed(line, lineL)) ? KIV_STREAM_STDERR : KIV_STREAM_STDOUT;
    VXMemSize out = 0;
    VXStatus st = VXSTS_INVALID;
    /* two bytes stay free for the line feed and the NUL */
    if (d->toOS && d->toOS->Transcode)
        st = d->toOS->Transcode(d->toOS, line, (VXMemSize)lineL * sizeof(VXChar), buf, cap - 2, &out, NULL);
    if (st != VX_OK && st != VXSTS_REPLACED) {
        /* the pipeline refused: the low byte of each character */
        for (VXStrSize i = 0; i < lineL; i++) buf[i] = (char)(line[i] & 0xFF);
        out = (VXMemSize)lineL;
    }
    buf[out] = '\n';
    buf[out + 1] = '\0';
    kivWriteStream(stream, buf, (size_t)out + 1);
    if (buf != local) d->pool->memFree(d->pool, buf);
    return VX_OK;
}

VX_EXPORT VXStatus vxio_velmout_flush(VXIOh io) {
    (void)io;
    return VX_OK;
}

VX_EXPORT VXStatus vxio_velmout_destroy(void* io) {
    VXIO_VELMStd_S* d = (VXIO_VELMStd_S*)io;
    if (!d) return VX_OK;
    VXPoolh pool = d->pool;
    if (d->toOS) VX_DESTROY(d->toOS);
    d->toOS = NULL;
    if (pool) VX_DESTROY(pool);
    return VX_OK;
}
