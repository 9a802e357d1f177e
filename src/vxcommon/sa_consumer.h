/* The consumer side of the socket appender: its appender record, the record
 * of each producer connection and that connection's constants, and the
 * routines of the consumer's files.
 *
 * Threads. One listen thread per consumer does all accepting and all
 * protocol handling; a connection's record is touched by no other thread
 * once it is registered with the select, until its track entry is
 * released. Connections are read incrementally from non-blocking sockets:
 * an activity handles the whole messages that have arrived and keeps a
 * partial one for the next; sends wait for a writable socket for a bounded
 * time only.
 *
 * Records go to the extension's consumer logger. Records are zero-filled
 * when made; members past the ones the run modes read may be added at the
 * end. */
#ifndef VXCOMMON_SA_CONSUMER_H
#define VXCOMMON_SA_CONSUMER_H

#include <stddef.h>

#include "sa_ext.h"
#include "sa_io.h"

VX_EXTERN_C_BEGIN

typedef enum SACPState {
    SACP_Key = 0,           /* waiting for the producer's authentication */
    SACP_Configuration = 1, /* capabilities and configuration */
    SACP_Connected = 2,     /* streaming events */
    SACP_CloseReceived = 3  /* the producer closed its end */
} SACPState;

/* Capability bits of a connection. */
#define SACP_CAP_CLONE_CONFIG 0x80000000u
#define SACP_CAP_CONSTANTS 0x40000000u
#define SACP_CAP_LOGGER_ID 0x20000000u

/* One constant value of a connection; the name's characters follow the
 * record in its block, the value is a block of its own (may be null). */
typedef struct SACPConstant SACPConstant;
struct SACPConstant {
    SACPConstant* next;
    VXChar* name;
    VXStrSize nameL;
    VXChar* value;
    VXStrSize valueL;
};

/* A consumer text in another encoding (the consumer's queries). */
typedef enum SACEStringType {
    SACEST_Hostname = 0,
    SACEST_Key = 1,
    SACEST_Port = 2,
    SACEST_Protocol = 3
} SACEStringType;

typedef struct SACEString SACEString;
struct SACEString {
    SACEString* next;
    SACEStringType type;
    NLScei cei;
    const char* name; /* the encoded bytes, after the record, four zero bytes behind */
};

/* Defaults of the freshness window of authentications and of the time an
 * accepted connection has to pass the key step (seconds). */
#define SA_AUTH_WINDOW_DEFAULT 300u
#define SA_AUTH_DEADLINE_DEFAULT 10u

typedef struct SAConsumer {
    SocketAppender sockApp;     /* first: a consumer's SocketAppender* is its SAConsumer* */
    VXTrackh modifiedLoggers;   /* resource Loggerp, id the adjusted level */
    VXSelecth selectHandle;     /* every listen and connection socket */
    int32_t listenSocksCt;
    VXSocketh* listenSocks;     /* entries stay null when not made */
    VXEventh threadStarted;
    VXEventh threadExit;
    VXThreadh thread;
    VXLockh stringsLK;          /* over `strings` */
    SACEString* strings;
    VXPoolh producersPool;      /* every SACProducer */
    VXTrackh producers;         /* name: the 8 bytes of the socket handle */
    VXBoolean didInfoMsg;
    uint32_t authWindow;        /* seconds a time stamp may differ from ours; 0: no check */
    uint32_t authDeadline;      /* seconds an accepted connection has to pass the key step */
    int64_t nextKeyDeadline;    /* listen thread: the earliest deadline of a connection in
                                 * the key step (CLOCK_MONOTONIC ms); 0: none */
} SAConsumer;

typedef struct SACProducer {
    SAConsumer* consumer;
    Log4QorDCRT fakeDC;         /* header zero: never released by the framework */
    VXSocketh sock;
    VXBoolean accepted;
    SACPConstant* constants;    /* newest first */
    VXChar* peerName;
    VXChar peerAddr[66];
    VXChar peerHost[257];
    int32_t peerHostL;
    VXEventh peerHostEvent;
    VXRegisteredh peerHostRegistration;
    int32_t capabilities;
    SACPState state;
    SocketAppenderMessage messageHeader;
    SocketAppenderMessageBuffer messageBuffer;
    Log4QorDCp eventDC;         /* the listen thread's context for the event being logged */
    int64_t keyDeadline;        /* accepted: when the key step must be passed (CLOCK_MONOTONIC ms) */
} SACProducer;

static inline SAConsumer* saConsumer(SocketAppender* sockApp) { return (SAConsumer*)sockApp; }
static inline Loggerp saConsumerLogger(SocketAppender* sockApp) { return sockApp->vx4asock->consumerLogger; }
static inline SACProducer* saProducerOfDC(const void* dc) {
    return (SACProducer*)((char*)dc - offsetof(SACProducer, fakeDC));
}

/* The consumer's run-mode services and the connection context's tables. */
extern const SocketAppenderRunModeServices vx4asockConsumerServices;
extern const Log4QorMDCServices_S vx4asockConsumerMDC;
extern const Log4QorNDCServices_S vx4asockConsumerNDC;
extern const Log4QorNSServices_S vx4asockConsumerNS;

/* Activation in two halves: the consumer's objects and listen sockets,
 * then the listen thread and the registration. */
VXStatus ConsumerPrepare(SocketAppender* sockApp);
VXStatus ConsumerStart(SocketAppender* sockApp);

/* Services (sa_consumer_services.c). */
void ConsumerAppenderAppend(SocketAppender* sockApp, LoggingEventp event);
void ConsumerAppenderDestroy(SocketAppender* sockApp);
void ConnectedProducerDestroy(SACProducer* cp);

/* Listen thread and connections (sa_consumer_listen.c). */
VXStatus ConsumerListenThread(VXMemPtr ctxt);
/* Closes the connections whose key-step deadline has passed at `now`
 * (CLOCK_MONOTONIC ms); the earliest deadline left, 0 when none. */
VX_EXPORT int64_t ConsumerExpireKeySteps(SAConsumer* consumer, int64_t now);
VX_EXPORT SACProducer* ConsumerCreateConnectedProducer(SAConsumer* consumer, VXBoolean accepted, VXSocketh sock,
                                                      VXJnlh jnl);
VXStatus ConnectedProducerRelease(VXTrackh track, VX_RESDEF_S* resDef);

/* Protocol (sa_consumer_protocol.c). */
void ConnectedProducerActivity(SACProducer* cp, TCPActivity activity);
VXStatus ActivityKey(SACProducer* cp);
VXStatus ActivityConfiguration(SACProducer* cp);
VXStatus ActivityConfigurationLoggers(SACProducer* cp);
VXStatus CaptureKnownLogger(SocketAppender* sockApp, VXPoolh pool, Loggerp loggerCurrent, VXBoolean resizeIfFound,
                            int bufferC, char** buffer, VXMemSize* bufferA, VX_RESDEF_S** resDef);
/* Releases a connection through its track entry (its destroy runs). */
void ConnectedProducerClose(SACProducer* cp);

/* Events and constants (sa_consumer_events.c). */
VXStatus ActivityExecuting(SACProducer* cp, int readStatus);
VXStatus ActivityConfigurationConstant(SACProducer* cp);
void ConnectedProducerAddConstant(SACProducer* cp, VXChar* name, VXStrSize nameL, VXChar* value, VXStrSize valueL);
void ConnectedProducerCheckHost(SACProducer* cp);

VX_EXTERN_C_END

#endif
