// The socket appender over TLS, each side in this process against the
// other side's host program: events over TLS, the producer refusing a
// consumer it cannot verify, a peer that never finishes its handshake, and
// a stalled TLS reader whose producer continues its sends.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "itcp_certs.h"
#include "sa_ext_fixture.h"
#include "sa_process.h"
#include "sa_producer.h"
#include "sa_producer_script.h"

namespace {

using satest::Child;
using satest::SaExt;

class SaTls : public SaExt {
protected:
    static tlstest::Certs* certs;
    std::string key = satest::testKey();

    static void SetUpTestSuite() { certs = new tlstest::Certs; }
    static void TearDownTestSuite() {
        delete certs;
        certs = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(certs->ok());
        SaExt::SetUp();
        recorder("app", "EV");
        setLevel("app", LL_AllOn);
    }

    // A TLS consumer in this process on localhost.
    Log4QorAppenderp tlsConsumer(const std::string& cert, const std::string& pvtKey) {
        VXStatus st = VX_OK;
        Log4QorAppenderp a = create("tls consumer");
        if (a)
            st = setOptions(a, {{"runMode", "consumer"}, {"port", "0"}, {"host", "localhost"},
                                {"authenticationKey", key}, {"protocol", "TLS"}, {"publickey", cert},
                                {"privatekey", pvtKey}});
        if (a && !st) st = activate(a);
        EXPECT_EQ(st, VX_OK);
        return st ? nullptr : a;
    }
    long producers(Log4QorAppenderp a) {
        VXMemSize n = 0;
        SAConsumer* c = SC(a);
        return c->producers->resourceCount(c->producers, 0, &n, nullptr) == VX_OK ? long(n) : -1;
    }
    std::vector<std::string> relogged() {
        std::vector<std::string> out;
        for (const log4qortest_event& e : events("EV")) out.push_back(e.text);
        return out;
    }
};

tlstest::Certs* SaTls::certs = nullptr;

TEST_F(SaTls, EventsArriveOverTls) {
    Log4QorAppenderp c = tlsConsumer(certs->serverCert, certs->serverKey);
    ASSERT_NE(c, nullptr);
    Child p;
    ASSERT_TRUE(satest::startProducer(p, SA(c)->port, key,
                                      {"--host", "localhost", "--tls", certs->caCert, "--events", "5:INFO:app.tls:t"}));
    EXPECT_EQ(p.wait(), 0);
    ASSERT_TRUE(satest::eventually([&] { return ctl.event_count("EV") >= 5; }));
    EXPECT_EQ(relogged(), (std::vector<std::string>{"t 1", "t 2", "t 3", "t 4", "t 5"}));
}

// A consumer the producer cannot verify: its activation fails and the
// consumer is left with no producer.
TEST_F(SaTls, AConsumerThatCannotBeVerified) {
    struct Case {
        const char* what;
        std::string ca, cert, pvtKey;
    };
    for (const Case& k : {Case{"a CA that signed nothing", certs->otherCaCert, certs->serverCert, certs->serverKey},
                          Case{"a certificate for another host", certs->caCert, certs->otherCert, certs->otherKey}}) {
        SCOPED_TRACE(k.what);
        Log4QorAppenderp c = tlsConsumer(k.cert, k.pvtKey);
        ASSERT_NE(c, nullptr);
        Child p;
        ASSERT_TRUE(satest::startProducer(p, SA(c)->port, key,
                                          {"--host", "localhost", "--tls", k.ca, "--event", "INFO:app.no:f.c:1:never"}));
        std::vector<std::string> out;
        EXPECT_TRUE(p.until("producer failed 0x803fd003", &out)) << testing::PrintToString(out);
        EXPECT_EQ(p.wait(), 1);
        EXPECT_TRUE(satest::eventually([&] { return producers(c) == 0; }));
        EXPECT_EQ(ctl.event_count("EV"), 0);
        dropRegistration();
        drop(c);
    }
}

// A peer that connects and never handshakes is closed after the bound,
// while another producer's events keep arriving.
TEST_F(SaTls, APeerThatNeverHandshakes) {
    Log4QorAppenderp c = tlsConsumer(certs->serverCert, certs->serverKey);
    ASSERT_NE(c, nullptr);
    // the bound leaves a loaded machine time to start the producer
    tctl.handshake_bound(3000);
    wiretest::Peer silent = wiretest::connectLoopback(SA(c)->port);
    ASSERT_GE(silent.fd(), 0);
    auto t0 = std::chrono::steady_clock::now();
    Child p;
    ASSERT_TRUE(satest::startProducer(p, SA(c)->port, key,
                                      {"--host", "localhost", "--tls", certs->caCert, "--events", "2:INFO:app.k:a",
                                       "--sleep", "900", "--events", "2:INFO:app.k:b"}));
    // the first events come while the silent peer still waits
    ASSERT_TRUE(satest::eventually([&] { return ctl.event_count("EV") >= 2; }));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(3000));
    EXPECT_EQ(satest::endOf(silent, 8000), satest::kReset);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2990));
    EXPECT_EQ(p.wait(), 0);
    ASSERT_TRUE(satest::eventually([&] { return ctl.event_count("EV") >= 4; }));
    EXPECT_EQ(relogged(), (std::vector<std::string>{"a 1", "a 2", "b 1", "b 2"}));
}

