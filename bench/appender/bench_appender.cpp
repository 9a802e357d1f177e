// The socket appender between processes, each figure beside its baseline
// measured in the same run: the same message bytes written with one
// blocking send per message over a loopback TCP connection to a reader
// that discards them.
//
// This process is the producer: it boots the stand-in kernel, makes a
// SocketAppender in producer mode on a logger of its own and logs through
// the framework (each event rendered by the caller, as a logging call
// does). The consumer is the host program vxsaconsumer, a process of its
// own that counts the events it logs again.
//
//   throughput  events from the first append until the consumer has
//               logged the last one again, the consumer keeping up (a
//               blocking producer): none may be lost. Baseline: the
//               sends of the same messages, until the reader has them all.
//               Not quite like with like: the consumer (a process of its
//               own) decodes and logs every event again where the
//               baseline's reader (a thread of this process) only reads,
//               and each event is rendered by its caller first.
//   latency     the 99th percentile of one append from the moment the
//               consumer is stopped (nonBlocking): the appends that fill
//               the socket, then as many that find it full and drop their
//               event (counted) as half the events of the throughput run.
//               Baseline: the 99th percentile of as many blocking sends of
//               the same messages to a reader that keeps up.
//
//   handshake   the median and the 99th percentile of a producer's
//               activation against the consumer process (connect, key
//               step, capabilities and configuration), producer side.
//               Baseline: a plain TCP connect followed by the same writes
//               and reads, message for message (recorded from one real
//               handshake through a relay), to a thread that answers as
//               the consumer did; both ends send at once (TCP_NODELAY),
//               as the appender's do.
//
//   appender_bench [events, default 500000]
// Exits 1 when an event is lost or a target (200,000 events/s, a p99
// under 50 us, a median handshake under 1 ms) is missed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sa_process.h"
#include "sa_producer.h"
#include "sahost.h"

