// Loggers of the framework: names, levels, the enabled test, events and
// their appenders, messages, and logging from several threads.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "l4q_fixture.h"

namespace l4qtest {
namespace {

using mktest::V;
using mktest::vlen;

// Converts the name to UTF-8 by its length field nameL, so the comparison never depends on the
// terminating zero.
std::string name(Loggerp lg) { return mktest::utf8(lg->name, size_t(lg->nameL)); }

// Collects the lines of a rendered message as UTF-8, from lines[0] up to lines[lineCount - 1]. If
// lineCount is zero, the vector is empty.
std::vector<std::string> textLines(const VXZRendered_S* r) {
    std::vector<std::string> out;
    for (VXStrSize i = 0; i < r->lineCount; ++i)
        out.push_back(mktest::utf8(r->lines[i].text, size_t(r->lines[i].textL)));
    return out;
}

// Each case names a logger. A valid name must give a non-null logger that is the same pointer on a
// second lookup and has the listed parent, where "" is the root. A name with an empty segment,
// such as ".a", "a.", "a..b" or ".", must give null. The non-ASCII case checks that such segments
// split on the dot like ASCII ones.
TEST_F(L4q, LoggersAreMadeByDottedName) {
    const struct {
        const char32_t* name;
        bool valid;
        const char* parent;
    } cases[] = {
        {U"a.b.c", true, "a.b"}, {U"a.b", true, "a"}, {U"a", true, ""}, {U"A", true, ""},
        {U"Gr\u00f6\u00dfe.x", true, "Gr\u00f6\u00dfe"},
        {U".a", false, nullptr}, {U"a.", false, nullptr}, {U"a..b", false, nullptr}, {U".", false, nullptr},
    };
    for (const auto& c : cases) {
        // vlen gives the length in characters without the terminator, passed on as VXStrSize.
        Loggerp lg = fw->GetLogger(fw, V(c.name), VXStrSize(vlen(c.name)));
        if (!c.valid) {
            EXPECT_EQ(lg, nullptr) << mktest::utf8(V(c.name), vlen(c.name));
            continue;
        }
        ASSERT_NE(lg, nullptr);
        std::string n = mktest::utf8(V(c.name), vlen(c.name));
        EXPECT_EQ(name(lg), n);
        // hdr.name must be a C string holding the same UTF-8 text as n.
        EXPECT_STREQ(lg->hdr.name, n.c_str());
        EXPECT_EQ(lg->name[lg->nameL], 0u);  // zero-terminated too
        EXPECT_EQ(lg->log4qor, fw);
        // A second lookup must return the same pointer, so a name never makes two loggers.
        EXPECT_EQ(fw->GetLogger(fw, V(c.name), VXStrSize(vlen(c.name))), lg) << n;
        Loggerp parent = lg->logSvcs->Parent(lg);
        ASSERT_NE(parent, nullptr);
        EXPECT_EQ(name(parent), c.parent);
    }
    // The root is reachable through GetRootLogger and through GetLogger with a null name and zero
    // length. It alone has no parent. A null name with a nonzero length, or a length of -1, gives
    // null.
    Loggerp root = fw->GetRootLogger(fw);
    EXPECT_EQ(fw->GetLogger(fw, nullptr, 0), root);
    EXPECT_EQ(root->logSvcs->Parent(root), nullptr);
    EXPECT_EQ(fw->GetLogger(fw, nullptr, 3), nullptr);
    EXPECT_EQ(fw->GetLogger(fw, V(U"a"), -1), nullptr);
    EXPECT_NE(logger("a"), logger("A"));
    // Destroying a logger reports VX_OK, yet the next lookup of "a" still finds a logger named
    // "a".
    EXPECT_EQ(VX_DESTROY(logger("a")), VX_OK);  // loggers stay the framework's
    EXPECT_EQ(name(logger("a")), "a");
}

// Each step sets one logger's level, then checks the own level and the inherited ancestor level of
// several loggers. After step two, "a.b" is Warn, so "a.b.c" inherits Warn rather than the root's
// Info, while "a" still inherits Info. LL_Null clears a level: after step four, "a.b.c" reaches
// past "a.b" to the Debug of "a".
TEST_F(L4q, LevelsInheritAlongTheDots) {
    struct Want {
        const char* logger;
        LoggerLevel own, ancestor;
    };
    const struct {
        const char* set;
        LoggerLevel level;
        std::vector<Want> want;
    } steps[] = {
        {"", LL_Info, {{"", LL_Info, LL_Null}, {"a", LL_Null, LL_Info}, {"a.b.c", LL_Null, LL_Info}, {"x", LL_Null, LL_Info}}},
        {"a.b", LL_Warn, {{"a", LL_Null, LL_Info}, {"a.b", LL_Warn, LL_Info}, {"a.b.c", LL_Null, LL_Warn}}},
        {"a", LL_Debug, {{"a", LL_Debug, LL_Info}, {"a.b", LL_Warn, LL_Debug}, {"a.b.c", LL_Null, LL_Warn}}},
        {"a.b", LL_Null, {{"a.b", LL_Null, LL_Debug}, {"a.b.c", LL_Null, LL_Debug}}},
        {"", LL_Null, {{"a", LL_Debug, LL_Null}, {"x", LL_Null, LL_Null}, {"a.b.c.d.e", LL_Null, LL_Debug}}},
        {"a.b.c", LL_Off, {{"a.b.c", LL_Off, LL_Debug}, {"a.b.c.d.e", LL_Null, LL_Off}}},
    };
    // Making "a.b.c" and "x" first means each step's level must reach loggers that already exist,
    // not only ones made later.
    for (const char* n : {"a.b.c", "x"}) ASSERT_NE(logger(n), nullptr);
    for (const auto& s : steps) {
        Loggerp lg = logger(s.set);
        ASSERT_EQ(lg->logSvcs->SetLevel(lg, s.level), VX_OK);
        for (const Want& w : s.want) {
            Loggerp l = logger(w.logger);
            EXPECT_EQ(l->level, w.own) << "after " << s.set << "=" << s.level << ": " << w.logger;
            EXPECT_EQ(l->ancestorlevel, w.ancestor) << "after " << s.set << "=" << s.level << ": " << w.logger;
            // The effective level is the own level unless that is LL_Null, in which case it is the
            // ancestor level. In step three, "a.b" gives Warn from its own level and "a.b.c" gives
            // Warn from "a.b".
            EXPECT_EQ(l->logSvcs->GetEffectiveLevel(l), w.own != LL_Null ? w.own : w.ancestor) << w.logger;
        }
    }
    Loggerp a = logger("a");
    // LL_Uninitialized and an out-of-range value are refused with VXSTS_INVALID. Either way "a"
    // keeps the Debug set in step three.
    for (LoggerLevel bad : {LL_Uninitialized, LoggerLevel(15)}) {
        EXPECT_EQ(a->logSvcs->SetLevel(a, bad), VXSTS_INVALID) << bad;
        EXPECT_EQ(a->level, LL_Debug);
    }
}

// Child "p.c" is asked about a level, given its own level, its parent's and the default set by
// ctl.default_level. With own Info, Debug is off. With own Null and parent Warn, Info is off. With
// both Null and default Debug, Debug is on. Asking for LL_Off or LL_Null is false even under
// LL_AllOn.
TEST_F(L4q, IsEnabledFollowsTheNearestLevel) {
    const struct {
        LoggerLevel own, parent, fallback, asked;
        bool enabled;
    } cases[] = {
        {LL_Info, LL_Null, LL_Off, LL_Debug, false},   {LL_Info, LL_Null, LL_Off, LL_Info, true},
        {LL_Info, LL_Trace, LL_Off, LL_Error, true},   {LL_Null, LL_Warn, LL_Off, LL_Info, false},
        {LL_Null, LL_Warn, LL_Off, LL_Warn, true},     {LL_Off, LL_Trace, LL_Trace, LL_Fatal, false},
        {LL_AllOn, LL_Off, LL_Off, LL_Trace, true},    {LL_Null, LL_Null, LL_Off, LL_Fatal, false},
        {LL_Null, LL_Null, LL_Debug, LL_Debug, true},  {LL_Null, LL_Null, LL_Debug, LL_Trace, false},
        {LL_AllOn, LL_Null, LL_Off, LL_Off, false},    {LL_AllOn, LL_Null, LL_Off, LL_Null, false},
    };
    Loggerp p = logger("p"), c = logger("p.c");
    // enabled_asks counts IsEnabled calls. Each call in the loop must raise it by exactly one and
    // record the asked level in last.
    long asks = ctl.enabled_asks(nullptr);
    for (const auto& k : cases) {
        ASSERT_EQ(p->logSvcs->SetLevel(p, k.parent), VX_OK);
        ASSERT_EQ(c->logSvcs->SetLevel(c, k.own), VX_OK);
        ctl.default_level(k.fallback);
        EXPECT_EQ(c->logSvcs->IsEnabled(c, k.asked), k.enabled ? VX_TRUE : VX_FALSE)
            << "own " << k.own << " parent " << k.parent << " default " << k.fallback << " asked " << k.asked;
        int last = -1;
        EXPECT_EQ(ctl.enabled_asks(&last), ++asks);
        EXPECT_EQ(last, k.asked);
    }
}

// Recorders hang on "", "a" and "a.b.x". An event on "a.b.c" climbs to "a" and the root, never
// sideways to "a.b.x".
TEST_F(L4q, EventsReachTheAppendersOfTheLoggerAndItsAncestors) {
    ASSERT_EQ(ctl.attach_recorder("", "R0"), VX_OK);
    ASSERT_EQ(ctl.attach_recorder("a", "RA"), VX_OK);
    ASSERT_EQ(ctl.attach_recorder("a.b.x", "RX"), VX_OK);
    Loggerp root = fw->GetRootLogger(fw), lg = logger("a.b.c");
    ASSERT_EQ(root->logSvcs->SetLevel(root, LL_Trace), VX_OK);

    EXPECT_EQ(log(lg, LL_Info, U"first"), VX_OK);
    int dc = 0, extra = 0;
    // dc and extra are only compared as addresses. The flags 5, line "7" and UTF-8 encoding must
    // reach the event unchanged.
    EXPECT_EQ(lg->logSvcs->LogEvent(lg, LL_Warn, 5, reinterpret_cast<Log4QorDCp>(&dc), &extra, "7", "f.c", U_UTF8_CE,
                                    render(lg, U"second"), nullptr),
              VX_OK);
    EXPECT_EQ(ctl.event_count("RX"), 0);
    // While "a" is additive, the root and "a" see the same events.
    EXPECT_EQ(seen("R0"), seen("RA"));
    std::vector<log4qortest_event> ev = events("RA");
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].level, LL_Info);
    EXPECT_STREQ(ev[0].logger, "a.b.c");
    // The first event came through the log helper, so file "src/x.c", line "42", one line and UCS4
    // encoding are what that helper passes. With no captured status, captured is 0 and dc is null.
    EXPECT_STREQ(ev[0].file, "src/x.c");
    EXPECT_STREQ(ev[0].line, "42");
    EXPECT_EQ(ev[0].lineCount, 1);
    EXPECT_STREQ(ev[0].text, "first");
    EXPECT_EQ(ev[0].cei, U_L_UCS4_CE);
    EXPECT_EQ(ev[0].captured, 0);
    EXPECT_EQ(ev[0].dc, nullptr);
    EXPECT_EQ(ev[1].flags, 5u);
    EXPECT_EQ(ev[1].dc, static_cast<void*>(&dc));
    EXPECT_EQ(ev[1].extra, static_cast<void*>(&extra));
    EXPECT_EQ(ev[1].cei, U_UTF8_CE);
    EXPECT_STREQ(ev[1].line, "7");

