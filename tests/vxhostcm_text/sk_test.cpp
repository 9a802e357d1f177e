// Byte and memory primitives.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include "fake_kernel.h"
#include "text_fixtures.h"
#include "vxhost/sk.h"

using namespace vxtest;

namespace {
// All-ones size returned by the byte scans when no position qualifies or the buffer is null.
const VXMemSize kNone = VXMemSize(-1);
}

// skStrLen counts bytes, not characters: "h\xc3\xa9" is 3 bytes; a null string counts as 0 for
// both length routines.
TEST(SkStrings, LengthsAndCopies) {
    EXPECT_EQ(skUnsup(), VXS(0x803fc004u));
    EXPECT_EQ(skStrLen(nullptr), 0u);
    EXPECT_EQ(skStrLen(""), 0u);
    EXPECT_EQ(skStrLen("h\xc3\xa9"), 3u);
    const VXChar t[] = {'a', 0x1F600, 0};
    EXPECT_EQ(skStrTLen(nullptr), 0);
    EXPECT_EQ(skStrTLen(t + 2), 0);
    EXPECT_EQ(skStrTLen(t), 2);

    // Filled with 'x' so the checks see exactly which bytes a copy wrote; a null source writes one
    // terminator and nothing after it.
    int8_t dst[8];
    std::memset(dst, 'x', sizeof dst);
    skStrCpy(nullptr, dst);
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[1], 'x');
    skStrCpy(reinterpret_cast<const int8_t*>("abc"), nullptr);  // nothing happens
    skStrCpy(reinterpret_cast<const int8_t*>("abc"), dst);
    EXPECT_STREQ(reinterpret_cast<char*>(dst), "abc");

    // td[3] staying 9 shows the copy stops after the terminator: three units for a two-character
    // string; a null destination writes nothing.
    VXChar td[4] = {9, 9, 9, 9};
    skStrTCpy(nullptr, td);
    EXPECT_EQ(td[0], 0u);
    skStrTCpy(t, td);
    EXPECT_EQ(td[0], 'a');
    EXPECT_EQ(td[1], 0x1F600u);
    EXPECT_EQ(td[2], 0u);
    EXPECT_EQ(td[3], 9u);
    skStrTCpy(t, nullptr);
}

// A zero byte inside the range does not stop the change ('b' after it still becomes 'B'); UTF-8
// bytes and the punctuation next to the letters ('@', '[', '`', '{') stay put.
TEST(SkStrings, CaseOverExactlyLenBytes) {
    struct Case {
        Bytes in;
        size_t len;
        Bytes up, low;
    } cases[] = {
        {B({'a', 0, 'b'}), 3, B({'A', 0, 'B'}), B({'a', 0, 'b'})},
        {B({0xC3, 0xA9, 'Z', '@', '[', '`', '{'}), 7, B({0xC3, 0xA9, 'Z', '@', '[', '`', '{'}),
         B({0xC3, 0xA9, 'z', '@', '[', '`', '{'})},
        {B("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"), 52,
         B("ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZ"),
         B("abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz")},
        {B("ab"), 1, B("Ab"), B("ab")},  // stops after len
        {B("ab"), 0, B("ab"), B("ab")},
    };
    for (const Case& c : cases) {
        Exact u(c.in), l(c.in);
        skStrUp(reinterpret_cast<int8_t*>(u.data()), c.len);
        skStrLow(reinterpret_cast<int8_t*>(l.data()), c.len);
        EXPECT_EQ(u.bytes(), c.up) << hex(c.in);
        EXPECT_EQ(l.bytes(), c.low) << hex(c.in);
    }
    // every byte value: only the ASCII letters move
    Bytes all(256);
    // Every byte value once, so for example 97 becomes 65 in the upper copy, 65 becomes 97 in the
    // lower copy, and 0xC3 is unchanged in both.
    for (int i = 0; i < 256; ++i) all[i] = uint8_t(i);
    Exact u(all), l(all);
    skStrUp(reinterpret_cast<int8_t*>(u.data()), 256);
    skStrLow(reinterpret_cast<int8_t*>(l.data()), 256);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(u.data()[i], (i >= 'a' && i <= 'z') ? i - 32 : i);
        EXPECT_EQ(l.data()[i], (i >= 'A' && i <= 'Z') ? i + 32 : i);
    }
}

