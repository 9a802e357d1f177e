/* Services and checks: registration, deregistration and the two lists. */
#include <limits.h>
#include <string.h>

#include "consul_internal.h"
#include "vxhost/vxjnlapi.h"

static const VXChar kCheckRegisterPath[] = U"/v1/agent/check/register";
static const VXChar kServiceDeregisterPath[] = U"/v1/agent/service/deregister/";
static const VXChar kCheckDeregisterPath[] = U"/v1/agent/check/deregister/";
static const VXChar kCatalogPath[] = U"/v1/catalog/service/";
static const VXChar kChecksPath[] = U"/v1/health/checks/";

/* Counts the characters before the terminator: kCatalogPath has 21 elements, so LEN gives 20. */
#define LEN(a) ((VXStrSize)(sizeof(a) / sizeof((a)[0]) - 1))

/* Skips null, so cleanup can call it for objects that were never made. */
static void release(void* obj)
{
    if (obj != NULL)
        (void)VX_DESTROY(obj);
}

/* ---------------------------------------------------------------- lists */

/* A GET of path + name; the parsed list in *list when `want`, else the
 * request alone. */
static VXStatus get_list(VXConsulCtxtP_S* ctx, const VXChar* path, VXStrSize pathL, const VXChar* name,
                         VXStrSize nameL, int want, VXArray** list)
{
    /* Clears *list first, so it is null on every failure. It then encodes name as one piece, so a
       "/" in it is encoded too, GETs path plus that piece, and parses the body only when want is
       set. The raw body is freed before returning in every case. */
    VXConsulExtP_S* x = ctx->ext;
    VXChar* enc = NULL;
    VXStrSize encL = 0;
    ConsulData_S out;
    VXStatus st;

    *list = NULL;
    st = vxConsulEncodePiece(x, name, nameL, VX_FALSE, &enc, &encL);
    if (st != VX_OK)
        return st;
    memset(&out, 0, sizeof out);
    out.cExt = x;
    st = vxConsulRequest(ctx, METHOD_GET, path, pathL, enc, encL, NULL, &out, 0, 0);
    (void)x->pool->memFree(x->pool, enc);
    /* 404 and 500 both become VXConsulStatusNotFound here. */
    if (st == VXConsulStatusHttpNotFound)
        st = VXConsulStatusNotFound;
    /* An answer that is exactly "[]" means nothing by that name. This holds even when the list is
       not wanted, so an existence probe that skips parsing still reports a missing service. */
    if (st == VX_OK && out.dataBufL == 2 && memcmp(out.dataBuf, "[]", 2) == 0)
        st = VXConsulStatusNotFound;
    if (st == VX_OK && want)
        st = vxConsulParseList(x, out.dataBuf, out.dataBufL, list);
    if (out.dataBuf != NULL)
        (void)x->pool->memFree(x->pool, out.dataBuf);
    return st;
}

/* Catalog entries of one service, always parsed. */
VXStatus vxConsulCatalog(VXConsulCtxtP_S* ctx, const VXChar* name, VXStrSize nameL, VXArray** list)
{
    return get_list(ctx, kCatalogPath, LEN(kCatalogPath), name, nameL, 1, list);
}

/* With out null, this only asks whether the service exists. Otherwise it returns the first catalog
   entry, with a reference the caller owns. */
VXStatus vxConsulCtxtListService(VXConsulCtxt* ctxt, const VXChar* name, VXStrSize nameL,
                                 VXDictionary** out)
{
    VXConsulCtxtP_S* ctx = (VXConsulCtxtP_S*)ctxt;
    VXArray* list = NULL;
    VXDictionary* first;
    VXStatus st;

    if (ctx == NULL || name == NULL)
        return VXSTS_INVALID;
    st = get_list(ctx, kCatalogPath, LEN(kCatalogPath), name, nameL, out != NULL, &list);
    if (st != VX_OK || out == NULL)
        return st;
    /* A first element that is not a dictionary yields VXSTS_INVALID. */
    first = vxConsulFirstEntry(list);
    if (first == NULL) {
        st = VXSTS_INVALID;
    } else {
        /* the entry outlives the list it came in */
        st = first->addRef(first);
        if (st == VX_OK)
            *out = first;
    }
    (void)VX_DESTROY(list);
    return st;
}

VXStatus vxConsulCtxtListCheck(VXConsulCtxt* ctxt, const VXChar* name, VXStrSize nameL, VXDictionary** out)
{
    VXConsulCtxtP_S* ctx = (VXConsulCtxtP_S*)ctxt;
    VXArray* list = NULL;
    VXStatus st;

    if (ctx == NULL || name == NULL)
        return VXSTS_INVALID;
    /* A null out makes this an existence check: the body is not parsed and no list is returned. */
    st = get_list(ctx, kChecksPath, LEN(kChecksPath), name, nameL, out != NULL, &list);
    if (st == VX_OK && out != NULL)
        *out = (VXDictionary*)list; /* the list itself, as callers expect */
    return st;
}

