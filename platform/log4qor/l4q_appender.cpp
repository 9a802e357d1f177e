// The stand-in framework's own appender classes: one that writes through the
// kernel's journal and one that records events for tests.
#include <errno.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "l4q_internal.h"

namespace l4q {

// A null journal drops the message; fmt is handed to messageToJnl as kernel text together with the
// caller's arguments.
void jnl_write(VXJnlh jnl, VXSeverity sev, const char32_t* fmt, ...) {
    if (!jnl) return;
    va_list ap;
    va_start(ap, fmt);
    jnl->messageToJnl(jnl, sev, reinterpret_cast<const VXChar*>(fmt), 0, ap);
    va_end(ap);
}

namespace {

struct AppClass;

// pub must stay the first member: R casts a Log4QorAppenderp straight to its record. name and utf8
// back the pointers stored in pub, so they must outlive it. mu also guards countOnly.
struct AppRec {
    Log4QorAppender_S pub{};  // first: a Log4QorAppenderp is its record
    Log4QorAppPriv_S priv;
    const AppClass* cls = nullptr;
    Text name;
    std::string utf8;
    std::mutex mu;  // layout, events, mdcKeys
    Log4QorLayoutp layout = nullptr;
    std::vector<Recorded> events;
    std::vector<Text> mdcKeys;  // MDC values a recording appender keeps
    bool countOnly = false;     // a console appender that only counts
    std::atomic<long> lines{0}; // lines a console appender wrote or counted
};

// name is matched exactly against the class text in appender_create; append does that class's
// output for one event.
struct AppClass {
    const char* name;
    void (*append)(AppRec* app, LoggingEventp ev);
};

inline AppRec* R(Log4QorAppenderp a) { return reinterpret_cast<AppRec*>(a); }

// An empty text when logger_of does not know the event's logger.
const char* logger_name(LoggingEventp ev) {
    LoggerRec* lg = logger_of(ev->logger);
    return lg ? lg->utf8.c_str() : "";
}

// Fatal and Error both map to the journal's error severity; levels below Info reach the journal
// with no severity.
VXSeverity severity_of(LoggerLevel level) {
    switch (level) {
        case LL_Fatal:
        case LL_Error: return VXSeverityError;
        case LL_Warn: return VXSeverityWarning;
        case LL_Info: return VXSeverityNote;
        default: return VXSeverityNone;
    }
}

// One journal message per rendered line, as "LEVEL name - text", with an unnamed logger shown as
// "root"; a null line text is replaced by an empty one so %.*s never reads a null pointer.
void journal_append(AppRec* app, LoggingEventp ev) {
    VXJnlh jnl = app->priv.fw->h->vxjnl;
    const VXZRendered_S* m = ev->msg;
    if (!jnl || !m) return;
    const char* name = logger_name(ev);
    if (!*name) name = "root";
    static const VXChar empty[1] = {0};
    for (VXStrSize i = 0; i < m->lineCount; ++i) {
        const VXZRenderedLine_S& l = m->lines[i];
        jnl_write(jnl, severity_of(ev->level), U"%hs %hs - %.*s", LoggerLevelWord(ev->level), name,
                  int(l.textL), l.text ? l.text : empty);
    }
}

// The keys are copied under mu and the lock is dropped before the context lookups. The event's own
// context is used, else the thread's; keys user and job with values a and 7 give "user=a;job=7".
void record_append(AppRec* app, LoggingEventp ev) {
    Recorded r{};
    std::vector<Text> keys;
    {
        std::lock_guard<std::mutex> g(app->mu);
        keys = app->mdcKeys;
    }
    Log4QorDCp dc = ev->dc ? ev->dc : thread_dc(app->priv.fw, false);
    for (const Text& k : keys) {
        if (!r.mdc.empty()) r.mdc += ";";
        Text v = dc_value(dc, k);
        r.mdc += to_utf8(k.data(), k.size()) + "=" + to_utf8(v.data(), v.size());
    }
    r.level = ev->level;
    r.flags = ev->flags;
    r.cei = ev->cei;
    r.dc = ev->dc;
    r.extra = ev->extra;
    r.captured = ev->captured ? ev->captured->status : 0;
    r.logger = logger_name(ev);
    r.file = ev->file ? ev->file : "";
    r.line = ev->line ? ev->line : "";
    if (ev->msg)
        for (VXStrSize i = 0; i < ev->msg->lineCount; ++i)
            r.lines.push_back(to_utf8(ev->msg->lines[i].text, size_t(ev->msg->lines[i].textL)));
    // Only the push needs mu; the record was built outside it.
    std::lock_guard<std::mutex> g(app->mu);
    app->events.push_back(std::move(r));
}

// Whole lines on standard output, one write each, so that lines of
// several threads (or processes on one pipe) never interleave.
void console_append(AppRec* app, LoggingEventp ev) {
    // One lock for every console appender in the process, so their lines never mix.
    static std::mutex out;
    const VXZRendered_S* m = ev->msg;
    if (!m) return;
    // Settings are read under mu and used after it is dropped, so a slow write never holds the
    // appender's lock.
    bool countOnly, laidOut;
    {
        std::lock_guard<std::mutex> g(app->mu);
        countOnly = app->countOnly;
        laidOut = app->layout != nullptr;
    }
    if (countOnly) {
        app->lines.fetch_add(long(m->lineCount));
        return;
    }
    const char* name = logger_name(ev);
    if (!*name) name = "root";
    for (VXStrSize i = 0; i < m->lineCount; ++i) {
        const VXZRenderedLine_S& l = m->lines[i];
        // A negative line length is treated as empty.
        std::string text = to_utf8(l.text, size_t(l.textL > 0 ? l.textL : 0));
        // without a layout a line shows as the journal appender's do
        std::string line = laidOut ? text : std::string(LoggerLevelWord(ev->level)) + " " + name + " - " + text;
        line += '\n';
        std::lock_guard<std::mutex> g(out);
        const char* p = line.data();
        size_t left = line.size();
        // Retries after EINTR, continues after a partial write and stops on an error or a zero
        // write; the line is counted even when it was not fully written.
        while (left) {
            ssize_t w = write(1, p, left);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            p += w;
            left -= size_t(w);
        }
        app->lines.fetch_add(1);
    }
}

const AppClass kJournal = {"JournalAppender", journal_append};
const AppClass kRecording = {"RecordingAppender", record_append};
const AppClass kConsole = {"ConsoleAppender", console_append};
const AppClass* const kClasses[] = {&kJournal, &kRecording, &kConsole};

// Unit-by-unit comparison with ASCII, case-sensitive, so class names must match exactly.
bool same(const Text& t, const char* ascii) {
    size_t n = strlen(ascii);
    if (t.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (t[i] != VXChar(static_cast<unsigned char>(ascii[i]))) return false;
    return true;
}

// -------------------------------------------------------- appender services

VXStatus app_activate(Log4QorAppenderp a) { return is_ours(a) ? VX_OK : VXSTS_INVALID; }

// "mdc" applies only to recording appenders and "count" only to console ones; on any other class
// they fall through to the threshold test and answer VXSTS_UNSUPPORTED. Option names compare
// case-insensitively.
VXStatus app_set_option(Log4QorAppenderp a, const VXChar* name, VXStrSize nameL, const VXChar* value,
                        VXStrSize valueL) {
    if (!is_ours(a) || !name || nameL <= 0 || valueL < 0 || (valueL > 0 && !value)) return VXSTS_INVALID;
    std::string n = to_utf8(name, size_t(nameL));
    if (strcasecmp(n.c_str(), "mdc") == 0 && R(a)->cls == &kRecording) {
        std::vector<Text> keys;
        // With valueL 0 a null value is allowed, so name stands in as a non-null pointer for an
        // empty text.
        Text v(value ? value : name, size_t(valueL)), k;
        // Runs one past the end so the last key is flushed; empty items are dropped, so "a,,b,"
        // gives the keys a and b.
        for (size_t i = 0; i <= v.size(); ++i) {
            if (i < v.size() && v[i] != ',') {
                k.push_back(v[i]);
                continue;
            }
            if (!k.empty()) keys.push_back(k);
            k.clear();
        }
        std::lock_guard<std::mutex> g(R(a)->mu);
        R(a)->mdcKeys = keys;
        return VX_OK;
    }
    if (strcasecmp(n.c_str(), "count") == 0 && R(a)->cls == &kConsole) {
        std::string v = to_utf8(value, size_t(valueL));
        bool on = strcasecmp(v.c_str(), "true") == 0;
        if (!on && strcasecmp(v.c_str(), "false") != 0) return VXSTS_INVALID;
        std::lock_guard<std::mutex> g(R(a)->mu);
        R(a)->countOnly = on;
        return VX_OK;
    }
    if (strcasecmp(n.c_str(), "threshold") != 0) return VXSTS_UNSUPPORTED;
    LoggerLevel l;
    if (!level_from_word(to_utf8(value, size_t(valueL)), &l)) return VXSTS_INVALID;
    store_level(a->threshold, l);
    return VX_OK;
}

// The layout is taken over even on failure. The old one is destroyed after mu is released, and not
// when the same layout is set again.
VXStatus app_set_layout(Log4QorAppenderp a, Log4QorLayoutp layout) {
    if (!is_ours(a)) {
        if (layout) VX_DESTROY(layout);
        return VXSTS_INVALID;
    }
    Log4QorLayoutp old;
    {
        std::lock_guard<std::mutex> g(R(a)->mu);
        old = R(a)->layout;
        R(a)->layout = layout;
    }
    if (old && old != layout) VX_DESTROY(old);
    return VX_OK;
}

Log4QorLayoutp app_get_layout(Log4QorAppenderp a) {
    if (!is_ours(a)) return nullptr;
    std::lock_guard<std::mutex> g(R(a)->mu);
    return R(a)->layout;
}

// LL_Null means no threshold; otherwise events below it are dropped. event_for runs under mu
// because it reads the layout; any block it formats is released after the class's append.
void app_do_append(Log4QorAppenderp a, LoggingEventp ev) {
    if (!is_ours(a) || !ev) return;
    LoggerLevel th = load_level(a->threshold);
    if (th != LL_Null && ev->level < th) return;
    Framework* fw = R(a)->priv.fw;
    LoggingEvent_S copy;
    VXZRenderedp formatted = nullptr;
    LoggingEventp use;
    {
        std::lock_guard<std::mutex> g(R(a)->mu);
        use = event_for(fw, R(a)->layout, ev, &copy, &formatted);
    }
    if (use) R(a)->cls->append(R(a), use);
    if (formatted) release_block(fw, formatted);
}

// The filter is destroyed in every case, since this appender keeps none.
VXStatus app_add_filter(Log4QorAppenderp, Log4QorFilterp filter) {
    if (filter) VX_DESTROY(filter);  // taken over, although it cannot be kept
    return VXSTS_UNSUPPORTED;
}

VXStatus app_set_xml_option(Log4QorAppenderp, XMLNodeElementp) { return VXSTS_UNSUPPORTED; }
VXStatus app_no_filters(Log4QorAppenderp a) { return is_ours(a) ? VX_OK : VXSTS_INVALID; }
VXStatus app_close(Log4QorAppenderp a) { return is_ours(a) ? VX_OK : VXSTS_INVALID; }

VXStatus app_add_ref(Log4QorAppenderp a) {
    if (!is_ours(a)) return VXSTS_INVALID;
    add_ref(a);
    return VX_OK;
}

// A positional initializer: the order must follow the fields of Log4QorAppenderServices_S.
const Log4QorAppenderServices_S kAppServices = {
    app_activate,  app_set_option, app_set_xml_option, app_set_layout, app_get_layout,
    app_do_append, app_add_filter, app_no_filters,     app_close,      app_add_ref,
};

// Removing the record from live under appMu first means the lookups below, which hold appMu, never
// see a record being freed; it may already be gone from live when appenders_release_all took it
// out.
void app_release(Log4QorAppenderp a) {
    AppRec* rec = R(a);
    Framework* fw = rec->priv.fw;
    {
        std::lock_guard<std::mutex> g(fw->appMu);
        auto it = std::find(fw->live.begin(), fw->live.end(), a);
        if (it != fw->live.end()) fw->live.erase(it);
    }
    if (rec->layout) VX_DESTROY(rec->layout);
    rec->priv.magic = 0;
    delete rec;
}

// The generic destroy: one reference less.
VXStatus app_destroy(void* obj) {
    // Only the caller that drops the last reference runs the release.
    auto* a = static_cast<Log4QorAppenderp>(obj);
    if (!is_ours(a)) return VXSTS_INVALID;
    if (a->priv->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) a->priv->release(a);
    return VX_OK;
}

}  // namespace

// Unknown class names give null. The record starts with one reference and is listed in live before
// it is returned.
Log4QorAppenderp appender_create(Framework* fw, const Text& cls, const Text& name) {
    const AppClass* c = nullptr;
    for (const AppClass* k : kClasses)
        if (same(cls, k->name)) c = k;
    if (!c) return nullptr;
    auto* rec = new AppRec;
    rec->cls = c;
    rec->name = name;
    rec->utf8 = to_utf8(name.data(), name.size());
    rec->priv.magic = kAppenderMagic;
    rec->priv.refs.store(1);
    rec->priv.fw = fw;
    rec->priv.release = app_release;
    Log4QorAppender_S& p = rec->pub;
    p.hdr.eyecatcher = VX_EYECATCHER;
    p.hdr.name = rec->utf8.c_str();
    p.hdr.destroy = app_destroy;
    p.appSvcs = &kAppServices;
    p.log4qor = &fw->pub;
    p.appExt = nullptr;
    p.name = rec->name.c_str();
    p.nameL = VXStrSize(name.size());
    p.threshold = LL_Null;
    p.priv = &rec->priv;
    std::lock_guard<std::mutex> g(fw->appMu);
    fw->live.push_back(&rec->pub);
    return &rec->pub;
}

// Searches newest first, so when several recorders share a name the last created one answers; its
// events are copied under its own lock.
bool recorder_events(Framework* fw, const std::string& name, std::vector<Recorded>* out) {
    std::lock_guard<std::mutex> g(fw->appMu);  // a release waits for it before freeing
    for (auto it = fw->live.rbegin(); it != fw->live.rend(); ++it) {
        if ((*it)->appExt) continue;  // an extension's skeleton, not one of ours
        AppRec* rec = R(*it);
        if (rec->cls != &kRecording || rec->utf8 != name) continue;
        std::lock_guard<std::mutex> r(rec->mu);
        *out = rec->events;
        return true;
    }
    return false;
}

// -1 when no console appender has that name.
long console_lines(Framework* fw, const std::string& name) {
    std::lock_guard<std::mutex> g(fw->appMu);
    for (auto it = fw->live.rbegin(); it != fw->live.rend(); ++it) {
        if ((*it)->appExt) continue;
        AppRec* rec = R(*it);
        if (rec->cls == &kConsole && rec->utf8 == name) return rec->lines.load();
    }
    return -1;
}

// Only the events are cleared; MDC keys and thresholds stay.
void recorders_clear(Framework* fw) {
    std::lock_guard<std::mutex> g(fw->appMu);
    for (Log4QorAppenderp a : fw->live) {
        if (a->appExt) continue;  // an extension's skeleton, not one of ours
        std::lock_guard<std::mutex> r(R(a)->mu);
        R(a)->events.clear();
    }
}

void appenders_release_all(Framework* fw) {
    // References their holders never dropped: the framework ends, so do
    // they, one at a time, so that one another thread releases meanwhile
    // (its last reference dropped after an append) is never taken twice.
    // An extension's appenders go first: they may run threads that still
    // log through the framework's own appenders.
    for (;;) {
        Log4QorAppenderp a;
        {
            std::lock_guard<std::mutex> g(fw->appMu);
            if (fw->live.empty()) return;
            // An extension's appender is taken first, else the oldest one; it leaves live under
            // the lock.
            auto it = std::find_if(fw->live.begin(), fw->live.end(), [](Log4QorAppenderp x) { return x->appExt; });
            if (it == fw->live.end()) it = fw->live.begin();
            a = *it;
            fw->live.erase(it);
        }
        // app_release takes appMu itself, so it is called only after the lock is dropped.
        a->priv->release(a);
    }
}

}  // namespace l4q
