// Stand-in JSON parser "vxinstjson": JSON text to dictionaries, arrays,
// strings and values made through the value extensions it loads.
#include <limits>

#include "json_back.h"
#include "vxext/vxarray.h"
#include "vxext/vxdictionary.h"
#include "vxext/vxinstjson.h"
#include "vxext/vxstring.h"
#include "vx_standin.h"

namespace {

using jsonback::Json;

VXHndlp g_handle;  // this image's own; set by the entry pair

// Extension record: its pool plus the four value extensions loaded at creation. All four are
// required, and all are released by destroy.
struct IjExt {
    VXINSTJSON_EXTENSION_S pub;  // first: the extension object
    VXPoolh pool;
    VXStringExth str;
    VXDictionaryExth dict;
    VXArrayExth arr;
    VXInstanceExth inst;
};

// Per-parse state: the record, the pool that new objects go into, and the caller's options (all
// zero when none are given).
struct Builder {
    IjExt* x;
    VXPoolh pool;
    VXInstJSONParseOptions o;
};

// Strips spaces, tabs, CR and LF from both ends; an empty or all-blank string yields an empty
// string.
std::string trimmed(const std::string& s) {
    const char* blanks = " \t\r\n";
    size_t b = s.find_first_not_of(blanks);
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

VXStatus make_string(Builder& b, const std::string& text, VXInstance** out) {
    // Trimming also applies to the empty string that a blanked null produces.
    const std::string s = b.o.trimWhitespace ? trimmed(text) : text;
    // With useVXEncoding the text is converted to kernel characters for stringCreate; otherwise
    // the UTF-8 bytes go unchanged to u8StringCreate.
    if (b.o.useVXEncoding) {
        std::vector<VXChar> t = jsonback::to_text(s);
        VXStatus st = VX_OK;
        VXString* v = b.x->str->stringCreate(b.x->str, b.pool, t.data(), VXStrSize(t.size()), &st);
        *out = reinterpret_cast<VXInstance*>(v);
        // A null result with an OK status still reports VXSTS_NOMEM, so a caller never sees
        // success without an object.
        return v ? VX_OK : (st ? st : VXSTS_NOMEM);
    }
    VXU8String* v = nullptr;
    VXStatus st = b.x->str->u8StringCreate(b.x->str, &v, b.pool, reinterpret_cast<UTF8ConstStr>(s.data()),
                                           int64_t(s.size()), 0);
    *out = reinterpret_cast<VXInstance*>(v);
    return st;
}

// Shared tail for the value creators: stores the object and turns a null result into the creator's
// status, or into VXSTS_NOMEM when that status is OK.
template <class T>
VXStatus made(T* obj, VXStatus st, VXInstance** out) {
    *out = reinterpret_cast<VXInstance*>(obj);
    return obj ? VX_OK : (st ? st : VXSTS_NOMEM);
}

// *out: the object of v, or null for a null left out.
VXStatus build(Builder& b, const Json& v, VXInstance** out) {
    *out = nullptr;
    VXStatus st = VX_OK;
    VXInstanceExth in = b.x->inst;
    switch (v.type()) {
        case Json::value_t::null:
            // Without blankNulls, a JSON null yields VX_OK with *out left null; the array and
            // object cases treat that as "skip this entry".
            return b.o.blankNulls ? make_string(b, std::string(), out) : VX_OK;
        case Json::value_t::boolean:
            return made(in->createBoolean(in, b.pool, v.get<bool>() ? VX_TRUE : VX_FALSE, &st), st, out);
        case Json::value_t::number_integer:
            return made(in->createInt64(in, b.pool, v.get<int64_t>(), &st), st, out);
        case Json::value_t::number_unsigned: {
            const uint64_t u = v.get<uint64_t>();
            if (b.o.useUnsignedIntegers) return made(in->createUInt64(in, b.pool, u, &st), st, out);
            // Unsigned values that fit in int64 stay integers. Larger ones become doubles:
            // 18446744073709551615, for example, becomes about 1.8e19 and loses precision.
            if (u <= uint64_t(std::numeric_limits<int64_t>::max()))
                return made(in->createInt64(in, b.pool, int64_t(u), &st), st, out);
            return made(in->createDouble(in, b.pool, double(u), &st), st, out);
        }
        case Json::value_t::number_float:
            return made(in->createDouble(in, b.pool, v.get<double>(), &st), st, out);
        case Json::value_t::string:
            return make_string(b, v.get_ref<const std::string&>(), out);
        case Json::value_t::array: {
            VXArray* a = nullptr;
            // The array is sized up front for v.size() items, and each element is built
            // depth-first by recursion.
            st = b.x->arr->create(b.x->arr, b.pool, VXMemSize(v.size()), &a);
            if (st != VX_OK) return st;
            for (const Json& e : v) {
                VXInstance* item = nullptr;
                st = build(b, e, &item);
                // A null child (a null without blankNulls) is not added, so [1,null,2] gives an
                // array of two items.
                if (st == VX_OK && item) {
                    st = a->addItem(a, item);
                    VX_DESTROY(item);  // the array keeps its own reference
                }
                // On any failure the partly filled array is destroyed and the error returned, so
                // the caller never receives a partial tree.
                if (st != VX_OK) {
                    VX_DESTROY(a);
                    return st;
                }
            }
            *out = reinterpret_cast<VXInstance*>(a);
            return VX_OK;
        }
        case Json::value_t::object: {
            VXDictionary* d = nullptr;
            // Keys are inserted into the ordered dictionary in the order v's iterator yields them.
            st = b.x->dict->create(b.x->dict, b.pool, VXDICTIONARY_ORDERED, &d);
            if (st != VX_OK) return st;
            for (auto it = v.begin(); it != v.end(); ++it) {
                VXInstance* item = nullptr;
                st = build(b, it.value(), &item);
                if (st == VX_OK && item) {
                    // The key is converted to kernel text and zero-terminated; the length passed
                    // to setValueVX excludes the terminator.
                    std::vector<VXChar> name = jsonback::to_text(it.key());
                    name.push_back(0);
                    st = d->setValueVX(d, name.data(), VXStrSize(name.size() - 1), item);
                    // The builder's reference is dropped whether or not the set succeeded.
                    VX_DESTROY(item);
                }
                if (st != VX_OK) {
                    VX_DESTROY(d);
                    return st;
                }
            }
            *out = reinterpret_cast<VXInstance*>(d);
            return VX_OK;
        }
        default:
            return VXSTS_INVALID;  // binary values never come from text
    }
}

// A null pool means the extension's own pool, and null text is accepted only with length zero. The
// whole text is parsed first, then depth-checked against kMaxDepth, then converted by build.
VXStatus parse(VXInstJsonExth xh, VXPoolh pool, const void* text, VXMemSize textL,
               const VXInstJSONParseOptions* options, VXInstance** out) {
    IjExt* x = reinterpret_cast<IjExt*>(xh);
    if (out) *out = nullptr;
    if (!x || !out || (!text && textL)) return VXSTS_INVALID;
    Builder b{x, pool ? pool : x->pool, {}};
    if (options) b.o = *options;
    jsonback::Options jo;
    jo.comments = b.o.allowComment != 0;
    const char* t = static_cast<const char*>(text);
    Json doc;
    try {
        if (b.o.allowConcat) {
            std::vector<Json> all;
            // With allowConcat, several top-level values may follow one another. A single value is
            // used as is; any other count becomes one Json built from the whole list.
            if (!jsonback::parse_all(t, size_t(textL), jo, all, nullptr)) return VXSTS_INVALID;
            if (all.size() == 1)
                doc = std::move(all[0]);
            else
                doc = Json(std::move(all));
        } else if (!jsonback::parse_one(t, size_t(textL), jo, doc, nullptr)) {
            return VXSTS_INVALID;
        }
        // Depth is checked before building, so the recursion in build stays within kMaxDepth
        // levels.
        if (jsonback::depth(doc) > jsonback::kMaxDepth) return VXSTS_INVALID;
        return build(b, doc, out);
    } catch (const std::bad_alloc&) {
        return VXSTS_NOMEM;
    }
}

void release_loaded(IjExt* x) {
    // Null entries are skipped, which lets the creation path call this when only some of the four
    // extensions loaded.
    VX_EXT_S* loaded[] = {reinterpret_cast<VX_EXT_S*>(x->inst), reinterpret_cast<VX_EXT_S*>(x->arr),
                          reinterpret_cast<VX_EXT_S*>(x->dict), reinterpret_cast<VX_EXT_S*>(x->str)};
    for (VX_EXT_S* e : loaded)
        if (e) VX_DESTROY(e);
}

VXStatus real_destroy(VX_EXT_S* ext) {
    if (!ext) return VXSTS_INVALID;
    IjExt* x = reinterpret_cast<IjExt*>(ext);
    // The pool is copied out first because release_loaded still reads the record, and destroying
    // the pool frees that record.
    VXPoolh pool = x->pool;
    release_loaded(x);
    return VX_DESTROY(pool);
}

// Widens each byte to one VXChar; names longer than 15 bytes are cut at 15.
VX_EXT_S* load(VXHndlp h, const char* name, VXJnlh jnl) {
    VXChar n[16];
    size_t k = 0;
    for (; name[k] && k < 15; ++k) n[k] = VXChar(static_cast<unsigned char>(name[k]));
    return h->loadExtension(h, n, VXStrSize(k), jnl);
}

}  // namespace

extern "C" {

VX_STANDIN_ENTRY_PAIR(g_handle)

VX_EXPORT VX_EXT_S* vxinstjson(VXHndlp h, VXJnlh jnl) {
    if (!h) h = g_handle;
    if (!h) return nullptr;
    VXPoolh pool = h->poolCreate(h, nullptr, jnl, "vxinstjson pool");
    if (!pool) return nullptr;
    auto* x = static_cast<IjExt*>(pool->memAlloc(pool, sizeof(IjExt), VXM_ZERO_FILL));
    if (!x) {
        VX_DESTROY(pool);
        return nullptr;
    }
    // All four extensions must load. The record is zero-filled, so any that failed stay null and
    // release_loaded skips them.
    x->str = reinterpret_cast<VXStringExth>(load(h, "vxstring", jnl));
    x->dict = reinterpret_cast<VXDictionaryExth>(load(h, "vxdictionary", jnl));
    x->arr = reinterpret_cast<VXArrayExth>(load(h, "vxarray", jnl));
    x->inst = reinterpret_cast<VXInstanceExth>(load(h, "vxinstance", jnl));
    if (!x->str || !x->dict || !x->arr || !x->inst) {
        release_loaded(x);
        VX_DESTROY(pool);
        return nullptr;
    }
    x->pool = pool;
    x->pub.ext.hdr.eyecatcher = VX_EYECATCHER;
    x->pub.ext.getReqVersion = vx_standin_req_version;
    x->pub.ext.getVersion = vx_standin_version;
    x->pub.ext.hndl = h;
    x->pub.ext.realDestroy = real_destroy;
    x->pub.parse = parse;
    return &x->pub.ext;
}

}  // extern "C"
