// An in-process fake kernel handle for unit tests of the host-support
// library: a malloc-backed pool, and optionally an NLS extension whose
// one-character services are std::function hooks that count their calls.
// Construct one per test; it installs itself in Exported_VXHandle and
// restores the previous value when it goes.
//
// poolCreate makes a pool of its own per call, with the name given (null
// stays null) and the default pool's block functions; its reset, info and
// destroy work on its own blocks. failPoolCreate makes poolCreate answer
// null; memFreeStatus, poolResetStatus and poolInfoStatus, when not 0, are
// answered by every pool instead of doing the work (a failing poolInfo
// scribbles over its answer first, as a kernel may). configureSystem()
// installs a ConfigureSystem that answers a chosen status and reports a
// chosen real memory size. vxmGenericRlse always releases.
#pragma once
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <memory>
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
        int poolCreate = 0, poolDestroy = 0, configure = 0;
        std::string lastPoolName;  // "" for a null name
        const VXPoolCreateParms_S* lastPoolParms = nullptr;
        VXJnlh lastPoolJnl = nullptr;
        uint32_t lastConfigureCode = 0;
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
        pool_.poolReset = &poolReset_;
        pool_.poolInfo = &poolInfo_;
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
        for (auto& b : live_) std::free(b.first);
        current() = nullptr;
    }
    FakeKernel(const FakeKernel&) = delete;
    FakeKernel& operator=(const FakeKernel&) = delete;

    VXHndlp handle() { return &h_; }
    VXNLSExth nls() { return h_.vxnls; }
    VXPoolh pool() { return &pool_; }
    Calls& calls() { return calls_; }
    size_t liveBlocks() const { return live_.size(); }
    // Pools made by poolCreate and not destroyed.
    size_t livePools() const { return pools_.size(); }

    // Installs ConfigureSystem: every code answers `answer`; the real
    // memory size (code VXCS_REAL_MEMSIZE) is `realMemory` bytes.
    void configureSystem(VXStatus answer, double realMemory = 8589934592.0) {
        configureAnswer_ = answer;
        realMemory_ = realMemory;
        h_.ConfigureSystem = &configure_;
    }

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
    bool failPoolCreate = false;  // poolCreate answers null
    bool failRealloc = false;     // memRealloc answers null, the block unchanged
    VXStatus memFreeStatus = 0;
    VXStatus poolResetStatus = 0;
    VXStatus poolInfoStatus = 0;

private:
    static FakeKernel*& current() {
        static FakeKernel* k = nullptr;
        return k;
    }
    static VXStatus extDestroy_(void*) { return 0; }
    static VXStatus poolDestroy_(void*) { return 0; }
    struct NamedPool {
        VX_POOL_S pub{};
        std::string name;
    };
    static VXPoolh poolCreate_(VXHndlp, const VXPoolCreateParms_S* parms, VXJnlh jnl, const char* name) {
        FakeKernel* k = current();
        k->calls_.poolCreate++;
        k->calls_.lastPoolName = name ? name : "";
        k->calls_.lastPoolParms = parms;
        k->calls_.lastPoolJnl = jnl;
        if (k->failPoolCreate) return nullptr;
        k->pools_.push_back(std::make_unique<NamedPool>());
        NamedPool* np = k->pools_.back().get();
        np->pub = k->pool_;
        np->name = name ? name : "";
        np->pub.hdr.name = name ? np->name.c_str() : nullptr;
        np->pub.hdr.destroy = &namedPoolDestroy_;
        return &np->pub;
    }
    // Frees the blocks of `pool`.
    void freeBlocksOf(VXPoolh pool) {
        for (auto it = live_.begin(); it != live_.end();) {
            if (it->second == pool) {
                std::free(it->first);
                it = live_.erase(it);
            } else {
                ++it;
            }
        }
    }
    static VXStatus namedPoolDestroy_(void* obj) {
        FakeKernel* k = current();
        k->calls_.poolDestroy++;
        for (auto it = k->pools_.begin(); it != k->pools_.end(); ++it) {
            if (&(*it)->pub == obj) {
                k->freeBlocksOf(&(*it)->pub);
                k->pools_.erase(it);
                return 0;
            }
        }
        return VXSTS_INVALID;
    }
    static void* memAlloc_(VXPoolh pool, VXMemSize size, VXFlags flags) {
        FakeKernel* k = current();
        if (k->failAllocAfter >= 0 && k->allocs_++ == k->failAllocAfter) return nullptr;
        void* p = (flags & VXM_ZERO_FILL) ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
        if (p) k->live_[p] = pool;
        return p;
    }
    static VXStatus release_(void* p) {
        FakeKernel* k = current();
        if (!k->live_.erase(p)) return VXSTS_INVALID;
        std::free(p);
        return 0;
    }
    static VXStatus memFree_(VXPoolh, void* p) {
        if (current()->memFreeStatus) return current()->memFreeStatus;
        return release_(p);
    }
    static void* memRealloc_(VXPoolh pool, void* p, VXMemSize size, VXFlags) {
        FakeKernel* k = current();
        if (k->failRealloc || (p && !k->live_.count(p))) return nullptr;
        void* q = std::realloc(p, size ? size : 1);
        if (!q) return nullptr;
        if (p) {
            pool = k->live_[p];
            k->live_.erase(p);
        }
        k->live_[q] = pool;
        return q;
    }
    static VXStatus poolReset_(VXPoolh pool) {
        FakeKernel* k = current();
        if (k->poolResetStatus) return k->poolResetStatus;
        k->freeBlocksOf(pool);
        return 0;
    }
    static VXStatus poolInfo_(VXPoolh pool, VX_POOL_INFO_S* info) {
        FakeKernel* k = current();
        if (k->poolInfoStatus) {
            if (info) std::memset(info, 0xff, sizeof *info);
            return k->poolInfoStatus;
        }
        if (!info) return VXSTS_INVALID;
        *info = VX_POOL_INFO_S{};
        for (auto& b : k->live_) {
            if (b.second == pool) info->number_containers++;
        }
        return 0;
    }
    static VXStatus configure_(uint32_t code, void* context, VXFlags) {
        FakeKernel* k = current();
        k->calls_.configure++;
        k->calls_.lastConfigureCode = code;
        if (code == VXCS_REAL_MEMSIZE && context) static_cast<vxbRlmem*>(context)->size = k->realMemory_;
        return k->configureAnswer_;
    }
    static VXStatus genericRlse_(void* p) { return release_(p); }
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
    std::map<void*, VXPoolh> live_;  // block -> the pool it came from
    std::list<std::unique_ptr<NamedPool>> pools_;
    VXStatus configureAnswer_ = 0;
    double realMemory_ = 0;
    int allocs_ = 0;
    VXHndlp saved_ = nullptr;
};

}  // namespace vxtest
