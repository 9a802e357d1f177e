/* Host services reached through the handle's ConfigureSystem(code, context,
 * flags): operation codes and argument blocks. */
#ifndef VX_VXHOSTSVC_H
#define VX_VXHOSTSVC_H

#include "vxkernel.h"

VX_EXTERN_C_BEGIN

/* Every stub sets this bit in the flags it passes. */
#define VXCS_FROM_STUB 0x10000000u

enum VXConfigureCode {
    /* These values are the codes that ConfigureSystem receives, so each must keep its number. The
       gaps at 2, 15, 18, 23 and 56 are codes that have no name here. */
    VXCS_CONFIGURE_SIGNALS = 0,
    VXCS_INIT_SIGNAL_HANDLERS = 1,
    VXCS_START_VXAT = 3,
    VXCS_LOG_STAT_MESSAGE = 4,
    VXCS_PROCESS_VXAT_COMMAND = 5,
    VXCS_PROCESS_VXAT_REQUEST = 6,
    VXCS_SET_SUP_VER_NUM = 7,
    VXCS_STATS = 8,
    VXCS_SET_DEFAULT_LOCALE = 9,
    VXCS_GET_IO_COUNT = 10,
    VXCS_SET_LOG_LOC = 11,
    VXCS_LOG_TRACE_MESSAGE = 12,
    VXCS_MODULE_LOAD = 13,
    VXCS_GET_VERCON_INFO = 14,
    VXCS_GMT_DATETIME = 16, /* context: double[2] = {GMT date-time, local offset} */
    VXCS_EXIT = 17,
    VXCS_SET_ENCODINGS = 19,
    VXCS_SET_ATTENTION_NOTIFY = 20,
    VXCS_ATN_ENQ = 21,
    VXCS_ATN_DEQ = 22,
    VXCS_CHANGE_METHODS = 24,
    VXCS_GET_EXC_SUPPORT = 25,
    VXCS_RESET_METHODS = 26,
    VXCS_SET_ASYNC_THREAD_ID = 27,
    VXCS_CLEAR_ASYNC_THREAD_ID = 28,
    VXCS_SET_SIGNAL_HANDLERS = 29,
    VXCS_CLEAR_SIGNAL_HANDLERS = 30,
    VXCS_THREAD_INIT = 31,
    VXCS_SETUP_STACK_GUARD = 32,
    VXCS_RESTORE_STACK_WINDOWS = 33,
    VXCS_ENABLE_RTRACE = 34,
    VXCS_DISABLE_RTRACE = 35,
    VXCS_LOG_RTRACE_ENTRY = 36,
    VXCS_SET_EXTERNAL_RTRACE = 37,
    VXCS_RTRACE_RELEASE_ENTRY = 38,
    VXCS_ADD_ABORT_CALLBACK = 39,
    VXCS_REMOVE_ABORT_CALLBACK = 40,
    VXCS_INVOKE_ABORT_CALLBACKS = 41,
    VXCS_SET_EXTENDED_PATHS = 42,
    VXCS_SAVE_FP_CONTROL = 43,
    VXCS_RESTORE_FP_CONTROL = 44,
    VXCS_MASK_ALL_FP_EXCEPTIONS = 45,
    VXCS_REAL_MEMSIZE = 46,
    VXCS_SET_REAL_MEMSIZE = 47,
    VXCS_SET_PTHREAD_ID = 48,
    VXCS_SET_IS_NATIVE = 49,
    VXCS_CLEAR_IS_NATIVE = 50,
    VXCS_GET_SHORT_VER = 51,
    VXCS_GET_OS_PATH = 52,
    VXCS_RELEASE_OS_PATH = 53,
    VXCS_ASSERT = 54,
    VXCS_REGISTER_PERFMON = 55,
    VXCS_PUSH_TRACK_HANDLER = 57,
    VXCS_POP_TRACK_HANDLER = 58,
    VXCS_RESOURCE_CHANGE = 59,
    VXCS_GET_CURR_ROOT_ADDR = 60,
    VXCS_SET_CURR_ROOT_CB = 61,
    VXCS_FIND_LOADLIBS = 62
};

typedef struct VXZVerconInfo_S* VXZVerconInfoh;
typedef struct vxAbortCallback_S* vxAbortCallbackh;
/* The callback receives the same two values that vxAbortCallbackParms carries next to it in
   context and flags. */
typedef VXStatus (*VXAbortCallback)(VXMemPtr context, VXFlags flags);
typedef struct VXZTrackResource_S* VXZTrackResourceh;
typedef VXStatus (*VXZtrackResourceFP)(VXMemPtr ctxt, size_t rtype, const char* cvalue, long value);
/* This is the same type as the rtype parameter of VXZtrackResourceFP, so a resource type from the
   track blocks reaches a handler unchanged. */
typedef size_t VXZResourceType;
typedef uint64_t VXIOSize;

typedef struct VXBLogMessage_Parm_S {
    /* fmt is kernel text (VXChar), unlike the narrow char texts in most other blocks here. */
    const VXChar* fmt;
    void* message;
    VXFlags flags;
} VXBLogMessage_Parm_S;

/* module load (13) and version information (14) */
typedef struct vxzLoadModuleParms {
    const VXChar* name;
    VXMemSize nameL;
    /* This selects the module search: 0 uses the directories of VX_PATHLIST, 1 uses the dynamic
       loader's own search, and 2 takes the name as given. */
    vxSearchPath_t path;
    VXJnlh jnl;
    VXModuleh handle;    /* out */
    VXZVerconInfoh info; /* out */
} vxzLoadModuleParms;

