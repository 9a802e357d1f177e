/* Replaces the C library's gettimeofday within the clock test program. */
#include "fake_clock.h"

#include <time.h>

int fake_clock_on = 0;
struct timeval fake_clock_now;
int fake_clock_reads = 0;

int gettimeofday(struct timeval* restrict tv, void* restrict tz)
{
    struct timespec ts;

    (void)tz;
    fake_clock_reads++;
    if (fake_clock_on) {
        *tv = fake_clock_now;
        return 0;
    }
    clock_gettime(CLOCK_REALTIME, &ts);
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
    return 0;
}
