// UTF-8 text basics: measuring and walking, one-character tests, the locale
// forwarders and normalization through the NLS extension.
#include <gtest/gtest.h>
#include <functional>
#include "fake_kernel.h"
#include "text_fixtures.h"
#include "vxhost/vxzsu8.h"

using namespace vxtest;

namespace {
const VXStatus NO_NLS = VXS(0x803fc32bu), NOMEM = VXS(0x803fc002u);
}

// Each of the 256 byte values is checked against a formula instead of a copied table. For length,
// every byte below 0xC0 counts as 1, continuation bytes included: 0x41 and 0x80 give 1, 0xC3 gives
// 2, 0xE2 gives 3, 0xF0 gives 4, 0xF8 gives 5 and 0xFC and above give 6. A valid first byte is
// ASCII or 0xC2 to 0xF4, so 0xC0, 0xC1 and 0xF5 up are refused. The two case tables move only
// ASCII letters, by 32.
TEST(U8Basic, Tables) {
    for (int b = 0; b < 256; ++b) {
        int len = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : 6;
        EXPECT_EQ(_utf8_len[b], len) << b;
        EXPECT_EQ(valid_1st_utf8[b], (b < 0x80 || (b >= 0xC2 && b <= 0xF4)) ? 1 : 0) << b;
        EXPECT_EQ(valid_2nd_utf8[b], (b >= 0x80 && b <= 0xBF) ? 1 : 0) << b;
        EXPECT_EQ(ansi_lowcasetable[b], (b >= 'A' && b <= 'Z') ? b + 32 : b) << b;
        EXPECT_EQ(ansi_upcasetable[b], (b >= 'a' && b <= 'z') ? b - 32 : b) << b;
        // A one-byte buffer holds only the lead byte, so utf8_len must answer from that byte
        // alone, whatever length it announces.
        uint8_t one[1] = {uint8_t(b)};
        EXPECT_EQ(utf8_len(one), UTF8ByteLength(len));
    }
}

// The length is cut back to the end of the last complete character. An incomplete tail (0xC3, or
// 0xF0 0x9F 0x98) and a stray continuation byte are dropped. A lead that can never start a
// character (0xFF, 0xC0, 0xF5) or text that starts on a continuation byte gives 0 for the whole
// string, not just for the tail.
TEST(U8Basic, ByteLengthCutBack) {
    struct Case {
        Bytes s;
        UTF8ByteLength want;
    } cases[] = {
        {B({'a', 'b', 'c', 0xC3}), 3},
        {B({'a', 'b', 'c', 0xC3, 0xA9}), 5},
        {B({'a', 'b', 'c', 0x80}), 3},
        {B({'a', 'b', 'c', 0xFF}), 0},
        {B({'a', 'b', 'c', 0xC0}), 0},
        {B({0x80}), 0},
        {B({0x80, 0x80, 0x80}), 0},
        {B({'a', 0xF0, 0x9F, 0x98}), 1},
        {B({'a', 0xF0, 0x9F, 0x98, 0x80}), 5},
        {B({'a', 0xF0, 0x9F, 0x98, 0x80, 0x80}), 5},  // a stray continuation byte goes
        {B({'a', 0xF5, 0x80}), 0},
        {B({'a', 0xE2, 0x82, 0xAC, 'z'}), 5},
        {B({}), 0},
    };
    for (const Case& c : cases) {
        Exact e(c.s);
        EXPECT_EQ(UTF8_BLENB(e.data(), e.size()), c.want) << hex(c.s);
        // The same bytes with a NUL appended, so the terminated form must agree with the counted
        // form on every case.
        Exact z(cat(c.s, B({0})));
        EXPECT_EQ(UTF8_BLEN(z.data()), c.want) << hex(c.s);
    }
    // A null pointer gives 0 even when a nonzero length is passed.
    EXPECT_EQ(UTF8_BLEN(nullptr), 0u);
    EXPECT_EQ(UTF8_BLENB(nullptr, 4), 0u);
}

