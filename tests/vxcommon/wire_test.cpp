// Message layouts: every id built by the wire-script builder in either
// byte order decodes with every integer converted and texts untouched; the
// encoders write exactly what a sender of this machine's order writes.
#include <gtest/gtest.h>

#include <string>

#include "sa_wire.h"
#include "wire_script.h"

namespace {

using wiretest::Builder;
using wiretest::Bytes;

// The header as a reader sees it, and the body.
struct Split {
    // The header after any byte reversal. Eye stays as sent, so saWireSwapped(&m) can still tell
    // the sender's order.
    SocketAppenderMessage m;
    Bytes body;
};

// Needs at least the 8 header bytes. When the eye shows the other byte order, id and length are
// reversed so tests compare host values. The body is every byte after the header, as sent.
Split split(const Bytes& b) {
    Split s{};
    memcpy(&s.m, b.data(), 8);
    if (s.m.eye == SA_EYE_SWAPPED) {
        // Swaps the two bytes of the 16-bit id, e.g. 0x0304 becomes 0x0403.
        s.m.id = uint16_t((s.m.id >> 8) | (s.m.id << 8));
        s.m.length = int32_t(__builtin_bswap32(uint32_t(s.m.length)));
    }
    s.body.assign(b.begin() + 8, b.end());
    return s;
}

// Takes exactly n bytes, embedded zeros included, so n must not be negative.
std::string str(const uint8_t* p, int32_t n) { return std::string(reinterpret_cast<const char*>(p), size_t(n)); }

TEST(WireLayouts, EveryIdDecodesInBothByteOrders) {
    Bytes digest(32);
    // Each of the 32 digest bytes differs (0xA0 to 0xBF), so any reversal or shift of the digest
    // would change it.
    for (int i = 0; i < 32; ++i) digest[size_t(i)] = uint8_t(0xA0 + i);
    for (bool swapped : {false, true}) {
        Builder b(swapped);
        const char* order = swapped ? "other order" : "own order";

        // A time stamp with eight distinct bytes and the port 0xBEEF make a missing or wrong swap
        // visible in the decoded values.
        Split a = split(b.authentication(0x0102030405060708ull, 0xBEEF, digest));
        EXPECT_EQ(a.m.id, SAM_Authentication) << order;
        EXPECT_EQ(a.m.length, SA_AUTH_BODY_L);
        SAWireAuthentication auth;
        ASSERT_EQ(saWireDecodeAuthentication(a.body.data(), a.m.length, saWireSwapped(&a.m), &auth), VX_OK);
        EXPECT_EQ(auth.timeStamp, 0x0102030405060708ull) << order;
        EXPECT_EQ(auth.listenPort, 0xBEEF) << order;
        EXPECT_EQ(Bytes(auth.digest, auth.digest + 32), digest) << "the digest is never reversed";
        // Lengths one byte either side of the authentication body are refused, so the decoder
        // wants the exact length.
        for (int32_t bad : {41, 43}) EXPECT_EQ(saWireDecodeAuthentication(a.body.data(), bad, 0, &auth), VXSTS_INVALID);

        // Each capability case with the fields it should decode to. bodyL is the 2-byte request
        // code plus its value: nothing for a bare request, 4 for an int, 1 for a byte.
        const struct {
            Bytes msg;
            uint16_t capReq;
            int32_t maxSize;
            uint8_t level;
            int32_t bodyL;
        } caps[] = {
            {b.capability(0x8001), 0x8001, 0, 0, 2},
            {b.capabilityInt(4, 0x11223344), 4, 0x11223344, 0, 6},
            {b.capabilityByte(6, LL_Warn), 6, 0, LL_Warn, 3},
            {b.capabilityInt(0x8009, -2), 0x8009, 0, 0, 6},
        };
        for (const auto& c : caps) {
            Split s = split(c.msg);
            EXPECT_EQ(s.m.id, SAM_Capability);
            EXPECT_EQ(s.m.length, c.bodyL);
            SAWireCapability cap;
            ASSERT_EQ(saWireDecodeCapability(s.body.data(), s.m.length, saWireSwapped(&s.m), &cap), VX_OK);
            EXPECT_EQ(cap.capReq, c.capReq) << order;
            EXPECT_EQ(cap.maxSize, c.maxSize) << order;
            EXPECT_EQ(cap.level, c.level) << order;
            // The value length is the body less the 2-byte request code, e.g. 6 - 2 = 4 for an
            // int.
            EXPECT_EQ(cap.valueL, c.bodyL - 2);
        }

        Split d = split(b.constantDef("Producer.Pid", "%S{pid}", "none"));
        SAWireConstantDef def;
        ASSERT_EQ(saWireDecodeConstantDef(d.body.data(), d.m.length, &def), VX_OK);
        // 25 = 12 + 7 + 4 text bytes plus two separators. The malformed test refuses a body with
        // fewer than two zeros.
        EXPECT_EQ(d.m.length, 12 + 7 + 4 + 2);
        EXPECT_EQ(str(def.name, def.nameL), "Producer.Pid");
        EXPECT_EQ(str(def.pattern, def.patternL), "%S{pid}");
        EXPECT_EQ(str(def.deflt, def.defltL), "none");
        Split bare = split(b.constantDef("A", "", ""));
        ASSERT_EQ(saWireDecodeConstantDef(bare.body.data(), bare.m.length, &def), VX_OK);
        // "A" with empty pattern and default gives 1 + 2 = 3: the separators stay even when the
        // texts are empty.
        EXPECT_EQ(bare.m.length, 3);
        EXPECT_EQ(def.patternL, 0);
        EXPECT_EQ(def.defltL, 0);

        Split v = split(b.constantValue("k", "value"));
        SAWireConstantValue val;
        ASSERT_EQ(saWireDecodeConstantValue(v.body.data(), v.m.length, &val), VX_OK);
        EXPECT_EQ(str(val.name, val.nameL), "k");
        EXPECT_EQ(str(val.value, val.valueL), "value");

        // A layout body is the raw text, so no decoder is needed.
        Split lay = split(b.layout("<layout/>"));
        EXPECT_EQ(lay.m.id, SAM_Layout);
        EXPECT_EQ(str(lay.body.data(), lay.m.length), "<layout/>");

        Split lg = split(b.logger(LL_Debug, "a.b.c"));
        SAWireLogger logger;
        ASSERT_EQ(saWireDecodeLogger(lg.body.data(), lg.m.length, &logger), VX_OK);
        EXPECT_EQ(logger.level, LL_Debug);
        EXPECT_EQ(str(logger.name, logger.nameL), "a.b.c");

        // lost is negative, so a wrong swap of it would show as a different value.
        Split ev = split(b.event(-3, LL_Error, "file.c", "2728", "App.x", "the line"));
        SAWireEvent e;
        ASSERT_EQ(saWireDecodeEvent(ev.body.data(), ev.m.length, saWireSwapped(&ev.m), &e), VX_OK);
        EXPECT_EQ(e.lost, -3) << order;
        // File and line lengths count a terminating zero ("file.c" is 6 + 1, "2728" is 4 + 1),
        // which is why EXPECT_STREQ can read them. The logger and text lengths do not count one.
        EXPECT_EQ(e.fileL, 7);
        EXPECT_EQ(e.lineL, 5);
        EXPECT_EQ(e.loggerL, 5) << order;
        EXPECT_EQ(e.level, LL_Error);
        EXPECT_STREQ(reinterpret_cast<const char*>(e.file), "file.c");
        EXPECT_STREQ(reinterpret_cast<const char*>(e.line), "2728");
        EXPECT_EQ(str(e.logger, e.loggerL), "App.x");
        EXPECT_EQ(str(e.text, e.textL), "the line");
        EXPECT_EQ(ev.m.length, 7 + 7 + 5 + 5 + 8);

        // These three ids carry no body in either order.
        for (uint16_t id : {SAM_KeyAccepted, SAM_HandshakeComplete, SAM_ConfigComplete}) {
            Split z = split(b.empty(id));
            EXPECT_EQ(z.m.id, id);
            EXPECT_EQ(z.m.length, 0);
        }
    }
}

TEST(WireLayouts, MalformedBodiesAreRefused) {
    Builder b;
    SAWireConstantDef def;
    SAWireConstantValue val;
    SAWireLogger logger;
    SAWireEvent e;
    SAWireCapability cap;
    const uint8_t noZero[] = {'a', 'b'}, oneZero[] = {'a', 0, 'b'};
    // A constant definition needs two separators. Bodies with none or only one are refused.
    EXPECT_EQ(saWireDecodeConstantDef(noZero, 2, &def), VXSTS_INVALID);
    EXPECT_EQ(saWireDecodeConstantDef(oneZero, 3, &def), VXSTS_INVALID);
    EXPECT_EQ(saWireDecodeConstantValue(noZero, 2, &val), VXSTS_INVALID);
    // An empty logger body is refused.
    EXPECT_EQ(saWireDecodeLogger(noZero, 0, &logger), VXSTS_INVALID);
    Split ev = split(b.event(0, LL_Info, "f", "1", "lg", ""));
    EXPECT_EQ(saWireDecodeEvent(ev.body.data(), 6, 0, &e), VXSTS_INVALID);                // under 7 bytes
    // One byte short leaves the last field running past the end.
    EXPECT_EQ(saWireDecodeEvent(ev.body.data(), ev.m.length - 1, 0, &e), VXSTS_INVALID);  // fields past the end
    Split c4 = split(b.capabilityInt(4, 1));
    // An int capability needs 2 + 4 = 6 bytes, so 5 is refused.
    EXPECT_EQ(saWireDecodeCapability(c4.body.data(), 5, 0, &cap), VXSTS_INVALID);
    Split c6 = split(b.capabilityByte(6, 1));
    // A byte capability needs 3 bytes. 2 lacks the byte, and 1 cannot even hold the request code.
    EXPECT_EQ(saWireDecodeCapability(c6.body.data(), 2, 0, &cap), VXSTS_INVALID);
    EXPECT_EQ(saWireDecodeCapability(c6.body.data(), 1, 0, &cap), VXSTS_INVALID);
}

// What this machine sends is what the builder makes in its own order.
TEST(WireLayouts, EncodersWriteTheSendersOrder) {
    // A default Builder writes this machine's order, which is what the encoders must match.
    Builder b;
    uint8_t out[512];
    Bytes digest(32, 0x5a);
    // Each encoder returns the number of bytes it wrote, and only those are compared.
    auto got = [&](int32_t n) { return Bytes(out, out + n); };
    EXPECT_EQ(got(saWireEncodeAuthentication(out, sizeof out, 77, 9000, digest.data())), b.authentication(77, 9000, digest));
    uint16_t req = 0x8001;
    EXPECT_EQ(got(saWireEncodeCapability(out, sizeof out, req, nullptr, 0)), b.capability(req));
    int32_t size = 8192;
    EXPECT_EQ(got(saWireEncodeCapability(out, sizeof out, 4, &size, 4)), b.capabilityInt(4, 8192));
    // One buffer is sliced into texts: "name" (4 bytes), "pt" (2) and "def" (3).
    const uint8_t* u = reinterpret_cast<const uint8_t*>("nameptdef");
    EXPECT_EQ(got(saWireEncodeConstantDef(out, sizeof out, u, 4, u + 4, 2, u + 6, 3)), b.constantDef("name", "pt", "def"));
    EXPECT_EQ(got(saWireEncodeConstantValue(out, sizeof out, u, 4, u + 4, 2)), b.constantValue("name", "pt"));
    EXPECT_EQ(got(saWireEncodeLayout(out, sizeof out, u, 4)), b.layout("name"));
    EXPECT_EQ(got(saWireEncodeLogger(out, sizeof out, LL_Trace, u, 4)), b.logger(LL_Trace, "name"));
    EXPECT_EQ(got(saWireEncodeEvent(out, sizeof out, 5, LL_Warn, "f.c", 3, "10", 2, u, 4, u + 4, 5)),
              b.event(5, LL_Warn, "f.c", "10", "name", "ptdef"));
    // 10 bytes cannot hold the 8-byte header plus a 4-byte body, so the encoder returns 0.
    EXPECT_EQ(saWireEncodeLayout(out, 10, u, 4), 0);  // no room
    std::string longFile(255, 'f');
    // The 512-byte buffer has room, yet a 255-byte file name is refused with 0, so the bound comes
    // from the file field, not the buffer.
    EXPECT_EQ(saWireEncodeEvent(out, sizeof out, 0, 1, longFile.data(), 255, "1", 1, u, 1, u, 1), 0);
}

}  // namespace
