// The logging framework stand-in (platform/log4qor) as it reads outside
// text: its configurations, in the line format and in XML, and the
// conversion patterns of its layouts. The framework's sources are compiled
// into the target with coverage; each input gets a framework of its own
// on the stand-in kernel (which loads none itself here), and an XML
// configuration goes through an instrumented copy of the XML extension.
// References written here from the rules in log4qor_standin.h, the XML
// read by expat set up as the XML extension sets it up (namespace
// processing, no external entities, the same expansion limits), so that
// both agree on which documents are well-formed:
//  - configuration: accepted exactly when the reference finds no fault
//    (a line without '=', an unknown key, a bad level word or logger name,
//    a logger given twice, an appender used or given options but not
//    defined, or defined twice, an unknown class, an option, layout or
//    element the class refuses, XML that is not well-formed or holds an
//    unknown element); then every logger named has exactly the level and
//    the appenders given, the additivity given, and the appenders alive
//    are those some logger uses; when refused, nothing changed;
//  - layouts: a pattern is accepted exactly when every '%' starts %m %p
//    %c %n %F %L %%, %X{key} with a key, or %S{pid} / %S{hostname}; an
//    event's lines through it are each message line expanded, joined by
//    line ends and cut at them.
// Input: byte 0 even: a configuration (the rest, UTF-8; an XML document
// when its first character that is not white space is '<'); odd: a
// layout, byte 1 the event's level, then the pattern up to a zero byte,
// then the message's lines.

// the library is built with DTD support; its entity-expansion limits are
// declared only under this switch
#ifndef XML_DTD
#define XML_DTD 1
#endif
#include <expat.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz_boot.h"
#include "fuzz_reach.h"
#include "l4q_internal.h"

namespace {

using l4q::Text;

VXHndlp h;

// ------------------------------------------------------------- XML, read by expat

struct Elem {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::vector<std::unique_ptr<Elem>> kids;
    const std::string* attr(const char* n) const {
        for (const auto& a : attrs)
            if (a.first == n) return &a.second;
        return nullptr;
    }
};

// Separates a name's namespace, local name and prefix in namespace mode.
constexpr XML_Char kNsSep = '\x01';

struct XmlRead {
    std::unique_ptr<Elem> root;
    std::vector<Elem*> open;
    bool ns = false;  // a namespace declared or used: left out here
};

void XMLCALL on_start(void* ud, const XML_Char* name, const XML_Char** atts) {
    auto* x = static_cast<XmlRead*>(ud);
    auto e = std::make_unique<Elem>();
    e->name = name;
    x->ns = x->ns || strchr(name, kNsSep);
    for (int i = 0; atts[i]; i += 2) {
        x->ns = x->ns || strchr(atts[i], kNsSep);
        e->attrs.emplace_back(atts[i], atts[i + 1]);
    }
    Elem* raw = e.get();
    if (x->open.empty())
        x->root = std::move(e);
    else
        x->open.back()->kids.push_back(std::move(e));
    x->open.push_back(raw);
}

void XMLCALL on_end(void* ud, const XML_Char*) { static_cast<XmlRead*>(ud)->open.pop_back(); }

void XMLCALL on_ns(void* ud, const XML_Char*, const XML_Char*) { static_cast<XmlRead*>(ud)->ns = true; }

// A reference to an external entity ends the parse, as in the extension.
int XMLCALL on_external(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
    return XML_STATUS_ERROR;
}

// The document, or null when it is not well-formed. Namespace mode
// refuses what plain expat takes, a colon in a processing instruction's
// target or an entity's name for one.
std::unique_ptr<Elem> read_xml(const std::string& s, bool* ns) {
    XmlRead x;
    XML_Parser p = XML_ParserCreateNS("UTF-8", kNsSep);
    XML_SetReturnNSTriplet(p, 1);
    XML_SetUserData(p, &x);
    XML_SetElementHandler(p, on_start, on_end);
    XML_SetStartNamespaceDeclHandler(p, on_ns);
    XML_SetExternalEntityRefHandler(p, on_external);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(p, 16.0f);
    XML_SetBillionLaughsAttackProtectionActivationThreshold(p, 64 * 1024);
    const bool ok = XML_Parse(p, s.data(), int(s.size()), 1) == XML_STATUS_OK && x.root;
    XML_ParserFree(p);
    *ns = x.ns;
    return ok ? std::move(x.root) : nullptr;
}

// ------------------------------------------------------------- the reference

const char* const kLevels[] = {"ALL", "TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL", "OFF"};

bool level_word(const std::string& w, LoggerLevel* l) {
    if (w.empty()) {
        *l = LL_Null;
        return true;
    }
    for (int i = 0; i < 8; ++i)
        if (strcasecmp(w.c_str(), kLevels[i]) == 0 && w.size() == strlen(kLevels[i])) {
            *l = LoggerLevel(LL_AllOn + i);
            return true;
        }
    return false;
}

// "true" or "false" in any case (read as the C string it starts), its
// value in *v; false for any other word.
bool truth_word(const std::string& w, bool* v) {
    *v = strcasecmp(w.c_str(), "true") == 0;
    return *v || strcasecmp(w.c_str(), "false") == 0;
}

// A dotted name: no empty segment, no zero character; "" is the root.
bool logger_name_ok(const std::string& s) {
    Text t;
    if (!l4q::from_utf8(s, t)) return false;
    if (t.empty()) return true;
    if (t.front() == '.' || t.back() == '.') return false;
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i] == 0 || (i && t[i] == '.' && t[i - 1] == '.')) return false;
    return true;
}

