// Test controls and live-object counters of the stand-in kernel.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mk.h"

namespace mk {

namespace {

// Indexed by kind; the number of objects currently alive, as adjusted through live_add.
std::atomic<long> g_live[VXSI_KIND_COUNT];
// Counts every creation attempt, including those made to fail.
std::atomic<long> g_created[VXSI_KIND_COUNT];
std::atomic<long> g_failIn[VXSI_KIND_COUNT];  // >0: creations left until the armed failure

// Guards the settings below and the name-ask map; the atomic counters are read without it.
std::mutex g_ctlMu;
bool g_failBoot, g_noNls, g_noBootThread, g_noLog4qor;
std::atomic<long> g_boots;
std::string g_refused;
VXIOh g_defaultStore;
vxstandin_configure_hook g_hook;
void* g_hookCtx;

std::atomic<long> g_clockCount;
std::atomic<int64_t> g_clockLast;

std::map<std::string, long> g_nameAsks;  // under g_ctlMu
long g_nameAsksTotal;

// Indexed by kind number and read by vxstandin_kind_name.
const char* const kKindNames[VXSI_KIND_COUNT] = {"pools",  "blocks",  "journals",   "events",
                                                 "locks",  "threads", "tracks",     "extensions",
                                                 "modules", "pipelines", "devices"};

// A switch is on when the variable is set, non-empty and not "0".
bool env_on(const char* name) {
    const char* v = getenv(name);
    return v && *v && strcmp(v, "0") != 0;
}

}  // namespace

// In a debug build this reports the object and aborts. Otherwise it does nothing, and the caller
// returns its own error.
void misuse(const char* what, const void* obj) {
    if (VXMK_DEBUG) {
        fprintf(stderr, "vxmk: invalid %s object %p\n", what, obj);
        abort();
    }
}

void live_add(int kind, long delta) { g_live[kind].fetch_add(delta, std::memory_order_relaxed); }

// Every call counts as a creation. The countdown is lowered atomically, and the call that takes it
// from 1 to 0 fails: after vxstandin_fail_nth(kind, 3), the first two creations succeed, the third
// fails, and later ones succeed again. On failure compare_exchange_weak reloads left, so
// concurrent creators each take exactly one step.
bool creation_fails(int kind) {
    g_created[kind].fetch_add(1, std::memory_order_relaxed);
    long left = g_failIn[kind].load();
    while (left > 0) {
        if (g_failIn[kind].compare_exchange_weak(left, left - 1)) return left == 1;
    }
    return false;
}

// Each flag is on when either its control function or its environment variable sets it.
BootControls boot_controls() {
    BootControls c;
    std::lock_guard<std::mutex> g(g_ctlMu);
    c.failBoot = g_failBoot || env_on("VXSTANDIN_FAIL_BOOT");
    c.noNls = g_noNls || env_on("VXSTANDIN_NO_NLS");
    c.noBootThread = g_noBootThread || env_on("VXSTANDIN_NO_BOOTTHREAD");
    c.noLog4qor = g_noLog4qor || env_on("VXSTANDIN_NO_LOG4QOR");
    return c;
}

// The name set by vxstandin_refuse_extension is checked first, then VXSTANDIN_REFUSE_EXT. An empty
// variable, or one set to "0", refuses nothing.
bool extension_refused(const std::string& name) {
    std::lock_guard<std::mutex> g(g_ctlMu);
    if (!g_refused.empty() && g_refused == name) return true;
    const char* v = getenv("VXSTANDIN_REFUSE_EXT");
    return v && *v && strcmp(v, "0") != 0 && name == v;
}

VXIOh default_store_override() {
    std::lock_guard<std::mutex> g(g_ctlMu);
    return g_defaultStore;
}

// The hook and its context are copied under the lock but called outside it, so a hook can call the
// control functions without deadlocking. Returns true only when a hook is set and returns nonzero.
bool configure_hook(uint32_t code, void* context, VXFlags flags, VXStatus* answer) {
    vxstandin_configure_hook hook;
    void* ctx;
    {
        std::lock_guard<std::mutex> g(g_ctlMu);
        hook = g_hook;
        ctx = g_hookCtx;
    }
    return hook && hook(ctx, code, context, flags, answer) != 0;
}

void clock_notify(SKZ_GLOBAL_S*, VXHndlp, int64_t seconds) {
    g_clockLast.store(seconds);
    g_clockCount.fetch_add(1);
}

void boot_counted() { g_boots.fetch_add(1); }

// Called by nameExists and nameGet (mk_names.cpp).
void name_asked(const VXChar* name, VXStrSize nameL) {
    // A null or empty name is counted under the empty key.
    std::string n = name && nameL > 0 ? text_to_utf8(name, size_t(nameL)) : std::string();
    std::lock_guard<std::mutex> g(g_ctlMu);
    g_nameAsks[n]++;
    g_nameAsksTotal++;
}

// Returns a heap copy, turning null into an empty name. The destroy functions in this kernel
// release it with free.
char* dup_name(const char* name) { return strdup(name ? name : ""); }

}  // namespace mk

