// Compiles with the real nvcc of the configured toolkit, at the lowest
// architecture it builds for: generated structures whose layout the device
// compiler must agree with, a macro, host functions that are loaded and
// called, the module's device code, a compile error, output past the
// limit, the default architecture this toolkit rejects, and (with a GPU) a
// kernel run. Real compiles take seconds, so each test makes as few as it
// needs.
#include <string.h>

#include <map>

#include "imc_fixture.h"

using namespace imctest;

namespace {

#ifdef VXIMC_TEST_NVCC
#define NEED_NVCC()
#else
#define NEED_NVCC() GTEST_SKIP() << "no CUDA toolkit was configured (nvcc not found)"
#endif
#ifndef VXIMC_TEST_ARCH
#define VXIMC_TEST_ARCH 0
#define VXIMC_TEST_NVCC ""
#endif

vximcMemberDefinition M(const char* name, uint64_t size, uint64_t off, const char* decl) {
    return {name, size, off, decl};
}

// Structures as an offset table describes them; the device compiler's
// sizeof and offsetof must give the same numbers.
struct Layouts {
    std::vector<std::vector<vximcMemberDefinition>> members = {
        {M("a", 1, 0, "char %s"), M("b", 4, 4, "int %s"), M("c", 8, 8, "double %s"), M("d", 2, 16, "short %s"),
         M("e", 3, 18, "char %s[%d]"), {}},
        {M("a", 1, 0, "char %s"), M("b", 4, 8, "int32_t %s"), M("c", 4, 12, "float %s"), {}},
        {M("p", 8, 0, "char *%s"), M("q", 4, 8, "unsigned int %s"), M("r", 8, 16, "long %s"), {}},
        {M("x", 1, 0, "uint8_t %s"), M("m", 24, 8, "struct Mixed %s"), M("y", 2, 32, "uint16_t %s;"), {}},
    };
    std::vector<vximcStructureDefinition> defs = {
        {"Mixed", 24, nullptr}, {"Padded", 16, nullptr}, {"Pointers", 24, nullptr}, {"Outer", 40, nullptr}};
    Layouts() {
        for (size_t i = 0; i < defs.size(); ++i) defs[i].pMemList = members[i].data();
    }
    // What the table says, in the order layout() reports it.
    std::vector<long long> expected() const {
        std::vector<long long> v;
        for (size_t i = 0; i < defs.size(); ++i) {
            v.push_back((long long)defs[i].ulSize);
            for (const auto& m : members[i])
                if (m.pcName) v.push_back((long long)m.ulOffset);
        }
        return v;
    }
};

// Architectures of the device code in an ELF shared object's .nv_fatbin.
std::vector<uint32_t> fatbinArchitectures(const std::string& elf) {
    std::vector<uint32_t> out;
    auto u16 = [&](size_t o) { uint16_t v = 0; if (o + 2 <= elf.size()) memcpy(&v, &elf[o], 2); return v; };
    auto u32 = [&](size_t o) { uint32_t v = 0; if (o + 4 <= elf.size()) memcpy(&v, &elf[o], 4); return v; };
    auto u64 = [&](size_t o) { uint64_t v = 0; if (o + 8 <= elf.size()) memcpy(&v, &elf[o], 8); return v; };
    if (elf.compare(0, 4, "\x7f" "ELF") != 0) return out;
    const uint64_t shoff = u64(0x28);
    const uint16_t shentsize = u16(0x3A), shnum = u16(0x3C), shstrndx = u16(0x3E);
    const uint64_t strOff = u64(shoff + uint64_t(shstrndx) * shentsize + 24);
    for (uint16_t i = 0; i < shnum; ++i) {
        const uint64_t sh = shoff + uint64_t(i) * shentsize;
        const char* name = elf.c_str() + strOff + u32(sh);
        if (strcmp(name, ".nv_fatbin") != 0) continue;
        const uint64_t off = u64(sh + 24), size = u64(sh + 32);
        // the fat binary: a header (magic, version, header size, body size),
        // then entries that each name their kind and architecture
        uint64_t pos = off;
        while (pos + 16 <= off + size && u32(pos) == 0xBA55ED50u) {
            const uint64_t body = pos + u16(pos + 6), end = body + u64(pos + 8);
            for (uint64_t e = body; e + 32 <= end;) {
                out.push_back(u32(e + 28));
                e += u32(e + 4) + u64(e + 8);
            }
            pos = end;
        }
    }
    return out;
}

class JitNvcc : public JitKernel {
protected:
    VX_EXT_S* ext = nullptr;
    vximc_compiler* c = nullptr;
    vxtest::RecordingJournal* rec = nullptr;
    vximcCompilerParms parms{};
    std::string defaultDir;

