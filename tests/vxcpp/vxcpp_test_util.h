// Helpers of the object support library's tests: byte texts and the
// status and description of what a call throws.
#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "vxcpp/vxcpp.h"

namespace cpptest {

inline UTF8ConstStr U(const char* s) { return reinterpret_cast<UTF8ConstStr>(s); }

template <class S>
std::string str(const S& s) {
    return std::string(s.begin(), s.end());
}

inline std::string str(UTF8ConstStr p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// What a call threw: its status and description, or "nothing".
struct Thrown {
    bool thrown = false;
    int status = 0;
    std::string desc;
};

inline Thrown thrownBy(const std::function<void()>& f) {
    Thrown t;
    try {
        f();
    } catch (const qor::vx::VXExcept& e) {
        t.thrown = true;
        t.status = e.status();
        t.desc = str(e.description());
    }
    return t;
}

constexpr int kNoMem = int(0x803FC002u);
constexpr int kNoHandle = int(0x803FC009u);

}  // namespace cpptest
