// Internals of the stand-in logging framework: the framework's record, its
// loggers and its own appenders. One framework per process at a time.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "log4qor_standin.h"
#include "vxext/vxexml.h"

namespace l4q {

using Text = std::basic_string<VXChar>;

constexpr uint32_t kLoggerMagic = 0x4c4f4752u;
constexpr uint32_t kAppenderMagic = 0x41505052u;
constexpr uint32_t kFrameworkMagic = 0x4c345146u;

struct Framework;

// ------------------------------------------------------------------- text
std::string to_utf8(const VXChar* s, size_t n);
// False for ill-formed UTF-8.
bool from_utf8(const std::string& s, Text& out);
// Writes one message in the journals' format language; nothing without a
// journal.
void jnl_write(VXJnlh jnl, VXSeverity sev, const char32_t* fmt, ...);
// "" for the root.
bool valid_logger_name(const VXChar* s, size_t n);
// A level word (any case) to its level; false when unknown. "" is LL_Null.
bool level_from_word(const std::string& word, LoggerLevel* level);

// ---------------------------------------------------------------- loggers
struct LoggerRec {
    Logger_S pub{};  // first: a Loggerp is its record
    uint32_t magic = kLoggerMagic;
    Framework* fw = nullptr;
    LoggerRec* parent = nullptr;
    std::vector<LoggerRec*> children;
    Text name;  // zero-terminated through pub.name
    std::string utf8;
    std::vector<Log4QorAppenderp> appenders;  // each holds a reference
    bool additive = true;
};

LoggerRec* logger_of(Loggerp logger);
extern const LoggerServices_S kLoggerServices;

// Levels are read without the framework's lock (callers test them inline).
inline LoggerLevel load_level(const LoggerLevel& l) { return __atomic_load_n(&l, __ATOMIC_RELAXED); }
inline void store_level(LoggerLevel& l, LoggerLevel v) { __atomic_store_n(&l, v, __ATOMIC_RELAXED); }

// The root, made with the framework.
LoggerRec* root_make(Framework* fw);
// The caller holds the framework's lock exclusively.
LoggerRec* logger_get_locked(Framework* fw, const Text& name);
void refresh_ancestor_levels(LoggerRec* lg);
void set_level_locked(LoggerRec* lg, LoggerLevel level);
// Detaches every appender; their references go to `drop`.
void remove_all_locked(LoggerRec* lg, std::vector<Log4QorAppenderp>& drop);
VXStatus add_appender_locked(LoggerRec* lg, Log4QorAppenderp app);

// -------------------------------------------------------------- appenders
}  // namespace l4q

// The framework's side of every appender it made.
struct Log4QorAppPriv_S {
    uint32_t magic;
    std::atomic<long> refs;
    l4q::Framework* fw;
    void (*release)(Log4QorAppenderp app);  // after the last reference
};

