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
} vxmktest_log;

/* The test extension's object: the header, then one operation. */
typedef struct vxmktest_ext {
    VX_EXT_S ext;
    int (*answer)(void);
} vxmktest_ext;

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
