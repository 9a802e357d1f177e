/* Activation of an appender (the settings its options left open, from the
 * kernel's name store and from defaults, then the run mode), its append
 * and its destroy. The key and its UTF-8 form are never logged. */
#include <string.h>

#include "sa_ext.h"
#include "sa_hasher.h"
#include "sa_text.h"
#include "vxhost/sk.h"
#include "vxhost/vxzcase.h"
#include "vxhost/vxzutil.h"
#include "vxrecord.h"

/* Default host when neither an option, a setting nor the machine name supplies one; settle_host
   copies its 9 characters into the pool. */
static const VXChar kLoopback[] = U"localhost";

/* Each setting carries two names, and saReadSetting tries its own name before its env name. */
static const Setting kPort = SETTING("SOCKET_APPENDER_PORT");
static const Setting kAuthKey = SETTING("SOCKET_APPENDER_AUTHKEY");
static const Setting kListenHost = SETTING("SOCKET_APPENDER_LISTEN_ON_HOST");
static const Setting kHostName = SETTING("SOCKET_APPENDER_HOSTNAME");

/* Reads one setting from the kernel name store. If neither name exists it answers VX_OK with *used
   null and *text untouched, so callers test the text pointer rather than the status to learn
   whether a value was found. On success *text is a terminated block from the appender's pool and
   *textL counts characters. */
VXStatus saReadSetting(SocketAppender* sa, Loggerp lg, const Setting* s, VXChar** text, VXStrSize* textL,
                       const VXChar** used) {
    VXHndlp h = sa->vx4asock->pub.appExt.ext.hndl;
    VXPoolh pool = vx4asockPool(sa);
    const VXChar* name = s->own;
    VXStrSize nameL = skStrTLen(s->own);
    VXMemSize size = 0;
    VXChar* buf;
    VXStatus st;
    *used = NULL;
    if (!h->nameExists(h, name, nameL)) {
        name = s->env;
        nameL = skStrTLen(s->env);
        if (!h->nameExists(h, name, nameL)) return VX_OK;
    }
    *used = name;
    /* Sizing call with no buffer: a stored value answers VXSTS_NAME_BUFFER_SMALL and sets size to
       the bytes needed. */
    st = h->nameGet(h, name, nameL, VXNameString, NULL, &size);
    if (st == VX_OK) return VX_OK; /* an empty value: nothing set */
    if (st != VXSTS_NAME_BUFFER_SMALL) return st;
    /* The extra VXChar holds the terminator written after the second fetch. */
    buf = (VXChar*)pool->memAlloc(pool, size + sizeof(VXChar), 0);
    if (!buf) {
        VXR_DEBUG(lg, "   Failed to allocate '%s' value", name);
        VXR_ERROR(lg, VXSTS_NOMEM);
        return VXSTS_NOMEM;
    }
    st = h->nameGet(h, name, nameL, VXNameString, buf, &size);
    if (st) {
        VXR_DEBUG(lg, "   Failed to fetch '%s' value", name);
        VXR_ERROR(lg, st);
        pool->memFree(pool, buf);
        return st;
    }
    /* size is in bytes, so dividing gives the character index; for example 8 bytes with a 4-byte
       VXChar puts the terminator at index 2. */
    buf[size / sizeof(VXChar)] = 0;
    *text = buf;
    *textL = (VXStrSize)(size / sizeof(VXChar));
    return VX_OK;
}

/* Skips leading blanks, narrows the end with vxzstrp, and requires a leading digit, so signs are
   refused. vxzs2i must consume the whole span and the value must not exceed max. " 8080" gives
   8080; "80x" fails because used is 2, not 3; "70000" with max 65535 fails. *value changes only on
   success. */
VXBoolean saWholeNumber(const VXChar* text, VXStrSize textL, uint32_t max, uint32_t* value) {
    VXStrSize from = 0, to = textL, used = 0;
    int v = 0;
    while (from < to && text[from] == ' ') ++from;
    to = from + vxzstrp(text + from, to - from);
    if (from == to || text[from] < '0' || text[from] > '9') return VX_FALSE;
    if (vxzs2i(text + from, to - from, 0, &used, &v) != VX_OK || used != to - from) return VX_FALSE;
    if ((uint32_t)v > max) return VX_FALSE;
    *value = (uint32_t)v;
    return VX_TRUE;
}

