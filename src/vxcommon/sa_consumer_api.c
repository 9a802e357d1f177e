/* The consumer part of the extension's function vector: the process's one
 * consumer created (or a publish container taken over), destroyed and
 * queried, socket pairs for children, adjusted levels for producers to
 * come, and the publish container that collects what a producer of the
 * same process receives. Every operation works under the "Consumer
 * instance lock"; the registration holds a reference of its own, dropped
 * by whoever clears it. */
#include <string.h>

#include "sa_consumer.h"
#include "sa_producer.h"
#include "vx/vxnls.h"
#include "vxhost/sk.h"
#include "vxhost/vxjnlapi.h"
#include "vxrecord.h"

/* Implements the consumer entries of the extension's function vector around one shared slot,
   ext->consumer. Create fills the slot, either by activating a new appender or by taking over a
   publish container already registered there, destroy empties it, and the queries read it under
   the read lock. Text queries convert the consumer's host, key, port text or protocol into a
   requested encoding and cache each conversion in a per-consumer list under the strings lock. The
   publish functions fill a publish container that is not yet activated. vx4asockConsumerAPI
   installs the vector entries, and vx4asockConsumerSize reports the per-consumer size. */
static SocketAppenderExtP* P(SocketAppenderExt* e) { return (SocketAppenderExtP*)e; }
static VXStatus write_lock(SocketAppenderExtP* ext) { return ext->consumerLK->get(ext->consumerLK, VX_TRUE, VX_TRUE); }
static VXStatus read_lock(SocketAppenderExtP* ext) { return ext->consumerLK->get(ext->consumerLK, VX_FALSE, VX_TRUE); }
static void unlock(SocketAppenderExtP* ext) { (void)ext->consumerLK->release(ext->consumerLK); }

/* ------------------------------------------------------------- create */

static VXStatus vx4asockConsumerCreate(SocketAppenderExt* sappext, VX4ASOCKCreateParms* parms, VXJnlh jnl) {
    static const VXChar kClass[] = U"SocketAppender";
    static const VXChar kName[] = U"Programmatic consumer SocketAppender";
    SocketAppenderExtP* ext = P(sappext);
    Loggerp lg = ext->consumerLogger;
    Log4Qorp fw = ext->log4Qor;
    Log4QorAppenderp app = NULL;
    SocketAppender* sa = NULL;
    VXStatus st = VX_OK;

    VXR_DEBUG(lg, ">> vx4asockConsumerCreate(0x%p)", (void*)ext);
    (void)write_lock(ext);
    if (ext->consumer) {
        SocketAppender* c = ext->consumer;
        VXR_DEBUG(lg, "   A consumer SocketAppender (%s) already exists", c->skeleton.app.name);
        /* An existing ordinary consumer is refused. Only a publish container is taken over: it
           leaves the slot, loses the container flag and is configured again below. */
        if (!(c->flags & SA_FLAG_PUBLISH_CONTAINER)) {
            unlock(ext);
            st = VX4ASOCK_STS_CONSUMER_EXISTS;
            if (jnl) (void)vxlStatusToJnl(jnl, VXSeverityError, st);
            goto out;
        }
        /* the registration's reference becomes ours */
        ext->consumer = NULL;
        c->flags &= ~SA_FLAG_PUBLISH_CONTAINER;
        sa = c;
        app = &c->skeleton.app;
    }
    unlock(ext);
    if (!sa) {
        /* 14 and 36 are the character counts of kClass and kName. */
        app = fw->CreateAppender(fw, kClass, 14, kName, 36);
        if (!app) {
            VXR_DEBUG(lg, "   Failed to create consumer SocketAppender");
            st = VXSTS_NOMEM;
            if (jnl) (void)vxlStatusToJnl(jnl, VXSeverityError, st);
            goto out;
        }
        sa = (SocketAppender*)app;
        sa->runMode = SARunMode_Consumer;
    }
    /* For a taken-over container the flag was cleared above, so the publish-container branch below
       is chosen only if the parameters set the flag again. */
    st = vx4asockApplyParameters(sa, parms, jnl);
    if (st) goto failed;
    if (sa->flags & SA_FLAG_PUBLISH_CONTAINER) {
        /* A publish container is not activated: it gets the consumer services and takes the empty
           slot with a reference of its own, then waits for published information. */
        sa->fp = &vx4asockConsumerServices;
        (void)write_lock(ext);
        if (!ext->consumer) {
            VXR_DEBUG(lg, "   Consumer SocketAppender publish container successfully configured");
            (void)app->appSvcs->AddRef(app);
            ext->consumer = sa;
            unlock(ext);
        } else {
            unlock(ext);
            VXR_DEBUG(lg, "   There is already a configured consumer SocketAppender");
            VXR_ERROR(lg, VX4ASOCK_STS_CONSUMER_EXISTS);
            st = VX4ASOCK_STS_CONSUMER_EXISTS;
            goto failed;
        }
    } else {
        st = app->appSvcs->ActivateOptions(app);
        if (st) {
            VXR_DEBUG(lg, "   Failed to activate consumer SocketAppender, status=0x%x", st);
            goto failed;
        }
    }
    VX_DESTROY(app); /* the registration holds its own reference */
    goto out;
/* On failure, the slot is cleared if it still holds this appender, which drops the slot's
   reference, and then the caller's reference is dropped. */
failed:
    {
        VXBoolean registered = VX_FALSE;
        (void)write_lock(ext);
        if (ext->consumer == sa) {
            ext->consumer = NULL;
            registered = VX_TRUE;
        }
        unlock(ext);
        if (registered) VX_DESTROY(app);
        VX_DESTROY(app);
    }
out:
    VXR_DEBUG(lg, "<< 0x%x=vx4asockConsumerCreate()", st);
    return st;
}

