// The options of an appender that is never activated, fed from XML
// documents: each <param name= value=> of the root goes to SetOption, any
// other element to SetXMLOption. A model written from the option table
// predicts each SetOption's status and what it stores (names without
// regard to case, quotes, numbers of plain digits, truth words, the
// protocol and run-mode words, the ranges); constants must come from
// elements that named them, with both name forms equal and unique names; a
// serialized producer layout must parse again to itself with a root named
// "layout". The key never shows in a record; nothing stays allocated.
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz_boot.h"
#include "fuzz_reach.h"
#include "log4qor_standin.h"
#include "sa_ext.h"
#include "vxext/vxexml.h"

namespace {

using Text = std::vector<VXChar>;

// State built once for the whole process by setup: the booted handle, the socket appender
// extension, the XML extension and the bound recorder controls. h stays null when any step failed.
struct Fixture {
    VXHndlp h = nullptr;
    SocketAppenderExtP* ext = nullptr;
    VXEXMLh xml = nullptr;
    log4qortest_api ctl{};
};

Fixture* setup() {
    static Fixture f;
    static bool done = false;
    // Later calls reuse the first attempt's outcome, so a failed boot is never retried and every
    // later input gets null.
    if (done) return f.h ? &f : nullptr;
    done = true;
    VXHndlp h = fuzz_boot();
    if (!h) return nullptr;
    // RTLD_NOLOAD only finds a log4qor.so that booting has already loaded and never loads one
    // itself, so a library that is not loaded ends setup with null.
    void* l4q = dlopen(VX_FUZZ_LIB_DIR "/log4qor.so", RTLD_NOW | RTLD_NOLOAD);
    if (!l4q || log4qortest_bind(l4q, &f.ctl) != 0) return nullptr;
    f.ext = reinterpret_cast<SocketAppenderExtP*>(vx4asock(h, nullptr));
    f.xml = reinterpret_cast<VXEXMLh>(fuzz_load(h, "vxexml"));
    if (!f.ext || !f.xml) return nullptr;
    Log4Qorp fw = h->log4qor;
    static const char32_t kName[] = U"Logging.Appender.Socket";
    // 23 is the character count of the text in kName, passed as the length.
    Loggerp lg = fw->GetLogger(fw, reinterpret_cast<const VXChar*>(kName), 23);
    // The logger is raised to debug so that the appender's option records reach the recorder; the
    // masking check at the end needs at least one record for each key option.
    if (!lg || lg->logSvcs->SetLevel(lg, LL_Debug) != VX_OK) return nullptr;
    if (f.ctl.attach_recorder("Logging.Appender.Socket", "R") != VX_OK) return nullptr;
    // f.h is set last, so it is non-null only when every step succeeded, which the early return
    // relies on.
    f.h = h;
    return &f;
}

// cb must stay the first member so that the XMLStreamCBp the parser passes back can be cast to a
// Stream.
struct Stream {
    XMLStreamCB cb;
    const char* data;
    size_t len, at;
};
VXStatus s_close(XMLStreamCBp) { return VX_OK; }
VXStatus s_open(XMLStreamCBp, const VXChar*, VXMemSize, const VXChar*, VXMemSize, NLScei*) { return VX_OK; }
// The first read hands over the whole remainder and every later read answers EOF; with len 0 even
// the first read answers EOF.
VXStatus s_read(XMLStreamCBp cb, char** buf, int64_t* bufL) {
    Stream* s = reinterpret_cast<Stream*>(cb);
    if (s->at >= s->len) return VXSTS_EOF;
    *buf = const_cast<char*>(s->data + s->at);
    *bufL = int64_t(s->len - s->at);
    s->at = s->len;
    return VX_OK;
}

XMLDocumentp parse(Fixture* f, const char* data, size_t len) {
    // The resolve callback is null, so this stream offers no way to resolve external entities.
    Stream s{{s_close, s_open, s_read, nullptr}, data, len, 0};
    XMLCreateParms p{};
    p.docCEI = U_UTF8_CE;
    p.cbCEI = U_L_UCS4_CE;
    p.stream = &s.cb;
    return f->xml->createDocument(f->xml, &p, nullptr, "fuzz options");
}

struct Sink {
    VXStreamWriterCB cb;
    std::string out;
};
// Appends each blob the serializer writes; zero-length writes add nothing and the last argument is
// ignored.
VXStatus sink(VXStreamWriterCBp cb, VXMemPtr blob, VXMemSize n, VXBoolean) {
    if (n) reinterpret_cast<Sink*>(cb)->out.append(static_cast<const char*>(blob), size_t(n));
    return VX_OK;
}

// Returns the value of the first attribute whose name matches exactly. found tells absence apart
// from an empty value, which both give an empty Text.
Text attr(XMLNodeElementp e, const char* name, bool* found) {
    *found = false;
    for (XMLAttributep a = e->attrs; a; a = a->next) {
        // Lengths count bytes of four-byte characters: nameL 16 gives 4 characters, which matches
        // "name".
        size_t n = size_t(a->nameL / 4);
        if (n != strlen(name)) continue;
        bool same = true;
        for (size_t i = 0; i < n; ++i) same = same && a->name[i] == VXChar(name[i]);
        if (!same) continue;
        *found = true;
        return Text(a->value, a->value + a->valueL / 4);
    }
    return Text();
}

bool named(XMLNodeElementp e, const char* name) {
    size_t n = size_t(e->nameL / 4);
    if (n != strlen(name)) return false;
    for (size_t i = 0; i < n; ++i)
        if (e->name[i] != VXChar(name[i])) return false;
    return true;
}

std::string ascii(const Text& t) {
    std::string s;
    // Non-ASCII characters become 0x01, so they can never match an ASCII option name or word in
    // the model.
    for (VXChar c : t) s.push_back(c < 128 ? char(c) : '\x01');
    return s;
}

// ----------------------------------------------------------- the model

// The option's number by name, without regard to case; -1 when none.
int option(const std::string& n) {
    // The order fixes the tags the switch uses: 0 key and 2 host, 1, 3 and 6 truth options, 4, 5
    // and 7 numbers, 8 protocol, 9 run mode.
    static const char* names[] = {"authenticationKey", "cloneConfig", "host", "inherit", "maxClients",
                                  "maxMessageSize", "nonBlocking", "port", "protocol", "runMode"};
    for (int i = 0; i < 10; ++i)
        if (strcasecmp(n.c_str(), names[i]) == 0 && n.size() == strlen(names[i])) return i;
    return -1;
}

// A plain decimal number (an optional '-', 1 to 9 digits); false when the
// text is anything else (the locale's grammar then decides, unmodelled).
bool plain(const std::string& v, long* out) {
    // On an empty string v[0] is the terminator, so i is 0 and the size test returns false.
    size_t i = v[0] == '-' ? 1 : 0;
    // Nine digits at most keeps the number well inside 32 bits; "-" alone or "1234567890" go to
    // the unmodelled path.
    if (v.size() <= i || v.size() - i > 9) return false;
    for (size_t k = i; k < v.size(); ++k)
        if (v[k] < '0' || v[k] > '9') return false;
    *out = strtol(v.c_str(), nullptr, 10);
    return true;
}

bool plain_text(const Text& t) {
    for (VXChar c : t)
        if (c >= 128) return false;
    return true;
}

// Checks status st and the state of sa after one SetOption against was, a copy taken just before
// the call.
void check_option(SocketAppender* sa, const Text& name, const Text& value, VXStatus st, const SocketAppender& was) {
    std::string n = ascii(name), v = ascii(value);
    if (!plain_text(name)) {
        // case folding beyond ASCII is the tables' business
        FUZZ_CHECK(st == VX_OK || st == VX4ASOCK_STS_NO_OPTION || st == VX4ASOCK_STS_OPTION_REFUSED);
        return;
    }
    int tag = option(n);
    if (tag < 0) {
        FUZZ_CHECK(st == VX4ASOCK_STS_NO_OPTION);
        return;
    }
    // quotes: the first and last character go
    std::string inner = v;
    // A leading quote removes the first and last characters whatever the last one is: "'80x"
    // becomes "80". A lone quote must be refused.
    if (!v.empty() && (v[0] == '"' || v[0] == '\'')) {
        if (v.size() < 2) {
            FUZZ_CHECK(st == VX4ASOCK_STS_OPTION_REFUSED);
            return;
        }
        inner = v.substr(1, v.size() - 2);
    }
    switch (tag) {
        case 0:
        case 2: {
            // the value as given, also with its quotes
            FUZZ_CHECK(st == VX_OK);
            const VXChar* t = tag ? sa->host : sa->key;
            VXStrSize tl = tag ? sa->hostL : sa->keyL;
            // Key and host store the value with its quotes and a terminator: "'a'" stores 3
            // characters.
            FUZZ_CHECK(tl == VXStrSize(value.size()) && t[tl] == 0);
            FUZZ_CHECK(value.empty() || memcmp(t, value.data(), value.size() * 4) == 0);
            return;
        }
        case 1:
        case 3:
        case 6: {
            FUZZ_CHECK(st == VX_OK);
            // Truth options always succeed. The stored flag is modelled only for ASCII values, and
            // any word other than TRUE, YES, ON or 1 clears it.
            if (!plain_text(value)) return;
            bool on = strcasecmp(inner.c_str(), "TRUE") == 0 || strcasecmp(inner.c_str(), "YES") == 0 ||
                      strcasecmp(inner.c_str(), "ON") == 0 || inner == "1";
            if (tag == 1) FUZZ_CHECK(((sa->flags & SA_FLAG_CLONE_CONFIG) != 0) == on);
            if (tag == 3) FUZZ_CHECK(((sa->flags & SA_FLAG_INHERIT) != 0) == on);
            if (tag == 6) FUZZ_CHECK((sa->nonBlocking != 0) == on);
            return;
        }
        case 4:
        case 5:
        case 7: {
            long x = 0;
            if (!plain(inner, &x)) {
                // unmodelled text: either stored within range or refused
                FUZZ_CHECK(st == VX_OK || st == VX4ASOCK_STS_OPTION_REFUSED);
                // A nonzero status means refused, and then none of the three numeric fields may
                // change.
                if (st) {
                    FUZZ_CHECK(sa->maxClients == was.maxClients && sa->maxMessageSize == was.maxMessageSize &&
                               sa->port == was.port);
                }
                // On either outcome the message size stays a multiple of 1024 in [1024, 32768].
                FUZZ_CHECK(sa->maxClients >= 0 && sa->maxMessageSize >= 1024 && sa->maxMessageSize <= 32768 &&
                           sa->maxMessageSize % 1024 == 0);
                return;
            }
            // Ranges: maxClients 0 or more, maxMessageSize 1 to 32768, port 0 to 65535.
            bool ok = tag == 4 ? x >= 0 : tag == 5 ? x >= 1 && x <= 32768 : x >= 0 && x <= 65535;
            FUZZ_CHECK(st == (ok ? VX_OK : VX4ASOCK_STS_OPTION_REFUSED));
            if (tag == 4) FUZZ_CHECK(sa->maxClients == (ok ? x : was.maxClients));
            // Rounds up to a multiple of 1024: 1 gives 1024, 1025 gives 2048, and 32768 stays
            // 32768.
            if (tag == 5) FUZZ_CHECK(sa->maxMessageSize == (ok ? (x + 1023) / 1024 * 1024 : was.maxMessageSize));
            if (tag == 7) FUZZ_CHECK(sa->port == (ok ? x : was.port));
            return;
        }
        case 8: {
            if (!plain_text(value)) return;
            int p = strcasecmp(inner.c_str(), "TCP") == 0 ? 0
                    : strcasecmp(inner.c_str(), "TLS") == 0 || strcasecmp(inner.c_str(), "SSL") == 0 ? 1
                                                                                                      : -1;
            // The length test rejects texts like "tcp\0" that strcasecmp would accept.
            if (inner.size() != 3) p = -1;
            FUZZ_CHECK(st == (p >= 0 ? VX_OK : VX4ASOCK_STS_OPTION_REFUSED));
            FUZZ_CHECK(sa->protocol == (p >= 0 ? p : was.protocol));
            // The middle letter follows the protocol number, C for 0 and L for 1, so SSL stores
            // the same text as TLS.
            FUZZ_CHECK(sa->protocolStrL == 3 && sa->protocolStr[1] == VXChar(sa->protocol ? 'L' : 'C'));
            return;
        }
        case 9: {
            if (!plain_text(value)) return;
            // consumer gives 1 and producer gives 2; any other word is refused and runMode keeps
            // its old value.
            int r = strcasecmp(inner.c_str(), "consumer") == 0 && inner.size() == 8   ? 1
                    : strcasecmp(inner.c_str(), "producer") == 0 && inner.size() == 8 ? 2
                                                                                      : -1;
            FUZZ_CHECK(st == (r > 0 ? VX_OK : VX4ASOCK_STS_OPTION_REFUSED));
            FUZZ_CHECK(int(sa->runMode) == (r > 0 ? r : int(was.runMode)));
            return;
        }
    }
}

// Every constant has a name some <constant> element gave, both its name
// forms agree, and no name is there twice.
void check_constants(SocketAppender* sa, const std::vector<std::string>& given) {
    std::vector<std::string> seen;
    for (SocketAppenderConstant* k = sa->constants; k; k = k->next) {
        std::string u8(reinterpret_cast<char*>(k->utf8Name), size_t(k->utf8NameL));
        // Both name forms must be zero-terminated.
        FUZZ_CHECK(k->utf8Name[k->utf8NameL] == 0 && k->mdcName[k->mdcNameL] == 0);
        FUZZ_CHECK(k->utf8PatternL > 0 && k->utf8Pattern);
        bool ascii = true;
        for (VXStrSize i = 0; i < k->mdcNameL; ++i) ascii = ascii && k->mdcName[i] < 128;
        // The two name forms are compared character by character only when the MDC name is all
        // ASCII.
        if (ascii) {
            FUZZ_CHECK(u8.size() == size_t(k->mdcNameL));
            for (size_t i = 0; i < u8.size(); ++i) FUZZ_CHECK(VXChar(static_cast<unsigned char>(u8[i])) == k->mdcName[i]);
        }
        // Each name is checked against the ones before it in the list, so no name may occur twice.
        for (const std::string& s : seen) FUZZ_CHECK(s != u8);
        seen.push_back(u8);
        bool known = false;
        for (const std::string& g : given) known = known || g == u8;
        // An ASCII constant must carry a name taken from some <constant> element, with its
        // trailing spaces trimmed.
        FUZZ_CHECK(known || !ascii);
    }
}

// A layout that was kept parses again to itself, its root named "layout".
void check_layout(Fixture* f, SocketAppender* sa) {
    // With no layout stored there is nothing to check.
    if (sa->layoutXMLL == 0) return;
    XMLDocumentp d = parse(f, reinterpret_cast<char*>(sa->layoutXML), size_t(sa->layoutXMLL));
    FUZZ_CHECK(d && d->root && named(d->root, "layout"));
    Sink k{{sink}, std::string()};
    FUZZ_CHECK(d->serStream(d, U_UTF8_CE, &k.cb, 0) == VX_OK);
    // Serializing the reparsed layout must give back exactly the stored bytes.
    FUZZ_CHECK(k.out == std::string(reinterpret_cast<char*>(sa->layoutXML), size_t(sa->layoutXMLL)));
    // The allocated size is a multiple of 64 and at least the stored length.
    FUZZ_CHECK(sa->layoutXMLA % 64 == 0 && sa->layoutXMLA >= sa->layoutXMLL);
    VX_DESTROY(d);
}

}  // namespace

