// The consumer's listen sockets, listen thread and connections: addresses
// and ports, the one consumer of a process, the connection limit, the key
// step's deadline, select and accept failures, socket-pair ends, stalled
// peers, the destroy with open connections, and a consumer the framework
// configured.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sa_ext_fixture.h"
#include "sa_producer_script.h"

namespace {

using satest::Builder;
using satest::Bytes;
using satest::SaExt;
using satest::ScriptedProducer;
using Clock = std::chrono::steady_clock;

class SaListen : public SaExt {
protected:
    Log4QorAppenderp app = nullptr;
    uint16_t port = 0;

    void start(const std::vector<std::pair<std::string, std::string>>& more = {}) {
        recorder("app", "EV");
        setLevel("app", LL_AllOn);
        VXStatus st = VX_OK;
        app = consumer(more, &st);
        ASSERT_NE(app, nullptr) << std::hex << st;
        port = SA(app)->port;
    }
    bool waitEvents(size_t n, int ms = 5000) {
        return satest::eventually([&] { return size_t(ctl.event_count("EV")) >= n; }, ms);
    }
    long connections(Log4QorAppenderp a) {
        VXMemSize n = 0;
        return SC(a)->producers->resourceCount(SC(a)->producers, 0, &n, nullptr) == VX_OK ? long(n) : -1;
    }
    bool threadEnded(Log4QorAppenderp a, VXStatus* st, int ms = 5000) {
        return satest::eventually([&] { return SC(a)->threadExit->test(SC(a)->threadExit, st) != 0; }, ms);
    }
    // The consumer goes away: the test's reference and the registration.
    void destroyConsumer() {
        Log4QorAppenderp a = app;
        app = nullptr;
        drop(a);
        dropRegistration();
    }
    // A socket pair whose first end becomes a connection of the consumer;
    // the script gets the other end.
    bool pairEnd(wiretest::Peer* script) {
        VXITCPh tcp = ext->vxstcp;
        VXSocketh a = nullptr, b = nullptr;
        if (tcp->tcpSocketPair(tcp, 4, &a, &b, nullptr) != VX_OK) return false;
        int fd = dup(tctl.descriptor(b));
        VX_DESTROY(b);
        *script = wiretest::Peer(fd);
        return createConnected(SC(app), VX_FALSE, a, nullptr) != nullptr;
    }
};

// "localhost" with a dynamic port listens on both of its addresses with
// one port.
TEST_F(SaListen, TwoAddressesShareOneDynamicPort) {
    int probe = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 six{};
    six.sin6_family = AF_INET6;
    six.sin6_addr = in6addr_loopback;
    bool v6 = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&six), sizeof six) == 0;
    if (probe >= 0) close(probe);
    if (!v6) GTEST_SKIP() << "no IPv6 loopback here";
    Log4QorAppenderp a = create("both");
    ASSERT_EQ(tctl.inject_addresses("localhost", "::1,127.0.0.1"), VX_OK);
    ASSERT_EQ(setOptions(a, {{"runMode", "consumer"}, {"port", "0"}, {"host", "localhost"},
                             {"authenticationKey", "k3y"}}),
              VX_OK);
    ASSERT_EQ(activate(a), VX_OK);
    EXPECT_EQ(SC(a)->listenSocksCt, 2);
    uint16_t p = SA(a)->port;
    ASSERT_NE(p, 0);
    ScriptedProducer four;
    ASSERT_TRUE(four.connect(p));
    EXPECT_TRUE(four.authenticate("k3y", p));
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    six.sin6_port = htons(p);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&six), sizeof six), 0);
    ScriptedProducer sixp;
    sixp.peer = wiretest::Peer(fd);
    EXPECT_TRUE(sixp.authenticate("k3y", p));
}

