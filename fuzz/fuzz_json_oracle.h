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
//    container one more than its deepest item) is refused there; so here
//    (and the writer's lower limit, kMaxWriteDepth, is judged from depth());
//  - a name given twice in one object: both are kept here, the
//    stand-ins keep the last value where the first stood; member() and
//    members() answer so;
//  - a byte order mark at the start is passed over by both, but only
//    whole (RapidJSON's own skipping would take any of its bytes alone);
//  - an integer beyond 64 bits is a double, as in the stand-ins;
//  - where the first value is read, or values one after the other, a
//    number or literal runs to white space, a bracket, a comma, a colon, a
//    quote or a slash ("0123" and "truefalse" are refused, where RapidJSON
//    would read two values);
//  - a "//" comment ends at a carriage return as well as at a line feed.
// Both libraries read a zero byte as the end of the text and let anything
// after it pass; JSON has no such end (nor a zero byte outside an escape),
// so the oracle refuses one wherever it reads (where only the first value
// is read, up to its end), from the rules. Numbers beyond a double's range
// are refused, as are texts with anything but white space after the value
// where exactly one is read.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <errno.h>

#include <algorithm>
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
// vxcjson's: a value nested deeper (by depth()) is not written but refused
// with 0x803fc003, which is also its guard against a value holding itself.
constexpr size_t kMaxWriteDepth = 256;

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

enum class Read { Found, End, Refused };

// One value read from buf at *at (white space, and with
// kParseCommentsFlag comments, before it); *at moves past it. Without
// kParseStopWhenDoneFlag only white space (and comments) may follow it.
// End: there is none before the end.
template <unsigned kMode>
Read read_value(std::string& buf, size_t* at, Value* out) {
    constexpr unsigned kFlags = kMode | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag |
                                rapidjson::kParseNumbersAsStringsFlag;
    for (int round = 0;; ++round) {
        rapidjson::MemoryStream in(buf.data() + *at, buf.size() - *at);
        rapidjson::Reader reader;
        Builder b;
        const rapidjson::ParseResult r = reader.Parse<kFlags>(in, b);
        if (!r.IsError()) {
            *at += in.Tell();
            *out = std::move(b.root);
            return Read::Found;
        }
        const size_t off = *at + r.Offset();
        // its stream ends at a zero byte as well: that is no end
        if (r.Code() == rapidjson::kParseErrorDocumentEmpty) return off == buf.size() ? Read::End : Read::Refused;
        // RapidJSON calls a number too big by its exponent alone (0e400 is
        // zero) even when it hands numbers over as text: strtod judges it,
        // and one that fits is written anew, as its value
        if (r.Code() != rapidjson::kParseErrorNumberTooBig || round >= 64) return Read::Refused;
        const std::string rest = buf.substr(off);
        char* end = nullptr;
        const double d = strtod(rest.c_str(), &end);
        const size_t e = off + size_t(end - rest.c_str());
        if (e == off || std::isinf(d)) return Read::Refused;
        char v[40];
        snprintf(v, sizeof v, "%.17e", d);
        buf = buf.substr(0, off) + v + buf.substr(e);
    }
}

inline std::string without_bom(const void* text, size_t n) {
    const char* t = static_cast<const char*>(text);
    if (n >= 3 && memcmp(t, "\xEF\xBB\xBF", 3) == 0) t += 3, n -= 3;
    return std::string(t, n);
}

// The text as read with comments: a "//" comment ends at a carriage
// return too (RapidJSON's only at a line feed), so each CR is read as a LF,
// which changes nothing else: both are white space, and neither may stand
// raw in a string.
inline std::string commented_text(const void* text, size_t n) {
    std::string s = without_bom(text, n);
    std::replace(s.begin(), s.end(), '\r', '\n');
    return s;
}

// Exactly one value.
template <unsigned kMode>
bool read_one(const void* text, size_t n, Value* out) {
    if (n && memchr(text, 0, n)) return false;
    std::string buf = kMode & rapidjson::kParseCommentsFlag ? commented_text(text, n) : without_bom(text, n);
    size_t at = 0;
    return read_value<kMode>(buf, &at, out) == Read::Found;
}

