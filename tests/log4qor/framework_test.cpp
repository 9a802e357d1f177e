// The framework as the kernel loads it: boot, configuration, operations it
// does not offer, and the shut-down.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include "l4q_fixture.h"

namespace l4qtest {
namespace {

// The same fixture under a second name, so the configuration tests form their own suite.
class L4qConfig : public L4q {};

TEST_F(L4q, BootLoadsTheFrameworkWithEverySlotFilled) {
    EXPECT_STREQ(fw->ext.hdr.name, "log4qor");
    EXPECT_EQ(fw->ext.hndl, h);
    // Reads each slot as raw pointer bytes after the VX_EXT_S header, following the layout the
    // contract test pins, so every slot is checked without being named; memcpy copies each pointer
    // out of the byte array.
    const char* base = reinterpret_cast<const char*>(fw) + sizeof(VX_EXT_S);
    for (int i = 0; i < LOG4QOR_SLOT_COUNT; ++i) {
        void* op;
        memcpy(&op, base + size_t(i) * sizeof(void*), sizeof op);
        EXPECT_NE(op, nullptr) << "slot " << i + 1;
    }
    // Before configuration, the root logger exists with an empty name and no level.
    EXPECT_EQ(fw->IsConfigured(fw), L4Q_Unconfigured);
    Loggerp root = fw->GetRootLogger(fw);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->nameL, 0);
    EXPECT_EQ(root->level, LL_Null);
}

// Boots an image by hand rather than through the fixture, so the framework can be switched off
// before boot; VX_PATHLIST points the kernel at the test libraries.
TEST(L4qBoot, WithoutTheFrameworkTheHandleHasNone) {
    mktest::Image img;
    ASSERT_NE(img.dl, nullptr);
    setenv("VX_PATHLIST", VX_TEST_LIB_DIR, 1);
    img.api.no_nls(1);
    img.api.no_log4qor(1);
    mktest::BootResult r = mktest::bootImage(img);
    ASSERT_NE(r.h, nullptr) << r.error;
    // With no_log4qor set, the handle's framework pointer stays null and no extension is live.
    EXPECT_EQ(r.h->log4qor, nullptr);
    EXPECT_EQ(img.api.live(VXSI_EXTENSION), 0);
    img.api.reset();
    mktest::shutdown(r.h);
    mktest::expectNothingLive(img.api);
}

// Whatever a user of the framework left behind goes with the kernel.
TEST(L4qBoot, ShutDownReleasesEverythingTheFrameworkMade) {
    mktest::Image img;
    ASSERT_NE(img.dl, nullptr);
    long before = img.api.live_total();
    setenv("VX_PATHLIST", VX_TEST_LIB_DIR, 1);
    img.api.no_nls(1);
    mktest::BootResult r = mktest::bootImage(img);
    ASSERT_NE(r.h, nullptr) << r.error;
    Log4Qorp fw = r.h->log4qor;
    ASSERT_NE(fw, nullptr);

    std::vector<VXChar> text = A("appender.R=RecordingAppender\nappender.J=JournalAppender\nroot=INFO, R\n");
    Log4QorConfig_S cfg{};
    cfg.cfgText = text.data();
    cfg.cfgTextL = VXStrSize(text.size());
    ASSERT_EQ(fw->Configure(fw, &cfg), VX_OK);
    std::vector<VXChar> name = A("a.b.c"), cls = A("JournalAppender"), app = A("kept");
    Loggerp lg = fw->GetLogger(fw, name.data(), VXStrSize(name.size()));
    ASSERT_NE(lg, nullptr);
    // 4 is the length of "kept" in code units.
    Log4QorAppenderp held = fw->CreateAppender(fw, cls.data(), VXStrSize(cls.size()), app.data(), 4);
    ASSERT_NE(held, nullptr);  // one reference never dropped
    EXPECT_EQ(lg->logSvcs->AddAppender(lg, held), VX_OK);
    // A local variadic function, so RenderV receives a va_list the way logging callers build one.
    struct Render {
        static VXZRenderedp run(Loggerp l, const char32_t* fmt, ...) {
            va_list ap;
            va_start(ap, fmt);
            VXZRenderedp m = l->logSvcs->RenderV(l, nullptr, reinterpret_cast<const VXChar*>(fmt), 0, ap);
            va_end(ap);
            return m;
        }
    };
    // LogEvent is handed the first rendered message; the second, on the next line, is neither
    // logged nor released.
    EXPECT_EQ(lg->logSvcs->LogEvent(lg, LL_Warn, 0, nullptr, nullptr, "1", "f.c", U_L_UCS4_CE,
                                    Render::run(lg, U"logged %d", 1), nullptr),
              VX_OK);
    ASSERT_NE(Render::run(lg, U"kept, never logged"), nullptr);
    // The leftovers are still live at this point.
    EXPECT_GT(img.api.live_total(), before);

    img.api.reset();
    mktest::shutdown(r.h);
    // Shutdown alone brings the live count back to its value before boot.
    EXPECT_EQ(img.api.live_total(), before);
    mktest::expectNothingLive(img.api);
}

TEST_F(L4qConfig, GoodFileConfiguresLoggersAndAppenders) {
    // mkstemp replaces the XXXXXX with a unique name and opens the file; the file is removed only
    // after Configure has been given its path.
    char path[] = "/tmp/l4qcfgXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Covers a comment line, a blank line, a lowercase level, a logger key with appenders, and an
    // appender threshold.
    const char text[] =
        "# the root sends WARN and above to R\n"
        "root = warn, R\n"
        "\n"
        "logger.a.b = DEBUG, S\n"
        "appender.R = RecordingAppender\n"
        "appender.S = RecordingAppender\n"
        "appender.S.Threshold = INFO\n";
    ASSERT_EQ(write(fd, text, sizeof text - 1), ssize_t(sizeof text - 1));
    close(fd);
    std::vector<VXChar> p = A(path);
    Log4QorConfig_S cfg{};
    cfg.cfgPath = p.data();
    cfg.cfgPathL = VXStrSize(p.size());
    EXPECT_EQ(fw->Configure(fw, &cfg), VX_OK);
    unlink(path);
    EXPECT_EQ(fw->IsConfigured(fw), L4Q_Configured);

    EXPECT_EQ(fw->GetRootLogger(fw)->level, LL_Warn);
    Loggerp ab = logger("a.b");
    EXPECT_EQ(ab->level, LL_Debug);
    // a.b.c has no setting of its own and takes DEBUG from a.b.
    EXPECT_EQ(logger("a.b.c")->ancestorlevel, LL_Debug);

    // the logger's level decides; the root's appenders take what reaches them
    log("a.b.c", LL_Debug, U"below S's threshold");
    log("a.b.c", LL_Info, U"both");
    log("x", LL_Info, U"below the root's level");
    log("x", LL_Error, U"root only");
    EXPECT_EQ(seen("S"), (std::vector<std::string>{"INFO a.b.c both"}));
    EXPECT_EQ(seen("R"), (std::vector<std::string>{"DEBUG a.b.c below S's threshold", "INFO a.b.c both",
                                                   "ERROR x root only"}));
}

// A missing file and a directory both fail with VXSTS_SYSCALL, leave the framework unconfigured
// and write one journal line each, two in all; only the first line's text and severity are
// checked.
TEST_F(L4qConfig, UnreadableFileLeavesItUnconfigured) {
    VXIOh rec = nullptr;
    VXJnlh jnl = recordingJournal(&rec);
    for (const char* path : {"/nonexistent/l4q.cfg", "/tmp"}) {
        std::vector<VXChar> p = A(path);
        Log4QorConfig_S cfg{};
        cfg.cfgPath = p.data();
        cfg.cfgPathL = VXStrSize(p.size());
        cfg.jnl = jnl;
        EXPECT_EQ(fw->Configure(fw, &cfg), VXSTS_SYSCALL) << path;
        EXPECT_EQ(fw->IsConfigured(fw), L4Q_Unconfigured) << path;
    }
    auto l = lines(rec);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_NE(l[0].first.find("/nonexistent/l4q.cfg cannot be read"), std::string::npos) << l[0].first;
    EXPECT_EQ(l[0].second, VXSeverityError);
    VX_DESTROY(jnl);
    VX_DESTROY(rec);
}

// Every faulty text is run twice, once unconfigured and once after a good configuration. Each must
// return VXSTS_INVALID, keep the state and the root's level, leave exactly one appender live, and
// name its fault in the first journal line.
TEST_F(L4qConfig, FaultyConfigurationChangesNothing) {
    const struct {
        const char* text;
        const char* fault;  // in the journal line
    } cases[] = {
        {"root INFO", "line 1: the line has no '='"},
        {"root = LOUD", "'LOUD' is not a level"},
        {"# fine\nlogger.a..b = INFO", "line 2: 'a..b' is not a logger name"},
        {"logger. = INFO", "'' is not a logger name"},
        {"logger.a = INFO\nlogger.a = WARN", "the logger is configured twice"},
        {"additivity.a = maybe", "additivity is true or false"},
        {"level.a = INFO", "'level.a' is not a key"},
        {"root = INFO, R", "appender R is not defined"},
        {"appender.R.threshold = INFO", "appender R is not defined"},
        {"appender.R = RecordingAppender\nappender.R = JournalAppender", "appender R is defined twice"},
        {"appender.R = NoSuchAppender\nroot = INFO, R", "appender class NoSuchAppender is not known"},
        {"appender.R = RecordingAppender\nappender.R.threshold = LOUD", "refuses option threshold=LOUD"},
        {"appender.R = RecordingAppender\nappender.R.colour = red", "refuses option colour=red"},
    };
    auto check = [&](Log4QorConfigState state) {
        for (const auto& c : cases) {
            VXIOh rec = nullptr;
            VXJnlh jnl = recordingJournal(&rec);
            EXPECT_EQ(configureText(c.text, jnl), VXSTS_INVALID) << c.text;
            EXPECT_EQ(fw->IsConfigured(fw), state) << c.text;
            EXPECT_EQ(ctl.appenders_live(), 1) << c.text;  // only the one attached below
            // ERROR comes from the good configuration; before it, the root has no level.
            EXPECT_EQ(fw->GetRootLogger(fw)->level, state == L4Q_Configured ? LL_Error : LL_Null) << c.text;
            auto l = lines(rec);
            ASSERT_FALSE(l.empty()) << c.text;
            EXPECT_NE(l[0].first.find(c.fault), std::string::npos) << l[0].first;
            VX_DESTROY(jnl);
            VX_DESTROY(rec);
        }
    };
    ASSERT_EQ(ctl.attach_recorder("", "before"), VX_OK);
    check(L4Q_Unconfigured);
    ASSERT_EQ(configureText("root = ERROR, before2\nappender.before2 = RecordingAppender\n"), VX_OK);
    check(L4Q_Configured);
    // The good configuration keeps working after all the rejected ones.
    log("z", LL_Error, U"still delivered");
    EXPECT_EQ(seen("before2"), (std::vector<std::string>{"ERROR z still delivered"}));
}

// Null, both sources, neither source and a negative text length are each rejected with
// VXSTS_INVALID, and none of them configures the framework.
TEST_F(L4qConfig, ConfigurationNeedsExactlyOneSource) {
    std::vector<VXChar> t = A("root = INFO");
    Log4QorConfig_S both{};
    // Both fields point at the same text, so the presence of two sources is the only thing that
    // differs from a valid call.
    both.cfgPath = both.cfgText = t.data();
    both.cfgPathL = both.cfgTextL = VXStrSize(t.size());
    Log4QorConfig_S none{};
    Log4QorConfig_S negative{};
    negative.cfgText = t.data();
    negative.cfgTextL = -1;
    const struct {
        const char* what;
        const Log4QorConfig_S* cfg;
        VXStatus status;
    } cases[] = {
        {"null", nullptr, VXSTS_INVALID},
        {"path and text", &both, VXSTS_INVALID},
        {"no source", &none, VXSTS_INVALID},
        {"negative length", &negative, VXSTS_INVALID},
    };
    for (const auto& c : cases) EXPECT_EQ(fw->Configure(fw, c.cfg), c.status) << c.what;
    EXPECT_EQ(fw->IsConfigured(fw), L4Q_Unconfigured);
}

// A logger named again gets exactly the new settings; the others keep theirs.
TEST_F(L4qConfig, AnotherConfigurationReplacesOnlyTheLoggersItNames) {
    ASSERT_EQ(configureText("appender.R=RecordingAppender\nappender.S=RecordingAppender\n"
                            "logger.a=INFO, R\nlogger.b=WARN, S\nadditivity.b=false\n"),
              VX_OK);
    // extra is attached to b outside the configuration text, so it shows whether a later
    // configuration that does not name b touches it.
    ASSERT_EQ(ctl.attach_recorder("b", "extra"), VX_OK);
    // The empty value before the comma gives a no level, and T replaces R as its only appender.
    ASSERT_EQ(configureText("appender.T=RecordingAppender\nlogger.a=, T\n"), VX_OK);
    EXPECT_EQ(logger("a")->level, LL_Null);
    EXPECT_EQ(logger("b")->level, LL_Warn);
    // R was attached only to a, so it no longer exists and its event count reads -1.
    EXPECT_EQ(ctl.event_count("R"), -1);  // released with its last logger
    ctl.default_level(LL_Info);
    log("a.x", LL_Info, U"to T");
    // b is not additive, so its WARN goes only to S and extra.
    log("b", LL_Warn, U"to S and extra");
    EXPECT_EQ(seen("T"), (std::vector<std::string>{"INFO a.x to T"}));
    EXPECT_EQ(seen("S"), (std::vector<std::string>{"WARN b to S and extra"}));
    EXPECT_EQ(seen("extra"), (std::vector<std::string>{"WARN b to S and extra"}));
}

// Operations that fail, or that the framework does not offer, still honour
// what they take over.
TEST_F(L4q, OperationsNotOfferedTakeOverWhatTheyAreGiven) {
    // The pool handed to CreateAppSkel is released even though the call fails for want of an
    // extension, so the live pool count returns to its earlier value.
    long pools = img.api.live(VXSI_POOL);
    Log4QorAppSkelParms parms{};
    parms.pool = pool("skeleton pool");
    parms.allocL = sizeof(Log4QorAppSkel);
    std::vector<VXChar> name = A("skel");
    EXPECT_EQ(fw->CreateAppSkel(fw, &parms, nullptr, name.data(), 4), nullptr);  // no extension
    EXPECT_EQ(img.api.live(VXSI_POOL), pools);

    // Operations the framework does not offer answer with VXSTS_UNSUPPORTED, a null layout or
    // LL_Null.
    EXPECT_EQ(fw->ConfigureBasic(fw, LL_Info), VXSTS_UNSUPPORTED);
    EXPECT_EQ(fw->CreateLayoutFromElement(fw, nullptr), nullptr);
    EXPECT_EQ(fw->GetThreshold(fw), LL_Null);
}

}  // namespace
}  // namespace l4qtest
