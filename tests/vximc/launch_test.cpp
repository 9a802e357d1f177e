// Running the compiler (a fake one here): its output becomes one Note line
// per output line after the exit, the exit code comes back, too much output
// is cut while the compiler is still waited for, and launch failures answer
// their status.
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>

#include "imc_fixture.h"

using namespace imctest;

namespace {

class JitLaunch : public JitKernel {
protected:
    VXExtensionh ext = nullptr;
    vxtest::RecordingJournal* rec = nullptr;
    vximcCompilerParms parms{};
    cudaCodeStream cs{};
    std::vector<VXText> argv;
    VXText cmdline;

    void SetUp() override {
        JitKernel::SetUp();
        if (HasFatalFailure()) return;
        ext = vxcudajit(nullptr, nullptr);
        ASSERT_NE(ext, nullptr);
        rec = new vxtest::RecordingJournal(h->vxjnl);
        parms.jnl = rec->jnl();
        cs.imcPrivateCodeStream.vximch = reinterpret_cast<vximcExtensionPrivate*>(ext);
        cs.imcPrivateCodeStream.ioParms = &parms;
        command(fakeCompiler());
    }
    void TearDown() override {
        for (const char* v : {"FAKE_NVCC_TEXT", "FAKE_NVCC_BYTES", "FAKE_NVCC_EXIT", "FAKE_NVCC_SLEEP",
                              "FAKE_NVCC_PIDFILE", "FAKE_NVCC_TEMP"})
            unsetenv(v);
        if (ext) {
            EXPECT_EQ(vxcudajitRealDestroy(ext), VX_OK);
        }
        delete rec;
        JitKernel::TearDown();
    }
    void command(const std::string& program) {
        std::vector<VXChar> p = K(program);
        argv = {VXText(p.begin(), p.end())};
        cmdline = argv[0];
    }
    VXStatus run() { return launchCommand(&cs.imcPrivateCodeStream, cmdline, argv); }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const vxtest::JnlEntry& e : rec->entries()) out.push_back(e.text);
        return out;
    }
};

TEST_F(JitLaunch, EachOutputLineBecomesOneNoteLine) {
    const struct {
        const char* text;
        const char* exit;
        std::vector<std::string> lines;
        VXStatus result;
    } rows[] = {
        {"a\nb\n", "0", {"nvcc: a", "nvcc: b"}, VX_OK},
        {"\na\n\nb", "0", {"nvcc: ", "nvcc: a", "nvcc: ", "nvcc: b"}, VX_OK},
        {"", "0", {}, VX_OK},
        {"last line without end", "0", {"nvcc: last line without end"}, VX_OK},
        {"x.cu(1): error: bad\n", "1", {"nvcc: x.cu(1): error: bad"}, 1},
        {"", "2", {}, 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        rec->clear();
        setenv("FAKE_NVCC_TEXT", r.text, 1);
        setenv("FAKE_NVCC_EXIT", r.exit, 1);
        EXPECT_EQ(run(), r.result);
        EXPECT_EQ(texts(), r.lines);
        for (const vxtest::JnlEntry& e : rec->entries()) {
            EXPECT_EQ(e.severity, VXSeverityNote);
            EXPECT_EQ(e.status, VX_OK);
        }
    }
}

TEST_F(JitLaunch, OutputUpTo9998BytesIsJournaled) {
    setenv("FAKE_NVCC_BYTES", "9998", 1);
    EXPECT_EQ(run(), VX_OK);
    std::vector<std::string> t = texts();
    ASSERT_EQ(t.size(), 100u);
    size_t bytes = 0;
    for (const std::string& l : t) bytes += l.size() - 6 + 1;  // "nvcc: " off, the line feed on
    EXPECT_EQ(bytes - 1, 9998u) << "the last line has no line feed";
    EXPECT_EQ(t.back(), "nvcc: " + std::string(98, 'x'));
}

// 9999 bytes or more cut the output: the first 9999 bytes reach the journal
// with a line that says so, the rest is read and dropped until the compiler
// closes its output, and the compiler is waited for, so it ends on its own
// and removes its temporary file. One that does not end in time is stopped
// (its file stays) and the journal says that too.
TEST_F(JitLaunch, OutputPastTheLimitIsCutAndTheCompilerWaitedFor) {
    const std::string dir = scratchDirectory();
    const std::string temp = dir + "/tmpxft_1", pidFile = dir + "/pid";
    const struct {
        const char* bytes;
        const char* sleep;
        uint32_t drainMs;
        bool ends;
    } rows[] = {
        {"9999", "1", kNvccDrainMs, true},     // the limit exactly; still running at the cut
        {"1000000", "0", kNvccDrainMs, true},  // far more than the pipe holds
        {"20000", "30", 300, false},           // does not end in time
    };
    setenv("FAKE_NVCC_TEMP", temp.c_str(), 1);
    setenv("FAKE_NVCC_PIDFILE", pidFile.c_str(), 1);
    setenv("FAKE_NVCC_EXIT", "0", 1);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.bytes);
        rec->clear();
        ::unlink(temp.c_str());
        ::unlink(pidFile.c_str());
        setenv("FAKE_NVCC_BYTES", r.bytes, 1);
        setenv("FAKE_NVCC_SLEEP", r.sleep, 1);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(launchCommand(&cs.imcPrivateCodeStream, cmdline, argv, r.drainMs), VXS(0x803fc009u));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
        EXPECT_EQ(present(temp), !r.ends) << "the compiler's temporary file";
        const pid_t pid = pid_t(atol(readFile(pidFile).c_str()));
        ASSERT_GT(pid, 0);
        EXPECT_EQ(kill(pid, 0), -1) << "the compiler still runs or was not reaped";
        EXPECT_EQ(errno, ESRCH);

        // 9999 bytes are 99 lines of 99 'x' and a line feed, then 99 'x'
        std::vector<vxtest::JnlEntry> e = rec->entries();
        ASSERT_EQ(e.size(), r.ends ? 101u : 102u);
        for (size_t i = 0; i < 100; ++i) {
            EXPECT_EQ(e[i].severity, VXSeverityNote);
            EXPECT_EQ(e[i].text, "nvcc: " + std::string(99, 'x')) << i;
        }
        EXPECT_EQ(e[100].severity, VXSeverityError);
        EXPECT_EQ(e[100].text, "The output of nvcc was cut after 9999 bytes; the rest was discarded.");
        if (!r.ends) {
            EXPECT_EQ(e[101].text, "nvcc did not end within 300 ms after its output was cut; it was stopped.");
        }
    }
}

