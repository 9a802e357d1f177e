// UTF-8 token search, case mapping (in place, into a buffer, with a
// locale's special rules) and justification.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include "fake_kernel.h"
#include "text_fixtures.h"
#include "vxhost/vxzsu8.h"

using namespace vxtest;

namespace {
// The statuses the tests below expect for an output buffer that is too small, for case mapping
// with no locale, and for an unknown justification type.
const VXStatus FULL = VXS(0x803fe807u), NO_LOCALE_CASE = VXS(0x803fe862u), BAD_JUSTIFY = VXS(0x803fe835u);
// The all-ones length both searches return when they find nothing.
const UTF8ByteLength NONE = UTF8ByteLength(-1);

}  // namespace

// vxzsu8IndexText matches at any byte offset. vxzsu8FindCharText tries only where its character
// walk lands. {'b', 0xE2, 'b', 'd'} shows the difference: the 0xE2 at offset 1 steps three bytes
// to the end and skips the "bd" at offset 2. An empty token matches at 0, even in empty text.
TEST(U8Search, IndexAndFindChar) {
    struct Case {
        Bytes str, tok;
        UTF8ByteLength index, findChar;
    } cases[] = {
        {B("abc"), B(""), 0, 0},
        {B(""), B(""), 0, 0},
        {B(""), B("a"), NONE, NONE},
        {B("ab"), B("abc"), NONE, NONE},
        {B("abcabd"), B("abd"), 3, 3},
        {B("abcabd"), B("b"), 1, 1},
        {B("abc"), B("x"), NONE, NONE},
        {B("aXbXc"), B("Xc"), 3, 3},
        // a token that starts on a continuation byte: the character walk
        // finds it only at the first occurrence of its first byte
        {B({0xC3, 0xA9, 'x'}), B({0xA9, 'x'}), 1, 1},
        {B({0xC3, 0xA9, 0xC3, 0xA9, 'x'}), B({0xA9, 'x'}), 3, NONE},
        // the walk goes by the length the lead byte announces
        {cat(u8(U"\u20ac"), B("ab")), B("ab"), 3, 3},
        {B({'b', 0xE2, 'b', 'd'}), B("bd"), 2, NONE},
        // never a match that runs past the end
        {B("abcX"), B("Xy"), NONE, NONE},
        {B({'a', 'b', 0xF0}), B({'b', 0xF0, 'Z'}), NONE, NONE},
        {B({'b', 0xF0, 'b', 0xF0}), B({'b', 0xF0}), 0, 0},
    };
    for (const Case& c : cases) {
        Exact s(c.str), t(c.tok);
        EXPECT_EQ(vxzsu8IndexText(s.data(), s.size(), t.data(), t.size(), U_UTF8_CE), c.index)
            << hex(c.str) << " / " << hex(c.tok);
        EXPECT_EQ(vxzsu8FindCharText(s.data(), s.size(), t.data(), t.size(), U_L_UCS4_CE), c.findChar)
            << hex(c.str) << " / " << hex(c.tok);
    }
}

// A lead byte near the end announces more bytes than the text has left:
// the walk stops there, although the bytes behind the text (here in the
// same block, so no sanitizer sees the read) hold the token where the
// step lands.
TEST(U8Search, FindCharStopsAtTheEndOfTheText) {
    // In each block, the first slen bytes end inside a character whose lead announces more bytes
    // than are left. In the first case 0xE2 at offset 0 announces 3 bytes with only 2 left. Over
    // the whole block the same step lands on the token.
    struct Case {
        Bytes block;
        size_t slen;
        Bytes tok;
        UTF8ByteLength inBlock;  // the answer over the whole block
    } cases[] = {
        {B({0xE2, 'A', 0xE2, 0xE2, 'B'}), 2, B({0xE2, 'B'}), 3},
        {B({'x', 0xF0, 'a', 'b', 'c', 'x', 'y'}), 3, B("xy"), 5},
        {B({'A', 'B', 0xE2, 'A', 'x', 'A', 'Z'}), 4, B("AZ"), 5},
    };
    for (const Case& c : cases) {
        Exact block(c.block), t(c.tok);
        EXPECT_EQ(vxzsu8FindCharText(block.data(), c.slen, t.data(), t.size(), U_UTF8_CE), NONE) << hex(c.block);
        EXPECT_EQ(vxzsu8FindCharText(block.data(), c.block.size(), t.data(), t.size(), U_UTF8_CE), c.inBlock)
            << hex(c.block);
    }
}

