/* Test controls of the stand-in runtime kernel (vxmk.so / vxmkd.so).
 *
 * Tests reach these through dlsym on the kernel image (vxstandin_bind below
 * fills a table in one call); nothing links against the kernel.
 *
 * Controls set here stay until vxstandin_reset(). The boot also reads:
 *   VXSTANDIN_FAIL_BOOT=1      the boot entry fails (pushes nothing, takes nothing)
 *   VXSTANDIN_NO_NLS=1         boot without loading the "vxnls" extension
 *   VXSTANDIN_NO_BOOTTHREAD=1  the booting thread does not become a kernel thread
 *   VXSTANDIN_NO_LOG4QOR=1     boot without loading the logging framework "log4qor"
 *   VXSTANDIN_REFUSE_EXT=name  loadExtension refuses that extension name
 * A value of "" or "0" counts as unset.
 *
 * Live-object counters count what the kernel made and has not yet released,
 * per kind, process-wide. After a kernel shut-down every counter is 0 unless
 * something the kernel handed out was never released by its owner.
 *
 * Behaviour of the kernel that callers may rely on beyond vx/vxkernel.h:
 *  - Formatting into a caller's buffer never writes past it. A text that does
 *    not fit is cut to the buffer and answers VXSTS_TEXT_TOO_LONG with the
 *    full length in *cnvL; a text that fits is followed by a zero character
 *    when there is room for one.
 *  - %p prints lower-case hexadecimal digits without a "0x" prefix.
 *  - %hs and %Us read UTF-8; their precision counts bytes and a character
 *    cut by it is dropped. Invalid bytes print as U+FFFD.
 *  - Widths above 65535 count as 65535; numeric precisions above 4095 as 4095.
 *  - A journal without a store writes where its parent journal writes, else
 *    to the kernel's default device (standard error, UTF-8 lines).
 *  - loadExtension takes names of [A-Za-z0-9_] only and loads the first
 *    <dir>/<name>.so of VX_PATHLIST; a failure writes the Error line of
 *    0x803fc193 to the journal given. vxExtModLoad with vxNoSearch never
 *    uses the loader's search; with vxSearchPathList it takes a file name.
 *  - The name service answers VXSTS_INVALID for a kind other than the one
 *    stored; "OSENV." names hold text only. VXNLS.LYR_SESSION_CEI is preset
 *    (VXNameQorLong, 20).
 *  - xmsPushPool keeps at most 4 pools per thread (more are destroyed) and
 *    refuses a pool it already holds. Plain locks answer VXSTS_INVALID to a
 *    second get by their owner. Tracks refuse a second entry for the same
 *    resource or name (VXTRACK_REPLACE reuses the resource's entry). A wait
 *    for any of no events without a time-out answers VXSTS_INVALID.
 *  - The boot loads the NLS extension "vxnls" (without it, a Warning line
 *    in the kernel journal says so) and then the logging framework
 *    "log4qor" when it is on the path list; `log4qor` stays null without it.
 *  - The shut-down first runs the realDestroy of every extension still
 *    loaded: the framework's (the kernel's reference on it) first, then the
 *    others newest first, NLS and the database extension in its udbCache
 *    last, so that the others can still release the NLS objects and thread
 *    records they hold and wake the threads only they can wake. Then it
 *    sets doneflag on what threadCreate started and joins it, unloads the
 *    extensions' files, releases the thread records no owner released, the
 *    kernel's journal, devices and temporary pools and the records of
 *    morphed threads, and reports on standard error the objects it handed
 *    out that are still live. When a thread does not end within 2 seconds
 *    nothing more is released: the kernel pops its handle, hands back the
 *    image and keeps the image and the extensions' files mapped for that
 *    thread.
 *  - The process-wide mutex and condition variable of events are never
 *    destroyed: a process may exit with kernel threads still waiting.
 */
#ifndef VXMK_VXSTANDIN_H
#define VXMK_VXSTANDIN_H

#include <dlfcn.h>
#include "vx/vx.h"

VX_EXTERN_C_BEGIN

typedef enum vxstandin_kind {
    VXSI_POOL = 0,
    VXSI_BLOCK,     /* pool allocations (memAlloc, and memRealloc when it allocates) */
    VXSI_JOURNAL,
    VXSI_EVENT,
    VXSI_LOCK,
    VXSI_THREAD,    /* threadCreate and morph records */
    VXSI_TRACK,
    VXSI_EXTENSION, /* loaded extension objects (one per name, whatever the references) */
    VXSI_MODULE,
    VXSI_PIPELINE,  /* the kernel's built-in pipelines */
    VXSI_DEVICE,    /* the kernel's devices, recorders included */
    VXSI_KIND_COUNT
} vxstandin_kind;

/* Clears every control below (not the counters). */
VX_EXPORT void vxstandin_reset(void);

/* Counting from this call, the n-th creation of `kind` fails (once);
 * n <= 0 disarms. */
VX_EXPORT void vxstandin_fail_nth(int kind, long n);
/* Creations of `kind` attempted since the process started. */
VX_EXPORT long vxstandin_created(int kind);
/* Live objects of `kind`; vxstandin_live_total sums every kind. */
VX_EXPORT long vxstandin_live(int kind);
VX_EXPORT long vxstandin_live_total(void);
VX_EXPORT const char* vxstandin_kind_name(int kind);

