// The consumer against scripted producers over loopback: the key step (its
// digest, its window and what it does not protect against), the
// capability exchange and the configuration it sends, the events it logs
// again with their context, and malformed producers, each costing only its
// own connection.
#include <string.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sa_ext_fixture.h"
#include "sa_producer_script.h"
#include "sa_wire.h"

namespace {

using satest::Builder;
using satest::Bytes;
using satest::Received;
using satest::SaExt;
using satest::ScriptedProducer;

class SaConsumer : public SaExt {
protected:
    Log4QorAppenderp app = nullptr;
    uint16_t port = 0;

    // A consumer with the options given; events of loggers under "app" go
    // to the recorder "EV", which keeps the MDC keys given.
    void start(const std::vector<std::pair<std::string, std::string>>& more = {},
               const std::string& mdcKeys = "Producer.Pid,Producer.IP,Producer.Hostname,X") {
        recorder("app", "EV", mdcKeys);
        setLevel("app", LL_AllOn);
        VXStatus st = VX_OK;
        app = consumer(more, &st);
        ASSERT_NE(app, nullptr) << std::hex << st;
        port = SA(app)->port;
        ASSERT_NE(port, 0);
    }
    long connections() {
        VXMemSize n = 0;
        SAConsumer* c = SC(app);
        return c->producers->resourceCount(c->producers, 0, &n, nullptr) == VX_OK ? long(n) : -1;
    }
    std::vector<log4qortest_event> relogged() { return events("EV"); }
    bool waitEvents(size_t n, int ms = 5000) {
        return satest::eventually([&] { return size_t(ctl.event_count("EV")) >= n; }, ms);
    }
};

// ---------------------------------------------------------------- key

TEST_F(SaConsumer, AWrongKeyGetsNoAcceptance) {
    start();
    ScriptedProducer p;
    ASSERT_TRUE(p.connect(port));
    ASSERT_TRUE(p.peer.write(satest::authentication(p.b, "wrong", satest::nowSeconds(), port)));
    EXPECT_NE(satest::endOf(p.peer), satest::kOpen);  // closed with nothing sent
    EXPECT_TRUE(satest::eventually([&] { return recorded("  Key validation failed, status=0x803fc003"); }));
    ScriptedProducer q;
    ASSERT_TRUE(q.connect(port));
    EXPECT_TRUE(q.authenticate("k3y", port));
}

// A digest that differs from the right one in a single bit, in either
// half, is refused and its connection closed; the right one is accepted on
// the next connection.
TEST_F(SaConsumer, ADigestWrongInOneBitIsRefused) {
    start();
    const uint64_t ts = satest::nowSeconds();
    const Bytes right = satest::authentication(Builder(), "k3y", ts, port);
    const size_t digestAt = 8 + 10;
    for (size_t at : {0, 15, 16, 31}) {
        for (uint8_t bit : {0x01, 0x80}) {
            SCOPED_TRACE(testing::Message() << "digest byte " << at << " bit 0x" << std::hex << int(bit));
            Bytes wrong = right;
            wrong[digestAt + at] ^= bit;
            ScriptedProducer p;
            ASSERT_TRUE(p.connect(port));
            ASSERT_TRUE(p.peer.write(wrong));
            EXPECT_NE(satest::endOf(p.peer, 3000), satest::kOpen);  // closed with nothing sent
            ScriptedProducer q;
            ASSERT_TRUE(q.connect(port));
            EXPECT_TRUE(q.authenticate("k3y", port, ts));
        }
    }
    long failed = 0;
    for (const std::string& t : texts()) failed += t == "  Key validation failed, status=0x803fc003";
    EXPECT_EQ(failed, 8);  // 4 bytes x 2 bits
}

// Today's rule, kept on purpose: a key message proves the key and that its
// time stamp is within the window, nothing more. The same bytes sent again
// from another connection are accepted while the stamp is fresh (and what
// follows is logged as from any producer); a message naming another port
// is accepted too (the port is only digested); once the stamp has left the
// window the same bytes are refused. TLS is what protects against a
// captured message.
TEST_F(SaConsumer, ReplayedKeyMessagesAreAcceptedOnlyWithinTheWindow) {
    const uint64_t kWindow = 2;
    nameSet("SOCKET_APPENDER_AUTH_WINDOW", std::to_string(kWindow));
    start();
    auto accepted = [&](const Bytes& key, ScriptedProducer& p) { return p.connect(port) && p.sendKey(key, 3000); };
    // The three answers prove something only when all came while the stamp
    // was fresh (the consumer looked at its clock before it answered): a
    // round that a busy machine stretched past the window is run again
    // with a new stamp.
    uint64_t ts = 0;
    Bytes captured;
    std::unique_ptr<ScriptedProducer> replay;
    for (int round = 0;; ++round) {
        ASSERT_LT(round, 10) << "no round was answered within the window";
        ts = satest::nowSeconds();
        captured = satest::authentication(Builder(), "k3y", ts, port);
        const Bytes otherPort = satest::authentication(Builder(), "k3y", ts, uint16_t(port + 1));
        ScriptedProducer first, moved;
        replay = std::make_unique<ScriptedProducer>();
        const bool firstIn = accepted(captured, first), replayIn = accepted(captured, *replay),
                   movedIn = accepted(otherPort, moved);
        if (satest::nowSeconds() > ts + kWindow && !(firstIn && replayIn && movedIn)) continue;
        EXPECT_TRUE(firstIn);
        EXPECT_TRUE(replayIn) << "the same bytes from another connection";
        EXPECT_TRUE(movedIn) << "a message naming another port";
        break;
    }
    ASSERT_TRUE(replay->handshake());
    ASSERT_TRUE(replay->finish());
    ASSERT_TRUE(replay->event(LL_Error, "app.forged", "from a replay"));
    ASSERT_TRUE(waitEvents(1));
    EXPECT_STREQ(relogged()[0].text, "from a replay");

    // the stamp leaves the window: a time that must pass
    while (satest::nowSeconds() <= ts + kWindow) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ScriptedProducer stale;
    EXPECT_FALSE(accepted(captured, stale));
    EXPECT_NE(satest::endOf(stale.peer, 3000), satest::kOpen);
}

TEST_F(SaConsumer, StaleTimeStampsAreRefused) {
    start();
    struct Case {
        int64_t offset;
        bool accepted;
    };
    for (Case c : {Case{-1000, false}, Case{+1000, false}, Case{-200, true}, Case{0, true}}) {
        SCOPED_TRACE(c.offset);
        ScriptedProducer p;
        ASSERT_TRUE(p.connect(port));
        EXPECT_EQ(p.authenticate("k3y", port, uint64_t(int64_t(satest::nowSeconds()) + c.offset)), c.accepted);
    }
}

TEST_F(SaConsumer, WithoutAWindowAnyTimeStampServes) {
    nameSet("SOCKET_APPENDER_AUTH_WINDOW", "0");
    start();
    ScriptedProducer p;
    ASSERT_TRUE(p.connect(port));
    EXPECT_TRUE(p.authenticate("k3y", port, 12345));
}

TEST_F(SaConsumer, AProducerOfTheOtherByteOrderAuthenticatesAndIsHeard) {
    start();
    ScriptedProducer p(true);
    ASSERT_TRUE(p.start(port, "k3y", {{"Producer.Pid", "77"}}));
    ASSERT_TRUE(p.event(LL_Warn, "app.swapped", "hello", "s.c", "99", 2));
    ASSERT_TRUE(waitEvents(1));
    log4qortest_event e = relogged()[0];
    EXPECT_EQ(e.level, LL_Warn);
    EXPECT_STREQ(e.logger, "app.swapped");
    EXPECT_STREQ(e.text, "hello");
    EXPECT_STREQ(e.file, "s.c");
    EXPECT_STREQ(e.line, "99");
    EXPECT_NE(std::string(e.mdc).find("Producer.Pid=77"), std::string::npos) << e.mdc;
    EXPECT_TRUE(recorded("   2 messages have been lost"));
    // the consumer writes in its own order: capability 4 first
    ASSERT_FALSE(p.config.empty());
    EXPECT_EQ(p.config[0].u16(0), 4);
    EXPECT_EQ(p.config[0].u32(2), 8192u);
}

// ------------------------------------------------------ configuration

// The consumer's side of the exchange, byte for byte, as a list of
// messages: capabilities, end of handshake, layout and loggers for a
// producer that clones, constants for one that asked, end of configuration.
TEST_F(SaConsumer, ConfigurationStream) {
    recorder("app", "EV");
    setLevel("app.info", LL_Info);
    setLevel("app.error", LL_Error);
    // a creation block gives the conversion pattern (with characters that
    // XML escapes) and the constants
    Log4QorAppenderp a = create("configured");
    std::u32string pat = U"%m \"q\" <&'>", n1 = U"Empty", n2 = U"WithDefault", v2 = U"%c", d2 = U"%p";
    VX4ASOCKNameValuePair nv[2] = {{(VXChar*)n1.c_str(), nullptr, nullptr},
                                   {(VXChar*)n2.c_str(), (VXChar*)v2.c_str(), (VXChar*)d2.c_str()}};
    VX4ASOCKCreateParms parms{};
    parms.conversionPattern = (VXChar*)pat.c_str();
    parms.constants = nv;
    parms.constantsCt = 2;
    parms.threshold = LL_Warn;
    ASSERT_NE(applyParameters, nullptr);
    ASSERT_EQ(applyParameters(SA(a), &parms, nullptr), VX_OK);
    ASSERT_EQ(setOptions(a, {{"runMode", "consumer"}, {"port", "0"}, {"host", "127.0.0.1"},
                             {"authenticationKey", "k3y"}, {"maxMessageSize", "3000"}, {"nonBlocking", "true"}}),
              VX_OK);
    ASSERT_EQ(activate(a), VX_OK);
    app = a;
    port = SA(a)->port;

    Builder n;
    auto cap = [&n](uint16_t c) { return n.capability(c); };
    Bytes cap4 = n.capabilityInt(4, 3072), cap6 = n.capabilityByte(6, LL_Warn);
    Bytes layout = n.layout("<layout>   <param name=\"ConversionPattern\" value=\"%m &quot;q&quot; "
                            "&lt;&amp;&apos;&gt;\"/></layout>");
    // current loggers with a level, in the framework's order, raised to WARN
    std::vector<Bytes> loggers = {n.logger(LL_Warn, "Logging.Appender.Socket"), n.logger(LL_Error, "app.error"),
                                  n.logger(LL_Warn, "app.info")};
    // constants newest first: the standard one, then the block's in reverse
    std::vector<Bytes> constants = {n.constantDef("Producer.Pid", "%S{pid}", ""),
                                    n.constantDef("WithDefault", "%c", "%p"), n.constantDef("Empty", "", "")};
    struct Case {
        bool clone, constants;
    };
    for (Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(std::to_string(c.clone) + "/" + std::to_string(c.constants));
        std::vector<Bytes> want = {cap4, cap(5), cap6, n.empty(wiretest::kHandshakeComplete)};
        if (c.clone) {
            want.push_back(layout);
            want.insert(want.end(), loggers.begin(), loggers.end());
        }
        if (c.constants) want.insert(want.end(), constants.begin(), constants.end());
        want.push_back(n.empty(wiretest::kConfigComplete));
        ScriptedProducer p;
        ASSERT_TRUE(p.connect(port));
        ASSERT_TRUE(p.authenticate("k3y", port));
        ASSERT_TRUE(p.handshake(c.clone, c.constants));
        std::vector<Bytes> got;
        for (const Received& m : p.config) {
            Bytes b = n.header(m.id, m.length);
            b.insert(b.end(), m.body.begin(), m.body.end());
            got.push_back(b);
        }
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_EQ(got[i], want[i]) << "message " << i << ": "
                                       << std::string(got[i].begin() + 8, got[i].end());
    }
}

// Thresholds that are no level send no capability 6; a consumer that
// clones nothing has no layout to send.
TEST_F(SaConsumer, NoThresholdNoLayout) {
    start({{"threshold", ""}});
    ScriptedProducer p;
    ASSERT_TRUE(p.connect(port));
    ASSERT_TRUE(p.authenticate("k3y", port));
    ASSERT_TRUE(p.handshake(true, false));
    for (const Received& m : p.config) {
        EXPECT_NE(m.id, wiretest::kLayout);
        if (m.id == wiretest::kCapability) {
            EXPECT_EQ(m.u16(0), 4);
        }
    }
}

// ------------------------------------------------------------- events

TEST_F(SaConsumer, EventsAreLoggedAgainWithTheirContext) {
    setLevel("Logging.Appender.Socket.Consumer", LL_Info);  // no host constants
    start({{"maxMessageSize", "1024"}});
    ScriptedProducer p;
    ASSERT_TRUE(p.start(port, "k3y", {{"Producer.Pid", "4242"}}));
    ASSERT_TRUE(p.event(LL_Info, "app.one", "first", "/deep/dir/file.c", "7"));
    ASSERT_TRUE(p.event(LL_Trace, "app.one", "line 1\nline 2\nline 3"));
    // a body longer than the maximum is cut; the next event is intact
    ASSERT_TRUE(p.event(LL_Error, "app.two", std::string(3000, 'y')));
    ASSERT_TRUE(p.event(LL_Debug, "app.two", "after", "a.c", "1", 3));
    ASSERT_TRUE(waitEvents(4));
    std::vector<log4qortest_event> e = relogged();
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].level, LL_Info);
    EXPECT_STREQ(e[0].logger, "app.one");
    EXPECT_STREQ(e[0].text, "first");
    EXPECT_STREQ(e[0].file, "/deep/dir/file.c");
    EXPECT_STREQ(e[0].line, "7");
    EXPECT_EQ(e[0].cei, U_L_UCS4_CE);
    EXPECT_STREQ(e[0].mdc, "Producer.Pid=4242;Producer.IP=;Producer.Hostname=;X=");
    EXPECT_EQ(e[1].level, LL_Trace);
    EXPECT_EQ(e[1].lineCount, 3);
    EXPECT_STREQ(e[1].text, "line 1\nline 2\nline 3");
    EXPECT_EQ(e[2].level, LL_Error);
    size_t cut = strlen(e[2].text);
    EXPECT_GT(cut, 900u);
    EXPECT_LT(cut, 1024u);
    EXPECT_EQ(std::string(e[2].text), std::string(cut, 'y'));
    EXPECT_STREQ(e[3].text, "after");

    // the listen thread's own context answers keys no constant has; a
    // constant sent again replaces the first
    SAConsumer* c = SC(app);
    VX_RESDEF_S* entry = c->producers->next(c->producers, 0, nullptr, nullptr);
    ASSERT_NE(entry, nullptr);
    SACProducer* cp = static_cast<SACProducer*>(entry->resource);
    ASSERT_NE(cp->eventDC, nullptr);
    std::u32string x = U"X", xv = U"thread", pid = U"Producer.Pid", pidv = U"shadowed";
    Log4QorDCp dc = &cp->fakeDC.dc;
    EXPECT_TRUE(dc->mdcSvcs->PutValue(dc, VX_TRUE, (const VXChar*)x.c_str(), 1, (const VXChar*)xv.c_str(), 6));
    EXPECT_TRUE(dc->mdcSvcs->PutValue(dc, VX_FALSE, (const VXChar*)pid.c_str(), 12, (const VXChar*)pidv.c_str(), 8));
    ASSERT_TRUE(p.peer.write(p.b.constantValue("Producer.Pid", "")));
    ASSERT_TRUE(p.event(LL_Info, "app.one", "again"));
    ASSERT_TRUE(waitEvents(5));
    EXPECT_STREQ(relogged()[4].mdc, "Producer.Pid=;Producer.IP=;Producer.Hostname=;X=thread");
    VXChar* v = nullptr;
    VXStrSize vL = 7;
    dc->mdcSvcs->GetValue(dc, (const VXChar*)pid.c_str(), 12, &v, &vL);
    EXPECT_NE(v, nullptr);  // the empty constant answers, not the thread
    EXPECT_EQ(vL, 0);
    dc->mdcSvcs->RemoveKey(dc, (const VXChar*)pid.c_str(), 12);
    dc->mdcSvcs->RemoveKey(dc, (const VXChar*)x.c_str(), 1);
    // the listen thread takes the context's lock for the next event: what
    // this thread read comes before it lets the connection go
    ASSERT_TRUE(p.event(LL_Info, "app.one", "last"));
    ASSERT_TRUE(waitEvents(6));
    EXPECT_STREQ(relogged()[5].mdc, "Producer.Pid=;Producer.IP=;Producer.Hostname=;X=");
}

