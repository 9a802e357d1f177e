/* Every request of the cluster extension: the API path of a resource, one
 * connection through netwire (plain to the local proxy, verified TLS to the
 * API server), the headers and body, the answer and its parsing. */
#include <limits.h>
#include <string.h>
#include <strings.h>

#include "k8s_internal.h"
#include "vxhost/vxjnlapi.h"
#include "vxhost/vxzsu8.h"
#include "vxrecord.h"

static const char* const kMethods[] = {"POST", "GET", "DELETE"};

static int blank(UTF8ConstStr s) { return !s || !*s; }

/* A piece that could change the target beyond its own segment: a control
 * character (the request line), or a dot segment (a server that normalises
 * the path would climb out of it). */
static int pieceRefused(const char* s, size_t n) {
    if ((n == 1 && s[0] == '.') || (n == 2 && s[0] == '.' && s[1] == '.')) return 1;
    for (size_t i = 0; i < n; ++i)
        if ((unsigned char)s[i] < 0x20 || s[i] == 0x7F) return 1;
    return 0;
}

static VXStatus appendText(VXU8String* path, const char* lit) {
    return path->extHandle->u8StringAppend(path, lit, (int64_t)strlen(lit), U_UTF8_CE);
}

/* The piece percent-encoded, so that "/", "?", "#", "%" and blanks stay
 * inside it. */
static VXStatus appendPiece(VXPoolh pool, VXU8String* path, const char* s, size_t n) {
    char* enc = NULL;
    int encL = 0;
    VXStatus st;
    if (n == 0) return VX_OK;
    if (n > (size_t)INT_MAX) return VXSTS_INVALID;
    st = cpr_url_encode(pool, s, (int)n, NULL, 0, &enc, &encL);
    if (st != VX_OK) return st;
    st = path->extHandle->u8StringAppend(path, enc, encL, U_UTF8_CE);
    pool->memFree(pool, enc);
    return st;
}

typedef struct Target {
    const char* group;
    const char* version;
    const char* type;
    const char* name; /* in the path, or null */
    const char* ns;   /* null when the context has none */
    size_t nsL;
} Target;

static VXStatus buildPath(VXStringExth strExt, VXPoolh pool, const Target* t, VXU8String** out) {
    VXU8String* path = NULL;
    VXStatus st = strExt->u8StringCreateSized(strExt, &path, pool, 128);
    if (st != VX_OK) return st;
    if (strcmp(t->group, "core") == 0) {
        st = appendText(path, "/api/");
    } else if ((st = appendText(path, "/apis/")) == VX_OK &&
               (st = appendPiece(pool, path, t->group, strlen(t->group))) == VX_OK) {
        st = appendText(path, "/");
    }
    if (st == VX_OK && (st = appendPiece(pool, path, t->version, strlen(t->version))) == VX_OK)
        st = appendText(path, "/");
    if (st == VX_OK && t->ns && t->nsL > 0 && (st = appendText(path, "namespaces/")) == VX_OK &&
        (st = appendPiece(pool, path, t->ns, t->nsL)) == VX_OK)
        st = appendText(path, "/");
    if (st == VX_OK) st = appendPiece(pool, path, t->type, strlen(t->type));
    if (st == VX_OK && t->name && (st = appendText(path, "/")) == VX_OK)
        st = appendPiece(pool, path, t->name, strlen(t->name));
    if (st != VX_OK) {
        VX_DESTROY(path);
        return st;
    }
    *out = path;
    return VX_OK;
}

static int piecesRefused(const Target* t) {
    return pieceRefused(t->group, strlen(t->group)) || pieceRefused(t->version, strlen(t->version)) ||
           pieceRefused(t->type, strlen(t->type)) || (t->ns && pieceRefused(t->ns, t->nsL)) ||
           (t->name && (!*t->name || pieceRefused(t->name, strlen(t->name))));
}

/* The TLS option set naming the service account's CA file, when it exists;
 * null (and 0) when it does not. */
static VXStatus caOptions(K8SContextP* self, VXPoolh pool, SSLOptions** out) {
    K8SAPIExtP* ext = self->ext;
    VXIOE_PARMS_S quiet = {VXIOEParmsQuiet, NULL};
    VXChar* path = NULL;
    VXStrSize pathL = 0;
    VXStatus st = cpr_toWstring_u8(pool, &path, &pathL, (const uint8_t*)K8S_CA_FILE, strlen(K8S_CA_FILE));
    if (st != VX_OK) return st;
    const int exists = ext->vxioe->exist(ext->vxioe, path, pathL, &quiet) == VX_OK;
    pool->memFree(pool, path);
    if (!exists) return VX_OK;
    NWSSLh ssl = ext->netwireExt->ssl;
    SSLOptions* opts = ssl->createSSLOptions(ssl, pool, &st);
    if (!opts) return st != VX_OK ? st : VXSTS_NOMEM;
    if ((st = opts->setOptionU8(opts, NETWIRE_SSL_CA_FILE, (UTF8ConstStr)K8S_CA_FILE)) != VX_OK) {
        VX_DESTROY(opts);
        return st;
    }
    *out = opts;
    return VX_OK;
}

