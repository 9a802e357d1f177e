/* Activation of a consumer: its objects, the layout document of a
 * conversion pattern, the listen sockets on every address of its host (one
 * port for all), the listen thread, and its registration as the process's
 * consumer. What a failed step leaves is released by the appender's
 * destroy. */
#include <string.h>

#include "sa_consumer.h"
#include "sa_hasher.h"
#include "sa_text.h"
#include "vxhost/sk.h"
#include "vxhost/vxentry.h"
#include "vxhost/vxzcase.h"
#include "vxrecord.h"

/* Brings a consumer appender from configured to running in two stages. ConsumerPrepare creates the
   appender's trackers, strings lock, producer pool and select handle, and unless the appender
   inherits its sockets it also creates the hasher, reads the authentication times and opens the
   listen sockets. ConsumerStart then launches the listen thread and registers the appender in the
   extension's consumer slot. ConsumerActivate runs the two stages in that order and skips the
   start when preparation fails. Each step returns at its first failure, and whatever it already
   built stays in the appender. A dynamically chosen port is written back into sa->port and
   mirrored as decimal text in sa->portStr. */
#define MAX_ADDRESSES 10
/* Bounds how many times the whole set of listen sockets is rebuilt when a later address cannot
   take the dynamically chosen port; once the limit is reached, the bind failure is reported. */
#define MAX_BIND_RESTARTS 16

/* Optional settings, read only by a consumer that does not inherit its sockets; read_seconds
   parses them and applies their lower bounds. */
static const Setting kAuthWindow = SETTING("SOCKET_APPENDER_AUTH_WINDOW");
static const Setting kAuthDeadline = SETTING("SOCKET_APPENDER_AUTH_DEADLINE");

/* A status record of a failed socket operation: for a failed system call
 * the operation's name and the system's text, else the status itself. */
static void socket_failure(SocketAppender* sa, Loggerp lg, VXStatus st, const char* op, TCPErrno err) {
    VXITCPh tcp = sa->vx4asock->vxstcp;
    VXPoolh pool = vx4asockPool(sa);
    VXChar* text;
    /* Nothing is formatted when error logging is off, so the system's error text is fetched and
       freed only when it will actually be written. */
    if (!LoggerEnabled(lg, LL_Error)) return;
    if (st != VXSTS_SYSCALL) {
        VXR_ERROR(lg, st);
        return;
    }
    /* The text comes from the appender's pool and may be null; it is freed only after the record
       has used it. */
    text = tcp->tcpErrorText(tcp, pool, err, 0);
    VXR_ERROR(lg, st, op, text);
    if (text) pool->memFree(pool, text);
}

/* A setting in whole seconds, at least `least`; `deflt` when not set. A
 * value that is no such number fails the activation. */
static VXStatus read_seconds(SocketAppender* sa, Loggerp lg, const Setting* setting, uint32_t least, uint32_t deflt,
                             uint32_t* seconds) {
    const VXChar* used = NULL;
    VXChar* text = NULL;
    VXStrSize textL = 0;
    uint32_t value = 0;
    VXBoolean ok;
    /* On success, text is an allocated copy of the value, or null when the setting is absent, and
       used names the setting for the messages below. */
    VXStatus st = saReadSetting(sa, lg, setting, &text, &textL, &used);
    *seconds = deflt;
    /* A read failure or an absent setting leaves the default in *seconds; only a present text is
       parsed. */
    if (st || !text) return st;
    /* The number must fit in 32 bits and be at least `least`. With least 1, as for the deadline, a
       value of 0 is refused, while the window (least 0) accepts 0. */
    ok = saWholeNumber(text, textL, 0xffffffffu, &value) && value >= least ? VX_TRUE : VX_FALSE;
    if (!ok) {
        VXR_DEBUG(lg, "   Failed to convert '%s' value (%s)", used, text);
        VXR_ERROR(lg, VX4ASOCK_STS_OPTION_REFUSED, "SocketAppender", (int)skStrTLen(used), used, (int)textL, text);
    }
    /* The text is freed on both paths before the status is returned, and a refused value leaves
       the default in *seconds. */
    vx4asockPool(sa)->memFree(vx4asockPool(sa), text);
    if (!ok) return VX4ASOCK_STS_OPTION_REFUSED;
    *seconds = value;
    return VX_OK;
}

/* The layout document of a conversion pattern, its text escaped for an
 * attribute value. */
