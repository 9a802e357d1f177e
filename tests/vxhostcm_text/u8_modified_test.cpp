// Modified UTF-8: encoding, decoding, full destinations.
#include <gtest/gtest.h>
#include "text_fixtures.h"
#include "vxhost/vxzsu8.h"

using namespace vxtest;

namespace {
const int OK = 0, FULL = VXS(0x803fe807u), BAD = VXS(0x803fe808u), CUT = VXS(0x803fe814u);
const Bytes FFFD = B({0xEF, 0xBF, 0xBD});
const Bytes GRIN_MOD = B({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80});  // U+1F600

struct Case {
    Bytes in;
    VXFlags opt;
    Bytes out;
    int st;
};

void run(int (*f)(UTF8Str, UTF8ByteLength, UTF8Str, UTF8ByteLength, UTF8ByteLength*, VXFlags), const char* name,
         const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        Exact in(c.in), d(c.out.size() + 8, 0xEE);
        UTF8ByteLength cvt = 99;
        EXPECT_EQ(f(in.data(), in.size(), d.data(), d.size(), &cvt, c.opt), c.st) << name << " " << hex(c.in);
        EXPECT_EQ(hex(d.bytes(cvt)), hex(c.out)) << name << " " << hex(c.in) << " opt " << c.opt;
    }
}
}  // namespace

TEST(U8Modified, Encode) {
    run(vxzsu8Encode, "encode",
        {
            {B({0xF0, 0x9F, 0x98, 0x80}), 0, GRIN_MOD, OK},
            {B({0xF0, 0x90, 0x80, 0x80}), 0, B({0xED, 0xA0, 0x80, 0xED, 0xB0, 0x80}), OK},   // U+10000
            {B({0xF4, 0x8F, 0xBF, 0xBF}), 0, B({0xED, 0xAF, 0xBF, 0xED, 0xBF, 0xBF}), OK},   // U+10FFFF
            {B({'a', 0, 'b'}), 1, B({'a', 0xC0, 0x80, 'b'}), OK},
            {B({'a', 0, 'b'}), 0, B({'a', 0, 'b'}), OK},
            // without 0x1 a NUL is copied wherever it stands: first, after
            // a character of two, three or four bytes, after a replacement
            {B({0, 'a'}), 0, B({0, 'a'}), OK},
            {B({0xC3, 0xA9, 0}), 0, B({0xC3, 0xA9, 0}), OK},
            {B({0xE2, 0x82, 0xAC, 0, 0}), 0, B({0xE2, 0x82, 0xAC, 0, 0}), OK},
            {B({0xF0, 0x9F, 0x98, 0x80, 0}), 0, cat(GRIN_MOD, B({0})), OK},
            {B({0x80, 0}), 0, cat(FFFD, B({0})), BAD},
            {B({0, 'a'}), 1, B({0xC0, 0x80, 'a'}), OK},
            {B({0xC3, 0xA9, 0}), 1, B({0xC3, 0xA9, 0xC0, 0x80}), OK},
            {B({0xF0, 0x9F, 0x98, 0x80, 0}), 1, cat(GRIN_MOD, B({0xC0, 0x80})), OK},
            {B({0xF0, 0x9F, 0x98, 0x80}), 4, FFFD, BAD},
            {B({0xF0, 0x9F, 0x98, 0x80}), 5, GRIN_MOD, OK},  // 0x4 counts only without 0x1
            {B({0xED, 0xA0, 0x80}), 0, FFFD, BAD},
            {B({0x80}), 0, FFFD, BAD},
            {B({'x', 0xE2, 0x82}), 0, cat(B("x"), FFFD), BAD},
            {B({0xE2, 0x82, 'y'}), 0, cat(FFFD, B("y")), BAD},  // goes on at the byte that broke it
            {B({0xC0, 0x80}), 1, B({0xC0, 0x80}), OK},            // already modified: unchanged
            {B({0xE2, 0x82, 0xAC, 0xC3, 0xA9}), 0, B({0xE2, 0x82, 0xAC, 0xC3, 0xA9}), OK},
            {B({0xF8, 0x88, 0x80, 0x80, 0x80}), 0, B({0xF8, 0x88, 0x80, 0x80, 0x80}), OK},
            // four-byte forms that are not well formed never yield garbage
            {B({0xF0, 0x8F, 0xBF, 0xBF}), 0, FFFD, BAD},
            {B({0xF4, 0x90, 0x80, 0x80}), 0, FFFD, BAD},
            {B({0xF5, 0x80, 0x80, 0x80}), 0, FFFD, BAD},
            {B({}), 0, B({}), OK},
        });
}

