// String objects as instances: references, type tests, where their memory
// lives, creation failures; and base64 decoding.
#include <cstring>

#include "str_fixture.h"

namespace strtest {
namespace {

TEST_F(StrTest, LastReferenceReleasesTheObject) {
    const VXMemSize before = blocks();
    VXString* s = text("shared");
    VXU8String* u = bytes("shared");
    ASSERT_TRUE(s && u);
    EXPECT_GT(blocks(), before);
    for (void* o : {static_cast<void*>(s), static_cast<void*>(u)}) {
        auto* i = static_cast<VXString*>(o);  // both kinds begin alike
        EXPECT_EQ(i->addRef(o), VX_OK);       // a holder such as a dictionary
        EXPECT_EQ(i->addRef(o), VX_OK);
        EXPECT_EQ(VX_DESTROY(o), VX_OK);
        EXPECT_EQ(VX_DESTROY(o), VX_OK);
    }
    // one reference left each: still whole
    EXPECT_EQ(U8(s), "shared");
    EXPECT_EQ(Bytes(u), "shared");
    EXPECT_EQ(VX_DESTROY(s), VX_OK);
    EXPECT_EQ(VX_DESTROY(u), VX_OK);
    EXPECT_EQ(blocks(), before) << "the last release gives back the object and its text";
}

TEST_F(StrTest, TypeTestsNameTheKind) {
    VXString* s = text("a");
    VXU8String* u = bytes("a");
    const struct {
        void* obj;
        const char* name;
        bool is;
    } cases[] = {
        {s, VXSTRING_TYPE_NAME, true},     {s, VXU8STRING_TYPE_NAME, false}, {u, VXU8STRING_TYPE_NAME, true},
        {u, VXSTRING_TYPE_NAME, false},    {s, "VXInt32Instance", false},    {u, "vxu8string", false},
        {s, nullptr, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(static_cast<VXString*>(c.obj)->isType(c.obj, c.name), c.is ? VX_TRUE : VX_FALSE);
    }
    EXPECT_STREQ(s->hdr.name, VXSTRING_TYPE_NAME);
    EXPECT_EQ(s->hdr.eyecatcher, VX_EYECATCHER);
    EXPECT_EQ(u->hdr.eyecatcher, VX_EYECATCHER);
    VX_DESTROY(s);
    VX_DESTROY(u);
}

// Objects hold nothing outside their pool: dropping the pool without
// releasing them leaves nothing behind (checked when the test ends).
TEST_F(StrTest, ObjectsGoWithTheirPool) {
    VXPoolh p = h->poolCreate(h, nullptr, nullptr, "short-lived");
    ASSERT_NE(p, nullptr);
    VXString* s = x->stringCreate(x, p, K("abc").data(), 3, nullptr);
    VXU8String* u = nullptr;
    ASSERT_EQ(x->u8StringCreateSized(x, &u, p, 100), VX_OK);
    ASSERT_EQ(x->u8StringAppend(u, "grown past its room, in the same pool", -1, U_UTF8_CE), VX_OK);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(VX_DESTROY(p), VX_OK);

    // without a pool the extension's own is used, until the extension goes
    VXU8String* own = nullptr;
    ASSERT_EQ(x->u8StringCreate(x, &own, nullptr, B("mine"), -1, 0), VX_OK);
    EXPECT_EQ(Bytes(own), "mine");
    EXPECT_EQ(VX_DESTROY(own), VX_OK);
}

TEST_F(StrTest, CreatorsReleaseWhatTheyMadeWhenMemoryRunsOut) {
    const VXMemSize before = blocks();
    const std::vector<VXChar> t = K("text");
    for (long nth : {1, 2}) {  // the object, then its text
        SCOPED_TRACE(nth);
        img.api.fail_nth(VXSI_BLOCK, nth);
        VXStatus st = 0;
        EXPECT_EQ(x->stringCreate(x, pool, t.data(), 4, &st), nullptr);
        EXPECT_EQ(st, VXSTS_NOMEM);
        img.api.fail_nth(VXSI_BLOCK, nth);
        VXU8String* u = reinterpret_cast<VXU8String*>(1);
        EXPECT_EQ(x->u8StringCreate(x, &u, pool, B("text"), 4, 0), VXSTS_NOMEM);
        EXPECT_EQ(u, nullptr);
        EXPECT_EQ(blocks(), before);
    }
    img.api.fail_nth(VXSI_BLOCK, 0);
    VXU8String* u = bytes("ab");
    img.api.fail_nth(VXSI_BLOCK, 1);
    EXPECT_EQ(x->u8StringAppend(u, "a longer tail than the room", -1, U_UTF8_CE), VXSTS_NOMEM);
    EXPECT_EQ(Bytes(u), "ab") << "a failed append changes nothing";
    VX_DESTROY(u);
}

struct Base64Case {
    const char* text;
    VXStatus status;
    std::string bytes;
};

TEST_F(StrTest, Base64DecodesToBytesInThePool) {
    const Base64Case cases[] = {
        {"aGVsbG8=", VX_OK, "hello"},
        {"aGVsbG8", VX_OK, "hello"},  // padding may be left out
        {"aGVs\r\nbG8=\n", VX_OK, "hello"},
        {"Zg==", VX_OK, "f"},
        {"Zm8=", VX_OK, "fo"},
        {"Zm9v", VX_OK, "foo"},
        {"4pyT", VX_OK, "\xe2\x9c\x93"},
        {"AP8A", VX_OK, std::string("\0\xff\0", 3)},
        {"", VX_OK, ""},
        {"a", VXSTS_INVALID, ""},
        {"aGV$", VXSTS_INVALID, ""},
        {"Zg==Zg==", VXSTS_INVALID, ""},
        {"Zg===", VXSTS_INVALID, ""},
        {"Zm8==", VXSTS_INVALID, ""},
        {"aGVsbG8-", VXSTS_INVALID, ""},  // not the URL alphabet
    };
    const VXMemSize before = blocks();
    for (const Base64Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<VXChar> t = K(c.text);
        uint8_t* out = reinterpret_cast<uint8_t*>(1);
        VXMemSize outL = 99;
        EXPECT_EQ(x->base64Decode(x, pool, t.data(), VXStrSize(t.size()), &out, &outL), c.status);
        if (c.status != VX_OK) {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(outL, 0u);
            continue;
        }
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size_t(outL)), c.bytes);
        EXPECT_EQ(out[outL], 0);
        EXPECT_EQ(pool->memFree(pool, out), VX_OK) << "the caller releases it to the pool";
    }
    EXPECT_EQ(blocks(), before);
    uint8_t* out;
    VXMemSize outL;
    EXPECT_EQ(x->base64Decode(x, pool, nullptr, 4, &out, &outL), VXSTS_INVALID);
}

}  // namespace
}  // namespace strtest
