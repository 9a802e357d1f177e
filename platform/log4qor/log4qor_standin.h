/* Stand-in logging framework "log4qor" (log4qor.so): the choices that
 * vxext/log4qor.h leaves to the framework, its configuration formats and
 * its test controls.
 *
 * What it offers: IsConfigured, Configure (file, text or XML element),
 * GetLogger, GetRootLogger, GetCurrentLoggers (every logger made so far but
 * the root), CreateLayout, CreateLayoutFromElement, CreateAppender (its own
 * two classes and "SocketAppender"), GetDC, RemoveDC and CreateAppSkel;
 * every logger service; the appender services of its own classes and of
 * skeletons; the layout services; the MDC, NDC and NS services of its
 * contexts. Every other operation of the framework answers
 * VXSTS_UNSUPPORTED or null, and takes over what it is given to take over.
 *
 * Loggers: GetLogger makes a logger on first use, with every missing
 * ancestor ("a.b.c" also makes "a" and "a.b"); an empty name gives the root.
 * Nothing is enabled while no logger of a chain has a level (the root starts
 * without one). Event levels are LL_AllOn..LL_Fatal. LogEvent is
 * synchronous: it calls every appender of the logger and of its ancestors
 * (while additive) on the calling thread, and takes over the message.
 *
 * Messages: RenderV, CaptureV and RenderStatusRaw go through the kernel's
 * formatting stubs into the framework's pool; a rendered text is cut into
 * one line per '\n'.
 *
 * Layouts (CreateLayout: a pattern layout; option "ConversionPattern", any
 * case; default "%m"): %m the message line, %p the level word, %c the
 * logger's name, %n a line end, %F the file, %L the line, %X{key} the MDC
 * value of the key (the event's context, else the calling thread's), %S{pid}
 * the process id, %S{hostname} the host name, %% a '%'. Any other directive
 * is refused by ActivateOptions (VXSTS_INVALID). Format applies the pattern
 * to each line of the message and cuts the result at its line ends.
 * CreateLayoutFromElement takes an element of any name whose children are
 * <param name="ConversionPattern" value="..."/> elements and answers it
 * activated.
 *
 * Contexts: GetDC(1) makes the calling thread's context on first use; it
 * lives until RemoveDC on that thread or the framework's end.
 *
 * Appender classes:
 *   "JournalAppender"    writes each line of an event to the kernel's
 *                        journal as "LEVEL logger - text" (the root shows as
 *                        "root"): FATAL and ERROR at severity Error, WARN at
 *                        Warning, INFO at Note, the others at None.
 *   "RecordingAppender"  keeps the events for the test controls below: level,
 *                        logger, file, line, the lines (its layout's when it
 *                        has one) and the MDC values of the keys of its option
 *                        "mdc" (comma-separated).
 *   "ConsoleAppender"    writes each line of an event to standard output (its
 *                        layout's lines, else as the journal appender shows
 *                        them), one whole line per write; with its option
 *                        "count" true it only counts the lines.
 *   "SocketAppender"     made by the appender extension "vx4asock", which the
 *                        framework has the kernel load on first use and keeps
 *                        until its end; its Create builds on CreateAppSkel.
 * Own classes take the options "threshold" (a level word; "" clears it),
 * "mdc" (RecordingAppender) and "count" (ConsoleAppender), any case;
 * another option answers VXSTS_UNSUPPORTED. An appender with a layout
 * receives its lines.
 *
 * Skeletons (CreateAppSkel): the record is parms->allocL zero-filled bytes
 * of the pool given, which the framework takes over. The framework sets
 * L4Q_SKEL1_LAYOUT and L4Q_SKEL1_FILTERS in flags1 and ignores the other
 * bits; a skeleton formats with its layout only while LAYOUT is set. Its
 * SetOption keeps "threshold" ("" = LL_Uninitialized, no threshold) and the
 * SSL locations "calistloc", "publickey" and "privatekey" (any case, into
 * sslOpts, from the pool) and hands the rest to skelSvcs->SetOption;
 * SetXMLOption goes to skelSvcs->SetXMLOption; ActivateOptions runs
 * skelSvcs->ActivateOptions and adds 1 to `active` when it succeeds.
 * Events reach skelSvcs->Append only once active. The last reference runs
 * skelSvcs->realDestroy, then releases the layout and the pool.
 *
 * Configuration (Configure with cfgPath or cfgText): an XML document when
 * its first character that is not white space is '<', else UTF-8 lines:
 *   # comment                          blank lines and '#' lines are skipped
 *   root = LEVEL[, appender ...]
 *   logger.<dotted.name> = LEVEL[, appender ...]
 *   additivity.<dotted.name> = true | false
 *   appender.<name> = <class>
 *   appender.<name>.<option> = <value>
 * Keys are case-sensitive, level words are not (ALL TRACE DEBUG INFO WARN
 * ERROR FATAL OFF); an empty LEVEL leaves the logger without a level of its
 * own. Blanks around keys, values and list items are ignored.
 * An XML configuration (parsed through the XML extension "vxexml"; or the
 * element of cfgElement) is a root element of any name holding:
 *   <appender name=".." class="..">  <param name=".." value=".."/>,
 *        at most one <layout ...> (CreateLayoutFromElement), and any other
 *        element, handed to the appender's SetXMLOption
 *   <logger name=".." [additivity="true|false"]> <level value=".."/>
 *        <appender-ref ref=".."/>...
 *   <root> the same
 * A logger named in the configuration gets exactly the level and appenders
 * given there; the loggers not named keep theirs. Appenders may be defined
 * anywhere and are made (options, layout, elements, activation) only when
 * the whole configuration is valid. A configuration that cannot be read
 * (0x803fd003) or has a fault (0x803fc003: a line without '=', an unknown
 * key, element or level word, a bad logger name, a logger given twice, an
 * appender used but not defined or defined twice, an unknown class, an
 * option, layout or element refused by its appender, XML that is not
 * well-formed) changes nothing; each fault is written to the
 * configuration's journal when it has one.
 */
