// The helpers exported for action code: format names, value lookup, the
// last occurrence of a character, description comparisons, group-by
// against partition, encoding names, and over a fake of action code's
// records: status agreement, handles of vxewh and the date-time with its
// offset.
#include <math.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_action.h"
#include "kiv_fixture.h"
#include "vxkiv/kivhelpers.h"

using namespace kivtest;

namespace {

using KivHelpers = Kiv;

// Names are upper-cased, including UTF-8 ("é" becomes "É"). A width of 0 is left out, decimals of
// 0 or below are left out, and $ formats drop their decimals even when given 2.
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
        // outL is seeded with 999 so that the checks further down can show when nothing was
        // written.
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
    // An entry with a null key and a null pointer sit among the values, and the search must skip
    // both. The last argument counts matches from zero.
    VXKalValue* values[] = {&noKey, &a, nullptr, &b, &c};
    EXPECT_EQ(kivzFindKalValueByKey(values, 5, "alpha", 5, 0), &a);
    EXPECT_EQ(kivzFindKalValueByKey(values, 5, "alpha", 5, 1), &c) << "which 1: the second";
    EXPECT_EQ(kivzFindKalValueByKey(values, 5, "alpha", 5, 2), nullptr);
    EXPECT_EQ(kivzFindKalValueByKey(values, 5, "alph", 4, 0), nullptr) << "whole keys only";
    EXPECT_EQ(kivzFindKalValueByKey(values, 5, "ALPHA", 5, 0), nullptr) << "case counts";
    // k3 holds the same text as k1. With length 0 and k3's pointer, c is the match, not a, so a
    // zero length matches by pointer.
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
    // The answer is the byte offset of the last occurrence of a character that may span several
    // bytes. "é" appears at bytes 0 and 3, so the answer is 3. It is -1 when the character is
    // absent, the text is empty, or the length is negative.
    for (const auto& c : cases) EXPECT_EQ(kivzFindLastChar(c.text, c.len, c.ch), c.at) << c.text;
}

// num[1] and num[2] are fixed at 12 and 2, so two descriptions differ only where a case passes
// something different.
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
    // The results match the name's length plus the digits of its element count when there is more
    // than one element. "x" with 100 elements gives 1+3 = 4; "ab" with 10 gives 2+2 = 4. Null
    // entries are skipped.
    EXPECT_EQ(kivzMaxVarNameLen(vars, 1), 4) << "x with 100 elements";
    EXPECT_EQ(kivzMaxVarNameLen(vars, 4), 4);
    KIVZDesc_S ten = desc("ab", 8, "", 10);
    KIVZDesc_S* two[] = {&arr, &ten};
    EXPECT_EQ(kivzMaxVarNameLen(two, 2), 4);
    EXPECT_EQ(kivzMaxVarNameLen(vars, 0), 0);
    // A count of zero or below gives 0.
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
    // Both comparisons agree on every case. Names and second texts compare without case, and
    // trailing blanks of a name are ignored. The type, the name, and numeric attributes must
    // match. Two nulls are the same; one null is not.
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
    // "Same" requires the group-by to equal the partition's variables in order. Any order-by must
    // be ascending and a prefix of the sort keys, matched without case ("Region" matches
    // "region"). "Begins" ignores order-by and accepts a longer group-by, but not a shorter or
    // reordered one. An empty partition counts as a beginning but not as the same; no partition
    // counts as neither.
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
    // The name is terminated just past its length.
    EXPECT_EQ(name[n], 0u);
    name = kivzGetEncodingNameVXChar(nullptr, U_WLATIN1_CE, &n);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(vxtest::S(name, size_t(n)), "ISO-8859-1");
    // An unknown code gives null and sets the length to 0.
    EXPECT_EQ(kivzGetEncodingNameVXChar(nullptr, 9999, &n), nullptr);
    EXPECT_EQ(n, 0);
}

// ------------------------------------------------- action code's records