/* Takes the consumer out of the slot under the lock and drops the slot's reference only after
   unlocking, so the appender's destruction never runs while the lock is held. */
static void vx4asockConsumerDestroy(SocketAppenderExt* sappext) {
    SocketAppenderExtP* ext = P(sappext);
    Loggerp lg = ext->consumerLogger;
    SocketAppender* c;
    VXR_DEBUG(lg, ">> vx4asockConsumerDestroy(0x%p)", (void*)ext);
    (void)write_lock(ext);
    c = ext->consumer;
    ext->consumer = NULL;
    unlock(ext);
    if (c) VX_DESTROY(&c->skeleton.app);
    VXR_DEBUG(lg, "<< vx4asockConsumerDestroy()");
}

/* -------------------------------------------------------------- texts */

static VXStatus vx4asockConsumerGetEncodedString(SAConsumer* c, NLScei cei, SACEStringType type, const VXChar* source,
                                                 VXMemPtr* encoded) {
    /* Returns the cached conversion for a (type, encoding) pair and builds it on the first
       request; lookup and insertion both run under the strings lock, so the same pair is never
       added twice. */
    SocketAppender* sa = &c->sockApp;
    VXHndlp h = sa->vx4asock->pub.appExt.ext.hndl;
    VXNLSExth nls = h->vxnls;
    Loggerp lg = saConsumerLogger(sa);
    VXPoolh pool = vx4asockPool(sa);
    VXNLSPipelineh pipe = NULL;
    SACEString* e;
    /* The source length in bytes is its character count up to the terminator times the character
       size. */
    VXMemSize srcL = (VXMemSize)skStrTLen(source) * sizeof(VXChar), size = 0, got = 0;
    uint8_t* text;
    VXStatus st = VX_OK;

    (void)c->stringsLK->get(c->stringsLK, VX_TRUE, VX_TRUE);
    /* A hit returns the cached bytes without converting again, so the first conversion of a pair
       is the one every later caller sees. */
    for (e = c->strings; e; e = e->next) {
        if (e->type == type && e->cei == cei) {
            *encoded = (VXMemPtr)e->name;
            goto out;
        }
    }
    VXR_DEBUG(lg, "   Creating entry for encoding %d", (int)cei);
    pipe = nls ? nls->pipelineFromVXChar(nls, cei, NULL, NULL) : NULL;
    if (!pipe) {
        VXR_DEBUG(lg, "   Failed to create transcoding pipeline");
        st = VXSTS_NOMEM;
        goto out;
    }
    if (srcL > 0) {
        st = nls->transcodedLength(nls, pipe, source, srcL, &size);
        /* A conversion that replaced unmappable characters is still accepted, both when measuring
           and when transcoding. */
        if (st == VXSTS_REPLACED) st = VX_OK;
        if (st) {
            VXR_DEBUG(lg, "   Failed to transcode source, rc=0x%x", st);
            goto out;
        }
    }
    /* The entry and its text share one block: the text follows the header, followed by 4 zero
       bytes as terminator. An empty source keeps size at 0, so the entry holds only those 4 bytes. */
    e = (SACEString*)pool->memAlloc(pool, sizeof *e + size + 4, VXM_ZERO_FILL);
    if (!e) {
        VXR_DEBUG(lg, "   Failed to allocate entry");
        st = VXSTS_NOMEM;
        goto out;
    }
    text = (uint8_t*)(e + 1);
    if (srcL > 0) {
        st = pipe->Transcode(pipe, source, srcL, text, size, &got, NULL);
        if (st == VXSTS_REPLACED) st = VX_OK;
        if (st) {
            VXR_DEBUG(lg, "   Failed to transcode source, rc=0x%x", st);
            pool->memFree(pool, e);
            goto out;
        }
    }
    /* When the conversion wrote fewer bytes than measured, the block is shrunk in place; if that
       fails, the larger block is simply kept. */
    if (got < size) {
        /* a shrinking block keeps its address */
        SACEString* s = (SACEString*)pool->memRealloc(pool, e, sizeof *e + got + 4, VXM_KEEP_ADDRESS);
        if (s) e = s;
        text = (uint8_t*)(e + 1);
    }
    memset(text + got, 0, 4);
    e->type = type;
    e->cei = cei;
    e->name = (const char*)text;
    /* The new entry goes at the head of the list, and the caller receives a pointer into it rather
       than a copy. */
    e->next = c->strings;
    c->strings = e;
    *encoded = text;
out:
    (void)c->stringsLK->release(c->stringsLK);
    /* The pipeline is destroyed on every path, after the strings lock is released. */
    if (pipe) VX_DESTROY(pipe);
    return st;
}

