/* Stand-in logging framework "log4qor" (log4qor.so): the choices that
 * vxext/log4qor.h leaves to the framework, its configuration format and its
 * test controls.
 *
 * What it offers: IsConfigured, Configure (file or text), GetLogger,
 * GetRootLogger, GetCurrentLoggers (the root and every logger made so far)
 * and CreateAppender for its own two classes; every logger service; the
 * appender services of its own classes. Every other operation of the
 * framework answers VXSTS_UNSUPPORTED or null, and takes over what it is
 * given to take over (CreateAppSkel destroys the pool of its parameters).
 *
 * Loggers: GetLogger makes a logger on first use, with every missing
 * ancestor ("a.b.c" also makes "a" and "a.b"); an empty name gives the root.
 * Nothing is enabled while no logger of a chain has a level (the root starts
 * without one). Event levels are LL_AllOn..LL_Fatal.
 *
 * Messages: RenderV, CaptureV and RenderStatusRaw go through the kernel's
 * formatting stubs into the framework's pool; a rendered text is cut into
 * one line per '\n'.
 *
 * Appender classes:
 *   "JournalAppender"    writes each line of an event to the kernel's
 *                        journal as "LEVEL logger - text" (the root shows as
 *                        "root"): FATAL and ERROR at severity Error, WARN at
 *                        Warning, INFO at Note, the others at None.
 *   "RecordingAppender"  keeps the events for the test controls below.
 * Their only option is "threshold" (a level word; "" clears it), compared
 * without regard to case; another option answers VXSTS_UNSUPPORTED.
 *
 * Configuration (Configure with cfgPath or cfgText; UTF-8 lines):
 *   # comment                          blank lines and '#' lines are skipped
 *   root = LEVEL[, appender ...]
 *   logger.<dotted.name> = LEVEL[, appender ...]
 *   additivity.<dotted.name> = true | false
 *   appender.<name> = <class>
 *   appender.<name>.<option> = <value>
 * Keys are case-sensitive, level words are not (ALL TRACE DEBUG INFO WARN
 * ERROR FATAL OFF); an empty LEVEL leaves the logger without a level of its
 * own. Blanks around keys, values and list items are ignored. A logger named
 * in the configuration gets exactly the level and appenders given there; the
 * loggers not named keep theirs. Appenders may be defined anywhere in the
 * text and are made only when the whole text is valid. A configuration that
 * cannot be read (0x803fd003) or has a fault (0x803fc003: a line without
 * '=', an unknown key or level word, a bad logger name, a logger given twice,
 * an appender used but not defined or defined twice, an unknown class, an
 * option refused by its appender) changes nothing; each fault is written to
 * the configuration's journal when it has one.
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
/* Forgets recorded events and counts and restores the default level. */
VX_EXPORT void log4qortest_reset(void);

typedef struct log4qortest_api {
    VXStatus (*attach_recorder)(const char*, const char*);
    long (*event_count)(const char*);
    int (*event_get)(const char*, long, log4qortest_event*);
    void (*default_level)(int);
    long (*enabled_asks)(int*);
    long (*appenders_live)(void);
    void (*reset)(void);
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
    L4QT_BIND(reset, "log4qortest_reset");
#undef L4QT_BIND
    return missing;
}

VX_EXTERN_C_END

#endif
