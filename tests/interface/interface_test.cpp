// The shared interface compiles in C++ and keeps the sizes other files rely on.
#include <gtest/gtest.h>
#include <cstddef>
#include <cstdlib>
#include "vx/vx.h"
#include "vxhost/vxhandle.h"

TEST(Interface, RecordSizes) {
    EXPECT_EQ(sizeof(VXS_Version_Info), 208u);
    EXPECT_EQ(sizeof(VX_GENERIC_S), 24u);
    EXPECT_EQ(sizeof(VXUUID), 16u);
    EXPECT_EQ(offsetof(VX_EXT_S, hdr), 0u);
    EXPECT_EQ(offsetof(VXNLS_EXT_S, ext), 0u);
    EXPECT_EQ(offsetof(SKNLS_GLOBAL_S, defaultLocale), 0u);
}

TEST(Interface, StatusValues) {
    EXPECT_EQ(static_cast<uint32_t>(VXSTS_NOHANDLE), 0x803fc009u);
    EXPECT_EQ(static_cast<uint32_t>(VXSTS_BUFFER_FULL), 0x803fe807u);
    EXPECT_LT(VXSTS_NOMEM, 0);
}

TEST(Interface, TestEnvironmentReachesTests) {
    // vx_add_gtest hands its ENV entries to every test case.
    const char* v = std::getenv("VX_INTERFACE_PROBE");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "1");
    EXPECT_NE(std::getenv("VX_TEST_LIB_DIR"), nullptr);
}
