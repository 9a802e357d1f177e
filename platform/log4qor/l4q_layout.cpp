// Pattern layouts of the stand-in framework: the conversion pattern, its
// directives, and the lines a layout makes of an event.
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "l4q_internal.h"

namespace l4q {

namespace {

// Implements the pattern layout: a ConversionPattern option is parsed into literal and directive
// pieces, and formatting expands those pieces once per message line into a block of lines in a
// pool. SetOption stores the pattern and marks the layout inactive; ActivateOptions parses it and
// keeps the pieces; Format uses the kept pieces when active and otherwise parses on each call.
// Every layout made is listed on the framework so the framework's end frees those not yet
// destroyed. The XML helpers read param elements and their attributes for layout_from_element.
constexpr uint32_t kLayoutMagic = 0x4c41594fu;

// One piece of a parsed pattern: literal text or a directive.
struct Piece {
    char kind;  // 0 literal, m p c n F L X P (pid) H (hostname)
    Text text;  // the literal, or the key of %X
};

// pattern, active and pieces are read and written under mu; active means pieces were parsed from
// the current pattern.
struct LayoutRec {
    Log4QorLayout_S pub{};  // first: a Log4QorLayoutp is its record
    uint32_t magic = kLayoutMagic;
    Framework* fw = nullptr;
    std::mutex mu;
    Text pattern;
    bool active = false;
    std::vector<Piece> pieces;
};

LayoutRec* layout_of(Log4QorLayoutp l) {
    // The cast relies on pub being first; null or a record without kLayoutMagic gives null.
    LayoutRec* r = reinterpret_cast<LayoutRec*>(l);
    return r && r->magic == kLayoutMagic ? r : nullptr;
}

// Widens each byte on its own, so it suits the ASCII words this file compares against.
Text ascii(const char* s) {
    Text t;
    while (*s) t.push_back(VXChar(static_cast<unsigned char>(*s++)));
    return t;
}

// A {word} after a directive; false when there is none.
bool braced(const Text& p, size_t* i, Text* word) {
    // *i points just past the directive letter: in "%X{user}" it points at '{', word becomes
    // "user" and *i moves past '}'. Without a '{' or a closing '}' nothing moves; "{}" succeeds
    // with an empty word.
    if (*i >= p.size() || p[*i] != '{') return false;
    size_t close = p.find('}', *i);
    if (close == Text::npos) return false;
    *word = p.substr(*i + 1, close - *i - 1);
    *i = close + 1;
    return true;
}

bool parse(const Text& p, std::vector<Piece>* out) {
    // out is cleared first and may hold some pieces when false is returned, so callers parse into
    // a local vector.
    out->clear();
    Text lit;
    // Literal text is gathered and flushed only before a directive and at the end, so plain text
    // and "%%" merge into one literal piece.
    auto flush = [&] {
        if (!lit.empty()) out->push_back(Piece{0, lit});
        lit.clear();
    };
    for (size_t i = 0; i < p.size();) {
        VXChar c = p[i++];
        if (c != '%') {
            lit.push_back(c);
            continue;
        }
        if (i >= p.size()) return false;  // a lone '%' at the end
        VXChar d = p[i++];
        Text word;
        switch (d) {
            // An escaped percent stays in the literal: "a%%b%m" gives the literal "a%b" then an m
            // piece.
            case '%': lit.push_back('%'); break;
            case 'm': case 'p': case 'c': case 'n': case 'F': case 'L':
                flush();
                out->push_back(Piece{char(d), Text()});
                break;
            case 'X':
                // %X needs a non-empty key in braces.
                if (!braced(p, &i, &word) || word.empty()) return false;
                flush();
                out->push_back(Piece{'X', word});
                break;
            case 'S':
                // %S takes only {pid} or {hostname}; any other word, like an unknown letter, fails
                // the whole parse.
                if (!braced(p, &i, &word)) return false;
                flush();
                if (word == ascii("pid"))
                    out->push_back(Piece{'P', Text()});
                else if (word == ascii("hostname"))
                    out->push_back(Piece{'H', Text()});
                else
                    return false;
                break;
            default:
                return false;
        }
    }
    flush();
    return true;
}

void append_narrow(Text& out, const char* s) {
    Text t;
    // A null or ill-formed UTF-8 string adds nothing.
    if (s && from_utf8(s, t)) out += t;
}

// One message line through the pattern.
void expand(Framework* fw, const std::vector<Piece>& pieces, LoggingEventp ev, const VXChar* line, VXStrSize lineL,
            Text& out) {
    for (const Piece& pc : pieces) {
        switch (pc.kind) {
            case 0: out += pc.text; break;
            // %m adds the single line being expanded, and nothing when there is none.
            case 'm': if (line && lineL > 0) out.append(line, size_t(lineL)); break;
            case 'p': append_narrow(out, LoggerLevelWord(ev->level)); break;
            case 'c':
                if (ev->logger && ev->logger->name) out.append(ev->logger->name, size_t(ev->logger->nameL));
                break;
            case 'n': out.push_back('\n'); break;
            case 'F': append_narrow(out, ev->file); break;
            case 'L': append_narrow(out, ev->line); break;
            // The event's own context is used when it has one, else the calling thread's context,
            // which is not created here.
            case 'X': out += dc_value(ev->dc ? ev->dc : thread_dc(fw, false), pc.text); break;
            case 'P': append_narrow(out, std::to_string(long(getpid())).c_str()); break;
            case 'H': {
                char host[256] = "";
                // A failed gethostname gives an empty name, and the last byte is zeroed because a
                // truncated name need not be terminated.
                if (gethostname(host, sizeof host) != 0) host[0] = 0;
                host[sizeof host - 1] = 0;
                append_narrow(out, host);
                break;
            }
        }
    }
}

// The text cut at its '\n's into one block of `pool` (record, lines, text).
VXZRenderedp lines_block(VXPoolh pool, const Text& t) {
    // One line per '\n' plus one: "ab\ncd" gives 2, "" gives 1, and a trailing '\n' adds an empty
    // last line.
    size_t count = 1;
    for (VXChar c : t)
        if (c == '\n') ++count;
    // One pool allocation holds the record, then the line array, then the text with its
    // terminator.
    size_t bytes = sizeof(VXZRendered_S) + count * sizeof(VXZRenderedLine_S) + (t.size() + 1) * sizeof(VXChar);
    auto* r = static_cast<VXZRendered_S*>(pool->memAlloc(pool, bytes, 0));
    if (!r) return nullptr;
    r->lines = reinterpret_cast<VXZRenderedLine_S*>(r + 1);
    r->text = reinterpret_cast<VXChar*>(r->lines + count);
    r->textL = VXStrSize(t.size());
    if (!t.empty()) memcpy(r->text, t.data(), t.size() * sizeof(VXChar));
    r->text[t.size()] = 0;
    r->lineCount = VXStrSize(count);
    size_t start = 0, k = 0;
    // The loop runs to t.size() inclusive so the final segment closes at the end; each line points
    // into the copied text, without its '\n'.
    for (size_t i = 0; i <= t.size(); ++i) {
        if (i < t.size() && t[i] != '\n') continue;
        r->lines[k].text = r->text + start;
        r->lines[k].textL = VXStrSize(i - start);
        ++k;
        start = i + 1;
    }
    return r;
}

// ------------------------------------------------------ layout services

VXStatus lay_set_option(Log4QorLayoutp l, const VXChar* name, VXStrSize nameL, const VXChar* value, VXStrSize valueL) {
    LayoutRec* r = layout_of(l);
    if (!r || !name || nameL <= 0 || valueL < 0 || (valueL > 0 && !value)) return VXSTS_INVALID;
    // Only ConversionPattern is accepted, in any case; the name is compared after conversion to
    // UTF-8.
    if (strcasecmp(to_utf8(name, size_t(nameL)).c_str(), "ConversionPattern") != 0) return VXSTS_INVALID;
    std::lock_guard<std::mutex> g(r->mu);
    // With a zero length and no value, name only serves as a non-null pointer and the pattern
    // becomes empty, which parsing later treats as "%m".
    r->pattern.assign(value ? value : name, size_t(valueL));
    // Clearing active makes Format parse the new pattern on each call until ActivateOptions
    // succeeds again.
    r->active = false;
    return VX_OK;
}

// A pattern with an unknown directive is refused here.
VXStatus lay_activate(Log4QorLayoutp l) {
    LayoutRec* r = layout_of(l);
    if (!r) return VXSTS_INVALID;
    std::lock_guard<std::mutex> g(r->mu);
    std::vector<Piece> pieces;
    // Parses into a local vector and swaps only on success, so a refused pattern leaves the
    // earlier pieces and active flag as they were.
    if (!parse(r->pattern.empty() ? ascii("%m") : r->pattern, &pieces)) return VXSTS_INVALID;
    r->pieces.swap(pieces);
    r->active = true;
    return VX_OK;
}

VXZRenderedp lay_format(Log4QorLayoutp l, LoggingEventp ev, VXFlags, VXPoolh pool) {
    LayoutRec* r = layout_of(l);
    if (!r || !ev) return nullptr;
    std::vector<Piece> pieces;
    {
        // The pieces are copied under the lock so the expansion, which may read contexts or call
        // gethostname, runs without holding it.
        std::lock_guard<std::mutex> g(r->mu);
        if (r->active)
            pieces = r->pieces;
        else if (!parse(r->pattern.empty() ? ascii("%m") : r->pattern, &pieces))
            return nullptr;
    }
    Text out;
    const VXZRendered_S* m = ev->msg;
    // A message without lines still yields one expansion, with %m empty.
    if (!m || m->lineCount <= 0) {
        expand(r->fw, pieces, ev, nullptr, 0, out);
    } else {
        // Each message line is expanded on its own: pattern "%c: %m" with lines "a" and "b" on
        // logger "x" gives "x: a\nx: b", which lines_block cuts back into two lines.
        for (VXStrSize i = 0; i < m->lineCount; ++i) {
            if (i) out.push_back('\n');
            expand(r->fw, pieces, ev, m->lines[i].text, m->lines[i].textL, out);
        }
    }
    // Without a pool from the caller the framework's pool is used; the flags are ignored.
    return lines_block(pool ? pool : r->fw->pool, out);
}

VXStatus lay_set_xml_option(Log4QorLayoutp, XMLNodeElementp) { return VXSTS_UNSUPPORTED; }

const Log4QorLayoutServices_S kLayoutServices = {lay_set_option, lay_activate, lay_format, lay_set_xml_option};

void layout_free(LayoutRec* r) {
    // Zeroing the magic makes layout_of refuse the record before it is freed.
    r->magic = 0;
    delete r;
}

VXStatus lay_destroy(void* obj) {
    LayoutRec* r = layout_of(static_cast<Log4QorLayoutp>(obj));
    if (!r) return VXSTS_INVALID;
    Framework* fw = r->fw;
    {
        // Removed from the framework's list first so layouts_release_all cannot free it a second
        // time.
        std::lock_guard<std::mutex> g(fw->layMu);
        auto it = std::find(fw->layouts.begin(), fw->layouts.end(), &r->pub);
        if (it != fw->layouts.end()) fw->layouts.erase(it);
    }
    layout_free(r);
    return VX_OK;
}

}  // namespace

Log4QorLayoutp layout_create(Framework* fw) {
    auto* r = new (std::nothrow) LayoutRec;
    if (!r) return nullptr;
    r->fw = fw;
    r->pub.hdr.eyecatcher = VX_EYECATCHER;
    r->pub.hdr.name = "PatternLayout";
    r->pub.hdr.destroy = lay_destroy;
    r->pub.laySvcs = &kLayoutServices;
    r->pub.log4qor = &fw->pub;
    // Listing it lets layouts_release_all free it at the framework's end if it is never destroyed;
    // the layout starts inactive.
    std::lock_guard<std::mutex> g(fw->layMu);
    fw->layouts.push_back(&r->pub);
    return &r->pub;
}

// Any element whose <param name=... value=.../> children are options of a
// pattern layout; activated.
Log4QorLayoutp layout_from_element(Framework* fw, XMLNodeElementp element) {
    if (!element || element->node.type != XML_NODE_ELEMENT) return nullptr;
    Log4QorLayoutp l = layout_create(fw);
    if (!l) return nullptr;
    for (XMLNodep n = element->node.child; n; n = n->next) {
        // Text and other non-element children are skipped.
        if (n->type != XML_NODE_ELEMENT) continue;
        auto* e = reinterpret_cast<XMLNodeElementp>(n);
        bool hasName = false, hasValue = false;
        Text name = xml_attr(e, "name", &hasName), value = xml_attr(e, "value", &hasValue);
        // Any element child that is not a param with both name and value, or whose option
        // SetOption answers with a nonzero status, destroys the layout and fails; an empty value
        // is allowed.
        if (!xml_named(e, "param") || !hasName || !hasValue ||
            l->laySvcs->SetOption(l, name.data(), VXStrSize(name.size()), value.data(), VXStrSize(value.size()))) {
            VX_DESTROY(l);
            return nullptr;
        }
    }
    if (l->laySvcs->ActivateOptions(l) != VX_OK) {
        VX_DESTROY(l);
        return nullptr;
    }
    return l;
}

void layouts_release_all(Framework* fw) {
    std::vector<Log4QorLayoutp> left;
    {
        std::lock_guard<std::mutex> g(fw->layMu);
        left.swap(fw->layouts);
    }
    // Freed directly rather than through lay_destroy, since the swap has already emptied the
    // framework's list.
    for (Log4QorLayoutp l : left) layout_free(layout_of(l));
}

Text xml_attr(XMLNodeElementp e, const char* name, bool* found) {
    Text want = ascii(name);
    if (found) *found = false;
    for (XMLAttributep a = e ? e->attrs : nullptr; a; a = a->next) {
        // Namespaced attributes are skipped and the first match wins; found separates an absent
        // attribute from one with an empty value.
        if (a->ns || xml_text(a->name, a->nameL) != want) continue;
        if (found) *found = true;
        return xml_text(a->value, a->valueL);
    }
    return Text();
}

// The element's name must match exactly, case included.
bool xml_named(XMLNodeElementp e, const char* name) { return e && xml_text(e->name, e->nameL) == ascii(name); }

}  // namespace l4q