    // With "a.b.c" at Error, the Warn event is dropped before any appender.
    ASSERT_EQ(lg->logSvcs->SetLevel(lg, LL_Error), VX_OK);
    EXPECT_EQ(log(lg, LL_Warn, U"below the logger's level"), VX_OK);
    Loggerp a = logger("a");
    // With additivity off at "a", the climb stops after the appenders of "a". RA gets its third
    // event, while R0 stays at two.
    ASSERT_EQ(a->logSvcs->SetAdditivity(a, VX_FALSE), VX_OK);
    EXPECT_EQ(a->logSvcs->GetAdditivity(a), VX_FALSE);
    EXPECT_EQ(log(lg, LL_Error, U"stops at a"), VX_OK);
    EXPECT_EQ(seen("RA").back(), "ERROR a.b.c stops at a");
    EXPECT_EQ(ctl.event_count("RA"), 3);
    EXPECT_EQ(ctl.event_count("R0"), 2);
}

// LogEvent takes the rendered message and the captured status in every case: logged, filtered or
// refused. So live blocks must be back at the start after each call.
TEST_F(L4q, LogEventTakesOverWhatItIsGiven) {
    ASSERT_EQ(ctl.attach_recorder("", "R"), VX_OK);
    Loggerp lg = logger("own");
    ASSERT_EQ(lg->logSvcs->SetLevel(lg, LL_Info), VX_OK);
    long blocks = img.api.live(VXSI_BLOCK);
    const struct {
        const char* what;
        LoggerLevel level;
        bool rendered, captured;
        VXStatus status;
    } cases[] = {
        {"enabled message", LL_Info, true, false, VX_OK},
        {"disabled message", LL_Debug, true, false, VX_OK},
        {"enabled status", LL_Error, false, true, VX_OK},
        {"disabled status", LL_Trace, false, true, VX_OK},
        {"both", LL_Warn, true, true, VX_OK},
        {"not an event level", LL_Off, true, true, VXSTS_INVALID},
        {"no level", LL_Null, true, false, VXSTS_INVALID},
        {"no message", LL_Info, false, false, VXSTS_INVALID},
    };
    for (const auto& c : cases) {
        VXZRenderedp r = c.rendered ? render(lg, U"text") : nullptr;
        VXZCapturedp k = c.captured ? capture(lg, VXSTS_NOMEM) : nullptr;
        EXPECT_EQ(lg->logSvcs->LogEvent(lg, c.level, 0, nullptr, nullptr, "1", "f.c", U_L_UCS4_CE, r, k), c.status)
            << c.what;
        EXPECT_EQ(img.api.live(VXSI_BLOCK), blocks) << c.what;
    }
    // Only the three enabled cases with a valid level and a message or status are recorded, in
    // order. A status alone renders as its catalogue text. When both are given, the rendered text
    // is used.
    EXPECT_EQ(seen("R"), (std::vector<std::string>{"INFO own text", "ERROR own Out of memory.", "WARN own text"}));
}

