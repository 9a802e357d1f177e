/* A producer connection's protocol on the consumer side: the dispatch of a
 * select activity, the key step, the capability exchange and the
 * configuration the consumer sends, and its known loggers. Everything here
 * runs on the listen thread. */
#include <string.h>

#include "sa_consumer.h"
#include "sa_hasher.h"
#include "sa_text.h"
#include "sa_wire.h"
#include "vxhost/sk.h"
#include "vxhost/vxzutil.h"
#include "vxrecord.h"

/* ---------------------------------------------------------- activity */

/* The largest body read in a state: a key message is 42 bytes; the
 * configuration needs no more than a message buffer; events longer than
 * the maximum are cut to it as they arrive. */
static int32_t accepted_length(SACProducer* cp) {
    /* The limit follows the maximum message size except in the configuration state, which takes at
       least 8192: a maximum of 4096 gives 8192, while 65536 gives 65536. */
    int32_t max = cp->consumer->sockApp.maxMessageSize;
    switch (cp->state) {
        /* Before the key, exactly the authentication body's length is accepted, so a longer
           announcement cannot make the buffer grow. */
        case SACP_Key: return SA_AUTH_BODY_L;
        case SACP_Configuration: return max > 8192 ? max : 8192;
        /* Once connected there is no limit at this level; the read itself cuts long events. */
        default: return INT32_MAX;
    }
}

/* In the key state a header that cannot announce an authentication is
 * refused at once, before its body arrives. */
static VXBoolean key_header_refused(SACProducer* cp, int32_t* id) {
    SocketAppenderMessageBuffer* b = &cp->messageBuffer;
    SocketAppenderMessage h;
    /* The early check needs the key state, a buffer not marked held, and at least one whole header
       behind dataC; otherwise the caller simply waits for more bytes. */
    if (cp->state != SACP_Key || b->held || b->dataL - b->dataC < SA_HEADER_L) return VX_FALSE;
    /* The header is copied to a local so that swapping its fields leaves the buffered bytes as
       they arrived. */
    memcpy(&h, b->data + b->dataC, SA_HEADER_L);
    if (h.eye == SA_EYE_SWAPPED) {
        vxzbytrv(&h.id, sizeof h.id);
        vxzbytrv(&h.length, sizeof h.length);
    } else if (h.eye != SA_EYE) {
        return VX_FALSE; /* the read reports it */
    }
    *id = h.id;
    /* Any announced length other than the authentication body's is refused: a header announcing
       100 bytes returns true and the caller closes without waiting for the body. */
    return h.length != SA_AUTH_BODY_L ? VX_TRUE : VX_FALSE;
}

/* Reads and dispatches every whole message already buffered, by the connection's state, and
   returns when only a partial message is left; every failing path closes the connection through
   ConnectedProducerClose. */
