// The extension's entry, versions, destroy and the choice of an instance.
// The entry reaches the kernel only through this file's Exported_VXHandle,
// which the kernel's vxextver or vxextent set before it runs.
#include "imc_internal.h"
#include "imc_msgcat.h"
#include "vxhost/vxhandle.h"

namespace {

// These extension names have no terminator; their length 5 is passed with them.
const VXChar kVxioe[] = {'v', 'x', 'i', 'o', 'e'};
const VXChar kVxels[] = {'v', 'x', 'e', 'l', 's'};

// Null is skipped, so handles that were never acquired can be passed.
void release(void* obj) {
    if (obj) VX_DESTROY(obj);
}

}  // namespace

extern "C" {

// The required version and the extension's own version are both 6.1.1.
VXStatus vxcudajitGetReqVersion(VXExtensionh, size_t* major, size_t* minor, size_t* delta) {
    if (major) *major = 6;
    if (minor) *minor = 1;
    if (delta) *delta = 1;
    return VX_OK;
}

VXStatus vxcudajitGetVersion(VXExtensionh, size_t* major, size_t* minor, size_t* delta) {
    if (major) *major = 6;
    if (minor) *minor = 1;
    if (delta) *delta = 1;
    return VX_OK;
}

const VXMsgCatalogue* vxMsgCatalogue(void) { return &vxcudajitMsgCatalogue; }

// The handles are released first. The pool goes last because the record itself is allocated in it,
// so ext dangles afterwards.
VXStatus vxcudajitRealDestroy(VXExtensionh ext) {
    auto* x = reinterpret_cast<vxcudajitExtensionPrivate*>(ext);
    if (!x) return VXSTS_INVALID;
    vximcExtensionPrivate* p = &x->imcPrivateExtension;
    release(x->vxelsh);
    release(p->toVXChar);
    release(p->fromVXChar);
    release(p->vxioeh);
    VX_DESTROY(p->pool);  // the record and envOptions with it
    return VX_OK;
}

// Both arguments are ignored, and the kernel is reached through Exported_VXHandle. The record is
// zero-filled, so handles not yet acquired are null.
VXExtensionh vxcudajit(VXHndlp, VXJnlh) {
    VXHndlp h = Exported_VXHandle;
    if (!h) return nullptr;
    VXPoolCreateParms_S pp{0, 0, nullptr};
    VXPoolh pool = h->poolCreate(h, &pp, nullptr, "vxcudajit pool");
    if (!pool) return nullptr;
    auto* x = static_cast<vxcudajitExtensionPrivate*>(pool->memAlloc(pool, sizeof(vxcudajitExtensionPrivate), VXM_ZERO_FILL));
    if (!x) {
        VX_DESTROY(pool);
        return nullptr;
    }
    vximcExtensionPrivate* p = &x->imcPrivateExtension;
    vximcExtension* pub = &p->publicExtension;
    p->pool = pool;
    pub->ext.hdr.eyecatcher = VX_EYECATCHER;
    pub->ext.getReqVersion = vxcudajitGetReqVersion;
    pub->ext.getVersion = vxcudajitGetVersion;
    pub->ext.realDestroy = vxcudajitRealDestroy;
    pub->chooseInstance = chooseInstance;

    VXNLSExth nls = h->vxnls;
    // The four handles are acquired in order, each only after the one before it succeeded. On any
    // failure the ones already acquired are released and the pool is destroyed. vxelsh needs no
    // release there, since it is acquired last.
    bool ok = nls != nullptr;
    // Both pipelines use U_WLATIN1_CE.
    if (ok) ok = (p->toVXChar = nls->pipelineToVXChar(nls, U_WLATIN1_CE, nullptr, nullptr)) != nullptr;
    if (ok) ok = (p->fromVXChar = nls->pipelineFromVXChar(nls, U_WLATIN1_CE, nullptr, nullptr)) != nullptr;
    if (ok) ok = (p->vxioeh = h->loadExtension(h, kVxioe, 5, nullptr)) != nullptr;
    if (ok) ok = (x->vxelsh = h->loadExtension(h, kVxels, 5, nullptr)) != nullptr;
    if (!ok) {
        release(p->toVXChar);
        release(p->fromVXChar);
        release(p->vxioeh);
        VX_DESTROY(pool);
        return nullptr;
    }
    return &pub->ext;
}

// The default instance and the Cuda instance both go to cudaNvccInstance; any other type answers
// null.
vximc_compiler* chooseInstance(VXExtensionh ext, vximcCompilerParms* parms, vximcInstanceType instance) {
    if (instance == VXIMC_Default_Instance || instance == VXIMC_Cuda_Instance) return cudaNvccInstance(ext, parms);
    return nullptr;
}

}  // extern "C"
