/* The logging framework "log4qor": its object, loggers, events, appenders,
 * layouts, filters and diagnostic contexts.
 *
 * The kernel loads the framework as the extension "log4qor" at boot and
 * keeps the object it returns in the handle's `log4qor` member; the member
 * is null when the kernel runs without it, and callers test it.
 *
 * Conventions decided here, once, for every caller:
 *  - Tables. Every object below is a table of operations; the framework's
 *    own object (Log4Qor_S) begins with the extension header VX_EXT_S and
 *    its operations follow in a fixed slot order that callers rely on
 *    (Configure is the 1st, CreateAppSkel the 31st, CreateLayoutFromElement
 *    the 46th). Each operation takes its object first. No slot is null: an
 *    operation a framework does not offer answers VXSTS_UNSUPPORTED
 *    (0x803fc004) when it returns a status, and null, 0 or LL_Null when it
 *    returns an object or an answer.
 *  - Statuses. 0 success; 0x803fc003 a missing or invalid argument or a
 *    malformed configuration; 0x803fc002 out of memory; 0x803fc004 not
 *    supported; 0x803fd003 a configuration file that cannot be read.
 *  - Texts are VXChar texts with a length in characters, read during the
 *    call only. A format (RenderV) of length 0 or less ends at its zero
 *    character. Logger names are dotted ("App.vx.Consul"), compared exactly;
 *    the root logger's name is empty, and a name with an empty segment (".a",
 *    "a.", "a..b") names no logger. Narrow texts (event file and line) are
 *    zero-terminated.
 *  - Ownership.
 *     * Loggers belong to the framework and live until it is destroyed; their
 *       generic destroy does nothing.
 *     * A rendered message (VXZRenderedp) or captured status (VXZCapturedp)
 *       that RenderV, CaptureV or RenderStatusRaw returns is one block of the
 *       framework's pool. LogEvent takes over those it is given, whatever it
 *       answers and whether or not the event is enabled; a caller that keeps
 *       one instead releases it with the handle's vxmGenericRlse. The lines
 *       that a layout's Format returns are one block of the pool passed to
 *       it, released by the caller the same way.
 *     * Appenders are counted references: the creator holds one, AddAppender
 *       takes one for the logger, an owner may take one more with AddRef,
 *       the appender's generic destroy drops one; the last one releases the
 *       appender (a skeleton: its realDestroy, then its pool), whatever the
 *       order of these calls.
 *     * An operation that takes an object over (SetLayout, AddFilter,
 *       SetDefaultLayout, CreateAppSkel with the pool of its parameters)
 *       takes it over whatever it answers. A layout or filter chain that was
 *       not handed over is released through its generic destroy; destroying
 *       the head of a filter chain releases the chain.
 *     * Tracks that the framework hands out (GetCurrentLoggers,
 *       GetCurrentAppenders, a logger's GetAllAppenders, MDC GetKeys) are
 *       new on each call; each entry's resource is borrowed; the caller
 *       releases the track. GetCurrentLoggers lists every logger made but
 *       the root, each entry named by the logger's UTF-8 name.
 *     * A diagnostic context from GetDC belongs to the calling thread and
 *       stays valid on it until RemoveDC or the framework's end.
 *  - Levels. A logger's `level` is its own level, LL_Null when it has none;
 *    `ancestorlevel` is the level of its nearest ancestor that has one, else
 *    LL_Null; the framework keeps both current when levels change. A record
 *    of level L is enabled when the first of the two that is set is <= L;
 *    when neither is, IsEnabled decides. Both are read without a lock.
 *  - Threads. Every operation may be called on any thread; LogEvent on
 *    several at once. The framework calls an appender's append on the thread
 *    that logs and holds no lock of its own while it does, so an appender
 *    may log through the framework itself.
 */
#ifndef VXEXT_LOG4QOR_H
#define VXEXT_LOG4QOR_H

#include "vx/vxhost.h"

VX_EXTERN_C_BEGIN

/* ------------------------------------------------------------------ types */

