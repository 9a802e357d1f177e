/* Key reads: one GET of the key, plain or blocking. */
#include <string.h>

#include "consul_internal.h"

/* Seven characters, the literal length passed with it below. */
static const VXChar kKvPath[] = U"/v1/kv/";

/* Encodes the key keeping its slashes, GETs it, then decodes the first entry's Value into the
   caller's pool. Both an HTTP 404/500 answer and an empty list become VXConsulStatusKeyNotFound. */
VXStatus vxConsulCtxtReadKey(VXConsulCtxt* ctxt, const VXChar* key, VXStrSize keyL, VXPoolh pool,
                             uint32_t waitTime, VXChar** value, VXStrSize* valueL, uint32_t* index)
{
    VXConsulCtxtP_S* ctx = (VXConsulCtxtP_S*)ctxt;
    VXConsulExtP_S* x;
    VXChar* enc = NULL;
    VXStrSize encL = 0, n = 0;
    VXArray* list = NULL;
    VXDictionary* entry;
    ConsulData_S out;
    VXChar* v = NULL;
    VXStatus st;

    /* the value goes to the caller's pool: without one it has no home */
    if (ctx == NULL || key == NULL || value == NULL || pool == NULL)
        return VXSTS_INVALID;
    x = ctx->ext;
    st = vxConsulEncodePiece(x, key, keyL, VX_TRUE, &enc, &encL);
    if (st != VX_OK)
        return st;
    memset(&out, 0, sizeof out);
    out.cExt = x;
    /* The caller's *index is sent as the index to wait past. waitTime 0 makes a plain read. */
    st = vxConsulRequest(ctx, METHOD_GET, kKvPath, 7, enc, encL, NULL, &out, waitTime,
                         index != NULL ? *index : 0);
    (void)x->pool->memFree(x->pool, enc);
    if (st == VXConsulStatusHttpNotFound)
        st = VXConsulStatusKeyNotFound;
    /* Written only on success, so a failed call leaves the caller's index as it was. */
    if (st == VX_OK && index != NULL)
        *index = out.index;
    if (st == VX_OK) {
        st = vxConsulParseList(x, out.dataBuf, out.dataBufL, &list);
        if (st == VXConsulStatusNotFound)
            st = VXConsulStatusKeyNotFound;
    }
    if (st == VX_OK) {
        entry = vxConsulFirstEntry(list);
        /* A first element that is not a dictionary gives VXSTS_INVALID. */
        st = entry != NULL ? vxConsulKeyValue(x, entry, pool, &v, &n) : VXSTS_INVALID;
    }
    if (st == VX_OK) {
        *value = v;
        if (valueL != NULL)
            *valueL = n;
    }
    /* The list and raw body are freed on every path. The value stays, since it lives in the
       caller's pool. */
    if (list != NULL)
        (void)VX_DESTROY(list);
    if (out.dataBuf != NULL)
        (void)x->pool->memFree(x->pool, out.dataBuf);
    return st;
}
