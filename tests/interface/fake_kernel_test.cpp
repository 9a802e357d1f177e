// The shared fake kernel installs itself and tracks its pool blocks.
#include <gtest/gtest.h>
#include "fake_kernel.h"

TEST(FakeKernel, InstallsAndRestoresHandle) {
    EXPECT_EQ(Exported_VXHandle, nullptr);
    {
        // Construction installs its handle into Exported_VXHandle, and leaving the scope restores
        // null.
        vxtest::FakeKernel k;
        EXPECT_EQ(Exported_VXHandle, k.handle());
        void* p = k.pool()->memAlloc(k.pool(), 16, VXM_ZERO_FILL);
        ASSERT_NE(p, nullptr);
        // liveBlocks counts unreleased pool blocks: 1 after the allocation, 0 once the release
        // returns 0.
        EXPECT_EQ(k.liveBlocks(), 1u);
        EXPECT_EQ(k.handle()->vxmGenericRlse(p), 0);
        EXPECT_EQ(k.liveBlocks(), 0u);
    }
    EXPECT_EQ(Exported_VXHandle, nullptr);
    // Constructed with false, the kernel has no NLS extension.
    vxtest::FakeKernel noNls(false);
    EXPECT_EQ(noNls.nls(), nullptr);
}