/* Whether the skeleton holds any SSL location. */
static VXBoolean has_ssl(SocketAppender* sa) {
    /* A null option block counts as no SSL; any one of the three locations with a positive length
       counts as SSL. */
    Log4QorAppSkelSSL_S* o = sa->skeleton.sslOpts;
    return o && (o->caListLocL > 0 || o->certLocL > 0 || o->keyLocL > 0) ? VX_TRUE : VX_FALSE;
}

/* protocolStr points at a static literal, not a pool block, and its length is set to 3 to match. */
static void set_tcp(SocketAppender* sa) {
    static const VXChar kTcp[] = U"TCP";
    sa->protocol = SAProtocol_TCP;
    sa->protocolStr = (VXChar*)kTcp;
    sa->protocolStrL = 3;
}

/* A non-zero port already set wins. Otherwise the setting is read; when there is none the port
   stays 0 with VX_OK, which lets the caller turn a producer to inherited connections. The setting
   text stays in portStr, and a refused text leaves the port at 0. */
static VXStatus settle_port(SocketAppender* sa, Loggerp lg) {
    const VXChar* used = NULL;
    uint32_t port = 0;
    VXStatus st;
    if (sa->port != 0) {
        VXR_DEBUG(lg, "   Using configured port %d", (int)sa->port);
        return VX_OK;
    }
    st = saReadSetting(sa, lg, &kPort, &sa->portStr, &sa->portStrL, &used);
    if (st || !sa->portStr) return st;
    if (!saWholeNumber(sa->portStr, sa->portStrL, 65535, &port)) {
        VXR_DEBUG(lg, "   Failed to convert '%s' port value (%s)", used, sa->portStr);
        VXR_ERROR(lg, VX4ASOCK_STS_OPTION_REFUSED, "SocketAppender", (int)skStrTLen(used), used, (int)sa->portStrL,
                  sa->portStr);
        return VX4ASOCK_STS_OPTION_REFUSED;
    }
    sa->port = (TCPPort)port;
    VXR_DEBUG(lg, "   Using configured '%s' port %d", used, (int)sa->port);
    return VX_OK;
}

/* With inherited connections the host, key and port are discarded and TLS falls back to TCP. The
   SSL options are only logged, not freed. */
static void inherit_drop(SocketAppender* sa, Loggerp lg) {
    VXPoolh pool = vx4asockPool(sa);
    if (sa->host) {
        VXR_DEBUG(lg, "   Inheriting connections, ignoring specified host.");
        pool->memFree(pool, sa->host);
        sa->host = NULL;
        sa->hostL = 0;
    }
    if (sa->key) {
        VXR_DEBUG(lg, "   Inheriting connections, ignoring specified key.");
        saFreeSecretText(pool, sa->key, sa->keyL);
        sa->key = NULL;
        sa->keyL = 0;
    }
    if (sa->port != 0) {
        VXR_DEBUG(lg, "   Inheriting connections, ignoring specified port.");
        sa->port = 0;
    }
    if (sa->protocol == SAProtocol_TLS) {
        VXR_DEBUG(lg, "   Inheriting connections, setting protocol to TCP.");
        set_tcp(sa);
    }
    if (has_ssl(sa)) VXR_DEBUG(lg, "   Inheriting connections, ignoring specified SSL options.");
}

/* A consumer without a key gets the 36-character text of a fresh UUID; VXSTS_UUID_NOT_UNIQUE is
   accepted. Any other key comes from the options or else the setting. The UTF-8 copy is rebuilt on
   every call, so a key replaced here never leaves a stale copy. */
