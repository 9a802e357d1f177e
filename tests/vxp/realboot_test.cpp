// The built module boots the stand-in kernel, waits on its events and shuts
// it down again.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "boot_helpers.h"

using namespace vxptest;

namespace {

// The module's entry points, reached the way an outside caller reaches them.
struct Module {
    Module() {
        interpreterSymbols();
        lib = dlopen(libPath("_py37velm.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        // When the library fails to load, every pointer stays null and ok() reports false, so
        // SetUp can fail with dlerror() instead of calling through a null pointer.
        if (!lib) return;
        bootOpt = (decltype(bootOpt))dlsym(lib, "vxBootOpt");
        destroy = (decltype(destroy))dlsym(lib, "vxDestroy");
        wait = (decltype(wait))dlsym(lib, "vxWait");
        // exported is the address of the module's own variable, so tests read its current value
        // after each boot and destroy.
        exported = (VXHndlp*)dlsym(lib, "Exported_VXHandle");
    }
    // True only when the library and all four symbols were found.
    bool ok() const { return lib && bootOpt && destroy && wait && exported; }

    // Boots with the client's own words and options.
    VXHndlp boot(std::string* failure = nullptr) {
        // The literal 2 is passed together with options.chars(), which holds the two option
        // strings; words.size() counts the three words.
        Words words{"/tmp/.", "-set", "vxopt"};
        Words options{"delaylaunch", "noauth"};
        // buf starts empty and len carries its 128-byte size in, so whatever text bootOpt leaves
        // in buf is handed back through failure and shown when a boot returns null.
        char buf[128] = "";
        VXStrSize len = sizeof buf;
        VXHndlp h = bootOpt(words.size(), words.argv(), 2, options.chars(), buf, &len);
        if (failure) *failure = buf;
        return h;
    }

    void* lib = nullptr;  // stays loaded: see the leak suppressions
    VXHndlp (*bootOpt)(VXargcT, VXargvT**, int, char**, char*, VXStrSize*) = nullptr;
    int (*destroy)(VXHndlp) = nullptr;
    // The tests below treat the last argument as a time-out in milliseconds and pass an out
    // pointer for the index of the event that ended the wait.
    VXStatus (*wait)(VXThreadh, size_t, VXEventh*, size_t*, VXBoolean, uint32_t) = nullptr;
    VXHndlp* exported = nullptr;
};

class RealKernel : public ::testing::Test {
protected:
    void SetUp() override {
        // Checking the kernel file first turns a missing build into a clear message instead of a
        // boot failure.
        ASSERT_TRUE(fs::exists(kernel_)) << kernel_ << " is not built";
        ASSERT_TRUE(m_.ok()) << dlerror();
        // Set after the module is loaded but before any test boots; the first test checks that
        // boot reports this directory back through VX_PATHLIST.
        setenv("VXPATH", VX_TEST_LIB_DIR, 1);
        setenv("VXSTANDIN_NO_NLS", "1", 1);
    }
    // clean_ is declared before m_, so it is constructed before the module is loaded and destroyed
    // after m_.
    CleanEnv clean_;
    Module m_;
    const std::string kernel_ = libPath("vxmk.so");
};

TEST_F(RealKernel, BootSetsTheHandleAndShutDownUnloadsTheImage) {
    setenv("WHICHVX", "1", 1);
    // No boot has happened yet in this process, so the module's handle variable must still be
    // null.
    ASSERT_EQ(*m_.exported, nullptr);
    StdoutCapture out;
    out.start();
    std::string failure;
    VXHndlp h = m_.boot(&failure);
    // Capture is stopped before any ASSERT, so a failed boot cannot return from the test while
    // output is still being captured.
    std::string printed = out.stop();
    ASSERT_NE(h, nullptr) << failure;
    EXPECT_EQ(printed, "VX: [" + kernel_ + "]\n");
    EXPECT_EQ(*m_.exported, h);
    EXPECT_EQ(env("VX_PATHLIST"), VX_TEST_LIB_DIR);
    EXPECT_TRUE(isLoaded(kernel_));
    ASSERT_NE(h->sk, nullptr);
    EXPECT_NE(h->sk->bootthread, nullptr);

    // Destroy returns 0, clears the module's handle variable and unloads the kernel image, and
    // each of these effects is checked.
    EXPECT_EQ(m_.destroy(h), 0);
    EXPECT_EQ(*m_.exported, nullptr);
    EXPECT_FALSE(isLoaded(kernel_));

    // and the process can boot again
    h = m_.boot(&failure);
    // A second boot after a full unload must succeed and publish the new handle again.
    ASSERT_NE(h, nullptr) << failure;
    EXPECT_EQ(*m_.exported, h);
    m_.destroy(h);
    EXPECT_FALSE(isLoaded(kernel_));
}

TEST_F(RealKernel, WaitOnKernelEvents) {
    VXHndlp h = m_.boot();
    ASSERT_NE(h, nullptr);
    VXEventh ev[2] = {h->eventCreate(h, nullptr, nullptr, "first"),
                      h->eventCreate(h, nullptr, nullptr, "second")};
    ASSERT_TRUE(ev[0] && ev[1]);

    // 99 can never be a valid index for two events, so the check below proves wait wrote the
    // index.
    size_t index = 99;
    ev[1]->post(ev[1], 0);
    // ev[1] is already posted, so the wait returns 0 without waiting and reports position 1.
    EXPECT_EQ(m_.wait(nullptr, 2, ev, &index, 0, 1000), 0);
    EXPECT_EQ(index, 1u);
    // Cleared so that the next waits find no posted event and must time out.
    ev[1]->clear(ev[1]);

    auto start = std::chrono::steady_clock::now();
    // A null index pointer is accepted. Requesting 30 ms and requiring at least 25 ms allows 5 ms
    // of clock slack while still proving the call blocked.
    EXPECT_EQ(m_.wait(nullptr, 2, ev, nullptr, 0, 30), VXSTS_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
    // the handle in place of a thread means the calling thread too
    EXPECT_EQ(m_.wait((VXThreadh)h, 2, ev, nullptr, 0, 10), VXSTS_TIMEOUT);

    // a post from another thread ends the wait
    std::thread poster([&] {
        // The 20 ms delay makes it likely that the wait below is already blocked when the post
        // arrives, so the post is what ends it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ev[0]->post(ev[0], 0);
    });
    index = 99;
    // The 5000 ms limit is never reached; the post ends the wait and reports position 0.
    EXPECT_EQ(m_.wait(nullptr, 2, ev, &index, 0, 5000), 0);
    EXPECT_EQ(index, 0u);
    // Joined before the events are destroyed, so the poster can never post to a freed event.
    poster.join();

    VX_DESTROY(ev[0]);
    VX_DESTROY(ev[1]);
    m_.destroy(h);
    EXPECT_EQ(*m_.exported, nullptr);
}

TEST_F(RealKernel, WaitWithoutAnyKernelThread) {
    VXEventh none = nullptr;
    // Before any boot, wait answers VXSTS_NOHANDLE even for a null event.
    EXPECT_EQ(m_.wait(nullptr, 1, &none, nullptr, 0, 1000), VXSTS_NOHANDLE);
    // Set before boot; the check on bootthread below shows the boot honoured it.
    setenv("VXSTANDIN_NO_BOOTTHREAD", "1", 1);
    VXHndlp h = m_.boot();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->sk->bootthread, nullptr);
    VXEventh ev = h->eventCreate(h, nullptr, nullptr, "never");
    ASSERT_NE(ev, nullptr);
    // answered at once, not at the end of the time-out
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_.wait(nullptr, 1, &ev, nullptr, 0, 30000), VXSTS_NOHANDLE);
    // The limit is well under the 30000 ms time-out, proving the call did not wait for it to
    // expire.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    VX_DESTROY(ev);
    m_.destroy(h);
}

// Another library that exports the same name, loaded globally first, does
// not capture the module's own reads and writes of its handle.
TEST(Deliverable, UsesItsOwnHandleVariable) {
    inChild([] {
        // RTLD_GLOBAL puts the decoy's Exported_VXHandle into the global scope ahead of the module
        // that is loaded next with RTLD_LOCAL.
        void* decoy = dlopen(libPath("vxp_fake_noentry.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(decoy, nullptr) << dlerror();
        interpreterSymbols();
        void* lib = dlopen(libPath("_py37velm.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        // Each lookup names its own library handle, so own and other are the two libraries'
        // separate variables.
        auto extent = (int (*)(VXHndlp))dlsym(lib, "vxextent");
        auto defLocale = (VXLocaleh(*)())dlsym(lib, "vxzGetDefLocale");
        auto own = (VXHndlp*)dlsym(lib, "Exported_VXHandle");
        auto other = (void**)dlsym(decoy, "Exported_VXHandle");
        ASSERT_TRUE(extent && defLocale && own && other);
        ASSERT_NE((void*)own, (void*)other);

        // Only the path that vxzGetDefLocale reads is filled in: handle to sknls_global to
        // defaultLocale.
        VXNLS_LOCALE_S locale{};
        SKNLS_GLOBAL_S block{};
        block.defaultLocale = &locale;
        VX_HNDL_S h{};
        h.sknls_global = &block;
        // extent stores &h only in the module's own variable. The decoy's variable stays null, and
        // defLocale finds the locale through the module's variable.
        extent(&h);
        EXPECT_EQ(*own, &h);
        EXPECT_EQ(*other, nullptr);
        EXPECT_EQ(defLocale(), &locale);
    });
}

}  // namespace
