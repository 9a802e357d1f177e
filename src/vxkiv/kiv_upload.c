/* File upload: the action "vxkivtab.upload", whose data requests are
 * answered with the file in chunks of 64 KiB read through "vxioe". */
#include <string.h>

#include "kiv_conn.h"
#include "vxext/vxioe.h"
#include "vxhost/vxjnlapi.h"

#define UPLOAD_ACTION "vxkivtab.upload"
#define CHUNK 65536

typedef struct kivConnectionUploadParms {
    KIVConnection* connection;
    const char* fileName;
    KIVValueList* params;
    KIVResponse* output;
} kivConnectionUploadParms;

/* The callback's context: the last interim response decoded during the
 * current wait for a request. */
typedef struct requestCallBackParams {
    KIVConnection* connection;
    VXKalResponse* output;
} requestCallBackParams;

/* What one upload holds. */
typedef struct Upload {
    KIVConnection* c;
    VXHndlp h;
    VXPoolh temp;      /* the thread's temporary pool */
    VXPoolh pool;      /* "Upload pool": every decoded record; the response's at the end */
    VXIOEExth ioe;
    VXIOEh stream;
    uint8_t* chunk;
    KIVResponse* output;
} Upload;

static int printing(KIVConnection* c) { return kivConnectionGetBooleanOption(c, "print_messages") == 1; }

/* Interim responses that arrive while the client waits for a request. */
static VXStatus RequestCallBack(VXKalh calh, VXPoolh pool, VXKalMessage* msg, void* ctx) {
    requestCallBackParams* cb = (requestCallBackParams*)ctx;
    if (!msg || msg->type != VXKAL_MSG_RESPONSE || msg->blobL == 0) return VX_OK;
    VXKalResponse* r = NULL;
    VXStatus st = calh->blobToResponse(calh, pool, msg->blob, msg->blobL, &r);
    if (cb) cb->output = r;
    if (st != VX_OK) return st;
    if (r && cb && cb->connection && printing(cb->connection)) kivWriteLogLines(cb->connection, r);
    return VX_OK;
}

/* A response object over a decoded record in `pool`, which it then owns;
 * null (the pool still the caller's) when it cannot be allocated. */
static KIVResponse* kivResponseFromVXKalResponse(VXPoolh pool, VXKalResponse* record, KIVConnection* c,
                                                 int printed) {
    if (!printed && record && c && printing(c)) kivWriteLogLines(c, record);
    KIVResponse* r = (KIVResponse*)pool->memAlloc(pool, sizeof *r, VXM_ZERO_FILL);
    if (!r) {
        kivFail(&c->hdr, KIVSTS_NO_MEMORY, "KIVResponse");
        return NULL;
    }
    r->hdr.pool = pool;
    r->hdr.jnl = c->hdr.jnl;
    r->hdr.locale = c->hdr.locale;
    r->hdr.soptions = c->hdr.soptions;
    r->kali = c->kali;
    r->kal_response = record;
    r->hdr.objtype = KIV_KIND_RESPONSE; /* last: the record is complete */
    return r;
}

/* The server's error disposition: the response, and its status text as
 * the connection's message. */
static VXStatus error_response(Upload* u, VXKalResponse* r) {
    u->output = kivResponseFromVXKalResponse(u->pool, r, u->c, 0);
    if (!u->output) return KIVSTS_NO_MEMORY;
    const char* text = r->disposition->formatted_status ? r->disposition->formatted_status : "";
    size_t n = strlen(text);
    if (n > KIV_MESSAGE_SIZE - 1) n = KIV_MESSAGE_SIZE - 1;
    memcpy(u->c->hdr.message, text, n);
    u->c->hdr.message[n] = '\0';
    return KIVSTS_UPLOAD_SERVER;
}

static VXStatus next_response(Upload* u, VXKalResponse** r) {
    KIVConnection* c = u->c;
    *r = NULL;
    VXStatus st = c->kali->getResponse(c->kali, u->pool, r, 2, 0);
    if (c->zero_indexed && *r) parameterMessagesToZeroIndex(*r, c->hdr.locale);
    if (st != VX_OK) {
        if (*r && printing(c)) kivWriteLogLines(c, *r);
        return KIVSTS_UPLOAD_EXCHANGE;
    }
    return VX_OK;
}

