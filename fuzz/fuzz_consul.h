// Shared by the registry client's fuzz targets: the pool count they check
// for leaks and the blank trim the client applies to an answer's texts.
#pragma once

#include <string>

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

}  // namespace consulfuzz
