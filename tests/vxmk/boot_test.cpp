// Boot entry and shut-down of the stand-in kernel, its boot controls and
// the hook-up of the NLS extension.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "mk_fixture.h"
#include "vxtest.h"

using namespace mktest;

namespace {

// Publishes the address of log as text in VXMKTEST_LOG, overwriting any earlier value, so that
// code in this process that reads the variable can reach the same struct. The struct must stay
// alive for as long as any boot or shut-down may write to it, which is why every test keeps log on
// its stack until after shutdown().
void setLog(vxmktest_log* log) {
    char p[32];
    snprintf(p, sizeof p, "%p", static_cast<void*>(log));
    setenv("VXMKTEST_LOG", p, 1);
}

// RTLD_NOLOAD returns a handle only when the library is already mapped and never loads it. The
// dlclose drops the extra reference that this check took, so the check leaves the library loaded
// or unloaded as it found it.
bool loaded(const std::string& path) {
    void* d = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (d) dlclose(d);
    return d != nullptr;
}

// Parameterised by the image file name, so that one boot test runs against each image listed in
// the instantiation below.
class VxmkBootImages : public ::testing::TestWithParam<const char*> {};

TEST_P(VxmkBootImages, PushesDuringBootAndHandsBackTheImageAtShutdown) {
    Image img(GetParam());
    ASSERT_NE(img.dl, nullptr) << dlerror();
    img.api.no_nls(1);
    for (int round = 0; round < 2; ++round) {  // a second boot after a shut-down starts afresh
        managerCalls().clear();
        // The count is read before each boot, so the +1 check holds in the second round too, after
        // one boot has already been counted.
        long boots = img.api.boot_count();
        BootResult r = bootImage(img);
        ASSERT_NE(r.h, nullptr) << r.error;
        EXPECT_EQ(img.api.boot_count(), boots + 1);
        VXHndlp h = r.h;
        // The manager must have been called exactly once during the boot, and with the handle the
        // boot returned.
        ASSERT_EQ(managerCalls(), std::vector<VXHndlp>{h});
        EXPECT_EQ(h->eyecatcher, VX_EYECATCHER);
        EXPECT_EQ(h->version, VX_HNDL_VERSION);
        ASSERT_NE(h->sk->bootthread, nullptr);
        EXPECT_EQ(h->threadGetHandle(h), h->sk->bootthread);
        EXPECT_STREQ(h->sk->bootthread->hdr.name, "boot thread");
        ASSERT_NE(h->vxjnl, nullptr);
        EXPECT_EQ(h->vxnls, nullptr);
        EXPECT_EQ(h->sknls_global->defaultLocale, nullptr);
        ASSERT_NE(h->vxkivdata->fromVXChar, nullptr);
        EXPECT_EQ(h->vxkivdata->fromVXChar->to, U_UTF8_CE);
        EXPECT_EQ(h->vxkivdata->toVXChar->from, U_UTF8_CE);
        EXPECT_EQ(h->sknls_global->vxcharToUtf8, h->vxkivdata->fromVXChar);
        EXPECT_EQ(h->sknls_global->utf8ToVxchar, h->vxkivdata->toVXChar);

        // The shut-down hands back the dlopen handle of the image it was given, and calls the
        // manager a second time with nullptr.
        EXPECT_EQ(shutdown(h), img.dl);
        EXPECT_EQ(managerCalls(), (std::vector<VXHndlp>{h, nullptr}));
        expectNothingLive(img.api);
    }
}

// Runs the parameterised boot test once for each image file, so both images must pass the same
// boot and shut-down checks.
INSTANTIATE_TEST_SUITE_P(VxmkBothImages, VxmkBootImages, ::testing::Values("vxmk.so", "vxmkd.so"));

TEST(VxmkBoot, RefusedBootPushesNothingAndTakesNothing) {
    struct Case {
        const char* what;
        bool control;
        const char* env;
    } cases[] = {{"test control", true, nullptr}, {"environment", false, "VXSTANDIN_FAIL_BOOT"}};
    Image img;
    ASSERT_NE(img.dl, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        img.api.reset();
        img.api.no_nls(1);
        if (c.control) img.api.fail_boot(1);
        if (c.env) setenv(c.env, "1", 1);
        managerCalls().clear();
        long boots = img.api.boot_count();
        BootResult r = bootImage(img);  // frees the boot options when the boot fails
        EXPECT_EQ(r.h, nullptr);
        EXPECT_EQ(img.api.boot_count(), boots);  // only a boot that handed out a kernel counts
        EXPECT_TRUE(managerCalls().empty());
        EXPECT_FALSE(r.error.empty());
        // The reported length must equal the length of the text that was actually returned.
        EXPECT_EQ(r.errorL, VXStrSize(r.error.size()));
        expectNothingLive(img.api);
        // The variable is removed before the next case, so it cannot leak into later cases or
        // tests.
        if (c.env) unsetenv(c.env);
    }
}

TEST(VxmkBoot, EachFailingBootStepUnwindsEverything) {
    struct Case {
        int kind;
        long nth;
        const char* text;
    } cases[] = {
        {VXSI_DEVICE, 1, "default device"},  {VXSI_JOURNAL, 1, "kernel journal"},
        {VXSI_PIPELINE, 1, "pipelines"},     {VXSI_PIPELINE, 2, "pipelines"},
        {VXSI_THREAD, 1, "boot thread"},
    };
    Image img;
    ASSERT_NE(img.dl, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(img.api.kind_name(c.kind)) + " #" + std::to_string(c.nth));
        img.api.reset();
        img.api.no_nls(1);
        // Makes the nth creation of the given kind of object fail, so each case stops the boot at
        // a different step.
        img.api.fail_nth(c.kind, c.nth);
        managerCalls().clear();
        BootResult r = bootImage(img);
        EXPECT_EQ(r.h, nullptr);
        EXPECT_TRUE(managerCalls().empty());
        // Each failure text must name the step that failed.
        EXPECT_NE(r.error.find(c.text), std::string::npos) << r.error;
        expectNothingLive(img.api);
    }
    img.api.reset();
    img.api.no_nls(1);
    // The loop is expected to leave the image reusable, so after reset() this boot must succeed
    // and shut down with nothing left live.
    BootResult r = bootImage(img);  // and the kernel boots once nothing fails
    ASSERT_NE(r.h, nullptr) << r.error;
    shutdown(r.h);
    expectNothingLive(img.api);
}

