// UTF-8 comparison, copying, blank stripping and length conversions.
#include <gtest/gtest.h>
#include "fake_kernel.h"
#include "text_fixtures.h"
#include "vxhost/vxzsu8.h"

using namespace vxtest;

namespace {
Bytes rep(const char* s, int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) b = cat(b, B(s));
    return b;
}
}  // namespace

TEST(U8Compare, Bytewise) {
    struct Case {
        Bytes a, b;
        int32_t r;
    } cases[] = {
        {B("abc"), B("abcd"), -1}, {B("b"), B("abc"), 1},       {B(""), B(""), 0},
        {B("abc"), B("abc"), 0},   {B({0x80}), B("z"), 1},      {B("abd"), B("abc"), 1},
        {B("a"), B(""), 1},        {B({0xC3, 0xA9}), B({0xC3, 0xA8}), 1},
    };
    for (const Case& c : cases) {
        Exact a(c.a), b(c.b);
        EXPECT_EQ(vxzsu8Compare(a.data(), a.size(), b.data(), b.size()), c.r) << hex(c.a) << " | " << hex(c.b);
        EXPECT_EQ(vxzsu8CompareText(a.data(), a.size(), b.data(), b.size(), U_L_UCS4_CE), c.r);
    }
}

// Cases whose answer is the same with and without the NLS extension.
TEST(U8Compare, CaseInsensitiveBothModes) {
    struct Case {
        Bytes a, b;
        int32_t r;
    } cases[] = {
        {B("abc"), B("abc  "), 0},
        {B("abc  "), B("abc"), 0},
        {B("ABC"), B("abc"), -1},
        {B("abc"), B("ABC"), 1},
        {B("abd"), B("ABC"), 2},
        {B("ab"), B("abc"), -2},
        {B("abc"), B("ab"), 2},
        {B("a"), B("a\t"), -2},  // only 0x20 is a trailing blank
        {B(""), B("  "), 0},
        {B(""), B("x"), -2},
        {B("aB"), B("Ab"), 1},  // the first case difference decides
        {B("Ab"), B("aB"), -1},
        {B("Ab"), B("aC"), -2},  // a case difference before a real one
        {B("a"), B("B"), -2},
        {B("["), B("a"), -2},  // 0x5B sorts before 'a' once folded ('A' does not)
        {u8(U"\u00e9"), u8(U"\u00c9"), 1},
        {u8(U"\u00c9t\u00e9"), u8(U"\u00e9T\u00c9"), -1},
        {cat(u8(U"\u00e9"), B(" ")), u8(U"\u00c9"), 1},
        {u8(U"\u00e9"), u8(U"\u00ea"), -2},
        {B("a"), u8(U"\u00e9"), -2},
        // identical texts are identical, malformed ones included
        {B({0xC3}), B({0xC3}), 0},
        {B({'a', 0xE2, 0x82}), B({'a', 0xE2, 0x82}), 0},
        {B({0x80, 0x80}), B({0x80, 0x80}), 0},
        {B({0xC0, 0x80, 0xF8}), B({0xC0, 0x80, 0xF8}), 0},
        {B({'a', 'b', 0xC3}), B("ab"), 2},  // a cut character is no blank
        // past the word-at-a-time prefix
        {cat(rep("x", 40), B("A")), cat(rep("x", 40), B("a")), -1},
        {cat(rep("abcdefgh", 3), u8(U"\u00c9")), cat(rep("ABCDEFGH", 3), u8(U"\u00e9")), 1},
        {cat(rep("abcdefgh", 2), B("   ")), rep("abcdefgh", 2), 0},
        // a character that straddles the end of a word of the equal prefix
        // is compared whole
        {cat(rep("x", 7), u8(U"\u00e9")), cat(rep("x", 7), u8(U"\u00e8")), 2},
        {cat(rep("x", 15), u8(U"\u00e8y")), cat(rep("X", 15), u8(U"\u00e9y")), -2},
        {cat(rep("x", 7), u8(U"\u20ac")), cat(rep("x", 7), u8(U"\u20ad")), -2},
        {B({0xE2, 0x82}), B({0xE2, 0x82, ' '}), 0},
    };
    for (bool nls : {true, false}) {
        NlsKernel f(nls);
        for (const Case& c : cases) {
            Exact a(c.a), b(c.b);
            EXPECT_EQ(vxzsu8NormCompare(a.data(), a.size(), b.data(), b.size()), c.r)
                << (nls ? "nls " : "tables ") << hex(c.a) << " | " << hex(c.b);
            EXPECT_EQ(vxzsu8NormCompareText(a.data(), a.size(), b.data(), b.size(), U_L_UCS4_CE), c.r);
        }
    }
}

