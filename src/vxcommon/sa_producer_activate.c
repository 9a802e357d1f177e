/* Activation of a producer: its buffers, tracker and lock, the connection
 * (taken over from a parent or opened to the consumer, with TLS and the
 * key exchange), the capability exchange and the configuration, all
 * before the appender receives an event. What a failed step leaves is
 * released by the appender's destroy. The key is never logged. */
#include <string.h>

#include "sa_hasher.h"
#include "sa_producer.h"
#include "sa_text.h"
#include "sa_wire.h"
#include "vxhost/vxzutil.h"
#include "vxrecord.h"

#define MAX_ADDRESSES 16

static const VXChar kInheritName[] = U"SOCKET_APPENDER_PRODUCER_SOCKET";
static const char kSocketLabel[] = "SocketAppender producer socket";

const SocketAppenderRunModeServices ProducerFP = {ProducerAppenderAppend, ProducerAppenderDestroy};

static uint32_t g_activationWait; /* 0: SA_ACTIVATION_WAIT_MS */

VX_EXPORT void vx4asocktest_activation_wait(uint32_t ms) { __atomic_store_n(&g_activationWait, ms, __ATOMIC_RELAXED); }

VXStatus ProducerActivateRead(SAProducer* p) {
    SocketAppender* sa = &p->sockApp;
    SocketAppenderReadMode mode;
    int64_t left = p->deadline - vx4asockIONowMs();
    if (left <= 0) return VXSTS_TIMEOUT;
    memset(&mode, 0, sizeof mode);
    mode.acceptL = VX4ASOCK_IO_ACCEPT_DEFAULT;
    mode.waitMs = (uint32_t)left;
    return vx4asockIOReadMessageMode(sa, p->sock, saProducerLogger(sa), &p->messageHeader, &p->messageBuffer, &mode);
}

/* An ERROR record of a failed system call, with the system's text. */
static void syscall_error(SocketAppender* sa, Loggerp lg, VXStatus st, const char* op, TCPErrno err) {
    VXITCPh tcp = sa->vx4asock->vxstcp;
    VXPoolh pool = vx4asockPool(sa);
    VXChar* text;
    if (!LoggerEnabled(lg, LL_Error)) return;
    text = tcp->tcpErrorText(tcp, pool, err, 0);
    VXR_ERROR(lg, st, op, text);
    if (text) pool->memFree(pool, text);
}

/* The handshake is small messages, one per write, each exchange waiting
 * for its answer: they must go out at once, not wait for the peer's
 * acknowledgement of the one before. Events, written one after the other
 * without answers, go best when the system joins them: the activation
 * turns this off again at its end. A socket-pair end refuses both and
 * needs neither. */
static void no_delay(SAProducer* p, VXBoolean on) { (void)p->sock->sopt(p->sock, SOCK_NoDelay, on ? 1 : 0); }

/* The inherited connection: a descriptor from the launch support, or one
 * named by the environment. */
static VXStatus inherit(SAProducer* p, Loggerp lg, TCPSocketCreateParms_S* cp) {
    SocketAppenderExtP* ext = p->sockApp.vx4asock;
    VXITCPh tcp = ext->vxstcp;
    cp->af = TCP_AF_INET;
    if (ext->vxkls) {
        uintptr_t descriptor = 0;
        VXStatus st = ext->vxkls->clsGetHandle(ext->vxkls, "SOCKET_APPENDER_PRODUCER_SOCKET", &descriptor, 0);
        if (st) {
            VXR_DEBUG(lg, "   Failed to fetch inherited handle");
            if (LoggerEnabled(lg, LL_Error)) {
                VXZRenderedp r = lg->logSvcs->RenderStatusRaw(lg, st);
                if (r)
                    (void)lg->logSvcs->LogEvent(lg, LL_Error, 0, NULL, NULL, VXR_LINE, VXR_FILE, U_L_UCS4_CE, r,
                                                NULL);
            }
            return st;
        }
        p->sock = tcp->tcpSocketFromHandle(tcp, descriptor, cp, NULL, kSocketLabel);
    } else {
        p->sock = tcp->tcpSocketFromName(tcp, kInheritName, 31, NULL, NULL, cp, NULL, kSocketLabel);
    }
    if (!p->sock) {
        VXR_DEBUG(lg, "   Failed to create connected producer socket");
        return VXSTS_NOMEM;
    }
    no_delay(p, VX_TRUE);
    return VX_OK;
}

/* Bounds the connect to the address `i` of `count` by the activation's
 * deadline: the system alone would try for minutes against a peer that
 * drops the handshake. The time left is shared out over the addresses
 * still to try, so that one that hangs leaves time to the next. */
