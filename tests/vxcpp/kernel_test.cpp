// The object support library against the stand-in kernel. This program
// defines and sets its own Exported_VXHandle, as the module that booted
// the kernel does; the library, which never sets its own, reads this one.
#include <gtest/gtest.h>

#include <vector>

#include "mk_fixture.h"
#include "vxcpp_test_util.h"

// C linkage and VX_EXPORT give this definition the name the library refers to. It stays null until
// SetUp stores the booted handle.
extern "C" VX_EXPORT VXHndlp Exported_VXHandle;
VXHndlp Exported_VXHandle = nullptr;

using namespace qor::vx;
using cpptest::str;
using cpptest::Thrown;
using cpptest::thrownBy;
using cpptest::U;

namespace {

// A booted kernel in this program's handle; every object the test made is
// released by its end.
class CppKernel : public mktest::Booted {
protected:
    // Live-object count of each kind at the end of SetUp, indexed by kind.
    std::vector<long> before;

    void SetUp() override {
        Booted::SetUp();
        // If booting failed fatally, the handle is not published and no counts are taken.
        if (HasFatalFailure()) return;
        Exported_VXHandle = h;
        for (int k = 0; k < VXSI_KIND_COUNT; ++k) before.push_back(img.api.live(k));
    }
    void TearDown() override {
        // Compares every kind against its count from SetUp, so an object a test leaves behind
        // fails that test and names its kind; this is skipped when no handle was booted.
        if (h) {
            for (int k = 0; k < VXSI_KIND_COUNT; ++k)
                EXPECT_EQ(img.api.live(k), before[size_t(k)]) << img.api.kind_name(k);
        }
        img.api.reset();
        // The global is cleared before the base teardown, so it does not outlive this test's
        // kernel.
        Exported_VXHandle = nullptr;
        Booted::TearDown();
    }
    // Objects of one kind made since SetUp, for example 1 when SetUp counted 3 and 4 are live now.
    long live(int kind) { return img.api.live(kind) - before[size_t(kind)]; }
};

TEST_F(CppKernel, PoolLivesWithTheObject) {
    {
        vxPool p(PoolCreateParms(), nullptr, U("K"));
        EXPECT_EQ(live(VXSI_POOL), 1);
        EXPECT_STREQ(reinterpret_cast<const char*>(p.getName()), "K");
        void* a = p.allocate(100, VXM_ZERO_FILL);
        void* b = p.allocate(10, 0);
        // reallocate may move the block, so b takes the returned address.
        b = p.reallocate(b, 1000, 0);
        VX_POOL_INFO_S info{};
        p.getInfo(info);
        // Two containers: block a and the reallocated b.
        EXPECT_EQ(info.number_containers, 2u);
        EXPECT_EQ(live(VXSI_BLOCK), 2);
        p.release(a);
        EXPECT_EQ(live(VXSI_BLOCK), 1);
        // reset gives back every block but keeps the pool itself, so the allocation after it still
        // works.
        p.reset();
        EXPECT_EQ(live(VXSI_BLOCK), 0);
        p.allocate(8, 0);
        EXPECT_GT(p.getRLMem(), 0u);
        // Whatever real memory the kernel reports, the answer never exceeds the maximum passed in.
        EXPECT_LE(p.guessHostFriendlyMemAvail(0, 1 << 20), VXMemSize(1 << 20));
    }
    EXPECT_EQ(live(VXSI_POOL), 0) << "the destructor destroys the pool with its blocks";
    EXPECT_EQ(live(VXSI_BLOCK), 0);
}

TEST_F(CppKernel, KernelFailuresAreThrown) {
    // Makes the first pool creation after this call fail; the null name shows as "<unnamed pool>"
    // in the description.
    img.api.fail_nth(VXSI_POOL, 1);
    Thrown c = thrownBy([] { vxPool p(PoolCreateParms(), nullptr, nullptr); });
    EXPECT_EQ(c.status, cpptest::kNoMem);
    EXPECT_EQ(c.desc, "<unnamed pool>: vxPool::vxPool(vxh,args,jnl,name)");

    vxPool p(PoolCreateParms(), nullptr, U("K"));
    vxPool other(PoolCreateParms(), nullptr, U("other"));
    img.api.fail_nth(VXSI_BLOCK, 1);
    Thrown a = thrownBy([&] { p.allocate(8, 0); });
    EXPECT_EQ(a.status, cpptest::kNoMem);
    EXPECT_EQ(a.desc, "K: vxPool::allocate(...)");
    img.api.fail_nth(VXSI_BLOCK, 1);
    // The nothrow form answers null where the throwing form would throw.
    EXPECT_EQ(p.allocate(8, 0, std::nothrow), nullptr);

    // a block of another pool is refused by this one, with the kernel's status
    void* foreign = other.allocate(8, 0);
    // The kernel refuses a block of another pool. The block stays with other and is released there
    // afterwards, so the teardown count still matches.
    Thrown r = thrownBy([&] { p.release(foreign); });
    EXPECT_EQ(r.status, VXSTS_INVALID);
    EXPECT_EQ(r.desc, "K: vxPool::release(...)");
    other.release(foreign);
}

TEST_F(CppKernel, StringsInAKernelPoolGiveEveryBlockBack) {
    vxPool p(PoolCreateParms(), nullptr, U("strings"));
    {
        // The text is too long for the string's in-object storage, so it needs a block. The copy t
        // gets its own block, and growing t by append moves it into a new block, leaving two live.
        utf8_pool_string s = to_utf8_pool_string(p.getVXPool(), U("a text that needs a block of its own"), 0);
        utf8_pool_string t = s;
        t.append(s);
        EXPECT_EQ(live(VXSI_BLOCK), 2);
        UTF8ByteLength n = 0;
        // utf8dup makes a third block, which is given back directly through the handle's generic
        // release.
        UTF8Str d = utf8dup(p.getVXPool(), t, &n);
        EXPECT_EQ(n, t.size());
        EXPECT_EQ(str(d, n), str(t));
        EXPECT_EQ(live(VXSI_BLOCK), 3);
        EXPECT_EQ(h->vxmGenericRlse(d), VX_OK);

        img.api.fail_nth(VXSI_BLOCK, 1);
        int status = 0;
        // The status form answers null, writes kNoMem into status and sets the length to 0.
        EXPECT_EQ(utf8dup(status, p.getVXPool(), U("x"), 1, &n), nullptr);
        EXPECT_EQ(status, cpptest::kNoMem);
        EXPECT_EQ(n, 0u);
        img.api.fail_nth(VXSI_BLOCK, 1);
        // The appended copy of t would need a new block, and that allocation is the armed failure,
        // so the append throws kNoMem.
        Thrown g = thrownBy([&] { t.append(t); });
        EXPECT_EQ(g.status, cpptest::kNoMem);
    }
    EXPECT_EQ(live(VXSI_BLOCK), 0) << "the strings gave their blocks back";
}

}  // namespace
