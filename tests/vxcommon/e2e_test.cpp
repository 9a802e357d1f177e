// The socket appender between processes: a consumer host and producer
// hosts on loopback, each on its own stand-in kernel, the events as the
// consumer prints them again; scripted peers against the consumer host (a
// producer of the other byte order, a replayed key message, floods of idle
// and of fast-closing connections). Every child is bounded in time.
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "itcp_certs.h"
#include "proc_usage.h"
#include "sa_process.h"
#include "sa_producer_script.h"
#include "vxtest.h"
#include "vxext/log4qor.h"

namespace {

using satest::Bytes;
using satest::Child;
using satest::kLife;
using satest::ScriptedProducer;
using Clock = std::chrono::steady_clock;

// The fields of a printed line (the consumer's --print layout below).
const char kPrint[] = "%p|%c|%F|%L|%X{Producer.Pid}|%m";

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    size_t from = 0;
    for (int i = 0; i < 5; ++i) {
        size_t bar = line.find('|', from);
        if (bar == std::string::npos) break;
        out.push_back(line.substr(from, bar - from));
        from = bar + 1;
    }
    out.push_back(line.substr(from));
    return out;
}

class SaEndToEnd : public ::testing::Test {
protected:
    std::string key = satest::testKey();

    // The consumer's lines until it has printed n of them (or says it is
    // done).
    std::vector<std::string> printed(Child& consumer, size_t n, int ms = satest::kWaitMs) {
        std::vector<std::string> out;
        std::string l;
        while (out.size() < n && consumer.line(&l, ms)) {
            if (l.rfind("consumer done", 0) == 0) break;
            if (l.rfind("child exited", 0) == 0) continue;
            out.push_back(l);
        }
        return out;
    }
    std::string producerPid(Child& p) {
        std::string l;
        return p.line(&l) && l.rfind("pid ", 0) == 0 ? l.substr(4) : std::string();
    }
};

// Events of several loggers and levels, one of several lines, arrive in
// order with their logger, level, file, line, text and the producer's
// process id.
TEST_F(SaEndToEnd, EventsArriveInOrder) {
    Child c, p;
    uint16_t port = satest::startConsumer(c, {"--print", kPrint, "--time", kLife}, key);
    ASSERT_NE(port, 0);
    ASSERT_TRUE(satest::startProducer(p, port, key,
                                      {"--events", "40:INFO:app.a:first", "--event", "WARN:app.b:dir/sub/x.c:7:one\\ntwo",
                                       "--events", "40:DEBUG:app.c.deep:second", "--event", "FATAL::/r.c:1:at the root"}));
    std::string pid = producerPid(p);
    ASSERT_FALSE(pid.empty());
    std::vector<std::string> lines = printed(c, 83);
    EXPECT_EQ(p.wait(), 0);
    ASSERT_EQ(lines.size(), 83u);
    for (int i = 0; i < 40; ++i) {
        std::vector<std::string> f = fields(lines[size_t(i)]);
        EXPECT_EQ(f, (std::vector<std::string>{"INFO", "app.a", "gen.c", std::to_string(i + 1), pid,
                                               "first " + std::to_string(i + 1)}));
    }
    EXPECT_EQ(fields(lines[40]), (std::vector<std::string>{"WARN", "app.b", "x.c", "7", pid, "one"}));
    EXPECT_EQ(fields(lines[41]), (std::vector<std::string>{"WARN", "app.b", "x.c", "7", pid, "two"}));
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(fields(lines[size_t(42 + i)]),
                  (std::vector<std::string>{"DEBUG", "app.c.deep", "gen.c", std::to_string(i + 1), pid,
                                            "second " + std::to_string(i + 1)}));
    EXPECT_EQ(fields(lines[82]), (std::vector<std::string>{"FATAL", "", "r.c", "1", pid, "at the root"}));
    c.signal(SIGTERM);
    EXPECT_EQ(c.wait(), 0);
}

