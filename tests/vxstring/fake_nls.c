/* A small "vxnls" for the string tests, first on the search path: its
 * pipelines convert between UTF-8, kernel text and Latin-1 the way the
 * NLS contract says (measuring with an empty destination, '?' for what
 * Latin-1 cannot hold), and it leaves nothing behind when it goes. */
#include <stdlib.h>
#include <string.h>

#include "vx/vxnls.h"

static int known(NLScei c) { return c == U_UTF8_CE || c == U_L_UCS4_CE || c == U_WLATIN1_CE; }

/* One character from src; the bytes it took. */
static size_t get(NLScei enc, const uint8_t* s, size_t n, VXChar* c, int* bad) {
    if (enc == U_WLATIN1_CE) {
        *c = s[0];
        return 1;
    }
    if (enc == U_L_UCS4_CE) {
        if (n < 4) {
            *c = 0xFFFD, *bad = 1;
            return n;
        }
        memcpy(c, s, 4);
        return 4;
    }
    size_t need = s[0] < 0x80 ? 1 : s[0] >= 0xF0 ? 4 : s[0] >= 0xE0 ? 3 : s[0] >= 0xC2 ? 2 : 0;
    if (need == 0 || need > n) {
        *c = 0xFFFD, *bad = 1;
        return 1;
    }
    VXChar v = need == 1 ? s[0] : (VXChar)(s[0] & (0x7F >> need));
    for (size_t i = 1; i < need; ++i) v = (v << 6) | (s[i] & 0x3F);
    *c = v;
    return need;
}

/* One character into out (room for 4); the bytes written. */
static size_t put(NLScei enc, VXChar c, uint8_t* out, int* bad) {
    if (enc == U_WLATIN1_CE) {
        if (c > 0xFF) c = '?', *bad = 1;
        out[0] = (uint8_t)c;
        return 1;
    }
    if (enc == U_L_UCS4_CE) {
        memcpy(out, &c, 4);
        return 4;
    }
    if (c < 0x80) return out[0] = (uint8_t)c, 1;
    if (c < 0x800) return out[0] = (uint8_t)(0xC0 | (c >> 6)), out[1] = (uint8_t)(0x80 | (c & 0x3F)), 2;
    if (c < 0x10000)
        return out[0] = (uint8_t)(0xE0 | (c >> 12)), out[1] = (uint8_t)(0x80 | ((c >> 6) & 0x3F)),
               out[2] = (uint8_t)(0x80 | (c & 0x3F)), 3;
    out[0] = (uint8_t)(0xF0 | (c >> 18));
    out[1] = (uint8_t)(0x80 | ((c >> 12) & 0x3F));
    out[2] = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
    out[3] = (uint8_t)(0x80 | (c & 0x3F));
    return 4;
}

static VXStatus transcode(VXNLSPipelineh p, const void* src, VXMemSize srcBytes, void* dst, VXMemSize dstBytes,
                          VXMemSize* converted, VXNLSTransOpts* opts) {
    const uint8_t* s = (const uint8_t*)src;
    uint8_t* d = (uint8_t*)dst;
    VXMemSize out = 0, need = 0;
    int bad = 0, full = 0;
    for (VXMemSize i = 0; i < srcBytes;) {
        VXChar c;
        uint8_t tmp[4];
        i += get(p->from, s + i, (size_t)(srcBytes - i), &c, &bad);
        size_t k = put(p->to, c, tmp, &bad);
        if (!full && out + k <= dstBytes) {
            memcpy(d + out, tmp, k);
            out += k;
        } else {
            full = 1;
        }
        need += k;
    }
    if (converted) *converted = out;
    if (full) {
        if (opts) opts->err.status |= VXNLS_TERR_NEEDL, opts->err.needL = need;
        return VXSTS_BUFFER_FULL;
    }
    return bad ? VXSTS_REPLACED : VX_OK;
}

static VXStatus pipe_destroy(void* obj) {
    free(obj);
    return VX_OK;
}

static VXNLSPipelineh pipeline(VXNLSExth nls, NLScei from, NLScei to, const VXNLSTransOpts* o, VXJnlh j) {
    (void)nls, (void)o, (void)j;
    if (!known(from) || !known(to)) return NULL;
    VXNLS_PIPELINE_S* p = (VXNLS_PIPELINE_S*)calloc(1, sizeof *p);
    if (!p) return NULL;
    p->hdr.eyecatcher = VX_EYECATCHER;
    p->hdr.name = "fake pipeline";
    p->hdr.destroy = pipe_destroy;
    p->Transcode = transcode;
    p->from = from;
    p->to = to;
    return p;
}

static VXNLSPipelineh from_vxchar(VXNLSExth nls, NLScei to, const VXNLSTransOpts* o, VXJnlh j) {
    return pipeline(nls, U_L_UCS4_CE, to, o, j);
}

static VXNLSPipelineh to_vxchar(VXNLSExth nls, NLScei from, const VXNLSTransOpts* o, VXJnlh j) {
    return pipeline(nls, from, U_L_UCS4_CE, o, j);
}

static VXStatus real_destroy(VX_EXT_S* ext) {
    free(ext);
    return VX_OK;
}

VX_EXPORT int vxextver(VXHndlp h, size_t* major, size_t* minor) {
    (void)h;
    *major = 6;
    *minor = 1;
    return 0;
}

VX_EXPORT VX_EXT_S* vxnls(VXHndlp h, VXJnlh jnl) {
    (void)h, (void)jnl;
    VXNLS_EXT_S* n = (VXNLS_EXT_S*)calloc(1, sizeof *n);
    if (!n) return NULL;
    n->ext.realDestroy = real_destroy;
    n->pipelineCreate = pipeline;
    n->pipelineFromVXChar = from_vxchar;
    n->pipelineToVXChar = to_vxchar;
    return &n->ext;
}
