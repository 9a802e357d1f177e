/* Message framing: reads one message at a time into a connection's buffer
 * (blocking with a deadline, or incrementally), the buffer's growth,
 * compaction and maximum, and sends with partial-send reporting. */
#include <string.h>
#include <time.h>

#include "sa_io.h"
#include "vxhost/vxzutil.h"
#include "vxrecord.h"

/* Size of the stack buffer that drop receives discarded bytes into; it caps each receive made
   while dropping. */
#define SCRATCH_L 256
/* Number of send or TLS-continuation failures, other than would-block and interruption, that a
   send tolerates before it gives up. */
#define SEND_ATTEMPTS 3

/* ------------------------------------------------------------- waiting */

/* A bounded wait for a socket's readiness, through a select object made on
 * first need. */
typedef struct Waiter {
    SocketAppender* sockApp;
    VXSocketh sock;
    int64_t deadline; /* CLOCK_MONOTONIC milliseconds */
    /* Null until wait_ready first needs it. wait_end unregisters the socket and destroys it. */
    VXSelecth sel;
    /* The activity currently registered on `sel`, or 0 for none. When the activity changes, the
       old one is unregistered before the new one is registered. */
    TCPActivity registered;
} Waiter;

int64_t vx4asockIONowMs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    /* Seconds and nanoseconds combine into milliseconds: 5 s and 250000000 ns give 5250. */
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static void wait_begin(Waiter* w, SocketAppender* sockApp, VXSocketh sock, uint32_t waitMs) {
    memset(w, 0, sizeof *w);
    w->sockApp = sockApp;
    w->sock = sock;
    /* The deadline is fixed once, so every wait within one read or send shares the same budget.
       For example, waitMs 0 at now 1000 gives 11000. */
    w->deadline = vx4asockIONowMs() + (int64_t)(waitMs ? waitMs : VX4ASOCK_IO_WAIT_DEFAULT);
}

static void wait_end(Waiter* w) {
    if (!w->sel) return;
    (void)w->sel->ureg(w->sel, w->sock, TCP_ACT_ERROR | TCP_ACT_READ | TCP_ACT_WRITE, NULL);
    VX_DESTROY(w->sel);
    w->sel = NULL;
}

/* 0 once the socket may have `what` (or an error to report); VXSTS_TIMEOUT
 * once the deadline has passed. */
static VXStatus wait_ready(Waiter* w, TCPActivity what) {
    VXITCPh tcp = vx4asockTcp(w->sockApp);
    for (;;) {
        int64_t left = w->deadline - vx4asockIONowMs();
        int32_t count = 1;
        VXSocketh ready = NULL;
        TCPActivity act = 0;
        VXStatus st;
        if (what == TCP_ACT_READ) {
            int64_t bytes = 0;
            TCPErrno err = 0;
            /* Bytes already pending satisfy a read wait without a select, even after the deadline
               has passed. */
            if (w->sock->drdy(w->sock, &bytes, &err) == VX_OK && bytes > 0) return VX_OK;
        }
        if (left <= 0) return VXSTS_TIMEOUT;
        /* Without a TCP interface, the waiter returns at once and the receive or send that follows
           waits on the socket itself. */
        if (!tcp) return VX_OK; /* nothing to wait with: the socket's own wait */
        if (!w->sel) {
            TCPSelectCreateParms_S parms = {8, 0};
            w->sel = tcp->tcpCreateSelect(tcp, &parms, NULL, "SocketAppender wait");
            if (!w->sel) return VXSTS_NOMEM;
        }
        /* Registration happens only when the wanted activity changes, for example when a TLS send
           switches from write to read. */
        if (w->registered != what) {
            if (w->registered) (void)w->sel->ureg(w->sel, w->sock, w->registered, NULL);
            st = w->sel->reg(w->sel, w->sock, what | TCP_ACT_ERROR, NULL);
            if (st) return st;
            w->registered = what;
        }
        /* `left` is at least 1 and at most the wait the caller gave, so it fits the select's
           millisecond argument. */
        st = w->sel->slct_2(w->sel, &count, &ready, &act, (uint32_t)left, NULL, NULL);
        if (st == VX_OK && count > 0) return VX_OK;
        /* Timeouts and interruptions loop back, and the deadline check at the top decides between
           another select and VXSTS_TIMEOUT. */
        if (st != VX_OK && st != VXSTS_TIMEOUT && st != VXSTS_INTERRUPTED) return st;
    }
}

