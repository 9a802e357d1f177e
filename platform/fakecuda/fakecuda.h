/* Test controls of the fake CUDA library (libcuda.so.1 of the test tree).
 *
 * The fake stands in for the GPU and its driver in tests: linked into a
 * test program ahead of the CUDA runtime (its DT_NEEDED entry first), it
 * receives the runtime calls of the program and of the libraries it loads,
 * and it answers dlopen("libcuda.so.1"). It exports the runtime functions
 * cudaHostAlloc, cudaFreeHost, cudaMalloc, cudaFree, cudaMemcpy,
 * cudaMemcpyAsync, cudaMemset, cudaDeviceSynchronize, cudaMemGetInfo,
 * cudaSetDevice, cudaGetDevice, cudaGetDeviceCount, cudaStreamCreate,
 * cudaStreamDestroy, cudaStreamSynchronize, cudaLaunchKernel and
 * cudaGetLastError, and the driver's cuGetErrorString; never
 * cudaGetErrorString, whose texts stay the real runtime's.
 *
 * The simulated device:
 *  - Device blocks and pinned host blocks are host memory that the fake
 *    tracks (host blocks with their cudaHostAlloc flags); new blocks are
 *    filled with 0xA5. Freeing a pointer that is not a live block of the
 *    right kind answers cudaErrorInvalidValue; a null pointer is freed
 *    successfully.
 *  - A copy or cudaMemset must lie inside a live device block on its device
 *    side(s), and its host side must not touch a device block; otherwise
 *    cudaErrorInvalidValue. A stream that is not live answers
 *    cudaErrorInvalidResourceHandle.
 *  - The device count (default 1) is process-wide, the current device
 *    per thread (initially 0). With a count of 0, device calls answer
 *    cudaErrorNoDevice.
 *  - cudaMemGetInfo answers FAKECUDA_TOTAL_MEMORY less the live device
 *    bytes.
 *  - cudaLaunchKernel records the launch and runs the emulation registered
 *    for the function address (cudaErrorInvalidDeviceFunction without one);
 *    the emulation works on the simulated memory directly.
 *  - A failing call sets the thread's last error (cudaGetLastError).
 *  - cuGetErrorString: by default 0 gives "fake driver: no error" and 1
 *    "fake driver: invalid argument"; any other code fails with 1 and
 *    leaves the text alone.
 *
 * Every call, cuGetErrorString included, is logged in order with its
 * arguments and its answer. The controls are plain C and thread-safe.
 */
#ifndef FAKECUDA_FAKECUDA_H
#define FAKECUDA_FAKECUDA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FAKECUDA_TOTAL_MEMORY ((size_t)1 << 30)

/* One logged call. Arguments in the order of the call's parameters,
 * pointers and sizes widened (cudaLaunchKernel: function, argument array,
 * shared memory, stream; its dimensions are in the launch record). */
typedef struct fakecuda_call {
    const char* fn; /* static name, e.g. "cudaMalloc" */
    int nargs;
    uintptr_t arg[6];
    int result;
} fakecuda_call;

/* One launch: what cudaLaunchKernel received. `args` is the caller's
 * argument array, valid only during the emulation. */
typedef struct fakecuda_launch {
    const void* func;
    unsigned grid[3];
    unsigned block[3];
    void** args;
    size_t sharedMem;
    void* stream;
} fakecuda_launch;

/* Runs a launch of one function on the simulated memory; answers a
 * cudaError_t. */
typedef int (*fakecuda_emulation)(void* ctx, const fakecuda_launch* launch);

/* Frees every block and stream and clears the log, the launches, the
 * failure rules, the emulations and the cuGetErrorString settings; the
 * device count becomes 1 and the calling thread's current device 0. */
void fakecuda_reset(void);

size_t fakecuda_call_count(void);
/* Copies call i; 0 when there is one. */
int fakecuda_call_get(size_t i, fakecuda_call* out);
/* Calls of the function named `fn` since the last reset. */
size_t fakecuda_calls_of(const char* fn);

/* Counting from now, the n-th call (1-based) of `fn` does nothing and
 * answers `code`; rules add up. */
void fakecuda_fail_call(const char* fn, int n, int code);

void fakecuda_set_device_count(int count);

/* cuGetErrorString(code): answers 0 with `text`; or fails with `rc`
 * (not 0), leaving the text alone. */
void fakecuda_set_error_text(int code, const char* text);
void fakecuda_set_error_failure(int code, int rc);

void fakecuda_register_emulation(const void* func, fakecuda_emulation emulation, void* ctx);
size_t fakecuda_launch_count(void);
/* Copies launch i (its `args` no longer valid); 0 when there is one. */
int fakecuda_launch_get(size_t i, fakecuda_launch* out);

/* Live blocks: device (kind 0) or pinned host (kind 1). */
size_t fakecuda_live_blocks(int kind);
size_t fakecuda_live_device_bytes(void);
/* 1 when [p, p + n) lies inside a live block of `kind`, *flags (when not
 * null) receiving a host block's allocation flags. */
int fakecuda_in_block(int kind, const void* p, size_t n, unsigned* flags);
size_t fakecuda_live_streams(void);

#ifdef __cplusplus
}
#endif

#endif