static VXStatus settle_key(SocketAppender* sa, Loggerp lg) {
    VXHndlp h = sa->vx4asock->pub.appExt.ext.hndl;
    VXPoolh pool = vx4asockPool(sa);
    VXMemSize size = 0, got = 0;
    VXStatus st;
    if (sa->runMode == SARunMode_Consumer && sa->keyL == 0) {
        VXUUID uuid;
        VXUUIDString text;
        /* keyL 0 can still come with an allocated empty text, which is released before the pointer
           is replaced. */
        if (sa->key) saFreeSecretText(pool, sa->key, sa->keyL);
        sa->key = NULL;
        st = h->getuuid(h, &uuid);
        if (st && st != VXSTS_UUID_NOT_UNIQUE) {
            VXR_DEBUG(lg, "   Failed to acquire authentication key, status=0x%x", st);
            VXR_ERROR(lg, st);
            return st;
        }
        (void)vxUuidToStr(&uuid, &text);
        sa->key = saDupText(pool, (const VXChar*)&text, 36);
        /* The stack copies of the key are wiped once the pool copy exists. */
        saWipe(&text, sizeof text);
        saWipe(&uuid, sizeof uuid);
        if (!sa->key) {
            VXR_DEBUG(lg, "   Failed to capture authentication key");
            VXR_ERROR(lg, VXSTS_NOMEM);
            return VXSTS_NOMEM;
        }
        sa->keyL = 36;
    }
    if (sa->keyL != 0) {
        VXR_DEBUG(lg, "   Using configured secure key");
    } else {
        const VXChar* used = NULL;
        st = saReadSetting(sa, lg, &kAuthKey, &sa->key, &sa->keyL, &used);
        if (st) return st;
        if (sa->key) VXR_DEBUG(lg, "   Using configured secured key");
    }
    if (sa->utf8Key) saFreeSecretBytes(pool, sa->utf8Key, sa->utf8KeyL);
    sa->utf8Key = NULL;
    sa->utf8KeyL = 0;
    /* the key and its zero character */
    st = sa->key ? saUtf8Size(sa->key, sa->keyL + 1, &size) : VX_OK;
    if (st) {
        VXR_DEBUG(lg, "   Failed to transcode key, rc=0x%x", st);
        return st;
    }
    /* Without a key the size stays 0, so one byte is allocated to hold just the terminator:
       utf8Key becomes an empty string with utf8KeyL 0. */
    if (size == 0) size = 1;
    sa->utf8Key = (UTF8Str)pool->memAlloc(pool, size, 0);
    if (!sa->utf8Key) {
        VXR_DEBUG(lg, "   Failed to allocate UTF-8 authentication key");
        VXR_ERROR(lg, VXSTS_NOMEM);
        return VXSTS_NOMEM;
    }
    st = sa->key ? saUtf8Into(sa->key, sa->keyL, sa->utf8Key, size, &got) : VX_OK;
    if (st) {
        VXR_DEBUG(lg, "   Failed to transcode key, rc=0x%x", st);
        saFreeSecretBytes(pool, sa->utf8Key, size - 1);
        sa->utf8Key = NULL;
        return st;
    }
    /* The conversion was given keyL characters without the terminator, so got excludes it, and the
       extra byte sized above takes the zero. */
    sa->utf8Key[got] = 0;
    sa->utf8KeyL = got;
    return VX_OK;
}

/* The host is chosen in this order: the option, then the listen-on-host setting for a consumer or
   the hostname setting otherwise, then the machine name when SA_FLAG_HOSTNAME is set, and last the
   loopback name. */
static VXStatus settle_host(SocketAppender* sa, Loggerp lg) {
    VXPoolh pool = vx4asockPool(sa);
    const VXChar* used = NULL;
    VXStatus st;
    if (sa->hostL != 0) {
        VXR_DEBUG(lg, "   Using configured hostname %.*s", (int)sa->hostL, sa->host);
        return VX_OK;
    }
    st = saReadSetting(sa, lg, sa->runMode == SARunMode_Consumer ? &kListenHost : &kHostName, &sa->host, &sa->hostL,
                       &used);
    if (st) return st;
    if (sa->host) {
        VXR_DEBUG(lg, "   Using configured '%s' hostname %.*s", used, (int)sa->hostL, sa->host);
        return VX_OK;
    }
    if (sa->flags & SA_FLAG_HOSTNAME) {
        VXITCPh tcp = sa->vx4asock->vxstcp;
        VXChar name[511];
        int32_t len = 510;
        st = tcp->tcpGetHostName(tcp, name, &len, 0);
        if (st) {
            VXR_DEBUG(lg, "   Failed to acquire hostname, status=0x%x", st);
            return st;
        }
        /* The reported length is clamped to 0..510 before it indexes the 511-character buffer, so
           the terminator always fits. */
        if (len < 0) len = 0;
        if (len > 510) len = 510;
        name[len] = 0;
        sa->host = saDupText(pool, name, len);
        if (!sa->host) {
            VXR_DEBUG(lg, "   Failed to allocate '%s' value", name);
            VXR_ERROR(lg, VXSTS_NOMEM);
            return VXSTS_NOMEM;
        }
        sa->hostL = len;
        return VX_OK;
    }
    /* a copy, so that whatever releases `host` later finds a block */
    sa->host = saDupText(pool, kLoopback, 9);
    if (!sa->host) {
        VXR_DEBUG(lg, "   Failed to allocate '%s' value", kLoopback);
        VXR_ERROR(lg, VXSTS_NOMEM);
        return VXSTS_NOMEM;
    }
    sa->hostL = 9;
    /* A loopback connection drops TLS to TCP, which later makes settle_ssl do nothing. */
    if (has_ssl(sa)) {
        VXR_DEBUG(lg, "   Local host connection, ignoring specified SSL options.");
        set_tcp(sa);
    }
    return VX_OK;
}

