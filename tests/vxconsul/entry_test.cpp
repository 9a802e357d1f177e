// The extension's entry: loading by name, versions, destroy, what a missing
// extension or logger does, and the names the image exports.
#include "consul_fixture.h"

namespace {

using namespace consultest;

class ConsulEntry : public Consul {
protected:
    // Each test loads the extension itself, so it can refuse a dependency or break the logger
    // first.
    bool loadConsul() const override { return false; }

    std::string statusText(VXStatus st, ...) {
        VXChar buf[256];
        VXStrSize n = 0;
        va_list ap;
        va_start(ap, st);
        // Renders a status through the kernel's status stub with the variable arguments. n is
        // clamped to the 256-character buffer before conversion.
        h->sk->skCommon.skzStubs.StatusBuffV(h, nullptr, st, buf, 256, &n, ap);
        va_end(ap);
        return U8(buf, n < 256 ? n : 256);
    }
};

TEST_F(ConsulEntry, LoadedByNameWithItsVersions) {
    x = load();
    ASSERT_NE(x, nullptr);
    size_t major = 0, minor = 0, delta = 0;
    EXPECT_EQ(x->ext.getReqVersion(&x->ext, &major, &minor, &delta), VX_OK);
    // The kernel version the extension requires, then the extension's own version below.
    EXPECT_EQ(std::vector<size_t>({major, minor, delta}), std::vector<size_t>({6, 1, 1}));
    EXPECT_EQ(x->ext.getVersion(&x->ext, &major, &minor, &delta), VX_OK);
    EXPECT_EQ(std::vector<size_t>({major, minor, delta}), std::vector<size_t>({1, 0, 0}));
    EXPECT_EQ(x->ext.hndl, h);
    EXPECT_EQ(x->ext.findFunction, nullptr);
    ASSERT_NE(x->ext.realDestroy, nullptr);
    // realDestroy refuses a null object with VXSTS_INVALID, and createContext does the same for
    // null arguments.
    EXPECT_EQ(x->ext.realDestroy(nullptr), VXSTS_INVALID);
    ASSERT_NE(x->createContext, nullptr);
    EXPECT_EQ(x->createContext(x, nullptr, nullptr), VXSTS_INVALID);
}

TEST_F(ConsulEntry, EachExtensionRefusedInTurn) {
    // Each dependency is refused in turn. Every time, load must fail, leave the live count as it
    // was, and log exactly one error to App.vx.Consul naming that extension.
    for (const char* name : {"vxstring", "vxdictionary", "vxinstance", "vxarray", "vxcjson", "vxioe", "vxhttpc",
                             "vxinstjson"}) {
        SCOPED_TRACE(name);
        const long before = img.api.live_total();
        const size_t eventsBefore = events().size();
        img.api.refuse_extension(name);
        EXPECT_EQ(load(), nullptr);
        // Null lifts the refusal, so each name is tested alone and the final load can succeed.
        img.api.refuse_extension(nullptr);
        EXPECT_EQ(img.api.live_total(), before) << "what the entry made is released";
        std::vector<log4qortest_event> ev = events();
        ASSERT_EQ(ev.size(), eventsBefore + 1);
        const log4qortest_event& e = ev.back();
        EXPECT_EQ(e.level, LL_Error);
        EXPECT_EQ(uint32_t(e.captured), 0x803fc193u);
        EXPECT_EQ(std::string(e.logger), "App.vx.Consul");
        EXPECT_EQ(std::string(e.text), std::string("Extension ") + name + " could not be loaded.");
    }
    // nothing was left refused: the extension loads now
    x = load();
    EXPECT_NE(x, nullptr);
}

TEST_F(ConsulEntry, NoLoggerNoExtension) {
    // GetLogger is made to fail: without a logger the extension does not load and leaves nothing
    // live.
    ASSERT_EQ(l4q.fail("GetLogger", 1), VX_OK);
    const long before = img.api.live_total();
    EXPECT_EQ(load(), nullptr);
    EXPECT_EQ(img.api.live_total(), before);
    ASSERT_EQ(l4q.fail("GetLogger", 0), VX_OK);
    // nor without the framework itself
    VX_EXT_S* (*entry)(VXHndlp, VXJnlh) = nullptr;
    x = load();
    ASSERT_NE(x, nullptr);
    void* dl = dlopen(mktest::lib("vxconsul.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(dl, nullptr);
    *reinterpret_cast<void**>(&entry) = dlsym(dl, "vxconsul");
    ASSERT_NE(entry, nullptr);
    // A copy, so the kernel's own handle keeps its logger for the rest of the test.
    VX_HNDL_S copy = *h;
    copy.log4qor = nullptr;
    // The entry point is called directly: both a handle without log4qor and a null handle give
    // null.
    EXPECT_EQ(entry(&copy, nullptr), nullptr);
    EXPECT_EQ(entry(nullptr, nullptr), nullptr);
    dlclose(dl);
}

TEST_F(ConsulEntry, ExportsExactlyTheServices) {
    // The same library the kernel loaded. dlsym checks each name against its dynamic symbols: the
    // first list must be exported, the second must not be.
    void* dl = dlopen(mktest::lib("vxconsul.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(dl, nullptr) << dlerror();
    for (const char* name :
         {"vxconsul", "vxextent", "vxextver", "vxMsgCatalogue", "Exported_VXHandle", "vxAtomicSet", "vxAStackPush",
          "vxAStackPop", "vxConsulGetVariable", "vxConsulVariableExists", "vxConsulReadTokenFile",
          "vxConsulMapHTTPCode", "cpr_getEnv", "cpr_int_to_hex_string", "cpr_url_encode", "cpr_url_decode",
          "cpr_format_buff", "cpr_sprintf", "cpr_sprintfv", "cpr_sprintf2", "cpr_sprintf2v", "cpr_toWstring",
          "cpr_toWstring_u8", "cpr_toWstring_cei", "cpr_toNstring_cei", "cpr_toNstring", "cpr_toU8string",
          "cpr_transcode", "cpr_transcodeCei", "cpr_toNstring2", "cpr_str_ndup", "cpr_wstr_ndup", "cpr_strcat",
          "cpr_wstrcat", "cpr_str_build", "cpr_strcmp", "cpr_wstrcmp", "cpr_wcstrrchr", "cpr_strtok", "pcnt_scan",
          "formatInt", "formatFloat", "formatChar", "formatString", "formatOut"})
        EXPECT_NE(dlsym(dl, name), nullptr) << name;
    for (const char* name : {"vxConsulBuildURL", "vxConsulRestCall", "vxConsulRegister", "vxConsulOnHeader",
                             "vxConsulCreateContext", "httpcSetOpt", "vxWait", "vxzFormatBuff", "LoggerRender",
                             "vxConsulIndexHeader"})
        EXPECT_EQ(dlsym(dl, name), nullptr) << name << " is internal";

    // the transport's mapping, as exported
    VXStatus (*map)(int) = nullptr;
    *reinterpret_cast<void**>(&map) = dlsym(dl, "vxConsulMapHTTPCode");
    ASSERT_NE(map, nullptr);
    const struct {
        int code;
        uint32_t status;
    } rows[] = {{200, 0},           {403, 0x96ffe001u}, {404, 0x96ffe004u}, {500, 0x96ffe004u},
                {201, 0x803fc009u}, {204, 0x803fc009u}, {301, 0x803fc009u}, {0, 0x803fc009u}};
    // Only 200 maps to 0. 404 and 500 share one status, and 201, 204, 301 and 0 share another, so
    // any other success code still counts as a failure.
    for (const auto& r : rows) EXPECT_EQ(uint32_t(map(r.code)), r.status) << r.code;

    // the catalogue's rows render through the kernel once loaded by it
    x = load();
    // The catalogue's texts render through the kernel's status stub only once the extension is
    // loaded.
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(statusText(VXConsulStatusKeyNotFound), "The key was not found in the registry.");
    dlclose(dl);
}

}  // namespace
