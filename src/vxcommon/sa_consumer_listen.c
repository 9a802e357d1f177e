/* The consumer's listen thread, the records of its connections and their
 * release through the producer track. */
#include <errno.h>
#include <string.h>

#include "sa_consumer.h"
#include "vxhost/vxentry.h"
#include "vxhost/vxjnlapi.h"
#include "vxhost/vxzutil.h"
#include "vxrecord.h"

/* SELECT_ROOM is the size of the socket and activity arrays each select fills. Any further ready
   sockets are reported on a later pass. */
#define SELECT_ROOM 64
/* With no key-step deadline nearer, a pass waits at most 60 seconds. */
#define SELECT_WAIT_MS 60000u
/* This many consecutive select failures are tolerated. The next one ends the thread. */
#define SELECT_FAILURES 10
#define ACCEPT_PAUSE_MS 50u

/* Accept failures that leave the listen socket usable: the peer went away
 * first, a signal, or a resource that may come back. */
static VXBoolean accept_transient(TCPErrno err, VXBoolean* pause) {
    *pause = VX_FALSE;
    switch (err) {
        case ECONNABORTED:
        case EINTR:
        case EAGAIN:
        case EPROTO: return VX_TRUE;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM: *pause = VX_TRUE; return VX_TRUE;
        default: return VX_FALSE;
    }
}

static VXBoolean is_listen_socket(SAConsumer* c, VXSocketh s) {
    int32_t i;
    for (i = 0; i < c->listenSocksCt; ++i)
        if (c->listenSocks[i] == s) return VX_TRUE;
    return VX_FALSE;
}

/* The thread checks, under consumerLK, that no consumer is registered yet. It then registers each
   listen socket and posts its status to threadStarted so the starter learns the outcome, and it
   loops until its done flag is set. */
VXStatus ConsumerListenThread(VXMemPtr ctxt) {
    SocketAppender* sa = (SocketAppender*)ctxt;
    SAConsumer* c = saConsumer(sa);
    SocketAppenderExtP* ext = sa->vx4asock;
    VXHndlp h = ext->pub.appExt.ext.hndl;
    Loggerp lg = ext->consumerLogger;
    VXThreadh self = h->threadGetHandle(h);
    VXSocketh socks[SELECT_ROOM];
    TCPActivity acts[SELECT_ROOM];
    int failures = 0;
    VXStatus st = VX_OK;
    int32_t i;

    VXR_DEBUG(lg, ">> ConsumerListenThread(0x%p)", (void*)sa);
    (void)ext->consumerLK->get(ext->consumerLK, VX_TRUE, VX_TRUE);
    if (ext->consumer) {
        VXR_DEBUG(lg, "   A consumer SocketAppender (%s) instance already exists", sa->skeleton.app.name);
        VXR_ERROR(lg, VX4ASOCK_STS_CONSUMER_EXISTS);
        (void)ext->consumerLK->release(ext->consumerLK);
        st = VX4ASOCK_STS_CONSUMER_EXISTS;
        goto out;
    }
    (void)ext->consumerLK->release(ext->consumerLK);
    /* Null listen slots are skipped, and registration stops at the first failure. */
    for (i = 0; i < c->listenSocksCt && !st; ++i) {
        if (!c->listenSocks[i]) continue;
        st = c->selectHandle->reg(c->selectHandle, c->listenSocks[i], TCP_ACT_ERROR | TCP_ACT_READ, NULL);
        if (st) {
            VXR_DEBUG(lg, "   Failed to register listen socket, 0x%x", st);
            VXR_ERROR(lg, st);
        }
    }
    (void)c->threadStarted->post(c->threadStarted, st);
    if (st) goto out;

    /* Without a thread handle nothing can set the done flag, and the loop ends only through one of
       its failure exits. */
    while (!self || __atomic_load_n(&self->doneflag, __ATOMIC_ACQUIRE) != 1) {
        int32_t count = SELECT_ROOM;
        uint32_t waitMs = SELECT_WAIT_MS;
        VXStatus sst;
        /* Key-step deadlines that have passed are handled first; the wait is then shortened to end
           just after the next one. For example, a deadline 1500 ms away gives a wait of 1501 ms
           instead of 60000, so the deadline has passed on waking. */
        if (c->nextKeyDeadline) {
            int64_t now = vx4asockIONowMs();
            if (now >= c->nextKeyDeadline) c->nextKeyDeadline = ConsumerExpireKeySteps(c, now);
            if (c->nextKeyDeadline && c->nextKeyDeadline - now < (int64_t)waitMs)
                waitMs = (uint32_t)(c->nextKeyDeadline - now) + 1;
        }
        sst = c->selectHandle->slct_2(c->selectHandle, &count, socks, acts, waitMs, NULL, NULL);
        /* A timeout or an interrupt is a normal wake and clears the failure count. */
        if (sst == VXSTS_TIMEOUT || sst == VXSTS_INTERRUPTED) {
            failures = 0;
            continue;
        }
        if (sst) {
            if (++failures > SELECT_FAILURES) {
                VXR_DEBUG(lg, "   Select failed over 10 times, status=0x%x", sst);
                st = sst;
                goto out;
            }
            continue;
        }
        failures = 0;
        for (i = 0; i < count; ++i) {
            VXSocketh s = socks[i];
            /* A ready listen socket means a connection to accept. Any other ready socket belongs
               to a producer whose record was attached with sctx when it was created. */
            if (is_listen_socket(c, s)) {
                TCPErrno err = 0;
                VXSocketh conn = s->acpt(s, 1, &err, NULL);
                if (!conn) {
                    VXBoolean pause;
                    VXR_DEBUG(lg, "   Failed to accept producer connection, rc=%d", (int)err);
                    if (!accept_transient(err, &pause)) {
                        VXR_ERROR(lg, VX4ASOCK_STS_ACCEPT_FAILED);
                        st = VX4ASOCK_STS_ACCEPT_FAILED;
                        goto out;
                    }
                    /* a resource that ran out may come back; the pending
                     * connection waits meanwhile */
                    if (pause) (void)vxWait(NULL, 0, NULL, NULL, VX_TRUE, ACCEPT_PAUSE_MS);
                    continue;
                }
                /* A failed creation has already closed and destroyed the accepted socket. */
                if (!ConsumerCreateConnectedProducer(c, VX_TRUE, conn, NULL))
                    VXR_DEBUG(lg, "   Failed to create producer definition");
            } else {
                SACProducer* cp = (SACProducer*)s->gctx(s);
                if (cp) ConnectedProducerActivity(cp, acts[i]);
            }
        }
    }
out:
    VXR_DEBUG(lg, "<< 0x%x=ConsumerListenThread(0x%p)", st, (void*)sa);
    return st;
}

