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

// One logger's configuration before it is applied. An empty name stands for the root logger,
// because both parsers pass Text() for root and apply maps an empty name to fw->root.
struct LoggerPlan {
    Text name;
    // parse_logger either sets the level or drops the whole plan. xml_logger keeps LL_Null when
    // the logger element has no valid level child.
    LoggerLevel level = LL_Null;
    // Appender names exactly as written. Nothing checks them here; check_references checks each
    // one against Plan::apps.
    std::vector<std::string> apps;
    long line = 0;
};

// One appender's class and its options, kept in the order they were given, so make_appenders
// passes them to SetOption in that order.
struct AppPlan {
    std::string cls;
    std::vector<std::pair<std::string, std::string>> opts;
    long line = 0;  // where it was first named
    // XML configurations: the layout element and the other option elements
    XMLNodeElementp layout = nullptr;
    std::vector<XMLNodeElementp> xmlOpts;
};

// Everything read from one configuration. apps is a map, so make_appenders creates the appenders
// in name order rather than in the order they appear in the text.
struct Plan {
    std::vector<LoggerPlan> loggers;
    std::map<std::string, AppPlan> apps;
    // Keyed by logger name. A later additivity setting for the same logger replaces an earlier one
    // without a fault.
    std::map<Text, bool> additivity;
};

// Every fault goes to the caller's journal and sets any. Once any is set, configure refuses before
// it changes anything.
struct Faults {
    VXJnlh jnl = nullptr;
    bool any = false;
    void add(long line, const std::string& what) {
        any = true;
        jnl_write(jnl, VXSeverityError, U"Logging configuration, line %lld: %hs", (long long)line, what.c_str());
    }
};

// Strips spaces, tabs and carriage returns at both ends, so CRLF text parses like LF text.
// Newlines never reach this point, because configure splits lines on '\n'.
std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

// Compares the first strlen(p) characters. A string shorter than p compares unequal, so it answers
// false.
bool starts_with(const std::string& s, const char* p) { return s.compare(0, strlen(p), p) == 0; }

// A logger name of the text; false (with a fault) when it names none.
bool logger_name(const std::string& s, long line, Faults& f, Text* out) {
    // A name is rejected when it is empty, is not valid UTF-8, or fails valid_logger_name.
    if (s.empty() || !from_utf8(s, *out) || !valid_logger_name(out->data(), out->size())) {
        f.add(line, "'" + s + "' is not a logger name");
        return false;
    }
    return true;
}

