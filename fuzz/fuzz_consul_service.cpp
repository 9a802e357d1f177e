// The registry client's service objects (src/vxconsul/consul_servobj.c)
// as they read the agent's catalog entries, without a socket: the input is
// the catalog answer; the agent's side (the list of a name, the
// registration) is played here. The oracle is RapidJSON
// (fuzz_json_oracle.h), which reads the same answer on its own.
// Properties, for the service object made from the answer's first entry:
//  - each field reads as the entry says: a text field absent answers
//    0x803fc065, a string (around which the parser trims blanks, tabs and
//    line ends) or null (which arrives as an empty text) its text, any
//    other kind 0x803fc003; the port an integer of 0 to 4294967295, the
//    tags an array whose items are the entry's; for these two absent, null
//    or an empty string is absent and any other kind 0x803fc003;
//  - a tag added lands at the end of the stored tags;
//  - commit fails with the status of the first of the five fields that
//    does not read, and otherwise registers a body that a second parser
//    reads back as exactly {id, name, address, port, tags} with the
//    entry's values (tags nested deeper than the document builder takes
//    are refused as an argument outside its contract);
//  - reload after the id is set to that of another instance takes the
//    first instance of the answer with exactly that id, else the first;
//  - the entry's "Value", read as a key's value is: absent or null is no
//    value, any kind but a string 0x803fc003; a string (trimmed) is base64
//    as the string extension reads it: the standard alphabet, blanks and
//    line ends skipped, "=" or "==" only at the end and only to a whole
//    group of four digits, or no padding at all, the bits left over after
//    the last byte dropped, never a last group of one digit; any other
//    text is refused with 0x803fc003. An accepted value is the bytes
//    OpenSSL's decoder makes of the digits, read as UTF-8 by the string
//    extension's rule (a well-formed character where one starts, else one
//    U+FFFD for the byte and on from the next: consulfuzz::utf8Text), and
//    as iconv reads them where they are well-formed. A canonical value (one
//    that OpenSSL alone decodes and encodes back to itself) is never
//    refused and gives exactly the bytes OpenSSL reads from it;
//  - nothing stays behind in the pools.
#include <iconv.h>
#include <string.h>
#include <strings.h>

#include <openssl/evp.h>

#include <array>
#include <string>
#include <vector>

#include "consul_internal.h"
#include "fuzz_boot.h"
#include "fuzz_consul.h"
#include "fuzz_json_oracle.h"
#include "fuzz_reach.h"

using jsonoracle::Value;

namespace {

const VXChar kSvc[] = {'s', 'v', 'c', 0};
const VXChar kTag[] = {'f', 'u', 'z', 'z', 0};

VXHndlp h;
VXConsulExtP_S ext;
VXConsulCtxtP_S ctx;
VXPoolh outPool;
iconv_t fromUtf8;  // to UTF-32LE

std::string answer;      // what the agent answers to a catalog request
std::string registered;  // the body of the last registration
bool registerCalled = false;

// The document builder's limit: the body is level 1, the tags level 2.
constexpr size_t kMaxTagsDepth = 255;

using consulfuzz::blocks;

}  // namespace

// ----------------------------------------------------- the agent's side

VXStatus vxConsulCatalog(VXConsulCtxtP_S* c, const VXChar*, VXStrSize, VXArray** list) {
    return vxConsulParseList(c->ext, answer.data(), answer.size(), list);
}

// As the client's own, after the request: the first entry of the list.
VXStatus vxConsulCtxtListService(VXConsulCtxt* c, const VXChar* name, VXStrSize nameL, VXDictionary** out) {
    VXArray* list = nullptr;
    VXStatus st = vxConsulCatalog(reinterpret_cast<VXConsulCtxtP_S*>(c), name, nameL, &list);
    if (st != VX_OK) return st;
    VXDictionary* first = vxConsulFirstEntry(list);
    st = first ? first->addRef(first) : VXSTS_INVALID;
    if (st == VX_OK) *out = first;
    VX_DESTROY(list);
    return st;
}