// Characters are counted by stepping the length each lead byte announces, without checking what
// follows. {0xE2, 'a', 'b', 'c'} gives 2 because the 0xE2 step takes 'a' and 'b', leaving 'c'.
// {0xE2, 0x82} gives 1 because a step that overshoots the end still counts once.
TEST(U8Basic, CharacterCounts) {
    struct Case {
        Bytes s;
        UTF8CharLength slenb;
    } cases[] = {
        {B({0xE2, 0x82}), 1},
        {B({'a', 0xC3, 0xA9, 'b'}), 3},
        {B({}), 0},
        {B({0x80, 0x80}), 2},  // lead steps: each stray byte is one
        {B({0xE2, 'a', 'b', 'c'}), 2},  // steps by what the lead announces
        {B("0123456789abcdefghij"), 20},
        {cat(B("0123456789abcdef"), u8(U"\u00e9\u20ac\U0001F600")), 19},
    };
    for (const Case& c : cases) {
        Exact e(c.s);
        EXPECT_EQ(UTF8_SLENB(e.data(), e.size()), c.slenb) << hex(c.s);
    }
    EXPECT_EQ(UTF8_SLENB(nullptr, 3), 0u);

    // Terminated cases. The count must stop at the NUL even when a lead byte's step would carry it
    // past, and must never read the bytes after it.
    struct Z {
        Bytes s;  // with its terminator and whatever follows it
        UTF8CharLength slen;
    } zs[] = {
        {B({'a', 0xE2, 0x82, 0}), 2},         // runs into the NUL: once, and ends
        {B({0xE2, 0, 'z', 'z', 0}), 1},       // nothing after the NUL is read
        {B({'a', 0xC3, 0xA9, 'b', 0}), 3},
        {B({0}), 0},
        {B({0x80, 'a', 0}), 2},
    };
    for (const Z& z : zs) {
        Exact e(z.s);
        EXPECT_EQ(UTF8_SLEN(e.data()), z.slen) << hex(z.s);
    }
    EXPECT_EQ(UTF8_SLEN(nullptr), 0u);
}

// The pointer moves over the lead byte and the continuation bytes it announces. It stops early at
// a byte that is not a continuation ({0xE2, 0x82, 0x41} moves 2) and never moves more than l bytes
// (l of 1 on a 3-byte euro moves 1). A stray continuation byte moves 1. 0xF8 announces 5 bytes, so
// it moves 5 of 6. With l of 0 it does not move.
TEST(U8Basic, NextChar) {
    struct Case {
        Bytes s;
        UTF8ByteLength l, moves;
    } cases[] = {
        {B({0xE2, 0x82, 0x41}), 3, 2}, {B({0x41}), 1, 1},
        {B({0x80, 0x80}), 2, 1},       {B({0xF0, 0x9F, 0x98, 0x80, 0x41}), 5, 4},
        {B({0xE2, 0x82, 0xAC}), 1, 1}, {B({0xE2, 0x82, 0xAC}), 2, 2},
        {B({0xF8, 0x88, 0x80, 0x80, 0x80, 0x80}), 6, 5},
        {B({0xC3}), 0, 0},  // nothing left: stays
    };
    for (const Case& c : cases) {
        Exact e(c.s);
        EXPECT_EQ(vxzsu8NextChar(e.data(), c.l) - e.data(), ptrdiff_t(c.moves)) << hex(c.s) << " l " << c.l;
    }
}