typedef struct Log4Qor_S Log4Qor_S;
typedef Log4Qor_S* Log4Qorp;
typedef struct Logger_S Logger_S;
typedef Logger_S* Loggerp;
typedef struct LoggerServices_S LoggerServices_S;
typedef struct LoggingEvent_S LoggingEvent_S;
typedef LoggingEvent_S* LoggingEventp;
typedef struct Log4QorAppender_S Log4QorAppender_S;
typedef Log4QorAppender_S* Log4QorAppenderp;
typedef struct Log4QorAppenderServices_S Log4QorAppenderServices_S;
typedef struct Log4QorLayout_S Log4QorLayout_S;
typedef Log4QorLayout_S* Log4QorLayoutp;
typedef struct Log4QorLayoutServices_S Log4QorLayoutServices_S;
typedef struct Log4QorFilter_S Log4QorFilter_S;
typedef Log4QorFilter_S* Log4QorFilterp;
typedef struct Log4QorFilterServices_S Log4QorFilterServices_S;
typedef struct Log4QorAppExt Log4QorAppExt;
typedef Log4QorAppExt* Log4QorAppExtp;
typedef struct Log4QorAppSkel Log4QorAppSkel;
typedef Log4QorAppSkel* Log4QorAppSkelp;
typedef struct Log4QorAppSkelSvcs Log4QorAppSkelSvcs;
typedef struct Log4QorAppSkelRollSvcs Log4QorAppSkelRollSvcs;
typedef struct Log4QorDC_S Log4QorDC_S;
typedef Log4QorDC_S* Log4QorDCp;
typedef struct Log4QorDCRT_S Log4QorDCRT;
typedef Log4QorDCRT* Log4QorDCRTp;
typedef struct Log4QorMDCServices_S Log4QorMDCServices_S;
typedef struct Log4QorNDCServices_S Log4QorNDCServices_S;
typedef struct Log4QorNSServices_S Log4QorNSServices_S;

/* The framework's private records of an appender and of an appender's
 * queued events. */
struct Log4QorAppPriv_S;
struct Log4QorEventQueue_S;

/* An element of a parsed XML document (the XML extension's). */
struct XMLNodeElement_S;
#ifndef VXEXT_XMLNODEELEMENTP_DEFINED
#define VXEXT_XMLNODEELEMENTP_DEFINED
typedef struct XMLNodeElement_S* XMLNodeElementp;
#endif

/* ----------------------------------------------------------------- levels */

typedef enum LoggerLevel {
    LL_Null = 0, /* not set */
    LL_AllOn = 1,
    LL_Trace = 2,
    LL_Debug = 3,
    LL_Info = 4,
    LL_Warn = 5,
    LL_Error = 6,
    LL_Fatal = 7,
    LL_Off = 8,
    LL_Uninitialized = 9
} LoggerLevel;

/* The word of a level in options and configurations: "ALL", "TRACE",
 * "DEBUG", "INFO", "WARN", "ERROR", "FATAL", "OFF", "" for LL_Uninitialized
 * and "UNKNOWN" for any other value. */
static inline const char* LoggerLevelWord(LoggerLevel level) {
    switch (level) {
        case LL_AllOn: return "ALL";
        case LL_Trace: return "TRACE";
        case LL_Debug: return "DEBUG";
        case LL_Info: return "INFO";
        case LL_Warn: return "WARN";
        case LL_Error: return "ERROR";
        case LL_Fatal: return "FATAL";
        case LL_Off: return "OFF";
        case LL_Uninitialized: return "";
        default: return "UNKNOWN";
    }
}

/* ---------------------------------------------------------- configuration */

/* Exactly one source: a file (`cfgPath`), a text in memory (`cfgText`,
 * lines as in a file) or a parsed XML element (`cfgElement`). */
typedef struct Log4QorConfig_S {
    const VXChar* cfgPath;
    VXStrSize cfgPathL;
    const VXChar* cfgText;
    VXStrSize cfgTextL;
    XMLNodeElementp cfgElement;
    VXJnlh jnl;     /* receives a line for each fault of the configuration; may be null */
    VXFlags flags;  /* none defined: 0 */
    uint32_t reserved;
} Log4QorConfig_S;