// In-place mapping keeps the byte length. A character that maps shorter pulls the rest up and
// leaves blanks at the end: the two 3-byte U+2C6F lower to 2-byte U+0250, giving two trailing
// blanks. Table-only mapping touches only ASCII.
TEST(U8Case, InPlace) {
    struct Case {
        bool up;
        Bytes in, withNls, withoutNls;
    } cases[] = {
        {true, u8(U"abc\u00e9"), u8(U"ABC\u00c9"), u8(U"ABC\u00e9")},
        {true, B({'a', 0x80, 0xBF, 'b'}), B({'A', 0x80, 0xBF, 'B'}), B({'A', 0x80, 0xBF, 'B'})},
        // dotless i upper-cases to one byte: what follows moves up, the
        // freed byte at the end becomes a blank
        {true, u8(U"\u0131b"), B("IB "), u8(U"\u0131B")},
        // a mapping that needs more bytes than the character has stays
        {true, u8(U"\u0250x"), u8(U"\u0250X"), u8(U"\u0250X")},
        // ... unless bytes freed before it make room
        {true, u8(U"\u0131\u0250"), u8(U"I\u2c6f"), u8(U"\u0131\u0250")},
        {false, u8(U"\u2c6f"), cat(u8(U"\u0250"), B(" ")), u8(U"\u2c6f")},
        {false, u8(U"\u1e9eX"), cat(u8(U"\u00dfx"), B(" ")), u8(U"\u1e9ex")},
        {false, u8(U"\U00010400A"), u8(U"\U00010428a"), u8(U"\U00010400a")},
        // malformed input is carried through; a byte that breaks a
        // sequence is mapped on its own
        {true, B({0xC3, 'a'}), B({0xC3, 'A'}), B({0xC3, 'A'})},
        {true, B({'a', 0xE2, 0x82}), B({'A', 0xE2, 0x82}), B({'A', 0xE2, 0x82})},
        {true, B({0xC0, 0x80, 'q'}), B({0xC0, 0x80, 'Q'}), B({0xC0, 0x80, 'Q'})},
        {true, B("hello, World 0123456789 @[`{ zZ"), B("HELLO, WORLD 0123456789 @[`{ ZZ"),
         B("HELLO, WORLD 0123456789 @[`{ ZZ")},
        {false, B("HELLO, World 0123456789 @[`{ zZ"), B("hello, world 0123456789 @[`{ zz"),
         B("hello, world 0123456789 @[`{ zz")},
        {false, cat(u8(U"\u2c6fABCDEFGHIJ\u2c6f"), B("KLMNOPQRSTUVWXYZ")),
         cat(u8(U"\u0250abcdefghij\u0250"), B("klmnopqrstuvwxyz  ")),
         cat(u8(U"\u2c6fabcdefghij\u2c6f"), B("klmnopqrstuvwxyz"))},
        {true, B(""), B(""), B("")},
    };
    // Every case runs once with the NLS kernel and once with the tables alone.
    for (bool nls : {true, false}) {
        NlsKernel f(nls);
        for (const Case& c : cases) {
            Exact e(c.in);
            (c.up ? vxzsu8Upper : vxzsu8Lower)(e.data(), e.size());
            EXPECT_EQ(hex(e.bytes()), hex(nls ? c.withNls : c.withoutNls)) << (nls ? "nls " : "tables ") << hex(c.in);
        }
    }
}