/* loadExtension answers null for this name (null clears). */
VX_EXPORT void vxstandin_refuse_extension(const char* name);
VX_EXPORT void vxstandin_fail_boot(int on);
VX_EXPORT void vxstandin_no_nls(int on);
VX_EXPORT void vxstandin_no_bootthread(int on);
VX_EXPORT void vxstandin_no_log4qor(int on);
/* Boots that handed out a kernel since the process started. */
VX_EXPORT long vxstandin_boot_count(void);

/* Asks of nameExists and nameGet for `name` (UTF-8, exactly as asked:
 * "OSENV.X" for the variable X) since the last vxstandin_reset; null
 * counts the asks of every name. Shows that a setting was not read. */
VX_EXPORT long vxstandin_name_asks(const char* name);

/* A recording device: writeLine keeps each line (as UTF-8) with its
 * severity; write keeps the bytes as one line of severity VXSeverityNull.
 * Release it with VX_DESTROY. Works without a booted kernel. */
VX_EXPORT VXIOh vxstandin_recorder_create(const char* name);
VX_EXPORT size_t vxstandin_recorder_count(VXIOh io);
/* Copies line i (NUL-terminated, cut to bufL - 1 bytes) and stores its
 * severity; answers the line's full byte length, -1 when there is no line i. */
VX_EXPORT long vxstandin_recorder_line(VXIOh io, size_t i, char* buf, size_t bufL, int* severity);
VX_EXPORT void vxstandin_recorder_clear(VXIOh io);

/* Journals without a store write to `io` instead of standard error (null
 * restores standard error). The device stays the caller's. */
VX_EXPORT void vxstandin_set_default_store(VXIOh io);

/* Sees every ConfigureSystem call first. Answering non-zero means "handled":
 * ConfigureSystem then returns *answer without doing anything itself. */
typedef int (*vxstandin_configure_hook)(void* ctx, uint32_t code, void* context, VXFlags flags,
                                        VXStatus* answer);
VX_EXPORT void vxstandin_set_configure_hook(vxstandin_configure_hook hook, void* ctx);

/* Notifications received by the host clock block (sk->skz_global); the
 * seconds of the last one in *lastSeconds when not null. */
VX_EXPORT long vxstandin_clock_notifications(int64_t* lastSeconds);

/* ------------------------------------------------------------ binding */

typedef struct vxstandin_api {
    VXHndlp (*boot)(VXargcT, VXargvT**, char*, VXStrSize*, SKBoot_info*, VXBootCallback, char**, int);
    void (*reset)(void);
    void (*fail_nth)(int, long);
    long (*created)(int);
    long (*live)(int);
    long (*live_total)(void);
    const char* (*kind_name)(int);
    void (*refuse_extension)(const char*);
    void (*fail_boot)(int);
    void (*no_nls)(int);
    void (*no_bootthread)(int);
    void (*no_log4qor)(int);
    long (*boot_count)(void);
    VXIOh (*recorder_create)(const char*);
    size_t (*recorder_count)(VXIOh);
    long (*recorder_line)(VXIOh, size_t, char*, size_t, int*);
    void (*recorder_clear)(VXIOh);
    void (*set_default_store)(VXIOh);
    void (*set_configure_hook)(vxstandin_configure_hook, void*);
    long (*clock_notifications)(int64_t*);
    long (*name_asks)(const char*);
} vxstandin_api;

/* Fills *api from a dlopen handle of the kernel image; 0 when every entry
 * was found. */
static inline int vxstandin_bind(void* image, vxstandin_api* api) {
    int missing = 0;
#define VXSI_BIND(field, sym)                                 \
    do {                                                      \
        void* p_ = dlsym(image, sym);                         \
        if (!p_) missing++;                                   \
        *(void**)(&api->field) = p_;                          \
    } while (0)
    VXSI_BIND(boot, VXBOOT_ENTRY_NAME);
    VXSI_BIND(reset, "vxstandin_reset");
    VXSI_BIND(fail_nth, "vxstandin_fail_nth");
    VXSI_BIND(created, "vxstandin_created");
    VXSI_BIND(live, "vxstandin_live");
    VXSI_BIND(live_total, "vxstandin_live_total");
    VXSI_BIND(kind_name, "vxstandin_kind_name");
    VXSI_BIND(refuse_extension, "vxstandin_refuse_extension");
    VXSI_BIND(fail_boot, "vxstandin_fail_boot");
    VXSI_BIND(no_nls, "vxstandin_no_nls");
    VXSI_BIND(no_bootthread, "vxstandin_no_bootthread");
    VXSI_BIND(no_log4qor, "vxstandin_no_log4qor");
    VXSI_BIND(boot_count, "vxstandin_boot_count");
    VXSI_BIND(recorder_create, "vxstandin_recorder_create");
    VXSI_BIND(recorder_count, "vxstandin_recorder_count");
    VXSI_BIND(recorder_line, "vxstandin_recorder_line");
    VXSI_BIND(recorder_clear, "vxstandin_recorder_clear");
    VXSI_BIND(set_default_store, "vxstandin_set_default_store");
    VXSI_BIND(set_configure_hook, "vxstandin_set_configure_hook");
    VXSI_BIND(clock_notifications, "vxstandin_clock_notifications");
    VXSI_BIND(name_asks, "vxstandin_name_asks");
#undef VXSI_BIND
    return missing;
}

VX_EXTERN_C_END

#endif
