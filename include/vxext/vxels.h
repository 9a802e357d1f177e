/* The process-launch extension "vxels": runs a program as a child process,
 * hands its output to the caller and tells it when the child has ended. The
 * kernel loads it by name; the entry returns a VXELS_EXTENSION_S, the
 * kernel's extension header followed by `launch`.
 *
 * Launch. launch(x, parms, options, jnl, &process) starts the program of
 * the argument vector (nParams texts of nvParams, program first). The
 * vector is used as it stands: no shell runs and nothing is split again,
 * so blanks or shell characters inside an argument stay in that argument.
 * A program named without "/" is looked up in PATH. `szCommand` is the
 * same command as one text, for journals; it is never run. `options` is 0.
 * The child gets standard input from the null device; with the flags
 * VXELS_FLAG_STDOUT and VXELS_FLAG_STDERR its standard output and standard
 * error go into the process's one output pipe (the other one, or both, to
 * the null device); every other descriptor is closed. It keeps the
 * parent's environment (nEnvironment 0). On success *process receives the
 * process object; on failure it stays null and the status says why: a
 * program that cannot be started answers VXELS_STS_NOT_STARTED (written
 * at severity Error to `jnl`, when given).
 *
 * The end. A watcher reaps the child when it ends and keeps its exit code
 * (128 + n when signal n ended it). With exitAction vxels_action_event_post
 * it then posts the kernel event in pContext with status 0. The event
 * stays the caller's and must outlive the process object; it is never
 * touched once the process object has been released.
 *
 * Process object. getoutput(p, wait, buf, bufL, &count, jnl) reads what the
 * child wrote, in order: 0 with *count >= 1 when bytes came;
 * VXELS_STS_OUTPUT_END with *count 0 once the pipe has ended (all writers,
 * the child's own children included, closed it); with `wait` false, 0 with
 * *count 0 when nothing is there yet. A process launched without output
 * flags answers VXSTS_EOF. getrc(p, &rc) waits until the child has been
 * reaped and answers its exit code. The destroy kills (SIGKILL) and reaps
 * a child that still runs, waits for the watcher and then frees the
 * object; no post happens after that. A process object is used by one
 * thread at a time and released before the extension.
 *
 * Other failures: arguments outside this contract VXSTS_INVALID; fields
 * this extension does not serve (a security token, an environment,
 * inherited handles, a callback, another exit action, other flags or
 * options) VXSTS_UNSUPPORTED; no memory VXSTS_NOMEM.
 */
#ifndef VXEXT_VXELS_H
#define VXEXT_VXELS_H

#include "vx/vxkernel.h"

VX_EXTERN_C_BEGIN

typedef struct VXELS_EXTENSION_S VXELS_EXTENSION_S;
typedef VXELS_EXTENSION_S* VXELSExth;
typedef struct LSProcess_S LSProcess_S;
typedef LSProcess_S* LSProcessh;

/* ------------------------------------------------------------- statuses */

#define VXELS_STS_NOT_STARTED VXS(0x80bfd001u) /* the program could not be started */
#define VXELS_STS_OUTPUT_END VXS(0x80bfd00eu)  /* the process's output has ended */

/* ------------------------------------------------------------ constants */

/* LSLaunchParams_S.exitAction */
#define vxels_action_none 0u
#define vxels_action_event_post 1u /* post the event in pContext */

/* LSLaunchParams_S.flags: where the child's output goes */
#define VXELS_FLAG_STDOUT 0x2u /* standard output into the output pipe */
#define VXELS_FLAG_STDERR 0x4u /* standard error into the same pipe */

typedef void (*LSExitCallback)(LSProcessh process, void* context, int32_t rc);

typedef struct LSLaunchParams_S {
    void* pSecTok;                        /* run as another user: null (the caller) */
    const VXChar* szCommand;              /* the command as one text, zero-terminated; may be null */
    size_t nEnvironment;                  /* 0: the parent's environment */
    const VXChar* const* nvEnvironment;
    size_t nParams;                       /* argument vector, program first */
    const VXChar* const* nvParams;        /* each zero-terminated */
    void* handleList;                     /* handles to inherit: none */
    size_t nHandles;
    void* pContext;                       /* vxels_action_event_post: the VXEventh */
    uint32_t exitAction;                  /* vxels_action_none, vxels_action_event_post */
    LSExitCallback fpCallback;            /* null */
    VXFlags flags;                        /* VXELS_FLAG_STDOUT, VXELS_FLAG_STDERR */
    void* unused1;
    void* unused2;
} LSLaunchParams_S;

struct LSProcess_S {
    VX_GENERIC_S hdr; /* destroy: kill and reap a running child, then free */
    VXStatus (*getoutput)(LSProcessh p, VXBoolean wait, void* buf, VXMemSize bufL, VXMemSize* count,
                          VXJnlh jnl);
    VXStatus (*getrc)(LSProcessh p, int32_t* rc);
};

struct VXELS_EXTENSION_S {
    VX_EXT_S ext;
    VXStatus (*launch)(VXELSExth x, const LSLaunchParams_S* parms, VXFlags options, VXJnlh jnl,
                       LSProcessh* process);
};

VX_EXTERN_C_END

#endif