struct RefLogger {
    std::string name;
    LoggerLevel level = LL_Null;
    std::vector<std::string> apps;
};

struct RefApp {
    std::string cls;
    std::vector<std::pair<std::string, std::string>> opts;
    const Elem* layout = nullptr;
    int layouts = 0;
    int elements = 0;  // other elements, for the class's SetXMLOption
};

struct Ref {
    bool fault = false;
    bool skip = false;  // outside what this reference reads
    std::vector<RefLogger> loggers;
    std::map<std::string, RefApp> apps;
    std::map<std::string, bool> additivity;
};

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

bool has_logger(const Ref& r, const std::string& n) {
    for (const RefLogger& l : r.loggers)
        if (l.name == n) return true;
    return false;
}

void line_logger(Ref& r, const std::string& name, const std::string& value) {
    if (has_logger(r, name)) {
        r.fault = true;
        return;
    }
    RefLogger l;
    l.name = name;
    size_t start = 0;
    for (bool first = true;; first = false) {
        const size_t comma = value.find(',', start);
        const std::string item = trim(value.substr(start, comma == std::string::npos ? comma : comma - start));
        if (first) {
            if (!level_word(item, &l.level)) {
                r.fault = true;
                return;
            }
        } else if (!item.empty()) {
            l.apps.push_back(item);
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    r.loggers.push_back(l);
}

void line_config(Ref& r, const std::string& src) {
    size_t start = 0;
    while (start <= src.size()) {
        size_t nl = src.find('\n', start);
        if (nl == std::string::npos) nl = src.size();
        const std::string s = trim(src.substr(start, nl - start));
        start = nl + 1;
        if (s.empty() || s[0] == '#') continue;
        const size_t eq = s.find('=');
        if (eq == std::string::npos) {
            r.fault = true;
            continue;
        }
        const std::string key = trim(s.substr(0, eq)), value = trim(s.substr(eq + 1));
        if (key == "root") {
            line_logger(r, "", value);
        } else if (key.compare(0, 7, "logger.") == 0) {
            const std::string n = key.substr(7);
            if (n.empty() || !logger_name_ok(n))
                r.fault = true;
            else
                line_logger(r, n, value);
        } else if (key.compare(0, 11, "additivity.") == 0) {
            const std::string n = key.substr(11);
            bool on = false;
            if (n.empty() || !logger_name_ok(n) || !truth_word(value, &on))
                r.fault = true;
            else
                r.additivity[n] = on;
        } else if (key.compare(0, 9, "appender.") == 0) {
            const std::string rest = key.substr(9);
            const size_t dot = rest.find('.');
            const std::string app = rest.substr(0, dot);
            if (app.empty()) {
                r.fault = true;
                continue;
            }
            RefApp& a = r.apps[app];
            if (dot == std::string::npos) {
                if (!a.cls.empty() || value.empty())
                    r.fault = true;
                else
                    a.cls = value;
            } else if (dot + 1 == rest.size()) {
                r.fault = true;
            } else {
                a.opts.emplace_back(rest.substr(dot + 1), value);
            }
        } else {
            r.fault = true;
        }
    }
}

std::string attr_or_empty(const Elem& e, const char* n) {
    const std::string* v = e.attr(n);
    return v ? *v : std::string();
}

void xml_logger(Ref& r, const std::string& name, const Elem& e) {
    if (has_logger(r, name)) {
        r.fault = true;
        return;
    }
    RefLogger l;
    l.name = name;
    if (const std::string* add = e.attr("additivity")) {
        bool on = false;
        if (truth_word(*add, &on))
            r.additivity[name] = on;
        else
            r.fault = true;
    }
    for (const auto& c : e.kids) {
        if (c->name == "level") {
            if (!level_word(attr_or_empty(*c, "value"), &l.level)) r.fault = true;
        } else if (c->name == "appender-ref") {
            l.apps.push_back(attr_or_empty(*c, "ref"));
        } else {
            r.fault = true;
        }
    }
    r.loggers.push_back(l);
}

void xml_config(Ref& r, const Elem& root) {
    for (const auto& e : root.kids) {
        if (e->name == "appender") {
            const std::string name = attr_or_empty(*e, "name"), cls = attr_or_empty(*e, "class");
            if (name.empty()) {
                r.fault = true;
                continue;
            }
            RefApp& a = r.apps[name];
            if (!a.cls.empty() || cls.empty()) {
                r.fault = true;
                continue;
            }
            a.cls = cls;
            for (const auto& c : e->kids) {
                if (c->name == "param") {
                    a.opts.emplace_back(attr_or_empty(*c, "name"), attr_or_empty(*c, "value"));
                } else if (c->name == "layout") {
                    a.layout = c.get();
                    ++a.layouts;
                } else {
                    ++a.elements;
                }
            }
            if (a.layouts > 1) r.fault = true;
        } else if (e->name == "logger") {
            const std::string name = attr_or_empty(*e, "name");
            if (name.empty() || !logger_name_ok(name))
                r.fault = true;
            else
                xml_logger(r, name, *e);
        } else if (e->name == "root") {
            xml_logger(r, "", *e);
        } else {
            r.fault = true;
        }
    }
}

bool pattern_ok(const Text& p);

// The pattern a layout uses: the one given, "%m" when none is.
Text in_force(const Text& p) { return p.empty() ? Text{'%', 'm'} : p; }

// Whether an appender of the plan can be made as the plan says.
bool app_ok(const RefApp& a) {
    const bool recording = a.cls == "RecordingAppender", console = a.cls == "ConsoleAppender";
    if (!recording && !console && a.cls != "JournalAppender") return false;
    for (const auto& o : a.opts) {
        LoggerLevel l;
        if (recording && strcasecmp(o.first.c_str(), "mdc") == 0) continue;
        if (console && strcasecmp(o.first.c_str(), "count") == 0) {
            bool on = false;
            if (!truth_word(o.second, &on)) return false;
            continue;
        }
        if (o.first.empty() || strcasecmp(o.first.c_str(), "threshold") != 0 || !level_word(o.second, &l)) return false;
    }
    if (a.layout) {
        // children: <param name=ConversionPattern value=...>, each with both
        Text pattern;
        for (const auto& c : a.layout->kids) {
            const std::string *n = c->attr("name"), *v = c->attr("value");
            if (c->name != "param" || !n || !v || strcasecmp(n->c_str(), "ConversionPattern") != 0 || n->empty())
                return false;
            if (!l4q::from_utf8(*v, pattern)) return false;
        }
        if (!pattern_ok(in_force(pattern))) return false;
    }
    return a.elements == 0;  // the own classes take no XML options
}

void check_plan(Ref& r) {
    for (const auto& a : r.apps) {
        if (a.second.cls.empty()) r.fault = true;
        if (a.second.cls == "SocketAppender") r.skip = true;  // the appender extension's own rules
    }
    for (const RefLogger& l : r.loggers)
        for (const std::string& n : l.apps)
            if (!r.apps.count(n)) r.fault = true;
    if (r.fault) return;
    for (const auto& a : r.apps)
        if (!app_ok(a.second)) r.fault = true;
}

// ------------------------------------------------------------- patterns

bool pattern_ok(const Text& p) {
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] != '%') continue;
        if (++i >= p.size()) return false;
        const VXChar d = p[i];
        if (d == '%' || d == 'm' || d == 'p' || d == 'c' || d == 'n' || d == 'F' || d == 'L') continue;
        if (d != 'X' && d != 'S') return false;
        if (i + 1 >= p.size() || p[i + 1] != '{') return false;
        const size_t close = p.find('}', i + 1);
        if (close == Text::npos) return false;
        const Text word = p.substr(i + 2, close - i - 2);
        if (d == 'X' && word.empty()) return false;
        if (d == 'S' && word != Text{'p', 'i', 'd'} &&
            word != Text{'h', 'o', 's', 't', 'n', 'a', 'm', 'e'})
            return false;
        i = close;
    }
    return true;
}

