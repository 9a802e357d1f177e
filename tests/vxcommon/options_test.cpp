// Options of a "SocketAppender" before activation: the option dictionary
// one value at a time, the XML option elements, the appender's constants,
// the creation block, and the key that no record ever shows.
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "sa_ext_fixture.h"
#include "sa_xml.h"

namespace {

using satest::A;
using satest::SaExt;
using satest::U8;
using satest::XmlDoc;

// A plain copy of one SocketAppenderConstant node, with hasPattern and hasDefault telling a
// missing pattern or default from an empty one, so that equality compares presence as well as
// text.
struct Constant {
    std::string name, pattern, deflt, mdcName;
    bool hasPattern, hasDefault;
    bool operator==(const Constant& o) const {
        return name == o.name && pattern == o.pattern && deflt == o.deflt && mdcName == o.mdcName &&
               hasPattern == o.hasPattern && hasDefault == o.hasDefault;
    }
};
std::ostream& operator<<(std::ostream& os, const Constant& c) {
    return os << c.name << "(" << c.mdcName << ")=" << (c.hasPattern ? c.pattern : "<none>") << "/"
              << (c.hasDefault ? c.deflt : "<none>");
}

// The appender's constants, newest first.
std::vector<Constant> constantsOf(SocketAppender* sa) {
    std::vector<Constant> out;
    // Follows next from sa->constants, so the vector keeps the list's own order, newest first as
    // the tests expect.
    for (SocketAppenderConstant* k = sa->constants; k; k = k->next) {
        Constant c;
        c.name.assign(reinterpret_cast<char*>(k->utf8Name), size_t(k->utf8NameL));
        c.mdcName = U8(k->mdcName, size_t(k->mdcNameL));
        c.hasPattern = k->utf8Pattern != nullptr;
        c.hasDefault = k->utf8Default != nullptr;
        if (k->utf8Pattern) c.pattern.assign(reinterpret_cast<char*>(k->utf8Pattern), size_t(k->utf8PatternL));
        if (k->utf8Default) c.deflt.assign(reinterpret_cast<char*>(k->utf8Default), size_t(k->utf8DefaultL));
        EXPECT_EQ(k->utf8Name[k->utf8NameL], 0) << c.name;
        EXPECT_EQ(k->mdcName[k->mdcNameL], 0u) << c.name;
        out.push_back(c);
    }
    return out;
}

// Builds an expected constant whose mdcName equals its name; a null p or d becomes absent with
// empty text, e.g. C("B", "%p", "%c") gives {B, %p, %c, B, true, true}.
Constant C(const std::string& n, const char* p, const char* d = nullptr) {
    return Constant{n, p ? p : "", d ? d : "", n, p != nullptr, d != nullptr};
}

// A null pointer reads as "<null>", so an unset field never compares equal to a real text, not
// even to "".
std::string text(const VXChar* s, VXStrSize n) { return s ? U8(s, size_t(n)) : std::string("<null>"); }

// Each test gets one appender named "opts" and its SocketAppender view, made after the base
// fixture has loaded the extension.
class SaOptions : public SaExt {
protected:
    Log4QorAppenderp app = nullptr;
    SocketAppender* sa = nullptr;

