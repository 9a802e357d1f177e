// The fake CUDA library: runtime calls on simulated memory, a call log and
// failure rules for tests (fakecuda.h).
#include "fakecuda.h"

#include <stdlib.h>
#include <string.h>

#include <cuda.h>
#include <cuda_runtime_api.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

enum Kind { kDevice = 0, kHost = 1 };

// size is at least 1 (newBlock turns 0 into 1). flags are the ones given to cudaHostAlloc, and 0
// for device blocks.
struct Block {
    size_t size;
    Kind kind;
    unsigned flags;
};

struct Rule {
    std::string fn;
    // Counts down on each matching call. When it reaches 0 that call fails with code and the rule
    // is removed; for example, left 2 lets the first call through and fails the second.
    int left;  // calls of fn still to come before the failing one
    int code;
};

// With rc nonzero, cuGetErrorString fails with rc instead of giving text.
struct ErrorString {
    std::string text;
    int rc;
};

struct Emulation {
    fakecuda_emulation fn;
    void* ctx;
};

// Every member is guarded by mu. Ordering blocks by start address lets blockOf find the one
// candidate block for an address with upper_bound.
struct State {
    std::mutex mu;
    std::map<uintptr_t, Block> blocks;  // by start address
    std::set<void*> streams;
    std::vector<fakecuda_call> log;
    std::vector<fakecuda_launch> launches;
    std::vector<Rule> rules;
    std::map<int, ErrorString> errorStrings;
    std::map<const void*, Emulation> emulations;
    int deviceCount = 1;

    State() { defaults(); }
    // Restores texts for codes 0 and 1 and one device; fakecuda_reset calls this after clearing
    // the rest.
    void defaults() {
        errorStrings.clear();
        errorStrings[0] = {"fake driver: no error", 0};
        errorStrings[1] = {"fake driver: invalid argument", 0};
        deviceCount = 1;
    }
};

State& state() {
    static State* s = new State;  // outlives every static destructor
    return *s;
}

// Per thread, so cudaSetDevice and the recorded last error in one thread do not affect another.
thread_local int t_device = 0;
thread_local int t_lastError = 0;

// A stream handle is a pointer to one of these, allocated by cudaStreamCreate and listed in
// State::streams until destroyed.
struct Stream {
    int device;
};

// The block holding [p, p + n) (n >= 1), or null.
Block* blockOf(State& s, const void* p, size_t n) {
    // upper_bound gives the first block starting after a, so the block before it is the only one
    // that can contain a.
    uintptr_t a = uintptr_t(p);
    auto it = s.blocks.upper_bound(a);
    if (it == s.blocks.begin()) return nullptr;
    --it;
    // Tested as offset and remainder so that a + n cannot overflow. For example, a 16-byte block
    // at 0x1000 holds p 0x1008 with n 8, but not with n 9.
    if (a - it->first >= it->second.size || n > it->second.size - (a - it->first)) return nullptr;
    return &it->second;
}

// Whether [p, p + n) touches a device block.
bool touchesDevice(State& s, const void* p, size_t n) {
    uintptr_t a = uintptr_t(p), e = a + n;
    // A range that wraps past the address space counts as touching.
    if (e < a) return true;
    auto it = s.blocks.lower_bound(e);
    // Walks back over blocks starting before e. Live blocks come from malloc and do not overlap,
    // so the first one that ends at or before a means no earlier block can reach the range.
    while (it != s.blocks.begin()) {
        --it;
        if (it->first + it->second.size <= a) break;
        if (it->second.kind == kDevice) return true;
    }
    return false;
}

bool inDevice(State& s, const void* p, size_t n) {
    Block* b = blockOf(s, p, n);
    return b && b->kind == kDevice;
}