/* ------------------------------------------------------- deregistration */

static VXStatus deregister(VXConsulCtxtP_S* ctx, const VXChar* path, VXStrSize pathL, const VXChar* piece,
                           VXStrSize pieceL)
{
    VXConsulExtP_S* x;
    VXChar* enc = NULL;
    VXStrSize encL = 0;
    VXStatus st;

    /* Shared by both deregistrations. It sends a PUT without body to path plus the encoded piece
       and turns 404/500 into VXConsulStatusNotFound. A null context or piece is refused before any
       request. */
    if (ctx == NULL || piece == NULL)
        return VXSTS_INVALID;
    x = ctx->ext;
    st = vxConsulEncodePiece(x, piece, pieceL, VX_FALSE, &enc, &encL);
    if (st != VX_OK)
        return st;
    st = vxConsulRequest(ctx, METHOD_PUT, path, pathL, enc, encL, NULL, NULL, 0, 0);
    (void)x->pool->memFree(x->pool, enc);
    return st == VXConsulStatusHttpNotFound ? VXConsulStatusNotFound : st;
}

VXStatus vxConsulCtxtDeregisterService(VXConsulCtxt* ctxt, const VXChar* id, VXStrSize idL)
{
    return deregister((VXConsulCtxtP_S*)ctxt, kServiceDeregisterPath, LEN(kServiceDeregisterPath), id, idL);
}

VXStatus vxConsulCtxtDeregisterCheck(VXConsulCtxt* ctxt, const VXChar* name, VXStrSize nameL)
{
    return deregister((VXConsulCtxtP_S*)ctxt, kCheckDeregisterPath, LEN(kCheckDeregisterPath), name, nameL);
}

/* --------------------------------------------------------- registration */

/* Adds a text member: the text's length, or up to its zero character. */
static VXStatus add_text(VXCJsonDoc_S* doc, const VXChar* member, VXStrSize memberL, const VXChar* text,
                         VXStrSize textL)
{
    /* A textL of 0 means the text runs to its zero character, as measured by vxConsulLength. */
    return doc->AddVXText(doc, member, memberL, text, vxConsulLength(text, textL));
}

/* Checks the required parameters, builds the JSON body member by member, and hands it to
   vxConsulRegister. Each step runs only while st is VX_OK, and the local references to doc, port
   and tags are dropped on every path. */
VXStatus vxConsulCtxtRegisterService(VXConsulCtxt* ctxt, const VXConsulServiceParms* p)
{
    VXConsulCtxtP_S* ctx = (VXConsulCtxtP_S*)ctxt;
    VXConsulExtP_S* x;
    VXCJsonDocParms_S dp;
    VXCJsonDoc_S* doc = NULL;
    VXUInt32Instance* port = NULL;
    VXArray* tags = NULL;
    VXString* ssl;
    const char* missing = NULL;
    VXStatus st;

    if (ctx == NULL || p == NULL)
        return VXSTS_INVALID;
    x = ctx->ext;
    /* Checked in this order, so only the first missing parameter is reported. A port of 0 counts
       as missing. */
    if (p->id == NULL)
        missing = "id";
    else if (p->address == NULL)
        missing = "address";
    else if (p->port == 0)
        missing = "port";
    /* A missing parameter is logged at debug level and refused before any document is made. */
    if (missing != NULL) {
        VXR_DEBUG(x->logger,
                  "The %hs parameter for the service registration is required.  The request to register the "
                  "service is ignored.",
                  missing);
        return VXSTS_INVALID;
    }
    memset(&dp, 0, sizeof dp);
    st = x->vxcjson->createDoc(x->vxcjson, &dp, &doc);
    if (st == VX_OK)
        st = add_text(doc, U"id", 2, p->id, p->idL);
    /* name falls back to id when not given. */
    if (st == VX_OK)
        st = p->name != NULL ? add_text(doc, U"name", 4, p->name, p->nameL) : add_text(doc, U"name", 4, p->id, p->idL);
    if (st == VX_OK)
        st = add_text(doc, U"address", 7, p->address, p->addressL);
    if (st == VX_OK) {
        port = x->vxinst->createUInt32(x->vxinst, x->pool, p->port, &st);
        /* A null object with an OK status is treated as out of memory, so the chain stops. */
        if (port == NULL && st == VX_OK)
            st = VXSTS_NOMEM;
    }
    if (st == VX_OK)
        st = doc->AddValue(doc, U"port", 4, port);
    /* With ssl set, the body gains tags, an array holding the single text "ssl". */
    if (st == VX_OK && p->ssl) {
        st = x->vxarray->create(x->vxarray, x->pool, 0, &tags);
        if (st == VX_OK) {
            ssl = x->vxstring->stringCreate(x->vxstring, x->pool, U"ssl", 3, &st);
            if (ssl == NULL && st == VX_OK)
                st = VXSTS_NOMEM;
            if (ssl != NULL) {
                st = tags->addItem(tags, ssl);
                (void)VX_DESTROY(ssl); /* the array holds its own reference */
            }
        }
        if (st == VX_OK)
            st = doc->AddValue(doc, U"tags", 4, tags);
    }
    if (st == VX_OK)
        st = vxConsulRegister(ctx, doc);
    release(doc);
    release(port);
    release(tags);
    return st;
}

