// Activation: the settings the options left open (port, key, host, TLS
// parameters) from the name store and from defaults, the consumer's
// standard constant, and the hand-over to the run mode. Producers then
// find no consumer (nothing listens where they connect), after the settings
// are made.
#include <ctype.h>

#include <functional>
#include <string>
#include <vector>

#include "sa_ext_fixture.h"

namespace {

using satest::SaExt;
using satest::U8;

std::string text(const VXChar* s, VXStrSize n) { return s ? U8(s, size_t(n)) : std::string("<null>"); }

class SaActivate : public SaExt {};

// A producer's activation that reached its run mode and found no consumer.
const VXStatus kNoConsumer = VXS(1);

// Settings as each mode completes them.
TEST_F(SaActivate, SettingsTable) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> options;
        std::function<void()> arrange;
        VXStatus status;
        std::function<void(SocketAppender*)> check;
        std::vector<std::string> messages;  // recorded, in this order
    };
    // (a name once set stays: the environment-only case comes first)
    const std::vector<Case> cases = {
        {"the environment when the own name is missing",
         {{"runMode", "producer"}},
         [this] { envSetTo("SOCKET_APPENDER_PORT", " 4200 "); },
         kNoConsumer,
         [](SocketAppender* s) { EXPECT_EQ(s->port, 4200); },
         {"   Using configured 'OSENV.SOCKET_APPENDER_PORT' port 4200"}},
        {"own name before the environment",
         {{"runMode", "producer"}},
         [this] {
             nameSet("SOCKET_APPENDER_PORT", "4100");
             envSetTo("SOCKET_APPENDER_PORT", "4200");
         },
         kNoConsumer,
         [](SocketAppender* s) {
             EXPECT_EQ(s->port, 4100);
             EXPECT_EQ(text(s->portStr, s->portStrL), "4100");
         },
         {"   Using configured 'SOCKET_APPENDER_PORT' port 4100", "   Activating producer"}},
        {"a configured port wins",
         {{"runMode", "producer"}, {"port", "4300"}},
         [this] { nameSet("SOCKET_APPENDER_PORT", "4100"); },
         kNoConsumer,
         [](SocketAppender* s) { EXPECT_EQ(s->port, 4300); },
         {"   Using configured port 4300"}},
        {"a port out of range",
         {{"runMode", "producer"}},
         [this] { nameSet("SOCKET_APPENDER_PORT", "70000"); },
         VX4ASOCK_STS_OPTION_REFUSED,
         [](SocketAppender* s) { EXPECT_EQ(s->port, 0); },
         {"   Failed to convert 'SOCKET_APPENDER_PORT' port value (70000)"}},
        {"a port that is not a whole number",
         {{"runMode", "consumer"}},
         [this] { nameSet("SOCKET_APPENDER_PORT", "80x"); },
         VX4ASOCK_STS_OPTION_REFUSED,
         [](SocketAppender* s) {
             EXPECT_EQ(s->port, 0);
             EXPECT_EQ(s->fp, nullptr);
         },
         {"   Failed to convert 'SOCKET_APPENDER_PORT' port value (80x)"}},
        {"a producer without any port inherits",
         {{"runMode", "producer"},
          {"host", "h.example"},
          {"authenticationKey", "k"},
          {"protocol", "TLS"},
          {"publickey", "/tmp/cert.pem"}},
         nullptr,
         kNoConsumer,
         [](SocketAppender* s) {
             EXPECT_NE(s->flags & SA_FLAG_INHERIT, 0u);
             EXPECT_EQ(s->host, nullptr);
             EXPECT_EQ(s->key, nullptr);
             EXPECT_EQ(s->protocol, SAProtocol_TCP);
             EXPECT_EQ(s->sslParmCt, 0);
         },
         {"   No connection information given, defaulting to inherited connection",
          "   Inheriting connections, ignoring specified host.", "   Inheriting connections, ignoring specified key.",
          "   Inheriting connections, setting protocol to TCP.",
          "   Inheriting connections, ignoring specified SSL options."}},
        {"a producer reads its key from the name store",
         {{"runMode", "producer"}, {"port", "4100"}},
         [this] { envSetTo("SOCKET_APPENDER_AUTHKEY", "from-env"); },
         kNoConsumer,
         [](SocketAppender* s) {
             EXPECT_EQ(text(s->key, s->keyL), "from-env");
             EXPECT_EQ(std::string(reinterpret_cast<char*>(s->utf8Key), size_t(s->utf8KeyL)), "from-env");
         },
         {"   Using configured secured key"}},
        {"a producer without a key runs with an empty one",
         {{"runMode", "producer"}, {"port", "4100"}},
         nullptr,
         kNoConsumer,
         [](SocketAppender* s) {
             EXPECT_EQ(s->keyL, 0);
             ASSERT_NE(s->utf8Key, nullptr);
             EXPECT_EQ(s->utf8KeyL, 0u);
         },
         {}},
        {"loopback host by default; SSL locations then fall back to TCP",
         {{"runMode", "producer"}, {"port", "4100"}, {"protocol", "TLS"}, {"publickey", "/tmp/c.pem"}},
         nullptr,
         kNoConsumer,
         [](SocketAppender* s) {
             EXPECT_EQ(text(s->host, s->hostL), "localhost");
             EXPECT_EQ(s->protocol, SAProtocol_TCP);
             EXPECT_EQ(text(s->protocolStr, s->protocolStrL), "TCP");
             EXPECT_EQ(s->sslParmCt, 0);
         },
         {"   Local host connection, ignoring specified SSL options."}},
        {"TLS with only a certificate",
         {{"runMode", "producer"},
          {"port", "4100"},
          {"host", "h.example"},
          {"protocol", "TLS"},
          {"publickey", "/tmp/c.pem"}},
         nullptr,
         kNoConsumer,
         [](SocketAppender* s) {
             ASSERT_EQ(s->sslParmCt, 1);
             EXPECT_EQ(text(s->sslParmNames[0], 10), "SSLCERTLOC");
             EXPECT_EQ(s->sslParmNames[0][10], 0u);
             EXPECT_EQ(text(s->sslParmValues[0], 10), "/tmp/c.pem");
         },
         {"   Using configured hostname h.example"}},
        {"a producer's host from the name store",
         {{"runMode", "producer"}, {"port", "4100"}},
         [this] { nameSet("SOCKET_APPENDER_HOSTNAME", "far.example"); },
         kNoConsumer,
         [](SocketAppender* s) { EXPECT_EQ(text(s->host, s->hostL), "far.example"); },
         {"   Using configured 'SOCKET_APPENDER_HOSTNAME' hostname far.example"}},
        {"an unknown run mode changes nothing",
         {{"port", "0"}},
         [this] { nameSet("SOCKET_APPENDER_PORT", "4100"); },
         VX4ASOCK_STS_NO_RUNMODE,
         [](SocketAppender* s) {
             EXPECT_EQ(s->port, 0);
             EXPECT_EQ(s->host, nullptr);
             EXPECT_EQ(s->key, nullptr);
             EXPECT_EQ(s->flags, 0u);
             EXPECT_EQ(s->fp, nullptr);
         },
         {"   No runMode specified"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        img.api.reset();
        if (c.arrange) c.arrange();
        Log4QorAppenderp a = create("case");
        ASSERT_NE(a, nullptr);
        // hosts of the cases resolve to loopback; a listener there would
        // not keep the activation long
        ASSERT_EQ(tctl.inject_addresses("h.example", "127.0.0.1"), VX_OK);
        ASSERT_EQ(tctl.inject_addresses("far.example", "127.0.0.1"), VX_OK);
        activationWait(500);
        ctl.reset();
        ASSERT_EQ(ctl.attach_recorder("Logging.Appender.Socket", "R"), VX_OK);
        ASSERT_EQ(setOptions(a, c.options), VX_OK);
        if (c.status == kNoConsumer)
            EXPECT_NE(activate(a), VX_OK);
        else
            EXPECT_EQ(activate(a), c.status);
        c.check(SA(a));
        std::vector<std::string> t = texts();
        size_t at = 0;
        for (const std::string& m : c.messages) {
            while (at < t.size() && t[at] != m) ++at;
            EXPECT_LT(at, t.size()) << "missing or out of order: " << m;
        }
        if (c.status == VX4ASOCK_STS_NO_RUNMODE) {
            EXPECT_EQ(img.api.name_asks("SOCKET_APPENDER_PORT"), 0);
            EXPECT_EQ(statuses(), std::vector<VXStatus>{VX4ASOCK_STS_NO_RUNMODE});
        }
        drop(a);
        for (const char* n : {"SOCKET_APPENDER_PORT", "SOCKET_APPENDER_HOSTNAME"}) {
            std::vector<VXChar> v = satest::A(n);
            // an empty value counts as unset
            ASSERT_EQ(h->nameSet(h, v.data(), VXStrSize(v.size()), 0, VXNameString, v.data(), 0, nullptr, 0), VX_OK);
        }
        for (const std::string& v : envSet) unsetenv(v.c_str());
    }
}

// A consumer without a key makes one from a UUID and never asks for the
// producers' setting; its port and port text are the system's choice.
TEST_F(SaActivate, ConsumerKeyAndPort) {
    envSetTo("SOCKET_APPENDER_AUTHKEY", "not-for-consumers");
    Log4QorAppenderp a = create("c");
    ASSERT_EQ(setOptions(a, {{"runMode", "consumer"}, {"host", "127.0.0.1"}}), VX_OK);
    ASSERT_EQ(activate(a), VX_OK);
    SocketAppender* s = SA(a);
    std::string key = text(s->key, s->keyL);
    ASSERT_EQ(key.size(), 36u);
    for (size_t i = 0; i < key.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(key[i], '-');
        else
            EXPECT_TRUE(isxdigit((unsigned char)key[i]) && !islower((unsigned char)key[i])) << key;
    }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s->utf8Key), size_t(s->utf8KeyL)), key);
    EXPECT_EQ(img.api.name_asks("SOCKET_APPENDER_AUTHKEY"), 0);
    EXPECT_EQ(img.api.name_asks("OSENV.SOCKET_APPENDER_AUTHKEY"), 0);
    EXPECT_NE(s->port, 0);
    EXPECT_EQ(text(s->portStr, s->portStrL), std::to_string(s->port));
    EXPECT_EQ(s->portStr[s->portStrL], 0u);
    EXPECT_EQ(ext->consumer, s);
    EXPECT_TRUE(recorded("   Consumer SocketAppender successfully configured"));
    // the standard constant
    ASSERT_NE(s->constants, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s->constants->utf8Name), 12), "Producer.Pid");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s->constants->utf8Pattern), 7), "%S{pid}");
}