VXStatus vxConsulRegister(VXConsulCtxtP_S*, VXCJsonDoc_S* doc) {
    registerCalled = true;
    VXU8String* text = nullptr;
    FUZZ_CHECK(doc->GetBuffer(doc, outPool, U_UTF8_CE, &text) == VX_OK && text);
    registered.assign(reinterpret_cast<const char*>(text->stg), size_t(text->len));
    VX_DESTROY(text);
    return VX_OK;
}

namespace {

// ------------------------------------------------------------ the oracle

std::u32string trimmedPoints(const std::string& s) { return jsonoracle::points(consulfuzz::trimmed(s)); }

// The text the tree makes of a string or a null (which arrives empty).
std::u32string textOf(const Value& w) { return w.kind == Value::Null ? std::u32string() : trimmedPoints(w.s); }

bool blank(const Value* m) {
    return !m || m->kind == Value::Null || (m->kind == Value::String && trimmedPoints(m->s).empty());
}

// An integer the tree keeps as one (without unsigned integers: up to the
// signed 64-bit maximum).
bool integer(const Value& w, int64_t* v) {
    if (w.kind == Value::Int) {
        *v = w.i;
        return true;
    }
    if (w.kind == Value::Uint && w.u <= uint64_t(INT64_MAX)) {
        *v = int64_t(w.u);
        return true;
    }
    return false;
}

// Any other number: the tree's double.
double number(const Value& w) {
    return w.kind == Value::Double ? w.d : w.kind == Value::Uint ? double(w.u) : double(w.i);
}

bool isNumber(const Value& w) { return w.kind == Value::Int || w.kind == Value::Uint || w.kind == Value::Double; }

struct Field {
    VXStatus st = VX_OK;
    std::u32string text;
    uint32_t port = 0;
    const Value* tags = nullptr;
};

const char* const kKeys[] = {"ServiceID", "ServiceName", "ServiceAddress", "ServicePort", "ServiceTags"};

Field wantField(const Value* entry, int info) {
    Field f;
    const Value* m = jsonoracle::member(entry, kKeys[info]);
    int64_t n = 0;
    if (info == ConsulServInfo_Port) {
        if (blank(m))
            f.st = VXSTS_NOTFOUND_KEY;
        else if (integer(*m, &n) && n >= 0 && n <= int64_t(UINT32_MAX))
            f.port = uint32_t(n);
        else
            f.st = VXSTS_INVALID;
    } else if (info == ConsulServInfo_Tags) {
        if (blank(m))
            f.st = VXSTS_NOTFOUND_KEY;
        else if (m->kind == Value::Array)
            f.tags = m;
        else
            f.st = VXSTS_INVALID;
    } else if (!m) {
        f.st = VXSTS_NOTFOUND_KEY;
    } else if (m->kind == Value::String || m->kind == Value::Null) {
        f.text = textOf(*m);
    } else {
        f.st = VXSTS_INVALID;
    }
    return f;
}

using Fields = std::array<Field, _ConsulServInfo_L>;

// What each field of the entry must read.
Fields wantFields(const Value* entry) {
    Fields f;
    for (int info = 0; info < _ConsulServInfo_L; ++info) f[size_t(info)] = wantField(entry, info);
    return f;
}

std::u32string text(const VXString* s) { return std::u32string(s->stg, s->stg + (s->len > 0 ? s->len : 0)); }

// A parsed value of the tree against the oracle's value of the same text.
bool sameInstance(const VXInstance* v, const Value& w) {
    int64_t n = 0;
    switch (w.kind) {
        case Value::Null:
        case Value::String:
            return VXInstanceIsType(v, VXSTRING_TYPE_NAME) && text(reinterpret_cast<const VXString*>(v)) == textOf(w);
        case Value::Bool:
            return VXInstanceIsType(v, VXBOOLEAN_TYPE_NAME) && bool(reinterpret_cast<const VXBooleanInstance*>(v)->value) == w.b;
        case Value::Array: {
            if (!VXInstanceIsType(v, VXARRAY_TYPE_NAME)) return false;
            VXArray* a = const_cast<VXArray*>(reinterpret_cast<const VXArray*>(v));
            if (a->count(a) != w.items.size()) return false;
            for (VXMemSize i = 0; i < a->count(a); ++i)
                if (!sameInstance(a->item(a, i), w.items[i])) return false;
            return true;
        }
        case Value::Object: {
            if (!VXInstanceIsType(v, VXDICTIONARY_TYPE_NAME)) return false;
            VXDictionary* d = const_cast<VXDictionary*>(reinterpret_cast<const VXDictionary*>(v));
            const auto ms = jsonoracle::members(w);
            if (d->count(d) != ms.size()) return false;
            for (VXMemSize i = 0; i < ms.size(); ++i) {
                const VXChar* name = nullptr;
                VXStrSize nameL = 0;
                VXInstance* e = nullptr;
                if (d->entry(d, i, &name, &nameL, &e) != VX_OK) return false;
                if (std::u32string(name, name + nameL) != jsonoracle::points(*ms[i].first) ||
                    !sameInstance(e, *ms[i].second))
                    return false;
            }
            return true;
        }
        default:
            if (integer(w, &n))
                return VXInstanceIsType(v, VXINT64_TYPE_NAME) && reinterpret_cast<const VXInt64Instance*>(v)->value == n;
            return VXInstanceIsType(v, VXDOUBLE_TYPE_NAME) &&
                   reinterpret_cast<const VXDoubleInstance*>(v)->value == number(w);
    }
}

// A value the body carries against the entry's value it came from (both
// read by the oracle): strings trimmed and nulls empty as the tree reads
// them, objects with each name once.
bool sameWritten(const Value& got, const Value& w) {
    int64_t n = 0, g = 0;
    switch (w.kind) {
        case Value::Null:
        case Value::String:
            return got.kind == Value::String && jsonoracle::points(got.s) == textOf(w);
        case Value::Bool:
            return got.kind == Value::Bool && got.b == w.b;
        case Value::Array:
            if (got.kind != Value::Array || got.items.size() != w.items.size()) return false;
            for (size_t i = 0; i < w.items.size(); ++i)
                if (!sameWritten(got.items[i], w.items[i])) return false;
            return true;
        case Value::Object: {
            const auto ms = jsonoracle::members(w);
            if (got.kind != Value::Object || got.members.size() != ms.size()) return false;
            for (size_t i = 0; i < ms.size(); ++i)
                if (got.members[i].first != *ms[i].first || !sameWritten(got.members[i].second, *ms[i].second))
                    return false;
            return true;
        }
        default:
            if (integer(w, &n)) return integer(got, &g) && g == n;
            return isNumber(got) && number(got) == number(w);
    }
}

// ------------------------------------------------------- the object's view

VXStatus readText(VXConsulServ* s, int info, std::u32string* out) {
    VXChar* t = nullptr;
    VXStatus st = s->getInfo(s, ConsulServInfo_E(info), outPool, &t);
    if (st != VX_OK) {
        FUZZ_CHECK(t == nullptr);
        return st;
    }
    FUZZ_CHECK(t != nullptr);
    out->clear();
    for (const VXChar* p = t; *p; ++p) out->push_back(*p);
    outPool->memFree(outPool, t);
    return st;
}

// Every field of the object against the entry's (wantFields).
void checkFields(VXConsulServ* s, const Fields& fields) {
    for (int info = 0; info < _ConsulServInfo_L; ++info) {
        const Field& want = fields[size_t(info)];
        if (info == ConsulServInfo_Port) {
            uint32_t port = 7;
            FUZZ_CHECK(s->getInfo(s, ConsulServInfo_Port, nullptr, &port) == want.st);
            if (want.st == VX_OK) FUZZ_CHECK(port == want.port);
        } else if (info == ConsulServInfo_Tags) {
            VXArray* tags = nullptr;
            FUZZ_CHECK(s->getInfo(s, ConsulServInfo_Tags, outPool, &tags) == want.st);
            if (want.st == VX_OK) {
                FUZZ_CHECK(sameInstance(reinterpret_cast<VXInstance*>(tags), *want.tags));
                VX_DESTROY(tags);
            }
        } else {
            std::u32string got;
            FUZZ_CHECK(readText(s, info, &got) == want.st);
            // a text handed out ends at its first zero character
            if (want.st == VX_OK) FUZZ_CHECK(got == want.text.substr(0, want.text.find(U'\0')));
        }
    }
}

void checkCommit(VXConsulServ* s, const Fields& f, bool tagAdded) {
    VXStatus want = VX_OK;
    for (int info = 0; info < _ConsulServInfo_L && want == VX_OK; ++info) want = f[size_t(info)].st;
    if (want == VX_OK && jsonoracle::depth(*f[ConsulServInfo_Tags].tags) > kMaxTagsDepth) want = VXSTS_INVALID;
    registerCalled = false;
    FUZZ_CHECK(s->commit(s, VX_FALSE) == want);
    FUZZ_CHECK(registerCalled == (want == VX_OK));
    if (want != VX_OK) return;
    Value body;
    FUZZ_CHECK(jsonoracle::parse(registered.data(), registered.size(), &body) && body.kind == Value::Object);
    static const char* const kMembers[] = {"id", "name", "address", "port", "tags"};
    FUZZ_CHECK(body.members.size() == 5);
    for (int i = 0; i < 5; ++i) {
        const Value& v = body.members[size_t(i)].second;
        FUZZ_CHECK(body.members[size_t(i)].first == kMembers[i]);
        if (i == ConsulServInfo_Port) {
            FUZZ_CHECK(v.kind == Value::Uint && v.u == f[i].port);
        } else if (i == ConsulServInfo_Tags) {
            const Value& w = *f[i].tags;
            FUZZ_CHECK(v.kind == Value::Array && v.items.size() == w.items.size() + (tagAdded ? 1 : 0));
            for (size_t k = 0; k < w.items.size(); ++k) FUZZ_CHECK(sameWritten(v.items[k], w.items[k]));
            if (tagAdded) FUZZ_CHECK(v.items.back().kind == Value::String && v.items.back().s == "fuzz");
        } else {
            FUZZ_CHECK(v.kind == Value::String && jsonoracle::points(v.s) == f[i].text);
        }
    }
}

// Sets the id to that of instance k and reloads: the first instance with
// exactly that id, else the first, as the oracle finds it; fields are
// those of the entry the object was read from.
void checkReload(VXConsulServ* s, const Value& list, const Fields& fields) {
    const Value& other = list.items[answer.size() % list.items.size()];
    const Value* id = jsonoracle::member(&other, kKeys[ConsulServInfo_Id]);
    if (!id || id->kind != Value::String) return;
    const std::u32string want = textOf(*id);
    std::vector<VXChar> t(want.begin(), want.end());
    t.push_back(0);
    FUZZ_CHECK(s->setInfo(s, ConsulServInfo_Id, t.data(), VXStrSize(want.size())) == VX_OK);
    const Field& name = fields[ConsulServInfo_Name];
    const VXStatus st = s->reload(s);
    if (name.st != VX_OK) {
        FUZZ_CHECK(st == name.st);
        return;
    }
    const Value* chosen = list.items[0].kind == Value::Object ? &list.items[0] : nullptr;
    for (const Value& e : list.items) {
        const Value* eid = jsonoracle::member(&e, kKeys[ConsulServInfo_Id]);
        if (eid && (eid->kind == Value::Null || eid->kind == Value::String) && textOf(*eid) == want) {
            chosen = &e;
            break;
        }
    }
    FUZZ_CHECK(st == (chosen ? VX_OK : VXSTS_INVALID));
    if (chosen) checkFields(s, wantFields(chosen));
}

// ------------------------------------------------------- the entry's value

bool base64Digit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The bytes of base64 text t as the string extension takes it (the rules
// in the head comment), false when it refuses t. The digits go to
// OpenSSL's decoder padded to whole groups; only the bytes they carry are
// kept.
bool lenientBase64(const std::string& t, std::vector<uint8_t>* bytes) {
    std::string digits;
    size_t pads = 0;
    for (char c : t) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == '=')
            ++pads;
        else if (pads || !base64Digit(c))
            return false;
        else
            digits += c;
    }
    if (digits.size() % 4 == 1 || pads > 2 || (pads && (digits.size() + pads) % 4)) return false;
    const std::string padded = digits + std::string((4 - digits.size() % 4) % 4, '=');
    std::vector<uint8_t> out(padded.size() / 4 * 3 + 1);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(padded.data()), int(padded.size()));
    FUZZ_CHECK(n == int(padded.size() / 4 * 3));
    out.resize(digits.size() * 6 / 8);
    *bytes = std::move(out);
    return true;
}

