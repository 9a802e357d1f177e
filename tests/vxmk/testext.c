/* A tiny extension for the loader tests. Built twice:
 *  vxmktestext:  vxextver, an entry that returns its object;
 *  vxmktestnull: vxextent only, an entry that answers null. */
#include <time.h>

#include "testext.h"

#ifndef TESTEXT_NULL
/* The entry symbol's name depends on the build, so the loader finds vxmktestext in one library and
   vxmktestnull in the other. */
#define TESTEXT_ENTRY vxmktestext
#else
#define TESTEXT_ENTRY vxmktestnull
#endif

/* Set by vxextver or vxextent to the handle they were given. */
VX_EXPORT VXHndlp Exported_VXHandle;

#ifndef TESTEXT_NULL
static int answer(void) { return 42; }

/* Kept at entry time, since the thread mains receive only their parameter. */
static VXHndlp g_entryHandle;

/* Polls the thread's doneflag every millisecond (1,000,000 ns). In load mode, where parms is not
   null, it then asks the loader for the 12-character name "vxmktestnull". */
static VXStatus until_done(VXMemPtr parms) {
    VXThreadh me = g_entryHandle->threadGetHandle(g_entryHandle);
    struct timespec ms = {0, 1000000};
    while (me && !__atomic_load_n(&me->doneflag, __ATOMIC_ACQUIRE)) nanosleep(&ms, NULL);
    if (parms) {
        static const VXChar other[] = {'v', 'x', 'm', 'k', 't', 'e', 's', 't', 'n', 'u', 'l', 'l'};
        g_entryHandle->loadExtension(g_entryHandle, other, 12, NULL);
    }
    return 0;
}

static VXStatus until_posted(VXMemPtr parms) {
    VXEventh wake = (VXEventh)parms;
    VXThreadh me = g_entryHandle->threadGetHandle(g_entryHandle);
    vxmktest_log* l = vxmktest_find_log();
    /* Published before the wait, so the test can tell when the thread is about to block. */
    if (l) __atomic_store_n(&l->threadWaiting, 1, __ATOMIC_RELEASE);
    /* Waits on the one event with no time-out: only real_destroy's post ends it. */
    return me ? me->wait(me, 1, &wake, NULL, 0, 0) : 0;
}

static VXStatus real_destroy(VX_EXT_S* ext) {
    vxmktest_ext* e = (vxmktest_ext*)ext;
    vxmktest_log* l = vxmktest_find_log();
    /* The wake event is posted first, so a thread in event mode can leave its wait; marking done
       alone would not end that wait. */
    if (e->wake) e->wake->post(e->wake, 0);
    if (e->thread) {
        e->thread->done(e->thread, 0, NULL);
        /* Waits at most 2000 for the exit event; the log records this status and the release
           status for the test. */
        VXStatus st = e->thread->wait(e->thread, 1, &e->threadExit, NULL, 0, 2000);
        if (l) l->threadWait = st;
        st = VX_DESTROY(e->thread);
        if (l) l->threadRelease = st;
    }
    if (e->threadExit) VX_DESTROY(e->threadExit);
    if (e->wake) VX_DESTROY(e->wake);
    if (e->pipe) VX_DESTROY(e->pipe);
    vxmktest_note("realDestroy");
    /* The object came from calloc in the entry. */
    free(ext);
    return 0;
}

static VXStatus versions(VX_EXT_S* ext, size_t* major, size_t* minor, size_t* delta) {
    (void)ext;
    *major = 1;
    *minor = 0;
    *delta = 0;
    return 0;
}
#endif

#ifndef TESTEXT_NULL
/* One catalogue row, VXMKTEST_STATUS with its text. */
static const VXMsgRow g_rows[] = {{(uint32_t)VXMKTEST_STATUS, VXMKTEST_STATUS_TEXT}};
static const VXMsgCatalogue g_catalogue = {VX_MSGCAT_VERSION, 1, g_rows};

VX_EXPORT const VXMsgCatalogue* vxMsgCatalogue(void) { return &g_catalogue; }

VX_EXPORT int vxextver(VXHndlp h, size_t* major, size_t* minor) {
    *major = 6;
    *minor = 1;
    Exported_VXHandle = h;
    vxmktest_log* l = vxmktest_find_log();
    if (l) l->verHandle = h;
    vxmktest_note("vxextver");
    return 0;
}
#else
VX_EXPORT int vxextent(VXHndlp h) {
    Exported_VXHandle = h;
    vxmktest_log* l = vxmktest_find_log();
    if (l) l->verHandle = h;
    vxmktest_note("vxextent");
    return 0;
}
#endif

VX_EXPORT VX_EXT_S* TESTEXT_ENTRY(VXHndlp h, VXJnlh jnl) {
    vxmktest_log* l = vxmktest_find_log();
    if (l) {
        l->entryHandle = h;
        l->entryJnl = jnl;
    }
    vxmktest_note("entry");
#ifdef TESTEXT_NULL
    return NULL;
#else
    /* calloc leaves every member this entry does not set as null, and real_destroy skips the null
       ones. */
    vxmktest_ext* e = (vxmktest_ext*)calloc(1, sizeof *e);
    if (!e) return NULL;
    e->ext.hdr.eyecatcher = VX_EYECATCHER;
    e->ext.getReqVersion = versions;
    e->ext.getVersion = versions;
    e->ext.realDestroy = real_destroy;
    e->answer = answer;
    g_entryHandle = h;
    if (getenv("VXMKTEST_EXT_PIPE") && h->vxnls)
        e->pipe = h->vxnls->pipelineFromVXChar(h->vxnls, U_UTF8_CE, NULL, jnl);
    const char* thread = getenv("VXMKTEST_EXT_THREAD");
    if (thread) {
        static int loads;
        e->threadExit = h->eventCreate(h, NULL, jnl, "test extension thread end");
        /* In load mode the address of loads serves only as a non-null parameter, which makes
           until_done load the other extension. */
        VXThreadCreateParms_S tp = {until_done, strcmp(thread, "load") == 0 ? &loads : NULL, e->threadExit, 0, 0};
        /* Event mode replaces both the main and its parameter with until_posted and the wake
           event. */
        if (strcmp(thread, "event") == 0) {
            e->wake = h->eventCreate(h, NULL, jnl, "test extension wake");
            tp.main = until_posted;
            tp.parms = e->wake;
        }
        /* A thread is made only when its exit event was, since real_destroy waits on that event. */
        if (e->threadExit) e->thread = h->threadCreate(h, &tp, jnl, "test extension thread");
    }
    if (l) l->object = e;
    return &e->ext;
#endif
}
