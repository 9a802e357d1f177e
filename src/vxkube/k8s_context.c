/* Cluster contexts: where and how the API server is reached, resolved once
 * from the parameters, the environment and the service account. */
#include <string.h>

#include "k8s_internal.h"
#include "vxrecord.h"
#include "vxhost/vxhandle.h"
#include "vxhost/vxjnlapi.h"
#include "vxhost/vxzcase.h"
#include "vxhost/vxzsu8.h"

/* Prefixes the literal with U, so it becomes a UTF-32 literal read as VXChar text; used for the
   environment variable names passed to cpr_getEnv. */
#define VXTEXT(lit) ((const VXChar*)(U"" lit))

/* Packs the positional arguments into a K8SContextParms with UTF-8 encoding and forwards them
   through the extension's createContextParms slot. The record is filled before ext is checked,
   which is harmless because it is only a local. */
VXStatus k8sAPIExtCreateContext(K8SAPIExtp ext, UTF8ConstStr apiHost, int apiPort, UTF8ConstStr k8Namespace,
                                VXBoolean isProxy, VXJnlh jnl, const char* instanceName, K8SContextp* newContext) {
    K8SContextParms parms;
    parms.apiHost = apiHost;
    parms.apiPort = apiPort;
    parms.k8Namespace = k8Namespace;
    parms.isProxy = isProxy;
    parms.jnl = jnl;
    parms.instanceName = instanceName;
    parms.encoding = U_UTF8_CE;
    if (!ext) return VXSTS_INVALID;
    return ext->createContextParms(ext, &parms, newContext);
}

/* A string object of the context's pool from a parameter text. */
static VXStatus textObject(K8SContextP* ctx, const void* text, NLScei encoding, VXU8String** out) {
    /* Callers reach this only after k8sAPIExtCreateContextParms has limited encoding to UTF-8 or
       UCS-4. Any encoding other than UTF-8 is therefore transcoded from UCS-4, with length -1
       rather than a counted length. */
    VXStringExth s = ctx->ext->strExt;
    if (encoding == U_UTF8_CE)
        return s->u8StringCreate(s, out, ctx->pool, (UTF8ConstStr)text, (int64_t)UTF8_BLEN((UTF8ConstStr)text), 0);
    return s->u8StringCreateEnc(s, out, ctx->pool, text, -1, U_L_UCS4_CE);
}

/* Only space and tab count as blanks here; a line end inside the variable makes the port invalid. */
static int isBlank(VXChar c) { return c == ' ' || c == '\t'; }

/* The port of KUBERNETES_SERVICE_PORT: decimal digits, blanks around them
 * allowed, 1 to 65535; anything else would reach another port. */
static VXStatus portOfText(const VXChar* text, VXStrSize textL, int* port) {
    /* [a, b) brackets the text left after trimming blanks at both ends. */
    VXStrSize a = 0, b = textL, used = 0;
    int value = 0;
    VXStatus st;
    while (a < b && isBlank(text[a])) ++a;
    while (b > a && isBlank(text[b - 1])) --b;
    /* An empty value, or one with more than 9 digits, is rejected before conversion, so an int can
       hold every digit string that gets through. For example, " 8443 " trims to a=1, b=5, which is
       4 digits. */
    if (a == b || b - a > 9) return VXSTS_INVALID;
    /* Checking digits first rejects signs and other characters, so "+443" or "-1" never reach
       vxzs2i. */
    for (VXStrSize i = a; i < b; ++i)
        if (text[i] < '0' || text[i] > '9') return VXSTS_INVALID;
    st = vxzs2i(text + a, b - a, 0, &used, &value);
    if (st != VX_OK) return st;
    /* The converter must have consumed every digit, and the value must be a real port: "70000"
       passes the digit check but fails here, and so does "0". */
    if (used != b - a || value < 1 || value > 65535) return VXSTS_INVALID;
    *port = value;
    return VX_OK;
}

/* An explicit apiHost wins. Otherwise the host comes from KUBERNETES_SERVICE_HOST, which is
   fetched into the context pool and then transcoded from UCS-4 into a UTF-8 string object. */
