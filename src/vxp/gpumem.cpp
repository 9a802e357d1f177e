// GPU memory, device and stream operations: one to three CUDA runtime calls
// each, the outcome answered as text. No state, no lock, no allocation of
// our own.
#include <cuda_runtime_api.h>

#include "gpumem/gpumem.h"

namespace {

// The outcome of an operation: the runtime's status in cudaError, the other
// words 0; this file and the reporting line go with it.
const char* outcome(cudaError_t e, int line, const char* cmd, int vflag) {
    // Value-initialising zeroes every status word, so rirGPUstatusString takes the runtime branch
    // only for a nonzero cudaError; on cudaSuccess all words are 0 and it falls through to the
    // driver's text for cuResult 0.
    CUDAStatus_S s{};
    s.cudaError = int32_t(e);
    // Only bit 16 of vflag is passed on, and the status function prints its stderr line only when
    // that flag equals 16, so no other bit of vflag causes a line.
    return rirGPUstatusString(s, __FILE__, line, cmd, vflag & 16);
}

}  // namespace

// Expands inside each exported function, so it needs a parameter named vflag there; __LINE__
// records the line of the REPORT use, not of outcome.
#define REPORT(e, cmd) outcome((e), __LINE__, (cmd), vflag)

extern "C" {

GPUMEM_API const char* rirGPUallocateHost(void** hostPtr, size_t nBytes, int vflag) {
    if (!hostPtr || nBytes == 0) return REPORT(cudaErrorInvalidValue, "nothing to allocate for host");
    // An existing block is freed first, and *hostPtr is cleared before the free's status is
    // checked, so a failed free returns with the pointer null and no new block allocated.
    if (*hostPtr) {
        cudaError_t e = cudaFreeHost(*hostPtr);
        *hostPtr = nullptr;
        if (e != cudaSuccess) return REPORT(e, "cudaFreeHost");
    }
    unsigned flags = cudaHostAllocPortable;
    // With vflag 0 the block is portable; otherwise only the given bits count, e.g. vflag 6 gives
    // portable plus mapped, and vflag 16 gives no flags at all while turning on the stderr line.
    if (vflag != 0) {
        flags = 0;
        if (vflag & 2) flags |= cudaHostAllocPortable;
        if (vflag & 4) flags |= cudaHostAllocMapped;
        if (vflag & 8) flags |= cudaHostAllocWriteCombined;
    }
    return REPORT(cudaHostAlloc(hostPtr, nBytes, flags), "cudaHostAlloc");
}

GPUMEM_API const char* rirGPUfreeHost(void* hostPtr, int vflag) {
    if (!hostPtr) return REPORT(cudaErrorInvalidValue, "nothing to free for host");
    return REPORT(cudaFreeHost(hostPtr), "cudaFreeHost");
}

GPUMEM_API const char* rirGPUallocateDev(void** devPtr, size_t nBytes, int vflag) {
    if (!devPtr || nBytes == 0) return REPORT(cudaErrorInvalidValue, "nothing to allocate for device");
    // Same replace-then-allocate order as the host version: the old device block is freed and the
    // pointer nulled before cudaMalloc runs.
    if (*devPtr) {
        cudaError_t e = cudaFree(*devPtr);
        *devPtr = nullptr;
        if (e != cudaSuccess) return REPORT(e, "cudaFree");
    }
    return REPORT(cudaMalloc(devPtr, nBytes), "cudaMalloc");
}

GPUMEM_API const char* rirGPUfreeDev(void* devPtr, int vflag) {
    if (!devPtr) return REPORT(cudaErrorInvalidValue, "nothing to free for device");
    return REPORT(cudaFree(devPtr), "cudaFree");
}

GPUMEM_API const char* rirGPUpushDev(void* hostPtr, void* devPtr, size_t count, void* streamP, int vflag) {
    if (!hostPtr || !devPtr || count == 0) return REPORT(cudaErrorInvalidValue, "nothing to push to/from device");
    // A non-null streamP makes the copy asynchronous on that stream, so the call may return before
    // the bytes arrive; synchronise the stream before relying on the device data or reusing the
    // host buffer.
    cudaError_t e = streamP ? cudaMemcpyAsync(devPtr, hostPtr, count, cudaMemcpyHostToDevice,
                                              static_cast<cudaStream_t>(streamP))
                            : cudaMemcpy(devPtr, hostPtr, count, cudaMemcpyHostToDevice);
    return REPORT(e, "cudaMemcpy/cudaMemcpyAsync");
}

GPUMEM_API const char* rirGPUpullDev(void* hostPtr, void* devPtr, size_t count, void* streamP, int vflag) {
    if (!hostPtr || !devPtr || count == 0) return REPORT(cudaErrorInvalidValue, "nothing to pull from/to device");
    // Mirror of rirGPUpushDev with the direction reversed; after an asynchronous pull the host
    // buffer holds the data only once the stream is synchronised.
    cudaError_t e = streamP ? cudaMemcpyAsync(hostPtr, devPtr, count, cudaMemcpyDeviceToHost,
                                              static_cast<cudaStream_t>(streamP))
                            : cudaMemcpy(hostPtr, devPtr, count, cudaMemcpyDeviceToHost);
    return REPORT(e, "cudaMemcpy/cudaMemcpyAsync");
}

GPUMEM_API const char* rirGPUmemSet(void* devPtr, int value, size_t count, int vflag) {
    if (!devPtr || count == 0) return REPORT(cudaErrorInvalidValue, "nothing to memset on device");
    return REPORT(cudaMemset(devPtr, value, count), "cudaMemset");
}

GPUMEM_API const char* rirGPUmemInfo(size_t* freeMem, size_t* totalMem, int vflag) {
    // A synchronisation failure is reported in place of the memory query, and freeMem and totalMem
    // are then left unwritten.
    cudaError_t e = cudaDeviceSynchronize();
    if (e != cudaSuccess) return REPORT(e, "cudaDeviceSynchronize");
    return REPORT(cudaMemGetInfo(freeMem, totalMem), "cudaMemGetInfo");
}

GPUMEM_API const char* rirGPUsetDevice(int device, int vflag) {
    return REPORT(cudaSetDevice(device), "cudaSetDevice");
}

GPUMEM_API const char* rirGPUgetDevice(int* currentDevice, int vflag) {
    int device = 0;
    cudaError_t e = cudaGetDevice(&device);
    // The caller's int is written only on success and may be null; the status is reported either
    // way.
    if (e == cudaSuccess && currentDevice) *currentDevice = device;
    return REPORT(e, "cudaGetDevice");
}

GPUMEM_API const char* rirGPUgetDeviceCount(int* deviceCount, int vflag) {
    return REPORT(cudaGetDeviceCount(deviceCount), "cudaGetDeviceCount");
}

GPUMEM_API const char* rirGPUsyncDevice(int device, int* currentDevice, int vflag) {
    // The current device is read before any switch, giving the caller the device to restore; a
    // negative device skips the switch and synchronises whichever device is current.
    if (currentDevice) {
        cudaError_t e = cudaGetDevice(currentDevice);
        if (e != cudaSuccess) return REPORT(e, "cudaGetDevice");
    }
    if (device >= 0) {
        cudaError_t e = cudaSetDevice(device);
        if (e != cudaSuccess) return REPORT(e, "cudaSetDevice");
    }
    return REPORT(cudaDeviceSynchronize(), "cudaDeviceSynchronize");
}

GPUMEM_API const char* rirGPUcreateStream(void** streamP, int vflag) {
    if (!streamP) return REPORT(cudaErrorInvalidValue, "no stream to create");
    cudaStream_t stream = nullptr;
    cudaError_t e = cudaStreamCreate(&stream);
    // On failure *streamP keeps its old value.
    if (e == cudaSuccess) *streamP = stream;
    return REPORT(e, "cudaStreamCreate");
}

GPUMEM_API const char* rirGPUdestroyStream(void* streamP, int vflag) {
    // A null handle is refused here rather than handed to the runtime as its default stream.
    if (!streamP) return REPORT(cudaErrorInvalidValue, "no stream to destroy");
    return REPORT(cudaStreamDestroy(static_cast<cudaStream_t>(streamP)), "cudaStreamDestroy");
}

GPUMEM_API const char* rirGPUsyncStream(void* streamP, int vflag) {
    if (!streamP) return REPORT(cudaErrorInvalidValue, "no stream to sync");
    return REPORT(cudaStreamSynchronize(static_cast<cudaStream_t>(streamP)), "cudaStreamSynchronize");
}

}  // extern "C"