/* A status record of a failed system call with the system's text, which
 * is fetched only when the record is written. */
static void syscall_record(SocketAppender* sockApp, Loggerp logger, const char* op, TCPErrno err) {
    VXITCPh tcp = vx4asockTcp(sockApp);
    VXPoolh pool = vx4asockPool(sockApp);
    VXChar* text = NULL;
    /* Returns before the error text is allocated unless debug records are enabled. */
    if (!LoggerEnabled(logger, LL_Debug)) return;
    if (tcp && pool) text = tcp->tcpErrorText(tcp, pool, err, 0);
    VXR_STATUS(logger, LL_Debug, VXSTS_SYSCALL, op, text);
    if (text) pool->memFree(pool, text);
}

/* ------------------------------------------------------------- reading */

typedef struct ReadCtx {
    SocketAppender* sockApp;
    VXSocketh sock;
    Loggerp logger;
    VXBoolean incremental;
    /* Upper bound on a header's body length; parse_header rejects anything larger. */
    int32_t acceptL;
    Waiter w;
} ReadCtx;

static void ctx_begin(ReadCtx* c, SocketAppender* sockApp, VXSocketh sock, Loggerp logger,
                      const SocketAppenderReadMode* mode) {
    memset(c, 0, sizeof *c);
    c->sockApp = sockApp;
    c->sock = sock;
    c->logger = logger;
    c->incremental = mode ? mode->incremental : VX_FALSE;
    /* A missing or non-positive acceptL means the default. */
    c->acceptL = mode && mode->acceptL > 0 ? mode->acceptL : VX4ASOCK_IO_ACCEPT_DEFAULT;
    wait_begin(&c->w, sockApp, sock, mode ? mode->waitMs : 0);
}

/* One receive of at most `room` bytes: 0 with *got > 0, VXSTS_EOF when the
 * peer closed, VX4ASOCK_STS_NO_WHOLE_MESSAGE when an incremental read finds
 * nothing, VXSTS_TIMEOUT, or the socket's failure (recorded). */
static VXStatus receive(ReadCtx* c, void* dst, int room, int* got) {
    *got = 0;
    for (;;) {
        VXMemSize len = (VXMemSize)room;
        TCPErrno err = 0;
        VXStatus st;
        /* Incremental reads skip the wait. A socket with nothing pending makes recv fail with
           error 11, which ends the read below. */
        if (!c->incremental) {
            st = wait_ready(&c->w, TCP_ACT_READ);
            if (st) return st;
        }
        st = c->sock->recv(c->sock, dst, &len, TCP_IO_FLAGS, &err, NULL);
        if (st == VX_OK) {
            /* A successful receive of 0 bytes means the peer closed its end. */
            if (len == 0) return VXSTS_EOF;
            *got = len > (VXMemSize)room ? room : (int)len;
            return VX_OK;
        }
        /* Error 4 is always retried. Error 11 in blocking mode loops back to wait_ready, whose
           deadline bounds the retries. */
        if (st == VXSTS_SYSCALL && (err == 11 || err == 4)) {
            if (err == 11 && c->incremental) return VX4ASOCK_STS_NO_WHOLE_MESSAGE;
            continue;
        }
        if (st == VXSTS_SYSCALL) {
            syscall_record(c->sockApp, c->logger, "tcpSockRead", err);
            return st;
        }
        VXR_DEBUG(c->logger, "Failed to read data, rc=0x%x", st);
        return st;
    }
}

/* Receives until readL more bytes are buffered, asking for all the free
 * room each time (read-ahead); in bounded mode (the maximum reached with
 * room left) it fills the buffer and answers VXSTS_BUFFER_FULL. */