Text ascii(const std::string& s) {
    Text t;
    for (unsigned char c : s) t.push_back(c);
    return t;
}

Text expand(const Text& p, const Text& line, const std::string& level, const Text& logger) {
    Text out;
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] != '%') {
            out.push_back(p[i]);
            continue;
        }
        const VXChar d = p[++i];
        switch (d) {
            case '%': out.push_back('%'); break;
            case 'm': out += line; break;
            case 'p': out += ascii(level); break;
            case 'c': out += logger; break;
            case 'n': out.push_back('\n'); break;
            case 'F': out += ascii("fuzz.c"); break;
            case 'L': out += ascii("42"); break;
            default: {
                const size_t close = p.find('}', i);
                const Text word = p.substr(i + 2, close - i - 2);
                // the process's own, the same for every occurrence
                static const Text pid = ascii(std::to_string(long(getpid())));
                static const Text hostname = [] {
                    char host[256] = "";
                    if (gethostname(host, sizeof host) != 0) host[0] = 0;
                    host[sizeof host - 1] = 0;
                    return ascii(host);
                }();
                if (d == 'S' && word == ascii("pid")) out += pid;
                if (d == 'S' && word == ascii("hostname")) out += hostname;
                // %X{key}: no context holds a value here
                i = close;
            }
        }
    }
    return out;
}

