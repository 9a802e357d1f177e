// Text helpers of the stand-in framework: UTF-8 both ways (it runs without
// the NLS extension too), logger names and level words.
#include <cctype>

#include "l4q_internal.h"

namespace l4q {

std::string to_utf8(const VXChar* s, size_t n) {
    std::string r;
    r.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = s[i];
        // Values above U+10FFFF and lone surrogates become U+FFFD. Example: 0xE9 encodes as 0xC3
        // 0xA9.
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

bool from_utf8(const std::string& s, Text& out) {
    // out is cleared first, so it may hold a partial result when false is answered.
    out.clear();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size(), i = 0;
    while (i < n) {
        unsigned char b = p[i];
        size_t len;
        uint32_t c, min;
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2, c = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, c = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, c = b & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        // Refuses overlong forms (below min), values above U+10FFFF and surrogates.
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        out.push_back(c);
        i += len;
    }
    return true;
}

bool valid_logger_name(const VXChar* s, size_t n) {
    // The empty name is the root's and is valid.
    if (n == 0) return true;
    // No leading or trailing dot and no empty segment between dots, so each prefix before a dot is
    // itself a valid name.
    if (s[0] == '.' || s[n - 1] == '.') return false;
    for (size_t i = 1; i < n; ++i)
        if (s[i] == '.' && s[i - 1] == '.') return false;
    for (size_t i = 0; i < n; ++i)
        if (s[i] == 0) return false;  // the name is also kept zero-terminated
    return true;
}

bool level_from_word(const std::string& word, LoggerLevel* level) {
    std::string w;
    for (char c : word) w += char(std::toupper(static_cast<unsigned char>(c)));
    // An empty word means "no level" and is accepted.
    if (w.empty()) {
        *level = LL_Null;
        return true;
    }
    // Matching is case-insensitive because the word was upper-cased first. A word that names no
    // level gives false and leaves *level unchanged.
    for (int l = LL_AllOn; l <= LL_Off; ++l) {
        if (w == LoggerLevelWord(LoggerLevel(l))) {
            *level = LoggerLevel(l);
            return true;
        }
    }
    return false;
}

}  // namespace l4q
