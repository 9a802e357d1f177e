// The producer against a scripted consumer over loopback: the key step and
// the capabilities it offers, its reactions to the consumer's
// capabilities, the configuration it reads (constants, layouts, loggers),
// the events it sends and what it does when the consumer stalls, fails or
// is not there; and the time a handshake with a real consumer takes.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdarg.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "full_listener.h"
#include "sa_consumer_script.h"
#include "sa_ext_fixture.h"
#include "sa_producer.h"

namespace {

using satest::A;
using satest::Builder;
using satest::Bytes;
using satest::Handshake;
using satest::Received;
using satest::SaExt;
using satest::ScriptedConsumer;
using satest::WireEvent;

typedef VXStatus (*ProducerActivateFn)(SocketAppender*);

class SaProducer : public SaExt {
protected:
    void SetUp() override {
        SaExt::SetUp();
        unsetenv("SOCKET_APPENDER_AUTHKEY");
        unsetenv("SOCKET_APPENDER_PORT");
        setLevel("app", LL_AllOn);
    }

    static SAProducer* P(Log4QorAppenderp a) { return reinterpret_cast<SAProducer*>(a); }

    // A producer for the script's port, not yet activated.
    Log4QorAppenderp producer(ScriptedConsumer& sc, const std::vector<std::pair<std::string, std::string>>& more = {}) {
        Log4QorAppenderp a = create("producer");
        if (!a) return nullptr;
        EXPECT_EQ(setOptions(a, {{"runMode", "producer"}, {"host", "127.0.0.1"}, {"port", std::to_string(sc.port())},
                                 {"authenticationKey", sc.key}}),
                  VX_OK);
        EXPECT_EQ(setOptions(a, more), VX_OK);
        return a;
    }

    // Activates the producer while the script plays the consumer on a
    // thread of its own. A failed activation leaves the connection open:
    // it is shut here, so that the script stops waiting.
    VXStatus activateAgainst(Log4QorAppenderp a, ScriptedConsumer& sc, const std::vector<Bytes>& config,
                             Handshake* hs, bool* served = nullptr) {
        auto script = std::async(std::launch::async, [&] { return sc.serve(config, hs); });
        VXStatus st = activate(a);
        if (st && P(a)->sock && tctl.descriptor) shutdown(tctl.descriptor(P(a)->sock), SHUT_RDWR);
        bool ok = script.get();
        if (served) *served = ok;
        return st;
    }

    // A producer that went through a plain configuration, on logger "app".
    Log4QorAppenderp connected(ScriptedConsumer& sc, const std::vector<Bytes>& caps = {},
                               const std::vector<Bytes>& messages = {},
                               const std::vector<std::pair<std::string, std::string>>& more = {}) {
        Log4QorAppenderp a = producer(sc, more);
        Handshake hs;
        if (!a || activateAgainst(a, sc, sc.config(caps, messages), &hs) != VX_OK) return nullptr;
        Loggerp app = logger("app");
        EXPECT_EQ(app->logSvcs->AddAppender(app, a), VX_OK);
        return a;
    }

