/* Stand-in identity-ring extension "vxidring": entry pair, extension
 * object and the one encoding it offers, "{QOR002}" followed by the
 * password's bytes, each XOR 0x5A, as lower-case hex pairs. The form is
 * reversible on purpose: the test server decodes it to check what the
 * client sent. Results come from the extension's pool, so the kernel's
 * vxmGenericRlse releases them and the extension's destroy releases what
 * its callers kept.
 *
 * Test control: vxidringtest_fail_next(status) makes the next idRingEnc
 * answer `status` (0 disarms). */
#include <pthread.h>
#include <string.h>

#include "vxext/vxidring.h"
#include "vx_standin.h"

#define IDRING_KEY 0x5A

typedef struct IdRingExt {
    VXIdRing pub;
    VXPoolh pool; /* the record and the encoded texts */
} IdRingExt;

static VXHndlp g_handle; /* this image's own; set by the entry pair */
static pthread_mutex_t g_ctlMu = PTHREAD_MUTEX_INITIALIZER;
static VXStatus g_failNext;

VX_EXPORT int vxextver(VXHndlp h, size_t* major, size_t* minor);
VX_EXPORT int vxextent(VXHndlp h);
VX_EXPORT VX_EXT_S* vxidring(VXHndlp h, VXJnlh jnl);
VX_EXPORT void vxidringtest_fail_next(VXStatus status);

VX_STANDIN_ENTRY_PAIR(g_handle)

VX_EXPORT void vxidringtest_fail_next(VXStatus status) {
    pthread_mutex_lock(&g_ctlMu);
    g_failNext = status;
    pthread_mutex_unlock(&g_ctlMu);
}

static VXStatus take_failure(void) {
    pthread_mutex_lock(&g_ctlMu);
    VXStatus st = g_failNext;
    g_failNext = 0;
    pthread_mutex_unlock(&g_ctlMu);
    return st;
}

static VXStatus idring_enc(VXIdRing* ring, const char* pw, size_t len, char** enc, size_t* encL, int32_t method,
                           VXJnlh jnl) {
    (void)jnl;
    if (enc) *enc = NULL;
    if (encL) *encL = 0;
    if (!ring || !enc || !encL || (len && !pw)) return VXSTS_INVALID;
    VXStatus st = take_failure();
    if (st) return st;
    if (method != IdRingQOR002) return VXSTS_UNSUPPORTED;
    static const char hex[] = "0123456789abcdef";
    const size_t prefixL = sizeof VXIDRING_QOR002_PREFIX - 1;
    if (len > (SIZE_MAX - prefixL - 1) / 2) return VXSTS_INVALID;
    VXPoolh pool = ((IdRingExt*)ring)->pool;
    char* out = (char*)pool->memAlloc(pool, prefixL + 2 * len + 1, 0);
    if (!out) return VXSTS_NOMEM;
    memcpy(out, VXIDRING_QOR002_PREFIX, prefixL);
    char* p = out + prefixL;
    for (size_t i = 0; i < len; ++i) {
        unsigned char b = (unsigned char)pw[i] ^ IDRING_KEY;
        *p++ = hex[b >> 4];
        *p++ = hex[b & 0xF];
    }
    *p = 0;
    *enc = out;
    *encL = (size_t)(p - out);
    return VX_OK;
}

static VXStatus real_destroy(VX_EXT_S* ext) {
    if (!ext) return VXSTS_INVALID;
    return VX_DESTROY(((IdRingExt*)ext)->pool);
}

VX_EXPORT VX_EXT_S* vxidring(VXHndlp h, VXJnlh jnl) {
    if (!h) h = g_handle;
    if (!h) return NULL;
    VXPoolh pool = h->poolCreate(h, NULL, jnl, "vxidring pool");
    if (!pool) return NULL;
    IdRingExt* x = (IdRingExt*)pool->memAlloc(pool, sizeof *x, VXM_ZERO_FILL);
    if (!x) {
        VX_DESTROY(pool);
        return NULL;
    }
    x->pool = pool;
    x->pub.ext.hdr.eyecatcher = VX_EYECATCHER;
    x->pub.ext.getReqVersion = vx_standin_req_version;
    x->pub.ext.getVersion = vx_standin_version;
    x->pub.ext.hndl = h;
    x->pub.ext.realDestroy = real_destroy;
    x->pub.idRingEnc = idring_enc;
    return &x->pub.ext;
}