TEST(VxmkBoot, SecondBootWhileOneIsUpFails) {
    Image img;
    ASSERT_NE(img.dl, nullptr);
    img.api.no_nls(1);
    managerCalls().clear();
    BootResult first = bootImage(img);
    ASSERT_NE(first.h, nullptr);
    // The second boot must be refused while the first is still up, and it must not call the
    // manager; only the first handle appears in the recorded calls.
    BootResult second = bootImage(img);
    EXPECT_EQ(second.h, nullptr);
    EXPECT_NE(second.error.find("already"), std::string::npos);
    EXPECT_EQ(managerCalls(), std::vector<VXHndlp>{first.h});
    shutdown(first.h);
    expectNothingLive(img.api);
}

TEST(VxmkBoot, FailureTextIsCutToTheCallersBuffer) {
    struct Case {
        VXStrSize size;
        VXStrSize stored;
    } cases[] = {{10, 9}, {1, 0}, {0, 0}};
    Image img;
    ASSERT_NE(img.dl, nullptr);
    // Set once, outside the loop, with no reset in between, so every call in the loop fails.
    img.api.fail_boot(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        char buf[16];
        // Filling the buffer with 'x' lets the test see where the call stopped writing.
        memset(buf, 'x', sizeof buf);
        VXStrSize len = c.size;
        SKBoot_info info{};
        EXPECT_EQ(img.api.boot(0, nullptr, buf, &len, &info, recordingManager, nullptr, 0), nullptr);
        EXPECT_EQ(len, c.stored);
        if (c.size > 0) {
            EXPECT_EQ(strlen(buf), size_t(c.stored));
        }
        // For size 10 this checks buf[10], the byte just past the allowed area; for size 0 it
        // checks buf[0], which must stay untouched.
        EXPECT_EQ(buf[c.size > 0 ? c.size : 0], 'x') << "written past the buffer";
    }
}