    static VXZRenderedp renderText(Loggerp lg, const std::string& text) {
        return render(lg, U"%hs", text.c_str());
    }
    void logEvent(const std::string& loggerName, LoggerLevel level, const std::string& text,
                  const char* file = "dir/file.c", const char* line = "42") {
        Loggerp lg = logger(loggerName);
        ASSERT_NE(lg, nullptr);
        VXZRenderedp r = renderText(lg, text);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(lg->logSvcs->LogEvent(lg, level, 0, nullptr, nullptr, line, file, U_L_UCS4_CE, r, nullptr),
                  VX_OK);
    }
    VXStatus setConstant(const std::string& name, const std::string& value, NLScei cei = U_UTF8_CE) {
        if (!ext) load();
        std::vector<VXChar> n = A(name);
        return ext->pub.producerSetConstant(&ext->pub, n.data(), VXStrSize(n.size()), cei, value.data(),
                                            value.size(), nullptr);
    }
    std::string pid() const { return std::to_string(long(getpid())); }
};

// ------------------------------------------------------------ handshake

TEST_F(SaProducer, AuthenticationAndTheCapabilitiesItOffers) {
    struct Case {
        bool clone;
        std::vector<uint16_t> caps;
    };
    for (const Case& c : {Case{false, {2, 3}}, Case{true, {2, 0x8001, 3}}}) {
        SCOPED_TRACE(c.clone);
        ScriptedConsumer sc;
        ASSERT_TRUE(sc.listener.ok());
        Log4QorAppenderp a = producer(sc, {{"cloneConfig", c.clone ? "true" : "false"}});
        Handshake hs;
        bool served = false;
        uint64_t before = satest::nowSeconds();
        ASSERT_EQ(activateAgainst(a, sc, sc.config(), &hs, &served), VX_OK);
        EXPECT_TRUE(served);
        EXPECT_TRUE(hs.echoed);
        ASSERT_EQ(hs.auth.length, 42);
        EXPECT_GE(hs.auth.u64(0) + 1, before);
        EXPECT_LE(hs.auth.u64(0), satest::nowSeconds() + 1);
        EXPECT_EQ(hs.auth.u16(8), sc.port());
        EXPECT_TRUE(sc.digestMatches(hs.auth));
        EXPECT_EQ(hs.caps, c.caps);
        EXPECT_TRUE(saConnected(P(a)));
        drop(a);
    }
}

// The key step and the configuration between a producer and a consumer
// are small messages, one per write, each answered: both ends send them at
// once (no wait for an acknowledgement of the one before, about 40 ms
// each time), so a whole activation on loopback takes a millisecond or
// so, not tens. Once configured, the producer lets the system join its
// events again (sent one per write without answers, they stream at about
// half the rate otherwise).
TEST_F(SaProducer, TheHandshakeDoesNotWaitForAcknowledgements) {
    Log4QorAppenderp c = consumer();
    ASSERT_NE(c, nullptr);
    std::vector<double> ms;
    for (int i = 0; i < 9; ++i) {
        Log4QorAppenderp a = create("timed");
        ASSERT_EQ(setOptions(a, {{"runMode", "producer"}, {"host", "127.0.0.1"},
                                 {"port", std::to_string(SA(c)->port)}, {"authenticationKey", "k3y"}}),
                  VX_OK);
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(activate(a), VX_OK);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        int fd = tctl.descriptor(P(a)->sock), on = -1;
        socklen_t len = sizeof on;
        ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
        EXPECT_EQ(on, 0);
        drop(a);
    }
    // the quickest run: a busy machine slows some runs down, waiting for
    // acknowledgements slows every one (by 80 ms or more on loopback)
    std::sort(ms.begin(), ms.end());
    EXPECT_LT(ms.front(), 40.0) << testing::PrintToString(ms);
}

// What each capability of the consumer does to the producer.
TEST_F(SaProducer, ConsumerCapabilities) {
    Builder n, sw(true);
    struct Case {
        const char* what;
        bool swapped;
        std::vector<Bytes> caps;
        VXStatus status;
        std::function<void(SAProducer*)> check;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"maximum size", false, {n.capabilityInt(4, 3072)}, VX_OK,
         [](SAProducer* p) { EXPECT_EQ(p->sockApp.maxMessageSize, 3072); }, nullptr},
        {"maximum size from the other byte order", true, {sw.capabilityInt(4, 3072)}, VX_OK,
         [](SAProducer* p) { EXPECT_EQ(p->sockApp.maxMessageSize, 3072); }, nullptr},
        {"nonBlocking, after the configuration", false, {n.capability(5)}, VX_OK,
         [this](SAProducer* p) {
             EXPECT_TRUE(p->sockApp.nonBlocking);
             EXPECT_TRUE(fcntl(tctl.descriptor(p->sock), F_GETFL) & O_NONBLOCK);
         },
         nullptr},
        {"threshold", false, {n.capabilityByte(6, LL_Warn)}, VX_OK,
         [](SAProducer* p) { EXPECT_EQ(p->sockApp.skeleton.app.threshold, LL_Warn); }, nullptr},
        {"an unknown optional one is skipped with its value", false, {n.capabilityInt(9, 77), n.capability(5)},
         VX_OK, [](SAProducer* p) { EXPECT_TRUE(p->sockApp.nonBlocking); },
         "   Received unknown capability 9, ignoring"},
        {"an unknown required one", false, {n.capability(0x8009)}, VXSTS_INVALID, nullptr,
         "   Received unknown required capability 9"},
        {"a threshold without its byte", false, {n.capability(6)}, VXSTS_INVALID, nullptr,
         "   Message (3) is not correctly formed"},
        {"a threshold that is no level", false, {n.capabilityByte(6, 9)}, VXSTS_INVALID, nullptr,
         "   Message (3) is not correctly formed"},
        {"a maximum size without its value", false, {n.capability(4)}, VXSTS_INVALID, nullptr,
         "   Message (3) is not correctly formed"},
        {"the producer's own capability", false, {n.capability(2)}, VXSTS_INVALID, nullptr,
         "   Received capability 2 during handshake, invalid sequence"},
        {"another message during the handshake", false, {n.empty(wiretest::kConstant)}, VXSTS_INVALID, nullptr,
         "   Received message 5 during handshake, invalid sequence"},
        {"a message longer than a read takes, refused before its body", false,
         {n.header(wiretest::kCapability, (1 << 20) + 1)}, VXSTS_INVALID, nullptr,
         "   Message 3 of 1048577 bytes is larger than the 1048576 accepted, closing connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctl.reset();
        ASSERT_EQ(ctl.attach_recorder("Logging.Appender.Socket", "R"), VX_OK);
        ScriptedConsumer sc(c.swapped);
        Log4QorAppenderp a = producer(sc);
        Handshake hs;
        EXPECT_EQ(activateAgainst(a, sc, sc.config(c.caps), &hs), c.status);
        if (c.check) c.check(P(a));
        if (c.message) {
            EXPECT_TRUE(recorded(c.message)) << c.message;
        }
        if (c.status) {
            EXPECT_TRUE(recorded("   Failed to read configuration, status=0x803fc003"));
        }
        EXPECT_EQ(saConnected(P(a)), c.status == VX_OK);
        drop(a);
    }
}

// Ways the activation fails before the configuration; afterwards the
// producer sends and counts nothing.
TEST_F(SaProducer, ActivationFailures) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> options;
        std::function<void(ScriptedConsumer&)> play;  // the consumer's side
        VXStatus status;
        std::vector<std::string> messages;
    };
    Builder n;
    const std::vector<Case> cases = {
        {"no key: refused before the host is resolved",
         {{"authenticationKey", ""}, {"host", "never.example"}},
         nullptr,
         VX4ASOCK_STS_NO_KEY,
         {}},
        {"the consumer answers the key with another message",
         {},
         [&n](ScriptedConsumer& sc) {
             Handshake hs;
             sc.serve({}, &hs, true, false);
             sc.peer.write(n.layout("<layout/>"));
         },
         VXSTS_INVALID,
         {"   Received message 6, expected 2.  Invalid sequence"}},
        {"the consumer refuses the key",
         {},
         [](ScriptedConsumer& sc) {
             Handshake hs;
             sc.serve({}, &hs, true, false);
             sc.peer.close();
         },
         VXSTS_EOF,
         {"   Failed to read authentication key validation, status=0x803fc064"}},
        {"a silent consumer",
         {},
         [](ScriptedConsumer& sc) {
             Handshake hs;
             sc.serve({}, &hs, true, false);
             satest::endOf(sc.peer, 3000);
         },
         VXSTS_TIMEOUT,
         {"   Failed to read authentication key validation, status=0x803fd015"}},
        {"three addresses of which the third accepts",
         {{"host", "multi.example"}},
         [](ScriptedConsumer& sc) {
             Handshake hs;
             sc.serve(sc.config(), &hs);
         },
         VX_OK,
         {"Failed to connect to consumer, rc=0x803fd003, error=111",
          "Failed to connect to consumer, rc=0x803fd003, error=111"}},
    };
    activationWait(300);
    ASSERT_EQ(tctl.inject_addresses("multi.example", "127.0.0.2,127.0.0.3,127.0.0.1"), VX_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctl.reset();
        ASSERT_EQ(ctl.attach_recorder("Logging.Appender.Socket", "R"), VX_OK);
        ScriptedConsumer sc;
        Log4QorAppenderp a = producer(sc, c.options);
        std::future<void> script;
        if (c.play) script = std::async(std::launch::async, [&] { c.play(sc); });
        auto t0 = std::chrono::steady_clock::now();
        VXStatus st = activate(a);
        EXPECT_EQ(st, c.status);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
        if (st && P(a)->sock) shutdown(tctl.descriptor(P(a)->sock), SHUT_RDWR);
        if (script.valid()) script.get();
        std::vector<std::string> t = texts();
        size_t at = 0;
        for (const std::string& m : c.messages) {
            while (at < t.size() && t[at] != m) ++at;
            EXPECT_LT(at++, t.size()) << m;
        }
        if (c.status == VX4ASOCK_STS_NO_KEY) {
            EXPECT_EQ(statuses(), std::vector<VXStatus>{VX4ASOCK_STS_NO_KEY});
            EXPECT_EQ(P(a)->sock, nullptr);
        }
        if (st) {
            // nothing is sent or counted afterwards
            Loggerp app = logger("app");
            ASSERT_EQ(app->logSvcs->AddAppender(app, a), VX_OK);
            logEvent("app", LL_Info, "after");
            EXPECT_EQ(P(a)->droppedMessages, 0);
            EXPECT_EQ(P(a)->sendingData, 0);
            ASSERT_EQ(app->logSvcs->RemoveAppender(app, a), VX_OK);
        }
        drop(a);
    }

    // no port: the activation itself refuses (the options make such a
    // producer an inheriting one first)
    auto activateFn = reinterpret_cast<ProducerActivateFn>(dlsym(sockDl, "ProducerActivate"));
    ASSERT_NE(activateFn, nullptr);
    ScriptedConsumer sc;
    Log4QorAppenderp a = producer(sc);
    SocketAppender* s = SA(a);
    VXPoolh pool = s->skeleton.pool;
    s->utf8Key = static_cast<UTF8Str>(pool->memAlloc(pool, 2, 0));
    memcpy(s->utf8Key, "k", 2);
    s->utf8KeyL = 1;
    s->port = 0;
    EXPECT_EQ(activateFn(s), VX4ASOCK_STS_NO_PORT);
    EXPECT_NE(s->fp, nullptr);  // set first: the destroy releases what the activation made
    drop(a);
}