/* Runs only for TLS with at least one location. It fills parallel name and value arrays in the
   fixed order CA list, certificate, private key, skipping empty entries; with only a certificate
   and a key, n is 2 and the third slots stay zero. The values point into the skeleton's options
   and are not copied. */
static VXStatus settle_ssl(SocketAppender* sa, Loggerp lg) {
    static const VXChar kCaList[] = U"SSLCALISTLOC";
    static const VXChar kCert[] = U"SSLCERTLOC";
    static const VXChar kPvtKey[] = U"SSLPVTKEYLOC";
    Log4QorAppSkelSSL_S* o = sa->skeleton.sslOpts;
    VXPoolh pool = vx4asockPool(sa);
    int32_t n = 0;
    if (sa->protocol != SAProtocol_TLS || !has_ssl(sa)) return VX_OK;
    sa->sslParmNames = (VXChar**)pool->memAlloc(pool, 3 * sizeof(VXChar*), VXM_ZERO_FILL);
    sa->sslParmValues = (VXChar**)pool->memAlloc(pool, 3 * sizeof(VXChar*), VXM_ZERO_FILL);
    if (!sa->sslParmNames || !sa->sslParmValues) {
        VXR_DEBUG(lg, "   Failed to allocate SSL parameter arrays");
        VXR_ERROR(lg, VXSTS_NOMEM);
        return VXSTS_NOMEM;
    }
    if (o->caListLocL > 0) {
        sa->sslParmNames[n] = (VXChar*)kCaList;
        sa->sslParmValues[n++] = o->caListLoc;
    }
    if (o->certLocL > 0) {
        sa->sslParmNames[n] = (VXChar*)kCert;
        sa->sslParmValues[n++] = o->certLoc;
    }
    if (o->keyLocL > 0) {
        sa->sslParmNames[n] = (VXChar*)kPvtKey;
        sa->sslParmValues[n++] = o->keyLoc;
    }
    sa->sslParmCt = n;
    return VX_OK;
}

/* A run mode is required. The port is settled first because its absence makes a producer inherit.
   Otherwise key, host and SSL follow in that order, and SSL comes after host because settle_host
   may switch to TCP. The run mode then picks consumer or producer activation. */
