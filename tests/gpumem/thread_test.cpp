// Concurrent callers of the GPU memory library on the fake CUDA library:
// each thread keeps its own current device, and every outcome line printed
// reaches standard error whole.
#include <dlfcn.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

#include "gpumem_fixture.h"

using namespace gputest;

namespace {

TEST(GpumemThreads, RuntimeCallsReachTheFake) {
    fakecuda_reset();
    int count = 0;
    EXPECT_STREQ(rirGPUgetDeviceCount(&count, 0), "fake driver: no error");
    // Exactly one logged cudaGetDeviceCount shows that the library's runtime call reached the
    // fake.
    EXPECT_EQ(fakecuda_calls_of("cudaGetDeviceCount"), 1u);
    fakecuda_reset();
}

TEST(GpumemThreads, LinesStayWholeAndDevicesPerThread) {
    fakecuda_reset();
    const int kThreads = 4, kRounds = 100;
    // One fake device per thread, so thread t can select device t.
    fakecuda_set_device_count(kThreads);
    std::atomic<int> wrongDevice{0}, wrongText{0};
    StderrCapture err;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value so each thread keeps its own index; the counters are atomic
        // because every thread increments them.
        threads.emplace_back([&, t] {
            if (std::string(rirGPUsetDevice(t, 16)) != "fake driver: no error") wrongText++;
            for (int i = 0; i < kRounds; ++i) {
                void* dev = nullptr;
                if (std::string(rirGPUallocateDev(&dev, 16, 16)) != "fake driver: no error") wrongText++;
                int cur = -1;
                (void)rirGPUgetDevice(&cur, 16);
                if (cur != t) wrongDevice++;
                if (std::string(rirGPUfreeDev(dev, 16)) != "fake driver: no error") wrongText++;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    std::istringstream lines(err.text());
    std::string line;
    size_t n = 0;
    const char* actions[] = {"cudaSetDevice", "cudaMalloc", "cudaGetDevice", "cudaFree"};
    // getline drops the newline, which isOutcomeLine requires, so it is added back; a line
    // interleaved from two threads matches none of the four actions.
    while (std::getline(lines, line)) {
        line += "\n";
        bool whole = false;
        for (const char* a : actions) whole = whole || isOutcomeLine(line, "fake driver: no error", a);
        EXPECT_TRUE(whole) << line;
        n++;
    }
    // Worked: each thread prints one setDevice line plus three per round, so 4 × (1 + 3 × 100) =
    // 1204 lines.
    EXPECT_EQ(n, size_t(kThreads) * (1 + 3 * kRounds));
    EXPECT_EQ(wrongDevice.load(), 0);
    EXPECT_EQ(wrongText.load(), 0);
    EXPECT_EQ(fakecuda_live_blocks(0), 0u);
    fakecuda_reset();
}

}  // namespace
