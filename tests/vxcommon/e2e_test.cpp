// The socket appender between processes: a consumer host and producer
// hosts on loopback, each on its own stand-in kernel, the events as the
// consumer prints them again. Every child is bounded in time.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "itcp_certs.h"
#include "sa_process.h"

namespace {

using satest::Child;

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
    std::vector<std::string> printed(Child& consumer, size_t n, int ms = 10000) {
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
    uint16_t port = satest::startConsumer(c, {"--print", kPrint, "--time", "20"}, key);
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
    uint16_t port = satest::startConsumer(c, {"--print", "%m", "--time", "20"}, key);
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
        satest::startConsumer(c, {"--constant", "Late=%X{unset}", "--print", "%m [%X{Late}]", "--time", "20"}, key);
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
                                           "app.quiet=ERROR", "--print", "%c %p %m", "--time", "20"},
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
        std::vector<std::string> args = {"--print", "%c %m", "--time", "20"};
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
        satest::startConsumer(c, {"--threshold", "WARN", "--nonblocking", "--print", "%p %m", "--time", "20"}, key);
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
    uint16_t port = satest::startConsumer(c, {"--max-message-size", "1024", "--print", "%m", "--time", "20"}, key);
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
// are ignored and it ends normally.
TEST_F(SaEndToEnd, AConsumerKilledWhileProducersLog) {
    Child c, p;
    uint16_t port = satest::startConsumer(c, {"--print", "%m", "--time", "20"}, key);
    ASSERT_NE(port, 0);
    ASSERT_TRUE(satest::startProducer(p, port, key,
                                      {"--events", "3:INFO:app:before", "--sleep", "500", "--events",
                                       "200:INFO:app:after"}));
    EXPECT_EQ(printed(c, 3).size(), 3u);
    c.signal(SIGKILL);
    EXPECT_EQ(c.wait(), 128 + SIGKILL);
    std::vector<std::string> out;
    EXPECT_TRUE(p.until("producer done", &out)) << testing::PrintToString(out);
    EXPECT_EQ(p.wait(), 0);
}

}  // namespace
