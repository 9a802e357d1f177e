// Test controls of the stand-in framework (log4qor_standin.h).
#include <stdio.h>
#include <string.h>

#include "l4q_internal.h"

using namespace l4q;

namespace {

// snprintf truncates to cap - 1 characters and terminates the result when cap is above 0.
void copy(char* dst, size_t cap, const std::string& s) { snprintf(dst, cap, "%s", s.c_str()); }

}  // namespace

extern "C" {

// Creates a RecordingAppender with the given name and adds it to the named logger.
VX_EXPORT VXStatus log4qortest_attach_recorder(const char* logger, const char* appender) {
    Framework* fw = current();
    if (!fw) return VXSTS_NOHANDLE;
    Text ln, an;
    // Null names and names that fail UTF-8 conversion are invalid.
    if (!logger || !appender || !from_utf8(logger, ln) || !from_utf8(appender, an)) return VXSTS_INVALID;
    Loggerp lg = fw->pub.GetLogger(&fw->pub, ln.data(), VXStrSize(ln.size()));
    static const VXChar cls[] = {'R', 'e', 'c', 'o', 'r', 'd', 'i', 'n', 'g', 'A', 'p', 'p', 'e', 'n', 'd', 'e', 'r'};
    // An appender is created only if the logger was found. A missing logger therefore also answers
    // VXSTS_INVALID.
    Log4QorAppenderp a = lg ? fw->pub.CreateAppender(&fw->pub, cls, VXStrSize(sizeof cls / sizeof cls[0]), an.data(),
                                                     VXStrSize(an.size()))
                            : nullptr;
    if (!a) return VXSTS_INVALID;
    // The status of AddAppender is returned, and the creation reference is dropped whatever that
    // status is.
    VXStatus st = lg->logSvcs->AddAppender(lg, a);
    drop_ref(a);  // the logger keeps it
    return st;
}

// Answers -1 when there is no framework, the name is null, or recorder_events finds no such
// recorder.
VX_EXPORT long log4qortest_event_count(const char* appender) {
    Framework* fw = current();
    std::vector<Recorded> ev;
    if (!fw || !appender || !recorder_events(fw, appender, &ev)) return -1;
    return long(ev.size());
}

// Answers -1 for the same cases as the count, and also for a null out or an index outside 0 to
// count - 1.
VX_EXPORT int log4qortest_event_get(const char* appender, long i, log4qortest_event* out) {
    Framework* fw = current();
    std::vector<Recorded> ev;
    if (!fw || !appender || !out || !recorder_events(fw, appender, &ev) || i < 0 || size_t(i) >= ev.size())
        return -1;
    const Recorded& r = ev[size_t(i)];
    // Zeroing first leaves every string terminated and every unlisted field at 0.
    memset(out, 0, sizeof *out);
    out->level = r.level;
    out->flags = r.flags;
    out->cei = r.cei;
    out->dc = r.dc;
    out->extra = r.extra;
    out->captured = r.captured;
    copy(out->logger, sizeof out->logger, r.logger);
    copy(out->file, sizeof out->file, r.file);
    copy(out->line, sizeof out->line, r.line);
    out->lineCount = long(r.lines.size());
    std::string text;
    // Lines are joined with '\n', so {"a", "b"} becomes "a\nb". The joined text is then truncated
    // to the size of out->text.
    for (size_t k = 0; k < r.lines.size(); ++k) text += (k ? "\n" : "") + r.lines[k];
    copy(out->text, sizeof out->text, text);
    copy(out->mdc, sizeof out->mdc, r.mdc);
    return 0;
}

// Does nothing when there is no framework.
VX_EXPORT void log4qortest_default_level(int level) {
    if (Framework* fw = current()) fw->defaultLevel.store(level);
}

// lastLevel is optional. The answer is -1 without a framework.
VX_EXPORT long log4qortest_enabled_asks(int* lastLevel) {
    Framework* fw = current();
    if (!fw) return -1;
    if (lastLevel) *lastLevel = fw->lastAsk.load();
    return fw->asks.load();
}

VX_EXPORT long log4qortest_appenders_live(void) {
    Framework* fw = current();
    if (!fw) return -1;
    // live is read under appMu.
    std::lock_guard<std::mutex> g(fw->appMu);
    return long(fw->live.size());
}

// Only the names in ops are accepted. Any other name, or null, answers VXSTS_INVALID.
VX_EXPORT VXStatus log4qortest_fail(const char* op, int on) {
    Framework* fw = current();
    if (!fw) return VXSTS_NOHANDLE;
    static const struct {
        const char* name;
        unsigned bit;
    } ops[] = {{"GetLogger", kFailGetLogger}, {"RenderV", kFailRenderV}, {"CaptureV", kFailCaptureV}};
    for (const auto& o : ops) {
        if (!op || strcmp(op, o.name) != 0) continue;
        // Atomic or/and change only this operation's bit.
        if (on)
            fw->failMask.fetch_or(o.bit);
        else
            fw->failMask.fetch_and(~o.bit);
        return VX_OK;
    }
    return VXSTS_INVALID;
}

VX_EXPORT VXStatus log4qortest_refuse_logger(const char* name, int on) {
    Framework* fw = current();
    if (!fw) return VXSTS_NOHANDLE;
    Text n;
    if (!name || !from_utf8(name, n)) return VXSTS_INVALID;
    std::lock_guard<std::mutex> g(fw->refuseMu);
    auto it = std::find(fw->refusedLoggers.begin(), fw->refusedLoggers.end(), n);
    // Turning a refusal on twice adds the name once, and turning it off for an absent name does
    // nothing, so repeated calls are harmless.
    if (on && it == fw->refusedLoggers.end()) fw->refusedLoggers.push_back(n);
    if (!on && it != fw->refusedLoggers.end()) fw->refusedLoggers.erase(it);
    return VX_OK;
}

VX_EXPORT long log4qortest_console_lines(const char* appender) {
    Framework* fw = current();
    // Answers -1 without a framework or with a null name.
    return fw && appender ? console_lines(fw, appender) : -1;
}

VX_EXPORT long log4qortest_log_events(void) {
    Framework* fw = current();
    return fw ? fw->logEvents.load() : -1;
}

// Clears recorders, counters, failure bits and refusals. Logger and appender configuration is left
// alone.
VX_EXPORT void log4qortest_reset(void) {
    Framework* fw = current();
    if (!fw) return;
    recorders_clear(fw);
    fw->defaultLevel.store(LL_Off);
    fw->asks.store(0);
    fw->lastAsk.store(LL_Null);
    fw->failMask.store(0);
    fw->logEvents.store(0);
    {
        std::lock_guard<std::mutex> g(fw->refuseMu);
        fw->refusedLoggers.clear();
    }
}

}  // extern "C"