/* The consumer's text of a kind in an encoding. */
static VXStatus text_query(SocketAppenderExt* sappext, NLScei cei, VXMemPtr* out, SACEStringType type,
                           const char* name) {
    SocketAppenderExtP* ext = P(sappext);
    Loggerp lg = ext->consumerLogger;
    VXStatus st = VX_OK;
    VXR_DEBUG(lg, ">> %hs(0x%p, %d)", name, (void*)ext, (int)cei);
    /* *out is cleared first, so every failure leaves it null, and a null out is refused before any
       lock is taken. */
    if (out) *out = NULL;
    if (!out) {
        st = VXSTS_INVALID;
        goto done;
    }
    (void)read_lock(ext);
    if (!ext->consumer) {
        VXR_DEBUG(lg, "   No consumer defined");
        st = VX4ASOCK_STS_NO_CONSUMER;
    } else {
        SocketAppender* sa = ext->consumer;
        const VXChar* source = NULL;
        /* A type outside these four leaves source null, which returns OK with a null result. */
        switch (type) {
            case SACEST_Hostname: source = sa->host; break;
            case SACEST_Key: source = sa->key; break;
            case SACEST_Port: source = sa->portStr; break;
            case SACEST_Protocol: source = sa->protocolStr; break;
        }
        /* A U_L_UCS4_CE request returns the stored text itself, and a U_UTF8_CE request for the
           key returns sa->utf8Key. Every other encoding goes through the cache, which needs the
           strings lock created during preparation. */
        if (!source) {
            /* an inheriting consumer has no host and no key */
        } else if (cei == U_L_UCS4_CE) {
            *out = (VXMemPtr)source;
        } else if (cei == U_UTF8_CE && type == SACEST_Key) {
            *out = sa->utf8Key;
        } else if (!saConsumer(sa)->stringsLK) {
            /* a publish container converts nothing before its activation */
        } else {
            st = vx4asockConsumerGetEncodedString(saConsumer(sa), cei, type, source, out);
        }
    }
    unlock(ext);
done:
    VXR_DEBUG(lg, "<< 0x%x=%hs(0x%p)", st, name, (void*)ext);
    return st;
}

