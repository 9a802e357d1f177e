/* Stand-in file extension "vxioe" on POSIX files: entry pair, extension
 * object, versions, destroy and the message rows of its statuses. */
#include <string.h>

#include "ioe_internal.h"
#include "vx_standin.h"

/* The handle stored by the entry pair; vxioe falls back to it when it is called with a null
   handle. */
static VXHndlp g_handle; /* this image's own; set by the entry pair */

/* Message rows for the extension's own statuses, one row per status. */
static const VXMsgRow g_rows[] = {
    {(uint32_t)VXIOE_STS_NOT_FOUND, "%Us does not exist."},
    {(uint32_t)VXIOE_STS_ACCESS, "Access to %Us was denied."},
    {(uint32_t)VXIOE_STS_EXISTS, "%Us exists already."},
    {(uint32_t)VXIOE_STS_NOT_FILE, "%Us is not a regular file."},
    {(uint32_t)VXIOE_STS_NOT_DIR, "%Us is not a directory."},
    {(uint32_t)VXIOE_STS_NOT_EMPTY, "The directory %Us is not empty."},
    {(uint32_t)VXIOE_STS_SYSTEM, "The system refused an operation on %Us (error %lld)."},
    {(uint32_t)VXIOE_STS_END_OF_FILE, "The file has been read to its end."},
    {(uint32_t)VXIOE_STS_MORE_DATA, "The read returned part of the data; more follows."},
};
/* The row count is derived from the array (9 here), so adding a row needs no other change. */
static const VXMsgCatalogue g_catalogue = {VX_MSGCAT_VERSION, sizeof g_rows / sizeof g_rows[0], g_rows};

VX_EXPORT const VXMsgCatalogue* vxMsgCatalogue(void) { return &g_catalogue; }

VX_STANDIN_ENTRY_PAIR(g_handle)

/* The pool holds the record and every name not yet released. */
static VXStatus real_destroy(VX_EXT_S* ext) {
    if (!ext) return VXSTS_INVALID;
    return VX_DESTROY(ioe_ext((VXIOEExth)ext)->pool);
}

/* Every failure after the pool is created destroys that pool, so a null return leaves nothing
   allocated. */
VX_EXPORT VX_EXT_S* vxioe(VXHndlp h, VXJnlh jnl) {
    if (!h) h = g_handle;
    if (!h) return NULL;
    VXPoolh pool = h->poolCreate(h, NULL, jnl, "vxioe pool");
    if (!pool) return NULL;
    /* Zero-filled, so any field not set below starts out null. */
    IoeExt* x = (IoeExt*)pool->memAlloc(pool, sizeof *x, VXM_ZERO_FILL);
    if (!x) {
        VX_DESTROY(pool);
        return NULL;
    }
    /* The handle is kept in the record as well as in the extension header; each operation reaches
       the record through ioe_ext. */
    x->h = h;
    x->pool = pool;
    x->pub.ext.hdr.eyecatcher = VX_EYECATCHER;
    x->pub.ext.getReqVersion = vx_standin_req_version;
    x->pub.ext.getVersion = vx_standin_version;
    x->pub.ext.hndl = h;
    x->pub.ext.realDestroy = real_destroy;
    x->pub.openStream = ioe_open_stream;
    x->pub.exist = ioe_exist;
    x->pub.createName = ioe_create_name;
    x->pub.createNameDestroy = ioe_create_name_destroy;
    x->pub.makeDir = ioe_make_dir;
    x->pub.remove = ioe_remove;
    return &x->pub.ext;
}