using namespace mk;

extern "C" {

// Disarms pending failures and clears every setting and the name-ask counts. The live, created,
// boot and clock counters are left as they are.
VX_EXPORT void vxstandin_reset(void) {
    for (auto& f : g_failIn) f.store(0);
    std::lock_guard<std::mutex> g(g_ctlMu);
    g_failBoot = g_noNls = g_noBootThread = g_noLog4qor = false;
    g_refused.clear();
    g_defaultStore = nullptr;
    g_hook = nullptr;
    g_hookCtx = nullptr;
    g_nameAsks.clear();
    g_nameAsksTotal = 0;
}

// A non-positive n disarms the countdown, and out-of-range kinds are ignored.
VX_EXPORT void vxstandin_fail_nth(int kind, long n) {
    if (kind < 0 || kind >= VXSI_KIND_COUNT) return;
    g_failIn[kind].store(n > 0 ? n : 0);
}

VX_EXPORT long vxstandin_created(int kind) {
    return (kind < 0 || kind >= VXSI_KIND_COUNT) ? 0 : g_created[kind].load();
}

VX_EXPORT long vxstandin_live(int kind) {
    return (kind < 0 || kind >= VXSI_KIND_COUNT) ? 0 : g_live[kind].load();
}

VX_EXPORT long vxstandin_live_total(void) {
    long t = 0;
    for (auto& l : g_live) t += l.load();
    return t;
}

VX_EXPORT const char* vxstandin_kind_name(int kind) {
    return (kind < 0 || kind >= VXSI_KIND_COUNT) ? "?" : kKindNames[kind];
}

VX_EXPORT void vxstandin_refuse_extension(const char* name) {
    std::lock_guard<std::mutex> g(g_ctlMu);
    g_refused = name ? name : "";
}

VX_EXPORT void vxstandin_fail_boot(int on) {
    std::lock_guard<std::mutex> g(g_ctlMu);
    g_failBoot = on != 0;
}

VX_EXPORT void vxstandin_no_nls(int on) {
    std::lock_guard<std::mutex> g(g_ctlMu);
    g_noNls = on != 0;
}

VX_EXPORT void vxstandin_no_bootthread(int on) {
    std::lock_guard<std::mutex> g(g_ctlMu);
    g_noBootThread = on != 0;
}

VX_EXPORT void vxstandin_no_log4qor(int on) {
    std::lock_guard<std::mutex> g(g_ctlMu);
    g_noLog4qor = on != 0;
}

VX_EXPORT long vxstandin_boot_count(void) { return g_boots.load(); }

VX_EXPORT void vxstandin_set_default_store(VXIOh io) {
    std::lock_guard<std::mutex> g(g_ctlMu);
    g_defaultStore = io;
}

VX_EXPORT void vxstandin_set_configure_hook(vxstandin_configure_hook hook, void* ctx) {
    std::lock_guard<std::mutex> g(g_ctlMu);
    g_hook = hook;
    g_hookCtx = ctx;
}

// A null name returns the total number of asks over all names.
VX_EXPORT long vxstandin_name_asks(const char* name) {
    std::lock_guard<std::mutex> g(g_ctlMu);
    if (!name) return g_nameAsksTotal;
    auto it = g_nameAsks.find(name);
    return it == g_nameAsks.end() ? 0 : it->second;
}

// lastSeconds receives the value from the most recent clock_notify call, and the number of such
// calls is returned.
VX_EXPORT long vxstandin_clock_notifications(int64_t* lastSeconds) {
    if (lastSeconds) *lastSeconds = g_clockLast.load();
    return g_clockCount.load();
}

}  // extern "C"
