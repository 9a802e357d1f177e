// The wire-script fixture: the scripted side of a producer-consumer
// connection, for tests of either side of the socket appender.
//
// Builder makes any message in either byte order (the header and every
// integer field of the body in the order chosen; texts as given), also
// malformed ones (any eye-catcher, any length field). Peer is the script's
// end of a connection, a plain descriptor: it writes byte runs whole or
// split at chosen offsets (with pauses in between, from a thread of its own
// when asked), reads exact byte counts and whole messages with a time
// limit, decodes what it read whatever the sender's byte order, and closes.
// Connections come from a socket pair or from loopback TCP on an ephemeral
// port. Nothing here uses the kernel: the side under test adopts its end
// through the socket extension (tcpSocketFromHandle) or connects to it.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace wiretest {

using Bytes = std::vector<uint8_t>;

inline Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline bool host_little() {
    const uint16_t one = 1;
    uint8_t b;
    memcpy(&b, &one, 1);
    return b == 1;
}

// Message ids (the wire protocol's).
enum : uint16_t {
    kAuthentication = 1, kKeyAccepted = 2, kCapability = 3, kHandshakeComplete = 4, kConstant = 5,
    kLayout = 6, kLogger = 7, kConfigComplete = 8, kLogEvent = 9, kReserved = 10
};

// Builds messages in one byte order: "native" is the host's (what a side
// of this machine writes), the other is what a sender of the other order
// writes.
class Builder {
public:
    explicit Builder(bool swapped = false) : swapped_(swapped) {}
    bool swapped() const { return swapped_; }

    void u16(Bytes& b, uint16_t v) const { put(b, &v, 2); }
    void u32(Bytes& b, uint32_t v) const { put(b, &v, 4); }
    void u64(Bytes& b, uint64_t v) const { put(b, &v, 8); }
    static void u8(Bytes& b, uint8_t v) { b.push_back(v); }
    static void text(Bytes& b, const std::string& s, bool zero = false) {
        b.insert(b.end(), s.begin(), s.end());
        if (zero) b.push_back(0);
    }

    // A header with any eye-catcher and length (as the sender writes them).
    Bytes header(uint16_t id, int32_t length, uint16_t eye = 0x5341) const {
        Bytes b;
        u16(b, eye);
        u16(b, id);
        u32(b, uint32_t(length));
        return b;
    }
    Bytes message(uint16_t id, const Bytes& body) const {
        Bytes b = header(id, int32_t(body.size()));
        b.insert(b.end(), body.begin(), body.end());
        return b;
    }

    Bytes authentication(uint64_t timeStamp, uint16_t port, const Bytes& digest) const {
        Bytes body;
        u64(body, timeStamp);
        u16(body, port);
        body.insert(body.end(), digest.begin(), digest.end());
        return message(kAuthentication, body);
    }
    Bytes capability(uint16_t capReq) const {
        Bytes body;
        u16(body, capReq);
        return message(kCapability, body);
    }
    Bytes capabilityInt(uint16_t capReq, int32_t value) const {
        Bytes body;
        u16(body, capReq);
        u32(body, uint32_t(value));
        return message(kCapability, body);
    }
    Bytes capabilityByte(uint16_t capReq, uint8_t value) const {
        Bytes body;
        u16(body, capReq);
        u8(body, value);
        return message(kCapability, body);
    }
    // consumer to producer: name 0 pattern 0 default (no 0; absent when empty)
    Bytes constantDef(const std::string& name, const std::string& pattern, const std::string& deflt) const {
        Bytes body;
        text(body, name, true);
        text(body, pattern, true);
        text(body, deflt);
        return message(kConstant, body);
    }
    // producer to consumer: name 0 value 0
    Bytes constantValue(const std::string& name, const std::string& value) const {
        Bytes body;
        text(body, name, true);
        text(body, value, true);
        return message(kConstant, body);
    }
    Bytes layout(const std::string& xml) const { return message(kLayout, bytes(xml)); }
    Bytes logger(uint8_t level, const std::string& name) const {
        Bytes body;
        u8(body, level);
        text(body, name);
        return message(kLogger, body);
    }
    // fileL and lineL count their zero bytes.
    Bytes event(int16_t lost, uint8_t level, const std::string& file, const std::string& line,
                const std::string& logger, const std::string& textLine) const {
        Bytes body;
        u16(body, uint16_t(lost));
        u8(body, uint8_t(file.size() + 1));
        u8(body, uint8_t(line.size() + 1));
        u16(body, uint16_t(logger.size()));
        u8(body, level);
        text(body, file, true);
        text(body, line, true);
        text(body, logger);
        text(body, textLine);
        return message(kLogEvent, body);
    }
    Bytes empty(uint16_t id) const { return header(id, 0); }

private:
    void put(Bytes& b, const void* v, size_t n) const {
        uint8_t tmp[8];
        memcpy(tmp, v, n);
        if (swapped_)
            for (size_t i = 0; i < n / 2; ++i) std::swap(tmp[i], tmp[n - 1 - i]);
        b.insert(b.end(), tmp, tmp + n);
    }
    bool swapped_;
};

