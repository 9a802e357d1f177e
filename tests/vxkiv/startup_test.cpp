// Start-up of the client: one boot per process, the morph, the message rows,
// the floating-point mask and the logging configuration from
// KIV_CLIENT_LOG_CONFIG; the failures on the way. Each test starts without
// a kernel and shuts down what it started. Then the built module: it loads
// without an interpreter and exports exactly the client's functions, and
// inside one its devices write through the interpreter's own streams.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "kiv_exports.h"
#include "kiv_fixture.h"
#include "vxext/log4qor.h"
#include "vxhost/vxjnlapi.h"

using namespace kivtest;

namespace {

// The environment variables that steer the kernel in these tests. Each is cleared before and after
// every test so that no case leaks into the next.
const char* const kVariables[] = {"KIV_CLIENT_LOG_CONFIG", "VXSTANDIN_FAIL_BOOT", "VXSTANDIN_NO_NLS",
                                  "VXSTANDIN_NO_BOOTTHREAD", "VXSTANDIN_NO_LOG4QOR"};
// The name under which the kernel counts lookups of the log variable.
const char* const kLogName = "OSENV.KIV_CLIENT_LOG_CONFIG";

class KivStart : public ::testing::Test {
protected:
    std::string config;  // a configuration file of the test's own

    // Any kernel a previous test left running is destroyed first, so each test begins with a fresh
    // boot. The kernel's counters are then reset.
    void SetUp() override {
        if (Exported_VXHandle) vxDestroy(Exported_VXHandle);
        for (const char* v : kVariables) unsetenv(v);
        ASSERT_NE(standin().reset, nullptr) << "the kernel's controls are not bound";
        standin().reset();
        // mkstemp creates the file under a unique name. The descriptor is closed at once because
        // writeConfig reopens the file by path.
        char path[] = "/tmp/kivlogXXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        config = path;
    }

    void TearDown() override {
        standin().reset();
        // A kernel still up is shut down here. Its shut-down must write nothing to standard error
        // and must clear the exported handle.
        if (Exported_VXHandle) {
            // the shut-down reports on standard error what was left
            EXPECT_EQ(stderrOf([] { vxDestroy(Exported_VXHandle); }), "");
            EXPECT_EQ(Exported_VXHandle, nullptr);
        }
        // No kind of object the kernel counts may have live instances left, which catches anything
        // the start or shut-down failed to release.
        for (int k = 0; k < VXSI_KIND_COUNT; ++k) EXPECT_EQ(standin().live(k), 0) << standin().kind_name(k);
        for (const char* v : kVariables) unsetenv(v);
        unlink(config.c_str());
    }

    // Replaces the file's content. The temporary stream is closed, and so flushed, at the end of
    // the statement.
    void writeConfig(const std::string& text) { std::ofstream(config) << text; }

    // Starts the kernel with no path and captures what the start writes to standard error.
    VXHndlp start(std::string* said = nullptr) {
        VXHndlp h = nullptr;
        std::string s = stderrOf([&] { h = InitializeVX(nullptr); });
        if (said) *said = s;
        return h;
    }

