// Boots the stand-in kernel, loads the file extension by name and gives
// each test a scratch directory of its own. After the test the extension
// is released, the kernel's live objects must be back where they were
// before the load, and nothing may be live after the shut-down.
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mk_fixture.h"
#include "vxext/vxioe.h"

namespace ioetest {

// Kernel text of valid UTF-8.
inline std::vector<VXChar> K(const std::string& s) {
    // Decodes UTF-8 into one VXChar per character. The input must be valid UTF-8: continuation
    // bytes are not checked, and a sequence cut short at the end would read past the string.
    std::vector<VXChar> out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        // The lead byte sets the sequence length; for instance a lead byte from 0xC0 to 0xDF gives
        // n = 2, its low 5 bits, then 6 bits from the next byte.
        size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        VXChar c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(c);
        i += n;
    }
    return out;
}

// The reverse of K: n kernel characters back to UTF-8.
inline std::string U8(const VXChar* s, size_t n) { return mktest::utf8(s, n); }

inline void writeFile(const std::string& path, const std::string& bytes) {
    // Binary with truncation, so the file holds exactly the given bytes, none left from before.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

inline std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // Reads the whole file as bytes; a file that cannot be opened yields an empty string.
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline bool present(const std::string& path) {
    struct stat sb;
    // lstat does not follow links, so a link counts as present even when it dangles.
    return lstat(path.c_str(), &sb) == 0;
}

inline void removeTree(const std::string& path) {
    // FTW_DEPTH visits a directory's entries before the directory itself, so each directory is
    // empty when it is removed; FTW_PHYS removes links and never walks into their targets; 16 caps
    // the descriptors nftw keeps open.
    nftw(path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

class IoeTest : public ::testing::Test {
protected:
    mktest::Image img;
    VXHndlp h = nullptr;
    VXIOEExth x = nullptr;
    // Live kernel objects after boot and before the extension loads; TearDown demands the same
    // count once the extension is gone.
    long liveBefore = 0;
    std::string dir;  // scratch directory, removed after the test

    void SetUp() override {
        // A null library handle means the image failed to load, and dlerror says why.
        ASSERT_NE(img.dl, nullptr) << dlerror();
        img.api.reset();
        img.api.no_nls(1);
        setenv("VX_PATHLIST", VX_TEST_LIB_DIR, 1);
        mktest::BootResult r = mktest::bootImage(img);
        ASSERT_NE(r.h, nullptr) << r.error;
        h = r.h;
        // Taken after boot and before the load, so only objects made through the extension can
        // move the count.
        liveBefore = img.api.live_total();
        // Five characters with no terminator, matching the length 5 passed to loadExtension.
        static const VXChar name[] = {'v', 'x', 'i', 'o', 'e'};
        x = reinterpret_cast<VXIOEExth>(h->loadExtension(h, name, 5, nullptr));
        ASSERT_NE(x, nullptr);
        const char* tmp = getenv("TMPDIR");
        // An absolute TMPDIR is used, anything else falls back to "/tmp"; mkdtemp replaces the six
        // X's in place, so the string is passed as a writable buffer.
        std::string tmpl = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/vxioe-test-XXXXXX";
        ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
        dir = tmpl;
    }

    void TearDown() override {
        if (x) {
            // The extension is released first, so its objects are gone before the count is
            // compared.
            EXPECT_EQ(VX_DESTROY(x), VX_OK);
        }
        if (h) {
            EXPECT_EQ(img.api.live_total(), liveBefore) << "the extension left kernel objects behind";
            img.api.reset();
            EXPECT_EQ(mktest::shutdown(h), img.dl);
            mktest::expectNothingLive(img.api);
        }
        // Runs last; dir is empty when SetUp stopped before mkdtemp, and then there is nothing to
        // remove.
        if (!dir.empty()) removeTree(dir);
    }

    std::string path(const std::string& leaf) const { return dir + "/" + leaf; }

    static VXIOEOpenParms_S openParms(uint32_t mode, uint32_t recfm, NLScei enc = 0) {
        // The device is left zeroed; the open tests show that a zeroed device and the disk device
        // spelled out are both accepted.
        VXIOEOpenParms_S p{};
        p.mode = mode;
        p.ap = VXIOEAccessSequential;
        p.recfm = recfm;
        p.encoding = enc;
        return p;
    }

    VXIOEh open(const std::string& file, const VXIOEOpenParms_S& p, VXStatus* st, VXIOE_PARMS_S* parms = nullptr,
                VXJnlh jnl = nullptr, const void* fileType = nullptr) {
        std::vector<VXChar> w = K(file);
        // The stream is always named "test stream", which StreamRead checks through hdr.name.
        return x->openStream(x, w.data(), VXStrSize(w.size()), &p, fileType, jnl, "test stream", st, parms);
    }

    VXStatus makeDir(const std::string& d, VXIOE_PARMS_S* parms = nullptr) {
        std::vector<VXChar> w = K(d);
        return x->makeDir(x, w.data(), VXStrSize(w.size()), parms);
    }

    VXStatus exist(const std::string& p, VXIOE_PARMS_S* parms = nullptr) {
        std::vector<VXChar> w = K(p);
        return x->exist(x, w.data(), VXStrSize(w.size()), parms);
    }

    VXStatus remove(const std::string& p, VXFlags flags, VXIOE_PARMS_S* parms = nullptr) {
        std::vector<VXChar> w = K(p);
        return x->remove(x, w.data(), VXStrSize(w.size()), flags, parms);
    }

    // A journal writing to a recorder; both released by the caller.
    VXJnlh recordingJournal(VXIOh* rec) {
        *rec = img.api.recorder_create("recorder");
        // Only the store is set, so the journal writes into the recorder and every other creation
        // field stays zero.
        VXJnlCreateParms_S p{};
        p.store = *rec;
        return h->jnlCreate(h, &p, nullptr, "test journal");
    }

    std::vector<std::pair<std::string, int>> lines(VXIOh rec) {
        std::vector<std::pair<std::string, int>> out;
        for (size_t i = 0, n = img.api.recorder_count(rec); i < n; ++i) {
            char buf[1024];
            // Starts at -1, so a line whose severity was never set shows up as -1.
            int sev = -1;
            img.api.recorder_line(rec, i, buf, sizeof buf, &sev);
            out.emplace_back(buf, sev);
        }
        return out;
    }
};

}  // namespace ioetest
