// The oracle of the JSON targets: a second parser, RapidJSON, apart from
// the JSON stand-ins' own (platform/jsonback, on nlohmann::json), so that
// a fault in theirs shows as a disagreement instead of passing on both
// sides.
// It reads strictly: UTF-8 validated, numbers rounded to the nearest
// double, no recursion however deep the text nests.
//
// RapidJSON reads the grammar and the encoding and hands each number over
// as its text; the values are built here, numbers by the C library's
// strtoll/strtoull/strtod (RapidJSON 1.1's own conversion misjudges some:
// it refuses 0e400 and takes 333330e308; where its reading of the text
// stops at a number it calls too big, strtod judges that number).
//
// Where the stand-ins differ from RapidJSON by design, not by fault, the
// oracle follows their choice, said here once for every target:
//  - a \uDC00-\uDFFF escape with no high surrogate before it: RapidJSON 1.1
//    takes it (and writes the lone surrogate as three bytes), the
//    stand-ins refuse it, as it is no character; so does the oracle;
//  - nesting deeper than the stand-ins' limit (a scalar counts 1, a
//    container one more than its deepest item) is refused there; so here;
//  - a name given twice in one object: both are kept here, the
//    stand-ins keep the last value where the first stood; member() and
//    members() answer so;
//  - a byte order mark at the start is passed over by both, but only
//    whole (RapidJSON's own skipping would take any of its bytes alone);
//  - an integer beyond 64 bits is a double, as in the stand-ins.
// Both libraries read a zero byte as the end of the text and let anything
// after it pass; JSON has no such end (nor a zero byte outside an escape),
// so the oracle refuses a text holding one, from the rules. Numbers beyond
// a double's range are refused, as are texts with anything but white
// space after the value.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <errno.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>  // before the region below: no template of it is marked
#include <string>
#include <vector>

// RapidJSON 1.1 is not UBSan-clean (an offset added to a null pointer, a
// shift into the sign bit, clz of 0 in its number conversion); it is the
// oracle here, not the code under test, so UBSan leaves it alone (ASan
// does not).
#pragma clang attribute push(__attribute__((no_sanitize("undefined"))), apply_to = function)
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#pragma clang attribute pop

namespace jsonoracle {

// The stand-ins' nesting limit (platform/jsonback: deeper texts are refused).
constexpr size_t kMaxDepth = 512;

struct Value {
    enum Kind { Null, Bool, Int, Uint, Double, String, Array, Object } kind = Null;
    bool b = false;
    int64_t i = 0;   // Int: a negative integer, or -0
    uint64_t u = 0;  // Uint
    double d = 0;    // Double
    std::string s;   // String, UTF-8
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;  // every one, in order
};

// Code points of well-formed UTF-8 (RapidJSON validated it).
inline std::u32string points(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (size_t k = 1; k < len && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(c);
        i += len;
    }
    return out;
}

// RapidJSON's events into a Value.
class Builder {
public:
    Value root;

    bool Null() { return add(Value()); }
    bool Bool(bool b) {
        Value v;
        v.kind = Value::Bool;
        v.b = b;
        return add(std::move(v));
    }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
        const std::string t(s, n);
        Value v;
        char* end = nullptr;
        errno = 0;
        if (t.find_first_of(".eE") == std::string::npos) {
            if (t[0] == '-') {
                v.kind = Value::Int;
                v.i = strtoll(t.c_str(), &end, 10);
            } else {
                v.kind = Value::Uint;
                v.u = strtoull(t.c_str(), &end, 10);
            }
            if (errno != ERANGE) return add(std::move(v));
            errno = 0;
        }
        v.kind = Value::Double;
        v.d = strtod(t.c_str(), &end);
        if (std::isinf(v.d)) return false;  // beyond a double's range
        return add(std::move(v));
    }
    bool String(const char* s, rapidjson::SizeType n, bool) {
        Value v;
        v.kind = Value::String;
        v.s.assign(s, n);
        return scalar_text(v.s) && add(std::move(v));
    }
    bool StartObject() { return open(Value::Object); }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        key_.assign(s, n);
        return scalar_text(key_);
    }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(Value::Array); }
    bool EndArray(rapidjson::SizeType) { return close(); }
    // with numbers handed over as text these never come
    bool Int(int) { return false; }
    bool Uint(unsigned) { return false; }
    bool Int64(int64_t) { return false; }
    bool Uint64(uint64_t) { return false; }
    bool Double(double) { return false; }

