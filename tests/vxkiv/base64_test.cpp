// Base64: the RFC 4648 vectors, the edges of the decoder's rules, buffer
// capacities, pool output on failure, and the fast codec against the plain
// one over random data. Then the pool-allocating conversions between UTF-8
// and kernel characters.
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "kiv_fixture.h"

using namespace kivtest;

namespace {

// Runs the encoder with no pool, so it writes into a caller buffer of cap bytes. The buffer is
// pre-filled with '#' and has one spare byte, so any byte the encoder writes shows up. On failure
// the whole buffer comes back so the caller can see nothing was written. On success it checks that
// the encoder kept the caller's pointer and put a NUL right after the n text bytes, then returns
// just those n bytes.
std::string encodeInto(const std::string& in, size_t cap, VXStatus* st) {
    std::string buf(cap + 1, '#');
    // A capacity of 0 passes a null output pointer, so the encoder gets neither room nor a buffer;
    // encodeInto("", 0) depends on this to fail.
    char* out = cap ? &buf[0] : nullptr;
    // Kept to prove, after success, that the encoder wrote into the given buffer and did not
    // replace the pointer.
    char* given = out;
    // n carries the capacity in and the text length, terminator excluded, back out.
    size_t n = cap;
    *st = kivzBase64Encode(nullptr, in.data(), in.size(), &out, &n);
    if (*st != VX_OK) return buf;  // untouched?
    EXPECT_EQ(out, given);
    // The capacity counts the terminator. For "abcd" at capacity 9, n comes back as 8 and buf[8]
    // must be the NUL.
    EXPECT_EQ(buf[n], '\0');
    return buf.substr(0, n);
}

// A decode result; bytes is empty on every failure, so failing cases compare against "".
struct Decoded {
    VXStatus status;
    std::string bytes;
};

// Decodes into a '#'-filled buffer of cap bytes. The buffer has at least one byte, so &buf[0]
// stays valid for cap 0. On failure it requires the decoder to leave both the caller's pointer and
// the capacity in n as they were; on success it returns the first n bytes.
Decoded decodeInto(const std::string& in, size_t cap) {
    std::string buf(cap ? cap : 1, '#');
    void* out = &buf[0];
    size_t n = cap;
    VXStatus st = kivzBase64Decode(nullptr, in.data(), in.size(), &out, &n);
    if (st != VX_OK) {
        EXPECT_EQ(out, &buf[0]) << "the caller's pointer stays";
        EXPECT_EQ(n, cap) << "and its length";
        return {st, ""};
    }
    return {st, buf.substr(0, n)};
}

// Four characters per started group of three bytes, plus the terminator: 4 bytes give (6/3)*4+1 =
// 9, and 0 bytes give 1.
size_t encodedCap(size_t n) { return (n + 2) / 3 * 4 + 1; }
// Three bytes per started group of four characters, with no terminator: "Zg==" gives 3 though it
// decodes to one byte, and 5 characters give 6.
size_t decodedCap(size_t n) { return (n + 3) / 4 * 3; }

TEST(KivBase64, Rfc4648Vectors) {
    const struct {
        const char* plain;
        const char* text;
    } vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},      {"foo", "Zm9v"},
                   {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    // Each vector goes both ways at exact capacities: the encoder gets encodedCap of the plain
    // length, the decoder decodedCap of the text length.
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.plain);
        VXStatus st;
        std::string plain = v.plain;
        EXPECT_EQ(encodeInto(plain, encodedCap(plain.size()), &st), v.text);
        EXPECT_EQ(st, VX_OK);
        // The empty vector gives capacity 0 here, which exercises decodeInto's one-byte minimum
        // buffer.
        Decoded d = decodeInto(v.text, decodedCap(strlen(v.text)));
        EXPECT_EQ(d.status, VX_OK);
        EXPECT_EQ(d.bytes, plain);
    }
    // every byte value, and both ends of the alphabet
    std::string all;
    // 256 bytes make 85 full groups and one left-over byte, so the text is 86*4 = 344 characters
    // ending in "==".
    for (int i = 0; i < 256; ++i) all.push_back(char(i));
    VXStatus st;
    std::string text = encodeInto(all, encodedCap(all.size()), &st);
    ASSERT_EQ(st, VX_OK);
    // The first two groups cover bytes 0 to 5; the last two cover the highest byte values and so
    // reach both '+' and '/'.
    EXPECT_EQ(text.substr(0, 8), "AAECAwQF");
    EXPECT_EQ(text.substr(text.size() - 8), "/P3+/w==");
    EXPECT_EQ(decodeInto(text, decodedCap(text.size())).bytes, all);
    // Every '/' is the 6-bit value 63, so 24 one-bits make three 0xff bytes. '+' is 62, whose
    // pattern 111110 repeated four times splits into fb ef be.
    EXPECT_EQ(decodeInto("////", 3).bytes, "\xff\xff\xff");
    EXPECT_EQ(decodeInto("++++", 3).bytes, "\xfb\xef\xbe");
}

