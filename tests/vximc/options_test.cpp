// Compiler options: by identifier, by keyword text, and the record read
// from VXIMC_OPTIONS that overlays an instance's options.
#include "imc_fixture.h"
#include "nls_wrap.h"

using namespace imctest;

namespace {

// Each test gets a fake compiler and an extension built directly with vxcudajit and
// cudaNvccInstance. TearDown drops the extension and unsets VXIMC_OPTIONS, so a value one test
// puts in the environment does not reach the next test.
class JitOptions : public JitKernel {
protected:
    VXExtensionh ext = nullptr;
    vximc_compiler* c = nullptr;

    void SetUp() override {
        JitKernel::SetUp();
        if (HasFatalFailure()) return;
        useCompiler(fakeCompiler());
        makeExtension();
    }
    // This is kept apart from SetUp so that a test can drop the extension, change the handle, and
    // build it again. The transcoding test does this after installing NlsWrap.
    void makeExtension() {
        ext = vxcudajit(nullptr, nullptr);
        ASSERT_NE(ext, nullptr);
        c = cudaNvccInstance(ext, nullptr);
        ASSERT_NE(c, nullptr);
    }
    // Both pointers are nulled, so a second call does nothing. TearDown relies on this when a test
    // has already dropped the extension itself.
    void dropExtension() {
        if (c) {
            EXPECT_EQ(c->destroyCompiler(c), VX_OK);
        }
        if (ext) {
            EXPECT_EQ(vxcudajitRealDestroy(ext), VX_OK);
        }
        c = nullptr;
        ext = nullptr;
    }
    void TearDown() override {
        dropExtension();
        unsetenv("VXIMC_OPTIONS");
        JitKernel::TearDown();
    }
    // These are the instance's stored options, reached directly. Tests overwrite and compare the
    // whole record instead of reading it through getOption.
    vximcInternalOptions& opts() { return compilerOf(c)->options; }
    vximcExtensionPrivate* priv() { return reinterpret_cast<vximcExtensionPrivate*>(ext); }
};

// This is the baseline for every comparison: all fields zero except cuda, which is 1. Each row
// starts from it, so a row only has to name the field it changes.
vximcInternalOptions fresh() {
    vximcInternalOptions o{};
    o.cuda = 1;
    return o;
}

// The records are compared byte by byte, so a change to any field counts, not only to the field a
// row names.
bool same(const vximcInternalOptions& a, const vximcInternalOptions& b) { return memcmp(&a, &b, sizeof a) == 0; }

// Flags store 1 for any nonzero value: sleep -5, verbose 1<<40 and llvmir 2 all become 1.
// cudaGPUArch and optimize keep the number. Optimize keeps only the low 32 bits, so 0x100000002 is
// stored as 2.
TEST_F(JitOptions, SetOptionStoresFlagsAndNumbersAndIgnoresTheRest) {
    const struct {
        int option;
        int64_t value;
        // This is a pointer to a member of the record. It lets each row say which int32 field must
        // be the only one that changes.
        int32_t vximcInternalOptions::*field;
        int32_t stored;
    } rows[] = {
        {VXIMC_Sleep, -5, &vximcInternalOptions::sleep, 1},
        {VXIMC_Debug, 0, &vximcInternalOptions::debug, 0},
        {VXIMC_Verbose, 1LL << 40, &vximcInternalOptions::verbose, 1},
        {VXIMC_CudaGPUArch, 70, &vximcInternalOptions::cudaGPUArch, 70},
        {VXIMC_CudaGPUArch, -1, &vximcInternalOptions::cudaGPUArch, -1},
        {VXIMC_Optimize, 0x100000002LL, &vximcInternalOptions::optimize, 2},  // cut to 32 bits
        {VXIMC_Disassemble, 1, &vximcInternalOptions::disassemble, 1},
        {VXIMC_LLVMIR, 2, &vximcInternalOptions::llvmir, 1},
        {VXIMC_LLVMDebug, 3, &vximcInternalOptions::llvmDebug, 1},
        {VXIMC_Cuda, 0, &vximcInternalOptions::cuda, 0},
        {VXIMC_DumpSource, 1, &vximcInternalOptions::dumpSource, 1},
        {VXIMC_ObjectFile, 1, &vximcInternalOptions::objectFile, 1},
        {VXIMC_SaveTemps, 1, &vximcInternalOptions::saveTemps, 1},
        {VXIMC_CreateLoadLibrary, 1, &vximcInternalOptions::createLoadLib, 1},
        {VXIMC_Hdep, 1, &vximcInternalOptions::hdep, 1},
        {VXIMC_SaveModule, 1, &vximcInternalOptions::saveModule, 1},
        {VXIMC_SourceOnly, 1, &vximcInternalOptions::sourceOnly, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.option);
        opts() = fresh();
        vximcInternalOptions want = fresh();
        want.*r.field = r.stored;
        EXPECT_EQ(c->setOption(c, vximcCompilerOptions(r.option), r.value), VX_OK);
        EXPECT_TRUE(same(opts(), want));
        // getOption widens the stored int32. The -1 stored for cudaGPUArch reads back as -1, not
        // 4294967295.
        EXPECT_EQ(getOption(c, vximcCompilerOptions(r.option)), int64_t(r.stored));  // sign-extended
    }
    // identifiers without a field: nothing stored, 0 read
    opts() = fresh();
    // For these identifiers, including the raw numbers and -1, setOption still answers VX_OK,
    // stores nothing, and reads back 0.
    for (int id : {int(VXIMC_MaxLine), int(VXIMC_FPSync), 50, 52, 62, 41, 74, -1}) {
        EXPECT_EQ(c->setOption(c, vximcCompilerOptions(id), 9), VX_OK);
        EXPECT_EQ(getOption(c, vximcCompilerOptions(id)), 0);
    }
    EXPECT_TRUE(same(opts(), fresh()));
}

// Tokens are split on any whitespace, including \t \n \v \f \r, and keywords match in any case. A
// later keyword overrides an earlier one: "O2 O0" leaves optimize 0. An unknown token is journaled
// in upper case, so "debugging" becomes DEBUGGING, while "-DEBUG" and "-O2" stay as written. Known
// tokens in the same text still apply: "foo DEBUG -O2" sets debug but returns NOT_AN_OPTION.
TEST_F(JitOptions, OptionTextsApplyKeywordsAndJournalTheOthers) {
    const struct {
        const char* text;
        VXStatus status;
        std::vector<std::string> errors;  // the entries' texts
        // The function marks, on a fresh record, the fields the text is expected to set.
        void (*expect)(vximcInternalOptions&);
    } rows[] = {
        {"  debug\tverbose\n", VX_OK, {}, [](vximcInternalOptions& o) { o.debug = o.verbose = 1; }},
        {"O2 O0", VX_OK, {}, [](vximcInternalOptions& o) { o.optimize = 0; }},
        {"o3", VX_OK, {}, [](vximcInternalOptions& o) { o.optimize = 3; }},
        {"-DEBUG", VXIMC_STS_NOT_AN_OPTION, {"-DEBUG is not a compiler option."}, [](vximcInternalOptions&) {}},
        {"debugging", VXIMC_STS_NOT_AN_OPTION, {"DEBUGGING is not a compiler option."}, [](vximcInternalOptions&) {}},
        {"foo DEBUG -O2", VXIMC_STS_NOT_AN_OPTION, {"FOO is not a compiler option.", "-O2 is not a compiler option."},
         [](vximcInternalOptions& o) { o.debug = 1; }},
        {"", VX_OK, {}, [](vximcInternalOptions&) {}},
        {" \v\f\r ", VX_OK, {}, [](vximcInternalOptions&) {}},
        {"dis dump sleep llvmir objectfile dll savetemps hdep llvmdebug", VX_OK, {},
         [](vximcInternalOptions& o) {
             // These are the short forms: dis sets disassemble, dump sets dumpSource and dll sets
             // createLoadLib.
             o.disassemble = o.dumpSource = o.sleep = o.llvmir = o.objectFile = 1;
             o.createLoadLib = o.saveTemps = o.hdep = o.llvmDebug = 1;
         }},
        {"DISASM O1", VX_OK, {}, [](vximcInternalOptions& o) { o.disassemble = o.optimize = 1; }},
    };
    vxtest::RecordingJournal rec(h->vxjnl);
    vximcCompilerParms parms{};
    parms.jnl = rec.jnl();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        // The journal is cleared for each row, so only that row's entries are compared, in token
        // order.
        rec.clear();
        vximcInternalOptions o = fresh(), want = fresh();
        r.expect(want);
        EXPECT_EQ(setOptionStringInternal(&o, &parms, r.text), r.status);
        EXPECT_TRUE(same(o, want));
        std::vector<std::string> got;
        for (const vxtest::JnlEntry& e : rec.entries()) {
            // Every entry is an Error carrying NOT_AN_OPTION. Known keywords journal nothing.
            EXPECT_EQ(e.severity, VXSeverityError);
            EXPECT_EQ(e.status, VXIMC_STS_NOT_AN_OPTION);
            got.push_back(e.text);
        }
        EXPECT_EQ(got, r.errors);
    }
    // A null text is VX_OK and changes nothing.
    vximcInternalOptions o = fresh();
    EXPECT_EQ(setOptionStringInternal(&o, &parms, nullptr), VX_OK);
    EXPECT_TRUE(same(o, fresh()));