void ConnectedProducerActivity(SACProducer* cp, TCPActivity activity) {
    SocketAppender* sa = &cp->consumer->sockApp;
    Loggerp lg = saConsumerLogger(sa);
    VXR_TRACE(lg, ">> ConnectedProducerActivity(0x%p, %d)", (void*)cp, (int)activity);
    if (activity == TCP_ACT_ERROR) {
        VXR_DEBUG(lg, "   Connected producer had error activity, closing connection");
        goto close;
    }
    for (;;) {
        SocketAppenderReadMode mode;
        VXStatus st, rc;
        int32_t id = 0;
        if (LoggerEnabled(lg, LL_Debug)) ConnectedProducerCheckHost(cp);
        /* The mode is cleared each round so any field not set here is zero. */
        memset(&mode, 0, sizeof mode);
        /* The limit is worked out again each round because the message just handled can move the
           state from key to configuration to connected. */
        mode.acceptL = accepted_length(cp);
        mode.incremental = VX_TRUE;
        st = vx4asockIOReadMessageMode(sa, cp->sock, lg, &cp->messageHeader, &cp->messageBuffer, &mode);
        /* Only part of a message is buffered; in the key state the header alone can already decide
           a close. */
        if (st == VX4ASOCK_STS_NO_WHOLE_MESSAGE) {
            if (key_header_refused(cp, &id)) {
                VXR_DEBUG(lg, "   Message (%d) is not correctly formed", (int)id);
                goto close;
            }
            break;
        }
        if (st == VXSTS_EOF) {
            /* Marking the close as received makes ConnectedProducerDestroy turn linger off instead
               of resetting the socket. */
            cp->state = SACP_CloseReceived;
            goto close;
        }
        /* An unknown message or a full buffer still goes on; any other failure closes. */
        if (st != VX_OK && st != VXSTS_UNKNOWN_MESSAGE && st != VXSTS_BUFFER_FULL) goto close;
        /* before the key only an authentication's length is taken, whatever
         * the id and however the bytes arrived */
        if (cp->state == SACP_Key && cp->messageHeader.length != SA_AUTH_BODY_L) {
            VXR_DEBUG(lg, "   Message (%d) is not correctly formed", (int)cp->messageHeader.id);
            goto close;
        }
        /* An unknown message is not handed to a handler, and its length is not added to dataC
           here. */
        if (st != VXSTS_UNKNOWN_MESSAGE) {
            switch (cp->state) {
                case SACP_Key: rc = ActivityKey(cp); break;
                case SACP_Configuration: rc = ActivityConfiguration(cp); break;
                /* Connected handlers get the read status so that a full buffer can be told from a
                   whole event. */
                default: rc = ActivityExecuting(cp, st); break;
            }
            /* the handlers read the body in place; it is consumed here */
            cp->messageBuffer.dataC += cp->messageHeader.length;
            if (rc) goto close;
        }
        /* When no further message is buffered the loop ends and the next select activity resumes
           it. */
        if (!vx4asockIOCheckMore(sa, lg, &cp->messageBuffer)) break;
    }
    VXR_TRACE(lg, "<< ConnectedProducerActivity(0x%p)", (void*)cp);
    return;
close:
    VXR_TRACE(lg, "<< ConnectedProducerActivity(0x%p)", (void*)cp);
    ConnectedProducerClose(cp);
}

/* --------------------------------------------------------------- key */

static int differs(const uint8_t* a, const uint8_t* b, size_t n) {
    /* All bytes are compared and their differences ORed together, so the loop runs the same length
       wherever the first mismatch lies. */
    uint8_t d = 0;
    size_t i;
    for (i = 0; i < n; ++i) d |= (uint8_t)(a[i] ^ b[i]);
    return d != 0;
}

/* Whether a producer's time stamp lies within the window around ours. */
static VXBoolean fresh(SAConsumer* c, uint64_t stamp) {
    double now = vxzdtgmt(NULL);
    /* A time that is zero or negative counts as 0. */
    uint64_t ours = now > 0 ? (uint64_t)now : 0;
    /* The difference is taken in whichever direction keeps it unsigned: a stamp of 1000 against
       ours of 1030 gives 30, and with a window of 60 the key is fresh. */
    uint64_t diff = stamp > ours ? stamp - ours : ours - stamp;
    /* A window of 0 turns the freshness check off. */
    return c->authWindow == 0 || diff <= c->authWindow ? VX_TRUE : VX_FALSE;
}

/* Checks the authentication body against a digest built by the appender's hasher and against the
   time window, answers KeyAccepted, and moves the connection to configuration; any nonzero status
   makes the caller close. */