// The capacity given to the encoder must include the terminator, even for empty input.
TEST(KivBase64, EncodingCapacity) {
    VXStatus st;
    // For empty input, a capacity of 1 is exactly the terminator.
    EXPECT_EQ(encodeInto("", 1, &st), "");
    EXPECT_EQ(st, VX_OK);
    std::string untouched = encodeInto("", 0, &st);
    EXPECT_EQ(st, VXSTS_INVALID) << "an empty text still needs its terminator";
    // "abcd" needs 8 characters plus a NUL, which is encodedCap(4) = 9. A capacity of 8 is one
    // short, so the encoder must refuse before writing, and all 9 '#' bytes (8 plus the spare)
    // stay.
    untouched = encodeInto("abcd", 8, &st);  // needs 9
    EXPECT_EQ(st, VXSTS_INVALID);
    EXPECT_EQ(untouched, std::string(9, '#')) << "nothing written";
    EXPECT_EQ(encodeInto("abcd", 9, &st), "YWJjZA==");
    EXPECT_EQ(st, VX_OK);
}

// Each case runs through the fast decoder and the reference decoder, and both must give the same
// status.
TEST(KivBase64, DecodingRules) {
    const struct {
        const char* what;
        std::string text;
        VXStatus status;
        std::string bytes;
    } cases[] = {
        {"no padding", "Zm9v", VX_OK, "foo"},
        {"two =", "Zg==", VX_OK, "f"},
        {"one =", "Zm8=", VX_OK, "fo"},
        {"third = takes any fourth", "Zg=x", VX_OK, "f"},
        {"third = before a valid fourth", "Zm=v", VX_OK, "f"},
        {"empty", "", VX_OK, ""},
        {"5 characters", "Zm9vY", VXSTS_INVALID, ""},
        {"1 character", "Z", VXSTS_INVALID, ""},
        {"2 characters", "Zm", VXSTS_INVALID, ""},
        {"3 characters", "Zm9", VXSTS_INVALID, ""},
        {"a blank", "Zm9 ", VXSTS_INVALID, ""},
        {"a line feed", "Zm9v\nZm9v", VXSTS_INVALID, ""},
        {"URL-safe minus", "Zm-v", VXSTS_INVALID, ""},
        {"URL-safe underscore", "Zm_v", VXSTS_INVALID, ""},
        {"two padded groups", "Zg==Zg==", VXSTS_INVALID, ""},
        {"data after padding", "Zm8=Zm9v", VXSTS_INVALID, ""},
        {"padding first", "=Zm9", VXSTS_INVALID, ""},
        {"padding second", "Z=m9", VXSTS_INVALID, ""},
        {"all padding", "====", VXSTS_INVALID, ""},
        {"fourth neither valid nor =", "Zm9.", VXSTS_INVALID, ""},
        {"a NUL", std::string("Zm\0v", 4), VXSTS_INVALID, ""},
        {"a high byte", "Zm\xc3v", VXSTS_INVALID, ""},
        {"a bad character in an early group", "Zm9vZ!9vZm9v", VXSTS_INVALID, ""},
        {"a long valid text", "Zm9vYmFyZm9vYmFyZm9vYg==", VX_OK, "foobarfoobarfoob"},
    };
    // The capacity is always decodedCap of the text length, so the decoder's rules decide each
    // case and not room: "Zm9vY" gets 6 bytes and still fails on its length.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d = decodeInto(c.text, decodedCap(c.text.size()));
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.bytes, c.bytes);
        // the plain decoder agrees
        std::vector<uint8_t> ref(decodedCap(c.text.size()) + 1);
        size_t n = 0;
        EXPECT_EQ(kivB64DecodeRef(c.text.data(), c.text.size(), ref.data(), ref.size(), &n), c.status);
    }
}