VXStatus SocketAppenderActivateOptions(Log4QorAppSkelp appSkel) {
    static const VXChar kPid[] = U"Producer.Pid";
    static const VXChar kPidPattern[] = U"%S{pid}";
    SocketAppender* sa = (SocketAppender*)appSkel;
    Loggerp lg = sa->vx4asock->logger;
    VXStatus st = VX_OK;
    VXR_DEBUG(lg, ">> SocketAppenderActivateOptions(0x%p)", (void*)sa);
    if (sa->runMode == SARunMode_Unknown) {
        VXR_DEBUG(lg, "   No runMode specified");
        st = VX4ASOCK_STS_NO_RUNMODE;
        VXR_ERROR(lg, st);
        goto out;
    }
    if (!(sa->flags & SA_FLAG_INHERIT)) {
        st = settle_port(sa, lg);
        if (st) goto out;
        /* Only a producer defaults to inheriting; a consumer with port 0 goes on to settle its key
           and host. */
        if (sa->runMode == SARunMode_Producer && sa->port == 0) {
            VXR_DEBUG(lg, "   No connection information given, defaulting to inherited connection");
            sa->flags |= SA_FLAG_INHERIT;
        }
    }
    if (sa->flags & SA_FLAG_INHERIT) {
        inherit_drop(sa, lg);
    } else {
        st = settle_key(sa, lg);
        if (!st) st = settle_host(sa, lg);
        if (!st) st = settle_ssl(sa, lg);
        if (st) goto out;
    }
    if (sa->runMode == SARunMode_Consumer) {
        /* 12 and 7 are the character lengths of the two literals. A failure to add the constant is
           logged and activation continues. */
        VXStatus cst = vx4asockAppenderAddConstant(sa, VX_FALSE, (VXChar*)kPid, 12, (VXChar*)kPidPattern, 7, NULL, 0,
                                                   NULL, 0, NULL, 0, NULL, 0);
        if (cst) VXR_DEBUG(lg, "   Failed to set 'Producer.Pid' constant, status=0x%x", cst);
        VXR_DEBUG(lg, "   Activating consumer");
        st = ConsumerActivate(sa);
    } else {
        VXR_DEBUG(lg, "   Activating producer");
        st = ProducerActivate(sa);
    }
out:
    VXR_DEBUG(lg, "<< 0x%x=SocketAppenderActivateOptions(0x%p)", st, (void*)sa);
    return st;
}

/* The appends a thread is inside, innermost first. An appender that hangs
 * where its own records go would be handed them while it appends: they
 * are dropped, or the append would recurse without end (or take its own
 * lock twice). */
typedef struct AppendFrame {
    const SocketAppender* sa;
    const struct AppendFrame* up;
} AppendFrame;
/* Per-thread chain of active appends; each frame lives on the stack of the append that pushed it. */
static __thread const AppendFrame* t_appending;

/* An event for an appender already appending on this thread is dropped. Otherwise a frame is
   pushed, the event goes to the run mode's append when fp is set (and is dropped without it), and
   the frame is popped. */
void SocketAppenderAppend(Log4QorAppSkelp appSkel, LoggingEventp event) {
    SocketAppender* sa = (SocketAppender*)appSkel;
    Loggerp lg = sa->vx4asock->logger;
    AppendFrame frame;
    const AppendFrame* f;
    for (f = t_appending; f; f = f->up)
        if (f->sa == sa) return;
    frame.sa = sa;
    frame.up = t_appending;
    t_appending = &frame;
    VXR_TRACE(lg, ">> SocketAppenderAppend(0x%p)", (void*)sa);
    if (sa->fp) sa->fp->appenderAppend(sa, event);
    VXR_TRACE(lg, "<< SocketAppenderAppend(0x%p)", (void*)sa);
    /* Restoring the saved link pops the frame before it leaves scope, so the chain never points at
       a dead frame after return. */
    t_appending = frame.up;
}

/* The run mode's destroy runs first, then the logger list, the hasher and both key forms are
   released and their pointers nulled. The status is always VX_OK. */
VXStatus SocketAppenderDestroy(VXGenerich gen) {
    SocketAppender* sa = (SocketAppender*)gen;
    Loggerp lg = sa->vx4asock->logger;
    VXPoolh pool = vx4asockPool(sa);
    VXR_DEBUG(lg, ">> SocketAppenderDestroy(0x%p)", (void*)sa);
    if (sa->fp) sa->fp->appenderDestroy(sa);
    if (sa->knownLoggers) VX_DESTROY(sa->knownLoggers);
    sa->knownLoggers = NULL;
    if (sa->hasher) VX_DESTROY(&sa->hasher->gen);
    sa->hasher = NULL;
    /* the pool goes with the skeleton; the key must not linger in it */
    saFreeSecretText(pool, sa->key, sa->keyL);
    sa->key = NULL;
    saFreeSecretBytes(pool, sa->utf8Key, sa->utf8KeyL);
    sa->utf8Key = NULL;
    VXR_DEBUG(lg, "<< 0x0=SocketAppenderDestroy(0x%p)", (void*)sa);
    return VX_OK;
}