VXStatus ActivityKey(SACProducer* cp) {
    SAConsumer* c = cp->consumer;
    SocketAppender* sa = &c->sockApp;
    Loggerp lg = saConsumerLogger(sa);
    const uint8_t* body = cp->messageBuffer.data + cp->messageBuffer.dataC;
    SAWireAuthentication auth;
    SocketAppenderHashData data;
    char digest[SA_DIGEST_L];
    VXStatus st;
    VXR_TRACE(lg, ">> ActivityKey(0x%p)", (void*)cp);
    if (cp->messageHeader.length != SA_AUTH_BODY_L ||
        saWireDecodeAuthentication(body, cp->messageHeader.length, saWireSwapped(&cp->messageHeader), &auth)) {
        VXR_DEBUG(lg, "   Message (%d) is not correctly formed", (int)cp->messageHeader.id);
        st = VXSTS_INVALID;
        goto out;
    }
    /* the digest covers the bytes as the producer wrote them, whatever its
     * byte order; only the freshness check needs the values */
    memcpy(&data, body, sizeof data);
    /* Without a hasher no digest can be built, so every key is refused. */
    st = sa->hasher ? sa->hasher->buildDigest(sa->hasher, &data, digest, SA_DIGEST_L) : VXSTS_INVALID;
    /* The digest comparison and the freshness check must both pass. */
    if (!st && (differs((const uint8_t*)digest, auth.digest, SA_DIGEST_L) || !fresh(c, auth.timeStamp)))
        st = VXSTS_INVALID;
    /* The built digest is wiped on every path before the result is acted on. */
    saWipe(digest, sizeof digest);
    if (st) {
        VXR_DEBUG(lg, "  Key validation failed, status=0x%x", st);
        goto out;
    }
    {
        uint8_t msg[SA_HEADER_L];
        /* KeyAccepted carries no body, so its header alone is sent. */
        saWireEncodeHeader(msg, sizeof msg, SAM_KeyAccepted, 0);
        st = vx4asockIOSend(sa, cp->sock, lg, msg, sizeof msg, NULL);
        if (st) {
            VXR_DEBUG(lg, "   Failed to send connect key validated message, rc=0x%x", st);
            goto out;
        }
    }
    /* The state advances only after the acceptance has gone out; a failed send leaves it in the
       key state and the caller closes. */
    cp->state = SACP_Configuration;
out:
    VXR_TRACE(lg, "<< 0x%x=ActivityKey(0x%p)", st, (void*)cp);
    return st;
}

/* ----------------------------------------------------- configuration */

static VXStatus send_bytes(SACProducer* cp, const void* data, int32_t len) {
    SocketAppender* sa = &cp->consumer->sockApp;
    return vx4asockIOSend(sa, cp->sock, saConsumerLogger(sa), (VXMemPtr)data, len, NULL);
}

/* The consumer's capabilities, end of handshake, layout, loggers,
 * constants and end of configuration. */