// A buffer copy may grow. Each character is written whole or not at all, and cvt reports the bytes
// written. For "abcé" with 4 bytes of room, é needs 2 but only 1 is left, so the result is "ABC"
// with FULL.
TEST(U8Case, IntoBuffer) {
    struct Case {
        bool up;
        Bytes in;
        size_t room;
        VXStatus st;
        Bytes out;
    } cases[] = {
        {true, u8(U"abc\u00e9"), 5, 0, u8(U"ABC\u00c9")},
        {true, u8(U"abc\u00e9"), 4, FULL, B("ABC")},  // one byte short
        {true, u8(U"abc\u00e9"), 2, FULL, B("AB")},
        {true, u8(U"\u0131b"), 3, 0, B("IB")},
        {true, u8(U"\u0250"), 3, 0, u8(U"\u2c6f")},  // a buffer may grow
        {true, u8(U"\u0250"), 2, FULL, B("")},
        {false, u8(U"\U00010400"), 4, 0, u8(U"\U00010428")},
        {true, B({0xC3, 'a'}), 2, 0, B({0xC3, 'A'})},
        {true, B({'a', 0xE2, 0x82}), 3, 0, B({'A', 0xE2, 0x82})},
        {true, B({'a', 0xE2, 0x82}), 2, FULL, B("A")},
    };
    NlsKernel f(true);
    for (const Case& c : cases) {
        // The destination is filled with 0xEE, and only the first cvt bytes are compared.
        Exact in(c.in), d(c.room, 0xEE);
        UTF8ByteLength cvt = 99;
        VXStatus st = (c.up ? vxzsu8Upper2 : vxzsu8Lower2)(in.data(), in.size(), d.data(), c.room, &cvt);
        EXPECT_EQ(st, c.st) << hex(c.in) << " room " << c.room;
        EXPECT_EQ(cvt, c.out.size()) << hex(c.in) << " room " << c.room;
        EXPECT_EQ(hex(d.bytes(c.out.size())), hex(c.out)) << hex(c.in) << " room " << c.room;
        // measuring gives the whole length
        UTF8ByteLength need = 99;
        // A null buffer with no room only measures, and always succeeds, even where the real copy
        // ran out of room.
        EXPECT_EQ((c.up ? vxzsu8Upper2 : vxzsu8Lower2)(in.data(), in.size(), nullptr, 0, &need), 0);
        UTF8ByteLength full = 0;
        Exact big(64);
        (c.up ? vxzsu8Upper2 : vxzsu8Lower2)(in.data(), in.size(), big.data(), 64, &full);
        EXPECT_EQ(need, full) << hex(c.in);
    }
    // measure mode writes nothing; nothing at all without cvtL
    Exact in(B("ABC")), d(3, 'z');
    UTF8ByteLength cvt = 99;
    EXPECT_EQ(vxzsu8Lower2(in.data(), 3, d.data(), 0, &cvt), 0);
    EXPECT_EQ(cvt, 3u);
    EXPECT_EQ(d.bytes(), B("zzz"));
    EXPECT_EQ(vxzsu8Lower2(in.data(), 3, nullptr, 3, nullptr), 0);
    EXPECT_EQ(vxzsu8Lower2(in.data(), 3, d.data(), 3, nullptr), 0);
    EXPECT_EQ(d.bytes(), B("abc"));
}

TEST(U8Case, IntoBufferWithoutNls) {
    NlsKernel f(false);
    Exact in(u8(U"a\u00e9\u0131")), d(16);
    UTF8ByteLength cvt = 0;
    EXPECT_EQ(vxzsu8Upper2(in.data(), in.size(), d.data(), 16, &cvt), 0);
    EXPECT_EQ(d.bytes(cvt), u8(U"A\u00e9\u0131"));
    EXPECT_EQ(f.k.calls().toUpper, 0);
}

namespace {
// Turkish-like special casing for the recording locale's locid.
struct Special {
    explicit Special(NlsKernel& f) {
        f.k.hasSpecialCasing = [](uint32_t locid) { return locid == 0x041f ? 1 : 0; };
        // The rule for each code point gets one question. It writes the code points that replace
        // it, returns how many it wrote, and returns 0 where the simple mapping applies.
        // Upper-casing asks with type 2 and lower-casing with type 1. U+0130 lowers to two code
        // points.
        f.k.specialCaseMap = [this](uint32_t locid, VXChar c, VXChar* out, int32_t type) {
            asked.push_back({locid, c, type});
            if (type == 2 && c == 'i') return out[0] = 0x130, 1;
            if (type == 1 && c == 'I') return out[0] = 0x131, 1;
            if (type == 1 && c == 0x130) return out[0] = 'i', out[1] = 0x307, 2;
            return 0;
        };
    }
    struct Ask {
        uint32_t locid;
        VXChar c;
        int32_t type;
        bool operator==(const Ask& o) const { return locid == o.locid && c == o.c && type == o.type; }
    };
    // Every question, in order, so the test can check that characters with no rule are asked too.
    std::vector<Ask> asked;
};
}  // namespace