    // Asks the logging framework whether it is configured. The caller must make sure h->log4qor is
    // not null.
    static Log4QorConfigState logging(VXHndlp h) { return h->log4qor->IsConfigured(h->log4qor); }
};

// Sees the host services the kernel is asked for.
std::vector<std::pair<uint32_t, VXFlags>> g_configureCalls;
// Records each configure code with its flags and always reports success, so watching the start
// does not change it.
int recordConfigure(void*, uint32_t code, void*, VXFlags flags, VXStatus*) {
    g_configureCalls.emplace_back(code, flags);
    return 0;
}

TEST_F(KivStart, BootsOnceAndAnswersTheSameHandle) {
    g_configureCalls.clear();
    standin().set_configure_hook(recordConfigure, nullptr);
    long boots = standin().boot_count();
    std::string said;
    // The first start boots once, writes nothing, and publishes the same handle it returns.
    VXHndlp h = start(&said);
    ASSERT_NE(h, nullptr) << said;
    EXPECT_EQ(said, "");
    EXPECT_EQ(h, Exported_VXHandle);
    EXPECT_EQ(standin().boot_count(), boots + 1);
    EXPECT_NE(h->threadGetHandle(h), nullptr) << "the calling thread is a kernel thread";
    bool masked = false;
    // Masking must come from a configure call with the mask code and the VXCS_FROM_STUB flag. The
    // hook is removed afterwards so later calls go unrecorded.
    for (const auto& c : g_configureCalls) masked |= c.first == VXCS_MASK_ALL_FP_EXCEPTIONS && (c.second & VXCS_FROM_STUB);
    EXPECT_TRUE(masked) << "floating-point exceptions masked";
    standin().set_configure_hook(nullptr, nullptr);

    // the client's rows are the kernel's now
    VXChar text[128];
    VXStrSize n = 0;
    // The start registers the client's status texts with the kernel, so the kernel's own journal
    // renders KIVSTS_NOT_CONNECTED.
    ASSERT_EQ(vxlStatusToBuf(h->vxjnl, KIVSTS_NOT_CONNECTED, text, 128, &n), VX_OK);
    EXPECT_EQ(vxtest::S(text, size_t(n)), "The connection is not connected.");

    // The counts are taken before the repeat calls. The checks below then show that later calls,
    // with or without a path, return the first handle and create nothing.
    long threads = standin().created(VXSI_THREAD);
    long asks = standin().name_asks(nullptr);
    EXPECT_EQ(InitializeVX("/any/path"), h);
    EXPECT_EQ(InitializeVX(nullptr), h);
    EXPECT_EQ(standin().boot_count(), boots + 1) << "no second boot";
    EXPECT_EQ(standin().created(VXSI_THREAD), threads) << "no second morph";
    EXPECT_EQ(standin().name_asks(nullptr), asks) << "the variable is not read again";
    EXPECT_EQ(libvelm(), 0);
}

TEST_F(KivStart, TheCallingThreadBecomesTheVelmThread) {
    // With the kernel's boot thread disabled, the start must make the calling thread a kernel
    // thread, named "velm thread".
    setenv("VXSTANDIN_NO_BOOTTHREAD", "1", 1);
    VXHndlp h = start();
    ASSERT_NE(h, nullptr);
    VXThreadh me = h->threadGetHandle(h);
    ASSERT_NE(me, nullptr);
    EXPECT_STREQ(me->hdr.name, "velm thread");
}

TEST_F(KivStart, LoggingFromKivClientLogConfig) {
    const struct {
        const char* what;
        const char* file;  // null: the variable unset; "": the test's file
        const char* text;
        Log4QorConfigState state;
        const char* said;
        long asks;
    } cases[] = {
        {"unset", nullptr, nullptr, L4Q_Unconfigured, "", 1},
        {"a good file", "", "root = WARN\n", L4Q_Configured, "", 2},
        {"a file with a fault", "", "root = LOUD\n", L4Q_Unconfigured,
         "ERROR: Could not load file in KIV_CLIENT_LOG_CONFIG\n", 2},
        {"a missing file", "/nonexistent/kiv.cfg", nullptr, L4Q_Unconfigured,
         "ERROR: Could not load file in KIV_CLIENT_LOG_CONFIG\n", 2},
    };
    // Each case begins from a shut-down kernel and reset counters, so the lookups counted belong
    // to this start only. That is one when the variable is unset (the existence check) and two
    // when it is set (the check and the read).
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (Exported_VXHandle) vxDestroy(Exported_VXHandle);
        standin().reset();
        unsetenv("KIV_CLIENT_LOG_CONFIG");
        if (c.file) setenv("KIV_CLIENT_LOG_CONFIG", c.file[0] ? c.file : config.c_str(), 1);
        if (c.text) writeConfig(c.text);
        std::string said;
        VXHndlp h = start(&said);
        // A bad or missing file is reported on standard error, but the start still succeeds and
        // logging stays unconfigured.
        ASSERT_NE(h, nullptr) << "the start goes on";
        ASSERT_NE(h->log4qor, nullptr) << "the kernel did not load log4qor.so";
        EXPECT_EQ(said, c.said);
        EXPECT_EQ(logging(h), c.state);
        EXPECT_EQ(standin().name_asks(kLogName), c.asks) << "asked whether it exists, then read";
    }
}

TEST_F(KivStart, ConfiguredLoggingIsLeftAlone) {
    VXHndlp h = start();
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->log4qor, nullptr) << "the kernel did not load log4qor.so";
    std::vector<VXChar> text = vxtest::A("root = ERROR\n");
    Log4QorConfig_S cfg{};
    cfg.cfgText = text.data();
    cfg.cfgTextL = VXStrSize(text.size());
    // Logging is configured first and the counters are reset after, so any lookup of the variable
    // during kivStartLogging would show in the count.
    ASSERT_EQ(h->log4qor->Configure(h->log4qor, &cfg), VX_OK);
    setenv("KIV_CLIENT_LOG_CONFIG", "/nonexistent/kiv.cfg", 1);
    standin().reset();
    // The variable names a missing file, which would otherwise produce an error line. Here nothing
    // is written and the existing configuration stays.
    EXPECT_EQ(stderrOf([&] { kivStartLogging(h); }), "");
    EXPECT_EQ(standin().name_asks(kLogName), 0) << "the variable is not read";
    EXPECT_EQ(logging(h), L4Q_Configured);
}