// The bytes of t when t is canonical base64, OpenSSL alone judging: what
// its decoder makes of t, without the bytes of the padding, encodes to t
// again. Its decoder takes "=" anywhere as a zero digit and skips blanks
// around the text; the encoder gives only the one form.
bool canonicalBase64(const std::string& t, std::vector<uint8_t>* bytes) {
    if (t.empty() || t.size() % 4) return false;
    const size_t pads = t.size() - 1 - t.find_last_not_of('=');
    if (pads > 2) return false;
    std::vector<uint8_t> out(t.size() / 4 * 3 + 1);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(t.data()), int(t.size()));
    if (n < int(pads)) return false;
    out.resize(size_t(n) - pads);
    std::vector<unsigned char> again(4 * ((out.size() + 2) / 3) + 1);
    EVP_EncodeBlock(again.data(), out.data(), int(out.size()));
    if (t != reinterpret_cast<const char*>(again.data())) return false;
    *bytes = std::move(out);
    return true;
}

// The characters of well-formed UTF-8, as iconv reads them; false for
// ill-formed bytes.
bool readUtf8(const std::vector<uint8_t>& bytes, std::u32string* out) {
    std::vector<char> in(bytes.begin(), bytes.end()), wide(4 * bytes.size() + 4);
    char* ip = in.data();
    char* op = wide.data();
    size_t il = in.size(), ol = wide.size();
    iconv(fromUtf8, nullptr, nullptr, nullptr, nullptr);
    if (iconv(fromUtf8, &ip, &il, &op, &ol) == size_t(-1) || il != 0) return false;
    out->clear();
    for (const char* p = wide.data(); p < op; p += 4) {
        const auto* b = reinterpret_cast<const unsigned char*>(p);
        out->push_back(char32_t(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24));
    }
    return true;
}