// A configured non-zero port gets its text too, and listen-on-host comes
// from the name store.
TEST_F(SaActivate, ConsumerHostFromTheNameStoreAndPortText) {
    nameSet("SOCKET_APPENDER_LISTEN_ON_HOST", "127.0.0.1");
    Log4QorAppenderp probe = consumer({}, nullptr, "probe");
    ASSERT_NE(probe, nullptr);
    uint16_t port = SA(probe)->port;
    drop(probe);
    dropRegistration();
    Log4QorAppenderp a = create("fixed");
    ASSERT_EQ(setOptions(a, {{"runMode", "consumer"}, {"port", std::to_string(port)}}), VX_OK);
    ASSERT_EQ(activate(a), VX_OK);
    EXPECT_EQ(text(SA(a)->host, SA(a)->hostL), "127.0.0.1");
    EXPECT_EQ(SA(a)->port, port);
    EXPECT_EQ(text(SA(a)->portStr, SA(a)->portStrL), std::to_string(port));
    EXPECT_TRUE(recorded("   Using configured 'SOCKET_APPENDER_LISTEN_ON_HOST' hostname 127.0.0.1"));
}

// A constant that cannot be added does not stop the activation: every
// allocation of the activation failing in turn, one at a time, hits the
// constant at some point, and that consumer still activates.
TEST_F(SaActivate, AFailedPidConstantStillActivates) {
    bool seen = false;
    for (long n = 1; n <= 60 && !seen; ++n) {
        Log4QorAppenderp a = create("pid");
        ASSERT_EQ(setOptions(a, {{"runMode", "consumer"}, {"inherit", "true"}}), VX_OK);
        ctl.reset();
        ASSERT_EQ(ctl.attach_recorder("Logging.Appender.Socket", "R"), VX_OK);
        img.api.fail_nth(VXSI_BLOCK, n);
        VXStatus st = activate(a);
        img.api.fail_nth(VXSI_BLOCK, 0);
        for (const std::string& t : texts()) {
            if (t.rfind("   Failed to set 'Producer.Pid' constant, status=", 0) != 0) continue;
            seen = true;
            EXPECT_EQ(st, VX_OK) << "allocation " << n;
            EXPECT_EQ(ext->consumer, SA(a));
        }
        drop(a);
        dropRegistration();
    }
    EXPECT_TRUE(seen);
}

