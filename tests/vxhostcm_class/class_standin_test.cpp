// Character classes with the stand-in NLS and Unicode database extensions:
// the masks reach the database and the answers match the built-in tables
// for a sample of every general category.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <string>
#include "vx/vx.h"
#include "vxhost/vxhandle.h"
#include "vxhost/vxnlsis.h"
#include "vxnlsudb.h"

namespace {

using Entry = VX_EXT_S* (*)(VXHndlp, VXJnlh);
using SetHandle = int (*)(VXHndlp);

// RTLD_NOW makes a missing symbol fail at open. The expectation is non-fatal, so a null handle is
// returned and the constructor stops early, leaving ready() false.
void* openModule(const char* name) {
    std::string path = std::string(VX_TEST_LIB_DIR) + "/" + name + ".so";
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib, nullptr) << dlerror();
    return lib;
}

// A kernel reduced to what the class tests reach: the NLS extension and an
// extension loader that knows "vxnlsudb".
class StandinKernel {
public:
    // self() is set first because load is a static callback that finds this kernel through it.
    // Each module's vxextent receives the handle before its entry point is called, and the
    // previous Exported_VXHandle is saved for the destructor.
    StandinKernel() {
        self() = this;
        h_.eyecatcher = VX_EYECATCHER;
        h_.version = VX_HNDL_VERSION;
        h_.loadExtension = &load;
        nlsLib_ = openModule("vxnls");
        udbLib_ = openModule("vxnlsudb");
        if (!nlsLib_ || !udbLib_) return;
        reinterpret_cast<SetHandle>(dlsym(nlsLib_, "vxextent"))(&h_);
        auto entry = reinterpret_cast<Entry>(dlsym(nlsLib_, "vxnls"));
        nls_ = entry ? reinterpret_cast<VXNLS_EXT_S*>(entry(&h_, nullptr)) : nullptr;
        h_.vxnls = nls_;
        saved_ = Exported_VXHandle;
        Exported_VXHandle = &h_;
    }
    ~StandinKernel() {
        Exported_VXHandle = saved_;
        if (nls_) nls_->ext.realDestroy(&nls_->ext);  // releases the cached database too
        self() = nullptr;
    }
    bool ready() const { return nls_ != nullptr; }
    VXNLSExth nls() { return nls_; }
    // Clearing h_.vxnls makes the class functions answer from the built-in tables; withNls puts
    // the extension back.
    void withoutNls() { h_.vxnls = nullptr; }
    void withNls() { h_.vxnls = nls_; }
    // Counts the load requests for "vxnlsudb" that found the module; any other name is refused
    // before counting.
    int loads = 0;

    // The category bit the database gives c.
    uint32_t category(VXChar c) {
        VX_EXT_S* udb = nls_->udbCache;
        if (!udb) return 0;
        static const char want[] = VXNLSUDB_FN_GENERAL_CATEGORY;
        VXChar name[sizeof want];
        for (size_t i = 0; i < sizeof want; ++i) name[i] = (unsigned char)want[i];
        auto fn = reinterpret_cast<VXNLSUDB_GeneralCategoryFn>(udb->findFunction(udb, name, sizeof want - 1));
        return fn ? fn(udb, c) : 0;
    }

private:
    // A function-local static pointer lets the static loader reach the live kernel; this assumes
    // only one StandinKernel exists at a time.
    static StandinKernel*& self() {
        static StandinKernel* k = nullptr;
        return k;
    }
    static VX_EXT_S* load(VXHndlp h, const VXChar* name, VXStrSize nameL, VXJnlh jnl) {
        StandinKernel* k = self();
        if (std::u32string(name, name + nameL) != U"vxnlsudb" || !k->udbLib_) return nullptr;
        ++k->loads;
        reinterpret_cast<SetHandle>(dlsym(k->udbLib_, "vxextent"))(h);
        auto entry = reinterpret_cast<Entry>(dlsym(k->udbLib_, "vxnlsudb"));
        return entry ? entry(h, jnl) : nullptr;
    }

    VX_HNDL_S h_{};
    VXNLS_EXT_S* nls_ = nullptr;
    void* nlsLib_ = nullptr;
    void* udbLib_ = nullptr;
    VXHndlp saved_ = nullptr;
};

