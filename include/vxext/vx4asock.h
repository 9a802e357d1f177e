/* The socket appender "vx4asock": its extension object, its creation
 * block, its typed option dictionaries and its statuses.
 *
 * The kernel loads "vx4asock" by name (for the logging framework, which
 * makes the appenders of class "SocketAppender" through the object's
 * Create, or for a runtime component that drives a consumer or a producer
 * itself through the function vector below).
 *
 * Conventions decided here, once, for every caller:
 *  - The object begins with the framework's appender-extension header
 *    (Log4QorAppExt); its function vector follows in the slot order below,
 *    each operation taking the object first. The kernel releases the object
 *    through the extension header's realDestroy.
 *  - Texts of the creation block are zero-terminated VXChar texts, null
 *    when not given. Texts that the consumer queries hand out stay the
 *    consumer's.
 *  - Option dictionaries: everything a lookup makes comes from the pool it
 *    is given and goes back to the same pool through the destroys (or with
 *    the pool). They keep no state and write no trace records.
 */
#ifndef VXEXT_VX4ASOCK_H
#define VXEXT_VX4ASOCK_H

#include "vxext/log4qor.h"
#include "vxext/vxitcp.h"

VX_EXTERN_C_BEGIN

/* ----------------------------------------------------------- statuses */

#define VX4ASOCK_STS_NO_OPTION VXS(0x807fc414u)         /* no such option or option element */
#define VX4ASOCK_STS_OPTION_REFUSED VXS(0x807fc415u)    /* an option's value refused */
#define VX4ASOCK_STS_PARMS_VERSION VXS(0x807fc7dfu)     /* creation block of another version */
#define VX4ASOCK_STS_CONSUMER_APPEND VXS(0x807fc7e0u)   /* a consumer ignores events logged to it */
#define VX4ASOCK_STS_CONSUMER_EXISTS VXS(0x807fc7e1u)   /* the process has a consumer */
#define VX4ASOCK_STS_ACCEPT_FAILED VXS(0x807fc7e2u)     /* accepting a producer failed */
#define VX4ASOCK_STS_TOO_MANY VXS(0x807fc7e3u)          /* more producers than maxClients */
#define VX4ASOCK_STS_NO_KEY VXS(0x807fc7e4u)            /* a producer without a key */
#define VX4ASOCK_STS_NO_CONSUMER VXS(0x807fc7e5u)       /* the process has no consumer */
#define VX4ASOCK_STS_NO_PORT VXS(0x807fc7e6u)           /* a producer without a port */
#define VX4ASOCK_STS_NOT_PUBLISHING VXS(0x807fc7e7u)    /* a consumer exists: no publishing */
#define VX4ASOCK_STS_NO_RUNMODE VXS(0x807fc7e8u)        /* no runMode */
#define VX4ASOCK_STS_NO_WHOLE_MESSAGE VXS(0x807fc7e9u)  /* incremental read: no whole message yet */

#define RESULTS_STS_QUOTE VXS(0x807fc1d0u)          /* quoted value shorter than its quotes */
#define RESULTS_STS_NEEDS_VALUE VXS(0x807fc1d1u)    /* a value is needed (journal given) */
#define RESULTS_STS_NEEDS_VALUE_NJ VXS(0x807fc1d2u) /* a value is needed (no journal) */
#define RESULTS_STS_NOT_LEVEL VXS(0x807fc1d3u)      /* not a level name */
#define RESULTS_STS_NO_OPTION VXS(0x807fc1d4u)      /* no option of that name */
#define RESULTS_STS_DUMP_VALUE VXS(0x807fc1d7u)     /* one value line of a dump */
#define RESULTS_STS_NOT_ALLOWED VXS(0x807fc1d8u)    /* not one of the allowed values */
#define RESULTS_STS_NEEDS_TYPED VXS(0x807fc1d9u)    /* as NEEDS_VALUE, for Integer and UUID */

/* --------------------------------------------------- creation block */

/* One constant: name, conversion pattern, default; each a VXChar text or
 * null. */
typedef struct VX4ASOCKNameValuePair {
    VXChar* name;
    VXChar* value;
    VXChar* backup;
} VX4ASOCKNameValuePair;

