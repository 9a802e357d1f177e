// Shared by the fuzz targets of the HTTP stand-ins (vxhttpc, netwire),
// which call their libcurl header callbacks directly:
//  - how libcurl hands an answer's header block to a header callback, as
//    far as these targets rely on it: one call per line, the line with its
//    LF (and any CR before it); for each answer its status line first and
//    its empty line last, interim (1xx) answers before the final one. An
//    answer libcurl refuses (a status line outside "HTTP/1.0|1.1 SP 3DIGIT
//    [SP reason]", a NUL byte, a line without a colon that does not
//    continue the one before, no end of the header block) reaches no
//    stand-in, so such inputs are passed over;
//  - the references written from RFC 9112 and from the Unicode Standard's
//    table of well-formed UTF-8 byte sequences.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "vx/vxtypes.h"

namespace fuzzhttp {

struct Line {
    std::string raw;      // as libcurl hands it over, LF included
    std::string content;  // without the LF and the CRs before it
    bool status = false;  // the first line of an answer
    bool end = false;     // the empty line that ends an answer's header block
};

inline bool ows(char c) { return c == ' ' || c == '\t'; }

inline std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && ows(s[a])) ++a;
    while (b > a && ows(s[b - 1])) --b;
    return s.substr(a, b - a);
}

inline bool tchar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c && strchr("!#$%&'*+-.^_`|~", c));
}

// status-line = HTTP-version SP 3DIGIT SP [reason-phrase]; the final SP may
// be missing when there is no reason. *code and *reason on success.
inline bool status_line(const std::string& s, int* code, std::string* reason) {
    if (s.size() < 12 || s.compare(0, 7, "HTTP/1.") != 0 || (s[7] != '0' && s[7] != '1') || s[8] != ' ') return false;
    for (int i = 9; i < 12; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    if (s[9] < '1' || s[9] > '5') return false;
    *code = (s[9] - '0') * 100 + (s[10] - '0') * 10 + (s[11] - '0');
    if (s.size() == 12) {
        reason->clear();
        return true;
    }
    if (s[12] != ' ') return false;
    *reason = s.substr(13);
    return true;
}

// The header block of the input as libcurl delivers it; false when libcurl
// would refuse the answer. *rest: the offset after the block (the body).
inline bool curl_lines(const uint8_t* d, size_t n, std::vector<Line>* out, size_t* rest) {
    out->clear();
    size_t pos = 0;
    bool expectStatus = true;
    int code = 0;
    while (pos < n) {
        const uint8_t* lf = static_cast<const uint8_t*>(memchr(d + pos, '\n', n - pos));
        if (!lf) return false;
        const size_t end = size_t(lf - d) + 1;
        Line l;
        l.raw.assign(reinterpret_cast<const char*>(d + pos), end - pos);
        pos = end;
        if (l.raw.find('\0') != std::string::npos) return false;
        size_t len = l.raw.size() - 1;
        while (len && l.raw[len - 1] == '\r') --len;
        l.content = l.raw.substr(0, len);
        if (expectStatus) {
            std::string reason;
            if (!status_line(l.content, &code, &reason) || code == 101) return false;
            l.status = true;
            expectStatus = false;
        } else if (l.content.empty()) {
            l.end = true;
            out->push_back(l);
            if (code >= 200) {
                *rest = pos;
                return true;
            }
            expectStatus = true;
            continue;
        } else if (!ows(l.content[0]) && l.content.find(':') == std::string::npos) {
            return false;
        }
        out->push_back(l);
    }
    return false;
}

// The characters of bytes: each well-formed UTF-8 sequence (Unicode 3.9,
// table 3-7) as its scalar value, every other byte as Latin-1.
inline std::vector<VXChar> utf8_or_latin1(const std::string& s) {
    struct Row {
        uint8_t lo0, hi0, lo1, hi1;
        int len;
    };
    static const Row rows[] = {
        {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
        {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
        {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
    };
    std::vector<VXChar> out;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        int len = 0;
        for (const Row& r : rows) {
            if (p[i] < r.lo0 || p[i] > r.hi0) continue;
            bool ok = i + size_t(r.len) <= n && p[i + 1] >= r.lo1 && p[i + 1] <= r.hi1;
            for (int k = 2; ok && k < r.len; ++k) ok = p[i + k] >= 0x80 && p[i + k] <= 0xBF;
            if (ok) len = r.len;
            break;
        }
        if (!len) {
            out.push_back(p[i++]);
            continue;
        }
        VXChar c = p[i] & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
        for (int k = 1; k < len; ++k) c = (c << 6) | (p[i + k] & 0x3F);
        out.push_back(c);
        i += size_t(len);
    }
    return out;
}

}  // namespace fuzzhttp
