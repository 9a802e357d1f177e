/* A fake message extension "vxedynmsg" for the status-description tests:
 * three application statuses with texts (plain, with a placeholder, with
 * only "%%" pairs), none for the others. */
#include <stdlib.h>
#include <string.h>

#include "vxext/vxedynmsg.h"

static const struct {
    VXStatus status;
    const char* text;
} kTexts[] = {
    {5, "Five is plain."},
    {6, "Six has %s in it."},
    {7, "Seven has 100%% of nothing."},
};

static VXStatus get(VXEDYNMSG_S* ext, VXLocaleh locale, VXStatus status, const char** text, VXStrSize* textL) {
    (void)ext;
    (void)locale;
    *text = NULL;
    *textL = 0;
    for (size_t i = 0; i < sizeof kTexts / sizeof kTexts[0]; i++) {
        if (kTexts[i].status != status) continue;
        *text = kTexts[i].text;
        *textL = (VXStrSize)strlen(kTexts[i].text);
        return VX_OK;
    }
    return VXSTS_NOTFOUND_KEY;
}

static VXStatus real_destroy(VX_EXT_S* ext) {
    free(ext);
    return VX_OK;
}

VX_EXPORT int vxextent(VXHndlp h) {
    (void)h;
    return 0;
}

VX_EXPORT VX_EXT_S* vxedynmsg(VXHndlp h, VXJnlh jnl) {
    (void)h;
    (void)jnl;
    VXEDYNMSG_S* e = calloc(1, sizeof *e);
    if (!e) return NULL;
    e->ext.hdr.eyecatcher = VX_EYECATCHER;
    e->ext.realDestroy = real_destroy;
    e->get = get;
    return &e->ext;
}
