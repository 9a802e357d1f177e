// The appender's wire as the fuzz models read and write it, apart from the
// code under test: integers in either byte order, and message headers in
// this machine's order (what a side running here sends).
#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

namespace sawire {

using Bytes = std::vector<uint8_t>;

inline uint16_t rd16(const uint8_t* p, bool swap) {
    uint16_t v;
    memcpy(&v, p, 2);
    return swap ? uint16_t((v >> 8) | (v << 8)) : v;
}
inline uint32_t rd32(const uint8_t* p, bool swap) {
    uint32_t v;
    memcpy(&v, p, 4);
    return swap ? __builtin_bswap32(v) : v;
}
inline uint64_t rd64(const uint8_t* p, bool swap) {
    uint64_t v;
    memcpy(&v, p, 8);
    return swap ? __builtin_bswap64(v) : v;
}

inline Bytes header(uint16_t id, int32_t len) {
    Bytes b(8);
    uint16_t eye = 0x5341;
    memcpy(&b[0], &eye, 2);
    memcpy(&b[2], &id, 2);
    memcpy(&b[4], &len, 4);
    return b;
}

}  // namespace sawire