// One call under way: logs it with its arguments and applies the failure
// rules. Holds the lock for the call's lifetime.
class Call {
public:
    template <class... A>
    Call(const char* fn, A... args) : s_(state()), lock_(s_.mu) {
        entry_.fn = fn;
        // The trailing 0 keeps the array non-empty for calls without arguments. nargs counts every
        // argument, but only the first 6 are stored.
        uintptr_t a[] = {uintptr_t(args)..., 0};
        entry_.nargs = int(sizeof...(A));
        for (int i = 0; i < entry_.nargs && i < 6; ++i) entry_.arg[i] = a[i];
        // Only rules for this function name are decremented. Rules after the one that fires are
        // not counted for this call.
        for (auto it = s_.rules.begin(); it != s_.rules.end(); ++it) {
            if (it->fn == fn && --it->left == 0) {
                forced_ = true;
                code_ = it->code;
                s_.rules.erase(it);
                break;
            }
        }
    }
    // The rule's answer, when one applies to this call.
    bool forced() const { return forced_; }
    int code() const { return code_; }
    State& s() { return s_; }
    // Logs and answers `rc`; failures become the thread's last error.
    template <class R>
    R done(R rc) {
        // Failures become t_lastError, but a success leaves it as it was; only cudaGetLastError
        // and fakecuda_reset clear it.
        entry_.result = int(rc);
        s_.log.push_back(entry_);
        if (int(rc) != 0) t_lastError = int(rc);
        return rc;
    }
    // Answers the forced rule's code.
    cudaError_t done() { return done(cudaError_t(code_)); }
    // After this the unique_lock no longer owns the mutex, so its destructor will not unlock it
    // again.
    void unlock() { lock_.unlock(); }

private:
    State& s_;
    std::unique_lock<std::mutex> lock_;
    fakecuda_call entry_{};
    bool forced_ = false;
    int code_ = 0;
};

void* newBlock(State& s, size_t size, Kind kind, unsigned flags) {
    // A zero size still allocates one byte, so every block has a distinct start and a nonzero
    // size.
    void* p = malloc(size ? size : 1);
    if (!p) return nullptr;
    memset(p, 0xA5, size ? size : 1);
    s.blocks[uintptr_t(p)] = Block{size ? size : 1, kind, flags};
    return p;
}

cudaError_t freeBlock(State& s, void* p, Kind kind) {
    // A null pointer succeeds. An unknown address, or a block of the other kind, gives
    // cudaErrorInvalidValue, so cudaFree on a host block fails and frees nothing.
    if (!p) return cudaSuccess;
    auto it = s.blocks.find(uintptr_t(p));
    if (it == s.blocks.end() || it->second.kind != kind) return cudaErrorInvalidValue;
    s.blocks.erase(it);
    free(p);
    return cudaSuccess;
}

// A null stream stands for the default stream and is always accepted.
bool streamOk(State& s, cudaStream_t stream) { return !stream || s.streams.count(stream); }

cudaError_t copy(State& s, void* dst, const void* src, size_t count, cudaMemcpyKind kind) {
    // Zero bytes succeed before the pointers are checked, so null pointers pass when count is 0.
    if (count == 0) return cudaSuccess;
    if (!dst || !src) return cudaErrorInvalidValue;
    bool dstDev, srcDev;
    switch (kind) {
        case cudaMemcpyHostToDevice: dstDev = true, srcDev = false; break;
        case cudaMemcpyDeviceToHost: dstDev = false, srcDev = true; break;
        case cudaMemcpyDeviceToDevice: dstDev = true, srcDev = true; break;
        case cudaMemcpyHostToHost: dstDev = false, srcDev = false; break;
        case cudaMemcpyDefault:
            dstDev = inDevice(s, dst, count);
            srcDev = inDevice(s, src, count);
            break;
        default: return cudaErrorInvalidValue;
    }
    // The device side must lie wholly in one device block, and the host side must not touch any
    // device block. For example, with cudaMemcpyDefault a range that runs past a device block's
    // end is not inDevice, is taken as host, then touches the device block and is rejected.
    if (dstDev ? !inDevice(s, dst, count) : touchesDevice(s, dst, count)) return cudaErrorInvalidValue;
    if (srcDev ? !inDevice(s, src, count) : touchesDevice(s, src, count)) return cudaErrorInvalidValue;
    memmove(dst, src, count);
    return cudaSuccess;
}

}  // namespace

