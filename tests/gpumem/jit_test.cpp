// The GPU memory library with the GPU compiler: vxcudajit (loaded through
// the stand-in kernel) compiles a kernel and extern "C" host functions; the
// kernel runs on memory that the library allocated and copied.
//
// Built twice. With the fake CUDA library (GPUMEM_WITH_FAKE) the module is
// built against the shared runtime (NVCC_APPEND_FLAGS="-cudart shared" in
// the environment), so its cudaLaunchKernel reaches the fake, which records
// the launch and runs the emulation registered for the kernel's address.
// Without the fake the same kernel runs on a real device, and the test
// skips where there is none.
#include <stdlib.h>

#include <cuda_runtime_api.h>

#include <string>
#include <vector>

#include "gpumem_fixture.h"
#include "mk_fixture.h"
#include "vx/vximc.h"

// the program's handle, as the module that booted the kernel has one
extern "C" VX_EXPORT VXHndlp Exported_VXHandle;
VXHndlp Exported_VXHandle = nullptr;

using namespace gputest;

namespace {

const char kSource[] =
    "__global__ void gpumem_add(int* p, int n, int k)\n"
    "{\n"
    "   int i = blockIdx.x * blockDim.x + threadIdx.x;\n"
    "   if (i < n) p[i] += k;\n"
    "}\n"
    "extern \"C\" int gpumem_launch(int* dev, int n, int k)\n"
    "{\n"
    "   void* args[] = {&dev, &n, &k};\n"
    "   return (int)cudaLaunchKernel((const void*)gpumem_add, dim3((n + 63) / 64), dim3(64), args, 0, 0);\n"
    "}\n"
    "extern \"C\" int gpumem_sync(void) { return (int)cudaDeviceSynchronize(); }\n"
    "extern \"C\" const void* gpumem_kernel(void) { return (const void*)gpumem_add; }\n";

std::vector<VXChar> K(const std::string& s) { return std::vector<VXChar>(s.begin(), s.end()); }

// A booted kernel with its NLS extension, the build's library directory as
// its search path, and the compiler extension loaded.
class GpuJit : public ::testing::Test {
protected:
    mktest::Image img;
    VXHndlp h = nullptr;
    VX_EXT_S* ext = nullptr;
    vximc_compiler* compiler = nullptr;
    vximc_codestream* stream = nullptr;
    vximcCompilerParms parms{};

    void SetUp() override {
#ifndef GPUMEM_TEST_NVCC
        GTEST_SKIP() << "no CUDA toolkit with nvcc was configured";
#else
        ASSERT_NE(img.dl, nullptr) << dlerror();
        img.api.reset();
        setenv("VX_PATHLIST", VX_TEST_LIB_DIR, 1);
        mktest::BootResult r = mktest::bootImage(img);
        ASSERT_NE(r.h, nullptr) << r.error;
        h = r.h;
        Exported_VXHandle = h;
        setName("CUDA.NVCC", GPUMEM_TEST_NVCC);
        std::vector<VXChar> lib = K("CUDA.LIBCUDART");
        const char cudart[] = GPUMEM_TEST_CUDART;
        ASSERT_EQ(h->nameSet(h, lib.data(), VXStrSize(lib.size()), 1, VXNameUserDefined, cudart, sizeof cudart,
                             nullptr, 0),
                  VX_OK);
        std::vector<VXChar> name = K("vxcudajit");
        ext = h->loadExtension(h, name.data(), VXStrSize(name.size()), h->vxjnl);
        ASSERT_NE(ext, nullptr);
        parms.jnl = h->vxjnl;  // nvcc's lines reach standard error
        compiler = reinterpret_cast<vximcExtension*>(ext)->chooseInstance(ext, &parms, VXIMC_Cuda_Instance);
        ASSERT_NE(compiler, nullptr);
#endif
    }

    void TearDown() override {
        if (stream) {
            EXPECT_EQ(stream->destroyCodeStream(stream), VX_OK);
        }
        if (compiler) {
            EXPECT_EQ(compiler->destroyCompiler(compiler), VX_OK);
        }
        if (ext) {
            EXPECT_EQ(VX_DESTROY(ext), VX_OK);
        }
        if (h) {
            img.api.reset();
            EXPECT_EQ(mktest::shutdown(h), img.dl);
            mktest::expectNothingLive(img.api);
        }
        Exported_VXHandle = nullptr;
    }

    void setName(const std::string& name, const std::string& value) {
        std::vector<VXChar> n = K(name), v = K(value);
        ASSERT_EQ(h->nameSet(h, n.data(), VXStrSize(n.size()), 1, VXNameString, v.data(), v.size() * sizeof(VXChar),
                             nullptr, 0),
                  VX_OK);
    }

    // Compiles the kernel and its host functions at the configured
    // architecture; null when the compile failed.
    void compile() {
#ifdef GPUMEM_TEST_ARCH
        ASSERT_EQ(compiler->setOption(compiler, VXIMC_CudaGPUArch, GPUMEM_TEST_ARCH), VX_OK);
#endif
        ASSERT_EQ(compiler->appendSource(compiler, 1, kSource, -1), VX_OK);
        stream = compiler->compileCode(compiler, &parms, "gpumem_jit");
        ASSERT_NE(stream, nullptr) << "the compile failed (its lines are on standard error)";
    }