// A dynamic port that a later address cannot take is tried again, a
// bounded number of times.
TEST_F(SaListen, BindRestartsAreBounded) {
    Log4QorAppenderp a = create("twice");
    ASSERT_EQ(tctl.inject_addresses("twice.example", "127.0.0.1,127.0.0.1"), VX_OK);
    ASSERT_EQ(setOptions(a, {{"runMode", "consumer"}, {"port", "0"}, {"host", "twice.example"}}), VX_OK);
    EXPECT_EQ(activate(a), VXSTS_SYSCALL);
    long restarts = 0;
    for (const std::string& t : texts())
        restarts += t == "   Failed to bind ipAddr to dynamically acquired port, restarting...";
    EXPECT_EQ(restarts, 16);
    EXPECT_TRUE(recorded("   Failed to bind listen socket, status=0x803fd003, error=98"));
    EXPECT_EQ(ext->consumer, nullptr);
}

TEST_F(SaListen, ASecondConsumerIsRefused) {
    start();
    VXStatus st = VX_OK;
    EXPECT_EQ(consumer({}, &st, "second"), nullptr);
    EXPECT_EQ(st, VX4ASOCK_STS_CONSUMER_EXISTS);
    EXPECT_TRUE(recorded("   A consumer SocketAppender (second) instance already exists"));
    EXPECT_EQ(ext->consumer, SA(app));
    ScriptedProducer p;
    ASSERT_TRUE(p.connect(port));
    EXPECT_TRUE(p.authenticate("k3y", port));
}

// maxClients is the number of connections held at most; 0 has no limit.
TEST_F(SaListen, ConnectionLimit) {
    struct Case {
        const char* maxClients;
        int admitted, tried;
    };
    for (Case c : {Case{"2", 2, 3}, Case{"0", 6, 6}}) {
        SCOPED_TRACE(c.maxClients);
        start({{"maxClients", c.maxClients}});
        std::vector<ScriptedProducer> ps(size_t(c.tried));
        int ok = 0;
        for (ScriptedProducer& p : ps) {
            ASSERT_TRUE(p.connect(port));
            ok += p.authenticate("k3y", port);
        }
        EXPECT_EQ(ok, c.admitted);
        EXPECT_EQ(connections(app), c.admitted);
        if (c.admitted < c.tried) {
            EXPECT_NE(satest::endOf(ps.back().peer, 2000), satest::kOpen);
            EXPECT_TRUE(recorded("   Exceeded number of allowed connected producers"));
        }
        destroyConsumer();
    }
}

// Peers that do not pass the key step within the deadline lose their
// connection and free their slot, although they stay connected on their
// side: an idle one and one that sent part of a key message. A producer
// that passed the key step in time is kept. While the slots are held, a
// good producer is refused; once the deadline has passed it gets through.
TEST_F(SaListen, TheKeyStepHasADeadline) {
    // long enough that the refusal below comes while the slots are held,
    // however busy the machine
    nameSet("SOCKET_APPENDER_AUTH_DEADLINE", "3");
    start({{"maxClients", "3"}});
    EXPECT_EQ(SC(app)->authDeadline, 3u);
    ScriptedProducer early, idle, partial;
    auto t0 = Clock::now();
    ASSERT_TRUE(early.connect(port));
    ASSERT_TRUE(early.authenticate("k3y", port));
    ASSERT_TRUE(idle.connect(port));
    ASSERT_TRUE(partial.connect(port));
    Bytes key = satest::authentication(partial.b, "k3y", satest::nowSeconds(), port);
    ASSERT_TRUE(partial.peer.write(key.data(), 20));
    ASSERT_TRUE(satest::eventually([&] { return connections(app) == 3; }));
    ScriptedProducer refused;
    ASSERT_TRUE(refused.connect(port));
    EXPECT_FALSE(refused.authenticate("k3y", port));

    EXPECT_EQ(satest::endOf(idle.peer, 30000), satest::kReset);
    EXPECT_EQ(satest::endOf(partial.peer, 30000), satest::kReset);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(2900));
    EXPECT_TRUE(satest::eventually([&] { return connections(app) == 1; }));
    EXPECT_TRUE(recorded("   Connected producer did not authenticate within 3 seconds, closing connection"));

    ScriptedProducer late;
    ASSERT_TRUE(late.start(port));
    ASSERT_TRUE(late.event(LL_Info, "app.late", "after the deadline"));
    ASSERT_TRUE(early.handshake());
    ASSERT_TRUE(early.finish());
    ASSERT_TRUE(early.event(LL_Info, "app.early", "still here"));
    ASSERT_TRUE(waitEvents(2));
    std::vector<std::string> got;
    for (const log4qortest_event& e : events("EV")) got.push_back(e.text);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"after the deadline", "still here"}));
}