static VXStatus read_more(ReadCtx* c, int readL, SocketAppenderMessageBuffer* b) {
    VXBoolean bounded = VX_FALSE;
    int got = 0;
    /* Makes room for readL more bytes after dataL, or reports that the maximum forbids it. */
    VXStatus st = BumpBuffer(vx4asockPool(c->sockApp), c->logger, readL, b);
    /* At the maximum with room still free, reading goes on into the free part and stops when it is
       full. */
    if (st == VXSTS_BUFFER_FULL && b->dataA > b->dataL) {
        bounded = VX_TRUE;
    } else if (st) {
        VXR_DEBUG(c->logger, "Failed to resize message buffer to accommodate %d", readL);
        return st;
    }
    /* Each receive asks for all the free room, so one call can buffer more than readL. For
       example, readL 8 with 1024 bytes free may take 300; the surplus stays unread for later
       messages. */
    while (got < readL) {
        int n = 0;
        if (bounded && b->dataA == b->dataL) return VXSTS_BUFFER_FULL;
        st = receive(c, b->data + b->dataL, b->dataA - b->dataL, &n);
        if (st) return st;
        b->dataL += n;
        got += n;
    }
    return VX_OK;
}

/* Drops the rest of a cut body, never more (each receive asks for at most
 * what is still to drop). */
static VXStatus drop(ReadCtx* c, int32_t* junkL) {
    uint8_t scratch[SCRATCH_L];
    while (*junkL > 0) {
        int n = 0;
        /* Asks for min(junkL, 256) so that the next message's bytes stay in the socket. A junkL of
           300 drops 256, then 44. */
        VXStatus st = receive(c, scratch, *junkL < SCRATCH_L ? *junkL : SCRATCH_L, &n);
        if (st) return st;
        *junkL -= n;
    }
    return VX_OK;
}

/* The header in the reader's byte order; 0x803fc003 for anything that is
 * not one we accept. */
static VXStatus parse_header(ReadCtx* c, SocketAppenderMessage* h) {
    /* A swapped eye-catcher means the id and length are reversed into the reader's order; `eye`
       itself is kept as read. */
    if (h->eye == SA_EYE_SWAPPED) {
        vxzbytrv(&h->id, sizeof h->id);
        vxzbytrv(&h->length, sizeof h->length);
    } else if (h->eye != SA_EYE) {
        VXR_DEBUG(c->logger, "   Received unknown data, closing connection");
        return VXSTS_INVALID;
    }
    /* A negative length, or one above acceptL, is rejected before the length is used to size
       anything. */
    if (h->length < 0) {
        VXR_DEBUG(c->logger, "   Received unknown data, closing connection");
        return VXSTS_INVALID;
    }
    if (h->length > c->acceptL) {
        VXR_DEBUG(c->logger, "   Message %d of %d bytes is larger than the %d accepted, closing connection",
                  (int)h->id, (int)h->length, (int)c->acceptL);
        return VXSTS_INVALID;
    }
    return VX_OK;
}

static VXStatus deliver(ReadCtx* c, SocketAppenderMessage* m, SocketAppenderMessageBuffer* b) {
    /* An unknown id's body is skipped by advancing dataC past it. Its bytes are already buffered,
       because deliver is reached only with a whole or cut body. */
    if (m->id < SAM_Authentication || m->id > SAM_Reserved) {
        VXR_DEBUG(c->logger, "   Received unknown message id %d, skipping message", (int)m->id);
        b->dataC += m->length;
        return VXSTS_UNKNOWN_MESSAGE;
    }
    return VX_OK;
}