static VXStatus vx4asockConsumerGetHost(SocketAppenderExt* e, NLScei cei, VXMemPtr* host) {
    return text_query(e, cei, host, SACEST_Hostname, "vx4asockConsumerGetHost");
}
static VXStatus vx4asockConsumerGetKey(SocketAppenderExt* e, NLScei cei, VXMemPtr* key) {
    return text_query(e, cei, key, SACEST_Key, "vx4asockConsumerGetKey");
}
static VXStatus vx4asockConsumerGetPortString(SocketAppenderExt* e, NLScei cei, VXMemPtr* portStr) {
    return text_query(e, cei, portStr, SACEST_Port, "vx4asockConsumerGetPortString");
}
static VXStatus vx4asockConsumerGetProtocol(SocketAppenderExt* e, NLScei cei, VXMemPtr* protocol) {
    return text_query(e, cei, protocol, SACEST_Protocol, "vx4asockConsumerGetProtocol");
}

/* ------------------------------------------------------------ queries */

static VXStatus vx4asockConsumerGetPort(SocketAppenderExt* sappext, TCPPort* port) {
    SocketAppenderExtP* ext = P(sappext);
    Loggerp lg = ext->consumerLogger;
    TCPPort p = 0;
    VXStatus st = VX_OK;
    (void)read_lock(ext);
    if (!ext->consumer) {
        VXR_DEBUG(lg, "   No consumer defined");
        st = VX4ASOCK_STS_NO_CONSUMER;
    } else {
        p = ext->consumer->port;
    }
    unlock(ext);
    if (port) *port = p;
    VXR_DEBUG(lg, ">><< 0x%x=vx4asockConsumerGetPort(0x%p, %d)", st, (void*)ext, (int)p);
    return st;
}

static VXStatus vx4asockConsumerGetProducerCount(SocketAppenderExt* sappext, int64_t* count) {
    SocketAppenderExtP* ext = P(sappext);
    Loggerp lg = ext->consumerLogger;
    int64_t n = 0;
    VXStatus st = VX_OK;
    VXR_DEBUG(lg, ">> vx4asockConsumerGetProducerCount(0x%p)", (void*)ext);
    if (count) *count = 0;
    (void)read_lock(ext);
    if (!ext->consumer) {
        VXR_DEBUG(lg, "   No consumer defined");
        st = VX4ASOCK_STS_NO_CONSUMER;
    } else if (saConsumer(ext->consumer)->producers) {
        VXTrackh t = saConsumer(ext->consumer)->producers;
        VXMemSize m = 0;
        st = t->resourceCount(t, 0, &m, NULL);
        if (st)
            VXR_DEBUG(lg, "   Failed to retrieve count of connections, rc=0x%x", st);
        else
            n = (int64_t)m;
    }
    unlock(ext);
    if (count) *count = n;
    VXR_DEBUG(lg, "<< 0x%x=vx4asockConsumerGetProducerCount(0x%p, %lld)", st, (void*)ext, (long long)n);
    return st;
}

static VXBoolean vx4asockConsumerIsPresent(SocketAppenderExt* sappext) {
    SocketAppenderExtP* ext = P(sappext);
    VXBoolean present;
    (void)read_lock(ext);
    present = ext->consumer ? VX_TRUE : VX_FALSE;
    unlock(ext);
    VXR_DEBUG(ext->consumerLogger, ">><< %hs=vx4asockConsumerIsPresent(0x%p)", VXR_BOOL(present), (void*)ext);
    return present;
}

