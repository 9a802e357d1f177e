/* Service objects: one service's catalog entry, edited and registered
 * again. Stored values come from the agent's answers, so each is checked
 * for its kind before it is used. */
#include <string.h>

#include "consul_internal.h"

/* One row per ConsulServInfo_E value, indexed by it. key is the name under which the catalog entry
   stores the field, and member is the name the field takes in the body that commit builds. Both
   lengths count characters without a terminator, for example 9 for "ServiceID" and 2 for "id". */
static const struct {
    const VXChar* key;
    VXStrSize keyL;
    const VXChar* member; /* in a registration body */
    VXStrSize memberL;
} kFields[_ConsulServInfo_L] = {
    {U"ServiceID", 9, U"id", 2},
    {U"ServiceName", 11, U"name", 4},
    {U"ServiceAddress", 14, U"address", 7},
    {U"ServicePort", 11, U"port", 4},
    {U"ServiceTags", 11, U"tags", 4},
};

/* Destroys an object unless it is null. This lets commit pass doc and body even when they were
   never created. */
static void release(void* obj)
{
    if (obj != NULL)
        (void)VX_DESTROY(obj);
}

static int is_text(const void* v)
{
    /* Both string kinds count as text; copy_text turns either kind into a terminated copy. */
    return VXInstanceIsType(v, VXSTRING_TYPE_NAME) || VXInstanceIsType(v, VXU8STRING_TYPE_NAME);
}

/* A JSON null arrives as an empty string object (blank nulls): for the
 * port and the tags it means the field is absent. */
static int is_blank(const void* v)
{
    /* Only the plain string kind can be blank, and a zero or negative length counts as blank. */
    return VXInstanceIsType(v, VXSTRING_TYPE_NAME) && ((const VXString*)v)->len <= 0;
}

/* A port from any integer kind, 0 to 4294967295 (the parser makes
 * "ServicePort" a 64-bit integer). 0 when it is one, else 0x803fc003. */
static VXStatus port_value(const void* v, uint32_t* port)
{
    /* Each integer kind is tried in turn. Signed kinds must be at least 0, and 64-bit kinds at
       most UINT32_MAX. So an Int64 of 8500 gives 8500, while -1 or 4294967296 falls through to the
       invalid status. */
    if (VXInstanceIsType(v, VXUINT32_TYPE_NAME)) {
        *port = ((const VXUInt32Instance*)v)->value;
        return VX_OK;
    }
    if (VXInstanceIsType(v, VXINT32_TYPE_NAME) && ((const VXInt32Instance*)v)->value >= 0) {
        *port = (uint32_t)((const VXInt32Instance*)v)->value;
        return VX_OK;
    }
    if (VXInstanceIsType(v, VXINT64_TYPE_NAME) && ((const VXInt64Instance*)v)->value >= 0 &&
        ((const VXInt64Instance*)v)->value <= (int64_t)UINT32_MAX) {
        *port = (uint32_t)((const VXInt64Instance*)v)->value;
        return VX_OK;
    }
    if (VXInstanceIsType(v, VXUINT64_TYPE_NAME) && ((const VXUInt64Instance*)v)->value <= UINT32_MAX) {
        *port = (uint32_t)((const VXUInt64Instance*)v)->value;
        return VX_OK;
    }
    return VXSTS_INVALID;
}

/* Whether a stored value may go into a registration: 0, 0x803fc065 for a
 * field that is absent, 0x803fc003 for one of the wrong kind. */
static VXStatus field_ok(ConsulServInfo_E info, const void* v)
{
    uint32_t port;
    /* Null means the entry has no value under that key. */
    if (v == NULL)
        return VXSTS_NOTFOUND_KEY;
    /* Only port and tags treat the blank form as absent. Every other field must be one of the two
       string kinds, so a blank address passes as an empty text. */
    switch (info) {
        case ConsulServInfo_Port:
            if (is_blank(v))
                return VXSTS_NOTFOUND_KEY;
            return port_value(v, &port);
        case ConsulServInfo_Tags:
            if (is_blank(v))
                return VXSTS_NOTFOUND_KEY;
            return VXInstanceIsType(v, VXARRAY_TYPE_NAME) ? VX_OK : VXSTS_INVALID;
        default:
            return is_text(v) ? VX_OK : VXSTS_INVALID;
    }
}

