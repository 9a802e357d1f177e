// The HTTP client stand-in netwire (platform/netwire/nw_conn.cpp) as it
// reads an answer: its libcurl header callback, fed the lines libcurl would
// hand it (fuzz_http.h), then the header dictionary readResponse hands
// out, and the check of a Content-Length against a body's size. The
// stand-in's source is compiled into this target, so its callbacks are
// called directly and covered from inside; the dictionary comes from the
// stand-in kernel's "vxdictionary".
// Properties, against a reference written here from RFC 9112:
//  - the reason phrase is what follows "HTTP/1.x SP 3DIGIT SP" in the
//    final answer's status line (empty without one), a bare CR read as SP;
//  - the dictionary holds the final answer's field lines (those of interim
//    answers are dropped): name = the token before the colon, value = the
//    rest without leading and trailing blanks, a folded line (starting
//    with a blank) joined to the field before it, the fold and the
//    blanks around it read as one space, a line
//    whose name is no token ignored with its folded lines, and for equal
//    names the last value at the place of the first;
//  - each Content-Length value of the answer matches the bytes after the
//    header block exactly when it is 1*DIGIT between blanks with that
//    value (any number of leading zeros).
// The input is the answer as the server sends it.
#include "nw_conn.cpp"

#include "fuzz_boot.h"
#include "fuzz_http.h"
#include "fuzz_reach.h"

// What nw_ext.cpp gives the connections: no TLS option set is used here.
namespace nw {
Controls& controls() {
    static Controls c;
    return c;
}
bool ssl_ca_file(SSLOptions*, const char** file) {
    *file = "";
    return false;
}
}  // namespace nw

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

VXHndlp h;
VXPoolh pool;
nw::Ext ext;

struct Reference {
    std::string reason;
    Fields fields;               // in order, equal names merged
    std::vector<std::string> lengths;  // the Content-Length values
};

void set(Fields& f, const std::string& name, const std::string& value) {
    for (auto& kv : f)
        if (kv.first == name) {
            kv.second = value;
            return;
        }
    f.emplace_back(name, value);
}

Reference reference(const std::vector<fuzzhttp::Line>& lines) {
    Reference r;
    Fields order;  // field lines of the answer under way, folded lines joined
    bool kept = false;
    for (const fuzzhttp::Line& l : lines) {
        std::string s = l.content;
        for (char& ch : s)
            if (ch == '\r') ch = ' ';
        if (l.status) {
            // curl_lines accepted the line, so its first 13 bytes hold no
            // CR: s parses alike, its reason with CR as SP
            int code = 0;
            fuzzhttp::status_line(s, &code, &r.reason);
            order.clear();
            kept = false;
            continue;
        }
        if (l.end) continue;
        if (fuzzhttp::ows(s[0])) {
            if (kept) order.back().second = fuzzhttp::trim(order.back().second + " " + fuzzhttp::trim(s));
            continue;
        }
        const size_t colon = s.find(':');
        kept = colon != std::string::npos && colon > 0;
        for (size_t i = 0; kept && i < colon; ++i) kept = fuzzhttp::tchar(static_cast<unsigned char>(s[i]));
        if (kept) order.emplace_back(s.substr(0, colon), fuzzhttp::trim(s.substr(colon + 1)));
    }
    for (const auto& kv : order) {
        set(r.fields, kv.first, kv.second);
        if (strcasecmp(kv.first.c_str(), "Content-Length") == 0) r.lengths.push_back(kv.second);
    }
    return r;
}

bool lengthMatches(const std::string& v, size_t n) {
    const std::string d = fuzzhttp::trim(v);
    if (d.empty() || d.find_first_not_of("0123456789") != std::string::npos) return false;
    const size_t z = d.find_first_not_of('0');
    return (z == std::string::npos ? std::string("0") : d.substr(z)) == std::to_string(n);
}

std::string ascii(const VXChar* s, VXStrSize n) {
    std::string out;
    for (VXStrSize i = 0; i < n; ++i) {
        FUZZ_CHECK(s[i] < 0x80);  // names are tokens
        out += char(s[i]);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    h = fuzz_boot();
    if (!h) abort();
    pool = h->poolCreate(h, nullptr, nullptr, "fuzz netwire pool");
    ext.dict = reinterpret_cast<VXDictionaryExth>(fuzz_load(h, "vxdictionary"));
    if (!pool || !ext.dict) abort();
    ext.h = h;
    ext.pool = pool;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<fuzzhttp::Line> lines;
    size_t rest = 0;
    if (!fuzzhttp::curl_lines(data, size, &lines, &rest)) return 0;
    const Reference want = reference(lines);

    nw::Conn c;
    c.ext = &ext;
    c.pool = pool;
    for (const fuzzhttp::Line& l : lines) {
        std::vector<char> buf(l.raw.begin(), l.raw.end());  // not zero-terminated, as libcurl's
        FUZZ_CHECK(nw::on_header(buf.data(), 1, buf.size(), &c) == buf.size());
    }
    FUZZ_CHECK(c.reason == want.reason);

    VXDictionary* d = nullptr;
    FUZZ_CHECK(nw::answer_headers(&c, &d) == VX_OK && d);
    Fields got;
    for (VXMemSize i = 0; i < d->count(d); ++i) {
        const VXChar* name = nullptr;
        VXStrSize nameL = 0;
        VXInstance* v = nullptr;
        FUZZ_CHECK(d->entry(d, i, &name, &nameL, &v) == VX_OK && v);
        FUZZ_CHECK(VXInstanceIsType(v, VXU8STRING_TYPE_NAME));
        const VXU8String* s = reinterpret_cast<const VXU8String*>(v);
        got.emplace_back(ascii(name, nameL), s->len > 0 ? std::string(reinterpret_cast<const char*>(s->stg), size_t(s->len))
                                                         : std::string());
    }
    VX_DESTROY(d);
    FUZZ_CHECK(got == want.fields);

    for (const std::string& v : want.lengths) FUZZ_CHECK(nw::length_matches(v, size - rest) == lengthMatches(v, size - rest));
    if (!want.fields.empty()) FUZZ_REACHED();
    return 0;
}