// The decoder compares the capacity against the full text length before decoding anything.
TEST(KivBase64, DecodingCapacityIsCheckedFirst) {
    std::string buf = "##";
    void* out = &buf[0];
    size_t n = 2;
    // 4 characters need 3 bytes, even when they would give one
    EXPECT_EQ(kivzBase64Decode(nullptr, "Zg==", 4, &out, &n), VXSTS_INVALID);
    // Neither the two '#' bytes nor the capacity in n changed.
    EXPECT_EQ(buf, "##");
    EXPECT_EQ(n, 2u);
    // bytes decoded before a bad group stay in the caller's buffer
    std::string big(9, '#');
    out = &big[0];
    n = big.size();
    // 12 characters fit 9 bytes. The first two groups decode to "foofoo" before "!!!!" fails, and
    // n is restored to the capacity 9 rather than the 6 bytes produced.
    EXPECT_EQ(kivzBase64Decode(nullptr, "Zm9vZm9v!!!!", 12, &out, &n), VXSTS_INVALID);
    EXPECT_EQ(big.substr(0, 6), "foofoo");
    EXPECT_EQ(n, 9u);
    // missing arguments
    char* enc = nullptr;
    EXPECT_EQ(kivzBase64Encode(nullptr, "a", 1, &enc, &n), VXSTS_INVALID) << "pool output without a pool";
    // A null input with a nonzero length is refused.
    EXPECT_EQ(kivzBase64Encode(nullptr, nullptr, 1, &enc, &n), VXSTS_INVALID);
    // A null address for the output pointer is refused even with a valid text.
    EXPECT_EQ(kivzBase64Decode(nullptr, "Zm9v", 4, nullptr, &n), VXSTS_INVALID);
}

using KivBase64Pool = Kiv;

// Given a pool handle, the codec allocates the output block itself, and the incoming length value
// (99) is only overwritten.
TEST_F(KivBase64Pool, PoolOutput) {
    VXPoolh p = pool();
    ASSERT_NE(p, nullptr);
    char* text = nullptr;
    size_t textL = 99;
    // textL returns 8, the text length without the terminator that EXPECT_STREQ relies on.
    ASSERT_EQ(kivzBase64Encode(p, "foob", 4, &text, &textL), VX_OK);
    EXPECT_STREQ(text, "Zm9vYg==");
    EXPECT_EQ(textL, 8u);

    void* bytes = nullptr;
    size_t bytesL = 99;
    // Decodes straight from the pool text, using its reported length.
    ASSERT_EQ(kivzBase64Decode(p, text, textL, &bytes, &bytesL), VX_OK);
    EXPECT_EQ(std::string(static_cast<char*>(bytes), bytesL), "foob");

    // empty input: a block all the same, and length 0
    void* none = nullptr;
    size_t noneL = 99;
    ASSERT_EQ(kivzBase64Decode(p, "", 0, &none, &noneL), VX_OK);
    EXPECT_NE(none, nullptr);
    EXPECT_EQ(noneL, 0u);

    // invalid text: the block goes back, null and 0
    VX_POOL_INFO_S info{};
    p->poolInfo(p, &info);
    VXMemSize blocks = info.number_containers;
    void* bad = nullptr;
    size_t badL = 99;
    EXPECT_EQ(kivzBase64Decode(p, "Zg==Zg==", 8, &bad, &badL), VXSTS_INVALID);
    EXPECT_EQ(bad, nullptr);
    EXPECT_EQ(badL, 0u);
    p->poolInfo(p, &info);
    EXPECT_EQ(info.number_containers, blocks);

    // Arms a failure of block allocation so the pool cannot supply the output; the call with 0
    // disarms it before the remaining checks and destroy.
    standin().fail_nth(VXSI_BLOCK, 1);
    char* noRoom = nullptr;
    EXPECT_EQ(kivzBase64Encode(p, "x", 1, &noRoom, &textL), VXSTS_NOMEM);
    standin().fail_nth(VXSI_BLOCK, 0);
    EXPECT_EQ(noRoom, nullptr);
    VX_DESTROY(p);
}

