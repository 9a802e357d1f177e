// Message framing over a socket pair, the script writing with the
// wire-script builder: reads (blocking and incremental), the buffer's
// growth, compaction and maximum, and sends.
#include <poll.h>
#include <signal.h>

#include <chrono>

#include "sa_fixture.h"
#include "sa_io.h"
#include "wire_script.h"

namespace {

using satest::SaKernel;
using wiretest::Builder;
using wiretest::Bytes;

// One read and what it should give: status, then (on 0 or 0x803fc001) the
// header and the first bytes of the body.
struct Expect {
    VXStatus status;
    uint16_t eye;
    uint16_t id;
    int32_t length;
    std::string bodyStart;
    Expect(VXStatus st, uint16_t e = SA_EYE, uint16_t i = 0, int32_t l = 0, std::string b = std::string())
        : status(st), eye(e), id(i), length(l), bodyStart(std::move(b)) {}
};

class Framing : public SaKernel {
protected:
    wiretest::Pair pair;
    VXSocketh sock = nullptr;
    SocketAppenderMessageBuffer buf{};

    void SetUp() override {
        SaKernel::SetUp();
        if (HasFatalFailure()) return;
        recordAll();
        sock = adopt(pair.take());
        ASSERT_NE(sock, nullptr);
    }
    void TearDown() override {
        if (buf.data) appPool->memFree(appPool, buf.data);
        if (sock) VX_DESTROY(sock);
        SaKernel::TearDown();
    }

    // Reads and checks one message; consumes its body like a caller does.
    void expectRead(const Expect& x, const SocketAppenderReadMode* mode, const std::string& what) {
        SocketAppenderMessage m{};
        VXStatus st = vx4asockIOReadMessageMode(&app, sock, lg, &m, &buf, mode);
        ASSERT_EQ(st, x.status) << what;
        if (st != VX_OK) return;
        EXPECT_EQ(m.eye, x.eye) << what;
        EXPECT_EQ(m.id, x.id) << what;
        EXPECT_EQ(m.length, x.length) << what;
        ASSERT_GE(buf.dataL - buf.dataC, m.length) << what;
        std::string body(reinterpret_cast<char*>(buf.data) + buf.dataC, size_t(m.length));
        EXPECT_EQ(body.substr(0, x.bodyStart.size()), x.bodyStart) << what;
        buf.dataC += m.length;
    }

    void reset(int32_t maximum) {
        if (buf.data) appPool->memFree(appPool, buf.data);
        buf = SocketAppenderMessageBuffer{};
        if (maximum) {
            ASSERT_EQ(vx4asockIOSetMaximum(appPool, lg, maximum, &buf), VX_OK);
        }
    }
};

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Bytes kFive = {'1', '2', '3', '4', '5'};

Bytes prefix(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + long(std::min(n, b.size()))); }

