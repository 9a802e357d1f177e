/* String objects as instances: creation, storage, reference counting and
 * type tests. Everything an object holds lives in its pool. */
#include <string.h>

#include "str_internal.h"

// tail() finds the tail at sizeof(VXString) bytes into either kind of object, so both public
// structs must be the same size for that one offset to be right.
VX_STATIC_ASSERT(sizeof(VXString) == sizeof(VXU8String), "both kinds keep their tail at one offset");

// The tail sits directly after the public struct, and both the type tests and reference counting
// read it there.
static StrTail* tail(const void* obj) { return (StrTail*)((char*)obj + sizeof(VXString)); }

// An object counts as a VXString only when its tail's magic matches; a null pointer yields NULL
// without being read.
VxStr* str_vx(const void* obj) {
    return obj && tail(obj)->magic == kVXStringMagic ? (VxStr*)obj : NULL;
}

U8Str* str_u8(const void* obj) {
    return obj && tail(obj)->magic == kU8StringMagic ? (U8Str*)obj : NULL;
}

// This accepts either kind and returns its tail; anything else yields NULL, so destroy and addRef
// reject foreign objects with VXSTS_INVALID.
static StrTail* ours(const void* obj) {
    return str_vx(obj) || str_u8(obj) ? tail(obj) : NULL;
}

// This frees at once, whatever the reference count. Storage is freed only when the object owns it:
// a view's bytes belong to someone else.
static void release_now(void* obj) {
    StrTail* t = tail(obj);
    VXPoolh pool = t->pool;
    void* stg = str_vx(obj) ? (void*)((VxStr*)obj)->pub.stg : (void*)((U8Str*)obj)->pub.stg;
    int owned = !t->view;
    // Clearing the magic before the free means the object no longer passes str_vx or str_u8.
    t->magic = 0;
    if (owned && stg) pool->memFree(pool, stg);
    pool->memFree(pool, obj);
}

// This bypasses the reference count entirely; it is meant for objects nobody else holds yet, such
// as ones failing creation.
void str_release(void* obj) {
    if (ours(obj)) release_now(obj);
}

/* Drops one reference; the last one releases the object. */
static VXStatus obj_destroy(void* obj) {
    StrTail* t = ours(obj);
    if (!t) return VXSTS_INVALID;
    // Only the caller whose decrement reaches zero frees the object, so concurrent destroys
    // release it exactly once.
    if (__atomic_sub_fetch(&t->refs, 1, __ATOMIC_ACQ_REL) == 0) release_now(obj);
    return VX_OK;
}

static VXStatus obj_add_ref(void* obj) {
    StrTail* t = ours(obj);
    if (!t) return VXSTS_INVALID;
    __atomic_add_fetch(&t->refs, 1, __ATOMIC_ACQ_REL);
    return VX_OK;
}

// The type name is compared by content against the object's own kind; a null name is never a
// match.
static VXBoolean obj_is_type(const void* obj, const char* typeName) {
    if (!typeName) return VX_FALSE;
    if (str_vx(obj)) return strcmp(typeName, VXSTRING_TYPE_NAME) == 0;
    if (str_u8(obj)) return strcmp(typeName, VXU8STRING_TYPE_NAME) == 0;
    return VX_FALSE;
}

/* Zero-filled memory for either kind, its tail filled. */
static void* new_object(StrExt* x, VXPoolh pool, uint32_t magic) {
    pool = str_pool(x, pool);
    // Zero fill leaves stg null and len, cap and view at 0, so the kind constructors only set what
    // differs.
    void* o = pool->memAlloc(pool, sizeof(VxStr), VXM_ZERO_FILL);
    if (!o) return NULL;
    StrTail* t = tail(o);
    t->magic = magic;
    t->pool = pool;
    t->refs = 1;
    return o;
}