// Bytes that are no character (invalid or cut sequences, overlong forms,
// encoded surrogates) equal nothing but the same bytes: never "equal but
// for case". Against a character that folds to another value they sort by
// that value (U+FFFD for most of them); against one that folds to the same
// value they come after it; against each other by their bytes. Checked
// both ways round and against the equality test, with and without the NLS
// extension.
TEST(U8Compare, BytesThatAreNoCharacter) {
    const Bytes E_UP = u8(U"\u00c9"), E_LOW = u8(U"\u00e9"), FFFD = u8(U"\ufffd");
    const Bytes OVERLONG_A = B({0xE0, 0x81, 0x81});
    struct Case {
        Bytes a, b;
        int32_t r;
    } cases[] = {
        // two malformed bytes
        {B({0xFF}), B({0xFE}), 2},
        {B({0x80}), B({0x81}), -2},
        {B({0x80}), B({0xBF}), -2},
        {B({0xC0, 0x80}), B({0xC1, 0x80}), -2},
        {B({0xFF, 0x80}), B({0xFF}), 2},  // the lead with its continuation byte is one unit
        {B({0xC3, 'A'}), B({0xC4, 'A'}), -2},
        {B({0xE2, 0x82}), B({0xE2, 0x83}), -2},  // cut short by the end
        {B({0xED, 0xA0, 0x80}), B({0xED, 0xA0, 0x81}), -2},
        {B({0xFF}), B({0xFF}), 0},
        {B({0xE2, 0x82}), B({0xE2, 0x82}), 0},
        {B({0xED, 0xA0, 0x80}), B({0xED, 0xA0, 0x80}), 0},
        {OVERLONG_A, OVERLONG_A, 0},
        // against a character
        {OVERLONG_A, B("A"), 2},
        {B("a"), OVERLONG_A, -2},
        {OVERLONG_A, B("B"), -2},
        {B({0x80}), FFFD, 2},
        {FFFD, B({0xFF}), -2},
        {B({0x80}), E_LOW, 2},
        {B({0x80}), B("a"), 2},
        {B({0xC1, 0x81}), B("A"), 2},
        // mixed with case differences
        {cat(E_UP, B({0x80})), cat(E_LOW, B({0x80})), -1},
        {cat(B({0x80}), E_UP), cat(B({0x80}), E_LOW), -1},
        {cat(E_UP, B({0x80})), cat(E_LOW, B({0x81})), -2},
        {cat(B({0x80}), E_UP), cat(B({0x81}), E_LOW), -2},
        {B({0x80, 'B'}), B({0xBF, 'b'}), -2},
        {B({0x80, 'x'}), B({0xBF, 'y'}), -2},
        {B({'a', 'b', 'c', 0xFF}), B({'A', 'B', 'C', 0xFE}), 2},
        {B({'A', 0xFF, 'b'}), B({'a', 0xFF, 'B'}), -1},
        // a cut or invalid lead does not swallow the character after it,
        // even where the bytes it announces are equal in both texts
        {cat(B({0xC3}), E_UP), cat(B({0xC3}), E_LOW), -1},
        {cat(B({0xFF, 'a', 'b', 'c', 'd'}), E_UP), cat(B({0xFF, 'a', 'b', 'c', 'd'}), E_LOW), -1},
        {cat(B({0xF0, 0x9F}), E_UP), cat(B({0xF0, 0x9F}), E_LOW), -1},
        // trailing blanks
        {B({0x80, ' ', ' '}), B({0x80}), 0},
        {B({0x80, ' '}), B({0xBF}), -2},
        // past the word-at-a-time prefix
        {cat(rep("abcdefgh", 2), B({0xFF})), cat(rep("ABCDEFGH", 2), B({0xFE})), 2},
        {cat(rep("abcdefgh", 2), B({0xFF})), cat(rep("abcdefgh", 2), B({0xFE})), 2},
    };
    for (bool nls : {true, false}) {
        NlsKernel f(nls);
        for (const Case& c : cases) {
            Exact a(c.a), b(c.b);
            const char* mode = nls ? "nls " : "tables ";
            EXPECT_EQ(vxzsu8NormCompare(a.data(), a.size(), b.data(), b.size()), c.r)
                << mode << hex(c.a) << " | " << hex(c.b);
            EXPECT_EQ(vxzsu8NormCompare(b.data(), b.size(), a.data(), a.size()), -c.r)
                << mode << hex(c.b) << " | " << hex(c.a);
            EXPECT_EQ(vxzsu8NormCompareText(a.data(), a.size(), b.data(), b.size(), U_L_UCS4_CE), c.r);
            // the equality test counts blanks; same length or no blank
            if (c.a.size() == c.b.size() || (c.a.back() != ' ' && c.b.back() != ' ')) {
                EXPECT_EQ(vxzsu8NormEqual(a.data(), a.size(), b.data(), b.size()), c.r >= -1 && c.r <= 1 ? 1 : 0)
                    << mode << hex(c.a) << " | " << hex(c.b);
            }
        }
    }
}