/* A connection that has not passed the key step in time is closed, so
 * that peers which never authenticate cannot keep the slots of the
 * connection limit. The track walks its entries in an order of its own,
 * not necessarily the order they were made: every entry is looked at, and
 * the walk runs only when a deadline has passed. */
int64_t ConsumerExpireKeySteps(SAConsumer* c, int64_t now) {
    VXTrackh t = c->producers;
    Loggerp lg = c->sockApp.vx4asock->consumerLogger;
    /* Each successor is fetched before the current entry may be released, since releasing destroys
       the record behind it. */
    VX_RESDEF_S* e = t->next(t, 0, NULL, NULL);
    int64_t earliest = 0;
    while (e) {
        VX_RESDEF_S* following = t->next(t, 0, NULL, e);
        SACProducer* cp = (SACProducer*)e->resource;
        /* Only connections still in the key step with a deadline set are checked. Connections that
           were not accepted carry a keyDeadline of 0. */
        if (cp && cp->state == SACP_Key && cp->keyDeadline) {
            if (cp->keyDeadline > now) {
                if (!earliest || cp->keyDeadline < earliest) earliest = cp->keyDeadline;
            } else {
                VXR_DEBUG(lg, "   Connected producer did not authenticate within %u seconds, closing connection",
                          c->authDeadline);
                (void)t->release(t, 0, e);
            }
        }
        e = following;
    }
    /* 0 means no deadline is pending, which turns off the check in the listen loop until a new
       connection sets one. */
    return earliest;
}

/* ---------------------------------------------------------- records */

VXStatus ConnectedProducerRelease(VXTrackh track, VX_RESDEF_S* resDef) {
    (void)track;
    /* This is a release callback for the producer track: the record held by the entry is destroyed
       with it. */
    if (resDef && resDef->resource) ConnectedProducerDestroy((SACProducer*)resDef->resource);
    return VX_OK;
}

void ConnectedProducerClose(SACProducer* cp) {
    VXTrackh t = cp->consumer->producers;
    VXSocketh s = cp->sock;
    /* Entries are named by the bytes of the socket handle, the same name ConnectedProducerCreate
       inserts under. */
    VX_RESDEF_S* e = t->findName(t, 0x1000000u, NULL, &s, sizeof s);
    if (e) (void)t->release(t, 0, e);
}