// Idle peers that come one after another, each within the deadline of the
// one before, each lose their slot at their own deadline: the listen
// thread waits for the earliest deadline, not the newest one's, so a
// steady trickle of them cannot hold the slots for ever.
TEST_F(SaListen, EachIdlePeerLosesItsSlotAtItsOwnDeadline) {
    const long kDeadlineMs = 4000;
    nameSet("SOCKET_APPENDER_AUTH_DEADLINE", "4");
    start();
    auto msSince = [](Clock::time_point from, Clock::time_point to) {
        return long(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
    };
    ScriptedProducer first, second;
    auto firstAt = Clock::now();
    ASSERT_TRUE(first.connect(port));
    ASSERT_TRUE(satest::eventually([&] { return connections(app) == 1; }));
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the second comes halfway through the first's time
    auto secondAt = Clock::now();
    ASSERT_TRUE(second.connect(port));
    // taken while the first still waits for its deadline
    ASSERT_TRUE(satest::eventually([&] { return connections(app) == 2; }, 1900));

    EXPECT_EQ(satest::endOf(first.peer, 30000), satest::kReset);
    auto firstEnd = Clock::now();
    EXPECT_EQ(satest::endOf(second.peer, 1), satest::kOpen) << "the second went with the first";
    EXPECT_GE(msSince(firstAt, firstEnd), kDeadlineMs - 100);
    // the second's deadline is 2 s later: the first did not wait for it
    EXPECT_LT(msSince(secondAt, firstEnd), kDeadlineMs - 100)
        << "the first closed " << msSince(firstAt, firstEnd) << " ms after it came";

    EXPECT_EQ(satest::endOf(second.peer, 30000), satest::kReset);
    EXPECT_GE(msSince(secondAt, Clock::now()), kDeadlineMs - 100);
    EXPECT_TRUE(satest::eventually([&] { return connections(app) == 0; }));
}

// A track over another whose walk goes newest first: the track contract
// promises no order, and kernels differ.
struct NewestFirst {
    VX_TRAK_S pub{};  // first: the track's handle is the record
    VXTrackh real = nullptr;

    static VXTrackh R(VXTrackh t) { return reinterpret_cast<NewestFirst*>(t)->real; }
    explicit NewestFirst(VXTrackh track) : real(track) {
        pub.hdr = track->hdr;
        pub.install = [](VXTrackh t, VXFlags f, VXTrackFreeCB cb) { return R(t)->install(R(t), f, cb); };
        pub.insert = [](VXTrackh t, VXFlags f, void* r1, void* res, void* r2, const void* n, VXMemSize nl,
                        VXStatus* st) { return R(t)->insert(R(t), f, r1, res, r2, n, nl, st); };
        pub.find = [](VXTrackh t, VXFlags f, void* r, const void* res) { return R(t)->find(R(t), f, r, res); };
        pub.findName = [](VXTrackh t, VXFlags f, void* r, const void* n, VXMemSize nl) {
            return R(t)->findName(R(t), f, r, n, nl);
        };
        // the entry made before `previous`; the newest when there is none
        pub.next = [](VXTrackh t, VXFlags f, void* r, VX_RESDEF_S* previous) {
            VX_RESDEF_S* before = nullptr;
            for (VX_RESDEF_S* e = R(t)->next(R(t), f, r, nullptr); e && e != previous; e = R(t)->next(R(t), f, r, e))
                before = e;
            return before;
        };
        pub.release = [](VXTrackh t, VXFlags f, VX_RESDEF_S* e) { return R(t)->release(R(t), f, e); };
        pub.resourceCount = [](VXTrackh t, VXFlags f, VXMemSize* n, void* r) {
            return R(t)->resourceCount(R(t), f, n, r);
        };
    }
};

// Every connection in the key step whose deadline has passed is closed,
// whatever order the producer track walks them in, and the earliest
// deadline left is the one to wait for; connections past the key step are
// neither closed nor waited for. The walk runs without the listen thread,
// at chosen times.
TEST_F(SaListen, KeyStepsExpireWhateverTheWalkOrder) {
    typedef int64_t (*ExpireFn)(SAConsumer*, int64_t);
    start();
    SAConsumer* c = SC(app);
    tctl.select_script("FFFFFFFFFFF");  // ends the listen thread
    ASSERT_EQ(c->selectHandle->pop(c->selectHandle), VX_OK);
    VXStatus ended = VX_OK;
    ASSERT_TRUE(threadEnded(app, &ended));
    auto expire = reinterpret_cast<ExpireFn>(dlsym(sockDl, "ConsumerExpireKeySteps"));
    ASSERT_NE(expire, nullptr);
    VXTrackh made = c->producers;
    NewestFirst newestFirst(made);
    const std::string kClosing = "   Connected producer did not authenticate within 10 seconds, closing connection";

    struct Conn {
        int64_t deadline;
        bool keyStep;
    };
    struct Case {
        const char* what;
        std::vector<Conn> conns;  // in the order made
        int64_t now;
        std::vector<bool> closed;
        int64_t next;
    };
    const std::vector<Case> cases = {
        {"the older ones passed", {{100, true}, {200, true}, {300, true}}, 250, {true, true, false}, 300},
        {"none passed: the earliest is next", {{100, true}, {200, true}, {300, true}}, 50, {false, false, false}, 100},
        {"a deadline of now has passed", {{100, true}, {200, true}}, 200, {true, true}, 0},
        {"deadlines not in the order made", {{300, true}, {100, true}, {200, true}}, 150, {false, true, false}, 200},
        {"past the key step", {{100, false}, {300, true}, {50, false}}, 200, {false, false, false}, 300},
        {"no connection", {}, 200, {}, 0},
    };
    for (VXTrackh walk : {made, &newestFirst.pub}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.what) + (walk == made ? ", in the order made" : ", newest first"));
            std::vector<SACProducer*> records;
            std::vector<wiretest::Peer> peers;
            for (const Conn& conn : k.conns) {
                VXITCPh tcp = ext->vxstcp;
                VXSocketh a = nullptr, b = nullptr;
                ASSERT_EQ(tcp->tcpSocketPair(tcp, 4, &a, &b, nullptr), VX_OK);
                peers.emplace_back(dup(tctl.descriptor(b)));
                VX_DESTROY(b);
                SACProducer* cp = createConnected(c, VX_TRUE, a, nullptr);
                ASSERT_NE(cp, nullptr);
                cp->keyDeadline = conn.deadline;
                if (!conn.keyStep) cp->state = SACP_Configuration;
                records.push_back(cp);
            }
            std::vector<std::string> before = texts();
            c->producers = walk;
            EXPECT_EQ(expire(c, k.now), k.next);
            c->producers = made;
            std::vector<std::string> after = texts();
            long closing = std::count(after.begin(), after.end(), kClosing) -
                           std::count(before.begin(), before.end(), kClosing);
            EXPECT_EQ(closing, std::count(k.closed.begin(), k.closed.end(), true));
            for (size_t i = 0; i < records.size(); ++i) {
                bool gone = made->find(made, 0, nullptr, records[i]) == nullptr;
                EXPECT_EQ(gone, k.closed[i]) << "connection " << i;
                if (gone) {
                    EXPECT_NE(satest::endOf(peers[i], 2000), satest::kOpen) << "connection " << i;
                }
            }
            while (VX_RESDEF_S* e = made->next(made, 0, nullptr, nullptr)) ASSERT_EQ(made->release(made, 0, e), VX_OK);
        }
    }
}

