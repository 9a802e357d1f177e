/* The cluster extension's private records and the routines its units
 * share. */
#ifndef VXKUBE_K8S_INTERNAL_H
#define VXKUBE_K8S_INTERNAL_H

#include "vx/vxnls.h"
#include "vxcpr/vxcpr.h"
#include "vxext/log4qor.h"
#include "vxext/netwire.h"
#include "vxext/vxioe.h"
#include "vxext/vxstring.h"
#include "vxkube/vxek8s.h"

VX_EXTERN_C_BEGIN

/* The pod's service-account directory (files "namespace" and "ca.crt").
 * Fixed when the extension is built; the test copy names a directory of
 * the build tree. */
#ifndef K8S_SERVICE_ACCOUNT_DIR
#define K8S_SERVICE_ACCOUNT_DIR "/var/run/secrets/kubernetes.io/serviceaccount"
#endif
#define K8S_NAMESPACE_FILE K8S_SERVICE_ACCOUNT_DIR "/namespace"
#define K8S_CA_FILE K8S_SERVICE_ACCOUNT_DIR "/ca.crt"

typedef struct K8SAPIExtP {
    K8SAPIExt common;
    VXPoolh pool;   /* "K8S API Client Ext": the record and every context record */
    Loggerp logger; /* "App.vx.k8s", or null without the framework */
    VXJnlh globJnl; /* the kernel's journal */
    VXNLSExth nlsExt;
    VXEJsonExth jsonExt;
    VXStringExth strExt;
    VXDictionaryExth dictExt;
    NetwireExth netwireExt;
    VXIOEExth vxioe;
} K8SAPIExtP;

typedef struct K8SContextP K8SContextP;
struct K8SContextP {
    K8SContext common;
    K8SAPIExtP* ext;
    VX_EXT_S* extRef; /* the context's reference on its extension (null until taken) */
    VXPoolh pool; /* "K8S Context" */
    VXLocaleh locale; /* never set */
    VXBoolean isProxy;
    VXU8String* apiHost;
    int apiPort;
    VXU8String* k8Namespace; /* may be null */
    NLScei encoding;
};

typedef struct K8SJobP {
    K8SJob common;
    K8SContextP* context;
    Loggerp logger;
    VXPoolh pool; /* the caller's: the record and its texts */
    NLScei encoding;
    JSNParseObject_S* definition; /* the parser of the latest answer */
    JSNElement rootElem;
    BKAtomic deleted; /* 0 until the first delete */
} K8SJobP;

static inline const char* k8sNsText(const K8SContextP* ctx) {
    return ctx->k8Namespace && ctx->k8Namespace->stg ? (const char*)ctx->k8Namespace->stg : "";
}

typedef enum k8sCommand {
    K8SAPI_CREATE = 0,
    K8SAPI_GET = 1,
    K8SAPI_DELETE = 2
} k8sCommand;

static inline int k8sEncodingOk(NLScei e) { return e == U_UTF8_CE || e == U_L_UCS4_CE; }

/* The status an ERROR record shows for a failed request: the client's word,
 * or the request's own failure when the word is 0. */
static inline VXStatus k8sWordOf(const K8SAPIStatus* s) {
    return s->netwireStatus ? (VXStatus)s->netwireStatus : K8SSTS_REQUEST_FAILED;
}
static inline const char* k8sOr(UTF8ConstStr s, const char* dflt) { return s && *s ? (const char*)s : dflt; }

/* The ERROR status record of a failed request of resource `id`: its
 * catalogue text, when it is the request's own failure, takes the
 * resource's name, namespace, group, version and type (a client word's
 * text takes none, and ignores them). */
#define K8S_ERROR_WORD(lg, api, ctx, id)                                                                  \
    VXR_ERROR((lg), k8sWordOf(api), k8sOr((id)->name, ""), k8sNsText(ctx), k8sOr((id)->group, "core"), \
              k8sOr((id)->apiVersion, "v1"), k8sOr((id)->type, "pods"))

/* ---- entry and context (k8s_entry.c, k8s_context.c) */
VXStatus k8sAPIExtGetReqVersion(VXExtensionh ext, size_t* major, size_t* minor, size_t* delta);
VXStatus k8sAPIExtGetVersion(VXExtensionh ext, size_t* major, size_t* minor, size_t* delta);
VXStatus k8sAPIExtDestroy(VXExtensionh ext);
VXStatus k8sAPIExtCreateContext(K8SAPIExtp ext, UTF8ConstStr apiHost, int apiPort, UTF8ConstStr k8Namespace,
                                VXBoolean isProxy, VXJnlh jnl, const char* instanceName, K8SContextp* newContext);
