// A scripted consumer for tests of the producer: the wire-script peer with
// the consumer's side of the protocol written out (key acceptance checked
// against OpenSSL's HMAC, capabilities, configuration, events), in either
// byte order. The producer under test activates on a thread of its own
// while the script answers.
#pragma once

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "sa_producer_script.h"

namespace satest {

// One log event as the script read it.
struct WireEvent {
    int16_t lost = 0;
    uint8_t fileL = 0, lineL = 0, level = 0;
    uint16_t loggerL = 0;
    std::string file, line, logger, text;
};

inline bool decodeEvent(const Received& m, WireEvent* e) {
    if (m.id != wiretest::kLogEvent || m.body.size() < 7) return false;
    e->lost = int16_t(m.u16(0));
    e->fileL = m.body[2];
    e->lineL = m.body[3];
    e->loggerL = m.u16(4);
    e->level = m.body[6];
    size_t at = 7;
    if (at + e->fileL + e->lineL + e->loggerL > m.body.size() || e->fileL < 1 || e->lineL < 1) return false;
    const char* b = reinterpret_cast<const char*>(m.body.data());
    e->file.assign(b + at, e->fileL - 1);
    at += e->fileL;
    e->line.assign(b + at, e->lineL - 1);
    at += e->lineL;
    e->logger.assign(b + at, e->loggerL);
    at += e->loggerL;
    e->text.assign(b + at, m.body.size() - at);
    return true;
}

// What the producer said in its handshake.
struct Handshake {
    Received auth;                     // its id 1 (empty when it inherited)
    std::vector<uint16_t> caps;        // capability words, in order
    std::vector<Received> answers;     // what it sent during the configuration
    bool echoed = false;               // its id 8 came back
};

struct ScriptedConsumer {
    wiretest::Listener listener;
    Peer peer;
    Builder b;
    std::string key = "k3y";

    explicit ScriptedConsumer(bool swapped = false) : b(swapped) {}

    uint16_t port() const { return listener.port(); }

    // Whether the digest of an authentication is the key's over its first
    // 10 bytes as written.
    bool digestMatches(const Received& m) const {
        if (m.body.size() != 42) return false;
        Bytes d = hmacSha256(key, m.body.data(), 10);
        return std::equal(d.begin(), d.end(), m.body.begin() + 10);
    }

    // Plays the consumer: takes the connection (unless it is a pair end
    // already in `peer`), checks and accepts the key, reads the
    // capabilities, sends `config` (the capabilities, id 4, the
    // configuration and id 8, as the caller wrote them) and reads up to the
    // echo. False when the producer went away first.
    bool serve(const std::vector<Bytes>& config, Handshake* hs, bool ownConnection = true, bool acceptKey = true) {
        if (ownConnection) {
            peer = listener.accept(5000);
            if (peer.fd() < 0) return false;
            if (!peer.readMessage(hs->auth, 5000) || hs->auth.id != wiretest::kAuthentication) return false;
            if (!acceptKey) return true;
            if (!peer.write(b.empty(wiretest::kKeyAccepted))) return false;
        }
        for (;;) {
            Received m;
            if (!peer.readMessage(m, 5000)) return false;
            if (m.id == wiretest::kHandshakeComplete) break;
            if (m.id != wiretest::kCapability) return false;
            hs->caps.push_back(m.u16(0));
        }
        Bytes all;
        for (const Bytes& m : config) all.insert(all.end(), m.begin(), m.end());
        if (!all.empty() && !peer.write(all)) return false;
        for (;;) {
            Received m;
            if (!peer.readMessage(m, 5000)) return false;
            if (m.id == wiretest::kConfigComplete) {
                hs->echoed = m.length == 0;
                return true;
            }
            hs->answers.push_back(m);
        }
    }

    // The usual configuration: capability 4 (8192), extras, id 4, then
    // the messages given and id 8.
    std::vector<Bytes> config(const std::vector<Bytes>& caps = {}, const std::vector<Bytes>& messages = {}) const {
        std::vector<Bytes> out = {b.capabilityInt(4, 8192)};
        out.insert(out.end(), caps.begin(), caps.end());
        out.push_back(b.empty(wiretest::kHandshakeComplete));
        out.insert(out.end(), messages.begin(), messages.end());
        out.push_back(b.empty(wiretest::kConfigComplete));
        return out;
    }

    // The next event within ms.
    bool event(WireEvent* e, int ms = 5000) {
        Received m;
        return peer.readMessage(m, ms) && decodeEvent(m, e);
    }
    // The next message within ms.
    bool message(Received* m, int ms = 5000) { return peer.readMessage(*m, ms); }
    // Nothing arrives within ms.
    bool quiet(int ms = 200) {
        pollfd p{peer.fd(), POLLIN, 0};
        return poll(&p, 1, ms) == 0;
    }
};

}  // namespace satest