private:
    std::vector<Value*> open_;  // the containers not yet closed, innermost last
    std::string key_;

    // No lone surrogate (RapidJSON writes one an escape gives as 3 bytes).
    static bool scalar_text(const std::string& s) {
        for (char32_t c : points(s))
            if (c >= 0xD800 && c <= 0xDFFF) return false;
        return true;
    }
    // Puts v in place; the address it has there, or null when too deep.
    Value* place(Value v) {
        if (open_.size() >= kMaxDepth) return nullptr;
        if (open_.empty()) {
            root = std::move(v);
            return &root;
        }
        Value* c = open_.back();
        if (c->kind == Value::Array) {
            c->items.push_back(std::move(v));
            return &c->items.back();
        }
        c->members.emplace_back(key_, std::move(v));
        return &c->members.back().second;
    }
    bool add(Value v) { return place(std::move(v)) != nullptr; }
    bool open(Value::Kind k) {
        Value v;
        v.kind = k;
        Value* at = place(std::move(v));
        if (!at) return false;
        open_.push_back(at);
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }
};

// Parses n bytes into *out; false when the text is refused.
inline bool parse(const void* text, size_t n, Value* out) {
    constexpr unsigned kFlags =
        rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
    const char* t = static_cast<const char*>(text);
    if (n && memchr(t, 0, n)) return false;
    if (n >= 3 && memcmp(t, "\xEF\xBB\xBF", 3) == 0) t += 3, n -= 3;
    std::string fixed;
    for (int round = 0;; ++round) {
        rapidjson::MemoryStream in(t, n);
        rapidjson::Reader reader;
        Builder b;
        const rapidjson::ParseResult r = reader.Parse<kFlags>(in, b);
        if (!r.IsError()) {
            *out = std::move(b.root);
            return true;
        }
        // RapidJSON calls a number too big by its exponent alone (0e400 is
        // zero) even when it hands numbers over as text: strtod judges it,
        // and one that fits is written anew, as its value
        if (r.Code() != rapidjson::kParseErrorNumberTooBig || round >= 64) return false;
        const size_t at = r.Offset();
        const std::string rest(t + at, n - at);
        char* end = nullptr;
        const double d = strtod(rest.c_str(), &end);
        const size_t e = at + size_t(end - rest.c_str());
        if (e == at || std::isinf(d)) return false;
        char v[40];
        snprintf(v, sizeof v, "%.17e", d);
        std::string next = std::string(t, at) + v + std::string(t + e, n - e);
        fixed.swap(next);
        t = fixed.data();
        n = fixed.size();
    }
}

// The member of that name (the last when it is there twice); null when
// none or when v is no object.
inline const Value* member(const Value* v, const char* name) {
    if (!v || v->kind != Value::Object) return nullptr;
    const Value* found = nullptr;
    for (const auto& m : v->members)
        if (m.first == name) found = &m.second;
    return found;
}
inline const Value* member(const Value* v, const char* a, const char* b) { return member(member(v, a), b); }

// The text of the string member a of root, or of member b of that when b
// is given; null when there is no such string.
inline const std::string* string_at(const Value& root, const char* a, const char* b = nullptr) {
    const Value* v = b ? member(&root, a, b) : member(&root, a);
    return v && v->kind == Value::String ? &v->s : nullptr;
}

// The members of an object as the stand-ins keep them: each name once, where
// it first came, with its last value.
inline std::vector<std::pair<const std::string*, const Value*>> members(const Value& obj) {
    std::vector<std::pair<const std::string*, const Value*>> out;
    for (const auto& m : obj.members) {
        bool seen = false;
        for (auto& o : out)
            if (*o.first == m.first) {
                o.second = &m.second;
                seen = true;
            }
        if (!seen) out.push_back({&m.first, &m.second});
    }
    return out;
}

}  // namespace jsonoracle