// Every case on a fresh connection: what the script writes (split at cuts
// with pauses, from a thread), then the reads in blocking mode.
TEST_F(Framing, BlockingReads) {
    Builder n, sw(true);
    Bytes big(10000, 'x');
    big[0] = 'B';
    struct Case {
        const char* what;
        Bytes bytes;
        std::vector<size_t> cuts;
        int32_t maximum;  // of the buffer, before reading (0: none)
        int32_t acceptL;
        bool closeAfter;
        std::vector<Expect> reads;
        const char* record;  // a message the reads write, or null
    } cases[] = {
        {"header split 3 + 5, body split", n.layout("<layout/>"), {3, 8, 11}, 0, 0, false,
         {{VX_OK, SA_EYE, 6, 9, "<layout/>"}}, nullptr},
        {"other byte order", sw.header(7, 12) + Bytes(12, 'n'), {}, 0, 0, false,
         {{VX_OK, SA_EYE_SWAPPED, 7, 12, "nnnn"}}, nullptr},
        {"bad eye-catcher", n.header(7, 1, 0x1234) + Bytes(1, 'z'), {}, 0, 0, false, {{VXSTS_INVALID}},
         "   Received unknown data, closing connection"},
        {"negative length", n.header(7, -5), {}, 0, 0, false, {{VXSTS_INVALID}},
         "   Received unknown data, closing connection"},
        {"more than accepted", n.header(6, 5000) + Bytes(100, 'a'), {}, 0, 4096, false, {{VXSTS_INVALID}}, nullptr},
        {"unknown ids are skipped", n.message(0, kFive) + n.message(11, kFive) + n.empty(8), {}, 0, 0, false,
         {{VXSTS_UNKNOWN_MESSAGE}, {VXSTS_UNKNOWN_MESSAGE}, {VX_OK, SA_EYE, 8, 0, ""}},
         "   Received unknown message id 11, skipping message"},
        {"reserved id 10 is known", n.message(10, kFive), {}, 0, 0, false, {{VX_OK, SA_EYE, 10, 5, "12345"}},
         nullptr},
        {"cut to the maximum, stream in step", n.message(6, big) + n.empty(4), {1000, 5000}, 8192, 0, false,
         {{VX_OK, SA_EYE, 6, 8192, "Bxxx"}, {VX_OK, SA_EYE, 4, 0, ""}}, "   Truncating message body"},
        {"peer closes mid-header", n.empty(4) + Bytes{0x41, 0x53, 0x00}, {4}, 0, 0, true,
         {{VX_OK, SA_EYE, 4, 0, ""}, {VXSTS_EOF}}, "   Peer closed their endpoint"},
        {"peer closes mid-body", prefix(n.layout("abcdef"), 12), {10}, 0, 0, true, {{VXSTS_EOF}},
         "   Failed to read a message body, rc=0x803fc064"},
    };
    for (const Case& c : cases) {
        wiretest::Pair p;
        VX_DESTROY(sock);
        sock = adopt(p.take());
        ASSERT_NE(sock, nullptr);
        pair.script = std::move(p.script);
        reset(c.maximum);
        ctl.reset();
        if (c.closeAfter) {
            pair.script.writeSplit(c.bytes, c.cuts, 5);
            pair.script.close();
        } else {
            pair.script.writeSplit(c.bytes, c.cuts, 20, true);
        }
        SocketAppenderReadMode mode{c.acceptL, VX_FALSE, 3000};
        for (size_t i = 0; i < c.reads.size(); ++i)
            expectRead(c.reads[i], &mode, std::string(c.what) + " #" + std::to_string(i));
        if (c.reads.back().status == VXSTS_INVALID) {
            EXPECT_FALSE(vx4asockIOCheckMore(&app, lg, &buf)) << c.what;
        }
        if (c.record) {
            EXPECT_TRUE(recorded(c.record)) << c.what;
        }
        if (c.acceptL) {
            EXPECT_LE(buf.dataA, 1024) << "sized by the peer";
        }
        pair.script.finish();
    }
}

// A second message already buffered needs no socket call: the script end
// is closed before it is read.
TEST_F(Framing, TwoMessagesInOneReceive) {
    Builder n;
    pair.script.write(n.logger(3, "a.b") + n.constantValue("k", "v"));
    pair.script.close();
    SocketAppenderReadMode mode{0, VX_FALSE, 2000};
    EXPECT_FALSE(vx4asockIOCheckMore(&app, lg, &buf));
    expectRead({VX_OK, SA_EYE, 7, 4, "\x03" "a.b"}, &mode, "first");
    EXPECT_TRUE(vx4asockIOCheckMore(&app, lg, &buf));
    expectRead({VX_OK, SA_EYE, 5, 4, std::string("k\0v\0", 4)}, &mode, "second");
    EXPECT_FALSE(vx4asockIOCheckMore(&app, lg, &buf));
    expectRead({VXSTS_EOF}, &mode, "closed");
}

TEST_F(Framing, BlockingReadEndsAtItsDeadline) {
    SocketAppenderReadMode mode{0, VX_FALSE, 150};
    auto t0 = std::chrono::steady_clock::now();
    SocketAppenderMessage m{};
    EXPECT_EQ(vx4asockIOReadMessageMode(&app, sock, lg, &m, &buf, &mode), VXSTS_TIMEOUT);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 140);
    EXPECT_LT(ms, 2000);
}