// vxzsu8CharSize reports the bytes the first character takes and a loose validity. _U8CharSize
// also refuses overlong forms (0xE0 0x80 0x80, 0xF0 0x8F 0xBF 0xBF), surrogates (0xED 0xA0 0x80)
// and values above U+10FFFF (0xF4 0x90 0x80 0x80). The paired cases on each side of those limits,
// such as U+D7FF and U+10FFFF, must stay accepted. A sequence broken by a non-continuation byte
// reports only the bytes taken before the break.
TEST(U8Basic, CharSizeAndValidity) {
    struct Case {
        Bytes s;  // followed by whatever stops the sequence
        UTF8ByteLength size;
        bool valid, strictValid;
    } cases[] = {
        {B({0xE0, 0x80, 0x80}), 3, true, false},  // overlong: only the strict form refuses it
        {B({0xE2, 0x82, 0x41}), 2, false, false},
        {B({0xC0, 0x00}), 1, false, false},
        {B({0xF4, 0x90, 0x80, 0x80}), 4, true, false},
        {B({0xF4, 0x8F, 0xBF, 0xBF}), 4, true, true},
        {B({0xED, 0xA0, 0x80}), 3, true, false},
        {B({0xED, 0x9F, 0xBF}), 3, true, true},
        {B({0xF0, 0x8F, 0xBF, 0xBF}), 4, true, false},
        {B({0xF0, 0x90, 0x80, 0x80}), 4, true, true},
        {B({0xE0, 0xA0, 0x80}), 3, true, true},
        {B({0x41}), 1, true, true},
        {B({0x80}), 1, false, false},
        {B({0xC1, 0xBF}), 2, false, false},
        {B({0xF8, 0x88, 0x80, 0x80, 0x80, 0x41}), 5, false, false},
        {B({0xC3, 0xA9, 0xA9}), 2, true, true},
    };
    for (const Case& c : cases) {
        Exact e(c.s);
        // Both flags start at 9, so the test sees that they really are overwritten with 0 or 1.
        VXBoolean v = 9;
        int iv = 9;
        EXPECT_EQ(vxzsu8CharSize(e.data(), &v), c.size) << hex(c.s);
        EXPECT_EQ(v, c.valid ? 1 : 0) << hex(c.s);
        EXPECT_EQ(_U8CharSize(e.data(), &iv), int(c.size)) << hex(c.s);
        EXPECT_EQ(iv, c.strictValid ? 1 : 0) << hex(c.s);
        // The validity pointer is optional. Passing null must not change the size.
        EXPECT_EQ(vxzsu8CharSize(e.data(), nullptr), c.size);
    }
}

namespace {
// The code point that recordClass last received. recordClass answers true only for U+00E9, so a
// wrong decode shows up both here and in the answer.
VXChar seen;
VXBoolean recordClass(VXChar c) {
    seen = c;
    return c == 0xE9;
}
}  // namespace

// _VXZSU8IsFunct decodes only the first character, hands it to the given test and returns the
// test's answer. A stray continuation byte, or a sequence cut short by the terminator, reaches the
// test as U+FFFD.
TEST(U8Basic, ClassTestOnFirstCharacter) {
    struct Case {
        Bytes s;
        VXChar c;
        bool answer;
    } cases[] = {
        {B({0xC3, 0xA9, 'x'}), 0xE9, true},
        {B({'a', 0xC3}), 'a', false},
        {B({0x80, 'a'}), 0xFFFD, false},
        {B({0xF0, 0x9F, 0x98, 0x80}), 0x1F600, false},
        {B({0xE2, 0x82, 0}), 0xFFFD, false},  // cut short before the terminator
    };
    for (const Case& c : cases) {
        Exact e(c.s);
        seen = 0;
        EXPECT_EQ(_VXZSU8IsFunct(e.data(), recordClass), c.answer ? 1 : 0) << hex(c.s);
        EXPECT_EQ(seen, c.c) << hex(c.s);
    }
}

TEST(U8Basic, CombiningWithNls) {
    FakeKernel k;
    std::vector<std::pair<VXChar, uint32_t>> asked;
    // Records every question the class test gets, with its mask, so the test can prove which
    // characters went to the kernel.
    k.classTest = [&](VXChar c, uint32_t m) {
        asked.push_back({c, m});
        return c == 0x301 ? 0x108u : 0u;  // only the low byte counts
    };
    // Zero-width joiner and non-joiner are answered as combining before the kernel is consulted:
    // no class test and no extension load.
    Exact zwj(u8(U"\u200d")), zwnj(u8(U"\u200c"));
    EXPECT_TRUE(vxzsu8IsCombining(zwj.data()));
    EXPECT_TRUE(vxzsu8IsCombining(zwnj.data()));
    EXPECT_EQ(k.calls().classTest, 0);
    EXPECT_EQ(k.calls().loadExtension, 0);

    Exact acute(u8(U"\u0301")), a(B("a"));
    EXPECT_TRUE(vxzsu8IsCombining(acute.data()));
    EXPECT_FALSE(vxzsu8IsCombining(a.data()));  // no ASCII shortcut: asked too
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], std::make_pair(VXChar(0x301), 0x38u));
    EXPECT_EQ(asked[1], std::make_pair(VXChar('a'), 0x38u));
    // The two class tests caused only one load of the database extension. Its handle then sits in
    // udbCache.
    EXPECT_EQ(k.calls().loadExtension, 1);  // once, then cached
    EXPECT_EQ(k.calls().lastLoadName, std::u32string(U"vxnlsudb"));
    EXPECT_NE(k.nls()->udbCache, nullptr);
}