TEST_F(KivStart, WithoutTheLoggingFramework) {
    // Without the framework there is nothing to configure, so the variable is never read even
    // though it names a missing file.
    setenv("VXSTANDIN_NO_LOG4QOR", "1", 1);
    setenv("KIV_CLIENT_LOG_CONFIG", "/nonexistent/kiv.cfg", 1);
    std::string said;
    VXHndlp h = start(&said);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->log4qor, nullptr);
    EXPECT_EQ(said, "");
    EXPECT_EQ(standin().name_asks(kLogName), 0);
}

TEST_F(KivStart, AFailedBootIsReportedAndTriedAgain) {
    setenv("VXSTANDIN_FAIL_BOOT", "1", 1);
    std::string said;
    EXPECT_EQ(start(&said), nullptr);
    EXPECT_EQ(said, "vxBoot failed: vxmk: the boot was refused (VXSTANDIN_FAIL_BOOT)\n");
    KIVError* e = nullptr;
    // kivErrorCreate needs the kernel, so it tries the boot again, fails the same way, and adds
    // its own line after the boot's.
    said = stderrOf([&] { e = kivErrorCreate(nullptr); });
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(said, "vxBoot failed: vxmk: the boot was refused (VXSTANDIN_FAIL_BOOT)\nCould not get VX handle\n");
    unsetenv("VXSTANDIN_FAIL_BOOT");
    // Once the variable is cleared the next start boots, so a failed boot is not remembered.
    EXPECT_NE(start(), nullptr);
}

TEST_F(KivStart, AFailedMorphShutsTheKernelDownAgain) {
    setenv("VXSTANDIN_NO_BOOTTHREAD", "1", 1);
    long boots = standin().boot_count();
    // With the boot thread disabled, the morph has to create a thread. Failing the first thread
    // creation makes the morph fail after the boot has already succeeded.
    standin().fail_nth(VXSI_THREAD, 1);
    std::string said;
    EXPECT_EQ(start(&said), nullptr);
    EXPECT_EQ(said, "vxMorph failed\n");
    // The failed morph shuts the kernel down: the handle is cleared and nothing the kernel made is
    // left alive.
    EXPECT_EQ(Exported_VXHandle, nullptr);
    EXPECT_EQ(standin().boot_count(), boots + 1);
    for (int k = 0; k < VXSI_KIND_COUNT; ++k) EXPECT_EQ(standin().live(k), 0) << standin().kind_name(k);
    // the next call boots again
    VXHndlp h = start(&said);
    ASSERT_NE(h, nullptr) << said;
    EXPECT_EQ(standin().boot_count(), boots + 2);
}

TEST_F(KivStart, WithoutNlsNoDeviceCanBeMade) {
    setenv("VXSTANDIN_NO_NLS", "1", 1);
    ASSERT_NE(start(), nullptr);
    // Without national-language support no device can be made, so creation returns null, and error
    // creation reports the same on standard error.
    EXPECT_EQ(vxio_to_velmout(nullptr, "no pipeline"), nullptr);
    KIVError* e = nullptr;
    EXPECT_EQ(stderrOf([&] { e = kivErrorCreate(nullptr); }), "Could not create IO device\n");
    EXPECT_EQ(e, nullptr);
    // A failed creation with no name must not leave a pool behind.
    long pools = standin().live(VXSI_POOL);
    EXPECT_EQ(vxio_to_velmout(nullptr, nullptr), nullptr);
    EXPECT_EQ(standin().live(VXSI_POOL), pools);
}

// ------------------------------------------------------------- the module

