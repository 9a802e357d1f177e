/* A fake "vxnls" extension for the boot tests: it hands out two pipeline
 * objects and a default locale, releases the extension in its udbCache,
 * and logs their release. With
 * VXMKTEST_NLS_NOPIPE=1 it cannot make pipelines. */
#include "testext.h"

VX_EXPORT VXHndlp Exported_VXHandle;

static VXNLS_LOCALE_S g_locale;

static VXStatus pipe_destroy(void* obj) {
    vxmktest_note("pipeDestroy");
    free(obj);
    return 0;
}

static VXNLSPipelineh make_pipe(NLScei from, NLScei to) {
    if (getenv("VXMKTEST_NLS_NOPIPE")) return NULL;
    VXNLS_PIPELINE_S* p = (VXNLS_PIPELINE_S*)calloc(1, sizeof *p);
    if (!p) return NULL;
    p->hdr.eyecatcher = VX_EYECATCHER;
    p->hdr.name = "fake pipeline";
    p->hdr.destroy = pipe_destroy;
    p->from = from;
    p->to = to;
    return p;
}

static VXNLSPipelineh from_vxchar(VXNLSExth nls, NLScei to, const VXNLSTransOpts* o, VXJnlh j) {
    (void)nls, (void)o, (void)j;
    VXNLSPipelineh p = make_pipe(U_L_UCS4_CE, to);
    vxmktest_log* l = vxmktest_find_log();
    if (l) l->pipes[0] = p;
    return p;
}

static VXNLSPipelineh to_vxchar(VXNLSExth nls, NLScei from, const VXNLSTransOpts* o, VXJnlh j) {
    (void)nls, (void)o, (void)j;
    VXNLSPipelineh p = make_pipe(from, U_L_UCS4_CE);
    vxmktest_log* l = vxmktest_find_log();
    if (l) l->pipes[1] = p;
    return p;
}

static VXLocaleh default_locale(VXNLSExth nls) {
    (void)nls;
    return &g_locale;
}

/* Releases what the extension caches, as the real one does. */
static VXStatus real_destroy(VX_EXT_S* ext) {
    VXNLS_EXT_S* n = (VXNLS_EXT_S*)ext;
    vxmktest_note("nlsDestroy");
    if (n->udbCache) n->udbCache->hdr.destroy(n->udbCache);
    free(ext);
    return 0;
}

VX_EXPORT int vxextver(VXHndlp h, size_t* major, size_t* minor) {
    *major = 6;
    *minor = 1;
    Exported_VXHandle = h;
    return 0;
}

VX_EXPORT VX_EXT_S* vxnls(VXHndlp h, VXJnlh jnl) {
    (void)h, (void)jnl;
    VXNLS_EXT_S* n = (VXNLS_EXT_S*)calloc(1, sizeof *n);
    if (!n) return NULL;
    n->ext.realDestroy = real_destroy;
    n->pipelineFromVXChar = from_vxchar;
    n->pipelineToVXChar = to_vxchar;
    n->defaultLocale = default_locale;
    vxmktest_log* l = vxmktest_find_log();
    if (l) {
        l->object = n;
        l->locale = &g_locale;
    }
    vxmktest_note("nlsEntry");
    return &n->ext;
}