// A producer with the wrong key fails; the consumer goes on serving one
// with the right key.
TEST_F(SaEndToEnd, TheWrongKeyFailsOnlyItsProducer) {
    Child c, bad, good;
    uint16_t port = satest::startConsumer(c, {"--print", "%m", "--time", kLife}, key);
    ASSERT_NE(port, 0);
    ASSERT_TRUE(satest::startProducer(bad, port, "not-" + key, {"--event", "INFO:app:f.c:1:never"}));
    std::vector<std::string> out;
    // the consumer closes the connection (a reset or the end of data)
    EXPECT_TRUE(bad.until("producer failed 0x", &out)) << testing::PrintToString(out);
    EXPECT_EQ(bad.wait(), 1);
    ASSERT_TRUE(satest::startProducer(good, port, key, {"--event", "INFO:app:f.c:1:heard"}));
    EXPECT_EQ(printed(c, 1), std::vector<std::string>{"heard"});
    EXPECT_EQ(good.wait(), 0);
}

// A constant the consumer asks for without a value yet: its value, given
// later through producerSetConstant, goes with the later events.
TEST_F(SaEndToEnd, AConstantSetLaterReachesLaterEvents) {
    Child c, p;
    uint16_t port =
        satest::startConsumer(c, {"--constant", "Late=%X{unset}", "--print", "%m [%X{Late}]", "--time", kLife}, key);
    ASSERT_NE(port, 0);
    ASSERT_TRUE(satest::startProducer(
        p, port, key, {"--event", "INFO:app:f.c:1:before", "--set", "Late=v1", "--event", "INFO:app:f.c:2:after"}));
    EXPECT_EQ(printed(c, 2), (std::vector<std::string>{"before []", "after [v1]"}));
    EXPECT_EQ(p.wait(), 0);
}

// A producer that clones takes the consumer's producer layout and logger
// levels, the adjusted ones included; loggers it disables send nothing.
TEST_F(SaEndToEnd, CloneConfiguration) {
    Child c, p;
    uint16_t port = satest::startConsumer(c,
                                          {"--producer-layout", "cloned:%m", "--level", "app.lvl=ALL", "--adjust",
                                           "app.quiet=ERROR", "--print", "%c %p %m", "--time", kLife},
                                          key);
    ASSERT_NE(port, 0);
    ASSERT_TRUE(satest::startProducer(p, port, key,
                                      {"--clone", "--root", "WARN", "--event", "INFO:app.quiet:f.c:1:q",
                                       "--event", "ERROR:app.quiet:f.c:2:q2", "--event", "INFO:app.lvl:f.c:3:l",
                                       "--event", "INFO:app.other:f.c:4:o", "--event", "WARN:app.other:f.c:5:o2"}));
    EXPECT_EQ(printed(c, 3), (std::vector<std::string>{"app.quiet ERROR cloned:q2", "app.lvl INFO cloned:l",
                                                       "app.other WARN cloned:o2"}));
    EXPECT_EQ(p.wait(), 0);
}

// A child inherits one end of a pair the consumer made; its events arrive,
// also from a consumer that serves TLS (a pair end has none).
TEST_F(SaEndToEnd, SocketPairToAChild) {
    tlstest::Certs certs;
    ASSERT_TRUE(certs.ok());
    struct Case {
        const char* what;
        std::vector<std::string> tls;
    };
    for (const Case& k : {Case{"TCP", {}}, Case{"TLS", {"--host", "localhost", "--tls", certs.serverCert,
                                                        certs.serverKey}}}) {
        SCOPED_TRACE(k.what);
        Child c;
        std::vector<std::string> args = {"--print", "%c %m", "--time", kLife};
        args.insert(args.end(), k.tls.begin(), k.tls.end());
        args.insert(args.end(), {"--", satest::hostProgram("vxsaproducer"), "--inherit", "--events", "3:INFO:app.pair:p"});
        ASSERT_NE(satest::startConsumer(c, args, key), 0);
        std::vector<std::string> out;
        EXPECT_TRUE(c.until("child exited 0", &out)) << testing::PrintToString(out);
        // the child's own lines go to the same output
        out.erase(std::remove_if(out.begin(), out.end(), [](const std::string& l) { return l.rfind("app.", 0) != 0; }),
                  out.end());
        EXPECT_EQ(out, (std::vector<std::string>{"app.pair p 1", "app.pair p 2", "app.pair p 3"}));
        c.signal(SIGTERM);
        EXPECT_EQ(c.wait(), 0);
    }
}