    // through the table: no parameters, so nothing is journaled, and 0
    EXPECT_EQ(c->setOptionString(c, "bogus debug"), VX_OK);
    // Called with no parameters, the unknown "bogus" is neither journaled nor reported in the
    // status, yet "debug" still takes effect.
    EXPECT_EQ(opts().debug, 1);
}

// In the environment record, -1 means unset. Index 3 set to 0 is still copied, so only -1 is
// skipped. Fields 12 and 15 are not copied even when they are set.
TEST_F(JitOptions, TheEnvironmentRecordOverlaysOnlyWhatItSets) {
    vximcInternalOptions env;
    // f treats the record as 16 consecutive int32 values starting at disassemble. An index
    // therefore names a field by its position.
    int32_t* f = &env.disassemble;
    const struct {
        int index;  // field set in the environment record, the rest -1
        int32_t value;
        bool copied;
    } rows[] = {{11, 60, true}, {10, 1, true}, {3, 0, true}, {12, 1, false}, {15, 1, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.index);
        for (int i = 0; i < 16; ++i) f[i] = -1;
        f[r.index] = r.value;
        vximcInternalOptions o = fresh(), want = fresh();
        if (r.copied) (&want.disassemble)[r.index] = r.value;
        reconcileInternalOptions(&env, &o);
        EXPECT_TRUE(same(o, want));
    }
    vximcInternalOptions o = fresh();
    // A null environment record leaves the options as they were.
    reconcileInternalOptions(nullptr, &o);
    EXPECT_TRUE(same(o, fresh()));
}