// Incremental reads on a non-blocking socket: a message dribbled in byte
// by byte is handed out once whole, and a cut body is dropped over later
// calls without losing step.
TEST_F(Framing, IncrementalReadsHandOutWholeMessagesOnly) {
    ASSERT_EQ(sock->sopt(sock, SOCK_NonBlock, 1), VX_OK);
    SocketAppenderReadMode mode{0, VX_TRUE, 0};
    Builder n;
    Bytes msg = n.event(2, LL_Info, "f.c", "12", "a.b", "hello");
    for (size_t i = 0; i + 1 < msg.size(); ++i) {
        pair.script.write(&msg[i], 1);
        SocketAppenderMessage m{};
        ASSERT_EQ(vx4asockIOReadMessageMode(&app, sock, lg, &m, &buf, &mode), VX4ASOCK_STS_NO_WHOLE_MESSAGE) << i;
        EXPECT_FALSE(vx4asockIOCheckMore(&app, lg, &buf));
    }
    pair.script.write(&msg.back(), 1);
    expectRead({VX_OK, SA_EYE, 9, int32_t(msg.size() - 8), std::string("\x02\0\x04\x03", 4)}, &mode, "dribbled");

    // a body twice the maximum, arriving in pieces, then the next message
    reset(1024);
    Bytes big(2048, 'y');
    Bytes all = n.message(6, big) + n.empty(8);
    pair.script.write(Bytes(all.begin(), all.begin() + 600));
    expectRead({VX4ASOCK_STS_NO_WHOLE_MESSAGE}, &mode, "first piece");
    pair.script.write(Bytes(all.begin() + 600, all.begin() + 1500));
    expectRead({VX_OK, SA_EYE, 6, 1024, "yyyy"}, &mode, "cut");
    expectRead({VX4ASOCK_STS_NO_WHOLE_MESSAGE}, &mode, "still dropping");
    EXPECT_FALSE(vx4asockIOCheckMore(&app, lg, &buf));
    pair.script.write(Bytes(all.begin() + 1500, all.end()));
    expectRead({VX_OK, SA_EYE, 8, 0, ""}, &mode, "next in step");
    pair.script.close();
    expectRead({VXSTS_EOF}, &mode, "closed");
}

// The buffer's size: the maximum, growth in steps of 1024, compaction.
TEST_F(Framing, BufferSizing) {
    // an empty, unallocated buffer takes the maximum
    EXPECT_EQ(vx4asockIOSetMaximum(appPool, lg, 8192, &buf), VX_OK);
    EXPECT_EQ(buf.dataA, 8192);
    EXPECT_EQ(buf.dataM, 8192);
    EXPECT_NE(buf.data, nullptr);
    ctl.reset();
    EXPECT_EQ(vx4asockIOSetMaximum(appPool, lg, 8192, &buf), VX_OK);
    EXPECT_EQ(texts(), (std::vector<std::string>{">> vx4asockIOSetMaximum(8192)", "   Buffer is correctly sized",
                                                 "<< 0x0=vx4asockIOSetMaximum()"}));

    const struct {
        const char* what;
        int32_t dataA, dataC, dataL, dataM;
        int op;        // 0 BumpBuffer(need), 1 SetMaximum(need)
        int32_t need;
        VXStatus status;
        int32_t wantA, wantC, wantL, wantM;
    } cases[] = {
        {"grows to the next 1024", 1024, 0, 1000, 0, 0, 100, VX_OK, 2048, 0, 1000, 0},
        {"compacts instead", 1024, 900, 1000, 0, 0, 100, VX_OK, 1024, 0, 100, 0},
        {"fits as it is", 1024, 0, 10, 0, 0, 100, VX_OK, 1024, 0, 10, 0},
        {"never grows past a maximum", 1024, 0, 1000, 1024, 0, 100, VXSTS_BUFFER_FULL, 1024, 0, 1000, 1024},
        {"shrinks to its maximum first", 4096, 0, 1000, 2048, 0, 4000, VXSTS_BUFFER_FULL, 2048, 0, 1000, 2048},
        {"maximum below the unread data", 1024, 100, 400, 0, 1, 100, VX_OK, 1024, 0, 300, 300},
        {"reduced, data kept", 4096, 10, 110, 0, 1, 1000, VX_OK, 1000, 0, 100, 1000},
        {"no maximum on an empty buffer", 1024, 0, 0, 1024, 1, 0, VX_OK, 1024, 0, 0, 0},
    };
    for (const auto& c : cases) {
        reset(0);
        buf.data = static_cast<uint8_t*>(appPool->memAlloc(appPool, VXMemSize(c.dataA), 0));
        ASSERT_NE(buf.data, nullptr);
        for (int32_t i = 0; i < c.dataL; ++i) buf.data[i] = uint8_t(i);
        buf.dataA = c.dataA;
        buf.dataC = c.dataC;
        buf.dataL = c.dataL;
        buf.dataM = c.dataM;
        VXStatus st = c.op == 0 ? BumpBuffer(appPool, lg, c.need, &buf) : vx4asockIOSetMaximum(appPool, lg, c.need, &buf);
        EXPECT_EQ(st, c.status) << c.what;
        EXPECT_EQ(buf.dataA, c.wantA) << c.what;
        EXPECT_EQ(buf.dataC, c.wantC) << c.what;
        EXPECT_EQ(buf.dataL, c.wantL) << c.what;
        EXPECT_EQ(buf.dataM, c.wantM) << c.what;
        for (int32_t i = 0; i < buf.dataL; ++i)
            if (buf.data[i] != uint8_t(i + c.dataC)) {
                ADD_FAILURE() << c.what << ": byte " << i << " not kept";
                break;
            }
    }

    // out of memory: the unread data stays where it was
    reset(0);
    buf.data = static_cast<uint8_t*>(appPool->memAlloc(appPool, 1024, 0));
    buf.dataA = 1024;
    buf.dataL = 1000;
    memset(buf.data, 7, 1000);
    img.api.fail_nth(VXSI_BLOCK, 1);
    EXPECT_EQ(BumpBuffer(appPool, lg, 100, &buf), VXSTS_NOMEM);
    EXPECT_EQ(buf.dataA, 1024);
    EXPECT_EQ(buf.dataL, 1000);
    EXPECT_EQ(buf.data[999], 7);
    buf.dataL = 0;
    img.api.fail_nth(VXSI_BLOCK, 1);
    EXPECT_EQ(BumpBuffer(appPool, lg, 2000, &buf), VXSTS_NOMEM);
    EXPECT_EQ(buf.data, nullptr);  // emptied record: nothing allocated, no size
    EXPECT_EQ(buf.dataA, 0);
}