/* Answers of IsConfigured. */
typedef enum Log4QorConfigState {
    L4Q_Unconfigured = 0,
    L4Q_Configured = 1,      /* from a file, a text or an element */
    L4Q_BasicConfigured = 2, /* through ConfigureBasic */
    L4Q_Configuring = 3      /* a configuration is being applied */
} Log4QorConfigState;

/* ---------------------------------------------------------------- loggers */

struct Logger_S {
    VX_GENERIC_S hdr;       /* hdr.name: the name in UTF-8; destroy does nothing */
    const LoggerServices_S* logSvcs;
    Log4Qorp log4qor;       /* the framework that made it */
    const VXChar* name;     /* zero-terminated; empty for the root */
    VXStrSize nameL;
    LoggerLevel level;         /* own level, or LL_Null */
    LoggerLevel ancestorlevel; /* nearest ancestor's level, or LL_Null */
};

struct LoggerServices_S {
    /* Whether a record of `level` would be written. */
    VXBoolean (*IsEnabled)(Loggerp logger, LoggerLevel level);
    /* Writes one event to the appenders of the logger and of its ancestors
     * when the logger is enabled for `level`. `line` and `file` name the
     * statement that logs (the line number as decimal text); `cei` is the
     * encoding of the message's text. A message record carries `rendered`,
     * a status record `captured` (rendered when the event is written). Both
     * are taken over (see the head comment). 0 also when the level is not
     * enabled; 0x803fc003 for a level outside LL_AllOn..LL_Fatal or no
     * message. `flags`: none defined, 0. */
    VXStatus (*LogEvent)(Loggerp logger, LoggerLevel level, VXFlags flags, Log4QorDCp dc,
                         VXMemPtr extra, const char* line, const char* file, NLScei cei,
                         VXZRenderedp rendered, VXZCapturedp captured);
    /* A message in the journals' format language (vx/vxkernel.h), one line
     * per '\n'-ended piece (a final '\n' adds no empty line); null locale: the
     * kernel's default. Null when it cannot be made. */
    VXZRenderedp (*RenderV)(Loggerp logger, VXLocaleh locale, const VXChar* fmt, VXStrSize fmtL,
                            va_list args);
    /* A status and the arguments of its catalogue message, rendered later. */
    VXZCapturedp (*CaptureV)(Loggerp logger, VXStatus status, va_list args);
    /* The catalogue text of a status without arguments, rendered now. */
    VXZRenderedp (*RenderStatusRaw)(Loggerp logger, VXStatus status);
    /* LL_Null clears the logger's own level; LL_AllOn..LL_Off set it. */
    VXStatus (*SetLevel)(Loggerp logger, LoggerLevel level);
    /* The level in effect: own, else the nearest ancestor's, else LL_Null. */
    LoggerLevel (*GetEffectiveLevel)(Loggerp logger);
    /* Null for the root logger. */
    Loggerp (*Parent)(Loggerp logger);
    /* Adding an appender the logger already has changes nothing. */
    VXStatus (*AddAppender)(Loggerp logger, Log4QorAppenderp appender);
    VXStatus (*RemoveAppender)(Loggerp logger, Log4QorAppenderp appender);
    VXStatus (*RemoveAllAppenders)(Loggerp logger);
    /* The logger's appender of that name (borrowed), or null. */
    Log4QorAppenderp (*GetAppender)(Loggerp logger, const VXChar* name, VXStrSize nameL);
    VXTrackh (*GetAllAppenders)(Loggerp logger);
    /* Whether events also reach the ancestors' appenders (true when made). */
    VXStatus (*SetAdditivity)(Loggerp logger, VXBoolean additive);
    VXBoolean (*GetAdditivity)(Loggerp logger);
};

/* ----------------------------------------------------------------- events */

