// Loggers of the stand-in framework: the dot hierarchy, levels, the logger
// services and the delivery of events to appenders.
#include <pthread.h>
#include <stdarg.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "l4q_internal.h"

namespace l4q {

namespace {

// Loggers are recognised by this exact destroy function in logger_of, so it must stay the only one
// stored in pub.hdr.destroy. Destroying a logger through its header does nothing.
VXStatus logger_destroy(void*) { return VX_OK; }  // loggers live with the framework

// An event may carry only a level from LL_AllOn to LL_Fatal. Other values, including those
// svc_set_level accepts beyond that range, are refused as event levels.
bool event_level(LoggerLevel level) { return int(level) >= LL_AllOn && int(level) <= LL_Fatal; }

// The chain's level compared with `level`; the controls' default stands in
// for a chain without any level.
bool enabled(LoggerRec* lg, LoggerLevel level) {
    if (!event_level(level)) return false;
    // The logger's own level wins. Otherwise the cached ancestorlevel is used, which
    // refresh_ancestor_levels keeps current. Example: root at WARN and "a" without a level gives
    // "a" an ancestorlevel of WARN, so an INFO event on "a" is off because WARN <= INFO fails.
    LoggerLevel own = load_level(lg->pub.level);
    if (own != LL_Null) return own <= level;
    LoggerLevel anc = load_level(lg->pub.ancestorlevel);
    if (anc != LL_Null) return anc <= level;
    // Reached only when no logger of the chain has a level. The test controls set this default.
    return lg->fw->defaultLevel.load(std::memory_order_relaxed) <= level;
}

// The logger owns its name in two encodings, and pub.hdr.name and pub.name point into them, so
// lg->utf8 and lg->name must not change afterwards.
LoggerRec* make_logger(Framework* fw, LoggerRec* parent, const Text& name) {
    auto* lg = new LoggerRec;
    lg->fw = fw;
    lg->parent = parent;
    lg->name = name;
    lg->utf8 = to_utf8(name.data(), name.size());
    lg->pub.hdr.eyecatcher = VX_EYECATCHER;
    lg->pub.hdr.name = lg->utf8.c_str();
    lg->pub.hdr.destroy = logger_destroy;
    lg->pub.logSvcs = &kLoggerServices;
    lg->pub.log4qor = &fw->pub;
    lg->pub.name = lg->name.c_str();
    lg->pub.nameL = VXStrSize(name.size());
    lg->pub.level = LL_Null;
    lg->pub.ancestorlevel = LL_Null;
    // A new child copies the nearest level above it at creation time. It then sees an existing
    // level without waiting for a refresh. Later changes reach it through the parent's children
    // list.
    if (parent) {
        LoggerLevel p = parent->pub.level;
        lg->pub.ancestorlevel = p != LL_Null ? p : parent->pub.ancestorlevel;
        parent->children.push_back(lg);
    }
    // Later lookups of this name find this record, so each name gets at most one logger.
    fw->loggers[name] = lg;
    return lg;
}

// Releases one rendered message or captured status the caller handed over.
void release(Framework* fw, VXZRenderedp r, VXZCapturedp c) {
    if (r) release_block(fw, r);
    if (c) release_block(fw, c);
}

// Packs the status with an empty argument list into a va_list, so the va_list-taking CaptureV stub
// can be called without format arguments.
VXZCapturedp capture_args(Framework* fw, VXStatus status, ...) {
    va_list ap;
    va_start(ap, status);
    VXZCapturedp c = fw->h->sk->skCommon.skzStubs.CaptureV(fw->h, fw->pool, status, ap);
    va_end(ap);
    return c;
}

int64_t now_micros() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // Wall-clock microseconds. Example: tv_sec 2 and tv_nsec 500000 give 2000000 + 500 = 2000500.
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// -------------------------------------------------------- logger services

VXBoolean svc_is_enabled(Loggerp logger, LoggerLevel level) {
    LoggerRec* lg = logger_of(logger);
    if (!lg) return VX_FALSE;
    // Counted only for a logger that logger_of accepts, before the answer. The test controls read
    // these counters.
    lg->fw->asks.fetch_add(1, std::memory_order_relaxed);
    lg->fw->lastAsk.store(level, std::memory_order_relaxed);
    return enabled(lg, level) ? VX_TRUE : VX_FALSE;
}

VXStatus svc_log_event(Loggerp logger, LoggerLevel level, VXFlags flags, Log4QorDCp dc, VXMemPtr extra,
                       const char* line, const char* file, NLScei cei, VXZRenderedp rendered,
                       VXZCapturedp captured) {
    LoggerRec* lg = logger_of(logger);
    // The message is taken over even for a logger that is not recognised. It is released through
    // the current framework, if there is one.
    if (!lg) {
        if (Framework* any = current()) release(any, rendered, captured);  // taken over all the same
        return VXSTS_INVALID;
    }
    Framework* fw = lg->fw;
    // Counted before validation, so refused and disabled calls count too.
    fw->logEvents.fetch_add(1, std::memory_order_relaxed);
    // Needs a valid event level and at least one form of the message.
    if (!event_level(level) || (!rendered && !captured)) {
        release(fw, rendered, captured);
        return VXSTS_INVALID;
    }
    // A disabled level is not an error. The message is still released.
    if (!enabled(lg, level)) {
        release(fw, rendered, captured);
        return VX_OK;
    }
    // A rendered message is preferred. Otherwise the captured status is rendered into lines here.
    // On failure only the captured block is left to release.
    VXZRenderedp msg = rendered ? rendered : render_captured(fw, captured);
    if (!msg) {
        release(fw, nullptr, captured);
        return VXSTS_NOMEM;
    }

    // The appenders are called without the lock, each held by a reference,
    // so that an appender may log or change the configuration itself.
    std::vector<Log4QorAppenderp> targets;
    {
        std::shared_lock<std::shared_mutex> g(fw->mu);
        // Walks from the logger towards the root. The first non-additive logger still contributes
        // its own appenders but ends the walk. Example: "a.b" non-additive with X, "a" with Y,
        // root with Z gives only X. An appender attached at two levels is called twice.
        for (LoggerRec* l = lg; l; l = l->parent) {
            for (Log4QorAppenderp a : l->appenders) {
                add_ref(a);
                targets.push_back(a);
            }
            if (!l->additive) break;
        }
    }
    LoggingEvent_S ev{};
    ev.logger = logger;
    ev.level = level;
    ev.flags = flags;
    ev.dc = dc;
    ev.extra = extra;
    ev.line = line;
    ev.file = file;
    ev.cei = cei;
    ev.msg = msg;
    ev.captured = captured;
    ev.timeStamp = now_micros();
    ev.threadId = uint64_t(pthread_self());
    // Each reference taken while collecting is dropped right after that appender's DoAppend.
    for (Log4QorAppenderp a : targets) {
        a->appSvcs->DoAppend(a, &ev);
        drop_ref(a);
    }
    // When both forms were given, msg is the caller's rendered block and captured is released as
    // well. Appenders must not keep either past DoAppend.
    release(fw, msg, captured);
    return VX_OK;
}

VXZRenderedp svc_render_v(Loggerp logger, VXLocaleh locale, const VXChar* fmt, VXStrSize fmtL,
                          va_list args) {
    LoggerRec* lg = logger_of(logger);
    // The kFailRenderV test switch makes this answer null as if rendering failed.
    if (!lg || !fmt || failing(lg->fw, kFailRenderV)) return nullptr;
    Framework* fw = lg->fw;
    VXZFmtInfo_S info{locale, 0, 0};
    VXZRenderedp r = fw->h->sk->skCommon.skzStubs.RenderFmtV(fw->h, &info, fw->pool, fmt, fmtL, args);
    // The rendered text is cut into one line per '\n' before it is returned.
    return r ? split_lines(fw, r) : nullptr;
}

VXZCapturedp svc_capture_v(Loggerp logger, VXStatus status, va_list args) {
    LoggerRec* lg = logger_of(logger);
    // Answers a captured block from the framework's pool, or null when the kFailCaptureV test
    // switch is on.
    if (!lg || failing(lg->fw, kFailCaptureV)) return nullptr;
    return lg->fw->h->sk->skCommon.skzStubs.CaptureV(lg->fw->h, lg->fw->pool, status, args);
}

VXZRenderedp svc_render_status_raw(Loggerp logger, VXStatus status) {
    LoggerRec* lg = logger_of(logger);
    if (!lg) return nullptr;
    // Captures the status with no arguments, renders it, then frees the capture. Only the rendered
    // block goes to the caller.
    VXZCapturedp c = capture_args(lg->fw, status);
    if (!c) return nullptr;
    VXZRenderedp r = render_captured(lg->fw, c);
    release_block(lg->fw, c);
    return r;
}

VXStatus svc_set_level(Loggerp logger, LoggerLevel level) {
    LoggerRec* lg = logger_of(logger);
    // LL_Null is accepted and clears the logger's own level, so it inherits again. The exclusive
    // lock covers the walk over the children lists.
    if (!lg || int(level) < LL_Null || int(level) > LL_Off) return VXSTS_INVALID;
    std::unique_lock<std::shared_mutex> g(lg->fw->mu);
    set_level_locked(lg, level);
    return VX_OK;
}

LoggerLevel svc_effective_level(Loggerp logger) {
    LoggerRec* lg = logger_of(logger);
    if (!lg) return LL_Null;
    LoggerLevel own = load_level(lg->pub.level);
    // Unlike enabled, this never falls back to the framework's default. It answers LL_Null when no
    // logger of the chain has a level.
    return own != LL_Null ? own : load_level(lg->pub.ancestorlevel);
}

Loggerp svc_parent(Loggerp logger) {
    LoggerRec* lg = logger_of(logger);
    // The root has no parent and answers null.
    return lg && lg->parent ? &lg->parent->pub : nullptr;
}

VXStatus svc_add_appender(Loggerp logger, Log4QorAppenderp app) {
    LoggerRec* lg = logger_of(logger);
    // Only appenders that is_ours accepts can be attached. Attaching one twice is a successful
    // no-op.
    if (!lg || !is_ours(app)) return VXSTS_INVALID;
    std::unique_lock<std::shared_mutex> g(lg->fw->mu);
    return add_appender_locked(lg, app);
}

VXStatus svc_remove_appender(Loggerp logger, Log4QorAppenderp app) {
    LoggerRec* lg = logger_of(logger);
    if (!lg || !app) return VXSTS_INVALID;
    {
        std::unique_lock<std::shared_mutex> g(lg->fw->mu);
        auto& v = lg->appenders;
        auto it = std::find(v.begin(), v.end(), app);
        // An appender not attached to this logger is refused.
        if (it == v.end()) return VXSTS_INVALID;
        v.erase(it);
    }
    drop_ref(app);  // outside the lock: it may be the last reference
    return VX_OK;
}

VXStatus svc_remove_all(Loggerp logger) {
    LoggerRec* lg = logger_of(logger);
    if (!lg) return VXSTS_INVALID;
    // The references are collected under the lock and dropped after it, as in svc_remove_appender.
    std::vector<Log4QorAppenderp> drop;
    {
        std::unique_lock<std::shared_mutex> g(lg->fw->mu);
        remove_all_locked(lg, drop);
    }
    for (Log4QorAppenderp a : drop) drop_ref(a);
    return VX_OK;
}

Log4QorAppenderp svc_get_appender(Loggerp logger, const VXChar* name, VXStrSize nameL) {
    LoggerRec* lg = logger_of(logger);
    // Matching is exact and case-sensitive over nameL code units. The first attached appender that
    // matches is answered, without taking a reference.
    if (!lg || !name || nameL < 0) return nullptr;
    std::shared_lock<std::shared_mutex> g(lg->fw->mu);
    for (Log4QorAppenderp a : lg->appenders)
        if (a->nameL == nameL && memcmp(a->name, name, size_t(nameL) * sizeof(VXChar)) == 0) return a;
    return nullptr;
}

VXTrackh svc_get_all_appenders(Loggerp logger) {
    LoggerRec* lg = logger_of(logger);
    if (!lg) return nullptr;
    VXHndlp h = lg->fw->h;
    VXTrackCreateParms_S parms{VXRA_Default, 0, 1, 0};
    // The track is made before the lock is taken. If any insertion fails, the whole track is
    // destroyed and null is answered.
    VXTrackh t = h->trackCreate(h, &parms, nullptr, "log4qor logger appenders");
    if (!t) return nullptr;
    std::shared_lock<std::shared_mutex> g(lg->fw->mu);
    for (Log4QorAppenderp a : lg->appenders) {
        VXStatus st = VX_OK;
        if (!t->insert(t, 0, nullptr, a, nullptr, nullptr, 0, &st)) {
            VX_DESTROY(t);
            return nullptr;
        }
    }
    return t;
}

VXStatus svc_set_additivity(Loggerp logger, VXBoolean additive) {
    LoggerRec* lg = logger_of(logger);
    if (!lg) return VXSTS_INVALID;
    std::unique_lock<std::shared_mutex> g(lg->fw->mu);
    // Any nonzero value counts as true.
    lg->additive = additive != 0;
    return VX_OK;
}

VXBoolean svc_get_additivity(Loggerp logger) {
    LoggerRec* lg = logger_of(logger);
    if (!lg) return VX_FALSE;
    std::shared_lock<std::shared_mutex> g(lg->fw->mu);
    return lg->additive ? VX_TRUE : VX_FALSE;
}

}  // namespace

// Entries are positional, so their order must follow the fields of LoggerServices_S.
const LoggerServices_S kLoggerServices = {
    svc_is_enabled,        svc_log_event,       svc_render_v,        svc_capture_v,
    svc_render_status_raw, svc_set_level,       svc_effective_level, svc_parent,
    svc_add_appender,      svc_remove_appender, svc_remove_all,      svc_get_appender,
    svc_get_all_appenders, svc_set_additivity,  svc_get_additivity,
};

LoggerRec* logger_of(Loggerp logger) {
    // Two checks guard the cast. The destroy pointer is set only by make_logger, and the magic
    // must match. The cast relies on pub being the start of LoggerRec.
    if (!logger || logger->hdr.destroy != logger_destroy) return nullptr;
    LoggerRec* lg = reinterpret_cast<LoggerRec*>(logger);
    return lg->magic == kLoggerMagic ? lg : nullptr;
}

LoggerRec* logger_get_locked(Framework* fw, const Text& name) {
    auto it = fw->loggers.find(name);
    if (it != fw->loggers.end()) return it->second;
    // the parent first: "a.b.c" also makes "a" and "a.b"
    size_t dot = name.rfind('.');
    LoggerRec* parent = dot == Text::npos ? fw->root : logger_get_locked(fw, name.substr(0, dot));
    return make_logger(fw, parent, name);
}

// The root has the empty name, so looking up "" finds it.
LoggerRec* root_make(Framework* fw) { return make_logger(fw, nullptr, Text()); }

void refresh_ancestor_levels(LoggerRec* lg) {
    LoggerLevel own = lg->pub.level;
    // Children inherit this logger's own level or, without one, what it inherited itself. Example:
    // root WARN, "a" none, "a.b" DEBUG gives "a" and "a.b" an ancestorlevel of WARN, while "a.b.c"
    // gets DEBUG.
    LoggerLevel pass = own != LL_Null ? own : lg->pub.ancestorlevel;
    for (LoggerRec* c : lg->children) {
        store_level(c->pub.ancestorlevel, pass);
        refresh_ancestor_levels(c);
    }
}

void set_level_locked(LoggerRec* lg, LoggerLevel level) {
    // The level is stored first so that the recursive refresh passes the new value down the whole
    // subtree.
    store_level(lg->pub.level, level);
    refresh_ancestor_levels(lg);
}

void remove_all_locked(LoggerRec* lg, std::vector<Log4QorAppenderp>& drop) {
    // The references move to the caller, which drops them outside the lock. Entries already in
    // drop are kept.
    drop.insert(drop.end(), lg->appenders.begin(), lg->appenders.end());
    lg->appenders.clear();
}

VXStatus add_appender_locked(LoggerRec* lg, Log4QorAppenderp app) {
    for (Log4QorAppenderp a : lg->appenders)
        if (a == app) return VX_OK;
    // A reference is taken only when the appender is newly attached.
    add_ref(app);
    lg->appenders.push_back(app);
    return VX_OK;
}

// ------------------------------------------------------------ messages

void release_block(Framework* fw, void* block) { fw->h->vxmGenericRlse(block); }

VXZRenderedp render_captured(Framework* fw, VXZCapturedp captured) {
    // No format information is passed, and the result is split into lines like any other
    // rendering.
    VXZRenderedp r = fw->h->sk->skCommon.skzStubs.Render(fw->h, nullptr, fw->pool, captured);
    return r ? split_lines(fw, r) : nullptr;
}

// Takes over r. Example: "ab\ncd\n" has total 6 and n 5, so count is 2 with lines "ab" and "cd". A
// single line without a final '\n', including empty text, is answered as r itself. "\n" gives one
// empty line in a new block.
VXZRenderedp split_lines(Framework* fw, VXZRenderedp r) {
    size_t total = size_t(r->textL);
    const VXChar* t = r->text;
    size_t n = total;
    if (n && t[n - 1] == '\n') --n;  // a final '\n' adds no empty line
    size_t count = 1;
    for (size_t i = 0; i < n; ++i)
        if (t[i] == '\n') ++count;
    if (count == 1 && n == total) return r;

    // one block, as the kernel's renderings are: record, lines, text
    size_t bytes = sizeof(VXZRendered_S) + count * sizeof(VXZRenderedLine_S) + (total + 1) * sizeof(VXChar);
    auto* out = static_cast<VXZRendered_S*>(fw->pool->memAlloc(fw->pool, bytes, 0));
    // On failure the original rendering is freed too, since it was taken over.
    if (!out) {
        release_block(fw, r);
        return nullptr;
    }
    out->lines = reinterpret_cast<VXZRenderedLine_S*>(out + 1);
    out->text = reinterpret_cast<VXChar*>(out->lines + count);
    out->textL = VXStrSize(total);
    memcpy(out->text, t, total * sizeof(VXChar));
    out->text[total] = 0;
    out->lineCount = VXStrSize(count);
    size_t start = 0, k = 0;
    // The extra pass at i == n closes the last line. The final '\n' stays in text but in no line.
    for (size_t i = 0; i <= n; ++i) {
        if (i < n && t[i] != '\n') continue;
        out->lines[k].text = out->text + start;
        out->lines[k].textL = VXStrSize(i - start);
        ++k;
        start = i + 1;
    }
    release_block(fw, r);
    return out;
}

}  // namespace l4q