// skMemNot is true when each of the first len bytes equals the character; zero length gives true
// even for a null buffer, and the signed 0xC3 matches its bytes.
TEST(SkMemory, NotAndScans) {
    EXPECT_TRUE(skMemNot(' ', "   ", 3));
    EXPECT_FALSE(skMemNot(' ', "  x", 3));
    EXPECT_FALSE(skMemNot(' ', "x  ", 3));
    EXPECT_TRUE(skMemNot(' ', "xyz", 0));
    EXPECT_TRUE(skMemNot(' ', nullptr, 0));
    EXPECT_TRUE(skMemNot(int8_t(0xC3), "\xc3\xc3", 2));

    const VXChar blanks[] = {' ', ' ', 'x'};
    EXPECT_TRUE(skMemTNot(' ', blanks, 2));
    EXPECT_FALSE(skMemTNot(' ', blanks, 3));
    EXPECT_TRUE(skMemTNot(' ', blanks, 0));
    // A negative length counts as empty and gives true.
    EXPECT_TRUE(skMemTNot(' ', blanks, -1));

    // scan is the first position equal to ch, nscan the first position not equal to it; for "aab"
    // that is 0 and 2.
    struct Scan {
        const char* buf;
        VXMemSize len;
        char ch;
        VXMemSize scan, nscan;
    } scans[] = {
        {"abc", 3, 'a', 0, 1},
        {"aaa", 3, 'a', 0, kNone},
        {"aab", 3, 'a', 0, 2},
        {"xyz", 3, 'a', kNone, 0},
        {"abc", 0, 'a', kNone, kNone},
        {"aaaaaaaaaaaaaaaaaaab", 20, 'a', 0, 19},  // past a whole word
        {"bbbbbbbbbbbbbbbbbbba", 20, 'a', 19, 0},
        {"\x80\x80\xff", 3, char(0xff), 2, 0},
    };
    for (const Scan& s : scans) {
        // Each buffer holds exactly len bytes, without the string's terminator.
        Exact e(Bytes(s.buf, s.buf + s.len));
        EXPECT_EQ(skMemScan(e.data(), s.len, s.ch), s.scan) << s.buf;
        EXPECT_EQ(skMemNScan(e.data(), s.len, s.ch), s.nscan) << s.buf;
    }
    EXPECT_EQ(skMemScan(nullptr, 5, 'a'), kNone);
    EXPECT_EQ(skMemNScan(nullptr, 5, 'a'), kNone);

    // skMemTNScan answers -1 when all of the first len units equal ch, and for zero or negative
    // length or a null buffer.
    const VXChar w[] = {'a', 'a', 'b'};
    EXPECT_EQ(skMemTNScan(w, 3, 'a'), 2);
    EXPECT_EQ(skMemTNScan(w, 2, 'a'), -1);
    EXPECT_EQ(skMemTNScan(w, 0, 'a'), -1);
    EXPECT_EQ(skMemTNScan(w, -3, 'a'), -1);
    EXPECT_EQ(skMemTNScan(nullptr, 3, 'a'), -1);
}

// Results are -1, 0 or 1 with bytes compared unsigned, so 0x61 sorts before 0x80; length 2 stops
// before 'c' and 'd' differ.
TEST(SkMemory, Compare) {
    EXPECT_EQ(skMemCmp("\x61", "\x80", 1), -1);  // unsigned order
    EXPECT_EQ(skMemCmp("\x80", "\x61", 1), 1);
    EXPECT_EQ(skMemCmp("abc", "abd", 3), -1);
    EXPECT_EQ(skMemCmp("abc", "abd", 2), 0);
    EXPECT_EQ(skMemCmp("abc", "xyz", 0), 0);

    // r is the sign of the wrapped 32-bit difference: 0x80000001 - 1 is 0x80000000, negative, so
    // -1; 0x7FFFFFFF and 0xFFFFFFFF give 0x80000000 in either order.
    struct W {
        VXChar a, b;
        int32_t r;
    } ws[] = {
        {1, 2, -1}, {2, 1, 1}, {0x10FFFF, 0x41, 1},
        {0x80000001u, 1, -1},  // sign of the 32-bit difference, not numeric order
        {0x7FFFFFFF, 0xFFFFFFFFu, -1},
        {0xFFFFFFFFu, 0x7FFFFFFF, -1},  // both ways: the difference wraps
    };
    for (const W& w : ws) {
        // The shared leading 'x' makes length 2 reach the differing unit, while length 1 compares
        // only 'x' and gives 0.
        const VXChar s[] = {'x', w.a}, d[] = {'x', w.b};
        EXPECT_EQ(skWMemCmp(s, d, 2), w.r) << std::hex << w.a << " " << w.b;
        EXPECT_EQ(skWMemCmp(s, d, 1), 0);
    }
}

