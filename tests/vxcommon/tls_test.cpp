// The socket appender over TLS, each side in this process against the
// other side's host program: events over TLS, the producer refusing a
// consumer it cannot verify, a peer that never finishes its handshake, and
// a stalled TLS reader whose producer continues its sends.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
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
#include "vxtest.h"

namespace {

using satest::Child;
using satest::kLife;
using satest::kWaitMs;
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
    ASSERT_TRUE(satest::eventually([&] { return ctl.event_count("EV") >= 5; }, kWaitMs));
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
        EXPECT_TRUE(satest::eventually([&] { return producers(c) == 0; }, kWaitMs));
        EXPECT_EQ(ctl.event_count("EV"), 0);
        dropRegistration();
        drop(c);
    }
}

// A peer that connects and never handshakes is closed after the bound,
// not before, while another producer is served meanwhile: the producer's
// events arrive while the silent peer still waits.
TEST_F(SaTls, APeerThatNeverHandshakes) {
    Log4QorAppenderp c = tlsConsumer(certs->serverCert, certs->serverKey);
    ASSERT_NE(c, nullptr);
    // the bound leaves a busy machine time to start the producer process
    // under a sanitizer
    const auto kBound = std::chrono::seconds(10);
    tctl.handshake_bound(int(std::chrono::duration_cast<std::chrono::milliseconds>(kBound).count()));
    wiretest::Peer silent = wiretest::connectLoopback(SA(c)->port);
    ASSERT_GE(silent.fd(), 0);
    auto t0 = std::chrono::steady_clock::now();
    Child p;
    ASSERT_TRUE(satest::startProducer(p, SA(c)->port, key,
                                      {"--host", "localhost", "--tls", certs->caCert, "--events", "2:INFO:app.k:a"}));
    ASSERT_TRUE(satest::eventually([&] { return ctl.event_count("EV") >= 2; }, kWaitMs));
    EXPECT_EQ(satest::endOf(silent, 50), satest::kOpen) << "the producer was served only once the silent peer was gone";
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(relogged(), (std::vector<std::string>{"a 1", "a 2"}));
    EXPECT_EQ(satest::endOf(silent, kWaitMs), satest::kReset);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, kBound - std::chrono::milliseconds(10))
        << "closed after " << vxtest::secondsSince(t0) << " s";
}

// A TLS consumer that stops reading (its process stopped): the producer
// goes on, drops and counts, continues its TLS send later, and every event
// sent arrives once, whole and in order.
TEST_F(SaTls, AStalledTlsReader) {
    Child c;
    uint16_t port = satest::startConsumer(
        c, {"--host", "localhost", "--tls", certs->serverCert, certs->serverKey, "--print", "%m", "--time", kLife},
        key);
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
    // its output is read meanwhile (a full pipe would stall it again),
    // noting the newest event printed
    std::vector<std::string> lines;
    std::atomic<long> newest{-1};
    std::atomic<bool> seen{false};
    std::thread reader([&] {
        std::string l;
        while (!seen && c.line(&l, kWaitMs)) {
            lines.push_back(l);
            if (l == "end")
                seen = true;
            else
                newest = atol(l.c_str());
        }
    });
    // the rest goes out as the reader drains; later events follow it,
    // until one logged after the reader came back has arrived
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (newest < resumed && std::chrono::steady_clock::now() < until) {
        log(std::to_string(n++) + pad);
        usleep(2000);
    }
    // an event that finds a rest still unsent is dropped: "end" until seen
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