/* What appenders and layouts receive; valid during the call only. */
struct LoggingEvent_S {
    Loggerp logger;
    LoggerLevel level;
    VXFlags flags;
    Log4QorDCp dc;
    VXMemPtr extra;
    const char* line;       /* the source line number as decimal text */
    const char* file;       /* the source file path */
    NLScei cei;
    VXZRenderedp msg;       /* the message's lines (a status record's rendered text) */
    VXZCapturedp captured;  /* a status record's status, else null */
    int64_t timeStamp;      /* microseconds since 1970-01-01 UTC */
    uint64_t threadId;
    LoggingEventp next;     /* an appender's queue */
};

/* -------------------------------------------------------------- appenders */

struct Log4QorAppenderServices_S {
    /* Completes the options; an appender takes events only once active. */
    VXStatus (*ActivateOptions)(Log4QorAppenderp appender);
    /* The framework keeps its own options ("threshold", the level word) and
     * hands the others to the appender's class. */
    VXStatus (*SetOption)(Log4QorAppenderp appender, const VXChar* name, VXStrSize nameL,
                          const VXChar* value, VXStrSize valueL);
    VXStatus (*SetXMLOption)(Log4QorAppenderp appender, XMLNodeElementp option);
    /* Takes the layout over and releases the one held before. */
    VXStatus (*SetLayout)(Log4QorAppenderp appender, Log4QorLayoutp layout);
    Log4QorLayoutp (*GetLayout)(Log4QorAppenderp appender);
    /* Threshold and filters, then the class's append. An appender with a
     * layout receives the event with `msg` holding the layout's lines. */
    void (*DoAppend)(Log4QorAppenderp appender, LoggingEventp event);
    VXStatus (*AddFilter)(Log4QorAppenderp appender, Log4QorFilterp filter);
    VXStatus (*ClearFilters)(Log4QorAppenderp appender);
    VXStatus (*Close)(Log4QorAppenderp appender);
    /* One more reference for the caller (released by the generic destroy). */
    VXStatus (*AddRef)(Log4QorAppenderp appender);
};

struct Log4QorAppender_S {
    VX_GENERIC_S hdr;  /* hdr.name: the name in UTF-8; destroy drops one reference */
    const Log4QorAppenderServices_S* appSvcs;
    Log4Qorp log4qor;
    Log4QorAppExtp appExt;  /* the extension of its class; null for the framework's own */
    const VXChar* name;
    VXStrSize nameL;
    LoggerLevel threshold;  /* events below it are not appended; LL_Null: none */
    struct Log4QorAppPriv_S* priv;
};

/* An appender extension: an extension whose object begins with this header
 * makes the appenders of a class for the framework. */
struct Log4QorAppExt {
    VX_EXT_S ext;
    Log4Qorp log4Qor;   /* set by the framework when it takes the extension on */
    VXMemPtr factory;   /* the framework's */
    Log4QorAppenderp (*Create)(Log4QorAppExtp appExt, const VXChar* name, VXStrSize nameL);
};

/* ------------------------------------------------------ appender skeleton */

/* An appender that an extension builds on the framework's skeleton: the
 * framework keeps the options, threshold, layout, filters and locking and
 * calls the extension through `skelSvcs`. */

/* Bits of `flags1`. The framework sets LAYOUT and FILTERS on every new
 * skeleton; an appender that neither formats nor filters clears them and
 * sets RAW. */
#define L4Q_SKEL1_LAYOUT      0x00002000u /* events are formatted with `layout` */
#define L4Q_SKEL1_FILTERS     0x00004000u /* events pass `filters` first */
#define L4Q_SKEL1_CONCURRENT  0x00400000u /* Append may run on several threads at once */
#define L4Q_SKEL1_RAW         0x01000000u /* Append receives events as logged */
#define L4Q_SKEL1_SSL_OPTIONS 0x20000000u /* the options of the SSL locations go to `sslOpts` */
#define L4Q_SKEL1_OPTIONS     0x40000000u /* other options go to skelSvcs->SetOption */

/* The three SSL locations of a skeleton, each zero-terminated (null when not
 * given). */