// Fixed seed, so any failure reproduces. 2000 rounds of lengths under 64 hit every remainder mod 3
// many times, and 1000 rounds go up to 3999 bytes.
TEST(KivBase64, FastAndPlainCodecsAgreeAndRoundTrip) {
    std::mt19937 rng(20240607);
    for (int round = 0; round < 3000; ++round) {
        size_t n = rng() % (round < 2000 ? 64 : 4000);
        std::string in(n, '\0');
        for (char& c : in) c = char(rng());
        VXStatus st;
        std::string fast = encodeInto(in, encodedCap(n), &st);
        ASSERT_EQ(st, VX_OK);
        std::vector<char> ref(encodedCap(n));
        size_t refL = 0;
        // The fast encoder's text must equal the reference encoder's byte for byte, and decoding
        // it must give the input back.
        ASSERT_EQ(kivB64EncodeRef(reinterpret_cast<const uint8_t*>(in.data()), n, ref.data(), ref.size(), &refL), VX_OK);
        ASSERT_EQ(fast, std::string(ref.data(), refL)) << "length " << n;
        ASSERT_EQ(decodeInto(fast, decodedCap(fast.size())).bytes, in) << "length " << n;

        // a damaged text: both decoders give the same answer
        std::string bad = fast;
        if (!bad.empty()) {
            bad[rng() % bad.size()] = char(rng());
            if (rng() % 4 == 0) bad.push_back('A');
        }
        // The two decoders must agree on the status, and on the bytes only when both succeed; the
        // reference again gets one byte more room.
        Decoded d = decodeInto(bad, decodedCap(bad.size()));
        std::vector<uint8_t> out(decodedCap(bad.size()) + 1);
        size_t outL = 0;
        VXStatus rst = kivB64DecodeRef(bad.data(), bad.size(), out.data(), out.size(), &outL);
        ASSERT_EQ(d.status, rst) << bad;
        if (rst == VX_OK) {
            ASSERT_EQ(d.bytes, std::string(reinterpret_cast<char*>(out.data()), outL)) << bad;
        }
    }
}

// ------------------------------------------ UTF-8 <-> kernel characters

using KivConvert = Kiv;