// Each input is parsed, a fresh appender named "fuzz" gets each child element of the root in
// order, and then the records are checked; the appender and the document are destroyed at the end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fixture* f = setup();
    // Aborting makes a broken setup visible instead of letting every input pass.
    if (!f) abort();
    XMLDocumentp doc = parse(f, reinterpret_cast<const char*>(data), size);
    // Input that does not parse is dropped before the recorder is reset or an appender is made.
    if (!doc) return 0;
    // Clears the records of earlier inputs so that the masking check sees only this one.
    f->ctl.reset();
    static const VXChar kName[] = {'f', 'u', 'z', 'z'};
    Log4QorAppenderp a = f->ext->pub.appExt.Create(&f->ext->pub.appExt, kName, 4);
    FUZZ_CHECK(a);
    SocketAppender* sa = reinterpret_cast<SocketAppender*>(a);
    std::vector<std::string> constantNames;
    std::vector<std::string> keyPrefixes;
    for (XMLNodep n = doc->root ? doc->root->node.child : nullptr; n; n = n->next) {
        if (n->type != XML_NODE_ELEMENT) continue;
        XMLNodeElementp e = reinterpret_cast<XMLNodeElementp>(n);
        if (named(e, "param")) {
            bool hasName = false, hasValue = false;
            Text name = attr(e, "name", &hasName), value = attr(e, "value", &hasValue);
            if (!hasName || name.empty()) continue;
            // Copies the whole struct, so pointer members in was still point at the live buffers.
            SocketAppender was = *sa;
            // as the framework hands them: an empty value is still a text
            static VXChar empty[1] = {0};
            VXStatus st = SocketAppenderSetOption(&sa->skeleton, name.data(), VXStrSize(name.size()),
                                                  value.empty() ? empty : value.data(), VXStrSize(value.size()));
            check_option(sa, name, value, st, was);
            if (st == VX_OK) FUZZ_REACHED();
            // Only a key option name with no newline and under 200 characters gets a prefix, built
            // from the name as given, whatever its case.
            if (plain_text(name) && option(ascii(name)) == 0 && ascii(name).find_first_of("\n") == std::string::npos &&
                ascii(name).size() < 200)
                keyPrefixes.push_back(">> SocketAppenderSetOption(" + ascii(name) + ", ");
            continue;
        }
        // Constant names from any element's <constant> children are collected before SetXMLOption
        // runs, so check_constants can compare against them; each character is cut down to a char.
        for (XMLNodep c = e->node.child; c; c = c->next) {
            if (c->type != XML_NODE_ELEMENT || !named(reinterpret_cast<XMLNodeElementp>(c), "constant")) continue;
            bool found = false;
            Text nm = attr(reinterpret_cast<XMLNodeElementp>(c), "name", &found);
            while (!nm.empty() && nm.back() == ' ') nm.pop_back();
            std::string s;
            for (VXChar ch : nm) s.push_back(char(ch));
            constantNames.push_back(s);
        }
        VXStatus st = SocketAppenderSetXMLOption(&sa->skeleton, e);
        // An element without children must succeed, and one with children other than constants or
        // producerLayout must answer NO_OPTION.
        if (!e->node.child) FUZZ_CHECK(st == VX_OK);
        if (e->node.child && !named(e, "constants") && !named(e, "producerLayout"))
            FUZZ_CHECK(st == VX4ASOCK_STS_NO_OPTION);
        check_constants(sa, constantNames);
        check_layout(f, sa);
    }
    // the records of a key option show its value masked
    long count = f->ctl.event_count("R");
    for (const std::string& prefix : keyPrefixes) {
        long seen = 0;
        for (long i = 0; i < count; ++i) {
            log4qortest_event ev;
            FUZZ_CHECK(f->ctl.event_get("R", i, &ev) == 0);
            if (strncmp(ev.text, prefix.c_str(), prefix.size()) != 0) continue;
            // A record that starts with a key prefix must end in eight asterisks and the
            // parenthesis, and each prefix must match at least one record.
            FUZZ_CHECK(strcmp(ev.text + prefix.size(), "********)") == 0);
            ++seen;
        }
        FUZZ_CHECK(seen > 0);
    }
    // The appender is destroyed before the document it was fed from.
    VX_DESTROY(a);
    VX_DESTROY(doc);
    return 0;
}