TEST_F(JitOptions, CheckForEnvOptionsReadsVXIMC_OPTIONS) {
    // checkForEnvOptions takes no parameters, so its messages go to the kernel journal. Making the
    // recorder the default store captures them.
    VXIOh rec = img.api.recorder_create("kernel journal");
    img.api.set_default_store(rec);  // the kernel's journal writes here

    unsetenv("VXIMC_OPTIONS");
    checkForEnvOptions(priv());
    EXPECT_EQ(priv()->envOptions, nullptr);
    setenv("VXIMC_OPTIONS", "", 1);
    checkForEnvOptions(priv());
    // Both an unset variable and an empty one leave no record at all.
    EXPECT_EQ(priv()->envOptions, nullptr);

    setenv("VXIMC_OPTIONS", "debug o2 bogus", 1);
    checkForEnvOptions(priv());
    ASSERT_NE(priv()->envOptions, nullptr);
    vximcInternalOptions want;
    for (int i = 0; i < 16; ++i) (&want.disassemble)[i] = -1;
    want.debug = 1;
    want.optimize = 2;
    // Unlike a parse onto a fresh record, the environment record keeps -1 in every field no
    // keyword named. Only debug and optimize are set here.
    EXPECT_TRUE(same(*priv()->envOptions, want));
    ASSERT_EQ(img.api.recorder_count(rec), 1u);
    char line[256];
    int sev = -1;
    img.api.recorder_line(rec, 0, line, sizeof line, &sev);
    EXPECT_STREQ(line, "BOGUS is not a compiler option.");
    EXPECT_EQ(sev, VXSeverityError);

    // a second reading replaces the record
    setenv("VXIMC_OPTIONS", "verbose", 1);
    // The new record replaces the old one rather than merging with it: debug and optimize return
    // to -1 and only verbose is set.
    checkForEnvOptions(priv());
    for (int i = 0; i < 16; ++i) (&want.disassemble)[i] = -1;
    want.verbose = 1;
    EXPECT_TRUE(same(*priv()->envOptions, want));
    // The default store is cleared before the recorder is destroyed, so the journal is no longer
    // pointing at it.
    img.api.set_default_store(nullptr);
    VX_DESTROY(rec);
}

// A text that cannot be transcoded is not applied: the record comes with
// every field unset, and a Warning says why.
TEST_F(JitOptions, AFailedTranscodingIsAWarningAndAppliesNothing) {
    // The extension is rebuilt only after NlsWrap is installed on the handle, so it is created
    // with the wrapped NLS table already in place.
    dropExtension();
    NlsWrap nls(h);
    makeExtension();
    VXIOh rec = img.api.recorder_create("kernel journal");
    img.api.set_default_store(rec);
    // Every Transcode on a pipeline opened from VXChar text now fails with VXSTS_INVALID_CHAR. The
    // warning below shows that reading the variable goes through such a pipeline.
    nls.failFromVXChar = VXSTS_INVALID_CHAR;
    setenv("VXIMC_OPTIONS", "debug", 1);
    checkForEnvOptions(priv());
    ASSERT_NE(priv()->envOptions, nullptr);
    vximcInternalOptions unset;
    for (int i = 0; i < 16; ++i) (&unset.disassemble)[i] = -1;
    // A record still comes back, but with every field unset, so "debug" is not applied.
    EXPECT_TRUE(same(*priv()->envOptions, unset));
    ASSERT_EQ(img.api.recorder_count(rec), 1u);
    char line[256];
    int sev = -1;
    img.api.recorder_line(rec, 0, line, sizeof line, &sev);
    EXPECT_EQ(sev, VXSeverityWarning);
    EXPECT_STREQ(line, "Invalid input was replaced by U+FFFD.");
    img.api.set_default_store(nullptr);
    VX_DESTROY(rec);
    // The extension is dropped while nls is still alive, so the counts are final. Equal counts
    // mean every pipeline the wrapper opened was released.
    dropExtension();
    EXPECT_EQ(nls.made, nls.released);
}

}  // namespace
