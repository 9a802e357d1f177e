// A settable system clock for the wall-clock tests: this test program's own
// gettimeofday, which answers fake_clock_now while fake_clock_on is set and
// the real time otherwise.
#pragma once
#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

extern int fake_clock_on;
extern struct timeval fake_clock_now;
extern int fake_clock_reads;

#ifdef __cplusplus
}
#endif
