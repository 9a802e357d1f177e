// Text of a record of CUDA status words, and the optional line on standard
// error. The cuBLAS, cuRAND and cuDNN texts are our own constants: those
// libraries are not linked, only their status numbers are known here.
#include <dlfcn.h>
#include <stdio.h>

#include <cuda_runtime_api.h>

#include "gpumem/gpumem.h"

namespace {

struct Text {
    int32_t code;
    const char* text;
};

const Text kCublas[] = {
    {1, "CUBLAS_STATUS_NOT_INITIALIZED"},  {3, "CUBLAS_STATUS_ALLOC_FAILED"},
    {7, "CUBLAS_STATUS_INVALID_VALUE"},    {8, "CUBLAS_STATUS_ARCH_MISMATCH"},
    {11, "CUBLAS_STATUS_MAPPING_ERROR"},   {13, "CUBLAS_STATUS_EXECUTION_FAILED"},
    {14, "CUBLAS_STATUS_INTERNAL_ERROR"},  {15, "CUBLAS_STATUS_NOT_SUPPORTED"},
    {16, "CUBLAS_STATUS_LICENSE_ERROR"},
};

const Text kCurand[] = {
    {100, "CURAND_STATUS_VERSION_MISMATCH"},
    {101, "CURAND_STATUS_NOT_INITIALIZED"},
    {102, "CURAND_STATUS_ALLOCATION_FAILED"},
    {103, "CURAND_STATUS_TYPE_ERROR"},
    {104, "CURAND_STATUS_OUT_OF_RANGE"},
    {105, "CURAND_STATUS_LENGTH_NOT_MULTIPLE"},
    {106, "CURAND_STATUS_DOUBLE_PRECISION_REQUIRED"},
    {201, "CURAND_STATUS_LAUNCH_FAILURE"},
    {202, "CURAND_STATUS_PREEXISTING_FAILURE"},
    {203, "CURAND_STATUS_INITIALIZATION_FAILED"},
    {204, "CURAND_STATUS_ARCH_MISMATCH"},
    {999, "CURAND_STATUS_INTERNAL_ERROR"},
};

const Text kCudnn[] = {
    {1, "The cuDNN library was not initialized properly: its handle was not created or its creation failed."},
    {2, "A resource allocation inside the cuDNN library failed."},
    {3, "An incorrect value or parameter was passed to the cuDNN function."},
    {4, "An internal cuDNN operation failed."},
    {6, "The cuDNN function requires a feature that the current GPU device does not have."},
    {7, "An access to GPU memory space failed in the cuDNN function."},
    {8, "The GPU program of the cuDNN function failed to execute."},
    {9, "The functionality requested is not presently supported by cuDNN."},
    {10, "The cuDNN library detected an error while checking its license."},
    {11, "A runtime library that the cuDNN library requires cannot be found."},
};

template <size_t N>
const char* find(const Text (&table)[N], int32_t code, const char* otherwise) {
    for (const Text& t : table) {
        if (t.code == code) return t.text;
    }
    return otherwise;
}

// The runtime's text. A number outside the runtime's enumeration range
// would be an invalid enumerator value; any number in range but unknown to
// the runtime gives the same "unrecognized" text.
const char* runtimeText(int32_t code) {
    if (code < 0 || code > 0x3fff) code = 9999;
    return cudaGetErrorString(static_cast<cudaError_t>(code));
}

// The driver is looked up at run time, once: linking it would make the
// library unloadable where no driver is installed.
typedef int (*DriverErrorString)(int code, const char** text);

DriverErrorString driverErrorString() {
    static const DriverErrorString fn = [] {
        void* driver = dlopen("libcuda.so.1", RTLD_NOW | RTLD_LOCAL);
        return driver ? reinterpret_cast<DriverErrorString>(dlsym(driver, "cuGetErrorString")) : nullptr;
    }();
    return fn;
}

// The driver's text for `code`; when the driver answers no text the
// runtime's text for the same number, so a success never reads as null
// and a failure never as success.
const char* driverText(int32_t code) {
    const char* text = nullptr;
    if (DriverErrorString fn = driverErrorString()) {
        int rc = fn(code, &text);
        if (rc != 0) {
            text = nullptr;
            (void)fn(rc, &text);
        }
    }
    return text ? text : runtimeText(code);
}

}  // namespace

GPUMEM_API const char* rirGPUstatusString(CUDAStatus_S status, const char* file, int line, const char* cmd,
                                          int flag) {
    const char* text;
    if (status.cublasStatus)
        text = find(kCublas, status.cublasStatus, "Unknown cublas status");
    else if (status.curandStatus)
        text = find(kCurand, status.curandStatus, "Unknown curand status");
    else if (status.cudaError)
        text = runtimeText(status.cudaError);
    else if (status.cudnnStatus)
        text = find(kCudnn, status.cudnnStatus, nullptr);
    else
        text = driverText(status.cuResult);

    if (flag == 16) {
        // one call per line: lines of concurrent callers stay whole
        const char* shown = text ? text : "(null)";
        const char* where = file ? file : "(null)";
        if (cmd)
            fprintf(stderr, "CUDAStatus: %s\tFile: %s\tLine: %d\t Action: %s\n", shown, where, line, cmd);
        else
            fprintf(stderr, "CUDAStatus: %s\tFile: %s\tLine: %d\n", shown, where, line);
    }
    return text;
}
