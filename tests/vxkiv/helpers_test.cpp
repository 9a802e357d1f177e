// The helpers exported for action code: format names, value lookup, the
// last occurrence of a character, description comparisons, group-by
// against partition, encoding names and the date-time with its offset.
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "kiv_fixture.h"
#include "vxkiv/kivhelpers.h"

using namespace kivtest;

namespace {

using KivHelpers = Kiv;

TEST_F(KivHelpers, MakeFormat) {
    const struct {
        const char* name;
        int32_t width, decimals;
        std::string text;
    } cases[] = {
        {"best", 12, 0, "BEST12."},
        {"$char", 8, 2, "$CHAR8."},  // character formats take no decimals
        {"$char", 0, 0, "$CHAR."},
        {"comma", 10, 2, "COMMA10.2"},
        {"comma", 0, 2, "COMMA.2"},
        {"date", 0, 0, "DATE."},
        {"e8601dt", 19, -1, "E8601DT19."},
        {"f\xc3\xa9", 5, 0, "F\xc3\x89" "5."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        char out[64];
        size_t outL = 999;
        ASSERT_EQ(kivzMakeFormat(c.name, int64_t(strlen(c.name)), c.width, c.decimals, out, sizeof out, &outL), VX_OK);
        EXPECT_EQ(std::string(out, outL), c.text);
    }
    // names of 0 or more than 32 bytes: nothing written, answer 0
    std::string name33(33, 'x');
    char out[64] = "untouched";
    size_t outL = 999;
    EXPECT_EQ(kivzMakeFormat(name33.c_str(), 33, 5, 0, out, sizeof out, &outL), VX_OK);
    EXPECT_EQ(kivzMakeFormat("best", 0, 5, 0, out, sizeof out, &outL), VX_OK);
    EXPECT_EQ(outL, 999u);
    EXPECT_STREQ(out, "untouched");
    // an output too small for the name
    EXPECT_EQ(kivzMakeFormat("best", 4, 12, 0, out, 4, &outL), VXSTS_BUFFER_FULL);
}

TEST(KivHelpersPlain, FindKalValueByKey) {
    char k1[] = "alpha", k2[] = "beta", k3[] = "alpha";
    VXKalValue a{}, b{}, c{}, noKey{};
    a.key = k1;
    b.key = k2;
    c.key = k3;
    VXKalValue* values[] = {&noKey, &a, nullptr, &b, &c};
    EXPECT_EQ(kivzFindKalValueByKey(values, 5, "alpha", 5, 0), &a);
    EXPECT_EQ(kivzFindKalValueByKey(values, 5, "alpha", 5, 1), &c) << "which 1: the second";
    EXPECT_EQ(kivzFindKalValueByKey(values, 5, "alpha", 5, 2), nullptr);
    EXPECT_EQ(kivzFindKalValueByKey(values, 5, "alph", 4, 0), nullptr) << "whole keys only";
    EXPECT_EQ(kivzFindKalValueByKey(values, 5, "ALPHA", 5, 0), nullptr) << "case counts";
    EXPECT_EQ(kivzFindKalValueByKey(values, 5, k3, 0, 0), &c) << "the same pointer matches";
    EXPECT_EQ(kivzFindKalValueByKey(values, 0, "alpha", 5, 0), nullptr);
    EXPECT_EQ(kivzFindKalValueByKey(nullptr, 5, "alpha", 5, 0), nullptr);
}

TEST(KivHelpersPlain, FindLastChar) {
    const struct {
        const char* text;
        int64_t len;
        const char* ch;
        int64_t at;
    } cases[] = {
        {"a.b.c", 5, ".", 3},
        {"abc.", 4, ".", 3},      // the last byte
        {"abc", 3, ".", -1},
        {"", 0, ".", -1},
        {"a.b", -1, ".", -1},
        {"\xc3\xa9x\xc3\xa9y", 6, "\xc3\xa9", 3},
        {"a.b.c", 3, ".", 1},     // only the first strlen bytes
    };
    for (const auto& c : cases) EXPECT_EQ(kivzFindLastChar(c.text, c.len, c.ch), c.at) << c.text;
}

KIVZDesc_S desc(const char* name, int64_t n0 = 8, const char* text2 = "", int64_t elements = 1, int32_t type = 1) {
    KIVZDesc_S d{};
    d.type = type;
    d.name = name;
    d.nameL = int64_t(strlen(name));
    d.num[0] = n0;
    d.num[1] = 12;
    d.num[2] = 2;
    d.text2 = text2;
    d.text2L = int64_t(strlen(text2));
    d.nElements = elements;
    return d;
}

TEST(KivHelpersPlain, MaxVarNameLen) {
    KIVZDesc_S x = desc("x", 8, "", 100), name = desc("name"), arr = desc("ab", 8, "", 9);
    KIVZDesc_S* vars[] = {&x, &name, nullptr, &arr};
    EXPECT_EQ(kivzMaxVarNameLen(vars, 1), 4) << "x with 100 elements";
    EXPECT_EQ(kivzMaxVarNameLen(vars, 4), 4);
    KIVZDesc_S ten = desc("ab", 8, "", 10);
    KIVZDesc_S* two[] = {&arr, &ten};
    EXPECT_EQ(kivzMaxVarNameLen(two, 2), 4);
    EXPECT_EQ(kivzMaxVarNameLen(vars, 0), 0);
    EXPECT_EQ(kivzMaxVarNameLen(vars, -1), 0);
}

TEST(KivHelpersPlain, DescriptionsCompare) {
    KIVZDesc_S a = desc("Price", 8, "Unit Price"), same = desc("PRICE", 8, "unit price");
    KIVZDesc_S otherNum = desc("Price", 9, "Unit Price"), otherText = desc("Price", 8, "Unit Cost");
    KIVZDesc_S otherType = desc("Price", 8, "Unit Price", 1, 2), otherName = desc("Prize", 8, "Unit Price");
    KIVZDesc_S padded = desc("Price  ", 8, "Unit Price");
    const struct {
        const char* what;
        const KIVZDesc_S *a, *b;
        VXBoolean same;
    } cases[] = {
        {"equal but for case", &a, &same, 1}, {"both null", nullptr, nullptr, 1},
        {"one null", &a, nullptr, 0},         {"a numeric attribute", &a, &otherNum, 0},
        {"the second text", &a, &otherText, 0}, {"the type", &a, &otherType, 0},
        {"the name", &a, &otherName, 0},      {"trailing blanks of a name", &a, &padded, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kivzAreVarsTheSame(c.a, c.b), c.same) << c.what;
        EXPECT_EQ(kivzAreFormatsTheSame(c.a, c.b), c.same) << c.what;
    }
}

TEST(KivHelpersPlain, GroupByAgainstPartition) {
    KIVZDesc_S r = desc("region"), p = desc("product"), y = desc("year");
    KIVZDesc_S* byRP[] = {&r, &p};
    KIVZDesc_S* byRPY[] = {&r, &p, &y};
    KIVZDesc_S* byPR[] = {&p, &r};
    KIVZOrder_S sort[] = {{"Region", 6, 0}, {"product", 7, 0}};
    KIVZOrder_S ascending[] = {{"region", 6, 0}};
    KIVZOrder_S descending[] = {{"region", 6, KIVZ_ORDER_DESCENDING}};
    KIVZOrder_S otherName[] = {{"year", 4, 0}};
    KIVZOrder_S tooMany[] = {{"region", 6, 0}, {"product", 7, 0}, {"year", 4, 0}};
    KIVZPartition_S part{byRP, 2, sort, 2};
    KIVZPartition_S emptyPart{byRP, 0, sort, 2};

    const struct {
        const char* what;
        KIVZTableInfo_S ti;
        VXBoolean same, begins;
    } cases[] = {
        {"same, no order-by", {byRP, 2, &part, nullptr, 0}, 1, 1},
        {"same, ascending order-by", {byRP, 2, &part, ascending, 1}, 1, 1},
        {"descending order-by", {byRP, 2, &part, descending, 1}, 0, 1},
        {"order-by not the sort key", {byRP, 2, &part, otherName, 1}, 0, 1},
        {"order-by longer than the sort keys", {byRP, 2, &part, tooMany, 3}, 0, 1},
        {"group-by longer", {byRPY, 3, &part, nullptr, 0}, 0, 1},
        {"another order", {byPR, 2, &part, nullptr, 0}, 0, 0},
        {"group-by shorter", {byRP, 1, &part, nullptr, 0}, 0, 0},
        {"an empty partition", {byRP, 2, &emptyPart, nullptr, 0}, 0, 1},
        {"no partition", {byRP, 2, nullptr, nullptr, 0}, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kivzIsGroupBySameAsPart(&c.ti), c.same) << c.what;
        EXPECT_EQ(kivzIsGroupByBeginWithPart(&c.ti), c.begins) << c.what;
    }
    EXPECT_EQ(kivzIsGroupBySameAsPart(nullptr), 0);
    EXPECT_EQ(kivzIsGroupByBeginWithPart(nullptr), 0);
}

TEST_F(KivHelpers, EncodingNames) {
    VXStrSize n = -1;
    const VXChar* name = kivzGetEncodingNameVXChar(nullptr, U_UTF8_CE, &n);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(vxtest::S(name, size_t(n)), "UTF-8");
    EXPECT_EQ(name[n], 0u);
    name = kivzGetEncodingNameVXChar(nullptr, U_WLATIN1_CE, &n);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(vxtest::S(name, size_t(n)), "ISO-8859-1");
    EXPECT_EQ(kivzGetEncodingNameVXChar(nullptr, 9999, &n), nullptr);
    EXPECT_EQ(n, 0);
}

// A prepared "E8601DT." format: seconds since 1970 as a date and time.
VXStatus isoDatetime(KIVZFormat_S*, double v, int32_t width, char* out) {
    time_t t = time_t(v);
    struct tm tm;
    gmtime_r(&t, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    memcpy(out, buf, size_t(width));
    return VX_OK;
}

TEST(KivHelpersPlain, FormatDTZ) {
    KIVZFormat_S fmt{};
    fmt.formatDouble = isoDatetime;
    KIVZ_DTZ_S dtz{};
    dtz.fh = &fmt;
    strcpy(dtz.tzHours, "+05:00");
    char out[26];
    memset(out, '#', sizeof out);
    EXPECT_EQ(kivzFormatDTZ(&dtz, 1700000000.0, out, 26), VX_OK);
    EXPECT_STREQ(out, "2023-11-14T22:13:20+05:00");
    EXPECT_EQ(kivzFormatDTZ(&dtz, 1700000000.0, out, 25), VXS(0x803fc009u));
    EXPECT_EQ(kivzFormatDTZ(&dtz, NAN, out, 26), VX_OK);
    EXPECT_STREQ(out, "");
}

}  // namespace
