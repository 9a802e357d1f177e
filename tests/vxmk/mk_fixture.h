// Loads the stand-in kernel image as the bootstrap does (dlopen), boots it
// with a hand-made boot record and a recording handle manager, and shuts it
// down after the test, checking that nothing the kernel made is left.
#pragma once

#include <dlfcn.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testext.h"
#include "vxstandin.h"
#include "vx/vx.h"

namespace mktest {

inline std::string lib(const std::string& file) { return std::string(VX_TEST_LIB_DIR) + "/" + file; }

inline const VXChar* V(const char32_t* s) { return reinterpret_cast<const VXChar*>(s); }

inline size_t vlen(const char32_t* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

inline std::string utf8(const VXChar* s, size_t n) {
    std::string r;
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = s[i];
        if (c < 0x80) {
            r += char(c);
        } else if (c < 0x800) {
            r += char(0xC0 | (c >> 6));
            r += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            r += char(0xE0 | (c >> 12));
            r += char(0x80 | ((c >> 6) & 0x3F));
            r += char(0x80 | (c & 0x3F));
        } else {
            r += char(0xF0 | (c >> 18));
            r += char(0x80 | ((c >> 12) & 0x3F));
            r += char(0x80 | ((c >> 6) & 0x3F));
            r += char(0x80 | (c & 0x3F));
        }
    }
    return r;
}

// The handle manager's record: every call, in order (null for a pop).
inline std::vector<VXHndlp>& managerCalls() {
    static std::vector<VXHndlp> calls;
    return calls;
}

inline int recordingManager(VXHndlp h) {
    managerCalls().push_back(h);
    return 0;
}

inline vxzBootInfo* newBootOptions() {
    vxzBootInfo* bi = static_cast<vxzBootInfo*>(calloc(1, sizeof(vxzBootInfo)));
    char** texts[] = {&bi->image, &bi->pre_paths, &bi->install_paths, &bi->commandline_paths,
                      &bi->users_paths, &bi->post_paths, &bi->options, &bi->qorroot, &bi->altqorroot};
    for (char** t : texts) *t = strdup("");
    return bi;
}

// One loaded kernel image.
struct Image {
    void* dl = nullptr;
    vxstandin_api api{};

    explicit Image(const char* file = "vxmk.so") {
        dl = dlopen(lib(file).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (dl && vxstandin_bind(dl, &api) != 0) {
            dlclose(dl);
            dl = nullptr;
        }
        if (dl) api.reset();  // the image may still be loaded from an earlier test
    }
    // The kernel image stays loaded: the process ends with the test.
    long liveTotal() const { return api.live_total(); }
};

struct BootResult {
    VXHndlp h = nullptr;
    std::string error;
    VXStrSize errorL = 0;
    vxzBootInfo* options = nullptr;  // ours again when the boot failed
};

inline BootResult bootImage(Image& img) {
    BootResult r;
    SKBoot_info info{};
    info.handle = img.dl;
    info.boot_options = r.options = newBootOptions();
    char err[256] = "";
    VXStrSize errL = sizeof err;
    const char* words[] = {"prog", "-set", "unknown", "word"};
    r.h = img.api.boot(4, reinterpret_cast<VXargvT**>(const_cast<char**>(words)), err, &errL, &info,
                       recordingManager, nullptr, 0);
    r.error = err;
    r.errorL = errL;
    if (!r.h) {
        vxzBootInfoFree(r.options);
        r.options = nullptr;
    }
    return r;
}

inline void* shutdown(VXHndlp h) {
    void* slot = nullptr;
    EXPECT_EQ(h->sk->new_destroy(h, recordingManager, &slot), VX_OK);
    return slot;
}

inline void expectNothingLive(const vxstandin_api& api) {
    for (int k = 0; k < VXSI_KIND_COUNT; ++k) EXPECT_EQ(api.live(k), 0) << api.kind_name(k);
}

// A booted kernel (without NLS, extensions from the build's lib directory)
// for the duration of one test.
class Booted : public ::testing::Test {
protected:
    Image img;
    VXHndlp h = nullptr;
    vxmktest_log log{};

    void SetUp() override {
        ASSERT_NE(img.dl, nullptr) << dlerror();
        img.api.reset();
        img.api.no_nls(1);
        setenv("VX_PATHLIST", VX_TEST_LIB_DIR, 1);
        char p[32];
        snprintf(p, sizeof p, "%p", static_cast<void*>(&log));
        setenv("VXMKTEST_LOG", p, 1);
        BootResult r = bootImage(img);
        ASSERT_NE(r.h, nullptr) << r.error;
        h = r.h;
    }

    void TearDown() override {
        if (!h) return;
        img.api.reset();
        EXPECT_EQ(shutdown(h), img.dl);
        expectNothingLive(img.api);
    }

    VXPoolh pool(const char* name = "test pool") { return h->poolCreate(h, nullptr, nullptr, name); }

    VXEventh event(bool posted = false) {
        VXEventCreateParms_S p{};
        p.postIt = posted;
        return h->eventCreate(h, &p, nullptr, "test event");
    }

    // A journal writing to a recorder; both released by the caller.
    VXJnlh recordingJournal(VXIOh* rec, VXSeverity minSeverity = VXSeverityNull) {
        *rec = img.api.recorder_create("recorder");
        VXJnlCreateParms_S p{};
        p.store = *rec;
        p.minSeverity = minSeverity;
        return h->jnlCreate(h, &p, nullptr, "test journal");
    }

    std::vector<std::pair<std::string, int>> lines(VXIOh rec) {
        std::vector<std::pair<std::string, int>> out;
        size_t n = img.api.recorder_count(rec);
        for (size_t i = 0; i < n; ++i) {
            char buf[1024];
            int sev = -1;
            img.api.recorder_line(rec, i, buf, sizeof buf, &sev);
            out.emplace_back(buf, sev);
        }
        return out;
    }

    // Formats through the host part's FormatBuffV into `cap` characters.
    VXStatus formatInto(std::string* out, VXStrSize cap, VXStrSize* cnvL, const char32_t* fmt, ...) {
        std::vector<VXChar> buf(size_t(cap) + 1, 0xABCD);
        va_list ap;
        va_start(ap, fmt);
        VXStatus st = h->sk->skCommon.skzStubs.FormatBuffV(h, nullptr, V(fmt), 0, buf.data(), cap, cnvL,
                                                           nullptr, ap);
        va_end(ap);
        EXPECT_EQ(buf[size_t(cap)], 0xABCDu) << "written past the buffer";
        size_t n = size_t(*cnvL < cap ? *cnvL : cap);
        *out = utf8(buf.data(), n);
        return st;
    }
};

}  // namespace mktest