// Messages split on newlines. A trailing newline adds no empty last line, an empty text still
// gives one empty line, and "a\n\nb" keeps its empty middle line. text and textL hold the whole
// text unchanged.
TEST_F(L4q, RenderedMessagesAreCutIntoLines) {
    const struct {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"one line", {"one line"}},     {"one\ntwo", {"one", "two"}}, {"ends\n", {"ends"}},
        {"", {""}},                     {"a\n\nb", {"a", "", "b"}},   {"\n", {""}},
    };
    Loggerp lg = logger("r");
    long blocks = img.api.live(VXSI_BLOCK);
    for (const auto& c : cases) {
        // The case text goes in as a %hs argument, so it is never read as a format.
        VXZRenderedp r = render(lg, U"%hs", c.text);
        ASSERT_NE(r, nullptr) << c.text;
        EXPECT_EQ(textLines(r), c.lines) << c.text;
        EXPECT_EQ(mktest::utf8(r->text, size_t(r->textL)), c.text);
        EXPECT_EQ(h->vxmGenericRlse(r), VX_OK);  // a caller that keeps one releases it so
        EXPECT_EQ(img.api.live(VXSI_BLOCK), blocks) << c.text;
    }
    // -3 through %d gives "-3" and %s takes the wide U"vx". The precision 2 cuts "abc" to "ab",
    // and 255 through %x gives "ff".
    VXZRenderedp r = render(lg, U"%d-%s-%.*hs|%x", -3, U"vx", 2, "abc", 255u);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(textLines(r), std::vector<std::string>{"-3-vx-ab|ff"});
    h->vxmGenericRlse(r);
    va_list none{};
    // A null format yields null. The va_list is zeroed only so that it is initialized.
    EXPECT_EQ(lg->logSvcs->RenderV(lg, nullptr, nullptr, 0, none), nullptr);
}

