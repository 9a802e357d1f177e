// A program that links only the object support library catches what the
// library throws by type: the exception classes' type information crosses
// the module boundary. Nothing here sets Exported_VXHandle.
#include <gtest/gtest.h>

#include <string>

#include "vxcpp/vxcpp.h"

using namespace qor::vx;

namespace {

std::string str(const utf8_heap_string& s) { return std::string(s.begin(), s.end()); }

TEST(CatchAcrossModules, ThrowNomem) {
    bool caught = false;
    try {
        throw_nomem();
    } catch (const VXExcept& e) {
        caught = true;
        EXPECT_EQ(e.status(), int(0x803FC002u));
        EXPECT_TRUE(e.description().empty());
    } catch (...) {
        ADD_FAILURE() << "not caught as VXExcept";
    }
    EXPECT_TRUE(caught);
}

TEST(CatchAcrossModules, PoolWithoutAKernel) {
    bool caught = false;
    try {
        vxPool p(PoolCreateParms(), nullptr, reinterpret_cast<UTF8ConstStr>("P"));
    } catch (const VXExcept& e) {
        caught = true;
        EXPECT_EQ(e.status(), int(0x803FC009u));
        EXPECT_EQ(str(e.description()), "P: vxPool::vxPool(vxh,args,jnl,name)");
    } catch (...) {
        ADD_FAILURE() << "not caught as VXExcept";
    }
    EXPECT_TRUE(caught);
}

}  // namespace