static VXStatus pattern_layout(SocketAppender* sa, Loggerp lg) {
    static const char kPrefix[] = "<layout>   <param name=\"ConversionPattern\" value=\"";
    static const char kSuffix[] = "\"/></layout>";
    VXPoolh pool = vx4asockPool(sa);
    UTF8Str utf8 = NULL;
    UTF8ByteLength utf8L = 0, i;
    VXMemSize escapedL = 0, at;
    SATextStep step;
    /* step tells which stage of the conversion failed, so only an allocation failure writes an
       error record; a transcoding failure is only traced. */
    VXStatus st = saToUtf8(pool, sa->conversionPattern, sa->conversionPatternL, &utf8, &utf8L, &step);
    if (st) {
        if (step == SAText_Alloc) {
            VXR_DEBUG(lg, "   Failed to allocate UTF-8 conversionPattern");
            VXR_ERROR(lg, st);
        } else {
            VXR_DEBUG(lg, "   Failed to transcode conversionPattern, rc=0x%x", st);
        }
        return st;
    }
    /* The first pass sizes the escaped text so the buffer is reserved once. Each of & < > " '
       grows into its entity (5, 4, 4, 6 and 6 bytes) and every other byte stays one byte; for
       example a<b"c sizes to 1+4+1+6+1 = 13. */
    for (i = 0; i < utf8L; ++i) {
        switch (utf8[i]) {
            case '&': escapedL += 5; break;
            case '<':
            case '>': escapedL += 4; break;
            case '"':
            case '\'': escapedL += 6; break;
            default: escapedL += 1;
        }
    }
    /* The reservation covers the escaped text plus the prefix and suffix without their terminating
       zeros, so the finished document carries no terminator. */
    st = saLayoutReserve(sa, escapedL + (sizeof kPrefix - 1) + (sizeof kSuffix - 1));
    if (st) {
        pool->memFree(pool, utf8);
        return st;
    }
    /* The second pass writes without further bounds checks, so its switch must produce exactly the
       byte counts the first pass summed. */
    at = sizeof kPrefix - 1;
    memcpy(sa->layoutXML, kPrefix, (size_t)at);
    for (i = 0; i < utf8L; ++i) {
        const char* e = NULL;
        switch (utf8[i]) {
            case '&': e = "&amp;"; break;
            case '<': e = "&lt;"; break;
            case '>': e = "&gt;"; break;
            case '"': e = "&quot;"; break;
            case '\'': e = "&apos;"; break;
            default: sa->layoutXML[at++] = utf8[i];
        }
        if (e) {
            memcpy(sa->layoutXML + at, e, strlen(e));
            at += strlen(e);
        }
    }
    memcpy(sa->layoutXML + at, kSuffix, sizeof kSuffix - 1);
    /* layoutXMLL is the byte length of the whole document: prefix, escaped pattern and suffix. */
    sa->layoutXMLL = at + sizeof kSuffix - 1;
    pool->memFree(pool, utf8);
    return VX_OK;
}

/* Destroys each created listen socket and nulls its slot but keeps the array and listenSocksCt, so
   a restart refills the same slots. */
static void close_listen_sockets(SAConsumer* c) {
    int32_t i;
    for (i = 0; i < c->listenSocksCt; ++i) {
        if (c->listenSocks[i]) VX_DESTROY(c->listenSocks[i]);
        c->listenSocks[i] = NULL;
    }
}

/* Listen sockets on every address of the host, all on one port (the one
 * chosen for the first when the port is dynamic). */