TEST_F(JitLaunch, LaunchFailuresAnswerTheirStatus) {
    const long launches = els.launches();
    els.refuse_next_launch(VXSTS_UNSUPPORTED);
    EXPECT_EQ(run(), VXSTS_UNSUPPORTED);
    EXPECT_TRUE(rec->entries().empty());

    command("/nonexistent/nvcc");
    EXPECT_EQ(run(), VXELS_STS_NOT_STARTED);
    std::vector<vxtest::JnlEntry> e = rec->entries();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].status, VXELS_STS_NOT_STARTED);
    EXPECT_EQ(e[0].text, "The program /nonexistent/nvcc could not be started (error 2).");
    EXPECT_EQ(els.launches(), launches + 2);

    // nothing to run, or no exit event: refused before anything is spawned
    argv.clear();
    cmdline.clear();
    EXPECT_EQ(run(), VXSTS_INVALID);
    command(fakeCompiler());
    img.api.fail_nth(VXSI_EVENT, 1);
    EXPECT_EQ(run(), VXSTS_NOMEM);
    img.api.reset();
    EXPECT_EQ(els.launches(), launches + 2);
}

// The file names of a compile, and its source file: private, with a line
// end after the source, both names from one fresh name in the directory.
TEST_F(JitLaunch, FileNamesAndTheSourceFile) {
    const std::string dir = scratchDirectory();
    std::vector<VXChar> d = K(dir);
    cs.tempdirW.assign(d.begin(), d.end());
    vximcCodeStreamPrivate* s = &cs.imcPrivateCodeStream;
    ASSERT_EQ(generateFileNames(s, "mod/x", "int x;"), VX_OK);
    const std::string cu = s->sourceFileName, so = cs.sharedObjectFileName;
    EXPECT_EQ(cu.compare(0, dir.size() + 7, dir + "/mod_x_"), 0) << cu;
    EXPECT_EQ(cu.substr(0, cu.size() - 3), so.substr(0, so.size() - 3));
    EXPECT_EQ(cu.substr(cu.size() - 3), ".cu");
    EXPECT_EQ(so.substr(so.size() - 3), ".so");
    std::vector<VXChar> w = K(cu);
    EXPECT_EQ(s->sourceFileNameW, VXText(w.begin(), w.end()));
    EXPECT_EQ(listDir(dir), std::vector<std::string>({cu.substr(dir.size() + 1)}));
    EXPECT_EQ(readFile(cu), "int x;\n");
    struct stat sb;
    ASSERT_EQ(stat(cu.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    EXPECT_EQ(ioe.calls(VXIOETEST_CREATE_NAME), ioe.calls(VXIOETEST_CREATE_NAME_DESTROY)) << "the name was released";

    // a refused open says so on the stream's journal
    rec->clear();
    ioe.fail_next(VXIOETEST_OPEN_STREAM, VXIOE_STS_ACCESS);
    EXPECT_EQ(generateFileNames(s, nullptr, "int y;"), VXIOE_STS_ACCESS);
    ASSERT_EQ(rec->entries().size(), 1u);
    EXPECT_EQ(rec->entries()[0].text, "opening output file for codebuffer");
    EXPECT_EQ(ioe.calls(VXIOETEST_CREATE_NAME), ioe.calls(VXIOETEST_CREATE_NAME_DESTROY));
}

// A stream without a module answers lookups with 0x953fc813.
TEST_F(JitLaunch, ALookupWithoutAModuleSaysSo) {
    rec->clear();
    EXPECT_EQ(getFunctionAddress(&cs.imcPrivateCodeStream.publicCodeStream, "f"), nullptr);
    std::vector<vxtest::JnlEntry> e = rec->entries();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].status, VXIMC_STS_NO_MODULE);
    EXPECT_EQ(e[0].severity, VXSeverityError);
    EXPECT_EQ(e[0].text, "The code stream has no loaded module.");
}

}  // namespace
