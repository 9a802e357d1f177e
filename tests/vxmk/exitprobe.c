/* Boots the kernel through the module, as the client does, and leaves a
 * kernel thread in a wait without time-out on an event nobody posts; the
 * process then exits without shutting the kernel down, as a Python
 * interpreter does. Loaded by exitprobe_main and by a Python interpreter. */
#include <dlfcn.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "vx/vx.h"

static VXHndlp g_h;
static long g_tid; /* atomic: the waiting thread's id, once it begins its wait */

static VXStatus wait_forever(VXMemPtr parms) {
    VXEventh never = (VXEventh)parms;
    VXThreadh me = g_h->threadGetHandle(g_h);
    __atomic_store_n(&g_tid, (long)syscall(SYS_gettid), __ATOMIC_RELEASE);
    return me ? me->wait(me, 1, &never, NULL, 0, 0) : 0;
}

/* 1 when thread `tid` of this process sleeps in a futex call (once it has
 * begun its wait, that is the wait: its lock is never held for long), 0
 * when not (yet), -1 when the system does not tell. */
static int in_futex(long tid) {
    char path[64];
    long nr = -1;
    snprintf(path, sizeof path, "/proc/self/task/%ld/syscall", tid);
    FILE* f = fopen(path, "r");
    if (!f) return -1;
    if (fscanf(f, "%ld", &nr) != 1) nr = -2; /* "running" */
    fclose(f);
    return nr == SYS_futex;
}

static long long now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* 0 once the thread waits; else the step that failed. */
VX_EXPORT int vxmk_exitprobe_start(const char* module) {
    void* m = dlopen(module, RTLD_NOW | RTLD_LOCAL);
    if (!m) return 1;
    VXHndlp (*bootOpt)(VXargcT, VXargvT**, int, char**, char*, VXStrSize*);
    *(void**)&bootOpt = dlsym(m, "vxBootOpt");
    if (!bootOpt) return 2;
    char* words[] = {"/tmp/.", "-set", "vxopt", NULL};
    char* options[] = {"delaylaunch", "noauth", NULL};
    char err[128] = "";
    VXStrSize errL = sizeof err;
    g_h = bootOpt(3, (VXargvT**)words, 2, options, err, &errL);
    if (!g_h) return 3;
    VXEventh never = g_h->eventCreate(g_h, NULL, NULL, "never posted");
    if (!never) return 4;
    VXThreadCreateParms_S tp = {wait_forever, never, NULL, 0, 0};
    if (!g_h->threadCreate(g_h, &tp, NULL, "waiting thread")) return 5;
    /* until the thread sleeps inside its wait (or, where the system does
     * not tell, has begun it) */
    struct timespec ms = {0, 1000000};
    const long long end = now_ms() + 30000;
    for (;;) {
        long tid = __atomic_load_n(&g_tid, __ATOMIC_ACQUIRE);
        if (tid && in_futex(tid) != 0) return 0;
        if (now_ms() >= end) return 6;
        nanosleep(&ms, NULL);
    }
}
