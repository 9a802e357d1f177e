// An in-process fake kernel handle for unit tests of the host-support
// library: a malloc-backed pool, and optionally an NLS extension whose
// one-character services are std::function hooks that count their calls.
// Construct one per test; it installs itself in Exported_VXHandle and
// restores the previous value when it goes.
#pragma once
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>
#include "vx/vx.h"
#include "vxhost/vxhandle.h"

namespace vxtest {

class FakeKernel {
public:
    struct Calls {
        int toLower = 0, toUpper = 0, classTest = 0, loadExtension = 0;
        int hasSpecialCasing = 0, specialCaseMap = 0, collateCreate = 0, defaultLocale = 0;
        std::u32string lastLoadName;
    };

    explicit FakeKernel(bool withNls = true) {
        current() = this;
        h_.eyecatcher = VX_EYECATCHER;
        h_.version = VX_HNDL_VERSION;
        h_.poolCreate = &poolCreate_;
        h_.loadExtension = &loadExtension_;
        h_.vxmGenericRlse = &genericRlse_;
        h_.sk = &sk_;
        h_.sknls_global = &nlsGlobal_;
        pool_.hdr = {VX_EYECATCHER, "fake pool", &poolDestroy_};
        pool_.memAlloc = &memAlloc_;
        pool_.memFree = &memFree_;
        pool_.memRealloc = &memRealloc_;
        udb_.hdr = {VX_EYECATCHER, "vxnlsudb", &extDestroy_};
        if (withNls) {
            nls_.ext.hdr = {VX_EYECATCHER, "vxnls", &extDestroy_};
            nls_.ext.hndl = &h_;
            nls_.toLower = &toLower_;
            nls_.toUpper = &toUpper_;
            nls_.classTest = &classTest_;
            nls_.hasSpecialCasing = &hasSpecialCasing_;
            nls_.specialCaseMap = &specialCaseMap_;
            nls_.defaultLocale = &defaultLocale_;
            nls_.collateCreate = &collateCreate_;
            h_.vxnls = &nls_;
        }
        saved_ = Exported_VXHandle;
        Exported_VXHandle = &h_;
    }
    ~FakeKernel() {
        Exported_VXHandle = saved_;
        for (void* p : live_) std::free(p);
        current() = nullptr;
    }
    FakeKernel(const FakeKernel&) = delete;
    FakeKernel& operator=(const FakeKernel&) = delete;

    VXHndlp handle() { return &h_; }
    VXNLSExth nls() { return h_.vxnls; }
    VXPoolh pool() { return &pool_; }
    Calls& calls() { return calls_; }
    size_t liveBlocks() const { return live_.size(); }

    // Hooks; defaults: identity case mapping, class test false, no special casing.
    std::function<VXChar(VXChar)> lower = [](VXChar c) { return c; };
    std::function<VXChar(VXChar)> upper = [](VXChar c) { return c; };
    std::function<uint32_t(VXChar, uint32_t)> classTest = [](VXChar, uint32_t) { return 0u; };
    std::function<int32_t(uint32_t)> hasSpecialCasing = [](uint32_t) { return 0; };
    std::function<int32_t(uint32_t, VXChar, VXChar*, int32_t)> specialCaseMap =
        [](uint32_t, VXChar, VXChar*, int32_t) { return 0; };
    std::function<VXStatus(VXNLS_COLLATE_S**)> collateCreate = [](VXNLS_COLLATE_S** r) {
        *r = nullptr;
        return VXSTS_NOMEM;
    };
    VXLocaleh defaultLocaleValue = nullptr;
    bool failLoad = false;      // loadExtension answers null
    int failAllocAfter = -1;    // the allocation with this index (0-based) fails

private:
    static FakeKernel*& current() {
        static FakeKernel* k = nullptr;
        return k;
    }
    static VXStatus extDestroy_(void*) { return 0; }
    static VXStatus poolDestroy_(void*) { return 0; }
    static VXPoolh poolCreate_(VXHndlp, const VXPoolCreateParms_S*, VXJnlh, const char*) {
        return &current()->pool_;
    }
    static void* memAlloc_(VXPoolh, VXMemSize size, VXFlags flags) {
        FakeKernel* k = current();
        if (k->failAllocAfter >= 0 && k->allocs_++ == k->failAllocAfter) return nullptr;
        void* p = (flags & VXM_ZERO_FILL) ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
        if (p) k->live_.insert(p);
        return p;
    }
    static VXStatus memFree_(VXPoolh, void* p) {
        FakeKernel* k = current();
        if (!k->live_.erase(p)) return VXSTS_INVALID;
        std::free(p);
        return 0;
    }
    static void* memRealloc_(VXPoolh, void* p, VXMemSize size, VXFlags) {
        FakeKernel* k = current();
        if (p && !k->live_.count(p)) return nullptr;
        void* q = std::realloc(p, size ? size : 1);
        if (!q) return nullptr;
        k->live_.erase(p);
        k->live_.insert(q);
        return q;
    }
    static VXStatus genericRlse_(void* p) { return memFree_(nullptr, p); }
    static VX_EXT_S* loadExtension_(VXHndlp, const VXChar* name, VXStrSize nameL, VXJnlh) {
        FakeKernel* k = current();
        k->calls_.loadExtension++;
        k->calls_.lastLoadName.assign(name, name + nameL);
        return k->failLoad ? nullptr : &k->udb_;
    }
    static VXChar toLower_(VXNLSExth, VXChar c, int32_t) {
        current()->calls_.toLower++;
        return current()->lower(c);
    }
    static VXChar toUpper_(VXNLSExth, VXChar c, int32_t) {
        current()->calls_.toUpper++;
        return current()->upper(c);
    }
    static uint32_t classTest_(VXNLSExth, VXChar c, uint32_t mask) {
        current()->calls_.classTest++;
        return current()->classTest(c, mask);
    }
    static int32_t hasSpecialCasing_(VXNLSExth, uint32_t locid) {
        current()->calls_.hasSpecialCasing++;
        return current()->hasSpecialCasing(locid);
    }
    static int32_t specialCaseMap_(VXNLSExth, uint32_t locid, VXChar c, VXChar out[6], int32_t type) {
        current()->calls_.specialCaseMap++;
        return current()->specialCaseMap(locid, c, out, type);
    }
    static VXLocaleh defaultLocale_(VXNLSExth) {
        current()->calls_.defaultLocale++;
        return current()->defaultLocaleValue;
    }
    static VXStatus collateCreate_(VXNLSExth, VXNLS_COLLATE_S** r, const char*) {
        current()->calls_.collateCreate++;
        return current()->collateCreate(r);
    }

    VX_HNDL_S h_{};
    VXNLS_EXT_S nls_{};
    VX_EXT_S udb_{};
    SK_HNDL_S sk_{};
    SKNLS_GLOBAL_S nlsGlobal_{};
    VX_POOL_S pool_{};
    Calls calls_;
    std::set<void*> live_;
    int allocs_ = 0;
    VXHndlp saved_ = nullptr;
};

}  // namespace vxtest
