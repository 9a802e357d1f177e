// The boot entry "vxBoot6" and the shut-down (sk->new_destroy).
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mk.h"

namespace mk {

Kernel* g_kernel = nullptr;

namespace {

std::mutex g_bootMu;  // one boot or shut-down at a time

// The caller's failure buffer: the whole text when it fits, else its first
// *errMsgL - 1 bytes; *errMsgL receives the length stored.
void copy_error(char* errMsg, VXStrSize* errMsgL, const char* text) {
    if (!errMsg || !errMsgL) return;
    size_t n = strlen(text);
    if (*errMsgL >= VXStrSize(n + 1)) {
        memcpy(errMsg, text, n + 1);
        *errMsgL = VXStrSize(n);
    } else if (*errMsgL >= 1) {
        size_t m = size_t(*errMsgL - 1);
        memcpy(errMsg, text, m);
        errMsg[m] = 0;
        *errMsgL = VXStrSize(m);
    } else {
        *errMsgL = 0;
    }
}

void set_pipelines(Kernel* k, VXNLSPipelineh from, VXNLSPipelineh to) {
    k->kiv.fromVXChar = from;
    k->kiv.toVXChar = to;
    k->nlsGlobal.vxcharToUtf8 = from;
    k->nlsGlobal.utf8ToVxchar = to;
    k->nlsGlobal.vxcharToNative[0] = from;  // the native encoding here is UTF-8
    k->nlsGlobal.nativeToVxchar[0] = to;
    k->pipelines = {from, to};
}

void destroy_pipelines(Kernel* k) {
    for (VXNLSPipelineh p : k->pipelines)
        if (p) VX_DESTROY(p);
    k->pipelines.clear();
    k->kiv = VXKIV_DATA_S{};
    VXLocaleh keep = k->nlsGlobal.defaultLocale;
    k->nlsGlobal = SKNLS_GLOBAL_S{};
    k->nlsGlobal.defaultLocale = keep;
}

// The NLS extension and its standard pipelines; false (with nothing kept)
// when it is absent, refused or cannot make them.
bool setup_nls(Kernel* k) {
    static const VXChar name[] = {'v', 'x', 'n', 'l', 's'};
    VX_EXT_S* e = load_extension(&k->h, name, 5, nullptr);
    if (!e) return false;
    VXNLS_EXT_S* nls = reinterpret_cast<VXNLS_EXT_S*>(e);
    VXNLSPipelineh from = nls->pipelineFromVXChar ? nls->pipelineFromVXChar(nls, U_UTF8_CE, nullptr, k->h.vxjnl) : nullptr;
    VXNLSPipelineh to = nls->pipelineToVXChar ? nls->pipelineToVXChar(nls, U_UTF8_CE, nullptr, k->h.vxjnl) : nullptr;
    if (!from || !to) {
        if (from) VX_DESTROY(from);
        if (to) VX_DESTROY(to);
        jnl_printf(k->h.vxjnl, VXSeverityWarning,
                   "The NLS extension gave no standard pipelines; the kernel runs without it.");
        VX_DESTROY(e);
        return false;
    }
    k->nlsExt = e;
    k->h.vxnls = nls;
    set_pipelines(k, from, to);
    k->nlsGlobal.defaultLocale = nls->defaultLocale ? nls->defaultLocale(nls) : nullptr;
    return true;
}

// The logging framework, when its image is on the search path. Without it
// the handle's `log4qor` stays null, which callers test.
void setup_log4qor(Kernel* k) {
    static const VXChar name[] = {'l', 'o', 'g', '4', 'q', 'o', 'r'};
    VX_EXT_S* e = load_extension(&k->h, name, 7, nullptr);
    if (!e) return;
    k->log4qorExt = e;
    k->h.log4qor = reinterpret_cast<struct Log4Qor_S*>(e);
}

bool setup_builtin(Kernel* k) {
    VXNLSPipelineh from = builtin_pipeline_create(false);
    VXNLSPipelineh to = builtin_pipeline_create(true);
    if (!from || !to) {
        if (from) VX_DESTROY(from);
        if (to) VX_DESTROY(to);
        return false;
    }
    set_pipelines(k, from, to);
    return true;
}

void release_temp_pools(Kernel* k) {
    std::map<pthread_t, std::vector<VXPoolh>> pools;
    {
        std::lock_guard<std::mutex> g(k->mu);
        pools.swap(k->tempPools);
    }
    for (auto& e : pools)
        for (VXPoolh p : e.second) VX_DESTROY(p);
}

// Releases everything the kernel owns; also unwinds a half-built kernel.
// False when a thread made by threadCreate did not end: everything such a
// thread may still use then stays, the extensions' code included.
bool teardown(Kernel* k) {
    {
        std::lock_guard<std::recursive_mutex> g(k->extMu);
        k->closing = true;
    }
    // The extensions' realDestroy first: it is the only thing that can wake
    // a thread an extension keeps waiting (a listen thread, a key watch),
    // and it releases what the extension acquired, NLS pipelines and kernel
    // threads among it. The framework goes first, so that it drops its
    // appenders before the extensions that made them; then the others,
    // newest first. NLS stays to the end with the extension it caches,
    // which it releases itself although that one was loaded after it.
    if (k->log4qorExt) VX_DESTROY(k->log4qorExt);
    k->log4qorExt = nullptr;
    k->h.log4qor = nullptr;
    VXNLS_EXT_S* nls = k->h.vxnls;
    extensions_release_all(k, k->nlsExt, nls ? __atomic_load_n(&nls->udbCache, __ATOMIC_ACQUIRE) : nullptr);
    destroy_pipelines(k);
    k->nlsGlobal.defaultLocale = nullptr;
    k->h.vxnls = nullptr;
    if (k->nlsExt) VX_DESTROY(k->nlsExt);
    k->nlsExt = nullptr;
    extensions_release_all(k);  // what was held besides the kernel's references
    // Then the threads; their code may be an extension's, so the files go
    // only once they all ended, and stay mapped for good when one did not.
    if (!threads_join_created(k)) return false;
    extensions_unload_deferred(k);
    threads_release_created(k);
    release_temp_pools(k);
    if (k->h.vxjnl) VX_DESTROY(k->h.vxjnl);
    k->h.vxjnl = nullptr;
    if (k->stderrDevice) VX_DESTROY(k->stderrDevice);
    k->stderrDevice = nullptr;
    k->sk.bootthread = nullptr;
    threads_release_morphed(k);
    k->names.clear();
    vxzBootInfoFree(k->bootOptions);
    k->bootOptions = nullptr;
    return true;
}

// Keeps this image mapped for good: a thread that outlived the shut-down
// still runs its code after the caller unloads it.
void pin_image() {
    Dl_info di;
    if (dladdr(reinterpret_cast<void*>(&pin_image), &di) && di.dli_fname)
        dlopen(di.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// Objects the kernel handed out that their owners never released.
void report_leftovers() {
    std::string s;
    for (int kind = 0; kind < VXSI_KIND_COUNT; ++kind) {
        long n = vxstandin_live(kind);
        if (!n) continue;
        char part[64];
        snprintf(part, sizeof part, "%s%s %ld", s.empty() ? "" : ", ", vxstandin_kind_name(kind), n);
        s += part;
    }
    if (!s.empty()) fprintf(stderr, "vxmk: shut down with live objects: %s\n", s.c_str());
}

VXStatus new_destroy(VXHndlp h, VXBootCallback cb, void** slot) {
    std::lock_guard<std::mutex> g(g_bootMu);
    Kernel* k = K(h);
    if (!k) return VXSTS_INVALID;
    bool ended = teardown(k);
    if (!ended) pin_image();
    report_leftovers();
    if (cb) cb(nullptr);
    if (slot) *slot = k->image;
    g_kernel = nullptr;
    if (ended) {
        k->h.eyecatcher = 0;
        delete k;
    }  // else a running thread still uses the kernel's state: it stays
    return VX_OK;
}

void fill_handle(Kernel* k) {
    VX_HNDL_S& h = k->h;
    h.eyecatcher = VX_EYECATCHER;
    h.version = VX_HNDL_VERSION;
    h.poolCreate = pool_create;
    h.jnlCreate = jnl_create;
    h.eventCreate = event_create;
    h.lockCreate = lock_create;
    h.threadCreate = thread_create;
    h.trackCreate = track_create;
    h.loadExtension = load_extension;
    h.vxExtModLoad = module_load;
    h.morph = thread_morph;
    h.callmorphed = call_morphed;
    h.threadGetHandle = thread_get_handle;
    h.nameExists = name_exists;
    h.nameGet = name_get;
    h.nameSet = name_set;
    h.getuuid = get_uuid;
    h.xmsPushPool = temp_push;
    h.xmsPopPool = temp_pop;
    h.vxmGenericRlse = generic_release;
    h.ConfigureSystem = configure_system;
    h.msgRegister = msg_register;
    h.vxkivdata = &k->kiv;
    h.sknls_global = &k->nlsGlobal;
    h.sk = &k->sk;
    k->sk.new_destroy = new_destroy;
    fill_stubs(&k->sk.skCommon.skzStubs);
    k->clock.clockNotify = clock_notify;
    k->sk.skz_global = &k->clock;
    // the session encoding (UTF-8), which the formatter saves and restores
    static const VXChar cei[] = {'V', 'X', 'N', 'L', 'S', '.', 'L', 'Y', 'R', '_', 'S',
                                 'E', 'S', 'S', 'I', 'O', 'N', '_', 'C', 'E', 'I'};
    int64_t utf8 = U_UTF8_CE;
    k->names[Text(cei, cei + sizeof cei / sizeof cei[0])] =
        NameValue{VXNameQorLong, std::string(reinterpret_cast<const char*>(&utf8), sizeof utf8)};
}

}  // namespace

}  // namespace mk

using namespace mk;

// Option words and program words carry nothing this kernel uses.
extern "C" VX_EXPORT VXHndlp vxBoot6(VXargcT, VXargvT**, char* errMsg, VXStrSize* errMsgL, SKBoot_info* info,
                                     VXBootCallback manager, char**, int) {
    BootControls c = boot_controls();
    std::lock_guard<std::mutex> g(g_bootMu);
    if (c.failBoot) {
        copy_error(errMsg, errMsgL, "vxmk: the boot was refused (VXSTANDIN_FAIL_BOOT)");
        return nullptr;
    }
    if (g_kernel) {
        copy_error(errMsg, errMsgL, "vxmk: a kernel is already running in this process");
        return nullptr;
    }
    Kernel* k = new Kernel;
    g_kernel = k;
    fill_handle(k);
    const char* fail = nullptr;
    if (!threads_start(k))
        fail = "vxmk: cannot make the thread key";
    else if (!(k->stderrDevice = stderr_device_create()))
        fail = "vxmk: cannot make the default device";
    else if (!(k->h.vxjnl = jnl_create(&k->h, nullptr, nullptr, "vxmk journal")))
        fail = "vxmk: cannot make the kernel journal";
    else if (!(!c.noNls && setup_nls(k)) && !setup_builtin(k))
        fail = "vxmk: cannot make the standard pipelines";
    else if (!c.noBootThread && !(k->sk.bootthread = boot_thread_morph(k)))
        fail = "vxmk: cannot make the boot thread";
    if (!fail && !k->h.vxnls)
        // said at once: NLS calls fail later, far from the cause
        jnl_printf(k->h.vxjnl, VXSeverityWarning,
                   "The kernel runs without its NLS extension: locales, case mapping and "
                   "character classes are not available.");
    if (!fail && !c.noLog4qor) setup_log4qor(k);
    if (fail) {
        bool ended = teardown(k);
        g_kernel = nullptr;
        if (ended) delete k;
        copy_error(errMsg, errMsgL, fail);
        return nullptr;
    }
    if (info) {
        k->image = info->handle;
        k->bootOptions = info->boot_options;
    }
    boot_counted();
    if (manager) manager(&k->h);
    return &k->h;
}
