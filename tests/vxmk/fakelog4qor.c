/* A fake "log4qor" for the boot tests: `hold` loads the test extension (as
 * the framework loads the extensions of its appenders once configured), and
 * its realDestroy notes itself and then releases that extension, so a test
 * can see that the framework goes before the extensions it holds, although
 * those were loaded after it. */
#include "testext.h"

static VXHndlp g_h;

static void hold(vxmktest_framework* f) {
    static const VXChar name[] = {'v', 'x', 'm', 'k', 't', 'e', 's', 't', 'e', 'x', 't'};
    if (!f->held) f->held = g_h->loadExtension(g_h, name, 11, NULL);
}

static VXStatus real_destroy(VX_EXT_S* ext) {
    vxmktest_framework* f = (vxmktest_framework*)ext;
    vxmktest_note("l4qDestroy");
    if (f->held) VX_DESTROY(f->held);
    free(f);
    return 0;
}

VX_EXPORT int vxextent(VXHndlp h) {
    (void)h;
    return 0;
}

VX_EXPORT VX_EXT_S* log4qor(VXHndlp h, VXJnlh jnl) {
    (void)jnl;
    vxmktest_framework* f = (vxmktest_framework*)calloc(1, sizeof *f);
    if (!f) return NULL;
    g_h = h;
    f->ext.hdr.eyecatcher = VX_EYECATCHER;
    f->ext.realDestroy = real_destroy;
    f->hold = hold;
    vxmktest_note("l4qEntry");
    return &f->ext;
}
