/* The runtime kernel's handle and object tables.
 *
 * Conventions decided here, once, for every library of the tree:
 *  - Every object begins with VX_GENERIC_S; VX_DESTROY(obj) releases it.
 *  - Creators take (handle, parameter block or null, journal or null, narrow
 *    name or null) and return the new object or null. A null parameter block
 *    means all-zero parameters.
 *  - Names of the name service are VXChar texts with a length in characters;
 *    value sizes are byte counts, in/out: on entry the buffer size, on return
 *    the size of the value (also when the buffer is too small, with
 *    VXSTS_NAME_BUFFER_SMALL). The name "OSENV.X" stands for the environment
 *    variable X; its value is VXChar text.
 *  - Time-outs of thread waits are milliseconds; 0 waits until satisfied. A
 *    wait on no events with `all` true and a time-out of 1 is a short sleep.
 */
#ifndef VX_VXKERNEL_H
#define VX_VXKERNEL_H

#include <stdarg.h>
#include "vxtypes.h"
#include "vxstatus.h"
#include "vxmsgcat.h"

VX_EXTERN_C_BEGIN

typedef struct VX_POOL_S VX_POOL_S;
typedef VX_POOL_S* VXPoolh;
typedef struct VX_LOCK_S VX_LOCK_S;
typedef VX_LOCK_S* VXLockh;
typedef struct VX_EVENT_S VX_EVENT_S;
typedef VX_EVENT_S* VXEventh;
typedef struct VX_THREAD_S VX_THREAD_S;
typedef VX_THREAD_S* VXThreadh;
typedef struct VX_TRAK_S VX_TRAK_S;
typedef VX_TRAK_S* VXTrackh;
typedef struct VX_JNL_S VX_JNL_S;
typedef VX_JNL_S* VXJnlh;
typedef struct VX_IO_S VX_IO_S;
typedef VX_IO_S* VXIOh;
typedef struct VX_MODULE_S VX_MODULE_S;
typedef VX_MODULE_S* VXModuleh;

struct VXNLS_EXT_S;
struct VXNLS_LOCALE_S;
typedef struct VXNLS_LOCALE_S* VXLocaleh;
struct VXNLS_PIPELINE_S;
struct VXKIV_DATA_S;
struct SK_HNDL_S;
struct SKNLS_GLOBAL_S;
struct Log4Qor_S; /* the logging framework's table, declared with it */

/* ---------------------------------------------------------------- pools */

#define VXM_ZERO_FILL 0x80000000u    /* memAlloc/memRealloc: zero-filled memory */
#define VXM_KEEP_ADDRESS 0x00040000u /* memRealloc: a shrinking block keeps its address */

typedef struct VX_POOL_INFO_S {
    VXMemSize total_size;        /* bytes handed out and still held */
    VXMemSize bytes_free;        /* bytes reserved but not handed out */
    VXMemSize number_containers; /* live blocks */
} VX_POOL_INFO_S;

typedef struct VXPoolCreateParms_S {
    VXFlags flags;
    VXMemSize initial;
    void* numaNode;
} VXPoolCreateParms_S;

struct VX_POOL_S {
    VX_GENERIC_S hdr; /* hdr.name: the pool's name */
    void* (*memAlloc)(VXPoolh pool, VXMemSize size, VXFlags flags);
    VXStatus (*memFree)(VXPoolh pool, void* mem);
    void* (*memRealloc)(VXPoolh pool, void* mem, VXMemSize size, VXFlags flags);
    VXStatus (*poolReset)(VXPoolh pool);
    VXStatus (*poolInfo)(VXPoolh pool, VX_POOL_INFO_S* info);
};

/* ---------------------------------------------------------------- locks */

typedef struct VXLockCreateParms_S {
    VXBoolean ownIt; /* taken by the creator on return */
    VXBoolean rw;    /* read-write lock */
} VXLockCreateParms_S;

struct VX_LOCK_S {
    VX_GENERIC_S hdr;
    /* write 1 = exclusive, 0 = shared (read-write locks; a plain lock is
     * always exclusive). wait 0 = try: VXSTS_TIMEOUT when not available.
     * Read-write locks prefer writers: once a writer waits, new readers
     * wait behind it, so a thread must not take a read lock it holds. */
    VXStatus (*get)(VXLockh lock, VXBoolean write, VXBoolean wait);
    VXStatus (*release)(VXLockh lock);
};