VxStr* str_vx_new(StrExt* x, VXPoolh pool) {
    VxStr* s = (VxStr*)new_object(x, pool, kVXStringMagic);
    if (!s) return NULL;
    s->pub.hdr.eyecatcher = VX_EYECATCHER;
    s->pub.hdr.name = VXSTRING_TYPE_NAME;
    s->pub.hdr.destroy = obj_destroy;
    s->pub.isType = obj_is_type;
    s->pub.addRef = obj_add_ref;
    s->pub.extHandle = &x->pub;
    // Reserving 0 gives a one-unit buffer holding just the terminator, so a new VXString never has
    // null storage.
    if (str_vx_reserve(s, 0) != VX_OK) {
        release_now(s);
        return NULL;
    }
    return s;
}

U8Str* str_u8_new(StrExt* x, VXPoolh pool, int view) {
    U8Str* s = (U8Str*)new_object(x, pool, kU8StringMagic);
    if (!s) return NULL;
    s->pub.hdr.eyecatcher = VX_EYECATCHER;
    s->pub.hdr.name = VXU8STRING_TYPE_NAME;
    s->pub.hdr.destroy = obj_destroy;
    s->pub.isType = obj_is_type;
    s->pub.addRef = obj_add_ref;
    s->pub.extHandle = &x->pub;
    s->t.view = view;
    // A view gets no storage here; its stg stays null until the caller points it at borrowed
    // bytes.
    if (!view && str_u8_reserve(s, 0) != VX_OK) {
        release_now(s);
        return NULL;
    }
    return s;
}

/* Storage of n units of `unit` bytes and a zero unit after them. */
static void* grow(StrTail* t, void* stg, int64_t n, size_t unit) {
    // Counts below 0 or above 2^40 units are refused before the size (n + 1) * unit is computed.
    if (n < 0 || (uint64_t)n > ((uint64_t)1 << 40)) return NULL;
    int64_t cap = t->cap;
    if (stg && n <= cap) return stg;
    // Growth at least doubles the capacity. For example, cap 10 and n 12 gives n 20 and 21 units
    // allocated. With cap 0 the requested n is used as is.
    if (stg && cap * 2 > n) n = cap * 2;
    void* p = t->pool->memRealloc(t->pool, stg, (VXMemSize)(n + 1) * unit, 0);
    // cap changes only when the pool returned memory.
    if (p) t->cap = n;
    return p;
}

VXStatus str_vx_reserve(VxStr* s, int64_t n) {
    VXChar* p = (VXChar*)grow(&s->t, s->pub.stg, n, sizeof(VXChar));
    if (!p) return VXSTS_NOMEM;
    // Only the first allocation needs a terminator written; growing keeps the old contents and
    // their terminator.
    if (!s->pub.stg) p[0] = 0;
    s->pub.stg = p;
    return VX_OK;
}

VXStatus str_u8_reserve(U8Str* s, int64_t n) {
    // Capacity never drops below the current length, and the viewed bytes are not freed because
    // this object never owned them.
    if (s->t.view) {
        // take the viewed bytes over into storage of our own
        const uint8_t* old = s->pub.stg;
        int64_t len = s->pub.len;
        if (n < len) n = len;
        uint8_t* p = (uint8_t*)s->t.pool->memAlloc(s->t.pool, (VXMemSize)n + 1, 0);
        if (!p) return VXSTS_NOMEM;
        if (len) memcpy(p, old, (size_t)len);
        p[len] = 0;
        s->pub.stg = p;
        s->t.view = 0;
        s->t.cap = n;
        return VX_OK;
    }
    uint8_t* p = (uint8_t*)grow(&s->t, s->pub.stg, n, 1);
    if (!p) return VXSTS_NOMEM;
    if (!s->pub.stg) p[0] = 0;
    s->pub.stg = p;
    return VX_OK;
}

void str_u8_bytes(const VXU8String* s, const uint8_t** p, size_t* n) {
    *p = s ? s->stg : NULL;
    *n = 0;
    if (!*p) return;
    // A negative len marks a zero-terminated string, whose length strlen supplies; a null string
    // or null storage gives 0 bytes.
    if (s->len >= 0)
        *n = (size_t)s->len;
    else
        *n = strlen((const char*)*p);
}
