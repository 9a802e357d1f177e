/* Events a producer streams, logged again through the consumer's logger of
 * the same name, and the constant values a connection collects (from the
 * producer, and the host names its background lookup finds). Runs on the
 * listen thread, but for the host check of a connection's destroy. */
#include <string.h>

#include "sa_consumer.h"
#include "sa_text.h"
#include "sa_wire.h"
#include "vxhost/sk.h"
#include "vxrecord.h"

/* The body of an event, with what the re-logging relies on: the file and
 * the line each end with their zero byte, and the level is one. */
static VXBoolean event_formed(const SAWireEvent* ev) {
    /* The checks on fileL and lineL keep the index at length minus one in range. The trailing zero
       bytes let file and line go to LogEvent as C strings, and the range check keeps the cast to
       LoggerLevel within the levels the framework defines. */
    return ev->fileL >= 1 && ev->lineL >= 1 && ev->file[ev->fileL - 1] == 0 && ev->line[ev->lineL - 1] == 0 &&
                   ev->level >= LL_AllOn && ev->level <= LL_Off
               ? VX_TRUE
               : VX_FALSE;
}

/* The consumer's logger of a UTF-8 name, known by name after its first
 * event. */
static VXStatus event_logger(SACProducer* cp, const uint8_t* name, int32_t nameL, Loggerp* logger) {
    SocketAppender* sa = &cp->consumer->sockApp;
    Loggerp lg = saConsumerLogger(sa);
    Log4Qorp fw = sa->vx4asock->log4Qor;
    VXPoolh pool = vx4asockPool(sa);
    VXTrackh known = sa->knownLoggers;
    /* Known loggers are found by the producer's raw UTF-8 bytes, so repeated events from the same
       logger skip transcoding and GetLogger. A name of zero or negative length is never looked up. */
    VX_RESDEF_S* e = nameL > 0 ? known->findName(known, 0, NULL, name, (VXMemSize)nameL) : NULL;
    VXChar* vxName;
    VXStrSize vxNameL = 0;
    VXStatus st;
    if (e) {
        *logger = (Loggerp)e->resource;
        return VX_OK;
    }
    /* One VXChar is allowed per UTF-8 byte, plus one for the terminator. A UTF-8 character takes
       at least one byte, so for example a 5-byte name yields at most 5 characters, and the sixth
       slot holds the zero. */
    vxName = (VXChar*)pool->memAlloc(pool, (VXMemSize)nameL * sizeof(VXChar) + sizeof(VXChar), 0);
    if (!vxName) {
        VXR_DEBUG(lg, "   Failed to allocate logger name");
        return VXSTS_NOMEM;
    }
    /* The capacity passed excludes the terminator slot, so the write of vxName[vxNameL] below
       stays inside the block. */
    st = saVXCharInto(name, (UTF8ByteLength)nameL, vxName, (VXMemSize)nameL * sizeof(VXChar), &vxNameL);
    if (st) {
        VXR_DEBUG(lg, "   Failed to transcode logger name, rc=0x%x", st);
        goto out;
    }
    vxName[vxNameL] = 0;
    *logger = fw->GetLogger(fw, vxName, vxNameL);
    if (!*logger) {
        VXR_DEBUG(lg, "   Failed to acquire logger");
        st = VXSTS_NOMEM;
        goto out;
    }
    /* The logger is stored under the same UTF-8 bytes that findName searches at the top, so the
       next event of that name returns early. */
    if (!known->insert(known, 0, NULL, *logger, NULL, name, (VXMemSize)nameL, &st)) {
        /* the logger is known under another name (the root's empty one, or
         * one of replaced characters): it serves all the same */
        if (known->find(known, 0, NULL, *logger)) {
            st = VX_OK;
        } else {
            VXR_DEBUG(lg, "   Failed to capture known logger, rc=0x%x", st);
            if (!st) st = VXSTS_NOMEM;
        }
    }
/* The transcoded name is freed on every path, including success. */
out:
    pool->memFree(pool, vxName);
    return st;
}

