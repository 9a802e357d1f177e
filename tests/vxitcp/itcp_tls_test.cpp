// TLS on the socket stand-in: both roles over loopback with certificates
// made at run time, what the client verifies, the bounded handshake of a
// non-blocking server, select and decrypted bytes, and a stalled reader
// whose writer continues its sends without losing or repeating a byte.
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "itcp_certs.h"
#include "itcp_fixture.h"
#include "vxtest.h"
#include "wire_script.h"

namespace {

using vxtest::A;

// Fixture for TLS tests on a loopback pair. The certificates are made once for the whole suite.
// Each test gets a connected pair from connected(), builds client and server blocks with client()
// and server(), and then runs handshake() before any data moves.
class ItcpTls : public itcptest::Itcp {
protected:
    // Shared by every test in the suite; it is created in SetUpTestSuite and deleted and reset to
    // null in TearDownTestSuite.
    static tlstest::Certs* certs;

    static void SetUpTestSuite() { certs = new tlstest::Certs; }
    static void TearDownTestSuite() {
        delete certs;
        certs = nullptr;
    }

    void SetUp() override {
        // A fatal failure here skips the test body, so no test runs against certificate files that
        // were never written.
        ASSERT_TRUE(certs->ok());
        Itcp::SetUp();
    }

    // A TLS parameter block; texts stay alive with the block.
    struct Parms {
        // Owns the NUL-terminated VXChar copies of every name and value; names and values point
        // into these buffers, so the block is usable only while this Parms lives.
        std::vector<std::vector<VXChar>> texts;
        std::vector<VXChar*> names, values;
        std::vector<VXChar> target;
        tcp_establish_ssl_parms_t p{};
        Parms(tcp_ssl_role role, std::vector<std::pair<std::string, std::string>> kv, const std::string& host = "") {
            // Each pair adds two texts; reserving both up front keeps the outer vector from
            // growing while pointers into its elements are collected.
            texts.reserve(kv.size() * 2);
            for (auto& e : kv) {
                texts.push_back(A(e.first));
                // The terminator makes each name a C string, since the block carries a count of
                // pairs but no per-text lengths.
                texts.back().push_back(0);
                names.push_back(texts.back().data());
                texts.push_back(A(e.second));
                texts.back().push_back(0);
                values.push_back(texts.back().data());
            }
            // Unlike the parameter texts, the target gets no terminator; its length travels
            // separately in targetNameL.
            target = A(host);
            p.alg = vxitcp_ssl;
            // Pairs, not texts: names and values each hold parmCt entries.
            p.parmCt = int32_t(kv.size());
            p.parmNames = names.data();
            p.parmValues = values.data();
            p.role = role;
            // An empty host yields a null target name, so the client has no name to check the
            // certificate against.
            p.targetName = host.empty() ? nullptr : target.data();
            p.targetNameL = VXStrSize(target.size());
            p.ssl_parms_from_repository = VX_TRUE;
        }
    };
    Parms server(const std::string& cert, const std::string& key) {
        // Server role: the certificate and private-key locations are both given; a missing key is
        // rejected in TheClientVerifiesChainAndName.
        return Parms(tcp_ssl_target, {{"SSLCERTLOC", cert}, {"SSLPVTKEYLOC", key}});
    }
    Parms client(const std::string& ca, const std::string& host) {
        std::vector<std::pair<std::string, std::string>> kv;
        // An empty CA leaves SSLCALISTLOC out entirely; the case about the system's store depends
        // on this.
        if (!ca.empty()) kv.push_back({"SSLCALISTLOC", ca});
        return Parms(tcp_ssl_source, kv, host);
    }