// A consumer address that never answers a connect (its accept queue full,
// as a blackholed address behaves) costs at most the activation's wait,
// not the minutes the system tries, and no less than its share of it: the
// time left divided over the addresses still to try. Alone, the activation
// fails with the connect's status once the whole wait has passed; before
// the consumer's address, it leaves the next address half the wait; two
// such addresses share the whole wait. A look-up that takes up the whole
// wait still leaves the connect a bound, however small.
TEST_F(SaProducer, AnAddressThatNeverAnswersCostsItsShareOfTheActivationWait) {
    // every address but the consumer's, 127.0.0.1, never answers
    struct Case {
        const char* what;
        std::vector<const char*> addresses;
        uint32_t waitMs;
        int resolveMs;
        VXStatus status;
        long atLeastMs, below;  // the activation's time
    };
    const Case cases[] = {
        {"only the address that never answers", {"127.0.0.2"}, 2000, 0, VXSTS_SYSCALL, 1900, 7000},
        {"that address, then the consumer's", {"127.0.0.2", "127.0.0.1"}, 2000, 0, VX_OK, 950, 7000},
        {"two addresses that never answer", {"127.0.0.2", "127.0.0.3"}, 3000, 0, VXSTS_SYSCALL, 2850, 8000},
        {"a look-up slower than the wait", {"127.0.0.2"}, 300, 600, VXSTS_SYSCALL, 600, 1600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctl.reset();
        activationWait(c.waitMs);
        ASSERT_EQ(ctl.attach_recorder("Logging.Appender.Socket", "R"), VX_OK);
        ScriptedConsumer sc;
        ASSERT_TRUE(sc.listener.ok());
        std::vector<std::unique_ptr<vxtest::FullListener>> silent;
        std::string list;
        for (const char* address : c.addresses) {
            list += (list.empty() ? "" : ",") + std::string(address);
            if (std::string(address) == "127.0.0.1") continue;
            silent.push_back(std::make_unique<vxtest::FullListener>(address, sc.port()));
            ASSERT_TRUE(silent.back()->ok()) << address << ": " << silent.back()->error();
        }
        ASSERT_EQ(tctl.inject_addresses("far.example", list.c_str()), VX_OK);
        tctl.resolve_delay(c.resolveMs);
        Log4QorAppenderp a = producer(sc, {{"host", "far.example"}});
        Handshake hs;
        std::future<bool> script;
        if (c.status == VX_OK) script = std::async(std::launch::async, [&] { return sc.serve(sc.config(), &hs); });
        auto t0 = std::chrono::steady_clock::now();
        std::future<VXStatus> activation = std::async(std::launch::async, [&] { return activate(a); });
        if (activation.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the activation still connects after 20 s";
            shutdown(tctl.descriptor(P(a)->sock), SHUT_RDWR);  // ends the system's connect
        }
        VXStatus st = activation.get();
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        EXPECT_EQ(st, c.status);
        EXPECT_GE(took.count(), c.atLeastMs);
        EXPECT_LT(took.count(), c.below);
        if (script.valid()) {
            EXPECT_TRUE(script.get());
        }
        std::vector<std::string> t = texts();
        EXPECT_EQ(std::count(t.begin(), t.end(), "Failed to connect to consumer, rc=0x803fd003, error=110"),
                  long(silent.size()));
        EXPECT_EQ(saConnected(P(a)), c.status == VX_OK);
        if (c.status) {
            EXPECT_EQ(P(a)->sock, nullptr);
        }
        drop(a);
    }
}

// -------------------------------------------------------- configuration

TEST_F(SaProducer, ConfigurationConstants) {
    Builder n;
    std::string longName(8183, 'n'), fits(8179, 'v'), tooLong(8181, 'v');
    struct Case {
        const char* what;
        std::function<void()> before;
        std::vector<Bytes> messages;
        VXStatus status;
        std::vector<std::pair<std::string, std::string>> answers;
        std::vector<std::string> pending;
    };
    const std::vector<Case> cases = {
        {"a runtime value set before wins over the pattern", [this] { ASSERT_EQ(setConstant("C", "rt"), VX_OK); },
         {n.constantDef("C", "%S{pid}", "")}, VX_OK, {{"C", "rt"}}, {}},
        {"a pattern is evaluated", nullptr, {n.constantDef("P", "pid=%S{pid}", "")}, VX_OK, {{"P", "pid=" + pid()}},
         {}},
        {"an empty pattern sends its default and stays pending", nullptr, {n.constantDef("D", "", "d%S{pid}")},
         VX_OK, {{"D", "d" + pid()}}, {"D"}},
        {"a pattern of nothing without default stays pending", nullptr, {n.constantDef("E", "%X{none}", "")}, VX_OK,
         {}, {"E"}},
        {"pattern and default both empty", nullptr, {n.constantDef("F", "", "%X{none}")}, VX_OK, {}, {"F"}},
        {"a name that takes up the buffer", nullptr, {n.constantDef(longName, "x", "")}, VX_OK, {}, {}},
        {"a value that just fits", nullptr, {n.constantDef("V", fits, "")}, VX_OK, {{"V", fits}}, {}},
        {"a value that does not fit", nullptr, {n.constantDef("V", tooLong, "")}, VX_OK, {}, {}},
        {"a body without its second zero byte", nullptr,
         {n.message(wiretest::kConstant, wiretest::bytes(std::string("name\0pattern", 12)))}, VXSTS_INVALID, {}, {}},
        {"a body without a zero byte", nullptr, {n.message(wiretest::kConstant, wiretest::bytes("name"))},
         VXSTS_INVALID, {}, {}},
        {"an event during the configuration", nullptr, {n.event(0, LL_Info, "f", "1", "l", "t")}, VXSTS_INVALID, {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before) c.before();
        ScriptedConsumer sc;
        Log4QorAppenderp a = producer(sc);
        Handshake hs;
        EXPECT_EQ(activateAgainst(a, sc, sc.config({}, c.messages), &hs), c.status);
        std::vector<std::pair<std::string, std::string>> answers;
        for (const Received& m : hs.answers) {
            EXPECT_EQ(m.id, wiretest::kConstant);
            std::string body(m.body.begin(), m.body.end());
            size_t z = body.find('\0');
            ASSERT_NE(z, std::string::npos);
            ASSERT_EQ(body.back(), '\0');
            answers.push_back({body.substr(0, z), body.substr(z + 1, body.size() - z - 2)});
        }
        EXPECT_EQ(answers, c.answers);
        std::vector<std::string> pending;
        for (SAProducerPending* k = P(a)->pendings; k; k = k->next)
            pending.push_back(std::string(reinterpret_cast<char*>(k->utf8Name), k->utf8NameL));
        EXPECT_EQ(pending, c.pending);
        drop(a);
    }
}

TEST_F(SaProducer, ConfigurationLayoutsAndLoggers) {
    Builder n;
    auto layout = [&n](const std::string& pattern) {
        return n.layout("<layout><param name=\"ConversionPattern\" value=\"" + pattern + "\"/></layout>");
    };
    struct Case {
        const char* what;
        std::vector<Bytes> messages;
        VXStatus status;
        const char* message;
    };
    // The parser reads a document until its stream answers 0x803fc064 and
    // makes none when it answers anything else: a layout that is made shows
    // that the stream handed the body out once and then ended.
    const std::vector<Case> cases = {
        {"a second layout replaces the first", {layout("A:%m"), layout("B:%m")}, VX_OK, nullptr},
        {"a document that is not XML", {n.layout("<layout")}, VXSTS_NOMEM, "   Failed to create layout document"},
        {"a layout the framework refuses", {layout("%q")}, VXSTS_INVALID, "   Failed to configure layout"},
        {"a logger message", {n.logger(LL_Error, "cfg.lg")}, VX_OK, nullptr},
        {"a logger message without a body", {n.message(wiretest::kLogger, {})}, VXSTS_INVALID,
         "   Message (7) is not correctly formed"},
        {"a logger level below the levels", {n.logger(0, "cfg.zero")}, VXSTS_INVALID,
         "   Message (7) is not correctly formed"},
        {"a logger level above the levels", {n.logger(9, "cfg.nine")}, VXSTS_INVALID,
         "   Message (7) is not correctly formed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctl.reset();
        ASSERT_EQ(ctl.attach_recorder("Logging.Appender.Socket", "R"), VX_OK);
        ScriptedConsumer sc;
        Log4QorAppenderp a = producer(sc);
        Handshake hs;
        EXPECT_EQ(activateAgainst(a, sc, sc.config({}, c.messages), &hs), c.status);
        if (c.message) {
            EXPECT_TRUE(recorded(c.message)) << c.message;
        }
        drop(a);
    }
    EXPECT_EQ(logger("cfg.lg")->level, LL_Error);
    EXPECT_EQ(logger("cfg.zero")->level, LL_Null);

    // the layout in use and the logger known by its name
    ScriptedConsumer sc;
    Log4QorAppenderp a = connected(sc, {}, {layout("A:%m"), n.logger(LL_Warn, "app.known"), layout("B:%m")});
    ASSERT_NE(a, nullptr);
    VX_RESDEF_S* e = SA(a)->knownLoggers->findName(SA(a)->knownLoggers, 0, nullptr, "app.known", 9);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->resource, logger("app.known"));
    EXPECT_EQ(logger("app.known")->level, LL_Warn);
    logEvent("app.known", LL_Warn, "x");
    WireEvent ev;
    ASSERT_TRUE(sc.event(&ev));
    EXPECT_EQ(ev.text, "B:x");
    EXPECT_EQ(ev.logger, "app.known");
}

// --------------------------------------------------------------- events

TEST_F(SaProducer, EventsAsMessages) {
    ScriptedConsumer sc;
    Log4QorAppenderp a = connected(sc);
    ASSERT_NE(a, nullptr);
    // one message per line, with equal fixed fields
    logEvent("app.x", LL_Warn, "one\ntwo\nthree", "a/b/c/name", "42");
    std::vector<WireEvent> got(3);
    for (WireEvent& e : got) ASSERT_TRUE(sc.event(&e));
    std::vector<std::string> lines;
    for (const WireEvent& e : got) {
        lines.push_back(e.text);
        EXPECT_EQ(e.file, "name");
        EXPECT_EQ(e.fileL, 5);
        EXPECT_EQ(e.line, "42");
        EXPECT_EQ(e.lineL, 3);
        EXPECT_EQ(e.logger, "app.x");
        EXPECT_EQ(e.loggerL, 5);
        EXPECT_EQ(e.level, LL_Warn);
        EXPECT_EQ(e.lost, 0);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three"}));

    // file texts
    std::string longFile(300, 'f');
    longFile[0] = 'S';
    struct FileCase {
        std::string path, sent;
        int fileL;
    };
    for (const FileCase& c : {FileCase{"a/b/c/name", "name", 5}, FileCase{"C:\\dir\\f.c", "f.c", 4},
                              FileCase{"dir/", "", 1}, FileCase{"x/" + longFile, longFile.substr(46), 255}}) {
        SCOPED_TRACE(c.path);
        logEvent("app.x", LL_Info, "t", c.path.c_str(), "1");
        WireEvent e;
        ASSERT_TRUE(sc.event(&e));
        EXPECT_EQ(e.file, c.sent);
        EXPECT_EQ(e.fileL, c.fileL);
    }

    // a logger name too long for its field: its parent's
    std::string longLogger = "app." + std::string(40000, 'l');
    logEvent(longLogger, LL_Info, "deep");
    WireEvent e;
    ASSERT_TRUE(sc.event(&e));
    EXPECT_EQ(e.logger, "app");
    EXPECT_EQ(e.text, "deep");

    // a line text too long for its field: dropped, not counted
    std::string longLine(300, '7');
    logEvent("app.x", LL_Info, "never", "f.c", longLine.c_str());
    EXPECT_TRUE(sc.quiet());
    EXPECT_EQ(P(a)->droppedMessages, 0);
    EXPECT_TRUE(recorded("   Line text of 300 bytes does not fit, dropping message"));

    // a hard send failure: every later event is ignored
    tctl.fail_sends(3, VXSTS_INVALID);  // the framing layer tries three times
    logEvent("app.x", LL_Info, "lost");
    EXPECT_TRUE(recorded("   Failed to send log event line, status=0x803fc003"));
    EXPECT_FALSE(saConnected(P(a)));
    logEvent("app.x", LL_Info, "ignored");
    EXPECT_TRUE(sc.quiet());
    EXPECT_EQ(P(a)->droppedMessages, 0);
}

// A consumer that stops reading: the logging thread goes on, events are
// dropped and counted, the count arrives with the next event sent. Once
// the producer stalls, the system may still move what its socket holds
// towards the peer (later on a busy machine), so an event after the stall
// may find room again: each one is followed as sent or dropped until five
// are dropped in a row.
TEST_F(SaProducer, NonBlockingStall) {
    ScriptedConsumer sc;
    Log4QorAppenderp a = connected(sc, {sc.b.capability(5)});
    ASSERT_NE(a, nullptr);
    SAProducer* p = P(a);
    int small = 4096;
    ASSERT_EQ(setsockopt(tctl.descriptor(p->sock), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_EQ(setsockopt(sc.peer.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    std::string text(2000, 'x');
    struct Sent {
        std::string text;
        int lost;
    };
    std::vector<Sent> expected;
    while (p->sendingData == p->sentData && expected.size() < 10000) {
        expected.push_back({text + std::to_string(expected.size()), 0});
        logEvent("app.s", LL_Info, expected.back().text);
    }
    ASSERT_NE(p->sendingData, p->sentData) << "the socket never filled";
    for (int tries = 0; p->droppedMessages < 5; ++tries) {
        ASSERT_LT(tries, 10000) << "the producer never drops";
        const int before = p->droppedMessages;
        const std::string t = "late" + std::to_string(tries);
        logEvent("app.s", LL_Info, t);
        if (p->droppedMessages != before + 1) expected.push_back({t, before});
    }
    // drain: every event sent arrives whole, in order, with its lost count
    for (size_t i = 0; i < expected.size(); ++i) {
        WireEvent e;
        if (i == expected.size() - 1) {
            // the last one goes out with the next event
            logEvent("app.s", LL_Info, "after");
        }
        ASSERT_TRUE(sc.event(&e)) << i;
        EXPECT_EQ(e.text, expected[i].text);
        EXPECT_EQ(e.lost, expected[i].lost);
    }
    WireEvent after;
    ASSERT_TRUE(sc.event(&after));
    EXPECT_EQ(after.text, "after");
    EXPECT_EQ(after.lost, 5);
    logEvent("app.s", LL_Info, "next");
    ASSERT_TRUE(sc.event(&after));
    EXPECT_EQ(after.lost, 0);
    // the count saturates
    p->droppedMessages = 70000;
    logEvent("app.s", LL_Info, "saturated");
    ASSERT_TRUE(sc.event(&after));
    EXPECT_EQ(after.lost, 32767);
}

// A constant still pending goes out once, before the next event after its
// value is set; a name without a value stays pending.
TEST_F(SaProducer, PendingConstantGoesOutOnce) {
    ScriptedConsumer sc;
    Builder& n = sc.b;
    Log4QorAppenderp a = connected(sc, {}, {n.constantDef("Late", "%X{none}", ""), n.constantDef("Never", "", "")});
    ASSERT_NE(a, nullptr);
    logEvent("app.c", LL_Info, "first");
    Received m;
    ASSERT_TRUE(sc.message(&m));
    EXPECT_EQ(m.id, wiretest::kLogEvent);
    ASSERT_EQ(setConstant("Late", "v1"), VX_OK);
    logEvent("app.c", LL_Info, "second");
    ASSERT_TRUE(sc.message(&m));
    ASSERT_EQ(m.id, wiretest::kConstant);
    EXPECT_EQ(std::string(m.body.begin(), m.body.end()), std::string("Late\0v1\0", 8));
    ASSERT_TRUE(sc.message(&m));
    EXPECT_EQ(m.id, wiretest::kLogEvent);
    ASSERT_EQ(setConstant("Late", "v2"), VX_OK);
    logEvent("app.c", LL_Info, "third");
    ASSERT_TRUE(sc.message(&m));
    EXPECT_EQ(m.id, wiretest::kLogEvent);
    ASSERT_NE(P(a)->pendings, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(P(a)->pendings->utf8Name)), "Never");
    EXPECT_EQ(P(a)->pendings->next, nullptr);

    // a constant the socket takes only in part: its rest is the send still
    // outstanding, so the event is dropped and counted, and the rest goes
    // out whole before the next event
    ASSERT_EQ(setConstant("Never", "at last"), VX_OK);
    tctl.partial_sends(1, 5);
    logEvent("app.c", LL_Info, "dropped");
    EXPECT_EQ(P(a)->droppedMessages, 1);
    EXPECT_EQ(P(a)->pendings, nullptr);
    logEvent("app.c", LL_Info, "fourth");
    ASSERT_TRUE(sc.message(&m));
    ASSERT_EQ(m.id, wiretest::kConstant);
    EXPECT_EQ(std::string(m.body.begin(), m.body.end()), std::string("Never\0at last\0", 14));
    WireEvent e;
    ASSERT_TRUE(sc.event(&e));
    EXPECT_EQ(e.text, "fourth");
    EXPECT_EQ(e.lost, 1);
    EXPECT_TRUE(sc.quiet());
}

// On the root logger, with its own records at TRACE, a producer is handed
// its records while it appends: they are dropped, neither recursing nor
// taking its lock twice.
TEST_F(SaProducer, OnTheRootItsOwnRecordsAreDropped) {
    ScriptedConsumer sc;
    Log4QorAppenderp a = producer(sc);
    Handshake hs;
    ASSERT_EQ(activateAgainst(a, sc, sc.config(), &hs), VX_OK);
    Loggerp root = fw->GetRootLogger(fw);
    ASSERT_EQ(root->logSvcs->AddAppender(root, a), VX_OK);
    setLevel("Logging.Appender.Socket", LL_Trace);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 20; ++i) logEvent("app.r", LL_Info, std::to_string(t) + ":" + std::to_string(i));
        });
    for (std::thread& t : threads) t.join();
    setLevel("Logging.Appender.Socket", LL_Debug);
    std::vector<int> next(3, 0);
    for (int i = 0; i < 60; ++i) {
        WireEvent e;
        ASSERT_TRUE(sc.event(&e)) << i;
        ASSERT_EQ(e.logger, "app.r");
        int t = e.text[0] - '0';
        EXPECT_EQ(e.text, std::to_string(t) + ":" + std::to_string(next[size_t(t)]++));
    }
    EXPECT_TRUE(sc.quiet());
    EXPECT_TRUE(recorded("   Completed handshaking"));
    ASSERT_EQ(root->logSvcs->RemoveAppender(root, a), VX_OK);
}

}  // namespace