typedef struct Log4QorAppSkelSSL_S {
    VXChar* caListLoc;
    VXStrSize caListLocL;
    VXChar* certLoc;
    VXStrSize certLocL;
    VXChar* keyLoc;
    VXStrSize keyLocL;
} Log4QorAppSkelSSL_S;

/* One row of an SSL location table: an option, the socket parameter it
 * becomes, and where the skeleton keeps it (offsetof in Log4QorAppSkelSSL_S). */
typedef struct Log4QorAppSkelSSLOptionDef {
    const VXChar* optName;
    VXStrSize optNameL;
    const VXChar* parmName;
    VXStrSize parmNameL;
    size_t locOffset;
    size_t locLOffset;
} Log4QorAppSkelSSLOptionDef;

/* The extension's side of a skeleton, in this slot order. */
struct Log4QorAppSkelSvcs {
    /* Releases what the appender holds beyond its pool; gets the appender. */
    VXStatus (*realDestroy)(VX_GENERIC_S* appender);
    VXStatus (*ActivateOptions)(Log4QorAppSkelp skel);
    void (*Append)(Log4QorAppSkelp skel, LoggingEventp event);
    VXStatus (*SetOption)(Log4QorAppSkelp skel, VXChar* name, VXStrSize nameL, VXChar* value,
                          VXStrSize valueL);
    VXStatus (*SetXMLOption)(Log4QorAppSkelp skel, XMLNodeElementp option);
};

/* A rolling appender's side: whether an event needs a new file, and the
 * roll itself. */
struct Log4QorAppSkelRollSvcs {
    VXBoolean (*RollNeeded)(Log4QorAppSkelp skel, LoggingEventp event);
    VXStatus (*Rollover)(Log4QorAppSkelp skel);
};

typedef struct Log4QorAppSkelParms {
    VXPoolh pool;      /* taken over by CreateAppSkel */
    VXMemSize allocL;  /* size of the appender record, at least sizeof(Log4QorAppSkel) */
    Loggerp logger;    /* the logger of the appender's own records */
    VXFlags flags1;    /* L4Q_SKEL1_* */
    VXFlags flags2;    /* none defined: 0 */
    const Log4QorAppSkelSvcs* skelSvcs;
    const Log4QorAppSkelRollSvcs* rollSvcs; /* null but for rolling appenders */
} Log4QorAppSkelParms;

/* The head of an appender record made by CreateAppSkel. */
struct Log4QorAppSkel {
    Log4QorAppender_S app;
    VXPoolh pool;        /* the appender's; holds the record */
    Loggerp logger;
    VXFlags flags1;
    VXFlags flags2;
    int32_t active;      /* above 0 once ActivateOptions succeeded */
    VXLockh cfgLock;     /* serialises options, activation and appends */
    VXLocaleh locale;
    Log4QorLayoutp layout;
    Log4QorFilterp filters;
    Log4QorFilterp tail; /* last filter of the chain */
    const Log4QorAppSkelSvcs* skelSvcs;
    const Log4QorAppSkelRollSvcs* rollSvcs;
    struct Log4QorEventQueue_S* queue;
    LoggingEventp events;    /* events held back before activation */
    LoggingEventp eventTail;
    VXMemSize fileSz;
    VXFlags rollNeeds;
    Log4QorAppSkelSSL_S* sslOpts; /* null when no SSL location was given */
};

/* ---------------------------------------------------------------- layouts */

struct Log4QorLayoutServices_S {
    /* Option names are compared without regard to case ("ConversionPattern"). */
    VXStatus (*SetOption)(Log4QorLayoutp layout, const VXChar* name, VXStrSize nameL,
                          const VXChar* value, VXStrSize valueL);
    VXStatus (*ActivateOptions)(Log4QorLayoutp layout);
    /* The event's lines as the layout shows them, in `pool`; null on failure. */
    VXZRenderedp (*Format)(Log4QorLayoutp layout, LoggingEventp event, VXFlags flags, VXPoolh pool);
    VXStatus (*SetXMLOption)(Log4QorLayoutp layout, XMLNodeElementp option);
};