static VXStatus requestHeaders(K8SAPIExtP* ext, VXPoolh pool, K8SResourceID* resource, const K8SJsonData* inJson,
                               VXDictionary** out) {
    static const char kJson[] = "application/json";
    VXDictionary* d = NULL;
    uint8_t len[32];
    UTF8ByteLength lenL = 0;
    VXLocaleh loc = ext->nlsExt ? ext->nlsExt->defaultLocale(ext->nlsExt) : NULL;
    VXStatus st = ext->dictExt->create(ext->dictExt, pool, VXDICTIONARY_ORDERED, &d);
    if (st != VX_OK) return st;
    if (blank(resource->contentType)) resource->contentType = (UTF8ConstStr)kJson;
    if ((st = d->setValueU8(d, (UTF8ConstStr) "Accept", 6, (UTF8ConstStr) "*/*", 3)) == VX_OK &&
        (st = d->setValueU8(d, (UTF8ConstStr) "Content-Type", 12, resource->contentType,
                            (int64_t)strlen((const char*)resource->contentType))) == VX_OK &&
        (st = vxzsu8UintmaxFormat(loc, inJson ? inJson->dataLen : 0, 0, 1, 0, len, sizeof len, &lenL)) == VX_OK)
        st = d->setValueU8(d, (UTF8ConstStr) "Content-Length", 14, len, (int64_t)lenL);
    if (st != VX_OK) {
        VX_DESTROY(d);
        return st;
    }
    *out = d;
    return VX_OK;
}

/* The most of an answer's body that its record shows: enough to see what
 * came back, without copying a large answer to every appender. */
#define K8S_RECORDED_BODY 1024

/* Types whose answers carry credentials (a secret's data, the token a
 * review was asked about): their bodies are never recorded. */
static int answerIsSecret(const Target* t) {
    static const char* const kSecretTypes[] = {"secrets", "tokenreviews"};
    for (size_t i = 0; i < sizeof kSecretTypes / sizeof kSecretTypes[0]; ++i)
        if (strcasecmp(t->type, kSecretTypes[i]) == 0) return 1;
    return 0;
}

/* The DEBUG record of an answer's body: whole when short, else its first
 * K8S_RECORDED_BODY bytes (to the last whole UTF-8 character) and its
 * length. */
static void recordAnswer(Loggerp lg, const Target* t, const char* data, VXMemSize dataL) {
    size_t shown = K8S_RECORDED_BODY;
    if (answerIsSecret(t)) return;
    if (dataL <= K8S_RECORDED_BODY) {
        VXR_DEBUG(lg, "Kubernetes response: %.*hs", (int)dataL, data);
        return;
    }
    while (shown > 0 && ((unsigned char)data[shown] & 0xC0) == 0x80) --shown;
    VXR_DEBUG(lg, "Kubernetes response: %.*hs ... (%lld bytes in all)", (int)shown, data, (long long)dataL);
}