// When loading fails, nothing is cached, so each call loads again. The class test is still asked
// and the answer is false.
TEST(U8Basic, CombiningWhenTheDatabaseFailsToLoad) {
    FakeKernel k;
    k.failLoad = true;
    Exact acute(u8(U"\u0301"));
    EXPECT_FALSE(vxzsu8IsCombining(acute.data()));
    EXPECT_FALSE(vxzsu8IsCombining(acute.data()));
    EXPECT_EQ(k.calls().loadExtension, 2);  // a failed load is tried again
    EXPECT_EQ(k.calls().classTest, 2);      // and the test is asked all the same
    EXPECT_EQ(k.nls()->udbCache, nullptr);
}

// Without NLS the joiner shortcut still works, every other character is not combining, and no load
// is tried.
TEST(U8Basic, CombiningWithoutNls) {
    {
        FakeKernel k(false);
        Exact zwj(u8(U"\u200d")), acute(u8(U"\u0301"));
        EXPECT_TRUE(vxzsu8IsCombining(zwj.data()));
        EXPECT_FALSE(vxzsu8IsCombining(acute.data()));
        EXPECT_EQ(k.calls().loadExtension, 0);
    }
    Exact acute(u8(U"\u0301"));
    // The global handle is saved and put back. Only non-fatal EXPECTs sit in between, so the
    // restore always runs and later tests still find a kernel.
    VXHndlp saved = Exported_VXHandle;
    Exported_VXHandle = nullptr;  // no kernel at all
    EXPECT_FALSE(vxzsu8IsCombining(acute.data()));
    Exported_VXHandle = saved;
}

