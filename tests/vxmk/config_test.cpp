// ConfigureSystem, the host clock block and the definition library.
#include <fenv.h>
#include <time.h>
#include <unistd.h>

#include "mk_fixture.h"

using namespace mktest;

namespace {

using VxmkConfigure = Booted;

TEST_F(VxmkConfigure, CodesWithoutMeaningHereAnswerUnsupported) {
    struct Case {
        uint32_t code;
        VXStatus st;
    } cases[] = {
        {VXCS_CONFIGURE_SIGNALS, VX_OK},     {VXCS_INIT_SIGNAL_HANDLERS, VX_OK},
        {VXCS_SET_ASYNC_THREAD_ID, VX_OK},   {VXCS_CLEAR_ASYNC_THREAD_ID, VX_OK},
        {VXCS_SET_SIGNAL_HANDLERS, VX_OK},   {VXCS_CLEAR_SIGNAL_HANDLERS, VX_OK},
        {2, VXSTS_UNSUPPORTED},              {VXCS_SET_DEFAULT_LOCALE, VXSTS_UNSUPPORTED},
        {VXCS_MODULE_LOAD, VXSTS_UNSUPPORTED}, {VXCS_SET_REAL_MEMSIZE, VXSTS_UNSUPPORTED},
        {VXCS_FIND_LOADLIBS, VXSTS_UNSUPPORTED}, {1000, VXSTS_UNSUPPORTED},
    };
    // The signal-related codes are accepted and do nothing; the other listed codes, including
    // unknown numbers, answer VXSTS_UNSUPPORTED.
    for (const Case& c : cases) EXPECT_EQ(h->ConfigureSystem(c.code, nullptr, VXCS_FROM_STUB), c.st) << c.code;
    // codes that fill a block need one
    for (uint32_t code : {VXCS_STATS, VXCS_GMT_DATETIME, VXCS_REAL_MEMSIZE, VXCS_SAVE_FP_CONTROL, VXCS_RESTORE_FP_CONTROL})
        EXPECT_EQ(h->ConfigureSystem(code, nullptr, VXCS_FROM_STUB), VXSTS_INVALID) << code;
}

TEST_F(VxmkConfigure, FloatingPointMaskSaveAndRestore) {
    // Starts with no exception trapping, so the first save captures an all-masked state.
    fedisableexcept(FE_ALL_EXCEPT);
    vx_saved_fp_mask saved{};
    ASSERT_EQ(h->ConfigureSystem(VXCS_SAVE_FP_CONTROL, &saved, VXCS_FROM_STUB), VX_OK);
    feenableexcept(FE_DIVBYZERO | FE_INVALID);
    ASSERT_EQ(fegetexcept(), FE_DIVBYZERO | FE_INVALID);
    vx_saved_fp_mask trapping{};
    ASSERT_EQ(h->ConfigureSystem(VXCS_SAVE_FP_CONTROL, &trapping, VXCS_FROM_STUB), VX_OK);
    // On this platform the saved state includes the SSE control register, which must differ once
    // two exceptions trap.
    EXPECT_NE(trapping.morphContext.mxcsr, saved.morphContext.mxcsr);

    EXPECT_EQ(h->ConfigureSystem(VXCS_MASK_ALL_FP_EXCEPTIONS, nullptr, VXCS_FROM_STUB), VX_OK);
    EXPECT_EQ(fegetexcept(), 0);
    EXPECT_EQ(h->ConfigureSystem(VXCS_RESTORE_FP_CONTROL, &trapping, VXCS_FROM_STUB), VX_OK);
    EXPECT_EQ(fegetexcept(), FE_DIVBYZERO | FE_INVALID);
    // Restoring the first save last leaves the process with no traps enabled, as it was before the
    // test.
    EXPECT_EQ(h->ConfigureSystem(VXCS_RESTORE_FP_CONTROL, &saved, VXCS_FROM_STUB), VX_OK);
    EXPECT_EQ(fegetexcept(), 0);
}

TEST_F(VxmkConfigure, MemoryTimeAndStatistics) {
    vxbRlmem mem{};
    ASSERT_EQ(h->ConfigureSystem(VXCS_REAL_MEMSIZE, &mem, VXCS_FROM_STUB), VX_OK);
    // The size must equal the product of the physical page count and the page size exactly.
    EXPECT_EQ(mem.size, double(sysconf(_SC_PHYS_PAGES)) * double(sysconf(_SC_PAGESIZE)));

    struct Zone {
        const char* tz;
        double offset;
    } zones[] = {{"UTC0", 0}, {"<+0530>-5:30", 19800}, {"<-03>3", -10800}};
    for (const Zone& z : zones) {
        SCOPED_TRACE(z.tz);
        setenv("TZ", z.tz, 1);
        tzset();
        // dt[1] is preset to −1, so the offset check also shows that the call wrote it.
        double dt[2] = {0, -1};
        ASSERT_EQ(h->ConfigureSystem(VXCS_GMT_DATETIME, dt, VXCS_FROM_STUB), VX_OK);
        EXPECT_NEAR(dt[0], double(time(nullptr)), 2.0);
        EXPECT_EQ(dt[1], z.offset);
    }

    VXZ_Stats_Info s;
    // Filling with 0xff exposes any field the call leaves unset; unused7 must come back as 0.
    memset(&s, 0xff, sizeof s);
    ASSERT_EQ(h->ConfigureSystem(VXCS_STATS, &s, VXCS_FROM_STUB), VX_OK);
    EXPECT_NEAR(double(s.timestamp.seconds), double(time(nullptr)), 2.0);
    EXPECT_LT(s.timestamp.useconds, 1000000u);
    // microseconds must agree with seconds and useconds, for example 5 s and 20 µs give 5000020.
    EXPECT_EQ(s.timestamp.microseconds, s.timestamp.seconds * 1000000u + s.timestamp.useconds);
    EXPECT_LT(s.user_cpu_time.seconds, 3600u);
    EXPECT_GE(s.current_thread_count, 1u);
    EXPECT_GT(s.high_water_mark_memory, 0u);
    EXPECT_EQ(s.unused7, 0u);
}

TEST_F(VxmkConfigure, ExitEndsTheProcessWithTheCode) {
    // The exit code is passed as the pointer value itself, not as a pointer to an int.
    EXPECT_EXIT(h->ConfigureSystem(VXCS_EXIT, reinterpret_cast<void*>(intptr_t(3)), VXCS_FROM_STUB),
                ::testing::ExitedWithCode(3), "");
}

struct Seen {
    std::vector<std::pair<uint32_t, VXFlags>> calls;
    void* context = nullptr;
};

// Records every call. It returns 0 to let the kernel answer as usual; for VXCS_REAL_MEMSIZE it
// fills the block, puts its own status in *answer and returns 1, and that status becomes the
// result of ConfigureSystem.
int hook(void* ctx, uint32_t code, void* context, VXFlags flags, VXStatus* answer) {
    Seen* s = static_cast<Seen*>(ctx);
    s->calls.emplace_back(code, flags);
    s->context = context;
    if (code != VXCS_REAL_MEMSIZE) return 0;
    static_cast<vxbRlmem*>(context)->size = 3.5e9;
    *answer = 0x1234;
    return 1;
}

TEST_F(VxmkConfigure, HookSeesEveryCallAndMayAnswer) {
    Seen seen;
    img.api.set_configure_hook(hook, &seen);
    vxbRlmem mem{};
    // The extra flag bit 4 must reach the hook unchanged.
    EXPECT_EQ(h->ConfigureSystem(VXCS_REAL_MEMSIZE, &mem, VXCS_FROM_STUB | 4), 0x1234);
    EXPECT_EQ(mem.size, 3.5e9);
    EXPECT_EQ(seen.context, &mem);
    // For a code the hook declines, the kernel's own answer still comes through.
    EXPECT_EQ(h->ConfigureSystem(VXCS_MASK_ALL_FP_EXCEPTIONS, nullptr, VXCS_FROM_STUB), VX_OK);
    EXPECT_EQ(seen.calls, (std::vector<std::pair<uint32_t, VXFlags>>{{VXCS_REAL_MEMSIZE, VXCS_FROM_STUB | 4},
                                                                      {VXCS_MASK_ALL_FP_EXCEPTIONS, VXCS_FROM_STUB}}));
}

TEST_F(VxmkConfigure, ClockBlockHearsOfClockSteps) {
    SKZ_GLOBAL_S* clock = h->sk->skz_global;
    ASSERT_NE(clock, nullptr);
    ASSERT_NE(clock->clockNotify, nullptr);
    long before = img.api.clock_notifications(nullptr);
    // Any value works here; the test only checks that the notification is counted and that its
    // value is recorded as the last one.
    clock->clockNotify(clock, h, 1700000000);
    int64_t last = 0;
    EXPECT_EQ(img.api.clock_notifications(&last), before + 1);
    EXPECT_EQ(last, 1700000000);
}

// ------------------------------------------------------- definition library

TEST(VxmkDefinitionLibrary, AnswersComeFromTheEnvironment) {
    typedef const char* (*Fn)(void);
    struct Case {
        const char* what;
        const char* install;  // null: unset
        const char* options;
        const char* root;
        const char* nulls;
        const char* want[3];  // null: answers null
    } cases[] = {
        {"defaults", nullptr, nullptr, nullptr, nullptr, {"@VXDEFDIR@", "", "not*initialized"}},
        {"set", "0/opt/a:@VXDEFDIR@/b", "1-set vxopt x", "/opt/q", nullptr, {"0/opt/a:@VXDEFDIR@/b", "1-set vxopt x", "/opt/q"}},
        {"null answers", nullptr, "opt", nullptr, "install,root", {nullptr, "opt", nullptr}},
    };
    // Both files are opened with dlopen, and each must export the same three functions.
    for (const char* file : {"vxdef.so", "vxdef.dat"}) {
        void* d = dlopen(lib(file).c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(d, nullptr) << dlerror();
        Fn fns[3] = {reinterpret_cast<Fn>(dlsym(d, "vx_get_install_vxpath")),
                     reinterpret_cast<Fn>(dlsym(d, "vx_get_default_options")),
                     reinterpret_cast<Fn>(dlsym(d, "vx_haqorrt"))};
        for (Fn f : fns) ASSERT_NE(f, nullptr);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(file) + ": " + c.what);
            const char* vars[4] = {"VXDEF_TEST_INSTALL", "VXDEF_TEST_OPTIONS", "VXDEF_TEST_ROOT", "VXDEF_TEST_NULL"};
            const char* vals[4] = {c.install, c.options, c.root, c.nulls};
            // Every variable is either set or removed for each case, so values from an earlier
            // case cannot leak into a later one.
            for (int i = 0; i < 4; ++i) {
                if (vals[i])
                    setenv(vars[i], vals[i], 1);
                else
                    unsetenv(vars[i]);
            }
            for (int i = 0; i < 3; ++i) {
                const char* got = fns[i]();
                // For a null entry in want, the function must return a null pointer, not an empty
                // string.
                if (!c.want[i])
                    EXPECT_EQ(got, nullptr) << i;
                else
                    EXPECT_STREQ(got, c.want[i]) << i;
            }
        }
        dlclose(d);
    }
}

}  // namespace
