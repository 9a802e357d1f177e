// vxPool against the in-process fake kernel: creation, each operation's
// failure (status and "<name>: <operation>"), the no-throw forms, nothing
// changed by a failure, and the pool destroyed with the object.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_kernel.h"
#include "vxcpp_test_util.h"

using namespace qor::vx;
using cpptest::str;
using cpptest::Thrown;
using cpptest::thrownBy;
using cpptest::U;

namespace {

// The fake answers this status when armed; the rows check that it passes through to the exception
// unchanged.
const VXStatus kS = VXS(0x803fc0aau);  // a kernel status the fake answers

TEST(VxPool, CreatesThroughTheHandleWithItsArgumentsUnchanged) {
    vxtest::FakeKernel k;
    PoolCreateParms args;
    args.flags = 3;
    args.initial = 4096;
    // The journal pointer is only compared with what the kernel received, never used as a journal.
    VXJnlh jnl = reinterpret_cast<VXJnlh>(&args);  // any journal value, passed through
    {
        vxPool p(args, jnl, U("W"));
        EXPECT_EQ(k.calls().poolCreate, 1);
        // The pointer the kernel got equals the address of args, so the caller's record itself is
        // passed, not a copy of it.
        EXPECT_EQ(k.calls().lastPoolParms, static_cast<const VXPoolCreateParms_S*>(&args));
        EXPECT_EQ(k.calls().lastPoolJnl, jnl);
        EXPECT_EQ(k.calls().lastPoolName, "W");
        EXPECT_STREQ(reinterpret_cast<const char*>(p.getName()), "W");
        ASSERT_NE(p.getVXPool(), nullptr);
        EXPECT_EQ(k.livePools(), 1u);
        void* b = p.allocate(32, 0);
        // The block is not released here, so the pool's destruction must take it.
        EXPECT_EQ(k.liveBlocks(), 1u);
        (void)b;
    }
    EXPECT_EQ(k.calls().poolDestroy, 1);
    EXPECT_EQ(k.livePools(), 0u);
    EXPECT_EQ(k.liveBlocks(), 0u) << "the pool's blocks go with it";
}

TEST(VxPool, CreationFailures) {
    vxtest::FakeKernel k;
    // Every pool creation fails while this flag is set.
    k.failPoolCreate = true;
    struct Row {
        const char* name;
        std::string want;
    } rows[] = {
        {nullptr, "<unnamed pool>: vxPool::vxPool(vxh,args,jnl,name)"},
        {"W", "W: vxPool::vxPool(vxh,args,jnl,name)"},
    };
    for (const Row& r : rows) {
        // The constructor throws, so no object exists to destroy; hence no destroy call is counted
        // at the end.
        Thrown t = thrownBy([&] { vxPool p(PoolCreateParms(), nullptr, U(r.name)); });
        EXPECT_TRUE(t.thrown);
        EXPECT_EQ(t.status, cpptest::kNoMem);
        EXPECT_EQ(t.desc, r.want);
    }
    EXPECT_EQ(k.calls().poolDestroy, 0);
}

TEST(VxPool, NoKernelHandleIsAStatusNotACrash) {
    vxtest::FakeKernel k;
    Exported_VXHandle = nullptr;
    // With no handle, the constructor throws kNoHandle before any kernel call.
    Thrown t = thrownBy([] { vxPool p(PoolCreateParms(), nullptr, U("P")); });
    // Restores the handle right after the call, so the later checks and objects see a working
    // kernel.
    Exported_VXHandle = k.handle();
    EXPECT_TRUE(t.thrown);
    EXPECT_EQ(t.status, cpptest::kNoHandle);
    EXPECT_EQ(t.desc, "P: vxPool::vxPool(vxh,args,jnl,name)");
    EXPECT_EQ(k.calls().poolCreate, 0);
}

// One row per operation: what makes the kernel fail, the call, the status
// and the operation's text.
TEST(VxPool, OperationFailuresNameThePoolAndTheOperation) {
    struct Row {
        const char* op;
        // arm puts the fake into its failing state only after the pool and a block exist, so only
        // the call under test fails.
        std::function<void(vxtest::FakeKernel&)> arm;
        std::function<void(vxPool&, void* block)> call;
        int status;
    } rows[] = {
        {"vxPool::allocate(...)", [](vxtest::FakeKernel& k) { k.failAllocAfter = 0; },
         [](vxPool& p, void*) { p.allocate(8, 0); }, cpptest::kNoMem},
        {"vxPool::reallocate(...)", [](vxtest::FakeKernel& k) { k.failRealloc = true; },
         [](vxPool& p, void* b) { p.reallocate(b, 64, 0); }, cpptest::kNoMem},
        {"vxPool::release(...)", [](vxtest::FakeKernel& k) { k.memFreeStatus = kS; },
         [](vxPool& p, void* b) { p.release(b); }, kS},
        {"vxPool::reset()", [](vxtest::FakeKernel& k) { k.poolResetStatus = kS; },
         [](vxPool& p, void*) { p.reset(); }, kS},
        {"vxPool::getInfo(info&)", [](vxtest::FakeKernel& k) { k.poolInfoStatus = kS; },
         [](vxPool& p, void*) {
             // Nonzero start values make any write by the failed getInfo visible; the rethrow lets
             // thrownBy still record the status.
             VX_POOL_INFO_S info{1, 2, 3};
             try {
                 p.getInfo(info);
             } catch (...) {
                 EXPECT_EQ(info.total_size, 1u);
                 EXPECT_EQ(info.bytes_free, 2u);
                 EXPECT_EQ(info.number_containers, 3u) << "a failed getInfo leaves the record alone";
                 throw;
             }
         },
         kS},
        {"vxPool::getRLMem()", [](vxtest::FakeKernel& k) { k.configureSystem(kS); },
         [](vxPool& p, void*) { p.getRLMem(); }, kS},
        {"vxPool::guessHostFriendlyMemAvail(...)", [](vxtest::FakeKernel& k) { k.configureSystem(kS); },
         [](vxPool& p, void*) { p.guessHostFriendlyMemAvail(1, 2); }, kS},
    };
    // The whole table runs once with the name "W" and once unnamed, which checks both forms of the
    // description prefix.
    for (const char* name : {"W", static_cast<const char*>(nullptr)}) {
        for (const Row& r : rows) {
            // A new fake for each row keeps a failure armed by one row out of the next.
            vxtest::FakeKernel k;
            vxPool p(PoolCreateParms(), nullptr, U(name));
            auto* block = static_cast<unsigned char*>(p.allocate(16, 0));
            // Known bytes in the block let the check below show that the failed call changed
            // neither the block nor its contents.
            std::memcpy(block, "0123456789abcdef", 16);
            r.arm(k);
            Thrown t = thrownBy([&] { r.call(p, block); });
            EXPECT_TRUE(t.thrown) << r.op;
            EXPECT_EQ(t.status, r.status) << r.op;
            EXPECT_EQ(t.desc, std::string(name ? name : "<unnamed pool>") + ": " + r.op);
            // nothing changed: the block is still there with its bytes
            EXPECT_EQ(k.liveBlocks(), 1u) << r.op;
            EXPECT_EQ(std::memcmp(block, "0123456789abcdef", 16), 0) << r.op;
            EXPECT_EQ(p.getVXPool() != nullptr, true);
            // Clears the release row's armed status before p and k go out of scope at the end of
            // the iteration.
            k.memFreeStatus = 0;
        }
    }
}

TEST(VxPool, NoThrowFormsAnswerNull) {
    vxtest::FakeKernel k;
    vxPool p(PoolCreateParms(), nullptr, U("W"));
    void* b = p.allocate(8, 0);
    // Failing the next allocation; b already exists and is not affected.
    k.failAllocAfter = 0;
    EXPECT_EQ(p.allocate(8, 0, std::nothrow), nullptr);
    k.failRealloc = true;
    // A failed nothrow reallocate answers null and leaves b live.
    EXPECT_EQ(p.reallocate(b, 80, 0, std::nothrow), nullptr);
    k.failRealloc = false;
    // Once disarmed, the same reallocate of b succeeds; a single live block shows that c replaced
    // b rather than adding to it.
    void* c = p.reallocate(b, 80, 0, std::nothrow);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(k.liveBlocks(), 1u);
}

TEST(VxPool, OperationsReachTheKernel) {
    vxtest::FakeKernel k;
    // System configuration then answers status 0 and 1000 as the real memory size.
    k.configureSystem(0, 1000.0);
    vxPool p(PoolCreateParms(), nullptr, U("W"));
    auto* z = static_cast<unsigned char*>(p.allocate(64, VXM_ZERO_FILL));
    for (int i = 0; i < 64; ++i) ASSERT_EQ(z[i], 0) << i;
    // Growing the zero-filled block; 128 bytes with no flags.
    auto* grown = static_cast<unsigned char*>(p.reallocate(z, 128, 0));
    ASSERT_NE(grown, nullptr);
    p.allocate(1, 0);
    VX_POOL_INFO_S info{};
    p.getInfo(info);
    // Two containers: the grown block and the one-byte block.
    EXPECT_EQ(info.number_containers, 2u);
    p.release(grown);
    EXPECT_EQ(k.liveBlocks(), 1u);
    p.reset();
    EXPECT_EQ(k.liveBlocks(), 0u);

    EXPECT_EQ(p.getRLMem(), 1000u);
    EXPECT_EQ(k.calls().lastConfigureCode, uint32_t(VXCS_REAL_MEMSIZE));
    // minimum and maximum reach the host routine in their places
    EXPECT_EQ(p.guessHostFriendlyMemAvail(0, 500), 500u);
    EXPECT_EQ(p.guessHostFriendlyMemAvail(2000, 0), 0u);
    EXPECT_EQ(p.guessHostFriendlyMemAvail(10, 5000), 1000u);
}

TEST(VxPool, ThrowStatusBuildsTheDescription) {
    struct Row {
        const char* name;
        const char* op;
        std::string want;
    } rows[] = {
        {"pool", "op()", "pool: op()"},
        {nullptr, "op()", "<unnamed pool>: op()"},
        {"", "op()", "<unnamed pool>: op()"},
        {"p\xc3\xa9", nullptr, "p\xc3\xa9: "},
    };
    for (const Row& r : rows) {
        // throwStatus joins name and operation with ": ". A null or empty name becomes "<unnamed
        // pool>", and a null operation leaves nothing after the separator.
        Thrown t = thrownBy([&] { vxPool::throwStatus(42, U(r.name), U(r.op)); });
        EXPECT_EQ(t.status, 42);
        EXPECT_EQ(t.desc, r.want);
    }
}

}  // namespace