/* Installed as the header's destroy. It releases the entry dictionary, then returns the struct to
   the pool it came from; the pool itself belongs to the context and is left alone. */
static VXStatus vxConsulServDestroy(void* obj)
{
    VXConsulServP_S* s = (VXConsulServP_S*)obj;
    if (s == NULL)
        return VXSTS_INVALID;
    release(s->info);
    (void)s->pool->memFree(s->pool, s);
    return VX_OK;
}

/* --------------------------------------------------------------- reading */

/* The text of a string object as a terminated copy in `pool`; *outL (when
 * not null) receives its length. */
static VXStatus copy_text(VXConsulServP_S* s, const void* v, VXPoolh pool, VXChar** out, VXStrSize* outL)
{
    VXStringExth sx = s->context->ext->vxstring;
    VXStatus st = VX_OK;
    VXStrSize len;
    VXChar* copy;
    /* UTF-8 strings are first converted to a kernel string in pool, copied from there, and the
       temporary is destroyed. A negative length is treated as 0 in both branches, so vxConsulDup
       always gets a length it accepts. */
    if (VXInstanceIsType(v, VXU8STRING_TYPE_NAME)) {
        const VXU8String* u = (const VXU8String*)v;
        VXString* t = sx->stringCreateEnc(sx, pool, u->stg, u->len > 0 ? (VXMemSize)u->len : 0, U_UTF8_CE, &st);
        if (t == NULL)
            return st != VX_OK ? st : VXSTS_NOMEM;
        len = t->len > 0 ? t->len : 0;
        copy = vxConsulDup(pool, t->stg, len);
        (void)VX_DESTROY(t);
    } else {
        const VXString* t = (const VXString*)v;
        len = t->len > 0 ? t->len : 0;
        copy = vxConsulDup(pool, t->stg, len);
    }
    if (copy == NULL)
        return VXSTS_NOMEM;
    *out = copy;
    if (outL != NULL)
        *outL = len;
    return VX_OK;
}

/* Writes one field through the out pointer taken from args. Port takes a uint32_t*. Tags take a
   VXArray** that receives a new array in pool holding the stored items. Every other field takes a
   VXChar** that receives a terminated copy in pool. The key string is made in the object's pool
   and destroyed on every path after it exists. */
static VXStatus vxConsulServGetInfoV(VXConsulServ* serv, ConsulServInfo_E info, VXPoolh pool, va_list args)
{
    VXConsulServP_S* s = (VXConsulServP_S*)serv;
    VXConsulExtP_S* x;
    VXString* name;
    VXInstance* v;
    VXStatus st = VX_OK;

    /* The unsigned cast also rejects negative enum values. */
    if (s == NULL || (unsigned)info >= _ConsulServInfo_L)
        return VXSTS_INVALID;
    x = s->context->ext;
    name = x->vxstring->stringCreate(x->vxstring, s->pool, kFields[info].key, kFields[info].keyL, &st);
    if (name == NULL) {
        VXR_DEBUG(s->logger, "Failed to create name string");
        return st != VX_OK ? st : VXSTS_NOMEM;
    }
    /* The text fields copy into pool, so they are refused without one before the entry is read. */
    if (info != ConsulServInfo_Port && info != ConsulServInfo_Tags && pool == NULL) {
        (void)VX_DESTROY(name);
        return VXSTS_INVALID;
    }
    v = s->info->getValue(s->info, name);
    /* An absent or wrong-kind value leaves st non-zero. The switch is then skipped and the out
       argument is never taken from args. */
    st = field_ok(info, v);
    if (st == VXSTS_NOTFOUND_KEY)
        VXR_DEBUG(s->logger, "Failed to get %s", kFields[info].key);
    if (st == VX_OK) {
        switch (info) {
            case ConsulServInfo_Port: {
                uint32_t* out = va_arg(args, uint32_t*);
                uint32_t port = 0;
                /* field_ok already ran port_value on this value, so this call only fetches the
                   number. */
                st = port_value(v, &port);
                if (out == NULL)
                    st = VXSTS_INVALID;
                else
                    *out = port;
                break;
            }
            case ConsulServInfo_Tags: {
                VXArray** out = va_arg(args, VXArray**);
                VXArray* stored = (VXArray*)v;
                VXArray* copy = NULL;
                if (out == NULL) {
                    st = VXSTS_INVALID;
                    break;
                }
                /* The copy is sized to the stored count and filled by addItems. The caller gets
                   its own array, and changing it does not touch the entry. */
                st = x->vxarray->create(x->vxarray, pool, stored->count(stored), &copy);
                if (st != VX_OK) {
                    VXR_DEBUG(s->logger, "Failed to create output array");
                    break;
                }
                st = copy->addItems(copy, stored);
                if (st != VX_OK) {
                    VXR_DEBUG(s->logger, "Failed to clone tags array");
                    (void)VX_DESTROY(copy);
                    *out = NULL;
                    break;
                }
                *out = copy;
                break;
            }
            default: {
                VXChar** out = va_arg(args, VXChar**);
                if (out == NULL) {
                    st = VXSTS_INVALID;
                    break;
                }
                st = copy_text(s, v, pool, out, NULL);
                if (st != VX_OK)
                    VXR_DEBUG(s->logger, "Failed to duplicate %s", kFields[info].key);
                break;
            }
        }
    }
    (void)VX_DESTROY(name);
    return st;
}

