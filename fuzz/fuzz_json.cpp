// JSON answers through the stand-in extensions the clients load. Both
// stand-in parsers sit on one JSON library, so the oracle of accept/refuse
// and of the values is a second parser apart from it (fuzz_json_oracle.h):
// vxinstjson and vxejson (both strict, without comments) accept exactly the
// texts it accepts, and what vxinstjson makes of a text is its value, item
// by item (nulls left out, as vxinstjson leaves them). Besides: the text
// written back by vxcjson reads back to the same text (a fixed point from
// the second round), and vxejson's path queries agree with the members of
// the parsed dictionary.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_boot.h"
#include "fuzz_json_oracle.h"
#include "fuzz_reach.h"
#include "vxext/vxarray.h"
#include "vxext/vxcjson.h"
#include "vxext/vxejson.h"
#include "vxext/vxinstjson.h"

namespace {

VXHndlp h;
VXInstJsonExth ij;
VXCJsonExth cj;
VXEJsonExth ej;
VXPoolh pool;

// The compact text of a value, as member "v" of a document.
bool write(VXInstance* v, std::string* out) {
    VXCJsonDoc_S* doc = nullptr;
    FUZZ_CHECK(cj->createDoc(cj, nullptr, &doc) == 0);
    static const VXChar kName[] = {'v', 0};
    VXStatus st = doc->AddValue(doc, kName, 0, v);
    VXU8String* s = nullptr;
    if (st == 0) {
        FUZZ_CHECK(doc->GetBuffer(doc, pool, U_UTF8_CE, &s) == 0);
        *out = std::string(reinterpret_cast<const char*>(s->stg), size_t(s->len));
        VX_DESTROY(s);
    }
    VX_DESTROY(doc);
    return st == 0;
}

bool parse(const std::string& t, VXInstance** v) {
    VXInstJSONParseOptions o{};
    o.useVXEncoding = 1;
    o.useUnsignedIntegers = 1;
    return ij->parse(ij, pool, t.data(), t.size(), &o, v) == 0;
}

std::string member_value(const std::string& doc) {
    // {"v":X} -> X
    return doc.substr(5, doc.size() - 6);
}

// Each member without "." in its name, queried by path, against the
// dictionary's value of it.
void cross_check(VXDictionary* d, JSNParseObject_S* p, JSNElement root) {
    const VXMemSize n = d->count(d);
    for (VXMemSize i = 0; i < n && i < 64; ++i) {
        const VXChar* name = nullptr;
        VXStrSize nameL = 0;
        VXInstance* v = nullptr;
        FUZZ_CHECK(d->entry(d, i, &name, &nameL, &v) == 0);
        bool dotted = false;
        for (VXStrSize k = 0; k < nameL; ++k) dotted |= name[k] == '.' || name[k] == 0;
        if (dotted) continue;
        std::vector<VXChar> path = {'$', '.'};
        path.insert(path.end(), name, name + nameL);
        path.push_back(0);
        const VXChar* t = nullptr;
        VXStrSize tl = 0;
        VXStatus st = p->findString(p, root, path.data(), 0, &t, &tl);
        if (VXInstanceIsType(v, VXSTRING_TYPE_NAME)) {
            const VXString* s = reinterpret_cast<const VXString*>(v);
            FUZZ_CHECK(st == 0 && tl == s->len && memcmp(t, s->stg, size_t(tl) * sizeof(VXChar)) == 0);
        } else {
            FUZZ_CHECK(st == VXSTS_INVALID);
        }
        int64_t iv = 0;
        st = p->findInt(p, root, path.data(), 0, &iv);
        if (VXInstanceIsType(v, VXINT64_TYPE_NAME))
            FUZZ_CHECK(st == 0 && iv == reinterpret_cast<VXInt64Instance*>(v)->value);
        else if (!VXInstanceIsType(v, VXUINT64_TYPE_NAME))
            FUZZ_CHECK(st == VXSTS_INVALID);
        VXBoolean b = 0;
        st = p->findBool(p, root, path.data(), 0, &b);
        if (VXInstanceIsType(v, VXBOOLEAN_TYPE_NAME))
            FUZZ_CHECK(st == 0 && b == reinterpret_cast<VXBooleanInstance*>(v)->value);
        else
            FUZZ_CHECK(st == VXSTS_INVALID);
    }
}

bool same_text(const VXChar* t, VXStrSize n, const std::string& s) {
    const std::u32string want = jsonoracle::points(s);
    return size_t(n) == want.size() && (n == 0 || memcmp(t, want.data(), size_t(n) * sizeof(VXChar)) == 0);
}

// Whether v is what the oracle read (a j that is not null).
bool same(VXInstance* v, const jsonoracle::Value& j) {
    using K = jsonoracle::Value;
    switch (j.kind) {
        case K::Bool:
            return VXInstanceIsType(v, VXBOOLEAN_TYPE_NAME) && bool(reinterpret_cast<VXBooleanInstance*>(v)->value) == j.b;
        case K::Uint:
            return VXInstanceIsType(v, VXUINT64_TYPE_NAME) && reinterpret_cast<VXUInt64Instance*>(v)->value == j.u;
        case K::Int:
            return VXInstanceIsType(v, VXINT64_TYPE_NAME) && reinterpret_cast<VXInt64Instance*>(v)->value == j.i;
        case K::Double: {
            if (!VXInstanceIsType(v, VXDOUBLE_TYPE_NAME)) return false;
            const double d = reinterpret_cast<VXDoubleInstance*>(v)->value;
            return memcmp(&d, &j.d, sizeof d) == 0;
        }
        case K::String:
            return VXInstanceIsType(v, VXSTRING_TYPE_NAME) &&
                   same_text(reinterpret_cast<VXString*>(v)->stg, reinterpret_cast<VXString*>(v)->len, j.s);
        case K::Array: {
            if (!VXInstanceIsType(v, VXARRAY_TYPE_NAME)) return false;
            VXArray* a = reinterpret_cast<VXArray*>(v);
            VXMemSize i = 0;
            for (const K& e : j.items) {
                if (e.kind == K::Null) continue;
                if (i >= a->count(a) || !same(a->item(a, i++), e)) return false;
            }
            return i == a->count(a);
        }
        case K::Object: {
            if (!VXInstanceIsType(v, VXDICTIONARY_TYPE_NAME)) return false;
            VXDictionary* d = reinterpret_cast<VXDictionary*>(v);
            VXMemSize i = 0;
            for (const auto& m : jsonoracle::members(j)) {
                if (m.second->kind == K::Null) continue;
                const VXChar* name = nullptr;
                VXStrSize nameL = 0;
                VXInstance* item = nullptr;
                if (i >= d->count(d) || d->entry(d, i++, &name, &nameL, &item) != 0) return false;
                if (!same_text(name, nameL, *m.first) || !same(item, *m.second)) return false;
            }
            return i == d->count(d);
        }
        default:
            return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    h = fuzz_boot();
    FUZZ_CHECK(h != nullptr);
    ij = reinterpret_cast<VXInstJsonExth>(fuzz_load(h, "vxinstjson"));
    cj = reinterpret_cast<VXCJsonExth>(fuzz_load(h, "vxcjson"));
    ej = reinterpret_cast<VXEJsonExth>(fuzz_load(h, "vxejson"));
    pool = h->poolCreate(h, nullptr, nullptr, "fuzz pool");
    FUZZ_CHECK(ij && cj && ej && pool);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    VXInstance* v = nullptr;
    const bool ok = parse(text, &v);

    JSNParseObjParms parms{U_UTF8_CE, JSN_FLAG_STRICT, nullptr, nullptr};
    JSNParseObject_S* p = nullptr;
    FUZZ_CHECK(ej->createParser(ej, &parms, nullptr, &p) == 0);
    JSNElement root = nullptr;
    // fed in two pieces
    const size_t half = size / 2;
    FUZZ_CHECK(p->parse(p, data, half, 0, &root) == 0 && root == nullptr);
    const VXStatus est = p->parse(p, data + half, size - half, 1, &root);
    FUZZ_CHECK((est == 0) == ok);
    jsonoracle::Value ref;
    FUZZ_CHECK(jsonoracle::parse(data, size, &ref) == ok);
    if (ok) {
        FUZZ_CHECK(ref.kind == jsonoracle::Value::Null ? v == nullptr : same(v, ref));
        FUZZ_REACHED();
    }

    if (ok && v) {
        // a number beyond a double's range writes as null, which reads back
        // as nothing: the text is a fixed point from the second round on
        std::string once, twice, thrice;
        if (write(v, &once)) {
            VXInstance* v2 = nullptr;
            VXInstance* v3 = nullptr;
            FUZZ_CHECK(parse(member_value(once), &v2));
            if (v2) {
                FUZZ_CHECK(write(v2, &twice));
                FUZZ_CHECK(parse(member_value(twice), &v3) && v3);
                FUZZ_CHECK(write(v3, &thrice));
                FUZZ_CHECK(twice == thrice);
                VX_DESTROY(v3);
                VX_DESTROY(v2);
            }
        }
        if (VXInstanceIsType(v, VXDICTIONARY_TYPE_NAME)) cross_check(reinterpret_cast<VXDictionary*>(v), p, root);
    }
    if (v) VX_DESTROY(v);
    p->destroy(p);
    pool->poolReset(pool);
    return 0;
}