/* --------------------------------------------------------------- events */

typedef struct VXEventCreateParms_S {
    VXBoolean postIt;   /* created posted */
    void* foreignEvent; /* reserved: an outside event to wrap */
    VXFlags flags;
    uint32_t reserved;
} VXEventCreateParms_S;

struct VX_EVENT_S {
    VX_GENERIC_S hdr;
    VXStatus (*post)(VXEventh ev, VXStatus status);
    VXStatus (*clear)(VXEventh ev);
    /* true when posted; *status (when not null) receives the posted status */
    VXBoolean (*test)(VXEventh ev, VXStatus* status);
};

/* -------------------------------------------------------------- threads */

typedef VXStatus (*VXThreadMain)(VXMemPtr parms);

/* A flag bit that callers pass in VXThreadCreateParms_S.flags. The kernel
 * accepts it and gives it no meaning: every thread made by threadCreate
 * stays joinable and its record is released by its owner. */
#define VXTHREAD_FLAG_HIGH 0x80000000u

typedef struct VXThreadCreateParms_S {
    VXThreadMain main;
    VXMemPtr parms;
    VXEventh exitE; /* posted with main's result when the thread ends */
    VXFlags flags;
    VXMemSize stackSize; /* 0: the system's default */
} VXThreadCreateParms_S;

typedef struct VXMorphParms_S {
    VXFlags flags;
    VXMemSize stackSize;
} VXMorphParms_S;

struct VX_THREAD_S {
    VX_GENERIC_S hdr; /* hdr.name: the thread's name */
    /* Waits for any (all 0) or every (all 1) of count events. *index (when
     * not null) receives the index of the posted event that ended an "any"
     * wait. time in ms, 0 = no limit. 0 when satisfied, VXSTS_TIMEOUT on
     * time-out. */
    VXStatus (*wait)(VXThreadh thread, size_t count, const VXEventh* events, size_t* index,
                     VXBoolean all, uint32_t time);
    VXStatus (*done)(VXThreadh thread, VXFlags flags, void* reserved);
    /* 1 once done() marked the thread; the kernel stores it atomically, so
     * read it with an atomic load: __atomic_load_n(&t->doneflag,
     * __ATOMIC_ACQUIRE) */
    volatile int doneflag;
};

/* A worker run by callmorphed: it leaves its result in its block; its
 * return value goes to callmorphed's status word. */
typedef VXStatus (*VXMorphedWorker)(void* block);

/* --------------------------------------------------------------- tracks */

typedef struct VX_RESDEF_S VX_RESDEF_S;
struct VX_RESDEF_S {
    void* resource;
    uint64_t id;
    const void* name; /* the track's own copy */
    VXMemSize nameLen;
};

typedef VXStatus (*VXTrackFreeCB)(VXTrackh track, VX_RESDEF_S* entry);

/* insert flag: when the resource already has an entry, that entry is
 * reused instead of refused: it takes the new name, keeps its place and
 * its id, and is returned; the free callback is not called. */
#define VXTRACK_REPLACE 0x200000u

#define VXRA_Default 0

typedef struct VXTrackCreateParms_S {
    uint32_t alg;
    uint32_t keyRsv;
    uint32_t resT;
    VXFlags flags;
} VXTrackCreateParms_S;

struct VX_TRAK_S {
    VX_GENERIC_S hdr;
    VXStatus (*install)(VXTrackh track, VXFlags flags, VXTrackFreeCB freeCB);
    VX_RESDEF_S* (*insert)(VXTrackh track, VXFlags flags, void* reserved1, void* resource,
                           void* reserved2, const void* name, VXMemSize nameLen, VXStatus* status);
    VX_RESDEF_S* (*find)(VXTrackh track, VXFlags flags, void* reserved, const void* resource);
    VX_RESDEF_S* (*findName)(VXTrackh track, VXFlags flags, void* reserved, const void* name,
                             VXMemSize nameLen);
    /* The entry after `previous` (null: the first), null at the end: each
     * entry once, in an order the track chooses, not necessarily the order
     * of insertion. */
    VX_RESDEF_S* (*next)(VXTrackh track, VXFlags flags, void* reserved, VX_RESDEF_S* previous);
    VXStatus (*release)(VXTrackh track, VXFlags flags, VX_RESDEF_S* entry);
    VXStatus (*resourceCount)(VXTrackh track, VXFlags flags, VXMemSize* count, void* reserved);
};