static VXStatus log_event(SACProducer* cp) {
    SocketAppender* sa = &cp->consumer->sockApp;
    Loggerp lg = saConsumerLogger(sa);
    Log4Qorp fw = sa->vx4asock->log4Qor;
    /* The message body starts dataC bytes into the read buffer, and its length comes from the
       message header. */
    const uint8_t* body = cp->messageBuffer.data + cp->messageBuffer.dataC;
    SAWireEvent ev;
    Loggerp logger = NULL;
    VXZRenderedp rendered;
    VXStatus st;
    /* The header tells whether the producer's byte order differs, and the decoder swaps multi-byte
       fields to match. */
    if (saWireDecodeEvent(body, cp->messageHeader.length, saWireSwapped(&cp->messageHeader), &ev) ||
        !event_formed(&ev)) {
        VXR_DEBUG(lg, "   Message (%d) is not correctly formed", (int)cp->messageHeader.id);
        return VXSTS_INVALID;
    }
    if (ev.lost != 0) VXR_DEBUG(lg, "   %d messages have been lost", (int)ev.lost);
    st = event_logger(cp, ev.logger, ev.loggerL, &logger);
    if (st) return st;
    /* the producer's text is an argument, never a format */
    rendered = LoggerRender(logger, (const VXChar*)U"%U.*s", 5, (int)ev.textL, ev.text);
    if (!rendered) {
        VXR_DEBUG(lg, "   Failed to render log message");
        return VXSTS_NOMEM;
    }
    /* The context is fetched right before LogEvent, so that fakeDC, handed as the event's context,
       forwards every look-up it does not answer itself to the listen thread's current context. It
       stays set after the call. */
    cp->eventDC = fw->GetDC(fw, VX_TRUE);
    (void)logger->logSvcs->LogEvent(logger, (LoggerLevel)ev.level, 0, &cp->fakeDC.dc, NULL, (const char*)ev.line,
                                    (const char*)ev.file, U_L_UCS4_CE, rendered, NULL);
    return VX_OK;
}

VXStatus ActivityExecuting(SACProducer* cp, int readStatus) {
    Loggerp lg = saConsumerLogger(&cp->consumer->sockApp);
    VXStatus st;
    (void)readStatus; /* a cut event is handled with the length it has */
    VXR_TRACE(lg, ">> ActivityExecuting(0x%p)", (void*)cp);
    /* After configuration only constants and log events are accepted; any other message id fails
       with VXSTS_INVALID. */
    switch (cp->messageHeader.id) {
        case SAM_Constant:
            st = ActivityConfigurationConstant(cp);
            if (st) VXR_DEBUG(lg, "   Failed to process constant, status=0x%x", st);
            break;
        case SAM_LogEvent: st = log_event(cp); break;
        default:
            VXR_DEBUG(lg, "   Received message %d during execution, invalid sequence", (int)cp->messageHeader.id);
            st = VXSTS_INVALID;
            break;
    }
    VXR_TRACE(lg, "<< 0x%x=ActivityExecuting(0x%p)", st, (void*)cp);
    return st;
}

VXStatus ActivityConfigurationConstant(SACProducer* cp) {
    SocketAppender* sa = &cp->consumer->sockApp;
    Loggerp lg = saConsumerLogger(sa);
    VXPoolh pool = vx4asockPool(sa);
    const uint8_t* body = cp->messageBuffer.data + cp->messageBuffer.dataC;
    int32_t bodyL = cp->messageHeader.length;
    SAWireConstantValue v;
    SocketAppenderConstant* k;
    VXChar* value;
    VXStrSize valueL = 0;
    VXStatus st = VX_OK;
    VXR_TRACE(lg, ">> ActivityConfigurationConstant(0x%p)", (void*)cp);
    /* A body must hold at least one zero byte before it is decoded; skMemScan reporting -1 means
       none was found. */
    if (bodyL <= 0 || skMemScan(body, (VXMemSize)bodyL, 0) == (VXMemSize)-1) {
        VXR_DEBUG(lg, "   Failed to find null terminator delimiter in constant definition");
        st = VXSTS_INVALID;
        goto out;
    }
    /* the value is never read past the body */
    if (saWireDecodeConstantValue(body, bodyL, &v)) {
        VXR_DEBUG(lg, "   Message (%d) is not correctly formed", (int)cp->messageHeader.id);
        st = VXSTS_INVALID;
        goto out;
    }
    /* The name must match one of the appender's configured constants byte for byte. That constant
       supplies the MDC name under which the connection stores the value. */
    for (k = sa->constants; k; k = k->next)
        if (k->utf8NameL == (UTF8ByteLength)v.nameL && memcmp(k->utf8Name, v.name, (size_t)v.nameL) == 0) break;
    if (!k) {
        VXR_DEBUG(lg, "   Failed to find given constant name '%U.*s'", (int)v.nameL, v.name);
        st = VXSTS_INVALID;
        goto out;
    }
    /* The size is taken from the body less the name, which leaves room for the value's characters
       plus the terminator written after transcoding. Transcoding itself is capped at valueL
       characters. */
    value = (VXChar*)pool->memAlloc(pool, ((VXMemSize)bodyL - (VXMemSize)v.nameL + 8) * sizeof(VXChar), 0);
    if (!value) {
        VXR_DEBUG(lg, "   Failed to allocate given constant value '%U.*s'", (int)v.valueL, v.value);
        st = VXSTS_NOMEM;
        goto out;
    }
    st = saVXCharInto(v.value, (UTF8ByteLength)v.valueL, value, (VXMemSize)v.valueL * sizeof(VXChar), &valueL);
    if (st) {
        VXR_DEBUG(lg, "   Failed to transcode resolved pattern, rc=0x%x", st);
    } else {
        value[valueL] = 0;
        /* ConnectedProducerAddConstant keeps its own copy, so this buffer is freed right after, on
           success and on a transcoding failure alike. */
        ConnectedProducerAddConstant(cp, k->mdcName, k->mdcNameL, value, valueL);
    }
    pool->memFree(pool, value);
out:
    VXR_TRACE(lg, "<< 0x%x=ActivityConfigurationConstant(0x%p)", st, (void*)cp);
    return st;
}