/* Interim responses, then the final one. */
static VXStatus final_response(Upload* u) {
    for (;;) {
        VXKalResponse* r;
        VXStatus st = next_response(u, &r);
        if (st != VX_OK) return st;
        if (!r) return KIVSTS_UPLOAD_EXCHANGE;
        if (!r->disposition) {
            if (printing(u->c)) kivWriteLogLines(u->c, r);
            continue;
        }
        if (r->disposition->severity == VXKAL_SEVERITY_ERROR) return error_response(u, r);
        u->output = kivResponseFromVXKalResponse(u->pool, r, u->c, 0);
        return u->output ? VX_OK : KIVSTS_NO_MEMORY;
    }
}

/* The value of a request's "status" parameter decides: 0 more data, any
 * other value (or a type that holds no integer) stop. *stop keeps its
 * value when the request has none. */
static void read_status(const VXKalRequest* q, int* stop) {
    for (int64_t i = 0; i < q->n_parameters; ++i) {
        const VXKalValue* v = q->parameters ? q->parameters[i] : NULL;
        if (!v || !v->key || strcmp(v->key, "status") != 0) continue;
        switch (v->type) {
            case VXKAL_VALUE_TYPE_INT32:
            case VXKAL_VALUE_TYPE_DATE:
                *stop = (int32_t)(uint32_t)(uint64_t)v->int64_value != 0;
                break;
            case VXKAL_VALUE_TYPE_INT64:
                *stop = v->int64_value != 0;
                break;
            case VXKAL_VALUE_TYPE_BOOLEAN:
                *stop = (v->int64_value & 0xFF) != 0;
                break;
            default:
                *stop = 1;
                break;
        }
        return;
    }
}

/* Answers the server's data requests until the file ends, the server says
 * stop, or the read fails. VX_OK: go on with the final response. */
static VXStatus data_loop(Upload* u) {
    KIVConnection* c = u->c;
    requestCallBackParams ctx = {c, NULL};
    int stop = 0;
    for (;;) {
        u->pool->poolReset(u->pool);
        ctx.output = NULL;
        VXKalRequest* q = NULL;
        if (c->kali->getRequest2(c->kali, u->pool, &q, 4, 0, RequestCallBack, &ctx) != VX_OK) {
            /* the interim response of this wait, its lines already written */
            if (ctx.output) u->output = kivResponseFromVXKalResponse(u->pool, ctx.output, c, 1);
            return KIVSTS_UPLOAD_EXCHANGE;
        }
        if (!q || q->n_parameters == 0) continue;
        read_status(q, &stop);
        if (stop) return VX_OK;
        VXMemPtr buf = u->chunk;
        VXMemSize len = CHUNK;
        VXStatus rs = u->stream->readCC(u->stream, &buf, &len, NULL, VXIOE_POS_CURRENT, NULL);
        int end = rs == VXIOE_STS_END_OF_FILE;
        if (end) rs = VX_OK;
        VXKalDisposition d;
        memset(&d, 0, sizeof d);
        d.severity = rs;
        VXKalValue data;
        memset(&data, 0, sizeof data);
        data.type = VXKAL_VALUE_TYPE_BLOB;
        data.key = (char*)"datablob";
        data.blob_data = buf;
        data.blob_size = len;
        VXKalValue* results[1] = {&data};
        VXKalResponse reply;
        memset(&reply, 0, sizeof reply);
        reply.disposition = &d;
        if (rs == VX_OK && !end && len > 0) {
            reply.n_results = 1;
            reply.results = results;
        }
        VXStatus st = c->kali->sendResponse(c->kali, &reply, 4, 0);
        if (st == VXKAL_STS_PEER_GONE) return KIVSTS_UPLOAD_EXCHANGE;
        if (st != VX_OK || rs != VX_OK || end) return VX_OK;
    }
}

static VXStatus open_file(Upload* u, const char* fileName) {
    static const VXChar kIoe[] = {'v', 'x', 'i', 'o', 'e'};
    if (!(u->ioe = (VXIOEExth)u->h->loadExtension(u->h, kIoe, 5, NULL))) return kivFail(&u->c->hdr, KIVSTS_EXT_NOT_LOADED, "vxIOE");
    const char* name = fileName ? fileName : "";
    VXChar* path = NULL;
    VXStrSize pathL = 0;
    if (kivzCvtToVXChar(u->temp, name, strlen(name), &path, &pathL) != VX_OK)
        return kivFail(&u->c->hdr, KIVSTS_NO_BUFFER);
    VXIOEOpenParms_S how;
    memset(&how, 0, sizeof how);
    how.mode = VXIOEOpenInput;
    how.ap = VXIOEAccessRandom;
    how.recfm = VXIOERecfmBinary;
    how.flags = VXIOEOpenShareRead | VXIOEOpenShareWrite;
    VXStatus st = VX_OK;
    u->stream = u->ioe->openStream(u->ioe, path, pathL, &how, NULL, NULL, "uploadFile", &st, NULL);
    if (!u->stream || st != VX_OK) return kivFail(&u->c->hdr, KIVSTS_UPLOAD_OPEN, name);
    return VX_OK;
}