TEST(VxmkBoot, WithoutBootThread) {
    const char* how[] = {"control", "environment"};
    Image img;
    ASSERT_NE(img.dl, nullptr);
    for (const char* w : how) {
        SCOPED_TRACE(w);
        img.api.reset();
        img.api.no_nls(1);
        // This compares pointers, not strings. It works because w runs over the elements of how
        // itself.
        if (w == how[0])
            img.api.no_bootthread(1);
        else
            setenv("VXSTANDIN_NO_BOOTTHREAD", "1", 1);
        BootResult r = bootImage(img);
        ASSERT_NE(r.h, nullptr);
        EXPECT_EQ(r.h->sk->bootthread, nullptr);
        EXPECT_EQ(r.h->threadGetHandle(r.h), nullptr);
        shutdown(r.h);
        // Unset in both cases; in the control case the variable was never set.
        unsetenv("VXSTANDIN_NO_BOOTTHREAD");
        expectNothingLive(img.api);
    }
}

TEST(VxmkBoot, HooksUpTheNlsExtensionAndReleasesItLast) {
    Image img;
    ASSERT_NE(img.dl, nullptr);
    vxmktest_log log{};
    setLog(&log);
    // The path list points only at the test library directory, so the NLS extension the boot finds
    // comes from there.
    setenv("VX_PATHLIST", lib("vxmktest").c_str(), 1);
    BootResult r = bootImage(img);
    ASSERT_NE(r.h, nullptr);
    VXHndlp h = r.h;
    ASSERT_NE(log.object, nullptr);
    EXPECT_EQ(static_cast<void*>(h->vxnls), log.object);
    EXPECT_EQ(h->vxnls->ext.hndl, h);  // filled by the loader
    EXPECT_EQ(static_cast<void*>(h->sknls_global->defaultLocale), log.locale);
    EXPECT_EQ(static_cast<void*>(h->vxkivdata->fromVXChar), log.pipes[0]);
    EXPECT_EQ(static_cast<void*>(h->vxkivdata->toVXChar), log.pipes[1]);
    EXPECT_EQ(h->vxkivdata->fromVXChar->to, U_UTF8_CE);
    EXPECT_EQ(h->vxkivdata->toVXChar->from, U_UTF8_CE);
    EXPECT_EQ(static_cast<void*>(h->sknls_global->vxcharToUtf8), log.pipes[0]);
    EXPECT_EQ(static_cast<void*>(h->sknls_global->utf8ToVxchar), log.pipes[1]);
    // The NLS extension is the only extension loaded at this point.
    EXPECT_EQ(img.api.live(VXSI_EXTENSION), 1);
    // When the extension supplies the pipelines, the kernel makes none of its own. This contrasts
    // with the two live pipelines in the tests that boot without NLS.
    EXPECT_EQ(img.api.live(VXSI_PIPELINE), 0);  // none of the kernel's own
    shutdown(h);
    // nlsEntry is logged at the boot; the two pipelines are destroyed before the extension itself,
    // and the extension's library is unmapped afterwards.
    EXPECT_STREQ(log.events, "nlsEntry,pipeDestroy,pipeDestroy,nlsDestroy");
    EXPECT_FALSE(loaded(lib("vxmktest/vxnls.so")));
    expectNothingLive(img.api);
}

