// A producer's activation fed with fuzz bytes as its consumer's side of an
// inherited connection: the capabilities, then the configuration
// (constants, layout documents, logger levels) up to its end. A reference
// model, written here from the wire's rules alone, predicts the status of
// the activation, what the producer sends back (its capabilities, the
// values of the constants it can answer, the echo of the end), the
// settings the capabilities leave, the loggers' levels, the names left
// pending and, once connected, the message one event becomes. Where the
// model cannot tell (a pattern or document it does not read, a name that
// is not plain ASCII), it stops there and only what it predicted before is
// compared.
//
// Input: byte 0 flags (bit 0: the producer asks for the consumer's
// configuration; bit 1: each layout body becomes a document whose pattern
// is its letters, digits and blanks followed by "%m"; bit 2: the end of
// the configuration (id 8) follows the stream, so that a stream whose
// messages all hold completes the activation), then the stream.
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_boot.h"
#include "fuzz_reach.h"
#include "fuzz_sa_wire.h"
#include "sa_producer.h"

namespace {

using sawire::Bytes;
using sawire::header;
using sawire::rd16;
using sawire::rd32;

const int32_t kAccept = 1 << 20;       // the longest body a read accepts
const int32_t kRoom = 8192 - 9;        // room of a constant's answer
const char kRuntimeName[] = "RT";      // a runtime constant set once
const char kRuntimeValue[] = "rtv";
const char kProducerLogger[] = "Logging.Appender.Socket.Producer";
const char kLayoutHead[] = "<layout><param name=\"ConversionPattern\" value=\"";
const char kLayoutTail[] = "%m\"/></layout>";

// ------------------------------------------------------------ the model

enum Status : uint32_t { kOk = 0, kInvalid = 0x803fc003u, kEof = 0x803fc064u, kNoMem = 0x803fc002u };

struct Model {
    Bytes out;                           // what the producer sends, in order
    bool sure = true;                    // false: nothing after `out` is predicted
    uint32_t status = kOk;
    int32_t maxMessageSize = 8192;
    bool nonBlocking = false;
    int threshold = 0;
    bool layoutKnown = true;             // the layout in use is predicted
    std::string layoutPrefix;            // ... the text before the message
    bool hasLayout = false;
    std::vector<std::string> pending;    // newest first
    std::map<std::string, int> levels;   // loggers whose level was set ("" the root)
};

void add(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }

void capability(Bytes& out, uint16_t word) {
    add(out, header(3, 2));
    out.push_back(uint8_t(word & 0xff));
    out.push_back(uint8_t(word >> 8));
}

bool plain(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] < 0x20 || p[i] > 0x7e) return false;
    return true;
}

// The first line a pattern formats to for the dummy event (an empty
// message): false when the model does not read the pattern. An empty
// pattern is the message itself.
bool evaluate(const uint8_t* p, size_t n, std::string* value) {
    std::string v;
    if (!plain(p, n)) return false;
    for (size_t i = 0; i < n;) {
        char c = char(p[i++]);
        if (c != '%') {
            v += c;
            continue;
        }
        if (i >= n) return false;
        char d = char(p[i++]);
        if (d == '%') {
            v += '%';
        } else if (d == 'm') {
        } else if (d == 'n') {
            break;  // the first line ends here
        } else if (d == 'c') {
            v += kProducerLogger;
        } else if (d == 'S' && n - i >= 5 && memcmp(p + i, "{pid}", 5) == 0) {
            v += std::to_string(long(getpid()));
            i += 5;
        } else {
            return false;
        }
    }
    *value = v;
    return true;
}

// A logger name the framework makes a logger of; -1 when the model does not
// read it.
int loggerName(const uint8_t* p, size_t n) {
    if (!plain(p, n)) return -1;
    if (n == 0) return 1;
    if (p[0] == '.' || p[n - 1] == '.') return 0;
    for (size_t i = 1; i < n; ++i)
        if (p[i] == '.' && p[i - 1] == '.') return 0;
    return 1;
}

// The pattern's prefix of a templated layout document, or false.
bool templated(const uint8_t* b, size_t n, std::string* prefix) {
    size_t h = sizeof kLayoutHead - 1, t = sizeof kLayoutTail - 1;
    if (n < h + t || memcmp(b, kLayoutHead, h) != 0 || memcmp(b + n - t, kLayoutTail, t) != 0) return false;
    for (size_t i = h; i < n - t; ++i)
        if (!isalnum(b[i]) && b[i] != ' ') return false;
    prefix->assign(reinterpret_cast<const char*>(b + h), n - h - t);
    return true;
}

