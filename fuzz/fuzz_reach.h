/* Whether a fuzz target's seeds reach its success path.
 *
 * A target calls FUZZ_REACHED() at the point where its main property is
 * checked on an accepted input (after a successful parse, a completed
 * handshake, ...). Run with the environment variable VX_FUZZ_REQUIRE_REACH
 * set to 1, as tools/fuzz.sh does over a target's own seeds, the process
 * ends with status 86 and a line on stderr when no input got there, so a
 * seed that no longer fits the way the target reads its bytes is noticed
 * instead of leaving the fuzzer to rediscover the format.
 *
 * Usable from C and C++, from any number of a target's translation units:
 * the counter is one weak symbol shared by all of them. FUZZ_CHECK(cond) is
 * every target's way to judge a property. */
#ifndef VX_FUZZ_REACH_H
#define VX_FUZZ_REACH_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((weak)) volatile unsigned long vx_fuzz_reach_count;

static inline void vx_fuzz_reach_check(void) {
    if (vx_fuzz_reach_count == 0) {
        fputs("fuzz: no seed reached the success path (FUZZ_REACHED)\n", stderr);
        fflush(stderr);
        _Exit(86);
    }
}

/* Registered once per translation unit; the check is idempotent. */
__attribute__((constructor)) static void vx_fuzz_reach_arm(void) {
    const char* v = getenv("VX_FUZZ_REQUIRE_REACH");
    if (v && strcmp(v, "1") == 0) atexit(vx_fuzz_reach_check);
}

#define FUZZ_REACHED() ((void)(vx_fuzz_reach_count = vx_fuzz_reach_count + 1))

/* A property that does not hold stops the target at once; libFuzzer reports
 * the trap as a crash and keeps the input. */
#define FUZZ_CHECK(cond)          \
    do {                          \
        if (!(cond))              \
            __builtin_trap();     \
    } while (0)

#ifdef __cplusplus
}
#endif

#endif