extern "C" {

// ------------------------------------------------------------- runtime

cudaError_t cudaHostAlloc(void** pHost, size_t size, unsigned int flags) {
    Call c("cudaHostAlloc", pHost, size, flags);
    if (c.forced()) return c.done();
    // Flag bits above the lowest three are rejected.
    if (!pHost || (flags & ~7u)) return c.done(cudaErrorInvalidValue);
    void* p = newBlock(c.s(), size, kHost, flags);
    if (!p) return c.done(cudaErrorMemoryAllocation);
    *pHost = p;
    return c.done(cudaSuccess);
}

cudaError_t cudaFreeHost(void* ptr) {
    Call c("cudaFreeHost", ptr);
    if (c.forced()) return c.done();
    return c.done(freeBlock(c.s(), ptr, kHost));
}

cudaError_t cudaMalloc(void** devPtr, size_t size) {
    Call c("cudaMalloc", devPtr, size);
    if (c.forced()) return c.done();
    if (!devPtr) return c.done(cudaErrorInvalidValue);
    if (c.s().deviceCount <= 0) return c.done(cudaErrorNoDevice);
    void* p = newBlock(c.s(), size, kDevice, 0);
    if (!p) return c.done(cudaErrorMemoryAllocation);
    *devPtr = p;
    return c.done(cudaSuccess);
}

cudaError_t cudaFree(void* devPtr) {
    Call c("cudaFree", devPtr);
    if (c.forced()) return c.done();
    return c.done(freeBlock(c.s(), devPtr, kDevice));
}

cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, enum cudaMemcpyKind kind) {
    Call c("cudaMemcpy", dst, src, count, int(kind));
    if (c.forced()) return c.done();
    return c.done(copy(c.s(), dst, src, count, kind));
}

cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t count, enum cudaMemcpyKind kind,
                            cudaStream_t stream) {
    Call c("cudaMemcpyAsync", dst, src, count, int(kind), stream);
    if (c.forced()) return c.done();
    if (!streamOk(c.s(), stream)) return c.done(cudaErrorInvalidResourceHandle);
    return c.done(copy(c.s(), dst, src, count, kind));
}

cudaError_t cudaMemset(void* devPtr, int value, size_t count) {
    Call c("cudaMemset", devPtr, value, count);
    if (c.forced()) return c.done();
    if (count == 0) return c.done(cudaSuccess);
    if (!inDevice(c.s(), devPtr, count)) return c.done(cudaErrorInvalidValue);
    // memset uses only the low byte of value.
    memset(devPtr, value, count);
    return c.done(cudaSuccess);
}

cudaError_t cudaDeviceSynchronize(void) {
    Call c("cudaDeviceSynchronize");
    if (c.forced()) return c.done();
    return c.done(c.s().deviceCount > 0 ? cudaSuccess : cudaErrorNoDevice);
}

cudaError_t cudaMemGetInfo(size_t* freeMem, size_t* totalMem) {
    Call c("cudaMemGetInfo", freeMem, totalMem);
    if (c.forced()) return c.done();
    if (!freeMem || !totalMem) return c.done(cudaErrorInvalidValue);
    if (c.s().deviceCount <= 0) return c.done(cudaErrorNoDevice);
    size_t used = 0;
    // Counts block sizes, so a zero-byte allocation uses 1. free is clamped at 0 when use exceeds
    // FAKECUDA_TOTAL_MEMORY.
    for (auto& b : c.s().blocks) {
        if (b.second.kind == kDevice) used += b.second.size;
    }
    *totalMem = FAKECUDA_TOTAL_MEMORY;
    *freeMem = used < FAKECUDA_TOTAL_MEMORY ? FAKECUDA_TOTAL_MEMORY - used : 0;
    return c.done(cudaSuccess);
}

cudaError_t cudaSetDevice(int device) {
    Call c("cudaSetDevice", device);
    if (c.forced()) return c.done();
    if (c.s().deviceCount <= 0) return c.done(cudaErrorNoDevice);
    if (device < 0 || device >= c.s().deviceCount) return c.done(cudaErrorInvalidDevice);
    t_device = device;
    return c.done(cudaSuccess);
}

cudaError_t cudaGetDevice(int* device) {
    Call c("cudaGetDevice", device);
    if (c.forced()) return c.done();
    if (!device) return c.done(cudaErrorInvalidValue);
    if (c.s().deviceCount <= 0) return c.done(cudaErrorNoDevice);
    *device = t_device;
    return c.done(cudaSuccess);
}