    // A connected pair over loopback: a (client) and b (accepted).
    void connected(VXSocketh* a, VXSocketh* b) {
        // 6 is the IP protocol number of TCP.
        TCPSocketCreateParms_S p{TCP_AF_INET, 1, 6, 1};
        TCPErrno err = 0;
        TCPPort port = 0;
        VXSocketh l = listener(&port);
        ASSERT_NE(l, nullptr);
        TCPIPAddr lo = loopback();
        *a = tcp->tcpCreateSocket(tcp, &p, &err, nullptr, "client");
        ASSERT_NE(*a, nullptr);
        // A blocking connect to a listening loopback port completes through the backlog before
        // acpt runs, so one thread can build the pair.
        ASSERT_EQ((*a)->conn(*a, 0, nullptr, &lo, nullptr, nullptr, port, &err), VX_OK);
        *b = l->acpt(l, 1, &err, nullptr);
        ASSERT_NE(*b, nullptr);
        // Only the listener goes; the accepted socket b stays open for the caller.
        VX_DESTROY(l);
    }

    // Both handshakes at once (the server's on a thread of its own).
    std::pair<VXStatus, VXStatus> handshake(VXSocketh a, VXSocketh b, Parms& cp, Parms& sp, TCPErrno* clientErr) {
        // The server handshakes on its own thread because both blocking setupSSL calls wait on
        // each other's messages; run one after the other, the first would never finish. The
        // server's errno stays local.
        auto srv = std::async(std::launch::async, [&] {
            TCPErrno e = 0;
            return b->setupSSL(b, &sp.p, &e, nullptr);
        });
        VXStatus c = a->setupSSL(a, &cp.p, clientErr, nullptr);
        // get() waits for the server even when the client already failed, so neither socket is
        // used while a handshake is still running.
        return {c, srv.get()};
    }

