// Which definition of Exported_VXHandle a library reads depends on how it
// was linked: a library that never sets the handle must read the one of
// the module that booted the kernel (here: this executable's), while a
// deliverable that sets its own must keep reading its own.
#include <dlfcn.h>

#include <string>

#include <gtest/gtest.h>

#include "vx/vx.h"

// the "module": it exports the handle variable and has set it
extern "C" VX_EXPORT VXHndlp Exported_VXHandle;
static VX_HNDL_S g_kernel;
VXHndlp Exported_VXHandle = &g_kernel;

namespace {

VXHndlp readThrough(const char* file) {
    std::string path = std::string(VX_TEST_LIB_DIR) + "/" + file;
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib, nullptr) << dlerror();
    if (!lib) return reinterpret_cast<VXHndlp>(-1);
    auto read = reinterpret_cast<VXHndlp (*)(void)>(dlsym(lib, "vxlinkprobe_read_handle"));
    EXPECT_NE(read, nullptr);
    VXHndlp h = read ? read() : reinterpret_cast<VXHndlp>(-1);
    dlclose(lib);
    return h;
}

TEST(Linking, SymbolicFunctionsReadsTheModulesHandle) {
    EXPECT_EQ(readThrough("vxlinkprobe_functions.so"), &g_kernel);
}

TEST(Linking, SymbolicDeliverableReadsItsOwnHandle) {
    EXPECT_EQ(readThrough("vxlinkprobe_symbolic.so"), nullptr);
}

}  // namespace