/* Flags of the creation block. */
#define VX4ASOCK_CP_PUBLISH_CONTAINER 0x80000000u /* a consumer fed by a producer of its process */
#define VX4ASOCK_CP_CLONE_CONFIG 0x00800000u      /* option cloneConfig */
#define VX4ASOCK_CP_INHERIT 0x00400000u           /* option inherit */
#define VX4ASOCK_CP_PUBLISH 0x00200000u           /* the producer publishes to its process's consumer */
#define VX4ASOCK_CP_HOSTNAME 0x00100000u          /* no host: the machine's name, not loopback */

typedef struct VX4ASOCKCreateParms {
    int32_t version; /* 0 */
    VXChar* host;
    VXChar* port;
    VXChar* protocol;
    VXChar* key;
    VXFlags flags; /* VX4ASOCK_CP_* */
    VXChar* conversionPattern;
    int32_t constantsCt;
    VX4ASOCKNameValuePair* constants;
    LoggerLevel threshold; /* LL_Null: none */
} VX4ASOCKCreateParms;

/* -------------------------------------------------- extension object */

typedef struct SocketAppenderExt SocketAppenderExt;

struct SocketAppenderExt {
    Log4QorAppExt appExt;
    /*  1 */ void (*consumerAdjustLogger)(SocketAppenderExt* ext, Loggerp logger, LoggerLevel level);
    /*  2 */ VXStatus (*consumerCreate)(SocketAppenderExt* ext, VX4ASOCKCreateParms* parms, VXJnlh jnl);
    /*  3 */ void (*consumerDestroy)(SocketAppenderExt* ext);
    /*  4 */ VXStatus (*consumerGetHost)(SocketAppenderExt* ext, NLScei cei, VXMemPtr* host);
    /*  5 */ VXStatus (*consumerGetKey)(SocketAppenderExt* ext, NLScei cei, VXMemPtr* key);
    /*  6 */ VXStatus (*consumerGetPort)(SocketAppenderExt* ext, TCPPort* port);
    /*  7 */ VXStatus (*consumerGetPortString)(SocketAppenderExt* ext, NLScei cei, VXMemPtr* portStr);
    /*  8 */ VXStatus (*consumerGetProducerCount)(SocketAppenderExt* ext, int64_t* count);
    /*  9 */ VXStatus (*consumerGetProtocol)(SocketAppenderExt* ext, NLScei cei, VXMemPtr* protocol);
    /* 10 */ VXBoolean (*consumerIsPresent)(SocketAppenderExt* ext);
    /* 11 */ VXStatus (*consumerHandleCreate)(SocketAppenderExt* ext, VXSocketh* handle, VXJnlh jnl);
    /* 12 */ VXStatus (*producerCreate)(SocketAppenderExt* ext, VX4ASOCKCreateParms* parms, VXJnlh jnl);
    /* 13 */ VXStatus (*producerSetConstant)(SocketAppenderExt* ext, VXChar* key, VXStrSize keyL, NLScei cei,
                                             const char* value, VXMemSize valueL, VXJnlh jnl);
};

#define VX4ASOCK_SLOT_COUNT 13

/* The entry the kernel calls after vxextver: the object, or null. */
VX_EXPORT VX_EXT_S* vx4asock(VXHndlp vx, VXJnlh jnl);

/* ------------------------------------------- typed option dictionaries */

typedef enum ResultsValueType {
    ResultsValueTypeInt = 1,
    ResultsValueTypeLong = 2,
    ResultsValueTypeShort = 3,
    ResultsValueTypeFloat = 4,
    ResultsValueTypeDouble = 5,
    ResultsValueTypeBinary = 6,
    ResultsValueTypeString = 7,
    ResultsValueTypeBoolean = 8,
    ResultsValueTypeDictionary = 9,
    ResultsValueTypeUUID = 10,
    ResultsValueTypeLevel = 11,
    ResultsValueTypeNone = 12 /* an option that takes no value */
} ResultsValueType;

typedef struct ResultsDictionaryEntry ResultsDictionaryEntry;
typedef ResultsDictionaryEntry* ResultsDictionaryEntryp;

/* One option (or one allowed value of a Dictionary option). A dictionary
 * is a contiguous array of entries and its count. */