static VXStatus read_message(ReadCtx* c, SocketAppenderMessage* m, SocketAppenderMessageBuffer* b) {
    for (;;) {
        int32_t unread, need;
        VXBoolean header;
        VXStatus st;
        /* The rest of a cut body is dropped first, so the stream is back at a header before
           anything is parsed. */
        if (b->junkL > 0) {
            st = drop(c, &b->junkL);
            /* An incremental read that cannot drop everything yet returns; junkL keeps the
               remainder for the next call. */
            if (st == VX4ASOCK_STS_NO_WHOLE_MESSAGE) return st;
            if (st) {
                VXR_DEBUG(c->logger, "   Failed to read a message body, rc=0x%x", st);
                return st;
            }
        }
        unread = b->dataL - b->dataC;
        /* A header is still being collected when no body is held and fewer than 8 unread bytes are
           buffered. */
        header = !b->held && unread < SA_HEADER_L;
        if (!b->held && !header) {
            SocketAppenderMessage h;
            memcpy(&h, b->data + b->dataC, SA_HEADER_L);
            st = parse_header(c, &h);
            if (st) return st;
            /* The whole body is buffered: the header is consumed, and the body stays at dataC for
               the caller. */
            if (unread - SA_HEADER_L >= h.length) {
                b->dataC += SA_HEADER_L;
                *m = h;
                return deliver(c, m, b);
            }
            /* Under a maximum, a message larger than the allocation can never be whole. For
               example, with dataA 1024 and length 2000, the header is taken and held so that body
               bytes can use the whole buffer. */
            if (b->dataM != 0 && (int64_t)h.length + SA_HEADER_L > b->dataA) {
                /* it cannot fit: take the header, collect what of the body fits */
                b->dataC += SA_HEADER_L;
                b->held = VX_TRUE;
                b->heldMsg = h;
                continue;
            }
            /* For example, 20 unread bytes and a length of 100 need 8 + 100 - 20 = 88 more. */
            need = SA_HEADER_L + h.length - unread;
        } else if (b->held) {
            /* With the header consumed, `unread` counts only body bytes. */
            if (unread >= b->heldMsg.length) {
                *m = b->heldMsg;
                b->held = VX_FALSE;
                return deliver(c, m, b);
            }
            /* The body has filled the buffer. With length 2000 and dataA 1024, the caller gets
               length 1024 and junkL becomes 976. */
            if (b->dataM != 0 && unread >= b->dataA) {
                /* full of body bytes: deliver what fits, drop the rest */
                VXR_DEBUG(c->logger, "   Truncating message body");
                *m = b->heldMsg;
                m->length = unread;
                b->junkL = b->heldMsg.length - unread;
                b->held = VX_FALSE;
                /* blocking: the rest goes now; incremental: on the next calls
                 * (what fits is whole and goes out even when the peer closes
                 * before the rest) */
                if (!c->incremental) {
                    st = drop(c, &b->junkL);
                    if (st) {
                        VXR_DEBUG(c->logger, "   Failed to read a message body, rc=0x%x", st);
                        return st;
                    }
                }
                return deliver(c, m, b);
            }
            need = b->heldMsg.length - unread;
        } else {
            /* For example, 5 header bytes buffered need 3 more. */
            need = SA_HEADER_L - unread;
        }
        st = read_more(c, need, b);
        /* While a body is held, a full buffer loops round to the cut above. Any other failure ends
           the read with its status. */
        if (st == VX_OK || (st == VXSTS_BUFFER_FULL && b->held)) continue;
        if (st == VX4ASOCK_STS_NO_WHOLE_MESSAGE) return st;
        if (header && st == VXSTS_EOF)
            VXR_DEBUG(c->logger, "   Peer closed their endpoint");
        else if (header)
            VXR_DEBUG(c->logger, "   Failed to read a message header, rc=0x%x", st);
        else
            VXR_DEBUG(c->logger, "   Failed to read a message body, rc=0x%x", st);
        return st;
    }
}

VXBoolean vx4asockIOCheckMore(SocketAppender* sockApp, Loggerp logger, SocketAppenderMessageBuffer* b) {
    SocketAppenderMessage h;
    int32_t unread;
    (void)sockApp;
    (void)logger;
    /* A held or cut body means the unread bytes are body, not a header. */
    if (!b || b->held || b->junkL > 0) return VX_FALSE;
    unread = b->dataL - b->dataC;
    if (unread < SA_HEADER_L) return VX_FALSE;
    memcpy(&h, b->data + b->dataC, SA_HEADER_L);
    /* Only the length is needed here, so only it is reversed. */
    if (h.eye == SA_EYE_SWAPPED)
        vxzbytrv(&h.length, sizeof h.length);
    else if (h.eye != SA_EYE)
        return VX_FALSE; /* the next read reports it */
    /* The same whole-message test as read_message, but nothing is consumed. */
    return h.length >= 0 && unread - SA_HEADER_L >= h.length ? VX_TRUE : VX_FALSE;
}