// A TLS consumer that stops reading (its process stopped): the producer
// goes on, drops and counts, continues its TLS send later, and every event
// sent arrives once, whole and in order.
TEST_F(SaTls, AStalledTlsReader) {
    Child c;
    uint16_t port = satest::startConsumer(
        c, {"--host", "localhost", "--tls", certs->serverCert, certs->serverKey, "--print", "%m", "--time", "30"}, key);
    ASSERT_NE(port, 0);
    Log4QorAppenderp a = create("tls producer");
    ASSERT_EQ(setOptions(a, {{"runMode", "producer"}, {"host", "localhost"}, {"port", std::to_string(port)},
                             {"authenticationKey", key}, {"protocol", "TLS"}, {"calistloc", certs->caCert},
                             {"nonBlocking", "true"}}),
              VX_OK);
    ASSERT_EQ(activate(a), VX_OK);
    SAProducer* p = reinterpret_cast<SAProducer*>(a);
    int small = 4096;
    ASSERT_EQ(setsockopt(tctl.descriptor(p->sock), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    Loggerp out = logger("out");
    ASSERT_EQ(out->logSvcs->SetLevel(out, LL_AllOn), VX_OK);
    ASSERT_EQ(out->logSvcs->AddAppender(out, a), VX_OK);
    auto log = [&](const std::string& text) {
        VXZRenderedp r = render(out, U"%hs", text.c_str());
        ASSERT_NE(r, nullptr);
        (void)out->logSvcs->LogEvent(out, LL_Info, 0, nullptr, nullptr, "1", "f.c", U_L_UCS4_CE, r, nullptr);
    };
    std::string pad(1500, '.');
    c.signal(SIGSTOP);
    int n = 0;
    while (p->droppedMessages == 0 && n < 20000) log(std::to_string(n++) + pad);
    ASSERT_GT(p->droppedMessages, 0) << "the stopped reader never held the producer up";
    EXPECT_TRUE(p->continueSSL || p->sendingData != p->sentData);
    const int resumed = n;
    c.signal(SIGCONT);
    // its output is read meanwhile: a full pipe would stall it again
    std::vector<std::string> lines;
    std::atomic<bool> seen{false};
    std::thread reader([&] { seen = c.until("end", &lines, 15000); });
    // the rest goes out as the reader drains; later events follow it
    for (int i = 0; i < 200; ++i) {
        log(std::to_string(n++) + pad);
        usleep(2000);
    }
    // an event that finds a rest still unsent is dropped: "end" until seen
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!seen && std::chrono::steady_clock::now() < until) {
        log("end");
        usleep(5000);
    }
    reader.join();
    ASSERT_TRUE(seen);
    EXPECT_TRUE(saConnected(p));
    long last = -1;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::string& l = lines[i];
        size_t dot = l.find('.');
        ASSERT_NE(dot, std::string::npos) << l;
        long k = std::stol(l.substr(0, dot));
        EXPECT_GT(k, last) << "repeated or out of order";
        EXPECT_EQ(l.substr(dot), pad) << "cut";
        last = k;
    }
    EXPECT_GE(last, resumed) << "nothing logged after the reader came back arrived";
    ASSERT_EQ(out->logSvcs->RemoveAppender(out, a), VX_OK);
    c.signal(SIGTERM);
    EXPECT_EQ(c.wait(), 0);
}

}  // namespace