// Sends: each byte exactly once through partial TLS sends, what a
// would-block does with and without a sent count, bounded retries, and a
// closed peer.
TEST_F(Framing, Sends) {
    Bytes data(50000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    int sent = -1;

    // partial sends answered with a TLS continuation: all bytes, once each
    tctl.partial_sends(5, 333);
    Bytes got;
    std::thread reader([&] { pair.script.readExact(got, data.size(), 5000); });
    EXPECT_EQ(vx4asockIOSend(&app, sock, lg, data.data(), int(data.size()), nullptr), VX_OK);
    reader.join();
    EXPECT_EQ(got, data);

    // with a sent count the continuation is the caller's
    tctl.partial_sends(1, 100);
    EXPECT_EQ(vx4asockIOSend(&app, sock, lg, data.data(), 1000, &sent), VXSTS_TLS_WANT_WRITE);
    EXPECT_EQ(sent, 100);
    ASSERT_TRUE(pair.script.readExact(got, 100));

    // nothing to send
    EXPECT_EQ(vx4asockIOSend(&app, sock, lg, data.data(), 0, &sent), VX_OK);
    EXPECT_EQ(sent, 0);

    // other failures and failed continuations: three attempts
    const struct {
        const char* what;
        int failSends, failContinue, partial;
        VXStatus status;
    } retries[] = {
        {"status tried three times", 5, 0, 0, VXSTS_NOMEM},
        {"two failures then through", 2, 0, 0, VX_OK},
        {"continuation failing three times", 0, 5, 5, VXSTS_SYSCALL},
        {"a failed continuation, then through", 0, 1, 1, VX_OK},
    };
    for (const auto& r : retries) {
        tctl.reset();
        tctl.fail_sends(r.failSends, VXSTS_NOMEM);
        tctl.fail_continue_ssl(r.failContinue);
        tctl.partial_sends(r.partial, 10);
        EXPECT_EQ(vx4asockIOSend(&app, sock, lg, data.data(), 64, nullptr), r.status) << r.what;
        Bytes drain;
        while (pair.script.readExact(drain, 1, 50)) {
        }
    }
    tctl.reset();

    // a socket that would block: with a count, 0 and what went; without,
    // a bounded wait
    ASSERT_EQ(sock->sopt(sock, SOCK_NonBlock, 1), VX_OK);
    Bytes huge(4 << 20, 'h');
    EXPECT_EQ(vx4asockIOSend(&app, sock, lg, huge.data(), int(huge.size()), &sent), VX_OK);
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, int(huge.size()));
    EXPECT_TRUE(recorded("   Write would have blocked"));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(vx4asockIOSendWait(&app, sock, lg, huge.data(), int(huge.size()), nullptr, 200), VXSTS_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));

    // a closed peer: a failed system call, and the process lives on
    pair.script.close();
    ASSERT_EQ(sock->sopt(sock, SOCK_NonBlock, 0), VX_OK);
    VXStatus st = VX_OK;
    for (int i = 0; i < 10 && st == VX_OK; ++i) st = vx4asockIOSend(&app, sock, lg, data.data(), 1000, nullptr);
    EXPECT_EQ(st, VXSTS_SYSCALL);
}

}  // namespace
