/* The extension's entry, versions and destroy. The entry reaches the kernel
 * through this file's Exported_VXHandle, which the kernel's vxextver or
 * vxextent set before it runs, and the logging framework through the handle
 * it is given. */
#include <string.h>

#include "consul_internal.h"
#include "consul_msgcat.h"
#include "vxhost/vxhandle.h"

/* The extensions the client uses, in the order they are loaded. */
static const VXChar kVxstring[] = U"vxstring";
static const VXChar kVxdictionary[] = U"vxdictionary";
static const VXChar kVxinstance[] = U"vxinstance";
static const VXChar kVxarray[] = U"vxarray";
static const VXChar kVxcjson[] = U"vxcjson";
static const VXChar kVxioe[] = U"vxioe";
static const VXChar kVxhttpc[] = U"vxhttpc";
static const VXChar kVxinstjson[] = U"vxinstjson";
static const VXChar kLoggerName[] = U"App.vx.Consul";

#define LEN(a) ((VXStrSize)(sizeof(a) / sizeof((a)[0]) - 1))

/* Hands the kernel the catalogue of this extension's status texts. The pointer is to a static
   table, so callers never release it. */
VX_EXPORT const VXMsgCatalogue* vxMsgCatalogue(void)
{
    return &vxconsulMsgCatalogue;
}

/* Fills only the out-pointers that are non-null, with a fixed triple, and never fails. ext is not
   consulted, so every instance gives the same answer. */
static VXStatus get_req_version(VX_EXT_S* ext, size_t* major, size_t* minor, size_t* delta)
{
    (void)ext;
    if (major != NULL)
        *major = 6;
    if (minor != NULL)
        *minor = 1;
    if (delta != NULL)
        *delta = 1;
    return VX_OK;
}

/* Same pattern as get_req_version, with the extension's own fixed triple. */
static VXStatus get_version(VX_EXT_S* ext, size_t* major, size_t* minor, size_t* delta)
{
    (void)ext;
    if (major != NULL)
        *major = 1;
    if (minor != NULL)
        *minor = 0;
    if (delta != NULL)
        *delta = 0;
    return VX_OK;
}

/* Skips null slots, so a record whose loads stopped part way can still be released. */
static void release(void* ext)
{
    if (ext != NULL)
        (void)VX_DESTROY(ext);
}

/* Newest first; the pool (and the record with it) last. */
static void release_all(VXConsulExtP_S* x)
{
    /* The pool is read out first because the record x was allocated from it. Once the pool is
       destroyed, no field of x may be touched. */
    VXPoolh pool = x->pool;
    release(x->vxhttpc);
    release(x->vxijson);
    release(x->vxioe);
    release(x->vxcjson);
    release(x->vxinst);
    release(x->vxarray);
    release(x->vxdict);
    release(x->vxstring);
    (void)VX_DESTROY(pool);
}

/* Installed as realDestroy. It casts the handle back to the record whose &x->common.ext vxconsul
   handed out, then releases every loaded extension and the pool. */
static VXStatus vxConsulDestroy(VX_EXT_S* ext)
{
    if (ext == NULL)
        return VXSTS_INVALID;
    release_all((VXConsulExtP_S*)ext);
    return VX_OK;
}

/* Builds the extension record in a fresh pool, wires its function table, then loads the eight
   helper extensions in table order. Any failure undoes what was made and returns null, so a caller
   gets either a complete extension or nothing. */
VX_EXPORT VXExtensionh vxconsul(VXHndlp hndl, VXJnlh jnl)
{
    static const struct {
        const VXChar* name;
        VXStrSize nameL;
        size_t slot;
    } loads[] = {
        {kVxstring, LEN(kVxstring), offsetof(VXConsulExtP_S, vxstring)},
        {kVxdictionary, LEN(kVxdictionary), offsetof(VXConsulExtP_S, vxdict)},
        {kVxinstance, LEN(kVxinstance), offsetof(VXConsulExtP_S, vxinst)},
        {kVxarray, LEN(kVxarray), offsetof(VXConsulExtP_S, vxarray)},
        {kVxcjson, LEN(kVxcjson), offsetof(VXConsulExtP_S, vxcjson)},
        {kVxioe, LEN(kVxioe), offsetof(VXConsulExtP_S, vxioe)},
        {kVxhttpc, LEN(kVxhttpc), offsetof(VXConsulExtP_S, vxhttpc)},
        {kVxinstjson, LEN(kVxinstjson), offsetof(VXConsulExtP_S, vxijson)},
    };
    VXHndlp h = Exported_VXHandle;
    VXPoolCreateParms_S pp;
    Loggerp logger;
    VXPoolh pool;
    VXConsulExtP_S* x;
    size_t i;

    (void)jnl;
    /* The kernel handle comes from Exported_VXHandle, not from hndl. All three pointers must be
       present before anything is allocated. */
    if (hndl == NULL || hndl->log4qor == NULL || h == NULL)
        return NULL;
    logger = hndl->log4qor->GetLogger(hndl->log4qor, kLoggerName, LEN(kLoggerName));
    /* The logger is obtained before the pool, so its failure leaves nothing to undo. */
    if (logger == NULL)
        return NULL;
    memset(&pp, 0, sizeof pp);
    pool = h->poolCreate(h, &pp, NULL, "VXConsul Pool");
    if (pool == NULL)
        return NULL;
    /* Zero fill leaves every extension slot null, which lets release_all run after a load fails
       midway. */
    x = (VXConsulExtP_S*)pool->memAlloc(pool, sizeof *x, VXM_ZERO_FILL);
    if (x == NULL) {
        (void)VX_DESTROY(pool);
        return NULL;
    }
    x->common.ext.hdr.eyecatcher = VX_EYECATCHER;
    x->common.ext.getReqVersion = get_req_version;
    x->common.ext.getVersion = get_version;
    x->common.ext.hndl = hndl;
    x->common.ext.realDestroy = vxConsulDestroy;
    x->common.createContext = vxConsulCreateContext;
    x->pool = pool;
    x->logger = logger;

    /* The bound is the table's element count, eight here. LEN drops the terminator: kVxstring
       holds nine characters, so its nameL is 8. */
    for (i = 0; i < sizeof loads / sizeof loads[0]; ++i) {
        VX_EXT_S* e = h->loadExtension(h, loads[i].name, loads[i].nameL, NULL);
        if (e == NULL) {
            /* On a failed load the name is logged, then the slots filled so far and the pool are
               released. */
            VXR_ERROR(logger, VXSTS_EXT_LOAD_FAILED, loads[i].name);
            release_all(x);
            return NULL;
        }
        /* slot is a byte offset into the record, so the pointer is copied byte-wise into whichever
           typed field the table names. */
        memcpy((char*)x + loads[i].slot, &e, sizeof e);
    }
    return &x->common.ext;
}
