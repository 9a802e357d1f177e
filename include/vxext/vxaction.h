/* Records of server-side action code, as the client library's helpers for
 * such code reach them (vxkiv/kivhelpers.h): the action context, its
 * communicator and session, the session's format service, and the
 * creation parameters of the extension "vxewh" that action code makes its
 * handles with.
 *
 * Conventions fixed here for action code, the helpers and their fakes:
 *  - Action code owns the context, its communicator and its session; the
 *    helpers read their members and call their operations and never
 *    release them. Each record holds only what the helpers use, in this
 *    order, at the front of whatever fuller record action code keeps.
 *  - Operations take their own record first. An operation a record does
 *    not offer answers VXSTS_UNSUPPORTED, a creator null; a null slot
 *    counts as such an operation.
 *  - Format services, formats and format instances begin with the generic
 *    header; whoever was handed one releases it with VX_DESTROY.
 *  - Texts are UTF-8 and NUL-terminated. Format names come without width
 *    ("TIME", "E8601DT."); the width comes with each value.
 *  - Statuses: 0 success; anything else a failure whose status is passed
 *    on as it is.
 */
#ifndef VXEXT_VXACTION_H
#define VXEXT_VXACTION_H

#include "vx/vxkernel.h"

VX_EXTERN_C_BEGIN

typedef struct VXActContext VXActContext;

/* ------------------------------------------------------------- formats */

/* A prepared format. formatDouble writes `value` into exactly `width`
 * bytes of `out`, right-aligned, without a NUL; a value the width cannot
 * hold gives the format's filler and a non-zero status. */
typedef struct VXActFormat VXActFormat;
struct VXActFormat {
    VX_GENERIC_S hdr;
    VXStatus (*formatDouble)(VXActFormat* fmt, double value, int32_t width, char* out);
};

/* The session's format service for one locale. createFormat answers a new
 * format of that name, or null for a name the service does not know. */
typedef struct VXActFormats VXActFormats;
struct VXActFormats {
    VX_GENERIC_S hdr;
    VXActFormat* (*createFormat)(VXActFormats* fx, const char* name);
};

/* ------------------------------------------------ session, communicator */

typedef struct VXActSession VXActSession;
struct VXActSession {
    /* The format service for `locale`, or null when the session has none. */
    VXActFormats* (*getFormats)(VXActSession* s, VXLocaleh locale);
    /* A new format instance for `locale` (an object of the session's
     * format language with the generic header), or null. */
    VXGenerich (*createFormatInstance)(VXActSession* s, VXLocaleh locale);
};

typedef struct VXActComm VXActComm;
struct VXActComm {
    /* Agrees on the status of the step `tag` with the action's other
     * processes: *status holds this process's status and receives the
     * agreed one (left as it is when there is nothing to agree on).
     * `file` and `line` name the caller's source for the journal. */
    void (*reconcileStatus)(VXActComm* comm, VXStatus* status, int32_t tag, const char* file, int32_t line);
    /* The session option `name`, an integer, into *value. */
    VXStatus (*getSessionOptionInt)(VXActComm* comm, const char* name, int64_t* value);
};

/* --------------------------------------------------------------- context */

struct VXActContext {
    VXPoolh pool;      /* the action's pool: what helpers make for it */
    VXLocaleh locale;  /* the action's locale */
    int32_t nThreads;  /* threads of this process that work for the action */
    VXActSession* session;
    VXActComm* comm;
    /* This process's index among the action's processes; its threads are
     * numbered from index × nThreads on. */
    int32_t (*processIndex)(VXActContext* actx);
};

/* ------------------------------------------------------ extension vxewh */

typedef struct VXEWH_S VXEWH_S;
typedef VXEWH_S* VXEWHh;
struct VXEWH_S {
    VX_GENERIC_S hdr; /* the extension's own members follow */
};

/* How a handle's threads get format instances and give them back: create
 * and destroy are called with the address of this block (or of the
 * extension's copy of it), whose cookie is what they need. */
typedef struct VXEWHFmtInstParms VXEWHFmtInstParms;
struct VXEWHFmtInstParms {
    void* cookie;
    int32_t noLyr;
    VXGenerich (*create)(VXEWHFmtInstParms* parms);
    VXStatus (*destroy)(VXEWHFmtInstParms* parms, VXGenerich instance);
};

/* The flags every handle made for an action carries besides its own. */
#define VXEWH_ACTION_FLAGS (0x150000u | 0x200u)

/* The extended creation parameters. The extension copies what it keeps. */
typedef struct VXEWHCreateParms {
    VXFlags flags;
    VXLocaleh locale;
    NLScei encoding; /* of the handle's texts */
    VXEWHFmtInstParms fmtInst;
    VXActContext* actx;
    int32_t nThreads;   /* the handle's threads */
    int64_t threadBase; /* the number of its first thread */
} VXEWHCreateParms;

typedef struct VXEWH_EXTENSION_S VXEWH_EXTENSION_S;
struct VXEWH_EXTENSION_S {
    VX_EXT_S ext;
    /* A new handle, or null. */
    VXEWHh (*create)(VXEWH_EXTENSION_S* ext, const VXEWHCreateParms* parms, VXJnlh jnl, const char* name);
};

VX_EXTERN_C_END

#endif
