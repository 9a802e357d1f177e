// The client's start-up run once per process (InitializeVX boots the
// stand-in kernel through the bootstrap), the kernel's test controls bound
// from the image it loaded, a recording stream writer in place of the
// interpreter's streams, and a capture of the process's standard error.
// Every test leaves the kernel's live-object counters as it found them.
#pragma once

#include <dlfcn.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kiv_internal.h"
#include "vxhost/vxbootapi.h"
#include "vxhost/vxhandle.h"
#include "vxstandin.h"
#include "vxtest.h"

namespace kivtest {

inline std::string lib(const std::string& file) { return std::string(VX_TEST_LIB_DIR) + "/" + file; }

// The stand-in kernel's controls, from the image the bootstrap loaded (the
// reference taken here keeps it mapped across shut-downs).
inline vxstandin_api& standin() {
    static vxstandin_api api{};
    static bool bound = false;
    if (!bound) {
        void* dl = dlopen(lib("vxmk.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (dl && vxstandin_bind(dl, &api) == 0) bound = true;
    }
    return api;
}

// What the devices handed to their streams, line by line.
struct Streams {
    std::vector<std::pair<KIVStream, std::string>> lines;

    static void write(void* ctx, KIVStream stream, const char* text, size_t textL) {
        static_cast<Streams*>(ctx)->lines.emplace_back(stream, std::string(text, textL));
    }
    std::string all(KIVStream s) const {
        std::string r;
        for (const auto& l : lines)
            if (l.first == s) r += l.second;
        return r;
    }
    std::string out() const { return all(KIV_STREAM_STDOUT); }
    std::string err() const { return all(KIV_STREAM_STDERR); }
    void clear() { lines.clear(); }
};

// What `fn` wrote to the process's standard error.
template <class F>
std::string stderrOf(F fn) {
    vxtest::StderrCapture c;
    c.start();
    fn();
    return c.stop();
}

class Kiv : public ::testing::Test {
protected:
    VXHndlp h = nullptr;
    Streams streams;
    std::vector<long> before;

    void SetUp() override {
        h = InitializeVX(nullptr);
        ASSERT_NE(h, nullptr) << "the client did not start";
        ASSERT_NE(standin().reset, nullptr) << "the kernel's controls are not bound";
        standin().reset();
        // the thread's temporary pool exists before counting: the kernel
        // keeps it once given back
        VXPoolh warm = h->xmsPopPool(h);
        ASSERT_NE(warm, nullptr);
        ASSERT_EQ(h->xmsPushPool(h, warm, 0), VX_OK);
        kivSetStreamWriter(&Streams::write, &streams);
        for (int k = 0; k < VXSI_KIND_COUNT; ++k) before.push_back(standin().live(k));
    }

    void TearDown() override {
        kivSetStreamWriter(nullptr, nullptr);
        if (!h) return;
        standin().reset();
        for (int k = 0; k < VXSI_KIND_COUNT && size_t(k) < before.size(); ++k)
            EXPECT_EQ(standin().live(k), before[size_t(k)]) << standin().kind_name(k);
    }

    VXPoolh pool(const char* name = "test pool") { return h->poolCreate(h, nullptr, nullptr, name); }

    // A journal writing through a recorder; both released by the caller.
    VXJnlh recordingJournal(VXIOh* rec, VXLocaleh locale = nullptr) {
        *rec = standin().recorder_create("recorder");
        VXJnlCreateParms_S p{};
        p.store = *rec;
        p.locale = locale;
        return h->jnlCreate(h, &p, nullptr, "test journal");
    }

    // The live counters against those at the start of the test.
    void expectNothingLeft(const char* when) {
        for (int k = 0; k < VXSI_KIND_COUNT; ++k)
            EXPECT_EQ(standin().live(k), before[size_t(k)]) << standin().kind_name(k) << " " << when;
    }
};

}  // namespace kivtest