VXStatus k8sDoVerb(K8SContextP* self, k8sCommand cmd, VXPoolh pool, K8SResourceID* resource, K8SJsonData* inJson,
                   VXJnlh jnl, K8SAPIStatus* pAPIStatus, JSNParseObject_S** pParsedResponse, void** pRootElement) {
    K8SAPIExtP* ext;
    Loggerp lg;
    K8SResourceID none = {NULL, NULL, NULL, NULL, NULL};
    Target t;
    VXU8String* path = NULL;
    SSLOptions* ssl = NULL;
    HTConnection* conn = NULL;
    VXDictionary* headers = NULL;
    VXDictionary* answerHeaders = NULL;
    HTTPStatus hs = {0, 0, NULL};
    VXMemPtr data = NULL;
    VXMemSize dataL = 0;
    int failed = 0;
    VXStatus st;

    if (!self || !pool || (unsigned)cmd > K8SAPI_DELETE) return VXSTS_INVALID;
    ext = self->ext;
    lg = ext->logger;
    if (!jnl) jnl = ext->globJnl;
    if (!resource) resource = &none;

    t.group = blank(resource->group) ? "core" : (const char*)resource->group;
    t.version = blank(resource->apiVersion) ? "v1" : (const char*)resource->apiVersion;
    t.type = blank(resource->type) ? "pods" : (const char*)resource->type;
    t.name = cmd == K8SAPI_CREATE ? NULL : (const char*)resource->name;
    t.ns = self->k8Namespace ? (const char*)self->k8Namespace->stg : NULL;
    t.nsL = self->k8Namespace ? (size_t)self->k8Namespace->len : 0;
    if (piecesRefused(&t)) {
        VXR_DEBUG(lg, "Kubernetes API request refused: a path piece is empty, a dot segment or holds a control character");
        return VXSTS_INVALID;
    }

    if ((st = buildPath(ext->strExt, pool, &t, &path)) != VX_OK) {
        failed = 1;
        goto done;
    }
    VXR_DEBUG(lg, "Kubernetes API request path: %Us .", path->stg);

    {
        HTEndpoint ep;
        ep.port = (uint16_t)self->apiPort;
        if (self->isProxy) {
            ep.host = (UTF8ConstStr) "localhost";
            ep.sslRequired = VX_FALSE;
            ep.sslAllowed = VX_FALSE;
        } else {
            /* the API server is always reached over verified TLS: no
             * plain-text fallback */
            ep.host = self->apiHost ? self->apiHost->stg : NULL;
            ep.sslRequired = VX_TRUE;
            ep.sslAllowed = VX_TRUE;
            if ((st = caOptions(self, pool, &ssl)) != VX_OK) {
                failed = 1;
                goto done;
            }
        }
        st = ext->netwireExt->createConnection(ext->netwireExt, &ep, ssl, pool, jnl, &conn);
        if (st == VX_OK && !conn) {
            VXR_DEBUG(lg, "Kubernetes API connection failed.");
            st = K8SSTS_REQUEST_FAILED;
        }
        if (st != VX_OK || (st = conn->open(conn)) != VX_OK) {
            failed = 1;
            goto done;
        }
    }

    if ((st = requestHeaders(ext, pool, resource, inJson, &headers)) != VX_OK ||
        (st = conn->sendRequest(conn, kMethods[cmd], path->stg, NULL, headers, 0)) != VX_OK) {
        failed = 1;
        goto done;
    }
    for (K8SDataBlock* b = inJson ? inJson->dataListHead : NULL; b; b = b->next) {
        if (!b->bytes) continue;
        if ((st = conn->sendData(conn, b->bytes, b->len)) != VX_OK) {
            failed = 1;
            goto done;
        }
    }

    st = conn->readResponse(conn, &answerHeaders, &hs);
    if (hs.status >= 300) {
        VXR_MESSAGE(lg, LL_Info, "k8s API server HTTP response status: %d", hs.status);
        if (hs.statusText) VXR_MESSAGE(lg, LL_Info, "k8s API HTTP client error: %hs", hs.statusText);
    }
    if (st != VX_OK) {
        if (!hs.message) hs.message = st;
        failed = 1;
    } else {
        /* whatever the client's word says, only a 2xx answer is a success */
        if (hs.status < 200 || hs.status > 299) failed = 1;
        if ((st = conn->readData(conn, pool, &data, &dataL)) != VX_OK) failed = 1;
    }
    if (pAPIStatus) {
        pAPIStatus->httpStatus = hs.status;
        pAPIStatus->netwireStatus = hs.message;
    }

    if (pParsedResponse && pRootElement && data && dataL > 0) {
        JSNParseObjParms parms = {U_UTF8_CE, JSN_FLAG_STRICT, NULL, NULL};
        JSNParseObject_S* parser = NULL;
        JSNElement root = NULL;
        recordAnswer(lg, &t, (const char*)data, dataL);
        if ((st = ext->jsonExt->createParser(ext->jsonExt, &parms, jnl, &parser)) != VX_OK) {
            if (parser) parser->destroy(parser);
            failed = 1;
        } else if ((st = parser->parse(parser, data, dataL, VX_TRUE, &root)) != VX_OK) {
            parser->destroy(parser);
            failed = 1;
        } else {
            *pParsedResponse = parser;
            *pRootElement = root;
        }
    }

done:
    /* the parser keeps its own copy of the text, and nothing else reads
     * the body: a job refreshed for hours would otherwise hold every answer
     * it was sent */
    if (data) pool->memFree(pool, data);
    if (path) VX_DESTROY(path);
    if (conn) conn->close(conn);
    if (ssl) VX_DESTROY(ssl);
    if (headers) VX_DESTROY(headers);
    if (answerHeaders) VX_DESTROY(answerHeaders);
    if (!failed) return VX_OK;
    vxlStatusToJnl(jnl, VXSeverityError, K8SSTS_REQUEST_FAILED, resource->name ? (const char*)resource->name : "",
                   t.ns ? t.ns : "", t.group, t.version, t.type);
    return K8SSTS_REQUEST_FAILED;
}