static VXStatus upload_steps(Upload* u, const char* fileName, KIVValueList* params) {
    KIVConnection* c = u->c;
    VXStatus st;
    if ((st = open_file(u, fileName)) != VX_OK) return st;
    if (!(u->chunk = (uint8_t*)kivAlloc(u->temp, CHUNK, 0))) return kivFail(&c->hdr, KIVSTS_NO_BUFFER);
    if (kivConnectionGetBooleanOption(c, "trace_actions") == 1) printActionParameters(c, UPLOAD_ACTION, params);
    kivClear(&c->hdr);
    VXKalRequest req;
    memset(&req, 0, sizeof req);
    req.action_name = UPLOAD_ACTION;
    req.n_parameters = params->n_kal_value;
    req.parameters = params->kal_value;
    if (c->kali->sendRequest(c->kali, &req, 2, 0) != VX_OK) return kivFail(&c->hdr, KIVSTS_ACTION_NOT_SENT);
    VXKalResponse* first;
    if ((st = next_response(u, &first)) != VX_OK) return kivFail(&c->hdr, st);
    /* the first response is dropped unless it ends the action with an error */
    if (first && first->disposition && first->disposition->severity == VXKAL_SEVERITY_ERROR)
        return error_response(u, first);
    if ((st = data_loop(u)) != VX_OK) return kivFail(&c->hdr, st);
    /* the server's status text, or the allocation failure, is already the message */
    if ((st = final_response(u)) == KIVSTS_UPLOAD_EXCHANGE) kivFail(&c->hdr, st);
    return st;
}

static VXStatus _kivConnectionUpload(void* block) {
    kivConnectionUploadParms* p = (kivConnectionUploadParms*)block;
    KIVConnection* c = p->connection;
    if (!c) return KIVSTS_MISSING;
    kivClear(&c->hdr);
    if (!kivConnected(c)) return kivFail(&c->hdr, KIVSTS_NOT_CONNECTED);
    if (!p->params) return kivFail(&c->hdr, KIVSTS_NO_PARMS);
    if (p->params->n_kal_value < 0 || (!p->params->kal_value && p->params->n_kal_value > 0))
        return kivFail(&c->hdr, KIVSTS_BAD_PARMS);
    Upload u;
    memset(&u, 0, sizeof u);
    u.c = c;
    u.h = c->hdr.vxhandle;
    VXPoolCreateParms_S pp;
    memset(&pp, 0, sizeof pp);
    u.temp = u.h->xmsPopPool(u.h);
    u.pool = u.h->poolCreate(u.h, &pp, c->hdr.jnl, "Upload pool");
    VXStatus st = (u.temp && u.pool) ? upload_steps(&u, p->fileName, p->params) : kivFail(&c->hdr, KIVSTS_NO_BUFFER);
    if (u.stream) VX_DESTROY(u.stream);
    if (u.ioe) VX_DESTROY(&u.ioe->ext);
    if (u.temp) u.h->xmsPushPool(u.h, u.temp, 0);
    /* a response object owns the pool; otherwise it goes here, once */
    if (u.output)
        p->output = u.output;
    else if (u.pool)
        VX_DESTROY(u.pool);
    return st;
}

VX_EXPORT KIVResponse* kivConnectionUpload(KIVConnection* c, const char* fileName, KIVValueList* params) {
    if (!c) return NULL;
    kivClear(&c->hdr);
    if (!kivConnected(c)) {
        kivFail(&c->hdr, KIVSTS_NOT_CONNECTED);
        return NULL;
    }
    kivConnectionUploadParms parms;
    memset(&parms, 0, sizeof parms);
    parms.connection = c;
    parms.fileName = fileName;
    parms.params = params;
    VXStatus st = VX_OK;
    VXHndlp h = c->hdr.vxhandle;
    if (h->callmorphed(h, _kivConnectionUpload, &parms, &st, 0, c->hdr.jnl) != VX_OK && !parms.output)
        kivFail(&c->hdr, KIVSTS_UPLOAD_EXCHANGE);
    return parms.output;
}
