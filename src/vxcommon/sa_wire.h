/* The bodies of the producer-consumer messages, byte by byte.
 *
 * Every integer wider than a byte travels in its sender's byte order; a
 * receiver whose header read the eye-catcher as 0x4153 reverses them
 * (`swap`). Texts and the digest are never reversed. No padding: fields
 * follow each other at the offsets below and the length in the header is
 * the only delimiter. A side writes in its own order and never converts
 * what it writes, so the encoders write the host's order.
 *
 * Decoders read a body of `bodyL` bytes in place (texts point into it) and
 * answer 0, or VXSTS_INVALID for a body that is not correctly formed. */
#ifndef VXCOMMON_SA_WIRE_H
#define VXCOMMON_SA_WIRE_H

#include "sa_io.h"

VX_EXTERN_C_BEGIN

/* Capabilities: bit 15 of capReq marks one the receiver must know. */
#define SA_CAP_REQUIRED 0x8000u
#define SA_CAP_NUMBER 0x7fffu
enum {
    SACap_CloneConfig = 1,    /* producer; sent as 0x8001 */
    SACap_Constants = 2,      /* producer, always, first */
    SACap_LoggerID = 3,       /* producer, always */
    SACap_MaxMessageSize = 4, /* consumer, always, first: int32 value */
    SACap_NonBlocking = 5,    /* consumer */
    SACap_Threshold = 6       /* consumer: one LoggerLevel byte */
};

/* What the key-exchange digest covers: 10 bytes in the computing
 * machine's own order. */
typedef struct __attribute__((packed)) SocketAppenderHashData {
    uint64_t timeStamp;
    TCPPort listenPort;
} SocketAppenderHashData;
VX_STATIC_ASSERT(sizeof(SocketAppenderHashData) == 10, "digested data is 10 bytes");

#define SA_DIGEST_L 32
#define SA_AUTH_BODY_L 42 /* timeStamp, listenPort, digest */

/* Message 1 as the producer builds it: header, data, digest (50 bytes). */
typedef struct __attribute__((packed)) SAPAuthentication {
    SocketAppenderMessage msg;
    SocketAppenderHashData data;
    uint8_t buffer[SA_DIGEST_L];
} SAPAuthentication;
VX_STATIC_ASSERT(sizeof(SAPAuthentication) == 50, "authentication message is 50 bytes");

/* Message 3 without a value. */
typedef struct __attribute__((packed)) SAPCapability {
    SocketAppenderMessage msg;
    uint16_t capReq;
} SAPCapability;

/* Fixed part of a log event body (message 9). */
#define SA_EVENT_FIXED_L 7

/* ---------------------------------------------------------- decoded */

typedef struct SAWireAuthentication {
    uint64_t timeStamp;
    TCPPort listenPort;
    const uint8_t* digest; /* SA_DIGEST_L bytes */
} SAWireAuthentication;

typedef struct SAWireCapability {
    uint16_t capReq;  /* as sent: SA_CAP_REQUIRED | number */
    int32_t maxSize;  /* capability 4 */
    uint8_t level;    /* capability 6 */
    int32_t valueL;   /* bytes after capReq */
} SAWireCapability;

/* Message 5, consumer to producer: name, pattern, default. */
typedef struct SAWireConstantDef {
    const uint8_t* name;
    int32_t nameL;
    const uint8_t* pattern;
    int32_t patternL;
    const uint8_t* deflt;
    int32_t defltL;
} SAWireConstantDef;

/* Message 5, producer to consumer: name, value. */
typedef struct SAWireConstantValue {
    const uint8_t* name;
    int32_t nameL;
    const uint8_t* value;
    int32_t valueL;
} SAWireConstantValue;

typedef struct SAWireLogger {
    uint8_t level;
    const uint8_t* name;
    int32_t nameL;
} SAWireLogger;

typedef struct SAWireEvent {
    int16_t lost;
    uint8_t fileL;    /* its zero byte included */
    uint8_t lineL;    /* its zero byte included */
    uint16_t loggerL;
    uint8_t level;
    const uint8_t* file;
    const uint8_t* line;
    const uint8_t* logger;
    const uint8_t* text;
    int32_t textL;
} SAWireEvent;

/* Whether a header read as `eye` needs its body's integers reversed. */
static inline VXBoolean saWireSwapped(const SocketAppenderMessage* m) {
    return m->eye == SA_EYE_SWAPPED ? VX_TRUE : VX_FALSE;
}

VXStatus saWireDecodeAuthentication(const uint8_t* body, int32_t bodyL, VXBoolean swap, SAWireAuthentication* out);
VXStatus saWireDecodeCapability(const uint8_t* body, int32_t bodyL, VXBoolean swap, SAWireCapability* out);
VXStatus saWireDecodeConstantDef(const uint8_t* body, int32_t bodyL, SAWireConstantDef* out);
VXStatus saWireDecodeConstantValue(const uint8_t* body, int32_t bodyL, SAWireConstantValue* out);
VXStatus saWireDecodeLogger(const uint8_t* body, int32_t bodyL, SAWireLogger* out);
VXStatus saWireDecodeEvent(const uint8_t* body, int32_t bodyL, VXBoolean swap, SAWireEvent* out);

/* Encoders: the whole message (header and body) into `out` of room outL;
 * the message's length, or 0 when it does not fit or a field is out of
 * range. Texts are copied as given. */
int32_t saWireEncodeHeader(uint8_t* out, int32_t outL, uint16_t id, int32_t bodyL);
int32_t saWireEncodeAuthentication(uint8_t* out, int32_t outL, uint64_t timeStamp, TCPPort listenPort,
                                   const uint8_t* digest);
int32_t saWireEncodeCapability(uint8_t* out, int32_t outL, uint16_t capReq, const void* value, int32_t valueL);
int32_t saWireEncodeConstantDef(uint8_t* out, int32_t outL, const uint8_t* name, int32_t nameL,
                                const uint8_t* pattern, int32_t patternL, const uint8_t* deflt, int32_t defltL);
int32_t saWireEncodeConstantValue(uint8_t* out, int32_t outL, const uint8_t* name, int32_t nameL,
                                  const uint8_t* value, int32_t valueL);
int32_t saWireEncodeLayout(uint8_t* out, int32_t outL, const uint8_t* xml, int32_t xmlL);
int32_t saWireEncodeLogger(uint8_t* out, int32_t outL, uint8_t level, const uint8_t* name, int32_t nameL);
/* fileL and lineL without their zero bytes (at most 254 each). */
int32_t saWireEncodeEvent(uint8_t* out, int32_t outL, int16_t lost, uint8_t level, const char* file, int32_t fileL,
                          const char* line, int32_t lineL, const uint8_t* logger, int32_t loggerL,
                          const uint8_t* text, int32_t textL);

VX_EXTERN_C_END

#endif