/* Variadic front for vxConsulServGetInfoV; the va_list starts after pool, the last named
   parameter. */
static VXStatus vxConsulServGetInfo(VXConsulServ* serv, ConsulServInfo_E info, VXPoolh pool, ...)
{
    va_list ap;
    VXStatus st;
    va_start(ap, pool);
    st = vxConsulServGetInfoV(serv, info, pool, ap);
    va_end(ap);
    return st;
}

/* --------------------------------------------------------------- setting */

static VXStatus set_text(VXConsulServP_S* s, VXString* name, const VXChar* text, VXStrSize textL)
{
    VXConsulExtP_S* x = s->context->ext;
    VXStatus st = VX_OK;
    VXString* value;
    VXInstance* present;

    if (text == NULL)
        return VXSTS_INVALID;
    /* A textL of 0 or below means text is terminated and is measured here. */
    textL = vxConsulLength(text, textL);
    value = x->vxstring->stringCreate(x->vxstring, s->pool, text, textL, &st);
    if (value == NULL) {
        VXR_DEBUG(s->logger, "Failed to create value string");
        return VXSTS_NOMEM;
    }
    /* An existing plain string is overwritten in place with the caller's text. Anything else, or
       nothing, is replaced through setValue with the new string. value is destroyed on both paths. */
    present = s->info->getValue(s->info, name);
    if (VXInstanceIsType(present, VXSTRING_TYPE_NAME))
        st = x->vxstring->stringAssign((VXString*)present, text, textL);
    else
        st = s->info->setValue(s->info, name, value); /* absent, or of another kind */
    (void)VX_DESTROY(value);
    if (st != VX_OK)
        VXR_DEBUG(s->logger, "Failed to set value for name: %s", name->stg);
    return st;
}

static VXStatus set_port(VXConsulServP_S* s, VXString* name, uint32_t port)
{
    VXConsulExtP_S* x = s->context->ext;
    VXInstance* present = s->info->getValue(s->info, name);
    VXUInt32Instance* value;
    VXStatus st = VX_OK;

    /* A stored UInt32 is updated in place with no allocation. Any other kind is replaced by a new
       UInt32, so after this call the port is always a UInt32. */
    if (VXInstanceIsType(present, VXUINT32_TYPE_NAME)) {
        ((VXUInt32Instance*)present)->value = port;
        return VX_OK;
    }
    /* absent, or of another kind (the parser's 64-bit integer) */
    value = x->vxinst->createUInt32(x->vxinst, s->pool, port, &st);
    if (value == NULL) {
        VXR_DEBUG(s->logger, "Failed to create int instance");
        return st != VX_OK ? st : VXSTS_NOMEM;
    }
    st = s->info->setValue(s->info, name, value);
    (void)VX_DESTROY(value);
    if (st != VX_OK)
        VXR_DEBUG(s->logger, "Failed to set dictionary value");
    return st;
}

