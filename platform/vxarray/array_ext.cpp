// Stand-in array extension "vxarray": a sequence of instances whose
// storage comes from the array's pool.
#include <string.h>

#include "inst_object.h"
#include "vxext/vxarray.h"
#include "vx_standin.h"

namespace {

// Filled by VX_STANDIN_ENTRY_PAIR. vxarray uses it when it is called with a null handle, and
// returns null when both are null.
VXHndlp g_handle;  // this image's own; set by the entry pair

// The extension record is allocated zero-filled from its own pool. pub must stay first because the
// VXArrayExth and VX_EXT_S pointers handed out are cast straight back to ArrayExt.
struct ArrayExt {
    VXARRAY_EXTENSION_S pub;  // first: the extension object
    VXPoolh pool;
};

// One array instance. items holds n referenced instances in a block of cap slots taken from the
// instance's pool.
struct Arr {
    VXArray pub;  // first: the instance
    VXInstance** items;
    VXMemSize n, cap;
};

// Gives null for a null pointer or for any instance not of the array type, so every op below
// returns its empty or invalid answer for such input.
Arr* arr_of(VXArray* a) { return a && VXInstanceIsType(a, VXARRAY_TYPE_NAME) ? reinterpret_cast<Arr*>(a) : nullptr; }

bool is_instance(const void* obj) {
    const VXInstance* v = static_cast<const VXInstance*>(obj);
    // Only objects with the eyecatcher and with both addRef and isType set are accepted, because
    // op_add_item calls addRef on what it stores.
    return v && v->hdr.eyecatcher == VX_EYECATCHER && v->addRef && v->isType;
}

// Release hook given to vxobj::make. It drops one reference per held item, frees the slot block
// and zeroes the counts, so a second call finds nothing to free.
void release(void* obj) {
    Arr* a = static_cast<Arr*>(obj);
    for (VXMemSize i = 0; i < a->n; ++i) VX_DESTROY(a->items[i]);
    if (a->items) vxobj::pool_of(obj)->memFree(vxobj::pool_of(obj), a->items);
    a->items = nullptr;
    a->n = a->cap = 0;
}

// Room for `more` items beyond those held.
VXStatus reserve(Arr* a, VXMemSize more) {
    if (a->n + more <= a->cap) return VX_OK;
    // Growth doubles, starting from 4, but never gives less than what is asked. For example, cap
    // 4, n 4 and more 10 first gives 8, which is then raised to 14.
    VXMemSize cap = a->cap ? a->cap * 2 : 4;
    if (cap < a->n + more) cap = a->n + more;
    // Refuses more than 2^40 slots, which also keeps cap * sizeof(VXInstance*) from overflowing.
    if (cap > (VXMemSize(1) << 40)) return VXSTS_NOMEM;
    VXPoolh pool = vxobj::pool_of(a);
    // If the reallocation fails, the old block stays valid and held, so the array is unchanged.
    auto* items = static_cast<VXInstance**>(pool->memRealloc(pool, a->items, cap * sizeof(VXInstance*), 0));
    if (!items) return VXSTS_NOMEM;
    a->items = items;
    a->cap = cap;
    return VX_OK;
}

VXMemSize op_count(VXArray* ah) {
    Arr* a = arr_of(ah);
    return a ? a->n : 0;
}

VXInstance* op_item(VXArray* ah, VXMemSize index) {
    Arr* a = arr_of(ah);
    return a && index < a->n ? a->items[index] : nullptr;
}

VXStatus op_add_item(VXArray* ah, void* item) {
    Arr* a = arr_of(ah);
    if (!a || !is_instance(item)) return VXSTS_INVALID;
    // Room is reserved before addRef, so a failed allocation leaves the item's reference count
    // untouched.
    VXStatus st = reserve(a, 1);
    if (st != VX_OK) return st;
    auto* v = static_cast<VXInstance*>(item);
    st = v->addRef(v);
    if (st != VX_OK) return st;
    a->items[a->n++] = v;
    return VX_OK;
}

VXStatus op_add_items(VXArray* ah, VXArray* src) {
    Arr* a = arr_of(ah);
    if (!a || !src || !VXInstanceIsType(src, VXARRAY_TYPE_NAME)) return VXSTS_INVALID;
    // The count is taken once. When src is this array, only the original n items are appended.
    const VXMemSize n = src->count(src);
    VXStatus st = reserve(a, n);
    if (st != VX_OK) return st;
    // the source may be this array: its items are read before they are added
    const VXMemSize base = a->n;
    for (VXMemSize i = 0; i < n; ++i) {
        VXInstance* v = src->item(src, i);
        if (!is_instance(v) || v->addRef(v) != VX_OK) {
            // Undoes partial work by destroying, newest first, the references taken in this call.
            // The array ends as it was before the call.
            while (a->n > base) {
                VXInstance* added = a->items[--a->n];
                VX_DESTROY(added);
            }
            return VXSTS_INVALID;
        }
        a->items[a->n++] = v;
    }
    return VX_OK;
}

VXStatus create(VXArrayExth xh, VXPoolh pool, VXMemSize initialSize, VXArray** out) {
    ArrayExt* x = reinterpret_cast<ArrayExt*>(xh);
    // The output is cleared first, so callers see null on every failure path.
    if (out) *out = nullptr;
    if (!x || !out) return VXSTS_INVALID;
    // A null pool means the extension's own pool. The array and its slots live in whichever pool
    // is chosen.
    Arr* a = vxobj::make<Arr>(pool ? pool : x->pool, VXARRAY_TYPE_NAME, release);
    if (!a) return VXSTS_NOMEM;
    a->pub.extHandle = xh;
    a->pub.count = op_count;
    a->pub.item = op_item;
    a->pub.addItem = op_add_item;
    a->pub.addItems = op_add_items;
    // If preallocation fails, the half-made instance is destroyed through its release hook.
    if (initialSize && reserve(a, initialSize) != VX_OK) {
        VX_DESTROY(&a->pub);
        return VXSTS_NOMEM;
    }
    *out = &a->pub;
    return VX_OK;
}

VXStatus real_destroy(VX_EXT_S* ext) {
    if (!ext) return VXSTS_INVALID;
    // Destroying the pool also frees the extension record, which was allocated from it.
    return VX_DESTROY(reinterpret_cast<ArrayExt*>(ext)->pool);
}

}  // namespace

extern "C" {

VX_STANDIN_ENTRY_PAIR(g_handle)

VX_EXPORT VX_EXT_S* vxarray(VXHndlp h, VXJnlh jnl) {
    if (!h) h = g_handle;
    if (!h) return nullptr;
    // Each extension gets its own pool. Releasing it in real_destroy frees everything allocated
    // for the extension.
    VXPoolh pool = h->poolCreate(h, nullptr, jnl, "vxarray pool");
    if (!pool) return nullptr;
    auto* x = static_cast<ArrayExt*>(pool->memAlloc(pool, sizeof(ArrayExt), VXM_ZERO_FILL));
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
    x->pub.create = create;
    return &x->pub.ext;
}

}  // extern "C"
