// Helpers of the GPU memory library's tests: standard error captured by
// redirecting descriptor 2, the outcome line the library prints, and the
// fake CUDA library's call log as comparable text.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpumem/gpumem.h"
#include "vxtest.h"

#ifdef GPUMEM_WITH_FAKE
#include "fakecuda.h"
#endif

namespace gputest {

// Standard error from construction until text().
class StderrCapture : public vxtest::StderrCapture {
public:
    StderrCapture() { start(); }
    std::string text() { return stop(); }
};

// Whether `line` is the library's outcome line with that text and action
// (null: the form without the action), from the library's own source file.
inline bool isOutcomeLine(const std::string& line, const std::string& text, const char* action) {
    std::string head = "CUDAStatus: " + text + "\tFile: " GPUMEM_SOURCE_FILE "\tLine: ";
    std::string tail = action ? std::string("\t Action: ") + action + "\n" : "\n";
    if (line.size() <= head.size() + tail.size()) return false;
    if (line.compare(0, head.size(), head) != 0) return false;
    if (line.compare(line.size() - tail.size(), tail.size(), tail) != 0) return false;
    std::string number = line.substr(head.size(), line.size() - head.size() - tail.size());
    return number.find_first_not_of("0123456789") == std::string::npos;
}

#ifdef GPUMEM_WITH_FAKE
// Matches any argument value in an expected call.
const uintptr_t kAny = ~uintptr_t(0) - 0x5a5a;

template <class T>
uintptr_t A(T v) {
    return uintptr_t(v);
}

struct Call {
    std::string fn;
    std::vector<uintptr_t> args;
    int result = 0;
};

inline std::string show(const Call& c) {
    std::string s = c.fn + "(";
    for (size_t i = 0; i < c.args.size(); ++i) {
        if (i) s += ", ";
        s += c.args[i] == kAny ? std::string("*") : std::to_string(c.args[i]);
    }
    return s + ") = " + std::to_string(c.result);
}

// The fake's log; without the driver's text look-ups unless asked.
inline std::vector<Call> calls(bool withDriver = false) {
    std::vector<Call> out;
    size_t n = fakecuda_call_count();
    for (size_t i = 0; i < n; ++i) {
        fakecuda_call c;
        if (fakecuda_call_get(i, &c) != 0) break;
        if (!withDriver && std::string(c.fn) == "cuGetErrorString") continue;
        out.push_back(Call{c.fn, std::vector<uintptr_t>(c.arg, c.arg + c.nargs), c.result});
    }
    return out;
}

// The log as text, an expected argument kAny taking the logged value.
inline std::vector<std::string> shown(const std::vector<Call>& got, const std::vector<Call>& want) {
    std::vector<std::string> out;
    for (size_t i = 0; i < got.size(); ++i) {
        Call c = got[i];
        if (i < want.size()) {
            for (size_t a = 0; a < c.args.size() && a < want[i].args.size(); ++a)
                if (want[i].args[a] == kAny) c.args[a] = kAny;
        }
        out.push_back(show(c));
    }
    return out;
}

inline std::vector<std::string> shown(const std::vector<Call>& want) {
    std::vector<std::string> out;
    for (const Call& c : want) out.push_back(show(c));
    return out;
}

// A fresh fake for each test, left empty afterwards.
class FakeCuda : public ::testing::Test {
protected:
    void SetUp() override { fakecuda_reset(); }
    void TearDown() override {
        EXPECT_EQ(fakecuda_live_blocks(0), 0u) << "device blocks left";
        EXPECT_EQ(fakecuda_live_blocks(1), 0u) << "host blocks left";
        EXPECT_EQ(fakecuda_live_streams(), 0u) << "streams left";
        fakecuda_reset();
    }
};
#endif

}  // namespace gputest
