// Boots the stand-in kernel and loads value extensions by name, with a pool
// per test. After the test the pool must hold no more blocks than before
// (every object released), and the kernel's counters come back.
#pragma once

#include <string>
#include <vector>

#include "mk_fixture.h"
#include "vxext/vxarray.h"
#include "vxext/vxdictionary.h"
#include "vxext/vxinstance.h"
#include "vxext/vxstring.h"

namespace valtest {

// Decodes UTF-8 to code points by the lead byte: below 0x80 one byte, below 0xE0 two, below 0xF0
// three, otherwise four. The lead byte keeps its low 5, 4 or 3 bits and each following byte adds
// 6. For example, "é" (C3 A9) gives (3 << 6) | 0x29 = 0xE9. A zero is appended, so size() - 1 is
// the character count.
inline std::vector<VXChar> vx(const std::string& s) {
    std::vector<VXChar> v;
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        VXChar c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        v.push_back(c);
        i += n;
    }
    v.push_back(0);
    return v;
}

class Values : public mktest::Booted {
protected:
    VXPoolh pool = nullptr;
    VXMemSize blocksBefore = 0;
    std::vector<VX_EXT_S*> loaded;

    void SetUp() override {
        Booted::SetUp();
        if (HasFatalFailure()) return;
        pool = h->poolCreate(h, nullptr, nullptr, "value test pool");
        ASSERT_NE(pool, nullptr);
        // The baseline is taken once the pool exists. Every test must bring the block count back
        // to it.
        blocksBefore = blocks();
    }

    void TearDown() override {
        if (pool) {
            EXPECT_EQ(blocks(), blocksBefore) << "objects left in the pool";
            // The pool is checked and destroyed before the extensions, which are released in
            // reverse load order.
            EXPECT_EQ(VX_DESTROY(pool), VX_OK);
        }
        for (auto it = loaded.rbegin(); it != loaded.rend(); ++it) EXPECT_EQ(VX_DESTROY(*it), VX_OK);
        Booted::TearDown();
    }

    VX_EXT_S* load(const std::string& name) {
        // Widens each byte of the name into one character, so extension names must be ASCII.
        std::vector<VXChar> n(name.begin(), name.end());
        VX_EXT_S* e = h->loadExtension(h, n.data(), VXStrSize(n.size()), nullptr);
        EXPECT_NE(e, nullptr) << name;
        if (e) loaded.push_back(e);
        return e;
    }

    VXMemSize blocks() {
        VX_POOL_INFO_S info{};
        EXPECT_EQ(pool->poolInfo(pool, &info), VX_OK);
        return info.number_containers;
    }

    // Arms the kernel image to fail the n-th block allocation; disarm passes 0 instead.
    void failAlloc(long n) { img.api.fail_nth(VXSI_BLOCK, n); }
    void disarm() { img.api.fail_nth(VXSI_BLOCK, 0); }
};

inline std::string text(const VXString* s) { return mktest::utf8(s->stg, size_t(s->len)); }
inline std::string bytes(const VXU8String* s) { return std::string(reinterpret_cast<const char*>(s->stg), size_t(s->len)); }

}  // namespace valtest