// NLS goes first and releases the extensions it caches itself; what is
// still held elsewhere goes after it.
TEST(VxmkBoot, NlsReleasesWhatItCachesBeforeTheRestGoes) {
    struct Case {
        const char* what;
        bool alsoHeld;
        const char* events;
    } cases[] = {
        {"cached only", false, "pipeDestroy,pipeDestroy,nlsDestroy,realDestroy"},
        {"also held by another owner", true, "pipeDestroy,pipeDestroy,nlsDestroy,realDestroy"},
    };
    Image img;
    ASSERT_NE(img.dl, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vxmktest_log log{};
        setLog(&log);
        // Two directories are joined with ':', one holding the NLS extension and one holding
        // vxmktestext.
        setenv("VX_PATHLIST", (lib("vxmktest") + ":" + VX_TEST_LIB_DIR).c_str(), 1);
        BootResult r = bootImage(img);
        ASSERT_NE(r.h, nullptr);
        ASSERT_NE(r.h->vxnls, nullptr);
        // as the host library fills the cache
        r.h->vxnls->udbCache = r.h->loadExtension(r.h, V(U"vxmktestext"), 11, nullptr);
        ASSERT_NE(r.h->vxnls->udbCache, nullptr);
        if (c.alsoHeld) {
            ASSERT_NE(r.h->loadExtension(r.h, V(U"vxmktestext"), 11, nullptr), nullptr);
        }
        // Writing a terminator at the start empties the event log, so only events from the
        // shut-down are compared.
        log.events[0] = 0;
        shutdown(r.h);
        // Both cases expect the same order: realDestroy comes only after nlsDestroy, even when a
        // second reference to the extension is still held.
        EXPECT_STREQ(log.events, c.events);
        EXPECT_FALSE(loaded(lib("vxmktestext.so")));
        expectNothingLive(img.api);
    }
}

// What an extension still loaded at the shut-down acquired is released by
// its realDestroy: the NLS objects and the kernel threads it holds must
// still be there when that runs.
TEST(VxmkShutdown, ExtensionsReleaseWhatTheyHoldBeforeTheKernelDrops) {
    struct Case {
        const char* what;
        const char* env;
        bool nls;
        const char* events;
    } cases[] = {
        {"a pipeline of the NLS extension", "VXMKTEST_EXT_PIPE", true,
         "pipeDestroy,realDestroy,pipeDestroy,pipeDestroy,nlsDestroy"},
        {"a kernel thread", "VXMKTEST_EXT_THREAD", false, "realDestroy"},
    };
    Image img;
    ASSERT_NE(img.dl, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vxmktest_log log{};
        // Preset to -1 instead of the zero from log{}, so the later comparison with VX_OK depends
        // on a value written during the run.
        log.threadRelease = -1;
        setLog(&log);
        img.api.reset();
        if (!c.nls) img.api.no_nls(1);
        setenv("VX_PATHLIST", (lib("vxmktest") + ":" + VX_TEST_LIB_DIR).c_str(), 1);
        setenv(c.env, "1", 1);
        BootResult r = bootImage(img);
        ASSERT_NE(r.h, nullptr) << r.error;
        ASSERT_EQ(r.h->vxnls != nullptr, c.nls);
        VX_EXT_S* e = r.h->loadExtension(r.h, V(U"vxmktestext"), 11, nullptr);
        ASSERT_NE(e, nullptr);
        // The extension makes a pipeline of its own only when NLS is up.
        EXPECT_EQ(reinterpret_cast<vxmktest_ext*>(e)->pipe != nullptr, c.nls);
        log.events[0] = 0;
        shutdown(r.h);  // the extension is still loaded
        unsetenv(c.env);
        // In the NLS case, the extension's pipeline goes in realDestroy, before the NLS pipelines
        // and nlsDestroy, so the NLS extension is still present when it runs.
        EXPECT_STREQ(log.events, c.events);
        if (!c.nls) {
            EXPECT_EQ(log.threadRelease, VX_OK);
        }
        EXPECT_FALSE(loaded(lib("vxmktestext.so")));
        expectNothingLive(img.api);
    }
}

