// The extension through the kernel by name: versions, sub-extensions that
// do not load, failed allocations, what the file exports, and the
// reference each context holds.
#include "kube_fixture.h"

namespace {

using namespace kubetest;

class Entry : public Kube {};

// The extension asks for 6.1.1, reports 6.0.0 as its own version, and binds the kernel's journal
// and NLS extensions and the fixture's logger. Internal functions cannot be found by name.
TEST_F(Entry, LoadsByNameWithItsVersions) {
    size_t major = 0, minor = 0, delta = 0;
    ASSERT_NE(ext->vxs.getReqVersion, nullptr);
    EXPECT_EQ(ext->vxs.getReqVersion(&ext->vxs, &major, &minor, &delta), VX_OK);
    EXPECT_EQ(std::vector<size_t>({major, minor, delta}), std::vector<size_t>({6, 1, 1}));
    EXPECT_EQ(ext->vxs.getVersion(&ext->vxs, &major, &minor, &delta), VX_OK);
    EXPECT_EQ(std::vector<size_t>({major, minor, delta}), std::vector<size_t>({6, 0, 0}));
    ASSERT_NE(ext->vxs.findFunction, nullptr);
    // The 9 is the length of the name in characters.
    EXPECT_EQ(ext->vxs.findFunction(&ext->vxs, V(U"k8sDoVerb"), 9), nullptr);
    EXPECT_NE(ext->createContext, nullptr);
    EXPECT_NE(ext->createContextParms, nullptr);
    const K8SAPIExtP* p = reinterpret_cast<const K8SAPIExtP*>(ext);
    EXPECT_EQ(p->globJnl, h->vxjnl);
    EXPECT_EQ(p->nlsExt, h->vxnls);
    EXPECT_EQ(p->logger, lg);
}

// Loading fails whichever of the five dependencies is refused. Each failure must unload whatever
// had already loaded, and must not report the refusal as a lack of memory.
TEST_F(Entry, EachSubExtensionRefusedInTurnLeavesNothing) {
    // the fixture's own load goes first, so that each load below is fresh
    ASSERT_EQ(VX_DESTROY(ext), VX_OK);
    ext = nullptr;
    ASSERT_EQ(VX_DESTROY(inst), VX_OK);
    ASSERT_EQ(VX_DESTROY(dict), VX_OK);
    ASSERT_EQ(VX_DESTROY(str), VX_OK);
    inst = nullptr;
    dict = nullptr;
    str = nullptr;
    const long extensions = img.api.live(VXSI_EXTENSION);
    const long live = img.api.live_total();
    for (const char* name : {"vxstring", "vxdictionary", "netwire", "vxejson", "vxioe"}) {
        jr->clear();
        // Only the named dependency is refused; null lifts the refusal before the checks run.
        img.api.refuse_extension(name);
        EXPECT_EQ(load("vxek8s"), nullptr) << name;
        img.api.refuse_extension(nullptr);
        EXPECT_EQ(img.api.live(VXSI_EXTENSION), extensions) << name;
        EXPECT_EQ(img.api.live_total(), live) << name;
        for (VXStatus st : journaled()) EXPECT_NE(st, VXSTS_NOMEM) << name << ": the extension writes no record";
    }
    // and once every one loads, the extension does
    VX_EXT_S* e = load("vxek8s");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(VX_DESTROY(e), VX_OK);
    EXPECT_EQ(img.api.live_total(), live);
}

// The first pool allocation, then the first block allocation, is made to fail. Either way the load
// returns null, and the first journal entry is an Error-severity VXSTS_NOMEM.
TEST_F(Entry, FailedPoolOrRecordJournalsOutOfMemory) {
    ASSERT_EQ(VX_DESTROY(ext), VX_OK);
    ext = nullptr;
    const long live = img.api.live_total();
    for (int kind : {int(VXSI_POOL), int(VXSI_BLOCK)}) {
        jr->clear();
        img.api.fail_nth(kind, 1);
        EXPECT_EQ(load("vxek8s"), nullptr) << img.api.kind_name(kind);
        img.api.fail_nth(kind, 0);
        const std::vector<VXStatus> j = journaled();
        ASSERT_FALSE(j.empty()) << img.api.kind_name(kind);
        EXPECT_EQ(j.front(), VXSTS_NOMEM) << img.api.kind_name(kind);
        EXPECT_EQ(jr->entries().front().severity, int(VXSeverityError));
        EXPECT_EQ(img.api.live_total(), live) << img.api.kind_name(kind);
    }
}

// Both builds of the library export the public entry points, the catalogue and the listed helpers
// by name, and keep the listed internal functions hidden.
TEST_F(Entry, ExportsOnlyItsNames) {
    for (const std::string& file : {mktest::lib("vxek8s.so"), mktest::lib("vxkubetest/vxek8s.so")}) {
        void* dl = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(dl, nullptr) << dlerror();
        for (const char* name :
             {"vxextent", "vxextver", "vxMsgCatalogue", "Exported_VXHandle", "vxek8s", "cpr_getEnv",
              "cpr_int_to_hex_string", "cpr_url_encode", "cpr_url_decode", "cpr_format_buff", "pcnt_scan", "formatInt",
              "formatFloat", "formatChar", "formatString", "formatOut", "cpr_sprintf", "cpr_sprintfv", "cpr_sprintf2",
              "cpr_sprintf2v", "cpr_toWstring", "cpr_toWstring_u8", "cpr_toWstring_cei", "cpr_toNstring_cei",
              "cpr_toNstring", "cpr_toU8string", "cpr_transcode", "cpr_transcodeCei", "cpr_toNstring2", "cpr_str_ndup",
              "cpr_wstr_ndup", "cpr_strcat", "cpr_wstrcat", "cpr_str_build", "cpr_strcmp", "cpr_wstrcmp",
              "cpr_wcstrrchr", "cpr_strtok", "vxAtomicSet", "vxAStackPush", "vxAStackPop"})
            EXPECT_NE(dlsym(dl, name), nullptr) << file << ": " << name;
        for (const char* name : {"k8sDoVerb", "k8sReplaceInString", "k8sReadFile", "k8sAPIExtDestroy", "LoggerRender",
                                 "UTF8_BLEN", "vxlStatusToJnl", "vxzs2i"})
            EXPECT_EQ(dlsym(dl, name), nullptr) << file << ": " << name;
        auto cat = reinterpret_cast<VXMsgCatalogueFn>(dlsym(dl, VX_MSGCAT_SYMBOL));
        ASSERT_NE(cat, nullptr);
        // The message catalogue reached through its symbol must have exactly 6 entries.
        EXPECT_EQ(cat()->count, 6u);
        dlclose(dl);
    }
}

// Each context holds one reference: the extension stays while a context
// lives, whichever of the two goes first, and nothing stays after both.
TEST_F(Entry, ContextsHoldTheirReference) {
    const long extensionsBefore = img.api.live(VXSI_EXTENSION);
    // Runs once releasing the context before the extension, and once releasing the extension
    // first.
    for (bool contextFirst : {true, false}) {
        // A second load of an extension that is already loaded; the fixture's own reference is
        // released just below.
        VX_EXT_S* mine = load("vxek8s");
        ASSERT_NE(mine, nullptr);
        K8SAPIExt* x = reinterpret_cast<K8SAPIExt*>(mine);
        K8SContext* c = nullptr;
        ASSERT_EQ(x->createContext(x, U("h"), 443, U("ns"), VX_TRUE, nullptr, nullptr, &c), VX_OK);
        // When no instance name is given, gen.name stays null.
        EXPECT_EQ(c->gen.name, nullptr);
        ASSERT_EQ(VX_DESTROY(ext), VX_OK);  // the fixture's reference
        ext = nullptr;
        if (contextFirst) {
            EXPECT_EQ(VX_DESTROY(c), VX_OK);
            EXPECT_EQ(VX_DESTROY(mine), VX_OK);
        } else {
            EXPECT_EQ(VX_DESTROY(mine), VX_OK);
            // The extension count is still at its baseline with mine gone, so the context's
            // reference alone is keeping the extension loaded.
            EXPECT_EQ(img.api.live(VXSI_EXTENSION), extensionsBefore) << "the context keeps the extension";
            EXPECT_EQ(VX_DESTROY(c), VX_OK);  // the last reference
        }
        EXPECT_LT(img.api.live(VXSI_EXTENSION), extensionsBefore) << "the extension and what it loaded went";
        // The reload restores the baseline, both for the next order and for the fixture.
        ext = reinterpret_cast<K8SAPIExt*>(load("vxek8s"));
        ASSERT_NE(ext, nullptr);
        EXPECT_EQ(img.api.live(VXSI_EXTENSION), extensionsBefore);
    }
}

}  // namespace