// The consumer's threshold applies in the producer; nonBlocking producers
// deliver all the same while the consumer keeps up.
TEST_F(SaEndToEnd, ThresholdAndNonBlocking) {
    Child c, p;
    uint16_t port =
        satest::startConsumer(c, {"--threshold", "WARN", "--nonblocking", "--print", "%p %m", "--time", kLife}, key);
    ASSERT_NE(port, 0);
    ASSERT_TRUE(satest::startProducer(p, port, key,
                                      {"--event", "INFO:app:f.c:1:low", "--event", "WARN:app:f.c:2:warn", "--event",
                                       "DEBUG:app:f.c:3:lower", "--event", "ERROR:app:f.c:4:error"}));
    EXPECT_EQ(printed(c, 2), (std::vector<std::string>{"WARN warn", "ERROR error"}));
    EXPECT_EQ(p.wait(), 0);
}

// A consumer's maximum message size cuts long lines; the stream stays in
// step.
TEST_F(SaEndToEnd, MaximumMessageSizeCutsWithoutLosingStep) {
    Child c, p;
    uint16_t port = satest::startConsumer(c, {"--max-message-size", "1024", "--print", "%m", "--time", kLife}, key);
    ASSERT_NE(port, 0);
    std::string longText(3000, 'y');
    ASSERT_TRUE(satest::startProducer(
        p, port, key, {"--event", "INFO:app:f.c:1:" + longText, "--event", "INFO:app:f.c:2:next"}));
    std::vector<std::string> lines = printed(c, 2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_GT(lines[0].size(), 900u);
    EXPECT_LT(lines[0].size(), 1024u);
    EXPECT_EQ(lines[0], std::string(lines[0].size(), 'y'));
    EXPECT_EQ(lines[1], "next");
    EXPECT_EQ(p.wait(), 0);
}

// The consumer dies while a producer logs: the producer's later appends
// are ignored and it ends normally. This side stops reading the consumer's
// output after the first lines, so the consumer stalls on it and the
// producer on the consumer: with more to send (over 5 MB) than the pipe
// and both socket buffers hold (Linux lets a send buffer grow to 4 MiB by
// default), the producer is still logging when the consumer dies, however
// slow the machine.
TEST_F(SaEndToEnd, AConsumerKilledWhileProducersLog) {
    Child c, p;
    uint16_t port = satest::startConsumer(c, {"--print", "%m", "--time", kLife}, key);
    ASSERT_NE(port, 0);
    ASSERT_TRUE(satest::startProducer(
        p, port, key, {"--events", "3:INFO:app:before", "--events", "12000:INFO:app:" + std::string(400, 'a')}));
    EXPECT_EQ(printed(c, 3), (std::vector<std::string>{"before 1", "before 2", "before 3"}));
    std::string l;
    while (p.line(&l, 50)) ASSERT_NE(l, "producer done") << "the producer was through before the consumer died";
    c.signal(SIGKILL);
    EXPECT_EQ(c.wait(), 128 + SIGKILL);
    // thousands of appends are still to go by, each ignored: on a busy
    // machine under a sanitizer that takes a while
    std::vector<std::string> out;
    EXPECT_TRUE(p.until("producer done", &out, 90000)) << testing::PrintToString(out);
    EXPECT_EQ(p.wait(), 0);
}

// ------------------------------------------------- scripted peers

// A producer of the other byte order (big-endian here, scripted) passes the
// key step (its digest covers its bytes as it wrote them), the
// configuration, and its event is printed with its constant.
TEST_F(SaEndToEnd, AProducerOfTheOtherByteOrder) {
    Child c;
    uint16_t port =
        satest::startConsumer(c, {"--print", "%p %c %F:%L [%X{Producer.Pid}] %m", "--time", kLife}, key);
    ASSERT_NE(port, 0);
    ScriptedProducer big(wiretest::host_little());
    ASSERT_TRUE(big.start(port, key, {{"Producer.Pid", "4242"}}));
    ASSERT_TRUE(big.event(LL_Warn, "app.big", "from the other byte order", "be.c", "77"));
    EXPECT_EQ(printed(c, 1), std::vector<std::string>{"WARN app.big be.c:77 [4242] from the other byte order"});
    // the consumer wrote in its own order
    ASSERT_FALSE(big.config.empty());
    EXPECT_FALSE(big.config[0].swapped());
    EXPECT_EQ(big.config[0].u16(0), 4);
    c.signal(SIGTERM);
    EXPECT_EQ(c.wait(), 0);
}

// Over plain TCP the key step proves the key and a fresh time stamp, no
// more: a key message captured from a real producer, sent again from
// another connection within the window, is accepted, and events forged
// after it are printed; once the stamp has left the window the same bytes
// are refused. (TLS, or a short window, is the answer on a network that is
// not trusted.) The window leaves a busy machine time to pass the
// captured bytes on; the refusal waits until it is over.
TEST_F(SaEndToEnd, ACapturedKeyMessageReplaysOnlyWithinTheWindow) {
    const uint64_t kWindow = 5;
    Child c, p;
    uint16_t port = satest::startConsumer(c, {"--print", "%c %m", "--time", kLife}, key,
                                          {{"SOCKET_APPENDER_AUTH_WINDOW", std::to_string(kWindow)}});
    ASSERT_NE(port, 0);
    // the producer reaches a listener of ours that takes its key message
    wiretest::Listener tap;
    ASSERT_TRUE(tap.ok());
    ASSERT_TRUE(satest::startProducer(p, tap.port(), key, {"--event", "INFO:app:f.c:1:never"}));
    wiretest::Peer fromProducer = tap.accept(satest::kWaitMs);
    Bytes captured;
    ASSERT_TRUE(fromProducer.readExact(captured, 50, satest::kWaitMs));
    uint64_t stamp = 0;
    memcpy(&stamp, captured.data() + 8, 8);

    ScriptedProducer replay;
    ASSERT_TRUE(replay.connect(port));
    ASSERT_TRUE(replay.sendKey(captured, satest::kWaitMs));
    ASSERT_TRUE(replay.handshake());
    ASSERT_TRUE(replay.finish());
    ASSERT_TRUE(replay.event(LL_Error, "app.forged", "forged"));
    EXPECT_EQ(printed(c, 1), std::vector<std::string>{"app.forged forged"});
    fromProducer.close();
    EXPECT_EQ(p.wait(), 1);

    while (uint64_t(time(nullptr)) <= stamp + kWindow) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ScriptedProducer stale;
    ASSERT_TRUE(stale.connect(port));
    ASSERT_TRUE(stale.peer.write(captured));
    EXPECT_NE(satest::endOf(stale.peer, satest::kWaitMs), satest::kOpen);  // closed, nothing sent
    c.signal(SIGTERM);
    EXPECT_EQ(c.wait(), 0);
}

// How many of the peers the other end has closed (readable: end of data
// or a reset; an idle open peer has nothing to read).
size_t closedPeers(std::vector<wiretest::Peer>& peers) {
    std::vector<pollfd> fds;
    for (wiretest::Peer& p : peers) fds.push_back(pollfd{p.fd(), POLLIN, 0});
    if (poll(fds.data(), fds.size(), 0) < 0) return 0;
    return size_t(std::count_if(fds.begin(), fds.end(), [](const pollfd& f) { return f.revents != 0; }));
}

// The connections to a listening port of 127.0.0.1 that the system still
// holds for the listener, as it reports them: those in the accept queue,
// and the half-open ones (their peer counts them connected, but the last
// step of the handshake found the queue full and is repeated later); -1
// when it reports no listener on the port.
long notYetAccepted(uint16_t port) {
    FILE* f = fopen("/proc/net/tcp", "r");
    if (!f) return -1;
    char line[512];
    long queued = -1, halfOpen = 0;
    while (fgets(line, sizeof line, f)) {
        unsigned localPort = 0, state = 0;
        unsigned long tx = 0, rx = 0;
        if (sscanf(line, " %*d: %*8X:%X %*8X:%*X %X %lX:%lX", &localPort, &state, &tx, &rx) != 4 ||
            localPort != port)
            continue;
        if (state == 0x0A) queued = long(rx);  // listening: rx is the accept queue
        if (state == 0x03) ++halfOpen;         // SYN_RECV
    }
    fclose(f);
    return queued < 0 ? -1 : queued + halfOpen;
}

// Waits (at most ms) until fewer than `below` connections wait for the
// listener: a connection attempt that finds the queue full is dropped and
// tried again only after a second or more.
bool waitForRoom(uint16_t port, long below, int ms) {
    return vxtest::eventually([&] { return notYetAccepted(port) < below; }, ms, 1);
}

// Connects n peers that never speak, keeping the listener's queue short.
void connectIdle(uint16_t port, size_t n, std::vector<wiretest::Peer>* idle) {
    idle->reserve(idle->size() + n);
    for (size_t i = 0; i < n; ++i) {
        if (i % 32 == 0) {
            ASSERT_TRUE(waitForRoom(port, 64, 60000)) << "the consumer stopped accepting at " << i;
        }
        idle->push_back(wiretest::connectLoopback(port));
        ASSERT_GE(idle->back().fd(), 0) << "connection " << i;
    }
}

// Once every connection made so far is in the consumer's hands, a good
// producer connects: it comes after all of them, and is to be refused
// (closed without an answer). Its refusal shows that the consumer has
// dealt with every earlier connection.
void expectRefusedAfterAll(uint16_t port, const std::string& key) {
    ASSERT_TRUE(vxtest::eventually([&] { return notYetAccepted(port) == 0; }, 60000, 20))
        << notYetAccepted(port) << " connections still wait to be accepted";
    ScriptedProducer refused;
    ASSERT_TRUE(refused.connect(port));
    EXPECT_FALSE(refused.sendKey(satest::authentication(refused.b, key, satest::nowSeconds(), port), 60000))
        << "a good producer was let in while the idle peers hold every slot";
    EXPECT_NE(satest::endOf(refused.peer, 50), satest::kOpen) << "the refused producer is still connected";
}

// 2,200 peers that connect and never speak, against the consumer's default
// limit, with a key deadline that does not pass during the test: the
// consumer holds exactly 2,048 of them and closes the rest as it takes
// them; while they hold the slots a good producer is refused. Once they
// go, the consumer lets every one go and a good producer gets through.
TEST_F(SaEndToEnd, AFloodOfIdlePeersHoldsNoMoreThanTheLimit) {
    const size_t kPeers = 2200, kLimit = 2048;
    if (!proctest::raiseFileLimit(4096))
        GTEST_SKIP() << "2,200 connections need 4,096 descriptors here and in the consumer; RLIMIT_NOFILE's hard "
                        "limit is lower";
    Child c, good;
    uint16_t port = satest::startConsumer(c, {"--print", "%m", "--time", kLife}, key,
                                          {{"SOCKET_APPENDER_AUTH_DEADLINE", "3600"}});
    ASSERT_NE(port, 0);
    const long idleDescriptors = proctest::descriptors(c.pid());
    ASSERT_GT(idleDescriptors, 0);
    std::vector<wiretest::Peer> idle;
    ASSERT_NO_FATAL_FAILURE(connectIdle(port, kPeers, &idle));
    ASSERT_NO_FATAL_FAILURE(expectRefusedAfterAll(port, key));
    EXPECT_EQ(closedPeers(idle), kPeers - kLimit);

    idle.clear();
    EXPECT_TRUE(vxtest::eventually([&] { return proctest::descriptors(c.pid()) <= idleDescriptors; }, 60000, 20))
        << proctest::descriptors(c.pid()) << " descriptors held, " << idleDescriptors << " before the flood";
    ASSERT_TRUE(satest::startProducer(good, port, key, {"--event", "INFO:app:f.c:1:through"}));
    EXPECT_EQ(printed(c, 1), std::vector<std::string>{"through"});
    EXPECT_EQ(good.wait(), 0);
    c.signal(SIGTERM);
    EXPECT_EQ(c.wait(), 0);
}

// Peers that connect and never speak lose their slots at the key deadline,
// although they stay connected on their side. With a limit of 100 and 120
// of them, the consumer holds 100 and closes the rest as it takes them,
// and a good producer is refused. Each one held is closed once its
// deadline, counted from its accept, is over: none before the deadline
// counted from the first connect, all soon after the deadline counted from
// the moment the consumer had taken the last. Then a good producer gets
// through.
TEST_F(SaEndToEnd, IdlePeersLoseTheirSlotsAtTheKeyDeadline) {
    const size_t kPeers = 120, kLimit = 100;
    const auto kDeadline = std::chrono::seconds(8);
    // what closing them may take the consumer past their deadline on a busy
    // machine; a consumer that keeps idle peers for another deadline, or
    // until its 60-second wait ends, is past it
    const auto kMargin = std::chrono::seconds(5);
    Child c, good;
    uint16_t port = satest::startConsumer(
        c, {"--max-clients", std::to_string(kLimit), "--print", "%m", "--time", kLife}, key,
        {{"SOCKET_APPENDER_AUTH_DEADLINE", std::to_string(kDeadline.count())}});
    ASSERT_NE(port, 0);
    std::vector<wiretest::Peer> idle;
    const auto firstConnect = Clock::now();
    ASSERT_NO_FATAL_FAILURE(connectIdle(port, kPeers, &idle));
    ASSERT_NO_FATAL_FAILURE(expectRefusedAfterAll(port, key));
    const size_t closedPastTheLimit = closedPeers(idle);
    const auto taken = Clock::now();
    ASSERT_LT(taken - firstConnect, kDeadline) << "taking the connections took " << vxtest::secondsSince(firstConnect)
                                               << " s, past the key deadline: the limit cannot be told from it";
    EXPECT_EQ(closedPastTheLimit, kPeers - kLimit);

    auto untilDue = [&] {
        return int(
            std::chrono::duration_cast<std::chrono::milliseconds>(taken + kDeadline + kMargin - Clock::now()).count());
    };
    ASSERT_TRUE(vxtest::eventually([&] { return closedPeers(idle) > kPeers - kLimit; }, untilDue(), 20))
        << "no idle peer was closed at its deadline";
    EXPECT_GE(Clock::now() - firstConnect, kDeadline - std::chrono::milliseconds(10))
        << "an idle peer was closed " << vxtest::secondsSince(firstConnect) << " s after the first connect";
    EXPECT_TRUE(vxtest::eventually([&] { return closedPeers(idle) == kPeers; }, untilDue(), 20))
        << kPeers - closedPeers(idle) << " idle peers still open after their deadline";
    ASSERT_TRUE(satest::startProducer(good, port, key, {"--event", "INFO:app:f.c:1:through"}));
    EXPECT_EQ(printed(c, 1), std::vector<std::string>{"through"});
    EXPECT_EQ(good.wait(), 0);
    c.signal(SIGTERM);
    EXPECT_EQ(c.wait(), 0);
}

// 1,000 peers that connect and close at once (each cancels the host-name
// look-up its connection started) leave the consumer's address space and
// resident memory where they were; it goes on serving.
TEST_F(SaEndToEnd, FastClosingPeersLeaveTheConsumersMemoryFlat) {
    Child c;
    // one malloc arena and, under the address sanitizer, a small
    // quarantine: the figures then measure what the consumer holds
    const char* asan = getenv("ASAN_OPTIONS");
    std::string asanOptions = std::string(asan && *asan ? std::string(asan) + ":" : "") + "quarantine_size_mb=1";
    uint16_t port = satest::startConsumer(c, {"--print", "%m", "--time", kLife}, key,
                                          {{"MALLOC_ARENA_MAX", "1"}, {"ASAN_OPTIONS", asanOptions}});
    ASSERT_NE(port, 0);
    const long idleDescriptors = proctest::descriptors(c.pid());
    ASSERT_GT(idleDescriptors, 0);
    // the consumer has taken every connection and let each go
    auto allGone = [&] { return notYetAccepted(port) == 0 && proctest::descriptors(c.pid()) <= idleDescriptors; };
    auto flood = [&](int n) {
        for (int i = 0; i < n; ++i) {
            if (i % 32 == 0) {
                ASSERT_TRUE(waitForRoom(port, 64, 60000)) << "the consumer stopped accepting at " << i;
            }
            wiretest::Peer p = wiretest::connectLoopback(port);
            ASSERT_GE(p.fd(), 0) << "connection " << i;
        }
        ASSERT_TRUE(vxtest::eventually(allGone, 60000, 20))
            << proctest::descriptors(c.pid()) << " descriptors held, " << idleDescriptors << " before";
    };
    ASSERT_NO_FATAL_FAILURE(flood(100));  // warms up the consumer's allocators
    proctest::Memory before = proctest::memory(c.pid());
    ASSERT_GT(before.vmKb, 0);
    ASSERT_NO_FATAL_FAILURE(flood(1000));
    proctest::Memory after = proctest::settled(before, 256 * 1024, 8 * 1024, c.pid(), 10000);
    // a thread left behind keeps an 8 MiB stack mapping and ~10 kB
    EXPECT_LT(after.vmKb - before.vmKb, 256 * 1024) << before.vmKb << " -> " << after.vmKb << " kB";
    EXPECT_LT(after.rssKb - before.rssKb, 8 * 1024) << before.rssKb << " -> " << after.rssKb << " kB";
    ScriptedProducer good;
    ASSERT_TRUE(good.start(port, key));
    ASSERT_TRUE(good.event(LL_Info, "app", "still serving"));
    EXPECT_EQ(printed(c, 1), std::vector<std::string>{"still serving"});
    c.signal(SIGTERM);
    EXPECT_EQ(c.wait(), 0);
}

}  // namespace