TEST(SkMemory, FillAndCopy) {
    Exact f(5);
    // Only the low byte of the value is stored: 0x1241 fills with 'A'.
    skMemSet(f.data(), 0x1241, 5);
    EXPECT_EQ(f.bytes(), B("AAAAA"));
    VXChar t[3] = {1, 2, 3};
    skMemTSet(t, 'z', 2);
    EXPECT_EQ(t[0], 'z');
    EXPECT_EQ(t[1], 'z');
    EXPECT_EQ(t[2], 3u);
    skMemTSet(t, 'q', 0);
    EXPECT_EQ(t[0], 'z');

    // skMemSCpy: as through an intermediate buffer
    {
        // The first argument is the source: copying "abc" one place right gives "aabc", and "bcd"
        // one place left gives "bcdd".
        char b[] = "abcd";
        skMemSCpy(b, b + 1, 3);
        EXPECT_STREQ(b, "aabc");
        char c[] = "abcd";
        skMemSCpy(c + 1, c, 3);
        EXPECT_STREQ(c, "bcdd");
    }
    // skMemCpy: front to back, one byte after the other, so a destination
    // inside the source repeats its head
    struct Fwd {
        size_t dist, len;
    } fwd[] = {{1, 5}, {2, 7}, {3, 9}, {5, 4}, {1, 0}, {0, 6}, {7, 3}};
    for (const Fwd& c : fwd) {
        char want[32], got[32];
        for (int i = 0; i < 32; ++i) want[i] = got[i] = char('a' + i % 26);
        // want is built by the same forward byte copy: with distance 1 and length 5, 'a' is copied
        // into positions 1 to 5 in turn; distance 0 or length 0 leaves the text as it was.
        for (size_t i = 0; i < c.len; ++i) want[c.dist + i] = want[i];
        skMemCpy(got, got + c.dist, c.len);
        EXPECT_EQ(std::string(got, 32), std::string(want, 32)) << c.dist << "/" << c.len;
    }
    char l[] = "abcdef";
    // "cdef" moves to the front, leaving "ef" at the end: "cdefef".
    skMemCpy(l + 2, l, 4);  // destination before the source
    EXPECT_STREQ(l, "cdefef");
}

// A null pool or null source gives null without allocating anything; with failAllocAfter at 0 the
// next allocation fails and skMemDup returns null.
TEST(SkMemory, DupIntoPool) {
    FakeKernel k;
    EXPECT_EQ(skMemDup("abc", 3, nullptr), nullptr);
    EXPECT_EQ(skMemDup(nullptr, 3, k.pool()), nullptr);
    EXPECT_EQ(k.liveBlocks(), 0u);
    void* p = skMemDup("abc", 3, k.pool());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, "abc", 3), 0);
    EXPECT_EQ(k.liveBlocks(), 1u);
    k.failAllocAfter = 0;
    EXPECT_EQ(skMemDup("abc", 3, k.pool()), nullptr);
}

// Any NaN among the first n values counts as missing, negative or signalling included; infinity,
// -0.0 and the smallest subnormal 5e-324 do not, and n of 0 gives false.
TEST(SkMemory, MissingValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    double a[] = {1.0, nan};
    double b[] = {1.0, inf, -0.0, 5e-324};
    double c[] = {-nan};
    uint64_t bits = 0x7FF0000000000001ull;  // signalling NaN payload
    double snan;
    std::memcpy(&snan, &bits, 8);
    double d[] = {0.0, snan};
    EXPECT_TRUE(skMissArray(a, 2));
    EXPECT_FALSE(skMissArray(a, 1));
    EXPECT_FALSE(skMissArray(b, 4));
    EXPECT_TRUE(skMissArray(c, 1));
    EXPECT_TRUE(skMissArray(d, 2));
    EXPECT_FALSE(skMissArray(a, 0));
}
