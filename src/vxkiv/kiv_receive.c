/* Receiving: the next message of the current action, with the server's
 * data requests answered here unless the caller asked to see them. */
#include <string.h>

#include "kiv_conn.h"

/* Answers a data request with an empty data response (no records, a
 * normal disposition); 0 when it was sent. */
static VXStatus answer_data_request(KIVConnection* c) {
    /* Fetches the next message of the connection's current action on the kernel thread.
       kivConnectionReceive checks the connection and runs _kivConnectionReceive through
       callmorphed, which calls receive_one until a message arrives that the caller should see.
       Server data requests are answered at once with an empty data buffer and dropped, unless
       postdatamsgs is set. Each message gets its own pool holding both records, and it shares the
       connection's journal, locale and options. */
    KIVDataBuffer* db = kivDataBufferCreateWithError(0, 0, c->hdr.soptions, NULL);
    if (!db) return kivFail(&c->hdr, KIVSTS_NO_MEMORY, "KIVDataBuffer");
    VXStatus st = KIVSTS_SEND_FAILED;
    if (kivConnected(c)) {
        kivDataBufferSendParms sp;
        memset(&sp, 0, sizeof sp);
        sp.db = db;
        sp.connection = c;
        VXStatus ws = VX_OK;
        VXHndlp h = c->hdr.vxhandle;
        /* The send runs on the kernel thread; its status counts only when the call succeeded and
           the worker marked that it ran. */
        if (h->callmorphed(h, _kivDataBufferSend, &sp, &ws, 0, db->hdr.jnl) == VX_OK && sp.ran) st = ws;
    }
    kivDataBufferDestroy(db);
    /* Every failure here is rendered as the single send-failed status. */
    return st == VX_OK ? VX_OK : kivFail(&c->hdr, KIVSTS_SEND_FAILED);
}

static VXStatus receive_one(KIVConnection* c, KIVMessage** out) {
    VXHndlp h = c->hdr.vxhandle;
    VXPoolCreateParms_S pp;
    memset(&pp, 0, sizeof pp);
    VXPoolh pool = h->poolCreate(h, &pp, c->hdr.jnl, "KIVMessage pool");
    if (!pool) return kivFail(&c->hdr, KIVSTS_NO_POOL, "KIVMessage");
    VXKalMessage* rec = (VXKalMessage*)pool->memAlloc(pool, sizeof *rec, VXM_ZERO_FILL);
    if (!rec) {
        kivReleaseInPool(NULL, 0, pool);
        return kivFail(&c->hdr, KIVSTS_NO_MEMORY, "VXKalMessage");
    }
    /* A failed receive releases the whole pool, and the record goes with it. */
    if (c->kali->receive(c->kali, pool, rec) != VX_OK) {
        kivReleaseInPool(NULL, 0, pool);
        return kivFail(&c->hdr, KIVSTS_RECEIVE_FAILED);
    }
    KIVMessage* m = (KIVMessage*)pool->memAlloc(pool, sizeof *m, VXM_ZERO_FILL);
    if (!m) {
        kivReleaseInPool(NULL, 0, pool);
        return kivFail(&c->hdr, KIVSTS_NO_MEMORY, "KIVMessage");
    }
    m->hdr.pool = pool;
    m->hdr.jnl = c->hdr.jnl;
    m->hdr.vxhandle = h;
    m->hdr.locale = c->hdr.locale;
    m->hdr.soptions = c->hdr.soptions;
    m->kali = c->kali;
    m->kal_message = rec;
    *out = m;
    return VX_OK;
}

static VXStatus _kivConnectionReceive(void* block) {
    kivConnectionReceiveParms* p = (kivConnectionReceiveParms*)block;
    p->output = NULL;
    KIVConnection* c = p->connection;
    if (!c) return KIVSTS_MISSING;
    kivClear(&c->hdr);
    /* With no pending action there is nothing to read, so the result is VX_OK with a null output. */
    if (!c->pending) return VX_OK;
    if (!c->kali) return kivFail(&c->hdr, KIVSTS_NO_PROTOCOL);
    for (;;) {
        KIVMessage* m = NULL;
        VXStatus st = receive_one(c, &m);
        if (st != VX_OK) return st;
        const VXKalMessage* k = m->kal_message;
        /* An answered data request is released and the loop reads again; a failed answer ends the
           call. */
        if (k->type == VXKAL_MSG_REQUEST && k->tag == VXKAL_TAG_DATA && !c->postdatamsgs) {
            st = answer_data_request(c);
            kivReleaseInPool(&m->hdr, sizeof *m, m->hdr.pool);
            if (st != VX_OK) return st;
            continue;
        }
        c->pending = 1;
        m->hdr.objtype = KIV_KIND_MESSAGE; /* last: the record is complete */
        p->output = m;
        return VX_OK;
    }
}

VX_EXPORT KIVMessage* kivConnectionReceive(KIVConnection* c) {
    /* A null or idle connection returns null without touching the error record. */
    if (!c || !c->pending) return NULL;
    kivClear(&c->hdr);
    if (!kivConnected(c)) {
        kivFail(&c->hdr, KIVSTS_NOT_CONNECTED);
        return NULL;
    }
    kivConnectionReceiveParms parms;
    memset(&parms, 0, sizeof parms);
    parms.connection = c;
    VXStatus st = VX_OK;
    VXHndlp h = c->hdr.vxhandle;
    VXStatus cs = h->callmorphed(h, _kivConnectionReceive, &parms, &st, 0, c->hdr.jnl);
    /* Only the call's own failure is rendered here; the worker renders its failures into the
       connection itself. */
    if (cs != VX_OK) kivFail(&c->hdr, cs);
    return parms.output;
}
