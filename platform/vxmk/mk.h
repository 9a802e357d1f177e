// Internals of the stand-in runtime kernel. One kernel per process at a
// time; its state hangs off the handle (struct Kernel) and `g_kernel`.
#pragma once

#include <pthread.h>
#include <stdarg.h>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vx/vx.h"
#include "vxstandin.h"

#ifndef VXMK_DEBUG
#define VXMK_DEBUG 0
#endif

// LeakSanitizer's, when the process has it
extern "C" void __lsan_ignore_object(const void* p) __attribute__((weak));

namespace mk {

using Text = std::vector<VXChar>;

// An object made once per process and never destroyed (see mk_sync.cpp):
// when the image is unloaded it is unreachable on purpose, so the leak
// checker is told not to count it or what it holds.
template <class T>
T* immortal(T* p) {
    if (__lsan_ignore_object) __lsan_ignore_object(p);
    return p;
}

// ------------------------------------------------------------ object magic
// Every object keeps a private magic word beside the public eye-catcher so
// that an operation can tell its own objects from foreign or released ones.
enum Magic : uint32_t {
    kPoolMagic = 0x504f4f4cu,
    kBlockMagic = 0x424c4b21u,
    kLockMagic = 0x4c4f434bu,
    kEventMagic = 0x4556454eu,
    kThreadMagic = 0x54485244u,
    kTrackMagic = 0x5452434bu,
    kJnlMagic = 0x4a4e4c21u,
    kDeviceMagic = 0x44455649u,
    kModuleMagic = 0x4d4f4455u,
    kPipeMagic = 0x50495045u,
};

// Reports a misused object. The debug kernel stops the process; the normal
// one lets the operation answer VXSTS_INVALID.
void misuse(const char* what, const void* obj);
inline bool valid(const void* obj, uint32_t have, uint32_t want, const char* what) {
    if (obj && have == want) return true;
    misuse(what, obj);
    return false;
}
// Clears an object's magic word just before its memory is released. The
// store is volatile so that the compiler keeps it although the memory dies
// next: a later use of the stale object is then caught as misuse (unless
// the memory was handed out again meanwhile).
inline void forget(uint32_t& magic) { *static_cast<volatile uint32_t*>(&magic) = 0; }

// ------------------------------------------------- test controls, counters
void live_add(int kind, long delta);
// Counts one creation of `kind`; true when an armed failure hits it.
bool creation_fails(int kind);
struct BootControls {
    bool failBoot = false, noNls = false, noBootThread = false, noLog4qor = false;
};
// Counts one boot that handed out a kernel.
void boot_counted();
BootControls boot_controls();
bool extension_refused(const std::string& name);
VXIOh default_store_override();
bool configure_hook(uint32_t code, void* context, VXFlags flags, VXStatus* answer);
void clock_notify(SKZ_GLOBAL_S* block, VXHndlp h, int64_t seconds);

// a copy of a narrow name in the heap ("" for null); free with free()
char* dup_name(const char* name);

// ------------------------------------------------------------------- text
// Decodes one UTF-8 character from s[0..n); *used gets the bytes taken
// (at least 1). *bad is set for invalid input, which decodes as U+FFFD;
// *incomplete is set when the input ends inside a valid prefix.
VXChar utf8_decode(const uint8_t* s, size_t n, size_t* used, bool* bad, bool* incomplete);
void utf8_to_text(const char* s, size_t n, Text& out);
void text_to_utf8(const VXChar* s, size_t n, std::string& out);
std::string text_to_utf8(const VXChar* s, size_t n);

VXNLSPipelineh builtin_pipeline_create(bool toVXChar);

// ------------------------------------------------------------- formatting
// Output of the format engine: a caller's buffer (never overrun) or a
// growing vector. `len` counts every character produced.
struct Sink {
    VXChar* buf = nullptr;
    size_t cap = 0;
    size_t len = 0;
    Text* grow = nullptr;
    void put(VXChar c) {
        if (grow)
            grow->push_back(c);
        else if (len < cap)
            buf[len] = c;
        len++;
    }
};

void format_text(Sink& out, const VXChar* fmt, VXStrSize fmtL, va_list* ap);
void format_narrow(Sink& out, const char* fmt, va_list* ap);
void format_narrowf(Sink& out, const char* fmt, ...);
// The catalogue text of `status` rendered with its arguments.
void format_status(Sink& out, VXStatus status, va_list* ap);
const char* catalogue_text(VXStatus status);  // null when unknown
// Adds a library's rows (vxmsgcat.h); the handle's msgRegister.
VXStatus catalogue_add(const VXMsgCatalogue* cat);
VXStatus msg_register(VXHndlp h, const VXMsgCatalogue* cat);

// Ends a rendering into a caller's buffer: the status and *cnvL.
VXStatus finish_buffer(const Sink& s, VXStrSize* cnvL);
// Checks a caller's buffer and prepares a sink for it.
bool open_buffer(Sink& s, VXChar* buf, VXStrSize bufL);

// ------------------------------------------------------------------ pools
VXPoolh pool_create(VXHndlp h, const VXPoolCreateParms_S* parms, VXJnlh jnl, const char* name);
VXStatus generic_release(void* mem);
bool is_pool(VXPoolh pool);

// ------------------------------------------------- locks, events, threads
VXLockh lock_create(VXHndlp h, const VXLockCreateParms_S* parms, VXJnlh jnl, const char* name);
VXEventh event_create(VXHndlp h, const VXEventCreateParms_S* parms, VXJnlh jnl, const char* name);
VXThreadh thread_create(VXHndlp h, const VXThreadCreateParms_S* parms, VXJnlh jnl, const char* name);
VXThreadh thread_morph(VXHndlp h, const VXMorphParms_S* parms, VXJnlh jnl, const char* name);
VXStatus call_morphed(VXHndlp h, VXMorphedWorker worker, void* block, VXStatus* status, VXFlags flags,
                      VXJnlh jnl);
VXThreadh thread_get_handle(VXHndlp h);
bool threads_start(struct Kernel* k);
VXThreadh boot_thread_morph(struct Kernel* k);
// Shut-down, first step: asks what threadCreate started to finish and joins
// it. False when a thread did not end in time (see mk_sync.cpp).
bool threads_join_created(struct Kernel* k);
// Shut-down, after the extensions went: the records no owner released.
void threads_release_created(struct Kernel* k);
void threads_release_morphed(struct Kernel* k);

// ------------------------------------------------------------------ tracks
VXTrackh track_create(VXHndlp h, const VXTrackCreateParms_S* parms, VXJnlh jnl, const char* name);

// ------------------------------------------------------- names and UUIDs
VXBoolean name_exists(VXHndlp h, const VXChar* name, VXStrSize nameL);
VXStatus name_get(VXHndlp h, const VXChar* name, VXStrSize nameL, VXNameKind kind, void* value,
                  VXMemSize* valueL);
VXStatus name_set(VXHndlp h, const VXChar* name, VXStrSize nameL, VXFlags flags, VXNameKind kind,
                  const void* value, VXMemSize valueL, const void* value2, VXMemSize value2L);
VXStatus get_uuid(VXHndlp h, VXUUID* uuid);

// ------------------------------------------------- journals and devices
VXJnlh jnl_create(VXHndlp h, const VXJnlCreateParms_S* parms, VXJnlh parent, const char* name);
VXIOh stderr_device_create();
VXIOh recorder_create(const char* name);
// Writes a narrow-format message to a journal (nothing when jnl is null).
void jnl_printf(VXJnlh jnl, VXSeverity sev, const char* fmt, ...);
void jnl_status(VXJnlh jnl, VXSeverity sev, VXStatus status, ...);
void fill_stubs(SKZStubs_S* stubs);

// ---------------------------------------------- extensions and modules
VX_EXT_S* load_extension(VXHndlp h, const VXChar* name, VXStrSize nameL, VXJnlh jnl);
VXModuleh module_load(VXHndlp h, const VXChar* path, VXStrSize pathL, vxSearchPath_t search, VXJnlh jnl);
// Unloads every extension still loaded but `keep1` and `keep2`, newest load
// first, whatever its references.
void extensions_release_all(struct Kernel* k, const VX_EXT_S* keep1 = nullptr,
                            const VX_EXT_S* keep2 = nullptr);
// Shut-down, last step: unloads the files of the extensions destroyed while
// the kernel was closing.
void extensions_unload_deferred(struct Kernel* k);

// -------------------------------------------------------- host services
VXStatus configure_system(uint32_t code, void* context, VXFlags flags);

// ------------------------------------------------------------- temp pools
VXStatus temp_push(VXHndlp h, VXPoolh pool, VXFlags flags);
VXPoolh temp_pop(VXHndlp h);

// ------------------------------------------------------------- the kernel
struct ExtRec;
struct ThreadRec;

struct NameValue {
    VXNameKind kind;
    std::string bytes;
};

struct Kernel {
    VX_HNDL_S h{};  // first: the handle is the kernel
    SK_HNDL_S sk{};
    SKNLS_GLOBAL_S nlsGlobal{};
    VXKIV_DATA_S kiv{};
    SKZ_GLOBAL_S clock{};