// The first entry's "Value" as a key read takes it from its answer.
void checkValue(const Value* entry) {
    VXArray* list = nullptr;
    FUZZ_CHECK(vxConsulParseList(&ext, answer.data(), answer.size(), &list) == VX_OK);
    VXDictionary* first = vxConsulFirstEntry(list);
    FUZZ_CHECK(first != nullptr);
    VXChar* v = reinterpret_cast<VXChar*>(0x1);
    VXStrSize vL = -1;
    const VXStatus st = vxConsulKeyValue(&ext, first, outPool, &v, &vL);
    const std::u32string got = v && vL > 0 && st == VX_OK ? std::u32string(v, v + vL) : std::u32string();
    if (st == VX_OK && v) outPool->memFree(outPool, v);
    FUZZ_CHECK(VX_DESTROY(list) == VX_OK);
    FUZZ_CHECK((v == nullptr) == (vL == 0));
    if (st != VX_OK) FUZZ_CHECK(v == nullptr);

    const Value* m = jsonoracle::member(entry, "Value");
    const std::string t = m && m->kind == Value::String ? consulfuzz::trimmed(m->s) : std::string();
    std::vector<uint8_t> bytes, strict;
    const bool canonical = canonicalBase64(t, &strict);
    std::u32string want;
    if (m && m->kind != Value::Null && m->kind != Value::String) {
        FUZZ_CHECK(st == VXSTS_INVALID);
    } else if (t.empty()) {
        FUZZ_CHECK(st == VX_OK && v == nullptr);  // no value
    } else if (!lenientBase64(t, &bytes)) {
        FUZZ_CHECK(!canonical);
        FUZZ_CHECK(st == VXSTS_INVALID);
    } else {
        FUZZ_CHECK(!canonical || bytes == strict);
        FUZZ_CHECK(st == VX_OK);
        // the string extension's rule, character for character; where the
        // bytes are well-formed, iconv's reading as well
        const std::vector<VXChar> rule = consulfuzz::utf8Text(bytes.data(), bytes.size());
        FUZZ_CHECK(got == std::u32string(rule.begin(), rule.end()));
        if (readUtf8(bytes, &want)) FUZZ_CHECK(got == want);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    h = fuzz_boot();
    if (!h) abort();
    ext.pool = h->poolCreate(h, nullptr, nullptr, "fuzz consul pool");
    outPool = h->poolCreate(h, nullptr, nullptr, "fuzz caller pool");
    ext.vxijson = reinterpret_cast<VXInstJsonExth>(fuzz_load(h, "vxinstjson"));
    ext.vxstring = reinterpret_cast<VXStringExth>(fuzz_load(h, "vxstring"));
    ext.vxarray = reinterpret_cast<VXArrayExth>(fuzz_load(h, "vxarray"));
    ext.vxdict = reinterpret_cast<VXDictionaryExth>(fuzz_load(h, "vxdictionary"));
    ext.vxinst = reinterpret_cast<VXInstanceExth>(fuzz_load(h, "vxinstance"));
    ext.vxcjson = reinterpret_cast<VXCJsonExth>(fuzz_load(h, "vxcjson"));
    if (!ext.pool || !outPool || !ext.vxijson || !ext.vxstring || !ext.vxarray || !ext.vxdict || !ext.vxinst ||
        !ext.vxcjson)
        abort();
    ctx.ext = &ext;
    fromUtf8 = iconv_open("UTF-32LE", "UTF-8");
    if (fromUtf8 == iconv_t(-1)) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    answer.assign(reinterpret_cast<const char*>(data), size);
    const VXMemSize extBlocks = blocks(ext.pool), outBlocks = blocks(outPool);
    Value doc;
    const bool parsed = jsonoracle::parse(data, size, &doc);
    // what listing the service gives: the first element of a non-empty
    // list, when it is an object
    const Value* entry =
        parsed && doc.kind == Value::Array && !doc.items.empty() && doc.items[0].kind == Value::Object ? &doc.items[0]
                                                                                                       : nullptr;

    VXConsulServ* s = nullptr;
    const VXStatus st = vxConsulCtxtGetService(&ctx.common, kSvc, 3, VX_FALSE, &s);
    FUZZ_CHECK((st == VX_OK) == (entry != nullptr));
    if (st == VX_OK) {
        checkValue(entry);
        const Fields want = wantFields(entry);
        checkFields(s, want);
        const VXStatus tags = want[ConsulServInfo_Tags].st;
        FUZZ_CHECK(s->addTag(s, kTag, 4) == tags);
        checkCommit(s, want, tags == VX_OK);
        checkReload(s, doc, want);
        FUZZ_CHECK(VX_DESTROY(s) == VX_OK);
        FUZZ_REACHED();
    } else {
        FUZZ_CHECK(s == nullptr);
    }
    FUZZ_CHECK(blocks(ext.pool) == extBlocks);
    FUZZ_CHECK(blocks(outPool) == outBlocks);
    return 0;
}
