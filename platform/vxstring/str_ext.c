/* Stand-in string-object extension "vxstring": entry pair, extension
 * object, versions and destroy. */
#include "str_internal.h"
#include "vx_standin.h"

static VXHndlp g_handle; /* this image's own; set by the entry pair */

VX_STANDIN_ENTRY_PAIR(g_handle)

/* The pool holds the record and the objects made without a pool. */
static VXStatus real_destroy(VX_EXT_S* ext) {
    if (!ext) return VXSTS_INVALID;
    return VX_DESTROY(str_ext((VXStringExth)ext)->pool);
}

VX_EXPORT VX_EXT_S* vxstring(VXHndlp h, VXJnlh jnl) {
    if (!h) h = g_handle;
    if (!h) return NULL;
    VXPoolh pool = h->poolCreate(h, NULL, jnl, "vxstring pool");
    if (!pool) return NULL;
    StrExt* x = (StrExt*)pool->memAlloc(pool, sizeof *x, VXM_ZERO_FILL);
    if (!x) {
        VX_DESTROY(pool);
        return NULL;
    }
    x->h = h;
    x->pool = pool;
    x->pub.ext.hdr.eyecatcher = VX_EYECATCHER;
    x->pub.ext.getReqVersion = vx_standin_req_version;
    x->pub.ext.getVersion = vx_standin_version;
    x->pub.ext.hndl = h;
    x->pub.ext.realDestroy = real_destroy;
    x->pub.stringCreate = str_create;
    x->pub.stringCreateEnc = str_create_enc;
    x->pub.stringAppend = str_append;
    x->pub.stringAssign = str_assign;
    x->pub.stringEncode = str_encode;
    x->pub.u8StringCreate = str_u8_create;
    x->pub.u8StringCreateEnc = str_u8_create_enc;
    x->pub.u8StringCreateSized = str_u8_create_sized;
    x->pub.u8StringAppend = str_u8_append;
    x->pub.u8StringBeginsWith = str_u8_begins;
    x->pub.u8StringEndsWith = str_u8_ends;
    x->pub.u8StringTokenizeStart = str_u8_tokenize_start;
    x->pub.base64Decode = str_base64_decode;
    return &x->pub.ext;
}