    // Collects up to n bytes before the deadline. EAGAIN from a non-blocking socket is retried
    // after 1 ms. Any other failure, or a zero-length read (the peer's end of data), stops early,
    // leaving the caller to compare what came back.
    static std::string recvAll(VXSocketh s, size_t n, int ms = 5000) {
        std::string out;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (out.size() < n && std::chrono::steady_clock::now() < until) {
            char buf[65536];
            VXMemSize len = sizeof buf;
            TCPErrno err = 0;
            VXStatus st = s->recv(s, buf, &len, TCP_IO_FLAGS, &err, nullptr);
            if (st == VXSTS_SYSCALL && err == EAGAIN) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (st || len == 0) break;
            out.append(buf, len);
        }
        return out;
    }
};

// Definition of the suite-wide pointer; it stays null outside the suite's lifetime.
tlstest::Certs* ItcpTls::certs = nullptr;

TEST_F(ItcpTls, BytesGoBothWaysAndSelectSeesDecryptedBytes) {
    VXSocketh a = nullptr, b = nullptr;
    connected(&a, &b);
    Parms cp = client(certs->caCert, "localhost"), sp = server(certs->serverCert, certs->serverKey);
    TCPErrno err = 0;
    auto r = handshake(a, b, cp, sp, &err);
    ASSERT_EQ(r.first, VX_OK) << err;
    ASSERT_EQ(r.second, VX_OK);
    // The handshake has already run, so a second setupSSL on the same socket is refused without
    // touching the connection.
    EXPECT_EQ(a->setupSSL(a, &cp.p, &err, nullptr), VXSTS_INVALID);  // once per socket

    // 11 is the length of "hello world".
    VXMemSize len = 11;
    ASSERT_EQ(a->send(a, "hello world", &len, TCP_IO_FLAGS, &err, nullptr), VX_OK);
    EXPECT_EQ(len, 11u);
    // a record read in part: the rest waits in OpenSSL, not on the socket
    char buf[16];
    // Reading 5 of 11 bytes leaves 6 decrypted bytes held by the TLS layer, which is why drdy
    // reports 11 - 5 = 6.
    len = 5;
    ASSERT_EQ(b->recv(b, buf, &len, TCP_IO_FLAGS, &err, nullptr), VX_OK);
    EXPECT_EQ(std::string(buf, len), "hello");
    int64_t ready = 0;
    ASSERT_EQ(b->drdy(b, &ready, &err), VX_OK);
    EXPECT_EQ(ready, 6);
    // the socket itself has nothing left: only the decrypted rest can make
    // the select see it ready, and a select that misses it runs out
    int onSocket = -1;
    // FIONREAD on the raw descriptor counts only what the kernel still holds; 0 here proves the 6
    // bytes exist only above the socket.
    ASSERT_EQ(ioctl(ctl.descriptor(b), FIONREAD, &onSocket), 0);
    EXPECT_EQ(onSocket, 0);
    TCPSelectCreateParms_S selp{8, 0};
    VXSelecth sel = tcp->tcpCreateSelect(tcp, &selp, nullptr, "tls select");
    ASSERT_EQ(sel->reg(sel, b, TCP_ACT_READ | TCP_ACT_ERROR, nullptr), VX_OK);
    VXSocketh socks[2];
    TCPActivity acts[2];
    int32_t count = 2;
    // count is the capacity of socks and acts on entry (2) and the number of ready sockets on
    // return.
    ASSERT_EQ(sel->slct_2(sel, &count, socks, acts, 2000, nullptr, nullptr), VX_OK);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(acts[0], TCP_ACT_READ);
    EXPECT_EQ(recvAll(b, 6), " world");
    // nothing left: a non-blocking read says so
    ASSERT_EQ(b->sopt(b, SOCK_NonBlock, 1), VX_OK);
    len = sizeof buf;
    EXPECT_EQ(b->recv(b, buf, &len, TCP_IO_FLAGS, &err, nullptr), VXSTS_SYSCALL);
    EXPECT_EQ(err, EAGAIN);
    EXPECT_EQ(len, 0u);
    len = 4;
    ASSERT_EQ(b->send(b, "back", &len, TCP_IO_FLAGS, &err, nullptr), VX_OK);
    EXPECT_EQ(recvAll(a, 4), "back");
    // the peer's close reads as the end of data
    VX_DESTROY(a);
    // Back to blocking, so the read waits for the close and reports end of data (VX_OK, len 0)
    // rather than EAGAIN.
    ASSERT_EQ(b->sopt(b, SOCK_NonBlock, 0), VX_OK);
    len = sizeof buf;
    EXPECT_EQ(b->recv(b, buf, &len, TCP_IO_FLAGS, &err, nullptr), VX_OK);
    EXPECT_EQ(len, 0u);
    VX_DESTROY(sel);
    VX_DESTROY(b);
}

// What the client accepts: our CA's chain naming the host it meant.
TEST_F(ItcpTls, TheClientVerifiesChainAndName) {
    struct Case {
        const char* what;
        std::string ca, cert, key, host;
        VXStatus client;
        TCPErrno err;
    };
    // The server certificate must also cover the address 127.0.0.1. A foreign CA, a certificate
    // for another name, and no CA list all fail on the client as VXSTS_SYSCALL with EPROTO.
    const std::vector<Case> cases = {
        {"our CA, localhost", certs->caCert, certs->serverCert, certs->serverKey, "localhost", VX_OK, 0},
        {"our CA, the address", certs->caCert, certs->serverCert, certs->serverKey, "127.0.0.1", VX_OK, 0},
        {"a CA that signed nothing", certs->otherCaCert, certs->serverCert, certs->serverKey, "localhost",
         VXSTS_SYSCALL, EPROTO},
        {"a certificate for another name", certs->caCert, certs->otherCert, certs->otherKey, "localhost",
         VXSTS_SYSCALL, EPROTO},
        {"the system's store does not know our CA", "", certs->serverCert, certs->serverKey, "localhost",
         VXSTS_SYSCALL, EPROTO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VXSocketh a = nullptr, b = nullptr;
        connected(&a, &b);
        Parms cp = client(c.ca, c.host), sp = server(c.cert, c.key);
        TCPErrno err = 0;
        auto r = handshake(a, b, cp, sp, &err);
        EXPECT_EQ(r.first, c.client);
        EXPECT_EQ(err, c.err);
        // The server's result is checked only on success; when the client rejects the chain, the
        // server's outcome is not asserted.
        if (c.client == VX_OK) {
            EXPECT_EQ(r.second, VX_OK);
        }
        VX_DESTROY(a);
        VX_DESTROY(b);
    }
    // a server needs its certificate and key; a client a readable CA list
    VXSocketh a = nullptr, b = nullptr;
    connected(&a, &b);
    TCPErrno err = 0;
    Parms noKey(tcp_ssl_target, {{"SSLCERTLOC", certs->serverCert}});
    // Refused with VXSTS_INVALID before any handshake starts, so no peer thread is needed.
    EXPECT_EQ(b->setupSSL(b, &noKey.p, &err, nullptr), VXSTS_INVALID);
    // A path in the certificate directory that the suite never writes.
    Parms noCa = client(certs->dir + "/missing.pem", "localhost");
    EXPECT_EQ(a->setupSSL(a, &noCa.p, &err, nullptr), VXSTS_INVALID);
    VX_DESTROY(a);
    VX_DESTROY(b);
}

// A non-blocking server only starts its handshake (it returns before the
// bound); a peer that never sends one is reported once the bound has
// passed, not before.
TEST_F(ItcpTls, ASilentPeerEndsAfterTheBound) {
    const auto kBound = std::chrono::milliseconds(3000);
    // Set before the sockets are made, so the pair below runs under this bound.
    ctl.handshake_bound(int(kBound.count()));
    VXSocketh a = nullptr, b = nullptr;
    connected(&a, &b);
    ASSERT_EQ(b->sopt(b, SOCK_NonBlock, 1), VX_OK);
    Parms sp = server(certs->serverCert, certs->serverKey);
    TCPErrno err = 0;
    auto t0 = std::chrono::steady_clock::now();
    // A non-blocking server returns VX_OK as soon as the handshake starts; the client never
    // answers.
    ASSERT_EQ(b->setupSSL(b, &sp.p, &err, nullptr), VX_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, kBound) << "the handshake was waited for";
    TCPSelectCreateParms_S selp{8, 0};
    VXSelecth sel = tcp->tcpCreateSelect(tcp, &selp, nullptr, "tls select");
    ASSERT_EQ(sel->reg(sel, b, TCP_ACT_READ | TCP_ACT_ERROR, nullptr), VX_OK);
    VXSocketh socks[2];
    TCPActivity acts[2];
    int32_t count = 2;
    VXStatus st = VXSTS_TIMEOUT;
    // Select in 5 s slices until something is reported, giving up 30 s past the bound.
    while (st == VXSTS_TIMEOUT && std::chrono::steady_clock::now() - t0 < kBound + std::chrono::seconds(30)) {
        count = 2;
        st = sel->slct_2(sel, &count, socks, acts, 5000, nullptr, nullptr);
    }
    ASSERT_EQ(st, VX_OK);
    ASSERT_EQ(count, 1);
    // The failed handshake appears as error activity, not as readable data.
    EXPECT_EQ(acts[0], TCP_ACT_ERROR);
    // 10 ms of slack allows for clock granularity between the bound's timer and this check.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, kBound - std::chrono::milliseconds(10))
        << "reported after " << vxtest::secondsSince(t0) << " s";
    char buf[8];
    VXMemSize len = sizeof buf;
    // The failed handshake then surfaces on recv as ETIMEDOUT.
    EXPECT_EQ(b->recv(b, buf, &len, TCP_IO_FLAGS, &err, nullptr), VXSTS_SYSCALL);
    EXPECT_EQ(err, ETIMEDOUT);
    VX_DESTROY(sel);
    VX_DESTROY(a);
    VX_DESTROY(b);

    // a client waits no longer than the bound either
    wiretest::Listener silent;
    ASSERT_TRUE(silent.ok());
    TCPSocketCreateParms_S p{TCP_AF_INET, 1, 6, 1};
    VXSocketh c = tcp->tcpCreateSocket(tcp, &p, &err, nullptr, "client");
    TCPIPAddr lo{};
    lo.family = TCP_AF_INET;
    lo.addr[0] = 127;
    lo.addr[3] = 1;
    ASSERT_EQ(c->conn(c, 0, nullptr, &lo, nullptr, nullptr, silent.port(), &err), VX_OK);
    // Held open so the client waits for a TLS reply that never comes, rather than seeing a close.
    wiretest::Peer held = silent.accept();
    Parms cp = client(certs->caCert, "localhost");
    // A blocking client handshake gives up with ETIMEDOUT once the same bound passes.
    EXPECT_EQ(c->setupSSL(c, &cp.p, &err, nullptr), VXSTS_SYSCALL);
    EXPECT_EQ(err, ETIMEDOUT);
    VX_DESTROY(c);
}

// A non-blocking writer to a reader that stops: a write that cannot go
// whole is taken and continued later; nothing is lost or sent twice.
TEST_F(ItcpTls, AStalledReaderGetsEveryByteOnce) {
    VXSocketh a = nullptr, b = nullptr;
    connected(&a, &b);
    Parms cp = client(certs->caCert, "localhost"), sp = server(certs->serverCert, certs->serverKey);
    TCPErrno err = 0;
    auto r = handshake(a, b, cp, sp, &err);
    ASSERT_EQ(r.first, VX_OK);
    ASSERT_EQ(r.second, VX_OK);
    int fd = ctl.descriptor(a);
    int small = 4096;
    // A 4 KiB send buffer on the writer fills quickly, since the reader takes nothing yet.
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_EQ(a->sopt(a, SOCK_NonBlock, 1), VX_OK);
    std::string sent;
    VXStatus st = VX_OK;
    // At most 10000 chunks of 3000 bytes, one letter per chunk cycling a–z, stopping at the first
    // status other than VX_OK.
    for (int i = 0; i < 10000 && st == VX_OK; ++i) {
        std::string chunk(3000, char('a' + i % 26));
        VXMemSize len = chunk.size();
        st = a->send(a, chunk.data(), &len, TCP_IO_FLAGS, &err, nullptr);
        // Only the len the call reports as taken is recorded, so `sent` is exactly what the writer
        // owes the reader.
        sent.append(chunk, 0, len);
        if (st == VX_OK) {
            EXPECT_EQ(len, chunk.size());
        }
    }
    // The loop must end on a pending TLS write, not a socket error.
    ASSERT_EQ(st, VXSTS_TLS_WANT_WRITE);
    // nothing more goes before the continuation
    VXMemSize len = 4;
    // While a write is pending, a new send is refused with nothing taken (len 0).
    EXPECT_EQ(a->send(a, "more", &len, TCP_IO_FLAGS, &err, nullptr), VXSTS_TLS_WANT_WRITE);
    EXPECT_EQ(len, 0u);
    // With the reader still stalled, continuing cannot finish yet.
    EXPECT_EQ(a->continueSSL(a, &err, nullptr), VXSTS_TLS_WANT_WRITE);
    // The reader starts only now and expects the whole stream plus the 4 bytes of "more".
    auto reader = std::async(std::launch::async, [&] { return recvAll(b, sent.size() + 4, 30000); });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((st = a->continueSSL(a, &err, nullptr)) == VXSTS_TLS_WANT_WRITE && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(st, VX_OK);
    // With nothing pending, continueSSL returns VX_OK.
    EXPECT_EQ(a->continueSSL(a, &err, nullptr), VX_OK);  // nothing left to continue
    // The send buffer may still be full, so EAGAIN is retried until "more" is taken.
    do {
        len = 4;
        st = a->send(a, "more", &len, TCP_IO_FLAGS, &err, nullptr);
    } while (st == VXSTS_SYSCALL && err == EAGAIN);
    // If "more" itself could not go whole, it is continued like the stream before it.
    if (st == VXSTS_TLS_WANT_WRITE) {
        while ((st = a->continueSSL(a, &err, nullptr)) == VXSTS_TLS_WANT_WRITE &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(st, VX_OK);
    std::string got = reader.get();
    ASSERT_EQ(got.size(), sent.size() + 4);
    // Each chunk carries its own letter, so a lost, repeated or reordered chunk breaks the
    // equality.
    EXPECT_TRUE(got == sent + "more");
    VX_DESTROY(a);
    VX_DESTROY(b);
}

}  // namespace