// Each vxzsu8 locale routine calls the matching entry of the locale exactly once, with every
// argument as given, and returns that entry's status unchanged. The distinctive status set here
// proves the pass-through.
TEST(U8Basic, ForwardersPassEverythingUnchanged) {
    RecordingU8Locale r;
    VXLocaleh l = r.locale();
    uint8_t buf[16];
    UTF8ByteLength cvt = 0;
    const uint8_t* text = reinterpret_cast<const uint8_t*>("12345");
    using R = RecordingU8Locale;
    r.status = VXS(0x803fc0c9u);
    r.produced = 3;

    struct Case {
        std::function<VXStatus()> call;
        std::string want;
    };
    int_fast64_t ifast;
    intmax_t imax;
    uint_fast64_t ufast;
    uintmax_t umax;
    int64_t i64;
    uint64_t u64;
    int32_t i32;
    uint32_t u32, mo, d, y;
    double dv;
    // In the expected records, double formatting goes through the WithExOpts entry with a null
    // extra-options pointer. Parsers without flags show 0. Date and time formatters, which take no
    // width pair, show -1 in those two places.
    std::vector<Case> cases = {
        {[&] { return vxzsu8DoubleFormat(l, 2.5, 8, 3, 0x800, buf, 16, &cvt); },
         R::fmtCall("doubleFormatUWithExOpts", "2.5 ex=" + R::ptr(nullptr), 8, 3, 0x800, buf, 16, &cvt)},
        {[&] { return vxzsu8IntfastFormat(l, -7, 1, 2, 0x80, buf, 16, &cvt); },
         R::fmtCall("intfastFormatU", "-7", 1, 2, 0x80, buf, 16, &cvt)},
        {[&] { return vxzsu8IntmaxFormat(l, INTMAX_MIN, 0, 0, 0x40000, buf, 16, nullptr); },
         R::fmtCall("intmaxFormatU", std::to_string(INTMAX_MIN), 0, 0, 0x40000, buf, 16, nullptr)},
        {[&] { return vxzsu8UintfastFormat(l, 9, 4, 5, 6, buf, 15, &cvt); },
         R::fmtCall("uintfastFormatU", "9", 4, 5, 6, buf, 15, &cvt)},
        {[&] { return vxzsu8UintmaxFormat(l, UINTMAX_MAX, 4, 5, 6, buf, 15, &cvt); },
         R::fmtCall("uintmaxFormatU", std::to_string(UINTMAX_MAX), 4, 5, 6, buf, 15, &cvt)},
        {[&] { return vxzsu8LongFormat(l, INT64_MIN, -1, -2, 1, buf, 2, &cvt); },
         R::fmtCall("longFormatU", std::to_string(INT64_MIN), -1, -2, 1, buf, 2, &cvt)},
        {[&] { return vxzsu8ULongFormat(l, 42, 7, 0, 0, buf, 16, &cvt); },
         R::fmtCall("ulongFormatU", "42", 7, 0, 0, buf, 16, &cvt)},
        {[&] { return vxzsu8IntFormat(l, -3, 2, 1, 0x80, buf, 16, &cvt); },
         R::fmtCall("intFormatU", "-3", 2, 1, 0x80, buf, 16, &cvt)},
        {[&] { return vxzsu8UIntFormat(l, 4000000000u, 2, 1, 0, buf, 16, &cvt); },
         R::fmtCall("uintFormatU", "4000000000", 2, 1, 0, buf, 16, &cvt)},
        {[&] { return vxzsu8ToDouble(l, text, 5, &dv, &cvt); },
         R::parseCall("bufToDoubleU", text, 5, 0, &dv, &cvt)},
        {[&] { return vxzsu8ToIntfast(l, text, 5, 0x2000, &ifast, &cvt); },
         R::parseCall("bufToIntfastU", text, 5, 0x2000, &ifast, &cvt)},
        {[&] { return vxzsu8ToIntmax(l, text, 4, 0x2000, &imax, &cvt); },
         R::parseCall("bufToIntmaxU", text, 4, 0x2000, &imax, &cvt)},
        {[&] { return vxzsu8ToUintfast(l, text, 3, 1, &ufast, nullptr); },
         R::parseCall("bufToUintfastU", text, 3, 1, &ufast, nullptr)},
        {[&] { return vxzsu8ToUintmax(l, text, 5, 0, &umax, &cvt); },
         R::parseCall("bufToUintmaxU", text, 5, 0, &umax, &cvt)},
        {[&] { return vxzsu8ToLong(l, text, 5, 0, &i64, &cvt); }, R::parseCall("bufToLongU", text, 5, 0, &i64, &cvt)},
        {[&] { return vxzsu8ToULong(l, text, 5, 0, &u64, &cvt); },
         R::parseCall("bufToULongU", text, 5, 0, &u64, &cvt)},
        {[&] { return vxzsu8ToInt(l, text, 2, 0, &i32, &cvt); }, R::parseCall("bufToIntU", text, 2, 0, &i32, &cvt)},
        {[&] { return vxzsu8ToUInt(l, text, 5, 1, &u32, &cvt); }, R::parseCall("bufToUIntU", text, 5, 1, &u32, &cvt)},
        {[&] { return vxzsu8DateFormat(l, 12, 31, 1999, 0x10, buf, 16, &cvt); },
         R::fmtCall("dateFormatU", "12/31/1999", -1, -1, 0x10, buf, 16, &cvt)},
        {[&] { return vxzsu8DatetimeFormat(l, 1e9, 0x20, buf, 16, &cvt); },
         R::fmtCall("datetimeFormatU", "1000000000", -1, -1, 0x20, buf, 16, &cvt)},
        {[&] { return vxzsu8TimeFormat(l, 3600.5, 0x30, buf, 16, &cvt); },
         R::fmtCall("timeFormatU", "3600.5", -1, -1, 0x30, buf, 16, &cvt)},
        {[&] { return vxzsu8ToDatetime(l, text, 5, 0x40, &dv, &cvt); },
         R::parseCall("bufToDatetimeU", text, 5, 0x40, &dv, &cvt)},
        {[&] { return vxzsu8ToDate(l, text, 5, 0x50, &mo, &d, &y, &cvt); },
         R::parseCall("bufToDateU", text, 5, 0x50, &mo, &cvt, " d=" + R::ptr(&d) + " y=" + R::ptr(&y))},
        {[&] { return vxzsu8ToTime(l, text, 5, 0x60, &dv, &cvt); },
         R::parseCall("bufToTimeU", text, 5, 0x60, &dv, &cvt)},
    };
    for (const Case& c : cases) {
        r.calls.clear();
        // cvt is reset before each case, so no case depends on what the previous one left.
        cvt = 0;
        EXPECT_EQ(c.call(), VXS(0x803fc0c9u)) << c.want;
        ASSERT_EQ(r.calls.size(), 1u) << c.want;
        EXPECT_EQ(r.calls[0], c.want);
    }
    // a null locale is refused, not followed
    EXPECT_EQ(vxzsu8IntFormat(nullptr, 1, 0, 0, 0, buf, 16, &cvt), VXS(0x803fc2bcu));
    EXPECT_EQ(vxzsu8ToInt(nullptr, text, 1, 0, &i32, &cvt), VXS(0x803fc2bcu));
}

