/* Stand-in table-format library "vxktb": entry pair, extension object and
 * instances. An instance owns a kernel pool that holds it and every table
 * it decoded; DestroyInstance releases that pool. */
#include <string.h>

#include "ktb_internal.h"
#include "vx_standin.h"

/* Handle that vxktb falls back on when its caller passes none; while it is unset, such a call
   answers null. */
static VXHndlp g_handle; /* this image's own; set by the entry pair */

/* real_destroy casts the VX_EXT_S it receives straight back to KtbExt, so pub must stay the first
   member. */
typedef struct KtbExt {
    VXKTB_EXTENSION pub;
    /* The record itself lives in this pool, so destroying the pool also releases the record. */
    VXPoolh pool; /* holds the record */
} KtbExt;

/* destroy_instance and blob_to_table cast the public instance pointer back to KtbInst, so pub must
   stay first. */
typedef struct KtbInst {
    VXKTB_INSTANCE pub;
    VXPoolh pool; /* holds the record and the tables */
} KtbInst;

VX_STANDIN_ENTRY_PAIR(g_handle)

/* ----------------------------------------------------- instance operations */

static VXStatus destroy_instance(VXKTB_INSTANCE** pinst) {
    if (!pinst || !*pinst) return VXSTS_INVALID;
    KtbInst* in = (KtbInst*)*pinst;
    *pinst = NULL;
    /* The record is inside the pool being destroyed, so in must not be read after this call; the
       caller's pointer was already cleared. */
    return VX_DESTROY(in->pool);
}

/* Takes the byte count from the blob's header and decodes exactly that many bytes into the
   instance's pool, so the table lives until DestroyInstance; null on any failure. */
static VXKTB_TABLE* blob_to_table(VXKTB_INSTANCE* inst, const void* blob) {
    uint64_t len = 0;
    if (!inst || ktb_blob_length(blob, &len) != VX_OK) return NULL;
    VXKTB_TABLE* t = NULL;
    /* ktb_decode keeps nothing of the pool when it fails, so a rejected blob leaves the instance
       unchanged. */
    return ktb_decode(((KtbInst*)inst)->pool, blob, (size_t)len, &t) == VX_OK ? t : NULL;
}

/* Apart from destroy and blob decoding, each instance operation answers VXSTS_UNSUPPORTED or null. */
static VXStatus i_value_get(VXKTB_INSTANCE* inst, int32_t which, void* value) {
    (void)inst, (void)which, (void)value;
    return VXSTS_UNSUPPORTED;
}
static VXStatus i_reset(VXKTB_INSTANCE* inst) {
    (void)inst;
    return VXSTS_UNSUPPORTED;
}
static VXKTB_TABLE* i_find_table(VXKTB_INSTANCE* inst, const char* name, size_t nameLen) {
    (void)inst, (void)name, (void)nameLen;
    return NULL;
}
static VXKTB_TABLE* i_new_table(VXKTB_INSTANCE* inst, const char* name, size_t nameLen, int64_t ncols) {
    (void)inst, (void)name, (void)nameLen, (void)ncols;
    return NULL;
}
static VXStatus i_delete_table(VXKTB_INSTANCE* inst, VXKTB_TABLE* t) {
    (void)inst, (void)t;
    return VXSTS_UNSUPPORTED;
}
static VXKTB_TABLE* i_next_table(VXKTB_INSTANCE* inst, VXKTB_TABLE* previous) {
    (void)inst, (void)previous;
    return NULL;
}
static VXStatus i_prepare_blob(VXKTB_INSTANCE* inst, VXKTB_TABLE* t, void** blob, int64_t* blobL) {
    (void)inst, (void)t, (void)blob, (void)blobL;
    return VXSTS_UNSUPPORTED;
}
static VXStatus i_delete_blob(VXKTB_INSTANCE* inst, void* blob) {
    (void)inst, (void)blob;
    return VXSTS_UNSUPPORTED;
}
static VXStatus i_blob_size(VXKTB_INSTANCE* inst, const void* blob, int64_t* size) {
    (void)inst, (void)blob, (void)size;
    return VXSTS_UNSUPPORTED;
}

/* Positional initializer: the order must match the fields of VXKTB_FACTORY, with destroy_instance
   second and blob_to_table ninth. */
static VXKTB_FACTORY g_instance_ops = {
    i_value_get,  destroy_instance, i_reset,       i_find_table,  i_new_table,  i_delete_table,
    i_next_table, i_prepare_blob,   blob_to_table, i_delete_blob, i_blob_size,
};

/* Gives each instance its own pool made through the extension's handle and journal, so destroying
   one instance leaves the others intact. */
static VXKTB_INSTANCE* create_instance(VXKTB_EXTENSION* x, VXKTB_PARMS* parms, VXJnlh jnl) {
    (void)parms; /* no parameter changes anything here */
    VXHndlp h = x ? x->ext.hndl : NULL;
    if (!h) return NULL;
    VXPoolh pool = h->poolCreate(h, NULL, jnl, "vxktb instance");
    if (!pool) return NULL;
    /* Zero fill leaves every public field that is not set below at zero or null. */
    KtbInst* in = (KtbInst*)pool->memAlloc(pool, sizeof *in, VXM_ZERO_FILL);
    if (!in) {
        /* Without a record there is nothing to hand back, so the fresh pool goes too. */
        VX_DESTROY(pool);
        return NULL;
    }
    in->pool = pool;
    in->pub.jnl = jnl;
    /* All three operation tables are static and shared by every instance. */
    in->pub.IFactoryPtr = &g_instance_ops;
    in->pub.TFactoryPtr = &ktb_table_ops;
    in->pub.CFactoryPtr = &ktb_column_ops;
    return &in->pub;
}

/* ---------------------------------------------------------------- extension */

static VXStatus real_destroy(VX_EXT_S* ext) {
    if (!ext) return VXSTS_INVALID;
    return VX_DESTROY(((KtbExt*)ext)->pool);
}

VX_EXPORT VX_EXT_S* vxktb(VXHndlp h, VXJnlh jnl) {
    /* A null handle falls back to the one the entry pair stored. */
    if (!h) h = g_handle;
    if (!h) return NULL;
    VXPoolh pool = h->poolCreate(h, NULL, jnl, "vxktb pool");
    if (!pool) return NULL;
    KtbExt* x = (KtbExt*)pool->memAlloc(pool, sizeof *x, VXM_ZERO_FILL);
    if (!x) {
        VX_DESTROY(pool);
        return NULL;
    }
    x->pool = pool;
    x->pub.ext.hdr.eyecatcher = VX_EYECATCHER;
    x->pub.ext.getReqVersion = vx_standin_req_version;
    x->pub.ext.getVersion = vx_standin_version;
    x->pub.ext.hndl = h;
    x->pub.ext.realDestroy = real_destroy;
    x->pub.CreateInstance = create_instance;
    /* The caller receives the embedded extension header, which real_destroy later turns back into
       the KtbExt. */
    return &x->pub.ext;
}