/* This is the text prefix of an IPv4 address carried in an IPv6 one. */
static const VXChar kMapped[] = U"::ffff:";

/* The peer's address as text, and its host name looked up in the
 * background. */
static void peer_name(SACProducer* cp, Loggerp lg) {
    SocketAppender* sa = &cp->consumer->sockApp;
    SocketAppenderExtP* ext = sa->vx4asock;
    VXHndlp h = ext->pub.appExt.ext.hndl;
    VXITCPh tcp = ext->vxstcp;
    TCPIPAddr addr;
    TCPPort port = 0;
    TCPErrno err = 0;
    int32_t len = 65;
    VXStatus st;
    memset(&addr, 0, sizeof addr);
    st = cp->sock->gpn(cp->sock, &addr, &port, &err);
    if (st) {
        VXR_DEBUG(lg, "   Connected producer peer name unknown, error=%d", (int)err);
        return;
    }
    /* len carries the room in (65) and the written length out; it is checked before the terminator
       is written at that index. */
    if (tcp->tcpAddressToText(tcp, &addr, cp->peerAddr, &len) != VX_OK || len <= 0 || len > 65) {
        VXR_DEBUG(lg, "   Connected producer peer name unknown");
        return;
    }
    cp->peerAddr[len] = 0;
    cp->peerName = cp->peerAddr;
    if (len > 13 && memcmp(cp->peerAddr, kMapped, 7 * sizeof(VXChar)) == 0 && vxzspos(cp->peerAddr + 7, 4, ':') < 0)
        cp->peerName = cp->peerAddr + 7;
    {
        VXEventCreateParms_S ep;
        memset(&ep, 0, sizeof ep);
        cp->peerHostEvent = h->eventCreate(h, &ep, NULL, "async host lookup");
    }
    if (!cp->peerHostEvent) {
        VXR_DEBUG(lg, "   Failed to acquire background host name lookup event");
        return;
    }
    /* peerHostL is the capacity on the way in and the found length on the way out.
       ConnectedProducerCheckHost reads it once the event reports completion. */
    cp->peerHostL = 256;
    cp->peerHostRegistration = tcp->tcpLookupHostAsync(tcp, cp->peerAddr, len, cp->peerHost, &cp->peerHostL, 0,
                                                       cp->peerHostEvent, tcp->tcpAddressFamily(tcp, &addr));
    if (!cp->peerHostRegistration) {
        VXR_DEBUG(lg, "   Failed to start background host name lookup");
        /* Without a registration nothing signals the event, so it is destroyed and the null event
           makes ConnectedProducerCheckHost return at once. */
        VX_DESTROY(cp->peerHostEvent);
        cp->peerHostEvent = NULL;
    }
}

/* accepted is true for connections the listen thread accepted itself. Connections made elsewhere
   pass false, may pass a journal for errors, and skip the key step. */
