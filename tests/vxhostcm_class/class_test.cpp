// Character classes of one kernel character: built-in Unicode 9.0 tables,
// the NLS extension's answers, and the lazy load of the Unicode database.
#include <gtest/gtest.h>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>
#include "fake_kernel.h"
#include "vxhost/vxnlsis.h"

namespace {

using ClassFn = VXBoolean (*)(VXChar);

// index selects both the size in nlsrange_sizes and the slot in RelationsBetweenClasses; ranges
// are inclusive at both ends.
struct Table {
    const char* name;
    const VXNLSRangeData* ranges;
    int index;  // in nlsrange_sizes
    int count;
    uint32_t points;
    ClassFn fn;      // the test that reads this table without NLS
    uint32_t mask;   // the category mask it hands the NLS extension
};

const Table kTables[] = {
    {"space", spaceranges, 0, 11, 25, vxnlsisspace, 0},
    {"digit", digitranges, 1, 54, 580, vxnlsisdigit, 0x40},
    {"lower", lowerranges, 2, 633, 2063, vxnlsislower, 0x2},
    {"upper", upperranges, 3, 627, 1702, vxnlsisupper, 0x1},
    {"alpha", alpharanges, 4, 571, 116766, vxnlsisalpha, 0x60007},
    {"print", printranges, 5, 641, 128021, vxnlsisprint, 0x3ffe0fff},
    {"xdigit", xdigitranges, 6, 58, 604, vxnlsisxdigit, 0x40},
    {"punct", punctranges, 7, 168, 748, vxnlsispunct, 0x3f80000},
    {"graph", graphranges, 8, 641, 134402, vxnlsisgraph, 0xfffe81ff},
    {"control", controlranges, 9, 20, 218, vxnlsiscntrl, 0x3c00},
};

// One past U+10FFFF.
constexpr uint32_t kCodeSpace = 0x110000;

// Membership by expanding a table, independent of the search under test.
std::vector<bool> expand(const VXNLSRangeData* r, int n) {
    // Sets every code point of each inclusive range; an EndRange at or above kCodeSpace would
    // index past the vector, which is why RangeAndCodePointCounts bounds it.
    std::vector<bool> in(kCodeSpace, false);
    for (int i = 0; i < n; ++i)
        for (uint32_t c = r[i].StartRange; c <= r[i].EndRange; ++c) in[c] = true;
    return in;
}

TEST(NlsClassTables, RangeAndCodePointCounts) {
    for (const Table& t : kTables) {
        SCOPED_TRACE(t.name);
        ASSERT_EQ(nlsrange_sizes[t.index], t.count);
        uint32_t points = 0;
        for (int i = 0; i < t.count; ++i) {
            const VXNLSRangeData& r = t.ranges[i];
            ASSERT_LE(r.StartRange, r.EndRange) << i;
            ASSERT_LT(r.EndRange, kCodeSpace) << i;
            if (i > 0) {
                ASSERT_GT(r.StartRange, t.ranges[i - 1].EndRange) << "overlap or disorder at " << i;
            }
            // Inclusive lengths: a range [0x30, 0x39] adds 10. Ranges must be ascending and
            // disjoint, though touching ranges are allowed.
            points += r.EndRange - r.StartRange + 1;
        }
        EXPECT_EQ(points, t.points);
    }
}

// The tables against each other: the definitions tie them together, so a
// generator mistake in one shows up as a broken relation.
TEST(NlsClassTables, RelationsBetweenClasses) {
    std::vector<bool> in[10];
    for (const Table& t : kTables) in[t.index] = expand(t.ranges, t.count);
    const auto &space = in[0], &digit = in[1], &lower = in[2], &upper = in[3], &alpha = in[4],
               &print = in[5], &xdigit = in[6], &punct = in[7], &graph = in[8], &cntrl = in[9];
    for (uint32_t c = 0; c < kCodeSpace; ++c) {
        // Hex letters include the fullwidth A-F forms, so xdigit must equal digit plus these
        // letters; fullwidth digits count through digit.
        bool hexLetter = (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || (c >= 0xFF21 && c <= 0xFF26) ||
                         (c >= 0xFF41 && c <= 0xFF46);
        // BMP private use is graph but not print (compare the 0xE000 edge cases); line and
        // paragraph separators are print and cntrl without being graph.
        bool pua = c >= 0xE000 && c <= 0xF8FF;
        bool separator = c == 0x2028 || c == 0x2029;
        if ((lower[c] || upper[c]) && !alpha[c]) FAIL() << std::hex << c << " cased but not alpha";
        if (xdigit[c] != (digit[c] || hexLetter)) FAIL() << std::hex << c << " xdigit";
        if ((alpha[c] || digit[c] || punct[c]) && !graph[c]) FAIL() << std::hex << c << " not graph";
        if (graph[c] && !print[c] && !pua) FAIL() << std::hex << c << " graph but not print";
        if (print[c] && !graph[c] && !space[c] && !separator) FAIL() << std::hex << c << " blank-like";
        if (cntrl[c] && print[c] && !separator) FAIL() << std::hex << c << " control and print";
        if (alpha[c] && (digit[c] || punct[c])) FAIL() << std::hex << c << " letter and digit/punct";
    }
}

// Every class test without NLS over the whole code space, against the tables.
TEST(NlsClassWithoutNls, EveryCodePointAgreesWithTables) {
    // Exhaustive over 0x110000 code points for each table; FAIL ends the test at the first
    // mismatch.
    vxtest::FakeKernel k(false);
    for (const Table& t : kTables) {
        SCOPED_TRACE(t.name);
        std::vector<bool> in = expand(t.ranges, t.count);
        for (uint32_t c = 0; c < kCodeSpace; ++c)
            if (t.fn(c) != (in[c] ? 1 : 0)) FAIL() << std::hex << "U+" << c;
    }
    std::vector<bool> alpha = expand(alpharanges, ALPHARANGE_SIZE);
    std::vector<bool> digit = expand(digitranges, DIGITRANGE_SIZE);
    for (uint32_t c = 0; c < kCodeSpace; ++c) {
        VXBoolean want = (alpha[c] || digit[c]) ? 1 : 0;
        // Both alnum entry points must equal alpha OR digit at every code point.
        if (vxnlsisalnum(c) != want || NLSIsalnum(c) != want) FAIL() << std::hex << "alnum U+" << c;
    }
    // Beyond Unicode nothing belongs to a class.
    for (VXChar c : {0x110000u, 0x7fffffffu, 0xffffffffu})
        for (const Table& t : kTables) EXPECT_EQ(t.fn(c), 0) << t.name << " " << std::hex << c;
}

TEST(NlsClassWithoutNls, NoHandleMeansTables) {
    // No FakeKernel exists here, so there is no handle and the tables alone answer.
    ASSERT_EQ(Exported_VXHandle, nullptr);
    EXPECT_TRUE(vxnlsisdigit(0x0663));
    EXPECT_FALSE(vxnlsisalpha(0x2CEB0));
}

struct Edge {
    ClassFn fn;
    const char* name;
    VXChar c;
    bool want;
};

// The documented edge cases of the built-in tables.
TEST(NlsClassWithoutNls, EdgeCases) {
    vxtest::FakeKernel k(false);
    const Edge cases[] = {
        {vxnlsisdigit, "digit", 0x0663, true},    // Arabic-Indic three
        {vxnlsisupper, "upper", 0x1E900, true},   // Adlam (9.0)
        {vxnlsisalpha, "alpha", 0x104B0, true},   // Osage (9.0)
        {vxnlsisalpha, "alpha", 0x2CEB0, false},  // CJK extension F (10.0)
        {vxnlsislower, "lower", 0x10D0, false},   // Georgian: a letter, not lower, in 9.0
        {vxnlsisalpha, "alpha", 0x10D0, true},
        {vxnlsisalpha, "alpha", 0x10FF, true},
        {vxnlsislower, "lower", 0x10FF, false},
        {vxnlsisupper, "upper", 0x1C90, false},   // Mtavruli (11.0)
        {vxnlsisprint, "print", 0x1CF2, true},    // a mark in 9.0
        {vxnlsisalpha, "alpha", 0x1CF2, false},
        {vxnlsispunct, "punct", 0x166D, true},    // punctuation in 9.0
        {vxnlsispunct, "punct", 0x111C9, true},
        {vxnlsisprint, "print", 0x0020, true},
        {vxnlsisgraph, "graph", 0x0020, false},
        {vxnlsiscntrl, "cntrl", 0x2028, true},
        {vxnlsisgraph, "graph", 0xE000, true},
        {vxnlsisgraph, "graph", 0xF8FF, true},
        {vxnlsisgraph, "graph", 0xF0000, false},  // private-use planes are not graph
        {vxnlsisprint, "print", 0xE000, false},
        {vxnlsisxdigit, "xdigit", 0xFF21, true},
        {vxnlsisxdigit, "xdigit", 'f', true},
        {vxnlsisxdigit, "xdigit", 'g', false},
        {vxnlsisxdigit, "xdigit", 0xFF10, true},  // fullwidth zero (Nd)
        {vxnlsisxdigit, "xdigit", 0xFF27, false},
        {vxnlsiscntrl, "cntrl", 0x00AD, true},
        {vxnlsiscntrl, "cntrl", 0xE0001, true},
        {vxnlsisprint, "print", 0x10FFFD, false},
        {vxnlsisprint, "print", 0x0378, false},   // unassigned
        {vxnlsisalnum, "alnum", 0x0663, true},
        {vxnlsisalnum, "alnum", 0x00B2, false},   // superscript two is No
    };
    for (const Edge& e : cases) EXPECT_EQ(e.fn(e.c), e.want ? 1 : 0) << e.name << " U+" << std::hex << e.c;
}

struct Space {
    VXChar c;
    bool want;
};
const Space kSpaceCases[] = {
    {0x0008, false}, {0x0009, true}, {0x000D, true}, {0x000E, false}, {0x001F, false},
    {0x0020, true},  {0x0021, false}, {0x0085, true}, {0x00A0, true}, {0x1680, true},
    {0x180E, false}, {0x2000, true},  {0x200A, true}, {0x200B, false}, {0x2028, true},
    {0x2029, true},  {0x202F, true},  {0x205F, true}, {0x3000, true}, {0x3001, false},
    {0xFEFF, false}, {0x10FFFF, false}, {0xFFFFFFFF, false},
};

TEST(NlsClassSpace, SameAnswerWithAndWithoutNls) {
    for (bool withNls : {false, true}) {
        vxtest::FakeKernel k(withNls);
        // Answering yes to everything would turn each false case true, so the zero counts prove
        // space is decided without the extension and without loading the database.
        k.classTest = [](VXChar, uint32_t) { return 1u; };  // would say yes to everything
        for (const Space& s : kSpaceCases)
            EXPECT_EQ(vxnlsisspace(s.c), s.want ? 1 : 0) << "nls " << withNls << " U+" << std::hex << s.c;
        EXPECT_EQ(k.calls().classTest, 0);
        EXPECT_EQ(k.calls().loadExtension, 0);
    }
}

// With NLS, ASCII comes from the built-in properties: the same answers as the
// tables, for every test and character, without asking the extension.
TEST(NlsClassWithNls, AsciiFromBuiltInProperties) {
    // The table answers are computed under a kernel without NLS in its own scope, which ends
    // before the NLS kernel below is created.
    std::vector<std::vector<VXBoolean>> plain;
    {
        vxtest::FakeKernel none(false);
        for (const Table& t : kTables) {
            std::vector<VXBoolean> row;
            for (VXChar c = 0; c < 128; ++c) row.push_back(t.fn(c));
            plain.push_back(row);
        }
    }
    vxtest::FakeKernel k;
    // An always-yes extension makes any ASCII call that reached it show up both as a mismatch and
    // in the count.
    k.classTest = [](VXChar, uint32_t) { return 1u; };
    for (size_t i = 0; i < std::size(kTables); ++i)
        for (VXChar c = 0; c < 128; ++c)
            EXPECT_EQ(kTables[i].fn(c), plain[i][c]) << kTables[i].name << " " << c;
    // For ASCII, alnum must agree with the C library's isalnum.
    for (VXChar c = 0; c < 128; ++c) EXPECT_EQ(vxnlsisalnum(c), (isalnum(int(c)) ? 1 : 0)) << c;
    EXPECT_EQ(k.calls().classTest, 0);
    EXPECT_EQ(k.calls().loadExtension, 0);
    // the records themselves, as the examples describe them
    EXPECT_EQ(ansi_ccl['A'].generalCategory, VXUNI_GC_LU);
    EXPECT_EQ(ansi_ccl['A'].bidiCategory, VXUNI_BC_L);
    EXPECT_EQ(ansi_ccl['A'].lowercaseMap, VXChar('a'));
    EXPECT_EQ(ansi_ccl['0'].bidiCategory, VXUNI_BC_EN);
    EXPECT_EQ(ansi_ccl['\t'].bidiCategory, VXUNI_BC_S);
    EXPECT_EQ(ansi_ccl[' '].bidiCategory, VXUNI_BC_WS);
    EXPECT_EQ(ansi_ccl['$'].generalCategory, VXUNI_GC_SC);
    EXPECT_EQ(ansi_ccl['$'].bidiCategory, VXUNI_BC_ET);
    EXPECT_EQ(ansi_ccl['_'].generalCategory, VXUNI_GC_PC);
    // Each record's code equals its index, so the array is indexed directly by character.
    for (VXChar c = 0; c < 128; ++c) EXPECT_EQ(ansi_ccl[c].code, c);
}

// Characters from 128 up go to the extension with the test's mask; only the
// low byte of its answer counts.
TEST(NlsClassWithNls, MaskAndLowByteOfTheAnswer) {
    vxtest::FakeKernel k;
    uint32_t seenMask = 0;
    VXChar seenChar = 0;
    uint32_t answer = 0;
    // The callback records the character and mask it receives and returns the answer chosen for
    // each step.
    k.classTest = [&](VXChar c, uint32_t m) {
        seenChar = c;
        seenMask = m;
        return answer;
    };
    for (const Table& t : kTables) {
        // Space is skipped because it never consults the extension (see
        // SameAnswerWithAndWithoutNls).
        if (t.fn == vxnlsisspace) continue;
        SCOPED_TRACE(t.name);
        answer = 1;
        seenMask = 0;
        EXPECT_EQ(t.fn(0x1E900), 1);
        EXPECT_EQ(seenChar, 0x1E900u);
        EXPECT_EQ(seenMask, t.mask);
        // The result is the answer truncated to its low byte, not reduced to 0 or 1: 0x100 gives 0
        // and 0x1ff gives 0xff.
        answer = 0x100;  // nothing in the low byte
        EXPECT_EQ(t.fn(0x2CEB0), 0);
        answer = 0x1ff;
        EXPECT_EQ(t.fn(0x2CEB0), 0xff);
    }
    answer = 1;
    EXPECT_EQ(vxnlsisalnum(0x0663), 1);
    EXPECT_EQ(seenMask, 0x60047u);
}

// The extension answers from a small category map: the masks then decide.
TEST(NlsClassWithNls, EdgeCasesThroughExtension) {
    struct Cat {
        VXChar c;
        uint32_t gc;
    };
    const Cat cats[] = {
        {0x0663, VXUNI_GC_ND}, {0x1E900, VXUNI_GC_LU}, {0x10D0, VXUNI_GC_LO}, {0x00A0, VXUNI_GC_ZS},
        {0x2028, VXUNI_GC_ZL}, {0xE000, VXUNI_GC_CO}, {0xFF21, VXUNI_GC_LU}, {0xFF10, VXUNI_GC_ND},
        {0x00AD, VXUNI_GC_CF}, {0x0378, VXUNI_GC_CN}, {0x2E2E, VXUNI_GC_PO}, {0x00B2, VXUNI_GC_NO},
    };
    vxtest::FakeKernel k;
    // The fake answers whether the character's listed category meets the mask; unlisted characters
    // get 0.
    k.classTest = [&](VXChar c, uint32_t m) {
        for (const Cat& x : cats)
            if (x.c == c) return (x.gc & m) ? 1u : 0u;
        return 0u;
    };
    // 0xFF22 is not in cats, so the extension would answer 0; its expected true must come from
    // outside the extension.
    const Edge cases[] = {
        {vxnlsisdigit, "digit", 0x0663, true},   {vxnlsisalpha, "alpha", 0x0663, false},
        {vxnlsisalnum, "alnum", 0x0663, true},   {vxnlsisupper, "upper", 0x1E900, true},
        {vxnlsislower, "lower", 0x1E900, false}, {vxnlsislower, "lower", 0x10D0, false},
        {vxnlsisalpha, "alpha", 0x10D0, true},   {vxnlsisprint, "print", 0x00A0, true},
        {vxnlsisgraph, "graph", 0x00A0, false},  {vxnlsiscntrl, "cntrl", 0x2028, true},
        {vxnlsisgraph, "graph", 0x2028, false},  {vxnlsisprint, "print", 0x2028, true},
        {vxnlsisgraph, "graph", 0xE000, true},   {vxnlsisprint, "print", 0xE000, false},
        {vxnlsisxdigit, "xdigit", 0xFF21, true}, {vxnlsisxdigit, "xdigit", 0xFF10, true},
        {vxnlsisxdigit, "xdigit", 0xFF22, true}, {vxnlsiscntrl, "cntrl", 0x00AD, true},
        {vxnlsisprint, "print", 0x00AD, false},  {vxnlsisprint, "print", 0x0378, false},
        {vxnlsisgraph, "graph", 0x0378, false},  {vxnlsispunct, "punct", 0x2E2E, true},
        {vxnlsisalnum, "alnum", 0x00B2, false},  {vxnlsisxdigit, "xdigit", 'f', true},
        {vxnlsisxdigit, "xdigit", 'g', false},   {vxnlsisprint, "print", ' ', true},
        {vxnlsisgraph, "graph", ' ', false},
    };
    for (const Edge& e : cases) EXPECT_EQ(e.fn(e.c), e.want ? 1 : 0) << e.name << " U+" << std::hex << e.c;
}

TEST(NlsClassWithNls, DatabaseLoadedOnceOnFirstNonAscii) {
    vxtest::FakeKernel k;
    // 384 ASCII calls answered without the extension must leave the database unloaded.
    for (VXChar c = 0; c < 128; ++c) {
        vxnlsisalpha(c);
        vxnlsisxdigit(c);
        vxnlsiscntrl(c);
    }
    EXPECT_EQ(k.calls().loadExtension, 0);
    EXPECT_EQ(k.nls()->udbCache, nullptr);

    vxnlsisdigit(0x0663);
    EXPECT_EQ(k.calls().loadExtension, 1);
    EXPECT_EQ(k.calls().lastLoadName, U"vxnlsudb");
    VX_EXT_S* udb = k.nls()->udbCache;
    EXPECT_NE(udb, nullptr);

    // Four further non-ASCII calls, including 0x80 as the first non-ASCII value, reuse the cached
    // database. Together with 0x0663 they make five class-test calls.
    vxnlsisalpha(0x0100);
    vxnlsisgraph(0x10FFFF);
    vxnlsispunct(0x80);
    vxnlsisalnum(0x2000);
    EXPECT_EQ(k.calls().loadExtension, 1);
    EXPECT_EQ(k.nls()->udbCache, udb);
    EXPECT_EQ(k.calls().classTest, 5);
}

TEST(NlsClassWithNls, FailedLoadIsRetriedAndTheExtensionStillAsked) {
    vxtest::FakeKernel k;
    k.failLoad = true;
    k.classTest = [](VXChar, uint32_t) { return 0u; };
    // A failed load caches nothing, so each call retries the load and still asks the extension,
    // giving two loads and two class tests.
    EXPECT_EQ(vxnlsisalpha(0x0100), 0);
    EXPECT_EQ(vxnlsisalpha(0x0101), 0);
    EXPECT_EQ(k.calls().loadExtension, 2);
    EXPECT_EQ(k.calls().classTest, 2);
    EXPECT_EQ(k.nls()->udbCache, nullptr);

    k.failLoad = false;
    // Once a load succeeds it is cached, so the second call adds no load: three in total.
    vxnlsisupper(0x0102);
    vxnlsisupper(0x0103);
    EXPECT_EQ(k.calls().loadExtension, 3);
    EXPECT_NE(k.nls()->udbCache, nullptr);
}

// The database is loaded through the NLS extension's own kernel, which may
// differ from this file's handle.
int gOwnLoads = 0;
// Static storage; its address is returned as the loaded database, and cached.
VX_EXT_S gOwnUdb{};
VX_EXT_S* ownLoad(VXHndlp, const VXChar* name, VXStrSize nameL, VXJnlh jnl) {
    ++gOwnLoads;
    EXPECT_EQ(std::u32string(name, name + nameL), U"vxnlsudb");
    EXPECT_EQ(jnl, nullptr);
    return &gOwnUdb;
}

TEST(NlsClassWithNls, LoadsThroughTheExtensionsOwnKernel) {
    vxtest::FakeKernel k;
    VX_HNDL_S own{};
    own.loadExtension = &ownLoad;
    // Pointing the extension at another kernel routes the load through own.loadExtension. The
    // fake's own counter stays 0, and two calls load once.
    k.nls()->ext.hndl = &own;
    vxnlsislower(0x00E9);
    vxnlsislower(0x00EA);
    EXPECT_EQ(gOwnLoads, 1);
    EXPECT_EQ(k.calls().loadExtension, 0);
    EXPECT_EQ(k.nls()->udbCache, &gOwnUdb);
}

}  // namespace
