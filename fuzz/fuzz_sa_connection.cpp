// A consumer's connection fed with fuzz bytes, from the key step
// (SA_FUZZ_FROM_KEY) or from the configuration (a socket-pair end). The
// bytes arrive in chunks of fuzzed sizes; the consumer handles each chunk
// as the listen thread would. A reference model of the protocol, written
// here from the wire's rules alone, predicts what the consumer sends back
// and which events it logs again (logger, level, file, line, text, the
// connection's constants); both must agree, whatever the chunking. The
// buffer's bounds hold after every activity, the connection always ends
// with the stream, and nothing of it stays allocated.
//
// Input: byte 0 flags (bit 0: sign the first 42-byte message with the key,
// bit 1: also give it the current time stamp, bit 2: both in the other
// byte order, bit 3: the key step's deadline passes once the first chunk
// is handled), byte 1 the seed of the chunk sizes, then the stream.
#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz_boot.h"
#include "fuzz_reach.h"
#include "fuzz_sa_wire.h"
#include "log4qor_standin.h"
#include "sa_consumer.h"

namespace {

using sawire::Bytes;
using sawire::header;
using sawire::rd16;
using sawire::rd32;
using sawire::rd64;

const char kKey[] = "fuzz-key";
const int32_t kMax = 1024;  // the consumer's maxMessageSize

// ------------------------------------------------------------ the model

struct Event {
    std::string logger, file, line, text, mdc;
    int level;
    bool checkLogger, checkText, prefixText, checkMdc;
};

struct Model {
    std::vector<Bytes> out;  // messages the consumer sends; empty body for id 7: id only
    std::vector<Event> events;
    bool sure = true;        // false: what follows cannot be predicted
    long loggers = 0;        // loggers the consumer reports to a cloning producer
};

Bytes message(uint16_t id, const Bytes& body) {
    Bytes b = header(id, int32_t(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Bytes digest(const uint8_t* data10) {
    unsigned char d[32];
    unsigned int dl = sizeof d;
    HMAC(EVP_sha256(), kKey, int(strlen(kKey)), data10, 10, d, &dl);
    return Bytes(d, d + 32);
}

bool printable(const uint8_t* p, size_t n, bool newline) {
    for (size_t i = 0; i < n; ++i)
        if (!((p[i] >= 0x20 && p[i] < 0x7f) || (newline && p[i] == '\n'))) return false;
    return true;
}

// What the consumer's logger of that name does: 0 no logger (the
// connection closes), 1 logs, 2 the logger is off.
int logger_of(const uint8_t* n, size_t len) {
    if (len == 0) return 1;
    if (n[0] == '.' || n[len - 1] == '.') return 0;
    for (size_t i = 0; i < len; ++i) {
        if (n[i] == 0) return 0;
        if (i && n[i] == '.' && n[i - 1] == '.') return 0;
    }
    std::string s(reinterpret_cast<const char*>(n), len);
    return s == "Logging" || s.rfind("Logging.", 0) == 0 ? 2 : 1;
}

struct Conn {
    enum { Key, Config, Connected } state;
    uint32_t caps = 0;
    std::string pid, c;  // constants received, UTF-8 as sent
    bool pidOk = true, cOk = true;  // values we can compare
};

// A constant value's body: 0 bad (closes), 1 taken.
int constant(Conn& k, const uint8_t* b, int32_t len) {
    const void* z = len > 0 ? memchr(b, 0, size_t(len)) : nullptr;
    if (!z) return 0;
    int32_t nameL = int32_t(static_cast<const uint8_t*>(z) - b);
    if (nameL > len - 2) return 0;
    std::string name(reinterpret_cast<const char*>(b), size_t(nameL));
    const uint8_t* v = b + nameL + 1;
    size_t vL = size_t(len - nameL - 2);
    bool ok = printable(v, vL, false) && !memchr(v, ';', vL);
    if (name == "Producer.Pid") {
        k.pid.assign(reinterpret_cast<const char*>(v), vL);
        k.pidOk = ok;
    } else if (name == "C") {
        k.c.assign(reinterpret_cast<const char*>(v), vL);
        k.cOk = ok;
    } else {
        return 0;
    }
    return 1;
}

// An event's body (whole or cut): 0 bad (closes), 1 logged, 2 not logged.
int event(Conn& k, const uint8_t* b, int32_t len, bool swap, bool cut, Event* ev) {
    if (len < 7) return 0;
    uint8_t fileL = b[2], lineL = b[3], level = b[6];
    uint16_t loggerL = rd16(b + 4, swap);
    if (int64_t(7) + fileL + lineL + loggerL > len) return 0;
    if (fileL < 1 || lineL < 1 || level < 1 || level > 8) return 0;
    const uint8_t* file = b + 7;
    const uint8_t* line = file + fileL;
    const uint8_t* lg = line + lineL;
    if (file[fileL - 1] != 0 || line[lineL - 1] != 0) return 0;
    int l = logger_of(lg, loggerL);
    if (l == 0) return 0;
    if (l == 2 || level == 8) return 2;
    const uint8_t* text = lg + loggerL;
    size_t textL = size_t(len) - 7 - fileL - lineL - loggerL;
    ev->level = level;
    ev->logger.assign(reinterpret_cast<const char*>(lg), loggerL);
    ev->checkLogger = printable(lg, loggerL, false);
    ev->file = std::string(reinterpret_cast<const char*>(file)).substr(0, 511);
    ev->line = std::string(reinterpret_cast<const char*>(line)).substr(0, 31);
    ev->text.assign(reinterpret_cast<const char*>(text), textL);
    ev->checkText = printable(text, textL, true);
    ev->prefixText = cut;
    if (!cut && !ev->text.empty() && ev->text.back() == '\n') ev->text.pop_back();
    ev->mdc = "Producer.Pid=" + k.pid + ";C=" + k.c;
    ev->checkMdc = k.pidOk && k.cOk;
    return 1;
}

// The consumer's configuration, as it answers a producer's id 4.
void configuration(const Conn& k, Model& m) {
    Bytes cap4;
    uint16_t four = 4;
    cap4.resize(6);
    memcpy(&cap4[0], &four, 2);
    memcpy(&cap4[2], &kMax, 4);
    m.out.push_back(message(3, cap4));
    m.out.push_back(header(4, 0));
    if (k.caps & 1)
        for (long i = 0; i < m.loggers; ++i) m.out.push_back(header(7, -1));  // id only
    if (k.caps & 2) {
        static const char c[] = "C\0%m";
        static const char pid[] = "Producer.Pid\0%S{pid}";
        m.out.push_back(message(5, Bytes(c, c + sizeof c)));
        m.out.push_back(message(5, Bytes(pid, pid + sizeof pid)));
    }
    m.out.push_back(header(8, 0));
}

// expireAt: the bytes received when the key step's deadline passed (a
// connection still in the key step is closed then); SIZE_MAX: never.
void model(const Bytes& s, bool fromKey, size_t expireAt, Model& m) {
    Conn k;
    k.state = fromKey ? Conn::Key : Conn::Config;
    size_t at = 0;
    while (m.sure) {
        if (s.size() - at < 8) return;  // ends within a header: closed
        uint16_t eye;
        memcpy(&eye, &s[at], 2);
        if (eye != 0x5341 && eye != 0x4153) return;
        bool swap = eye == 0x4153;
        uint16_t id = rd16(&s[at + 2], swap);
        int32_t len = int32_t(rd32(&s[at + 4], swap));
        if (len < 0) return;
        if (k.state == Conn::Key && len != 42) return;
        if (k.state == Conn::Config && len > 8192) return;
        at += 8;
        size_t avail = s.size() - at;
        const uint8_t* b = &s[at];
        if (k.state == Conn::Connected && len > kMax) {
            // cut to the buffer: at least kMax bytes, fewer than len
            if (avail < size_t(kMax)) return;
            if (avail < size_t(len)) {
                if (id == 9 || id == 5) m.sure = false;
                return;  // the stream ends inside the rest
            }
            at += size_t(len);
            if (id < 1 || id > 10) continue;
            Event lo{}, hi{};
            Conn k2 = k;
            int a = id == 9 ? event(k, b, kMax, swap, true, &lo) : id == 5 ? constant(k, b, kMax) : 0;
            int z = id == 9 ? event(k2, b, len - 1, swap, true, &hi) : id == 5 ? constant(k2, b, len - 1) : 0;
            if (a != z || (id == 5 && (k.pid != k2.pid || k.c != k2.c))) {
                m.sure = false;
                return;
            }
            if (a == 0) return;
            if (a == 1 && id == 9) {
                // the longest text a cut can give; what arrives is a prefix of it
                Event full{};
                Conn k3 = k;
                event(k3, b, len, swap, true, &full);
                m.events.push_back(full);
            }
            continue;
        }
        if (avail < size_t(len)) return;  // ends within the body
        at += size_t(len);
        if (k.state == Conn::Key && at > expireAt) return;  // whole only after the deadline
        if (id < 1 || id > 10) continue;  // skipped
        switch (k.state) {
            case Conn::Key: {
                bool sw = swap;
                uint64_t ts = rd64(b, sw);
                Bytes d = digest(b);
                if (memcmp(d.data(), b + 10, 32) != 0) return;
                if (ts > uint64_t(INT64_MAX)) return;  // before subtracting: no signed overflow
                int64_t diff = int64_t(ts) - int64_t(time(nullptr));
                if (diff < 0) diff = -diff;
                if (diff > 301) return;
                if (diff >= 299) {
                    m.sure = false;
                    return;
                }
                m.out.push_back(header(2, 0));
                k.state = Conn::Config;
                break;
            }
            case Conn::Config:
                if (id == 3) {
                    if (len < 2) return;
                    uint16_t req = rd16(b, swap), num = uint16_t(req & 0x7fff);
                    if (num >= 1 && num <= 6) {
                        if (num <= 3) k.caps |= 1u << (num - 1);
                    } else if (req & 0x8000) {
                        return;
                    }
                } else if (id == 4) {
                    configuration(k, m);
                } else if (id == 5) {
                    if (!constant(k, b, len)) return;
                } else if (id == 8) {
                    k.state = Conn::Connected;
                } else {
                    return;
                }
                break;
            case Conn::Connected:
                if (id == 5) {
                    if (!constant(k, b, len)) return;
                } else if (id == 9) {
                    Event e{};
                    int r = event(k, b, len, swap, false, &e);
                    if (r == 0) return;
                    if (r == 1) m.events.push_back(e);
                } else {
                    return;
                }
                break;
        }
    }
}

// ----------------------------------------------------------- the driver

struct Fixture {
    VXHndlp h = nullptr;
    SocketAppenderExtP* ext = nullptr;
    SocketAppender* sa = nullptr;
    log4qortest_api ctl{};
    long loggers = 0;
};

Fixture* setup() {
    static Fixture f;
    static bool done = false;
    if (done) return f.h ? &f : nullptr;
    done = true;
    VXHndlp h = fuzz_boot();
    if (!h) return nullptr;
    void* l4q = dlopen(VX_FUZZ_LIB_DIR "/log4qor.so", RTLD_NOW | RTLD_NOLOAD);
    if (!l4q || log4qortest_bind(l4q, &f.ctl) != 0) return nullptr;
    f.ext = reinterpret_cast<SocketAppenderExtP*>(vx4asock(h, nullptr));
    if (!f.ext) return nullptr;
    Log4Qorp fw = h->log4qor;
    static const VXChar kName[] = {'f', 'u', 'z', 'z'};
    Log4QorAppenderp a = f.ext->pub.appExt.Create(&f.ext->pub.appExt, kName, 4);
    if (!a) return nullptr;
    f.sa = reinterpret_cast<SocketAppender*>(a);
    auto opt = [a](const char* n, const char* v) {
        std::vector<VXChar> nn(n, n + strlen(n)), vv(v, v + strlen(v));
        return a->appSvcs->SetOption(a, nn.data(), VXStrSize(nn.size()), vv.data(), VXStrSize(vv.size()));
    };
    if (opt("runMode", "consumer") || opt("host", "127.0.0.1") || opt("port", "0") || opt("maxMessageSize", "1024"))
        return nullptr;
    f.sa->utf8Key = reinterpret_cast<UTF8Str>(strdup(kKey));
    f.sa->utf8KeyL = strlen(kKey);
    static const char32_t kPid[] = U"Producer.Pid", kPidP[] = U"%S{pid}", kC[] = U"C", kCP[] = U"%m";
    if (vx4asockAppenderAddConstant(f.sa, VX_FALSE, (VXChar*)kPid, 12, (VXChar*)kPidP, 7, nullptr, 0, nullptr, 0,
                                    nullptr, 0, nullptr, 0) ||
        vx4asockAppenderAddConstant(f.sa, VX_FALSE, (VXChar*)kC, 1, (VXChar*)kCP, 2, nullptr, 0, nullptr, 0, nullptr,
                                    0, nullptr, 0))
        return nullptr;
    if (ConsumerPrepare(f.sa) != VX_OK) return nullptr;
    // the consumer's own records off; producers' events to one recorder
    static const VXChar kLogging[] = {'L', 'o', 'g', 'g', 'i', 'n', 'g'};
    Loggerp logging = fw->GetLogger(fw, kLogging, 7);
    Loggerp root = fw->GetRootLogger(fw);
    if (!logging || logging->logSvcs->SetLevel(logging, LL_Off) || root->logSvcs->SetLevel(root, LL_AllOn)) return nullptr;
    static const VXChar kRec[] = {'R', 'e', 'c', 'o', 'r', 'd', 'i', 'n', 'g', 'A', 'p', 'p', 'e', 'n', 'd', 'e', 'r'};
    static const VXChar kFz[] = {'F', 'Z'};
    Log4QorAppenderp r = fw->CreateAppender(fw, kRec, 17, kFz, 2);
    static const VXChar kMdc[] = {'m', 'd', 'c'};
    static const char32_t kKeys[] = U"Producer.Pid,C";
    if (!r || r->appSvcs->SetOption(r, kMdc, 3, reinterpret_cast<const VXChar*>(kKeys), 14) || root->logSvcs->AddAppender(root, r)) return nullptr;
    VX_DESTROY(r);
    // the loggers a cloning producer is told of: those with a level
    VXTrackh t = fw->GetCurrentLoggers(fw);
    for (VX_RESDEF_S* e = t ? t->next(t, 0, nullptr, nullptr) : nullptr; e; e = t->next(t, 0, nullptr, e)) {
        LoggerLevel l = static_cast<Loggerp>(e->resource)->level;
        f.loggers += l >= LL_AllOn && l <= LL_Off;
    }
    if (t) VX_DESTROY(t);
    f.h = h;
    return &f;
}

bool tracked(SAConsumer* c, VXSocketh s) { return c->producers->findName(c->producers, 0, nullptr, &s, sizeof s); }

void drain(int fd, Bytes& out) {
    uint8_t buf[4096];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) return;
        out.insert(out.end(), buf, buf + n);
    }
}

// The messages of what the consumer sent; ids of loggers only.
std::vector<Bytes> split(const Bytes& out) {
    std::vector<Bytes> m;
    size_t at = 0;
    while (out.size() - at >= 8) {
        uint16_t id;
        int32_t len;
        memcpy(&id, &out[at + 2], 2);
        memcpy(&len, &out[at + 4], 4);
        FUZZ_CHECK(len >= 0 && out.size() - at - 8 >= size_t(len));
        m.push_back(id == 7 ? header(7, -1) : Bytes(out.begin() + long(at), out.begin() + long(at + 8 + size_t(len))));
        at += 8 + size_t(len);
    }
    FUZZ_CHECK(at == out.size());
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fixture* f = setup();
    if (!f) abort();
    if (size < 2) return 0;
    uint8_t flags = data[0];
    uint32_t seed = data[1] * 2654435761u + 1;
    Bytes s(data + 2, data + size);
#ifdef SA_FUZZ_FROM_KEY
    const bool fromKey = true;
    // a signed first message, so that the fuzzer gets past the key
    if ((flags & 1) && s.size() >= 50) {
        bool swap = (flags & 4) != 0;
        uint16_t eye = 0x5341, id = 1;
        int32_t len = 42;
        if (swap) {
            eye = 0x4153;
            id = 0x0100;
            len = int32_t(__builtin_bswap32(42));
        }
        memcpy(&s[0], &eye, 2);
        memcpy(&s[2], &id, 2);
        memcpy(&s[4], &len, 4);
        if (flags & 2) {
            uint64_t ts = uint64_t(time(nullptr));
            if (swap) ts = __builtin_bswap64(ts);
            memcpy(&s[8], &ts, 8);
        }
        Bytes d = digest(&s[8]);
        memcpy(&s[18], d.data(), 32);
    }
#else
    const bool fromKey = false;
#endif
    SAConsumer* c = saConsumer(f->sa);
    VXITCPh tcp = f->ext->vxstcp;
    f->ctl.reset();
    int fds[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
    int big = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    VXSocketh sock = tcp->tcpSocketFromHandle(tcp, uintptr_t(fds[0]), nullptr, nullptr, "fuzz end");
    FUZZ_CHECK(sock);
    VX_POOL_INFO_S before{}, after{};
    f->sa->skeleton.pool->poolInfo(f->sa->skeleton.pool, &before);
    SACProducer* cp = ConsumerCreateConnectedProducer(c, fromKey ? VX_TRUE : VX_FALSE, sock, nullptr);
    FUZZ_CHECK(cp);
    Log4QorDCp dc = &cp->fakeDC.dc;

    // chunks, each handled as a select activity would be
    Bytes out;
    size_t at = 0, expireAt = SIZE_MAX;
    bool ended = false;
    long activities = 0;
    while (tracked(c, sock)) {
        if (at < s.size()) {
            seed = seed * 1103515245u + 12345u;
            size_t n = 1 + (seed >> 16) % 97;
            if (n > s.size() - at) n = s.size() - at;
            FUZZ_CHECK(send(fds[1], &s[at], n, MSG_NOSIGNAL) == ssize_t(n));
            at += n;
        } else if (!ended) {
            shutdown(fds[1], SHUT_WR);
            ended = true;
        }
        // as a select would report it: while the socket or the buffer
        // holds something
        int pending = 0;
        do {
            ConnectedProducerActivity(cp, TCP_ACT_READ);
            FUZZ_CHECK(++activities < 100000);
            drain(fds[1], out);
            if (!tracked(c, sock)) break;
            SocketAppenderMessageBuffer* b = &cp->messageBuffer;
            FUZZ_CHECK(b->dataC >= 0 && b->dataC <= b->dataL && b->dataL <= b->dataA);
            FUZZ_CHECK(b->dataA <= 8192 + 1024 + 8);
            pending = 0;
            ioctl(fds[0], FIONREAD, &pending);
        } while (pending > 0 || vx4asockIOCheckMore(f->sa, nullptr, &cp->messageBuffer));
        if ((flags & 8) && expireAt == SIZE_MAX && tracked(c, sock)) {
            // as the listen thread's sweep once the deadline has passed
            expireAt = at;
            (void)ConsumerExpireKeySteps(c, cp->keyDeadline);
        }
        if (ended && tracked(c, sock)) {
            // the stream's end ends the connection
            ConnectedProducerActivity(cp, TCP_ACT_READ);
            FUZZ_CHECK(!tracked(c, sock));
        }
    }
    drain(fds[1], out);
    close(fds[1]);
    f->sa->skeleton.pool->poolInfo(f->sa->skeleton.pool, &after);
    FUZZ_CHECK(after.total_size == before.total_size);

    Model m;
    m.loggers = f->loggers;
    model(s, fromKey, expireAt, m);
    std::vector<Bytes> got = split(out);
    size_t want = m.out.size();
    if (m.sure)
        FUZZ_CHECK(got.size() == want);
    else
        FUZZ_CHECK(got.size() >= want);
    for (size_t i = 0; i < want; ++i) FUZZ_CHECK(got[i] == m.out[i]);

    std::vector<log4qortest_event> ev;
    long n = f->ctl.event_count("FZ");
    for (long i = 0; i < n; ++i) {
        log4qortest_event e;
        FUZZ_CHECK(f->ctl.event_get("FZ", i, &e) == 0);
        if (e.dc == dc) ev.push_back(e);
    }
    if (m.sure)
        FUZZ_CHECK(ev.size() == m.events.size());
    else
        FUZZ_CHECK(ev.size() >= m.events.size());
    for (size_t i = 0; i < m.events.size(); ++i) {
        const Event& x = m.events[i];
        const log4qortest_event& e = ev[i];
        FUZZ_CHECK(e.level == x.level);
        FUZZ_CHECK(x.file == e.file && x.line == e.line);
        if (x.checkLogger) FUZZ_CHECK(x.logger.substr(0, 255) == e.logger);
        if (x.checkText) {
            std::string t = e.text;
            if (x.prefixText)
                FUZZ_CHECK(x.text.compare(0, t.size(), t) == 0);
            else
                FUZZ_CHECK(t == x.text.substr(0, 2047));
        }
        if (x.checkMdc) FUZZ_CHECK(x.mdc == e.mdc);
        FUZZ_REACHED();  // an event logged again, compared
    }
    return 0;
}