// A thread that only its extension can wake (a listen thread, a key watch)
// does not hold the shut-down up: the extension's realDestroy runs before
// the kernel waits for its threads.
TEST(VxmkShutdown, ThreadOnlyItsExtensionCanWakeDoesNotStallIt) {
    Image img;
    ASSERT_NE(img.dl, nullptr);
    vxmktest_log log{};
    log.threadWait = log.threadRelease = -1;
    setLog(&log);
    img.api.reset();
    img.api.no_nls(1);
    setenv("VX_PATHLIST", VX_TEST_LIB_DIR, 1);
    // The value "event" selects the variant whose thread waits on an event that only the extension
    // signals.
    setenv("VXMKTEST_EXT_THREAD", "event", 1);
    BootResult r = bootImage(img);
    ASSERT_NE(r.h, nullptr) << r.error;
    auto* e = reinterpret_cast<vxmktest_ext*>(r.h->loadExtension(r.h, V(U"vxmktestext"), 11, nullptr));
    unsetenv("VXMKTEST_EXT_THREAD");
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->thread, nullptr);
    // Waits until the thread reports that it is blocked, so the timing below measures the
    // shut-down and not the thread's start-up.
    EXPECT_TRUE(vxtest::eventually([&] { return __atomic_load_n(&log.threadWaiting, __ATOMIC_ACQUIRE) != 0; }, 30000));
    // a kernel that waited for the thread before the realDestroy would
    // give up on it after 2 s and keep the extension mapped
    auto start = std::chrono::steady_clock::now();
    shutdown(r.h);
    auto took = std::chrono::steady_clock::now() - start;
    // The bound is kept below the 2 s wait described above, so a kernel that waited for the thread
    // first would fail here.
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    EXPECT_EQ(log.threadWait, VX_OK);
    EXPECT_EQ(log.threadRelease, VX_OK);
    EXPECT_FALSE(loaded(lib("vxmktestext.so")));
    expectNothingLive(img.api);
}

// The logging framework is loaded at the boot and goes first at the
// shut-down, so that it releases what it holds (appenders, the extensions
// that made them) in its own order, although those were loaded after it.
TEST(VxmkBoot, LoadsTheLoggingFrameworkAndReleasesItFirst) {
    Image img;
    ASSERT_NE(img.dl, nullptr);
    struct Case {
        const char* what;
        bool control;
        const char* events;
    } cases[] = {
        {"loaded", false, "l4qEntry,vxextver,entry,l4qDestroy,realDestroy"},
        {"turned off by the control", true, ""},
    };
    // Clears the environment switch, so only the control can turn the framework off in these
    // cases.
    unsetenv("VXSTANDIN_NO_LOG4QOR");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vxmktest_log log{};
        // Each case uses a fresh, zeroed log, so the "" expected for the turned-off case means
        // nothing was logged at all.
        setLog(&log);
        img.api.reset();
        img.api.no_nls(1);
        if (c.control) img.api.no_log4qor(1);
        setenv("VX_PATHLIST", (lib("vxmktest") + ":" + VX_TEST_LIB_DIR).c_str(), 1);
        BootResult r = bootImage(img);
        ASSERT_NE(r.h, nullptr) << r.error;
        EXPECT_EQ(r.h->log4qor != nullptr, !c.control);
        if (r.h->log4qor) {  // configured: it loads an appender's extension
            auto* fw = reinterpret_cast<vxmktest_framework*>(r.h->log4qor);
            // hold makes the framework load an appender's extension after the framework itself was
            // loaded. The expected events show l4qDestroy running before that extension's
            // realDestroy.
            fw->hold(fw);
            EXPECT_NE(fw->held, nullptr);
        }
        shutdown(r.h);
        EXPECT_STREQ(log.events, c.events);
        EXPECT_FALSE(loaded(lib("vxmktest/log4qor.so")));
        expectNothingLive(img.api);
    }
}

// A thread made by threadCreate that does not end when it is marked done:
// the kernel keeps everything such a thread may still use, its own image
// and the extensions' code included, and only pops its handle.
struct Stuck {
    // Holds the extension's function pointer, so the thread can still call it after the extension
    // object itself is gone.
    int (*answer)(void);  // taken before the shut-down destroys the object
    // Polled by stuckMain; it is set only after the image has been closed.
    std::atomic<int> release{0};
};

VXStatus stuckMain(void* p) {
    auto* s = static_cast<Stuck*>(p);
    while (!s->release.load()) usleep(1000);  // deaf to its done flag
    return s->answer();  // code of an extension the kernel was asked to drop
}