TEST(KivModule, LoadsWithoutAnInterpreterAndExportsTheClient) {
    // an extension module: its interpreter symbols come from the
    // interpreter's library, which is loaded but not started
    ASSERT_NE(dlopen(VX_TEST_LIBPYTHON, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
    // RTLD_LOCAL keeps the module's symbols out of the global namespace, so the lookups below
    // resolve only through this handle.
    void* m = dlopen(lib("_py37velm.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m, nullptr) << dlerror();
    // Each client function must resolve, as must the start-up and device functions that callers
    // reach by name.
    for (const char* name : kClientFunctions) EXPECT_NE(dlsym(m, name), nullptr) << name;
    for (const char* name : {"InitializeVX", "libvelm", "vxio_to_velmout", "vxio_velmout_writeline",
                             "vxio_velmout_flush", "vxio_velmout_destroy", "kivSetStreamWriter"})
        EXPECT_NE(dlsym(m, name), nullptr) << name;
    // internals stay inside
    for (const char* name : {"kivFail", "getoption", "getlocale", "kivWriteStream", "kivB64EncodeRef"})
        EXPECT_EQ(dlsym(m, name), nullptr) << name;
    // the module stays loaded: other suites of the process may load it too
}

TEST(KivModule, ExportsEveryClientFunctionAndNoOtherKivName) {
    // A duplicate in the list would collapse in the set and shrink it, which the assertion
    // catches.
    std::set<std::string> expected(std::begin(kClientFunctions), std::end(kClientFunctions));
    // kiv_exports.h holds the count of 261 (a static_assert); here: no
    // name twice
    ASSERT_EQ(expected.size(), std::size(kClientFunctions));
    expected.insert("kivSetStreamWriter");
    std::set<std::string> kiv;
    // Only defined function symbols starting with "kiv" are compared. The two set differences,
    // taken over sorted sets, give the names missing from the module and those exported beyond the
    // list.
    for (const std::string& name : vxtest::exportedNames(lib("_py37velm.so"), "T"))  // functions
        if (name.compare(0, 3, "kiv") == 0) kiv.insert(name);
    std::vector<std::string> missing, extra;
    std::set_difference(expected.begin(), expected.end(), kiv.begin(), kiv.end(), std::back_inserter(missing));
    std::set_difference(kiv.begin(), kiv.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    EXPECT_EQ(missing, std::vector<std::string>{}) << "not exported";
    EXPECT_EQ(extra, std::vector<std::string>{}) << "exported but not the client's";
}

struct ChildRun {
    std::string said;
    // Stays -1 when the pipe or the spawn fails and no child ran.
    int status = -1;
};

// Runs argv with the build's search path, its output and errors in one
// text; at most 20 seconds.
[[maybe_unused]] ChildRun runChild(const std::vector<std::string>& argv) {
    ChildRun r;
    int out[2];
    if (pipe(out) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Both output streams of the child go to the pipe's write end, and the child closes the read
    // end it does not need.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    // The child gets only these two variables, so none of the variables set by the start-up tests
    // reach it.
    std::vector<std::string> env = {"VXPATH=" + std::string(VX_TEST_LIB_DIR), "PATH=/usr/bin:/bin"};
    std::vector<char*> cargv, cenv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent closes its write end at once; otherwise read would never see end of file when the
    // child exits.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return r;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char buf[4096];
    for (;;) {
        // The time left is recomputed each round, so the whole read takes at most 20 seconds
        // however the output is split. A spent deadline, a poll timeout or a poll error ends the
        // read.
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        pollfd p{out[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) break;
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        r.said.append(buf, size_t(n));
    }
    close(out[0]);
    int st = 0;
    // If the child has not exited when the output ends, it is killed and then reaped, so no child
    // is left behind.
    if (waitpid(pid, &st, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
    }
    // The raw wait status, meant to be read with WIFEXITED and WEXITSTATUS.
    r.status = st;
    return r;
}

TEST(KivModule, InsideAnInterpreterLinesReachItsStreamsWhole) {
#ifdef VX_SANITIZED
    GTEST_SKIP() << "an uninstrumented interpreter cannot load the instrumented module";
#else
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    // PyDLL keeps the interpreter lock across the calls, as the binding does
    ChildRun r = runChild({"/usr/bin/python3", "-c", R"PY(
import contextlib, ctypes, io, sys
m = ctypes.PyDLL(sys.argv[1])
m.InitializeVX.restype = ctypes.c_void_p
m.InitializeVX.argtypes = [ctypes.c_char_p]
assert m.InitializeVX(None), "no kernel"
m.vxio_to_velmout.restype = ctypes.c_void_p
m.vxio_to_velmout.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
m.vxio_velmout_writeline.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64, ctypes.c_int]
m.vxio_velmout_destroy.argtypes = [ctypes.c_void_p]
dev = m.vxio_to_velmout(None, b"python IO")
assert dev, "no device"
def write(text, severity):
    chars = (ctypes.c_uint32 * max(len(text), 1))(*[ord(c) for c in text])
    m.vxio_velmout_writeline(dev, chars, len(text), severity)
long_ascii = "a" * 1500
long_text = "x" + "Gr\u00fc\u00dfe, \u4e16\u754c \U0001F600" * 100  # a character across byte 1000
out, err = io.StringIO(), io.StringIO()
with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
    write(long_ascii, 2)
    write(long_text, 3)
    write("", 4)
    write("ERROR: broken", 2)
    write("at Error", 4)
m.vxio_velmout_destroy(dev)
assert out.getvalue() == long_ascii + "\n" + long_text + "\n\n", repr(out.getvalue()[-60:])
assert err.getvalue() == "ERROR: broken\nat Error\n", repr(err.getvalue())
print("ok")
)PY",
                      lib("_py37velm.so")});
    EXPECT_EQ(r.said, "ok\n");
    // The child must also exit normally with status 0, not just print "ok".
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status;
#endif
}

}  // namespace
