// The name service, UUIDs and the per-thread temporary pools.
//
// Names hold typed values; "OSENV." followed by X stands for the environment
// variable X, whose value travels as VXChar text (UTF-8 in the environment).
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>

#include "mk.h"

namespace mk {

namespace {

// Serialises this kernel's own environment reads and writes.
std::mutex g_envMu;

// The prefix is stored as VXChar units and compared with memcmp over its byte size, so the first
// six units of a name must match it exactly.
const VXChar kOsEnv[] = {'O', 'S', 'E', 'N', 'V', '.'};
constexpr size_t kOsEnvL = 6;

// Only the prefix is tested here. "OSENV." on its own passes and is rejected later by env_name.
bool is_osenv(const VXChar* name, VXStrSize nameL) {
    return nameL >= VXStrSize(kOsEnvL) && memcmp(name, kOsEnv, sizeof kOsEnv) == 0;
}

// The variable's name in UTF-8; false when it cannot name a variable.
bool env_name(const VXChar* name, VXStrSize nameL, std::string& out) {
    // The part after the prefix must be non-empty and must not contain a zero or '=', neither of
    // which an environment variable name can hold.
    const VXChar* v = name + kOsEnvL;
    size_t n = size_t(nameL) - kOsEnvL;
    if (n == 0) return false;
    for (size_t i = 0; i < n; ++i)
        if (v[i] == 0 || v[i] == '=') return false;
    text_to_utf8(v, n, out);
    return true;
}

// Size of a fixed-size kind; 0 for the variable ones; -1 for no kind.
long kind_size(VXNameKind kind) {
    // Boolean takes 1 byte, Integer 4 and QorLong 8. Any other value falls past the switch and
    // gets -1, which every caller rejects.
    switch (kind) {
        case VXNameBoolean: return 1;
        case VXNameInteger: return 4;
        case VXNameQorLong: return 8;
        case VXNameString:
        case VXNameUserDefined: return 0;
    }
    return -1;
}

// *valueL always receives the size needed, whether or not it fits. A null value counts as zero
// capacity: a query with value null for 6 bytes returns BUFFER_SMALL with *valueL = 6, while a
// zero-size value succeeds.
VXStatus give(const void* data, VXMemSize size, void* value, VXMemSize* valueL) {
    VXMemSize cap = value ? *valueL : 0;
    *valueL = size;
    if (size > cap) return VXSTS_NAME_BUFFER_SMALL;
    if (size) memcpy(value, data, size_t(size));
    return VX_OK;
}

bool name_ok(const VXChar* name, VXStrSize nameL) { return name && nameL > 0; }

}  // namespace

// The test control's record of the names asked (mk_standin.cpp).
void name_asked(const VXChar* name, VXStrSize nameL);

// Every query is recorded by name_asked before the lookup, OSENV names included. Environment names
// are checked under the process-wide environment lock, and other names under the kernel lock.
VXBoolean name_exists(VXHndlp h, const VXChar* name, VXStrSize nameL) {
    Kernel* k = K(h);
    if (!k || !name_ok(name, nameL)) return 0;
    name_asked(name, nameL);
    if (is_osenv(name, nameL)) {
        std::string var;
        if (!env_name(name, nameL, var)) return 0;
        std::lock_guard<std::mutex> g(g_envMu);
        return getenv(var.c_str()) ? 1 : 0;
    }
    std::lock_guard<std::mutex> g(k->mu);
    return k->names.count(Text(name, name + nameL)) ? 1 : 0;
}

// Existence is checked before kind, so a missing variable reports NOT_FOUND whatever kind was
// asked for, while a present variable read as anything but a string reports INVALID.
VXStatus name_get(VXHndlp h, const VXChar* name, VXStrSize nameL, VXNameKind kind, void* value,
                  VXMemSize* valueL) {
    Kernel* k = K(h);
    if (!k || !name_ok(name, nameL) || !valueL || kind_size(kind) < 0) return VXSTS_INVALID;
    name_asked(name, nameL);
    if (is_osenv(name, nameL)) {
        std::string var;
        if (!env_name(name, nameL, var)) return VXSTS_NAME_NOT_FOUND;
        std::string val;
        {
            std::lock_guard<std::mutex> g(g_envMu);
            const char* v = getenv(var.c_str());
            if (!v) return VXSTS_NAME_NOT_FOUND;
            // The value is copied while the lock is held, because a later setenv could replace the
            // string that getenv returned.
            val = v;
        }
        if (kind != VXNameString) return VXSTS_INVALID;
        Text t;
        utf8_to_text(val.data(), val.size(), t);
        // The returned length is in bytes, so two VXChar units report 2 * sizeof(VXChar).
        return give(t.data(), t.size() * sizeof(VXChar), value, valueL);
    }
    std::lock_guard<std::mutex> g(k->mu);
    auto it = k->names.find(Text(name, name + nameL));
    if (it == k->names.end()) return VXSTS_NAME_NOT_FOUND;
    // The stored kind must match the requested one exactly; no conversion is done.
    if (it->second.kind != kind) return VXSTS_INVALID;
    const std::string& b = it->second.bytes;
    return give(b.data(), b.size(), value, valueL);
}

// The second value pair and the flags carry nothing this kernel keeps.
VXStatus name_set(VXHndlp h, const VXChar* name, VXStrSize nameL, VXFlags, VXNameKind kind,
                  const void* value, VXMemSize valueL, const void*, VXMemSize) {
    // Fixed-size kinds must be given exactly their size, and strings a whole number of VXChar
    // units.
    Kernel* k = K(h);
    long fixed = kind_size(kind);
    if (!k || !name_ok(name, nameL) || fixed < 0 || (!value && valueL)) return VXSTS_INVALID;
    if (fixed > 0 && valueL != VXMemSize(fixed)) return VXSTS_INVALID;
    if (kind == VXNameString && valueL % sizeof(VXChar)) return VXSTS_INVALID;
    if (is_osenv(name, nameL)) {
        std::string var;
        if (kind != VXNameString || !env_name(name, nameL, var)) return VXSTS_INVALID;
        // The bytes are copied into a Text, scanned for an embedded zero, and only then converted
        // to UTF-8.
        size_t n = size_t(valueL / sizeof(VXChar));
        Text t(n);
        if (n) memcpy(t.data(), value, n * sizeof(VXChar));
        for (VXChar c : t)
            if (c == 0) return VXSTS_INVALID;  // the environment cannot hold it
        std::string val = text_to_utf8(t.data(), t.size());
        std::lock_guard<std::mutex> g(g_envMu);
        // Overwrite is 1, so an existing variable is replaced. A failing setenv maps to
        // VXSTS_SYSCALL.
        return setenv(var.c_str(), val.c_str(), 1) == 0 ? VX_OK : VXSTS_SYSCALL;
    }
    // A null value reaches this point only with length 0, so "" serves as a valid source for the
    // empty byte string.
    NameValue nv{kind, std::string(static_cast<const char*>(value ? value : ""), size_t(valueL))};
    std::lock_guard<std::mutex> g(k->mu);
    // Setting an existing name replaces both its kind and its value.
    k->names[Text(name, name + nameL)] = std::move(nv);
    return VX_OK;
}

// Fills 16 bytes from getrandom, retrying after an interrupt and continuing after a short read.
// Any other error gives VXSTS_SYSCALL.
VXStatus get_uuid(VXHndlp, VXUUID* uuid) {
    if (!uuid) return VXSTS_INVALID;
    uint8_t r[16];
    size_t got = 0;
    while (got < sizeof r) {
        ssize_t n = getrandom(r + got, sizeof r - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return VXSTS_SYSCALL;
        }
        got += size_t(n);
    }
    memcpy(&uuid->timeLow, r, 4);
    memcpy(&uuid->timeMid, r + 4, 2);
    uint16_t hv;
    memcpy(&hv, r + 6, 2);
    // The version nibble is forced to 4 and the top two bits of the clock sequence to 10, the
    // layout of a random UUID; the other bits stay random.
    uuid->timeHiAndVersion = uint16_t((hv & 0x0fff) | 0x4000);
    uuid->clockSeqHiAndReserved = uint8_t((r[8] & 0x3f) | 0x80);
    uuid->clockSeqLow = r[9];
    memcpy(uuid->node, r + 10, 6);
    return VX_OK;
}

// ------------------------------------------------------ temporary pools

namespace {
// Pools handed back beyond this count on one thread are destroyed instead of kept.
constexpr size_t kTempPoolsPerThread = 4;
}

// Returns the pool the calling thread handed back most recently. If there is none, a new pool is
// created, and that may be null.
VXPoolh temp_pop(VXHndlp h) {
    Kernel* k = K(h);
    if (!k) return nullptr;
    {
        std::lock_guard<std::mutex> g(k->mu);
        auto it = k->tempPools.find(pthread_self());
        if (it != k->tempPools.end() && !it->second.empty()) {
            VXPoolh p = it->second.back();
            it->second.pop_back();
            return p;
        }
    }
    return pool_create(h, nullptr, nullptr, "temporary pool");
}

VXStatus temp_push(VXHndlp h, VXPoolh pool, VXFlags) {
    Kernel* k = K(h);
    if (!k || !is_pool(pool)) return VXSTS_INVALID;
    {
        // a pool given back twice would have two owners after the next pops
        std::lock_guard<std::mutex> g(k->mu);
        // The duplicate scan covers every thread's list, not only the caller's.
        for (auto& e : k->tempPools)
            for (VXPoolh p : e.second)
                if (p == pool) return VXSTS_INVALID;
    }
    // The reset runs outside the kernel lock, because it takes the pool's own lock and frees every
    // block.
    pool->poolReset(pool);
    {
        std::lock_guard<std::mutex> g(k->mu);
        auto& v = k->tempPools[pthread_self()];
        if (v.size() < kTempPoolsPerThread) {
            v.push_back(pool);
            return VX_OK;
        }
    }
    // The thread already holds the maximum number of pools, so this one is destroyed and the
    // status of that is returned.
    return VX_DESTROY(pool);
}

}  // namespace mk