static void connect_wait(SAProducer* p, int32_t i, int32_t count) {
    int64_t share = (p->deadline - vx4asockIONowMs()) / (count - i);
    (void)p->sock->sopt(p->sock, SOCK_ConnectWait, share > 0 ? share : 1);
}

/* Connects to the first address of the host that accepts. */
static VXStatus connect_consumer(SAProducer* p, Loggerp lg, TCPSocketCreateParms_S* cp) {
    SocketAppender* sa = &p->sockApp;
    VXITCPh tcp = sa->vx4asock->vxstcp;
    TCPIPAddr addrs[MAX_ADDRESSES];
    int32_t count = MAX_ADDRESSES, i;
    VXStatus st;
    memset(addrs, 0, sizeof addrs);
    st = tcp->tcpResolveHost(tcp, sa->host, sa->hostL, NULL, NULL, addrs, &count, NULL);
    if (!st && count <= 0) st = VXSTS_INVALID; /* a host without an address reaches nobody */
    if (st) {
        VXR_DEBUG(lg, "   Failed to create resolve host name");
        VXR_ERROR(lg, st);
        return st;
    }
    if (count > MAX_ADDRESSES) count = MAX_ADDRESSES;
    for (i = 0; i < count; ++i) {
        TCPErrno err = 0;
        cp->af = tcp->tcpAddressFamily(tcp, &addrs[i]);
        p->sock = tcp->tcpCreateSocket(tcp, cp, &err, NULL, kSocketLabel);
        if (!p->sock) {
            VXR_DEBUG(lg, "   Failed to create producer socket, error=%d", (int)err);
            syscall_error(sa, lg, VXSTS_SYSCALL, "tcpCreateSocket", err);
            return VXSTS_SYSCALL;
        }
        connect_wait(p, i, count);
        st = p->sock->conn(p->sock, 0, NULL, &addrs[i], NULL, NULL, sa->port, &err);
        if (!st) {
            no_delay(p, VX_TRUE);
            return VX_OK;
        }
        VXR_DEBUG(lg, "Failed to connect to consumer, rc=0x%x, error=%d", st, (int)err);
        VX_DESTROY(p->sock);
        p->sock = NULL;
    }
    return st;
}

/* The digest over a time stamp and the port proves the key; the consumer
 * answers with its acceptance. */
static VXStatus key_exchange(SAProducer* p, Loggerp lg) {
    SocketAppender* sa = &p->sockApp;
    SAPAuthentication auth;
    double now = vxzdtgmt(NULL);
    VXStatus st;
    memset(&auth, 0, sizeof auth);
    auth.msg.eye = SA_EYE;
    auth.msg.id = SAM_Authentication;
    auth.msg.length = SA_AUTH_BODY_L;
    auth.data.timeStamp = now > 0 ? (uint64_t)now : 0;
    auth.data.listenPort = sa->port;
    st = sa->hasher->buildDigest(sa->hasher, &auth.data, (char*)auth.buffer, SA_DIGEST_L);
    if (st) {
        VXR_DEBUG(lg, "   Failed to create authentication key, status=0x%x", st);
        saWipe(&auth, sizeof auth);
        return st;
    }
    st = vx4asockIOSend(sa, p->sock, lg, &auth, (int)sizeof auth, NULL);
    saWipe(&auth, sizeof auth);
    if (st) {
        VXR_DEBUG(lg, "   Failed to send authentication key, status=0x%x", st);
        return st;
    }
    st = ProducerActivateRead(p);
    if (st) {
        VXR_DEBUG(lg, "   Failed to read authentication key validation, status=0x%x", st);
        return st;
    }
    p->messageBuffer.dataC += p->messageHeader.length;
    if (p->messageHeader.id != SAM_KeyAccepted) {
        VXR_DEBUG(lg, "   Received message %d, expected %d.  Invalid sequence", (int)p->messageHeader.id,
                  SAM_KeyAccepted);
        return VXSTS_INVALID;
    }
    return VX_OK;
}

/* An own connection: key and port checked first, then the connection, the
 * hasher, TLS and the key exchange. */
