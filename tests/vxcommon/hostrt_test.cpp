// The appender's host routines: one table per routine.
#include <time.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mk_fixture.h"
#include "vxhost/vxhandle.h"
#include "vxhost/vxzutil.h"
#include "vxtest.h"

namespace {

using vxtest::A;
using vxtest::S;

// vxzspos gives the index of the first c within the first len characters, or -1; a zero or
// negative length and a null string also give -1. In "ab:cd:" ':' is at 2, but with len 2 only
// "ab" is searched.
TEST(HostRoutines, CharacterPosition) {
    std::vector<VXChar> t = A("ab:cd:");
    const struct {
        const VXChar* str;
        VXStrSize len;
        VXChar c;
        VXStrSize pos;
    } cases[] = {
        {t.data(), 6, ':', 2}, {t.data(), 6, 'a', 0}, {t.data(), 6, 'z', -1}, {t.data(), 2, ':', -1},
        {t.data(), 0, 'a', -1}, {t.data(), -3, 'a', -1}, {nullptr, 5, 'a', -1},
    };
    for (const auto& c : cases) EXPECT_EQ(vxzspos(c.str, c.len, c.c), c.pos) << S(t.data(), 6) << " " << char(c.c);
}

// vxzstrp gives the length without trailing spaces only: a tab is kept ("a\t" stays 2), as are
// leading and inner spaces ("a b " gives 3).
TEST(HostRoutines, StripTrailingBlanks) {
    const struct {
        const char* text;
        VXStrSize len;
    } cases[] = {{"ab  ", 2}, {"   ", 0}, {"a\t", 2}, {" a", 2}, {"", 0}, {"a b ", 3}};
    for (const auto& c : cases) {
        std::vector<VXChar> t = A(c.text);
        EXPECT_EQ(vxzstrp(t.data(), VXStrSize(t.size())), c.len) << "'" << c.text << "'";
    }
    // With zero length the pointer is not read, so null is accepted.
    EXPECT_EQ(vxzstrp(nullptr, 0), 0);  // not read
}

// vxzbytrv reverses the first len bytes in place; len 0 or 1 changes nothing, and len 2 on {1,2,3}
// swaps only the first two.
TEST(HostRoutines, ReverseBytesAndCharacters) {
    const struct {
        std::vector<uint8_t> in;
        VXMemSize len;
        std::vector<uint8_t> out;
    } cases[] = {
        {{1, 2, 3, 4, 5}, 5, {5, 4, 3, 2, 1}}, {{1, 2, 3, 4}, 4, {4, 3, 2, 1}},
        {{1, 2, 3, 4, 5}, 1, {1, 2, 3, 4, 5}}, {{1, 2, 3, 4, 5}, 0, {1, 2, 3, 4, 5}},
        {{1, 2, 3}, 2, {2, 1, 3}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> b = c.in;
        EXPECT_EQ(vxzbytrv(b.data(), c.len), VX_OK);
        EXPECT_EQ(b, c.out) << c.len;
    }
    // Reversing the four bytes of a word turns 0x11223344 into 0x44332211 whatever the host's byte
    // order.
    uint32_t v = 0x11223344u;
    vxzbytrv(&v, sizeof v);
    EXPECT_EQ(v, 0x44332211u);

    // vxztchrv reverses whole VXChar units, so é moves as one character: "abé" over 3 becomes
    // "éba", and the c after it is untouched.
    std::vector<VXChar> abc = vxtest::T(U"ab\u00e9c");
    vxztchrv(abc.data(), 3);
    EXPECT_EQ(abc, vxtest::T(U"\u00e9bac"));
    vxztchrv(abc.data(), 1);
    EXPECT_EQ(abc, vxtest::T(U"\u00e9bac"));
}

// A VXUUIDString holds 36 VXChar characters, read here into a std::string.
std::string uuidText(const VXUUIDString& s) { return S(reinterpret_cast<const VXChar*>(&s), 36); }

VXUUIDString uuidString(const std::string& text) {
    VXUUIDString s;
    std::vector<VXChar> t = A(text);
    EXPECT_EQ(t.size(), 36u);
    memcpy(&s, t.data(), sizeof s);
    return s;
}

// Output is upper-case hex grouped 8-4-4-4-12, with the two single-byte fields forming the fourth
// group.
TEST(HostRoutines, UuidToText) {
    VXUUID zero{};
    VXUUIDString s;
    EXPECT_EQ(vxUuidToStr(&zero, &s), VX_OK);
    EXPECT_EQ(uuidText(s), "00000000-0000-0000-0000-000000000000");
    VXUUID u{0x12345678u, 0x9abc, 0xdef0, 0x0f, 0xa1, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab}};
    vxUuidToStr(&u, &s);
    EXPECT_EQ(uuidText(s), "12345678-9ABC-DEF0-0FA1-0123456789AB");
}

TEST(HostRoutines, TextToUuid) {
    // Starting from junk shows which fields a failing parse has already written.
    const VXUUID want{0x12345678u, 0x9abc, 0xdef0, 0x0f, 0xa1, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab}};
    const VXUUID junk{0xffffffffu, 0xffff, 0xffff, 0xff, 0xff, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};
    const struct {
        const char* text;
        VXStatus status;
        VXUUID result;  // from `junk` as the start
    } cases[] = {
        {"12345678-9ABC-DEF0-0FA1-0123456789AB", VX_OK, want},
        {"12345678-9abc-def0-0fa1-0123456789ab", VX_OK, want},
        {"12345678x9abcydef0z0fa1_0123456789ab", VX_OK, want},  // hyphen places are not read
        {"1234567g-9ABC-DEF0-0FA1-0123456789AB", VXSTS_INVALID,
         {0, 0xffff, 0xffff, 0xff, 0xff, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}}},
        {"12345678-9AgC-DEF0-0FA1-0123456789AB", VXSTS_INVALID,
         {0x12345678u, 0, 0xffff, 0xff, 0xff, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}}},
        // a bad low digit leaves its byte with the high digit; a bad high one leaves it alone
        {"12345678-9ABC-DEF0-0FA1-0123456g89AB", VXSTS_INVALID,
         {0x12345678u, 0x9abc, 0xdef0, 0x0f, 0xa1, {0x01, 0x23, 0x45, 0x60, 0xff, 0xff}}},
        {"12345678-9ABC-DEF0-0FA1-012345g789AB", VXSTS_INVALID,
         {0x12345678u, 0x9abc, 0xdef0, 0x0f, 0xa1, {0x01, 0x23, 0x45, 0xff, 0xff, 0xff}}},
        {"12345678-9ABC-DEF0-0xA1-0123456789AB", VXSTS_INVALID,
         {0x12345678u, 0x9abc, 0xdef0, 0x00, 0xff, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}}},
    };
    // In a failing case, fields before the bad digit keep their parsed values and later ones stay
    // junk; a multi-byte field holding it is left 0, so "1234567g" leaves the first field 0.
    for (const auto& c : cases) {
        VXUUIDString s = uuidString(c.text);
        VXUUID u = junk;
        EXPECT_EQ(vxStrToUuid(&s, &u), c.status) << c.text;
        EXPECT_EQ(memcmp(&u, &c.result, sizeof u), 0) << c.text;
    }
    // round trip: upper case, hyphens in place
    VXUUIDString s = uuidString("0aB1c2D3xE4f5y6789z0abc_def012345678"), back;
    VXUUID u{};
    ASSERT_EQ(vxStrToUuid(&s, &u), VX_OK);
    vxUuidToStr(&u, &back);
    EXPECT_EQ(uuidText(back), "0AB1C2D3-E4F5-6789-0ABC-DEF012345678");
}

class GmtClock : public mktest::Booted {};

TEST_F(GmtClock, GmtDateTimeIsTheKernelsSecondsSince1970) {
    // With no exported kernel handle the result is 0.0; the fixture's handle is swapped in, then
    // the saved one is put back before the checks.
    EXPECT_EQ(vxzdtgmt(nullptr), 0.0);  // no kernel for this library yet
    VXHndlp saved = Exported_VXHandle;
    Exported_VXHandle = h;
    double offset = 12345.0;
    double now = vxzdtgmt(&offset);
    Exported_VXHandle = saved;
    // The result must lie within 5 seconds of time(), and the offset must be overwritten.
    EXPECT_NEAR(now, double(time(nullptr)), 5.0);
    EXPECT_NE(offset, 12345.0);
}

}  // namespace
