// Kernel-character case mapping: the early-edition shift tables, the NLS
// path of vxzstlo/vxzstup, the case-insensitive comparisons and the Unicode
// 9.0 case-class minimum/maximum.
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>
#include "fake_kernel.h"
#include "vxhost/vxzcase.h"

namespace {

// lower1 runs vxzstlo on its own by-value copy with length 1 and returns the result, so the
// in-place string routine can be checked one character at a time; upper1, min1 and max1 do the
// same for vxzstup, vxzstmin and vxzstmax.
VXChar lower1(VXChar c) {
    vxzstlo(&c, 1);
    return c;
}
VXChar upper1(VXChar c) {
    vxzstup(&c, 1);
    return c;
}
VXChar min1(VXChar c) {
    vxzstmin(&c, 1);
    return c;
}
VXChar max1(VXChar c) {
    vxzstmax(&c, 1);
    return c;
}

// One expectation: the input character and the character the routine must leave in its place.
struct Map {
    VXChar from, to;
};

TEST(CaseTables, ShiftTableLayout) {
    // The blocks that carry rows, in ascending order.
    std::vector<int> blocks;
    // Blocks are 128 characters wide, so 0x600 >> 7 = 12 blocks cover U+0000..U+05FF; leaving out
    // block 6 (U+0300..U+037F) gives 11, and the eight blocks added below bring the total to 19.
    for (int b = 0; b < 0x600 >> 7; ++b)
        if (b != 0x300 >> 7) blocks.push_back(b);
    // Each entry is a block number, for example 0x1E00 >> 7 = 60 and 0xFF00 >> 7 = 510.
    for (int b : {0x1080 >> 7, 0x1E00 >> 7, 0x1E80 >> 7, 0x1F00 >> 7, 0x1F80 >> 7, 0x2100 >> 7, 0x2480 >> 7,
                  0xFF00 >> 7})
        blocks.push_back(b);
    ASSERT_EQ(skz_shift_rows, 19);
    ASSERT_EQ(blocks.size(), 19u);
    std::set<int> offsets;
    // 512 blocks of 128 cover exactly U+0000..U+FFFF. An unlisted block must be -1 (no row); a
    // listed block must point at the start of a row, which is a multiple of 128 below 19 * 128.
    for (int b = 0; b < 512; ++b) {
        bool listed = std::find(blocks.begin(), blocks.end(), b) != blocks.end();
        if (!listed) {
            EXPECT_EQ(skz_metatable[b], -1) << std::hex << (b << 7);
            continue;
        }
        int m = skz_metatable[b];
        ASSERT_GE(m, 0);
        ASSERT_EQ(m % 128, 0);
        ASSERT_LT(m, 19 * 128);
        offsets.insert(m);
    }
    // 19 listed blocks with 19 distinct offsets, all taken from the 19 possible row starts, means
    // each row is used by exactly one block.
    EXPECT_EQ(offsets.size(), 19u);

    // Auxiliary lists: 20 and 19 pairs, each marked in its row, and every
    // mark backed by a pair (else the character would silently map to itself).
    auto checkAux = [](const int8_t* shift, const SKZCasePair* aux, size_t pairs) {
        // The list ends at the first pair whose from is 0. Each source must lie in a block that
        // has a row, and its cell (row offset plus low 7 bits) must hold SKZ_SHIFT_AUX; for 0x017F
        // that is block 2, cell 0x7F.
        size_t n = 0;
        std::set<uint32_t> from;
        for (; aux[n].from != 0; ++n) {
            from.insert(aux[n].from);
            int m = skz_metatable[aux[n].from >> 7];
            ASSERT_GE(m, 0);
            EXPECT_EQ(shift[m + (aux[n].from & 127)], SKZ_SHIFT_AUX) << std::hex << aux[n].from;
        }
        EXPECT_EQ(n, pairs);
        // The reverse check rebuilds each marked cell's code point as (block << 7) + index and
        // requires that code point to appear among the list's sources.
        for (int b = 0; b < 512; ++b) {
            if (skz_metatable[b] < 0) continue;
            for (int i = 0; i < 128; ++i)
                if (shift[skz_metatable[b] + i] == SKZ_SHIFT_AUX) {
                    EXPECT_TRUE(from.count((b << 7) + i)) << std::hex << ((b << 7) + i);
                }
        }
    };
    // The lists must hold 20 upper and 19 lower pairs; the expectations that follow pin the first
    // pair of each.
    checkAux(skz_upshift, skz_upaux, 20);
    checkAux(skz_downshift, skz_downaux, 19);
    EXPECT_EQ(skz_upaux[0].from, 0x017Fu);
    EXPECT_EQ(skz_upaux[0].to, 0x0053u);
    EXPECT_EQ(skz_downaux[0].from, 0x0181u);
    EXPECT_EQ(skz_downaux[0].to, 0x0253u);
}

// Upper-case mappings without NLS, including the early edition's deviations.
TEST(CaseMapping, UpperWithoutNls) {
    // Constructed with false, as in every test here whose name says it runs without NLS.
    vxtest::FakeKernel k(false);
    const Map cases[] = {
        {'a', 'A'},       {'z', 'Z'},       {'A', 'A'},       {'@', '@'},       {0x00E9, 0x00C9},
        {0x00FF, 0x0178}, {0x01C5, 0x01C4}, {0x01C6, 0x01C4}, {0x01C4, 0x01C4}, {0x0131, 0x0131},
        {0x017F, 'S'},    {0x00B5, 0x00B5}, {0x00DF, 0x00DF}, {0x03C2, 0x03C2}, {0x03C3, 0x03A3},
        {0x0258, 0x018E}, {0x0253, 0x0181}, {0x0292, 0x01B7}, {0x1F78, 0x1FF8}, {0x1F79, 0x1FF9},
        {0x1F7C, 0x1FFA}, {0x0430, 0x0410}, {0x0561, 0x0531}, {0x2170, 0x2160}, {0x217F, 0x216F},
        {0x24D0, 0x24B6}, {0x24E9, 0x24CF}, {0xFF41, 0xFF21}, {0xFF5A, 0xFF3A}, {0x10D0, 0x10D0},
        {0x2D00, 0x2D00}, {0x10428, 0x10428}, {0x1E901, 0x1E901},
    };
    // The expected results include characters left unchanged: dotless i, sharp s, final sigma,
    // Georgian and everything above the BMP. A case with no entry in the shift tables therefore
    // maps to itself.
    for (const Map& m : cases) EXPECT_EQ(upper1(m.from), m.to) << std::hex << "U+" << m.from;
}

TEST(CaseMapping, LowerWithoutNls) {
    vxtest::FakeKernel k(false);
    const Map cases[] = {
        {'A', 'a'},       {'Z', 'z'},       {'a', 'a'},       {0x00C9, 0x00E9}, {0x0178, 0x00FF},
        {0x018E, 0x0258}, {0x01DD, 0x01DD}, {0x10A0, 0x10D0}, {0x10C5, 0x10F5}, {0x1E9E, 0x1E9E},
        {0x0130, 0x0130}, {0x212A, 0x212A}, {0x212B, 0x212B}, {0x2126, 0x2126}, {0x01C4, 0x01C6},
        {0x01C5, 0x01C6}, {0x0181, 0x0253}, {0x01B7, 0x0292}, {0x1FF9, 0x1F79}, {0x0053, 0x0073},
        {0x2160, 0x2170}, {0x24B6, 0x24D0}, {0xFF21, 0xFF41}, {0x03A3, 0x03C3}, {0x10400, 0x10400},
        {0x1E900, 0x1E900}, {0xFFFFFFFF, 0xFFFFFFFF},
    };
    // 0xFFFFFFFF lies beyond every block and comes back unchanged, so out-of-range input is not an
    // error.
    for (const Map& m : cases) EXPECT_EQ(lower1(m.from), m.to) << std::hex << "U+" << m.from;
}

// Every pair of the auxiliary lists round-trips through the routines.
TEST(CaseMapping, AuxiliaryPairs) {
    vxtest::FakeKernel k(false);
    // Both loops stop at the zero terminator, the same one checkAux relies on.
    for (const SKZCasePair* p = skz_upaux; p->from != 0; ++p) EXPECT_EQ(upper1(p->from), p->to) << std::hex << p->from;
    for (const SKZCasePair* p = skz_downaux; p->from != 0; ++p) EXPECT_EQ(lower1(p->from), p->to) << std::hex << p->from;
}

TEST(CaseMapping, NlsAnswersFromCharacter128Up) {
    vxtest::FakeKernel k;
    // Anything except 0x131 and 0xFF becomes 0x7777, so the results show which characters reached
    // the callback. 'a' and '!' are mapped without it, while 0xFF, 0x1C5, 0x131 and 0x10428 go
    // through it, which makes four calls.
    k.upper = [](VXChar c) { return c == 0x131 ? VXChar('I') : c == 0xFF ? VXChar(0x178) : VXChar(0x7777); };
    // Adding one makes a callback result visible. 0x80 -> 0x81 and 0x10400 -> 0x10401 came through
    // the callback, and 'Q' was lowered locally, so the count is 2.
    k.lower = [](VXChar c) { return c + 1; };
    std::vector<VXChar> s = {'a', 0xFF, 0x1C5, 0x131, '!', 0x10428};
    vxzstup(s.data(), (VXStrSize)s.size());
    EXPECT_EQ(s, (std::vector<VXChar>{'A', 0x178, 0x7777, 'I', '!', 0x7777}));
    EXPECT_EQ(k.calls().toUpper, 4);

    std::vector<VXChar> t = {'Q', 0x80, 0x10400};
    vxzstlo(t.data(), (VXStrSize)t.size());
    EXPECT_EQ(t, (std::vector<VXChar>{'q', 0x81, 0x10401}));
    EXPECT_EQ(k.calls().toLower, 2);
}

// A length of 0 or -1 must leave the buffer untouched in all four routines, with or without NLS,
// and must not reach the case callbacks.
TEST(CaseMapping, NonPositiveLengthChangesNothing) {
    for (bool withNls : {false, true}) {
        vxtest::FakeKernel k(withNls);
        for (VXStrSize len : {VXStrSize(0), VXStrSize(-1)}) {
            std::vector<VXChar> s = {'a', 0xE9, 'K', 0x212A};
            const std::vector<VXChar> before = s;
            vxzstup(s.data(), len);
            vxzstlo(s.data(), len);
            vxzstmin(s.data(), len);
            vxzstmax(s.data(), len);
            EXPECT_EQ(s, before);
        }
        EXPECT_EQ(k.calls().toUpper + k.calls().toLower, 0);
    }
}

struct Cmp {
    std::u32string a;
    // The sentinel -2 is resolved before the call to c.a.size(); any other value is passed through
    // as the length of a.
    VXStrSize lenA;  // -2: the string's length
    std::u32string b;
    int32_t want;
};

// The expected values show the scheme. 0 means equal after lowering, ignoring trailing U+0020
// blanks. ±2 means a real difference in lowered order. ±1 means the only difference is case,
// signed by the first such pair in code point order: "aB" vs "Ab" compares 'a' (0x61) with 'A'
// (0x41), giving +1.
TEST(CaseCompare, Sncmp) {
    const Cmp cases[] = {
        {U"abc", -2, U"ABC", 1},
        {U"ABC", -2, U"abc", -1},
        {U"abc", -2, U"abc", 0},
        {U"abc", -2, U"abc  ", 0},
        {U"abc  ", -2, U"abc", 0},
        {U"abc", -2, U"abd", -2},
        {U"abd", -2, U"abc", 2},
        {U"", -2, U"  ", 0},
        {U"", -2, U"a", -2},
        {U"a", -2, U"", 2},
        {U"  ", -2, U"", 0},
        {U"", -2, U"", 0},
        {U"x", -1, U"  ", 0},        // a negative length is an empty string
        {U"x", -1, U" y", -2},
        {U"aB", -2, U"Ab", 1},       // the first case difference decides
        {U"Abc ", -2, U"aBC", -1},
        {U"abc x", -2, U"abc", 2},
        {U"abc", -2, U"ABC x", -2},
        {U"abd", -2, U"ABC", 2},     // case first, then a real difference
        {U"ABC", -2, U"abd", -2},
        {U"a", -2, U"B", -2},        // lowered order, not code point order
        {U"B", -2, U"a", 2},
        {U"\u00c9t\u00c9", -2, U"\u00e9T\u00e9", -1},
        {U"\u0131", -2, U"I", 2},    // dotless i has no mapping
        {U"\u212a", -2, U"k", 2},    // nor has the Kelvin sign
        {U"\U00010400", -2, U"\U00010428", -2},  // above the BMP: no mapping
        {U"a\t", -2, U"a", 2},       // only U+0020 is a blank
    };
    for (bool withNls : {false, true}) {
        vxtest::FakeKernel k(withNls);
        k.lower = [](VXChar) { return VXChar('x'); };  // never consulted
        for (const Cmp& c : cases) {
            VXStrSize la = c.lenA == -2 ? (VXStrSize)c.a.size() : c.lenA;
            std::vector<VXChar> a(c.a.begin(), c.a.end()), b(c.b.begin(), c.b.end());
            EXPECT_EQ(vxzsncmp(a.data(), la, b.data(), (VXStrSize)b.size()), c.want)
                << "nls " << withNls << " case " << (&c - cases);
        }
        EXPECT_EQ(k.calls().toLower, 0);
    }
}

// Characters order as signed 32-bit values.
TEST(CaseCompare, SncmpSignedOrder) {
    vxtest::FakeKernel k(false);
    const VXChar big[] = {0x80000000u};
    const VXChar a[] = {'a'};
    // 0x80000000 is negative as an int32_t, so it sorts below 'a' and gives -2.
    EXPECT_EQ(vxzsncmp(big, 1, a, 1), -2);
    EXPECT_EQ(vxzsncmp(a, 1, big, 1), 2);
    const VXChar bigA[] = {0x80000000u, 'A'};
    const VXChar bigB[] = {0x80000000u, 'b'};
    // The first characters are equal, so the result comes from lowered 'a' < 'b', giving -2.
    EXPECT_EQ(vxzsncmp(bigA, 2, bigB, 2), -2);
}

// vxzseqn returns 1 or 0. Unlike vxzsncmp, a trailing blank counts: "abc" vs "abc " is unequal.
TEST(CaseCompare, Seqn) {
    struct Eq {
        std::u32string a, b;
        bool want;
    };
    const Eq cases[] = {
        {U"Abc", U"aBC", true},
        {U"abc", U"abc ", false},
        {U"", U"", true},
        {U"\u00ff", U"\u0178", true},
        {U"\u0131", U"I", false},
        {U"\u0130", U"i", false},
        {U"\u018e", U"\u0258", true},
        {U"\u10a0", U"\u10d0", true},
        {U"\U00010400", U"\U00010428", false},
        {U"\uff21\u24b6", U"\uff41\u24d0", true},
        {U"ab", U"ac", false},
    };
    for (bool withNls : {false, true}) {
        vxtest::FakeKernel k(withNls);
        k.lower = [](VXChar) { return VXChar('x'); };
        for (const Eq& e : cases) {
            std::vector<VXChar> a(e.a.begin(), e.a.end()), b(e.b.begin(), e.b.end());
            EXPECT_EQ(vxzseqn(a.data(), (VXStrSize)a.size(), b.data(), (VXStrSize)b.size()), e.want ? 1 : 0)
                << "nls " << withNls << " case " << (&e - cases);
        }
        EXPECT_EQ(k.calls().toLower, 0);
    }
    const VXChar x[] = {'x'};
    // Two empty strings are equal; lengths 0 and 1 are not, even though they point at the same
    // buffer.
    EXPECT_EQ(vxzseqn(x, 0, x, 0), 1);
    EXPECT_EQ(vxzseqn(x, 0, x, 1), 0);
}

TEST(CaseClass, RowCounts) {
    EXPECT_EQ(skz_minshift_rows, 31);
    EXPECT_EQ(skz_maxshift_rows, 29);
    // Both case-class meta tables get the shift-table layout checks: -1 or a multiple of 128,
    // distinct offsets, and a highest offset below rows * 128, which together mean the rows are
    // packed with none shared.
    for (const int32_t* meta : {skz_min_meta, skz_max_meta}) {
        std::set<int32_t> offsets;
        for (int b = 0; b < 512; ++b)
            if (meta[b] >= 0) {
                EXPECT_EQ(meta[b] % 128, 0);
                offsets.insert(meta[b]);
            } else {
                EXPECT_EQ(meta[b], -1);
            }
        EXPECT_EQ(offsets.size(), size_t(meta == skz_min_meta ? 31 : 29));
        if (!offsets.empty()) {
            EXPECT_LT(*offsets.rbegin(), (meta == skz_min_meta ? 31 : 29) * 128);
        }
    }
}

TEST(CaseClass, Examples) {
    struct Ex {
        std::u32string in;
        VXChar min, max;
    };
    const Ex cases[] = {
        {U"Ii\u0130\u0131", 'I', 0x0131},
        {U"Kk\u212a", 'K', 0x212A},
        {U"Ss\u017f", 'S', 0x017F},
        {U"\u00c5\u00e5\u212b", 0x00C5, 0x212B},
        {U"\u00ff\u0178", 0x00FF, 0x0178},
        {U"\u00b5\u039c\u03bc", 0x00B5, 0x03BC},
        {U"\u03a3\u03c3\u03c2", 0x03A3, 0x03C3},
        {U"\u01c4\u01c5\u01c6", 0x01C4, 0x01C6},
        {U"\u03b8\u03d1\u0398\u03f4", 0x0398, 0x03F4},
        {U"\u00df\u1e9e", 0x00DF, 0x1E9E},
    };
    for (const Ex& e : cases) {
        // The minimum and maximum are the smallest and largest code points of the character's case
        // class. For I, i, U+0130, U+0131 these are 'I' (0x49) and 0x0131; every member maps to
        // the same pair.
        std::vector<VXChar> lo(e.in.begin(), e.in.end()), hi = lo;
        vxzstmin(lo.data(), (VXStrSize)lo.size());
        vxzstmax(hi.data(), (VXStrSize)hi.size());
        for (size_t i = 0; i < lo.size(); ++i) {
            EXPECT_EQ(lo[i], e.min) << std::hex << "min of U+" << (uint32_t)e.in[i];
            EXPECT_EQ(hi[i], e.max) << std::hex << "max of U+" << (uint32_t)e.in[i];
        }
    }
    // without case, or outside 9.0 or the BMP: unchanged
    for (VXChar c : {VXChar('1'), VXChar(' '), VXChar(0x10D0), VXChar(0x1C90), VXChar(0x10400),
                     VXChar(0x1E900), VXChar(0xFFFFFFFF)}) {
        EXPECT_EQ(min1(c), c) << std::hex << c;
        EXPECT_EQ(max1(c), c) << std::hex << c;
    }
}

// Over the whole BMP: min and max land inside the character's own class.
TEST(CaseClass, ClosedOverTheBmp) {
    // The loop covers all 65536 BMP characters. lo <= c <= hi, and applying min or max to lo or hi
    // must return the same pair. FAIL stops at the first bad character instead of piling up
    // failures.
    for (VXChar c = 0; c < 0x10000; ++c) {
        VXChar lo = min1(c), hi = max1(c);
        if (lo > c || hi < c) FAIL() << std::hex << "U+" << c << " min " << lo << " max " << hi;
        if (min1(lo) != lo || max1(lo) != hi || min1(hi) != lo || max1(hi) != hi)
            FAIL() << std::hex << "U+" << c << " class not closed";
    }
}

// With or without NLS, the class minimum and maximum come from the built-in tables alone and never
// call the case callbacks.
TEST(CaseClass, KkKelvin) {
    for (bool withNls : {false, true}) {
        vxtest::FakeKernel k(withNls);
        std::vector<VXChar> s = {'K', 'k', 0x212A};
        vxzstmin(s.data(), 3);
        EXPECT_EQ(s, (std::vector<VXChar>{'K', 'K', 'K'}));
        s = {'K', 'k', 0x212A};
        vxzstmax(s.data(), 3);
        EXPECT_EQ(s, (std::vector<VXChar>{0x212A, 0x212A, 0x212A}));
        EXPECT_EQ(k.calls().toLower + k.calls().toUpper, 0);
    }
}

}  // namespace