TEST(KivHelpersPlain, ReconcileStatusTagAnswersWhatTheCommunicatorLeaves) {
    FakeAction f(nullptr, nullptr, 1);
    const struct {
        const char* what;
        VXStatus in;
        bool leaves;
        VXStatus left, answer;
    } cases[] = {
        {"nothing to agree on", VX_OK, false, VX_OK, VX_OK},
        {"a failure nobody changes", VXSTS_INVALID, false, VX_OK, VXSTS_INVALID},
        {"another process failed", VX_OK, true, VXSTS_NOMEM, VXSTS_NOMEM},
        {"agreed to go on", VXSTS_INVALID, true, VX_OK, VX_OK},
    };
    // The tag goes up by one per case, so each recorded call can be matched to its own tag.
    int32_t tag = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        f.reconcileLeaves = c.leaves;
        f.reconciled = c.left;
        f.reconciles.clear();
        // The status passes through the communicator once. When the fake leaves a status, that
        // status is the answer; otherwise the input comes back.
        EXPECT_EQ(kivzReconcileStatusTag(f.comm(), c.in, ++tag), c.answer);
        ASSERT_EQ(f.reconciles.size(), 1u);
        EXPECT_EQ(f.reconciles[0].in, c.in);
        EXPECT_EQ(f.reconciles[0].tag, tag);
        const std::string& file = f.reconciles[0].file;
        // The call site travels with the status: a file ending in ".c" and a positive line.
        EXPECT_TRUE(file.size() > 2 && file.compare(file.size() - 2, 2, ".c") == 0) << file;
        EXPECT_GT(f.reconciles[0].line, 0);
    }
    EXPECT_EQ(kivzReconcileStatusTag(nullptr, VXSTS_INVALID, 1), VXSTS_INVALID) << "no communicator";
}

// A context over a pool of the kernel's, in its default locale.
class KivAction : public Kiv {
protected:
    VXPoolh actionPool = nullptr;
    VXLocaleh locale = nullptr;

    void SetUp() override {
        Kiv::SetUp();
        // If the base setup already failed fatally, the pool and locale are skipped. TearDown then
        // sees a null pool.
        if (HasFatalFailure()) return;
        actionPool = pool("action pool");
        ASSERT_NE(actionPool, nullptr);
        locale = h->vxnls->defaultLocale(h->vxnls);
    }
    void TearDown() override {
        if (actionPool) VX_DESTROY(actionPool);
        Kiv::TearDown();
    }
};

TEST_F(KivAction, CreateVXEWHFillsTheExtendedParameters) {
    FakeAction f(actionPool, locale, 8);
    f.processIndex = 3;
    FakeAction::Ewh& e = f.ewh();
    const struct {
        VXFlags wflags, flags;
    } cases[] = {{0, 0x150200u}, {0x1u, 0x150201u}, {0x100000u, 0x150200u}, {0x80000000u, 0x80150200u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wflags);
        VXEWHh made = kivzCreateVXEWH(f.context(), &e.ops, c.wflags, h->vxjnl, "ewh of the action");
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made, e.made) << "the extension's handle";
        EXPECT_EQ(e.jnl, h->vxjnl);
        EXPECT_STREQ(e.name, "ewh of the action");
        const VXEWHCreateParms& p = e.parms;
        EXPECT_EQ(p.flags, c.flags);
        EXPECT_EQ(p.locale, locale);
        EXPECT_EQ(p.encoding, 20);
        EXPECT_EQ(p.actx, f.context());
        EXPECT_EQ(p.nThreads, 8);
        EXPECT_EQ(p.threadBase, 24) << "8 threads of each of the 3 processes before";
        EXPECT_EQ(p.fmtInst.cookie, f.context());
        EXPECT_EQ(p.fmtInst.noLyr, 1);
        // the pair the handle's threads use, called as the extension would
        // on its copy of the parameters
        VXEWHFmtInstParms kept = p.fmtInst;
        ASSERT_NE(kept.create, nullptr);
        ASSERT_NE(kept.destroy, nullptr);
        VXGenerich inst = kept.create(&kept);
        ASSERT_NE(inst, nullptr) << "from the session, in the context's locale";
        EXPECT_EQ(FakeAction::whatOf(inst), "instance");
        // The live count counts the handle and each instance: 2 while the instance exists, 1 after
        // it is released, 0 once the handle is destroyed.
        EXPECT_EQ(f.live, 2);
        EXPECT_EQ(kept.destroy(&kept, inst), VX_OK);
        EXPECT_EQ(f.live, 1) << "the instance was released";
        EXPECT_EQ(VX_DESTROY(made), VX_OK);
        EXPECT_EQ(f.live, 0);
    }
    // A null context or null ops gives null without calling the extension; the call count stays
    // the same.
    const int calls = e.calls;
    EXPECT_EQ(kivzCreateVXEWH(nullptr, &e.ops, 0, nullptr, "x"), nullptr);
    EXPECT_EQ(kivzCreateVXEWH(f.context(), nullptr, 0, nullptr, "x"), nullptr);
    EXPECT_EQ(e.calls, calls);
}