/* The value is copied before the search, so the replace path and the add path both use the same
   copy. */
void ConnectedProducerAddConstant(SACProducer* cp, VXChar* name, VXStrSize nameL, VXChar* value, VXStrSize valueL) {
    SocketAppender* sa = &cp->consumer->sockApp;
    Loggerp lg = saConsumerLogger(sa);
    VXPoolh pool = vx4asockPool(sa);
    SACPConstant* k;
    /* an empty value still answers, so it is a block too */
    VXChar* copy = saDupText(pool, value, valueL);
    VXR_DEBUG(lg, ">> ConnectedProducerAddConstant(0x%p, %.*s, %.*s)", (void*)cp, (int)nameL, name, (int)valueL,
              value);
    for (k = cp->constants; k; k = k->next) {
        if (!saTextEqual(k->name, k->nameL, name, nameL)) continue;
        VXR_DEBUG(lg, "   Found entry, replacing value");
        /* Whether or not the copy succeeded, the old value is freed. A failed copy leaves the
           entry with a NULL value and length 0. */
        if (k->value) pool->memFree(pool, k->value);
        k->value = copy;
        k->valueL = copy ? valueL : 0;
        if (!copy) {
            VXR_DEBUG(lg, "   Failed to allocate memory for constant value");
            VXR_STATUS(lg, LL_Warn, VXSTS_NOMEM);
        }
        goto out;
    }
    if (!copy) {
        VXR_DEBUG(lg, "   Failed to allocate memory for constant value");
        VXR_STATUS(lg, LL_Warn, VXSTS_NOMEM);
        goto out;
    }
    /* The record and its name share one zero-filled block, with the name placed right after the
       struct. The extra VXChar stays zero as the name's terminator, and the record frees as one
       piece. */
    k = (SACPConstant*)pool->memAlloc(pool, sizeof *k + ((VXMemSize)nameL + 1) * sizeof(VXChar), VXM_ZERO_FILL);
    if (!k) {
        VXR_DEBUG(lg, "   Failed to allocate memory for constant");
        VXR_STATUS(lg, LL_Warn, VXSTS_NOMEM);
        pool->memFree(pool, copy);
        goto out;
    }
    k->name = (VXChar*)(k + 1);
    if (nameL > 0) memcpy(k->name, name, (size_t)nameL * sizeof(VXChar));
    k->nameL = nameL;
    k->value = copy;
    k->valueL = valueL;
    /* New constants are pushed at the head. Order does not matter to look-ups because names are
       unique. */
    k->next = cp->constants;
    cp->constants = k;
out:
    VXR_DEBUG(lg, "<< 0x%x=ConnectedProducerAddConstant(0x%p, %.*s, %.*s)", 0, (void*)cp, (int)nameL, name,
              (int)valueL, value);
}

void ConnectedProducerCheckHost(SACProducer* cp) {
    static VXChar kIP[] = U"Producer.IP";
    static VXChar kHostname[] = U"Producer.Hostname";
    Loggerp lg = saConsumerLogger(&cp->consumer->sockApp);
    VXStatus st = VX_OK;
    /* The lookup event is only polled, never waited on, so this returns at once until the
       background lookup reports completion. */
    if (!cp->peerHostEvent || !cp->peerHostEvent->test(cp->peerHostEvent, &st)) return;
    /* The registration and the event are destroyed before the status is read, so a finished lookup
       is handled only once; afterwards the null event makes every later call return at the first
       test. */
    if (cp->peerHostRegistration) VX_DESTROY(cp->peerHostRegistration);
    cp->peerHostRegistration = NULL;
    VX_DESTROY(cp->peerHostEvent);
    cp->peerHostEvent = NULL;
    if (st) {
        VXR_DEBUG(lg, "   Peer address %s failed to resolve, rc=0x%x", cp->peerName, st);
        return;
    }
    /* The reported length is clamped to 0..256, the capacity handed to the lookup, before the
       terminator is written. */
    if (cp->peerHostL < 0) cp->peerHostL = 0;
    if (cp->peerHostL > 256) cp->peerHostL = 256;
    cp->peerHost[cp->peerHostL] = 0;
    VXR_DEBUG(lg, "   Peer address %s resolved to host name %s", cp->peerName, cp->peerHost);
    /* 11 and 17 are the character counts of the two names. The address constant is added only once
       the host name has resolved. */
    ConnectedProducerAddConstant(cp, kIP, 11, cp->peerName, skStrTLen(cp->peerName));
    ConnectedProducerAddConstant(cp, kHostname, 17, cp->peerHost, cp->peerHostL);
}
