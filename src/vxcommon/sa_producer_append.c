/* The producer's run-mode services: each event becomes one log-event
 * message per line of its rendered message, built in place in the send
 * buffer; a send the socket cannot finish at once is finished before the
 * next message, and events that arrive meanwhile are dropped and counted.
 * A logging thread never waits for the consumer in non-blocking mode. */
#include <string.h>

#include "sa_producer.h"
#include "sa_text.h"
#include "sa_wire.h"
#include "vxhost/sk.h"
#include "vxrecord.h"

/* Turns each logging event into one log-event message per rendered line, written in place in the
   producer's send buffer after a header and a fixed part built once per event. A send that the
   socket or TLS cannot finish is recorded as outstanding in sendingData, sentData and continueSSL
   and is finished by ProducerAppendComplete before any further message; events arriving meanwhile
   are dropped and counted, and the count travels in the next message sent. Before each event,
   constants that got a value since the last look are sent. The append lock serialises appends on
   one producer. */
#define FILE_TEXT_MAX 254
/* Both limits keep the stored length plus its zero byte within a one-byte field: 254 + 1 = 255. */
#define LINE_TEXT_MAX 254

/* TLS asking for more reading or writing means the send is not failed but must be continued later. */
static VXBoolean tls_continue(VXStatus st) {
    return st == VXSTS_TLS_WANT_WRITE || st == VXSTS_TLS_WANT_READ ? VX_TRUE : VX_FALSE;
}

/* Marks the buffer empty with nothing outstanding. */
static void reset_send(SAProducer* p) {
    p->sendBuffer.dataL = 0;
    p->sendingData = 0;
    p->sentData = 0;
}

/* A send is outstanding while bytes remain unsent or a TLS continuation is pending. */
static VXBoolean outstanding(SAProducer* p) {
    return p->sendingData != p->sentData || p->continueSSL ? VX_TRUE : VX_FALSE;
}

/* Continues a pending TLS step first, then sends the bytes from sentData up to sendingData. A send
   that cannot finish yet gives status 0 with *incomplete set; any other failure marks the producer
   disconnected and returns the status. The buffer is never reset here; callers do that once
   nothing is outstanding. */
VXStatus ProducerAppendComplete(SAProducer* p, VXBoolean* incomplete) {
    SocketAppender* sa = &p->sockApp;
    Loggerp lg = saProducerLogger(sa);
    VXStatus st = VX_OK;
    int sent = 0, rest;
    *incomplete = VX_FALSE;
    VXR_TRACE(lg, ">> ProducerAppendComplete(0x%p)", (void*)p);
    if (p->continueSSL) {
        TCPErrno err = 0;
        st = p->sock->continueSSL(p->sock, &err, NULL);
        if (st) {
            VXR_DEBUG(lg, "   Failed to continue SSL, status=0x%x, error=%d", st, (int)err);
            if (st == VXSTS_SYSCALL && LoggerEnabled(lg, LL_Debug)) {
                VXITCPh tcp = sa->vx4asock->vxstcp;
                VXPoolh pool = vx4asockPool(sa);
                VXChar* text = tcp->tcpErrorText(tcp, pool, err, 0);
                VXR_STATUS(lg, LL_Debug, st, "tcpSockContinueSSL", text);
                if (text) pool->memFree(pool, text);
            }
            /* a continuation the socket cannot take yet is a send still
             * outstanding: what comes meanwhile is dropped and counted */
            if (tls_continue(st) || (st == VXSTS_SYSCALL && err == 11)) {
                *incomplete = VX_TRUE;
                st = VX_OK;
            }
            goto out;
        }
        /* The continuation is done, so any unsent rest of the plain data follows. */
        p->continueSSL = VX_FALSE;
    }
    if (p->sendingData == p->sentData) goto out;
    rest = p->sendingData - p->sentData;
    /* For example sendingData 100 and sentData 40 send the 60 bytes from offset 40. */
    st = vx4asockIOSend(sa, p->sock, lg, p->sendBuffer.data + p->sentData, rest, &sent);
    if (st && tls_continue(st)) {
        /* TLS took part of the rest; it is continued before anything else */
        p->sentData += sent;
        p->continueSSL = VX_TRUE;
        *incomplete = VX_TRUE;
        st = VX_OK;
    } else if (st) {
        VXR_DEBUG(lg, "   Failed to send rest of log event line");
        saSetConnected(p, VX_FALSE);
    } else if (sent < rest) {
        p->sentData += sent;
        *incomplete = VX_TRUE;
    }
out:
    VXR_TRACE(lg, "<< 0x%x=ProducerAppendComplete(0x%p, %hs%hs)", st, (void*)p,
              *incomplete ? "incomplete" : "complete", p->continueSSL ? ", continueSSL" : "");
    return st;
}

