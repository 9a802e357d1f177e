// JSON parsing with the stand-ins' options, member paths and text
// conversion over nlohmann::json.
#include "json_back.h"

#include <string.h>

namespace jsonback {

namespace {

struct TooDeep {};

const std::string::size_type npos = std::string::npos;

bool ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// JSON's structural characters; a zero byte is none: it stays with the
// scalar before it, which is then refused.
bool structural(char c) { return c != 0 && strchr("{}[],:\"", c) != nullptr; }

// Past white space and (with o.comments) comments from i; npos for a
// comment that does not end.
size_t skip(const char* t, size_t n, size_t i, const Options& o) {
    while (i < n) {
        if (ws(t[i])) {
            ++i;
        } else if (o.comments && t[i] == '/' && i + 1 < n && t[i + 1] == '/') {
            // to the line's end, either kind, as nlohmann ends one inside a value
            while (i < n && t[i] != '\n' && t[i] != '\r') ++i;
        } else if (o.comments && t[i] == '/' && i + 1 < n && t[i + 1] == '*') {
            const char* e = nullptr;
            for (size_t k = i + 2; k + 1 < n; ++k)
                if (t[k] == '*' && t[k + 1] == '/') {
                    e = t + k;
                    break;
                }
            if (!e) return npos;
            i = size_t(e - t) + 2;
        } else {
            break;
        }
    }
    return i;
}

// The end of the value that begins at i: brackets are matched outside
// strings and comments; a scalar ends at white space, a structural
// character or a comment. npos when the value does not end.
size_t value_end(const char* t, size_t n, size_t i, const Options& o) {
    if (i >= n) return npos;
    if (t[i] == '"') {
        for (size_t k = i + 1; k < n; ++k) {
            if (t[k] == '\\') ++k;
            else if (t[k] == '"') return k + 1;
        }
        return npos;
    }
    if (t[i] != '{' && t[i] != '[') {
        size_t k = i;
        while (k < n && !ws(t[k]) && !structural(t[k]) && !(o.comments && t[k] == '/')) ++k;
        return k;
    }
    int nest = 0;
    for (size_t k = i; k < n; ++k) {
        const char c = t[k];
        if (c == '"') {
            size_t e = value_end(t, n, k, o);
            if (e == npos) return npos;
            k = e - 1;
        } else if (o.comments && c == '/' && k + 1 < n && (t[k + 1] == '/' || t[k + 1] == '*')) {
            size_t e = skip(t, n, k, o);
            if (e == npos) return npos;
            k = e - 1;
        } else if (c == '{' || c == '[') {
            ++nest;
        } else if (c == '}' || c == ']') {
            if (--nest == 0) return k + 1;
        }
    }
    return npos;
}

// Where a zero byte stands in the n bytes of t (comments included: JSON
// allows none outside an escape), or npos.
size_t zero_at(const char* t, size_t n) {
    const void* z = n ? memchr(t, 0, n) : nullptr;
    return z ? size_t(static_cast<const char*>(z) - t) : npos;
}

bool parse_slice(const char* t, size_t n, const Options& o, Json& out, size_t* errAt, size_t base) {
    // nlohmann reads a zero byte as the end of the input and would accept
    // what stands before it
    if (size_t z = zero_at(t, n); z != npos) {
        if (errAt) *errAt = base + z;
        return false;
    }
    try {
        Json::parser_callback_t cb = [](int d, Json::parse_event_t, Json&) {
            if (d >= kMaxDepth) throw TooDeep();  // the root is at depth 0
            return true;
        };
        out = Json::parse(t, t + n, cb, true, o.comments);
        return true;
    } catch (const Json::parse_error& e) {
        if (errAt) *errAt = base + (e.byte ? e.byte - 1 : 0);
    } catch (const TooDeep&) {
        if (errAt) *errAt = base;
    } catch (const std::exception&) {
        if (errAt) *errAt = base;
    }
    return false;
}

// A byte order mark is passed over at the start of the text only.
size_t past_bom(const char* t, size_t n) { return n >= 3 && memcmp(t, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0; }

// A value cut from the text: nlohmann would pass over a byte order mark
// at its start as well.
bool parse_cut(const char* t, size_t n, const Options& o, Json& out, size_t* errAt, size_t base) {
    if (past_bom(t, n)) {
        if (errAt) *errAt = base;
        return false;
    }
    return parse_slice(t, n, o, out, errAt, base);
}

}  // namespace

bool parse_one(const char* text, size_t n, const Options& o, Json& out, size_t* errAt) {
    return parse_slice(text, n, o, out, errAt, 0);
}

bool parse_first(const char* text, size_t n, const Options& o, Json& out, size_t* errAt) {
    size_t i = skip(text, n, past_bom(text, n), o);
    size_t e = i == npos ? npos : value_end(text, n, i, o);
    if (e == npos) {
        if (errAt) *errAt = i == npos ? 0 : i;
        return false;
    }
    // before the value (its own bytes are checked with it)
    if (size_t z = zero_at(text, i); z != npos) {
        if (errAt) *errAt = z;
        return false;
    }
    return parse_cut(text + i, e - i, o, out, errAt, i);
}

bool parse_all(const char* text, size_t n, const Options& o, std::vector<Json>& out, size_t* errAt) {
    out.clear();
    if (size_t z = zero_at(text, n); z != npos) {
        if (errAt) *errAt = z;
        return false;
    }
    size_t i = skip(text, n, past_bom(text, n), o);
    while (i != npos && i < n) {
        size_t e = value_end(text, n, i, o);
        if (e == npos || e == i) break;
        Json v;
        if (!parse_cut(text + i, e - i, o, v, errAt, i)) return false;
        out.push_back(std::move(v));
        i = skip(text, n, e, o);
    }
    if (i == npos || i < n || out.empty()) {
        if (errAt) *errAt = i == npos ? n : i;
        out.clear();
        return false;
    }
    return true;
}

const Json* find_path(const Json& root, const VXChar* path, size_t pathL, bool* malformed) {
    *malformed = false;
    if (!path || pathL == 0 || path[0] != '$') {
        *malformed = true;
        return nullptr;
    }
    const Json* cur = &root;
    size_t i = 1;
    while (i < pathL) {
        if (path[i] != '.') {
            *malformed = true;
            return nullptr;
        }
        size_t e = i + 1;
        while (e < pathL && path[e] != '.') ++e;
        if (!cur->is_object()) return nullptr;
        auto it = cur->find(to_utf8(path + i + 1, e - i - 1));
        if (it == cur->end()) return nullptr;
        cur = &*it;
        i = e;
    }
    return cur;
}

std::string dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

int depth(const Json& v) {
    int d = 0;
    if (v.is_object() || v.is_array())
        for (const Json& c : v) d = std::max(d, depth(c));
    return d + 1;
}

std::string to_utf8(const VXChar* s, size_t n) {
    std::string r;
    r.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = s[i];
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            r += char(c);
        } else if (c < 0x800) {
            r += char(0xC0 | (c >> 6));
            r += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            r += char(0xE0 | (c >> 12));
            r += char(0x80 | ((c >> 6) & 0x3F));
            r += char(0x80 | (c & 0x3F));
        } else {
            r += char(0xF0 | (c >> 18));
            r += char(0x80 | ((c >> 12) & 0x3F));
            r += char(0x80 | ((c >> 6) & 0x3F));
            r += char(0x80 | (c & 0x3F));
        }
    }
    return r;
}

std::vector<VXChar> to_text(const std::string& s) {
    std::vector<VXChar> out;
    out.reserve(s.size());
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const uint8_t b = p[i];
        size_t need;
        VXChar c, min;
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF) {
            need = 2, c = b & 0x1F, min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 3, c = b & 0x0F, min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 4, c = b & 0x07, min = 0x10000;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        size_t k = 1;
        while (k < need && i + k < n && (p[i + k] & 0xC0) == 0x80) c = (c << 6) | (p[i + k++] & 0x3F);
        if (k < need || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(c);
        i += need;
    }
    return out;
}

}  // namespace jsonback
