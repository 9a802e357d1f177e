// UTF-8 to kernel text for the value stand-ins (names given as UTF-8):
// ill-formed bytes become U+FFFD, one per byte that cannot start a
// character.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "vx/vxtypes.h"

namespace vxobj {

inline void utf8_to_text(const uint8_t* s, size_t n, std::vector<VXChar>& out) {
    out.clear();
    out.reserve(n);
    for (size_t i = 0; i < n;) {
        const uint8_t b = s[i];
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
        while (k < need && i + k < n && (s[i + k] & 0xC0) == 0x80) c = (c << 6) | (s[i + k++] & 0x3F);
        if (k < need || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(c);
        i += need;
    }
}

}  // namespace vxobj