struct Log4QorLayout_S {
    VX_GENERIC_S hdr; /* destroy releases the layout */
    const Log4QorLayoutServices_S* laySvcs;
    Log4Qorp log4qor;
};

/* ---------------------------------------------------------------- filters */

typedef enum Log4QorFilterDecision {
    L4Q_FilterDeny = -1,
    L4Q_FilterNeutral = 0,
    L4Q_FilterAccept = 1
} Log4QorFilterDecision;

struct Log4QorFilterServices_S {
    VXStatus (*SetOption)(Log4QorFilterp filter, const VXChar* name, VXStrSize nameL,
                          const VXChar* value, VXStrSize valueL);
    VXStatus (*ActivateOptions)(Log4QorFilterp filter);
    Log4QorFilterDecision (*Decide)(Log4QorFilterp filter, LoggingEventp event);
};

struct Log4QorFilter_S {
    VX_GENERIC_S hdr; /* destroy releases this filter and those after it */
    const Log4QorFilterServices_S* filterSvcs;
    Log4QorFilterp next;
};

/* ---------------------------------------------------- diagnostic contexts */

/* Mapped context: key/value texts. Values handed out stay the context's. */
struct Log4QorMDCServices_S {
    void (*Clear)(Log4QorDCp dc);
    void (*Clone)(Log4QorDCp dc, Log4QorDCp dest);
    /* Entries: name = the key's VXChar bytes. */
    VXTrackh (*GetKeys)(Log4QorDCp dc);
    /* Null and 0 when the key is absent. */
    void (*GetValue)(Log4QorDCp dc, const VXChar* key, VXStrSize keyL, VXChar** value,
                     VXStrSize* valueL);
    /* `cloning`: the value comes from another context being cloned. */
    VXBoolean (*PutValue)(Log4QorDCp dc, VXBoolean cloning, const VXChar* key, VXStrSize keyL,
                          const VXChar* value, VXStrSize valueL);
    void (*RemoveKey)(Log4QorDCp dc, const VXChar* key, VXStrSize keyL);
};

/* Nested context: a stack of texts. */
struct Log4QorNDCServices_S {
    void (*Clear)(Log4QorDCp dc);
    void (*Clone)(Log4QorDCp dc, Log4QorDCp dest);
    /* The whole stack as one text. Null and 0 when empty. */
    void (*Get)(Log4QorDCp dc, VXChar** value, VXStrSize* valueL);
    /* The top text. Null and 0 when empty. */
    void (*Peek)(Log4QorDCp dc, VXChar** value, VXStrSize* valueL);
    /* Removes the top text and copies it into `value`: *valueL is the
     * capacity on entry and the characters copied on return (0 when empty). */
    void (*Pop)(Log4QorDCp dc, VXChar* value, VXStrSize* valueL);
    VXBoolean (*Push)(Log4QorDCp dc, VXBoolean cloning, const VXChar* value, VXStrSize valueL);
};

/* Named stacks of pointers and correlators. */
struct Log4QorNSServices_S {
    void (*Clear)(Log4QorDCRTp dcr);
    void (*Clone)(Log4QorDCRTp dcr, Log4QorDCRTp dest);
    /* The stack's entries, bottom first; null and 0 when none. */
    void (*Get)(Log4QorDCRTp dcr, const VXChar* name, VXStrSize nameL, VXMemPtr** value, int* count);
    void (*Peek)(Log4QorDCRTp dcr, const VXChar* name, VXStrSize nameL, VXMemPtr* value);
    void (*Pop)(Log4QorDCRTp dcr, const VXChar* name, VXStrSize nameL, VXMemPtr* value);
    /* `noClone`: the entry is not copied into clones of the context. */
    VXBoolean (*Push)(Log4QorDCRTp dcr, VXBoolean cloning, VXBoolean noClone, const VXChar* name,
                      VXStrSize nameL, VXMemPtr value);
    void (*RemoveStack)(Log4QorDCRTp dcr, const VXChar* name, VXStrSize nameL);
    VXBoolean (*AddCorr)(Log4QorDCRTp dcr, VXMemPtr corr);
    VXMemPtr (*RemoveCorr)(Log4QorDCRTp dcr, VXMemPtr corr);
    VXMemPtr (*GetCorr)(Log4QorDCRTp dcr);
};

