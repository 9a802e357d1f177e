// Reference-counted instances in a pool, shared by the stand-ins of the
// value extensions (vxinstance, vxdictionary, vxarray), each of which
// compiles its own copy.
//
// An object's block is [Tail][public part]: the tail sits just before the
// address handed out, so the instance operations find it whatever the
// object's kind. The last reference runs the kind's release (what the
// object holds) and gives the block back to its pool.
#pragma once

#include <string.h>

#include <new>

#include "vxext/vxinstance.h"

namespace vxobj {

constexpr uint32_t kMagic = 0x494e5354u;  // "INST"

struct alignas(16) Tail {
    uint32_t magic;
    int64_t refs;
    VXPoolh pool;
    void (*release)(void* obj);  // may be null
};

inline Tail* tail(const void* obj) { return const_cast<Tail*>(static_cast<const Tail*>(obj) - 1); }

inline VXBoolean is_type(const void* obj, const char* typeName) {
    if (!obj || !typeName) return VX_FALSE;
    const char* n = static_cast<const VXInstance*>(obj)->hdr.name;
    return n && strcmp(n, typeName) == 0 ? VX_TRUE : VX_FALSE;
}

inline VXStatus add_ref(void* obj) {
    if (!obj || tail(obj)->magic != kMagic) return VXSTS_INVALID;
    __atomic_add_fetch(&tail(obj)->refs, 1, __ATOMIC_RELAXED);
    return VX_OK;
}

inline VXStatus drop(void* obj) {
    if (!obj) return VXSTS_INVALID;
    Tail* t = tail(obj);
    if (t->magic != kMagic) return VXSTS_INVALID;
    if (__atomic_sub_fetch(&t->refs, 1, __ATOMIC_ACQ_REL) != 0) return VX_OK;
    if (t->release) t->release(obj);
    t->magic = 0;
    return t->pool->memFree(t->pool, t);
}

// A new zero-filled object of type T with one reference, or null.
template <class T>
T* make(VXPoolh pool, const char* typeName, void (*release)(void*)) {
    if (!pool) return nullptr;
    void* block = pool->memAlloc(pool, sizeof(Tail) + sizeof(T), VXM_ZERO_FILL);
    if (!block) return nullptr;
    Tail* t = static_cast<Tail*>(block);
    t->magic = kMagic;
    t->refs = 1;
    t->pool = pool;
    t->release = release;
    T* o = reinterpret_cast<T*>(t + 1);
    VXInstance* i = reinterpret_cast<VXInstance*>(o);  // T begins with the instance header
    i->hdr.eyecatcher = VX_EYECATCHER;
    i->hdr.name = typeName;
    i->hdr.destroy = drop;
    i->isType = is_type;
    i->addRef = add_ref;
    return o;
}

// References held now (tests and consistency checks).
inline int64_t refs(const void* obj) { return __atomic_load_n(&tail(obj)->refs, __ATOMIC_RELAXED); }

// The pool an object lives in.
inline VXPoolh pool_of(const void* obj) { return tail(obj)->pool; }

// A standard allocator over a kernel pool, for containers whose storage
// lives with the objects that hold them.
template <class T>
struct PoolAlloc {
    using value_type = T;
    VXPoolh pool;
    explicit PoolAlloc(VXPoolh p) : pool(p) {}
    template <class U>
    PoolAlloc(const PoolAlloc<U>& o) : pool(o.pool) {}
    T* allocate(size_t n) {
        void* m = pool->memAlloc(pool, n * sizeof(T), 0);
        if (!m) throw std::bad_alloc();
        return static_cast<T*>(m);
    }
    void deallocate(T* p, size_t) { pool->memFree(pool, p); }
    template <class U>
    bool operator==(const PoolAlloc<U>& o) const { return pool == o.pool; }
    template <class U>
    bool operator!=(const PoolAlloc<U>& o) const { return pool != o.pool; }
};

}  // namespace vxobj