TEST_F(L4q, StatusRecordsCarryTheCatalogueText) {
    ASSERT_EQ(ctl.attach_recorder("", "R"), VX_OK);
    Loggerp lg = logger("s");
    ASSERT_EQ(lg->logSvcs->SetLevel(lg, LL_Trace), VX_OK);
    // A captured status with an argument renders its catalogue text with the argument put in, here
    // the extension name.
    VXZCapturedp c = capture(lg, VXSTS_EXT_LOAD_FAILED, U"vxfoo");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->status, VXSTS_EXT_LOAD_FAILED);
    EXPECT_EQ(lg->logSvcs->LogEvent(lg, LL_Error, 0, nullptr, nullptr, "9", "s.c", U_L_UCS4_CE, nullptr, c), VX_OK);
    std::vector<log4qortest_event> ev = events("R");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_STREQ(ev[0].text, "Extension vxfoo could not be loaded.");
    EXPECT_EQ(ev[0].captured, VXSTS_EXT_LOAD_FAILED);

    const struct {
        VXStatus status;
        const char* text;
    } raw[] = {{VXSTS_NOMEM, "Out of memory."}, {VXS(0x00012345u), "status 0x00012345"}};
    // RenderStatusRaw renders without a capture. A known status gives its catalogue text, and an
    // unknown one gives "status " and eight hex digits.
    for (const auto& k : raw) {
        VXZRenderedp r = lg->logSvcs->RenderStatusRaw(lg, k.status);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(textLines(r), std::vector<std::string>{k.text});
        h->vxmGenericRlse(r);
    }
}