/* The UTF-8 name of a logger, or of its nearest ancestor whose name fits
 * the event's 16-bit field, known by the tracker after the first time. */
static VXStatus logger_name(SAProducer* p, Loggerp lg, Loggerp logger, VX_RESDEF_S** entry) {
    SocketAppender* sa = &p->sockApp;
    VXPoolh pool = vx4asockPool(sa);
    VXTrackh known = sa->knownLoggers;
    VXStatus st = VX_OK;
    *entry = NULL;
    /* Walks up the parent chain, checking the tracker by logger pointer before transcoding a name. */
    while (logger) {
        UTF8Str name = NULL;
        UTF8ByteLength nameL = 0;
        SATextStep step;
        VX_RESDEF_S* e = known->find(known, 0, NULL, logger);
        if (e) {
            *entry = e;
            return VX_OK;
        }
        st = saToUtf8(pool, logger->name, skStrTLen(logger->name), &name, &nameL, &step);
        if (st) {
            if (step == SAText_Alloc)
                VXR_DEBUG(lg, "   Failed to allocate UTF-8 logger name");
            else
                VXR_DEBUG(lg, "   Failed to transcode logger name, rc=0x%x", st);
            return st;
        }
        /* A name over SA_LOGGER_NAME_MAX bytes is skipped in favour of the parent's; running out
           of ancestors ends with VXSTS_INVALID. */
        if (nameL > SA_LOGGER_NAME_MAX) {
            pool->memFree(pool, name);
            logger = logger->logSvcs->Parent(logger);
            continue;
        }
        /* no replacing: another thread may be reading the entry's name */
        e = known->insert(known, 0, NULL, logger, NULL, name, nameL, &st);
        pool->memFree(pool, name);
        if (!e) {
            /* another thread may have made it meanwhile */
            e = known->find(known, 0, NULL, logger);
            if (!e) {
                /* An insert that fails without a status is treated as out of memory. */
                if (!st) st = VXSTS_NOMEM;
                VXR_DEBUG(lg, "   Failed to capture known logger, rc=0x%x", st);
                return st;
            }
        }
        *entry = e;
        return VX_OK;
    }
    return VXSTS_INVALID;
}

/* Sends the values of pending constants that have got one since we last
 * looked. Answers 0 with *dropped when a constant's message could not go
 * out whole: the rest is then the message outstanding. */
static VXStatus send_pending(SAProducer* p, Loggerp lg, VXBoolean* dropped) {
    SocketAppender* sa = &p->sockApp;
    SocketAppenderExtP* ext = sa->vx4asock;
    VXPoolh pool = vx4asockPool(sa);
    VXLockh lk = ext->setConstantsLK;
    SAProducerPending **link, *k;
    VXStatus st = VX_OK;
    *dropped = VX_FALSE;
    (void)lk->get(lk, VX_FALSE, VX_TRUE);
    /* Nothing to do without pending constants or stored constants, or when the counter has not
       moved since this producer last looked. */
    if (!p->pendings || !ext->setConstants || ext->setConstantsMod <= p->setConstantsMod) {
        (void)lk->release(lk);
        return VX_OK;
    }
    /* The counter is recorded before sending, so a pending constant still without a value waits
       for the next change. */
    p->setConstantsMod = ext->setConstantsMod;
    link = &p->pendings;
    /* Walking by link lets a matched pending constant be unlinked in place; those still without a
       value stay in the list. */
    while ((k = *link) != NULL) {
        SASetConstant* c;
        for (c = ext->setConstants; c; c = c->next)
            if (c->utf8NameL == k->utf8NameL && memcmp(c->utf8Name, k->utf8Name, (size_t)k->utf8NameL) == 0) break;
        if (!c) {
            link = &k->next;
            continue;
        }
        *link = k->next;
        /* Name and value plus their two zero bytes must fit in the buffer capacity less 9; with
           capacity 1024, a 10-byte name and 100-byte value need 112, which is under 1015. */
        if (k->utf8NameL + c->utf8ValueL + 2 < (UTF8ByteLength)(p->sendBuffer.dataA - 9)) {
            uint8_t* b = p->sendBuffer.data;
            int32_t n = saWireEncodeConstantValue(b, p->sendBuffer.dataA, k->utf8Name, (int32_t)k->utf8NameL,
                                                  c->utf8Value, (int32_t)c->utf8ValueL);
            (void)lk->release(lk);
            pool->memFree(pool, k);
            p->sendBuffer.dataL = n;
            p->sendingData = n;
            p->sentData = 0;
            /* with a count: on a non-blocking socket an unsent rest must
             * stay the outstanding message, never be waited for */
            st = vx4asockIOSend(sa, p->sock, lg, b, n, &p->sentData);
            if (st && tls_continue(st)) {
                p->continueSSL = VX_TRUE;
                st = VX_OK;
            } else if (st) {
                VXR_DEBUG(lg, "   Failed to send evaluated constant");
                saSetConnected(p, VX_FALSE);
                reset_send(p);
                return st;
            }
            /* The unsent rest stays as the outstanding message, and the lock is already released. */
            if (outstanding(p)) {
                *dropped = VX_TRUE;
                return VX_OK;
            }
            reset_send(p);
            (void)lk->get(lk, VX_FALSE, VX_TRUE);
            continue;
        }
        /* A constant too large for the buffer is dropped from the pending list without being sent. */
        VXR_DEBUG(lg, "  Constant takes up entire buffer");
        pool->memFree(pool, k);
    }
    (void)lk->release(lk);
    return st;
}

