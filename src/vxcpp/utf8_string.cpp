// UTF-8 string support: traits comparisons, pool storage, copies into pools.
#include "vxcpp/except.h"

#include "vx/vxstatus.h"
#include "vxhost/vxhandle.h"
#include "vxhost/vxzsu8.h"

namespace qor {
namespace vx {

// Compares n units on each side through vxzsu8Compare. Both lengths are n, matching the shape
// std::char_traits::compare uses.
int utf8_traits::compare(const char_type* s1, const char_type* s2, std::size_t n) {
    return vxzsu8Compare(s1, n, s2, n);
}

// Same shape as utf8_traits::compare, but through vxzsu8NormCompare, which the no-case traits rely
// on.
int utf8_traits_nocase::compare(const char_type* s1, const char_type* s2, std::size_t n) {
    return vxzsu8NormCompare(s1, n, s2, n);
}

// A null pool or a failed allocation throws VXSTS_NOMEM; it never returns null.
void* pool_allocate_bytes(VXPoolh pool, VXMemSize n) {
    void* p = pool ? pool->memAlloc(pool, n, 0) : nullptr;
    if (!p) throw_nomem();
    return p;
}

// Frees through the handle's vxmGenericRlse when the exported handle offers it, otherwise through
// the given pool. A null block is ignored, and nothing throws.
void pool_release_block(VXPoolh pool, void* block) noexcept {
    if (!block) return;
    VXHndlp h = Exported_VXHandle;
    if (h && h->vxmGenericRlse)
        (void)h->vxmGenericRlse(block);
    else if (pool)
        (void)pool->memFree(pool, block);
}

namespace {

// The copy of utf8dup; null when the pool gives nothing.
UTF8Str dup(VXPoolh pool, UTF8ConstStr from, UTF8ByteLength fromL, UTF8ByteLength* toL) {
    // Length rule: fromL 0 means measure up to the terminator. A count whose last byte is 0 drops
    // that byte; for example, fromL 4 over "abc\0" gives n 3. A null source gives an empty text.
    UTF8ByteLength n = 0;
    if (from) {
        if (fromL == 0)
            n = UTF8_BLEN(from);
        else
            n = from[fromL - 1] == 0 ? fromL - 1 : fromL;
    }
    UTF8Str to = pool ? static_cast<UTF8Str>(pool->memAlloc(pool, n + 1, 0)) : nullptr;
    // toL gets 0 on failure, so no length is reported for a copy that does not exist.
    if (toL) *toL = to ? n : 0;
    if (!to) return nullptr;
    if (n) std::memcpy(to, from, n);
    to[n] = 0;
    return to;
}

}  // namespace

// Throwing form. The overload taking status sets it to VXSTS_NOMEM and returns null instead; on
// success that overload leaves status untouched.
UTF8Str utf8dup(VXPoolh pool, UTF8ConstStr from, UTF8ByteLength fromL, UTF8ByteLength* toL) {
    UTF8Str to = dup(pool, from, fromL, toL);
    if (!to) throw_nomem();
    return to;
}

UTF8Str utf8dup(int& status, VXPoolh pool, UTF8ConstStr from, UTF8ByteLength fromL, UTF8ByteLength* toL) noexcept {
    UTF8Str to = dup(pool, from, fromL, toL);
    if (!to) status = VXSTS_NOMEM;
    return to;
}

UTF8Str utf8dup(VXPoolh pool, const utf8_pool_string& from, UTF8ByteLength* toL) {
    return utf8dup(pool, from.data(), from.size(), toL);
}

UTF8Str utf8dup(int& status, VXPoolh pool, const utf8_pool_string& from, UTF8ByteLength* toL) noexcept {
    return utf8dup(status, pool, from.data(), from.size(), toL);
}

// A null u8str gives an empty string bound to the pool. bytes 0 means measure up to the
// terminator.
utf8_pool_string to_utf8_pool_string(VXPoolh pool, UTF8ConstStr u8str, UTF8ByteLength bytes) {
    utf8_pool_allocator alloc(pool);
    if (!u8str) return utf8_pool_string(alloc);
    return utf8_pool_string(u8str, bytes ? bytes : UTF8_BLEN(u8str), alloc);
}

}  // namespace vx
}  // namespace qor
