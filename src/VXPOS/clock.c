/* Wall clock of the host-support library. */
#include "vxhost/vxclock.h"

#include <stddef.h>
#include <sys/time.h>
#include <time.h>

#include "vx/vxhost.h"
#include "vxhost/vxhandle.h"

/* Read and written without a lock by any thread; relaxed atomics keep the
 * accesses whole. A step reported twice is harmless to the kernel. */
VX_EXPORT int64_t bkz_lasttime = 0;

VX_EXPORT VXStatus vxztime(uint32_t* hours, uint32_t* minutes, double* seconds)
{
    struct timeval tv;
    struct tm tm = {0};
    time_t s;

    gettimeofday(&tv, NULL);
    s = tv.tv_sec;
    localtime_r(&s, &tm);
    *hours = (uint32_t)tm.tm_hour;
    *minutes = (uint32_t)tm.tm_min;
    *seconds = (double)tm.tm_sec + (double)tv.tv_usec / 1000000.0;
    return VX_OK;
}

VX_EXPORT double bkztod(void)
{
    struct timeval tv;
    int64_t s;
    int64_t last;

    gettimeofday(&tv, NULL);
    s = (int64_t)tv.tv_sec;
    last = __atomic_load_n(&bkz_lasttime, __ATOMIC_RELAXED);
    /* Unsigned difference: exact for any pair with s >= last. */
    if (s < last || (uint64_t)s - (uint64_t)last > 5) {
        VXHndlp h = Exported_VXHandle;
        SKZ_GLOBAL_S* block = (h != NULL && h->sk != NULL) ? h->sk->skz_global : NULL;
        if (block != NULL && block->clockNotify != NULL) {
            block->clockNotify(block, h, s);
            __atomic_store_n(&bkz_lasttime, s, __ATOMIC_RELAXED);
        }
    }
    return (double)s + (double)tv.tv_usec / 1000000.0;
}

VX_EXPORT int64_t vxzTimeUsec(int64_t mask)
{
    struct timeval tv;

    gettimeofday(&tv, NULL);
    return ((int64_t)tv.tv_sec & mask) * 1000000 + (int64_t)tv.tv_usec;
}