namespace {

using Clock = std::chrono::steady_clock;

const double kTargetRate = 200000.0;
const double kTargetP99us = 50.0;
const double kTargetHandshakeUs = 1000.0;
const int kHandshakes = 1000;

void fail(const char* what) {
    fprintf(stderr, "appender_bench: %s\n", what);
    exit(1);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A key for this run only; it is handed to the consumer through its
// environment and never printed.
std::string runKey() {
    unsigned char b[16];
    FILE* f = fopen("/dev/urandom", "rb");
    if (!f || fread(b, 1, sizeof b, f) != sizeof b) fail("no random key");
    fclose(f);
    std::string k;
    char hex[3];
    for (unsigned char c : b) {
        snprintf(hex, sizeof hex, "%02x", c);
        k += hex;
    }
    return k;
}

std::vector<VXChar> vx(const std::string& s) { return std::vector<VXChar>(s.begin(), s.end()); }

VXStatus option(Log4QorAppenderp a, const std::string& name, const std::string& value) {
    std::vector<VXChar> n = vx(name), v = vx(value);
    return a->appSvcs->SetOption(a, n.data(), VXStrSize(n.size()), v.data(), VXStrSize(v.size()));
}

VXZRenderedp render(Loggerp lg, const char32_t* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    VXZRenderedp r = lg->logSvcs->RenderV(lg, nullptr, reinterpret_cast<const VXChar*>(fmt), 0, ap);
    va_end(ap);
    return r;
}

// The text of event i, the same for the producer and the baseline.
std::string eventText(long i) {
    char t[96];
    snprintf(t, sizeof t, "event %08ld of the socket appender benchmark, some words", i);
    return t;
}

const char kLogger[] = "bench.appender";
const char kFile[] = "bench_appender.cpp";
const char kLine[] = "120";

// The log-event message the producer sends for a text (id 9, the host's
// byte order, lost count 0).
std::vector<uint8_t> eventMessage(const std::string& text) {
    uint16_t eye = 0x5341, id = 9, loggerL = uint16_t(strlen(kLogger));
    int32_t len = int32_t(7 + sizeof kFile + sizeof kLine + loggerL + text.size());
    uint8_t head[15];
    memcpy(head, &eye, 2);
    memcpy(head + 2, &id, 2);
    memcpy(head + 4, &len, 4);
    memset(head + 8, 0, 2);  // lost
    head[10] = uint8_t(sizeof kFile);
    head[11] = uint8_t(sizeof kLine);
    memcpy(head + 12, &loggerL, 2);
    head[14] = uint8_t(LL_Info);
    std::string b(reinterpret_cast<const char*>(head), sizeof head);
    b.append(kFile, sizeof kFile);
    b.append(kLine, sizeof kLine);
    b.append(kLogger, loggerL);
    b += text;
    return std::vector<uint8_t>(b.begin(), b.end());
}

struct Env {
    VXHndlp h = nullptr;
    SocketAppenderExt* x = nullptr;
    Loggerp logger = nullptr;
    std::string key = runKey();
};

// A consumer host; its port.
uint16_t startConsumer(satest::Child& c, const Env& e, const std::vector<std::string>& args) {
    uint16_t port = satest::startConsumer(c, args, e.key);
    if (!port) fail("the consumer host did not start");
    return port;
}

// A producer for the consumer on `port` of 127.0.0.1, not yet activated.
Log4QorAppenderp unactivated(Env& e, const std::string& name, uint16_t port) {
    std::vector<VXChar> cls = vx("SocketAppender"), n = vx(name);
    Log4Qorp fw = e.h->log4qor;
    Log4QorAppenderp a = fw->CreateAppender(fw, cls.data(), 14, n.data(), VXStrSize(n.size()));
    if (!a) fail("no appender");
    if (option(a, "runMode", "producer") || option(a, "host", "127.0.0.1") ||
        option(a, "port", std::to_string(port)) || option(a, "authenticationKey", e.key))
        fail("options refused");
    return a;
}

// A producer on the bench logger, connected to the consumer on `port`.
Log4QorAppenderp producer(Env& e, uint16_t port) {
    std::vector<VXChar> opt = vx("conversionpattern"), pattern = vx("%m");
    Log4Qorp fw = e.h->log4qor;
    Log4QorAppenderp a = unactivated(e, "bench producer", port);
    Log4QorLayoutp layout = fw->CreateLayout(fw);
    if (!layout || layout->laySvcs->SetOption(layout, opt.data(), 17, pattern.data(), 2) ||
        layout->laySvcs->ActivateOptions(layout) || a->appSvcs->SetLayout(a, layout))
        fail("no layout");
    if (a->appSvcs->ActivateOptions(a)) fail("the producer did not connect");
    if (e.logger->logSvcs->AddAppender(e.logger, a)) fail("not attached");
    return a;
}

void detach(Env& e, Log4QorAppenderp a) {
    (void)e.logger->logSvcs->RemoveAppender(e.logger, a);
    VX_DESTROY(a);
}

void logOne(Env& e, long i) {
    VXZRenderedp r = render(e.logger, U"event %08ld of the socket appender benchmark, some words", i);
    if (!r) fail("nothing rendered");
    (void)e.logger->logSvcs->LogEvent(e.logger, LL_Info, 0, nullptr, nullptr, kLine, kFile, U_L_UCS4_CE, r, nullptr);
}

// --------------------------------------------------------- the baseline

// A listener on 127.0.0.1, ephemeral port.
int listenLoopback(uint16_t* port) {
    int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t al = sizeof a;
    if (l < 0 || bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 16) != 0 ||
        getsockname(l, reinterpret_cast<sockaddr*>(&a), &al) != 0)
        fail("no listener");
    *port = ntohs(a.sin_port);
    return l;
}

// A connection to a port of 127.0.0.1; with noDelay, small writes go out
// at once.
int connectLoopback(uint16_t port, bool noDelay) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail("no connection");
    int one = 1;
    if (noDelay) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool sendAll(int fd, const uint8_t* p, size_t n) {
    while (n) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

bool recvAll(int fd, size_t n) {
    uint8_t buf[4096];
    while (n) {
        ssize_t r = recv(fd, buf, std::min(n, sizeof buf), 0);
        if (r <= 0) return false;
        n -= size_t(r);
    }
    return true;
}

// A loopback connection whose reader discards what it gets (counting it)
// on a thread of its own.
struct Sink {
    int listener = -1, writer = -1, reader = -1;
    std::atomic<long> got{0};
    std::thread t;
    Sink() {
        uint16_t port = 0;
        listener = listenLoopback(&port);
        writer = connectLoopback(port, false);
        reader = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (reader < 0) fail("no baseline reader");
        t = std::thread([this] {
            char buf[65536];
            for (;;) {
                ssize_t n = recv(reader, buf, sizeof buf, 0);
                if (n <= 0) return;
                got += n;
            }
        });
    }
    ~Sink() {
        if (writer >= 0) close(writer);
        if (t.joinable()) t.join();
        if (reader >= 0) close(reader);
        if (listener >= 0) close(listener);
    }
    void send(const uint8_t* m, size_t len) {
        if (!sendAll(writer, m, len)) fail("baseline send failed");
    }
};

// ------------------------------------------------------- the handshake

// The messages of a handshake, in turns: each turn is one side's messages
// (their sizes) before the other answers.
struct Turn {
    bool producer;
    std::vector<size_t> messages;
    size_t bytes;  // the messages' sizes summed
};

// One side of a relayed connection: what arrived, cut into messages.
struct Cutter {
    bool producer;
    std::vector<uint8_t> pending;
    void take(const uint8_t* p, size_t n, std::vector<Turn>* turns) {
        pending.insert(pending.end(), p, p + n);
        for (;;) {
            if (pending.size() < 8) return;
            int32_t len;
            memcpy(&len, pending.data() + 4, 4);
            size_t whole = 8 + size_t(len);
            if (len < 0 || pending.size() < whole) return;
            if (turns->empty() || turns->back().producer != producer) turns->push_back(Turn{producer, {}, 0});
            turns->back().messages.push_back(whole);
            turns->back().bytes += whole;
            pending.erase(pending.begin(), pending.begin() + long(whole));
        }
    }
};

// The turns of one real handshake, recorded by a relay between a producer
// of this process and the consumer.
std::vector<Turn> recordHandshake(Env& e, uint16_t consumerPort) {
    uint16_t relayPort = 0;
    int l = listenLoopback(&relayPort);
    std::vector<Turn> turns;
    std::thread relay([&] {
        int p = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
        int c = p >= 0 ? connectLoopback(consumerPort, true) : -1;
        Cutter fromP{true, {}}, fromC{false, {}};
        pollfd fds[2] = {{p, POLLIN, 0}, {c, POLLIN, 0}};
        uint8_t buf[65536];
        while (p >= 0 && c >= 0 && poll(fds, 2, 10000) > 0) {
            bool open = true;
            for (int i = 0; i < 2 && open; ++i) {
                if (!fds[i].revents) continue;
                ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
                if (n <= 0 || !sendAll(fds[1 - i].fd, buf, size_t(n))) open = false;
                else (i == 0 ? fromP : fromC).take(buf, size_t(n), &turns);
            }
            if (!open) break;
        }
        if (p >= 0) close(p);
        if (c >= 0) close(c);
    });
    Log4QorAppenderp a = unactivated(e, "recorded producer", relayPort);
    if (a->appSvcs->ActivateOptions(a)) fail("the recorded handshake failed");
    VX_DESTROY(a);
    relay.join();
    close(l);
    return turns;
}

// One producer activation against the consumer, in microseconds.
double handshakeUs(Env& e, uint16_t port) {
    Log4QorAppenderp a = unactivated(e, "timed producer", port);
    auto t0 = Clock::now();
    VXStatus st = a->appSvcs->ActivateOptions(a);
    double us = seconds(Clock::now() - t0) * 1e6;
    VX_DESTROY(a);
    if (st) fail("a timed handshake failed");
    return us;
}

// The baseline: a thread that answers each producer turn as the consumer
// did, and the producer's side of as many connections, timed.
std::vector<double> plainExchanges(const std::vector<Turn>& turns, int count) {
    uint16_t port = 0;
    int l = listenLoopback(&port);
    // made once, outside the timed connections
    const std::vector<uint8_t> zeros(65536);
    std::thread server([&] {
        for (int i = 0; i < count; ++i) {
            int fd = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            for (const Turn& t : turns) {
                if (t.producer) {
                    if (!recvAll(fd, t.bytes)) break;
                } else {
                    for (size_t m : t.messages) sendAll(fd, zeros.data(), std::min(m, zeros.size()));
                }
            }
            recvAll(fd, 1);  // until the client closes
            close(fd);
        }
    });
    std::vector<double> us;
    for (int i = 0; i < count; ++i) {
        auto t0 = Clock::now();
        int fd = connectLoopback(port, true);
        for (const Turn& t : turns) {
            if (t.producer) {
                for (size_t m : t.messages) sendAll(fd, zeros.data(), std::min(m, zeros.size()));
            } else if (!recvAll(fd, t.bytes)) {
                fail("the baseline exchange failed");
            }
        }
        us.push_back(seconds(Clock::now() - t0) * 1e6);
        close(fd);
    }
    server.join();
    close(l);
    return us;
}

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    size_t k = size_t(q * double(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + long(k), v.end());
    return v[k];
}

void row(const char* what, const std::string& figure, const std::string& baseline, double ratio, const char* target,
         bool met) {
    printf("%-44s %14s %14s %7.2f   %s %s\n", what, figure.c_str(), baseline.c_str(), ratio, target,
           met ? "met" : "MISSED");
}

std::string rate(double r) {
    char b[32];
    snprintf(b, sizeof b, "%.0f/s", r);
    return b;
}

std::string micros(double us) {
    char b[32];
    snprintf(b, sizeof b, "%.2f us", us);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    long n = argc > 1 ? atol(argv[1]) : 500000;
    if (n < 1000) n = 1000;
    signal(SIGPIPE, SIG_IGN);
    Env e;
    e.h = sahost_boot("appender_bench");
    if (!e.h) return 1;
    e.x = sahost_extension(e.h);
    if (!e.x) fail("the appender extension did not load");
    {
        Loggerp own = sahost_logger(e.h, "Logging");
        if (own) (void)own->logSvcs->SetLevel(own, LL_Off);
    }
    e.logger = sahost_logger(e.h, kLogger);
    if (!e.logger || e.logger->logSvcs->SetLevel(e.logger, LL_AllOn)) fail("no logger");
    int status = 0;

    printf("%-44s %14s %14s %7s   %s\n", "socket appender, loopback", "figure", "baseline", "ratio", "target");

    // ------------------------------------------------------ throughput
    {
        satest::Child c;
        uint16_t port = startConsumer(c, e, {"--count", "--expect", std::to_string(n), "--time", "120"});
        Log4QorAppenderp a = producer(e, port);
        auto t0 = Clock::now();
        for (long i = 0; i < n; ++i) logOne(e, i);
        auto appended = Clock::now();
        std::vector<std::string> lines;
        if (!c.until("consumer done", &lines, 120000)) fail("the consumer never finished");
        auto done = Clock::now();
        long counted = -1;
        sscanf(lines.back().c_str(), "consumer done lines=%ld", &counted);
        SAProducer* p = reinterpret_cast<SAProducer*>(a);
        long dropped = p->droppedMessages;
        bool whole = counted == n && dropped == 0 && saConnected(p);
        detach(e, a);
        if (c.wait(10000) != 0) fail("the consumer ended badly");

        Sink sink;
        std::vector<uint8_t> all;
        std::vector<size_t> ends;
        ends.reserve(size_t(n));
        for (long i = 0; i < n; ++i) {
            std::vector<uint8_t> m = eventMessage(eventText(i));
            all.insert(all.end(), m.begin(), m.end());
            ends.push_back(all.size());
        }
        auto b0 = Clock::now();
        size_t from = 0;
        for (size_t end : ends) {
            sink.send(all.data() + from, end - from);
            from = end;
        }
        while (sink.got.load() < long(all.size())) std::this_thread::sleep_for(std::chrono::microseconds(50));
        auto b1 = Clock::now();

        double r = double(n) / seconds(done - t0), br = double(n) / seconds(b1 - b0);
        bool met = whole && r >= kTargetRate;
        row("events/s, producer to consumer process", rate(r), rate(br), r / br, ">= 200000/s, none lost", met);
        printf("  %ld events, %ld logged again by the consumer, %ld dropped; appends took %.3f s of %.3f s\n", n,
               counted, dropped, seconds(appended - t0), seconds(done - t0));
        if (!met) status = 1;
    }

    // --------------------------------------------------------- latency
    {
        satest::Child c;
        uint16_t port = startConsumer(c, e, {"--count", "--nonblocking", "--time", "120"});
        Log4QorAppenderp a = producer(e, port);
        SAProducer* p = reinterpret_cast<SAProducer*>(a);
        c.signal(SIGSTOP);
        // from the stop on: the socket fills, then m appends find it full
        long m = n / 2;
        std::vector<double> us;
        us.reserve(size_t(m) * 2);
        for (long i = 0; p->droppedMessages < m && i < 50 * m; ++i) {
            VXZRenderedp r = render(e.logger, U"event %08ld of the socket appender benchmark, some words", i);
            if (!r) fail("nothing rendered");
            auto t0 = Clock::now();
            (void)e.logger->logSvcs->LogEvent(e.logger, LL_Info, 0, nullptr, nullptr, kLine, kFile, U_L_UCS4_CE, r,
                                              nullptr);
            us.push_back(seconds(Clock::now() - t0) * 1e6);
        }
        long dropped = p->droppedMessages;
        bool connected = saConnected(p);
        c.signal(SIGCONT);
        detach(e, a);
        c.signal(SIGTERM);
        (void)c.wait(10000);

        Sink sink;
        std::vector<double> bus;
        bus.reserve(us.size());
        for (long i = 0; i < long(us.size()); ++i) {
            std::vector<uint8_t> msg = eventMessage(eventText(i));
            auto t0 = Clock::now();
            sink.send(msg.data(), msg.size());
            bus.push_back(seconds(Clock::now() - t0) * 1e6);
        }
        double p99 = percentile(us, 0.99), bp99 = percentile(bus, 0.99);
        bool met = connected && dropped > 0 && p99 < kTargetP99us;
        row("p99 append, consumer stopped (nonBlocking)", micros(p99), micros(bp99), p99 / bp99, "< 50 us", met);
        printf("  %zu appends from the stop on, %ld dropped and counted; median %.2f us (baseline %.2f us), max %.1f us\n",
               us.size(), dropped,
               percentile(us, 0.5), percentile(bus, 0.5), *std::max_element(us.begin(), us.end()));
        if (!met) status = 1;
    }

    // -------------------------------------------------------- handshake
    {
        satest::Child c;
        uint16_t port = startConsumer(c, e, {"--count", "--time", "120"});
        std::vector<Turn> turns = recordHandshake(e, port);
        std::vector<double> us;
        for (int i = 0; i < kHandshakes; ++i) us.push_back(handshakeUs(e, port));
        c.signal(SIGTERM);
        (void)c.wait(10000);
        std::vector<double> bus = plainExchanges(turns, kHandshakes);
        double med = percentile(us, 0.5), bmed = percentile(bus, 0.5);
        double p99 = percentile(us, 0.99), bp99 = percentile(bus, 0.99);
        bool met = med < kTargetHandshakeUs;
        row("median handshake (key step, configuration)", micros(med), micros(bmed), med / bmed, "< 1000 us", met);
        printf("%-44s %14s %14s %7.2f\n", "p99 handshake", micros(p99).c_str(), micros(bp99).c_str(), p99 / bp99);
        size_t messages = 0, bytes = 0;
        for (const Turn& t : turns) {
            messages += t.messages.size();
            bytes += t.bytes;
        }
        printf("  %d handshakes; each %zu messages, %zu bytes in %zu turns, one write per message\n", kHandshakes,
               messages, bytes, turns.size());
        if (!met) status = 1;
    }

    VX_DESTROY(&e.x->appExt.ext);
    sahost_shutdown(e.h);
    return status;
}
