// The object support library in the demo: a UTF-8 string in a kernel pool,
// and a VXExcept caught from a pool operation that the kernel refuses.
#include <stdio.h>
#include <string.h>

#include "vxcpp/vxcpp.h"

using namespace qor::vx;

namespace {

UTF8ConstStr U(const char* s) { return reinterpret_cast<UTF8ConstStr>(s); }

void copyOut(char* out, size_t outL, const utf8_heap_string& s) {
    if (!out || outL == 0) return;
    size_t n = s.size() < outL - 1 ? s.size() : outL - 1;
    memcpy(out, s.data(), n);
    out[n] = '\0';
}

}  // namespace

// Builds a pool string in a pool of its own; `out` receives what it shows.
// 0, or the status of what was thrown (its description in `out`).
extern "C" int vxdemo_pool_string(char* out, size_t outL) {
    try {
        vxPool pool(PoolCreateParms(), nullptr, U("demo strings"));
        utf8_pool_string s = to_utf8_pool_string(pool.getVXPool(), U("gr\xc3\xbc\xc3\x9f dich"), 0);
        static const char more[] = ", from a string that grew into a block of the pool";
        s.append(U(more), sizeof more - 1);
        VX_POOL_INFO_S info{};
        pool.getInfo(info);
        snprintf(out, outL, "'%.*s' (%zu bytes, %llu block%s in pool \"%s\")", int(s.size()),
                 reinterpret_cast<const char*>(s.c_str()), s.size(), (unsigned long long)info.number_containers,
                 info.number_containers == 1 ? "" : "s", reinterpret_cast<const char*>(pool.getName()));
        return info.number_containers == 1 ? 0 : -1;
    } catch (const VXExcept& e) {
        copyOut(out, outL, e.description());
        return e.status() ? e.status() : -1;
    }
}

// Asks a pool for more memory than can exist; answers 0 with the caught
// exception's status and description, -1 when nothing was thrown.
extern "C" int vxdemo_pool_failure(int* status, char* desc, size_t descL) {
    try {
        vxPool pool(PoolCreateParms(), nullptr, U("demo pool"));
        (void)pool.allocate(~VXMemSize(0), 0);
        return -1;
    } catch (const VXExcept& e) {
        *status = e.status();
        copyOut(desc, descL, e.description());
        return 0;
    }
}
