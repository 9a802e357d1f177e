/* UTF-8 <-> kernel characters into pool memory, through the kernel's
 * standard pipelines. */
#include <string.h>

#include "kiv_internal.h"
#include "vxhost/vxhandle.h"

static VXNLSPipelineh standard_pipe(int toVXChar) {
    VXHndlp h = Exported_VXHandle;
    if (!h || !h->vxkivdata) return NULL;
    VXNLSPipelineh p = toVXChar ? h->vxkivdata->toVXChar : h->vxkivdata->fromVXChar;
    return p && p->Transcode ? p : NULL;
}

/* One conversion into a fresh block of `size` bytes whose last `reserve`
 * bytes stay free for the terminator. On success *block is the block and
 * *out the bytes written; on any failure the block is released. */
static VXStatus convert_into(VXPoolh pool, VXNLSPipelineh pipe, const void* src, VXMemSize srcL, VXMemSize size,
                             VXMemSize reserve, void** block, VXMemSize* out, VXMemSize* needL) {
    *block = NULL;
    *out = 0;
    void* b = pool->memAlloc(pool, size, 0);
    if (!b) return VXSTS_NOMEM;
    VXNLSTransOpts opts;
    memset(&opts, 0, sizeof opts);
    VXStatus st = pipe->Transcode(pipe, src, srcL, b, size - reserve, out, &opts);
    if (st == VXSTS_REPLACED) st = VX_OK;
    if (st != VX_OK) {
        *needL = (opts.err.status & VXNLS_TERR_NEEDL) ? opts.err.needL : 0;
        pool->memFree(pool, b);
        *out = 0;
        return st;
    }
    *block = b;
    return VX_OK;
}

VX_EXPORT VXStatus kivzCvtToVXChar(VXPoolh pool, const char* str, size_t strL, VXChar** pvxstr,
                                   VXStrSize* pvxstrL) {
    if (pvxstr) *pvxstr = NULL;
    if (pvxstrL) *pvxstrL = 0;
    if (!pool || !pvxstr || (!str && strL) || strL >= SIZE_MAX / 4 - 1) return VXSTS_INVALID;
    VXNLSPipelineh pipe = standard_pipe(1);
    if (!pipe) return VXSTS_NOHANDLE;
    void* block;
    VXMemSize out, need = 0;
    VXStatus st = convert_into(pool, pipe, str, strL, 4 * ((VXMemSize)strL + 1), 4, &block, &out, &need);
    if (st == VXSTS_BUFFER_FULL) {
        /* the size the pipeline says the whole text needs, and the zero */
        need = need - need % 4;
        if (need >= SIZE_MAX - 4) return VXSTS_INVALID;
        st = convert_into(pool, pipe, str, strL, need + 4, 4, &block, &out, &need);
    }
    if (st != VX_OK) return st;
    VXChar* chars = block;
    chars[out / 4] = 0;
    *pvxstr = chars;
    if (pvxstrL) *pvxstrL = (VXStrSize)(out / 4);
    return VX_OK;
}

VX_EXPORT VXStatus kivzCvtFromVXChar(VXPoolh pool, const VXChar* vxstr, VXStrSize vxstrL, char** pbuf,
                                     size_t* pbufL) {
    if (pbuf) *pbuf = NULL;
    if (pbufL) *pbufL = 0;
    if (!pool || !pbuf || vxstrL < 0 || (!vxstr && vxstrL) || (uint64_t)vxstrL >= SIZE_MAX / 4 - 1)
        return VXSTS_INVALID;
    VXNLSPipelineh pipe = standard_pipe(0);
    if (!pipe) return VXSTS_NOHANDLE;
    void* block;
    VXMemSize srcL = (VXMemSize)vxstrL * sizeof(VXChar), out, need = 0;
    VXStatus st = convert_into(pool, pipe, vxstr, srcL, 4 * (VXMemSize)vxstrL + 1, 1, &block, &out, &need);
    if (st == VXSTS_BUFFER_FULL) {
        if (need >= SIZE_MAX - 1) return VXSTS_INVALID;
        st = convert_into(pool, pipe, vxstr, srcL, need + 1, 1, &block, &out, &need);
    }
    if (st != VX_OK) return st;
    char* text = block;
    text[out] = '\0';
    *pbuf = text;
    if (pbufL) *pbufL = (size_t)out;
    return VX_OK;
}
