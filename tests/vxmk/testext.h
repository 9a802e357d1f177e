/* Shared between the vxmk tests and their test extensions: the extensions
 * append what happens to them to a log that the test owns; the test hands
 * its address over in the environment variable VXMKTEST_LOG ("%p"). */
#ifndef VXMK_TESTEXT_H
#define VXMK_TESTEXT_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vx/vx.h"

typedef struct vxmktest_log {
    char events[512];    /* comma-separated */
    VXHndlp verHandle;   /* what vxextver / vxextent received */
    VXHndlp entryHandle; /* what the named entry received */
    VXJnlh entryJnl;
    void* object;        /* the last object an entry returned */
    void* pipes[2];      /* the fake NLS extension's pipelines (from, to) */
    void* locale;        /* the fake NLS extension's default locale */
    VXStatus threadRelease; /* what releasing its kernel thread answered the test extension */
    VXStatus threadWait;    /* what its wait for that thread's end answered */
    int threadWaiting;      /* VXMKTEST_EXT_THREAD=event: the thread begins its wait (atomic) */
} vxmktest_log;

/* The test extension's object: the header, then one operation, then what
 * its entry acquired of the kernel when asked to through the environment:
 *  VXMKTEST_EXT_PIPE=1       a pipeline of the kernel's NLS extension;
 *  VXMKTEST_EXT_THREAD=1     a kernel thread that runs until it is marked
 *                            done, and its exit event;
 *  VXMKTEST_EXT_THREAD=load  the same thread, which asks the loader for
 *                            "vxmktestnull" once it is marked done;
 *  VXMKTEST_EXT_THREAD=event a kernel thread in a wait without time-out on
 *                            an event that only realDestroy posts (deaf to
 *                            its done flag).
 * Its realDestroy posts that event, marks the thread done, waits (at most
 * 2 s) for its exit event and releases the thread's record, the events and
 * the pipeline. The extension also exports a message catalogue with the
 * row VXMKTEST_STATUS. */
#define VXMKTEST_STATUS ((VXStatus)0x8abfc001u)
#define VXMKTEST_STATUS_TEXT "Test extension status %lld."
typedef struct vxmktest_ext {
    VX_EXT_S ext;
    int (*answer)(void);
    VXNLSPipelineh pipe;
    VXThreadh thread;
    VXEventh threadExit;
    VXEventh wake; /* VXMKTEST_EXT_THREAD=event */
} vxmktest_ext;

/* The fake logging framework's object: `hold` has it load the test
 * extension, as the framework loads an appender's extension when it is
 * configured, after the boot. */
typedef struct vxmktest_framework vxmktest_framework;
struct vxmktest_framework {
    VX_EXT_S ext;
    VX_EXT_S* held;
    void (*hold)(vxmktest_framework* f);
};

static inline vxmktest_log* vxmktest_find_log(void) {
    const char* v = getenv("VXMKTEST_LOG");
    void* p = NULL;
    if (!v || sscanf(v, "%p", &p) != 1) return NULL;
    return (vxmktest_log*)p;
}

static inline void vxmktest_note(const char* event) {
    vxmktest_log* l = vxmktest_find_log();
    if (!l) return;
    size_t n = strlen(l->events);
    snprintf(l->events + n, sizeof l->events - n, "%s%s", n ? "," : "", event);
}

#endif