/* ------------------------------------------------------------ I/O device */

struct VX_IO_S {
    VX_GENERIC_S hdr;
    VXStatus (*read)(VXIOh io, void* buf, VXMemSize bufL, VXMemSize* readL);
    VXStatus (*readLine)(VXIOh io, VXChar* line, VXStrSize lineL, VXStrSize* readL);
    VXStatus (*write)(VXIOh io, const void* buf, VXMemSize bufL);
    VXStatus (*writeLine)(VXIOh io, const VXChar* line, VXStrSize lineL, VXSeverity severity);
    VXStatus (*flush)(VXIOh io);
    NLScei (*getEnc)(VXIOh io);
    VXStatus (*setEnc)(VXIOh io, NLScei enc);
    VXStatus (*getNewLine)(VXIOh io, VXChar* nl, VXStrSize* nlL);
    void* reserved[4];
    VXFlags internalFlags;
};

/* -------------------------------------------------------------- journals */

typedef struct VXJnlCreateParms_S {
    VXIOh store;       /* device that receives the rendered lines */
    VXLocaleh locale;  /* locale of the rendering; null: the kernel's default */
    VXFlags flags;
    VXSeverity minSeverity; /* lines below it are dropped; 0 keeps all */
} VXJnlCreateParms_S;

/* Message formats are VXChar texts; a length of 0 means zero-terminated.
 * Directives: %d %i %ld %lld %u %lu %llu %x %lx %llx %p %g %f %e %c (a VXChar)
 * %s (VXChar text) %hs (narrow) %Us (UTF-8), with width, precision and '*'
 * (as in %U.*s, %.*hs, %*hs), and %%. A null text prints empty. */
struct VX_JNL_S {
    VX_GENERIC_S hdr;
    VXStatus (*messageToBuf)(VXJnlh jnl, const VXChar* fmt, VXStrSize fmtL, VXChar* msg,
                             VXStrSize msgL, VXStrSize* cnvL, va_list args);
    VXStatus (*messageToJnl)(VXJnlh jnl, VXSeverity sev, const VXChar* fmt, VXStrSize fmtL,
                             va_list args);
    VXStatus (*statusToBuf)(VXJnlh jnl, VXStatus status, VXChar* msg, VXStrSize msgL,
                            VXStrSize* cnvL, va_list args);
    VXStatus (*statusToJnl)(VXJnlh jnl, VXSeverity sev, VXStatus status, va_list args);
    VXLocaleh (*getLocale)(VXJnlh jnl);
    VXStatus (*flush)(VXJnlh jnl);
};

/* -------------------------------------------------------------- modules */

typedef enum vxSearchPath_t {
    vxSearchPathList = 0, /* the directories of VX_PATHLIST */
    vxSearchSystem = 1,   /* the dynamic loader's own search */
    vxNoSearch = 2        /* the path as given */
} vxSearchPath_t;

struct VX_MODULE_S {
    VX_GENERIC_S hdr; /* destroy unloads the module */
    /* address of an exported function by name (length 0: zero-terminated) */
    void* (*findFunction)(VXModuleh mod, const VXChar* name, VXStrSize nameL, VXJnlh jnl);
    void* handle;
};

/* ---------------------------------------------------------- name service */

typedef enum VXNameKind {
    VXNameBoolean = 1,     /* one byte */
    VXNameInteger = 2,     /* int32 */
    VXNameQorLong = 3,     /* int64 */
    VXNameString = 4,      /* VXChar text, size in bytes, no terminator */
    VXNameUserDefined = 5  /* bytes, stored as given */
} VXNameKind;

/* ------------------------------------------------------------------ UUID */

/* RFC 4122 field layout; the integer fields in host byte order. */
typedef struct VXUUID {
    uint32_t timeLow;
    uint16_t timeMid;
    uint16_t timeHiAndVersion;
    uint8_t clockSeqHiAndReserved;
    uint8_t clockSeqLow;
    uint8_t node[6];
} VXUUID;
VX_STATIC_ASSERT(sizeof(VXUUID) == 16, "VXUUID is 16 bytes");

