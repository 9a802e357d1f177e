// Compiler instances: the check of the CUDA installation, what a failed
// creation journals, logMessage, and the state of a new instance.
#include "imc_fixture.h"

using namespace imctest;

namespace {

const char kNvccPath[] = "/usr/local/cuda/bin/nvcc";
// The default runtime path; 34 characters, so sizeof gives 35 with the zero byte, and that is what
// the check stores.
const char kCudartPath[] = "/usr/local/cuda/lib64/libcudart.so";

// An extension made by this program's copy of the entry, so that the
// private records can be looked at.
class JitInstance : public JitKernel {
protected:
    // Made after up() recorded the live counters, so it must be destroyed before down() compares
    // them.
    VXExtensionh ext = nullptr;

    // When the base set-up fails fatally, ext stays null and TearDown skips the destroy.
    void SetUp() override {
        JitKernel::SetUp();
        if (HasFatalFailure()) return;
        ext = vxcudajit(nullptr, nullptr);
        ASSERT_NE(ext, nullptr);
    }
    // The extension goes first, because JitKernel::TearDown checks that the live counters match
    // the ones taken before ext existed.
    void TearDown() override {
        if (ext) {
            EXPECT_EQ(vxcudajitRealDestroy(ext), VX_OK);
        }
        ext = nullptr;
        JitKernel::TearDown();
    }

    // A fresh kernel (names cannot be unset) with a fresh extension.
    void reboot() {
        if (ext) {
            EXPECT_EQ(vxcudajitRealDestroy(ext), VX_OK);
        }
        ext = nullptr;
        down();
        up();
        ext = vxcudajit(nullptr, nullptr);
        ASSERT_NE(ext, nullptr);
    }

    // The value of a name as bytes; "" and false when it is not set.
    bool nameBytes(const char* name, VXNameKind kind, std::string* out) {
        std::vector<VXChar> n = A(name);
        char buf[512];
        VXMemSize len = sizeof buf;
        // len goes in as the buffer size and comes back as the number of bytes stored.
        if (h->nameGet(h, n.data(), VXStrSize(n.size()), kind, buf, &len) != VX_OK) return false;
        out->assign(buf, size_t(len));
        return true;
    }
};

// Widens each byte to one VXChar and appends its raw bytes, which matches what setName stores for
// ASCII text.
std::string asText(const std::string& path) {
    std::string bytes;
    for (unsigned char c : path) {
        const VXChar v = c;
        bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    return bytes;
}

TEST_F(JitInstance, InstallationCheckLooksOnlyForNamesNotSet) {
    // existCalls is the number of exist queries after the reboot's reset; the rows show the
    // compiler path is asked first and a missing one stops the check (one call).
    struct Row {
        const char* what;
        bool nvccSet, cudartSet;        // the names before the creation
        bool nvccThere, cudartThere;    // the default paths, as exist answers them
        bool created;
        long existCalls;
    };
    const Row rows[] = {
        {"both names set", true, true, false, false, true, 0},
        {"neither set, both present", false, false, true, true, true, 2},
        {"compiler unset and present", false, true, true, false, true, 1},
        {"runtime unset and present", true, false, false, true, true, 1},
        {"compiler unset and missing", false, false, false, true, false, 1},
        {"runtime unset and missing", true, false, true, false, false, 1},
        {"compiler present, runtime missing", false, false, true, false, false, 2},
    };
    // The runtime name is kept as 13 user-defined bytes including a zero, so the comparison covers
    // its exact length.
    const std::string keptNvcc = asText("/opt/kept/nvcc"), keptRt = std::string("kept-runtime\0", 13);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row needs a fresh kernel because set names cannot be unset.
        reboot();
        if (HasFatalFailure()) return;
        if (r.nvccSet) setName("CUDA.NVCC", "/opt/kept/nvcc");
        if (r.cudartSet) {
            std::vector<VXChar> n = A("CUDA.LIBCUDART");
            ASSERT_EQ(h->nameSet(h, n.data(), 14, 1, VXNameUserDefined, keptRt.data(), keptRt.size(), nullptr, 0),
                      VX_OK);
        }
        // Both answers are set every time; only the names left unset lead to a query.
        ioe.exist_answer(kNvccPath, r.nvccThere ? VX_OK : VXIOE_STS_NOT_FOUND);
        ioe.exist_answer(kCudartPath, r.cudartThere ? VX_OK : VXIOE_STS_NOT_FOUND);
        vximc_compiler* c = cudaNvccInstance(ext, nullptr);
        EXPECT_EQ(c != nullptr, r.created);
        EXPECT_EQ(ioe.calls(VXIOETEST_EXIST), r.existCalls);
        if (c) {
            EXPECT_EQ(c->destroyCompiler(c), VX_OK);
        }

        std::string nvcc, rt;
        const bool nvccNow = nameBytes("CUDA.NVCC", VXNameString, &nvcc);
        const bool rtNow = nameBytes("CUDA.LIBCUDART", VXNameUserDefined, &rt);
        if (r.nvccSet) {
            EXPECT_EQ(nvcc, keptNvcc) << "a set name is never changed";
        } else if (r.nvccThere) {
            EXPECT_EQ(nvcc, asText(kNvccPath)) << "24 characters as VXNameString";
            EXPECT_EQ(nvcc.size(), 96u);
        } else {
            EXPECT_FALSE(nvccNow);
        }
        if (r.cudartSet) {
            EXPECT_EQ(rt, keptRt);
        } else if (r.cudartThere && r.created) {
            EXPECT_EQ(rt, std::string(kCudartPath, sizeof kCudartPath)) << "35 narrow bytes with the zero";
        } else {
            EXPECT_FALSE(rtNow);
        }
    }
}

// The failure message goes to the journal (one Error entry) and, on its
// own, as raw bytes to the device; null parameters journal nothing.
TEST_F(JitInstance, AFailedCreationSaysSoWhereTheParametersPoint) {
    ioe.exist_answer(kNvccPath, VXIOE_STS_NOT_FOUND);
    // With no parameters there is no journal and no device, so this failure is reported nowhere.
    EXPECT_EQ(cudaNvccInstance(ext, nullptr), nullptr);

    vxtest::RecordingJournal rec(h->vxjnl);
    VXIOh dev = img.api.recorder_create("device");
    const struct {
        bool jnl, io;
    } rows[] = {{true, true}, {true, false}, {false, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.jnl) + std::to_string(r.io));
        rec.clear();
        img.api.recorder_clear(dev);
        // Zero-initialised, so the fields not set here stay null.
        vximcCompilerParms parms{};
        parms.jnl = r.jnl ? rec.jnl() : nullptr;
        parms.io = r.io ? dev : nullptr;
        EXPECT_EQ(cudaNvccInstance(ext, &parms), nullptr);
        std::vector<vxtest::JnlEntry> e = rec.entries();
        if (r.jnl) {
            ASSERT_EQ(e.size(), 1u);
            EXPECT_EQ(e[0].severity, VXSeverityError);
            EXPECT_EQ(e[0].status, VX_OK);
            EXPECT_EQ(e[0].text, "Could not find cuda installation");
        } else {
            EXPECT_TRUE(e.empty());
        }
        ASSERT_EQ(img.api.recorder_count(dev), r.io ? 1u : 0u);
        if (r.io) {
            char line[128];
            int sev = -1;
            // 32 is the length of the message itself, so nothing follows it on the device.
            EXPECT_EQ(img.api.recorder_line(dev, 0, line, sizeof line, &sev), 32);
            EXPECT_STREQ(line, "Could not find cuda installation");  // no line end added
        }
    }
    VX_DESTROY(dev);
}