namespace l4q {

inline bool is_ours(Log4QorAppenderp app) { return app && app->priv && app->priv->magic == kAppenderMagic; }
inline void add_ref(Log4QorAppenderp app) { app->priv->refs.fetch_add(1, std::memory_order_relaxed); }
// Drops one reference through the appender's generic destroy.
inline void drop_ref(Log4QorAppenderp app) { VX_DESTROY(app); }

struct Recorded {
    int level;
    VXFlags flags;
    NLScei cei;
    void* dc;
    void* extra;
    VXStatus captured;
    std::string logger, file, line;
    std::vector<std::string> lines;
    std::string mdc;  // "key=value" of the keys the appender asks for, ';'-separated
};

// Null for a class the framework does not know.
Log4QorAppenderp appender_create(Framework* fw, const Text& cls, const Text& name);
// An appender of a class an appender extension makes ("SocketAppender":
// the extension "vx4asock", loaded once); null when it cannot be made.
Log4QorAppenderp ext_appender_create(Framework* fw, const Text& cls, const Text& name);
Log4QorAppSkelp skel_create(Framework* fw, Log4QorAppSkelParms* parms, Log4QorAppExtp appExt, const VXChar* name,
                            VXStrSize nameL);
// The event an appender receives: its layout's lines in `msg` when it has
// one (*formatted then holds the block to release), else the event itself.
LoggingEventp event_for(Framework* fw, Log4QorLayoutp layout, LoggingEventp ev, LoggingEvent_S* copy,
                        VXZRenderedp* formatted);
// The events of the newest live recording appender of that name (copied).
bool recorder_events(Framework* fw, const std::string& name, std::vector<Recorded>* out);
void recorders_clear(Framework* fw);
// Lines the newest live console appender of that name wrote or counted;
// -1 when there is none.
long console_lines(Framework* fw, const std::string& name);
// Releases the appenders still live at the framework's end.
void appenders_release_all(Framework* fw);

// -------------------------------------------------------------- messages
// Cuts a one-line rendering at its '\n's into a new block of the
// framework's pool (the old one released); `r` itself when it has none.
VXZRenderedp split_lines(Framework* fw, VXZRenderedp r);
VXZRenderedp render_captured(Framework* fw, VXZCapturedp captured);
void release_block(Framework* fw, void* block);

// ---------------------------------------------------------------- layouts
Log4QorLayoutp layout_create(Framework* fw);
Log4QorLayoutp layout_from_element(Framework* fw, XMLNodeElementp element);
// Releases the layouts still live at the framework's end.
void layouts_release_all(Framework* fw);

// ---------------------------------------------------- diagnostic contexts
// The framework's key of the threads' contexts.
bool dc_key_create(Framework* fw);
void dc_key_delete(Framework* fw);
// The calling thread's context; made when `create` and missing.
Log4QorDCp thread_dc(Framework* fw, bool create);
VXStatus thread_dc_remove(Framework* fw);
void dcs_release_all(Framework* fw);
// The MDC value of a key in a context (empty when none).
Text dc_value(Log4QorDCp dc, const Text& key);

// ------------------------------------------------------------- XML texts
// VXChar text of an XML DOM member (lengths in bytes).
inline Text xml_text(const VXChar* s, VXMemSize bytes) {
    return s ? Text(s, size_t(bytes / sizeof(VXChar))) : Text();
}
Text xml_attr(XMLNodeElementp e, const char* name, bool* found = nullptr);
bool xml_named(XMLNodeElementp e, const char* name);

// ---------------------------------------------------------- configuration
VXStatus configure(Framework* fw, const Log4QorConfig_S* cfg);

// -------------------------------------------------------------- framework
struct Framework {
    Log4Qor_S pub{};  // first: the extension object
    uint32_t magic = kFrameworkMagic;
    VXHndlp h = nullptr;
    VXPoolh pool = nullptr;  // rendered messages and captured statuses

    std::shared_mutex mu;  // logger tree, levels, appender lists
    std::map<Text, LoggerRec*> loggers;
    LoggerRec* root = nullptr;

    std::mutex cfgMu;  // one configuration at a time
    std::atomic<int> state{L4Q_Unconfigured};

    // appenders made and not yet released, oldest first
    std::mutex appMu;
    std::vector<Log4QorAppenderp> live;

    // appender extensions loaded for their classes (one reference each)
    std::mutex classMu;
    Log4QorAppExtp socketExt = nullptr;

    // layouts made and not yet released
    std::mutex layMu;
    std::vector<Log4QorLayoutp> layouts;

    // diagnostic contexts of the threads, each under the thread key
    std::mutex dcMu;
    std::vector<Log4QorDCp> dcs;
    pthread_key_t dcKey{};

    // test controls
    std::atomic<int> defaultLevel{LL_Off};
    std::atomic<long> asks{0};
    std::atomic<int> lastAsk{LL_Null};
    std::atomic<unsigned> failMask{0};  // kFail* bits: operations that answer null
    std::atomic<long> logEvents{0};    // LogEvent calls
    std::mutex refuseMu;
    std::vector<Text> refusedLoggers;  // names GetLogger answers null for
};

// Operations a test can make answer null (log4qortest_fail).
constexpr unsigned kFailGetLogger = 1u;
constexpr unsigned kFailRenderV = 2u;
constexpr unsigned kFailCaptureV = 4u;
inline bool failing(Framework* fw, unsigned op) { return (fw->failMask.load(std::memory_order_relaxed) & op) != 0; }

// The framework behind an object, or null.
Framework* framework_of(Log4Qorp l4q);
// The framework the kernel loaded, for the test controls.
Framework* current();

}  // namespace l4q