/* A member formatted by the kernel into a buffer of `room` characters. */
static VXStatus add_formatted(VXCJsonDoc_S* doc, VXPoolh pool, const VXChar* member, VXStrSize memberL,
                              VXStrSize room, const VXChar* fmt, ...)
{
    VXStrSize got = 0;
    VXStatus st;
    va_list ap;
    /* Formats into a temporary buffer of room characters from the pool and adds the got characters
       produced. The buffer is then freed whether or not the format or the add succeeded. */
    VXChar* buf = (VXChar*)pool->memAlloc(pool, (VXMemSize)room * sizeof(VXChar), 0);
    if (buf == NULL)
        return VXSTS_NOMEM;
    va_start(ap, fmt);
    st = vxzFormatBuffV(NULL, fmt, 0, buf, room, &got, ap);
    va_end(ap);
    if (st == VX_OK)
        st = doc->AddVXText(doc, member, memberL, buf, got);
    (void)pool->memFree(pool, buf);
    return st;
}

/* Works like service registration, but serializes the body and PUTs it to the check path itself.
   serviceID, id, address and a non-zero port are required. */
VXStatus vxConsulCtxtRegisterCheck(VXConsulCtxt* ctxt, const VXConsulCheckParms* p)
{
    VXConsulCtxtP_S* ctx = (VXConsulCtxtP_S*)ctxt;
    VXConsulExtP_S* x;
    VXCJsonDocParms_S dp;
    VXCJsonDoc_S* doc = NULL;
    VXU8String* text = NULL;
    ConsulData_S in;
    const char* missing = NULL;
    VXStrSize addressL;
    VXStatus st;

    if (ctx == NULL || p == NULL)
        return VXSTS_INVALID;
    x = ctx->ext;
    if (p->serviceID == NULL)
        missing = "serviceID";
    else if (p->id == NULL)
        missing = "id";
    else if (p->address == NULL)
        missing = "address";
    else if (p->port == 0)
        missing = "port";
    if (missing != NULL) {
        VXR_DEBUG(x->logger,
                  "The %hs parameter for the check registration is required.  The request to register the "
                  "check is ignored.",
                  missing);
        return VXSTS_INVALID;
    }
    addressL = vxConsulLength(p->address, p->addressL);
    /* Keeps addressL within an int for the %.*s precision and leaves room for the six extra
       characters of the tcp member. */
    if (addressL > INT_MAX - 6)
        return VXSTS_INVALID;
    memset(&dp, 0, sizeof dp);
    st = x->vxcjson->createDoc(x->vxcjson, &dp, &doc);
    if (st == VX_OK)
        st = add_text(doc, U"id", 2, p->id, p->idL);
    if (st == VX_OK)
        st = p->name != NULL ? add_text(doc, U"name", 4, p->name, p->nameL) : add_text(doc, U"name", 4, p->id, p->idL);
    if (st == VX_OK)
        st = add_text(doc, U"serviceID", 9, p->serviceID, p->serviceIDL);
    if (st == VX_OK)
        st = add_formatted(doc, x->pool, U"tcp", 3, addressL + 6, VXR_FMT("%.*s:%u"), (int)addressL, p->address,
                           (unsigned)p->port);
    /* interval and timeout default to 60 when 0, and each is formatted into ten characters. */
    if (st == VX_OK)
        st = add_formatted(doc, x->pool, U"interval", 8, 10, VXR_FMT("%.us"),
                           (unsigned)(p->interval != 0 ? p->interval : 60));
    if (st == VX_OK)
        st = add_formatted(doc, x->pool, U"timeout", 7, 10, VXR_FMT("%.us"),
                           (unsigned)(p->timeout != 0 ? p->timeout : 60));
    /* Serialized to UTF-8 in the extension's pool. A negative length is sent as an empty body. */
    if (st == VX_OK)
        st = doc->GetBuffer(doc, x->pool, U_UTF8_CE, &text);
    if (st == VX_OK) {
        memset(&in, 0, sizeof in);
        in.cExt = x;
        in.dataBuf = text->stg;
        in.dataBufL = text->len > 0 ? (VXMemSize)text->len : 0;
        st = vxConsulRequest(ctx, METHOD_PUT, kCheckRegisterPath, LEN(kCheckRegisterPath), NULL, 0, &in, NULL,
                             0, 0);
        /* A 404/500 from the agent becomes VXConsulStatusNotFound. */
        if (st == VXConsulStatusHttpNotFound)
            st = VXConsulStatusNotFound;
    }
    /* Released on every path, the text before the document. */
    release(text);
    release(doc);
    return st;
}