TEST(U8Compare, CaseInsensitiveThroughNls) {
    struct Case {
        Bytes a, b;
        int32_t withNls, withTables;
    } cases[] = {
        // the Kelvin sign folds to k only through the NLS extension; every
        // character is compared although the two spend different bytes
        {u8(U"\u212aa"), B("ka"), 1, 2},
        {u8(U"\u212aa"), B("kb"), -2, 2},
        {B("ka"), u8(U"\u212aa"), -1, -2},
        // Deseret: above the Basic Multilingual Plane the tables know nothing
        {u8(U"\U00010400x"), u8(U"\U00010428x"), -1, -2},
    };
    for (bool nls : {true, false}) {
        NlsKernel f(nls);
        for (const Case& c : cases) {
            Exact a(c.a), b(c.b);
            EXPECT_EQ(vxzsu8NormCompare(a.data(), a.size(), b.data(), b.size()), nls ? c.withNls : c.withTables)
                << (nls ? "nls " : "tables ") << hex(c.a) << " | " << hex(c.b);
        }
        if (nls) {
            EXPECT_GT(f.k.calls().toLower, 0);
        }
    }
}

TEST(U8Compare, EqualityWithoutCase) {
    struct Case {
        Bytes a, b;
        bool withNls, withTables;
    } cases[] = {
        {B("Key"), B("KEY"), true, true},
        {B("key"), B("key "), false, false},  // blanks count
        {B(""), B(""), true, true},
        {B(""), B("a"), false, false},
        {B("a"), B(""), false, false},
        {B("ab"), B("abc"), false, false},
        {u8(U"\u00e9t\u00e9"), u8(U"\u00c9T\u00c9"), true, true},
        {u8(U"\u212a"), B("k"), true, false},
        {u8(U"\U00010400"), u8(U"\U00010428"), true, false},
        {B({0xC3}), B({0xC3}), true, true},
        {cat(rep("Param_", 3), B("X")), cat(rep("pARAM_", 3), B("x")), true, true},
        {cat(rep("Param_", 3), B("X")), cat(rep("pARAM_", 3), B("y")), false, false},
        // a character that straddles the end of a word of the equal prefix
        // is compared whole
        {cat(rep("x", 7), u8(U"\u00e9")), cat(rep("x", 7), u8(U"\u00e8")), false, false},
        {cat(rep("x", 15), u8(U"\u20ac")), cat(rep("X", 15), u8(U"\u20ad")), false, false},
        {cat(rep("x", 7), u8(U"\u00c9")), cat(rep("X", 7), u8(U"\u00e9")), true, true},
    };
    for (bool nls : {true, false}) {
        NlsKernel f(nls);
        for (const Case& c : cases) {
            Exact a(c.a), b(c.b);
            EXPECT_EQ(vxzsu8NormEqual(a.data(), a.size(), b.data(), b.size()), (nls ? c.withNls : c.withTables) ? 1 : 0)
                << (nls ? "nls " : "tables ") << hex(c.a) << " | " << hex(c.b);
            EXPECT_EQ(vxzsu8NormEqualText(a.data(), a.size(), b.data(), b.size(), 0),
                      (nls ? c.withNls : c.withTables) ? 1 : 0);
        }
    }
}

TEST(U8Copy, WholeCharactersIntoBlankPaddedFields) {
    struct Case {
        Bytes from;
        size_t tlen;
        Bytes field;
        UTF8ByteLength n;
    } cases[] = {
        {u8(U"h\u00e9llo"), 2, B("h "), 1},
        {u8(U"h\u00e9llo"), 3, u8(U"h\u00e9"), 3},
        {B("abc"), 5, B("abc  "), 3},
        {u8(U"ab\U0001F600"), 5, B("ab   "), 2},
        {B({'a', 'b', 0xFF}), 3, B("   "), 0},  // the last lead byte is invalid: nothing
        {B({'a', 0x80}), 2, B("a "), 1},
        {B(""), 2, B("  "), 0},
    };
    for (const Case& c : cases) {
        Exact from(c.from), to(c.tlen, 'z');
        EXPECT_EQ(vxzsu8Copy(from.data(), from.size(), to.data(), c.tlen), c.n) << hex(c.from);
        EXPECT_EQ(to.bytes(), c.field) << hex(c.from);
        Exact to2(c.tlen, 'z');
        EXPECT_EQ(vxzsu8CopyText(from.data(), from.size(), U_L_UCS4_CE, to2.data(), c.tlen), c.n);
        EXPECT_EQ(to2.bytes(), c.field);
    }
    Exact to(4, 'z');
    EXPECT_EQ(vxzsu8Copy(nullptr, 9, to.data(), 4), 0u);
    EXPECT_EQ(to.bytes(), B("    "));
    EXPECT_EQ(vxzsu8Copy(to.data(), 4, to.data(), 0), 0u);

    // overlapping ranges
    uint8_t buf[] = "abcdef";
    EXPECT_EQ(vxzsu8Copy(buf, 4, buf + 1, 5), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 6), "aabcd ");
    uint8_t buf2[] = "abcdef";
    EXPECT_EQ(vxzsu8Copy(buf2 + 2, 4, buf2, 4), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf2), 6), "cdefef");
}