cudaError_t cudaGetDeviceCount(int* count) {
    Call c("cudaGetDeviceCount", count);
    if (c.forced()) return c.done();
    if (!count) return c.done(cudaErrorInvalidValue);
    *count = c.s().deviceCount > 0 ? c.s().deviceCount : 0;
    return c.done(c.s().deviceCount > 0 ? cudaSuccess : cudaErrorNoDevice);
}

cudaError_t cudaStreamCreate(cudaStream_t* pStream) {
    Call c("cudaStreamCreate", pStream);
    if (c.forced()) return c.done();
    if (!pStream) return c.done(cudaErrorInvalidValue);
    if (c.s().deviceCount <= 0) return c.done(cudaErrorNoDevice);
    Stream* st = new Stream{t_device};
    cudaStream_t stream = reinterpret_cast<cudaStream_t>(st);
    c.s().streams.insert(stream);
    *pStream = stream;
    return c.done(cudaSuccess);
}

cudaError_t cudaStreamDestroy(cudaStream_t stream) {
    Call c("cudaStreamDestroy", stream);
    if (c.forced()) return c.done();
    // erase returns 0 for an unknown handle, so a second destroy of the same stream fails instead
    // of deleting it twice.
    if (!stream || !c.s().streams.erase(stream)) return c.done(cudaErrorInvalidResourceHandle);
    delete reinterpret_cast<Stream*>(stream);
    return c.done(cudaSuccess);
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
    Call c("cudaStreamSynchronize", stream);
    if (c.forced()) return c.done();
    return c.done(streamOk(c.s(), stream) ? cudaSuccess : cudaErrorInvalidResourceHandle);
}

cudaError_t cudaLaunchKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args, size_t sharedMem,
                             cudaStream_t stream) {
    // Only func, args, sharedMem and stream are logged. The grid and block sizes are in the launch
    // record instead.
    Call c("cudaLaunchKernel", func, args, sharedMem, stream);
    if (c.forced()) return c.done();
    fakecuda_launch launch{func, {gridDim.x, gridDim.y, gridDim.z}, {blockDim.x, blockDim.y, blockDim.z},
                           args, sharedMem, stream};
    // The launch is recorded before the stream and the emulation are checked, so rejected launches
    // also appear. The stored copy has args nulled, while the emulation receives the local copy
    // with the caller's args.
    c.s().launches.push_back(launch);
    c.s().launches.back().args = nullptr;
    if (!streamOk(c.s(), stream)) return c.done(cudaErrorInvalidResourceHandle);
    auto it = c.s().emulations.find(func);
    if (it == c.s().emulations.end()) return c.done(cudaErrorInvalidDeviceFunction);
    Emulation emu = it->second;
    // the emulation may use the controls (fakecuda_in_block): run it unlocked
    c.unlock();
    int rc = emu.fn(emu.ctx, &launch);
    // The lock is retaken so that done logs under the mutex. relock is released on return, and c's
    // lock no longer owns the mutex.
    std::lock_guard<std::mutex> relock(state().mu);
    return c.done(cudaError_t(rc));
}

cudaError_t cudaGetLastError(void) {
    Call c("cudaGetLastError");
    if (c.forced()) return c.done();
    // The previous error is saved and then cleared; the call itself is logged as a success. A
    // forced failure instead records its code as the new last error and returns it without
    // clearing.
    int rc = t_lastError;
    c.done(cudaSuccess);
    t_lastError = 0;
    return cudaError_t(rc);
}

// -------------------------------------------------------------- driver

CUresult cuGetErrorString(CUresult error, const char** pStr) {
    Call c("cuGetErrorString", int(error), pStr);
    // done() with no argument gives a cudaError_t, so the rule's code is converted to CUresult
    // here.
    if (c.forced()) return c.done(CUresult(c.code()));
    if (!pStr) return c.done(CUDA_ERROR_INVALID_VALUE);
    auto it = c.s().errorStrings.find(int(error));
    if (it == c.s().errorStrings.end()) return c.done(CUDA_ERROR_INVALID_VALUE);
    if (it->second.rc != 0) return c.done(CUresult(it->second.rc));
    *pStr = it->second.text.c_str();
    return c.done(CUDA_SUCCESS);
}