    SKBoot_info* info = nullptr;
    void* image = nullptr;           // the image's dlopen handle, handed back at shut-down
    vxzBootInfo* bootOptions = nullptr;

    VXIOh stderrDevice = nullptr;    // default store of journals
    VX_EXT_S* nlsExt = nullptr;      // the kernel's reference on "vxnls"
    VX_EXT_S* log4qorExt = nullptr;  // the kernel's reference on "log4qor"
    std::vector<VXNLSPipelineh> pipelines;  // the kernel's own, distinct

    std::mutex mu;  // names, temp pools, created threads
    std::map<Text, NameValue> names;
    std::map<pthread_t, std::vector<VXPoolh>> tempPools;

    // threads
    pthread_key_t threadKey{};
    bool threadKeyMade = false;
    std::vector<ThreadRec*> created;  // threadCreate records not yet reaped

    // extensions: load order
    std::recursive_mutex extMu;
    std::vector<ExtRec*> exts;
    bool closing = false;             // shutting down: files are unloaded last
    std::vector<void*> unloadLater;   // their dlopen handles, in destroy order
};

extern Kernel* g_kernel;
// The kernel behind a handle; null for anything but the live kernel's.
inline Kernel* K(VXHndlp h) { return (g_kernel && h == &g_kernel->h) ? g_kernel : nullptr; }
// The default device of journals without a store.
VXIOh default_device();

}  // namespace mk
