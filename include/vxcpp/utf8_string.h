// UTF-8 byte strings of the object support library (namespace qor::vx):
// on the process heap (heap_string) and in a kernel pool (pool_string over
// pool_allocator), their two comparison traits, and the helpers that copy
// UTF-8 text into a pool.
//
// Conventions for every caller:
//  - Texts are bytes (unsigned char); lengths are byte counts.
//  - Pool storage is drawn with the pool's memAlloc and given back through
//    the kernel handle's vxmGenericRlse (the handle in Exported_VXHandle,
//    which this library reads but never sets). Without a handle a block
//    goes back through its own pool's memFree.
//  - A pool allocation that fails throws VXExcept with status 0x803FC002
//    and an empty description (throw_nomem); the status forms of utf8dup
//    answer null instead.
//  - The types and functions that cross the library's boundary have
//    default visibility, so callers in other modules catch what it throws
//    by type.
#ifndef VXCPP_UTF8_STRING_H
#define VXCPP_UTF8_STRING_H

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <ios>
#include <string>
#include <type_traits>

#include "vx/vxkernel.h"

#if defined(__GNUC__)
#define VXCPP_API __attribute__((visibility("default")))
#else
#define VXCPP_API
#endif

namespace qor {
namespace vx {

// Throws VXExcept(0x803FC002) with an empty description (except.h).
[[noreturn]] VXCPP_API void throw_nomem();

// Character traits of UTF-8 bytes: plain byte operations, ordered by bytes.
// Every member is defined here rather than inherited: the standard does
// not promise std::char_traits<unsigned char>.
struct VXCPP_API utf8_traits {
    typedef unsigned char char_type;
    typedef int int_type;
    typedef std::streamoff off_type;
    typedef std::streampos pos_type;
    typedef std::mbstate_t state_type;

    static void assign(char_type& r, const char_type& a) noexcept { r = a; }
    static constexpr bool eq(char_type a, char_type b) noexcept { return a == b; }
    static constexpr bool lt(char_type a, char_type b) noexcept { return a < b; }
    // vxzsu8Compare(s1, n, s2, n): -1, 0 or 1 by bytes.
    static int compare(const char_type* s1, const char_type* s2, std::size_t n);
    static std::size_t length(const char_type* s) { return std::strlen(reinterpret_cast<const char*>(s)); }
    static const char_type* find(const char_type* s, std::size_t n, const char_type& a) {
        return n ? static_cast<const char_type*>(std::memchr(s, a, n)) : nullptr;
    }
    static char_type* move(char_type* d, const char_type* s, std::size_t n) {
        if (n) std::memmove(d, s, n);
        return d;
    }
    static char_type* copy(char_type* d, const char_type* s, std::size_t n) {
        if (n) std::memcpy(d, s, n);
        return d;
    }
    static char_type* assign(char_type* s, std::size_t n, char_type a) {
        if (n) std::memset(s, a, n);
        return s;
    }
    static constexpr int_type eof() noexcept { return -1; }
    static constexpr int_type not_eof(int_type c) noexcept { return c == eof() ? 0 : c; }
    static constexpr char_type to_char_type(int_type c) noexcept { return static_cast<char_type>(c); }
    static constexpr int_type to_int_type(char_type c) noexcept { return static_cast<int_type>(c); }
    static constexpr bool eq_int_type(int_type a, int_type b) noexcept { return a == b; }
};

// The same bytes, compared without regard to case.
struct VXCPP_API utf8_traits_nocase : utf8_traits {
    // vxzsu8NormCompare(s1, n, s2, n) unchanged: 0 identical, -1/1 equal
    // but for case, -2/2 different.
    static int compare(const char_type* s1, const char_type* s2, std::size_t n);
};

// A standard string on the process heap; (const C*, length) copies.
template <class C, class Traits>
using heap_string = std::basic_string<C, Traits, std::allocator<C>>;

typedef heap_string<unsigned char, utf8_traits> utf8_heap_string;

// Pool storage for the allocator below: n bytes from the pool's memAlloc
// without flags (throw_nomem when there are none, a null pool included),
// and the block's release (see the head comment).
VXCPP_API void* pool_allocate_bytes(VXPoolh pool, VXMemSize n);
VXCPP_API void pool_release_block(VXPoolh pool, void* block) noexcept;

// An allocator drawing from one kernel pool; copies share it.
template <class T, class P1 = VXPoolh, class P2 = VXPoolh>
class pool_allocator {
public:
    typedef T value_type;
    typedef std::size_t size_type;
    typedef std::ptrdiff_t difference_type;
    typedef P1 pool_t;
    typedef P2 pool_impl_t;
    typedef std::true_type propagate_on_container_copy_assignment;
    typedef std::true_type propagate_on_container_move_assignment;
    typedef std::true_type propagate_on_container_swap;
    typedef std::false_type is_always_equal;