static VXStatus vx4asockConsumerHandleCreate(SocketAppenderExt* sappext, VXSocketh* handle, VXJnlh jnl) {
    SocketAppenderExtP* ext = P(sappext);
    Loggerp lg = ext->consumerLogger;
    VXITCPh tcp = ext->vxstcp;
    VXSocketh a = NULL, b = NULL;
    VXStatus st = VX_OK;
    VXR_DEBUG(lg, ">> vx4asockConsumerHandleCreate(0x%p)", (void*)ext);
    if (handle) *handle = NULL;
    if (!handle) return VXSTS_INVALID;
    (void)read_lock(ext);
    if (!ext->consumer || !saConsumer(ext->consumer)->producers) {
        /* a publish container serves no connection */
        VXR_DEBUG(lg, "   No consumer defined");
        st = VX4ASOCK_STS_NO_CONSUMER;
        if (jnl) (void)vxlStatusToJnl(jnl, VXSeverityError, st);
        goto out;
    }
    /* One end of a socket pair becomes a connected producer inside this process's consumer, and
       the other end goes back to the caller. */
    st = tcp->tcpSocketPair(tcp, 4, &a, &b, jnl);
    if (st) {
        VXR_DEBUG(lg, "   Failed to create socket pair");
        a = b = NULL;
        goto out;
    }
    if (!ConsumerCreateConnectedProducer(saConsumer(ext->consumer), VX_FALSE, a, jnl)) {
        VXR_DEBUG(lg, "   Failed to create connected producer instance");
        a = NULL; /* closed by the failed creation */
        st = VXSTS_NOMEM;
        goto out;
    }
    /* From here neither end belongs to this function: a belongs to the connected producer and b to
       the caller, so the cleanup below destroys neither. */
    a = NULL;
    *handle = b;
    b = NULL;
out:
    unlock(ext);
    /* On failure, any end still held is destroyed after the lock is released. */
    if (a) VX_DESTROY(a);
    if (b) VX_DESTROY(b);
    VXR_DEBUG(lg, "<< 0x%x=vx4asockConsumerHandleCreate(0x%p, 0x%p)", st, (void*)ext, (void*)*handle);
    return st;
}

static void vx4asockConsumerAdjustLogger(SocketAppenderExt* sappext, Loggerp logger, LoggerLevel level) {
    SocketAppenderExtP* ext = P(sappext);
    Loggerp lg = ext->consumerLogger;
    VXStatus st = VX_OK;
    VXR_DEBUG(lg, ">> vx4asockConsumerAdjustLogger(0x%p, 0x%p, %d)", (void*)ext, (void*)logger, (int)level);
    /* The function returns nothing, so st only reaches the closing trace record. */
    if (!logger) {
        st = VXSTS_INVALID;
        goto done;
    }
    (void)read_lock(ext);
    /* Needs a prepared consumer: a publish container that was never activated has no
       modified-logger track. */
    if (!ext->consumer || !saConsumer(ext->consumer)->modifiedLoggers) {
        VXR_DEBUG(lg, "   No consumer defined");
        st = VX4ASOCK_STS_NO_CONSUMER;
    } else {
        SocketAppender* sa = ext->consumer;
        VXTrackh modified = saConsumer(sa)->modifiedLoggers;
        VX_RESDEF_S* e = NULL;
        /* The logger is first captured among the known loggers and then recorded in the modified
           track under the logger itself. */
        st = CaptureKnownLogger(sa, vx4asockPool(sa), logger, VX_FALSE, 0, NULL, NULL, &e);
        if (st) {
            VXR_DEBUG(lg, "   Failed to capture logger, rc=0x%x", st);
        } else {
            /* an adjusted logger takes the latest level */
            e = modified->insert(modified, VXTRACK_REPLACE, NULL, logger, NULL, NULL, 0, &st);
            if (!e) {
                if (!st) st = VXSTS_NOMEM;
                VXR_DEBUG(lg, "   Failed to capture modified logging level, rc=0x%x", st);
            } else {
                /* The level is stored in the entry's id field. */
                e->id = (uint64_t)level;
            }
        }
    }
    unlock(ext);
done:
    VXR_DEBUG(lg, "<< 0x%x=vx4asockConsumerAdjustLogger(0x%p, 0x%p, %d)", st, (void*)ext, (void*)logger, (int)level);
}

/* ------------------------------------------------------------ publish */

/* The consumer that takes published information, under the write lock;
 * 0x803fc003 with the reason written otherwise. */
