// Stand-in JSON document builder "vxcjson": an ordered JSON object built
// from kernel text and instances, written out as a UTF-8 string object.
#include <string.h>

#include "json_back.h"
#include "vxext/vxarray.h"
#include "vxext/vxcjson.h"
#include "vx_standin.h"

namespace {

using jsonback::Json;

// Filled by VX_STANDIN_ENTRY_PAIR. It is used when vxcjson gets a null handle.
VXHndlp g_handle;  // this image's own; set by the entry pair

// Depth limit for arrays and dictionaries nested inside values. to_json fails as soon as nest
// passes it, before recursing any deeper.
constexpr int kMaxNesting = 256;

// Extension record kept in its pool. str is the loaded vxstring extension, which GetBuffer uses to
// make the output string object.
struct CjExt {
    VXCJSON_EXTENSION_S pub;  // first: the extension object
    VXPoolh pool;
    VXStringExth str;
};

// A document is a C++ object made with new, not taken from the pool. members holds the document's
// named values.
struct Doc {
    VXCJsonDoc_S pub;  // first: the document
    CjExt* x;
    Json members = Json::object();
};

// This is only a cast: any non-null pointer is treated as a Doc.
Doc* doc_of(VXCJsonDoc_S* d) { return reinterpret_cast<Doc*>(d); }

// A positive n is taken as the length. Zero or less means counting up to the terminating zero, and
// a null s gives 0. For example, n = -1 on "ab" gives 2.
size_t text_len(const VXChar* s, VXStrSize n) {
    if (n > 0) return size_t(n);
    size_t k = 0;
    if (s)
        while (s[k]) ++k;
    return k;
}

// The JSON value of an instance.
VXStatus to_json(const void* obj, int nest, Json& out) {
    // Rejects null, a missing eyecatcher, or an instance without isType, because every branch
    // below dispatches through VXInstanceIsType.
    if (!obj || static_cast<const VXInstance*>(obj)->hdr.eyecatcher != VX_EYECATCHER ||
        !static_cast<const VXInstance*>(obj)->isType)
        return VXSTS_INVALID;
    // nest is 1 for a top-level value and grows by one per array or dictionary level.
    if (nest > kMaxNesting) return VXSTS_INVALID;
    if (VXInstanceIsType(obj, VXSTRING_TYPE_NAME)) {
        const VXString* s = static_cast<const VXString*>(obj);
        // A string with null storage is empty. A negative len means the text is zero-terminated.
        const size_t n = !s->stg ? 0 : s->len >= 0 ? size_t(s->len) : text_len(s->stg, 0);
        out = jsonback::to_utf8(s->stg, n);
    } else if (VXInstanceIsType(obj, VXU8STRING_TYPE_NAME)) {
        const VXU8String* s = static_cast<const VXU8String*>(obj);
        const char* p = reinterpret_cast<const char*>(s->stg);
        // UTF-8 bytes are copied as they are. A negative len means the text is zero-terminated.
        out = p ? std::string(p, s->len < 0 ? strlen(p) : size_t(s->len)) : std::string();
    } else if (VXInstanceIsType(obj, VXBOOLEAN_TYPE_NAME)) {
        out = static_cast<const VXBooleanInstance*>(obj)->value != 0;
    } else if (VXInstanceIsType(obj, VXINT32_TYPE_NAME)) {
        // Signed 32-bit values widen to int64_t and unsigned ones to uint64_t, so each keeps its
        // sign kind in Json.
        out = int64_t(static_cast<const VXInt32Instance*>(obj)->value);
    } else if (VXInstanceIsType(obj, VXINT64_TYPE_NAME)) {
        out = static_cast<const VXInt64Instance*>(obj)->value;
    } else if (VXInstanceIsType(obj, VXUINT32_TYPE_NAME)) {
        out = uint64_t(static_cast<const VXUInt32Instance*>(obj)->value);
    } else if (VXInstanceIsType(obj, VXUINT64_TYPE_NAME)) {
        out = static_cast<const VXUInt64Instance*>(obj)->value;
    } else if (VXInstanceIsType(obj, VXDOUBLE_TYPE_NAME)) {
        out = static_cast<const VXDoubleInstance*>(obj)->value;
    } else if (VXInstanceIsType(obj, VXARRAY_TYPE_NAME)) {
        VXArray* a = const_cast<VXArray*>(static_cast<const VXArray*>(obj));
        out = Json::array();
        const VXMemSize n = a->count(a);
        for (VXMemSize i = 0; i < n; ++i) {
            Json e;
            // Any element that fails to convert fails the whole value. out is then left partly
            // built, and the callers discard it.
            VXStatus st = to_json(a->item(a, i), nest + 1, e);
            if (st != VX_OK) return st;
            out.push_back(std::move(e));
        }
    } else if (VXInstanceIsType(obj, VXDICTIONARY_TYPE_NAME)) {
        VXDictionary* d = const_cast<VXDictionary*>(static_cast<const VXDictionary*>(obj));
        out = Json::object();
        const VXMemSize n = d->count(d);
        for (VXMemSize i = 0; i < n; ++i) {
            const VXChar* name = nullptr;
            VXStrSize nameL = 0;
            VXInstance* v = nullptr;
            // Entry names come as kernel text with an explicit length and become UTF-8 object
            // keys. A repeated name overwrites the earlier value.
            if (d->entry(d, i, &name, &nameL, &v) != VX_OK) return VXSTS_INVALID;
            Json e;
            VXStatus st = to_json(v, nest + 1, e);
            if (st != VX_OK) return st;
            out[jsonback::to_utf8(name, size_t(nameL))] = std::move(e);
        }
    } else {
        return VXSTS_INVALID;
    }
    return VX_OK;
}

// Adding a name that already exists replaces its value instead of adding a second member.
VXStatus add(Doc* d, const VXChar* name, VXStrSize nameL, Json value) {
    if (!name) return VXSTS_INVALID;
    d->members[jsonback::to_utf8(name, text_len(name, nameL))] = std::move(value);
    return VX_OK;
}

VXStatus op_add_vx_text(VXCJsonDoc_S* dh, const VXChar* name, VXStrSize nameL, const VXChar* value,
                        VXStrSize valueL) {
    Doc* d = doc_of(dh);
    // A null value is allowed only with a length of zero or less, and then becomes the empty
    // string.
    if (!d || (!value && valueL > 0)) return VXSTS_INVALID;
    try {
        return add(d, name, nameL, Json(jsonback::to_utf8(value, value ? text_len(value, valueL) : 0)));
    } catch (const std::bad_alloc&) {
        return VXSTS_NOMEM;
    }
}

VXStatus op_add_value(VXCJsonDoc_S* dh, const VXChar* name, VXStrSize nameL, void* value) {
    Doc* d = doc_of(dh);
    if (!d) return VXSTS_INVALID;
    try {
        Json v;
        // Conversion finishes before add is called, so a value that fails to convert leaves the
        // document unchanged.
        VXStatus st = to_json(value, 1, v);
        return st == VX_OK ? add(d, name, nameL, std::move(v)) : st;
    } catch (const std::bad_alloc&) {
        return VXSTS_NOMEM;
    }
}

VXStatus op_get_buffer(VXCJsonDoc_S* dh, VXPoolh pool, NLScei cei, VXU8String** text) {
    Doc* d = doc_of(dh);
    if (text) *text = nullptr;
    if (!d || !text) return VXSTS_INVALID;
    // Only UTF-8 output is offered. Any other encoding returns VXSTS_UNSUPPORTED with *text left
    // null.
    if (cei != U_UTF8_CE) return VXSTS_UNSUPPORTED;
    try {
        const std::string s = jsonback::dump(d->members);
        VXStringExth str = d->x->str;
        // The serialised text is copied into a new UTF-8 string object in the caller's pool. The
        // local string s is freed on return.
        return str->u8StringCreate(str, text, pool, reinterpret_cast<UTF8ConstStr>(s.data()), int64_t(s.size()), 0);
    } catch (const std::bad_alloc&) {
        return VXSTS_NOMEM;
    }
}

// Destroy hook stored in hdr.destroy. It pairs with the new in create_doc.
VXStatus doc_destroy(void* obj) {
    if (!obj) return VXSTS_INVALID;
    delete static_cast<Doc*>(obj);
    return VX_OK;
}

VXStatus create_doc(VXCJsonExth xh, const VXCJsonDocParms_S* parms, VXCJsonDoc_S** out) {
    CjExt* x = reinterpret_cast<CjExt*>(xh);
    if (out) *out = nullptr;
    if (!x || !out) return VXSTS_INVALID;
    // Flags and callbacks are not supported: any nonzero value refuses the document.
    if (parms && (parms->flags || parms->callbacks)) return VXSTS_INVALID;
    Doc* d = new (std::nothrow) Doc();
    if (!d) return VXSTS_NOMEM;
    d->x = x;
    d->pub.hdr.eyecatcher = VX_EYECATCHER;
    d->pub.hdr.name = "VXCJsonDoc";
    d->pub.hdr.destroy = doc_destroy;
    d->pub.AddVXText = op_add_vx_text;
    d->pub.AddValue = op_add_value;
    d->pub.GetBuffer = op_get_buffer;
    // A source dictionary seeds the members. It must convert to a JSON object, and any failure
    // deletes the new document.
    if (parms && parms->srcDict) {
        VXStatus st;
        try {
            Json src;
            st = to_json(parms->srcDict, 1, src);
            if (st == VX_OK && !src.is_object()) st = VXSTS_INVALID;
            if (st == VX_OK) d->members = std::move(src);
        } catch (const std::bad_alloc&) {
            st = VXSTS_NOMEM;
        }
        if (st != VX_OK) {
            delete d;
            return st;
        }
    }
    *out = &d->pub;
    return VX_OK;
}

VXStatus real_destroy(VX_EXT_S* ext) {
    if (!ext) return VXSTS_INVALID;
    // The string extension is released before the pool, because the record that holds x->str lives
    // in that pool.
    CjExt* x = reinterpret_cast<CjExt*>(ext);
    VXPoolh pool = x->pool;
    VX_DESTROY(x->str);
    return VX_DESTROY(pool);
}

}  // namespace

