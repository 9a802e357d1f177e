// ConfigureSystem: the host services that mean something in this process
// answer truthfully; the signal set-up codes are accepted and do nothing
// (the process keeps its own handlers); every other code is unsupported.
#include <fenv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
// VXMK_X86 selects the inline x87 and SSE code in save_fp and restore_fp; on any other target
// those two codes answer VXSTS_UNSUPPORTED.
#define VXMK_X86 1
#else
#define VXMK_X86 0
#endif

#include "mk.h"

namespace mk {

namespace {

// The microseconds field holds the whole time, not only the fraction: 2 s and 500000 us give
// 2500000.
VXZStatTime stat_time(long sec, long usec) {
    VXZStatTime t;
    t.seconds = uint64_t(sec);
    t.useconds = uint_fast64_t(usec);
    t.microseconds = uint64_t(sec) * 1000000u + uint64_t(usec);
    return t;
}

// "Threads:" of /proc/self/status; 0 when unknown.
uint64_t thread_count() {
    // Without /proc, or with no "Threads:" line, the count stays 0; strtoull skips the tab after
    // the prefix.
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    uint64_t n = 0;
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "Threads:", 8) == 0) {
            n = strtoull(line + 8, nullptr, 10);
            break;
        }
    }
    fclose(f);
    return n;
}

uint64_t resident_bytes() {
    FILE* f = fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long long size = 0, resident = 0;
    // The second field of statm is the resident size in pages, scaled here by the page size: 300
    // pages of 4096 bytes give 1228800; a failed parse gives 0.
    int got = fscanf(f, "%llu %llu", &size, &resident);
    fclose(f);
    return got == 2 ? resident * uint64_t(sysconf(_SC_PAGESIZE)) : 0;
}

VXStatus stats(VXZ_Stats_Info* s) {
    if (!s) return VXSTS_INVALID;
    // Zeroing first leaves every field 0 when getrusage fails.
    memset(s, 0, sizeof *s);
    struct rusage ru;
    if (getrusage(RUSAGE_SELF, &ru) != 0) return VXSTS_SYSCALL;
    struct timeval now;
    gettimeofday(&now, nullptr);
    s->user_cpu_time = stat_time(ru.ru_utime.tv_sec, ru.ru_utime.tv_usec);
    s->system_cpu_time = stat_time(ru.ru_stime.tv_sec, ru.ru_stime.tv_usec);
    s->timestamp = stat_time(now.tv_sec, now.tv_usec);
    s->current_memory = resident_bytes();
    s->high_water_mark_memory = uint64_t(ru.ru_maxrss) * 1024u;  // kilobytes on Linux
    s->current_thread_count = thread_count();
    // No peak is tracked, so the high-water thread count is the current count.
    s->high_water_mark_thread_count = s->current_thread_count;
    return VX_OK;
}

VXStatus gmt_datetime(double* out) {
    if (!out) return VXSTS_INVALID;
    struct timeval now;
    gettimeofday(&now, nullptr);
    time_t sec = now.tv_sec;
    struct tm lt;
    localtime_r(&sec, &lt);
    // The caller must pass at least two doubles: out[0] is seconds since the epoch with the
    // microseconds as a fraction, and out[1] is the local offset from UTC in seconds, e.g. 3600
    // one hour east.
    out[0] = double(now.tv_sec) + double(now.tv_usec) / 1e6;
    out[1] = double(lt.tm_gmtoff);
    return VX_OK;
}

VXStatus real_memsize(vxbRlmem* b) {
    if (!b) return VXSTS_INVALID;
    long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return VXSTS_SYSCALL;
    // The product is taken in double so a large memory size cannot overflow long.
    b->size = double(pages) * double(size);
    return VX_OK;
}

VXStatus save_fp(vx_saved_fp_mask* m) {
    if (!m) return VXSTS_INVALID;
#if VXMK_X86
    uint16_t cw;
    // Both the x87 control word and the SSE MXCSR are kept, since each unit has its own rounding
    // mode and exception masks.
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    m->morphContext.fpControl = cw;
    m->morphContext.mxcsr = _mm_getcsr();
    return VX_OK;
#else
    return VXSTS_UNSUPPORTED;
#endif
}

VXStatus restore_fp(vx_saved_fp_mask* m) {
    if (!m) return VXSTS_INVALID;
#if VXMK_X86
    uint16_t cw = uint16_t(m->morphContext.fpControl);
    __asm__ volatile("fldcw %0" : : "m"(cw));
    _mm_setcsr(m->morphContext.mxcsr);
    return VX_OK;
#else
    return VXSTS_UNSUPPORTED;
#endif
}

}  // namespace

VXStatus configure_system(uint32_t code, void* context, VXFlags flags) {
    VXStatus answer = VX_OK;
    // The hook looks first; when it returns true, its answer stands and the switch is skipped.
    if (configure_hook(code, context, flags, &answer)) return answer;
    switch (code) {
        case VXCS_CONFIGURE_SIGNALS:
        case VXCS_INIT_SIGNAL_HANDLERS:
        case VXCS_SET_ASYNC_THREAD_ID:
        case VXCS_CLEAR_ASYNC_THREAD_ID:
        case VXCS_SET_SIGNAL_HANDLERS:
        case VXCS_CLEAR_SIGNAL_HANDLERS:
            return VX_OK;
        case VXCS_MASK_ALL_FP_EXCEPTIONS:
            // fedisableexcept is a glibc extension that masks the traps of every floating-point
            // exception.
            fedisableexcept(FE_ALL_EXCEPT);
            return VX_OK;
        case VXCS_SAVE_FP_CONTROL:
            return save_fp(static_cast<vx_saved_fp_mask*>(context));
        case VXCS_RESTORE_FP_CONTROL:
            return restore_fp(static_cast<vx_saved_fp_mask*>(context));
        case VXCS_REAL_MEMSIZE:
            return real_memsize(static_cast<vxbRlmem*>(context));
        case VXCS_GMT_DATETIME:
            return gmt_datetime(static_cast<double*>(context));
        case VXCS_STATS:
            return stats(static_cast<VXZ_Stats_Info*>(context));
        case VXCS_EXIT:
            // All stdio streams are flushed before exit; the exit status is the integer value of
            // the context pointer, so (void*)3 exits with 3.
            fflush(nullptr);
            exit(int(intptr_t(context)));
        default:
            return VXSTS_UNSUPPORTED;
    }
}

}  // namespace mk