static VXStatus resolveHost(K8SContextP* ctx, const K8SContextParms* parms) {
    Loggerp lg = ctx->ext->logger;
    VXChar* value = NULL;
    VXStrSize valueL = 0;
    VXStatus st;
    if (parms->apiHost) return textObject(ctx, parms->apiHost, parms->encoding, &ctx->apiHost);
    st = cpr_getEnv(VXTEXT("KUBERNETES_SERVICE_HOST"), ctx->pool, &value, &valueL);
    if (st != VX_OK) {
        VXR_DEBUG(lg, "Failed to get kubernetes host from environment variable");
        return st;
    }
    st = ctx->ext->strExt->u8StringCreateEnc(ctx->ext->strExt, &ctx->apiHost, ctx->pool, value, valueL, U_L_UCS4_CE);
    /* The environment copy is freed whether or not transcoding succeeded. */
    ctx->pool->memFree(ctx->pool, value);
    if (st != VX_OK) VXR_DEBUG(lg, "Failed to transcode host");
    return st;
}

static VXStatus resolvePort(K8SContextP* ctx, const K8SContextParms* parms) {
    Loggerp lg = ctx->ext->logger;
    VXChar* value = NULL;
    VXStrSize valueL = 0;
    VXStatus st;
    /* A port of 0 means the port comes from the environment; any other value must be between 1 and
       65535. */
    if (parms->apiPort != 0) {
        if (parms->apiPort < 1 || parms->apiPort > 65535) {
            VXR_DEBUG(lg, "Invalid API server port %d", parms->apiPort);
            return VXSTS_INVALID;
        }
        ctx->apiPort = parms->apiPort;
        return VX_OK;
    }
    st = cpr_getEnv(VXTEXT("KUBERNETES_SERVICE_PORT"), ctx->pool, &value, &valueL);
    /* A missing variable is returned as is, without the debug line that resolveHost writes. */
    if (st != VX_OK) return st;
    /* portOfText writes ctx->apiPort only on success, so a bad value leaves the field at its zero
       fill. */
    st = portOfText(value, valueL, &ctx->apiPort);
    ctx->pool->memFree(ctx->pool, value);
    if (st != VX_OK) VXR_DEBUG(lg, "Failed to convert environment variable to integer");
    return st;
}

static VXStatus resolveNamespace(K8SContextP* ctx, const K8SContextParms* parms) {
    Loggerp lg = ctx->ext->logger;
    VXMemPtr content = NULL;
    VXMemSize contentL = 0;
    VXStatus st;
    if (parms->k8Namespace) return textObject(ctx, parms->k8Namespace, parms->encoding, &ctx->k8Namespace);
    /* A filepathL of 0 makes k8sReadFile measure the UTF-8 path itself. */
    st = k8sReadFile(ctx, ctx->pool, U_UTF8_CE, K8S_NAMESPACE_FILE, 0, &content, &contentL);
    if (st != VX_OK) {
        VXR_DEBUG(lg, "Failed to read namespace file");
        return st;
    }
    /* the file usually ends in a line end, which no namespace holds */
    while (contentL > 0) {
        /* Only trailing blanks and line ends are dropped; for example, "default\n" (8 bytes)
           becomes 7 bytes. A file of blanks alone gives an empty namespace. */
        const char c = ((const char*)content)[contentL - 1];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        --contentL;
    }
    st = ctx->ext->strExt->u8StringCreate(ctx->ext->strExt, &ctx->k8Namespace, ctx->pool, (UTF8ConstStr)content,
                                          (int64_t)contentL, 0);
    /* The raw file text is freed once the string object holds its own copy. */
    ctx->pool->memFree(ctx->pool, content);
    return st;
}