VXStatus vx4asockIOReadMessageMode(SocketAppender* sockApp, VXSocketh sock, Loggerp logger,
                                   SocketAppenderMessage* message, SocketAppenderMessageBuffer* readBuffer,
                                   const SocketAppenderReadMode* mode) {
    ReadCtx c;
    VXStatus st;
    VXR_TRACE(logger, ">> vx4asockIOReadMessage(0x%p)", (void*)sockApp);
    if (!sock || !message || !readBuffer) {
        st = VXSTS_INVALID;
    } else {
        ctx_begin(&c, sockApp, sock, logger, mode);
        st = read_message(&c, message, readBuffer);
        /* The select object is released on every call, so no waiter outlives a read. */
        wait_end(&c.w);
    }
    VXR_TRACE(logger, "<< 0x%x=vx4asockIOReadMessage(0x%p)", st, (void*)sockApp);
    return st;
}

VXStatus vx4asockIOReadMessage(SocketAppender* sockApp, VXSocketh sock, Loggerp logger,
                               SocketAppenderMessage* message, SocketAppenderMessageBuffer* readBuffer) {
    return vx4asockIOReadMessageMode(sockApp, sock, logger, message, readBuffer, NULL);
}

VXStatus vx4asockIORead(SocketAppender* sockApp, VXSocketh sock, Loggerp logger, int readL,
                        SocketAppenderMessageBuffer* readBuffer) {
    ReadCtx c;
    VXStatus st;
    if (!sock || !readBuffer || readL < 0) return VXSTS_INVALID;
    ctx_begin(&c, sockApp, sock, logger, NULL);
    /* A raw read: no header is parsed, and a buffer full at its maximum is reported as
       VXSTS_BUFFER_FULL. */
    st = read_more(&c, readL, readBuffer);
    wait_end(&c.w);
    return st;
}

VXStatus vx4asockIOReadJunk(SocketAppender* sockApp, VXSocketh sock, Loggerp logger, int readL,
                            SocketAppenderMessageBuffer* readBuffer) {
    ReadCtx c;
    VXStatus st;
    int32_t left = readL;
    (void)readBuffer;
    if (!sock || readL < 0) return VXSTS_INVALID;
    ctx_begin(&c, sockApp, sock, logger, NULL);
    /* Drops through a local counter, so readBuffer is left untouched. */
    st = drop(&c, &left);
    wait_end(&c.w);
    return st;
}

/* ------------------------------------------------------------- buffers */

static void compact(SocketAppenderMessageBuffer* b) {
    /* Moves the unread bytes to the front so that all free space lies after dataL. With dataC 900
       and dataL 1000, 100 bytes move to offset 0. */
    int32_t unread = b->dataL - b->dataC;
    if (unread > 0) memmove(b->data, b->data + b->dataC, (size_t)unread);
    b->dataL = unread;
    b->dataC = 0;
}