    void SetUp() override {
        SaExt::SetUp();
        // Stops if the base SetUp failed fatally, since create would then run without a usable
        // extension.
        if (HasFatalFailure()) return;
        app = create("opts");
        ASSERT_NE(app, nullptr);
        sa = SA(app);
    }
    // Wraps the fragment in an <options> root and hands the child-th element to the appender's own
    // SetXMLOption; if the document or element is missing, it returns VXSTS_INVALID without
    // calling it.
    VXStatus xml(const std::string& doc, int child = 0) {
        XmlDoc d(h, "<options>" + doc + "</options>");
        EXPECT_NE(d.doc(), nullptr) << doc;
        XMLNodeElementp e = d.child(child);
        EXPECT_NE(e, nullptr) << doc;
        return e ? app->appSvcs->SetXMLOption(app, e) : VXSTS_INVALID;
    }
    std::string layout() const { return std::string(reinterpret_cast<char*>(sa->layoutXML), size_t(sa->layoutXMLL)); }
};

// Creation alone, before any option, must leave these values; the flags mask checks only that
// those three bits are set, so other bits may vary.
TEST_F(SaOptions, CreationSetsTheDefaults) {
    EXPECT_EQ(sa->vx4asock, ext);
    EXPECT_EQ(sa->maxClients, 2048);
    EXPECT_EQ(sa->maxMessageSize, 8192);
    EXPECT_EQ(sa->protocol, SAProtocol_TCP);
    EXPECT_EQ(text(sa->protocolStr, sa->protocolStrL), "TCP");
    EXPECT_EQ(sa->runMode, SARunMode_Unknown);
    EXPECT_EQ(sa->port, 0);
    EXPECT_EQ(sa->skeleton.pool->hdr.name, std::string("SocketAppender pool"));
    EXPECT_EQ(sa->skeleton.flags1 & 0x60400000u, 0x60400000u);
    EXPECT_TRUE(recorded(">> vx4asockCreateAppender(opts)"));
}

// One option at a time: what it stores, or how it is refused.
TEST_F(SaOptions, OptionValues) {
    struct Case {
        const char* name;
        const char* value;
        VXStatus status;
        std::function<void(SocketAppender*)> check;
        std::vector<VXStatus> records;  // status records, in order
    };
    auto mms = [](int v) { return [v](SocketAppender* s) { EXPECT_EQ(s->maxMessageSize, v); }; };
    auto port = [](int v) { return [v](SocketAppender* s) { EXPECT_EQ(s->port, v); }; };
    auto proto = [](int v, const char* w) {
        return [v, w](SocketAppender* s) {
            EXPECT_EQ(s->protocol, v);
            EXPECT_EQ(text(s->protocolStr, s->protocolStrL), w);
        };
    };
    auto flag = [](VXFlags f, bool on) { return [f, on](SocketAppender* s) { EXPECT_EQ((s->flags & f) != 0, on); }; };
    auto none = [](SocketAppender*) {};
    const VXStatus refused = VX4ASOCK_STS_OPTION_REFUSED;
    // maxMessageSize is rounded up to a multiple of 1024 (1 gives 1024, 1025 gives 2048) and
    // refused outside 1..32768, keeping 8192; option names match in any case ("PORT"); "SSL" and
    // "tls" both store TLS; a boolean value that is not recognised ("nope") leaves the flag off.
    const std::vector<Case> cases = {
        {"maxMessageSize", "1", 0, mms(1024), {}},
        {"maxMessageSize", "1024", 0, mms(1024), {}},
        {"maxMessageSize", "1025", 0, mms(2048), {}},
        {"maxMessageSize", "32768", 0, mms(32768), {}},
        {"maxMessageSize", "0", refused, mms(8192), {refused}},
        {"maxMessageSize", "32769", refused, mms(8192), {refused}},
        {"port", "0", 0, port(0), {}},
        {"port", "65535", 0, port(65535), {}},
        {"port", "65536", refused, port(0), {refused}},
        {"port", "-1", refused, port(0), {refused}},
        {"PORT", "4100", 0, port(4100), {}},
        {"maxClients", "0", 0, [](SocketAppender* s) { EXPECT_EQ(s->maxClients, 0); }, {}},
        {"maxClients", "-1", refused, [](SocketAppender* s) { EXPECT_EQ(s->maxClients, 2048); }, {refused}},
        {"protocol", "SSL", 0, proto(1, "TLS"), {}},
        {"protocol", "tls", 0, proto(1, "TLS"), {}},
        {"protocol", "TCP", 0, proto(0, "TCP"), {}},
        {"protocol", "UDP", refused, proto(0, "TCP"), {RESULTS_STS_NOT_ALLOWED, refused}},
        {"runMode", "consumer", 0, [](SocketAppender* s) { EXPECT_EQ(s->runMode, SARunMode_Consumer); }, {}},
        {"runMode", "producer", 0, [](SocketAppender* s) { EXPECT_EQ(s->runMode, SARunMode_Producer); }, {}},
        {"inherit", "yes", 0, flag(SA_FLAG_INHERIT, true), {}},
        {"cloneConfig", "true", 0, flag(SA_FLAG_CLONE_CONFIG, true), {}},
        {"cloneConfig", "nope", 0, flag(SA_FLAG_CLONE_CONFIG, false), {}},
        {"nonBlocking", "on", 0, [](SocketAppender* s) { EXPECT_TRUE(s->nonBlocking); }, {}},
        {"host", "h.example", 0, [](SocketAppender* s) { EXPECT_EQ(text(s->host, s->hostL), "h.example"); }, {}},
        {"port", "eighty", refused, port(0), {VXSTS_INVALID, refused}},
        {"colour", "red", VX4ASOCK_STS_NO_OPTION, none, {VX4ASOCK_STS_NO_OPTION}},
    };
    // A fresh appender and a freshly attached recorder per case, so the statuses compared come
    // only from this case's setOption.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        Log4QorAppenderp a = create("case");
        ASSERT_NE(a, nullptr);
        ctl.reset();
        ASSERT_EQ(ctl.attach_recorder("Logging.Appender.Socket", "R"), VX_OK);
        EXPECT_EQ(setOption(a, c.name, c.value), c.status);
        c.check(SA(a));
        std::vector<VXStatus> got = statuses();
        // A two-record list starting with VXSTS_INVALID selects the loose comparison below; only
        // the "eighty" case uses it.
        if (c.records.size() == 2 && c.records[0] == VXSTS_INVALID) {
            // the conversion's own status first, whatever the locale says
            ASSERT_EQ(got.size(), 2u);
            EXPECT_NE(got[0], 0);
            EXPECT_EQ(got[1], c.records[1]);
        } else {
            EXPECT_EQ(got, c.records);
        }
        drop(a);
    }
}

