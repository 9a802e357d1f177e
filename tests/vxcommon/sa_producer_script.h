// A scripted producer for tests of the consumer: the wire-script peer with
// the producer's side of the protocol written out (authentication with a
// digest computed here with OpenSSL, capabilities, the configuration
// exchange, events), in either byte order.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <time.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wire_script.h"

namespace satest {

using wiretest::Builder;
using wiretest::Bytes;
using wiretest::Peer;
using wiretest::Received;

inline Bytes hmacSha256(const std::string& key, const uint8_t* data, size_t n) {
    unsigned char out[32];
    unsigned int outL = sizeof out;
    HMAC(EVP_sha256(), key.data(), int(key.size()), data, n, out, &outL);
    return Bytes(out, out + outL);
}

// The whole seconds of the kernel's GMT date-time (the stand-in's clock).
inline uint64_t nowSeconds() { return uint64_t(time(nullptr)); }

// Message 1: time stamp and port in the builder's byte order, the digest
// over those 10 bytes as written.
inline Bytes authentication(const Builder& b, const std::string& key, uint64_t ts, uint16_t port) {
    Bytes body;
    b.u64(body, ts);
    b.u16(body, port);
    Bytes d = hmacSha256(key, body.data(), 10);
    body.insert(body.end(), d.begin(), d.end());
    return b.message(wiretest::kAuthentication, body);
}

// How the other end of a connection went away within ms: 0 it did not,
// 1 it closed (end of data), 2 it reset the connection. Data still
// arriving is read and dropped.
enum { kOpen = 0, kClosed = 1, kReset = 2 };
inline int endOf(Peer& p, int ms = 5000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                           .count());
        if (left <= 0) return kOpen;
        pollfd q{p.fd(), POLLIN, 0};
        int r = poll(&q, 1, left);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return kOpen;
        uint8_t buf[4096];
        ssize_t k = ::recv(p.fd(), buf, sizeof buf, 0);
        if (k == 0) return kClosed;
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return errno == ECONNRESET ? kReset : kClosed;
    }
}

struct ScriptedProducer {
    Peer peer;
    Builder b;
    std::vector<Received> config;  // what the consumer sent up to its id 8

    explicit ScriptedProducer(bool swapped = false) : b(swapped) {}

    // Small messages go out at once, as a producer's events do.
    bool connect(uint16_t port) {
        peer = wiretest::connectLoopback(port);
        int one = 1;
        if (peer.fd() >= 0) setsockopt(peer.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return peer.fd() >= 0;
    }
    // Sends the authentication; true when the key was accepted (id 2).
    bool authenticate(const std::string& key, uint16_t port, uint64_t ts = nowSeconds()) {
        return sendKey(authentication(b, key, ts, port));
    }
    // Sends a key message as it is; true when the consumer accepted it
    // (an empty id 2 within ms).
    bool sendKey(const Bytes& message, int ms = 5000) {
        if (!peer.write(message)) return false;
        Received m;
        if (!peer.readMessage(m, ms) || m.id != wiretest::kKeyAccepted) return false;
        // checked here too: a caller that expects a refusal would take an
        // id 2 with a body for one
        EXPECT_EQ(m.length, 0) << "a key-accepted message has no body";
        return m.length == 0;
    }
    // Capabilities (constants, [cloneConfig], logger ID), id 4, then the
    // consumer's messages up to its id 8 into `config`.
    bool handshake(bool clone = false, bool constants = true) {
        Bytes out;
        auto add = [&out](const Bytes& m) { out.insert(out.end(), m.begin(), m.end()); };
        if (constants) add(b.capability(2));
        if (clone) add(b.capability(0x8001));
        add(b.capability(3));
        add(b.empty(wiretest::kHandshakeComplete));
        if (!peer.write(out)) return false;
        config.clear();
        for (;;) {
            Received m;
            if (!peer.readMessage(m, 5000)) return false;
            config.push_back(m);
            if (m.id == wiretest::kConfigComplete) return true;
        }
    }
    // Answers constants (name, value) and ends the configuration.
    bool finish(const std::vector<std::pair<std::string, std::string>>& answers = {}) {
        Bytes out;
        for (const auto& a : answers) {
            Bytes m = b.constantValue(a.first, a.second);
            out.insert(out.end(), m.begin(), m.end());
        }
        Bytes end = b.empty(wiretest::kConfigComplete);
        out.insert(out.end(), end.begin(), end.end());
        return peer.write(out);
    }
    // Connected and configured in one go.
    bool start(uint16_t port, const std::string& key = "k3y",
               const std::vector<std::pair<std::string, std::string>>& answers = {}) {
        return connect(port) && authenticate(key, port) && handshake() && finish(answers);
    }
    bool event(uint8_t level, const std::string& logger, const std::string& text, const std::string& file = "p.c",
               const std::string& line = "12", int16_t lost = 0) {
        return peer.write(b.event(lost, level, file, line, logger, text));
    }
};

}  // namespace satest