SACProducer* ConsumerCreateConnectedProducer(SAConsumer* c, VXBoolean accepted, VXSocketh sock, VXJnlh jnl) {
    SocketAppender* sa = &c->sockApp;
    Loggerp lg = sa->vx4asock->consumerLogger;
    VXPoolh pool = vx4asockPool(sa);
    SACProducer* cp = NULL;
    VX_RESDEF_S* entry = NULL;
    VXStatus st = VX_OK;

    VXR_DEBUG(lg, ">> ConsumerCreateConnectedProducer(0x%p)", (void*)c);
    if (!sock) goto out;
    /* A maxClients of 0 means no limit. If the count cannot be read, the connection is let
       through. */
    if (sa->maxClients != 0) {
        VXMemSize count = 0;
        VXStatus cs = c->producers->resourceCount(c->producers, 0, &count, NULL);
        if (cs) {
            VXR_DEBUG(lg, "   Failed to retrieve count of connections, rc=0x%x", cs);
        } else if (count >= (VXMemSize)sa->maxClients) {
            VXR_DEBUG(lg, "   Exceeded number of allowed connected producers");
            if (jnl) (void)vxlStatusToJnl(jnl, VXSeverityError, VX4ASOCK_STS_TOO_MANY, (long long)sa->maxClients);
            goto failed;
        }
    }
    cp = (SACProducer*)c->producersPool->memAlloc(c->producersPool, sizeof *cp, VXM_ZERO_FILL);
    if (!cp) {
        VXR_DEBUG(lg, "   Failed to allocate connected producer instance");
        if (jnl) (void)vxlStatusToJnl(jnl, VXSeverityError, VXSTS_NOMEM);
        goto failed;
    }
    cp->consumer = c;
    cp->sock = sock;
    cp->accepted = accepted;
    cp->fakeDC.dc.mdcSvcs = &vx4asockConsumerMDC;
    cp->fakeDC.dc.ndcSvcs = &vx4asockConsumerNDC;
    cp->fakeDC.nsSvcs = &vx4asockConsumerNS;
    cp->state = accepted ? SACP_Key : SACP_Configuration;
    if (accepted) {
        /* The deadline is in milliseconds: for example, an authDeadline of 30 puts it 30000 ms
           after now. Lowering the consumer's nextKeyDeadline makes the listen loop wake in time to
           expire it. */
        cp->keyDeadline =
            vx4asockIONowMs() + 1000 * (int64_t)(c->authDeadline ? c->authDeadline : SA_AUTH_DEADLINE_DEFAULT);
        if (!c->nextKeyDeadline || cp->keyDeadline < c->nextKeyDeadline) c->nextKeyDeadline = cp->keyDeadline;
    }
    /* The read buffer holds one message of up to maxMessageSize bytes. */
    cp->messageBuffer.data = (uint8_t*)pool->memAlloc(pool, (VXMemSize)sa->maxMessageSize, 0);
    if (!cp->messageBuffer.data) {
        VXR_DEBUG(lg, "   Failed to allocate connected producer read buffer");
        if (jnl) (void)vxlStatusToJnl(jnl, VXSeverityError, VXSTS_NOMEM);
        goto failed;
    }
    cp->messageBuffer.dataA = sa->maxMessageSize;
    (void)sock->sctx(sock, cp);
    /* reads take what has arrived and never wait: one stalled producer
     * must not hold the listen thread */
    if (sock->sopt(sock, SOCK_NonBlock, 1) != VX_OK) {
        VXR_DEBUG(lg, "   Failed to make connected producer socket non-blocking");
        goto failed;
    }
    /* the key step and the configuration are small messages, one per
     * write, each answered: none may wait for an acknowledgement */
    if (accepted) (void)sock->sopt(sock, SOCK_NoDelay, 1);
    /* A peer name that cannot be found only costs the address constants; the connection still
       proceeds. */
    peer_name(cp, lg);
    if (accepted && sa->protocol == SAProtocol_TLS) {
        tcp_establish_ssl_parms_t tls;
        TCPErrno err = 0;
        vx4asockTlsParms(sa, tcp_ssl_target, &tls);
        st = sock->setupSSL(sock, &tls, &err, jnl);
        if (st) {
            VXR_DEBUG(lg, "   Failed to establish SSL connection, status=0x%x, error=%d", st, (int)err);
            goto failed;
        }
    }
    /* Keying the entry by the socket handle's bytes lets ConnectedProducerClose find it from the
       socket alone. */
    entry = c->producers->insert(c->producers, 0, NULL, cp, NULL, &sock, sizeof sock, &st);
    if (!entry) {
        VXR_DEBUG(lg, "   Failed to track connected producer");
        if (jnl) (void)vxlStatusToJnl(jnl, VXSeverityError, st ? st : VXSTS_NOMEM);
        goto failed;
    }
    st = c->selectHandle->reg(c->selectHandle, sock, TCP_ACT_ERROR | TCP_ACT_READ, jnl);
    if (st) {
        VXR_DEBUG(lg, "   Failed to register connected producer socket");
        goto failed;
    }
    /* another thread's connection wakes the listen thread's wait; the
     * listen thread's own includes it in the wait it goes back to */
    if (!accepted) (void)c->selectHandle->pop(c->selectHandle);
    goto out;

failed:
    /* Once the record is tracked, releasing the entry destroys it. Before that, the record is
       destroyed directly; and with no record at all, the socket is closed without lingering and
       destroyed here, so the caller never owns it after a failure. */
    if (entry) {
        (void)c->producers->release(c->producers, 0, entry);
    } else if (cp) {
        ConnectedProducerDestroy(cp);
    } else {
        (void)sock->sopt(sock, SOCK_LingerOn, 0);
        (void)sock->clos(sock);
        VX_DESTROY(sock);
    }
    cp = NULL;
out:
    VXR_DEBUG(lg, "<< 0x%p=ConsumerCreateConnectedProducer(0x%p)", (void*)cp, (void*)c);
    return cp;
}