// Runs in a child process of its own; the exit code tells what went wrong.
void stuckThreadAtShutdown() {
    vxmktest_log log{};
    setLog(&log);
    Image img;
    if (!img.dl) exit(10);
    img.api.no_nls(1);
    setenv("VX_PATHLIST", VX_TEST_LIB_DIR, 1);
    BootResult r = bootImage(img);
    if (!r.h) exit(11);
    VXHndlp h = r.h;
    Stuck stuck;
    auto* ext = reinterpret_cast<vxmktest_ext*>(h->loadExtension(h, V(U"vxmktestext"), 11, nullptr));
    // answer is copied only when the extension loaded; the check below exits with 12 otherwise.
    if (ext) stuck.answer = ext->answer;
    VXEventCreateParms_S ep{};
    VXEventh exitE = h->eventCreate(h, &ep, nullptr, "stuck exit");
    // exitE is passed with the thread's entry point and argument; the test later reads the
    // thread's status from this event.
    VXThreadCreateParms_S tp{stuckMain, &stuck, exitE, 0, 0};
    if (!ext || !exitE || !h->threadCreate(h, &tp, nullptr, "stuck")) exit(12);
    void* slot = nullptr;
    // Shuts the kernel down through new_destroy, which stores the image handle in slot; the test
    // checks that slot holds img.dl.
    h->sk->new_destroy(h, recordingManager, &slot);
    if (slot != img.dl) exit(13);
    dlclose(img.dl);  // as the bootstrap does with the slot
    // Released only after the image is closed. The thread then runs code from the extension and
    // the image, which must both still be mapped for the child to get past this point.
    stuck.release = 1;
    // The return value is not checked here; the second test call below decides, and it also
    // fetches the status into st.
    vxtest::eventually([&] { return exitE->test(exitE, nullptr) != 0; }, 30000, 1);
    VXStatus st = 0;
    if (!exitE->test(exitE, &st)) exit(14);
    exit(st == 42 ? 0 : 15);
}

TEST(VxmkShutdown, ThreadStillRunningKeepsWhatItMayUse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a child with nothing loaded yet
    setenv("TSAN_OPTIONS", "report_thread_leaks=0", 1);  // the thread is left running on purpose
    // The child must exit with 0, and its stderr must contain this text.
    EXPECT_EXIT(stuckThreadAtShutdown(), ::testing::ExitedWithCode(0), "still running at shut-down");
}

TEST(VxmkBoot, NlsExtensionThatGivesNoPipelinesIsDropped) {
    Image img;
    ASSERT_NE(img.dl, nullptr);
    vxmktest_log log{};
    setLog(&log);
    setenv("VX_PATHLIST", lib("vxmktest").c_str(), 1);
    setenv("VXMKTEST_NLS_NOPIPE", "1", 1);
    // The recorder becomes the default store, so the kernel journal lines written during the boot
    // can be read back from it.
    VXIOh rec = img.api.recorder_create("kernel lines");
    img.api.set_default_store(rec);
    BootResult r = bootImage(img);
    ASSERT_NE(r.h, nullptr);
    EXPECT_EQ(r.h->vxnls, nullptr);
    EXPECT_EQ(r.h->sknls_global->defaultLocale, nullptr);
    ASSERT_NE(r.h->vxkivdata->fromVXChar, nullptr);  // the kernel's own
    // Without the extension's pipelines, the kernel falls back to its own two.
    EXPECT_EQ(img.api.live(VXSI_PIPELINE), 2);
    // The extension is entered and destroyed during the boot itself, and its library is then
    // unmapped.
    EXPECT_STREQ(log.events, "nlsEntry,nlsDestroy");
    EXPECT_FALSE(loaded(lib("vxmktest/vxnls.so")));
    ASSERT_EQ(img.api.recorder_count(rec), 2u);  // two warnings in the kernel journal
    char line[256];
    int sev = -1;
    // Reads index 1, the second of the two warnings.
    img.api.recorder_line(rec, 1, line, sizeof line, &sev);
    EXPECT_NE(strstr(line, "without its NLS extension"), nullptr) << line;
    EXPECT_EQ(sev, VXSeverityWarning);
    unsetenv("VXMKTEST_NLS_NOPIPE");
    shutdown(r.h);
    // The recorder stops being the default store before it is destroyed.
    img.api.set_default_store(nullptr);
    VX_DESTROY(rec);
    expectNothingLive(img.api);
}