TEST(U8Case, LocaleSpecialRules) {
    NlsKernel f(true);
    Special sp(f);
    RecordingU8Locale loc;
    struct Case {
        bool up;
        Bytes in;
        size_t room;
        VXStatus st;
        Bytes out;
    } cases[] = {
        {true, u8(U"i\u0131x"), 16, 0, u8(U"\u0130IX")},
        {false, u8(U"I\u0130A\u00c9"), 16, 0, u8(U"\u0131i\u0307a\u00e9")},
        {false, u8(U"\u0130"), 2, FULL, B("i")},  // stops with the code points that fitted
        {true, u8(U"ai"), 2, FULL, B("A")},
        {true, B({0xC3, 'i'}), 8, 0, cat(B({0xC3}), u8(U"\u0130"))},
    };
    for (const Case& c : cases) {
        Exact in(c.in), d(c.room, 0xEE);
        UTF8ByteLength cvt = 99;
        VXStatus st = (c.up ? vxzsu8LocaleUpper : vxzsu8LocaleLower)(loc.locale(), in.data(), in.size(), d.data(),
                                                                      c.room, &cvt);
        EXPECT_EQ(st, c.st) << hex(c.in);
        EXPECT_EQ(cvt, c.out.size()) << hex(c.in);
        EXPECT_EQ(hex(d.bytes(c.out.size())), hex(c.out)) << hex(c.in);
        UTF8ByteLength need = 0;
        EXPECT_EQ((c.up ? vxzsu8LocaleUpper : vxzsu8LocaleLower)(loc.locale(), in.data(), in.size(), nullptr, 0, &need),
                  0);
        // A measure after FULL gives the full length, not the truncated output, so it is compared
        // only for cases that succeed.
        if (c.st == 0) {
            EXPECT_EQ(need, c.out.size());
        }
    }
    ASSERT_GE(sp.asked.size(), 3u);
    EXPECT_EQ(sp.asked[0], (Special::Ask{0x041f, 'i', 2}));
    EXPECT_EQ(sp.asked[1], (Special::Ask{0x041f, 0x131, 2}));
    EXPECT_EQ(sp.asked[2], (Special::Ask{0x041f, 'x', 2}));
}

TEST(U8Case, LocaleWithoutSpecialRulesOrLocale) {
    NlsKernel f(true);
    Special sp(f);
    RecordingU8Locale plain;
    // A locid without special casing uses the simple mapping, and the rule function is never
    // consulted.
    plain.locale()->locid = 0x0409;
    Exact in(u8(U"i\u00e9")), d(8);
    UTF8ByteLength cvt = 0;
    EXPECT_EQ(vxzsu8LocaleUpper(plain.locale(), in.data(), in.size(), d.data(), 8, &cvt), 0);
    EXPECT_EQ(d.bytes(cvt), u8(U"I\u00c9"));
    EXPECT_TRUE(sp.asked.empty());

    // no locale: the simple mapping, reported as such
    EXPECT_EQ(vxzsu8LocaleUpper(nullptr, in.data(), in.size(), d.data(), 8, &cvt), NO_LOCALE_CASE);
    EXPECT_EQ(d.bytes(cvt), u8(U"I\u00c9"));
    // "i" fits in 2 bytes but the 2-byte é does not. The status is FULL, not NO_LOCALE_CASE, and
    // cvt is 1.
    EXPECT_EQ(vxzsu8LocaleLower(nullptr, in.data(), in.size(), d.data(), 2, &cvt), FULL);
    EXPECT_EQ(cvt, 1u);
    EXPECT_TRUE(sp.asked.empty());
}

// Without NLS only ASCII is mapped, and the missing locale is still reported.
TEST(U8Case, LocaleWithoutNls) {
    NlsKernel f(false);
    RecordingU8Locale loc;
    Exact in(u8(U"i\u00e9")), d(8);
    UTF8ByteLength cvt = 0;
    EXPECT_EQ(vxzsu8LocaleUpper(loc.locale(), in.data(), in.size(), d.data(), 8, &cvt), 0);
    EXPECT_EQ(d.bytes(cvt), u8(U"I\u00e9"));
    EXPECT_EQ(vxzsu8LocaleUpper(nullptr, in.data(), in.size(), d.data(), 8, &cvt), NO_LOCALE_CASE);
}