static VXStatus set_tags(VXConsulServP_S* s, VXString* name, VXArray* tags)
{
    VXConsulExtP_S* x = s->context->ext;
    VXArray* copy = NULL;
    VXStatus st;

    if (!VXInstanceIsType(tags, VXARRAY_TYPE_NAME))
        return VXSTS_INVALID;
    /* The caller's array is copied item by item, so later changes the caller makes to tags do not
       reach the entry. */
    st = x->vxarray->create(x->vxarray, s->pool, tags->count(tags), &copy);
    if (st != VX_OK) {
        VXR_DEBUG(s->logger, "Failed to create value array");
        return st;
    }
    st = copy->addItems(copy, tags);
    if (st != VX_OK) {
        VXR_DEBUG(s->logger, "Failed to copy tags");
        (void)VX_DESTROY(copy);
        return st;
    }
    st = s->info->setValue(s->info, name, copy);
    (void)VX_DESTROY(copy);
    if (st != VX_OK)
        VXR_DEBUG(s->logger, "Failed to set dictionary value");
    return st;
}

/* Arguments after info: a uint32_t for port, a VXArray* for tags, and otherwise a text pointer
   followed by its VXStrSize length (0 or less for terminated text). */
static VXStatus vxConsulServSetInfoV(VXConsulServ* serv, ConsulServInfo_E info, va_list args)
{
    VXConsulServP_S* s = (VXConsulServP_S*)serv;
    VXConsulExtP_S* x;
    VXString* name;
    VXStatus st = VX_OK;

    if (s == NULL || (unsigned)info >= _ConsulServInfo_L)
        return VXSTS_INVALID;
    x = s->context->ext;
    name = x->vxstring->stringCreate(x->vxstring, s->pool, kFields[info].key, kFields[info].keyL, &st);
    if (name == NULL) {
        VXR_DEBUG(s->logger, "Failed to create name string");
        return st != VX_OK ? st : VXSTS_NOMEM;
    }
    switch (info) {
        case ConsulServInfo_Port:
            st = set_port(s, name, va_arg(args, uint32_t));
            break;
        case ConsulServInfo_Tags:
            st = set_tags(s, name, va_arg(args, VXArray*));
            break;
        default: {
            const VXChar* text = va_arg(args, const VXChar*);
            VXStrSize textL = va_arg(args, VXStrSize);
            st = set_text(s, name, text, textL);
            break;
        }
    }
    (void)VX_DESTROY(name);
    return st;
}

static VXStatus vxConsulServSetInfo(VXConsulServ* serv, ConsulServInfo_E info, ...)
{
    va_list ap;
    VXStatus st;
    va_start(ap, info);
    st = vxConsulServSetInfoV(serv, info, ap);
    va_end(ap);
    return st;
}

/* Appends to the tags array held in the entry itself, not to a copy. It fails when the entry has
   no tags or only blank ones, so an object made with createIf needs setInfo with tags before the
   first addTag. */
static VXStatus vxConsulServAddTag(VXConsulServ* serv, const VXChar* tag, VXStrSize tagL)
{
    VXConsulServP_S* s = (VXConsulServP_S*)serv;
    VXConsulExtP_S* x;
    VXString* value;
    VXInstance* tags = NULL;
    VXStatus st = VX_OK;

    if (s == NULL || tag == NULL)
        return VXSTS_INVALID;
    x = s->context->ext;
    value = x->vxstring->stringCreate(x->vxstring, s->pool, tag, vxConsulLength(tag, tagL), &st);
    if (value == NULL) {
        VXR_DEBUG(s->logger, "Failed to create tag string");
        return VXSTS_NOMEM;
    }
    /* The key is looked up from its raw characters, so no name string has to be built. */
    st = s->info->getValueVX(s->info, kFields[ConsulServInfo_Tags].key, kFields[ConsulServInfo_Tags].keyL, &tags);
    if (st == VX_OK)
        st = field_ok(ConsulServInfo_Tags, tags);
    if (st != VX_OK) {
        VXR_DEBUG(s->logger, "Failed to get tags array");
    } else {
        st = ((VXArray*)tags)->addItem((VXArray*)tags, value);
        if (st != VX_OK)
            VXR_DEBUG(s->logger, "Failed to add tag to tags array");
    }
    (void)VX_DESTROY(value);
    return st;
}