static VXStatus send_configuration(SACProducer* cp) {
    SocketAppender* sa = &cp->consumer->sockApp;
    Loggerp lg = saConsumerLogger(sa);
    uint8_t msg[16];
    LoggerLevel threshold = saThreshold(sa);
    SocketAppenderConstant* k;
    int32_t n, size = sa->maxMessageSize;
    VXStatus st;

    /* The maximum message size goes out as a 4-byte value. */
    n = saWireEncodeCapability(msg, sizeof msg, SACap_MaxMessageSize, &size, 4);
    if ((st = send_bytes(cp, msg, n))) {
        VXR_DEBUG(lg, "   Failed to send max message size, rc=0x%x", st);
        return st;
    }
    /* NonBlocking carries no value; its presence is the whole message. */
    if (sa->nonBlocking) {
        n = saWireEncodeCapability(msg, sizeof msg, SACap_NonBlocking, NULL, 0);
        if ((st = send_bytes(cp, msg, n))) {
            VXR_DEBUG(lg, "   Failed to send nonBlocking, rc=0x%x", st);
            return st;
        }
    }
    /* The threshold is sent as one byte, and only when it lies between LL_AllOn and LL_Off. */
    if (threshold >= LL_AllOn && threshold <= LL_Off) {
        uint8_t level = (uint8_t)threshold;
        n = saWireEncodeCapability(msg, sizeof msg, SACap_Threshold, &level, 1);
        if ((st = send_bytes(cp, msg, n))) {
            VXR_DEBUG(lg, "   Failed to send threshold, rc=0x%x", st);
            return st;
        }
    }
    n = saWireEncodeHeader(msg, sizeof msg, SAM_HandshakeComplete, 0);
    if ((st = send_bytes(cp, msg, n))) {
        VXR_DEBUG(lg, "   Failed to send handshaking complete, rc=0x%x", st);
        return st;
    }
    /* The layout and loggers go only to a producer that registered the clone-configuration
       capability. */
    if (cp->capabilities & (int32_t)SACP_CAP_CLONE_CONFIG) {
        /* An empty layout is not sent; otherwise the header announces its length and the raw bytes
           follow. */
        if (sa->layoutXMLL != 0) {
            n = saWireEncodeHeader(msg, sizeof msg, SAM_Layout, (int32_t)sa->layoutXMLL);
            if ((st = send_bytes(cp, msg, n))) {
                VXR_DEBUG(lg, "   Failed to send layout message header, rc=0x%x", st);
                return st;
            }
            if ((st = send_bytes(cp, sa->layoutXML, (int32_t)sa->layoutXMLL))) {
                VXR_DEBUG(lg, "   Failed to send layout body, rc=0x%x", st);
                return st;
            }
        }
        if ((st = ActivityConfigurationLoggers(cp))) {
            VXR_DEBUG(lg, "   Failed to send loggers, rc=0x%x", st);
            return st;
        }
    }
    if (cp->capabilities & (int32_t)SACP_CAP_CONSTANTS) {
        static const uint8_t zero = 0;
        /* a constant that cannot go ends the constants, not the configuration */
        for (k = sa->constants; k; k = k->next) {
            /* The body is the name with its terminator, the pattern with its terminator (or one
               zero byte), and the default without one: a name of 4, no pattern and a default of 3
               give 4+0+3+2 = 9. */
            int32_t bodyL = (int32_t)(k->utf8NameL + k->utf8PatternL + k->utf8DefaultL + 2);
            n = saWireEncodeHeader(msg, sizeof msg, SAM_Constant, bodyL);
            if ((st = send_bytes(cp, msg, n))) {
                VXR_DEBUG(lg, "   Failed to send constant header, rc=0x%x", st);
                break;
            }
            if ((st = send_bytes(cp, k->utf8Name, (int32_t)k->utf8NameL + 1))) {
                VXR_DEBUG(lg, "   Failed to send constant name, rc=0x%x", st);
                break;
            }
            /* An empty pattern still sends one zero byte, so the body always holds two
               terminators. */
            if ((st = k->utf8PatternL ? send_bytes(cp, k->utf8Pattern, (int32_t)k->utf8PatternL + 1)
                                      : send_bytes(cp, &zero, 1))) {
                VXR_DEBUG(lg, "   Failed to send constant pattern, rc=0x%x", st);
                break;
            }
            /* An empty default sends nothing, matching the length counted in bodyL. */
            if (k->utf8DefaultL && (st = send_bytes(cp, k->utf8Default, (int32_t)k->utf8DefaultL))) {
                VXR_DEBUG(lg, "   Failed to send constant default pattern, rc=0x%x", st);
                break;
            }
        }
    }
    /* After a break in the constants loop, ConfigComplete is still sent and its status replaces
       the one that ended the loop. */
    n = saWireEncodeHeader(msg, sizeof msg, SAM_ConfigComplete, 0);
    if ((st = send_bytes(cp, msg, n))) {
        VXR_DEBUG(lg, "   Failed to send configuration complete, rc=0x%x", st);
        return st;
    }
    return VX_OK;
}

/* Handles one configuration-state message by its id; a nonzero status makes
   ConnectedProducerActivity close the connection. */