// With the recorder as default store, JournalAppender writes one journal line per message line as
// "LEVEL logger - text". The root shows as "root". Warn maps to warning severity, Info to note and
// Fatal to error. Debug falls below the root's INFO.
TEST_F(L4q, JournalAppenderWritesEachLineToTheKernelJournal) {
    VXIOh rec = img.api.recorder_create("kernel journal");
    img.api.set_default_store(rec);
    ASSERT_EQ(configureText("appender.J = JournalAppender\nroot = INFO, J\n"), VX_OK);
    log("a.b", LL_Warn, U"one\ntwo");
    log("", LL_Info, U"three");
    log("a", LL_Fatal, U"four");
    log("a", LL_Debug, U"not written");
    img.api.set_default_store(nullptr);
    EXPECT_EQ(lines(rec), (std::vector<std::pair<std::string, int>>{{"WARN a.b - one", VXSeverityWarning},
                                                                     {"WARN a.b - two", VXSeverityWarning},
                                                                     {"INFO root - three", VXSeverityNote},
                                                                     {"FATAL a - four", VXSeverityError}}));
    VX_DESTROY(rec);
}

// CreateAppender hands back one reference, and destroying it with no other holder ends the
// appender. Each logger that adds it holds a reference, so it lives on after the creator's
// release.
TEST_F(L4q, AppendersAreCountedReferences) {
    std::vector<VXChar> cls = A("RecordingAppender"), nm = A("mine");
    auto create = [&] { return fw->CreateAppender(fw, cls.data(), VXStrSize(cls.size()), nm.data(), VXStrSize(nm.size())); };
    Log4QorAppenderp app = create();
    ASSERT_NE(app, nullptr);
    EXPECT_STREQ(app->hdr.name, "mine");
    EXPECT_EQ(app->log4qor, fw);
    EXPECT_EQ(ctl.appenders_live(), 1);
    EXPECT_EQ(VX_DESTROY(app), VX_OK);
    EXPECT_EQ(ctl.appenders_live(), 0);

    app = create();
    Loggerp x = logger("x"), y = logger("y"), root = fw->GetRootLogger(fw);
    ASSERT_EQ(root->logSvcs->SetLevel(root, LL_Info), VX_OK);
    EXPECT_EQ(x->logSvcs->AddAppender(x, app), VX_OK);
    EXPECT_EQ(x->logSvcs->AddAppender(x, app), VX_OK);  // already there
    EXPECT_EQ(y->logSvcs->AddAppender(y, app), VX_OK);
    EXPECT_EQ(VX_DESTROY(app), VX_OK);
    EXPECT_EQ(ctl.appenders_live(), 1);  // the loggers hold it
    log(x, LL_Info, U"once");
    log(y, LL_Info, U"from y");
    // "once" arrives a single time, so adding the same appender twice to x keeps one entry.
    EXPECT_EQ(seen("mine"), (std::vector<std::string>{"INFO x once", "INFO y from y"}));
    EXPECT_EQ(x->logSvcs->GetAppender(x, nm.data(), VXStrSize(nm.size())), app);
    // GetAppender matches the appender name, not the class. Four characters of the class name
    // match nothing on y.
    EXPECT_EQ(y->logSvcs->GetAppender(y, cls.data(), 4), nullptr);
    VXTrackh t = x->logSvcs->GetAllAppenders(x);
    ASSERT_NE(t, nullptr);
    VXMemSize count = 0;
    EXPECT_EQ(t->resourceCount(t, 0, &count, nullptr), VX_OK);
    EXPECT_EQ(count, 1u);
    VX_DESTROY(t);

    EXPECT_EQ(x->logSvcs->RemoveAppender(x, app), VX_OK);
    // The appender is already gone from x, so a second removal is refused.
    EXPECT_EQ(x->logSvcs->RemoveAppender(x, app), VXSTS_INVALID);
    EXPECT_EQ(ctl.appenders_live(), 1);
    EXPECT_EQ(y->logSvcs->RemoveAllAppenders(y), VX_OK);
    // The reference held by y was the last, so removing it ends the appender.
    EXPECT_EQ(ctl.appenders_live(), 0);

    // An appender struct not made by the framework, a null appender, an unknown class and a null
    // class are all refused.
    Log4QorAppender_S foreign{};
    EXPECT_EQ(x->logSvcs->AddAppender(x, &foreign), VXSTS_INVALID);
    EXPECT_EQ(x->logSvcs->AddAppender(x, nullptr), VXSTS_INVALID);
    std::vector<VXChar> other = A("NoSuchAppender");
    EXPECT_EQ(fw->CreateAppender(fw, other.data(), VXStrSize(other.size()), nm.data(), 4), nullptr);
    EXPECT_EQ(fw->CreateAppender(fw, nullptr, 0, nm.data(), 4), nullptr);
}

