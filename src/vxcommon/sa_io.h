/* Message framing between producer and consumer: every message is an
 * 8-byte header (eye-catcher, id, body length, all in the sender's byte
 * order) and a body of that length, read one at a time into a
 * per-connection buffer with read-ahead, and sent with partial-send
 * reporting and TLS continuation.
 *
 * The routines keep no state of their own: it lives in the caller's header
 * and buffer, which belong to one connection and one thread at a time.
 *
 * After a successful read, `message` holds the header in the reader's byte
 * order (`eye` keeps what was read: 0x4153 means the body's integers must
 * be reversed too) and the body is the `length` bytes at `dataC` of the
 * buffer, not yet consumed: the caller consumes exactly `length` before it
 * reads again or asks vx4asockIOCheckMore.
 *
 * A peer's length field never sizes an allocation on its own: a header
 * announcing a negative length or more than the reader accepts is unknown
 * data (0x803fc003) and the caller closes the connection.
 *
 * Two ways of reading:
 *  - blocking (the producer's activation): waits for the whole message,
 *    at most until a deadline (0x803fd015 when it passes);
 *  - incremental (the consumer's non-blocking sockets): takes what the
 *    socket has, hands out only whole messages, keeps a partial one in the
 *    buffer across calls, and answers VX4ASOCK_STS_NO_WHOLE_MESSAGE when
 *    none is complete yet. It needs a non-blocking socket.
 * A body longer than the buffer's maximum is cut to what fits (status 0,
 * the shorter `length`); the rest is read and dropped so that the stream
 * stays in step (in incremental mode over later calls). */
#ifndef VXCOMMON_SA_IO_H
#define VXCOMMON_SA_IO_H

#include "sa_appender.h"

VX_EXTERN_C_BEGIN

#define SA_EYE 0x5341u         /* the eye-catcher as its sender wrote it */
#define SA_EYE_SWAPPED 0x4153u /* ... as a reader of the other byte order sees it */
#define SA_HEADER_L 8

/* Message ids. */
enum {
    SAM_Authentication = 1,
    SAM_KeyAccepted = 2,
    SAM_Capability = 3,
    SAM_HandshakeComplete = 4,
    SAM_Constant = 5,
    SAM_Layout = 6,
    SAM_Logger = 7,
    SAM_ConfigComplete = 8,
    SAM_LogEvent = 9,
    SAM_Reserved = 10
};

typedef struct SocketAppenderMessage {
    uint16_t eye;
    uint16_t id;
    int32_t length;
} SocketAppenderMessage;
VX_STATIC_ASSERT(sizeof(SocketAppenderMessage) == 8, "the wire header is 8 bytes");

/* A connection's receive buffer: 0 <= dataC <= dataL <= dataA; the unread
 * bytes are [dataC, dataL). The members after dataL carry an incremental
 * read across calls; zero-filled they mean "nothing pending". */
typedef struct SocketAppenderMessageBuffer {
    uint8_t* data;  /* from the owner's pool; null while nothing is allocated */
    int32_t dataM;  /* maximum size; 0 = no maximum */
    int32_t dataA;  /* allocated size */
    int32_t dataC;  /* read position */
    int32_t dataL;  /* filled length */
    int32_t junkL;  /* bytes of a cut body still to drop from the socket */
    VXBoolean held; /* `heldMsg` was taken; its body is being collected */
    SocketAppenderMessage heldMsg;
} SocketAppenderMessageBuffer;

/* How a read waits and what it accepts. */
typedef struct SocketAppenderReadMode {
    int32_t acceptL;       /* largest body length accepted; 0: VX4ASOCK_IO_ACCEPT_DEFAULT */
    VXBoolean incremental; /* never wait (a non-blocking socket) */
    uint32_t waitMs;       /* blocking: longest wait; 0: VX4ASOCK_IO_WAIT_DEFAULT */
} SocketAppenderReadMode;

#define VX4ASOCK_IO_ACCEPT_DEFAULT (1 << 20)
#define VX4ASOCK_IO_WAIT_DEFAULT 10000u

/* The monotonic clock (CLOCK_MONOTONIC) in milliseconds, for deadlines. */
int64_t vx4asockIONowMs(void);

/* Whether the unread bytes hold one whole message. */
VXBoolean vx4asockIOCheckMore(SocketAppender* sockApp, Loggerp logger, SocketAppenderMessageBuffer* readBuffer);

/* Reads the next message, blocking with the default limit and wait. */
VXStatus vx4asockIOReadMessage(SocketAppender* sockApp, VXSocketh sock, Loggerp logger,
                               SocketAppenderMessage* message, SocketAppenderMessageBuffer* readBuffer);
/* The same with a read mode (null: the defaults). Besides the statuses of
 * the socket: 0x803fc001 an unknown id skipped, 0x803fc003 not a message
 * header, 0x803fc064 the peer closed, 0x803fc002 out of memory,
 * 0x803fd015 the deadline passed, VX4ASOCK_STS_NO_WHOLE_MESSAGE. */
VXStatus vx4asockIOReadMessageMode(SocketAppender* sockApp, VXSocketh sock, Loggerp logger,
                                   SocketAppenderMessage* message, SocketAppenderMessageBuffer* readBuffer,
                                   const SocketAppenderReadMode* mode);

/* Receives until at least readL more bytes are buffered (or the buffer is
 * full at its maximum: 0x803fe807); blocking, default wait. */
VXStatus vx4asockIORead(SocketAppender* sockApp, VXSocketh sock, Loggerp logger, int readL,
                        SocketAppenderMessageBuffer* readBuffer);
/* Receives and drops exactly readL bytes; the buffer is not touched. */
VXStatus vx4asockIOReadJunk(SocketAppender* sockApp, VXSocketh sock, Loggerp logger, int readL,
                            SocketAppenderMessageBuffer* readBuffer);

/* Sends dataL bytes. With dataSent, a socket that would block ends the
 * send with 0 and the count so far, and a TLS continuation status is
 * answered with the count. Without it, the send waits for the socket (at
 * most VX4ASOCK_IO_WAIT_DEFAULT: 0x803fd015) and continues TLS itself. */
VXStatus vx4asockIOSend(SocketAppender* sockApp, VXSocketh sock, Loggerp logger, VXMemPtr data, int dataL,
                        int* dataSent);
/* The same with the longest wait (0: the default). */
VXStatus vx4asockIOSendWait(SocketAppender* sockApp, VXSocketh sock, Loggerp logger, VXMemPtr data, int dataL,
                            int* dataSent, uint32_t waitMs);

/* Sets the maximum and resizes the buffer to exactly `maximum` bytes where
 * the unread data allows it; 0 removes the maximum. */
VXStatus vx4asockIOSetMaximum(VXPoolh pool, Loggerp logger, int maximum, SocketAppenderMessageBuffer* readBuffer);

/* Makes room for needL more bytes after dataL: compacts, grows in steps of
 * 1024 bytes; 0x803fe807 when the maximum does not allow it. */
VXStatus BumpBuffer(VXPoolh pool, Loggerp logger, int needL, SocketAppenderMessageBuffer* readBuffer);

VX_EXTERN_C_END

#endif