VXStatus ActivityConfiguration(SACProducer* cp) {
    SocketAppender* sa = &cp->consumer->sockApp;
    Loggerp lg = saConsumerLogger(sa);
    const uint8_t* body = cp->messageBuffer.data + cp->messageBuffer.dataC;
    int32_t bodyL = cp->messageHeader.length;
    VXStatus st = VX_OK;
    VXR_TRACE(lg, ">> ActivityConfiguration(0x%p, %d)", (void*)cp, (int)cp->messageHeader.id);
    switch (cp->messageHeader.id) {
        case SAM_Capability: {
            uint16_t capReq, number;
            /* A capability body must hold at least its 2-byte request word. */
            if (bodyL < 2) {
                st = VXSTS_INVALID;
                VXR_DEBUG(lg, "   Failed to grab int16_t from message buffer, rc=0x%x", st);
                break;
            }
            memcpy(&capReq, body, 2);
            /* The request word is swapped when the header shows the producer's byte order differs. */
            if (saWireSwapped(&cp->messageHeader)) vxzbytrv(&capReq, 2);
            /* The low bits are the capability number; SA_CAP_REQUIRED is tested separately below. */
            number = (uint16_t)(capReq & SA_CAP_NUMBER);
            /* Numbers in the known range are accepted; only three of them set a flag, and the rest
               are accepted without effect. */
            if (number >= SACap_CloneConfig && number <= SACap_Threshold) {
                VXR_TRACE(lg, "   Producer registered capability %d", (int)number);
                if (number == SACap_CloneConfig) cp->capabilities |= (int32_t)SACP_CAP_CLONE_CONFIG;
                if (number == SACap_Constants) cp->capabilities |= (int32_t)SACP_CAP_CONSTANTS;
                if (number == SACap_LoggerID) cp->capabilities |= (int32_t)SACP_CAP_LOGGER_ID;
            } else if (capReq & SA_CAP_REQUIRED) {
                VXR_DEBUG(lg, "   Received unknown required capability %d", (int)number);
                st = VXSTS_INVALID;
            } else {
                VXR_DEBUG(lg, "   Received unknown capability %d", (int)number);
            }
            break;
        }
        case SAM_HandshakeComplete:
            VXR_TRACE(lg, "   Producer completed capability exchange (0x%8.8x)", (unsigned)cp->capabilities);
            /* The producer's HandshakeComplete triggers the whole configuration in reply. */
            st = send_configuration(cp);
            break;
        case SAM_Constant:
            st = ActivityConfigurationConstant(cp);
            if (st) VXR_DEBUG(lg, "   Failed to process constant, status=0x%x", st);
            break;
        case SAM_ConfigComplete:
            /* The state becomes connected before the maximum is set, so a failure here still
               closes a connection already marked connected. */
            cp->state = SACP_Connected;
            st = vx4asockIOSetMaximum(vx4asockPool(sa), lg, sa->maxMessageSize, &cp->messageBuffer);
            if (st) VXR_DEBUG(lg, "   Failed to enforce maximum logging event message size, rc=0x%x", st);
            break;
        default:
            /* Any other id is out of sequence in this state and closes the connection. */
            VXR_DEBUG(lg, "   Received message %d during configuration, invalid sequence", (int)cp->messageHeader.id);
            st = VXSTS_INVALID;
            break;
    }
    VXR_TRACE(lg, "<< 0x%x=ActivityConfiguration(0x%p)", st, (void*)cp);
    return st;
}

/* ------------------------------------------------------------ loggers */

/* Appends one logger message to a growing batch. */
static VXStatus batch_logger(VXPoolh pool, uint8_t** buf, VXMemSize* bufA, VXMemSize* bufL, LoggerLevel level,
                             const VX_RESDEF_S* e) {
    /* Room is needed for the header, one level byte and the name. */
    VXMemSize need = *bufL + SA_HEADER_L + 1 + e->nameLen;
    if (need > *bufA) {
        /* Growth rounds up to whole kilobytes: a need of 1500 gives 2048. */
        VXMemSize size = (need + 1023) / 1024 * 1024;
        uint8_t* grown = (uint8_t*)pool->memRealloc(pool, *buf, size, 0);
        /* On failure *buf keeps the old block, so the caller still frees it. */
        if (!grown) return VXSTS_NOMEM;
        *buf = grown;
        *bufA = size;
    }
    *bufL += (VXMemSize)saWireEncodeLogger(*buf + *bufL, (int32_t)(*bufA - *bufL), (uint8_t)level,
                                           (const uint8_t*)e->name, (int32_t)e->nameLen);
    return VX_OK;
}

/* One logger of the walk: its level, raised to the threshold, into the
 * batch; loggers that cannot be named are skipped. */
