// The bytes a test process holds on its heap, for checks that a peer or an
// input cannot make the code hold more than it should.
#pragma once
#include <malloc.h>
#include <stddef.h>

extern "C" size_t __sanitizer_get_current_allocated_bytes(void) __attribute__((weak));

namespace vxtest {

// The sanitizers' allocator when one runs, glibc's arenas otherwise.
inline size_t heapInUse() {
    if (&__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

}  // namespace vxtest
