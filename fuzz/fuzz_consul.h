// Shared by the registry client's fuzz targets: the pool count they check
// for leaks, the blank trim the client applies to an answer's texts, and
// the kernel text a value's bytes must become.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "fuzz_reach.h"
#include "vx/vx.h"

namespace consulfuzz {

// The blocks held in pool p.
inline VXMemSize blocks(VXPoolh p) {
    VX_POOL_INFO_S info{};
    FUZZ_CHECK(p->poolInfo(p, &info) == 0);
    return info.number_containers;
}

// s without the blanks, tabs and line ends the client trims around a text.
inline std::string trimmed(const std::string& s) {
    static const char kBlanks[] = " \t\r\n";
    const size_t b = s.find_first_not_of(kBlanks), e = s.find_last_not_of(kBlanks);
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The kernel text the string extension makes of UTF-8 bytes, by the rule
// of its contract (vxext/vxstring.h): where the bytes start with a
// well-formed character, that character; else one U+FFFD for the one
// byte, and on from the next. Written from the table of well-formed byte
// sequences, a lead byte's range fixing the range of the byte after it.
inline std::vector<VXChar> utf8Text(const uint8_t* p, size_t n) {
    struct Form {
        uint8_t lead0, lead1;  // the lead bytes of this form
        size_t len;
        uint8_t second0, second1;  // the range of the second byte
    };
    static const Form kForms[] = {
        {0x00, 0x7F, 1, 0, 0},       {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF},
        {0xE1, 0xEC, 3, 0x80, 0xBF}, {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF},
        {0xF0, 0xF0, 4, 0x90, 0xBF}, {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
    };
    std::vector<VXChar> out;
    for (size_t i = 0; i < n;) {
        const Form* f = nullptr;
        for (const Form& g : kForms)
            if (p[i] >= g.lead0 && p[i] <= g.lead1) f = &g;
        bool whole = f && n - i >= f->len;
        for (size_t k = 1; whole && k < f->len; ++k) {
            const uint8_t lo = k == 1 ? f->second0 : 0x80, hi = k == 1 ? f->second1 : 0xBF;
            whole = p[i + k] >= lo && p[i + k] <= hi;
        }
        if (!whole) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // the lead keeps 7, 5, 4 or 3 bits; each byte after it 6
        static const uint8_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
        VXChar c = p[i] & kLeadBits[f->len];
        for (size_t k = 1; k < f->len; ++k) c = (c << 6) | (p[i + k] & 0x3F);
        out.push_back(c);
        i += f->len;
    }
    return out;
}

}  // namespace consulfuzz
