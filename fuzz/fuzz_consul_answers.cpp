// What the registry client does with an agent's answer once the exchange
// is over, without a socket, against references of the target's own:
//  - an index header line: matched and valued as a plain reading of the
//    rule ("X-Consul-Index", any ASCII case, ":", blanks, decimal digits
//    that fit 32 bits) says;
//  - a key's bytes, sent as base64 in a key answer, come back as exactly
//    the kernel text that a decoder written here from the string
//    extension's rule (vxext/vxstring.h) makes of them: each well-formed
//    character as it is, one U+FFFD for each byte that starts none, on
//    from the next byte;
//  - any text as a list answer, against a second JSON parser apart from
//    the one the client loads (fuzz_json_oracle.h): refused exactly when
//    that parser refuses it or reads no list, "not found" for an empty
//    list, else as many entries as it reads; the first entry's value is
//    refused when it is no string, and a string of canonical base64 gives
//    the text its bytes make; nothing is left in the pools.
// The first byte of an input chooses which.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "consul_internal.h"
#include "fuzz_boot.h"
#include "fuzz_consul.h"
#include "fuzz_json_oracle.h"
#include "fuzz_reach.h"

namespace {

VXHndlp h;
VXConsulExtP_S ext;  // only what the answer handling uses
VXPoolh valuePool;

using consulfuzz::blocks;

// ------------------------------------------------------------ references

// 1: matched with *index set; 0: not the index header.
int refIndex(const std::vector<VXChar>& line, uint32_t* index) {
    static const char kName[] = "X-Consul-Index";
    if (line.size() <= 14 || line[14] != ':') return 0;
    for (size_t i = 0; i < 14; ++i) {
        if (line[i] >= 0x80) return 0;
        if (tolower(int(line[i])) != tolower(kName[i])) return 0;
    }
    size_t b = 15, e = line.size();
    while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
    while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t' || line[e - 1] == '\r')) --e;
    std::string digits;
    for (size_t i = b; i < e; ++i) {
        if (line[i] < '0' || line[i] > '9') {
            *index = 0;
            return 1;
        }
        digits += char(line[i]);
    }
    *index = 0;
    if (digits.empty()) return 1;
    errno = 0;
    unsigned long long v = strtoull(digits.c_str(), nullptr, 10);
    if (errno == 0 && v <= 0xFFFFFFFFull) *index = uint32_t(v);
    return 1;
}

// RFC 4648's alphabet
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const uint8_t* in, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i += 3) {
        const size_t k = n - i < 3 ? n - i : 3;
        uint32_t v = uint32_t(in[i]) << 16;
        if (k > 1) v |= uint32_t(in[i + 1]) << 8;
        if (k > 2) v |= in[i + 2];
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += k > 1 ? kBase64[(v >> 6) & 63] : '=';
        out += k > 2 ? kBase64[v & 63] : '=';
    }
    return out;
}

// The bytes of canonical base64 (padded, the unused bits zero), read
// from RFC 4648's alphabet; false for any other text. The bytes read up
// to the first '=' are the answer when encoding them gives t back, which
// refuses everything non-canonical at once.
bool canonicalBase64(const std::string& t, std::vector<uint8_t>* out) {
    std::vector<uint8_t> bytes;
    uint32_t v = 0;
    int bits = 0;
    for (char c : t) {
        if (c == '=') break;
        // memchr over the 64 letters alone: the terminating zero is none
        const void* at = memchr(kBase64, c, 64);
        if (!at) return false;
        v = (v << 6) | uint32_t(static_cast<const char*>(at) - kBase64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(uint8_t(v >> bits));
        }
    }
    if (t.empty() || base64(bytes.data(), bytes.size()) != t) return false;
    *out = bytes;
    return true;
}