/* A diagnostic context. One with a zero header is never released by the
 * framework (a caller's own context that forwards to another). */
struct Log4QorDC_S {
    VX_GENERIC_S hdr;
    const Log4QorMDCServices_S* mdcSvcs;
    const Log4QorNDCServices_S* ndcSvcs;
};

/* A context with named stacks; every context GetDC hands out is one. */
struct Log4QorDCRT_S {
    Log4QorDC_S dc;
    const Log4QorNSServices_S* nsSvcs;
};

/* ---------------------------------------------------------- the framework */

/* The framework. Besides the conventions of the head comment:
 *  - Configure applies a whole configuration or, when it has a fault,
 *    nothing; IsConfigured answers a Log4QorConfigState.
 *  - GetLogger makes the logger of a name on first use and answers the same
 *    one afterwards; null for a name with an empty segment.
 *  - CreateAppender makes an appender of a class (the framework's own, or
 *    one an appender extension makes through its Create) with one reference
 *    for the caller; null for an unknown class.
 *  - CreateLayout makes a pattern layout ("ConversionPattern");
 *    CreateLayoutFromElement a layout from an XML layout element, null when
 *    the element is not a usable layout.
 *  - GetDC with `create` 1 answers the calling thread's context, made on
 *    first use.
 *  - CreateAppSkel makes an appender record of parms->allocL zero-filled
 *    bytes from parms->pool, beginning with Log4QorAppSkel, for the
 *    extension `appExt`; null on failure. */
