// Boots the stand-in kernel (without an NLS extension, or with the small
// one of fake_nls.c), loads the string extension by name and gives each
// test a pool. After the test the
// pool and the extension are released, the kernel's live objects must be
// back where they were before the load, and nothing may be live after the
// shut-down.
#pragma once

#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mk_fixture.h"
#include "vxext/vxstring.h"

namespace strtest {

// Kernel text of valid UTF-8.
inline std::vector<VXChar> K(const std::string& s) {
    std::vector<VXChar> out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        VXChar c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(c);
        i += n;
    }
    return out;
}

inline std::string U8(const VXChar* s, size_t n) { return mktest::utf8(s, n); }
inline std::string U8(const VXString* s) { return U8(s->stg, size_t(s->len)); }
inline std::string Bytes(const VXU8String* s) {
    return s->stg ? std::string(reinterpret_cast<const char*>(s->stg), size_t(s->len)) : std::string();
}
inline UTF8ConstStr B(const char* s) { return reinterpret_cast<UTF8ConstStr>(s); }

class StrTestBase : public ::testing::Test {
protected:
    mktest::Image img;
    VXHndlp h = nullptr;
    VXStringExth x = nullptr;
    VXPoolh pool = nullptr;
    long liveBefore = 0;

    void boot(bool withNls) {
        ASSERT_NE(img.dl, nullptr) << dlerror();
        img.api.reset();
        img.api.no_nls(withNls ? 0 : 1);
        // the fake NLS extension's directory comes first
        setenv("VX_PATHLIST", withNls ? VX_TEST_LIB_DIR "/vxstringtest:" VX_TEST_LIB_DIR : VX_TEST_LIB_DIR, 1);
        mktest::BootResult r = mktest::bootImage(img);
        ASSERT_NE(r.h, nullptr) << r.error;
        h = r.h;
        ASSERT_EQ(h->vxnls != nullptr, withNls);
        liveBefore = img.api.live_total();
        static const VXChar name[] = {'v', 'x', 's', 't', 'r', 'i', 'n', 'g'};
        x = reinterpret_cast<VXStringExth>(h->loadExtension(h, name, 8, nullptr));
        ASSERT_NE(x, nullptr);
        pool = h->poolCreate(h, nullptr, nullptr, "string test pool");
        ASSERT_NE(pool, nullptr);
    }

    void TearDown() override {
        if (pool) {
            EXPECT_EQ(VX_DESTROY(pool), VX_OK);
        }
        if (x) {
            EXPECT_EQ(VX_DESTROY(x), VX_OK);
        }
        if (h) {
            EXPECT_EQ(img.api.live_total(), liveBefore) << "the extension left kernel objects behind";
            img.api.reset();
            EXPECT_EQ(mktest::shutdown(h), img.dl);
            mktest::expectNothingLive(img.api);
        }
    }

    // Blocks the test pool holds now.
    VXMemSize blocks() {
        VX_POOL_INFO_S info{};
        EXPECT_EQ(pool->poolInfo(pool, &info), VX_OK);
        return info.number_containers;
    }

    VXString* text(const std::string& utf8) {
        std::vector<VXChar> t = K(utf8);
        VXStatus st = -1;
        VXString* s = x->stringCreate(x, pool, t.data(), VXStrSize(t.size()), &st);
        EXPECT_EQ(st, VX_OK);
        return s;
    }

    // A byte string owning a copy of b.
    VXU8String* bytes(const std::string& b) {
        VXU8String* s = nullptr;
        EXPECT_EQ(x->u8StringCreate(x, &s, pool, B(b.c_str()), int64_t(b.size()), 0), VX_OK);
        return s;
    }
};

class StrTest : public StrTestBase {
protected:
    void SetUp() override { boot(false); }
};

class StrNlsTest : public StrTestBase {
protected:
    void SetUp() override { boot(true); }
};

}  // namespace strtest