TEST_F(SaOptions, ALaterValueReplacesAnEarlierOne) {
    ASSERT_EQ(setOption(app, "host", "first"), VX_OK);
    ASSERT_EQ(setOption(app, "host", "second.example"), VX_OK);
    EXPECT_EQ(text(sa->host, sa->hostL), "second.example");
    // The replacing value is stored with a terminating zero just past its length, like the first.
    EXPECT_EQ(sa->host[sa->hostL], 0u);
    ASSERT_EQ(setOption(app, "authenticationKey", "one"), VX_OK);
    ASSERT_EQ(setOption(app, "authenticationKey", "two"), VX_OK);
    EXPECT_EQ(text(sa->key, sa->keyL), "two");
}

// LL_AllOn on the socket logger makes the skip messages reach the recorder.
TEST_F(SaOptions, ConstantsElement) {
    setLevel("Logging.Appender.Socket", LL_AllOn);
    // an incomplete constant (no value) before a valid one, an element of
    // another name, trailing blanks dropped
    ASSERT_EQ(xml("<constants>\n"
                  "<constant name=\"A\" default=\"x\"/>\n"
                  "  <constant name=\"B  \" value=\"%p  \" default=\"%c \"/>\n"
                  "<other name=\"C\" value=\"%m\"/>\n"
                  "<constant name=\"D\" value=\"%m\" default=\"\"/>"
                  "</constants>"),
              VX_OK);
    // D heads the list because it was added after B; A has no value and is skipped, C is not a
    // constant element, D's empty default counts as absent, and the blanks trailing B's name,
    // pattern and default are dropped.
    EXPECT_EQ(constantsOf(sa), (std::vector<Constant>{C("D", "%m"), C("B", "%p", "%c")}));
    EXPECT_TRUE(recorded("Skipping incomplete element definition found at line 2, column 1"));
    EXPECT_TRUE(recorded("Skipping unrecognized element definition found at line 4, column 1"));
    // a pattern the framework's layout refuses stops the walk, the list as it was
    EXPECT_EQ(xml("<constants><constant name=\"E\" value=\"%Q\"/><constant name=\"F\" value=\"%m\"/></constants>"),
              VXSTS_INVALID);
    // E was refused, so F was never reached and the two constants from before remain.
    EXPECT_EQ(constantsOf(sa).size(), 2u);
    EXPECT_TRUE(recorded("   Failed to activate constant value layout"));
}