// The first comma-separated item is the level and every later non-empty item names an appender.
// For example, "INFO, A, , B" gives level INFO and apps {A, B}. A bare "INFO" gives no appenders,
// so apply strips every appender from that logger.
void parse_logger(Plan& p, const Text& name, const std::string& value, long line, Faults& f) {
    // A second configuration of the same logger is a fault; this includes root configured twice.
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
        // When there is no further comma, substr with npos takes the rest of the value as the last
        // item.
        std::string item = trim(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (first) {
            if (!level_from_word(item, &lp.level)) {
                f.add(line, "'" + item + "' is not a level");
                // A bad level drops the whole logger plan, including any appender names after it.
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
    // A '#' marks a comment only as the first character after trimming. Blank lines are skipped.
    if (s.empty() || s[0] == '#') return;
    // The line splits at the first '=', so the value may itself contain '='.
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
        // 7 is the length of "logger.". For example, "logger.a.b = DEBUG, X" configures logger
        // "a.b".
        if (logger_name(key.substr(7), line, f, &name)) parse_logger(p, name, value, line, f);
    } else if (starts_with(key, "additivity.")) {
        // 11 is the length of "additivity.".
        if (!logger_name(key.substr(11), line, f, &name)) return;
        // Matching ignores case, so "TRUE" and "False" are accepted. Any other value is a fault.
        if (strcasecmp(value.c_str(), "true") == 0)
            p.additivity[name] = true;
        else if (strcasecmp(value.c_str(), "false") == 0)
            p.additivity[name] = false;
        else
            f.add(line, "additivity is true or false");
    } else if (starts_with(key, "appender.")) {
        // 9 is the length of "appender.". In "appender.A.File = x", app is "A" and the option is
        // "File". In "appender.A = Cls", dot is npos and the line sets the class.
        std::string rest = key.substr(9);
        size_t dot = rest.find('.');
        std::string app = rest.substr(0, dot);
        if (app.empty()) {
            f.add(line, "the appender has no name");
            return;
        }
        // operator[] creates the entry even for an option line. An appender that only ever gets
        // options keeps an empty class, and check_references reports it.
        AppPlan& a = p.apps[app];
        // a.line stays at the first mention, because line numbers start at 1 and so are never 0
        // once set.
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
            // Repeated options are all kept. Each one is passed to SetOption in turn.
            a.opts.emplace_back(rest.substr(dot + 1), value);
        }
    } else {
        f.add(line, "'" + key + "' is not a key of the configuration");
    }
}

// Runs after parsing so that forward references work. It reports appenders named without a class,
// and logger references to names that never appear under appender.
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
    // Stops at the first appender that fails. The appenders already made are then released below.
    for (const auto& e : p.apps) {
        Text cls, name;
        from_utf8(e.second.cls, cls);
        from_utf8(e.first, name);
        // A null answer is reported as an unknown class.
        Log4QorAppenderp a = fw->pub.CreateAppender(&fw->pub, cls.data(), VXStrSize(cls.size()), name.data(),
                                                    VXStrSize(name.size()));
        if (!a) {
            f.add(e.second.line, "appender class " + e.second.cls + " is not known");
            break;
        }
        // The appender is recorded before its options are set, so a later fault still releases it.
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
        if (ok && e.second.layout) {
            // Only XML configurations fill in layout. Text configurations never set one.
            Log4QorLayoutp l = layout_from_element(fw, e.second.layout);
            if (!l || a->appSvcs->SetLayout(a, l) != VX_OK) {
                f.add(e.second.line, "appender " + e.first + " has a layout that cannot be used");
                ok = false;
            }
        }
        for (XMLNodeElementp x : e.second.xmlOpts) {
            if (!ok) break;
            if (a->appSvcs->SetXMLOption(a, x) != VX_OK) {
                f.add(long(x->node.line), "appender " + e.first + " refuses element " +
                                              to_utf8(x->name, size_t(x->nameL / sizeof(VXChar))));
                ok = false;
            }
        }
        if (ok && a->appSvcs->ActivateOptions(a) != VX_OK) {
            f.add(e.second.line, "appender " + e.first + " cannot be activated");
            ok = false;
        }
        if (!ok) break;
    }
    // configure calls this only when parsing found no fault. Any fault seen here therefore came
    // from this loop.
    if (!f.any) return true;
    // None of these appenders has been handed to a logger yet, so dropping the creation reference
    // releases them.
    for (auto& m : made) drop_ref(m.second);
    made.clear();
    return false;
}

// Under the exclusive lock, each logger in the plan gets its level, loses all its appenders and
// receives the new ones. Loggers the plan does not name keep their setup.
void apply(Framework* fw, const Plan& p, std::map<std::string, Log4QorAppenderp>& made) {
    // Appenders taken from loggers are released only after the lock is let go.
    std::vector<Log4QorAppenderp> drop;
    {
        std::unique_lock<std::shared_mutex> g(fw->mu);
        fw->state.store(L4Q_Configuring);
        for (const LoggerPlan& l : p.loggers) {
            LoggerRec* lg = l.name.empty() ? fw->root : logger_get_locked(fw, l.name);
            store_level(lg->pub.level, l.level);
            remove_all_locked(lg, drop);
            // Each name passed check_references and was made, so made[n] finds an existing entry.
            for (const std::string& n : l.apps) add_appender_locked(lg, made[n]);
        }
        for (const auto& a : p.additivity) logger_get_locked(fw, a.first)->additive = a.second;
        // Runs once, after every level and additivity flag has been set.
        refresh_ancestor_levels(fw->root);
        fw->state.store(L4Q_Configured);
    }
    for (Log4QorAppenderp a : drop) drop_ref(a);
    for (auto& m : made) drop_ref(m.second);  // the loggers hold what they use
}

// Reads the whole file in binary mode. Open or read failures go to the journal and answer
// VXSTS_SYSCALL rather than VXSTS_INVALID.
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
    // errno is captured before fclose, which may change it.
    int err = errno;
    fclose(fp);
    if (bad) {
        f.any = true;
        jnl_write(f.jnl, VXSeverityError, U"Logging configuration %hs cannot be read: %hs", path.c_str(), strerror(err));
        return VXSTS_SYSCALL;
    }
    return VX_OK;
}

// ------------------------------------------------------------------- XML

std::string u8(const Text& t) { return to_utf8(t.data(), t.size()); }

// Only element children are collected, in document order; text and other nodes are skipped.
std::vector<XMLNodeElementp> child_elements(XMLNodeElementp e) {
    std::vector<XMLNodeElementp> out;
    for (XMLNodep n = e->node.child; n; n = n->next)
        if (n->type == XML_NODE_ELEMENT) out.push_back(reinterpret_cast<XMLNodeElementp>(n));
    return out;
}

std::string element_name(XMLNodeElementp e) { return u8(xml_text(e->name, e->nameL)); }

