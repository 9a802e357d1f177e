// The extension's entry as the kernel's loader runs it: versions and
// slots, release through the loader and through realDestroy, failures
// that leave nothing behind, and the choice of an instance by kind.
#include <dlfcn.h>

#include "imc_fixture.h"
#include "nls_wrap.h"

using namespace imctest;

namespace {

vximcExtension* pub(VX_EXT_S* ext) { return reinterpret_cast<vximcExtension*>(ext); }

bool allNull(const VXMemPtr* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

void expectVersions(VX_EXT_S* ext) {
    size_t major = 0, minor = 0, delta = 0;
    EXPECT_EQ(ext->getReqVersion(ext, &major, &minor, &delta), VX_OK);
    EXPECT_EQ(std::vector<size_t>({major, minor, delta}), std::vector<size_t>({6, 1, 1}));
    major = minor = delta = 0;
    EXPECT_EQ(ext->getVersion(ext, &major, &minor, &delta), VX_OK);
    EXPECT_EQ(std::vector<size_t>({major, minor, delta}), std::vector<size_t>({6, 1, 1}));
}

// The entry loads vxioe and vxels itself: no fixture references, so a
// refusal of either by name applies.
class JitEntry : public JitKernel {
protected:
    bool holdStandins() const override { return false; }
};

TEST_F(JitEntry, LoadedByNameAnswersItsVersionsAndSlotsAndReleasesEverything) {
    NlsWrap nls(h);
    VX_EXT_S* ext = load("vxcudajit");
    ASSERT_NE(ext, nullptr);
    void* dl = dlopen(mktest::lib("vxcudajit.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(dl, nullptr);
    expectVersions(ext);
    EXPECT_EQ(ext->hdr.eyecatcher, VX_EYECATCHER);
    EXPECT_EQ(reinterpret_cast<void*>(ext->realDestroy), dlsym(dl, "vxcudajitRealDestroy"));
    EXPECT_EQ(reinterpret_cast<void*>(pub(ext)->chooseInstance), dlsym(dl, "chooseInstance"));
    EXPECT_EQ(ext->findFunction, nullptr);
    EXPECT_EQ(pub(ext)->destroy, nullptr);
    EXPECT_TRUE(allNull(pub(ext)->empty, 3));
    EXPECT_TRUE(allNull(pub(ext)->extraspace, 10));
    auto* priv = reinterpret_cast<vxcudajitExtensionPrivate*>(ext);
    EXPECT_NE(priv->imcPrivateExtension.vxioeh, nullptr);
    EXPECT_NE(priv->vxelsh, nullptr);
    EXPECT_EQ(priv->imcPrivateExtension.envOptions, nullptr);
    EXPECT_EQ(nls.made, 2);
    dlclose(dl);
    EXPECT_EQ(VX_DESTROY(ext), VX_OK);  // the loader's last reference runs realDestroy
    EXPECT_EQ(nls.released, 2);
}

// Called directly after vxextver, as the kernel would, the entry leaves the
// generic name and destroy to the loader; realDestroy releases it alone.
TEST_F(JitEntry, CalledDirectlyLeavesTheGenericDestroyToTheLoader) {
    NlsWrap nls(h);
    void* dl = dlopen(mktest::lib("vxcudajit.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(dl, nullptr) << dlerror();
    auto ver = reinterpret_cast<int (*)(VXHndlp, size_t*, size_t*)>(dlsym(dl, "vxextver"));
    auto entry = reinterpret_cast<VX_EXT_S* (*)(VXHndlp, VXJnlh)>(dlsym(dl, "vxcudajit"));
    ASSERT_TRUE(ver && entry);
    size_t major = 0, minor = 0;
    EXPECT_EQ(ver(h, &major, &minor), 0);
    EXPECT_EQ(major * 10 + minor, 61u);
    VX_EXT_S* ext = entry(nullptr, nullptr);  // the entry reads only Exported_VXHandle
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->hdr.eyecatcher, VX_EYECATCHER);
    EXPECT_EQ(ext->hdr.name, nullptr);
    EXPECT_EQ(ext->hdr.destroy, nullptr);
    EXPECT_EQ(ext->hndl, nullptr);
    EXPECT_EQ(ext->handle, nullptr);
    expectVersions(ext);
    EXPECT_EQ(ext->realDestroy(ext), VX_OK);
    EXPECT_EQ(nls.made, 2);
    EXPECT_EQ(nls.released, 2);
    ver(nullptr, nullptr, nullptr);
    dlclose(dl);
}

// Each failure of the entry releases what it made, journals nothing, and
// the loader answers null with its own one line.
TEST_F(JitEntry, EachFailureReleasesWhatTheEntryMade) {
    struct Row {
        const char* what;
        void (*arm)(VXHndlp h, const vxstandin_api& api, NlsWrap& nls);
    };
    const Row rows[] = {
        {"no NLS extension", [](VXHndlp h, const vxstandin_api&, NlsWrap&) { h->vxnls = nullptr; }},
        {"no pipeline to VXChar", [](VXHndlp, const vxstandin_api&, NlsWrap& n) { n.refuseToVXChar = true; }},
        {"no pipeline from VXChar", [](VXHndlp, const vxstandin_api&, NlsWrap& n) { n.refuseFromVXChar = true; }},
        {"vxioe refused", [](VXHndlp, const vxstandin_api& api, NlsWrap&) { api.refuse_extension("vxioe"); }},
        {"vxels refused", [](VXHndlp, const vxstandin_api& api, NlsWrap&) { api.refuse_extension("vxels"); }},
        {"no pool", [](VXHndlp, const vxstandin_api& api, NlsWrap&) { api.fail_nth(VXSI_POOL, 1); }},
        {"no record memory", [](VXHndlp, const vxstandin_api& api, NlsWrap&) { api.fail_nth(VXSI_BLOCK, 1); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        vxtest::RecordingJournal rec(h->vxjnl);
        {
            NlsWrap nls(h);
            r.arm(h, img.api, nls);
            EXPECT_EQ(load("vxcudajit", rec.jnl()), nullptr);
            img.api.reset();
            EXPECT_EQ(nls.made, nls.released) << "a pipeline was not released";
        }
        for (size_t k = 0; k < before.size(); ++k)
            EXPECT_EQ(img.api.live(int(k)), before[k]) << img.api.kind_name(int(k));
        std::vector<vxtest::JnlEntry> e = rec.entries();
        ASSERT_EQ(e.size(), 1u) << "only the loader's line";
        EXPECT_NE(e[0].text.find("vxcudajit"), std::string::npos) << e[0].text;
    }
    // and it still loads afterwards
    VX_EXT_S* ext = load("vxcudajit");
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(VX_DESTROY(ext), VX_OK);
}

TEST_F(JitKernel, ChooseInstanceServesTheDefaultAndCudaKindsOnly) {
    useCompiler(fakeCompiler());
    VX_EXT_S* ext = load("vxcudajit");
    ASSERT_NE(ext, nullptr);
    const struct {
        int kind;
        bool instance;
    } rows[] = {{VXIMC_Default_Instance, true},
                {VXIMC_Clang_Instance, false},
                {VXIMC_Cuda_Instance, true},
                {VXIMC_Vxcg_Instance, false},
                {7, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.kind);
        vximc_compiler* c = pub(ext)->chooseInstance(ext, nullptr, vximcInstanceType(r.kind));
        EXPECT_EQ(c != nullptr, r.instance);
        if (c) {
            EXPECT_EQ(c->destroyCompiler(c), VX_OK);
        }
    }
    EXPECT_EQ(VX_DESTROY(ext), VX_OK);
}

}  // namespace