static VXStatus own_connection(SAProducer* p, Loggerp lg, TCPSocketCreateParms_S* cp) {
    SocketAppender* sa = &p->sockApp;
    int hs = 0;
    VXStatus st;
    if (sa->utf8KeyL == 0) {
        VXR_ERROR(lg, VX4ASOCK_STS_NO_KEY);
        return VX4ASOCK_STS_NO_KEY;
    }
    if (sa->port == 0) {
        VXR_ERROR(lg, VX4ASOCK_STS_NO_PORT);
        return VX4ASOCK_STS_NO_PORT;
    }
    st = connect_consumer(p, lg, cp);
    if (st) return st;
    sa->hasher = vx4asockHasherCreate(vx4asockPool(sa), sa->utf8Key, (int)sa->utf8KeyL, lg, &hs);
    if (!sa->hasher) {
        st = hs ? hs : VXSTS_NOMEM;
        VXR_DEBUG(lg, "   Failed to create hash support, rc=0x%x", st);
        return st;
    }
    if (sa->protocol == SAProtocol_TLS) {
        tcp_establish_ssl_parms_t tls;
        TCPErrno err = 0;
        vx4asockTlsParms(sa, tcp_ssl_source, &tls);
        /* the consumer's certificate must name the host we connected to */
        tls.targetName = sa->host;
        tls.targetNameL = sa->hostL;
        st = p->sock->setupSSL(p->sock, &tls, &err, NULL);
        if (st) {
            VXR_DEBUG(lg, "   Failed to establish SSL connection, status=0x%x, error=%d", st, (int)err);
            syscall_error(sa, lg, st, "tcpCreateSocket", err);
            return st;
        }
    }
    return key_exchange(p, lg);
}

VXStatus ProducerActivate(SocketAppender* sa) {
    SAProducer* p = saProducer(sa);
    SocketAppenderExtP* ext = sa->vx4asock;
    VXHndlp h = ext->pub.appExt.ext.hndl;
    Loggerp lg = ext->producerLogger;
    VXPoolh pool = vx4asockPool(sa);
    TCPSocketCreateParms_S cp = {0, 1, 6, 1};
    uint32_t wait = __atomic_load_n(&g_activationWait, __ATOMIC_RELAXED);
    VXStatus st = VX_OK;

    VXR_DEBUG(lg, ">> ProducerActivate(0x%p)", (void*)sa);
    sa->fp = &ProducerFP;
    p->sendBuffer.data = (uint8_t*)pool->memAlloc(pool, SA_SEND_BUFFER_L, 0);
    if (!p->sendBuffer.data) {
        VXR_DEBUG(lg, "   Failed to allocate send buffer");
        st = VXSTS_NOMEM;
        VXR_ERROR(lg, st);
        goto out;
    }
    p->sendBuffer.dataA = SA_SEND_BUFFER_L;
    {
        VXTrackCreateParms_S tp = {VXRA_Default, 0, 1, 0xa0000000u};
        sa->knownLoggers = h->trackCreate(h, &tp, NULL, "SocketAppender logger tracker");
    }
    if (!sa->knownLoggers) {
        VXR_DEBUG(lg, "   Failed to create logger tracker");
        st = VXSTS_NOMEM;
        VXR_ERROR(lg, st);
        goto out;
    }
    {
        VXLockCreateParms_S lp = {VX_FALSE, VX_FALSE};
        p->appendLK = h->lockCreate(h, &lp, NULL, "SocketAppender lock");
    }
    if (!p->appendLK) {
        VXR_DEBUG(lg, "   Failed to create appender lock");
        st = VXSTS_NOMEM;
        VXR_ERROR(lg, st);
        goto out;
    }
    p->deadline = vx4asockIONowMs() + (int64_t)(wait ? wait : SA_ACTIVATION_WAIT_MS);
    st = (sa->flags & SA_FLAG_INHERIT) ? inherit(p, lg, &cp) : own_connection(p, lg, &cp);
    if (st) goto out;
    st = ProducerActivateCapabilities(p);
    if (st) {
        VXR_DEBUG(lg, "   Failed to read configuration, status=0x%x", st);
        goto out;
    }
    st = ProducerActivateReadConfig(p);
    if (st) {
        VXR_DEBUG(lg, "   Failed to read configuration, status=0x%x", st);
        goto out;
    }
    no_delay(p, VX_FALSE);
    if (sa->nonBlocking) (void)p->sock->sopt(p->sock, SOCK_NonBlock, 1);
    saSetConnected(p, VX_TRUE);
out:
    VXR_DEBUG(lg, "<< 0x%x=ProducerActivate(0x%p)", st, (void*)sa);
    return st;
}

/* ------------------------------------------------------ capabilities */

/* One capability message of the consumer; the whole body is consumed
 * whatever it holds, so the next header is read where it begins. */