TEST_F(KivAction, GetDTZWithTheSessionsOffsetAndItsText) {
    const struct {
        int64_t offset;
        const char* tzHours;
    } cases[] = {
        {18000, "+05:00"}, {-12600, "-03:30"}, {0, "+00:00"}, {36000, "+10:00"},
        {-43200, "-12:00"}, {19800, "+05:30"}, {-1800, "-00:30"},
    };
    // The offset is in seconds and is written as a sign with hours and minutes. 18000 is +05:00,
    // -12600 is -03:30, and -1800 keeps its sign as -00:30.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        FakeAction f(actionPool, locale, 1);
        f.tzoffset = c.offset;
        const long blocks = standin().live(VXSI_BLOCK);
        KIVZ_DTZ_S* d = kivzGetDTZ(f.context());
        ASSERT_NE(d, nullptr);
        // Only one block is added, for the record. The formats are made and released by the
        // session, as the event list shows.
        EXPECT_EQ(standin().live(VXSI_BLOCK), blocks + 1) << "the record, from the action's pool";
        EXPECT_EQ(d->hndl.eyecatcher, VX_EYECATCHER);
        EXPECT_EQ(FakeAction::whatOf(d->vxfmt), "formats");
        EXPECT_EQ(FakeAction::whatOf(d->fh), "E8601DT.");
        EXPECT_STREQ(d->tzHours, c.tzHours);
        EXPECT_EQ(f.events, (std::vector<std::string>{"make formats", "option tzoffset", "make TIME", "release TIME",
                                                       "make E8601DT."}));

        // 26 bytes fit the 19-character date-time, the 6-character offset, and the terminator.
        // With 25 bytes the call fails, and a NaN time writes an empty text.
        char out[26];
        memset(out, '#', sizeof out);
        EXPECT_EQ(kivzFormatDTZ(d, 1700000000.0, out, sizeof out), VX_OK);
        EXPECT_EQ(std::string(out), std::string("2023-11-14T22:13:20") + c.tzHours);
        EXPECT_EQ(kivzFormatDTZ(d, 1700000000.0, out, 25), VXS(0x803fc009u));
        EXPECT_EQ(kivzFormatDTZ(d, NAN, out, sizeof out), VX_OK);
        EXPECT_STREQ(out, "");

        // the format, then the service, the record last
        std::vector<long> blocksAtRelease;
        f.onRelease = [&](const std::string&) { blocksAtRelease.push_back(standin().live(VXSI_BLOCK)); };
        f.events.clear();
        EXPECT_EQ(VX_DESTROY(d), VX_OK);
        EXPECT_EQ(f.events, (std::vector<std::string>{"release E8601DT.", "release formats"}));
        EXPECT_EQ(blocksAtRelease, (std::vector<long>{blocks + 1, blocks + 1}));
        EXPECT_EQ(standin().live(VXSI_BLOCK), blocks);
        EXPECT_EQ(f.live, 0);
    }
}

TEST_F(KivAction, GetDTZFailingStepsReleaseWhatWasMade) {
    const struct {
        const char* step;
        std::function<void(FakeAction&)> arrange;
    } cases[] = {
        {"no record from the pool", [](FakeAction&) { standin().fail_nth(VXSI_BLOCK, 1); }},
        {"no format service", [](FakeAction& f) { f.noFormats = true; }},
        {"no option tzoffset", [](FakeAction& f) { f.optionStatus = VXSTS_UNSUPPORTED; }},
        {"no format TIME", [](FakeAction& f) { f.unknownFormats = {"TIME"}; }},
        {"TIME fails", [](FakeAction& f) { f.timeStatus = VXSTS_INVALID; }},
        {"an offset TIME cannot write in 5", [](FakeAction& f) { f.tzoffset = 100 * 3600; }},
        {"no format E8601DT.", [](FakeAction& f) { f.unknownFormats = {"E8601DT."}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        FakeAction f(actionPool, locale, 1);
        f.tzoffset = 3600;
        c.arrange(f);
        const long blocks = standin().live(VXSI_BLOCK);
        EXPECT_EQ(kivzGetDTZ(f.context()), nullptr);
        EXPECT_EQ(f.live, 0) << "what the session made was released";
        // Every failed step, including a failure partway through, returns the record and releases
        // what the session made.
        EXPECT_EQ(standin().live(VXSI_BLOCK), blocks) << "the record went back";
    }
    EXPECT_EQ(kivzGetDTZ(nullptr), nullptr);
    // A context without a pool cannot hold the record, so the result is null and nothing is left
    // live.
    FakeAction f(nullptr, locale, 1);
    EXPECT_EQ(kivzGetDTZ(f.context()), nullptr) << "a context without a pool";
    EXPECT_EQ(f.live, 0);
}

}  // namespace