/* The part of a path after its last separator. */
static const char* base_name(const char* file, VXMemSize* len) {
    /* A null path gives an empty name; "src/a/b.c" gives "b.c" with length 3, and either slash
       counts as a separator. */
    const char* b = file ? file : "";
    const char* s;
    for (s = b; *s; ++s)
        if (*s == '/' || *s == '\\') b = s + 1;
    *len = (VXMemSize)(s - b);
    return b;
}

/* Drops the event if the producer is disconnected, its logger has no usable name, or its line text
   is too long. Under the append lock it finishes any outstanding send, sends pending constants,
   builds the header and fixed part, then sends one message per rendered line, each reusing that
   prefix. */
void ProducerAppenderAppend(SocketAppender* sa, LoggingEventp event) {
    SAProducer* p = saProducer(sa);
    Loggerp lg = saProducerLogger(sa);
    VX_RESDEF_S* entry = NULL;
    const char *file, *line;
    VXMemSize fileL, lineL;
    int32_t loggerL, fixed, room, textL = 0;
    VXBoolean locked = VX_FALSE, incomplete = VX_FALSE;
    VXStatus st = VX_OK;
    uint8_t* b;
    VXStrSize i;

    VXR_TRACE(lg, ">> ProducerAppenderAppend(0x%p, 0x%p)", (void*)sa, (void*)event);
    if (!saConnected(p) || !event) goto out;
    st = logger_name(p, lg, event->logger, &entry);
    if (st) goto out;
    loggerL = (int32_t)entry->nameLen;
    file = base_name(event->file, &fileL);
    /* Keeps the last 254 bytes of the file name: 300 bytes lose the first 46. */
    if (fileL > FILE_TEXT_MAX) {
        file += fileL - FILE_TEXT_MAX;
        fileL = FILE_TEXT_MAX;
    }
    line = event->line ? event->line : "";
    lineL = skStrLen(line);
    if (lineL > LINE_TEXT_MAX) {
        /* its length field holds at most 255 with the zero byte */
        VXR_DEBUG(lg, "   Line text of %lld bytes does not fit, dropping message", (long long)lineL);
        goto out;
    }

    (void)p->appendLK->get(p->appendLK, VX_TRUE, VX_TRUE);
    locked = VX_TRUE;
    if (outstanding(p)) {
        st = ProducerAppendComplete(p, &incomplete);
        if (st) goto out;
        /* The event is counted as dropped and its lost count goes out with the next message that
           is built. */
        if (incomplete) {
            VXR_TRACE(lg, "   Dropping message due to delay in completing previous send");
            ++p->droppedMessages;
            goto out;
        }
        reset_send(p);
    }
    {
        VXBoolean dropped = VX_FALSE;
        st = send_pending(p, lg, &dropped);
        if (st) goto out;
        if (dropped) {
            ++p->droppedMessages;
            incomplete = VX_TRUE;
            goto out;
        }
    }
    fixed = (int32_t)fileL + (int32_t)lineL + loggerL + 9;
    /* At least 50 bytes must be left after the header and fixed part for message text. */
    if (!(p->sendBuffer.dataA > SA_HEADER_L + fixed + 50)) {
        VXR_DEBUG(lg, "  Less than 50 bytes left in buffer, skipping message");
        st = VXSTS_NOMEM;
        goto out;
    }
    b = p->sendBuffer.data;
    {
        SocketAppenderMessage m;
        /* The count of dropped events is clamped to SA_LOST_MAX so it fits the 2-byte field. */
        int16_t lost = (int16_t)(p->droppedMessages > SA_LOST_MAX ? SA_LOST_MAX : p->droppedMessages);
        /* The file and line fields hold each text length plus its zero byte. */
        uint8_t f = (uint8_t)(fileL + 1), l = (uint8_t)(lineL + 1), level = (uint8_t)event->level;
        uint16_t lgL = (uint16_t)loggerL;
        uint8_t* at = b + SA_HEADER_L;
        m.eye = SA_EYE;
        m.id = SAM_LogEvent;
        /* Each line later rewrites bytes 4 to 7 of the header with fixed plus its own text length. */
        m.length = fixed;
        memcpy(b, &m, SA_HEADER_L);
        memcpy(at, &lost, 2);
        at[2] = f;
        at[3] = l;
        memcpy(at + 4, &lgL, 2);
        at[6] = level;
        at += SA_EVENT_FIXED_L;
        memcpy(at, file, (size_t)fileL);
        at[fileL] = 0;
        at += fileL + 1;
        memcpy(at, line, (size_t)lineL);
        at[lineL] = 0;
        at += lineL + 1;
        if (loggerL) memcpy(at, entry->name, (size_t)loggerL);
        /* The lost count is now carried by this message, so counting restarts. */
        p->droppedMessages = 0;
    }
    /* Space left for one line's text after the header and fixed part. */
    room = p->sendBuffer.dataA - SA_HEADER_L - fixed;
    if (!event->msg || event->msg->lineCount < 1) {
        reset_send(p);
        goto out;
    }
    for (i = 0; i < event->msg->lineCount; ++i) {
        const VXZRenderedLine_S* ln = &event->msg->lines[i];
        VXMemSize got = 0;
        int32_t length;
        /* A line's prefix can only be reused once the previous line has gone out; if it cannot
           finish, the remaining lines are dropped and counted as one. */
        if (outstanding(p)) {
            st = ProducerAppendComplete(p, &incomplete);
            if (st) {
                reset_send(p);
                goto out;
            }
            if (incomplete) {
                ++p->droppedMessages;
                goto out;
            }
        }
        st = ln->textL > 0 ? saUtf8Into(ln->text, ln->textL, b + SA_HEADER_L + fixed, (VXMemSize)room, &got)
                           : VX_OK;
        /* Text longer than the room is sent cut at the room. */
        if (st == VXSTS_BUFFER_FULL) st = VX_OK; /* cut at the room */
        if (st) {
            VXR_DEBUG(lg, "   Failed to transcode event message, rc=0x%x", st);
            reset_send(p);
            goto out;
        }
        textL = (int32_t)got;
        length = fixed + textL;
        memcpy(b + 4, &length, 4);
        p->sendingData = SA_HEADER_L + length;
        p->sentData = 0;
        p->sendBuffer.dataL = p->sendingData;
        /* The count of bytes sent lands in sentData, so a short send leaves the rest outstanding. */
        st = vx4asockIOSend(sa, p->sock, lg, b, p->sendingData, &p->sentData);
        if (st) {
            VXR_DEBUG(lg, "   Failed to send log event line, status=0x%x", st);
            if (tls_continue(st)) {
                p->continueSSL = VX_TRUE;
                st = VX_OK;
            } else {
                saSetConnected(p, VX_FALSE);
                reset_send(p);
                goto out;
            }
        }
        if (p->sentData != p->sendingData) incomplete = VX_TRUE;
    }
    /* When everything has gone out the buffer is emptied and the event reported complete. */
    if (!outstanding(p)) {
        reset_send(p);
        incomplete = VX_FALSE;
    }
out:
    if (locked) (void)p->appendLK->release(p->appendLK);
    VXR_TRACE(lg, "<< 0x%x=ProducerAppenderAppend(0x%p, 0x%p, %hs)", st, (void*)sa, (void*)event,
              incomplete ? "incomplete" : "complete");
}

/* Makes one attempt to finish an outstanding send, ignoring its result, then destroys the socket
   and append lock, clearing them so a second call finds nothing to destroy. */
void ProducerAppenderDestroy(SocketAppender* sa) {
    SAProducer* p = saProducer(sa);
    Loggerp lg = saProducerLogger(sa);
    VXR_DEBUG(lg, ">> ProducerAppenderDestroy(0x%p)", (void*)sa);
    if (saConnected(p) && outstanding(p)) {
        VXBoolean incomplete = VX_FALSE;
        (void)ProducerAppendComplete(p, &incomplete);
    }
    if (p->sock) VX_DESTROY(p->sock);
    p->sock = NULL;
    if (p->appendLK) VX_DESTROY(p->appendLK);
    p->appendLK = NULL;
    VXR_DEBUG(lg, "<< ProducerAppenderDestroy(0x%p)", (void*)sa);
}