// Whether the value v, read up to buf[at], ends there: a string, array or
// object ends itself; a number or literal ends at the end of the text,
// white space, a bracket, a comma, a colon, a quote or a slash.
inline bool ends_scalar(const Value& v, const std::string& buf, size_t at) {
    if (v.kind == Value::String || v.kind == Value::Array || v.kind == Value::Object || at >= buf.size()) return true;
    return buf[at] != 0 && strchr(" \t\n\r{}[],:\"/", buf[at]) != nullptr;
}

// Nesting depth: a scalar counts 1, a container one more than its deepest item.
inline size_t depth(const Value& v) {
    size_t d = 0;
    for (const Value& i : v.items) d = std::max(d, depth(i));
    for (const auto& m : v.members) d = std::max(d, depth(m.second));
    return d + 1;
}

constexpr unsigned kLenient = rapidjson::kParseCommentsFlag | rapidjson::kParseStopWhenDoneFlag;

// Parses n bytes into *out; false when the text is refused.
inline bool parse(const void* text, size_t n, Value* out) { return read_one<0>(text, n, out); }

// The lenient readings: "//" (to the line's end) and "/*...*/" comments
// count as white space. Exactly one value:
inline bool parse_commented(const void* text, size_t n, Value* out) {
    return read_one<rapidjson::kParseCommentsFlag>(text, n, out);
}

// The first value; what follows it is not read.
inline bool parse_first(const void* text, size_t n, Value* out) {
    std::string buf = commented_text(text, n);
    size_t at = 0;
    return read_value<kLenient>(buf, &at, out) == Read::Found && ends_scalar(*out, buf, at);
}

// Every value, one after the other; none is refused. Several values make
// an array of them, one level deeper, so each then nests 511 at most.
inline bool parse_all(const void* text, size_t n, std::vector<Value>* out) {
    out->clear();
    std::string buf = commented_text(text, n);
    size_t at = 0;
    bool ok = true;
    for (;;) {
        Value v;
        const Read r = read_value<kLenient>(buf, &at, &v);
        if (r == Read::End) break;
        if (r == Read::Refused || !ends_scalar(v, buf, at)) {
            ok = false;
            break;
        }
        out->push_back(std::move(v));
    }
    if (out->size() > 1)
        for (const Value& v : *out) ok = ok && depth(v) < kMaxDepth;
    if (!ok || out->empty()) {
        out->clear();
        return false;
    }
    return true;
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

// v as the stand-ins keep it: each name of an object once (members()),
// and with dropNulls no null member or item (as vxinstjson leaves them out).
inline Value kept(const Value& v, bool dropNulls) {
    Value k;
    k.kind = v.kind;
    k.b = v.b, k.i = v.i, k.u = v.u, k.d = v.d, k.s = v.s;
    for (const Value& i : v.items)
        if (!dropNulls || i.kind != Value::Null) k.items.push_back(kept(i, dropNulls));
    if (v.kind == Value::Object)
        for (const auto& m : members(v))
            if (!dropNulls || m.second->kind != Value::Null)
                k.members.emplace_back(*m.first, kept(*m.second, dropNulls));
    return k;
}

// Whether a and b are one value: integers by their value (the text "0"
// and "-0" alike), doubles bit for bit, texts byte for byte, items and
// members in their order.
inline bool equal(const Value& a, const Value& b) {
    using K = Value::Kind;
    const bool ai = a.kind == K::Int || a.kind == K::Uint, bi = b.kind == K::Int || b.kind == K::Uint;
    if (ai && bi) {
        if (a.kind == b.kind) return a.kind == K::Int ? a.i == b.i : a.u == b.u;
        const Value& s = a.kind == K::Int ? a : b;
        const Value& u = a.kind == K::Int ? b : a;
        return s.i >= 0 && uint64_t(s.i) == u.u;
    }
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case K::Bool:
            return a.b == b.b;
        case K::Double:
            return memcmp(&a.d, &b.d, sizeof a.d) == 0;
        case K::String:
            return a.s == b.s;
        case K::Array:
            if (a.items.size() != b.items.size()) return false;
            for (size_t i = 0; i < a.items.size(); ++i)
                if (!equal(a.items[i], b.items[i])) return false;
            return true;
        case K::Object:
            if (a.members.size() != b.members.size()) return false;
            for (size_t i = 0; i < a.members.size(); ++i)
                if (a.members[i].first != b.members[i].first || !equal(a.members[i].second, b.members[i].second))
                    return false;
            return true;
        default:
            return true;
    }
}

}  // namespace jsonoracle