static VXStatus walk_one(SACProducer* cp, Loggerp logger, LoggerLevel level, uint8_t** buf, VXMemSize* bufA,
                         VXMemSize* bufL) {
    SocketAppender* sa = &cp->consumer->sockApp;
    Loggerp lg = saConsumerLogger(sa);
    LoggerLevel threshold = saThreshold(sa);
    VX_RESDEF_S* e = NULL;
    VXStatus st;
    /* A level outside LL_AllOn to LL_Off is skipped with success. */
    if (level < LL_AllOn || level > LL_Off) return VX_OK;
    /* When a valid threshold is above the logger's level, the threshold is sent in its place. */
    if (threshold >= LL_AllOn && threshold <= LL_Off && threshold > level) level = threshold;
    /* No buffer is passed, so CaptureKnownLogger uses and frees its own scratch space; only the
       entry with its UTF-8 name is used here. */
    st = CaptureKnownLogger(sa, vx4asockPool(sa), logger, VX_TRUE, 0, NULL, NULL, &e);
    if (st) {
        VXR_DEBUG(lg, "   Failed to capture known logger, rc=0x%x", st);
        /* A logger that cannot be captured is left out rather than ending the batch. */
        return VX_OK;
    }
    /* A missing entry or an oversized name leaves the logger out. */
    if (!e || e->nameLen > INT32_MAX / 2) return VX_OK;
    return batch_logger(vx4asockPool(sa), buf, bufA, bufL, level, e);
}

/* Builds one batch of logger messages from the current loggers and then the modified ones, and
   sends it in a single write after the lock is released. */
VXStatus ActivityConfigurationLoggers(SACProducer* cp) {
    SAConsumer* c = cp->consumer;
    SocketAppender* sa = &c->sockApp;
    SocketAppenderExtP* ext = sa->vx4asock;
    Loggerp lg = ext->consumerLogger;
    VXPoolh pool = vx4asockPool(sa);
    uint8_t* buf = NULL;
    VXMemSize bufA = 0, bufL = 0;
    VXTrackh current;
    VX_RESDEF_S* e;
    VXStatus st = VX_OK;
    VXR_TRACE(lg, ">> ActivityConfigurationLoggers(0x%p)", (void*)cp);
    /* names and levels are collected under the lock and sent after it: a
     * producer that does not read must not hold up the consumer's queries */
    (void)ext->consumerLK->get(ext->consumerLK, VX_TRUE, VX_TRUE);
    /* The snapshot of current loggers is destroyed only after the lock is released. */
    current = ext->log4Qor->GetCurrentLoggers(ext->log4Qor);
    /* The walk stops at the first failure, which can only come from growing the batch. */
    for (e = current ? current->next(current, 0, NULL, NULL) : NULL; e && !st;
         e = current->next(current, 0, NULL, e)) {
        Loggerp logger = (Loggerp)e->resource;
        /* The level is read atomically because other threads may change it during the walk. */
        if (logger) st = walk_one(cp, logger, __atomic_load_n(&logger->level, __ATOMIC_RELAXED), &buf, &bufA, &bufL);
    }
    /* Modified loggers carry their level in the entry's id; they follow the current ones, so a
       logger in both is sent twice, the modified level last. */
    for (e = c->modifiedLoggers ? c->modifiedLoggers->next(c->modifiedLoggers, 0, NULL, NULL) : NULL; e && !st;
         e = c->modifiedLoggers->next(c->modifiedLoggers, 0, NULL, e)) {
        if (e->resource) st = walk_one(cp, (Loggerp)e->resource, (LoggerLevel)e->id, &buf, &bufA, &bufL);
    }
    (void)ext->consumerLK->release(ext->consumerLK);
    if (current) VX_DESTROY(current);
    /* A failure here means the batch could not grow, and nothing is sent. */
    if (st) {
        VXR_DEBUG(lg, "   Failed to resize logger message buffer (%lld)", (long long)bufA);
        VXR_ERROR(lg, st);
    } else if (bufL) {
        st = send_bytes(cp, buf, (int32_t)bufL);
        if (st) VXR_DEBUG(lg, "   Failed to send logger definition, rc=0x%x", st);
    }
    /* The batch is freed on every path. */
    if (buf) pool->memFree(pool, buf);
    VXR_TRACE(lg, "<< 0x%x=ActivityConfigurationLoggers(0x%p)", st, (void*)cp);
    return st;
}