// A constant's definition: false when malformed.
bool constant(Model& m, const uint8_t* b, int32_t len) {
    const uint8_t* z1 = len > 0 ? static_cast<const uint8_t*>(memchr(b, 0, size_t(len))) : nullptr;
    if (!z1) return false;
    size_t nameL = size_t(z1 - b);
    const uint8_t* pat = z1 + 1;
    const uint8_t* z2 = static_cast<const uint8_t*>(memchr(pat, 0, size_t(len) - nameL - 1));
    if (!z2) return false;
    size_t patL = size_t(z2 - pat);
    const uint8_t* def = z2 + 1;
    size_t defL = size_t(len) - nameL - patL - 2;
    std::string name(reinterpret_cast<const char*>(b), nameL), value;
    if (nameL >= size_t(kRoom)) return true;  // nothing sent, nothing pending
    size_t room = size_t(kRoom) - nameL;
    if (name == kRuntimeName) {
        value = kRuntimeValue;
    } else {
        if (!evaluate(pat, patL, &value)) {
            m.sure = false;
            return true;
        }
        if (value.empty()) {
            m.pending.insert(m.pending.begin(), name);
            if (defL == 0) return true;
            if (!evaluate(def, defL, &value)) {
                m.sure = false;
                return true;
            }
            if (value.empty()) return true;
        }
        if (value.size() + 2 >= room) return true;
    }
    Bytes body(b, b + nameL + 1);
    body.insert(body.end(), value.begin(), value.end());
    body.push_back(0);
    add(m.out, header(5, int32_t(body.size())));
    add(m.out, body);
    return true;
}

void model(const Bytes& s, bool clone, Model& m) {
    capability(m.out, 2);
    if (clone) capability(m.out, 0x8001);
    capability(m.out, 3);
    add(m.out, header(4, 0));
    bool config = false;
    size_t at = 0;
    while (m.sure) {
        if (s.size() - at < 8) {
            m.status = kEof;
            return;
        }
        uint16_t eye;
        memcpy(&eye, &s[at], 2);
        if (eye != 0x5341 && eye != 0x4153) {
            m.status = kInvalid;
            return;
        }
        bool swap = eye == 0x4153;
        uint16_t id = rd16(&s[at + 2], swap);
        int32_t len = int32_t(rd32(&s[at + 4], swap));
        if (len < 0 || len > kAccept) {
            m.status = kInvalid;
            return;
        }
        at += 8;
        if (s.size() - at < size_t(len)) {
            m.status = kEof;
            return;
        }
        const uint8_t* b = &s[at];
        at += size_t(len);
        if (id < 1 || id > 10) continue;  // skipped
        if (!config) {
            if (id == 4) {
                config = true;
                continue;
            }
            if (id != 3 || len < 2) {
                m.status = kInvalid;
                return;
            }
            uint16_t word = rd16(b, swap), number = uint16_t(word & 0x7fff);
            if (number == 4) {
                if (len < 6) {
                    m.status = kInvalid;
                    return;
                }
                m.maxMessageSize = int32_t(rd32(b + 2, swap));
            } else if (number == 5) {
                m.nonBlocking = true;
            } else if (number == 6) {
                if (len < 3 || b[2] > 8) {
                    m.status = kInvalid;
                    return;
                }
                m.threshold = b[2];
            } else if ((number >= 1 && number <= 3) || (word & 0x8000)) {
                m.status = kInvalid;
                return;
            }
            continue;
        }
        switch (id) {
            case 5:
                if (!constant(m, b, len)) {
                    m.status = kInvalid;
                    return;
                }
                break;
            case 6: {
                std::string prefix;
                if (!templated(b, size_t(len), &prefix)) {
                    m.sure = false;
                    return;
                }
                m.hasLayout = true;
                m.layoutPrefix = prefix;
                break;
            }
            case 7: {
                if (len < 1 || b[0] < 1 || b[0] > 8) {
                    m.status = kInvalid;
                    return;
                }
                int named = loggerName(b + 1, size_t(len) - 1);
                if (named < 0) {
                    m.sure = false;
                    return;
                }
                if (named == 0) {
                    m.status = kNoMem;
                    return;
                }
                m.levels[std::string(reinterpret_cast<const char*>(b + 1), size_t(len) - 1)] = b[0];
                break;
            }
            case 8:
                add(m.out, header(8, 0));
                return;
            default:
                m.status = kInvalid;
                return;
        }
    }
}

