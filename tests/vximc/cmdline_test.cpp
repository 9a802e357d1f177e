// The nvcc command line: the journaled text and the argument vector that
// runs are made of the same pieces, in the order and form of the options.
#include "imc_fixture.h"

using namespace imctest;

namespace {

std::string narrow(const VXText& t) {
    std::string s;
    for (char32_t c : t) s += c < 0x80 ? char(c) : '?';
    return s;
}

class JitCommandLine : public JitKernel {
protected:
    VXExtensionh ext = nullptr;
    vximc_compiler* c = nullptr;
    cudaCodeStream cs{};

    void SetUp() override {
        JitKernel::SetUp();
        if (HasFatalFailure()) return;
        useCompiler("/opt/cuda 13/bin/nvcc");  // a blank stays inside the first word
        ext = vxcudajit(nullptr, nullptr);
        ASSERT_NE(ext, nullptr);
        c = cudaNvccInstance(ext, nullptr);
        ASSERT_NE(c, nullptr);
        cs.imcPrivateCodeStream.sourceFileNameW = U"/tmp/d/m_x.cu";
        cs.sharedObjectFileNameW = U"/tmp/d/m_x.so";
    }
    void TearDown() override {
        if (c) {
            EXPECT_EQ(c->destroyCompiler(c), VX_OK);
        }
        if (ext) {
            EXPECT_EQ(vxcudajitRealDestroy(ext), VX_OK);
        }
        JitKernel::TearDown();
    }
};

TEST_F(JitCommandLine, OptionsShapeTheLineAndTheVectorAlike) {
    const std::string head = "/opt/cuda 13/bin/nvcc -Xcompiler -fPIC -std=c++11 -m64 -D__CUDA__";
    const std::string tail = " -shared -Xlinker -Bsymbolic -o /tmp/d/m_x.so /tmp/d/m_x.cu";
    const struct {
        const char* what;
        std::vector<std::pair<int, int64_t>> set;
        std::string middle;
    } rows[] = {
        {"defaults", {}, " --gpu-architecture=sm_35"},
        {"verbose", {{VXIMC_Verbose, 1}}, " --verbose --gpu-architecture=sm_35"},
        {"optimize", {{VXIMC_Optimize, 3}}, " -O3 --gpu-architecture=sm_35"},
        {"negative optimize", {{VXIMC_Optimize, -1}}, " -O-1 --gpu-architecture=sm_35"},
        {"debug", {{VXIMC_Debug, 1}}, " -g -G --gpu-architecture=sm_35"},
        {"architecture", {{VXIMC_CudaGPUArch, 75}}, " --gpu-architecture=sm_75"},
        {"debug, optimize 2, arch 70",
         {{VXIMC_Debug, 1}, {VXIMC_Optimize, 2}, {VXIMC_CudaGPUArch, 70}},
         " -O2 -g -G --gpu-architecture=sm_70"},
        {"all", {{VXIMC_CudaGPUArch, 80}, {VXIMC_Debug, 1}, {VXIMC_Verbose, 1}, {VXIMC_Optimize, 1}},
         " --verbose -O1 -g -G --gpu-architecture=sm_80"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        compilerOf(c)->options = vximcInternalOptions{};
        for (const auto& o : r.set) c->setOption(c, vximcCompilerOptions(o.first), o.second);
        VXText line;
        std::vector<VXText> argv;
        ASSERT_EQ(buildNvccCommandLine(compilerOf(c), &cs.imcPrivateCodeStream, line, argv), VX_OK);
        const std::string want = head + r.middle + tail;
        EXPECT_EQ(narrow(line), want);
        ASSERT_FALSE(argv.empty());
        EXPECT_EQ(narrow(argv[0]), "/opt/cuda 13/bin/nvcc");
        EXPECT_EQ(narrow(argv[argv.size() - 2]), "/tmp/d/m_x.so");
        EXPECT_EQ(narrow(argv.back()), "/tmp/d/m_x.cu");
        // the vector's words are the line's pieces: joined by blanks they are the line
        std::string joined;
        for (size_t i = 0; i < argv.size(); ++i) joined += (i ? " " : "") + narrow(argv[i]);
        EXPECT_EQ(joined, want);
        // the compiler, five fixed words, one per option word, six more
        EXPECT_EQ(argv.size(), size_t(12 + std::count(r.middle.begin(), r.middle.end(), ' ')));
    }
}

// An unreadable CUDA.NVCC leaves the line empty (the compile then refuses
// to run it); the message goes to the instance's parameters, which are none.
TEST_F(JitCommandLine, AnUnreadableCompilerNameGivesNoLine) {
    std::vector<VXChar> n = A("CUDA.NVCC");
    // a value of another kind cannot be read as text
    ASSERT_EQ(h->nameSet(h, n.data(), 9, 1, VXNameUserDefined, "x", 1, nullptr, 0), VX_OK);
    VXText line = U"stale";
    std::vector<VXText> argv = {U"stale"};
    EXPECT_EQ(buildNvccCommandLine(compilerOf(c), &cs.imcPrivateCodeStream, line, argv), VX_OK);
    EXPECT_TRUE(line.empty());
    EXPECT_TRUE(argv.empty());
}

}  // namespace
