// The names the extension's callers and the kernel look up are exported;
// its internal routines are not.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Names callers resolve with dlsym must be in the dynamic symbol table; the internal ones must not
// be.
TEST(JitExports, EveryNameCallersLookUpIsExported) {
    // RTLD_LOCAL keeps the library's symbols out of the global namespace, so each lookup sees only
    // this image.
    void* dl = dlopen((std::string(VX_TEST_LIB_DIR) + "/vxcudajit.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(dl, nullptr) << dlerror();
    for (const char* name :
         {"vxcudajit", "vxcudajitGetReqVersion", "vxcudajitGetVersion", "vxcudajitRealDestroy", "chooseInstance",
          "vxextent", "vxextver", "vxMsgCatalogue", "Exported_VXHandle", "cudaNvccInstance", "logMessage",
          "initializeSource", "defineMacro", "setSource", "appendSource", "clearSource", "getSource", "getSourceLen",
          "formatSource", "formatSourceArgs", "defineStructureList", "defineExtern", "defineExternList",
          "defineExternNoSupp", "defineExternListNoSupp", "setLoadLibraryName", "getLastError", "setOption",
          "getOption", "setOptionString", "reconcileInternalOptions", "checkForEnvOptions", "getMemoryUsed",
          "createTempDirectory", "dumpSource"})
        EXPECT_NE(dlsym(dl, name), nullptr) << name;
    // compileCode, getFunctionAddress and the destroy routines are reached through the compiler's
    // and stream's function slots, as the compile tests call them, so they need no exported names.
    for (const char* name : {"findCudaInstallation", "setOptionStringInternal", "compileCode", "getFunctionAddress",
                             "destroyCodeStream", "destroyCompiler", "vximcsprintf", "cvsprintf", "vxWait",
                             "vxlMessageToJnl"})
        EXPECT_EQ(dlsym(dl, name), nullptr) << name << " is internal";
    dlclose(dl);
}

}  // namespace
