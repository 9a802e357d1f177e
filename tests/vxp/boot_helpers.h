// Helpers of the boot tests: temporary directories with copies of the fake
// images, a clean boot environment, stdout capture, word lists, children.
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vx/vx.h"
#include "vxtest.h"

namespace vxptest {

namespace fs = std::filesystem;

inline std::string libPath(const std::string& name) { return std::string(VX_TEST_LIB_DIR) + "/" + name; }

#ifdef VX_TEST_LIBPYTHON
// The module is an extension of the interpreter: loaded outside one, it
// takes the interpreter's symbols from the interpreter's library, loaded
// here once and globally (the interpreter is never started).
inline void interpreterSymbols() {
    static void* lib = dlopen(VX_TEST_LIBPYTHON, RTLD_NOW | RTLD_GLOBAL);
    (void)lib;
}
#endif

// A directory under /tmp, private to the test, removed with everything in it.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/vxpXXXXXX";
        char* p = mkdtemp(tmpl);
        if (p) path_ = p;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string sub(const std::string& rel) const { return path_ + "/" + rel; }
    // A sub-directory (parents included).
    std::string dir(const std::string& rel) const {
        std::string p = sub(rel);
        fs::create_directories(p);
        return p;
    }

private:
    std::string path_;
};

inline void copyFile(const std::string& from, const std::string& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every variable the boot reads or writes, plus the fakes' controls.
inline const std::vector<std::string>& bootVariables() {
    static const std::vector<std::string> v = {
        "VXPATH", "CMDLINE_VXPATH", "PRE_VXPATH", "POST_VXPATH", "VXMK", "VXMKNAME", "VXDEBUG",
        "VXDEFV", "WHICHVX", "QORV9_OPTIONS", "VX_PATHLIST", "QORROOT", "VX_Default_Options",
        "VX_RTRACE_ON", "VX_CMDLINE_OPTIONS", "VXPHAT", "VX_OPTIONS", "VXCONFIG", "ELSLOG",
        "ELSDEBUG", "ELSOPT", "FAKEVXMK_FAIL", "FAKEDEF_INSTALL", "FAKEDEF_OPTIONS", "FAKEDEF_ROOT",
        "VXSTANDIN_FAIL_BOOT", "VXSTANDIN_NO_NLS", "VXSTANDIN_NO_BOOTTHREAD"};
    return v;
}

// Starts and ends with none of the boot's variables set.
class CleanEnv {
public:
    CleanEnv() { clear(); }
    ~CleanEnv() { clear(); }
    static void clear() {
        for (const auto& n : bootVariables()) unsetenv(n.c_str());
    }
};

inline std::string env(const char* name) {
    const char* v = getenv(name);
    return v ? v : "<unset>";
}

using vxtest::StdoutCapture;

// A word list in the form the boot takes; the texts live as long as it.
class Words {
public:
    Words(std::initializer_list<std::string> w) : texts_(w) { build(); }
    explicit Words(std::vector<std::string> w) : texts_(std::move(w)) { build(); }
    VXargvT** argv() { return ptrs_.data(); }
    char** chars() { return reinterpret_cast<char**>(ptrs_.data()); }
    size_t size() const { return texts_.size(); }

private:
    void build() {
        for (auto& t : texts_) ptrs_.push_back(reinterpret_cast<VXargvT*>(&t[0]));
        ptrs_.push_back(nullptr);
    }
    std::vector<std::string> texts_;
    std::vector<VXargvT*> ptrs_;
};

// True when the library at `path` is still mapped into the process.
inline bool isLoaded(const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!h) return false;
    dlclose(h);
    return true;
}

// Runs `body` in a child process (fresh handle manager and environment
// changes that die with it); the child's failures fail the test.
template <class F>
void inChild(F body) {
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        body();
        fflush(stdout);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child failed, status " << status;
}

}  // namespace vxptest