TEST(U8Modified, Decode) {
    run(vxzsu8Decode, "decode",
        {
            {GRIN_MOD, 0, B({0xF0, 0x9F, 0x98, 0x80}), OK},
            {B({0xED, 0xA0, 0x80, 0xED, 0xB0, 0x80}), 0, B({0xF0, 0x90, 0x80, 0x80}), OK},  // U+10000
            {B({0xED, 0xAF, 0xBF, 0xED, 0xBF, 0xBF}), 0, B({0xF4, 0x8F, 0xBF, 0xBF}), OK},  // U+10FFFF
            {B({0xED, 0xA0, 0x80, 0xED, 0xB0, 0x80}), 1, B({0xF0, 0x90, 0x80, 0x80}), OK},
            {B({0, 'a'}), 0, B({0, 'a'}), OK},
            {B({0xC3, 0xA9, 0}), 0, B({0xC3, 0xA9, 0}), OK},
            {B({0xC3, 0xA9, 0xC0, 0x80}), 1, B({0xC3, 0xA9, 0}), OK},
            {B({0xED, 0xA0, 0xBD, 'a'}), 0, cat(FFFD, B("a")), BAD},
            {B({0xED, 0xA0, 0xBD}), 0, FFFD, BAD},
            {B({0xC0, 0x80}), 1, B({0}), OK},
            {B({0xC0, 0x80}), 0, FFFD, BAD},
            // two high surrogates: the first stands alone, the second pairs
            {B({0xED, 0xA0, 0xBD, 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}), 0,
             cat(FFFD, B({0xF0, 0x9F, 0x98, 0x80})), BAD},
            // a low surrogate without a high one
            {B({0xED, 0xB8, 0x80, 'z'}), 0, cat(FFFD, B("z")), BAD},
            {B({0xED, 0xB8, 0x80, 0xED, 0xB8, 0x80}), 0, cat(FFFD, FFFD), BAD},
            {B({0xE2, 0x82}), 0, FFFD, BAD},
            {B({0x80, 'a'}), 0, cat(FFFD, B("a")), BAD},
            {B({'a', 0, 'b'}), 0, B({'a', 0, 'b'}), OK},
            {B({'a', 0, 'b'}), 1, B({'a', 0, 'b'}), OK},
            {B({0xF8, 0x88, 0x80, 0x80, 0x80, 'q'}), 0, cat(FFFD, B("q")), BAD},
            {B({0xED, 0xA0, 0xBD, 0xE2, 0x82}), 0, cat(FFFD, FFFD), BAD},
            {B({}), 0, B({}), OK},
        });
}

TEST(U8Modified, FullDestination) {
    struct Full {
        bool encode;
        Bytes in;
        VXFlags opt;
        size_t room;
        Bytes out;
    } cases[] = {
        {true, B({'a', 0xF0, 0x9F, 0x98, 0x80}), 0, 6, B("a")},  // never part of a character
        {true, B({'a', 'b', 'c'}), 0, 2, B("ab")},
        {true, B({'a', 0}), 1, 2, B("a")},
        {true, B({'a', 0x80}), 0, 3, B("a")},
        {false, cat(B("a"), GRIN_MOD), 0, 4, B("a")},
        {false, B({'a', 0xED, 0xA0, 0xBD}), 0, 3, B("a")},  // the pending surrogate's U+FFFD
        {false, B({'a', 0xC0, 0x80}), 1, 1, B("a")},
        {true, B({}), 0, 0, B({})},
    };
    for (const Full& c : cases) {
        Exact in(c.in), d(c.room, 0xEE);
        UTF8ByteLength cvt = 99;
        int st = (c.encode ? vxzsu8Encode : vxzsu8Decode)(in.data(), in.size(), d.data(), c.room, &cvt, c.opt);
        EXPECT_EQ(st, c.in.empty() ? OK : FULL) << hex(c.in);
        EXPECT_EQ(cvt, c.out.size()) << hex(c.in);
        EXPECT_EQ(d.bytes(cvt), c.out) << hex(c.in);
    }
}

// No destination at all is a destination without room, for every kind of
// first piece (a run of ASCII included).
TEST(U8Modified, NoDestination) {
    const Bytes inputs[] = {B("abc"), B({0xC3, 0xA9}), B({0x80}), B({0xF0, 0x9F, 0x98, 0x80})};
    for (const Bytes& t : inputs) {
        for (auto f : {vxzsu8Encode, vxzsu8Decode}) {
            for (UTF8ByteLength dL : {0u, 8u}) {
                Exact in(t);
                UTF8ByteLength cvt = 99;
                EXPECT_EQ(f(in.data(), in.size(), nullptr, dL, &cvt, 0), FULL) << hex(t) << " dL " << dL;
                EXPECT_EQ(cvt, 0u) << hex(t);
            }
        }
    }
}

TEST(U8Modified, DecodeAsPlainCopy) {
    struct Copy {
        Bytes in;
        size_t room;
        Bytes field;
        UTF8ByteLength cvt;
        int st;
    } cases[] = {
        {u8(U"ab\u20ac"), 3, B("ab "), 2, FULL},  // on a character boundary, the rest blank
        {u8(U"ab\u20ac"), 5, u8(U"ab\u20ac"), 5, OK},
        {u8(U"ab\u20ac"), 8, u8(U"ab\u20ac"), 5, OK},
        {GRIN_MOD, 6, GRIN_MOD, 6, OK},  // no decoding at all
        {B("xyz"), 0, B(""), 0, FULL},
        // room enough: a tail that is no whole character is reported as
        // such, not as a full destination a caller would grow for ever
        {B({'a', 'b', 0xE2, 0x82}), 8, B("ab  "), 2, CUT},
        {B({'a', 0xFF}), 2, B("  "), 0, CUT},
        {B({'a', 'b', 0xE2, 0x82}), 3, B("ab "), 2, FULL},
        {B({0, 0, 0, 0, 0, 3, 0, 0x22, 0x20, 0xF0, 0x9F, 0x98, 0x80, 0x20, 0xB8, 0x96, 0, 0, 0, 0x20, 0xB8, 0x96}), 98,
         B({0, 0, 0, 0, 0, 3, 0, 0x22, 0x20, 0xF0, 0x9F, 0x98, 0x80, 0x20, 0xB8, 0x96, 0, 0, 0, 0x20, ' ', ' '}), 20, CUT},
    };
    for (const Copy& c : cases) {
        Exact in(c.in), d(c.room, 0xEE);
        UTF8ByteLength cvt = 99;
        EXPECT_EQ(vxzsu8Decode(in.data(), in.size(), d.data(), c.room, &cvt, 4), c.st) << hex(c.in);
        EXPECT_EQ(cvt, c.cvt) << hex(c.in);
        EXPECT_EQ(d.bytes(c.field.size()), c.field) << hex(c.in);
    }
}