static VXStatus open_listen_sockets(SocketAppender* sa, Loggerp lg, TCPPort* chosen) {
    SAConsumer* c = saConsumer(sa);
    VXITCPh tcp = sa->vx4asock->vxstcp;
    VXPoolh pool = vx4asockPool(sa);
    TCPIPAddr addrs[MAX_ADDRESSES];
    int32_t count = MAX_ADDRESSES, restarts = 0;
    VXStatus st;
    memset(addrs, 0, sizeof addrs);
    /* count goes in as the capacity of addrs and comes back as the number of resolved addresses;
       it is clamped below in case more were reported than fit. */
    st = tcp->tcpResolveHost(tcp, sa->host, sa->hostL, NULL, NULL, addrs, &count, NULL);
    if (st) {
        VXR_DEBUG(lg, "   Failed to create resolve host name");
        VXR_ERROR(lg, st);
        return st;
    }
    if (count > MAX_ADDRESSES) count = MAX_ADDRESSES;
    /* At least one slot is allocated, so a host with no addresses still gets a zero-filled array;
       with count 0 the loop binds nothing and the configured port is returned. */
    c->listenSocks = (VXSocketh*)pool->memAlloc(pool, (VXMemSize)(count > 0 ? count : 1) * sizeof(VXSocketh),
                                                VXM_ZERO_FILL);
    if (!c->listenSocks) {
        VXR_DEBUG(lg, "   Failed to allocate listen socket array");
        VXR_ERROR(lg, VXSTS_NOMEM);
        return VXSTS_NOMEM;
    }
    /* The count is stored before any socket exists, so closing can walk every slot; slots not yet
       filled stay null from the zero fill. */
    c->listenSocksCt = count;
    for (;;) {
        /* Each pass starts again from the configured port. With a dynamic port (0), the first
           address's bind settles a port, and every later address in the same pass is bound to it. */
        TCPPort port = sa->port;
        VXBoolean retry = VX_FALSE;
        int32_t i;
        for (i = 0; i < count; ++i) {
            TCPSocketCreateParms_S parms;
            TCPErrno err = 0;
            VXSocketh s;
            parms.af = tcp->tcpAddressFamily(tcp, &addrs[i]);
            parms.type = 1;
            parms.prot = 6;
            parms.flags = 1;
            s = tcp->tcpCreateSocket(tcp, &parms, &err, NULL, "SocketAppender listen socket");
            if (!s) {
                VXR_DEBUG(lg, "   Failed to create listen socket, error=%d", (int)err);
                socket_failure(sa, lg, VXSTS_SYSCALL, "tcpCreateSocket", err);
                return VXSTS_SYSCALL;
            }
            c->listenSocks[i] = s;
            st = s->bind(s, 0, NULL, &addrs[i], NULL, NULL, port, NULL, &err);
            if (st) {
                /* A restart happens only for a later address under a dynamic port, only for this
                   particular error code, and only below the restart limit. A failure on the first
                   address, with a fixed port or with any other error ends the activation. */
                if (st == VXSTS_SYSCALL && i != 0 && sa->port == 0 && err == 98 && restarts < MAX_BIND_RESTARTS) {
                    retry = VX_TRUE;
                    break;
                }
                VXR_DEBUG(lg, "   Failed to bind listen socket, status=0x%x, error=%d", st, (int)err);
                socket_failure(sa, lg, st, "tcpSockBind", err);
                return st;
            }
            /* Only the first socket of a dynamic pass reads its port back through gtpt; the later
               iterations bind with that value. */
            if (i == 0 && port == 0) {
                st = s->gtpt(s, &port, &err);
                if (st) {
                    socket_failure(sa, lg, st, "tcpSockGetPort", err);
                    return st;
                }
            }
            st = s->list(s, 128, &err);
            if (st) {
                VXR_DEBUG(lg, "   Failed to activate listen socket, status=0x%x, error=%d", st, (int)err);
                socket_failure(sa, lg, st, "tcpSockListen", err);
                return st;
            }
        }
        /* Without a restart, chosen receives the port that every socket shares. On a restart, all
           sockets are closed and the next pass begins again from port 0. */
        if (!retry) {
            *chosen = port;
            return VX_OK;
        }
        VXR_DEBUG(lg, "   Failed to bind ipAddr to dynamically acquired port, restarting...");
        close_listen_sockets(c);
        ++restarts;
    }
}

/* Renders sa->port as text into a fresh zero-filled 40-byte buffer and replaces any previous
   portStr, freeing the old one. */
static VXStatus make_port_text(SocketAppender* sa, Loggerp lg) {
    VXPoolh pool = vx4asockPool(sa);
    VXStrSize n = 0;
    VXChar* text = (VXChar*)pool->memAlloc(pool, 40, VXM_ZERO_FILL);
    if (!text) {
        VXR_DEBUG(lg, "   Failed to allocate port string");
        VXR_ERROR(lg, VXSTS_NOMEM);
        return VXSTS_NOMEM;
    }
    (void)vxzi2s((int)sa->port, text, 10, &n);
    /* A reported length outside 0..9 is treated as empty, so the terminator always lands inside
       the buffer. */
    if (n < 0 || n > 9) n = 0;
    text[n] = 0;
    if (sa->portStr) pool->memFree(pool, sa->portStr);
    sa->portStr = text;
    sa->portStrL = n;
    return VX_OK;
}

static VXTrackh make_track(VXHndlp h, VXFlags flags, VXJnlh jnl, const char* name) {
    VXTrackCreateParms_S parms = {VXRA_Default, 0, 1, flags};
    return h->trackCreate(h, &parms, jnl, name);
}