struct Log4Qor_S {
    VX_EXT_S ext;
    /*  1 */ VXStatus (*Configure)(Log4Qorp l4q, const Log4QorConfig_S* cfg);
    /*  2 */ Log4QorConfigState (*IsConfigured)(Log4Qorp l4q);
    /*  3 */ VXStatus (*ConfigureBasic)(Log4Qorp l4q, LoggerLevel rootLevel);
    /*  4 */ VXStatus (*Reconfigure)(Log4Qorp l4q);
    /*  5 */ VXStatus (*ResetConfiguration)(Log4Qorp l4q);
    /*  6 */ VXStatus (*Shutdown)(Log4Qorp l4q);
    /*  7 */ VXStatus (*GetConfigPath)(Log4Qorp l4q, const VXChar** path, VXStrSize* pathL);
    /*  8 */ Loggerp (*GetLogger)(Log4Qorp l4q, const VXChar* name, VXStrSize nameL);
    /*  9 */ Loggerp (*GetRootLogger)(Log4Qorp l4q);
    /* 10 */ Loggerp (*ExistsLogger)(Log4Qorp l4q, const VXChar* name, VXStrSize nameL);
    /* 11 */ VXTrackh (*GetCurrentLoggers)(Log4Qorp l4q);
    /* 12 */ VXStatus (*SetLoggerLevel)(Log4Qorp l4q, const VXChar* name, VXStrSize nameL,
                                        LoggerLevel level);
    /* 13 */ VXStatus (*SetThreshold)(Log4Qorp l4q, LoggerLevel level);
    /* 14 */ LoggerLevel (*GetThreshold)(Log4Qorp l4q);
    /* 15 */ VXStatus (*LevelFromText)(Log4Qorp l4q, const VXChar* text, VXStrSize textL,
                                       LoggerLevel* level);
    /* 16 */ VXStatus (*LevelToText)(Log4Qorp l4q, LoggerLevel level, const VXChar** text,
                                     VXStrSize* textL);
    /* 17 */ Log4QorLayoutp (*CreateLayout)(Log4Qorp l4q);
    /* 18 */ Log4QorLayoutp (*CreateLayoutByClass)(Log4Qorp l4q, const VXChar* cls, VXStrSize clsL);
    /* 19 */ Log4QorAppenderp (*CreateAppender)(Log4Qorp l4q, const VXChar* cls, VXStrSize clsL,
                                                const VXChar* name, VXStrSize nameL);
    /* 20 */ Log4QorAppenderp (*GetAppender)(Log4Qorp l4q, const VXChar* name, VXStrSize nameL);
    /* 21 */ VXTrackh (*GetCurrentAppenders)(Log4Qorp l4q);
    /* 22 */ VXStatus (*RemoveAppender)(Log4Qorp l4q, const VXChar* name, VXStrSize nameL);
    /* 23 */ VXStatus (*RemoveAllAppenders)(Log4Qorp l4q);
    /* 24 */ VXStatus (*FlushAppenders)(Log4Qorp l4q);
    /* 25 */ VXStatus (*RegisterAppenderClass)(Log4Qorp l4q, const VXChar* cls, VXStrSize clsL,
                                               const VXChar* extName, VXStrSize extNameL);
    /* 26 */ VXStatus (*UnregisterAppenderClass)(Log4Qorp l4q, const VXChar* cls, VXStrSize clsL);
    /* 27 */ Log4QorAppExtp (*GetAppenderClass)(Log4Qorp l4q, const VXChar* cls, VXStrSize clsL);
    /* 28 */ Log4QorFilterp (*CreateFilter)(Log4Qorp l4q, const VXChar* cls, VXStrSize clsL);
    /* 29 */ Log4QorDCp (*GetDC)(Log4Qorp l4q, VXBoolean create);
    /* 30 */ VXStatus (*RemoveDC)(Log4Qorp l4q);
    /* 31 */ Log4QorAppSkelp (*CreateAppSkel)(Log4Qorp l4q, Log4QorAppSkelParms* parms,
                                              Log4QorAppExtp appExt, const VXChar* name,
                                              VXStrSize nameL);
    /* 32 */ Log4QorDCp (*CloneDC)(Log4Qorp l4q, Log4QorDCp dc);
    /* 33 */ VXStatus (*SetErrorJournal)(Log4Qorp l4q, VXJnlh jnl);
    /* 34 */ VXJnlh (*GetErrorJournal)(Log4Qorp l4q);
    /* 35 */ VXStatus (*SetProperty)(Log4Qorp l4q, const VXChar* name, VXStrSize nameL,
                                     const VXChar* value, VXStrSize valueL);
    /* 36 */ VXStatus (*GetProperty)(Log4Qorp l4q, const VXChar* name, VXStrSize nameL,
                                     const VXChar** value, VXStrSize* valueL);
    /* 37 */ VXStatus (*ConfigureFromElement)(Log4Qorp l4q, XMLNodeElementp element);
    /* 38 */ Log4QorAppenderp (*CreateAppenderFromElement)(Log4Qorp l4q, XMLNodeElementp element);
    /* 39 */ Log4QorFilterp (*CreateFilterFromElement)(Log4Qorp l4q, XMLNodeElementp element);
    /* 40 */ VXStatus (*ConfigureLoggerFromElement)(Log4Qorp l4q, XMLNodeElementp element);
    /* 41 */ VXStatus (*DescribeConfiguration)(Log4Qorp l4q, VXJnlh jnl);
    /* 42 */ VXStatus (*SetDefaultLayout)(Log4Qorp l4q, Log4QorLayoutp layout);
    /* 43 */ Log4QorLayoutp (*GetDefaultLayout)(Log4Qorp l4q);
    /* 44 */ VXStatus (*SetLocale)(Log4Qorp l4q, VXLocaleh locale);
    /* 45 */ VXLocaleh (*GetLocale)(Log4Qorp l4q);
    /* 46 */ Log4QorLayoutp (*CreateLayoutFromElement)(Log4Qorp l4q, XMLNodeElementp element);
};

#define LOG4QOR_SLOT_COUNT 46

VX_EXTERN_C_END

#endif