    template <class U>
    struct rebind {
        typedef pool_allocator<U, P1, P2> other;
    };

    explicit pool_allocator(pool_t pool) noexcept : m_pool(pool) {}
    pool_allocator(const pool_allocator&) noexcept = default;
    pool_allocator& operator=(const pool_allocator&) noexcept = default;
    template <class U>
    pool_allocator(const pool_allocator<U, P1, P2>& other) noexcept : m_pool(other.m_pool) {}

    // An overflowing n * sizeof(T) is an allocation that cannot succeed.
    T* allocate(size_type n) {
        if (n > max_size()) throw_nomem();
        return static_cast<T*>(pool_allocate_bytes(m_pool, VXMemSize(n * sizeof(T))));
    }
    void deallocate(T* p, size_type) noexcept { pool_release_block(m_pool, p); }
    // 2^63 - 1 bytes.
    size_type max_size() const noexcept { return size_type(0x7fffffffffffffffull) / sizeof(T); }

    pool_impl_t m_pool;
};

template <class T, class U, class P1, class P2>
bool operator==(const pool_allocator<T, P1, P2>& a, const pool_allocator<U, P1, P2>& b) noexcept {
    return a.m_pool == b.m_pool;
}
template <class T, class U, class P1, class P2>
bool operator!=(const pool_allocator<T, P1, P2>& a, const pool_allocator<U, P1, P2>& b) noexcept {
    return !(a == b);
}

// A standard string whose storage comes from the allocator: always
// zero-terminated, short texts inside the object, (const C*, length,
// allocator) copies into the allocator's storage.
template <class C, class Traits, class Alloc>
using pool_string = std::basic_string<C, Traits, Alloc>;

typedef pool_allocator<unsigned char, VXPoolh, VXPoolh> utf8_pool_allocator;
typedef pool_string<unsigned char, utf8_traits, utf8_pool_allocator> utf8_pool_string;

// Copies UTF-8 text into a zero-terminated block of `pool`. The length is
// fromL, less one when byte fromL - 1 is zero (a counted terminator), or
// UTF8_BLEN(from) when fromL is 0. *toL (when given) receives it, 0 on
// failure. The first form throws; the status form answers null and sets
// status to 0x803FC002, leaving it alone on success.
VXCPP_API UTF8Str utf8dup(VXPoolh pool, UTF8ConstStr from, UTF8ByteLength fromL, UTF8ByteLength* toL);
VXCPP_API UTF8Str utf8dup(int& status, VXPoolh pool, UTF8ConstStr from, UTF8ByteLength fromL,
                          UTF8ByteLength* toL) noexcept;
VXCPP_API UTF8Str utf8dup(VXPoolh pool, const utf8_pool_string& from, UTF8ByteLength* toL);
VXCPP_API UTF8Str utf8dup(int& status, VXPoolh pool, const utf8_pool_string& from,
                          UTF8ByteLength* toL) noexcept;

// A pool string on `pool`: empty for a null text, else `bytes` bytes (zero
// bytes kept) or UTF8_BLEN(u8str) bytes when `bytes` is 0.
VXCPP_API utf8_pool_string to_utf8_pool_string(VXPoolh pool, UTF8ConstStr u8str, UTF8ByteLength bytes);

}  // namespace vx
}  // namespace qor

#endif
