// Compiles through vxcudajit.so as the kernel loads it, with a fake
// compiler that copies a prebuilt library to the output path: the
// directory and file names, the source file, the journal's order, the
// module's lookups, saveTemps, a second compile, the ways a compile fails
// and what each leaves behind (nothing).
#include <sys/stat.h>

#include <functional>

#include "imc_fixture.h"

using namespace imctest;

namespace {

// The fake compiler ends each argument with a zero byte, so every zero closes one word:
// "nvcc\0-o\0a.so\0" gives {"nvcc", "-o", "a.so"}. Bytes after the last zero are dropped, and an
// empty or missing file gives no words.
std::vector<std::string> splitArgs(const std::string& bytes) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\0') {
            out.push_back(bytes.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// With no slash, rfind gives npos: dirOf then returns the whole string, and baseOf also returns it
// whole, because npos + 1 wraps to 0.
std::string dirOf(const std::string& p) { return p.substr(0, p.rfind('/')); }
std::string baseOf(const std::string& p) { return p.substr(p.rfind('/') + 1); }
bool startsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

// Loads vxcudajit through the kernel's loader, as production does, and points the fake compiler at
// a prebuilt library. Every compiled module therefore answers 42, whatever N the source defines.
class JitCompile : public JitKernel {
protected:
    VX_EXT_S* ext = nullptr;
    void* dl = nullptr;  // the loaded image, for its exported names
    vximc_compiler* c = nullptr;
    vxtest::RecordingJournal* rec = nullptr;
    vximcCompilerParms parms{};
    std::string defaultDir;  // where compile directories go
    std::string argsFile;    // what the fake compiler was given

    // The fake compiler's variables and the default directory are set before any compile.
    // parms.jnl routes the instance's journal lines into rec so tests can count them.
    void SetUp() override {
        JitKernel::SetUp();
        if (HasFatalFailure()) return;
        useCompiler(fakeCompiler());
        defaultDir = scratchDirectory();
        // The failure test expects defaultDir to be empty after the fake compiler ran and wrote
        // its arguments, so the arguments file must live outside defaultDir.
        argsFile = scratchDirectory() + "/args";
        ioe.default_dir(defaultDir.c_str());
        setenv("FAKE_NVCC_COPY", testLibrary().c_str(), 1);
        setenv("FAKE_NVCC_ARGS", argsFile.c_str(), 1);
        rec = new vxtest::RecordingJournal(h->vxjnl);
        parms.jnl = rec->jnl();
        std::vector<VXChar> n = A("vxcudajit");
        ext = h->loadExtension(h, n.data(), 9, nullptr);
        ASSERT_NE(ext, nullptr);
        // RTLD_NOLOAD only finds the image the loader already mapped, so exported names come from
        // the same copy the extension runs in. The extra reference is dropped in TearDown.
        dl = dlopen(mktest::lib("vxcudajit.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(dl, nullptr);
        // Asks for the CUDA kind explicitly; the entry test shows the default kind is also served.
        c = reinterpret_cast<vximcExtension*>(ext)->chooseInstance(ext, &parms, VXIMC_Cuda_Instance);
        ASSERT_NE(c, nullptr);
    }
    // The compiler is destroyed before its extension. Every variable any test may set is unset, so
    // the next test's fake compiler starts plain.
    void TearDown() override {
        if (c) {
            EXPECT_EQ(c->destroyCompiler(c), VX_OK);
        }
        if (dl) dlclose(dl);
        if (ext) {
            EXPECT_EQ(VX_DESTROY(ext), VX_OK);
        }
        delete rec;
        for (const char* v : {"FAKE_NVCC_TEXT", "FAKE_NVCC_BYTES", "FAKE_NVCC_EXIT", "FAKE_NVCC_COPY",
                              "FAKE_NVCC_ARGS", "VXIMC_OPTIONS"})
            unsetenv(v);
        JitKernel::TearDown();
    }

    // Gives null when the name is not exported, so callers check the result before calling it.
    template <class F>
    F sym(const char* name) {
        return reinterpret_cast<F>(dlsym(dl, name));
    }
    std::vector<std::string> args() { return splitArgs(readFile(argsFile)); }
    // The output path the compiler was given.
    std::string outPath() {
        std::vector<std::string> a = args();
        for (size_t i = 0; i + 1 < a.size(); ++i)
            if (a[i] == "-o") return a[i + 1];
        return std::string();
    }
    // Gives -1 when the module has no vximcAnswer, so a failed lookup cannot pass for the prebuilt
    // library's 42.
    int callAnswer(vximc_codestream* s) {
        auto f = reinterpret_cast<int (*)(void)>(s->getFunctionAddress(s, "vximcAnswer"));
        return f ? f() : -1;
    }
    // A failed compile empties the source, so each compile first resets it.
    void source() {
        ASSERT_EQ(c->clearSource(c), VX_OK);
        ASSERT_EQ(c->appendSource(c, 1, "extern \"C\" int f(void) { return N; }", -1), VX_OK);
    }
};

TEST_F(JitCompile, ACompileLoadsTheModuleAndItsFunctionsAnswer) {
    VXIOh dev = img.api.recorder_create("device");
    parms.io = dev;
    ASSERT_EQ(c->defineMacro(c, "N=4"), VX_OK);
    source();
    ASSERT_EQ(c->setOption(c, VXIMC_DumpSource, 1), VX_OK);
    // Built before the compile: the prologue, then each defineMacro as a line ("N=4" becomes
    // "#define N 4"), then the stored source, which getSource returns with a trailing line feed.
    const std::string finalSource = std::string(kPrologue) + "#define N 4\n" + c->getSource(c);

    vximc_codestream* s = c->compileCode(c, &parms, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(c->getSource(c), "extern \"C\" int f(void) { return N; }\n") << "a success keeps the source";

    // the journal: the whole source, then the command line that ran
    std::vector<vxtest::JnlEntry> e = rec->entries();
    // Exactly two lines at Null severity: the final source first, then the command line that ran.
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].severity, VXSeverityNull);
    EXPECT_EQ(e[0].text, finalSource);
    std::vector<std::string> a = args();
    std::string joined;
    for (size_t i = 0; i < a.size(); ++i) joined += (i ? " " : "") + a[i];
    EXPECT_EQ(e[1].severity, VXSeverityNull);
    // argv[0] is recorded too, so the journaled line must equal every argument joined by single
    // blanks.
    EXPECT_EQ(e[1].text, joined);
    // With DumpSource set, the source also goes to parms.io as a single line.
    ASSERT_EQ(img.api.recorder_count(dev), 1u);
    std::vector<char> raw(finalSource.size() + 1);
    img.api.recorder_line(dev, 0, raw.data(), raw.size(), nullptr);
    EXPECT_EQ(std::string(raw.data()), finalSource);

    // names: "vximc_" files in a fresh "vximc-" directory of the default one
    const std::string so = outPath(), dir = dirOf(so);
    // The last argument, the source file, shares its stem with the output and differs only in the
    // three-byte suffix (".cu" against ".so").
    ASSERT_EQ(a.back().substr(0, a.back().size() - 3), so.substr(0, so.size() - 3));
    EXPECT_EQ(dirOf(dir), defaultDir);
    EXPECT_TRUE(startsWith(baseOf(dir), "vximc-"));
    EXPECT_TRUE(startsWith(baseOf(so), "vximc_"));
    struct stat sb;
    ASSERT_EQ(stat(dir.c_str(), &sb), 0);
    // The compile directory is private to its owner: mode 0700.
    EXPECT_EQ(sb.st_mode & 0777, 0700u);
    const std::string stem = baseOf(so).substr(0, baseOf(so).size() - 3);
    EXPECT_EQ(listDir(dir), std::vector<std::string>({stem + ".cu", stem + ".so"}));
    EXPECT_EQ(readFile(dir + "/" + stem + ".cu"), finalSource + "\n");

    // lookups: a missing name says so and leaves the stream usable
    rec->clear();
    EXPECT_EQ(callAnswer(s), 42);
    EXPECT_EQ(s->getFunctionAddress(s, "missing"), nullptr);
    e = rec->entries();
    ASSERT_EQ(e.size(), 1u);
    // A missing name journals one Error line with VXIMC_STS_NO_FUNCTION. The next call still
    // answers 42, so the stream stays usable.
    EXPECT_EQ(e[0].status, VXIMC_STS_NO_FUNCTION);
    EXPECT_EQ(e[0].severity, VXSeverityError);
    EXPECT_EQ(e[0].text, "The module has no function missing.");
    EXPECT_EQ(callAnswer(s), 42);
    EXPECT_EQ(s->getMemoryUsed(s), 0u);
    EXPECT_EQ(s->getModule, nullptr);

    // SaveTemps is off, so destroying the stream removes its directory and leaves defaultDir
    // empty.
    EXPECT_EQ(s->destroyCodeStream(s), VX_OK);
    EXPECT_FALSE(present(dir));
    EXPECT_TRUE(listDir(defaultDir).empty());
    VX_DESTROY(dev);
}

// saveTemps keeps the directory; each compile makes a new directory and
// module, and both stay usable. Without parameters nothing is journaled.
TEST_F(JitCompile, SaveTempsKeepsTheFilesAndEachCompileIsNew) {
    VXIOh kernelLines = img.api.recorder_create("kernel journal");
    // The kernel's default store catches any line journaled without parameters; it must stay
    // empty.
    img.api.set_default_store(kernelLines);
    source();
    ASSERT_EQ(c->defineMacro(c, "N=1"), VX_OK);
    ASSERT_EQ(c->setOption(c, VXIMC_SaveTemps, 1), VX_OK);
    // SaveTemps is 1 for this compile only. The value at compile time decides whether that
    // stream's directory outlives it.
    vximc_codestream* first = c->compileCode(c, &parms, "first");
    ASSERT_NE(first, nullptr);
    const std::string firstSo = outPath();
    ASSERT_EQ(c->setOption(c, VXIMC_SaveTemps, 0), VX_OK);
    rec->clear();
    // Without parameters nothing reaches rec or the kernel's store.
    vximc_codestream* second = c->compileCode(c, nullptr, "second");
    ASSERT_NE(second, nullptr);
    const std::string secondSo = outPath();
    EXPECT_TRUE(rec->entries().empty());
    EXPECT_EQ(img.api.recorder_count(kernelLines), 0u) << "nothing journaled anywhere";
    EXPECT_NE(dirOf(firstSo), dirOf(secondSo));
    // The module name leads the file stem, followed by "_".
    EXPECT_TRUE(startsWith(baseOf(firstSo), "first_"));
    EXPECT_TRUE(startsWith(baseOf(secondSo), "second_"));
    EXPECT_EQ(callAnswer(first), 42);
    EXPECT_EQ(callAnswer(second), 42);

    EXPECT_EQ(first->destroyCodeStream(first), VX_OK);
    EXPECT_EQ(second->destroyCodeStream(second), VX_OK);
    const std::string stem = baseOf(firstSo).substr(0, baseOf(firstSo).size() - 3);
    EXPECT_EQ(listDir(dirOf(firstSo)), std::vector<std::string>({stem + ".cu", stem + ".so"}));
    // The second compile had SaveTemps at 0, so its directory is gone; the first keeps exactly its
    // .cu and .so.
    EXPECT_FALSE(present(dirOf(secondSo)));
    img.api.set_default_store(nullptr);
    VX_DESTROY(kernelLines);
}

// A failed compile answers null, ends with the status at Error, empties the
// source and leaves no directory behind.
TEST_F(JitCompile, AFailedCompileLeavesNothingBehind) {
    const std::string blockedDir = scratchDirectory();
    struct Row {
        const char* what;
        std::function<void()> arm;
        VXStatus status;
        // The expected Note lines: each line the compiler printed, prefixed "nvcc: ".
        std::vector<std::string> nvccLines;
    };
    const Row rows[] = {
        {"nvcc exits 1 after its output",
         [] {
             setenv("FAKE_NVCC_TEXT", "x.cu(1): error: bad\nnext\n", 1);
             setenv("FAKE_NVCC_EXIT", "1", 1);
         },
         VXIMC_STS_COMPILE_FAILED, {"nvcc: x.cu(1): error: bad", "nvcc: next"}},
        {"the launch is refused", [this] { els.refuse_next_launch(VXSTS_UNSUPPORTED); }, VXIMC_STS_COMPILE_FAILED, {}},
        {"the compiler does not exist", [this] { useCompiler("/nonexistent/nvcc"); }, VXIMC_STS_COMPILE_FAILED, {}},
        {"9999 bytes of output", [] { setenv("FAKE_NVCC_BYTES", "9999", 1); }, VXIMC_STS_COMPILE_FAILED,
         std::vector<std::string>(100, "nvcc: " + std::string(99, 'x'))},
        {"no readable compiler name",
         [this] {
             std::vector<VXChar> n = A("CUDA.NVCC");
             // The name now holds a value that cannot be read as text, so the command line comes
             // out empty.
             h->nameSet(h, n.data(), 9, 1, VXNameUserDefined, "x", 1, nullptr, 0);
         },
         VXIMC_STS_COMPILE_FAILED, {}},
        {"nothing was built", [] { setenv("FAKE_NVCC_COPY", "", 1); }, VXIMC_STS_LOAD_FAILED, {}},
        {"the source file cannot be opened", [this] { ioe.fail_next(VXIOETEST_OPEN_STREAM, VXIOE_STS_ACCESS); },
         VXIOE_STS_ACCESS, {}},
        {"the default directory is unusable",
         [&] {
             // A plain file at blockedDir/file makes "file/below" a path whose parent is not a
             // directory.
             const std::string file = blockedDir + "/file";
             FILE* f = fopen(file.c_str(), "w");
             if (f) fclose(f);
             ioe.default_dir((file + "/below").c_str());
         },
         VXIOE_STS_NOT_DIR, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Rows change the compiler, the default directory and the copy source, so each row
        // restores them before arming its own failure.
        useCompiler(fakeCompiler());
        ioe.default_dir(defaultDir.c_str());
        setenv("FAKE_NVCC_COPY", testLibrary().c_str(), 1);
        source();
        r.arm();
        // Cleared after arm, so only the compile's own lines are counted.
        rec->clear();
        // Taken before the compile, to show below that an empty line is never launched.
        const long launches = els.launches();
        EXPECT_EQ(c->compileCode(c, &parms, nullptr), nullptr);
        // Every failure empties the source, which is why source() runs at the top of each row.
        EXPECT_STREQ(c->getSource(c), "");
        EXPECT_TRUE(listDir(defaultDir).empty()) << "a directory was left behind";
        std::vector<vxtest::JnlEntry> e = rec->entries();
        std::vector<std::string> nvcc;
        for (const vxtest::JnlEntry& x : e)
            if (x.severity == VXSeverityNote) nvcc.push_back(x.text);
        EXPECT_EQ(nvcc, r.nvccLines);
        // the compile's own status comes last; a refusal of the file
        // system is the file extension's to journal
        if (r.status == VXIMC_STS_COMPILE_FAILED || r.status == VXIMC_STS_LOAD_FAILED) {
            ASSERT_FALSE(e.empty());
            EXPECT_EQ(e.back().status, r.status);
            EXPECT_EQ(e.back().severity, VXSeverityError);
        }
        if (std::string(r.what) == "no readable compiler name") {
            EXPECT_EQ(els.launches(), launches) << "an empty command line is never run";
        }
        // Row-specific output and exit code must not leak into the next row.
        for (const char* v : {"FAKE_NVCC_TEXT", "FAKE_NVCC_BYTES", "FAKE_NVCC_EXIT"}) unsetenv(v);
    }
    removeTree(blockedDir + "/file");
}

// When the default directory refuses the new directory, /tmp takes it.
TEST_F(JitCompile, ARefusedDirectoryFallsBackToTmp) {
    source();
    ASSERT_EQ(c->defineMacro(c, "N=2"), VX_OK);
    // Only the next make-dir fails. The retry under /tmp succeeds, which makes exactly two calls.
    ioe.fail_next(VXIOETEST_MAKE_DIR, VXIOE_STS_ACCESS);
    vximc_codestream* s = c->compileCode(c, &parms, nullptr);
    ASSERT_NE(s, nullptr);
    const std::string dir = dirOf(outPath());
    EXPECT_TRUE(startsWith(dir, "/tmp/vximc-")) << dir;
    EXPECT_EQ(ioe.calls(VXIOETEST_MAKE_DIR), 2);
    EXPECT_TRUE(listDir(defaultDir).empty());
    EXPECT_EQ(callAnswer(s), 42);
    EXPECT_EQ(s->destroyCodeStream(s), VX_OK);
    // The fallback directory is removed on destroy like any other.
    EXPECT_FALSE(present(dir));
}

// A module name cannot lead its files out of the compile's directory.
TEST_F(JitCompile, ModuleNamesStayInsideTheDirectory) {
    const struct {
        std::string module, prefix;
    } rows[] = {
        {"../evil dir/\"x\"'", ".._evil_dir__x___"},
        {"plain-name.v2", "plain-name.v2_"},
        {std::string(150, 'm'), std::string(99, 'm')},  // cut to 99 bytes
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.module);
        source();
        ASSERT_EQ(c->defineMacro(c, "N=3"), VX_OK);
        vximc_codestream* s = c->compileCode(c, &parms, r.module.c_str());
        ASSERT_NE(s, nullptr);
        const std::string so = outPath();
        // The output's directory sits directly in defaultDir, so "../" led nowhere.
        EXPECT_EQ(dirOf(dirOf(so)), defaultDir);
        EXPECT_TRUE(startsWith(baseOf(so), r.prefix)) << baseOf(so);
        // The prefix is followed by 16 characters and ".so": the long name gives 99 + 16 + 3 = 118
        // bytes.
        EXPECT_EQ(baseOf(so).size(), r.prefix.size() + 16 + 3);
        // Exactly one compile directory exists while the stream lives.
        EXPECT_EQ(listDir(defaultDir).size(), 1u);
        EXPECT_EQ(s->destroyCodeStream(s), VX_OK);
        EXPECT_TRUE(listDir(defaultDir).empty());
    }
}

// A path whose narrow (Latin-1) form would need replacement characters
// names another file: the compile refuses it and removes what it made.
TEST_F(JitCompile, APathOutsideLatin1IsRefused) {
    const std::string dir = defaultDir + "/\xc4\x80-dir";  // U+0100
    // The compile's directory is placed beneath a name with a character that has no Latin-1 form.
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ioe.default_dir(dir.c_str());
    source();
    EXPECT_EQ(c->compileCode(c, &parms, nullptr), nullptr);
    bool said = false;
    for (const vxtest::JnlEntry& e : rec->entries()) said = said || e.status == VXIMC_STS_PATH_NOT_NARROW;
    EXPECT_TRUE(said);
    // Whatever the compile made under dir is removed again.
    EXPECT_TRUE(listDir(dir).empty());
    // The refusal comes before any launch.
    EXPECT_EQ(els.launches(), 0);
}

// A compiler path with a blank in it runs as one program.
TEST_F(JitCompile, ACompilerPathWithABlankRuns) {
    const std::string dir = scratchDirectory() + "/with blank";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    // Both the directory and the program name contain a blank.
    const std::string copy = dir + "/fake nvcc";
    {
        std::ofstream out(copy, std::ios::binary);
        out << readFile(fakeCompiler());
    }
    // The copy must be executable to be launched.
    ASSERT_EQ(chmod(copy.c_str(), 0700), 0);
    useCompiler(copy);
    source();
    ASSERT_EQ(c->defineMacro(c, "N=5"), VX_OK);
    vximc_codestream* s = c->compileCode(c, &parms, nullptr);
    ASSERT_NE(s, nullptr);
    // argv[0] is the whole path, so it was passed as one word rather than split at the blank.
    EXPECT_EQ(args().front(), copy);
    EXPECT_EQ(callAnswer(s), 42);
    EXPECT_EQ(s->destroyCodeStream(s), VX_OK);
}

// The environment's options overlay the instance's at the compile.
TEST_F(JitCompile, EnvironmentOptionsReachTheCommandLine) {
    // Both are reached by exported name; the exports test lists them.
    auto check = sym<void (*)(vximcExtensionPrivate*)>("checkForEnvOptions");
    auto get = sym<int64_t (*)(vximc_compiler*, vximcCompilerOptions)>("getOption");
    ASSERT_TRUE(check && get);
    // checkForEnvOptions reads the words of VXIMC_OPTIONS into the extension, and compileCode
    // overlays them on the instance's options.
    setenv("VXIMC_OPTIONS", "debug O3", 1);
    check(reinterpret_cast<vximcExtensionPrivate*>(ext));
    source();
    ASSERT_EQ(c->defineMacro(c, "N=6"), VX_OK);
    vximc_codestream* s = c->compileCode(c, &parms, nullptr);
    ASSERT_NE(s, nullptr);
    const std::vector<std::string> a = args();
    EXPECT_NE(std::find(a.begin(), a.end(), "-O3"), a.end());
    // "debug" gives -g -G, as in the command-line test's rows.
    EXPECT_NE(std::find(a.begin(), a.end(), "-G"), a.end());
    EXPECT_EQ(get(c, VXIMC_Debug), 1) << "the overlaid value stays in the instance";
    EXPECT_EQ(s->destroyCodeStream(s), VX_OK);
}

}  // namespace