TEST_F(SaConsumer, HostConstantsOnlyWithTheConsumerLoggerAtDebug) {
    setLevel("Logging.Appender.Socket.Consumer", LL_Info);
    start();
    ScriptedProducer quiet;
    ASSERT_TRUE(quiet.start(port));
    ASSERT_TRUE(quiet.event(LL_Info, "app.q", "q"));
    ASSERT_TRUE(waitEvents(1));
    // the look-up runs whatever the level: once it has ended, events would
    // carry what it found if the level were not heeded
    SAConsumer* c = SC(app);
    VX_RESDEF_S* entry = c->producers->next(c->producers, 0, nullptr, nullptr);
    ASSERT_NE(entry, nullptr);
    VXEventh lookedUp = static_cast<SACProducer*>(entry->resource)->peerHostEvent;
    ASSERT_NE(lookedUp, nullptr) << "the look-up's end was taken in, which only DEBUG does";
    ASSERT_TRUE(satest::eventually([&] { return lookedUp->test(lookedUp, nullptr) != 0; }, 30000));
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(quiet.event(LL_Info, "app.q", "q"));
    ASSERT_TRUE(waitEvents(3));
    for (const log4qortest_event& e : relogged()) EXPECT_EQ(std::string(e.mdc).find("Producer.IP=1"), std::string::npos);

    // at DEBUG the constants come with the first event after the look-up
    // ended, however long it takes
    setLevel("Logging.Appender.Socket.Consumer", LL_Debug);
    ScriptedProducer loud;
    ASSERT_TRUE(loud.start(port));
    bool seen = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!seen && std::chrono::steady_clock::now() < until) {
        size_t before = size_t(ctl.event_count("EV"));
        ASSERT_TRUE(loud.event(LL_Info, "app.l", "l"));
        ASSERT_TRUE(waitEvents(before + 1));
        std::string mdc = relogged().back().mdc;
        seen = mdc.find("Producer.IP=127.0.0.1;") != std::string::npos &&
               mdc.find("Producer.Hostname=;") == std::string::npos;
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(seen) << relogged().back().mdc;
    EXPECT_TRUE(satest::eventually([&] {
        for (const std::string& t : texts())
            if (t.rfind("   Peer address 127.0.0.1 resolved to host name ", 0) == 0) return true;
        return false;
    }));
}

