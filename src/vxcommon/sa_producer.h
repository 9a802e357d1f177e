/* The producer side of the socket appender: its appender record, the
 * constants it still owes its consumer, and the routines of the producer's
 * files (activation and handshake, configuration, append, API).
 *
 * Threads. The activation runs on the activating thread before the
 * appender receives events; from then on every logging thread appends,
 * serialized by `appendLK`, which also guards the send state, the pending
 * constants and the dropped count. `connected` is read without that lock
 * and is therefore only ever read and written atomically.
 *
 * The activation's connect and reads (key acceptance, capabilities,
 * configuration) share one deadline; a message longer than the acceptance
 * limit of the framing layer is refused before anything is allocated for
 * it.
 *
 * Records go to the extension's producer logger. Records are zero-filled
 * when made; members past the ones of the wire contract are at the end. */
#ifndef VXCOMMON_SA_PRODUCER_H
#define VXCOMMON_SA_PRODUCER_H

#include "sa_ext.h"
#include "sa_io.h"

VX_EXTERN_C_BEGIN

/* A constant the consumer asked for that has no value yet; the name's
 * bytes and a zero byte follow the record in its block. */
typedef struct SAProducerPending SAProducerPending;
struct SAProducerPending {
    SAProducerPending* next;
    UTF8Str utf8Name;
    UTF8ByteLength utf8NameL;
};

#define SA_SEND_BUFFER_L 8192
/* The largest logger name an event carries (its 16-bit field). */
#define SA_LOGGER_NAME_MAX 32767
/* The largest lost count an event carries. */
#define SA_LOST_MAX 32767
/* How long the activation's connect and reads may take together. */
#define SA_ACTIVATION_WAIT_MS 30000u

typedef struct SAProducer {
    SocketAppender sockApp; /* first: a producer's SocketAppender* is its SAProducer* */
    VXLockh appendLK;       /* "SocketAppender lock" (plain) */
    UTF8Str utf8Key;        /* unused: the key is the appender record's */
    UTF8ByteLength utf8KeyL;
    VXSocketh sock;
    VXBoolean connected;    /* atomic */
    VXBoolean continueSSL;
    int64_t setConstantsMod;
    SAProducerPending* pendings;
    int32_t droppedMessages;
    int32_t sendingData;
    int32_t sentData;
    SocketAppenderMessageBuffer sendBuffer; /* dataL: the filled length */
    SocketAppenderMessage messageHeader;
    SocketAppenderMessageBuffer messageBuffer;
    int64_t deadline;       /* CLOCK_MONOTONIC ms at which the activation's connect and reads end */
} SAProducer;

static inline SAProducer* saProducer(SocketAppender* sockApp) { return (SAProducer*)sockApp; }
static inline Loggerp saProducerLogger(SocketAppender* sockApp) { return sockApp->vx4asock->producerLogger; }
static inline VXBoolean saConnected(SAProducer* p) { return __atomic_load_n(&p->connected, __ATOMIC_ACQUIRE); }
static inline void saSetConnected(SAProducer* p, VXBoolean on) { __atomic_store_n(&p->connected, on, __ATOMIC_RELEASE); }

/* The producer's run-mode services. */
extern const SocketAppenderRunModeServices ProducerFP;

/* Activation (sa_producer_activate.c). */
VXStatus ProducerActivateCapabilities(SAProducer* producer);
/* One message of the activation, within its deadline. */
VXStatus ProducerActivateRead(SAProducer* producer);
/* The longest time the activation's connect and reads may take (0: the default). */
VX_EXPORT void vx4asocktest_activation_wait(uint32_t ms);

/* Configuration (sa_producer_config.c). */
VXStatus ProducerActivateReadConfig(SAProducer* producer);
VXStatus ActivateReadConfigConstant(SAProducer* producer);
VXStatus ActivateReadConfigLayout(SAProducer* producer);
VXStatus ActivateReadConfigLogger(SAProducer* producer);

/* Append (sa_producer_append.c). */
void ProducerAppenderAppend(SocketAppender* sockApp, LoggingEventp event);
VXStatus ProducerAppendComplete(SAProducer* producer, VXBoolean* incomplete);
void ProducerAppenderDestroy(SocketAppender* sockApp);

/* Published configuration, handed from a producer to the consumer of its
 * process (sa_consumer_api.c). */
VX_EXPORT VXStatus vx4asockConsumerAddConstant(SocketAppenderExtP* ext, UTF8Str name, UTF8ByteLength nameL,
                                               UTF8Str pattern, UTF8ByteLength patternL, UTF8Str deflt,
                                               UTF8ByteLength defaultL);
VX_EXPORT VXStatus vx4asockConsumerPublishLayout(SocketAppenderExtP* ext, UTF8Str utf8String,
                                                 UTF8ByteLength utf8StringL);

VX_EXTERN_C_END

#endif
