/* The cluster job client "vxek8s": a runtime extension through which
 * outside components talk to a cluster's API server. The kernel loads it
 * by name; the entry returns a K8SAPIExt, the kernel's extension header
 * followed by the two context creators.
 *
 * Conventions decided here, once, for every caller:
 *  - Objects. A context (K8SContext) and a job (K8SJob) begin with the
 *    generic header and are released through its destroy (a null object
 *    gives 0). A context holds a reference on the extension until it is
 *    destroyed; its jobs must go before it. A context never changes after
 *    creation, so its requests may run on several threads at once; a job is
 *    used by one thread at a time, except that jobDelete and the job's
 *    destroy may race: the job is deleted at most once.
 *  - Texts. Parameters marked "in `encoding`" are UTF-8 (U_UTF8_CE, 20) or
 *    zero-terminated kernel text (U_L_UCS4_CE, 27); other encodings are
 *    refused with 0x803fc003 where they cannot fall back on the context's.
 *    K8SResourceID texts are zero-terminated UTF-8.
 *  - Memory. What an operation hands out comes from the pool given (null
 *    where allowed: the context's pool, which only shrinks when the
 *    context goes). Texts handed out through a VXMemPtr are terminated (a
 *    zero byte, or a zero character); a VXMemPtr out-parameter of the
 *    kernel-text forms must be null or a text of that pool, since a
 *    previous text is released. A parsed answer (a vxejson parser and its
 *    root) belongs to the caller, who releases it with the parser's
 *    destroy; it may also come with a failed request (an error answer).
 *  - The server. Every request opens and closes its own connection. A
 *    proxy context speaks plain HTTP to "localhost" at its port; any other
 *    context speaks TLS to its host and port, verified against ca.crt of
 *    the pod's service-account directory when that file exists, else
 *    against the system's store, and against the host name or address.
 *    No Authorization header is sent: a direct context needs a server that
 *    admits the request (the local proxy is the usual road).
 *  - Paths. Every piece of a request path (namespace, group, version, type,
 *    name) is percent-encoded; a piece holding a control character, a
 *    piece "." or "..", and an empty name (which would name the collection)
 *    are refused with 0x803fc003 before any connection.
 *  - Statuses: 0 success; K8SSTS_* below; 0x803fc002 out of memory;
 *    0x803fc003 a missing or invalid argument; the statuses of the kernel
 *    and the outside extensions (name service, file extension) pass
 *    through. Any request whose answer is not a 2xx HTTP status fails with
 *    K8SSTS_REQUEST_FAILED; its K8SAPIStatus tells the HTTP status and the
 *    HTTP client's own status word. Failures are written to the journal
 *    given (the kernel's when none is) and to the logger "App.vx.k8s".
 *  - As in the product: createResource takes the resource from the body
 *    and refuses core-group bodies ("apiVersion": "v1"); a config map key
 *    holding "." names a nested member; placeholder values are inserted
 *    unchanged (the definition is the caller's); destroying a job that was
 *    never deleted deletes it from the cluster (Foreground, grace 0), and a
 *    failed delete still counts as the job's one delete; a job whose name
 *    is not known is never refreshed or deleted (0x803fc003).
 */
#ifndef VXKUBE_VXEK8S_H
#define VXKUBE_VXEK8S_H

#include "vx/vxkernel.h"
#include "vxext/vxdictionary.h"
#include "vxext/vxejson.h"

VX_EXTERN_C_BEGIN

/* ------------------------------------------------------------- statuses */

#define K8SSTS_REQUEST_FAILED VXS(0x97bff001u) /* the request failed (journal: name, namespace, group, version, type) */
#define K8SSTS_BODY_NOT_JSON VXS(0x97bff002u)  /* the body of a creation is not valid JSON */
#define K8SSTS_NO_API_VERSION VXS(0x97bff003u) /* the body has no "$.apiVersion" text */
#define K8SSTS_NO_NAME VXS(0x97bff004u)        /* the body has no "$.metadata.name" text */
#define K8SSTS_NO_KIND VXS(0x97bff005u)        /* the body has no "$.kind" text */
#define K8SSTS_NO_GROUP VXS(0x97bff006u)       /* the body's apiVersion has no "/" */

/* ---------------------------------------------------------------- types */

typedef struct K8SAPIExt K8SAPIExt;
typedef K8SAPIExt* K8SAPIExtp;
typedef struct K8SContext K8SContext;
typedef K8SContext* K8SContextp;
typedef struct K8SJob K8SJob;
typedef K8SJob* K8SJobp;

typedef struct K8SContextParms {
    const void* apiHost;      /* in `encoding`; null: KUBERNETES_SERVICE_HOST */
    int apiPort;              /* 1 to 65535; 0: KUBERNETES_SERVICE_PORT */
    const void* k8Namespace;  /* in `encoding`; null: the service account's namespace file */
    VXBoolean isProxy;        /* plain HTTP to "localhost" */
    VXJnlh jnl;               /* may be null: the kernel's journal */
    const char* instanceName; /* may be null; copied into the context's name */
    NLScei encoding;          /* U_UTF8_CE or U_L_UCS4_CE; the context's default */
} K8SContextParms;

/* One resource. Null or empty group, apiVersion and type mean the core
 * group, "v1" and "pods"; a null name the whole collection; a null
 * contentType "application/json", which the request writes back. */
typedef struct K8SResourceID {
    UTF8ConstStr group;
    UTF8ConstStr apiVersion;
    UTF8ConstStr type;
    UTF8ConstStr name;
    UTF8ConstStr contentType;
} K8SResourceID;