// Ten failed selects in a row are borne; a time-out between them starts
// the count again; the eleventh in a row ends the thread.
TEST_F(SaListen, SelectFailuresEndTheThreadOnlyWhenConsecutive) {
    start();
    SAConsumer* c = SC(app);
    tctl.select_script("FFFFFFFFFFTFFFFFFFFFF");
    ASSERT_EQ(c->selectHandle->pop(c->selectHandle), VX_OK);
    ASSERT_TRUE(satest::eventually([&] { return tctl.select_script_left() == 0; }));
    ScriptedProducer p;
    ASSERT_TRUE(p.connect(port));
    EXPECT_TRUE(p.authenticate("k3y", port));
    VXStatus st = VX_OK;
    EXPECT_FALSE(c->threadExit->test(c->threadExit, &st));

    tctl.select_script("FFFFFFFFFFF");
    ASSERT_EQ(c->selectHandle->pop(c->selectHandle), VX_OK);
    ASSERT_TRUE(threadEnded(app, &st));
    EXPECT_EQ(st, VXSTS_SYSCALL);
    EXPECT_TRUE(recorded("   Select failed over 10 times, status=0x803fd003"));
}

// Accept failures that leave the listen socket usable keep the consumer
// serving; any other ends the listen thread.
TEST_F(SaListen, AcceptFailures) {
    start();
    for (int err : {ECONNABORTED, EMFILE}) {
        SCOPED_TRACE(err);
        tctl.fail_accepts(2, err);
        ScriptedProducer p;
        ASSERT_TRUE(p.connect(port));
        EXPECT_TRUE(p.authenticate("k3y", port));
    }
    tctl.fail_accepts(1, EINVAL);
    ScriptedProducer q;
    ASSERT_TRUE(q.connect(port));
    VXStatus st = VX_OK;
    ASSERT_TRUE(threadEnded(app, &st));
    EXPECT_EQ(st, VX4ASOCK_STS_ACCEPT_FAILED);
    EXPECT_TRUE(recorded("   Failed to accept producer connection, rc=22"));
}