// A message read by the script, in the reader's order.
struct Received {
    uint16_t eye = 0;
    uint16_t id = 0;
    int32_t length = 0;
    Bytes body;
    bool swapped() const { return eye == 0x4153; }
    // Integer fields of the body at an offset, reversed when the sender's
    // order differs.
    uint16_t u16(size_t at) const { return uint16_t(get(at, 2)); }
    uint32_t u32(size_t at) const { return uint32_t(get(at, 4)); }
    uint64_t u64(size_t at) const { return get(at, 8); }

private:
    uint64_t get(size_t at, size_t n) const {
        uint8_t tmp[8] = {};
        if (at + n > body.size()) return 0;
        memcpy(tmp, body.data() + at, n);
        if (swapped())
            for (size_t i = 0; i < n / 2; ++i) std::swap(tmp[i], tmp[n - 1 - i]);
        uint64_t v = 0;
        if (n == 2) { uint16_t x; memcpy(&x, tmp, 2); v = x; }
        if (n == 4) { uint32_t x; memcpy(&x, tmp, 4); v = x; }
        if (n == 8) memcpy(&v, tmp, 8);
        return v;
    }
};

// The script's end of a connection.
class Peer {
public:
    Peer() = default;
    explicit Peer(int fd) : fd_(fd) {}
    Peer(Peer&& o) noexcept : fd_(o.fd_), writer_(std::move(o.writer_)) { o.fd_ = -1; }
    Peer& operator=(Peer&& o) noexcept {
        if (this != &o) {
            close();
            fd_ = o.fd_;
            writer_ = std::move(o.writer_);
            o.fd_ = -1;
        }
        return *this;
    }
    ~Peer() { close(); }
    int fd() const { return fd_; }

    bool write(const Bytes& b) { return write(b.data(), b.size()); }
    bool write(const uint8_t* p, size_t n) {
        while (n) {
            ssize_t w = ::send(fd_, p, n, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            p += w;
            n -= size_t(w);
        }
        return true;
    }
    // Writes the bytes cut at the offsets, pausing pauseMs between pieces;
    // on a thread of its own when `background` (join with finish()).
    void writeSplit(const Bytes& b, std::vector<size_t> cuts, int pauseMs, bool background = false) {
        auto run = [this, b, cuts, pauseMs] {
            size_t from = 0;
            for (size_t i = 0; i <= cuts.size(); ++i) {
                size_t to = i < cuts.size() ? std::min(cuts[i], b.size()) : b.size();
                if (to > from) write(b.data() + from, to - from);
                from = std::max(from, to);
                if (i < cuts.size() && pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            }
        };
        finish();
        if (background)
            writer_ = std::thread(run);
        else
            run();
    }
    void finish() {
        if (writer_.joinable()) writer_.join();
    }

    // Exactly n bytes within ms; false on time-out or end of data.
    bool readExact(Bytes& out, size_t n, int ms = 5000) {
        out.resize(n);
        size_t got = 0;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got < n) {
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
            if (left <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            int r = poll(&p, 1, left);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            ssize_t k = ::recv(fd_, out.data() + got, n - got, 0);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return false;
            got += size_t(k);
        }
        return true;
    }
    // A whole message within ms (lengths up to maxBody).
    bool readMessage(Received& m, int ms = 5000, int32_t maxBody = 1 << 20) {
        Bytes h;
        if (!readExact(h, 8, ms)) return false;
        memcpy(&m.eye, h.data(), 2);
        memcpy(&m.id, h.data() + 2, 2);
        memcpy(&m.length, h.data() + 4, 4);
        if (m.eye == 0x4153) {
            m.id = uint16_t((m.id >> 8) | (m.id << 8));
            m.length = int32_t(__builtin_bswap32(uint32_t(m.length)));
        } else if (m.eye != 0x5341) {
            return false;
        }
        if (m.length < 0 || m.length > maxBody) return false;
        return readExact(m.body, size_t(m.length), ms);
    }
    // True when the other end closed (nothing more arrives) within ms.
    bool closedByPeer(int ms = 5000) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        uint8_t b;
        return ::recv(fd_, &b, 1, MSG_PEEK) == 0;
    }
    void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }
    void close() {
        finish();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Hands the descriptor over (to the side under test).
    int release() {
        finish();
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
    std::thread writer_;
};

// A connected pair: `script` for the script, `other` (a descriptor) for the
// side under test to adopt.
struct Pair {
    Peer script;
    int other = -1;
    Pair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            script = Peer(fds[0]);
            other = fds[1];
        }
    }
    ~Pair() {
        if (other >= 0) ::close(other);
    }
    int take() {
        int fd = other;
        other = -1;
        return fd;
    }
};

// A listener on 127.0.0.1, ephemeral port.
class Listener {
public:
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
            return;
        }
        port_ = ntohs(a.sin_port);
    }
    ~Listener() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    uint16_t port() const { return port_; }
    // A connection within ms, or an empty Peer.
    Peer accept(int ms = 5000) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return Peer();
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        return Peer(c);
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// The script connecting to a port of 127.0.0.1.
inline Peer connectLoopback(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        fd = -1;
    }
    return Peer(fd);
}

}  // namespace wiretest