/* ------------------------------------------------------ reload and commit */

/* The catalog entry of the object's own instance: the one whose
 * "ServiceID" is the idL characters of `id`, else the first. */
static VXDictionary* own_entry(VXArray* list, const VXChar* id, VXStrSize idL)
{
    /* With a null id the loop never runs and the first entry is returned. The length is compared
       before the characters, so a stored "web" does not match an id "web-1". Entries that are not
       dictionaries, or have no id, are skipped. */
    VXMemSize i, n = list->count(list);
    for (i = 0; id != NULL && i < n; ++i) {
        VXInstance* e = list->item(list, i);
        VXInstance* v = NULL;
        if (!VXInstanceIsType(e, VXDICTIONARY_TYPE_NAME))
            continue;
        if (((VXDictionary*)e)->getValueVX((VXDictionary*)e, kFields[ConsulServInfo_Id].key,
                                           kFields[ConsulServInfo_Id].keyL, &v) != VX_OK)
            continue;
        if (VXInstanceIsType(v, VXSTRING_TYPE_NAME) && ((VXString*)v)->len == idL &&
            (idL == 0 || memcmp(((VXString*)v)->stg, id, (size_t)idL * sizeof(VXChar)) == 0))
            return (VXDictionary*)e;
    }
    return vxConsulFirstEntry(list);
}

/* The stored id, all of it (a zero character inside belongs to it), as a
 * copy in the object's pool; null when there is none to go by. */
static VXChar* stored_id(VXConsulServP_S* s, VXStrSize* idL)
{
    VXInstance* v = NULL;
    VXChar* id = NULL;
    /* Any failing step (no id, wrong kind, no memory) yields null and the first instance. The
       caller starts idL at 0 because it may be left unset. */
    if (s->info->getValueVX(s->info, kFields[ConsulServInfo_Id].key, kFields[ConsulServInfo_Id].keyL, &v) != VX_OK ||
        field_ok(ConsulServInfo_Id, v) != VX_OK || copy_text(s, v, s->pool, &id, idL) != VX_OK)
        return NULL;
    return id;
}

/* Fetches the service's instances from the catalog by the stored name and swaps the object's entry
   for the matching one. The new entry gets a reference before the list is destroyed, and only then
   is the old entry released, so on any failure the object keeps its old entry. */
static VXStatus vxConsulServReload(VXConsulServ* serv)
{
    VXConsulServP_S* s = (VXConsulServP_S*)serv;
    VXChar* name = NULL;
    VXChar* id = NULL;
    VXStrSize idL = 0;
    VXArray* list = NULL;
    VXDictionary* entry;
    VXStatus st;

    if (s == NULL)
        return VXSTS_INVALID;
    st = vxConsulServGetInfo(serv, ConsulServInfo_Name, s->pool, &name);
    if (st != VX_OK) {
        VXR_DEBUG(s->logger, "Failed to get service name");
        return st;
    }
    /* without an id of its own the object takes the first instance */
    id = stored_id(s, &idL);
    st = vxConsulCatalog(s->context, name, 0, &list);
    if (st == VX_OK) {
        entry = own_entry(list, id, idL);
        if (entry == NULL)
            st = VXSTS_INVALID;
        else
            st = entry->addRef(entry);
        if (st == VX_OK) {
            release(s->info);
            s->info = entry;
        }
        (void)VX_DESTROY(list);
    }
    if (st != VX_OK)
        VXR_DEBUG(s->logger, "Failed to list service");
    (void)s->pool->memFree(s->pool, name);
    if (id != NULL)
        (void)s->pool->memFree(s->pool, id);
    return st;
}

/* Copies all five fields into a new body under their member names, turns the body into a JSON
   document and registers it. With rePull the entry is then reloaded from the catalog. Any absent
   or wrong-kind field, including a blank port or tags, stops the loop before anything is sent. */