bool scalar(VXChar c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// ----------------------------------------------------------------- modes

void indexHeader(const uint8_t* d, size_t n) {
    std::vector<VXChar> line;
    if (n > 0 && (d[0] & 1)) {
        for (const char* p = "X-Consul-Index:"; *p; ++p) line.push_back(VXChar(*p));
        ++d, --n;
    }
    // Latin-1 bytes, and now and then a character above them
    for (size_t i = 0; i < n; ++i) line.push_back(d[i] == 0xFF && i + 1 < n ? VXChar(0x10000 + d[++i]) : d[i]);
    uint32_t want = 7, got = 7;
    const int matched = refIndex(line, &want);
    FUZZ_CHECK(bool(vxConsulIndexHeader(line.data(), VXStrSize(line.size()), &got)) == bool(matched));
    FUZZ_CHECK(got == (matched ? want : 7u));
    ConsulData_S out{};
    out.index = 5;
    FUZZ_CHECK(vxConsulOnHeader(&out, line.data(), VXStrSize(line.size())) == 0);
    FUZZ_CHECK(out.index == (matched ? want : 5u));
}

// The value of a list answer's first entry, checked for consistency;
// answers its status, and the number of entries in *entries.
VXStatus readValue(const std::string& answer, std::vector<VXChar>* value, bool* none, VXMemSize* entries = nullptr) {
    const VXMemSize extBlocks = blocks(ext.pool);
    VXArray* list = nullptr;
    VXStatus st = vxConsulParseList(&ext, answer.data(), answer.size(), &list);
    if (st != 0) {
        FUZZ_CHECK(list == nullptr);
        FUZZ_CHECK(blocks(ext.pool) == extBlocks);
        if (answer == "[]") FUZZ_CHECK(st == VXConsulStatusNotFound);
        return st;
    }
    FUZZ_CHECK(list != nullptr && list->count(list) >= 1);
    if (entries) *entries = list->count(list);
    VXDictionary* entry = vxConsulFirstEntry(list);
    st = VXSTS_INVALID;
    if (entry) {
        VXChar* v = reinterpret_cast<VXChar*>(0x1);
        VXStrSize vL = -1;
        st = vxConsulKeyValue(&ext, entry, valuePool, &v, &vL);
        if (st == 0) {
            FUZZ_CHECK((v == nullptr) == (vL == 0));
            FUZZ_CHECK(blocks(valuePool) == (v ? 1u : 0u));
            *none = v == nullptr;
            for (VXStrSize i = 0; i < vL; ++i) {
                FUZZ_CHECK(scalar(v[i]));
                value->push_back(v[i]);
            }
            if (v) valuePool->memFree(valuePool, v);
        } else {
            FUZZ_CHECK(v == nullptr && vL == 0);
        }
        FUZZ_CHECK(blocks(valuePool) == 0);
    }
    VX_DESTROY(list);
    FUZZ_CHECK(blocks(ext.pool) == extBlocks);
    return st;
}

// What the value of bytes d must be: no value for none, else character
// for character what the contract's rule reads from them.
void decoded(const uint8_t* d, size_t n, const std::vector<VXChar>& value, bool none) {
    FUZZ_CHECK(none == (n == 0));
    FUZZ_CHECK(value == consulfuzz::utf8Text(d, n));
}

void keyValue(const uint8_t* d, size_t n) {
    const std::string answer =
        "[{\"Key\":\"k\",\"Value\":\"" + base64(d, n) + "\",\"ModifyIndex\":9}]";
    std::vector<VXChar> value;
    bool none = false;
    FUZZ_CHECK(readValue(answer, &value, &none) == 0);
    decoded(d, n, value, none);
}

void rawAnswer(const uint8_t* d, size_t n) {
    const std::string answer(reinterpret_cast<const char*>(d), n);
    std::vector<VXChar> value;
    bool none = false;
    VXMemSize entries = 0;
    const VXStatus st = readValue(answer, &value, &none, &entries);
    jsonoracle::Value ref;
    const bool json = jsonoracle::parse(d, n, &ref);
    const bool list = json && ref.kind == jsonoracle::Value::Array;
    if (answer == "[]" || (list && ref.items.empty())) {
        FUZZ_CHECK(st == VXConsulStatusNotFound);
        return;
    }
    if (!list) {
        FUZZ_CHECK(st == VXSTS_INVALID);
        return;
    }
    // nulls count: the client blanks them
    FUZZ_CHECK(entries == ref.items.size());
    const jsonoracle::Value* v = jsonoracle::member(&ref.items[0], "Value");
    if (ref.items[0].kind != jsonoracle::Value::Object) {
        FUZZ_CHECK(st == VXSTS_INVALID);
    } else if (!v || v->kind == jsonoracle::Value::Null) {
        FUZZ_CHECK(st == 0 && none);
    } else if (v->kind != jsonoracle::Value::String) {
        FUZZ_CHECK(st == VXSTS_INVALID);
    } else {
        // the client trims the text's blanks first
        const std::string t = consulfuzz::trimmed(v->s);
        std::vector<uint8_t> bytes;
        if (t.empty()) {
            FUZZ_CHECK(st == 0 && none);
        } else if (canonicalBase64(t, &bytes)) {
            FUZZ_CHECK(st == 0);
            decoded(bytes.data(), bytes.size(), value, none);
            FUZZ_REACHED();  // a value read from any answer, compared
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    h = fuzz_boot();
    if (!h) abort();
    ext.pool = h->poolCreate(h, nullptr, nullptr, "fuzz consul pool");
    valuePool = h->poolCreate(h, nullptr, nullptr, "fuzz value pool");
    ext.vxijson = reinterpret_cast<VXInstJsonExth>(fuzz_load(h, "vxinstjson"));
    ext.vxstring = reinterpret_cast<VXStringExth>(fuzz_load(h, "vxstring"));
    if (!ext.pool || !valuePool || !ext.vxijson || !ext.vxstring) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t* d = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 3) {
        case 0: indexHeader(d, n); break;
        case 1: keyValue(d, n); break;
        default: rawAnswer(d, n); break;
    }
    return 0;
}