// Each case converts UTF-8 to kernel characters and back in the pool. Kernel characters are read
// as char32_t code points, and each result must be terminated just past its length.
TEST_F(KivConvert, BothDirectionsInAPool) {
    VXPoolh p = pool();
    ASSERT_NE(p, nullptr);
    const struct {
        std::string utf8;
        std::u32string chars;
        std::string back;  // what the kernel characters give back
    } cases[] = {
        {"", U"", ""},
        {"hello", U"hello", "hello"},
        {"Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x98\x80", U"Grüße 😀", "Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x98\x80"},
        // ill-formed input is replaced and counts as converted
        {"a\xffz", U"a\uFFFDz", "a\xef\xbf\xbdz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        VXChar* vx = nullptr;
        // vxL starts at -1, so a success must overwrite it.
        VXStrSize vxL = -1;
        ASSERT_EQ(kivzCvtToVXChar(p, c.utf8.data(), c.utf8.size(), &vx, &vxL), VX_OK);
        ASSERT_NE(vx, nullptr);
        EXPECT_EQ(std::u32string(reinterpret_cast<char32_t*>(vx), size_t(vxL)), c.chars);
        EXPECT_EQ(vx[vxL], 0u) << "terminated";
        char* u8 = nullptr;
        size_t u8L = 99;
        ASSERT_EQ(kivzCvtFromVXChar(p, vx, vxL, &u8, &u8L), VX_OK);
        // For the ill-formed case the bytes do not round-trip: the U+FFFD replacement comes back
        // as its three-byte UTF-8 form, not as the original 0xff.
        EXPECT_EQ(std::string(u8, u8L), c.back);
        EXPECT_EQ(u8[u8L], '\0');
    }
    // no length pointers wanted
    VXChar* vx = nullptr;
    // Both converters accept a null length pointer; the return length of 2 is passed in directly.
    EXPECT_EQ(kivzCvtToVXChar(p, "ab", 2, &vx, nullptr), VX_OK);
    char* u8 = nullptr;
    EXPECT_EQ(kivzCvtFromVXChar(p, vx, 2, &u8, nullptr), VX_OK);
    EXPECT_STREQ(u8, "ab");

    // failures leave null results
    VXStrSize vxL = 5;
    // A non-null junk pointer and a nonzero length, so the failure visibly resets them to null and
    // 0.
    vx = reinterpret_cast<VXChar*>(1);
    // Without a pool the conversion is refused.
    EXPECT_EQ(kivzCvtToVXChar(nullptr, "ab", 2, &vx, &vxL), VXSTS_INVALID);
    EXPECT_EQ(vx, nullptr);
    EXPECT_EQ(vxL, 0);
    // Each conversion below gets its own armed block failure before it runs.
    standin().fail_nth(VXSI_BLOCK, 1);
    EXPECT_EQ(kivzCvtToVXChar(p, "ab", 2, &vx, &vxL), VXSTS_NOMEM);
    standin().fail_nth(VXSI_BLOCK, 1);
    size_t u8L = 5;
    EXPECT_EQ(kivzCvtFromVXChar(p, reinterpret_cast<const VXChar*>(U"ab"), 2, &u8, &u8L), VXSTS_NOMEM);
    standin().fail_nth(VXSI_BLOCK, 0);
    EXPECT_EQ(u8, nullptr);
    EXPECT_EQ(u8L, 0u);
    // A null input with length 3 and a negative length are both refused.
    EXPECT_EQ(kivzCvtFromVXChar(p, nullptr, 3, &u8, &u8L), VXSTS_INVALID);
    EXPECT_EQ(kivzCvtFromVXChar(p, reinterpret_cast<const VXChar*>(U"ab"), -1, &u8, &u8L), VXSTS_INVALID);
    VX_DESTROY(p);
}

// A pipeline that first answers "output full" with the size it needs, as
// the transcoder does, and converts on the next call.
struct Refusing {
    // Must stay the first member: refuseOnce receives a pointer to pub and casts it back to the
    // whole Refusing.
    VXNLS_PIPELINE_S pub;
    // The library pipeline that calls are forwarded to; it is put back in the library data after
    // the conversion.
    VXNLSPipelineh real;
    // Counts every Transcode call; the test expects exactly two.
    int calls;
    // The destination length of each of the first four calls.
    VXMemSize capacities[4];
};

// On the first call it asks the real pipeline to convert with no output buffer. That call must
// answer BUFFER_FULL, and the required size is left in opts->err.needL, then this call answers
// BUFFER_FULL with nothing converted. Later calls go straight to the real pipeline.
VXStatus refuseOnce(VXNLSPipelineh pipe, const void* src, VXMemSize srcL, void* dst, VXMemSize dstL,
                    VXMemSize* converted, VXNLSTransOpts* opts) {
    Refusing* r = reinterpret_cast<Refusing*>(pipe);
    if (r->calls < 4) r->capacities[r->calls] = dstL;
    if (r->calls++ == 0) {
        VXMemSize need = 0;
        VXStatus st = r->real->Transcode(r->real, src, srcL, nullptr, 0, converted, opts);
        EXPECT_EQ(st, VXSTS_BUFFER_FULL);
        need = opts ? opts->err.needL : 0;
        // Reports zero converted so the caller does not take the probe's count as output already
        // written.
        if (converted) *converted = 0;
        EXPECT_NE(opts, nullptr) << "the caller must ask for the size needed";
        (void)need;
        return VXSTS_BUFFER_FULL;
    }
    return r->real->Transcode(r->real, src, srcL, dst, dstL, converted, opts);
}

// Swaps a refusing wrapper into the library's pipeline for each direction. The conversion must
// succeed on the second call, sized by what the first call reported.
TEST_F(KivConvert, OutputFullRetriesWithTheSizeThePipelineReports) {
    VXPoolh p = pool();
    ASSERT_NE(p, nullptr);
    VXKIV_DATA_S* kiv = h->vxkivdata;
    for (int toVX = 0; toVX < 2; ++toVX) {
        SCOPED_TRACE(toVX ? "to kernel characters" : "from kernel characters");
        Refusing r{};
        r.pub.Transcode = refuseOnce;
        r.real = toVX ? kiv->toVXChar : kiv->fromVXChar;
        (toVX ? kiv->toVXChar : kiv->fromVXChar) = &r.pub;
        VXStatus st;
        std::string got;
        if (toVX) {
            VXChar* vx = nullptr;
            VXStrSize vxL = 0;
            st = kivzCvtToVXChar(p, "h\xc3\xa9llo", 6, &vx, &vxL);
            if (st == VX_OK) {
                got = std::string(size_t(vxL), '?');
                // Narrows each kernel character to a byte, with '*' for anything above 127, so the
                // é of "héllo" shows as '*'.
                for (VXStrSize i = 0; i < vxL; ++i) got[size_t(i)] = vx[i] < 128 ? char(vx[i]) : '*';
                EXPECT_EQ(vx[vxL], 0u);
            }
        } else {
            char* u8 = nullptr;
            size_t u8L = 0;
            st = kivzCvtFromVXChar(p, reinterpret_cast<const VXChar*>(U"h\u00e9llo"), 5, &u8, &u8L);
            if (st == VX_OK) got.assign(u8, u8L);
        }
        (toVX ? kiv->toVXChar : kiv->fromVXChar) = r.real;
        EXPECT_EQ(st, VX_OK);
        EXPECT_EQ(r.calls, 2);
        // the second try had exactly the room the whole text needs
        EXPECT_EQ(r.capacities[1], toVX ? VXMemSize(20) : VXMemSize(6));
        EXPECT_EQ(got, toVX ? "h*llo" : "h\xc3\xa9llo");
    }
    VX_DESTROY(p);
}

}  // namespace