#ifndef VX_PLATFORM_LOG4QOR_STANDIN_H
#define VX_PLATFORM_LOG4QOR_STANDIN_H

#include <dlfcn.h>

#include "vxext/log4qor.h"

VX_EXTERN_C_BEGIN

VX_EXPORT int vxextver(VXHndlp h, size_t* major, size_t* minor);
VX_EXPORT int vxextent(VXHndlp h);
/* The entry: the framework (a Log4Qor_S) or null. */
VX_EXPORT VX_EXT_S* log4qor(VXHndlp h, VXJnlh jnl);

/* ------------------------------------------------------------ controls
 * They act on the framework the kernel loaded (one per process); without
 * one they answer VXSTS_NOHANDLE, -1 or nothing. Names are UTF-8. */

/* One recorded event; texts are cut to their buffers. */
typedef struct log4qortest_event {
    int level;
    VXFlags flags;
    NLScei cei;
    void* dc;
    void* extra;
    VXStatus captured;  /* status of a status record, else 0 */
    char logger[256];   /* "" for the root */
    char file[512];
    char line[32];
    long lineCount;
    char text[2048];    /* the lines, joined by '\n' */
    char mdc[512];      /* "key=value" of the appender's "mdc" keys, ';'-separated */
} log4qortest_event;

/* Attaches a new RecordingAppender named `appender` to the logger (made
 * when missing; "" is the root). 0 or a status. */
VX_EXPORT VXStatus log4qortest_attach_recorder(const char* logger, const char* appender);
/* Events kept by the newest live recording appender of that name; -1 when
 * there is none. */
VX_EXPORT long log4qortest_event_count(const char* appender);
/* Event i of that appender into *ev: 0, or -1 when there is none. */
VX_EXPORT int log4qortest_event_get(const char* appender, long i, log4qortest_event* ev);
/* The level that IsEnabled compares with when no logger of the chain has a
 * level (LL_Off until changed, nothing enabled). */
VX_EXPORT void log4qortest_default_level(int level);
/* Calls of the IsEnabled service since the last reset; the level asked last
 * in *lastLevel when not null. */
VX_EXPORT long log4qortest_enabled_asks(int* lastLevel);
/* Appenders made and not yet released, of every class. */
VX_EXPORT long log4qortest_appenders_live(void);
/* Makes an operation answer null while `on` ("GetLogger", "RenderV",
 * "CaptureV"); 0, or VXSTS_INVALID for another name. */
VX_EXPORT VXStatus log4qortest_fail(const char* op, int on);
/* Makes GetLogger answer null for that exact name (UTF-8) while `on`. 0,
 * or VXSTS_INVALID without a name. */
VX_EXPORT VXStatus log4qortest_refuse_logger(const char* name, int on);
/* Lines the newest live console appender of that name wrote or counted;
 * -1 when there is none. */
VX_EXPORT long log4qortest_console_lines(const char* appender);
/* Calls of the LogEvent service since the last reset. */
VX_EXPORT long log4qortest_log_events(void);
/* Forgets recorded events and counts, restores the default level and ends
 * every log4qortest_fail and log4qortest_refuse_logger. */
VX_EXPORT void log4qortest_reset(void);

typedef struct log4qortest_api {
    VXStatus (*attach_recorder)(const char*, const char*);
    long (*event_count)(const char*);
    int (*event_get)(const char*, long, log4qortest_event*);
    void (*default_level)(int);
    long (*enabled_asks)(int*);
    long (*appenders_live)(void);
    VXStatus (*fail)(const char*, int);
    long (*log_events)(void);
    void (*reset)(void);
    VXStatus (*refuse_logger)(const char*, int);
    long (*console_lines)(const char*);
} log4qortest_api;

/* Fills *api from a dlopen handle of the stand-in; 0 when every control was
 * found. */
static inline int log4qortest_bind(void* image, log4qortest_api* api) {
    int missing = 0;
#define L4QT_BIND(field, sym)         \
    do {                              \
        void* p_ = dlsym(image, sym); \
        if (!p_) missing++;           \
        *(void**)(&api->field) = p_;  \
    } while (0)
    L4QT_BIND(attach_recorder, "log4qortest_attach_recorder");
    L4QT_BIND(event_count, "log4qortest_event_count");
    L4QT_BIND(event_get, "log4qortest_event_get");
    L4QT_BIND(default_level, "log4qortest_default_level");
    L4QT_BIND(enabled_asks, "log4qortest_enabled_asks");
    L4QT_BIND(appenders_live, "log4qortest_appenders_live");
    L4QT_BIND(fail, "log4qortest_fail");
    L4QT_BIND(log_events, "log4qortest_log_events");
    L4QT_BIND(reset, "log4qortest_reset");
    L4QT_BIND(refuse_logger, "log4qortest_refuse_logger");
    L4QT_BIND(console_lines, "log4qortest_console_lines");
#undef L4QT_BIND
    return missing;
}

VX_EXTERN_C_END

#endif
