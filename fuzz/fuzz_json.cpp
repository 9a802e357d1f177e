// JSON answers through the stand-in extensions the clients load. Both
// stand-in parsers sit on one JSON library, so the oracle of accept/refuse
// and of the values is a second parser apart from it (fuzz_json_oracle.h).
// Each text is read in every way the stand-ins offer:
//  - strictly, by vxinstjson and by vxejson (fed in two pieces);
//  - with comments, by vxinstjson (one value) and by vxejson (the first
//    value, what follows unread);
//  - with comments and values one after the other, by vxinstjson;
// and each accepts exactly the texts the oracle accepts read that way.
// What vxinstjson makes of a text is the oracle's value, item by item
// (nulls left out, as vxinstjson leaves them); the text vxcjson writes of
// that object, and the text vxejson writes of its root, read by the oracle,
// are the input's value again (besides, vxcjson's text is a fixed point
// from the second round); and vxejson's path queries (every finder, every
// member reached by "." steps) answer what the oracle read there.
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

// The compact text of a value, as member "v" of a document; the status
// of adding it.
VXStatus write(VXInstance* v, std::string* out) {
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
    return st;
}

bool parse(const std::string& t, VXInstance** v, bool comments = false, bool concat = false) {
    VXInstJSONParseOptions o{};
    o.useVXEncoding = 1;
    o.useUnsignedIntegers = 1;
    o.allowComment = comments;
    o.allowConcat = concat;
    return ij->parse(ij, pool, t.data(), t.size(), &o, v) == 0;
}