// The stream with each layout body turned into a templated document.
Bytes rewriteLayouts(const Bytes& s) {
    Bytes out;
    size_t at = 0;
    while (s.size() - at >= 8) {
        uint16_t eye, id;
        int32_t len;
        memcpy(&eye, &s[at], 2);
        memcpy(&id, &s[at + 2], 2);
        memcpy(&len, &s[at + 4], 4);
        if (eye != 0x5341 || len < 0 || s.size() - at - 8 < size_t(len)) break;
        if (id != 6) {
            out.insert(out.end(), s.begin() + long(at), s.begin() + long(at + 8 + size_t(len)));
        } else {
            std::string doc = kLayoutHead;
            for (int32_t i = 0; i < len; ++i) {
                char c = char(s[at + 8 + size_t(i)]);
                if (isalnum(static_cast<unsigned char>(c)) || c == ' ') doc += c;
            }
            doc += kLayoutTail;
            add(out, header(6, int32_t(doc.size())));
            out.insert(out.end(), doc.begin(), doc.end());
        }
        at += 8 + size_t(len);
    }
    out.insert(out.end(), s.begin() + long(at), s.end());
    return out;
}

// ----------------------------------------------------------- the driver

struct Fixture {
    VXHndlp h = nullptr;
    SocketAppenderExtP* ext = nullptr;
    Loggerp root = nullptr, logging = nullptr, event = nullptr;
    LoggerLevel rootLevel = LL_Null;
};

Loggerp getLogger(Log4Qorp fw, const std::string& name) {
    std::vector<VXChar> n(name.begin(), name.end());
    return fw->GetLogger(fw, n.data(), VXStrSize(n.size()));
}

Fixture* setup() {
    static Fixture f;
    static bool done = false;
    if (done) return f.h ? &f : nullptr;
    done = true;
    VXHndlp h = fuzz_boot();
    if (!h) return nullptr;
    f.ext = reinterpret_cast<SocketAppenderExtP*>(vx4asock(h, nullptr));
    if (!f.ext) return nullptr;
    Log4Qorp fw = h->log4qor;
    f.root = fw->GetRootLogger(fw);
    f.logging = getLogger(fw, "Logging");
    f.event = getLogger(fw, "fz.event");
    if (!f.root || !f.logging || !f.event) return nullptr;
    f.rootLevel = f.root->level;
    std::vector<VXChar> rt(kRuntimeName, kRuntimeName + strlen(kRuntimeName));
    if (f.ext->pub.producerSetConstant(&f.ext->pub, rt.data(), VXStrSize(rt.size()), U_UTF8_CE, kRuntimeValue,
                                       strlen(kRuntimeValue), nullptr))
        return nullptr;
    vx4asocktest_activation_wait(2000);
    f.h = h;
    return &f;
}

VXZRenderedp render(Loggerp lg, const char32_t* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    VXZRenderedp r = lg->logSvcs->RenderV(lg, nullptr, reinterpret_cast<const VXChar*>(fmt), 0, ap);
    va_end(ap);
    return r;
}

VXStatus option(Log4QorAppenderp a, const char* n, const char* v) {
    std::vector<VXChar> nn(n, n + strlen(n)), vv(v, v + strlen(v));
    return a->appSvcs->SetOption(a, nn.data(), VXStrSize(nn.size()), vv.data(), VXStrSize(vv.size()));
}

