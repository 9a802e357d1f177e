/* The socket appender's own records: the extension's private record, the
 * appender record common to both run modes and its constants. Both run
 * modes (consumer and producer) and the layers under them (framing,
 * digest) read them.
 *
 * Records are allocated zero-filled, so every member not set otherwise
 * starts as zero or null. Texts are VXChar texts with a terminating zero
 * character unless marked UTF-8. */
#ifndef VXCOMMON_SA_APPENDER_H
#define VXCOMMON_SA_APPENDER_H

#include <string.h>

#include "vxext/vx4asock.h"
#include "vxext/vxkls.h"

VX_EXTERN_C_BEGIN

typedef struct SocketAppender SocketAppender;
typedef struct SocketAppenderHasher SocketAppenderHasher;

typedef enum SAProtocol { SAProtocol_TCP = 0, SAProtocol_TLS = 1 } SAProtocol;

typedef enum SARunModes {
    SARunMode_Unknown = 0,
    SARunMode_Consumer = 1,
    SARunMode_Producer = 2
} SARunModes;

/* Bits of SocketAppender.flags. */
#define SA_FLAG_HOSTNAME 0x00100000u          /* no host: the machine's name, not loopback */
#define SA_FLAG_PUBLISH 0x00200000u           /* the producer publishes to its process's consumer */
#define SA_FLAG_INHERIT 0x00400000u           /* the producer uses an inherited connection */
#define SA_FLAG_CLONE_CONFIG 0x00800000u      /* the producer asks for the consumer's configuration */
#define SA_FLAG_PUBLISH_CONTAINER 0x80000000u /* a consumer fed by a producer of its process */

/* The run mode's side of an appender. */
typedef struct SocketAppenderRunModeServices {
    void (*appenderAppend)(SocketAppender* sockApp, LoggingEventp event);
    void (*appenderDestroy)(SocketAppender* sockApp);
} SocketAppenderRunModeServices;

/* One constant of an appender. One allocation holds the record, the
 * VXChar name and the UTF-8 name; pattern and default are allocations of
 * their own (null and 0 when absent). */
typedef struct SocketAppenderConstant SocketAppenderConstant;
struct SocketAppenderConstant {
    SocketAppenderConstant* next;
    VXChar* mdcName;
    VXStrSize mdcNameL;
    UTF8Str utf8Name;
    UTF8ByteLength utf8NameL;
    UTF8Str utf8Pattern;
    UTF8ByteLength utf8PatternL;
    UTF8Str utf8Default;
    UTF8ByteLength utf8DefaultL;
};

/* One runtime constant of the process (producerSetConstant). */
typedef struct SASetConstant SASetConstant;
struct SASetConstant {
    SASetConstant* next;
    UTF8Str utf8Name;
    UTF8ByteLength utf8NameL;
    UTF8Str utf8Value;
    UTF8ByteLength utf8ValueL;
};

/* The extension's private record: the public object, then what every
 * appender of the process shares. Held in its own pool. */
typedef struct SocketAppenderExtP {
    SocketAppenderExt pub;
    VXPoolh pool;            /* "SocketAppender extension" */
    Log4Qorp log4Qor;
    Loggerp logger;          /* "Logging.Appender.Socket" */
    Loggerp consumerLogger;  /* ".Consumer", or `logger` */
    Loggerp producerLogger;  /* ".Producer", or `logger` */
    VXITCPh vxstcp;          /* the socket extension, always loaded */
    LaunchServicesh vxkls;   /* the launch-support extension, or null */
    VXLockh consumerLK;      /* "Consumer instance lock" (read-write) over `consumer` */
    SocketAppender* consumer;
    VXLockh setConstantsLK;  /* "Runtime set constant lock" (read-write) */
    int64_t setConstantsMod;
    SASetConstant* setConstants;
} SocketAppenderExtP;

/* The appender record common to both run modes; the consumer's and the
 * producer's records begin with it. */
struct SocketAppender {
    Log4QorAppSkel skeleton; /* pool: "SocketAppender pool" */
    const SocketAppenderRunModeServices* fp;
    SocketAppenderExtP* vx4asock;
    SocketAppenderHasher* hasher;
    VXChar* conversionPattern;
    VXStrSize conversionPatternL;
    VXChar* host;
    VXStrSize hostL;
    VXChar* key;
    VXStrSize keyL;
    UTF8Str utf8Key;
    UTF8ByteLength utf8KeyL;
    VXMemSize layoutXMLA;
    VXMemSize layoutXMLL;
    uint8_t* layoutXML;
    SocketAppenderConstant* constants;
    VXChar* portStr;
    VXStrSize portStrL;
    TCPPort port;
    int32_t maxClients;     /* 2048 */
    int32_t maxMessageSize; /* 8192 */
    VXChar* protocolStr;    /* "TCP" */
    VXStrSize protocolStrL;
    SAProtocol protocol;
    SARunModes runMode;
    VXFlags flags;          /* SA_FLAG_* */
    VXBoolean nonBlocking;
    int32_t sslParmCt;
    VXChar** sslParmNames;
    VXChar** sslParmValues;
    VXTrackh knownLoggers;
};

/* The appender's pool. */
static inline VXPoolh vx4asockPool(SocketAppender* sockApp) { return sockApp ? sockApp->skeleton.pool : NULL; }

/* The socket extension of an appender, or null. */
static inline VXITCPh vx4asockTcp(SocketAppender* sockApp) {
    return sockApp && sockApp->vx4asock ? sockApp->vx4asock->vxstcp : NULL;
}

/* The TLS parameter block of either end of a connection: the settled
 * certificate locations, the role, parameters from the repository too. */
static inline void vx4asockTlsParms(const SocketAppender* sockApp, tcp_ssl_role role,
                                    tcp_establish_ssl_parms_t* tls) {
    memset(tls, 0, sizeof *tls);
    tls->alg = vxitcp_ssl;
    tls->parmCt = sockApp->sslParmCt;
    tls->parmNames = sockApp->sslParmNames;
    tls->parmValues = sockApp->sslParmValues;
    tls->role = role;
    tls->ssl_parms_from_repository = VX_TRUE;
}

VX_EXTERN_C_END

#endif
