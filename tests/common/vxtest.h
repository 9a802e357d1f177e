// Small helpers shared by the test suites.
#pragma once
#include <string>
#include <vector>
#include "vx/vxtypes.h"

namespace vxtest {

// Kernel text from a UTF-32 literal: vxtest::T(U"abc").
inline std::vector<VXChar> T(const std::u32string& s) { return std::vector<VXChar>(s.begin(), s.end()); }

// Kernel text from ASCII.
inline std::vector<VXChar> A(const std::string& s) {
    std::vector<VXChar> v;
    for (unsigned char c : s) v.push_back(c);
    return v;
}

// ASCII view of kernel text (non-ASCII as '?').
inline std::string S(const VXChar* p, size_t n) {
    std::string r;
    for (size_t i = 0; i < n; ++i) r.push_back(p[i] < 128 ? char(p[i]) : '?');
    return r;
}

}  // namespace vxtest