// ------------------------------------------------------------ controls

void fakecuda_reset(void) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    // Frees every simulated block and stream still live. Only the calling thread's device and last
    // error are reset, because those are thread_local.
    for (auto& b : s.blocks) free(reinterpret_cast<void*>(b.first));
    s.blocks.clear();
    for (void* st : s.streams) delete static_cast<Stream*>(st);
    s.streams.clear();
    s.log.clear();
    s.launches.clear();
    s.rules.clear();
    s.emulations.clear();
    s.defaults();
    t_device = 0;
    t_lastError = 0;
}

size_t fakecuda_call_count(void) {
    std::lock_guard<std::mutex> g(state().mu);
    return state().log.size();
}

int fakecuda_call_get(size_t i, fakecuda_call* out) {
    std::lock_guard<std::mutex> g(state().mu);
    // Gives -1 when i is out of range or out is null.
    if (i >= state().log.size() || !out) return -1;
    *out = state().log[i];
    return 0;
}

size_t fakecuda_calls_of(const char* fn) {
    std::lock_guard<std::mutex> g(state().mu);
    size_t n = 0;
    for (const fakecuda_call& c : state().log) {
        // A null fn matches nothing.
        if (fn && strcmp(c.fn, fn) == 0) n++;
    }
    return n;
}

void fakecuda_fail_call(const char* fn, int n, int code) {
    // n counts from 1: n 1 fails the next call of fn. A null name or n below 1 adds no rule.
    if (!fn || n < 1) return;
    std::lock_guard<std::mutex> g(state().mu);
    state().rules.push_back(Rule{fn, n, code});
}

void fakecuda_set_device_count(int count) {
    std::lock_guard<std::mutex> g(state().mu);
    // Zero or a negative count makes the calls that check it fail with cudaErrorNoDevice.
    state().deviceCount = count;
}

void fakecuda_set_error_text(int code, const char* text) {
    std::lock_guard<std::mutex> g(state().mu);
    state().errorStrings[code] = {text ? text : "", 0};
}

void fakecuda_set_error_failure(int code, int rc) {
    std::lock_guard<std::mutex> g(state().mu);
    // An rc of 0 becomes CUDA_ERROR_INVALID_VALUE, so the entry always makes cuGetErrorString
    // fail.
    state().errorStrings[code] = {"", rc ? rc : int(CUDA_ERROR_INVALID_VALUE)};
}

void fakecuda_register_emulation(const void* func, fakecuda_emulation emulation, void* ctx) {
    std::lock_guard<std::mutex> g(state().mu);
    // A null emulation removes the entry, so later launches of func fail with
    // cudaErrorInvalidDeviceFunction.
    if (emulation)
        state().emulations[func] = Emulation{emulation, ctx};
    else
        state().emulations.erase(func);
}

size_t fakecuda_launch_count(void) {
    std::lock_guard<std::mutex> g(state().mu);
    return state().launches.size();
}

int fakecuda_launch_get(size_t i, fakecuda_launch* out) {
    std::lock_guard<std::mutex> g(state().mu);
    if (i >= state().launches.size() || !out) return -1;
    *out = state().launches[i];
    return 0;
}

size_t fakecuda_live_blocks(int kind) {
    std::lock_guard<std::mutex> g(state().mu);
    size_t n = 0;
    for (auto& b : state().blocks) {
        if (b.second.kind == kind) n++;
    }
    return n;
}

size_t fakecuda_live_device_bytes(void) {
    std::lock_guard<std::mutex> g(state().mu);
    size_t n = 0;
    for (auto& b : state().blocks) {
        if (b.second.kind == kDevice) n += b.second.size;
    }
    return n;
}

int fakecuda_in_block(int kind, const void* p, size_t n, unsigned* flags) {
    std::lock_guard<std::mutex> g(state().mu);
    // A length of 0 is checked as 1 byte. flags is written only when the block matches kind.
    Block* b = blockOf(state(), p, n ? n : 1);
    if (!b || b->kind != kind) return 0;
    if (flags) *flags = b->flags;
    return 1;
}

size_t fakecuda_live_streams(void) {
    std::lock_guard<std::mutex> g(state().mu);
    return state().streams.size();
}

}  // extern "C"
