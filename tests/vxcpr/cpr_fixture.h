// Boots the stand-in kernel with its NLS extension (the library's
// pipelines, measuring operation and locale), hands the kernel to the
// library through Exported_VXHandle and gives each test a pool. After the
// test the kernel's live objects must be back where they were before.
#pragma once

#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mk_fixture.h"
#include "vxcpr/vxcpr.h"
#include "vxhost/vxhandle.h"

namespace cprtest {

inline std::vector<VXChar> K(const std::u32string& s) { return std::vector<VXChar>(s.begin(), s.end()); }
inline const VXChar* V(const char32_t* s) { return reinterpret_cast<const VXChar*>(s); }

class CprTest : public ::testing::Test {
protected:
    mktest::Image img;
    VXHndlp h = nullptr;
    VXPoolh pool = nullptr;
    long liveBefore = 0;

    void SetUp() override {
        ASSERT_NE(img.dl, nullptr) << dlerror();
        img.api.reset();
        setenv("VX_PATHLIST", VX_TEST_LIB_DIR, 1);
        mktest::BootResult r = mktest::bootImage(img);
        ASSERT_NE(r.h, nullptr) << r.error;
        h = r.h;
        ASSERT_NE(h->vxnls, nullptr) << "the kernel did not load vxnls.so";
        Exported_VXHandle = h;
        // the thread's temporary pool exists before counting: the kernel
        // keeps it once given back (a wide floating field takes it)
        VXPoolh warm = h->xmsPopPool(h);
        ASSERT_NE(warm, nullptr);
        ASSERT_EQ(h->xmsPushPool(h, warm, 0), VX_OK);
        liveBefore = img.api.live_total();
        pool = h->poolCreate(h, nullptr, nullptr, "cpr test pool");
        ASSERT_NE(pool, nullptr);
    }

    void TearDown() override {
        img.api.reset();
        if (pool) {
            EXPECT_EQ(VX_DESTROY(pool), VX_OK);
        }
        if (!h) return;
        EXPECT_EQ(img.api.live_total(), liveBefore) << "the library left kernel objects behind";
        Exported_VXHandle = nullptr;
        EXPECT_EQ(mktest::shutdown(h), img.dl);
        mktest::expectNothingLive(img.api);
    }

    // Blocks the test pool holds now.
    VXMemSize blocks() {
        VX_POOL_INFO_S info{};
        EXPECT_EQ(pool->poolInfo(pool, &info), VX_OK);
        return info.number_containers;
    }

    // Arms a failure of the n-th pool allocation from now.
    void failAlloc(long n) { img.api.fail_nth(VXSI_BLOCK, n); }
    void disarm() { img.api.fail_nth(VXSI_BLOCK, 0); }
};

}  // namespace cprtest