    void SetUp() override {
        JitKernel::SetUp();
        if (HasFatalFailure()) return;
        useCompiler(VXIMC_TEST_NVCC);
        defaultDir = scratchDirectory();
        ioe.default_dir(defaultDir.c_str());
        rec = new vxtest::RecordingJournal(h->vxjnl);
        parms.jnl = rec->jnl();
        std::vector<VXChar> n = A("vxcudajit");
        ext = h->loadExtension(h, n.data(), 9, nullptr);
        ASSERT_NE(ext, nullptr);
        c = reinterpret_cast<vximcExtension*>(ext)->chooseInstance(ext, &parms, VXIMC_Default_Instance);
        ASSERT_NE(c, nullptr);
    }
    void TearDown() override {
        if (c) {
            EXPECT_EQ(c->destroyCompiler(c), VX_OK);
        }
        if (ext) {
            EXPECT_EQ(VX_DESTROY(ext), VX_OK);
        }
        delete rec;
        JitKernel::TearDown();
    }

    // The command line the compile journaled (a Null entry without status).
    std::string commandLine() {
        for (const vxtest::JnlEntry& e : rec->entries())
            if (e.severity == VXSeverityNull && e.text.find(" -Xcompiler ") != std::string::npos) return e.text;
        return std::string();
    }
    std::string outPath() {
        const std::string line = commandLine();
        size_t o = line.find(" -o ");
        if (o == std::string::npos) return std::string();
        return line.substr(o + 4, line.find(' ', o + 4) - (o + 4));
    }
};

TEST_F(JitNvcc, GeneratedSourceCompilesLoadsAndAnswers) {
    NEED_NVCC();
    Layouts lay;
    ASSERT_EQ(c->setOption(c, VXIMC_CudaGPUArch, VXIMC_TEST_ARCH), VX_OK);
    ASSERT_EQ(c->setOption(c, VXIMC_SaveTemps, 1), VX_OK);
    ASSERT_EQ(c->setOption(c, VXIMC_DumpSource, 1), VX_OK);
    ASSERT_EQ(c->defineMacro(c, "ANSWER=42"), VX_OK);
    ASSERT_EQ(c->defineStructureList(c, lay.defs.data(), int(lay.defs.size())), VX_OK);
    c->formatSource(c, 1, "extern \"C\" int answer(void) { return ANSWER + (int)sizeof(int8_t) - 1; }");
    c->formatSource(c, 1, "extern \"C\" void layout(long long* out)\n{\n   int i = 0;");
    for (size_t s = 0; s < lay.defs.size(); ++s) {
        c->formatSource(c, 1, "   out[i++] = sizeof(struct %s);", lay.defs[s].pcName);
        for (const auto& m : lay.members[s])
            if (m.pcName) c->formatSource(c, 1, "   out[i++] = __offsetof(struct %s, %s);", lay.defs[s].pcName, m.pcName);
    }
    c->formatSource(c, 1, "}");
    c->appendSource(c, 1,
                    "__global__ void scale(int* p) { p[threadIdx.x] = (int)threadIdx.x * ANSWER; }\n"
                    "extern \"C\" int deviceStatus(void)\n"
                    "{\n   int n = 0;\n   return (int)cudaGetDeviceCount(&n);\n}",
                    -1);

    vximc_codestream* s = c->compileCode(c, &parms, nullptr);
    ASSERT_NE(s, nullptr) << "nvcc: " << [&] {
        std::string all;
        for (const auto& e : rec->entries()) all += e.text + "\n";
        return all;
    }();
    // the whole source comes before the command line
    std::vector<vxtest::JnlEntry> e = rec->entries();
    ASSERT_GE(e.size(), 2u);
    EXPECT_EQ(e[0].text.compare(0, 27, "typedef signed char int8_t;"), 0);
    EXPECT_EQ(e[1].text, commandLine());
    const std::string so = outPath();
    const std::string dir = so.substr(0, so.rfind('/'));
    EXPECT_EQ(dir.compare(0, defaultDir.size() + 7, defaultDir + "/vximc-"), 0) << so;
    EXPECT_EQ(so.compare(dir.size(), 7, "/vximc_"), 0) << so;

    auto answer = reinterpret_cast<int (*)(void)>(s->getFunctionAddress(s, "answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    rec->clear();
    EXPECT_EQ(s->getFunctionAddress(s, "noSuchFunction"), nullptr);
    ASSERT_EQ(rec->entries().size(), 1u);
    EXPECT_EQ(rec->entries()[0].status, VXIMC_STS_NO_FUNCTION);
    EXPECT_EQ(rec->entries()[0].text, "The module has no function noSuchFunction.");
    auto layout = reinterpret_cast<void (*)(long long*)>(s->getFunctionAddress(s, "layout"));
    ASSERT_NE(layout, nullptr);
    std::vector<long long> want = lay.expected(), got(want.size(), -1);
    layout(got.data());
    EXPECT_EQ(got, want) << "the device compiler lays the structures out otherwise";

    // the module's runtime calls run: without a driver they answer 35
    auto status = reinterpret_cast<int (*)(void)>(s->getFunctionAddress(s, "deviceStatus"));
    ASSERT_NE(status, nullptr);
    const int st = status();
    EXPECT_TRUE(st == 0 || st == 35 || st == 100) << "cudaGetDeviceCount answered " << st;

    // a second compile: a new directory and module, both usable; this one
    // without parameters and without saveTemps
    ASSERT_EQ(c->setOption(c, VXIMC_SaveTemps, 0), VX_OK);
    ASSERT_EQ(c->setOption(c, VXIMC_DumpSource, 0), VX_OK);
    rec->clear();
    vximc_codestream* s2 = c->compileCode(c, nullptr, "second");
    ASSERT_NE(s2, nullptr);
    EXPECT_TRUE(rec->entries().empty());
    auto answer2 = reinterpret_cast<int (*)(void)>(s2->getFunctionAddress(s2, "answer"));
    ASSERT_NE(answer2, nullptr);
    EXPECT_EQ(answer2(), 42);
    EXPECT_EQ(answer(), 42);
    std::vector<std::string> dirs = listDir(defaultDir);
    EXPECT_EQ(dirs.size(), 2u);
    EXPECT_EQ(s2->destroyCodeStream(s2), VX_OK);
    EXPECT_EQ(listDir(defaultDir).size(), 1u);

    EXPECT_EQ(s->destroyCodeStream(s), VX_OK);
    // saveTemps: the source and the module stay, with device code for the architecture
    std::vector<std::string> kept = listDir(dir);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].substr(kept[0].size() - 3), ".cu");
    EXPECT_EQ(kept[1].substr(kept[1].size() - 3), ".so");
    std::vector<uint32_t> archs = fatbinArchitectures(readFile(so));
    EXPECT_NE(std::find(archs.begin(), archs.end(), uint32_t(VXIMC_TEST_ARCH)), archs.end())
        << "no device code for sm_" << VXIMC_TEST_ARCH;
}

// A compile error: null, the compiler's diagnostics as "nvcc: " lines,
// 0x953fc815, an emptied source and no directory.
TEST_F(JitNvcc, ACompileErrorIsJournaledAndCleanedUp) {
    NEED_NVCC();
    ASSERT_EQ(c->setOption(c, VXIMC_CudaGPUArch, VXIMC_TEST_ARCH), VX_OK);
    ASSERT_EQ(c->appendSource(c, 1, "this is not C++;", -1), VX_OK);
    EXPECT_EQ(c->compileCode(c, &parms, "broken"), nullptr);
    std::vector<vxtest::JnlEntry> e = rec->entries();
    bool error = false;
    for (const vxtest::JnlEntry& x : e)
        if (x.severity == VXSeverityNote) {
            EXPECT_EQ(x.text.compare(0, 6, "nvcc: "), 0);
            error = error || x.text.find("error") != std::string::npos;
        }
    EXPECT_TRUE(error) << "no diagnostics journaled";
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e.back().status, VXIMC_STS_COMPILE_FAILED);
    EXPECT_STREQ(c->getSource(c), "");
    EXPECT_TRUE(listDir(defaultDir).empty());
}

