// Environment variables through the kernel's name service, and integers as
// hexadecimal text.
#include <limits.h>
#include <string.h>

#include "cpr_fixture.h"

namespace cprtest {
namespace {

using Env = CprTest;

// Widens each byte of an ASCII name into a VXChar and adds the terminating zero.
std::vector<VXChar> name(const std::string& s) {
    std::vector<VXChar> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

TEST_F(Env, Table) {
    // Set in the process environment, which the kernel's name service reads under "OSENV." names.
    setenv("CPR_SET", "h\xC3\xA9llo \xF0\x9F\x98\x80", 1);  // héllo 😀
    setenv("CPR_EMPTY", "", 1);
    // Makes sure the variable is absent whatever the test environment held.
    unsetenv("CPR_UNSET");
    struct Row {
        const char* var;
        VXStatus st;
        std::u32string value;
        bool nullValue;
    } rows[] = {
        {"CPR_SET", VX_OK, U"h\u00e9llo \U0001F600", false},
        {"CPR_EMPTY", VX_OK, U"", false},
        {"CPR_UNSET", VXSTS_NAME_NOT_FOUND, U"", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.var);
        std::vector<VXChar> n = name(r.var);
        // Both outputs start at values no success leaves behind; a missing variable must set val
        // to null and the length to 0.
        VXChar* val = reinterpret_cast<VXChar*>(0x1);
        VXStrSize valL = -1;
        EXPECT_EQ(cpr_getEnv(n.data(), pool, &val, &valL), r.st);
        EXPECT_EQ(valL, VXStrSize(r.value.size()));
        if (r.nullValue) {
            EXPECT_EQ(val, nullptr);
            continue;
        }
        ASSERT_NE(val, nullptr);
        EXPECT_EQ(std::u32string(reinterpret_cast<char32_t*>(val), size_t(valL)), r.value);
        EXPECT_EQ(val[valL], 0u) << "terminated";
        EXPECT_EQ(pool->memFree(pool, val), VX_OK) << "a block of the pool";
    }
}

TEST_F(Env, InvalidNames) {
    VXChar* val = nullptr;
    VXStrSize valL = 7;
    const VXChar empty[1] = {0};
    EXPECT_EQ(cpr_getEnv(nullptr, pool, &val, &valL), VXSTS_INVALID);
    EXPECT_EQ(cpr_getEnv(empty, pool, &val, &valL), VXSTS_INVALID);
    // A rejected name still sets the length to 0.
    EXPECT_EQ(valL, 0);
    // 1026 characters fit the name buffer; 1027 do not
    std::vector<VXChar> n(1026, 'A');
    n.push_back(0);
    EXPECT_EQ(cpr_getEnv(n.data(), pool, &val, &valL), VXSTS_NAME_NOT_FOUND);
    n.back() = 'A';
    n.push_back(0);
    EXPECT_EQ(cpr_getEnv(n.data(), pool, &val, &valL), VXSTS_INVALID);
    // name_asks counts lookups of one name: the overlong name is refused before any lookup, while
    // the longest accepted one is asked once.
    EXPECT_EQ(img.api.name_asks(("OSENV." + std::string(1027, 'A')).c_str()), 0) << "not looked up";
    EXPECT_EQ(img.api.name_asks(("OSENV." + std::string(1026, 'A')).c_str()), 1);
}

TEST_F(Env, AllocationFailures) {
    setenv("CPR_SET", "value", 1);
    setenv("CPR_EMPTY", "", 1);
    std::vector<VXChar> set = name("CPR_SET"), empty = name("CPR_EMPTY");
    for (const std::vector<VXChar>* n : {&set, &empty}) {
        VXMemSize before = blocks();
        VXChar* val = reinterpret_cast<VXChar*>(0x1);
        VXStrSize valL = 9;
        // The first allocation fails even for an empty value, which still needs a block for its
        // zero; both outputs are cleared and the pool keeps its block count.
        failAlloc(1);
        EXPECT_EQ(cpr_getEnv(n->data(), pool, &val, &valL), VXSTS_NOMEM);
        EXPECT_EQ(val, nullptr);
        EXPECT_EQ(valL, 0);
        EXPECT_EQ(blocks(), before);
    }
}

TEST_F(Env, LengthIsOptional) {
    setenv("CPR_SET", "xy", 1);
    std::vector<VXChar> n = name("CPR_SET");
    VXChar* val = nullptr;
    // The length pointer may be null; the text still ends in its zero, at index 2 for "xy".
    ASSERT_EQ(cpr_getEnv(n.data(), pool, &val, nullptr), VX_OK);
    EXPECT_EQ(val[0], VXChar('x'));
    EXPECT_EQ(val[2], 0u);
}

TEST(CprHex, Table) {
    struct Row {
        int value;
        const char* text;
    } rows[] = {{0, "0"}, {255, "FF"}, {INT_MAX, "7FFFFFFF"}, {-1, ""}, {INT_MIN, ""}, {0x10, "10"}};
    for (const Row& r : rows) {
        // Nine bytes: eight hex digits for a full positive int plus the zero; filled with 'z' so a
        // missing terminator shows.
        char buf[9];
        memset(buf, 'z', sizeof buf);
        // Starts at -5 so a length left unset is caught; negative values give empty text and
        // length 0.
        int len = -5;
        EXPECT_EQ(cpr_int_to_hex_string(r.value, buf, &len), buf);
        EXPECT_STREQ(buf, r.text) << r.value;
        EXPECT_EQ(len, int(strlen(r.text))) << r.value;
    }
}

}  // namespace
}  // namespace cprtest
