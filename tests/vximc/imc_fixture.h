// A booted stand-in kernel (with its NLS extension) for the GPU compiler's
// tests: the build's library directory is the extension search path, so
// loadExtension finds vxcudajit.so, vxioe.so and vxels.so there. The
// fixture holds one reference on vxioe and vxels so their test controls
// stay bound, sets this program's Exported_VXHandle for the routines it
// calls directly, and checks after the test that the kernel's live-object
// counters are back where they were.
#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <ftw.h>
#include <string.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imc_internal.h"
#include "imc_msgcat.h"
#include "mk_fixture.h"
#include "recording_jnl.h"
#include "vxhost/vxhandle.h"
#include "vxioe_standin.h"
#include "vxtest.h"

namespace imctest {

using vxtest::A;

// The process-launch stand-in's controls.
struct ElsApi {
    void (*refuse_next_launch)(VXStatus) = nullptr;
    long (*launches)(void) = nullptr;
    void (*reset)(void) = nullptr;
};

inline int bindEls(void* dl, ElsApi* api) {
    *(void**)&api->refuse_next_launch = dlsym(dl, "vxelstest_refuse_next_launch");
    *(void**)&api->launches = dlsym(dl, "vxelstest_launches");
    *(void**)&api->reset = dlsym(dl, "vxelstest_reset");
    return api->refuse_next_launch && api->launches && api->reset ? 0 : 1;
}

inline std::string fakeCompiler() { return std::string(VX_TEST_BIN_DIR) + "/vximc_fake_nvcc"; }
inline std::string testLibrary() { return std::string(VX_TEST_LIB_DIR) + "/vximctest/vximc_testlib.so"; }

inline bool present(const std::string& path) {
    struct stat sb;
    return lstat(path.c_str(), &sb) == 0;
}

inline std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void removeTree(const std::string& path) {
    nftw(path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

// Names in a directory (not "." and ".."), sorted.
inline std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A scratch directory of the test's own, removed with the fixture.
inline std::string scratchDir() {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/vximc-test-XXXXXX";
    if (!mkdtemp(&tmpl[0])) return std::string();
    return tmpl;
}

// Kernel text of a UTF-8 string.
inline std::vector<VXChar> K(const std::string& s) {
    std::vector<VXChar> out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        VXChar c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (size_t k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(c);
        i += n;
    }
    return out;
}

class JitKernel : public ::testing::Test {
protected:
    mktest::Image img;
    VXHndlp h = nullptr;
    VX_EXT_S* ioeRef = nullptr;
    VX_EXT_S* elsRef = nullptr;
    void* ioeDl = nullptr;
    void* elsDl = nullptr;
    vxioe_standin_api ioe{};
    ElsApi els{};
    std::vector<long> before;
    std::vector<std::string> scratch;

    // false: the test loads (or refuses) vxioe and vxels itself, and has
    // no stand-in controls
    virtual bool holdStandins() const { return true; }

    void SetUp() override { up(); }
    void TearDown() override {
        down();
        for (const std::string& d : scratch) removeTree(d);
    }

    void up() {
        ASSERT_NE(img.dl, nullptr) << dlerror();
        img.api.reset();
        setenv("VX_PATHLIST", VX_TEST_LIB_DIR, 1);
        mktest::BootResult r = mktest::bootImage(img);
        ASSERT_NE(r.h, nullptr) << r.error;
        h = r.h;
        ASSERT_NE(h->vxnls, nullptr) << "the kernel booted without its NLS extension";
        Exported_VXHandle = h;
        // the rows the kernel's loader reads from vxcudajit.so, for this
        // program's own copy of the extension
        ASSERT_EQ(h->msgRegister(h, &vxcudajitMsgCatalogue), VX_OK);
        if (holdStandins()) {
            ioeRef = load("vxioe");
            elsRef = load("vxels");
            ASSERT_NE(ioeRef, nullptr);
            ASSERT_NE(elsRef, nullptr);
            ioeDl = dlopen(mktest::lib("vxioe.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
            elsDl = dlopen(mktest::lib("vxels.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
            ASSERT_NE(ioeDl, nullptr);
            ASSERT_NE(elsDl, nullptr);
            ASSERT_EQ(vxioe_standin_bind(ioeDl, &ioe), 0);
            ASSERT_EQ(bindEls(elsDl, &els), 0);
            ioe.reset();
            els.reset();
        }
        before.clear();
        for (int k = 0; k < VXSI_KIND_COUNT; ++k) before.push_back(img.api.live(k));
    }

    // Checks the counters, releases what the fixture holds and shuts the
    // kernel down; up() boots a fresh one.
    void down() {
        if (!h) return;
        for (size_t k = 0; k < before.size(); ++k)
            EXPECT_EQ(img.api.live(int(k)), before[k]) << "live " << img.api.kind_name(int(k));
        img.api.reset();
        if (ioeDl) {
            ioe.reset();
            dlclose(ioeDl);
        }
        if (elsDl) {
            els.reset();
            dlclose(elsDl);
        }
        if (ioeRef) VX_DESTROY(ioeRef);
        if (elsRef) VX_DESTROY(elsRef);
        ioeDl = elsDl = nullptr;
        ioeRef = elsRef = nullptr;
        Exported_VXHandle = nullptr;
        EXPECT_EQ(mktest::shutdown(h), img.dl);
        mktest::expectNothingLive(img.api);
        h = nullptr;
    }

    VX_EXT_S* load(const std::string& name, VXJnlh jnl = nullptr) {
        std::vector<VXChar> n = A(name);
        return h->loadExtension(h, n.data(), VXStrSize(n.size()), jnl);
    }

    std::string scratchDirectory() {
        std::string d = scratchDir();
        EXPECT_FALSE(d.empty());
        scratch.push_back(d);
        return d;
    }

    // Sets a kernel name to text (VXNameString).
    void setName(const std::string& name, const std::string& value) {
        std::vector<VXChar> n = A(name), v = K(value);
        ASSERT_EQ(h->nameSet(h, n.data(), VXStrSize(n.size()), 1, VXNameString, v.data(), v.size() * 4, nullptr, 0),
                  VX_OK);
    }

    // Both installation names set, CUDA.NVCC to `compiler`.
    void useCompiler(const std::string& compiler) {
        setName("CUDA.NVCC", compiler);
        std::vector<VXChar> n = A("CUDA.LIBCUDART");
        ASSERT_EQ(h->nameSet(h, n.data(), 14, 1, VXNameUserDefined, "libcudart.so", 13, nullptr, 0), VX_OK);
    }
};

}  // namespace imctest
