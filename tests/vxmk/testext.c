/* A tiny extension for the loader tests. Built twice:
 *  vxmktestext:  vxextver, an entry that returns its object;
 *  vxmktestnull: vxextent only, an entry that answers null. */
#include "testext.h"

#ifndef TESTEXT_NULL
#define TESTEXT_ENTRY vxmktestext
#else
#define TESTEXT_ENTRY vxmktestnull
#endif

VX_EXPORT VXHndlp Exported_VXHandle;

#ifndef TESTEXT_NULL
static int answer(void) { return 42; }

static VXStatus real_destroy(VX_EXT_S* ext) {
    vxmktest_note("realDestroy");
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
    vxmktest_ext* e = (vxmktest_ext*)calloc(1, sizeof *e);
    if (!e) return NULL;
    e->ext.hdr.eyecatcher = VX_EYECATCHER;
    e->ext.getReqVersion = versions;
    e->ext.getVersion = versions;
    e->ext.realDestroy = real_destroy;
    e->answer = answer;
    if (l) l->object = e;
    return &e->ext;
#endif
}