VXStatus BumpBuffer(VXPoolh pool, Loggerp logger, int needL, SocketAppenderMessageBuffer* b) {
    int64_t size;
    uint8_t* grown;
    if (!b || needL < 0) return VXSTS_INVALID;
    if (needL <= b->dataA - b->dataL) return VX_OK;
    /* Compaction reclaims consumed space before any growth is tried. */
    if (b->dataC != 0) {
        compact(b);
        if (needL <= b->dataA - b->dataL) return VX_OK;
    }
    /* Rounds up to whole KiB: dataL 1000 with needL 100 gives (2100 + 23) / 1024 * 1024 = 2048. */
    size = ((int64_t)b->dataL + needL + 1023) / 1024 * 1024;
    /* An allocation above the maximum is cut down to it when the data fits; either way the answer
       is VXSTS_BUFFER_FULL. */
    if (b->dataM != 0) {
        /* with a maximum the buffer never grows; it may shrink to it */
        if (b->dataA > b->dataM && b->dataL <= b->dataM) {
            VXStatus st = vx4asockIOSetMaximum(pool, logger, b->dataM, b);
            if (st) return st;
        }
        return VXSTS_BUFFER_FULL;
    }
    if (!pool || size > INT32_MAX) return VXSTS_NOMEM;
    /* An empty buffer is freed before the new allocation, since there is nothing to copy. */
    if (b->dataL == 0 && b->data) {
        pool->memFree(pool, b->data);
        b->data = NULL;
        b->dataA = 0;
    }
    grown = (uint8_t*)pool->memAlloc(pool, (VXMemSize)size, 0);
    if (!grown) return VXSTS_NOMEM; /* data held stays as it was */
    if (b->data) {
        /* dataC is 0 here after compaction, so copying dataL bytes keeps every unread byte. */
        memcpy(grown, b->data, (size_t)b->dataL);
        pool->memFree(pool, b->data);
    }
    b->data = grown;
    b->dataA = (int32_t)size;
    return VX_OK;
}

VXStatus vx4asockIOSetMaximum(VXPoolh pool, Loggerp logger, int maximum, SocketAppenderMessageBuffer* b) {
    VXStatus st = VX_OK;
    VXR_DEBUG(logger, ">> vx4asockIOSetMaximum(%d)", maximum);
    if (!b || maximum < 0) {
        st = VXSTS_INVALID;
        goto out;
    }
    /* Compacting first makes dataL the unread count that the size checks below compare against. */
    if (b->dataC != 0) {
        if (b->dataL > b->dataC) VXR_DEBUG(logger, "   Keeping already read data of length %d", b->dataL - b->dataC);
        compact(b);
    }
    if (maximum == b->dataA) {
        VXR_DEBUG(logger, "   Buffer is correctly sized");
        b->dataM = maximum;
        goto out;
    }
    /* When more unread data is held than the requested maximum, the buffer is kept and the maximum
       is set to the held length instead. */
    if (maximum < b->dataA && b->dataL >= maximum) {
        VXR_DEBUG(logger, "   Buffer cannot be resized due to existing data");
        b->dataM = b->dataL;
        goto out;
    }
    if (maximum < b->dataA) VXR_DEBUG(logger, "   Buffer needs to be reduced (%d -> %d)", b->dataA, maximum);
    if (!pool) {
        st = VXSTS_NOMEM;
        goto out;
    }
    {
        uint8_t* fresh;
        if (b->dataL == 0 && b->data) {
            VXR_DEBUG(logger, "   Tossing empty buffer");
            pool->memFree(pool, b->data);
            b->data = NULL;
            b->dataA = 0;
        }
        fresh = (uint8_t*)pool->memAlloc(pool, (VXMemSize)maximum, 0);
        if (!fresh) {
            st = VXSTS_NOMEM;
            goto out;
        }
        /* The retained data fits the new allocation: this point is reached only when maximum >=
           dataA or dataL < maximum. */
        if (b->dataL != 0) {
            VXR_DEBUG(logger, "   Retaining existing data of length %d", b->dataL);
            memcpy(fresh, b->data, (size_t)b->dataL);
            pool->memFree(pool, b->data);
        }
        b->data = fresh;
        /* The allocation now equals the maximum, so BumpBuffer will not grow it further. */
        b->dataM = b->dataA = maximum;
    }
out:
    VXR_DEBUG(logger, "<< 0x%x=vx4asockIOSetMaximum()", st);
    return st;
}

/* ------------------------------------------------------------- sending */