// L, R, C and N in either case move the content to the left, to the right, to the centre or
// nowhere. They report its byte offset and its byte length, with inner blanks kept. Centring
// splits 7 spare blanks as 3 before and 4 after. An unknown type leaves the field but still
// reports both values. A field that is all blanks returns 0 even for an unknown type.
TEST(U8Justify, Types) {
    struct Case {
        const char* field;
        char type;
        const char* want;
        UTF8ByteLength start, retlen;
        VXStatus st;
    } cases[] = {
        {"  abc     ", 'L', "abc       ", 0, 3, 0},
        {"  abc     ", 'l', "abc       ", 0, 3, 0},
        {"  abc     ", 'R', "       abc", 7, 3, 0},
        {"  abc     ", 'r', "       abc", 7, 3, 0},
        {"  abc     ", 'C', "   abc    ", 3, 3, 0},
        {"  abc     ", 'c', "   abc    ", 3, 3, 0},
        {"  abc     ", 'N', "  abc     ", 2, 3, 0},
        {"  abc     ", 'n', "  abc     ", 2, 3, 0},
        {"  abc     ", 'X', "  abc     ", 2, 3, BAD_JUSTIFY},
        {"          ", 'L', "          ", 0, 0, 0},
        {"          ", 'X', "          ", 0, 0, 0},
        {"a b", 'R', "a b", 0, 3, 0},
        {"      a  b", 'L', "a  b      ", 0, 4, 0},
        {"x         ", 'R', "         x", 9, 1, 0},
        {"x         ", 'C', "    x     ", 4, 1, 0},
        {"\xc3\xa9  ", 'R', "  \xc3\xa9", 2, 2, 0},
    };
    for (const Case& c : cases) {
        Exact e(B(c.field));
        UTF8ByteLength start = 99, retlen = 99;
        EXPECT_EQ(vxzsu8Justify(e.data(), e.size(), c.type, &retlen, &start), c.st) << c.field << " " << c.type;
        EXPECT_EQ(std::string(e.data(), e.data() + e.size()), c.want) << c.field << " " << c.type;
        EXPECT_EQ(start, c.start) << c.field << " " << c.type;
        EXPECT_EQ(retlen, c.retlen) << c.field << " " << c.type;
    }
    UTF8ByteLength start = 99, retlen = 99;
    // An empty null field succeeds with both outputs 0, and the output pointers may be null.
    EXPECT_EQ(vxzsu8Justify(nullptr, 0, 'L', &retlen, &start), 0);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(retlen, 0u);
    Exact e(B("  ab"));
    EXPECT_EQ(vxzsu8Justify(e.data(), 4, 'L', nullptr, nullptr), 0);
    EXPECT_EQ(e.bytes(), B("ab  "));
}

// A field longer than 4 GiB is measured with its whole length (untouched
// pages of the mapping read as zero bytes, which are content).
TEST(U8Justify, FieldsBeyondFourGiB) {
    // 4 GiB plus 6, so a length held in 32 bits would shrink to 6. Content runs from offset 2 to
    // len - 4, which gives retlen = len - 5.
    const UTF8ByteLength len = (UTF8ByteLength(1) << 32) + 6;
    void* m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // MAP_NORESERVE lets the untouched pages cost no memory. The test is skipped if the address
    // space is not there.
    if (m == MAP_FAILED) GTEST_SKIP() << "no address space for the field";
    uint8_t* f = static_cast<uint8_t*>(m);
    f[0] = f[1] = ' ';
    f[2] = 'a';
    f[len - 4] = 'z';
    f[len - 3] = f[len - 2] = f[len - 1] = ' ';
    UTF8ByteLength start = 99, retlen = 99;
    EXPECT_EQ(vxzsu8Justify(f, len, 'N', &retlen, &start), 0);
    EXPECT_EQ(start, 2u);
    EXPECT_EQ(retlen, len - 5);
    // An unknown type still reports the full content length.
    EXPECT_EQ(vxzsu8Justify(f, len, 'X', &retlen, &start), BAD_JUSTIFY);
    EXPECT_EQ(retlen, len - 5);
    munmap(m, len);
}