// A logger's <level value=.../> and <appender-ref ref=.../> children.
void xml_logger(Plan& p, const Text& name, XMLNodeElementp e, Faults& f) {
    // As in the line format, configuring a logger twice is a fault.
    for (const LoggerPlan& l : p.loggers) {
        if (l.name == name) {
            f.add(long(e->node.line), "the logger is configured twice");
            return;
        }
    }
    LoggerPlan lp;
    lp.name = name;
    lp.line = long(e->node.line);
    bool found = false;
    // The additivity attribute is optional. When present, it must be true or false in any case.
    Text add = xml_attr(e, "additivity", &found);
    if (found) {
        std::string v = u8(add);
        if (strcasecmp(v.c_str(), "true") == 0 || strcasecmp(v.c_str(), "false") == 0)
            p.additivity[name] = strcasecmp(v.c_str(), "true") == 0;
        else
            f.add(lp.line, "additivity is true or false");
    }
    for (XMLNodeElementp c : child_elements(e)) {
        std::string cn = element_name(c);
        if (cn == "level") {
            std::string v = u8(xml_attr(c, "value"));
            // With several level elements, the last one that parses sets the level.
            if (!level_from_word(v, &lp.level)) f.add(long(c->node.line), "'" + v + "' is not a level");
        } else if (cn == "appender-ref") {
            // A missing ref gives an empty name, which check_references then reports as not
            // defined.
            lp.apps.push_back(u8(xml_attr(c, "ref")));
        } else {
            f.add(long(c->node.line), "'" + cn + "' is not an element of a logger");
        }
    }
    // The plan is kept even if its children had faults. Those faults already stop configure.
    p.loggers.push_back(std::move(lp));
}

// An appender element: the name and class attributes, then param children as options, one layout,
// and any other element kept for the appender itself.
void xml_appender(Plan& p, XMLNodeElementp e, Faults& f) {
    long line = long(e->node.line);
    std::string name = u8(xml_attr(e, "name")), cls = u8(xml_attr(e, "class"));
    if (name.empty()) {
        f.add(line, "the appender has no name");
        return;
    }
    AppPlan& a = p.apps[name];
    // Only a defined class counts as a duplicate, so the entry that operator[] just created passes
    // this check.
    if (!a.cls.empty()) {
        f.add(line, "appender " + name + " is defined twice");
        return;
    }
    if (cls.empty()) {
        f.add(line, "appender " + name + " has no class");
        return;
    }
    a.cls = cls;
    a.line = line;
    for (XMLNodeElementp c : child_elements(e)) {
        std::string cn = element_name(c);
        if (cn == "param") {
            a.opts.emplace_back(u8(xml_attr(c, "name")), u8(xml_attr(c, "value")));
        } else if (cn == "layout") {
            // A second layout is a fault and still replaces the first one. The fault prevents it
            // from being used.
            if (a.layout) f.add(long(c->node.line), "appender " + name + " has two layouts");
            a.layout = c;
        } else {
            a.xmlOpts.push_back(c);  // the appender's class decides
        }
    }
}

// Only the direct children of the root element are read.
void xml_plan(Plan& p, XMLNodeElementp root, Faults& f) {
    for (XMLNodeElementp e : child_elements(root)) {
        std::string n = element_name(e);
        if (n == "appender") {
            xml_appender(p, e, f);
        } else if (n == "logger") {
            Text name = xml_attr(e, "name");
            if (name.empty() || !valid_logger_name(name.data(), name.size()))
                f.add(long(e->node.line), "'" + u8(name) + "' is not a logger name");
            else
                xml_logger(p, name, e, f);
        } else if (n == "root") {
            xml_logger(p, Text(), e, f);
        } else {
            f.add(long(e->node.line), "'" + n + "' is not an element of the configuration");
        }
    }
}

// A text in memory as the XML extension's stream.
struct TextStream {
    // Kept first, so ts_read can cast the stream pointer it receives back to the TextStream.
    XMLStreamCB cb;
    const std::string* text;
    // Records whether the text has already been handed out.
    bool given;
};

VXStatus ts_close(XMLStreamCBp) { return VX_OK; }
VXStatus ts_open(XMLStreamCBp, const VXChar*, VXMemSize, const VXChar*, VXMemSize, NLScei*) { return VX_OK; }
// Hands over the whole text in the first read and reports VXSTS_EOF on every later read. The
// buffer is the caller's string itself.
VXStatus ts_read(XMLStreamCBp s, char** buf, int64_t* bufL) {
    auto* t = reinterpret_cast<TextStream*>(s);
    if (t->given) return VXSTS_EOF;
    t->given = true;
    *buf = const_cast<char*>(t->text->data());
    *bufL = int64_t(t->text->size());
    return VX_OK;
}