VXStatus k8sAPIExtCreateContextParms(K8SAPIExtp ext, const K8SContextParms* parms, K8SContextp* newContext);
VXStatus k8sContextDestroy(void* genH);

/* ---- resources (k8s_resource.c) */
VXStatus k8sContextCreateResource(K8SContextp self, VXPoolh pool, K8SResourceID* ignore, K8SJsonData* inJson,
                                  VXJnlh jnl, K8SAPIStatus* pAPIStatus, JSNParseObject_S** pParsedResponse,
                                  void** pRootElement);
VXStatus k8sContextGetResource(K8SContextp self, VXPoolh pool, K8SResourceID* resource, VXJnlh jnl,
                               K8SAPIStatus* pAPIStatus, JSNParseObject_S** pParsedResponse, void** pRootElement);
VXStatus k8sContextDeleteResource(K8SContextp self, VXPoolh pool, K8SResourceID* resource, VXJnlh jnl,
                                  K8SAPIStatus* pAPIStatus, JSNParseObject_S** pParsedResponse,
                                  void** pRootElement);
VXStatus k8sContextReadConfigMap(K8SContextp self, VXPoolh pool, NLScei encoding, const void* name,
                                 const void* key, VXMemPtr* out, VXMemSize* outL);

/* The identification createResource reads from a body: the group, version,
 * name and plural type as UTF-8 strings of `pool`, and the parser with its
 * root. On failure everything made is released, the journal lines are
 * written and the status is K8SSTS_BODY_NOT_JSON ... K8SSTS_NO_GROUP, or
 * that of the string extension. */
typedef struct K8SBodyResource {
    VXU8String* group;
    VXU8String* version;
    VXU8String* name;
    VXU8String* type;
} K8SBodyResource;
VXStatus k8sResourceFromBody(K8SContextP* ctx, VXPoolh pool, K8SJsonData* inJson, VXJnlh jnl,
                             K8SBodyResource* out);
void k8sBodyResourceRelease(K8SBodyResource* r);

/* The collection name of a kind, by the English plural rules, lower-cased
 * in place: `kind` holds kindL characters and has room for two more. */
VXStrSize k8sPluralOfKind(VXChar* kind, VXStrSize kindL);

/* ---- requests and JSON (k8s_request.c, k8s_json.c) */
VXStatus k8sDoVerb(K8SContextP* self, k8sCommand cmd, VXPoolh pool, K8SResourceID* resource, K8SJsonData* inJson,
                   VXJnlh jnl, K8SAPIStatus* pAPIStatus, JSNParseObject_S** pParsedResponse, void** pRootElement);
VXStatus k8sParseJson(K8SContextP* context, VXPoolh pool, K8SJsonData* inJson, VXJnlh jnl,
                      JSNParseObject_S** pParser, void** pRoot);
VXStatus k8sGetJsonValue(VXPoolh pool, Loggerp logger, NLScei encoding, JSNParseObject_S* definition,
                         void* rootElem, const VXChar* key, VXMemPtr* value);
void k8sGetJsonValueUint(JSNParseObject_S* definition, void* rootElem, const VXChar* key, uint64_t* value);

/* ---- jobs (k8s_job.c) */
VXStatus k8sContextLaunchJob(K8SContextp self, VXPoolh pool, const K8SJobLaunchParms* parms,
                             VXDictionary* replacements, K8SJobp* job);
/* Makes the job over a parsed answer. The job takes the parser in every
 * case: on failure it has been released (with the half-made job, which
 * deletes the created job when its name was read) and *job is null. An
 * answer without a name (no text, or an empty one) fails with
 * K8SSTS_NO_NAME and a line in the kernel's journal. */
VXStatus k8sJobCreate(K8SContextP* self, VXPoolh pool, NLScei encoding, JSNParseObject_S* definition,
                      void* rootElem, K8SJobp* job);
VXStatus k8sParseJob(K8SJobP* job);
VXStatus k8sJobRefreshStatus(K8SJobp self);
VXStatus k8sJobCopyName(K8SJobp self, VXPoolh pool, NLScei encoding, VXMemPtr* name);
VXStatus k8sJobDelete(K8SJobp self, const K8SDeleteOpts* opts);
VXStatus k8sJobDestroy(void* gen);

/* ---- texts (k8s_replace.c, k8s_file.c) */
VXStatus k8sReplaceInString(K8SContextP* context, VXPoolh pool, NLScei encoding, const void* src, size_t srcL,
                            VXDictionary* data, VXU8String** out);
VXStatus k8sReadFile(K8SContextP* context, VXPoolh pool, NLScei encoding, const void* filepath, size_t filepathL,
                     VXMemPtr* content, VXMemSize* contentL);

VX_EXTERN_C_END

#endif
