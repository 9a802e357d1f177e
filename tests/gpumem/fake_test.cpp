// The GPU memory library against the fake CUDA library: argument checks,
// the calls each operation makes with its arguments, failures of each call,
// data through the simulated device memory, and the status text.
#include <dlfcn.h>
#include <string.h>

#include <cuda_runtime_api.h>

#include <functional>

#include "gpumem_fixture.h"

using namespace gputest;

namespace {

// The text the fake driver gives for code 0. Every operation that succeeds is expected to return
// it, because the status text for all-zero words comes from the driver's look-up (see the
// StatusString rows).
const std::string kFakeOk = "fake driver: no error";

// Turns a returned C string into std::string so that EXPECT_EQ compares contents. A null result
// becomes "(null)" instead of being dereferenced.
std::string text(const char* s) { return s ? s : "(null)"; }
// The runtime's own text for a code, through cudaGetErrorString. Tests compare against it instead
// of a literal wherever the library is expected to hand back the runtime's wording.
std::string runtimeText(int code) { return cudaGetErrorString(cudaError_t(code)); }

// The program is linked so that the fake takes the runtime's calls: if it
// did not, every other test here would be testing the real runtime.
TEST(FakeCudaLink, RuntimeCallsReachTheFake) {
    // Clears the fake's log and blocks first, so the single cudaMalloc counted below is this
    // test's own.
    fakecuda_reset();
    void* dev = nullptr;
    EXPECT_EQ(text(rirGPUallocateDev(&dev, 8, 0)), kFakeOk);
    EXPECT_EQ(fakecuda_calls_of("cudaMalloc"), 1u);
    // Asks the fake whether dev lies in an 8-byte live block of kind 0. The tests use kind 0 for
    // cudaMalloc memory and kind 1 for cudaHostAlloc memory. Only the fake can answer this, so a
    // real runtime would fail here.
    EXPECT_EQ(fakecuda_in_block(0, dev, 8, nullptr), 1);
    // RTLD_NOLOAD returns a handle only when libcuda.so.1 is already mapped into the process, so
    // nothing new is loaded. The symbol look-up then shows that the mapped library exports the
    // fake's own control function.
    void* driver = dlopen("libcuda.so.1", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(driver, nullptr);
    EXPECT_NE(dlsym(driver, "fakecuda_reset"), nullptr) << "libcuda.so.1 is not the fake";
    dlclose(driver);
    // Frees the block and resets again, so later tests start with no live blocks.
    EXPECT_EQ(text(rirGPUfreeDev(dev, 0)), kFakeOk);
    fakecuda_reset();
}

// Each failing argument check: the runtime's text for
// cudaErrorInvalidValue, no call, and the line only with vflag 16.
TEST_F(FakeCuda, ArgumentChecks) {
    // A real host buffer gives the argument checks valid non-null pointers, so each row is refused
    // on its other argument alone.
    char host[16];
    void* some = host;  // never used: no call may be made
    void* null = nullptr;
    // Each row pairs the action that the printed line must name with a call taking the vflag, so
    // the same checks run for every vflag below.
    struct Row {
        const char* action;
        std::function<const char*(int vflag)> call;
    } rows[] = {
        {"nothing to allocate for host", [&](int v) { return rirGPUallocateHost(nullptr, 8, v); }},
        {"nothing to allocate for host", [&](int v) { return rirGPUallocateHost(&null, 0, v); }},
        {"nothing to allocate for host", [&](int v) { return rirGPUallocateHost(&some, 0, v); }},
        {"nothing to free for host", [&](int v) { return rirGPUfreeHost(nullptr, v); }},
        {"nothing to allocate for device", [&](int v) { return rirGPUallocateDev(nullptr, 8, v); }},
        {"nothing to allocate for device", [&](int v) { return rirGPUallocateDev(&some, 0, v); }},
        {"nothing to free for device", [&](int v) { return rirGPUfreeDev(nullptr, v); }},
        {"nothing to push to/from device", [&](int v) { return rirGPUpushDev(nullptr, host, 8, nullptr, v); }},
        {"nothing to push to/from device", [&](int v) { return rirGPUpushDev(host, nullptr, 8, nullptr, v); }},
        {"nothing to push to/from device", [&](int v) { return rirGPUpushDev(host, host, 0, host, v); }},
        {"nothing to pull from/to device", [&](int v) { return rirGPUpullDev(nullptr, host, 8, nullptr, v); }},
        {"nothing to pull from/to device", [&](int v) { return rirGPUpullDev(host, nullptr, 8, host, v); }},
        {"nothing to pull from/to device", [&](int v) { return rirGPUpullDev(host, host, 0, nullptr, v); }},
        {"nothing to memset on device", [&](int v) { return rirGPUmemSet(nullptr, 1, 8, v); }},
        {"nothing to memset on device", [&](int v) { return rirGPUmemSet(host, 1, 0, v); }},
        {"no stream to create", [&](int v) { return rirGPUcreateStream(nullptr, v); }},
        {"no stream to destroy", [&](int v) { return rirGPUdestroyStream(nullptr, v); }},
        {"no stream to sync", [&](int v) { return rirGPUsyncStream(nullptr, v); }},
    };
    // Pins the runtime's wording for cudaErrorInvalidValue, so the literal compared in the loop is
    // known to be that code's text.
    ASSERT_EQ(runtimeText(cudaErrorInvalidValue), "invalid argument");
    for (const Row& r : rows) {
        // 16, 30 and 17 all have the 16 bit set and must print the outcome line, while 0 must
        // print nothing. Mixing in other bits checks that here the line depends on that bit alone.
        for (int vflag : {0, 16, 30, 17}) {
            // Each row and flag starts from an empty log, so the call count below holds only what
            // this one call made.
            fakecuda_reset();
            StderrCapture err;
            // The call runs while stderr is captured and the text is read right after, so the line
            // belongs to this call alone.
            std::string got = text(r.call(vflag));
            std::string line = err.text();
            EXPECT_EQ(got, "invalid argument") << r.action;
            EXPECT_EQ(fakecuda_call_count(), 0u) << r.action << ": no call";
            if (vflag & 16)
                EXPECT_TRUE(isOutcomeLine(line, "invalid argument", r.action)) << line;
            else
                EXPECT_EQ(line, "") << r.action;
        }
        // The rows passing &some with size 0 must leave some pointing at host: a refused
        // allocation neither frees nor clears the caller's pointer.
        EXPECT_EQ(some, static_cast<void*>(host)) << "a refused reallocation keeps the pointer";
    }
}

// rirGPUallocateHost's flags by vflag.
TEST_F(FakeCuda, AllocateHostFlags) {
    // Each row pairs a vflag with the flags word that cudaHostAlloc must receive. For example, 6
    // gives 3, 14 gives 7 and 16 gives 0, while 18 gives 1, as 2 does.
    struct Row {
        int vflag;
        unsigned flags;
    } rows[] = {{0, 1}, {2, 1}, {6, 3}, {8, 4}, {14, 7}, {16, 0}, {18, 1}};
    for (const Row& r : rows) {
        fakecuda_reset();
        void* p = nullptr;
        StderrCapture err;
        // The pointer starts null, so there is nothing to free first and exactly one runtime call
        // is expected.
        EXPECT_EQ(text(rirGPUallocateHost(&p, 64, r.vflag)), kFakeOk) << r.vflag;
        std::string line = err.text();
        std::vector<Call> want = {{"cudaHostAlloc", {A(&p), 64, r.flags}, 0}};
        EXPECT_EQ(shown(calls()), shown(want)) << r.vflag;
        // 99 is a sentinel. If the fake did not write the block's flags, the comparison with the
        // row's flags fails instead of passing on an old value.
        unsigned flags = 99;
        EXPECT_EQ(fakecuda_in_block(1, p, 64, &flags), 1) << r.vflag;
        EXPECT_EQ(flags, r.flags) << r.vflag;
        // Only the vflags with the 16 bit set (16 and 18 here) print the line naming
        // cudaHostAlloc.
        if (r.vflag & 16)
            EXPECT_TRUE(isOutcomeLine(line, kFakeOk, "cudaHostAlloc")) << line;
        else
            EXPECT_EQ(line, "");
        void* kept = p;
        EXPECT_EQ(text(rirGPUfreeHost(p, 0)), kFakeOk);
        EXPECT_EQ(p, kept) << "freeing leaves the caller's pointer alone";
    }
}

// Every operation's calls with their arguments, on success.
TEST_F(FakeCuda, CallsOfEachOperation) {
    // Three devices make rirGPUsetDevice(2) and rirGPUsyncDevice(1, ...) valid, and give the count
    // checked at the end.
    fakecuda_set_device_count(3);
    char host[32];
    void* old = nullptr;
    // Blocks taken by direct runtime calls let the reallocation rows show the old block being
    // freed before the new one is taken.
    ASSERT_EQ(cudaMalloc(&old, 16), cudaSuccess);
    void* oldHost = nullptr;
    ASSERT_EQ(cudaHostAlloc(&oldHost, 16, 0), cudaSuccess);
    void* dev = old;
    void* pinned = oldHost;
    // The rows share these variables and run in order. The stream is created before the rows that
    // push, pull and sync on it, and destroyed after them. The dev and pinned blocks replaced by
    // the first two rows are freed by the last two.
    void* stream = nullptr;
    int cur = -1, count = -1;
    size_t freeMem = 0, total = 0;
    struct Row {
        const char* what;
        std::function<const char*()> call;
        std::function<std::vector<Call>()> want;  // evaluated after the call
        const char* action;
    } rows[] = {
        {"reallocate device memory: free first, then allocate",
         [&] { return rirGPUallocateDev(&dev, 32, 16); },
         [&] { return std::vector<Call>{{"cudaFree", {A(old)}, 0}, {"cudaMalloc", {A(&dev), 32}, 0}}; },
         "cudaMalloc"},
        {"reallocate pinned memory", [&] { return rirGPUallocateHost(&pinned, 32, 16); },
         [&] {
             return std::vector<Call>{{"cudaFreeHost", {A(oldHost)}, 0}, {"cudaHostAlloc", {A(&pinned), 32, 0}, 0}};
         },
         "cudaHostAlloc"},
        {"push without a stream", [&] { return rirGPUpushDev(host, dev, 32, nullptr, 16); },
         [&] { return std::vector<Call>{{"cudaMemcpy", {A(dev), A(host), 32, 1}, 0}}; }, "cudaMemcpy/cudaMemcpyAsync"},
        {"pull without a stream", [&] { return rirGPUpullDev(host, dev, 32, nullptr, 16); },
         [&] { return std::vector<Call>{{"cudaMemcpy", {A(host), A(dev), 32, 2}, 0}}; }, "cudaMemcpy/cudaMemcpyAsync"},
        {"create a stream", [&] { return rirGPUcreateStream(&stream, 16); },
         [&] { return std::vector<Call>{{"cudaStreamCreate", {kAny}, 0}}; }, "cudaStreamCreate"},
        {"push on the stream", [&] { return rirGPUpushDev(host, dev, 32, stream, 16); },
         [&] { return std::vector<Call>{{"cudaMemcpyAsync", {A(dev), A(host), 32, 1, A(stream)}, 0}}; },
         "cudaMemcpy/cudaMemcpyAsync"},
        {"pull on the stream", [&] { return rirGPUpullDev(host, dev, 32, stream, 16); },
         [&] { return std::vector<Call>{{"cudaMemcpyAsync", {A(host), A(dev), 32, 2, A(stream)}, 0}}; },
         "cudaMemcpy/cudaMemcpyAsync"},
        {"sync the stream", [&] { return rirGPUsyncStream(stream, 16); },
         [&] { return std::vector<Call>{{"cudaStreamSynchronize", {A(stream)}, 0}}; }, "cudaStreamSynchronize"},
        {"destroy the stream", [&] { return rirGPUdestroyStream(stream, 16); },
         [&] { return std::vector<Call>{{"cudaStreamDestroy", {A(stream)}, 0}}; }, "cudaStreamDestroy"},
        {"memset", [&] { return rirGPUmemSet(dev, 0x3c, 7, 16); },
         [&] { return std::vector<Call>{{"cudaMemset", {A(dev), 0x3c, 7}, 0}}; }, "cudaMemset"},
        {"memory information synchronizes first", [&] { return rirGPUmemInfo(&freeMem, &total, 16); },
         [&] {
             return std::vector<Call>{{"cudaDeviceSynchronize", {}, 0}, {"cudaMemGetInfo", {A(&freeMem), A(&total)}, 0}};
         },
         "cudaMemGetInfo"},
        {"set the device", [&] { return rirGPUsetDevice(2, 16); },
         [&] { return std::vector<Call>{{"cudaSetDevice", {2}, 0}}; }, "cudaSetDevice"},
        {"get the device", [&] { return rirGPUgetDevice(&cur, 16); },
         [&] { return std::vector<Call>{{"cudaGetDevice", {kAny}, 0}}; }, "cudaGetDevice"},
        {"count devices: the pointer is handed on", [&] { return rirGPUgetDeviceCount(&count, 16); },
         [&] { return std::vector<Call>{{"cudaGetDeviceCount", {A(&count)}, 0}}; }, "cudaGetDeviceCount"},
        {"sync the current device only", [&] { return rirGPUsyncDevice(-1, nullptr, 16); },
         [&] { return std::vector<Call>{{"cudaDeviceSynchronize", {}, 0}}; }, "cudaDeviceSynchronize"},
        {"sync: get, set, synchronize in that order", [&] { return rirGPUsyncDevice(1, &cur, 16); },
         [&] {
             return std::vector<Call>{
                 {"cudaGetDevice", {A(&cur)}, 0}, {"cudaSetDevice", {1}, 0}, {"cudaDeviceSynchronize", {}, 0}};
         },
         "cudaDeviceSynchronize"},
        {"free device memory", [&] { return rirGPUfreeDev(dev, 16); },
         [&] { return std::vector<Call>{{"cudaFree", {A(dev)}, 0}}; }, "cudaFree"},
        {"free pinned memory", [&] { return rirGPUfreeHost(pinned, 16); },
         [&] { return std::vector<Call>{{"cudaFreeHost", {A(pinned)}, 0}}; }, "cudaFreeHost"},
    };
    // last receives the final logged call, so it can be checked to be the driver look-up.
    for (const Row& r : rows) {
        fakecuda_call last;
        // The calls are counted before the row, so the slice below holds only this row's calls
        // without resetting the fake between rows.
        size_t from = fakecuda_call_count();
        StderrCapture err;
        std::string got = text(r.call());
        std::string line = err.text();
        EXPECT_EQ(got, kFakeOk) << r.what;
        // calls(true) is asked for so that the log includes the cuGetErrorString look-up, which is
        // checked and then dropped before the comparison with the row's expectation.
        std::vector<Call> all = calls(true);
        // this row's calls: the runtime's, then exactly one driver look-up for status 0
        std::vector<Call> mine(all.begin() + long(from), all.end());
        ASSERT_FALSE(mine.empty()) << r.what;
        ASSERT_EQ(fakecuda_call_get(fakecuda_call_count() - 1, &last), 0);
        EXPECT_STREQ(last.fn, "cuGetErrorString") << r.what;
        EXPECT_EQ(last.arg[0], 0u) << r.what;
        mine.pop_back();
        // want is built only now because some rows name values, such as dev and stream, that the
        // call itself set.
        std::vector<Call> want = r.want();
        EXPECT_EQ(shown(mine, want), shown(want)) << r.what;
        EXPECT_TRUE(isOutcomeLine(line, kFakeOk, r.action)) << r.what << ": " << line;
    }
    // By now the rows have freed every device block: the 16-byte original in the first row's
    // reallocation and the 32-byte block in the last device row.
    EXPECT_EQ(fakecuda_live_blocks(0), 0u);
    // Before the second sync row, device 2 was current (set by the "set the device" row).
    // rirGPUsyncDevice stores the device it found before switching to 1.
    EXPECT_EQ(cur, 2) << "the device got before switching to 1";
    EXPECT_EQ(count, 3);
    EXPECT_EQ(total, FAKECUDA_TOTAL_MEMORY);
    // At the memory-information row the only live device block was the 32-byte one from the
    // reallocation, so free memory is the fake's total minus 32.
    EXPECT_EQ(freeMem, FAKECUDA_TOTAL_MEMORY - 32);
    // The sync row left device 1 current, so a fresh query must answer 1.
    int now = -1;
    EXPECT_EQ(text(rirGPUgetDevice(&now, 0)), kFakeOk);
    EXPECT_EQ(now, 1);
}

// Data pushed, partly set and pulled back, synchronously and on a stream:
// a swapped direction, pointer or size shows in the bytes.
TEST_F(FakeCuda, DataRoundTrip) {
    // The same sequence runs once with a null stream (cudaMemcpy) and once on a stream
    // (cudaMemcpyAsync), so both copy paths are shown to move the bytes.
    for (bool onStream : {false, true}) {
        void* stream = nullptr;
        if (onStream) {
            ASSERT_EQ(text(rirGPUcreateStream(&stream, 0)), kFakeOk);
        }
        void* dev = nullptr;
        ASSERT_EQ(text(rirGPUallocateDev(&dev, 64, 0)), kFakeOk);
        unsigned char out[64], in[64];
        // Each byte gets its own value (byte 3 is 22, for example), so a shifted or reversed copy
        // shows up in the result.
        for (int i = 0; i < 64; ++i) out[i] = (unsigned char)(i * 7 + 1);
        memset(in, 0, sizeof in);
        EXPECT_EQ(text(rirGPUpushDev(out, dev, 64, stream, 0)), kFakeOk);
        // Sets bytes 8 to 11 of the device block through a pointer offset into it, so the memset's
        // start, length and value all show in what comes back.
        EXPECT_EQ(text(rirGPUmemSet(static_cast<char*>(dev) + 8, 0xee, 4, 0)), kFakeOk);
        // Only 60 of the 64 bytes are pulled, so bytes 60 to 63 of in keep their zeros. Byte 60
        // must be 0, byte 9 must be 0xee and byte 12 must be 85.
        EXPECT_EQ(text(rirGPUpullDev(in, dev, 60, stream, 0)), kFakeOk);
        for (int i = 0; i < 64; ++i) {
            unsigned char want = i >= 60 ? 0 : (i >= 8 && i < 12) ? 0xee : out[i];
            ASSERT_EQ(in[i], want) << "byte " << i << (onStream ? " on a stream" : "");
        }
        // a copy past the device block is refused by the simulated device
        EXPECT_EQ(text(rirGPUpullDev(in, dev, 65, stream, 0)), "invalid argument");
        EXPECT_EQ(text(rirGPUfreeDev(dev, 0)), kFakeOk);
        if (onStream) {
            EXPECT_EQ(text(rirGPUdestroyStream(stream, 0)), kFakeOk);
        }
    }
}

// "Call n of F answers X": the runtime's text for X, the failing call named,
// no later call, nothing undone, the line printed too.
TEST_F(FakeCuda, FailuresOfEachCall) {
    // cudaErrorLaunchFailure is the code each failing call is made to answer. Its runtime text is
    // what each operation must return.
    const int X = cudaErrorLaunchFailure;
    // The fields start at values that no call gives back (-7 and 7), so the checks can tell an
    // untouched output from one written on failure.
    struct State {
        void* dev = nullptr;
        void* pinned = nullptr;
        void* stream = nullptr;
        void* oldDev = nullptr;
        void* oldPinned = nullptr;
        int cur = -7;
        int count = -7;
        size_t freeMem = 7, total = 7;
        char host[16] = {0};
    };
    // later lists the calls that must not appear after the failure. check, when set, inspects the
    // State afterwards.
    struct Row {
        const char* fn;   // the failing call
        int n;            // which call of it
        const char* action;
        std::function<const char*(State&)> call;
        std::vector<std::string> later;  // calls that must not follow
        std::function<void(State&)> check;
    } rows[] = {
        {"cudaFreeHost", 1, "cudaFreeHost", [](State& s) { return rirGPUallocateHost(&s.pinned, 8, 16); },
         {"cudaHostAlloc"}, [](State& s) { EXPECT_EQ(s.pinned, nullptr) << "nulled whatever the release answered"; }},
        {"cudaHostAlloc", 1, "cudaHostAlloc", [](State& s) { return rirGPUallocateHost(&s.pinned, 8, 16); }, {},
         [](State& s) {
             EXPECT_EQ(s.pinned, nullptr);
             EXPECT_EQ(fakecuda_in_block(1, s.oldPinned, 1, nullptr), 0) << "the released block stays released";
         }},
        {"cudaFree", 1, "cudaFree", [](State& s) { return rirGPUallocateDev(&s.dev, 8, 16); }, {"cudaMalloc"},
         [](State& s) { EXPECT_EQ(s.dev, nullptr); }},
        {"cudaMalloc", 1, "cudaMalloc", [](State& s) { return rirGPUallocateDev(&s.dev, 8, 16); }, {},
         [](State& s) {
             EXPECT_EQ(s.dev, nullptr);
             EXPECT_EQ(fakecuda_in_block(0, s.oldDev, 1, nullptr), 0) << "the released block stays released";
         }},
        {"cudaFreeHost", 1, "cudaFreeHost", [](State& s) { return rirGPUfreeHost(s.pinned, 16); }, {},
         [](State& s) { EXPECT_EQ(s.pinned, s.oldPinned); }},
        {"cudaFree", 1, "cudaFree", [](State& s) { return rirGPUfreeDev(s.dev, 16); }, {},
         [](State& s) { EXPECT_EQ(s.dev, s.oldDev); }},
        {"cudaMemcpy", 1, "cudaMemcpy/cudaMemcpyAsync",
         [](State& s) { return rirGPUpushDev(s.host, s.dev, 8, nullptr, 16); }, {}, nullptr},
        {"cudaMemcpyAsync", 1, "cudaMemcpy/cudaMemcpyAsync",
         [](State& s) { return rirGPUpullDev(s.host, s.dev, 8, s.stream, 16); }, {}, nullptr},
        {"cudaMemset", 1, "cudaMemset", [](State& s) { return rirGPUmemSet(s.dev, 0, 8, 16); }, {}, nullptr},
        {"cudaDeviceSynchronize", 1, "cudaDeviceSynchronize",
         [](State& s) { return rirGPUmemInfo(&s.freeMem, &s.total, 16); }, {"cudaMemGetInfo"},
         [](State& s) { EXPECT_EQ(s.freeMem, 7u); }},
        {"cudaMemGetInfo", 1, "cudaMemGetInfo", [](State& s) { return rirGPUmemInfo(&s.freeMem, &s.total, 16); },
         {}, nullptr},
        {"cudaSetDevice", 1, "cudaSetDevice", [](State&) { return rirGPUsetDevice(0, 16); }, {}, nullptr},
        {"cudaGetDevice", 1, "cudaGetDevice", [](State& s) { return rirGPUgetDevice(&s.cur, 16); }, {},
         [](State& s) { EXPECT_EQ(s.cur, -7) << "stored only on success"; }},
        {"cudaGetDeviceCount", 1, "cudaGetDeviceCount", [](State& s) { return rirGPUgetDeviceCount(&s.count, 16); },
         {}, nullptr},
        {"cudaGetDevice", 1, "cudaGetDevice", [](State& s) { return rirGPUsyncDevice(0, &s.cur, 16); },
         {"cudaSetDevice", "cudaDeviceSynchronize"}, nullptr},
        {"cudaSetDevice", 1, "cudaSetDevice", [](State& s) { return rirGPUsyncDevice(0, &s.cur, 16); },
         {"cudaDeviceSynchronize"}, nullptr},
        {"cudaDeviceSynchronize", 1, "cudaDeviceSynchronize",
         [](State& s) { return rirGPUsyncDevice(0, &s.cur, 16); }, {}, nullptr},
        {"cudaStreamCreate", 1, "cudaStreamCreate", [](State& s) { return rirGPUcreateStream(&s.stream, 16); }, {},
         [](State& s) { EXPECT_NE(s.stream, nullptr) << "the old value stays"; }},
        {"cudaStreamSynchronize", 1, "cudaStreamSynchronize", [](State& s) { return rirGPUsyncStream(s.stream, 16); },
         {}, nullptr},
        {"cudaStreamDestroy", 1, "cudaStreamDestroy", [](State& s) { return rirGPUdestroyStream(s.stream, 16); },
         {}, nullptr},
    };
    for (const Row& r : rows) {
        fakecuda_reset();
        State s;
        // The three set-up calls give a live device block, a pinned block and a stream. They are
        // the first three log entries, which is why runtimeFrom is 3.
        ASSERT_EQ(cudaMalloc(&s.dev, 16), cudaSuccess);
        ASSERT_EQ(cudaHostAlloc(&s.pinned, 16, 0), cudaSuccess);
        cudaStream_t st = nullptr;
        ASSERT_EQ(cudaStreamCreate(&st), cudaSuccess);
        s.stream = st;
        // The old pointers are kept so that the checks can ask whether a released block stays
        // released after the operation nulls its pointer.
        s.oldDev = s.dev;
        s.oldPinned = s.pinned;
        // Arms the fake so that call r.n of r.fn answers X.
        fakecuda_fail_call(r.fn, r.n, X);
        StderrCapture err;
        std::string got = text(r.call(s));
        std::string line = err.text();
        // The operation must hand back the runtime's text for X and print a line naming its
        // action.
        EXPECT_EQ(got, runtimeText(X)) << r.fn << " in " << r.action;
        EXPECT_TRUE(isOutcomeLine(line, runtimeText(X), r.action)) << r.fn << ": " << line;
        std::vector<Call> all = calls();
        size_t runtimeFrom = 3;  // after the three set-up calls
        ASSERT_GE(all.size(), runtimeFrom + 1);
        // The failing call must be the last entry in the log, so the operation stopped there and
        // made no clean-up or retry call.
        EXPECT_EQ(all.back().fn, r.fn) << "the failing call is the last one";
        EXPECT_EQ(all.back().result, X);
        // The scan starts at runtimeFrom, so the set-up's own cudaMalloc and cudaHostAlloc are not
        // taken for calls made after the failure.
        for (const std::string& later : r.later) {
            for (size_t i = runtimeFrom; i < all.size(); ++i) EXPECT_NE(all[i].fn, later) << r.fn;
        }
        if (r.check) r.check(s);
        // Resets again, so this row's blocks and stream do not carry into the next row.
        fakecuda_reset();
    }
}

// The status text and the line, over the five words.
TEST_F(FakeCuda, StatusString) {
    // Builds a status with the five words given in the order curand, cublas, cuda, cu, cudnn, so
    // each row reads as one line.
    auto S = [](int curand, int cublas, int cuda, int cu, int cudnn) {
        CUDAStatus_S s;
        s.curandStatus = curand;
        s.cublasStatus = cublas;
        s.cudaError = cuda;
        s.cuResult = cu;
        s.cudnnStatus = cudnn;
        return s;
    };
    // The rows show the order of precedence. With every word set, as in S(101, 7, 1, 1, 4), the
    // cuBLAS text wins. cuRAND comes before the runtime, the runtime before cuDNN, and the
    // driver's text is used only when the other four are zero.
    struct Row {
        const char* what;
        CUDAStatus_S s;
        const char* want;  // null: no text
    } rows[] = {
        {"cuBLAS comes first", S(101, 7, 1, 1, 4), "CUBLAS_STATUS_INVALID_VALUE"},
        {"unknown cuBLAS status", S(0, 2, 0, 0, 0), "Unknown cublas status"},
        {"cuBLAS 1", S(0, 1, 0, 0, 0), "CUBLAS_STATUS_NOT_INITIALIZED"},
        {"cuBLAS 3", S(0, 3, 0, 0, 0), "CUBLAS_STATUS_ALLOC_FAILED"},
        {"cuBLAS 8", S(0, 8, 0, 0, 0), "CUBLAS_STATUS_ARCH_MISMATCH"},
        {"cuBLAS 11", S(0, 11, 0, 0, 0), "CUBLAS_STATUS_MAPPING_ERROR"},
        {"cuBLAS 13", S(0, 13, 0, 0, 0), "CUBLAS_STATUS_EXECUTION_FAILED"},
        {"cuBLAS 14", S(0, 14, 0, 0, 0), "CUBLAS_STATUS_INTERNAL_ERROR"},
        {"cuBLAS 15", S(0, 15, 0, 0, 0), "CUBLAS_STATUS_NOT_SUPPORTED"},
        {"cuBLAS 16", S(0, 16, 0, 0, 0), "CUBLAS_STATUS_LICENSE_ERROR"},
        {"cuRAND before the runtime", S(100, 0, 1, 0, 0), "CURAND_STATUS_VERSION_MISMATCH"},
        {"cuRAND 101", S(101, 0, 0, 0, 0), "CURAND_STATUS_NOT_INITIALIZED"},
        {"cuRAND 102", S(102, 0, 0, 0, 0), "CURAND_STATUS_ALLOCATION_FAILED"},
        {"cuRAND 103", S(103, 0, 0, 0, 0), "CURAND_STATUS_TYPE_ERROR"},
        {"cuRAND 104", S(104, 0, 0, 0, 0), "CURAND_STATUS_OUT_OF_RANGE"},
        {"cuRAND 105", S(105, 0, 0, 0, 0), "CURAND_STATUS_LENGTH_NOT_MULTIPLE"},
        {"cuRAND 106", S(106, 0, 0, 0, 0), "CURAND_STATUS_DOUBLE_PRECISION_REQUIRED"},
        {"cuRAND 201", S(201, 0, 0, 0, 0), "CURAND_STATUS_LAUNCH_FAILURE"},
        {"cuRAND 202", S(202, 0, 0, 0, 0), "CURAND_STATUS_PREEXISTING_FAILURE"},
        {"cuRAND 203", S(203, 0, 0, 0, 0), "CURAND_STATUS_INITIALIZATION_FAILED"},
        {"cuRAND 204", S(204, 0, 0, 0, 0), "CURAND_STATUS_ARCH_MISMATCH"},
        {"cuRAND 999", S(999, 0, 0, 0, 0), "CURAND_STATUS_INTERNAL_ERROR"},
        {"unknown cuRAND status", S(107, 0, 0, 0, 0), "Unknown curand status"},
        {"the runtime before cuDNN", S(0, 0, 100, 0, 4), "no CUDA-capable device is detected"},
        {"a runtime code", S(0, 0, 1, 0, 0), "invalid argument"},
        {"an unknown runtime code", S(0, 0, 9999, 0, 0), "unrecognized error code"},
        {"a negative runtime code", S(0, 0, -3, 0, 0), "unrecognized error code"},
        {"cuDNN 4", S(0, 0, 0, 0, 4), "An internal cuDNN operation failed."},
        {"cuDNN 9", S(0, 0, 0, 0, 9), "The functionality requested is not presently supported by cuDNN."},
        {"cuDNN 5 has no text", S(0, 0, 0, 0, 5), nullptr},
        {"cuDNN 12 has no text", S(0, 0, 0, 0, 12), nullptr},
        {"all zero: the driver's text for 0", S(0, 0, 0, 0, 0), "fake driver: no error"},
        {"all zero: the driver's text for cuResult", S(0, 0, 0, 1, 0), "fake driver: invalid argument"},
    };
    // Each row passes flag 0, so no line is printed and only the returned text is compared.
    for (const Row& r : rows) {
        const char* got = rirGPUstatusString(r.s, "f.c", 1, "act", 0);
        if (r.want)
            EXPECT_EQ(text(got), r.want) << r.what;
        else
            EXPECT_EQ(got, nullptr) << r.what;
    }
    // These cuDNN codes have texts. Each text must be a single line, so that it fits inside the
    // one-line outcome message.
    for (int code : {1, 2, 3, 6, 7, 8, 10, 11}) {
        const char* t = rirGPUstatusString(S(0, 0, 0, 0, code), "f.c", 1, "act", 0);
        ASSERT_NE(t, nullptr) << "cuDNN " << code;
        EXPECT_EQ(std::string(t).find('\n'), std::string::npos) << "one line";
    }
}

// The driver's look-up: a failing first call hands its code to a second
// call, whose text is taken; when both fail, or the driver gives no text,
// the runtime's text for the same number.
TEST_F(FakeCuda, DriverTextFallbacks) {
    // zero has every word 0, so its text comes from the driver's look-up of code 0. illegal sets
    // only cuResult.
    const CUDAStatus_S zero{};
    CUDAStatus_S illegal{};
    illegal.cuResult = 700;

    // With a text registered for 700, the driver's text is returned unchanged.
    fakecuda_set_error_text(700, "fake driver: illegal address");
    EXPECT_EQ(text(rirGPUstatusString(illegal, "f", 1, nullptr, 0)), "fake driver: illegal address");

    fakecuda_reset();
    // The look-up for 0 is made to fail with 3, so the library looks up 3 and takes that text. The
    // expected log shows both calls, the second answering 0.
    fakecuda_set_error_failure(0, 3);
    fakecuda_set_error_text(3, "fake driver: not initialized");
    EXPECT_EQ(text(rirGPUstatusString(zero, "f", 1, nullptr, 0)), "fake driver: not initialized");
    std::vector<Call> want = {{"cuGetErrorString", {0, kAny}, 3}, {"cuGetErrorString", {3, kAny}, 0}};
    EXPECT_EQ(shown(calls(true), want), shown(want));

    fakecuda_reset();
    fakecuda_set_error_failure(0, 5);  // and 5 has no text: both fail
    // Both look-ups fail, so after exactly two driver calls the text falls back to the runtime's
    // text for 0.
    EXPECT_EQ(text(rirGPUstatusString(zero, "f", 1, nullptr, 0)), "no error");
    EXPECT_EQ(fakecuda_calls_of("cuGetErrorString"), 2u);

    fakecuda_reset();
    // The look-up of 700 fails and 5 has no text either, so the result is the runtime's text for
    // 700, which the next check shows differs from the success text.
    fakecuda_set_error_failure(700, 5);
    EXPECT_EQ(text(rirGPUstatusString(illegal, "f", 1, nullptr, 0)), runtimeText(700))
        << "a failure never reads as success";
    EXPECT_NE(runtimeText(700), "no error");
}

// The outcome line printed to stderr, by flag and by whether an action is given.
TEST_F(FakeCuda, StatusLine) {
    CUDAStatus_S s{};
    // cudaError 1 gives "invalid argument" (as in StatusString), a fixed text for the line. noText
    // uses cuDNN 5, which has no text.
    s.cudaError = 1;
    CUDAStatus_S noText{};
    noText.cudnnStatus = 5;
    // Of these flags only 16 prints a line; 0, 17 and 48 print nothing. With a null action the
    // Action field is left off, and a null text prints as "(null)".
    struct Row {
        CUDAStatus_S s;
        const char* cmd;
        int flag;
        std::string want;
    } rows[] = {
        {s, "act", 16, "CUDAStatus: invalid argument\tFile: some.cu\tLine: 42\t Action: act\n"},
        {s, nullptr, 16, "CUDAStatus: invalid argument\tFile: some.cu\tLine: 42\n"},
        {s, "act", 17, ""},
        {s, "act", 0, ""},
        {s, "act", 48, ""},
        {noText, "act", 16, "CUDAStatus: (null)\tFile: some.cu\tLine: 42\t Action: act\n"},
    };
    for (const Row& r : rows) {
        // Each row gets its own capture, so each expected line is compared alone. The returned
        // text is discarded because only the printed line is tested here.
        StderrCapture err;
        (void)rirGPUstatusString(r.s, "some.cu", 42, r.cmd, r.flag);
        EXPECT_EQ(err.text(), r.want) << r.flag;
    }
}

}  // namespace