static VXStatus vxConsulServCommit(VXConsulServ* serv, VXBoolean rePull)
{
    VXConsulServP_S* s = (VXConsulServP_S*)serv;
    VXConsulExtP_S* x;
    VXDictionary* body = NULL;
    VXCJsonDocParms_S dp;
    VXCJsonDoc_S* doc = NULL;
    VXStatus st;
    int i;

    if (s == NULL)
        return VXSTS_INVALID;
    x = s->context->ext;
    st = x->vxdict->create(x->vxdict, s->pool, 1, &body);
    if (st != VX_OK) {
        VXR_DEBUG(s->logger, "Failed to create body dictionary");
        return st;
    }
    /* The loop also ends as soon as setValueVX fails, through the st test in its condition. */
    for (i = 0; i < _ConsulServInfo_L && st == VX_OK; ++i) {
        VXInstance* v = NULL;
        st = s->info->getValueVX(s->info, kFields[i].key, kFields[i].keyL, &v);
        if (st == VX_OK)
            st = field_ok((ConsulServInfo_E)i, v);
        if (st != VX_OK) {
            VXR_DEBUG(s->logger, "Failed to get value");
            break;
        }
        st = body->setValueVX(body, kFields[i].member, kFields[i].memberL, v);
        if (st != VX_OK)
            VXR_DEBUG(s->logger, "Failed to set value in body");
    }
    if (st == VX_OK) {
        /* The parameter block is zeroed so that srcDict is the only field createDoc sees set. */
        memset(&dp, 0, sizeof dp);
        dp.srcDict = body;
        st = x->vxcjson->createDoc(x->vxcjson, &dp, &doc);
        if (st != VX_OK)
            VXR_DEBUG(s->logger, "Failed to initialize json doc");
    }
    if (st == VX_OK) {
        st = vxConsulRegister(s->context, doc);
        if (st != VX_OK)
            VXR_DEBUG(s->logger, "Failed to update service");
    }
    if (st == VX_OK && rePull) {
        st = vxConsulServReload(serv);
        if (st != VX_OK)
            VXR_DEBUG(s->logger, "Failed to pull service");
    }
    release(doc);
    release(body);
    return st;
}

/* Looks up the named service. When it is not found and createIf is set, the object starts from an
   empty dictionary whose fields are all absent until setInfo fills them. The object shares the
   context's pool and logger, and is freed through its header's destroy. */
VXStatus vxConsulCtxtGetService(VXConsulCtxt* ctxt, const VXChar* name, VXStrSize nameL, VXBoolean createIf,
                                VXConsulServ** out)
{
    VXConsulCtxtP_S* ctx = (VXConsulCtxtP_S*)ctxt;
    VXConsulExtP_S* x;
    VXDictionary* info = NULL;
    VXConsulServP_S* s;
    VXStatus st;

    /* *out is cleared first so that callers see null after every failure. */
    if (out != NULL)
        *out = NULL;
    if (ctx == NULL || name == NULL || out == NULL)
        return VXSTS_INVALID;
    x = ctx->ext;
    st = vxConsulCtxtListService(ctxt, name, nameL, &info);
    /* Any other status, including not found without createIf, is returned as is. */
    if (st == VXConsulStatusNotFound && createIf)
        st = x->vxdict->create(x->vxdict, x->pool, 1, &info);
    if (st != VX_OK) {
        VXR_DEBUG(x->logger, "Failed to get service information");
        return st;
    }
    /* Zero-filled, so any member not assigned below starts as null or zero. */
    s = (VXConsulServP_S*)x->pool->memAlloc(x->pool, sizeof *s, VXM_ZERO_FILL);
    if (s == NULL) {
        VXR_DEBUG(x->logger, "Failed to allocate service structure");
        (void)VX_DESTROY(info);
        return VXSTS_NOMEM;
    }
    s->common.hdr.eyecatcher = VX_EYECATCHER;
    s->common.hdr.destroy = vxConsulServDestroy;
    s->common.getInfoV = vxConsulServGetInfoV;
    s->common.getInfo = vxConsulServGetInfo;
    s->common.setInfoV = vxConsulServSetInfoV;
    s->common.setInfo = vxConsulServSetInfo;
    s->common.addTag = vxConsulServAddTag;
    s->common.reload = vxConsulServReload;
    s->common.commit = vxConsulServCommit;
    s->context = ctx;
    s->pool = x->pool;
    s->logger = x->logger;
    s->info = info;
    *out = &s->common;
    return VX_OK;
}