// Without NLS, normalizing fails with NO_NLS. Comparing returns 0, the same value as "equal", so
// only the status pointer shows that the comparison never happened. Equality answers false, not
// true.
TEST(U8Normalize, WithoutNls) {
    FakeKernel k(false);
    uint8_t out[8];
    UTF8ByteLength cvt = 0;
    int st = 0;
    EXPECT_EQ(vxzsu8ICUNormalize(reinterpret_cast<const uint8_t*>("a"), 1, VXNLS_UNORM_NFC, 0, out, 8, &cvt),
              NO_NLS);
    EXPECT_EQ(vxzsu8ICUNormCompare(reinterpret_cast<const uint8_t*>("a"), 1, reinterpret_cast<const uint8_t*>("a"),
                                   1, 0, &st),
              0);
    EXPECT_EQ(st, NO_NLS);
    st = 0;
    EXPECT_FALSE(vxzsu8ICUNormEqual(reinterpret_cast<const uint8_t*>("a"), 1, reinterpret_cast<const uint8_t*>("a"),
                                    1, 0, &st));
    EXPECT_EQ(st, NO_NLS);
}

// The create failure is not cached. Each of the four calls tries again, which is why collateCreate
// is 4. The status pointer and cvt may be null.
TEST(U8Normalize, ServiceObjectCannotBeMade) {
    FakeKernel k;  // its default create fails
    uint8_t out[8];
    int st = 0;
    const uint8_t* a = reinterpret_cast<const uint8_t*>("a");
    EXPECT_EQ(vxzsu8ICUNormalize(a, 1, VXNLS_UNORM_NFD, 0, out, 8, nullptr), NOMEM);
    EXPECT_EQ(vxzsu8ICUNormCompare(a, 1, a, 1, 0, &st), 0);
    EXPECT_EQ(st, NOMEM);
    EXPECT_FALSE(vxzsu8ICUNormEqual(a, 1, a, 1, 0, &st));
    EXPECT_FALSE(vxzsu8ICUNormEqual(a, 1, a, 1, 0, nullptr));
    EXPECT_EQ(k.calls().collateCreate, 4);
}