extern "C" {

VX_STANDIN_ENTRY_PAIR(g_handle)

VX_EXPORT VX_EXT_S* vxcjson(VXHndlp h, VXJnlh jnl) {
    // The kernel text name is passed with its length of 8, so it needs no terminating zero.
    static const VXChar kStr[] = {'v', 'x', 's', 't', 'r', 'i', 'n', 'g'};
    if (!h) h = g_handle;
    if (!h) return nullptr;
    VXPoolh pool = h->poolCreate(h, nullptr, jnl, "vxcjson pool");
    if (!pool) return nullptr;
    auto* x = static_cast<CjExt*>(pool->memAlloc(pool, sizeof(CjExt), VXM_ZERO_FILL));
    // The string extension is loaded only if the record was allocated. Either failure releases the
    // pool and everything in it.
    if (x) x->str = reinterpret_cast<VXStringExth>(h->loadExtension(h, kStr, 8, jnl));
    if (!x || !x->str) {
        VX_DESTROY(pool);
        return nullptr;
    }
    x->pool = pool;
    x->pub.ext.hdr.eyecatcher = VX_EYECATCHER;
    x->pub.ext.getReqVersion = vx_standin_req_version;
    x->pub.ext.getVersion = vx_standin_version;
    x->pub.ext.hndl = h;
    x->pub.ext.realDestroy = real_destroy;
    x->pub.createDoc = create_doc;
    return &x->pub.ext;
}

}  // extern "C"