// Element names match case-sensitively and "layout" is not an option element; an empty element is
// accepted whatever its name, while a non-empty one of unknown name is refused.
TEST_F(SaOptions, ElementNamesAndEmptyElements) {
    EXPECT_EQ(xml("<constants/>"), VX_OK);
    EXPECT_TRUE(recorded("   Ignoring empty constants element"));
    EXPECT_EQ(xml("<producerLayout/>"), VX_OK);
    EXPECT_EQ(xml("<anything/>"), VX_OK);
    EXPECT_EQ(xml("<Constants><constant name=\"A\" value=\"%m\"/></Constants>"), VX4ASOCK_STS_NO_OPTION);
    EXPECT_EQ(xml("<layout><param name=\"ConversionPattern\" value=\"%m\"/></layout>"), VX4ASOCK_STS_NO_OPTION);
    // Only the two refusals leave status records; the empty elements leave none.
    EXPECT_EQ(statuses(), (std::vector<VXStatus>{VX4ASOCK_STS_NO_OPTION, VX4ASOCK_STS_NO_OPTION}));
    // Neither the refused nor the empty elements store anything.
    EXPECT_EQ(sa->constants, nullptr);
    EXPECT_EQ(sa->layoutXMLL, 0u);
}

// The producerLayout element is stored as serialized XML under a "layout" root, keeping its
// namespace declaration and escaped attribute text.
TEST_F(SaOptions, ProducerLayoutIsSerializedAndReplaced) {
    long docs = 0;
    ASSERT_EQ(xml("<producerLayout xmlns:q=\"urn:q\" q:style=\"a&amp;b\">"
                  "<param name=\"ConversionPattern\" value=\"%p %m\"/></producerLayout>"),
              VX_OK);
    EXPECT_EQ(layout(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<layout xmlns:q=\"urn:q\" q:style=\"a&amp;b\">"
                        "<param name=\"ConversionPattern\" value=\"%p %m\"/></layout>");
    // The buffer is allocated in multiples of 64 bytes and always holds the whole text.
    EXPECT_EQ(sa->layoutXMLA % 64, 0u);
    EXPECT_GE(sa->layoutXMLA, sa->layoutXMLL);
    VXMemSize firstA = sa->layoutXMLA;
    // a longer one grows the buffer in steps of 64; it replaces the first
    std::string longer(300, 'x');
    ASSERT_EQ(xml("<producerLayout><param name=\"ConversionPattern\" value=\"" + longer + "%m\"/></producerLayout>"),
              VX_OK);
    EXPECT_EQ(layout(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<layout>"
                        "<param name=\"ConversionPattern\" value=\"" + longer + "%m\"/></layout>");
    EXPECT_GT(sa->layoutXMLA, firstA);
    EXPECT_EQ(sa->layoutXMLA % 64, 0u);
    // Growth leaves at most 64 bytes spare, i.e. one step beyond what the text needs.
    EXPECT_LT(sa->layoutXMLA - sa->layoutXMLL, 65u);
    // a layout the framework cannot use changes nothing
    std::string before = layout();
    EXPECT_EQ(xml("<producerLayout><param name=\"ConversionPattern\" value=\"%Q\"/></producerLayout>"),
              VXSTS_INVALID);
    EXPECT_TRUE(recorded("   Failed to parse producerLayout"));
    EXPECT_EQ(layout(), before);
    (void)docs;
}

// addConstant takes the appender, a verify flag, then name, pattern and default in VXChar form and
// again in UTF-8 form, each with its length; either form may be null and the other is derived from
// it.
TEST_F(SaOptions, AddConstantReplacesByNameAndMakesBothForms) {
    ASSERT_NE(addConstant, nullptr);
    std::vector<VXChar> a = A("A"), pid = A("%S{pid}"), x = A("x"), dflt = A("%m");
    ASSERT_EQ(addConstant(sa, VX_TRUE, a.data(), 1, pid.data(), 7, dflt.data(), 2, nullptr, 0, nullptr, 0, nullptr, 0),
              VX_OK);
    ASSERT_EQ(addConstant(sa, VX_TRUE, a.data(), 1, x.data(), 1, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0),
              VX_OK);
    // The second "A" replaced the first entirely, its default included, so only pattern "x"
    // remains.
    EXPECT_EQ(constantsOf(sa), (std::vector<Constant>{C("A", "x")}));

    // UTF-8 only: the VXChar name comes from it; VXChar only: the UTF-8 name
    uint8_t u8name[] = {'N', 0xC3, 0xA9};  // "Né"
    uint8_t u8pat[] = {'%', 'm'};
    ASSERT_EQ(addConstant(sa, VX_TRUE, nullptr, 0, nullptr, 0, nullptr, 0, u8name, 3, u8pat, 2, nullptr, 0), VX_OK);
    std::vector<VXChar> vn = {'V', 0x20AC};  // "V€"
    ASSERT_EQ(addConstant(sa, VX_FALSE, vn.data(), 2, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0),
              VX_OK);
    std::vector<Constant> got = constantsOf(sa);
    ASSERT_EQ(got.size(), 3u);
    // The newest constant is first; its UTF-8 name is derived from the VXChar pair 'V' and U+20AC.
    EXPECT_EQ(got[0], (Constant{"V\xE2\x82\xAC", "", "", "V\xE2\x82\xAC", false, false}));
    EXPECT_EQ(got[1], (Constant{"N\xC3\xA9", "%m", "", "N\xC3\xA9", true, false}));

    // verification: a refused pattern adds nothing; without it, it is kept
    std::vector<VXChar> bad = A("%Q"), b = A("B");
    // With VX_TRUE the pattern is checked by the framework's layout and "%Q" is refused, adding
    // nothing.
    EXPECT_EQ(addConstant(sa, VX_TRUE, b.data(), 1, bad.data(), 2, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0),
              VXSTS_INVALID);
    EXPECT_EQ(constantsOf(sa).size(), 3u);
    // The default is verified too: a valid pattern with a refused default is rejected as a whole.
    EXPECT_EQ(addConstant(sa, VX_TRUE, b.data(), 1, x.data(), 1, bad.data(), 2, nullptr, 0, nullptr, 0, nullptr, 0),
              VXSTS_INVALID);
    EXPECT_TRUE(recorded("   Failed to activate constant default layout"));
    // With VX_FALSE no check is made, so "%Q" is stored and becomes the list's head.
    EXPECT_EQ(addConstant(sa, VX_FALSE, b.data(), 1, bad.data(), 2, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0),
              VX_OK);
    EXPECT_EQ(constantsOf(sa)[0], C("B", "%Q"));
}

TEST_F(SaOptions, ApplyParameters) {
    ASSERT_NE(applyParameters, nullptr);
    // A null block and null journal are a no-op that succeeds.
    EXPECT_EQ(applyParameters(sa, nullptr, nullptr), VX_OK);

    VXIOh rec = img.api.recorder_create("parms journal");
    VXJnlCreateParms_S jp{};
    jp.store = rec;
    VXJnlh jnl = h->jnlCreate(h, &jp, nullptr, "parms journal");
    VX4ASOCKCreateParms p{};
    p.version = 1;
    p.flags = 0xFFFFFFFFu;
    // Version 1 is refused and none of the all-ones flags are applied: the flags keep only the
    // three bits tested next.
    EXPECT_EQ(applyParameters(sa, &p, jnl), VX4ASOCK_STS_PARMS_VERSION);
    EXPECT_EQ(sa->flags, SA_FLAG_PUBLISH_CONTAINER | SA_FLAG_PUBLISH | SA_FLAG_HOSTNAME);
    // The refusal writes exactly one line to the given journal, read back through the recorder
    // store.
    ASSERT_EQ(img.api.recorder_count(rec), 1u);
    char line[256];
    int sev = 0;
    img.api.recorder_line(rec, 0, line, sizeof line, &sev);
    EXPECT_STREQ(line, "Creation parameters of version 1 are not supported.");
    EXPECT_TRUE(recorded("   Specified parms version (1) is beyond current version (0)"));

    // a full block: options through the appender's own SetOption, flags
    // always, pattern, constants, threshold
    std::u32string host = U"h.example", port = U"4100", proto = U"TLS", key = U"s3cret", pat = U"%p %m";
    std::u32string n1 = U"C1", v1 = U"%c", n2 = U"C2", b2 = U"dflt";
    // Each pair is name, pattern, default; C2 has only a default.
    VX4ASOCKNameValuePair nv[2] = {{(VXChar*)n1.c_str(), (VXChar*)v1.c_str(), nullptr},
                                   {(VXChar*)n2.c_str(), nullptr, (VXChar*)b2.c_str()}};
    VX4ASOCKCreateParms q{};
    q.host = (VXChar*)host.c_str();
    q.port = (VXChar*)port.c_str();
    q.protocol = (VXChar*)proto.c_str();
    q.key = (VXChar*)key.c_str();
    q.flags = VX4ASOCK_CP_INHERIT;
    q.conversionPattern = (VXChar*)pat.c_str();
    q.constantsCt = 2;
    q.constants = nv;
    q.threshold = LL_Off;
    Log4QorAppenderp fresh = create("fresh");
    SocketAppender* f = SA(fresh);
    // Set beforehand to show that the block's flags are always applied, even when they clear a
    // bit.
    f->flags = SA_FLAG_CLONE_CONFIG;
    ASSERT_EQ(applyParameters(f, &q, jnl), VX_OK);
    EXPECT_EQ(text(f->host, f->hostL), "h.example");
    EXPECT_EQ(f->port, 4100);
    EXPECT_EQ(f->protocol, SAProtocol_TLS);
    EXPECT_EQ(text(f->key, f->keyL), "s3cret");
    EXPECT_EQ(f->flags, SA_FLAG_INHERIT);  // cloneConfig "false" cleared it
    EXPECT_EQ(text(f->conversionPattern, f->conversionPatternL), "%p %m");
    // C2 is first because it was added after C1.
    EXPECT_EQ(constantsOf(f), (std::vector<Constant>{C("C2", nullptr, "dflt"), C("C1", "%c")}));
    EXPECT_EQ(fresh->threshold, LL_Off);

    // threshold words: LL_Null sets none, LL_Uninitialized the empty word
    struct T {
        LoggerLevel given, expect;
    };
    // LL_Null means the block sets no threshold, so the appender keeps LL_Null; other levels are
    // copied as given.
    for (T t : {T{LL_Null, LL_Null}, T{LL_Trace, LL_Trace}, T{LL_Uninitialized, LL_Uninitialized}}) {
        Log4QorAppenderp x = create("threshold");
        VX4ASOCKCreateParms r{};
        r.threshold = t.given;
        EXPECT_EQ(applyParameters(SA(x), &r, nullptr), VX_OK);
        EXPECT_EQ(x->threshold, t.expect) << t.given;
        drop(x);
    }

    // a null constants array with a count adds nothing; a refused constant
    // ends with its status and no journal line
    img.api.recorder_clear(rec);
    std::u32string bad = U"%Q";
    VX4ASOCKNameValuePair badNv[1] = {{(VXChar*)n1.c_str(), (VXChar*)bad.c_str(), nullptr}};
    Log4QorAppenderp y = create("constants");
    VX4ASOCKCreateParms s{};
    // A count with a null array is ignored rather than read.
    s.constantsCt = 3;
    EXPECT_EQ(applyParameters(SA(y), &s, jnl), VX_OK);
    EXPECT_EQ(SA(y)->constants, nullptr);
    s.constants = badNv;
    s.constantsCt = 1;
    // The refused constant returns its status and the record shows name=pattern(default) with the
    // default empty.
    EXPECT_EQ(applyParameters(SA(y), &s, jnl), VXSTS_INVALID);
    EXPECT_TRUE(recorded("   Failed to set constant parameter[0]: C1=%Q()"));
    // The refusal writes no journal line, unlike the version refusal above.
    EXPECT_EQ(img.api.recorder_count(rec), 0u);
    VX_DESTROY(jnl);
    VX_DESTROY(rec);
}

// With every logger of the extension at LL_AllOn and its records also in
// the kernel's journal, the key's text is in no record and no line: not in
// the options, the creation block, options that fail part-way, nor the
// activations of a consumer and of a producer that reads it from the name
// store.
TEST_F(SaOptions, TheKeyIsNeverShown) {
    const std::string key = "Zq9-very-secret-key";
    setLevel("Logging.Appender.Socket", LL_AllOn);
    {
        // A JournalAppender on "Logging" sends the extension's records into the kernel journal as
        // well; it is destroyed here once added.
        std::vector<VXChar> cls = A("JournalAppender"), n = A("J");
        Log4QorAppenderp j = fw->CreateAppender(fw, cls.data(), VXStrSize(cls.size()), n.data(), 1);
        ASSERT_NE(j, nullptr);
        Loggerp l = logger("Logging");
        ASSERT_EQ(l->logSvcs->AddAppender(l, j), VX_OK);
        VX_DESTROY(j);
    }
    ASSERT_EQ(setOption(app, "authenticationKey", key), VX_OK);
    // The key's value is masked in the entry trace.
    EXPECT_TRUE(recorded(">> SocketAppenderSetOption(authenticationKey, ********)"));
    // every allocation of the option's path failing in turn
    for (long n = 1; n <= 12; ++n) {
        Log4QorAppenderp a = create("failing");
        img.api.fail_nth(VXSI_BLOCK, n);
        (void)setOption(a, "authenticationKey", key);
        img.api.fail_nth(VXSI_BLOCK, 0);
        drop(a);
    }
    // Widens each char to char32_t, which matches the key because it is ASCII.
    std::u32string k32(key.begin(), key.end());
    VX4ASOCKCreateParms p{};
    p.key = (VXChar*)k32.c_str();
    Log4QorAppenderp c = create("parms");
    ASSERT_EQ(applyParameters(SA(c), &p, nullptr), VX_OK);
    // Port "0" lets the system choose; the producer below reads the chosen port from SA(c)->port
    // after activation.
    ASSERT_EQ(setOptions(c, {{"runMode", "consumer"}, {"port", "0"}, {"host", "127.0.0.1"}}), VX_OK);
    ASSERT_EQ(activate(c), VX_OK);
    // The producer gets no authenticationKey option, so its key must come from this name.
    nameSet("SOCKET_APPENDER_AUTHKEY", key);
    Log4QorAppenderp pr = create("producer");
    // the producer's whole activation, key exchange included, logs at every level
    ASSERT_EQ(setOptions(pr, {{"runMode", "producer"}, {"port", std::to_string(SA(c)->port)}, {"host", "127.0.0.1"}}),
              VX_OK);
    EXPECT_EQ(activate(pr), VX_OK);
    EXPECT_EQ(text(SA(pr)->key, SA(pr)->keyL), key);

    std::vector<std::string> t = texts();
    // More than 50 records shows that logging actually ran at every level, so an empty search
    // proves something.
    EXPECT_GT(t.size(), 50u);
    for (const std::string& s : t) EXPECT_EQ(s.find(key), std::string::npos) << s;
    std::vector<std::string> lines = kernelJournal();
    EXPECT_GT(lines.size(), 50u);
    for (const std::string& s : lines) EXPECT_EQ(s.find(key), std::string::npos) << s;
}

}  // namespace
