/* Action invocation: the previous action's unread responses are dropped,
 * the response event re-armed, the name rewritten and the request sent. */
#include <string.h>

#include "kiv_conn.h"

/* A name without '.' whose last '_' is not its first byte: a copy with
 * that '_' made '.', in `pool`; null when the name stays (*st 0) or the
 * copy could not be made (*st set). */
static char* rewritten(const char* name, VXPoolh pool, VXStatus* st) {
    *st = VX_OK;
    if (strchr(name, '.')) return NULL;
    const char* u = strrchr(name, '_');
    if (!u || u == name) return NULL;
    size_t n = strlen(name);
    char* copy = (char*)kivAlloc(pool, (uint64_t)n + 1, VXM_ZERO_FILL);
    if (!copy) {
        *st = KIVSTS_NO_BUFFER;
        return NULL;
    }
    memcpy(copy, name, n);
    copy[u - name] = '.';
    return copy;
}

/* Reads and drops what the previous action left, up to its disposition. */
static VXStatus discard(KIVConnection* c, VXPoolh temp) {
    while (c->pending) {
        VXKalResponse* r = NULL;
        VXStatus st = c->kali->getResponse(c->kali, temp, &r, 2, 0);
        if (c->zero_indexed && r) parameterMessagesToZeroIndex(r, c->hdr.locale);
        if (st != VX_OK) return kivConnected(c) ? KIVSTS_RECEIVE_FAILED : KIVSTS_NOT_CONNECTED;
        if (!kivConnected(c)) return KIVSTS_NOT_CONNECTED;
        if (r && !r->disposition) continue;
        c->pending = 0;
        temp->poolReset(temp);
    }
    return VX_OK;
}

/* The event is posted again only for what arrives from now on. */
static VXStatus rearm(KIVConnection* c) {
    c->kali->flags1 &= ~VXKAL_FLAGS1_UNWATCHED;
    if (c->event) c->event->clear(c->event);
    c->kali->unregisterEvent(c->kali);
    if (kivConnected(c) && c->kali->registerEvent(c->kali, c->event) != VX_OK) return KIVSTS_EVENT_NOT_REGISTERED;
    return VX_OK;
}

static VXStatus send_action(kivConnectionInvokeParms* p, VXPoolh temp, char** copy) {
    KIVConnection* c = p->connection;
    VXStatus st;
    if (c->kali) {
        if ((st = discard(c, temp)) != VX_OK) return st;
        if ((st = rearm(c)) != VX_OK) return st;
    }
    KIVValueList* params = p->params;
    if (!p->action_name) return KIVSTS_NO_ACTION;
    if (!params) return KIVSTS_NO_PARMS;
    if (params->n_kal_value < 0 || (!params->kal_value && params->n_kal_value > 0)) return KIVSTS_BAD_PARMS;
    if (!c->kali) return KIVSTS_NO_PROTOCOL;
    *copy = rewritten(p->action_name, temp, &st);
    if (st != VX_OK) return st;
    VXKalRequest req;
    memset(&req, 0, sizeof req);
    req.action_name = *copy ? *copy : p->action_name;
    req.n_parameters = params->n_kal_value;
    req.parameters = params->kal_value;
    if (c->kali->sendRequest(c->kali, &req, 2, 0) != VX_OK) return KIVSTS_ACTION_NOT_SENT;
    c->pending = 1;
    return VX_OK;
}

static VXStatus _kivConnectionInvoke(void* block) {
    kivConnectionInvokeParms* p = (kivConnectionInvokeParms*)block;
    VXHndlp h = Exported_VXHandle;
    if (p) p->ran = 1;
    VXPoolh temp = h ? h->xmsPopPool(h) : NULL;
    if (!temp) {
        if (!p) return KIVSTS_NO_PROTOCOL;
        p->output = KIVSTS_NO_TEMP_POOL;
        return KIVSTS_NO_TEMP_POOL;
    }
    VXStatus st;
    if (!p) {
        st = KIVSTS_NO_PROTOCOL;
    } else if (!p->connection) {
        st = KIVSTS_MISSING;
    } else {
        KIVConnection* c = p->connection;
        kivClear(&c->hdr);
        /* the trace shows the name as the caller gave it */
        if (kivConnectionGetBooleanOption(c, "trace_actions") == 1) printActionParameters(c, p->action_name, p->params);
        kivClear(&c->hdr);
        char* copy = NULL;
        st = send_action(p, temp, &copy);
        kivRelease(copy);
        if (st != VX_OK) kivFail(&c->hdr, st);
    }
    h->xmsPushPool(h, temp, 0);
    if (p) p->output = st;
    return st;
}

VX_EXPORT int64_t kivConnectionInvoke(KIVConnection* c, const char* action_name, KIVValueList* params) {
    if (!c) return KIVSTS_MISSING;
    kivClear(&c->hdr);
    if (!kivConnected(c)) return kivFail(&c->hdr, KIVSTS_NOT_CONNECTED);
    kivConnectionInvokeParms parms;
    memset(&parms, 0, sizeof parms);
    parms.connection = c;
    parms.action_name = action_name;
    parms.params = params;
    VXStatus st = VX_OK;
    VXHndlp h = c->hdr.vxhandle ? c->hdr.vxhandle : Exported_VXHandle;
    VXStatus cs = h->callmorphed(h, _kivConnectionInvoke, &parms, &st, 0, c->hdr.jnl);
    /* a worker the kernel did not run leaves nothing in the block */
    if (cs != VX_OK && !parms.ran) return kivFail(&c->hdr, cs);
    return parms.output;
}