// ---------------------------------------------------------- malformed

// Each malformed message closes its own connection only: another producer
// goes on being heard.
TEST_F(SaConsumer, MalformedMessagesCloseOnlyTheirConnection) {
    start();
    ScriptedProducer good;
    ASSERT_TRUE(good.start(port));
    enum Stage { Key, Configuration, Connected };
    struct Case {
        const char* what;
        Stage stage;
        std::function<Bytes(const Builder&)> bytes;
        bool closes;
    };
    auto raw = [](std::vector<uint8_t> v) { return [v](const Builder&) { return Bytes(v); }; };
    auto event = [](int16_t lost, uint8_t fileL, uint8_t lineL, uint16_t loggerL, uint8_t level, const Bytes& rest) {
        return [=](const Builder& b) {
            Bytes body;
            b.u16(body, uint16_t(lost));
            Builder::u8(body, fileL);
            Builder::u8(body, lineL);
            b.u16(body, loggerL);
            Builder::u8(body, level);
            body.insert(body.end(), rest.begin(), rest.end());
            return b.message(wiretest::kLogEvent, body);
        };
    };
    Bytes fl = {'f', 0, '1', 0, 'a', 'p', 'p', 't'};  // file "f", line "1", logger "app", text "t"
    const std::vector<Case> cases = {
        {"41-byte authentication", Key, [](const Builder& b) { return b.message(1, Bytes(41, 0)); }, true},
        {"43-byte authentication", Key, [](const Builder& b) { return b.message(1, Bytes(43, 0)); }, true},
        {"capability before the key", Key, [](const Builder& b) { return b.capability(2); }, true},
        {"a huge length before the key", Key, [](const Builder& b) { return b.header(1, 0x7fffffff); }, true},
        {"not a header", Key, raw({'G', 'E', 'T', ' ', '/', ' ', 'H', 'T'}), true},
        {"capability without its word", Configuration, [](const Builder& b) { return b.message(3, Bytes(1, 0)); },
         true},
        {"unknown required capability", Configuration, [](const Builder& b) { return b.capability(0x8007); }, true},
        {"unknown capability is skipped", Configuration,
         [](const Builder& b) { return b.capabilityInt(9, 77); }, false},
        {"an event while configuring", Configuration,
         [](const Builder& b) { return b.event(0, LL_Info, "f", "1", "app", "t"); }, true},
        {"a second authentication", Configuration,
         [](const Builder& b) { return satest::authentication(b, "k3y", satest::nowSeconds(), 1); }, true},
        {"event body of 6 bytes", Connected, [](const Builder& b) { return b.message(9, Bytes(6, 0)); }, true},
        {"event fields past the body", Connected, event(0, 200, 2, 3, LL_Info, fl), true},
        {"event without a file field", Connected, event(0, 0, 2, 3, LL_Info, Bytes(fl.begin() + 2, fl.end())), true},
        {"event file without its zero", Connected,
         event(0, 2, 2, 3, LL_Info, Bytes{'f', 'x', '1', 0, 'a', 'p', 'p', 't'}), true},
        {"event line without its zero", Connected,
         event(0, 2, 2, 3, LL_Info, Bytes{'f', 0, '1', '1', 'a', 'p', 'p', 't'}), true},
        {"event level 0", Connected, event(0, 2, 2, 3, 0, fl), true},
        {"event level 9", Connected, event(0, 2, 2, 3, 9, fl), true},
        {"constant without a zero", Connected,
         [](const Builder& b) {
             Bytes m = b.header(5, 3);
             m.insert(m.end(), {'a', 'b', 'c'});
             return m;
         },
         true},
        {"constant without room for its value", Connected,
         [](const Builder& b) { return b.message(5, Bytes{'P', 'r', 'o', 0}); }, true},
        {"constant of an unknown name", Connected, [](const Builder& b) { return b.constantValue("Nope", "v"); },
         true},
        {"configuration complete again", Connected, [](const Builder& b) { return b.empty(8); }, true},
        {"the reserved id", Connected, [](const Builder& b) { return b.empty(10); }, true},
        {"an unknown id is skipped", Connected, [](const Builder& b) { return b.message(33, Bytes(5, 1)); }, false},
    };
    size_t heard = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedProducer p(heard % 2 == 1);  // both byte orders
        ASSERT_TRUE(p.connect(port));
        if (c.stage != Key) {
            ASSERT_TRUE(p.authenticate("k3y", port));
        }
        if (c.stage == Connected) {
            ASSERT_TRUE(p.handshake() && p.finish());
        }
        Bytes bad = c.bytes(p.b);
        ASSERT_TRUE(p.peer.write(bad));
        EXPECT_EQ(satest::endOf(p.peer, c.closes ? 3000 : 100) != satest::kOpen, c.closes);
        ASSERT_TRUE(good.event(LL_Info, "app.good", "still here"));
        ASSERT_TRUE(waitEvents(++heard));
    }
    EXPECT_TRUE(recorded("   Message (3) is not correctly formed"));
    EXPECT_TRUE(recorded("   Received unknown required capability 7"));
    EXPECT_TRUE(recorded("   Received unknown capability 9"));
    EXPECT_TRUE(recorded("   Received message 9 during configuration, invalid sequence"));
    EXPECT_TRUE(recorded("   Received message 8 during execution, invalid sequence"));
    EXPECT_TRUE(recorded("   Failed to find given constant name 'Nope'"));
    EXPECT_TRUE(recorded("   Received unknown message id 33, skipping message"));
}

}  // namespace