// ------------------------------------------------------------- runs

l4q::Framework* make_framework() {
    VX_EXT_S* x = log4qor(h, nullptr);
    FUZZ_CHECK(x);
    return reinterpret_cast<l4q::Framework*>(x);
}

void drop_framework(l4q::Framework* fw) { FUZZ_CHECK(fw->pub.ext.realDestroy(&fw->pub.ext) == VX_OK); }

Loggerp logger(l4q::Framework* fw, const std::string& name) {
    Text t;
    FUZZ_CHECK(l4q::from_utf8(name, t));
    Loggerp lg = name.empty() ? fw->pub.GetRootLogger(&fw->pub) : fw->pub.GetLogger(&fw->pub, t.data(), VXStrSize(t.size()));
    FUZZ_CHECK(lg);
    return lg;
}

void configuration(const std::string& src) {
    Text text;
    if (!l4q::from_utf8(src, text)) return;  // the framework takes kernel text
    Ref r;
    size_t i = src.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (i < src.size() && (src[i] == ' ' || src[i] == '\t' || src[i] == '\r' || src[i] == '\n')) ++i;
    std::unique_ptr<Elem> doc;
    if (i < src.size() && src[i] == '<') {
        bool ns = false;
        doc = read_xml(src, &ns);
        if (ns) return;
        if (doc)
            xml_config(r, *doc);
        else
            r.fault = true;
    } else {
        line_config(r, src);
    }
    check_plan(r);
    if (r.skip) return;

    l4q::Framework* fw = make_framework();
    Log4QorConfig_S cfg{};
    cfg.cfgText = text.data();
    cfg.cfgTextL = VXStrSize(text.size());
    const VXStatus st = fw->pub.Configure(&fw->pub, &cfg);
    FUZZ_CHECK((st == VX_OK) == !r.fault);
    if (st == VX_OK) {
        std::set<std::string> used;
        for (const RefLogger& l : r.loggers) {
            l4q::LoggerRec* rec = l4q::logger_of(logger(fw, l.name));
            FUZZ_CHECK(rec->pub.level == l.level);
            std::vector<std::string> want;
            for (const std::string& a : l.apps)
                if (std::find(want.begin(), want.end(), a) == want.end()) want.push_back(a);
            FUZZ_CHECK(rec->appenders.size() == want.size());
            for (size_t k = 0; k < want.size(); ++k) {
                const Log4QorAppenderp a = rec->appenders[k];
                FUZZ_CHECK(l4q::to_utf8(a->name, size_t(a->nameL)) == want[k]);
                used.insert(want[k]);
            }
        }
        for (const auto& a : r.additivity) FUZZ_CHECK(l4q::logger_of(logger(fw, a.first))->additive == a.second);
        FUZZ_CHECK(log4qortest_appenders_live() == long(used.size()));
        FUZZ_REACHED();
    } else {
        FUZZ_CHECK(fw->state.load() == L4Q_Unconfigured && fw->root->pub.level == LL_Null);
        FUZZ_CHECK(log4qortest_appenders_live() == 0);
    }
    drop_framework(fw);
}

