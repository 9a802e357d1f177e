// The GPU memory library on the real CUDA runtime, in a program without
// the fake. Where no driver is installed every call answers the runtime's
// missing-driver status; where a device is present the operations run on
// it. Also: the library exports exactly the names of its version script.
#include <cuda_runtime_api.h>

#include <fstream>
#include <functional>
#include <set>

#include "gpumem_fixture.h"
#include "vxtest.h"

using namespace gputest;

namespace {

// Turns a null status pointer into "(null)", so comparisons and failure messages never build a
// std::string from a null pointer.
std::string text(const char* s) { return s ? s : "(null)"; }

// The runtime's answer to the device count, and why real-device tests skip.
cudaError_t deviceCount(int* n) {
    *n = 0;
    // The count is zeroed before the query, so a caller reading it after a failed query sees 0
    // unless the runtime wrote a value.
    return cudaGetDeviceCount(n);
}

TEST(GpumemNoDriver, EveryCallAnswersTheRuntimesStatus) {
    int n = 0;
    cudaError_t rc = deviceCount(&n);
    // Only the missing-driver status runs this test, because every expected text below is that
    // status's string; a working driver or any other failure skips it.
    if (rc != cudaErrorInsufficientDriver)
        GTEST_SKIP() << "a CUDA driver answers here (" << cudaGetErrorString(rc) << ")";
    const std::string noDriver = cudaGetErrorString(cudaErrorInsufficientDriver);
    char host[16] = {0};
    void* someDev = host;  // the runtime refuses before it looks at a pointer
    void* null = nullptr;
    void* stream = host;
    // These are sentinels: each call below fails, so none of them may overwrite these values, and
    // the checks after the loop rely on that.
    int cur = -7, count = -7;
    size_t freeMem = 7, total = 7;
    // Each row pairs a library call with the action name its outcome line must carry;
    // rirGPUmemInfo is expected to name cudaDeviceSynchronize, and rirGPUsyncDevice with a device
    // pointer is expected to name cudaGetDevice.
    struct Row {
        const char* action;
        std::function<const char*()> call;
    } rows[] = {
        {"cudaHostAlloc", [&] { return rirGPUallocateHost(&null, 8, 16); }},
        {"cudaFreeHost", [&] { return rirGPUfreeHost(host, 16); }},
        {"cudaMalloc", [&] { return rirGPUallocateDev(&null, 8, 16); }},
        {"cudaFree", [&] { return rirGPUfreeDev(someDev, 16); }},
        {"cudaMemcpy/cudaMemcpyAsync", [&] { return rirGPUpushDev(host, someDev, 8, nullptr, 16); }},
        {"cudaMemcpy/cudaMemcpyAsync", [&] { return rirGPUpullDev(host, someDev, 8, nullptr, 16); }},
        {"cudaMemset", [&] { return rirGPUmemSet(someDev, 0, 8, 16); }},
        {"cudaDeviceSynchronize", [&] { return rirGPUmemInfo(&freeMem, &total, 16); }},
        {"cudaSetDevice", [&] { return rirGPUsetDevice(0, 16); }},
        {"cudaGetDevice", [&] { return rirGPUgetDevice(&cur, 16); }},
        {"cudaGetDeviceCount", [&] { return rirGPUgetDeviceCount(&count, 16); }},
        {"cudaDeviceSynchronize", [&] { return rirGPUsyncDevice(-1, nullptr, 16); }},
        {"cudaGetDevice", [&] { return rirGPUsyncDevice(0, &cur, 16); }},
        {"cudaStreamCreate", [&] { return rirGPUcreateStream(&stream, 16); }},
        {"cudaStreamDestroy", [&] { return rirGPUdestroyStream(stream, 16); }},
        {"cudaStreamSynchronize", [&] { return rirGPUsyncStream(stream, 16); }},
    };
    for (const Row& r : rows) {
        // A fresh capture for each row keeps one line per call; isOutcomeLine fails on two lines,
        // because the text between head and tail would then not be all digits.
        StderrCapture err;
        std::string got = text(r.call());
        std::string line = err.text();
        EXPECT_EQ(got, noDriver) << r.action;
        EXPECT_TRUE(isOutcomeLine(line, noDriver, r.action)) << line;
    }
    EXPECT_EQ(null, nullptr);
    EXPECT_EQ(cur, -7) << "nothing stored on failure";
    EXPECT_EQ(freeMem, 7u);
    EXPECT_EQ(stream, static_cast<void*>(host)) << "a stream is stored only on success";

    // a reallocation reports the failed release and leaves the pointer null
    void* held = host;
    // held starts non-null, so the allocation first releases it; the release fails, yet the answer
    // is still the missing-driver text and the pointer is left null.
    EXPECT_EQ(text(rirGPUallocateDev(&held, 8, 0)), noDriver);
    EXPECT_EQ(held, nullptr);
    StderrCapture err;
    void* again = host;
    (void)rirGPUallocateDev(&again, 8, 16);
    // Called with 16, as in the rows above, so a line is printed; it names cudaFree, which shows
    // that the failed release is what gets reported.
    EXPECT_TRUE(isOutcomeLine(err.text(), noDriver, "cudaFree"));
}

TEST(GpumemNoDriver, SuccessWithoutADriverIsNoError) {
    int n = 0;
    cudaError_t rc = deviceCount(&n);
    if (rc != cudaErrorInsufficientDriver)
        GTEST_SKIP() << "a CUDA driver answers here (" << cudaGetErrorString(rc) << ")";
    // A zero status reads "no error" even without a driver; a cuResult of 2 is expected to give
    // the same text the runtime gives for cudaErrorMemoryAllocation.
    CUDAStatus_S zero{};
    EXPECT_EQ(text(rirGPUstatusString(zero, "f", 1, nullptr, 0)), "no error");
    CUDAStatus_S failed{};
    failed.cuResult = 2;
    EXPECT_EQ(text(rirGPUstatusString(failed, "f", 1, nullptr, 0)), cudaGetErrorString(cudaErrorMemoryAllocation));
}

// A real device: push, set and pull back; a stream's life; memory figures.
TEST(GpumemDevice, RoundTrip) {
    int n = 0;
    cudaError_t rc = deviceCount(&n);
    // The test skips unless the runtime reports success and at least one device.
    if (rc != cudaSuccess || n < 1)
        GTEST_SKIP() << "no CUDA device: " << cudaGetErrorString(rc);
    // what a success answers: the driver's text for 0
    const std::string ok = text(rirGPUsyncDevice(-1, nullptr, 0));
    void* stream = nullptr;
    ASSERT_EQ(text(rirGPUcreateStream(&stream, 0)), ok);
    void* dev = nullptr;
    ASSERT_EQ(text(rirGPUallocateDev(&dev, 256, 0)), ok);
    unsigned char out[256], in[256];
    for (int i = 0; i < 256; ++i) out[i] = (unsigned char)(i ^ 0x5a);
    EXPECT_EQ(text(rirGPUpushDev(out, dev, 256, nullptr, 0)), ok);
    EXPECT_EQ(text(rirGPUmemSet(static_cast<char*>(dev) + 16, 0x11, 16, 0)), ok);
    EXPECT_EQ(text(rirGPUpullDev(in, dev, 256, stream, 0)), ok);
    // The pull was queued on stream, so the stream is synchronised before in is read.
    EXPECT_EQ(text(rirGPUsyncStream(stream, 0)), ok);
    // Worked: bytes 16 to 31 were overwritten with 0x11 after the push, so in[16] must be 0x11
    // while in[32] must be 32 ^ 0x5a.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(in[i], (i >= 16 && i < 32) ? 0x11 : out[i]) << i;
    size_t freeMem = 0, total = 0;
    EXPECT_EQ(text(rirGPUmemInfo(&freeMem, &total, 0)), ok);
    EXPECT_GT(total, 0u);
    EXPECT_LE(freeMem, total);
    EXPECT_EQ(text(rirGPUfreeDev(dev, 0)), ok);
    EXPECT_EQ(text(rirGPUdestroyStream(stream, 0)), ok);
}

std::set<std::string> versionScriptNames() {
    std::ifstream in(GPUMEM_VERSION_SCRIPT);
    std::set<std::string> names;
    std::string word;
    bool global = false;
    // The script is read word by word: after "global:", each word ending in ';' is collected
    // without it, so "rirGPUfreeDev;" gives "rirGPUfreeDev"; a lone ";" is skipped, and "local:"
    // stops collection.
    while (in >> word) {
        if (word == "global:") global = true;
        else if (word == "local:") global = false;
        else if (global && word.size() > 1 && word.back() == ';') names.insert(word.substr(0, word.size() - 1));
    }
    return names;
}

TEST(GpumemExports, ExactlyTheVersionScript) {
    std::set<std::string> want = versionScriptNames();
    // The script's contents are pinned at twenty names before they are compared with the set of
    // names the built library exports.
    ASSERT_EQ(want.size(), 20u) << "fifteen operations, the status text, the entry pair, the version, the handle";
    EXPECT_EQ(vxtest::exportedNames(std::string(VX_TEST_LIB_DIR) + "/gpumem.so"), want);
}

}  // namespace