TEST(U8StripBlanks, Options) {
    struct Case {
        Bytes s;
        VXFlags opt;
        UTF8ByteLength want;
    } cases[] = {
        {B("ab  "), 0, 2},
        {u8(U"ab\u3000"), 0, 5},
        {u8(U"ab\u3000"), 2, 2},
        {B("ab\t"), 2, 3},
        {B("ab\t"), 1, 2},
        {B("   "), 0, 0},
        {B("   "), 2, 0},
        {B(""), 1, 0},
        {u8(U"ab \u00a0\u2028\u2029\u202f\u205f\u1680\u2000\u200a "), 2, 2},
        {u8(U"ab\u200b"), 1, 5},  // zero width space is not white space
        {u8(U"ab\u0085"), 2, 4},
        {u8(U"ab\u0085\r\n\v\f"), 1, 2},
        {u8(U"ab\u00a0"), 0, 4},
        {u8(U"\u3000"), 2, 0},
        {B({'a', 'b', ' ', 0xE3, 0x80}), 1, 5},  // cut short: never removed
        {B({'a', 0x80, 0x80, 0x80}), 1, 4},
        {B({'a', 0xC0, 0xA0}), 1, 3},  // an overlong blank is no blank
        {B({0xA0, ' '}), 2, 1},
        {B({'a', 0xE2, 0x80, 0x8B, ' '}), 5, 4},
    };
    for (const Case& c : cases) {
        Exact e(c.s);
        EXPECT_EQ(vxzsu8StripBlanks(e.data(), e.size(), c.opt), c.want) << hex(c.s) << " opt " << c.opt;
    }
}

TEST(U8Lengths, CharactersAndBytes) {
    struct Case {
        Bytes s;
        UTF8CharLength chars;
    } cases[] = {
        {B(""), 0},
        {u8(U"a\u00e9"), 2},
        {B({0xE2, 0x82}), 1},
        {B({0xE2, 0x41}), 2},
        {B({0xC3, 0xA9, 0xA9}), 2},  // a stray continuation byte counts
        {B({0x80}), 1},
        {B({0xF8, 0x88, 0x80, 0x80, 0x80, 0x80}), 2},
        {cat(rep("abcdefgh", 9), u8(U"\u20ac\U0001F600")), 74},
    };
    for (const Case& c : cases) {
        Exact e(c.s);
        EXPECT_EQ(vxzsu8NumChars(e.data(), e.size()), c.chars) << hex(c.s);
    }
    EXPECT_EQ(vxzsu8NumChars(nullptr, 4), 0u);

    Bytes t = u8(U"a\u00e9\u20ac\U0001F600");
    Exact e(t);
    const UTF8ByteLength bytes[] = {0, 1, 3, 6, 10};
    for (int n = 0; n <= 4; ++n) EXPECT_EQ(vxzsu8ByteLength(e.data(), n), bytes[n]);

    struct Z {
        Bytes s;
        UTF8CharLength cl;
        UTF8ByteLength bl;
    } zs[] = {{cat(u8(U"a\u00e9"), B({0})), 2, 3}, {B({'a', 0xE2, 0x82, 0}), 2, 3}, {B({0}), 0, 0}};
    for (const Z& z : zs) {
        Exact ez(z.s);
        UTF8CharLength cl = 99;
        UTF8ByteLength bl = 99;
        vxzsu8Lengths(ez.data(), &cl, &bl);
        EXPECT_EQ(cl, z.cl) << hex(z.s);
        EXPECT_EQ(bl, z.bl) << hex(z.s);
        vxzsu8Lengths(ez.data(), nullptr, &bl);
        vxzsu8Lengths(ez.data(), &cl, nullptr);
    }
    UTF8CharLength cl = 99;
    UTF8ByteLength bl = 99;
    vxzsu8Lengths(nullptr, &cl, &bl);
    EXPECT_EQ(cl, 99u);
    EXPECT_EQ(bl, 99u);
}