// A source with a hundred errors makes nvcc write past the output limit.
// It is still waited for, so it removes its own temporary files: nothing
// new in TMPDIR; the compile fails cleanly with the first messages and the
// cut on the journal.
TEST_F(JitNvcc, OutputPastTheLimitLeavesNoTemporaryFiles) {
    NEED_NVCC();
    const std::string tmp = scratchDirectory();
    const char* was = getenv("TMPDIR");
    const std::string saved = was ? was : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    ASSERT_EQ(c->setOption(c, VXIMC_CudaGPUArch, VXIMC_TEST_ARCH), VX_OK);
    for (int i = 0; i < 150; ++i)
        ASSERT_EQ(c->formatSource(c, 1, "void f%d(void) { undefined_%d(); int x = \"s\"; }", i, i), VX_OK);
    vximc_codestream* s = c->compileCode(c, &parms, "flood");
    if (was)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(listDir(tmp), std::vector<std::string>()) << "nvcc's temporary files stayed";
    EXPECT_TRUE(listDir(defaultDir).empty());
    EXPECT_STREQ(c->getSource(c), "");

    std::vector<vxtest::JnlEntry> e = rec->entries();
    std::vector<std::string> notes;
    for (const vxtest::JnlEntry& x : e)
        if (x.severity == VXSeverityNote) notes.push_back(x.text);
    ASSERT_GE(notes.size(), 100u);
    EXPECT_NE(notes[0].find("error: identifier \"undefined_0\" is undefined"), std::string::npos) << notes[0];
    ASSERT_GE(e.size(), 2u);
    EXPECT_EQ(e[e.size() - 2].text, "The output of nvcc was cut after 9999 bytes; the rest was discarded.");
    EXPECT_EQ(e.back().status, VXIMC_STS_COMPILE_FAILED);
}

