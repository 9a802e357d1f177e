// Stand-in typed-value extension "vxinstance": the six value kinds as
// reference-counted instances (inst_object.h).
#include "inst_object.h"
#include "vx_standin.h"

namespace {

// The handle stored by the entry pair; vxinstance falls back to it when it is called with a null
// handle.
VXHndlp g_handle;  // this image's own; set by the entry pair

// Extension record, allocated inside its own pool, so destroying that pool frees the record as
// well.
struct InstExt {
    VXINSTANCE_EXTENSION_S pub;  // first: the extension object
    VXPoolh pool;                // the record, and objects made without a pool
};

// This cast is valid only because pub is the first member, so the address handed out as the
// extension is also the record's address.
InstExt* ext_of(VXInstanceExth x) { return reinterpret_cast<InstExt*>(x); }

template <class T, class V>
T* create(VXInstanceExth x, VXPoolh pool, const char* type, V value, VXStatus* status) {
    if (!x) {
        if (status) *status = VXSTS_INVALID;
        return nullptr;
    }
    T* o = vxobj::make<T>(pool ? pool : ext_of(x)->pool, type, nullptr);
    if (status) *status = o ? VX_OK : VXSTS_NOMEM;
    if (o) o->value = value;
    return o;
}

// Any non-zero input is stored as 1 (for example, 7 becomes 1), so the instance only ever holds 0
// or 1.
VXBooleanInstance* create_boolean(VXInstanceExth x, VXPoolh pool, VXBoolean v, VXStatus* st) {
    return create<VXBooleanInstance>(x, pool, VXBOOLEAN_TYPE_NAME, VXBoolean(v ? 1 : 0), st);
}
VXInt32Instance* create_int32(VXInstanceExth x, VXPoolh pool, int32_t v, VXStatus* st) {
    return create<VXInt32Instance>(x, pool, VXINT32_TYPE_NAME, v, st);
}
VXInt64Instance* create_int64(VXInstanceExth x, VXPoolh pool, int64_t v, VXStatus* st) {
    return create<VXInt64Instance>(x, pool, VXINT64_TYPE_NAME, v, st);
}
VXUInt32Instance* create_uint32(VXInstanceExth x, VXPoolh pool, uint32_t v, VXStatus* st) {
    return create<VXUInt32Instance>(x, pool, VXUINT32_TYPE_NAME, v, st);
}
VXUInt64Instance* create_uint64(VXInstanceExth x, VXPoolh pool, uint64_t v, VXStatus* st) {
    return create<VXUInt64Instance>(x, pool, VXUINT64_TYPE_NAME, v, st);
}
VXDoubleInstance* create_double(VXInstanceExth x, VXPoolh pool, double v, VXStatus* st) {
    return create<VXDoubleInstance>(x, pool, VXDOUBLE_TYPE_NAME, v, st);
}

VXBoolean ext_is_type(VXInstanceExth, const void* obj, const char* typeName) {
    return VXInstanceIsType(obj, typeName);
}

VXStatus real_destroy(VX_EXT_S* ext) {
    if (!ext) return VXSTS_INVALID;
    // Destroying the pool also releases this record, so nothing in it may be used afterwards.
    return VX_DESTROY(ext_of(reinterpret_cast<VXInstanceExth>(ext))->pool);
}

}  // namespace

extern "C" {

VX_STANDIN_ENTRY_PAIR(g_handle)

VX_EXPORT VX_EXT_S* vxinstance(VXHndlp h, VXJnlh jnl) {
    // A null handle falls back to the one set by the entry pair; if neither is available, no
    // extension is made.
    if (!h) h = g_handle;
    if (!h) return nullptr;
    VXPoolh pool = h->poolCreate(h, nullptr, jnl, "vxinstance pool");
    if (!pool) return nullptr;
    // Zero-filled, so any field not assigned below starts out null.
    auto* x = static_cast<InstExt*>(pool->memAlloc(pool, sizeof(InstExt), VXM_ZERO_FILL));
    if (!x) {
        VX_DESTROY(pool);
        return nullptr;
    }
    x->pool = pool;
    x->pub.ext.hdr.eyecatcher = VX_EYECATCHER;
    x->pub.ext.getReqVersion = vx_standin_req_version;
    x->pub.ext.getVersion = vx_standin_version;
    x->pub.ext.hndl = h;
    x->pub.ext.realDestroy = real_destroy;
    x->pub.createBoolean = create_boolean;
    x->pub.createInt32 = create_int32;
    x->pub.createInt64 = create_int64;
    x->pub.createUInt32 = create_uint32;
    x->pub.createUInt64 = create_uint64;
    x->pub.createDouble = create_double;
    x->pub.isType = ext_is_type;
    return &x->pub.ext;
}

}  // extern "C"
