// Small helpers shared by the test suites.
#pragma once
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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

// Waits (bounded, polling every stepMs) until the condition holds; false
// on time-out.
inline bool eventually(const std::function<bool()>& cond, int ms = 5000, int stepMs = 2) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return true;
}

// Seconds since a moment of the steady clock, for messages and bounds.
inline double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The names an image defines in its dynamic symbol table, as
// `nm -D --defined-only` lists them; a non-empty `kinds` keeps only the
// symbols of those nm type letters ("T": code).
inline std::set<std::string> exportedNames(const std::string& path, const std::string& kinds = "") {
    const std::string cmd = "nm -D --defined-only " + path;
    std::set<std::string> names;
    FILE* p = popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr) << cmd;
    if (!p) return names;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        std::istringstream words(line);
        std::string addr, kind, name;
        if (words >> addr >> kind >> name && (kinds.empty() || kinds.find(kind) != std::string::npos))
            names.insert(name);
    }
    EXPECT_EQ(pclose(p), 0) << cmd;
    return names;
}

// What the code run between start() and stop() wrote to a descriptor (1
// or 2), kept in a scratch file. The destructor puts the descriptor back
// when stop() was not reached, so a failed assertion in between does not
// leave the rest of the test writing into the file.
class DescriptorCapture {
public:
    explicit DescriptorCapture(int fd) : fd_(fd) {}
    DescriptorCapture(const DescriptorCapture&) = delete;
    DescriptorCapture& operator=(const DescriptorCapture&) = delete;
    ~DescriptorCapture() { stop(); }

    void start() {
        stop();
        fflush(nullptr);
        saved_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        file_ = tmpfile();
        if (saved_ >= 0 && file_) dup2(fileno(file_), fd_);
    }
    // What was written since start(); the descriptor is back in place.
    std::string stop() {
        std::string out;
        if (saved_ < 0 && !file_) return out;
        fflush(nullptr);
        if (saved_ >= 0) {
            dup2(saved_, fd_);
            close(saved_);
            saved_ = -1;
        }
        if (file_) {
            rewind(file_);
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
            fclose(file_);
            file_ = nullptr;
        }
        return out;
    }

private:
    int fd_;
    int saved_ = -1;
    FILE* file_ = nullptr;
};

struct StdoutCapture : DescriptorCapture {
    StdoutCapture() : DescriptorCapture(1) {}
};

struct StderrCapture : DescriptorCapture {
    StderrCapture() : DescriptorCapture(2) {}
};

}  // namespace vxtest