    template <class F>
    F function(const char* name) {
        void* f = stream->getFunctionAddress(stream, name);
        EXPECT_NE(f, nullptr) << name;
        return reinterpret_cast<F>(f);
    }
};

const int kN = 100, kAdd = 7;

#ifdef GPUMEM_WITH_FAKE

struct Seen {
    int calls = 0;
    const void* dev = nullptr;
};

// The kernel's work on the simulated memory: p[i] += k below n.
int emulateAdd(void* ctx, const fakecuda_launch* l) {
    Seen* seen = static_cast<Seen*>(ctx);
    int* p = *static_cast<int**>(l->args[0]);
    int n = *static_cast<int*>(l->args[1]);
    int k = *static_cast<int*>(l->args[2]);
    seen->calls++;
    seen->dev = p;
    if (n < 0 || !fakecuda_in_block(0, p, size_t(n) * sizeof(int), nullptr)) return cudaErrorInvalidValue;
    unsigned threads = l->grid[0] * l->block[0];
    for (int i = 0; i < n && unsigned(i) < threads; ++i) p[i] += k;
    return cudaSuccess;
}

TEST_F(GpuJit, CompiledKernelRunsOnTheFake) {
    fakecuda_reset();
    compile();
    if (HasFatalFailure()) return;
    auto launch = function<int (*)(int*, int, int)>("gpumem_launch");
    auto kernel = function<const void* (*)(void)>("gpumem_kernel");
    ASSERT_TRUE(launch && kernel);
    const void* address = kernel();
    Seen seen;
    fakecuda_register_emulation(address, emulateAdd, &seen);

    std::vector<int> host(kN), back(kN, -1);
    for (int i = 0; i < kN; ++i) host[i] = i * 3;
    void* dev = nullptr;
    ASSERT_STREQ(rirGPUallocateDev(&dev, kN * sizeof(int), 0), "fake driver: no error");
    ASSERT_STREQ(rirGPUpushDev(host.data(), dev, kN * sizeof(int), nullptr, 0), "fake driver: no error");

    EXPECT_EQ(launch(static_cast<int*>(dev), kN, kAdd), 0);
    ASSERT_EQ(fakecuda_launch_count(), 1u) << "the module's launch did not reach the fake";
    fakecuda_launch l;
    ASSERT_EQ(fakecuda_launch_get(0, &l), 0);
    EXPECT_EQ(l.func, address);
    EXPECT_EQ(l.grid[0], 2u);
    EXPECT_EQ(l.grid[1], 1u);
    EXPECT_EQ(l.block[0], 64u);
    EXPECT_EQ(l.block[1], 1u);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.dev, dev) << "the kernel got the library's device pointer";

    EXPECT_STREQ(rirGPUpullDev(back.data(), dev, kN * sizeof(int), nullptr, 0), "fake driver: no error");
    for (int i = 0; i < kN; ++i) ASSERT_EQ(back[i], i * 3 + kAdd) << i;
    EXPECT_STREQ(rirGPUfreeDev(dev, 0), "fake driver: no error");
    EXPECT_EQ(fakecuda_live_blocks(0), 0u);
    fakecuda_reset();
}

#else

TEST_F(GpuJit, CompiledKernelRunsOnADevice) {
    int devices = 0;
    cudaError_t rc = cudaGetDeviceCount(&devices);
    if (rc != cudaSuccess || devices < 1) GTEST_SKIP() << "no CUDA device: " << cudaGetErrorString(rc);
    compile();
    if (HasFatalFailure()) return;
    auto launch = function<int (*)(int*, int, int)>("gpumem_launch");
    auto sync = function<int (*)(void)>("gpumem_sync");
    ASSERT_TRUE(launch && sync);
    const std::string ok = rirGPUsyncDevice(-1, nullptr, 0);
    std::vector<int> host(kN), back(kN, -1);
    for (int i = 0; i < kN; ++i) host[i] = i * 3;
    void* dev = nullptr;
    ASSERT_EQ(std::string(rirGPUallocateDev(&dev, kN * sizeof(int), 0)), ok);
    ASSERT_EQ(std::string(rirGPUpushDev(host.data(), dev, kN * sizeof(int), nullptr, 0)), ok);
    EXPECT_EQ(launch(static_cast<int*>(dev), kN, kAdd), 0);
    EXPECT_EQ(sync(), 0);
    EXPECT_EQ(std::string(rirGPUpullDev(back.data(), dev, kN * sizeof(int), nullptr, 0)), ok);
    for (int i = 0; i < kN; ++i) ASSERT_EQ(back[i], i * 3 + kAdd) << i;
    EXPECT_EQ(std::string(rirGPUfreeDev(dev, 0)), ok);
}

#endif

}  // namespace