/* The struct tag and the typedef name differ, so code may refer to this record by either name. */
typedef struct skver_con_int {
    void* so_handle;
    char* buffer;
    VXStrSize len;
    char* desc;
    VXStrSize dlen;
} vxz_vercon_short;

typedef struct vxbRtraceParms {
    VXFlags flags;
    void* info;
} vxbRtraceParms;

typedef struct vxbRtraceEntry_S vxbRtraceEntry;
/* Entries chain through next into a singly linked list. */
struct vxbRtraceEntry_S {
    struct vxbRtraceEntry_S* next;
    const char* file1;
    const char* file2;
    VXFlags flags;
    int desc;
};

typedef struct vxAbortCallbackParms {
    vxAbortCallbackh handle; /* out */
    VXAbortCallback cb;
    VXMemPtr context;
    VXFlags flags;
} vxAbortCallbackParms;

typedef struct set_extended_request {
    char** paths;
    int* lengths;
    int number;
    VXFlags flags;
} set_extended_request;

/* All three sizes are held as doubles. */
typedef struct vxbRlmem {
    double size;
    VXFlags flags;
    double minimum;
    double maximum;
} vxbRlmem;

typedef struct vxOSPathParms {
    char* result; /* out */
    VXFlags flags;
} vxOSPathParms;

/* line is a text, not an integer, like expr and file. */
typedef struct sk_Assert_Parm {
    const char* expr;
    const char* file;
    const char* line;
    int abort;
} sk_Assert_Parm;

typedef struct vxzTrackPushParms {
    VXZtrackResourceFP handler;
    VXMemPtr ctxt;
    VXZResourceType rtype;
    VXJnlh jnl;
    VXZTrackResourceh handle; /* out */
} vxzTrackPushParms;

typedef struct vxzTrackPopParms {
    /* This has the same type that vxzTrackPushParms fills in its out field handle. */
    VXZTrackResourceh handle;
    VXZResourceType rtype;
} vxzTrackPopParms;

typedef struct vxzTrackChangeParms {
    VXZResourceType rtype;
    /* cvalue and value have the types of the handler's cvalue and value parameters. */
    const char* cvalue;
    long value;
} vxzTrackChangeParms;

typedef struct VXCLoadlib VXCLoadlib;
struct VXCLoadlib {
    /* The name is a fixed 256-byte array inside each node, so a name longer than the array cannot
       be held. */
    char name[256];
    VXStatus desc;
    VXCLoadlib* next;
};

/* The head holds a count and the first node, and both the head and each node call their link next. */
typedef struct VXCLoadlibInfo {
    size_t count;
    VXCLoadlib* next;
} VXCLoadlibInfo;

typedef struct vxsFindLibsParms {
    VXCLoadlibInfo* loadlibs;
    VXPoolh pool;
} vxsFindLibsParms;

typedef struct VXZStatTime {
    uint64_t seconds;
    /* uint_fast64_t is at least 64 bits wide, with its exact width chosen by the platform, so this
       member's size can differ from that of its two uint64_t neighbours. */
    uint_fast64_t useconds;
    uint64_t microseconds;
} VXZStatTime;

typedef struct VXZ_STATS_S {
    VXZStatTime user_cpu_time;
    VXZStatTime system_cpu_time;
    VXZStatTime timestamp;
    uint64_t current_memory;
    uint64_t high_water_mark_memory;
    uint64_t current_thread_count;
    uint64_t high_water_mark_thread_count;
    uint64_t total_io_count;
    uint64_t stepcount;
    VXIOSize bytesWritten;
    VXIOSize bytesRead;
    VXIOSize reads;
    VXIOSize writes;
    VXIOSize seeks;
    uint64_t bytecountsvalid;
    uint64_t unused7;
    uint64_t unused8;
} VXZ_STATS_S;
/* This is a second name for the same record; both names denote one layout. */
typedef VXZ_STATS_S VXZ_Stats_Info;

/* Each member is a function pointer slot; pushCleanup takes a function together with the argument
   it is paired with. */
typedef struct vxtMethods_t {
    void (*leave)(void);
    void* (*ExcListHead)(void);
    VXStatus (*wait)(void* what, uint32_t time);
    void (*popCleanup)(void);
    void (*pushCleanup)(void (*fn)(void*), void* arg);
    void (*reset)(void);
} vxtMethods_t;

typedef struct vxtExcSupport_t {
    VXStatus (*CallExcCode)(int code, void* info);
    void (*bktClearFPException)(void);
    void (*bktCallHandlers)(int code);
} vxtExcSupport_t;

/* Saved floating-point environment of a thread. */
typedef struct VXMorphContext {
    uint32_t fpControl; /* x87 control word */
    uint32_t mxcsr;     /* SSE control/status */
    /* fpControl and mxcsr fill the first 8 bytes, so reserved starts 8-byte aligned and the record
       totals 24 bytes. */
    uint64_t reserved[2];
} VXMorphContext;

typedef struct vx_saved_fp_mask {
    /* The wrapper holds only this one member, so it has the size and layout of VXMorphContext. */
    VXMorphContext morphContext;
} vx_saved_fp_mask;

VX_EXTERN_C_END

#endif