/* A request body: blocks sent in chain order (blocks with null bytes are
 * skipped); dataLen is the total of their lengths. */
typedef struct K8SDataBlock K8SDataBlock;
struct K8SDataBlock {
    K8SDataBlock* next;
    const void* bytes;
    VXMemSize len;
    int owned; /* 0 in every block this extension builds */
};

typedef struct K8SJsonData {
    K8SDataBlock* dataListHead;
    K8SDataBlock* dataListTail;
    VXMemSize dataLen;
} K8SJsonData;

typedef struct K8SAPIStatus {
    int httpStatus;    /* the answer's HTTP status, 0 when none came */
    int netwireStatus; /* the HTTP client's status word (0 for a 2xx answer) */
} K8SAPIStatus;

typedef enum K8SJobLaunchType {
    K8S_JLT_DEF = 0,    /* the definition text is given */
    K8S_JLT_CFGMAP = 1, /* it is the value of a config map key */
    K8S_JLT_FILE = 2    /* it is the content of a file */
} K8SJobLaunchType;

typedef struct K8SJobLaunchParms {
    NLScei encoding;       /* of the texts below; another value: the context's */
    K8SJobLaunchType type;
    const void* definition;
    VXMemSize definitionL; /* bytes or characters; 0: to the terminator */
    const void* name;      /* config map name */
    const void* key;       /* config map key */
    const void* filepath;
    VXMemSize filepathL;   /* 0: to the terminator */
} K8SJobLaunchParms;

typedef enum K8SPropagationPolicy {
    K8S_PROP_NULL = 0,
    K8S_PROP_ORPHAN = 1,     /* "Orphan" */
    K8S_PROP_BACKGROUND = 2, /* "Background" */
    K8S_PROP_FOREGROUND = 3  /* "Foreground" */
} K8SPropagationPolicy;

typedef struct K8SDeleteOpts {
    uint32_t gracePeriodSeconds;
    K8SPropagationPolicy propagationPolicy;
} K8SDeleteOpts;

/* What the server said of a job, as of its launch or last refresh. */
typedef struct K8SJobStatus {
    NLScei encoding;         /* left 0 */
    VXMemPtr startTime;      /* in the job's encoding, or null */
    VXMemPtr completionTime; /* in the job's encoding, or null */
    uint64_t active;
    uint64_t succeeded;
    uint64_t failed;
} K8SJobStatus;

/* --------------------------------------------------------------- objects */

struct K8SJob {
    VX_GENERIC_S gen; /* destroy: deletes the job unless it was deleted, then releases it */
    UTF8Str name;     /* the job's name (null when the answer had none) */
    K8SJobStatus status;
    /* Reads the job again; a failure keeps the fields. */
    VXStatus (*refreshStatus)(K8SJobp self);
    /* A copy of the name in `pool` (required), in `encoding` (another
     * value: the job's). */
    VXStatus (*copyName)(K8SJobp self, VXPoolh pool, NLScei encoding, VXMemPtr* name);
    /* Deletes the job from the cluster, once; later calls answer 0 and send
     * nothing. `opts` may be null (an empty body). */
    VXStatus (*jobDelete)(K8SJobp self, const K8SDeleteOpts* opts);
};

typedef VXStatus (*K8SResourceFn)(K8SContextp self, VXPoolh pool, K8SResourceID* resource, VXJnlh jnl,
                                  K8SAPIStatus* pAPIStatus, JSNParseObject_S** pParsedResponse,
                                  void** pRootElement);

struct K8SContext {
    VX_GENERIC_S gen; /* name: the instance name given, or null */
    /* POSTs the JSON body to the collection of the resource it describes
     * ("$.apiVersion" group/version, "$.kind", "$.metadata.name"); the
     * identification passed is not used. The out-parameters are optional;
     * the answer is parsed when both of the last two are given. */
    VXStatus (*createResource)(K8SContextp self, VXPoolh pool, K8SResourceID* ignore, K8SJsonData* inJson,
                               VXJnlh jnl, K8SAPIStatus* pAPIStatus, JSNParseObject_S** pParsedResponse,
                               void** pRootElement);
    K8SResourceFn deleteResource;
    K8SResourceFn getResource;
    /* The value of `key` in the config map `name` of the context's
     * namespace: UTF-8 with its length in bytes, or kernel text with its
     * length in characters (encoding 20 or 27; another value: the
     * context's). */
    VXStatus (*readConfigMap)(K8SContextp self, VXPoolh pool, NLScei encoding, const void* name, const void* key,
                              VXMemPtr* out, VXMemSize* outL);
    /* Fills the definition's "{name}" placeholders from `replacements`
     * and creates the job; *job (may be null: nothing is handed out)
     * receives it. */
    VXStatus (*launchJob)(K8SContextp self, VXPoolh pool, const K8SJobLaunchParms* parms,
                          VXDictionary* replacements, K8SJobp* job);
};

struct K8SAPIExt {
    VX_EXT_S vxs;
    /* UTF-8 texts (null: from the environment and the service account). */
    VXStatus (*createContext)(K8SAPIExtp ext, UTF8ConstStr apiHost, int apiPort, UTF8ConstStr k8Namespace,
                              VXBoolean isProxy, VXJnlh jnl, const char* instanceName, K8SContextp* newContext);
    VXStatus (*createContextParms)(K8SAPIExtp ext, const K8SContextParms* parms, K8SContextp* newContext);
};

VX_EXTERN_C_END

#endif