// A socket-pair end skips the key step: it starts in the configuration,
// where an authentication is out of sequence.
TEST_F(SaListen, PairEndsStartInTheConfiguration) {
    start();
    ScriptedProducer p;
    ASSERT_TRUE(pairEnd(&p.peer));
    ASSERT_TRUE(p.handshake());
    ASSERT_TRUE(p.finish());
    ASSERT_TRUE(p.event(LL_Info, "app.pair", "through the pair"));
    ASSERT_TRUE(waitEvents(1));
    EXPECT_STREQ(events("EV")[0].text, "through the pair");

    ScriptedProducer q;
    ASSERT_TRUE(pairEnd(&q.peer));
    ASSERT_TRUE(q.peer.write(satest::authentication(q.b, "k3y", satest::nowSeconds(), port)));
    EXPECT_NE(satest::endOf(q.peer), satest::kOpen);
    EXPECT_TRUE(recorded("   Received message 1 during configuration, invalid sequence"));
}

// A peer that stops in the middle of a header, and one that announces a
// body it never sends, hold up neither the other producers nor memory.
TEST_F(SaListen, StalledPeersHoldNothing) {
    setLevel("Logging.Appender.Socket.Consumer", LL_Info);  // no host constants meanwhile
    start({{"maxMessageSize", "1024"}});
    ScriptedProducer good, half, huge;
    ASSERT_TRUE(good.start(port));
    ASSERT_TRUE(half.connect(port));
    ASSERT_TRUE(huge.start(port));
    ASSERT_TRUE(satest::eventually([&] { return connections(app) == 3; }));
    // the consumer has done with what the connections brought so far
    ASSERT_TRUE(good.event(LL_Info, "app.good", "before"));
    ASSERT_TRUE(huge.event(LL_Info, "app.huge", "before"));
    ASSERT_TRUE(waitEvents(2));
    VX_POOL_INFO_S before{}, after{};
    VXPoolh pool = SA(app)->skeleton.pool;
    ASSERT_EQ(pool->poolInfo(pool, &before), VX_OK);

    // these bytes arrive before good's events below: the listen thread
    // meets them no later than it meets those events
    ASSERT_TRUE(half.peer.write(Bytes{0x41, 0x53, 9}));
    Bytes announce = huge.b.header(wiretest::kLogEvent, 0x7fffffff);
    announce.insert(announce.end(), 100, 'z');
    ASSERT_TRUE(huge.peer.write(announce));

    // a read that waited for the rest of a message would hold every other
    // producer up for its whole wait (10 s)
    long worst = 0;
    for (int i = 0; i < 5; ++i) {
        auto t0 = Clock::now();
        ASSERT_TRUE(good.event(LL_Info, "app.good", "on time"));
        ASSERT_TRUE(waitEvents(size_t(i) + 3, 30000));
        worst = std::max(worst, long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count()));
    }
    EXPECT_LE(worst, 3000);
    ASSERT_EQ(pool->poolInfo(pool, &after), VX_OK);
    EXPECT_LE(after.total_size, before.total_size);
    EXPECT_EQ(connections(app), 3);
}