std::string member_value(const std::string& doc) {
    // {"v":X} -> X
    return doc.substr(5, doc.size() - 6);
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

using jsonoracle::Value;

// Every finder at `path` from `elem` against the oracle's value there.
void check_finders(JSNParseObject_S* p, JSNElement elem, const VXChar* path, VXStrSize pathL, const Value& want) {
    const VXChar* t = nullptr;
    VXStrSize tl = 0;
    VXStatus st = p->findString(p, elem, path, pathL, &t, &tl);
    if (want.kind == Value::String)
        FUZZ_CHECK(st == 0 && same_text(t, tl, want.s));
    else
        FUZZ_CHECK(st == VXSTS_INVALID);
    // integers within the 64-bit signed range
    int64_t i = 0;
    st = p->findInt(p, elem, path, pathL, &i);
    if (want.kind == Value::Int)
        FUZZ_CHECK(st == 0 && i == want.i);
    else if (want.kind == Value::Uint && want.u <= uint64_t(INT64_MAX))
        FUZZ_CHECK(st == 0 && uint64_t(i) == want.u);
    else
        FUZZ_CHECK(st == VXSTS_INVALID);
    // any number, as the double nearest to it
    double d = 0;
    st = p->findDbl(p, elem, path, pathL, &d);
    if (want.kind == Value::Int || want.kind == Value::Uint || want.kind == Value::Double) {
        const double w = want.kind == Value::Int ? double(want.i) : want.kind == Value::Uint ? double(want.u) : want.d;
        FUZZ_CHECK(st == 0 && memcmp(&d, &w, sizeof d) == 0);
    } else {
        FUZZ_CHECK(st == VXSTS_INVALID);
    }
    VXBoolean b = 0;
    st = p->findBool(p, elem, path, pathL, &b);
    if (want.kind == Value::Bool)
        FUZZ_CHECK(st == 0 && bool(b) == want.b);
    else
        FUZZ_CHECK(st == VXSTS_INVALID);
    JSNElement e = nullptr;
    FUZZ_CHECK(p->findElement(p, elem, path, pathL, &e) == 0 && e != nullptr);
}

// The members of the object `obj` (each name once, with its last value),
// reached from `elem` by `path` and one "." step more; objects among them
// are walked in turn, `budget` members in all. A name holding a "." has
// no path; a path holding a zero character is given by its length.
void query(JSNParseObject_S* p, JSNElement elem, std::vector<VXChar>* path, const Value& obj, int* budget) {
    for (const auto& m : jsonoracle::members(obj)) {
        if (--*budget < 0) return;
        const std::u32string name = jsonoracle::points(*m.first);
        if (name.find(U'.') != std::u32string::npos) continue;
        const size_t keep = path->size();
        path->push_back('.');
        path->insert(path->end(), name.begin(), name.end());
        const bool zero = name.find(U'\0') != std::u32string::npos;
        path->push_back(0);
        check_finders(p, elem, path->data(), zero ? VXStrSize(path->size() - 1) : 0, *m.second);
        path->pop_back();
        if (m.second->kind == Value::Object) query(p, elem, path, *m.second, budget);
        path->resize(keep);
    }
}

// A writer's text, read by the oracle, is `want` (with `asMember`, as the
// one member "v" of the text's object).
void check_written(const std::string& text, bool asMember, const Value& want) {
    Value got;
    FUZZ_CHECK(jsonoracle::parse(text.data(), text.size(), &got));
    if (asMember) {
        FUZZ_CHECK(got.kind == Value::Object && got.members.size() == 1 && got.members[0].first == "v");
        FUZZ_CHECK(jsonoracle::equal(got.members[0].second, want));
    } else {
        FUZZ_CHECK(jsonoracle::equal(got, want));
    }
}

// A root vxejson parsed against the oracle's reading: the text it writes
// of it and its path queries.
void check_root(JSNParseObject_S* p, JSNElement root, const Value& ref) {
    uint8_t* t = nullptr;
    VXMemSize n = 0;
    FUZZ_CHECK(p->write(p, root, pool, &t, &n) == 0 && t && t[n] == 0);
    check_written(std::string(reinterpret_cast<const char*>(t), size_t(n)), false, jsonoracle::kept(ref, false));
    pool->memFree(pool, t);
    std::vector<VXChar> path = {'$'};
    check_finders(p, root, path.data(), 1, ref);
    int budget = 256;
    if (ref.kind == Value::Object) query(p, root, &path, ref, &budget);
}

// Strictly: vxinstjson, vxejson fed in two pieces, and vxcjson writing
// what vxinstjson made.
void strict(const std::string& text) {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
    const size_t size = text.size();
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
    Value ref;
    FUZZ_CHECK(jsonoracle::parse(data, size, &ref) == ok);
    if (ok) {
        FUZZ_CHECK(ref.kind == Value::Null ? v == nullptr : same(v, ref));
        check_root(p, root, ref);
        FUZZ_REACHED();
    }

    if (ok && v) {
        const Value want = jsonoracle::kept(ref, true);
        std::string once, twice, thrice;
        const VXStatus wst = write(v, &once);
        // the writer's nesting limit, both ways: a value within it is
        // written, a deeper one refused as outside the contract
        if (jsonoracle::depth(want) <= jsonoracle::kMaxWriteDepth)
            FUZZ_CHECK(wst == 0);
        else
            FUZZ_CHECK(wst == VXSTS_INVALID);
        if (wst == 0) {
            check_written(once, true, want);
            // and reads back to a fixed point
            VXInstance* v2 = nullptr;
            VXInstance* v3 = nullptr;
            FUZZ_CHECK(parse(member_value(once), &v2) && v2);
            FUZZ_CHECK(write(v2, &twice) == 0);
            FUZZ_CHECK(parse(member_value(twice), &v3) && v3);
            FUZZ_CHECK(write(v3, &thrice) == 0);
            FUZZ_CHECK(twice == thrice);
            VX_DESTROY(v3);
            VX_DESTROY(v2);
        }
    }
    if (v) VX_DESTROY(v);
    p->destroy(p);
}

// With comments, exactly one value: vxinstjson.
void commented(const std::string& text) {
    VXInstance* v = nullptr;
    const bool ok = parse(text, &v, true, false);
    Value ref;
    FUZZ_CHECK(jsonoracle::parse_commented(text.data(), text.size(), &ref) == ok);
    if (ok) FUZZ_CHECK(ref.kind == Value::Null ? v == nullptr : same(v, ref));
    if (v) VX_DESTROY(v);
}

// With comments, the first value: vxejson without its strict flag.
void first(const std::string& text) {
    JSNParseObjParms parms{U_UTF8_CE, 0, nullptr, nullptr};
    JSNParseObject_S* p = nullptr;
    FUZZ_CHECK(ej->createParser(ej, &parms, nullptr, &p) == 0);
    JSNElement root = nullptr;
    const bool ok = p->parse(p, text.data(), text.size(), 1, &root) == 0;
    Value ref;
    FUZZ_CHECK(jsonoracle::parse_first(text.data(), text.size(), &ref) == ok);
    if (ok) {
        check_root(p, root, ref);
        FUZZ_REACHED();
    }
    p->destroy(p);
}

// With comments, values one after the other: vxinstjson answers one value
// as itself and several as an array of them.
void concatenated(const std::string& text) {
    VXInstance* v = nullptr;
    const bool ok = parse(text, &v, true, true);
    std::vector<Value> all;
    FUZZ_CHECK(jsonoracle::parse_all(text.data(), text.size(), &all) == ok);
    if (ok) {
        if (all.size() == 1) {
            FUZZ_CHECK(all[0].kind == Value::Null ? v == nullptr : same(v, all[0]));
        } else {
            Value a;
            a.kind = Value::Array;
            a.items = std::move(all);
            FUZZ_CHECK(same(v, a));
        }
        FUZZ_REACHED();
    }
    if (v) VX_DESTROY(v);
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
    strict(text);
    commented(text);
    first(text);
    concatenated(text);
    pool->poolReset(pool);
    return 0;
}