TEST_F(JitInstance, LogMessageWithAStatusWritesOnlyTheStatus) {
    vxtest::RecordingJournal rec(h->vxjnl);
    VXIOh dev = img.api.recorder_create("device");
    vximcCompilerParms parms{};
    parms.jnl = rec.jnl();
    parms.io = dev;
    // With a status, the journal text comes from that status's catalogue entry with "kernelMain"
    // filled in; the given text is dropped and the device gets nothing.
    logMessage(&parms, VXSeverityWarning, "never shown", VXIMC_STS_NO_FUNCTION, "kernelMain");
    // Null parameters: no journal entry and no device line.
    logMessage(nullptr, VXSeverityError, "nowhere", 0);
    std::vector<vxtest::JnlEntry> e = rec.entries();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].severity, VXSeverityWarning);
    EXPECT_EQ(e[0].status, VXIMC_STS_NO_FUNCTION);
    EXPECT_EQ(e[0].text, "The module has no function kernelMain.");
    EXPECT_EQ(img.api.recorder_count(dev), 0u);
    VX_DESTROY(dev);
}

TEST_F(JitInstance, ANewInstanceHasOnlyCudaSetAndNoSource) {
    // Both names are set, so creation needs no exist queries.
    useCompiler(fakeCompiler());
    vximc_compiler* c = cudaNvccInstance(ext, nullptr);
    ASSERT_NE(c, nullptr);
    vximcCompilerPrivate* cp = compilerOf(c);
    vximcInternalOptions want{};
    want.cuda = 1;
    // Byte comparison: apart from cuda, every byte of the options must be zero.
    EXPECT_EQ(memcmp(&cp->options, &want, sizeof want), 0);
    EXPECT_STREQ(c->getSource(c), "");
    EXPECT_EQ(cp->macros, "");
    EXPECT_EQ(cp->initSource, std::string(kPrologue));
    EXPECT_EQ(cp->ioParms, nullptr);
    // The instance points back at the extension's private record, which is the handle itself.
    EXPECT_EQ(cp->vximch, reinterpret_cast<vximcExtensionPrivate*>(ext));
    // the slots the instance kind leaves empty
    EXPECT_EQ(c->setCompilerOption, nullptr);
    EXPECT_EQ(c->getOption, nullptr);
    EXPECT_EQ(c->getSourceLen, nullptr);
    EXPECT_EQ(c->setLoadLibraryName, nullptr);
    EXPECT_EQ(c->compileModule, nullptr);
    EXPECT_EQ(c->defineExtern, defineExternNoSupp);
    EXPECT_EQ(c->defineExternList, defineExternListNoSupp);
    EXPECT_EQ(c->destroyCompiler(c), VX_OK);
}

// Creation failures before the check journal nothing and leave nothing.
TEST_F(JitInstance, NoPoolOrRecordGivesNullSilently) {
    useCompiler(fakeCompiler());
    vxtest::RecordingJournal rec(h->vxjnl);
    vximcCompilerParms parms{};
    parms.jnl = rec.jnl();
    for (int kind : {VXSI_POOL, VXSI_BLOCK}) {
        // Makes the first allocation of this kind fail; reset clears it before the next kind and
        // before teardown's counter check.
        img.api.fail_nth(kind, 1);
        EXPECT_EQ(cudaNvccInstance(ext, &parms), nullptr) << img.api.kind_name(kind);
        img.api.reset();
    }
    EXPECT_TRUE(rec.entries().empty());
}

}  // namespace