VXStatus ConsumerPrepare(SocketAppender* sa) {
    SAConsumer* c = saConsumer(sa);
    SocketAppenderExtP* ext = sa->vx4asock;
    VXHndlp h = ext->pub.appExt.ext.hndl;
    Loggerp lg = ext->consumerLogger;
    Log4QorAppSkel* skel = &sa->skeleton;
    VXStatus st;

    /* The consumer service vector is installed before anything else is created, so it is in place
       even if a later step fails. */
    sa->fp = &vx4asockConsumerServices;
    sa->knownLoggers = make_track(h, 0xA0000001u, NULL, "SocketAppender logger tracker");
    if (!sa->knownLoggers) {
        VXR_DEBUG(lg, "   Failed to create logger tracker");
        VXR_ERROR(lg, VXSTS_NOMEM);
        return VXSTS_NOMEM;
    }
    c->modifiedLoggers = make_track(h, 0x80000001u, NULL, "SocketAppender modified logger tracker");
    if (!c->modifiedLoggers) {
        VXR_DEBUG(lg, "   Failed to create modified logger level tracker");
        VXR_ERROR(lg, VXSTS_NOMEM);
        return VXSTS_NOMEM;
    }
    {
        VXLockCreateParms_S lp = {VX_FALSE, VX_FALSE};
        c->stringsLK = h->lockCreate(h, &lp, NULL, "Requested encoded strings lock");
    }
    if (!c->stringsLK) {
        VXR_DEBUG(lg, "   Failed to create strings lock");
        VXR_ERROR(lg, VXSTS_NOMEM);
        return VXSTS_NOMEM;
    }
    {
        VXPoolCreateParms_S pp = {0x10000000u, 0, NULL};
        c->producersPool = h->poolCreate(h, &pp, NULL, "SocketAppender connected producer pool");
    }
    if (!c->producersPool) {
        VXR_ERROR(lg, VXSTS_NOMEM);
        return VXSTS_NOMEM;
    }
    c->producers = make_track(h, 0x20000000u, h->vxjnl, "SocketAppender producer track");
    /* The release routine ConnectedProducerRelease is installed on the producer track; a failed
       install is reported as an allocation failure, just like a failed creation. */
    if (!c->producers || c->producers->install(c->producers, 0, ConnectedProducerRelease) != VX_OK) {
        VXR_DEBUG(lg, "   Failed to create connected producers tracker");
        VXR_ERROR(lg, VXSTS_NOMEM);
        return VXSTS_NOMEM;
    }
    /* Only a non-empty conversion pattern produces a layout document; with no pattern, layoutXML
       is left untouched. */
    if (sa->conversionPatternL != 0) {
        st = pattern_layout(sa, lg);
        if (st) return st;
    }
    /* a consumer neither filters nor formats */
    if (skel->filters) {
        VXR_DEBUG(lg, "   Destroying ignored filters");
        VX_DESTROY(skel->filters);
        skel->filters = skel->tail = NULL;
    }
    if (skel->layout) {
        VXR_DEBUG(lg, "   Destroying ignored layout");
        VX_DESTROY(skel->layout);
        skel->layout = NULL;
    }
    if (skel->locale) {
        VXR_DEBUG(lg, "   Destroying ignored locale");
        VX_DESTROY(skel->locale);
        skel->locale = NULL;
    }
    skel->flags1 = (skel->flags1 & ~0x6000u) | 0x1000000u;
    {
        TCPSelectCreateParms_S sp = {8, 0};
        c->selectHandle = ext->vxstcp->tcpCreateSelect(ext->vxstcp, &sp, NULL, "SocketAppender select");
    }
    if (!c->selectHandle) {
        VXR_DEBUG(lg, "   Failed to create select handle");
        VXR_ERROR(lg, VXSTS_NOMEM);
        return VXSTS_NOMEM;
    }
    /* An inheriting consumer creates no hasher, reads no authentication times and opens no sockets
       here; it only receives port text below. */
    if (!(sa->flags & SA_FLAG_INHERIT)) {
        TCPPort chosen = 0;
        int hs = 0;
        sa->hasher = vx4asockHasherCreate(vx4asockPool(sa), sa->utf8Key, (int)sa->utf8KeyL, lg, &hs);
        if (!sa->hasher) {
            VXR_DEBUG(lg, "   Failed to create hash support, rc=0x%x", hs);
            /* hs carries the hasher's own failure status; when hs is 0, a null hasher is reported
               as an allocation failure. */
            return hs ? hs : VXSTS_NOMEM;
        }
        st = read_seconds(sa, lg, &kAuthWindow, 0, SA_AUTH_WINDOW_DEFAULT, &c->authWindow);
        if (st) return st;
        st = read_seconds(sa, lg, &kAuthDeadline, 1, SA_AUTH_DEADLINE_DEFAULT, &c->authDeadline);
        if (st) return st;
        st = open_listen_sockets(sa, lg, &chosen);
        if (st) return st;
        /* With a dynamic port, the chosen port replaces 0 in sa->port, and the port text is
           rebuilt from it even if text already existed. */
        if (sa->port == 0) {
            sa->port = chosen;
            st = make_port_text(sa, lg);
            if (st) return st;
        }
    }
    /* Any path that still has no port text, such as an inheriting consumer, gets it from the
       current sa->port. */
    if (!sa->portStr) {
        st = make_port_text(sa, lg);
        if (st) return st;
    }
    return VX_OK;
}

