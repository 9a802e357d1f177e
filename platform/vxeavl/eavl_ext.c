/* Stand-in extension "vxeavl": a bare extension object, which the client
 * only holds for a connection's life. */
#include <stdlib.h>

#include "vxext/vxeavl.h"
#include "vx_standin.h"

static VXHndlp g_handle; /* this image's own; set by the entry pair */

VX_EXPORT int vxextver(VXHndlp h, size_t* major, size_t* minor);
VX_EXPORT int vxextent(VXHndlp h);
VX_EXPORT VX_EXT_S* vxeavl(VXHndlp h, VXJnlh jnl);

VX_STANDIN_ENTRY_PAIR(g_handle)

static VXStatus real_destroy(VX_EXT_S* ext) {
    free(ext);
    return VX_OK;
}

VX_EXPORT VX_EXT_S* vxeavl(VXHndlp h, VXJnlh jnl) {
    (void)jnl;
    if (!h) h = g_handle;
    if (!h) return NULL;
    VXEAVL_EXTENSION_S* x = (VXEAVL_EXTENSION_S*)calloc(1, sizeof *x);
    if (!x) return NULL;
    x->ext.hdr.eyecatcher = VX_EYECATCHER;
    x->ext.getReqVersion = vx_standin_req_version;
    x->ext.getVersion = vx_standin_req_version;
    x->ext.hndl = h;
    x->ext.realDestroy = real_destroy;
    return &x->ext;
}