static VXStatus publish_target(SocketAppenderExtP* ext, Loggerp lg, SocketAppender** out) {
    /* The caller must hold the write lock. Three cases are refused, each with VXSTS_INVALID: no
       consumer, a consumer whose active count is above 0, or a consumer without the container
       flag. */
    SocketAppender* c = ext->consumer;
    *out = NULL;
    if (!c) {
        VXR_DEBUG(lg, "   No consumer instance to receive published layout");
        return VXSTS_INVALID;
    }
    if (__atomic_load_n(&c->skeleton.active, __ATOMIC_ACQUIRE) > 0) {
        VXR_DEBUG(lg, "   Activated consumer instance cannot receive published layout");
        return VXSTS_INVALID;
    }
    if (!(c->flags & SA_FLAG_PUBLISH_CONTAINER)) {
        VXR_DEBUG(lg, "   Consumer instance does not receive published information");
        return VXSTS_INVALID;
    }
    *out = c;
    return VX_OK;
}

VX_EXPORT VXStatus vx4asockConsumerAddConstant(SocketAppenderExtP* ext, UTF8Str name, UTF8ByteLength nameL,
                                               UTF8Str pattern, UTF8ByteLength patternL, UTF8Str deflt,
                                               UTF8ByteLength defaultL) {
    Loggerp lg = ext->consumerLogger;
    SocketAppender* c = NULL;
    VXStatus st;
    (void)write_lock(ext);
    /* The debug record comes after the target lookup so it can name the container, which is null
       when the lookup refused. */
    st = publish_target(ext, lg, &c);
    VXR_DEBUG(lg, ">> vx4asockConsumerAddConstant(0x%p)", (void*)c);
    if (!st)
        st = vx4asockAppenderAddConstant(c, VX_FALSE, NULL, 0, NULL, 0, NULL, 0, name, nameL, pattern, patternL, deflt,
                                         defaultL);
    unlock(ext);
    VXR_DEBUG(lg, "<< 0x%x=vx4asockConsumerAddConstant(0x%p)", st, (void*)c);
    return st;
}

VX_EXPORT VXStatus vx4asockConsumerPublishLayout(SocketAppenderExtP* ext, UTF8Str utf8String,
                                                 UTF8ByteLength utf8StringL) {
    Loggerp lg = ext->consumerLogger;
    SocketAppender* c = NULL;
    VXStatus st;
    (void)write_lock(ext);
    st = publish_target(ext, lg, &c);
    VXR_DEBUG(lg, ">> vx4asockConsumerPublishLayout(0x%p)", (void*)c);
    /* The buffer grows only when the new layout exceeds its capacity layoutXMLA; the text replaces
       the previous layout and is copied without a terminator. */
    if (!st && utf8StringL > c->layoutXMLA) st = saLayoutReserve(c, utf8StringL);
    if (!st) {
        /* An empty layout copies nothing and sets the length to 0. */
        if (utf8StringL) memcpy(c->layoutXML, utf8String, (size_t)utf8StringL);
        c->layoutXMLL = utf8StringL;
    }
    unlock(ext);
    VXR_DEBUG(lg, "<< 0x%x=vx4asockConsumerPublishLayout(0x%p)", st, (void*)c);
    return st;
}

/* ------------------------------------------------------------- vector */

void vx4asockConsumerAPI(SocketAppenderExtP* ext) {
    SocketAppenderExt* e = &ext->pub;
    /* Only the vector entries are installed here; the publish functions are exported separately
       instead. */
    e->consumerAdjustLogger = vx4asockConsumerAdjustLogger;
    e->consumerCreate = vx4asockConsumerCreate;
    e->consumerDestroy = vx4asockConsumerDestroy;
    e->consumerGetHost = vx4asockConsumerGetHost;
    e->consumerGetKey = vx4asockConsumerGetKey;
    e->consumerGetPort = vx4asockConsumerGetPort;
    e->consumerGetPortString = vx4asockConsumerGetPortString;
    e->consumerGetProducerCount = vx4asockConsumerGetProducerCount;
    e->consumerGetProtocol = vx4asockConsumerGetProtocol;
    e->consumerIsPresent = vx4asockConsumerIsPresent;
    e->consumerHandleCreate = vx4asockConsumerHandleCreate;
}

VXMemSize vx4asockConsumerSize(SocketAppenderExtP* ext) {
    (void)ext;
    /* The size is that of SAConsumer whatever ext holds. */
    return sizeof(SAConsumer);
}