VXStatus ConsumerStart(SocketAppender* sa) {
    SAConsumer* c = saConsumer(sa);
    SocketAppenderExtP* ext = sa->vx4asock;
    VXHndlp h = ext->pub.appExt.ext.hndl;
    Loggerp lg = ext->consumerLogger;
    VXEventh events[2];
    VXStatus st = VX_OK;
    {
        VXEventCreateParms_S ep;
        /* Both events are created from the same zeroed parameters. */
        memset(&ep, 0, sizeof ep);
        c->threadExit = h->eventCreate(h, &ep, NULL, "SocketAppender listen thread exit event");
        if (!c->threadExit) {
            VXR_DEBUG(lg, "   Failed to create listen thread exit event");
            VXR_ERROR(lg, VXSTS_NOMEM);
            return VXSTS_NOMEM;
        }
        c->threadStarted = h->eventCreate(h, &ep, NULL, "SocketAppender listen thread start event");
        if (!c->threadStarted) {
            VXR_DEBUG(lg, "   Failed to create listen thread started event");
            VXR_ERROR(lg, VXSTS_NOMEM);
            return VXSTS_NOMEM;
        }
    }
    {
        VXThreadCreateParms_S tp;
        memset(&tp, 0, sizeof tp);
        /* The listen thread receives the appender as its argument and is given threadExit as its
           exit event. */
        tp.main = ConsumerListenThread;
        tp.parms = sa;
        tp.exitE = c->threadExit;
        tp.flags = VXTHREAD_FLAG_HIGH;
        c->thread = h->threadCreate(h, &tp, NULL, "SocketAppender listen thread");
        if (!c->thread) {
            VXR_DEBUG(lg, "   Failed to create listen thread");
            VXR_ERROR(lg, VXSTS_NOMEM);
            return VXSTS_NOMEM;
        }
    }
    events[0] = c->threadStarted;
    events[1] = c->threadExit;
    /* Waits on the start and exit events; a failure of the wait itself ends the start with that
       status. */
    st = vxWait(NULL, 2, events, NULL, VX_FALSE, 0);
    if (st) {
        VXR_DEBUG(lg, "   Failed to start listen thread");
        return st;
    }
    /* The started event carries the thread's status, so an event that is set with a failure status
       means the thread could not start. */
    if (c->threadStarted->test(c->threadStarted, &st) && st != VX_OK) {
        VXR_DEBUG(lg, "   Failed to start listen thread");
        return st;
    }
    /* An exit before registration means the thread ended early; its status is returned, or an
       allocation failure when the exit carried none. */
    if (c->threadExit->test(c->threadExit, &st)) {
        VXR_DEBUG(lg, "   Listen thread exited");
        return st ? st : VXSTS_NOMEM;
    }
    (void)ext->consumerLK->get(ext->consumerLK, VX_TRUE, VX_TRUE);
    if (!ext->consumer) {
        VXR_DEBUG(lg, "   Consumer SocketAppender successfully configured");
        /* the registration holds a reference of its own: whoever clears it
         * drops it */
        (void)sa->skeleton.app.appSvcs->AddRef(&sa->skeleton.app);
        ext->consumer = sa;
        (void)ext->consumerLK->release(ext->consumerLK);
        return VX_OK;
    }
    VXR_DEBUG(lg, "   There is already a configured consumer SocketAppender");
    (void)ext->consumerLK->release(ext->consumerLK);
    VXR_ERROR(lg, VX4ASOCK_STS_CONSUMER_EXISTS);
    return VX4ASOCK_STS_CONSUMER_EXISTS;
}

VXStatus ConsumerActivate(SocketAppender* sa) {
    Loggerp lg = sa->vx4asock->consumerLogger;
    VXStatus st;
    VXR_DEBUG(lg, ">> ConsumerActivate(0x%p)", (void*)sa);
    st = ConsumerPrepare(sa);
    if (!st) st = ConsumerStart(sa);
    VXR_DEBUG(lg, "<< 0x%x=ConsumerActivate(0x%p)", st, (void*)sa);
    return st;
}