struct ResultsDictionaryEntry {
    VXChar* name;
    VXStrSize nameL;
    uint32_t tag;          /* several entries may share one (aliases) */
    ResultsValueType type;
    int32_t help;          /* not 0: the preferred entry of its tag */
    ResultsDictionaryEntryp valDict; /* Dictionary: the allowed values */
    int32_t valDictSz;
};

typedef struct ResultsEntry_S ResultsEntry_S;
typedef ResultsEntry_S* ResultsEntryp;

typedef struct ResultsBinaryValue {
    VXMemPtr buf;
    VXMemSize bufL;
} ResultsBinaryValue;

typedef struct ResultsValue_S {
    ResultsValueType type; /* 0 until a conversion gets that far */
    uint32_t tag;          /* Dictionary: the allowed value's tag */
    union {
        ResultsBinaryValue b;
        double d;
        int i;
        float f;
        LoggerLevel lvl;
        long l;
        short s;
        VXBoolean bl;
        VXUUID uuid;
        ResultsEntryp ref;
    } u;
    VXMemPtr string; /* VXChar text; null for ResultsValueTypeBinary */
    VXStrSize stringL;
} ResultsValue_S;
typedef ResultsValue_S* ResultsValuep;

typedef struct ResultsAttribute_S {
    VXMemPtr name; /* VXChar text, zero-terminated */
    VXStrSize nameL;
    uint32_t tag;
    int32_t valueCt;
    ResultsValuep* values;
} ResultsAttribute_S;
typedef ResultsAttribute_S* ResultsAttributep;

/* A result set is an array of entry pointers ended by a null pointer. */
struct ResultsEntry_S {
    VXMemPtr name;
    VXStrSize nameL;
    uint32_t tag;
    int32_t attrCt;
    ResultsAttributep* attrs;
    VXMemPtr eName;
    VXStrSize eNameL;
};

/* The first entry whose name equals `name` (exactly, or without regard to
 * case); null when none or dictCount < 1. */
VX_EXPORT ResultsDictionaryEntryp resultsFindEntry(ResultsDictionaryEntryp dict, int dictCount, VXBoolean matchCase,
                                                   VXChar* name, VXStrSize nameL);
/* Looks an option up (without regard to case) and converts `value` into a
 * new attribute (*attrp, from `pool`). *ateValue: whether the value was
 * used. `loc` (numbers; null: "en_US") and `jnl` may be null. */
VX_EXPORT VXStatus resultsLookupOption(VXLocaleh loc, VXPoolh pool, ResultsDictionaryEntryp dict, int dictCount,
                                       VXChar* name, VXStrSize nameL, VXChar* value, VXStrSize valueL,
                                       VXBoolean preferred, VXBoolean* ateValue, ResultsAttributep* attrp,
                                       VXJnlh jnl);
/* Looks `name` up and converts `value` (valueL BYTES of VXChar text)
 * straight into *valuep, whose `string` then points into `value`. */
VX_EXPORT VXStatus resultsLookup2(VXLocaleh loc, VXChar* name, VXStrSize nameL, VXMemPtr value, VXMemSize valueL,
                                  ResultsDictionaryEntryp dict, int dictCount, VXBoolean matchCase, uint32_t* tag,
                                  ResultsValuep valuep);
/* Writes a result set: per entry a line of entryMsg (tag, name), per
 * attribute one of attrMsg (tag, name), per value one of 0x807fc1d7 (tag,
 * text); the values of attributes whose tag is in passTags show as
 * "********". */
VX_EXPORT void resultsDump2(ResultsEntryp* results, int entryMsg, int attrMsg, int passTagsCt, uint32_t* passTags,
                            VXJnlh jnl);
VX_EXPORT void resultsDumpLogger(ResultsEntryp* results, int entryMsg, int attrMsg, int passTagsCt,
                                 uint32_t* passTags, Loggerp logger, LoggerLevel level);
VX_EXPORT void resultsAttributeDestroy(VXPoolh pool, ResultsAttributep attr);
VX_EXPORT void resultsEntryDestroy(VXPoolh pool, ResultsEntryp ent);
VX_EXPORT void resultsDestroy(VXPoolh pool, ResultsEntryp* ents);

VX_EXTERN_C_END

#endif