// Destroying a consumer resets the connections it still holds, and soon;
// a producer that closed first was closed in kind.
TEST_F(SaListen, DestroyResetsOpenConnections) {
    start();
    ScriptedProducer polite, open1, open2;
    ASSERT_TRUE(polite.start(port));
    ASSERT_TRUE(open1.start(port));
    ASSERT_TRUE(open2.connect(port));  // still in the key step
    ASSERT_TRUE(satest::eventually([&] { return connections(app) == 3; }));
    polite.peer.shutdownWrite();
    EXPECT_EQ(satest::endOf(polite.peer), satest::kClosed);
    ASSERT_TRUE(satest::eventually([&] { return connections(app) == 2; }));
    // the listen thread is woken: it does not sleep until open2's key
    // deadline (10 s)
    auto t0 = Clock::now();
    destroyConsumer();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 5000);
    EXPECT_EQ(satest::endOf(open1.peer, 2000), satest::kReset);
    EXPECT_EQ(satest::endOf(open2.peer, 2000), satest::kReset);
}

// Events the consumer's own framework hands it are ignored, with one
// INFO record the first time.
TEST_F(SaListen, AppendedEventsAreIgnoredWithOneWord) {
    start();
    Loggerp sink = logger("sink");
    ASSERT_EQ(sink->logSvcs->AddAppender(sink, app), VX_OK);
    ASSERT_EQ(sink->logSvcs->SetLevel(sink, LL_Info), VX_OK);
    for (int i = 0; i < 3; ++i) {
        VXZRenderedp r = render(sink, U"ignored");
        ASSERT_EQ(sink->logSvcs->LogEvent(sink, LL_Info, 0, nullptr, nullptr, "1", "t.c", U_L_UCS4_CE, r, nullptr),
                  VX_OK);
    }
    std::vector<VXStatus> st = statuses();
    EXPECT_EQ(std::count(st.begin(), st.end(), VX4ASOCK_STS_CONSUMER_APPEND), 1);
    EXPECT_TRUE(SC(app)->didInfoMsg);
    ASSERT_EQ(sink->logSvcs->RemoveAppender(sink, app), VX_OK);
}

// ------------------------------------------- configured by the framework

class SaConfigured : public SaListen {
protected:
    SocketAppender* configured = nullptr;

