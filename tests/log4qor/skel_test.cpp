// Appenders of appender extensions: the "SocketAppender" class loaded by
// name once, skeletons and their counted references, options, layout and
// activation, and XML configurations that hand elements to the appender.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>

#include "fakesock.h"
#include "l4q_fixture.h"

namespace l4qtest {
namespace {

// Fixture for SocketAppender appenders, which the framework takes from an extension it loads by
// search path. fake points at counters the fake extension exports, and is bound only after the
// framework has loaded that library.
class L4qSkel : public L4q {
protected:
    fakesock_counts* fake = nullptr;
    void* fakeDl = nullptr;
    std::vector<VXChar> cls = A("SocketAppender");

    void SetUp() override {
        L4q::SetUp();
        // After a fatal failure in the base SetUp, the search path is left alone.
        if (HasFatalFailure()) return;
        // the fake "vx4asock" first on the search path
        setenv("VX_PATHLIST", (lib("l4qtest") + ":" + VX_TEST_LIB_DIR).c_str(), 1);
    }
    void TearDown() override {
        // bindFake's dlopen took a reference to the library, which is given back here.
        if (fakeDl) dlclose(fakeDl);
        L4q::TearDown();
    }

    // The fake the framework loaded, once it did.
    void bindFake() {
        if (fakeDl) return;
        // RTLD_NOLOAD only finds a library that is already loaded and never loads one. Until the
        // framework has made a SocketAppender, fake stays null and a later call tries again.
        fakeDl = dlopen(lib("l4qtest/vx4asock.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        auto get = fakeDl ? reinterpret_cast<fakesock_fn>(dlsym(fakeDl, "fakesock")) : nullptr;
        fake = get ? get() : nullptr;
    }
    Log4QorAppenderp socketAppender(const char* name) {
        std::vector<VXChar> n = A(name);
        // The fake is bound after the first appender is made, when its library is sure to be
        // loaded.
        Log4QorAppenderp a = fw->CreateAppender(fw, cls.data(), VXStrSize(cls.size()), n.data(), VXStrSize(n.size()));
        if (a) bindFake();
        return a;
    }
    VXStatus option(Log4QorAppenderp a, const char* name, const char* value) {
        std::vector<VXChar> n = A(name), v = A(value);
        // The value gets a terminating zero, but the length passed leaves it out.
        v.push_back(0);
        return a->appSvcs->SetOption(a, n.data(), VXStrSize(n.size()), v.data(), VXStrSize(v.size() - 1));
    }
    Log4QorLayoutp layout(const char* pattern) {
        Log4QorLayoutp l = fw->CreateLayout(fw);
        std::vector<VXChar> n = A("conversionpattern"), p = A(pattern);
        // 17 is the length of "conversionpattern".
        EXPECT_EQ(l->laySvcs->SetOption(l, n.data(), 17, p.data(), VXStrSize(p.size())), VX_OK);
        EXPECT_EQ(l->laySvcs->ActivateOptions(l), VX_OK);
        return l;
    }
    // A null location shows as "(none)".
    std::string sslText(const VXChar* t, VXStrSize n) { return t ? vxtest::S(t, size_t(n)) : "(none)"; }
};

// Two appenders load the extension once: entries stays 1, creates reaches 2, and live extensions
// grow by one. Each appender is also a skeleton that starts inactive, with a pool and with the
// layout and filter flags set. Destroying both runs realDestroy twice.
TEST_F(L4qSkel, SocketAppenderClassLoadsItsExtensionOnce) {
    long exts = img.api.live(VXSI_EXTENSION);
    Log4QorAppenderp a = socketAppender("first");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(fake, nullptr);
    Log4QorAppenderp b = socketAppender("second");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(fake->entries, 1);
    EXPECT_EQ(fake->creates, 2);
    EXPECT_EQ(img.api.live(VXSI_EXTENSION), exts + 1);
    ASSERT_NE(a->appExt, nullptr);
    EXPECT_EQ(a->appExt->log4Qor, fw);
    EXPECT_STREQ(a->hdr.name, "first");
    EXPECT_EQ(vxtest::S(a->name, size_t(a->nameL)), "first");
    EXPECT_EQ(a->log4qor, fw);
    auto* skel = reinterpret_cast<Log4QorAppSkelp>(a);
    EXPECT_NE(skel->pool, nullptr);
    EXPECT_EQ(skel->active, 0);
    EXPECT_EQ(skel->flags1 & (L4Q_SKEL1_LAYOUT | L4Q_SKEL1_FILTERS), L4Q_SKEL1_LAYOUT | L4Q_SKEL1_FILTERS);
    VX_DESTROY(a);
    VX_DESTROY(b);
    EXPECT_EQ(fake->realDestroys, 2);
    EXPECT_EQ(ctl.appenders_live(), 0);
}

// realDestroy runs once, when the last reference goes, whatever the order.
TEST_F(L4qSkel, ReferencesRunRealDestroyExactlyOnce) {
    // Each order starts with a fresh appender holding one reference, then gains or loses
    // references through loggers or AddRef. With "ref, drop, drop", the first drop leaves one
    // reference, so realDestroy waits for the second.
    Loggerp x = logger("x"), y = logger("y");
    using Step = std::function<void(Log4QorAppenderp)>;
    Step drop = [](Log4QorAppenderp a) { VX_DESTROY(a); };
    Step addX = [&](Log4QorAppenderp a) { EXPECT_EQ(x->logSvcs->AddAppender(x, a), VX_OK); };
    Step addY = [&](Log4QorAppenderp a) { EXPECT_EQ(y->logSvcs->AddAppender(y, a), VX_OK); };
    Step ref = [](Log4QorAppenderp a) { EXPECT_EQ(a->appSvcs->AddRef(a), VX_OK); };
    Step offX = [&](Log4QorAppenderp) { EXPECT_EQ(x->logSvcs->RemoveAllAppenders(x), VX_OK); };
    Step offY = [&](Log4QorAppenderp a) { EXPECT_EQ(y->logSvcs->RemoveAppender(y, a), VX_OK); };
    const struct {
        const char* what;
        std::vector<Step> steps;  // after the creation
    } orders[] = {
        {"create, release", {drop}},
        {"create, add, release, remove", {addX, drop, offX}},
        {"create, add, remove, release", {addX, offX, drop}},
        {"create, take one, release twice", {ref, drop, drop}},
        {"two loggers, released in turn", {addX, addY, drop, offY, offX}},
        {"taken, added, removed, released twice", {ref, addX, drop, offX, drop}},
    };
    // The probe loads the extension so fake is bound before any counting. Its own realDestroy is
    // already in before.
    VX_DESTROY(socketAppender("probe"));  // loads the extension
    ASSERT_NE(fake, nullptr);
    int before = fake->realDestroys;
    for (const auto& o : orders) {
        Log4QorAppenderp a = socketAppender(o.what);
        ASSERT_NE(a, nullptr);
        int start = fake->realDestroys;
        for (size_t i = 0; i < o.steps.size(); ++i) {
            EXPECT_EQ(fake->realDestroys, start) << o.what << ": before step " << i;
            o.steps[i](a);
        }
        EXPECT_EQ(fake->realDestroys, start + 1) << o.what;
    }
    // Exactly one realDestroy per order.
    EXPECT_EQ(fake->realDestroys, before + int(sizeof orders / sizeof orders[0]));
}

TEST_F(L4qSkel, OptionsLayoutAndActivation) {
    Log4QorAppenderp a = socketAppender("opts");
    ASSERT_NE(a, nullptr);
    auto* skel = reinterpret_cast<Log4QorAppSkelp>(a);
    // the framework keeps the threshold and the SSL locations
    EXPECT_EQ(option(a, "Threshold", "warn"), VX_OK);
    EXPECT_EQ(a->threshold, LL_Warn);
    EXPECT_EQ(option(a, "threshold", ""), VX_OK);
    EXPECT_EQ(a->threshold, LL_Uninitialized);
    EXPECT_EQ(option(a, "threshold", "LOUD"), VXSTS_INVALID);
    EXPECT_EQ(skel->sslOpts, nullptr);
    EXPECT_EQ(option(a, "CaListLoc", "/etc/ca.pem"), VX_OK);
    EXPECT_EQ(option(a, "PRIVATEKEY", "/k.pem"), VX_OK);
    // sslOpts appears with the first SSL option. A location never set stays null.
    ASSERT_NE(skel->sslOpts, nullptr);
    EXPECT_EQ(sslText(skel->sslOpts->caListLoc, skel->sslOpts->caListLocL), "/etc/ca.pem");
    EXPECT_EQ(skel->sslOpts->caListLoc[skel->sslOpts->caListLocL], 0u);
    EXPECT_EQ(sslText(skel->sslOpts->certLoc, skel->sslOpts->certLocL), "(none)");
    EXPECT_EQ(sslText(skel->sslOpts->keyLoc, skel->sslOpts->keyLocL), "/k.pem");
    // The threshold and the SSL options never reached the extension.
    EXPECT_EQ(fake->options, 0);
    // the rest goes to the extension, which decides
    EXPECT_EQ(option(a, "port", "5000"), VX_OK);
    // The extension gets the option as name=value, and its answer is returned as is.
    EXPECT_STREQ(fake->lastOption, "port=5000");
    EXPECT_EQ(option(a, "bad", "x"), VXSTS_INVALID);

    ASSERT_EQ(a->appSvcs->SetLayout(a, layout("%p|%m")), VX_OK);
    // "[one]" later shows that the second pattern is the one used.
    EXPECT_EQ(a->appSvcs->SetLayout(a, layout("[%m]")), VX_OK);  // the first one released
    Loggerp lg = logger("skel.app");
    ASSERT_EQ(lg->logSvcs->SetLevel(lg, LL_AllOn), VX_OK);
    ASSERT_EQ(lg->logSvcs->AddAppender(lg, a), VX_OK);
    log(lg, LL_Info, U"before activation");
    // Before activation, nothing reaches the extension.
    EXPECT_EQ(fake->appends, 0);
    fake->refuseActivation = 1;
    // With refuseActivation set, the fake refuses, the status is VXSTS_INVALID and active stays 0.
    EXPECT_EQ(a->appSvcs->ActivateOptions(a), VXSTS_INVALID);
    EXPECT_EQ(skel->active, 0);
    fake->refuseActivation = 0;
    ASSERT_EQ(a->appSvcs->ActivateOptions(a), VX_OK);
    EXPECT_EQ(skel->active, 1);
    log(lg, LL_Info, U"one\ntwo");
    // A two-line event arrives as a single append carrying both lines, wrapped by the "[%m]"
    // layout.
    EXPECT_EQ(fake->appends, 1);
    EXPECT_EQ(fake->lastLines, 2);
    EXPECT_STREQ(fake->lastLine, "[one]");
    // without the layout flag the event arrives as logged
    skel->flags1 &= ~(L4Q_SKEL1_LAYOUT | L4Q_SKEL1_FILTERS);
    log(lg, LL_Info, U"raw");
    EXPECT_STREQ(fake->lastLine, "raw");
    // At threshold ERROR, the Warn event stops at the appender although the logger is AllOn, so
    // appends stays at 2.
    ASSERT_EQ(option(a, "threshold", "ERROR"), VX_OK);
    log(lg, LL_Warn, U"below the threshold");
    EXPECT_EQ(fake->appends, 2);
    VX_DESTROY(a);
}

// An XML file configures appenders of every kind, loggers and levels; an
// element the framework does not know goes to the appender.
TEST_F(L4qSkel, ConfigureFromAnXmlFile) {
    // mkstemp makes the file, which is unlinked once Configure has read it.
    char path[] = "/tmp/l4qxmlXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char text[] =
        "<?xml version=\"1.0\"?>\n"
        "<log4qor:configuration xmlns:log4qor=\"urn:log4qor\">\n"
        "  <appender name=\"S\" class=\"SocketAppender\">\n"
        "    <param name=\"runMode\" value=\"producer\"/>\n"
        "    <param name=\"Threshold\" value=\"INFO\"/>\n"
        "    <layout class=\"PatternLayout\"><param name=\"ConversionPattern\" value=\"%p %m\"/></layout>\n"
        "    <constants><constant name=\"A\" value=\"%S{pid}\"/></constants>\n"
        "  </appender>\n"
        "  <appender name=\"R\" class=\"RecordingAppender\">\n"
        "    <param name=\"mdc\" value=\"user\"/>\n"
        "  </appender>\n"
        "  <logger name=\"App.vx\" additivity=\"false\"><level value=\"debug\"/><appender-ref ref=\"S\"/></logger>\n"
        "  <root><level value=\"WARN\"/><appender-ref ref=\"R\"/></root>\n"
        "</log4qor:configuration>\n";
    ASSERT_EQ(write(fd, text, sizeof text - 1), ssize_t(sizeof text - 1));
    close(fd);
    std::vector<VXChar> p = A(path);
    Log4QorConfig_S cfg{};
    cfg.cfgPath = p.data();
    cfg.cfgPathL = VXStrSize(p.size());
    // "App.vx" is at Debug with additivity off and uses S, whose threshold is INFO. So a Debug
    // event from "App.vx.sub" is dropped by S, Info reaches S as "%p %m", and "other" at Error
    // reaches only R on the root.
    EXPECT_EQ(fw->Configure(fw, &cfg), VX_OK);
    unlink(path);
    bindFake();
    ASSERT_NE(fake, nullptr) << "the SocketAppender was made";
    EXPECT_EQ(fw->IsConfigured(fw), L4Q_Configured);
    EXPECT_EQ(fw->GetRootLogger(fw)->level, LL_Warn);
    EXPECT_EQ(logger("App.vx")->level, LL_Debug);
    EXPECT_EQ(logger("App.vx.sub")->ancestorlevel, LL_Debug);
    // runMode goes to the extension as an option. The framework does not know the constants
    // element, so it hands that element to the extension once. The appender is activated once.
    EXPECT_STREQ(fake->lastOption, "runMode=producer");
    EXPECT_EQ(fake->xmlOptions, 1);
    EXPECT_STREQ(fake->lastElement, "constants");
    EXPECT_EQ(fake->activations, 1);

    Log4QorDCp dc = fw->GetDC(fw, 1);
    std::vector<VXChar> k = A("user"), v = A("ann");
    // R's "mdc" parameter names the key "user", so events on R carry "user=ann".
    dc->mdcSvcs->PutValue(dc, 0, k.data(), 4, v.data(), 3);
    log("App.vx.sub", LL_Debug, U"below S's threshold");
    log("App.vx.sub", LL_Info, U"to S only");
    log("other", LL_Error, U"to R");
    EXPECT_EQ(fake->appends, 1);
    EXPECT_STREQ(fake->lastLine, "INFO to S only");
    auto ev = events("R");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_STREQ(ev[0].text, "to R");
    EXPECT_STREQ(ev[0].mdc, "user=ann");
}

// Each faulty configuration must fail as a whole: VXSTS_INVALID, the framework still unconfigured,
// and no appender left alive, even where S was already made. The journal must hold a line naming
// the fault.
TEST_F(L4qSkel, FaultyXmlChangesNothing) {
    const struct {
        const char* xml;
        const char* fault;
    } cases[] = {
        {"<c><appender name=\"S\" class=\"SocketAppender\"><refuse/></appender>"
         "<root><level value=\"INFO\"/><appender-ref ref=\"S\"/></root></c>",
         "refuses element refuse"},
        {"<c><appender name=\"S\" class=\"SocketAppender\"><layout><param name=\"ConversionPattern\" value=\"%q\"/>"
         "</layout></appender></c>",
         "has a layout that cannot be used"},
        {"<c><root><level value=\"LOUD\"/></root></c>", "'LOUD' is not a level"},
        {"<c><logger name=\"a..b\"/></c>", "is not a logger name"},
        {"<c><category name=\"a\"/></c>", "'category' is not an element"},
        {"<c><root><appender-ref ref=\"none\"/></root></c>", "appender none is not defined"},
        {"<c><root>", "not well-formed"},
    };
    for (const auto& c : cases) {
        VXIOh rec = nullptr;
        VXJnlh jnl = recordingJournal(&rec);
        EXPECT_EQ(configureText(c.xml, jnl), VXSTS_INVALID) << c.xml;
        EXPECT_EQ(fw->IsConfigured(fw), L4Q_Unconfigured);
        EXPECT_EQ(ctl.appenders_live(), 0) << c.xml;
        bool found = false;
        for (const auto& l : lines(rec)) found = found || l.first.find(c.fault) != std::string::npos;
        EXPECT_TRUE(found) << c.fault;
        VX_DESTROY(jnl);
        VX_DESTROY(rec);
    }
    // The failed configurations never set the root's level.
    EXPECT_EQ(fw->GetRootLogger(fw)->level, LL_Null);
}

}  // namespace
}  // namespace l4qtest