TEST(VxmkBoot, BootsWithoutNlsWhenToldOrWhenAbsent) {
    struct Case {
        const char* what;
        bool control;
        const char* env;
        bool onPath;
    } cases[] = {
        {"control", true, nullptr, true},
        {"environment", false, "VXSTANDIN_NO_NLS", true},
        {"not on the path list", false, nullptr, false},
    };
    Image img;
    ASSERT_NE(img.dl, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vxmktest_log log{};
        setLog(&log);
        img.api.reset();
        if (c.control) img.api.no_nls(1);
        if (c.env) setenv(c.env, "1", 1);
        // With "/nonexistent" on the path list, no NLS extension can be found, which is the third
        // way of booting without it.
        setenv("VX_PATHLIST", c.onPath ? lib("vxmktest").c_str() : "/nonexistent", 1);
        VXIOh rec = img.api.recorder_create("kernel lines");
        img.api.set_default_store(rec);
        BootResult r = bootImage(img);
        ASSERT_NE(r.h, nullptr);
        EXPECT_EQ(r.h->vxnls, nullptr);
        EXPECT_STREQ(log.events, "");
        EXPECT_EQ(img.api.live(VXSI_PIPELINE), 2);
        // said at the boot, where the cause is
        ASSERT_EQ(img.api.recorder_count(rec), 1u);
        char line[256];
        int sev = -1;
        img.api.recorder_line(rec, 0, line, sizeof line, &sev);
        EXPECT_EQ(std::string(line),
                  "The kernel runs without its NLS extension: locales, case mapping and character classes are "
                  "not available.");
        EXPECT_EQ(sev, VXSeverityWarning);
        shutdown(r.h);
        img.api.set_default_store(nullptr);
        VX_DESTROY(rec);
        if (c.env) unsetenv(c.env);
        expectNothingLive(img.api);
    }
}

}  // namespace

namespace {

// The debug image stops the process where the normal one answers
// VXSTS_INVALID.
TEST(VxmkDebugImage, StopsOnMisuse) {
    Image img("vxmkd.so");
    ASSERT_NE(img.dl, nullptr) << dlerror();
    img.api.no_nls(1);
    BootResult r = bootImage(img);
    ASSERT_NE(r.h, nullptr) << r.error;
    VXHndlp h = r.h;
    // Two pools are needed so that a block of one can be handed to the other.
    VXPoolh p = h->poolCreate(h, nullptr, nullptr, "debug pool");
    VXPoolh q = h->poolCreate(h, nullptr, nullptr, "other pool");
    struct Case {
        const char* what;
        std::function<void()> misuse;
        const char* message;
    } cases[] = {
        {"write past a block",
         [&] {
             // An 8-byte block; writing b[8] touches the first byte past its end, which memFree
             // must detect.
             char* b = static_cast<char*>(p->memAlloc(p, 8, 0));
             b[8] = 1;
             p->memFree(p, b);
         },
         "written past its end"},
        {"block of another pool", [&] { q->memFree(q, p->memAlloc(p, 8, 0)); }, "invalid pool block"},
        {"not a pool",
         [&] { p->memAlloc(static_cast<VXPoolh>(q->memAlloc(q, 256, VXM_ZERO_FILL)), 8, 0); },
         "invalid pool"},
        // (a sanitizer build sees the stale object first)
        {"pool released twice",
         [&] {
             VXPoolh x = h->poolCreate(h, nullptr, nullptr, "twice");
             VX_DESTROY(x);
             VX_DESTROY(x);
         },
         "invalid pool|heap-use-after-free"},
        {"event released twice",
         [&] {
             VXEventh e = h->eventCreate(h, nullptr, nullptr, "twice");
             VX_DESTROY(e);
             VX_DESTROY(e);
         },
         "invalid event|heap-use-after-free"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each misuse runs in a child process, so the parent's pools p and q stay intact and are
        // destroyed normally below.
        EXPECT_DEATH(c.misuse(), c.message);
    }
    VX_DESTROY(p);
    VX_DESTROY(q);
    shutdown(h);
    expectNothingLive(img.api);
}

}  // namespace