TEST(U8Normalize, ForwardsToTheServiceAndKeepsIt) {
    FakeKernel k;
    FakeCollate svc;
    // The fake create hands out svc's object and reports success.
    k.collateCreate = [&](VXNLS_COLLATE_S** r) {
        *r = svc.object();
        return 0;
    };
    const uint8_t in[] = {'e', 0xCC, 0x81};
    uint8_t out[8];
    UTF8ByteLength cvt = 0;
    svc.status = VXS(0x803fe807u);
    // The service's status comes back unchanged, and every argument reaches it
    // pointer-for-pointer.
    EXPECT_EQ(vxzsu8ICUNormalize(in, 3, VXNLS_UNORM_NFKC, 0x20, out, 8, &cvt), VXS(0x803fe807u));
    EXPECT_EQ(svc.in, in);
    EXPECT_EQ(svc.inL, 3u);
    EXPECT_EQ(svc.mode, VXNLS_UNORM_NFKC);
    EXPECT_EQ(svc.opts, 0x20);
    EXPECT_EQ(svc.out, out);
    EXPECT_EQ(svc.outL, 8u);
    EXPECT_EQ(svc.cvtL, &cvt);

    struct Case {
        int32_t result;
        VXStatus status;
        bool equal;
    } cases[] = {{0, 0, true}, {-1, 0, false}, {1, 0, false}, {0, VXS(0x803fc003u), false}};
    for (const Case& c : cases) {
        svc.result = c.result;
        svc.status = c.status;
        // st starts at 12345, so even a zero status must be written through.
        int st = 12345;
        EXPECT_EQ(vxzsu8ICUNormCompare(in, 3, out, 2, 7, &st), c.result);
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(svc.s1, in);
        EXPECT_EQ(svc.s2, out);
        EXPECT_EQ(svc.s2L, 2u);
        EXPECT_EQ(svc.opts, 7);
        st = 12345;
        EXPECT_EQ(vxzsu8ICUNormEqual(in, 3, out, 2, 7, &st), c.equal ? 1 : 0);
        EXPECT_EQ(st, c.status);
    }
    // made once, kept in the extension's slot, never released by the caller
    EXPECT_EQ(k.calls().collateCreate, 1);
    EXPECT_EQ(k.nls()->collateCache, svc.object());
    EXPECT_EQ(svc.destroyed, 0);
}

TEST(U8Normalize, UsesAnObjectAlreadyCached) {
    FakeKernel k;
    FakeCollate svc;
    // An object already in the cache is used as it stands, with no create.
    k.nls()->collateCache = svc.object();
    svc.result = -1;
    int st = 1;
    EXPECT_EQ(vxzsu8ICUNormCompare(reinterpret_cast<const uint8_t*>("a"), 1, reinterpret_cast<const uint8_t*>("b"), 1,
                                   0, &st),
              -1);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(k.calls().collateCreate, 0);
    // Cleared because svc is destroyed before k, so the kernel is not left pointing at it.
    k.nls()->collateCache = nullptr;
}

// Before a kernel exists (no handle at all) every routine that would ask
// the NLS extension answers without it.
TEST(U8NoKernel, RoutinesAnswerWithoutAHandle) {
    VXHndlp saved = Exported_VXHandle;
    Exported_VXHandle = nullptr;
    // K, É, the Kelvin sign and a 4-byte character. With no kernel only ASCII is case-mapped, so
    // Upper changes nothing and Lower2 changes only the K.
    Bytes t = u8(U"K\u00c9\u212a\U00010400");
    Exact a(t), b(t), c(t);
    uint8_t out[32];
    UTF8ByteLength cvt = 0;
    int st = 0;
    EXPECT_EQ(vxzsu8NormCompare(a.data(), t.size(), b.data(), t.size()), 0);
    EXPECT_TRUE(vxzsu8NormEqual(a.data(), t.size(), b.data(), t.size()));
    vxzsu8Upper(c.data(), t.size());
    EXPECT_EQ(c.bytes(), u8(U"K\u00c9\u212a\U00010400"));
    EXPECT_EQ(vxzsu8Lower2(a.data(), t.size(), out, sizeof out, &cvt), 0);
    EXPECT_EQ(Bytes(out, out + cvt), u8(U"k\u00c9\u212a\U00010400"));
    RecordingU8Locale loc;
    // Without a kernel the locale routine still succeeds; it does not report the missing kernel.
    EXPECT_EQ(vxzsu8LocaleUpper(loc.locale(), a.data(), t.size(), out, sizeof out, &cvt), 0);
    EXPECT_EQ(vxzsu8ICUNormalize(a.data(), t.size(), VXNLS_UNORM_NFC, 0, out, sizeof out, &cvt), NO_NLS);
    EXPECT_FALSE(vxzsu8ICUNormEqual(a.data(), t.size(), b.data(), t.size(), 0, &st));
    EXPECT_EQ(st, NO_NLS);
    Exported_VXHandle = saved;
}