// Skips a leading UTF-8 byte order mark and then whitespace. The text counts as XML when the next
// character is '<'. For example, "  <log4qor>" is XML and "# note" is the line format.
bool looks_xml(const std::string& src) {
    size_t i = 0;
    if (src.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
    while (i < src.size() && (src[i] == ' ' || src[i] == '\t' || src[i] == '\r' || src[i] == '\n')) ++i;
    return i < src.size() && src[i] == '<';
}

// A plan from an XML text: parsed by the XML extension, which stays loaded
// (and the document kept) until the appenders are made.
struct XmlSource {
    VXEXMLh ext = nullptr;
    XMLDocumentp doc = nullptr;
    // The document is destroyed before the extension that created it.
    ~XmlSource() {
        if (doc) VX_DESTROY(doc);
        if (ext) VX_DESTROY(ext);
    }
};

XMLNodeElementp xml_parse(Framework* fw, const std::string& src, XmlSource& xs, Faults& f) {
    static const VXChar kName[] = {'v', 'x', 'e', 'x', 'm', 'l'};
    // The extension reports its loading problems to the caller's journal.
    xs.ext = reinterpret_cast<VXEXMLh>(fw->h->loadExtension(fw->h, kName, 6, f.jnl));
    if (!xs.ext) {
        f.add(0, "the XML extension vxexml cannot be loaded");
        return nullptr;
    }
    TextStream ts{{ts_close, ts_open, ts_read, nullptr}, &src, false};
    XMLCreateParms parms{};
    parms.docCEI = U_UTF8_CE;
    parms.cbCEI = U_L_UCS4_CE;
    parms.stream = &ts.cb;
    xs.doc = xs.ext->createDocument(xs.ext, &parms, nullptr, "log4qor configuration");
    if (!xs.doc) {
        f.add(0, "the configuration is not well-formed XML");
        return nullptr;
    }
    // The root element lives only as long as xs.doc. configure keeps xs alive until the appenders
    // are made and applied.
    return xs.doc->root;
}

}  // namespace

// Exactly one source is required: a file path, a text, or an XML element.
VXStatus configure(Framework* fw, const Log4QorConfig_S* cfg) {
    if (!cfg) return VXSTS_INVALID;
    bool path = cfg->cfgPath && cfg->cfgPathL > 0;
    bool text = cfg->cfgText != nullptr;
    bool element = cfg->cfgElement != nullptr;
    // For example, giving both a path and a text is invalid. A text of length 0 is accepted; it
    // yields one empty line and an empty plan.
    if (int(path) + int(text) + int(element) != 1 || cfg->cfgPathL < 0 || cfg->cfgTextL < 0) return VXSTS_INVALID;

    // cfgMu lets only one configuration at a time run through parsing, making and applying.
    std::lock_guard<std::mutex> one(fw->cfgMu);
    Faults f;
    f.jnl = cfg->jnl;
    std::string src;
    if (path) {
        VXStatus st = read_file(to_utf8(cfg->cfgPath, size_t(cfg->cfgPathL)), &src, f);
        // File errors are returned as they are, before any parsing.
        if (st) return st;
    } else if (text) {
        src = to_utf8(cfg->cfgText, size_t(cfg->cfgTextL));
    }

    Plan p;
    XmlSource xs;
    if (element) {
        // A non-element node is refused without a journal entry.
        if (cfg->cfgElement->node.type != XML_NODE_ELEMENT) return VXSTS_INVALID;
        xml_plan(p, cfg->cfgElement, f);
    } else if (looks_xml(src)) {
        // On a parse failure the fault is already recorded, so the empty plan is refused below.
        if (XMLNodeElementp root = xml_parse(fw, src, xs, f)) xml_plan(p, root, f);
    } else {
        long line = 0;
        size_t start = 0;
        // Using <= also parses a last line that has no newline. "a=b\n" gives the lines "a=b" and
        // "", and the empty one is skipped. Lines are numbered from 1.
        while (start <= src.size()) {
            size_t nl = src.find('\n', start);
            if (nl == std::string::npos) nl = src.size();
            parse_line(p, src.substr(start, nl - start), ++line, f);
            start = nl + 1;
        }
    }
    check_references(p, f);
    std::map<std::string, Log4QorAppenderp> made;
    // Faults from parsing, references and appender making all stop the call here. apply is reached
    // only with a fully valid plan.
    if (f.any || !make_appenders(fw, p, f, made)) return VXSTS_INVALID;
    // apply takes over the references in made.
    apply(fw, p, made);
    return VX_OK;
}

}  // namespace l4q
