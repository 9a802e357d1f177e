/* GPU memory library gpumem.so: fifteen operations on device memory, pinned
 * host memory, devices and streams over the CUDA runtime, and the text of a
 * record of CUDA status words.
 *
 * Conventions for every caller:
 *  - Each operation answers a text, never a status code: the runtime's text
 *    of the CUDA call that decided the outcome, the runtime's text for
 *    cudaErrorInvalidValue when the operation's own argument check failed
 *    (no CUDA call is made then), or, on success, the driver's text for
 *    status 0 ("no error" when no driver can be asked). The texts are
 *    static; never free them.
 *  - vflag bits: 2, 4 and 8 select the cudaHostAlloc flags 1 (portable),
 *    2 (mapped) and 4 (write-combined) for rirGPUallocateHost; vflag 0
 *    there means portable. Bit 16 prints one line to standard error for
 *    every outcome, success included.
 *  - The library keeps no state: the current device is the CUDA runtime's
 *    current device of the calling thread.
 *  - Reallocation (a non-null *hostPtr or *devPtr) releases the old block
 *    first and nulls the pointer whatever that answers; a failed release
 *    ends the operation. Nothing done is undone on a later failure.
 *  - The free operations never touch the caller's pointer.
 */
#ifndef GPUMEM_GPUMEM_H
#define GPUMEM_GPUMEM_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define GPUMEM_API __attribute__((visibility("default")))
#else
#define GPUMEM_API
#endif

/* Five 32-bit status words, passed by value. The words hold a
 * curandStatus_t, a cublasStatus_t, a cudaError_t, a CUresult and a
 * cudnnStatus_t; they are plain integers here so that callers need none of
 * those libraries' headers. Every operation sets cudaError and zeroes the
 * others. */
typedef struct CUDAStatus_S {
    int32_t curandStatus;
    int32_t cublasStatus;
    int32_t cudaError;
    int32_t cuResult;
    int32_t cudnnStatus;
} CUDAStatus_S;
typedef CUDAStatus_S CUDAStatus;

#ifdef __cplusplus
/* The text of the first nonzero word, in the order cublasStatus,
 * curandStatus, cudaError, cudnnStatus (a cuDNN status without a text gives
 * null); with all four 0, the driver's text for cuResult. When flag is
 * exactly 16, one line goes to standard error:
 * "CUDAStatus: <text>\tFile: <file>\tLine: <line>\t Action: <cmd>\n", or
 * without the action part when cmd is null; a null text prints "(null)".
 * C++ linkage: the exported name carries this signature. */
GPUMEM_API const char* rirGPUstatusString(CUDAStatus_S status, const char* file, int line, const char* cmd,
                                          int flag);

extern "C" {
#endif

GPUMEM_API const char* rirGPUallocateHost(void** hostPtr, size_t nBytes, int vflag);
GPUMEM_API const char* rirGPUfreeHost(void* hostPtr, int vflag);
GPUMEM_API const char* rirGPUallocateDev(void** devPtr, size_t nBytes, int vflag);
GPUMEM_API const char* rirGPUfreeDev(void* devPtr, int vflag);
/* host to device; a null streamP copies synchronously, any other value
 * asynchronously on that stream */
GPUMEM_API const char* rirGPUpushDev(void* hostPtr, void* devPtr, size_t count, void* streamP, int vflag);
/* device to host, likewise */
GPUMEM_API const char* rirGPUpullDev(void* hostPtr, void* devPtr, size_t count, void* streamP, int vflag);
GPUMEM_API const char* rirGPUmemSet(void* devPtr, int value, size_t count, int vflag);
/* synchronizes the device first; the pointers are handed on unchecked */
GPUMEM_API const char* rirGPUmemInfo(size_t* freeMem, size_t* totalMem, int vflag);
GPUMEM_API const char* rirGPUsetDevice(int device, int vflag);
/* stores the current device only on success */
GPUMEM_API const char* rirGPUgetDevice(int* currentDevice, int vflag);
GPUMEM_API const char* rirGPUgetDeviceCount(int* deviceCount, int vflag);
/* cudaGetDevice into currentDevice when it is not null, cudaSetDevice when
 * device is 0 or more, then cudaDeviceSynchronize; the first failure ends it */
GPUMEM_API const char* rirGPUsyncDevice(int device, int* currentDevice, int vflag);
/* stores the new stream only on success */
GPUMEM_API const char* rirGPUcreateStream(void** streamP, int vflag);
/* a null stream is refused: the default stream cannot be named here */
GPUMEM_API const char* rirGPUdestroyStream(void* streamP, int vflag);
GPUMEM_API const char* rirGPUsyncStream(void* streamP, int vflag);

#ifdef __cplusplus
}
#endif

#endif
