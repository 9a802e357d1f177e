// Byte strings: creation and views, prefix and suffix tests, the tokenizer
// and appends, on ASCII, multibyte and empty text.
#include "str_fixture.h"

namespace strtest {
namespace {

// A len of -1 measures up to the first zero byte; a counted length may include zero bytes.
struct CreateCase {
    const char* name;
    const char* src;
    int64_t len;
    std::string expect;
};

TEST_F(StrTest, U8CreateCopiesOrViews) {
    static const char multi[] = "h\xc3\xa9llo\xe2\x82\xac";
    // With a counted length of 3, all of "a\0b" is kept, including the inner zero byte.
    static const char zero[] = "a\0b";
    const CreateCase cases[] = {
        {"terminated", "hello", -1, "hello"},
        {"counted", "hello", 3, "hel"},
        {"multibyte", multi, -1, multi},
        {"zero_inside", zero, 3, std::string(zero, 3)},
        {"empty", "", -1, ""},
        {"nothing", nullptr, 0, ""},
    };
    for (const CreateCase& c : cases) {
        // Every case runs twice, once copying the bytes and once viewing them.
        for (VXFlags flags : {0u, VXSTRING_VIEW}) {
            SCOPED_TRACE(std::string(c.name) + (flags ? " view" : " copy"));
            VXU8String* s = nullptr;
            ASSERT_EQ(x->u8StringCreate(x, &s, pool, B(c.src), c.len, flags), VX_OK);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(Bytes(s), c.expect);
            EXPECT_EQ(s->len, int64_t(c.expect.size()));
            EXPECT_EQ(s->extHandle, x);
            if (flags) {
                // A view keeps the caller's pointer as it is, null included for the "nothing"
                // case.
                EXPECT_EQ(s->stg, B(c.src));
            } else {
                ASSERT_NE(s->stg, nullptr);
                EXPECT_NE(s->stg, B(c.src));
                EXPECT_EQ(s->stg[s->len], 0) << "a copy is zero-terminated";
            }
            EXPECT_EQ(VX_DESTROY(s), VX_OK);
        }
    }
    // Preset to a non-null value so the check below proves a failed create sets it to null.
    VXU8String* s = reinterpret_cast<VXU8String*>(1);
    // A null source with a nonzero length is refused, and so are the unknown flag value 2 and a
    // null out pointer.
    EXPECT_EQ(x->u8StringCreate(x, &s, pool, nullptr, 3, 0), VXSTS_INVALID);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(x->u8StringCreate(x, &s, pool, B("a"), 1, 2), VXSTS_INVALID);
    EXPECT_EQ(x->u8StringCreate(x, nullptr, pool, B("a"), 1, 0), VXSTS_INVALID);
}

TEST_F(StrTest, CopyIsIndependentOfItsSource) {
    char src[] = "abc";
    VXU8String* copy = nullptr;
    VXU8String* view = nullptr;
    ASSERT_EQ(x->u8StringCreate(x, &copy, pool, B(src), -1, 0), VX_OK);
    ASSERT_EQ(x->u8StringCreate(x, &view, pool, B(src), -1, VXSTRING_VIEW), VX_OK);
    // Changing the source after creation shows up only through the view.
    src[0] = 'X';
    EXPECT_EQ(Bytes(copy), "abc");
    EXPECT_EQ(Bytes(view), "Xbc");
    VX_DESTROY(copy);
    VX_DESTROY(view);
}

struct AffixCase {
    std::string text;
    const char* affix;
    int64_t len;
    bool begins, ends;
};

// Affixes compare bytes, so multibyte text needs no special case. A len of -1 measures the affix,
// and a null affix with length 0 acts as an empty one that both begins and ends any string.
TEST_F(StrTest, BeginsAndEndsWith) {
    const AffixCase cases[] = {
        {"authinfo={{a}{b}}", "authinfo={{", -1, true, false},
        {"authinfo={{a}{b}}", "}}", -1, false, true},
        {"h\xc3\xa9llo", "h\xc3\xa9", -1, true, false},
        {"h\xc3\xa9llo", "llo", -1, false, true},
        {"abc", "abc", -1, true, true},
        {"abc", "abcd", -1, false, false},
        {"abc", "", -1, true, true},
        {"abc", "abX", 2, true, false},  // only the bytes counted
        {"", "", -1, true, true},
        {"", "a", -1, false, false},
        {"abc", nullptr, 0, true, true},
        {"abc", nullptr, 1, false, false},
    };
    for (const AffixCase& c : cases) {
        SCOPED_TRACE(c.text + " / " + (c.affix ? c.affix : "(null)"));
        VXU8String* s = bytes(c.text);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(x->u8StringBeginsWith(s, B(c.affix), c.len), c.begins);
        EXPECT_EQ(x->u8StringEndsWith(s, B(c.affix), c.len), c.ends);
        VX_DESTROY(s);
    }
    // A view of nothing has no storage and length 0; it still begins with the empty affix, while a
    // null string matches nothing.
    VXU8String* none = nullptr;  // a view of nothing
    ASSERT_EQ(x->u8StringCreate(x, &none, pool, nullptr, 0, VXSTRING_VIEW), VX_OK);
    EXPECT_TRUE(x->u8StringBeginsWith(none, B(""), -1));
    EXPECT_FALSE(x->u8StringEndsWith(none, B("a"), -1));
    EXPECT_FALSE(x->u8StringBeginsWith(nullptr, B(""), -1));
    VX_DESTROY(none);
}

struct TokenCase {
    const char* name;
    std::string text;
    std::vector<std::string> delims;
    // The answer is the offset just past the delimiter that ended the token. In "aaaa bbbbb cc",
    // the space at 4 gives 5 and the one at 10 gives 11, while the final piece gives kLast.
    std::vector<std::pair<std::string, int64_t>> tokens;  // each token and the call's answer
};

const int64_t kLast = VXSTRING_TOKEN_LAST;

// Adjacent, leading and trailing delimiters each yield an empty token, and empty text yields none
// at all. At each position, the delimiters are tried in listed order. "::" does not match a single
// ':', and an empty delimiter is skipped.
const TokenCase kTokens[] = {
    {"words", "aaaa bbbbb cc", {" ", "\n"}, {{"aaaa", 5}, {"bbbbb", 11}, {"cc", kLast}}},
    {"line_end", "a\nb", {" ", "\n"}, {{"a", 2}, {"b", kLast}}},
    {"adjacent_delimiters", "a  b", {" "}, {{"a", 2}, {"", 3}, {"b", kLast}}},
    {"delimiters_at_both_ends", " a ", {" "}, {{"", 1}, {"a", 3}, {"", kLast}}},
    {"only_a_delimiter", " ", {" "}, {{"", 1}, {"", kLast}}},
    {"empty_text", "", {" "}, {}},
    {"multibyte", "h\xc3\xa9llo w\xc3\xb6rld", {" "}, {{"h\xc3\xa9llo", 7}, {"w\xc3\xb6rld", kLast}}},
    {"braces", "authinfo={{a}{b}}", {"{", "}"},
     {{"authinfo=", 10}, {"", 11}, {"a", 13}, {"", 14}, {"b", 16}, {"", 17}, {"", kLast}}},
    {"long_delimiter", "a::b:c", {"::"}, {{"a", 3}, {"b:c", kLast}}},
    {"first_listed_wins", "xaby", {"ab", "a"}, {{"x", 3}, {"y", kLast}}},
    {"first_listed_wins_short", "xaby", {"a", "ab"}, {{"x", 2}, {"by", kLast}}},
    {"no_delimiters", "a b", {}, {{"a b", kLast}}},
    {"empty_delimiter_ignored", "ab", {"", "b"}, {{"a", 2}, {"", kLast}}},
};

// Lets gtest print the case by its name.
void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

class Tokens : public StrTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(Tokens, YieldEveryPieceBetweenDelimiters) {
    const TokenCase& c = GetParam();
    VXU8String* src = bytes(c.text);
    ASSERT_NE(src, nullptr);
    std::vector<VXU8String*> delims;
    for (const std::string& d : c.delims) delims.push_back(bytes(d));
    // Each case runs with a view token and with an owning token.
    for (VXFlags flags : {VXSTRING_VIEW, 0u}) {
        SCOPED_TRACE(flags ? "view token" : "owning token");
        VXU8String* token = nullptr;
        ASSERT_EQ(x->u8StringCreate(x, &token, pool, nullptr, 0, flags), VX_OK);
        VXU8StringTokenContext ctx;
        // The context is started through src->extHandle, the same interface that created src.
        ASSERT_EQ(src->extHandle->u8StringTokenizeStart(src, &ctx), VX_OK);
        for (size_t i = 0; i < c.tokens.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(ctx.vxU8StringTokenizeList(&ctx, delims.data(), delims.size(), token), c.tokens[i].second);
            EXPECT_EQ(Bytes(token), c.tokens[i].first);
            if (flags) {
                // The end is inclusive because an empty last token sits at src->stg + src->len.
                EXPECT_TRUE(token->stg >= src->stg && token->stg <= src->stg + src->len) << "points into the text";
            } else {
                ASSERT_NE(token->stg, nullptr);
                EXPECT_EQ(token->stg[token->len], 0);
            }
        }
        // Once the text is used up, further calls keep returning NONE without setting an error.
        for (int again = 0; again < 2; ++again)
            EXPECT_EQ(ctx.vxU8StringTokenizeList(&ctx, delims.data(), delims.size(), token), VXSTRING_TOKEN_NONE);
        EXPECT_EQ(ctx.status, VX_OK);
        VX_DESTROY(token);
    }
    for (VXU8String* d : delims) VX_DESTROY(d);
    VX_DESTROY(src);
}

INSTANTIATE_TEST_SUITE_P(Cases, Tokens, ::testing::ValuesIn(kTokens),
                         [](const ::testing::TestParamInfo<TokenCase>& i) { return std::string(i.param.name); });

TEST_F(StrTest, TokenizerRefusalsAndFailuresKeepItsPlace) {
    VXU8String* src = bytes("one two");
    VXU8String* sp = bytes(" ");
    VXU8String* token = bytes("");
    VXU8StringTokenContext ctx;
    EXPECT_EQ(x->u8StringTokenizeStart(nullptr, &ctx), VXSTS_INVALID);
    EXPECT_EQ(x->u8StringTokenizeStart(src, nullptr), VXSTS_INVALID);
    ASSERT_EQ(x->u8StringTokenizeStart(src, &ctx), VX_OK);
    // Tokenizing into the source string itself is refused, and so is a null delimiter list.
    // Neither refusal moves the position, as the later "one" with 4 shows.
    EXPECT_EQ(ctx.vxU8StringTokenizeList(&ctx, &sp, 1, src), VXSTRING_TOKEN_NONE);  // into its own text
    EXPECT_EQ(ctx.status, VXSTS_INVALID);
    EXPECT_EQ(ctx.vxU8StringTokenizeList(&ctx, nullptr, 1, token), VXSTRING_TOKEN_NONE);
    EXPECT_EQ(ctx.status, VXSTS_INVALID);

    // an owning token that cannot grow: no token, and the same one next time
    img.api.fail_nth(VXSI_BLOCK, 1);
    // With the allocation failure set up just above, the owning token cannot hold the bytes. The
    // call returns NONE with VXSTS_NOMEM and the position stays put, so the retry yields "one" and
    // offset 4.
    EXPECT_EQ(ctx.vxU8StringTokenizeList(&ctx, &sp, 1, token), VXSTRING_TOKEN_NONE);
    EXPECT_EQ(ctx.status, VXSTS_NOMEM);
    EXPECT_EQ(ctx.vxU8StringTokenizeList(&ctx, &sp, 1, token), 4);
    EXPECT_EQ(Bytes(token), "one");
    EXPECT_EQ(ctx.status, VX_OK);
    VX_DESTROY(token);
    VX_DESTROY(sp);
    VX_DESTROY(src);
}

TEST_F(StrTest, U8AppendInEachEncoding) {
    static const char viewed[] = "xyz";
    VXU8String* s = nullptr;
    ASSERT_EQ(x->u8StringCreate(x, &s, pool, B(viewed), -1, VXSTRING_VIEW), VX_OK);
    const std::vector<VXChar> e = K("\xc3\xa9\xe2\x82\xac");  // two characters
    const VXChar zeroEnded[] = {'!', 0, '?'};
    // Appending to a view first copies its bytes, so the viewed array is left unchanged.
    EXPECT_EQ(x->u8StringAppend(s, "-", 1, U_UTF8_CE), VX_OK);  // the view becomes a copy
    EXPECT_EQ(std::string(viewed), "xyz");
    EXPECT_NE(s->stg, B(viewed));
    EXPECT_EQ(x->u8StringAppend(s, e.data(), int64_t(e.size()), U_L_UCS4_CE), VX_OK);
    // A length of -1 stops at the zero unit, so '?' is never appended; likewise "ab\0cd"
    // contributes only "ab".
    EXPECT_EQ(x->u8StringAppend(s, zeroEnded, -1, U_L_UCS4_CE), VX_OK);
    EXPECT_EQ(x->u8StringAppend(s, "ab\0cd", -1, U_UTF8_CE), VX_OK);
    EXPECT_EQ(x->u8StringAppend(s, nullptr, 0, U_UTF8_CE), VX_OK);
    EXPECT_EQ(Bytes(s), "xyz-\xc3\xa9\xe2\x82\xac!ab");
    // The source lies inside the destination, which may move while growing, yet the result is the
    // text exactly doubled.
    EXPECT_EQ(x->u8StringAppend(s, s->stg, s->len, U_UTF8_CE), VX_OK);  // its own bytes
    EXPECT_EQ(Bytes(s), "xyz-\xc3\xa9\xe2\x82\xac!abxyz-\xc3\xa9\xe2\x82\xac!ab");
    EXPECT_EQ(s->stg[s->len], 0);

    EXPECT_EQ(x->u8StringAppend(s, "x", 1, U_WLATIN1_CE), VXSTS_UNSUPPORTED);  // no NLS in this kernel
    EXPECT_EQ(x->u8StringAppend(s, "x", -1, U_WLATIN1_CE), VXSTS_INVALID);  // no length
    EXPECT_EQ(x->u8StringAppend(s, nullptr, 2, U_UTF8_CE), VXSTS_INVALID);
    // "xyz-" 4 + 2 + 3 + "!" 1 + "ab" 2 gives 12, doubled to 24; the three refused appends left it
    // unchanged.
    EXPECT_EQ(s->len, 24);
    VX_DESTROY(s);
}

// A path built piece by piece in a string made with room for it, as a
// request path is.
TEST_F(StrTest, SizedStringGrowsPastItsRoom) {
    VXU8String* p = nullptr;
    // Room for 4 bytes; every append below that outgrows the current room must grow the storage.
    ASSERT_EQ(x->u8StringCreateSized(x, &p, pool, 4), VX_OK);
    ASSERT_NE(p->stg, nullptr);
    EXPECT_EQ(p->len, 0);
    for (const char* part : {"/api/", "v1", "/", "namespaces/", "ns1", "/", "configmaps", "/", "m"})
        ASSERT_EQ(x->u8StringAppend(p, part, -1, U_UTF8_CE), VX_OK);
    EXPECT_EQ(Bytes(p), "/api/v1/namespaces/ns1/configmaps/m");
    VX_DESTROY(p);
    // A request of 2^50 bytes is refused as invalid.
    EXPECT_EQ(x->u8StringCreateSized(x, &p, pool, VXMemSize(1) << 50), VXSTS_INVALID);
}

}  // namespace
}  // namespace strtest