/* Looks the logger up in knownLoggers and, when it is absent, adds it with its name transcoded to
   UTF-8; unless a found entry is returned as it stands, the name is also written at bufferC of the
   buffer. */
VXStatus CaptureKnownLogger(SocketAppender* sa, VXPoolh pool, Loggerp loggerCurrent, VXBoolean resizeIfFound,
                            int bufferC, char** buffer, VXMemSize* bufferA, VX_RESDEF_S** resDef) {
    Loggerp lg = saConsumerLogger(sa);
    char* own = NULL;
    VXMemSize ownA = 0;
    VX_RESDEF_S* e;
    VXMemSize nameL = 0;
    VXStrSize chars = skStrTLen(loggerCurrent->name);
    VXStatus st = VX_OK;
    *resDef = NULL;
    /* Without a caller's buffer a local one is used and freed at out. */
    if (!buffer) {
        buffer = &own;
        bufferA = &ownA;
        bufferC = 0;
    }
    VXR_TRACE(lg, ">> CaptureKnownLogger(%s)", loggerCurrent->name);
    e = sa->knownLoggers->find(sa->knownLoggers, 0, NULL, loggerCurrent);
    /* A found entry is returned untouched when no copy is wanted. */
    if (e && !resizeIfFound) {
        *resDef = e;
        goto out;
    }
    if (e) {
        nameL = e->nameLen;
    } else {
        st = saUtf8Size(loggerCurrent->name, chars, &nameL);
        if (st) {
            VXR_DEBUG(lg, "   Failed to transcode logger name, rc=0x%x", st);
            goto out;
        }
    }
    /* Growth keeps one spare byte: bufferC 0 and a name of 1024 round to 1024, which equals the
       need, so 1024 more gives 2048; the old block is freed, so bytes already held are not carried
       over. */
    if (*bufferA <= (VXMemSize)bufferC + nameL) {
        VXMemSize size = ((VXMemSize)bufferC + nameL + 1023) / 1024 * 1024;
        if (size == (VXMemSize)bufferC + nameL) size += 1024;
        if (*buffer) pool->memFree(pool, *buffer);
        *buffer = (char*)pool->memAlloc(pool, size, 0);
        *bufferA = *buffer ? size : 0;
        if (!*buffer) {
            VXR_DEBUG(lg, "   Failed to resize logger message buffer (%lld)", (long long)size);
            st = VXSTS_NOMEM;
            VXR_ERROR(lg, st);
            goto out;
        }
    }
    if (e) {
        if (nameL) memcpy(*buffer + bufferC, e->name, (size_t)nameL);
        *resDef = e;
    } else {
        VXMemSize got = 0;
        /* The name is transcoded straight into the buffer, and those bytes become the new entry's
           name. */
        st = saUtf8Into(loggerCurrent->name, chars, (uint8_t*)*buffer + bufferC, *bufferA - (VXMemSize)bufferC, &got);
        if (st) {
            VXR_DEBUG(lg, "   Failed to transcode logger name, rc=0x%x", st);
            goto out;
        }
        e = sa->knownLoggers->insert(sa->knownLoggers, 0, NULL, loggerCurrent, NULL, *buffer + bufferC, got, &st);
        /* A failed insert is not reported as an error: the status is reset and *resDef stays null,
           which callers treat as a logger to skip. */
        if (!e) {
            VXR_DEBUG(lg, "   Failed to capture known logger, rc=0x%x", st);
            st = VX_OK;
            goto out;
        }
        *resDef = e;
    }
out:
    if (own) pool->memFree(pool, own);
    VXR_TRACE(lg, "<< 0x%x=CaptureKnownLogger(%s)", st, loggerCurrent->name);
    return st;
}
