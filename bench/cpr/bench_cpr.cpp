// The formatting engine against the C library's snprintf, in one run:
// cpr_format_buff into a stack buffer against snprintf into one, and
// cpr_sprintf into a kernel pool against snprintf followed by a heap copy
// (the nearest like-for-like: both format, allocate the text and copy it;
// the pool's allocator is the stand-in kernel's, the heap's is malloc).
// Floating rows go through the kernel's locale and are reported without a
// target. bench/cpr/bench-cpr.sh runs it and prints the ratios.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vx/vx.h"
#include "vxcpr/vxcpr.h"
#include "vxhost/vxhandle.h"
#include "vxstandin.h"

namespace {

// Kernel handle from boot(); it is also published in Exported_VXHandle.
VXHndlp g_h;
// The single pool that pooled() formats into and every _pool benchmark frees back into; boot()
// makes it once and it lives until the process ends.
VXPoolh g_pool;

int manager(VXHndlp) { return 0; }

bool boot() {
    setenv("VX_PATHLIST", VX_BENCH_LIB_DIR, 1);
    setenv("LANG", "en_US.UTF-8", 1);
    void* dl = dlopen(VX_BENCH_LIB_DIR "/vxmk.so", RTLD_NOW | RTLD_LOCAL);
    vxstandin_api api{};
    if (!dl || vxstandin_bind(dl, &api) != 0) return false;
    vxzBootInfo* bi = static_cast<vxzBootInfo*>(calloc(1, sizeof(vxzBootInfo)));
    // Each of the nine text fields of the zeroed boot info gets a heap string of its own, so none
    // is left null when the kernel reads it.
    char** texts[] = {&bi->image, &bi->pre_paths, &bi->install_paths, &bi->commandline_paths,
                      &bi->users_paths, &bi->post_paths, &bi->options, &bi->qorroot, &bi->altqorroot};
    for (char** t : texts) *t = strdup("");
    SKBoot_info info{};
    info.handle = dl;
    info.boot_options = bi;
    char err[256] = "";
    VXStrSize errL = sizeof err;
    const char* words[] = {"bench"};
    // The word list is cast to the boot's argument type; errL tells the boot how large err is.
    g_h = api.boot(1, reinterpret_cast<VXargvT**>(const_cast<char**>(words)), err, &errL, &info, manager, nullptr, 0);
    if (!g_h) return false;
    // The handle is published before the pool is made and before any formatting call runs.
    Exported_VXHandle = g_h;
    g_pool = g_h->poolCreate(g_h, nullptr, nullptr, "bench pool");
    return g_pool != nullptr;
}

// Gives cpr_format_buff the same call shape as snprintf, so one ROW argument list serves both. It
// returns the formatted length on status 0 and -1 on any other status, like snprintf's failure
// value.
int engine(char* b, size_t n, const char* f, ...) {
    va_list ap;
    va_start(ap, f);
    size_t len = 0;
    int st = cpr_format_buff(f, b, n, &len, ap);
    va_end(ap);
    return st == 0 ? int(len) : -1;
}

// Formats into freshly allocated text from g_pool and returns it; the status is not checked, so d
// stays null unless cpr_sprintfv sets it. The caller frees the result with the pool's memFree.
char* pooled(const char* f, ...) {
    va_list ap;
    va_start(ap, f);
    char* d = nullptr;
    size_t len = 0;
    cpr_sprintfv(g_pool, f, &d, &len, ap);
    va_end(ap);
    return d;
}

// The heap side of the comparison: it formats into a 128-byte stack buffer, then copies n + 1
// bytes so the terminator comes along into the malloc'd block. The caller frees it.
char* heaped(const char* f, ...) {
    char b[128];
    va_list ap;
    va_start(ap, f);
    int n = vsnprintf(b, sizeof b, f, ap);
    va_end(ap);
    char* d = static_cast<char*>(malloc(size_t(n) + 1));
    memcpy(d, b, size_t(n) + 1);
    return d;
}

// One row: the same format and arguments through each of the four.
#define ROW(name, ...)                                                       \
    void name##_snprintf(benchmark::State& s) {                              \
        char b[256];                                                         \
        int i = 0;                                                           \
        for (auto _ : s) {                                                   \
            benchmark::DoNotOptimize(snprintf(b, sizeof b, __VA_ARGS__));    \
            benchmark::ClobberMemory();                                      \
            ++i;                                                             \
        }                                                                    \
    }                                                                        \
    void name##_cpr(benchmark::State& s) {                                   \
        char b[256];                                                         \
        int i = 0;                                                           \
        for (auto _ : s) {                                                   \
            benchmark::DoNotOptimize(engine(b, sizeof b, __VA_ARGS__));      \
            benchmark::ClobberMemory();                                      \
            ++i;                                                             \
        }                                                                    \
    }                                                                        \
    void name##_heap(benchmark::State& s) {                                  \
        int i = 0;                                                           \
        for (auto _ : s) {                                                   \
            char* d = heaped(__VA_ARGS__);                                   \
            benchmark::DoNotOptimize(d);                                     \
            free(d);                                                         \
            ++i;                                                             \
        }                                                                    \
    }                                                                        \
    void name##_pool(benchmark::State& s) {                                  \
        int i = 0;                                                           \
        for (auto _ : s) {                                                   \
            char* d = pooled(__VA_ARGS__);                                   \
            benchmark::DoNotOptimize(d);                                     \
            g_pool->memFree(g_pool, d);                                      \
            ++i;                                                             \
        }                                                                    \
    }                                                                        \
    BENCHMARK(name##_snprintf);                                              \
    BENCHMARK(name##_cpr);                                                   \
    BENCHMARK(name##_heap);                                                  \
    BENCHMARK(name##_pool);

// The argument values change with the iteration (i) so nothing folds.
ROW(ints, "%5d|%-8d|%+d|%05d|% d|%u", i, -i, i * 7, -(i & 1023), i, unsigned(i) * 2654435761u)
ROW(hex, "%x|%#X|%08lx|%#llx|%4x", unsigned(i), unsigned(i) * 31u, long(i) * 977L,
    (unsigned long long)i * 0x9E3779B97F4A7C15ull, unsigned(i & 0xff))
ROW(strings, "%10s|%-12.5s|%.3s|%s|%*s", "alpha", (i & 1) ? "bravo-charlie" : "delta-echo", "foxtrot",
    "golf", 8, "hotel")
ROW(floats, "%f|%.3e|%10.2g", i * 0.25, i * 1.5e3, 1.0 / (i + 1))

}  // namespace

// Boots before benchmark::Initialize, so every registered benchmark finds g_h and g_pool ready; a
// failed boot exits with 1 and runs nothing.
int main(int argc, char** argv) {
    if (!boot()) {
        fprintf(stderr, "bench: the stand-in kernel did not boot from %s\n", VX_BENCH_LIB_DIR);
        return 1;
    }
    // Initialize takes the benchmark library's own flags from argc and argv;
    // RunSpecifiedBenchmarks then runs the four variants of each ROW that the flags select.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