VXStatus k8sAPIExtCreateContextParms(K8SAPIExtp extp, const K8SContextParms* parms, K8SContextp* newContext) {
    K8SAPIExtP* ext = (K8SAPIExtP*)extp;
    VXHndlp h = Exported_VXHandle;
    K8SContextP* ctx;
    VXJnlh jnl;
    VXStatus st;
    /* Exported_VXHandle must already be set, because the handle is needed to load the reference
       and create the pool. */
    if (!ext || !parms || !newContext || !h) return VXSTS_INVALID;
    if (!k8sEncodingOk(parms->encoding)) {
        VXR_DEBUG(ext->logger, "Invalid encoding");
        return VXSTS_INVALID;
    }
    /* A journal given in the parameters wins; otherwise the kernel's journal is used. */
    jnl = parms->jnl ? parms->jnl : ext->globJnl;

    /* The record lives in the extension pool and is zero-filled, so k8sContextDestroy can run on a
       half-built context and skip every field still null. */
    ctx = (K8SContextP*)ext->pool->memAlloc(ext->pool, sizeof *ctx, VXM_ZERO_FILL);
    if (!ctx) {
        vxlStatusToJnl(jnl, VXSeverityError, VXSTS_NOMEM);
        return VXSTS_NOMEM;
    }
    ctx->ext = ext;
    ctx->common.gen.destroy = k8sContextDestroy;
    /* The context takes its own reference on the cluster extension; k8sContextDestroy releases it
       last. */
    ctx->extRef = h->loadExtension(h, (const VXChar*)U"vxek8s", 6, jnl);
    if (!ctx->extRef) {
        k8sContextDestroy(ctx);
        return VXSTS_EXT_LOAD_FAILED;
    }
    ctx->common.gen.eyecatcher = VX_EYECATCHER;
    if (parms->instanceName) {
        /* The instance name is copied with its terminator into the extension pool; destroy frees
           it from there. */
        const size_t n = strlen(parms->instanceName) + 1;
        char* name = (char*)ext->pool->memAlloc(ext->pool, n, 0);
        if (!name) {
            vxlStatusToJnl(jnl, VXSeverityError, VXSTS_NOMEM);
            k8sContextDestroy(ctx);
            return VXSTS_NOMEM;
        }
        ctx->common.gen.name = (const char*)memcpy(name, parms->instanceName, n);
    }
    ctx->common.createResource = k8sContextCreateResource;
    ctx->common.deleteResource = k8sContextDeleteResource;
    ctx->common.getResource = k8sContextGetResource;
    ctx->common.readConfigMap = k8sContextReadConfigMap;
    ctx->common.launchJob = k8sContextLaunchJob;
    ctx->encoding = parms->encoding;

    /* The host, port and namespace texts are all made in this pool, so the pool has to exist
       before they are resolved. */
    ctx->pool = h->poolCreate(h, NULL, jnl, "K8S Context");
    if (!ctx->pool) {
        vxlStatusToJnl(jnl, VXSeverityError, VXSTS_NOMEM);
        k8sContextDestroy(ctx);
        return VXSTS_NOMEM;
    }
    /* Host is resolved before port; if either fails, the context is torn down and that status is
       returned. */
    if ((st = resolveHost(ctx, parms)) != VX_OK || (st = resolvePort(ctx, parms)) != VX_OK) {
        k8sContextDestroy(ctx);
        return st;
    }
    ctx->isProxy = parms->isProxy;
    if ((st = resolveNamespace(ctx, parms)) != VX_OK) {
        k8sContextDestroy(ctx);
        return st;
    }
    *newContext = &ctx->common;
    return VX_OK;
}

/* Each pointer needed after the record is freed (ext, extRef) is read before the free. The
   extension reference is released after everything else, because dropping it may be the last
   reference on the extension. */
VXStatus k8sContextDestroy(void* genH) {
    K8SContextP* ctx = (K8SContextP*)genH;
    K8SAPIExtP* ext;
    VX_EXT_S* ref;
    /* A null context is accepted and reports success. */
    if (!ctx) return VX_OK;
    ext = ctx->ext;
    ref = ctx->extRef;
    if (ctx->k8Namespace) VX_DESTROY(ctx->k8Namespace);
    if (ctx->pool) VX_DESTROY(ctx->pool); /* the host and everything else made in it */
    if (ctx->common.gen.name) ext->pool->memFree(ext->pool, (void*)ctx->common.gen.name);
    ctx->common.gen.eyecatcher = 0;
    ext->pool->memFree(ext->pool, ctx);
    if (ref) VX_DESTROY(ref);
    return VX_OK;
}
