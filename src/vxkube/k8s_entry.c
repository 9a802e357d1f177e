/* The extension's entry, versions, destroy and catalogue. The entry reaches
 * the kernel through this file's Exported_VXHandle, which the kernel's
 * vxextver or vxextent set before it runs. */
#define _GNU_SOURCE
#include <dlfcn.h>

#include "k8s_internal.h"
#include "k8s_msgcat.h"
#include "vxhost/vxhandle.h"
#include "vxhost/vxjnlapi.h"

#define NAME(lit) ((const VXChar*)(U"" lit)), ((VXStrSize)(sizeof(U"" lit) / sizeof(VXChar) - 1))

VX_EXPORT VXExtensionh vxek8s(VXHndlp hndl, VXJnlh jnl);

VX_EXPORT const VXMsgCatalogue* vxMsgCatalogue(void) { return &vxek8sMsgCatalogue; }

VXStatus k8sAPIExtGetReqVersion(VXExtensionh ext, size_t* major, size_t* minor, size_t* delta) {
    (void)ext;
    if (major) *major = 6;
    if (minor) *minor = 1;
    if (delta) *delta = 1;
    return VX_OK;
}

VXStatus k8sAPIExtGetVersion(VXExtensionh ext, size_t* major, size_t* minor, size_t* delta) {
    (void)ext;
    if (major) *major = 6;
    if (minor) *minor = 0;
    if (delta) *delta = 0;
    return VX_OK;
}

static void* k8sFindFunction(VXExtensionh ext, const VXChar* name, VXStrSize nameL) {
    (void)ext;
    (void)name;
    (void)nameL;
    return NULL;
}

static void release(void* ext) {
    if (ext) VX_DESTROY(ext);
}

/* In the order the extension's destroy gives them back. */
static void releaseLoaded(K8SAPIExtP* x) {
    release(x->jsonExt);
    release(x->strExt);
    release(x->dictExt);
    release(x->netwireExt);
    release(x->vxioe);
}

VXStatus k8sAPIExtDestroy(VXExtensionh ext) {
    K8SAPIExtP* x = (K8SAPIExtP*)ext;
    if (!x) return VX_OK;
    releaseLoaded(x);
    VX_DESTROY(x->pool); /* the record with it */
    return VX_OK;
}

/* A context's destroy may drop the last reference on this extension and
 * so unload the file while its own code still runs; the file therefore
 * stays mapped once loaded. */
static void pinImage(void) {
    Dl_info info;
    if (dladdr((void*)&vxek8s, &info) && info.dli_fname)
        (void)dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

VX_EXPORT VXExtensionh vxek8s(VXHndlp hndl, VXJnlh jnl) {
    VXHndlp h = Exported_VXHandle ? Exported_VXHandle : hndl;
    VXPoolCreateParms_S pp = {0, 0, NULL};
    K8SAPIExtP* x = NULL;
    VXPoolh pool;
    if (!h) return NULL;
    if (!jnl) jnl = h->vxjnl;

    pool = h->poolCreate(h, &pp, jnl, "K8S API Client Ext");
    if (pool) x = (K8SAPIExtP*)pool->memAlloc(pool, sizeof *x, VXM_ZERO_FILL);
    if (!x) {
        if (jnl) vxlStatusToJnl(jnl, VXSeverityError, VXSTS_NOMEM);
        if (pool) VX_DESTROY(pool);
        return NULL;
    }
    x->pool = pool;
    x->common.vxs.hdr.eyecatcher = VX_EYECATCHER;
    x->common.vxs.hndl = h;
    x->common.vxs.getReqVersion = k8sAPIExtGetReqVersion;
    x->common.vxs.getVersion = k8sAPIExtGetVersion;
    x->common.vxs.realDestroy = k8sAPIExtDestroy;
    x->common.vxs.findFunction = k8sFindFunction;

    if (h->log4qor) x->logger = h->log4qor->GetLogger(h->log4qor, NAME("App.vx.k8s"));
    x->globJnl = h->vxjnl;
    x->nlsExt = h->vxnls;

    if (!(x->strExt = (VXStringExth)h->loadExtension(h, NAME("vxstring"), jnl)) ||
        !(x->dictExt = (VXDictionaryExth)h->loadExtension(h, NAME("vxdictionary"), jnl)) ||
        !(x->netwireExt = (NetwireExth)h->loadExtension(h, NAME("netwire"), jnl)) ||
        !(x->jsonExt = (VXEJsonExth)h->loadExtension(h, NAME("vxejson"), jnl)) ||
        !(x->vxioe = (VXIOEExth)h->loadExtension(h, NAME("vxioe"), jnl))) {
        releaseLoaded(x);
        VX_DESTROY(pool);
        return NULL;
    }

    x->common.createContext = k8sAPIExtCreateContext;
    x->common.createContextParms = k8sAPIExtCreateContextParms;
    pinImage();
    return &x->common.vxs;
}