void layout(const uint8_t* d, size_t n) {
    if (n < 1) return;
    const LoggerLevel level = LoggerLevel(LL_AllOn + d[0] % 7);
    const uint8_t* z = static_cast<const uint8_t*>(memchr(d + 1, 0, n - 1));
    const std::string pat(reinterpret_cast<const char*>(d + 1), z ? size_t(z - d - 1) : n - 1);
    const std::string msg = z ? std::string(reinterpret_cast<const char*>(z + 1), size_t(d + n - z - 1)) : "";
    Text pattern, message;
    if (!l4q::from_utf8(pat, pattern) || !l4q::from_utf8(msg, message)) return;
    const Text used = in_force(pattern);
    const bool ok = pattern_ok(used);

    l4q::Framework* fw = make_framework();
    Log4QorLayoutp l = fw->pub.CreateLayout(&fw->pub);
    FUZZ_CHECK(l);
    const Text option = ascii("conversionPATTERN");
    FUZZ_CHECK(l->laySvcs->SetOption(l, option.data(), VXStrSize(option.size()), pattern.data(),
                                     VXStrSize(pattern.size())) == VX_OK);
    FUZZ_CHECK((l->laySvcs->ActivateOptions(l) == VX_OK) == ok);
    if (ok) {
        // the message's lines, as the framework cuts a rendered text
        std::vector<Text> lines(1);
        for (VXChar c : message) {
            if (c == '\n')
                lines.emplace_back();
            else
                lines.back().push_back(c);
        }
        std::vector<VXZRenderedLine_S> ml;
        for (Text& t : lines) ml.push_back(VXZRenderedLine_S{VXStrSize(t.size()), t.data()});
        VXZRendered_S m{VXStrSize(message.size()), message.data(), VXStrSize(ml.size()), ml.data()};
        LoggingEvent_S ev{};
        ev.logger = logger(fw, "fuzz.layout");
        ev.level = level;
        ev.file = "fuzz.c";
        ev.line = "42";
        ev.msg = &m;
        VXZRenderedp got = l->laySvcs->Format(l, &ev, 0, nullptr);
        FUZZ_CHECK(got);
        Text want;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i) want.push_back('\n');
            want += expand(used, lines[i], LoggerLevelWord(level), ascii("fuzz.layout"));
        }
        FUZZ_CHECK(Text(got->text, size_t(got->textL)) == want);
        // cut at its line ends
        size_t count = 1;
        for (VXChar c : want) count += c == '\n';
        FUZZ_CHECK(size_t(got->lineCount) == count);
        size_t at = 0;
        for (VXStrSize i = 0; i < got->lineCount; ++i) {
            const size_t end = std::min(want.find('\n', at), want.size());
            FUZZ_CHECK(Text(got->lines[i].text, size_t(got->lines[i].textL)) == want.substr(at, end - at));
            at = end + 1;
        }
        l4q::release_block(fw, got);
        FUZZ_REACHED();
    }
    VX_DESTROY(l);
    drop_framework(fw);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // the framework under test is this target's own copy, not the kernel's
    setenv("VXSTANDIN_NO_LOG4QOR", "1", 1);
    h = fuzz_boot();
    if (!h) abort();
    // the XML extension from the copy with coverage, held for the
    // process: its counters must stay mapped while the fuzzer reads them
    setenv("VX_PATHLIST", VX_FUZZ_LIB_DIR "/l4qfuzz:" VX_FUZZ_LIB_DIR, 1);
    if (!fuzz_load(h, "vxexml")) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (data[0] & 1)
        layout(data + 1, size - 1);
    else
        configuration(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    return 0;
}