// Collects what the producer sends while it activates, so that it never
// waits on a full socket.
struct Drain {
    int fd;
    std::mutex mu;
    Bytes got;
    std::atomic<bool> stop{false};
    std::thread t;
    explicit Drain(int d) : fd(d), t([this] { run(); }) {}
    void run() {
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5) > 0) take();
        }
    }
    void take() {
        uint8_t buf[4096];
        for (;;) {
            ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) return;
            std::lock_guard<std::mutex> g(mu);
            got.insert(got.end(), buf, buf + n);
        }
    }
    Bytes finish() {
        stop = true;
        t.join();
        take();
        return got;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fixture* f = setup();
    if (!f) abort();
    if (size < 1) return 0;
    bool clone = (data[0] & 1) != 0;
    Bytes s(data + 1, data + size);
    if (data[0] & 2) s = rewriteLayouts(s);
    if (data[0] & 4) {
        const Bytes end = header(8, 0);
        s.insert(s.end(), end.begin(), end.end());
    }
    Log4Qorp fw = f->h->log4qor;
    (void)f->logging->logSvcs->SetLevel(f->logging, LL_Off);

    int fds[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
    int big = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    // the whole stream waits for the producer, then its end
    size_t sent = 0;
    while (sent < s.size()) {
        ssize_t n = send(fds[1], s.data() + sent, s.size() - sent, MSG_NOSIGNAL);
        FUZZ_CHECK(n > 0);
        sent += size_t(n);
    }
    shutdown(fds[1], SHUT_WR);
    setenv("SOCKET_APPENDER_PRODUCER_SOCKET", std::to_string(fds[0]).c_str(), 1);

    static const VXChar kName[] = {'f', 'u', 'z', 'z'};
    Log4QorAppenderp a = f->ext->pub.appExt.Create(&f->ext->pub.appExt, kName, 4);
    FUZZ_CHECK(a);
    FUZZ_CHECK(option(a, "runMode", "producer") == VX_OK && option(a, "inherit", "true") == VX_OK &&
               option(a, "cloneConfig", clone ? "true" : "false") == VX_OK);
    Drain drain(fds[1]);
    VXStatus st = a->appSvcs->ActivateOptions(a);
    Bytes out = drain.finish();
    SAProducer* p = reinterpret_cast<SAProducer*>(a);

    Model m;
    model(s, clone, m);
    // what was predicted went out first, in order
    FUZZ_CHECK(out.size() >= m.out.size());
    FUZZ_CHECK(std::equal(m.out.begin(), m.out.end(), out.begin()));
    for (const auto& l : m.levels) {
        Loggerp lg = getLogger(fw, l.first);
        FUZZ_CHECK(lg && lg->level == LoggerLevel(l.second));
    }
    if (m.sure) {
        FUZZ_CHECK(out.size() == m.out.size());
        FUZZ_CHECK(uint32_t(st) == m.status);
        FUZZ_CHECK(saConnected(p) == (m.status == kOk));
        if (m.status == kOk) {
            FUZZ_CHECK(p->sockApp.maxMessageSize == m.maxMessageSize);
            FUZZ_CHECK(p->sockApp.nonBlocking == (m.nonBlocking ? VX_TRUE : VX_FALSE));
            FUZZ_CHECK(int(p->sockApp.skeleton.app.threshold) == m.threshold);
            std::vector<std::string> pending;
            for (SAProducerPending* k = p->pendings; k; k = k->next)
                pending.push_back(std::string(reinterpret_cast<char*>(k->utf8Name), k->utf8NameL));
            FUZZ_CHECK(pending == m.pending);

            // one event through the layout received, unless the threshold
            // is above its level
            (void)f->event->logSvcs->SetLevel(f->event, LL_AllOn);
            FUZZ_CHECK(f->event->logSvcs->AddAppender(f->event, a) == VX_OK);
            VXZRenderedp r = render(f->event, U"ev");
            FUZZ_CHECK(r);
            (void)f->event->logSvcs->LogEvent(f->event, LL_Fatal, 0, nullptr, nullptr, "1", "f.c", U_L_UCS4_CE, r,
                                              nullptr);
            FUZZ_CHECK(f->event->logSvcs->RemoveAppender(f->event, a) == VX_OK);
            Bytes ev;
            uint8_t buf[4096];
            ssize_t n;
            while ((n = recv(fds[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) ev.insert(ev.end(), buf, buf + n);
            if (m.threshold == LL_Off) {
                FUZZ_CHECK(ev.empty());
            } else {
                std::string text = (m.hasLayout ? m.layoutPrefix : std::string()) + "ev";
                Bytes body = {0, 0, 4, 2, 8, 0, uint8_t(LL_Fatal)};
                const char fixed[] = "f.c\0" "1\0" "fz.event";
                body.insert(body.end(), fixed, fixed + sizeof fixed - 1);
                body.insert(body.end(), text.begin(), text.end());
                Bytes want = header(9, int32_t(body.size()));
                add(want, body);
                FUZZ_CHECK(ev == want);
            }
            FUZZ_REACHED();  // a completed activation, compared
        }
    }

    VX_DESTROY(a);  // closes the producer's end
    close(fds[1]);
    unsetenv("SOCKET_APPENDER_PRODUCER_SOCKET");
    // levels the stream set are put back
    for (const auto& l : m.levels) {
        Loggerp lg = getLogger(fw, l.first);
        if (lg) (void)lg->logSvcs->SetLevel(lg, l.first.empty() ? f->rootLevel : LL_Null);
    }
    (void)f->root->logSvcs->SetLevel(f->root, f->rootLevel);
    return 0;
}