    void SetUp() override {
        SaListen::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(configure("<log4qor><appender name=\"C\" class=\"SocketAppender\">"
                            "<param name=\"runMode\" value=\"consumer\"/><param name=\"port\" value=\"0\"/>"
                            "<param name=\"host\" value=\"127.0.0.1\"/>"
                            "<param name=\"authenticationKey\" value=\"k3y\"/>"
                            "<constants><constant name=\"Extra\" value=\"%m\"/></constants></appender>"
                            "<logger name=\"app\"><level value=\"INFO\"/><appender-ref ref=\"C\"/></logger>"
                            "</log4qor>"),
                  VX_OK);
        ASSERT_NE(load(), nullptr);  // the framework's object, one more reference
        configured = ext->consumer;
        ASSERT_NE(configured, nullptr);
    }
    VXStatus configure(const std::string& xml) {
        std::vector<VXChar> t = satest::A(xml);
        Log4QorConfig_S cfg{};
        cfg.cfgText = t.data();
        cfg.cfgTextL = VXStrSize(t.size());
        return fw->Configure(fw, &cfg);
    }
    long destroys() {
        long n = 0;
        for (const std::string& t : texts()) n += t.rfind("<< 0x0=SocketAppenderDestroy(", 0) == 0;
        return n;
    }
    bool serving() {
        ScriptedProducer p;
        uint16_t port = configured->port;
        return p.connect(port) && p.authenticate("k3y", port);
    }
};

TEST_F(SaConfigured, DestroyedOnceWhenTheFrameworkLetsGoFirst) {
    ASSERT_EQ(configure("<log4qor><logger name=\"app\"><level value=\"INFO\"/></logger></log4qor>"), VX_OK);
    EXPECT_EQ(destroys(), 0);
    EXPECT_TRUE(serving());
    dropRegistration();
    EXPECT_EQ(destroys(), 1);
}

TEST_F(SaConfigured, DestroyedOnceWhenTheExtensionLetsGoFirst) {
    dropRegistration();
    EXPECT_EQ(destroys(), 0);
    EXPECT_TRUE(serving());
    ASSERT_EQ(configure("<log4qor><logger name=\"app\"><level value=\"INFO\"/></logger></log4qor>"), VX_OK);
    EXPECT_EQ(destroys(), 1);
}

// ---------------------------------------------------------------- threads

// The listen thread serving streaming producers while other threads add
// socket-pair connections, count connections, and destroy the consumer.
TEST_F(SaListen, ListenThreadAgainstPairsCountsAndDestroy) {
    start();
    std::atomic<bool> stop{false};
    std::vector<std::thread> streams;
    for (int s = 0; s < 2; ++s) {
        streams.emplace_back([this, s, &stop] {
            ScriptedProducer p(s == 1);
            if (!p.start(port)) return;
            for (int i = 0; i < 2000 && !stop; ++i)
                if (!p.event(LL_Info, "app.stream", "event " + std::to_string(i))) break;
            satest::endOf(p.peer, 3000);
        });
    }
    std::thread counter([this, &stop] {
        while (!stop) {
            VXMemSize n = 0;
            SAConsumer* c = SC(app);
            (void)c->producers->resourceCount(c->producers, 0, &n, nullptr);
            std::this_thread::yield();
        }
    });
    std::vector<ScriptedProducer> pairs(6);
    for (ScriptedProducer& p : pairs) {
        ASSERT_TRUE(pairEnd(&p.peer));
        ASSERT_TRUE(p.handshake());
        ASSERT_TRUE(p.finish());
        ASSERT_TRUE(p.event(LL_Info, "app.pair", "pair"));
    }
    ASSERT_TRUE(waitEvents(50));
    stop = true;
    counter.join();
    destroyConsumer();
    for (std::thread& t : streams) t.join();
    for (ScriptedProducer& p : pairs) EXPECT_NE(satest::endOf(p.peer, 2000), satest::kOpen);
}

}  // namespace
