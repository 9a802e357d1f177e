// Configuration of the stand-in framework from its line format (see
// log4qor_standin.h): the whole text is checked and its appenders made
// before anything changes, so a faulty configuration changes nothing.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "l4q_internal.h"

namespace l4q {

namespace {

struct LoggerPlan {
    Text name;
    LoggerLevel level = LL_Null;
    std::vector<std::string> apps;
    long line = 0;
};

struct AppPlan {
    std::string cls;
    std::vector<std::pair<std::string, std::string>> opts;
    long line = 0;  // where it was first named
};

struct Plan {
    std::vector<LoggerPlan> loggers;
    std::map<std::string, AppPlan> apps;
    std::map<Text, bool> additivity;
};

struct Faults {
    VXJnlh jnl = nullptr;
    bool any = false;
    void add(long line, const std::string& what) {
        any = true;
        jnl_write(jnl, VXSeverityError, U"Logging configuration, line %lld: %hs", (long long)line, what.c_str());
    }
};

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

bool starts_with(const std::string& s, const char* p) { return s.compare(0, strlen(p), p) == 0; }

// A logger name of the text; false (with a fault) when it names none.
bool logger_name(const std::string& s, long line, Faults& f, Text* out) {
    if (s.empty() || !from_utf8(s, *out) || !valid_logger_name(out->data(), out->size())) {
        f.add(line, "'" + s + "' is not a logger name");
        return false;
    }
    return true;
}

void parse_logger(Plan& p, const Text& name, const std::string& value, long line, Faults& f) {
    for (const LoggerPlan& l : p.loggers) {
        if (l.name == name) {
            f.add(line, "the logger is configured twice");
            return;
        }
    }
    LoggerPlan lp;
    lp.name = name;
    lp.line = line;
    size_t start = 0;
    bool first = true;
    for (;;) {
        size_t comma = value.find(',', start);
        std::string item = trim(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (first) {
            if (!level_from_word(item, &lp.level)) {
                f.add(line, "'" + item + "' is not a level");
                return;
            }
            first = false;
        } else if (!item.empty()) {
            lp.apps.push_back(item);
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    p.loggers.push_back(std::move(lp));
}

void parse_line(Plan& p, const std::string& raw, long line, Faults& f) {
    std::string s = trim(raw);
    if (s.empty() || s[0] == '#') return;
    size_t eq = s.find('=');
    if (eq == std::string::npos) {
        f.add(line, "the line has no '='");
        return;
    }
    std::string key = trim(s.substr(0, eq)), value = trim(s.substr(eq + 1));
    Text name;
    if (key == "root") {
        parse_logger(p, Text(), value, line, f);
    } else if (starts_with(key, "logger.")) {
        if (logger_name(key.substr(7), line, f, &name)) parse_logger(p, name, value, line, f);
    } else if (starts_with(key, "additivity.")) {
        if (!logger_name(key.substr(11), line, f, &name)) return;
        if (strcasecmp(value.c_str(), "true") == 0)
            p.additivity[name] = true;
        else if (strcasecmp(value.c_str(), "false") == 0)
            p.additivity[name] = false;
        else
            f.add(line, "additivity is true or false");
    } else if (starts_with(key, "appender.")) {
        std::string rest = key.substr(9);
        size_t dot = rest.find('.');
        std::string app = rest.substr(0, dot);
        if (app.empty()) {
            f.add(line, "the appender has no name");
            return;
        }
        AppPlan& a = p.apps[app];
        if (!a.line) a.line = line;
        if (dot == std::string::npos) {
            if (!a.cls.empty())
                f.add(line, "appender " + app + " is defined twice");
            else if (value.empty())
                f.add(line, "appender " + app + " has no class");
            else
                a.cls = value;
        } else if (dot + 1 == rest.size()) {
            f.add(line, "the option has no name");
        } else {
            a.opts.emplace_back(rest.substr(dot + 1), value);
        }
    } else {
        f.add(line, "'" + key + "' is not a key of the configuration");
    }
}

void check_references(const Plan& p, Faults& f) {
    for (const auto& a : p.apps)
        if (a.second.cls.empty()) f.add(a.second.line, "appender " + a.first + " is not defined");
    for (const LoggerPlan& l : p.loggers)
        for (const std::string& n : l.apps)
            if (!p.apps.count(n)) f.add(l.line, "appender " + n + " is not defined");
}

// Makes, sets and activates the appenders of the plan; on a fault, releases
// those made and answers false.
bool make_appenders(Framework* fw, const Plan& p, Faults& f, std::map<std::string, Log4QorAppenderp>& made) {
    for (const auto& e : p.apps) {
        Text cls, name;
        from_utf8(e.second.cls, cls);
        from_utf8(e.first, name);
        Log4QorAppenderp a = fw->pub.CreateAppender(&fw->pub, cls.data(), VXStrSize(cls.size()), name.data(),
                                                    VXStrSize(name.size()));
        if (!a) {
            f.add(e.second.line, "appender class " + e.second.cls + " is not known");
            break;
        }
        made[e.first] = a;
        bool ok = true;
        for (const auto& o : e.second.opts) {
            Text on, ov;
            from_utf8(o.first, on);
            from_utf8(o.second, ov);
            if (a->appSvcs->SetOption(a, on.data(), VXStrSize(on.size()), ov.data(), VXStrSize(ov.size())) != VX_OK) {
                f.add(e.second.line, "appender " + e.first + " refuses option " + o.first + "=" + o.second);
                ok = false;
                break;
            }
        }
        if (ok && a->appSvcs->ActivateOptions(a) != VX_OK) {
            f.add(e.second.line, "appender " + e.first + " cannot be activated");
            ok = false;
        }
        if (!ok) break;
    }
    if (!f.any) return true;
    for (auto& m : made) drop_ref(m.second);
    made.clear();
    return false;
}

void apply(Framework* fw, const Plan& p, std::map<std::string, Log4QorAppenderp>& made) {
    std::vector<Log4QorAppenderp> drop;
    {
        std::unique_lock<std::shared_mutex> g(fw->mu);
        fw->state.store(L4Q_Configuring);
        for (const LoggerPlan& l : p.loggers) {
            LoggerRec* lg = l.name.empty() ? fw->root : logger_get_locked(fw, l.name);
            store_level(lg->pub.level, l.level);
            remove_all_locked(lg, drop);
            for (const std::string& n : l.apps) add_appender_locked(lg, made[n]);
        }
        for (const auto& a : p.additivity) logger_get_locked(fw, a.first)->additive = a.second;
        refresh_ancestor_levels(fw->root);
        fw->state.store(L4Q_Configured);
    }
    for (Log4QorAppenderp a : drop) drop_ref(a);
    for (auto& m : made) drop_ref(m.second);  // the loggers hold what they use
}

VXStatus read_file(const std::string& path, std::string* out, Faults& f) {
    FILE* fp = fopen(path.c_str(), "rb");
    if (!fp) {
        f.any = true;
        jnl_write(f.jnl, VXSeverityError, U"Logging configuration %hs cannot be read: %hs", path.c_str(), strerror(errno));
        return VXSTS_SYSCALL;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) out->append(buf, n);
    bool bad = ferror(fp) != 0;
    int err = errno;
    fclose(fp);
    if (bad) {
        f.any = true;
        jnl_write(f.jnl, VXSeverityError, U"Logging configuration %hs cannot be read: %hs", path.c_str(), strerror(err));
        return VXSTS_SYSCALL;
    }
    return VX_OK;
}

}  // namespace

VXStatus configure(Framework* fw, const Log4QorConfig_S* cfg) {
    if (!cfg) return VXSTS_INVALID;
    if (cfg->cfgElement) return VXSTS_UNSUPPORTED;
    bool path = cfg->cfgPath && cfg->cfgPathL > 0;
    bool text = cfg->cfgText != nullptr;
    if (path == text || cfg->cfgPathL < 0 || cfg->cfgTextL < 0) return VXSTS_INVALID;

    std::lock_guard<std::mutex> one(fw->cfgMu);
    Faults f;
    f.jnl = cfg->jnl;
    std::string src;
    if (path) {
        VXStatus st = read_file(to_utf8(cfg->cfgPath, size_t(cfg->cfgPathL)), &src, f);
        if (st) return st;
    } else {
        src = to_utf8(cfg->cfgText, size_t(cfg->cfgTextL));
    }

    Plan p;
    long line = 0;
    size_t start = 0;
    while (start <= src.size()) {
        size_t nl = src.find('\n', start);
        if (nl == std::string::npos) nl = src.size();
        parse_line(p, src.substr(start, nl - start), ++line, f);
        start = nl + 1;
    }
    check_references(p, f);
    std::map<std::string, Log4QorAppenderp> made;
    if (f.any || !make_appenders(fw, p, f, made)) return VXSTS_INVALID;
    apply(fw, p, made);
    return VX_OK;
}

}  // namespace l4q
