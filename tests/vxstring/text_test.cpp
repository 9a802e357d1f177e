// Kernel-text strings and the conversions between encodings.
#include <cstring>

#include "str_fixture.h"

namespace strtest {
namespace {

struct ConvCase {
    const char* name;
    std::vector<VXChar> text;
    std::string utf8;
};

// Both directions: kernel text <-> UTF-8.
const ConvCase kRoundTrips[] = {
    {"ascii", {'J', 'o', 'b'}, "Job"},
    {"multibyte", {0xE9, 0x20AC, 0x1F600, 'x'}, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80x"},
    {"empty", {}, ""},
};

TEST_F(StrTest, TextAndUtf8ConvertBothWays) {
    for (const ConvCase& c : kRoundTrips) {
        SCOPED_TRACE(c.name);
        VXStatus st = -1;
        VXString* s = x->stringCreate(x, pool, c.text.data(), VXStrSize(c.text.size()), &st);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(st, VX_OK);
        EXPECT_EQ(s->len, VXStrSize(c.text.size()));
        EXPECT_EQ(s->stg[s->len], 0u);
        EXPECT_EQ(s->extHandle, x);

        VXU8String* u = nullptr;
        ASSERT_EQ(s->extHandle->stringEncode(s, &u, pool, U_UTF8_CE), VX_OK);
        EXPECT_EQ(Bytes(u), c.utf8);
        VXU8String* u2 = nullptr;
        ASSERT_EQ(x->u8StringCreateEnc(x, &u2, pool, c.text.data(), int64_t(c.text.size()), U_L_UCS4_CE), VX_OK);
        EXPECT_EQ(Bytes(u2), c.utf8);

        VXString* back = x->stringCreateEnc(x, pool, c.utf8.data(), c.utf8.size(), U_UTF8_CE, &st);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(std::vector<VXChar>(back->stg, back->stg + back->len), c.text);

        // kernel text asked for as bytes: the characters' own bytes
        VXU8String* raw = nullptr;
        ASSERT_EQ(x->stringEncode(s, &raw, pool, U_L_UCS4_CE), VX_OK);
        ASSERT_EQ(raw->len, int64_t(c.text.size() * 4));
        EXPECT_TRUE(c.text.empty() || memcmp(raw->stg, c.text.data(), c.text.size() * 4) == 0);

        for (void* o : {static_cast<void*>(s), static_cast<void*>(u), static_cast<void*>(u2),
                        static_cast<void*>(back), static_cast<void*>(raw)})
            EXPECT_EQ(VX_DESTROY(o), VX_OK);
    }
}

TEST_F(StrTest, InvalidInputBecomesReplacementCharacters) {
    const std::string fffd = "\xef\xbf\xbd";
    const VXChar bad[] = {'a', 0xD800, 0x110000, 'b'};
    VXU8String* u = nullptr;
    ASSERT_EQ(x->u8StringCreateEnc(x, &u, pool, bad, 4, U_L_UCS4_CE), VX_OK);
    EXPECT_EQ(Bytes(u), "a" + fffd + fffd + "b");
    VX_DESTROY(u);

    const struct {
        std::string bytes;
        std::vector<VXChar> text;
    } cases[] = {
        {"\xff", {0xFFFD}},
        {"a\xc3", {'a', 0xFFFD}},                      // ends inside a character
        {"\xc3\xa9\x80", {0xE9, 0xFFFD}},              // a stray continuation byte
        {"\xe0\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD}},    // overlong
        {"\xed\xa0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},    // a surrogate
    };
    for (auto& c : cases) {
        VXStatus st = -1;
        VXString* s = x->stringCreateEnc(x, pool, c.bytes.data(), c.bytes.size(), U_UTF8_CE, &st);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(st, VX_OK);
        EXPECT_EQ(std::vector<VXChar>(s->stg, s->stg + s->len), c.text);
        VX_DESTROY(s);
    }
}

TEST_F(StrTest, TextCreationLengths) {
    const VXChar t[] = {'a', 'b', 0, 'c'};
    const struct {
        const VXChar* text;
        VXStrSize len;
        VXStrSize expect;  // -1: refused
    } cases[] = {{t, -1, 2}, {t, 4, 4}, {t, 1, 1}, {t, 0, 0}, {nullptr, 0, 0}, {nullptr, -1, -1}, {nullptr, 3, -1}};
    for (auto& c : cases) {
        VXStatus st = -1;
        VXString* s = x->stringCreate(x, pool, c.text, c.len, &st);
        if (c.expect < 0) {
            EXPECT_EQ(s, nullptr);
            EXPECT_EQ(st, VXSTS_INVALID);
            continue;
        }
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->len, c.expect);
        EXPECT_EQ(memcmp(s->stg, t, size_t(c.expect) * 4), 0);
        VX_DESTROY(s);
    }
    // the status out-parameter is optional
    VXString* s = x->stringCreate(x, pool, t, 2, nullptr);
    ASSERT_NE(s, nullptr);
    VX_DESTROY(s);
    EXPECT_EQ(x->stringCreate(x, pool, nullptr, 5, nullptr), nullptr);
}

// "Job" -> "jobs": append, change in place, convert.
TEST_F(StrTest, TextAppendAssignAndChangeInPlace) {
    VXString* s = text("Job");
    ASSERT_NE(s, nullptr);
    const VXChar ess[] = {'s', 0};
    EXPECT_EQ(x->stringAppend(s, ess, -1), VX_OK);
    for (VXStrSize i = 0; i < s->len; ++i)
        if (s->stg[i] >= 'A' && s->stg[i] <= 'Z') s->stg[i] += 'a' - 'A';
    VXU8String* u = nullptr;
    ASSERT_EQ(x->stringEncode(s, &u, pool, U_UTF8_CE), VX_OK);
    EXPECT_EQ(Bytes(u), "jobs");
    VX_DESTROY(u);

    EXPECT_EQ(x->stringAppend(s, s->stg, s->len), VX_OK);  // its own text
    EXPECT_EQ(U8(s), "jobsjobs");
    EXPECT_EQ(x->stringAssign(s, s->stg + 4, 3), VX_OK);  // a part of itself
    EXPECT_EQ(U8(s), "job");
    const std::vector<VXChar> longer = K("a much longer t\xc3\xa9xt than before");
    EXPECT_EQ(x->stringAssign(s, longer.data(), VXStrSize(longer.size())), VX_OK);
    EXPECT_EQ(U8(s), "a much longer t\xc3\xa9xt than before");
    EXPECT_EQ(x->stringAssign(s, nullptr, 0), VX_OK);
    EXPECT_EQ(s->len, 0);
    EXPECT_EQ(s->stg[0], 0u);
    EXPECT_EQ(x->stringAppend(s, nullptr, 1), VXSTS_INVALID);
    VX_DESTROY(s);
}

TEST_F(StrTest, OtherEncodingsNeedTheNlsExtension) {
    VXStatus st = 0;
    EXPECT_EQ(x->stringCreateEnc(x, pool, "\xe9", 1, U_WLATIN1_CE, &st), nullptr);
    EXPECT_EQ(st, VXSTS_UNSUPPORTED);
    VXString* s = text("a");
    VXU8String* u = reinterpret_cast<VXU8String*>(1);
    EXPECT_EQ(x->stringEncode(s, &u, pool, U_WLATIN1_CE), VXSTS_UNSUPPORTED);
    EXPECT_EQ(u, nullptr);
    EXPECT_EQ(x->stringCreateEnc(x, pool, "abc", 3, U_L_UCS4_CE, &st), nullptr);  // not whole characters
    EXPECT_EQ(st, VXSTS_INVALID);
    VX_DESTROY(s);
}

TEST_F(StrNlsTest, OtherEncodingsGoThroughTheNlsExtension) {
    VXStatus st = -1;
    VXString* s = x->stringCreateEnc(x, pool, "\xe9t\xe9", 3, U_WLATIN1_CE, &st);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(st, VX_OK);
    EXPECT_EQ(U8(s), "\xc3\xa9t\xc3\xa9");

    const VXChar e[] = {0xE9, 0x20AC};  // the second has no Latin-1 form
    ASSERT_EQ(x->stringAssign(s, e, 2), VX_OK);
    VXU8String* latin = nullptr;
    ASSERT_EQ(x->stringEncode(s, &latin, pool, U_WLATIN1_CE), VX_OK);
    EXPECT_EQ(Bytes(latin), "\xe9?");
    EXPECT_EQ(latin->stg[latin->len], 0);

    VXU8String* u = nullptr;
    ASSERT_EQ(x->u8StringCreateEnc(x, &u, pool, "caf\xe9", 4, U_WLATIN1_CE), VX_OK);
    ASSERT_EQ(x->u8StringAppend(u, "!", 1, U_WLATIN1_CE), VX_OK);
    EXPECT_EQ(Bytes(u), "caf\xc3\xa9!");
    for (void* o : {static_cast<void*>(s), static_cast<void*>(latin), static_cast<void*>(u)}) VX_DESTROY(o);
}

}  // namespace
}  // namespace strtest