// The default architecture is sm_35, which this toolkit no longer builds:
// the compile fails cleanly with nvcc's own words journaled.
TEST_F(JitNvcc, TheDefaultArchitectureIsRejectedCleanly) {
    NEED_NVCC();
    if (VXIMC_TEST_ARCH <= 35) GTEST_SKIP() << "this toolkit still builds sm_35";
    ASSERT_EQ(c->appendSource(c, 1, "extern \"C\" int f(void) { return 1; }", -1), VX_OK);
    EXPECT_EQ(c->compileCode(c, &parms, nullptr), nullptr);
    EXPECT_NE(commandLine().find(" --gpu-architecture=sm_35 "), std::string::npos) << commandLine();
    bool said = false;
    for (const vxtest::JnlEntry& x : rec->entries())
        said = said || (x.severity == VXSeverityNote && x.text.find("sm_35") != std::string::npos);
    EXPECT_TRUE(said) << "nvcc's reason is not in the journal";
    EXPECT_EQ(rec->entries().back().status, VXIMC_STS_COMPILE_FAILED);
    EXPECT_TRUE(listDir(defaultDir).empty());
}

// With a GPU, a compiled kernel runs and its results come back; without
// one the test says why, in the runtime's words.
TEST_F(JitNvcc, AKernelRunsWhereThereIsADevice) {
    NEED_NVCC();
    ASSERT_EQ(c->setOption(c, VXIMC_CudaGPUArch, VXIMC_TEST_ARCH), VX_OK);
    ASSERT_EQ(c->appendSource(c, 1,
                              "__global__ void square(int* p) { p[threadIdx.x] = (int)(threadIdx.x * threadIdx.x); }\n"
                              "extern \"C\" int deviceStatus(char* text, int len)\n"
                              "{\n   int n = 0;\n   cudaError_t e = cudaGetDeviceCount(&n);\n"
                              "   if (e == cudaSuccess && n == 0) e = cudaErrorNoDevice;\n"
                              "   const char* s = cudaGetErrorString(e);\n"
                              "   int i = 0;\n   for (; s[i] && i < len - 1; ++i) text[i] = s[i];\n"
                              "   text[i] = 0;\n   return (int)e;\n}\n"
                              "extern \"C\" int runSquare(int* out, int n)\n"
                              "{\n   int* d = 0;\n   cudaError_t e = cudaMalloc((void**)&d, n * sizeof(int));\n"
                              "   if (e != cudaSuccess) return (int)e;\n   square<<<1, n>>>(d);\n"
                              "   e = cudaMemcpy(out, d, n * sizeof(int), cudaMemcpyDeviceToHost);\n"
                              "   cudaFree(d);\n   return (int)e;\n}",
                              -1),
              VX_OK);
    vximc_codestream* s = c->compileCode(c, &parms, "device");
    ASSERT_NE(s, nullptr);
    auto status = reinterpret_cast<int (*)(char*, int)>(s->getFunctionAddress(s, "deviceStatus"));
    auto run = reinterpret_cast<int (*)(int*, int)>(s->getFunctionAddress(s, "runSquare"));
    ASSERT_TRUE(status && run);
    char why[256];
    const int st = status(why, sizeof why);
    if (st != 0) {
        EXPECT_EQ(s->destroyCodeStream(s), VX_OK);
        GTEST_SKIP() << "no GPU to run on: " << why << " (error " << st << ")";
    }
    std::vector<int> out(32, -1);
    EXPECT_EQ(run(out.data(), int(out.size())), 0);
    for (int i = 0; i < int(out.size()); ++i) EXPECT_EQ(out[size_t(i)], i * i) << i;
    EXPECT_EQ(s->destroyCodeStream(s), VX_OK);
}

}  // namespace
