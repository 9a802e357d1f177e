/* Stand-in process-launch extension "vxels": entry pair, extension object,
 * versions, destroy, the message row of its own status and its test
 * controls. */
#include <pthread.h>

#include "els_internal.h"
#include "vx_standin.h"

static VXHndlp g_handle; /* this image's own; set by the entry pair */

static const VXMsgRow g_rows[] = {
    {(uint32_t)VXELS_STS_NOT_STARTED, "The program %Us could not be started (error %lld)."},
};
static const VXMsgCatalogue g_catalogue = {VX_MSGCAT_VERSION, sizeof g_rows / sizeof g_rows[0], g_rows};

VX_EXPORT const VXMsgCatalogue* vxMsgCatalogue(void) { return &g_catalogue; }

VX_STANDIN_ENTRY_PAIR(g_handle)

/* ---------------------------------------------------------- test controls */

static pthread_mutex_t g_ctlMu = PTHREAD_MUTEX_INITIALIZER;
static VXStatus g_refuse;
static long g_launches;

VX_EXPORT void vxelstest_refuse_next_launch(VXStatus status) {
    pthread_mutex_lock(&g_ctlMu);
    g_refuse = status;
    pthread_mutex_unlock(&g_ctlMu);
}

VX_EXPORT long vxelstest_launches(void) {
    pthread_mutex_lock(&g_ctlMu);
    long n = g_launches;
    pthread_mutex_unlock(&g_ctlMu);
    return n;
}

VX_EXPORT void vxelstest_reset(void) {
    pthread_mutex_lock(&g_ctlMu);
    g_refuse = 0;
    g_launches = 0;
    pthread_mutex_unlock(&g_ctlMu);
}

VXStatus els_take_refusal(void) {
    pthread_mutex_lock(&g_ctlMu);
    VXStatus st = g_refuse;
    g_refuse = 0;
    pthread_mutex_unlock(&g_ctlMu);
    return st;
}

void els_count_launch(void) {
    pthread_mutex_lock(&g_ctlMu);
    g_launches++;
    pthread_mutex_unlock(&g_ctlMu);
}

/* -------------------------------------------------------------- extension */

/* Processes live in pools of their own and are released by their owners
 * first; the extension's pool holds only the record. */
static VXStatus real_destroy(VX_EXT_S* ext) {
    if (!ext) return VXSTS_INVALID;
    return VX_DESTROY(((ElsExt*)ext)->pool);
}

VX_EXPORT VX_EXT_S* vxels(VXHndlp h, VXJnlh jnl) {
    if (!h) h = g_handle;
    if (!h) return NULL;
    VXPoolh pool = h->poolCreate(h, NULL, jnl, "vxels pool");
    if (!pool) return NULL;
    ElsExt* x = (ElsExt*)pool->memAlloc(pool, sizeof *x, VXM_ZERO_FILL);
    if (!x) {
        VX_DESTROY(pool);
        return NULL;
    }
    x->h = h;
    x->pool = pool;
    x->pub.ext.hdr.eyecatcher = VX_EYECATCHER;
    x->pub.ext.getReqVersion = vx_standin_req_version;
    x->pub.ext.getVersion = vx_standin_version;
    x->pub.ext.hndl = h;
    x->pub.ext.realDestroy = real_destroy;
    x->pub.launch = els_launch;
    return &x->pub.ext;
}