struct ClassTest {
    const char* name;
    VXBoolean (*fn)(VXChar);
    uint32_t mask;
};
const ClassTest kTests[] = {
    {"digit", vxnlsisdigit, VXNLS_MASK_DIGIT}, {"lower", vxnlsislower, VXNLS_MASK_LOWER},
    {"upper", vxnlsisupper, VXNLS_MASK_UPPER}, {"alpha", vxnlsisalpha, VXNLS_MASK_ALPHA},
    {"alnum", vxnlsisalnum, VXNLS_MASK_ALNUM}, {"print", vxnlsisprint, VXNLS_MASK_PRINT},
    {"xdigit", vxnlsisxdigit, VXNLS_MASK_XDIGIT}, {"punct", vxnlsispunct, VXNLS_MASK_PUNCT},
    {"graph", vxnlsisgraph, VXNLS_MASK_GRAPH}, {"cntrl", vxnlsiscntrl, VXNLS_MASK_CNTRL},
};

// One or two characters from 128 up of each category, unchanged since 9.0.
struct Sample {
    VXChar c;
    uint32_t gc;
};
const Sample kSamples[] = {
    {0x00C0, VXUNI_GC_LU}, {0x1E900, VXUNI_GC_LU}, {0x00E0, VXUNI_GC_LL}, {0x01C5, VXUNI_GC_LT},
    {0x0300, VXUNI_GC_MN}, {0x0903, VXUNI_GC_MC}, {0x20DD, VXUNI_GC_ME}, {0x0660, VXUNI_GC_ND},
    {0x1D7CE, VXUNI_GC_ND}, {0x2160, VXUNI_GC_NL}, {0x00B2, VXUNI_GC_NO}, {0x3000, VXUNI_GC_ZS},
    {0x2028, VXUNI_GC_ZL}, {0x2029, VXUNI_GC_ZP}, {0x0085, VXUNI_GC_CC}, {0x200B, VXUNI_GC_CF},
    {0xD800, VXUNI_GC_CS}, {0xE000, VXUNI_GC_CO}, {0x0378, VXUNI_GC_CN}, {0x02B0, VXUNI_GC_LM},
    {0x05D0, VXUNI_GC_LO}, {0x203F, VXUNI_GC_PC}, {0x2014, VXUNI_GC_PD}, {0x2045, VXUNI_GC_PS},
    {0x2046, VXUNI_GC_PE}, {0x00AB, VXUNI_GC_PI}, {0x00BB, VXUNI_GC_PF}, {0x00A1, VXUNI_GC_PO},
    {0x00D7, VXUNI_GC_SM}, {0x20AC, VXUNI_GC_SC}, {0x02C2, VXUNI_GC_SK}, {0x00A9, VXUNI_GC_SO},
    {0xFF21, VXUNI_GC_LU}, {0xFF10, VXUNI_GC_ND},
};

// For each of the 34 samples and each of the 10 tests, the NLS answer must match the sample's
// category masked by the test. Fullwidth A is also a hex digit through the letter shortcut.
// Without NLS, the tables must give the same answer. loads == 1 shows the database was cached
// across all 340 calls.
TEST(NlsClassStandin, SampleOfEveryCategoryAgreesWithTables) {
    StandinKernel k;
    ASSERT_TRUE(k.ready());
    for (const Sample& s : kSamples) {
        for (const ClassTest& t : kTests) {
            k.withNls();
            VXBoolean nls = t.fn(s.c);
            ASSERT_NE(k.nls()->udbCache, nullptr);
            EXPECT_EQ(k.category(s.c), s.gc) << std::hex << "U+" << s.c;
            bool want = (s.gc & t.mask) != 0 ||
                        (t.fn == vxnlsisxdigit && (s.c == 0xFF21));  // the letter shortcut
            EXPECT_EQ(nls != 0, want) << t.name << std::hex << " U+" << s.c;
            k.withoutNls();
            EXPECT_EQ(t.fn(s.c), want ? 1 : 0) << t.name << " tables" << std::hex << " U+" << s.c;
        }
    }
    EXPECT_EQ(k.loads, 1);
}

// The stand-in knows characters added after 9.0; the tables do not.
TEST(NlsClassStandin, NewerCharactersOnlyThroughTheExtension) {
    StandinKernel k;
    ASSERT_TRUE(k.ready());
    // U+2CEB0 and U+10D0 get different answers with and without the extension, so these checks
    // tell the two paths apart.
    EXPECT_EQ(vxnlsisalpha(0x2CEB0), 1);
    EXPECT_EQ(vxnlsislower(0x10D0), 1);
    k.withoutNls();
    EXPECT_EQ(vxnlsisalpha(0x2CEB0), 0);
    EXPECT_EQ(vxnlsislower(0x10D0), 0);
    EXPECT_EQ(k.loads, 1);
}

}  // namespace