static VXStatus take_capability(SAProducer* p, Loggerp lg) {
    SocketAppender* sa = &p->sockApp;
    const uint8_t* body = p->messageBuffer.data + p->messageBuffer.dataC;
    int32_t bodyL = p->messageHeader.length;
    VXBoolean swap = p->messageHeader.eye == SA_EYE_SWAPPED ? VX_TRUE : VX_FALSE;
    uint16_t word, number;
    VXStatus st = VX_OK;
    if (bodyL < 2) {
        VXR_DEBUG(lg, "   Failed to grab int16_t from message buffer, rc=0x%x", VXSTS_INVALID);
        return VXSTS_INVALID;
    }
    memcpy(&word, body, 2);
    if (swap) vxzbytrv(&word, 2);
    number = (uint16_t)(word & SA_CAP_NUMBER);
    switch (number) {
        case SACap_MaxMessageSize: {
            int32_t size;
            if (bodyL < 6) {
                VXR_DEBUG(lg, "   Message (%d) is not correctly formed", (int)p->messageHeader.id);
                return VXSTS_INVALID;
            }
            memcpy(&size, body + 2, 4);
            if (swap) vxzbytrv(&size, 4);
            sa->maxMessageSize = size;
            break;
        }
        case SACap_NonBlocking: sa->nonBlocking = VX_TRUE; break;
        case SACap_Threshold:
            if (bodyL < 3 || body[2] > LL_Off) {
                VXR_DEBUG(lg, "   Message (%d) is not correctly formed", (int)p->messageHeader.id);
                return VXSTS_INVALID;
            }
            __atomic_store_n(&sa->skeleton.app.threshold, (LoggerLevel)body[2], __ATOMIC_RELAXED);
            break;
        case SACap_CloneConfig:
        case SACap_Constants:
        case SACap_LoggerID:
            VXR_DEBUG(lg, "   Received capability %d during handshake, invalid sequence", (int)number);
            return VXSTS_INVALID;
        default:
            if (word & SA_CAP_REQUIRED) {
                VXR_DEBUG(lg, "   Received unknown required capability %d", (int)number);
                return VXSTS_INVALID;
            }
            VXR_DEBUG(lg, "   Received unknown capability %d, ignoring", (int)number);
            break;
    }
    return st;
}

/* One capability message (id 3, the word only). */
static VXStatus send_capability(SAProducer* p, Loggerp lg, uint16_t word) {
    uint8_t msg[SA_HEADER_L + 2];
    int32_t n = saWireEncodeCapability(msg, sizeof msg, word, NULL, 0);
    return vx4asockIOSend(&p->sockApp, p->sock, lg, msg, n, NULL);
}

VXStatus ProducerActivateCapabilities(SAProducer* p) {
    SocketAppender* sa = &p->sockApp;
    Loggerp lg = saProducerLogger(sa);
    VXStatus st;
    VXR_DEBUG(lg, ">> ProducerActivateCapabilities(0x%p)", (void*)p);
    if ((st = send_capability(p, lg, SACap_Constants))) {
        VXR_DEBUG(lg, "   Failed to send constants capability, status=0x%x", st);
        goto out;
    }
    if ((sa->flags & SA_FLAG_CLONE_CONFIG) && (st = send_capability(p, lg, SA_CAP_REQUIRED | SACap_CloneConfig))) {
        VXR_DEBUG(lg, "   Failed to send cloneConfig capability, status=0x%x", st);
        goto out;
    }
    if ((st = send_capability(p, lg, SACap_LoggerID))) {
        VXR_DEBUG(lg, "   Failed to send logger ID capability, status=0x%x", st);
        goto out;
    }
    {
        uint8_t msg[SA_HEADER_L];
        int32_t n = saWireEncodeHeader(msg, sizeof msg, SAM_HandshakeComplete, 0);
        if ((st = vx4asockIOSend(sa, p->sock, lg, msg, n, NULL))) {
            VXR_DEBUG(lg, "   Failed to send capability finished, status=0x%x", st);
            goto out;
        }
    }
    for (;;) {
        st = ProducerActivateRead(p);
        if (st == VXSTS_UNKNOWN_MESSAGE) continue;
        if (st) break;
        if (p->messageHeader.id == SAM_HandshakeComplete) {
            p->messageBuffer.dataC += p->messageHeader.length;
            VXR_DEBUG(lg, "   Completed handshaking");
            break;
        }
        if (p->messageHeader.id != SAM_Capability) {
            VXR_DEBUG(lg, "   Received message %d during handshake, invalid sequence", (int)p->messageHeader.id);
            st = VXSTS_INVALID;
            break;
        }
        st = take_capability(p, lg);
        p->messageBuffer.dataC += p->messageHeader.length;
        if (st) break;
    }
out:
    VXR_DEBUG(lg, "<< 0x%x=ProducerActivateCapabilities(0x%p)", st, (void*)p);
    return st;
}