/* --------------------------------------------------------------- handle */

typedef struct VXKIV_DATA_S {
    struct VXNLS_PIPELINE_S* fromVXChar; /* VXChar text -> UTF-8 */
    struct VXNLS_PIPELINE_S* toVXChar;   /* UTF-8 -> VXChar text */
} VXKIV_DATA_S;

/* handle flags */
#define VXHNDL_RTRACE_OFF 0x1u

struct VX_HNDL_S {
    uint32_t eyecatcher; /* VX_EYECATCHER */
    uint32_t version;    /* layout version of this table: VX_HNDL_VERSION */

    /* creators */
    VXPoolh (*poolCreate)(VXHndlp h, const VXPoolCreateParms_S* parms, VXJnlh jnl, const char* name);
    VXJnlh (*jnlCreate)(VXHndlp h, const VXJnlCreateParms_S* parms, VXJnlh parent, const char* name);
    VXEventh (*eventCreate)(VXHndlp h, const VXEventCreateParms_S* parms, VXJnlh jnl, const char* name);
    VXLockh (*lockCreate)(VXHndlp h, const VXLockCreateParms_S* parms, VXJnlh jnl, const char* name);
    VXThreadh (*threadCreate)(VXHndlp h, const VXThreadCreateParms_S* parms, VXJnlh jnl,
                              const char* name);
    VXTrackh (*trackCreate)(VXHndlp h, const VXTrackCreateParms_S* parms, VXJnlh jnl, const char* name);

    /* extensions and modules */
    VX_EXT_S* (*loadExtension)(VXHndlp h, const VXChar* name, VXStrSize nameL, VXJnlh jnl);
    VXModuleh (*vxExtModLoad)(VXHndlp h, const VXChar* path, VXStrSize pathL, vxSearchPath_t search,
                              VXJnlh jnl);

    /* threads */
    VXThreadh (*morph)(VXHndlp h, const VXMorphParms_S* parms, VXJnlh jnl, const char* threadName);
    VXStatus (*callmorphed)(VXHndlp h, VXMorphedWorker worker, void* block, VXStatus* status,
                            VXFlags flags, VXJnlh jnl);
    VXThreadh (*threadGetHandle)(VXHndlp h);

    /* name service */
    VXBoolean (*nameExists)(VXHndlp h, const VXChar* name, VXStrSize nameL);
    VXStatus (*nameGet)(VXHndlp h, const VXChar* name, VXStrSize nameL, VXNameKind kind, void* value,
                        VXMemSize* valueL);
    VXStatus (*nameSet)(VXHndlp h, const VXChar* name, VXStrSize nameL, VXFlags flags, VXNameKind kind,
                        const void* value, VXMemSize valueL, const void* value2, VXMemSize value2L);

    /* random version-4 UUID */
    VXStatus (*getuuid)(VXHndlp h, VXUUID* uuid);

    /* per-thread temporary pools: Pop takes one (null when none can be
     * made), Push gives it back (and resets it). */
    VXStatus (*xmsPushPool)(VXHndlp h, VXPoolh pool, VXFlags flags);
    VXPoolh (*xmsPopPool)(VXHndlp h);

    /* without a handle */
    VXStatus (*vxmGenericRlse)(void* mem);
    VXStatus (*ConfigureSystem)(uint32_t code, void* context, VXFlags flags);

    /* data */
    VXJnlh vxjnl;                         /* the kernel's own journal */
    struct VXNLS_EXT_S* vxnls;            /* NLS extension, null when booted without */
    struct Log4Qor_S* log4qor;            /* the logging framework */
    VXKIV_DATA_S* vxkivdata;              /* standard pipelines */
    struct SKNLS_GLOBAL_S* sknls_global;  /* first word: the default locale */
    VXFlags flags;

    struct SK_HNDL_S* sk; /* host part */

    /* adds a library's rows to the message catalogue (vxmsgcat.h) */
    VXStatus (*msgRegister)(VXHndlp h, const VXMsgCatalogue* catalogue);

    void* reserved[7];
};

#define VX_HNDL_VERSION 1u

VX_EXTERN_C_END

#endif