VXStatus vx4asockIOSendWait(SocketAppender* sockApp, VXSocketh sock, Loggerp logger, VXMemPtr data, int dataL,
                            int* dataSent, uint32_t waitMs) {
    VXStatus st = VX_OK;
    int sent = 0, fails = 0;
    Waiter w;
    VXR_TRACE(logger, ">> vx4asockIOSend(0x%p)", (void*)sockApp);
    wait_begin(&w, sockApp, sock, waitMs);
    /* Cleared first so that every early exit reports a count of 0. */
    if (dataSent) *dataSent = 0;
    /* Nothing to send returns 0 before the arguments are checked. */
    if (dataL < 1) goto out;
    if (!sock || !data) {
        st = VXSTS_INVALID;
        goto out;
    }
    while (sent < dataL) {
        VXMemSize len = (VXMemSize)(dataL - sent);
        TCPErrno err = 0;
        st = sock->send(sock, (const uint8_t*)data + sent, &len, TCP_IO_FLAGS, &err, NULL);
        if (len > (VXMemSize)(dataL - sent)) len = (VXMemSize)(dataL - sent);
        if (st == VX_OK && len > 0) {
            sent += (int)len;
            continue;
        }
        /* An interrupted send is simply retried. */
        if (st == VXSTS_SYSCALL && err == 4) continue;
        /* Sending 0 bytes or would-block: with dataSent, the caller gets the partial count;
           without it, the send waits for writability until the shared deadline. */
        if (st == VX_OK || (st == VXSTS_SYSCALL && err == 11)) {
            VXR_DEBUG(logger, "   Write would have blocked");
            st = VX_OK;
            if (dataSent) break;
            /* part of a message must never be left behind: wait, bounded */
            st = wait_ready(&w, TCP_ACT_WRITE);
            if (st) break;
            continue;
        }
        if (st == VXSTS_SYSCALL) {
            syscall_record(sockApp, logger, "tcpSockWrite", err);
            break;
        }
        VXR_DEBUG(logger, "Failed to send data to the connected producer, rc=0x%x", st);
        sent += (int)len; /* what the call took is gone */
        /* When TLS asks to write or read, a caller passing dataSent continues the handshake
           itself. Otherwise continueSSL is repeated, each time after waiting for the activity it
           asked for. */
        if (st == VXSTS_TLS_WANT_WRITE || st == VXSTS_TLS_WANT_READ) {
            VXStatus cont;
            TCPErrno cerr = 0;
            if (dataSent) break;
            cont = sock->continueSSL(sock, &cerr, NULL);
            while (cont == VXSTS_TLS_WANT_WRITE || cont == VXSTS_TLS_WANT_READ) {
                /* the socket cannot take it yet: wait for it, bounded */
                VXStatus ws = wait_ready(&w, cont == VXSTS_TLS_WANT_READ ? TCP_ACT_READ : TCP_ACT_WRITE);
                if (ws) {
                    cont = ws;
                    break;
                }
                cont = sock->continueSSL(sock, &cerr, NULL);
            }
            /* Once continuation completes, the failure count resets and sending resumes where it
               stopped. */
            if (cont == VX_OK) {
                fails = 0;
                st = VX_OK;
                continue;
            }
            if (cont == VXSTS_TIMEOUT) {
                st = cont;
                break;
            }
            VXR_DEBUG(logger, "   Failed to continue SSL, status=0x%x, error=%d", cont, (int)cerr);
            if (cont == VXSTS_SYSCALL) syscall_record(sockApp, logger, "tcpSockContinueSSL", cerr);
            /* Other continuation failures are retried until the third, which ends the send with
               that status. */
            if (++fails >= SEND_ATTEMPTS) {
                st = cont;
                break;
            }
            continue;
        }
        /* Any other send failure counts too; on the third, the send ends with that status. */
        if (++fails >= SEND_ATTEMPTS) break;
    }
out:
    /* The count sent so far is reported on every exit, including failures. */
    if (dataSent) *dataSent = sent;
    wait_end(&w);
    VXR_TRACE(logger, "<< 0x%x=vx4asockIOSend(0x%p, %d)", st, (void*)sockApp, sent);
    return st;
}

VXStatus vx4asockIOSend(SocketAppender* sockApp, VXSocketh sock, Loggerp logger, VXMemPtr data, int dataL,
                        int* dataSent) {
    return vx4asockIOSendWait(sockApp, sock, logger, data, dataL, dataSent, 0);
}
