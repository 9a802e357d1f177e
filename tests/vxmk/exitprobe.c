/* Boots the kernel through the module, as the client does, and leaves a
 * kernel thread in a wait without time-out on an event nobody posts; the
 * process then exits without shutting the kernel down, as a Python
 * interpreter does. Loaded by exitprobe_main and by a Python interpreter. */
#include <dlfcn.h>
#include <time.h>

#include "vx/vx.h"

static VXHndlp g_h;
static int g_waiting; /* atomic */

static VXStatus wait_forever(VXMemPtr parms) {
    VXEventh never = (VXEventh)parms;
    VXThreadh me = g_h->threadGetHandle(g_h);
    __atomic_store_n(&g_waiting, 1, __ATOMIC_RELEASE);
    return me ? me->wait(me, 1, &never, NULL, 0, 0) : 0;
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
    struct timespec ms = {0, 1000000};
    int waiting = 0;
    for (int i = 0; i < 5000 && !(waiting = __atomic_load_n(&g_waiting, __ATOMIC_ACQUIRE)); ++i)
        nanosleep(&ms, NULL);
    nanosleep(&ms, NULL); /* well inside its wait by now */
    return waiting ? 0 : 6;
}