// Making "x.y" also makes "x", so the handle lists two loggers and never the root. The caller
// destroys the handle.
TEST_F(L4q, CurrentLoggersAreEveryLoggerMadeButTheRoot) {
    Loggerp xy = logger("x.y");
    VXTrackh t = fw->GetCurrentLoggers(fw);
    ASSERT_NE(t, nullptr);
    VXMemSize count = 0;
    EXPECT_EQ(t->resourceCount(t, 0, &count, nullptr), VX_OK);
    EXPECT_EQ(count, 2u);  // x, x.y
    VX_RESDEF_S* e = t->findName(t, 0, nullptr, "x.y", 3);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->resource, xy);
    bool root = false;
    for (VX_RESDEF_S* r = t->next(t, 0, nullptr, nullptr); r; r = t->next(t, 0, nullptr, r))
        root = root || r->resource == fw->GetRootLogger(fw);
    EXPECT_FALSE(root);
    VX_DESTROY(t);
}

// Loggers made, levels changed and events logged on several threads at once.
TEST_F(L4q, EventsFromSeveralThreadsAllArrive) {
    // Four workers each log 400 Info events across seven children of their own "t.w" logger, while
    // the flipper toggles the level of "t.0" between Debug and Info. Both admit Info, so "all"
    // must get 4 × 400 = 1600 events.
    ASSERT_EQ(ctl.attach_recorder("t", "all"), VX_OK);
    Loggerp root = fw->GetRootLogger(fw);
    ASSERT_EQ(root->logSvcs->SetLevel(root, LL_Info), VX_OK);
    long blocks = img.api.live(VXSI_BLOCK);
    constexpr int kThreads = 4, kEvents = 400;
    std::atomic<bool> stop{false};
    std::thread flipper([&] {
        Loggerp t0 = logger("t.0");
        for (int i = 0; !stop.load(); ++i) t0->logSvcs->SetLevel(t0, i % 2 ? LL_Debug : LL_Info);
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < kThreads; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < kEvents; ++i) {
                // For worker 0, names such as "t.0.3" are children of "t.0". Their inherited level
                // changes under them while they log.
                std::string n = "t." + std::to_string(w) + "." + std::to_string(i % 7);
                EXPECT_EQ(log(n, LL_Info, U"event"), VX_OK);
            }
        });
    }
    for (std::thread& t : workers) t.join();
    // stop is set only after the workers join, so the flipper runs through all of the logging.
    stop = true;
    flipper.join();
    EXPECT_EQ(ctl.event_count("all"), kThreads * kEvents);
    // No blocks may leak from concurrent making and logging.
    EXPECT_EQ(img.api.live(VXSI_BLOCK), blocks);
}

}  // namespace
}  // namespace l4qtest