// The window of fresh authentications and the deadline of the key step:
// whole numbers of seconds (the deadline at least 1), from the name store
// or the environment, or the activation fails as for a bad port.
TEST_F(SaActivate, AuthenticationSettings) {
    const std::string kWindow = "SOCKET_APPENDER_AUTH_WINDOW", kDeadline = "SOCKET_APPENDER_AUTH_DEADLINE";
    struct Case {
        std::string name, value;
        bool viaEnv;
        uint32_t window, deadline;  // when it activates
        bool activates;
    };
    // the name store has no removal and hides the environment once it
    // holds a name: the environment's rows come first, and a refused value
    // is emptied (an empty value counts as unset) before the next row
    const Case cases[] = {
        {kWindow, "", true, 300, 10, true},  // neither set: the defaults
        {kWindow, " 0 ", true, 0, 10, true},  // no freshness check
        {kDeadline, "3", true, 300, 3, true},
        {kWindow, "12s", false, 0, 0, false},
        {kDeadline, " 86400 ", false, 300, 86400, true},
        {kDeadline, "0", false, 0, 0, false},  // a deadline there must be
        {kDeadline, "-1", false, 0, 0, false},
        {kDeadline, "2.5", false, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + "=" + c.value);
        if (c.viaEnv)
            envSetTo(c.name, c.value);
        else
            nameSet(c.name, c.value);
        VXStatus st = VX_OK;
        Log4QorAppenderp a = consumer({}, &st, "settings");
        if (c.viaEnv) unsetenv(c.name.c_str());
        if (!c.activates) {
            EXPECT_EQ(a, nullptr);
            EXPECT_EQ(st, VX4ASOCK_STS_OPTION_REFUSED);
            EXPECT_TRUE(recorded("   Failed to convert '" + c.name + "' value (" + c.value + ")"));
            nameSet(c.name, "");
            continue;
        }
        ASSERT_NE(a, nullptr) << st;
        EXPECT_EQ(SC(a)->authWindow, c.window);
        EXPECT_EQ(SC(a)->authDeadline, c.deadline);
        drop(a);
        dropRegistration();
    }
}

}  // namespace
