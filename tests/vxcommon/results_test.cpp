// Typed option dictionaries: look-ups, conversions of every type, quotes,
// missing values, dumps with masked values, and nothing left allocated.
#include <cmath>

#include "sa_fixture.h"
#include "sa_msgcat.h"

namespace {

using satest::SaKernel;
using vxtest::A;

// Names that live as long as the test program.
VXChar* N(const char* s) {
    // Each name is copied into its own inner vector; when the outer vector grows it moves the
    // inner vectors, and a moved vector keeps its buffer, so pointers returned earlier stay valid
    // for the whole run.
    static std::vector<std::vector<VXChar>> keep;
    keep.push_back(A(s));
    // The terminator is stored but not counted: callers pass the length of the name without it.
    keep.back().push_back(0);
    return keep.back().data();
}

// The length is strlen of the narrow text, so it counts characters, not bytes of VXChar.
#define E(name, tag, type, help, vd, vdn) {N(name), VXStrSize(strlen(name)), tag, type, help, vd, vdn}

// Value dictionary of "protocol": a match gives a String value whose tag is the matching entry's
// tag (1 for SSL and TLS, 0 for TCP), while the text keeps the caller's case; a value that matches
// no entry, such as "udp", is refused with RESULTS_STS_NOT_ALLOWED.
ResultsDictionaryEntry kProtocols[] = {
    E("SSL", 1, ResultsValueTypeString, 0, nullptr, 0),
    E("TCP", 0, ResultsValueTypeString, 0, nullptr, 0),
    E("TLS", 1, ResultsValueTypeString, 0, nullptr, 0),
};
// Value dictionary whose entries have types of their own: "ONE" matches "one", but the lookup then
// fails with VXSTS_INVALID, not NOT_ALLOWED.
ResultsDictionaryEntry kNumbers[] = {
    E("one", 1, ResultsValueTypeInt, 0, nullptr, 0),
    E("two", 2, ResultsValueTypeString, 0, nullptr, 0),
};
// Tag 16 is shared by "key" and the alias "k", which differs only in its name and the 0 in the
// help column; tag 16 is also the masked tag in the dump test.
ResultsDictionaryEntry kDict[] = {
    E("port", 7, ResultsValueTypeInt, 1, nullptr, 0),
    E("long", 2, ResultsValueTypeLong, 1, nullptr, 0),
    E("short", 3, ResultsValueTypeShort, 1, nullptr, 0),
    E("float", 4, ResultsValueTypeFloat, 1, nullptr, 0),
    E("double", 5, ResultsValueTypeDouble, 1, nullptr, 0),
    E("binary", 6, ResultsValueTypeBinary, 1, nullptr, 0),
    E("string", 8, ResultsValueTypeString, 1, nullptr, 0),
    E("flag", 9, ResultsValueTypeBoolean, 1, nullptr, 0),
    E("protocol", 10, ResultsValueTypeDictionary, 1, kProtocols, 3),
    E("uuid", 11, ResultsValueTypeUUID, 1, nullptr, 0),
    E("level", 12, ResultsValueTypeLevel, 1, nullptr, 0),
    E("verbose", 13, ResultsValueTypeNone, 1, nullptr, 0),
    E("odd", 14, ResultsValueType(42), 1, nullptr, 0),
    E("number", 15, ResultsValueTypeDictionary, 1, kNumbers, 2),
    E("key", 16, ResultsValueTypeString, 1, nullptr, 0),
    E("k", 16, ResultsValueTypeString, 0, nullptr, 0),  // an alias
};
// 16 entries; every look-up below passes this count.
constexpr int kDictN = int(sizeof kDict / sizeof kDict[0]);

class Dictionaries : public SaKernel {
protected:
    // Looks name=value up; the attribute is checked, then destroyed.
    VXStatus lookup(const char* name, const char* value, ResultsAttributep* attr, VXBoolean* ate = nullptr,
                    VXBoolean preferred = 0, VXJnlh jnl = nullptr) {
        // A null value stays distinct from an empty one: null is passed as a null pointer, while
        // "" is passed as a pointer to a terminator with length 0.
        std::vector<VXChar> n = A(name), v = value ? A(value) : std::vector<VXChar>();
        v.push_back(0);  // an empty value is a value too: never a null pointer
        // Preset to 2 so that EXPECT_FALSE on the result only passes if the look-up really wrote
        // 0.
        VXBoolean eaten = 2;
        VXStatus st = resultsLookupOption(nullptr, appPool, kDict, kDictN, n.data(), VXStrSize(n.size()),
                                          value ? v.data() : nullptr, VXStrSize(v.size() - 1), preferred, &eaten, attr, jnl);
        if (ate) *ate = eaten;
        return st;
    }
    // Leak check: the kernel's count of live blocks must be back at the count taken before the
    // look-ups.
    void blocksBack(long before) { EXPECT_EQ(img.api.live(VXSI_BLOCK), before); }
};

TEST_F(Dictionaries, FindByName) {
    // A third argument of 0 matches regardless of case and 1 matches exactly; a prefix such as
    // "por" never matches, and a count of 0 or -1 finds nothing.
    EXPECT_EQ(resultsFindEntry(kDict, kDictN, 0, N("PORT"), 4), &kDict[0]);
    EXPECT_EQ(resultsFindEntry(kDict, kDictN, 1, N("PORT"), 4), nullptr);
    EXPECT_EQ(resultsFindEntry(kDict, kDictN, 1, N("port"), 4), &kDict[0]);
    EXPECT_EQ(resultsFindEntry(kDict, kDictN, 0, N("por"), 3), nullptr);
    EXPECT_EQ(resultsFindEntry(kDict, 0, 0, N("port"), 4), nullptr);
    EXPECT_EQ(resultsFindEntry(kDict, -1, 0, N("port"), 4), nullptr);
}

TEST_F(Dictionaries, ConversionsOfEveryType) {
    // Baseline of live blocks; every case, failing or not, must return to it.
    long blocks = img.api.live(VXSI_BLOCK);
    // Numbers are kept as double so one column holds every numeric type; each is cast back to the
    // union member's type before comparing, e.g. -2147483648.0 to int. Booleans accept yes, On,
    // TRUE and 1, while 2, y, "" and false give 0; a lone opening quote keeps one character less
    // ("'ab" gives "a"), and a value that is only a quote is RESULTS_STS_QUOTE.
    const struct {
        const char* name;
        const char* value;
        VXStatus status;
        ResultsValueType type;
        uint32_t tag;      // of the value
        double number;     // Int, Long, Short, Float, Double, Boolean, Level
        const char* text;  // String and the value text
    } cases[] = {
        {"port", "8080", VX_OK, ResultsValueTypeInt, 0, 8080, "8080"},
        {"port", "-2147483648", VX_OK, ResultsValueTypeInt, 0, -2147483648.0, nullptr},
        {"port", "2147483648", VXSTS_OUT_OF_RANGE, ResultsValueType(0), 0, 0, nullptr},
        {"port", "12ab", VXSTS_INVALID, ResultsValueType(0), 0, 0, nullptr},
        {"long", "2147483648", VX_OK, ResultsValueTypeLong, 0, 2147483648.0, nullptr},
        {"short", "-32768", VX_OK, ResultsValueTypeShort, 0, -32768, nullptr},
        {"short", "40000", VXSTS_OUT_OF_RANGE, ResultsValueType(0), 0, 0, nullptr},
        {"float", "1.5", VX_OK, ResultsValueTypeFloat, 0, 1.5, nullptr},
        {"double", "-2.25e3", VX_OK, ResultsValueTypeDouble, 0, -2250, nullptr},
        {"string", "any text", VX_OK, ResultsValueTypeString, 0, 0, "any text"},
        {"odd", "type 42 is a string", VX_OK, ResultsValueTypeString, 0, 0, "type 42 is a string"},
        {"flag", "yes", VX_OK, ResultsValueTypeBoolean, 0, 1, nullptr},
        {"flag", "On", VX_OK, ResultsValueTypeBoolean, 0, 1, nullptr},
        {"flag", "TRUE", VX_OK, ResultsValueTypeBoolean, 0, 1, nullptr},
        {"flag", "1", VX_OK, ResultsValueTypeBoolean, 0, 1, nullptr},
        {"flag", "2", VX_OK, ResultsValueTypeBoolean, 0, 0, nullptr},
        {"flag", "y", VX_OK, ResultsValueTypeBoolean, 0, 0, nullptr},
        {"flag", "", VX_OK, ResultsValueTypeBoolean, 0, 0, nullptr},
        {"flag", "false", VX_OK, ResultsValueTypeBoolean, 0, 0, nullptr},
        {"protocol", "tls", VX_OK, ResultsValueTypeString, 1, 0, "tls"},
        {"protocol", "TCP", VX_OK, ResultsValueTypeString, 0, 0, "TCP"},
        {"protocol", "udp", RESULTS_STS_NOT_ALLOWED, ResultsValueType(0), 0, 0, nullptr},
        {"number", "ONE", VXSTS_INVALID, ResultsValueTypeInt, 1, 0, nullptr},  // "ONE" is no Int
        {"level", "warn", VX_OK, ResultsValueTypeLevel, 0, LL_Warn, nullptr},
        {"level", "all", VX_OK, ResultsValueTypeLevel, 0, LL_AllOn, nullptr},
        {"level", "null", VX_OK, ResultsValueTypeLevel, 0, LL_Null, nullptr},
        {"level", "info ", RESULTS_STS_NOT_LEVEL, ResultsValueTypeLevel, 0, 0, nullptr},
        {"level", "WARNING", RESULTS_STS_NOT_LEVEL, ResultsValueTypeLevel, 0, 0, nullptr},
        {"uuid", "0aB1c2D3-e4f5-6789-0abc-def012345678", VX_OK, ResultsValueTypeUUID, 0, 0, nullptr},
        {"uuid", "0aB1c2D3e4f567890abcdef012345678", VXSTS_INVALID, ResultsValueType(0), 0, 0, nullptr},
        {"uuid", "0aB1c2D3-e4f5-6789-0abc-def01234567g", VXSTS_INVALID, ResultsValueType(0), 0, 0, nullptr},
        {"string", "'abc'", VX_OK, ResultsValueTypeString, 0, 0, "abc"},
        {"string", "\"\"", VX_OK, ResultsValueTypeString, 0, 0, ""},
        {"string", "'ab", VX_OK, ResultsValueTypeString, 0, 0, "a"},
        {"string", "\"", RESULTS_STS_QUOTE, ResultsValueType(0), 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        // Label added to each failure message so the failing case can be told apart.
        std::string what = std::string(c.name) + "=" + c.value;
        ResultsAttributep attr = nullptr;
        VXBoolean ate = 0;
        VXStatus st = lookup(c.name, c.value, &attr, &ate);
        EXPECT_EQ(st, c.status) << what;
        // A refused conversion must hand back no attribute, so nothing is left for the caller to
        // destroy.
        if (st != VX_OK) {
            EXPECT_EQ(attr, nullptr) << what;
        } else {
            ASSERT_NE(attr, nullptr);
            // Every typed value consumes the value text; only an option without a value type
            // leaves it, as the next test shows.
            EXPECT_TRUE(ate) << what;
            ASSERT_EQ(attr->valueCt, 1) << what;
            ResultsValuep v = attr->values[0];
            EXPECT_EQ(v->type, c.type) << what;
            EXPECT_EQ(v->tag, c.tag) << what;
            // Only the union member that matches the expected type is compared; String and the
            // remaining types fall to default and are checked through the text instead.
            switch (c.type) {
                case ResultsValueTypeInt: EXPECT_EQ(v->u.i, int(c.number)) << what; break;
                case ResultsValueTypeLong: EXPECT_EQ(v->u.l, long(c.number)) << what; break;
                case ResultsValueTypeShort: EXPECT_EQ(v->u.s, short(c.number)) << what; break;
                case ResultsValueTypeFloat: EXPECT_EQ(v->u.f, float(c.number)) << what; break;
                case ResultsValueTypeDouble: EXPECT_EQ(v->u.d, c.number) << what; break;
                case ResultsValueTypeBoolean: EXPECT_EQ(v->u.bl, VXBoolean(c.number)) << what; break;
                case ResultsValueTypeLevel: EXPECT_EQ(int(v->u.lvl), int(c.number)) << what; break;
                // Hex digits of either case are read: "0aB1c2D3" gives timeLow 0x0ab1c2d3, and the
                // final "78" gives the last node byte.
                case ResultsValueTypeUUID:
                    EXPECT_EQ(v->u.uuid.timeLow, 0x0ab1c2d3u);
                    EXPECT_EQ(v->u.uuid.node[5], 0x78);
                    break;
                default: break;
            }
            if (c.text) {
                EXPECT_EQ(vxtest::S(static_cast<VXChar*>(v->string), size_t(v->stringL)), c.text) << what;
            }
            // The attribute's name is the entry's name as the dictionary spells it, with its
            // terminator stored at nameL but not counted.
            std::string n = vxtest::S(static_cast<VXChar*>(attr->name), size_t(attr->nameL));
            EXPECT_EQ(n, c.name);
            EXPECT_EQ(static_cast<VXChar*>(attr->name)[attr->nameL], 0u);
            // Destroyed before the leak check on the next line, which would otherwise count the
            // attribute's blocks.
            resultsAttributeDestroy(appPool, attr);
        }
        blocksBack(blocks);
    }
}

TEST_F(Dictionaries, NoValueNoOptionBinaryAndAliases) {
    long blocks = img.api.live(VXSI_BLOCK);
    ResultsAttributep attr = nullptr;
    VXBoolean ate = 2;
    // an option without a value type: no values, the value not eaten
    ASSERT_EQ(lookup("VERBOSE", "next-word", &attr, &ate), VX_OK);
    EXPECT_FALSE(ate);
    EXPECT_EQ(attr->valueCt, 0);
    // The attribute carries the option entry's tag even when it has no values.
    EXPECT_EQ(attr->tag, 13u);
    resultsAttributeDestroy(appPool, attr);
    EXPECT_EQ(lookup("nosuch", "1", &attr, &ate), RESULTS_STS_NO_OPTION);
    EXPECT_EQ(attr, nullptr);
    // Binary: the text's bytes, no string
    ASSERT_EQ(lookup("binary", "ab", &attr), VX_OK);
    ResultsValuep v = attr->values[0];
    EXPECT_EQ(v->type, ResultsValueTypeBinary);
    EXPECT_EQ(v->string, nullptr);
    // Binary keeps the raw bytes of the two characters, without a terminator, and sets no string.
    EXPECT_EQ(v->u.b.bufL, 2 * sizeof(VXChar));
    resultsAttributeDestroy(appPool, attr);
    // an alias looked up as preferred carries the preferred entry's name
    ASSERT_EQ(lookup("K", "x", &attr, nullptr, 1), VX_OK);
    EXPECT_EQ(vxtest::S(static_cast<VXChar*>(attr->name), size_t(attr->nameL)), "key");
    resultsAttributeDestroy(appPool, attr);
    ASSERT_EQ(lookup("K", "x", &attr, nullptr, 0), VX_OK);
    EXPECT_EQ(vxtest::S(static_cast<VXChar*>(attr->name), size_t(attr->nameL)), "k");
    resultsAttributeDestroy(appPool, attr);
    blocksBack(blocks);
}

TEST_F(Dictionaries, MissingValuesAndTheJournal) {
    VXIOh rec = img.api.recorder_create("dictionary journal");
    VXJnlCreateParms_S p{};
    p.store = rec;
    // The journal writes into the recorder, so recorder_count gives the number of lines a look-up
    // wrote.
    VXJnlh jnl = h->jnlCreate(h, &p, nullptr, "dictionary journal");
    ASSERT_NE(jnl, nullptr);
    const struct {
        const char* name;
        VXJnlh jnl;
        VXStatus status;
        size_t lines;
    } cases[] = {
        {"port", nullptr, RESULTS_STS_NEEDS_VALUE_NJ, 0}, {"port", jnl, RESULTS_STS_NEEDS_VALUE, 1},
        {"uuid", jnl, RESULTS_STS_NEEDS_VALUE, 1},        {"long", jnl, RESULTS_STS_NEEDS_VALUE, 1},
        {"binary", jnl, RESULTS_STS_NEEDS_VALUE, 0},      {"level", jnl, RESULTS_STS_NEEDS_VALUE, 0},
    };
    // A missing value is refused in every case: without a journal the status is the _NJ variant
    // and nothing is written, while with one, port, uuid and long write one line and binary and
    // level write none.
    for (const auto& c : cases) {
        img.api.recorder_clear(rec);
        ResultsAttributep attr = nullptr;
        EXPECT_EQ(lookup(c.name, nullptr, &attr, nullptr, 0, c.jnl), c.status) << c.name;
        EXPECT_EQ(attr, nullptr);
        EXPECT_EQ(img.api.recorder_count(rec), c.lines) << c.name;
    }
    // a refused conversion is written to the journal too
    img.api.recorder_clear(rec);
    ResultsAttributep attr = nullptr;
    // A conversion out of range writes one journal line of its own.
    EXPECT_EQ(lookup("short", "40000", &attr, nullptr, 0, jnl), VXSTS_OUT_OF_RANGE);
    EXPECT_EQ(img.api.recorder_count(rec), 1u);
    // The journal is destroyed before the recorder it writes into.
    VX_DESTROY(jnl);
    VX_DESTROY(rec);
}

TEST_F(Dictionaries, Lookup2PointsIntoTheCallersText) {
    std::vector<VXChar> v = A("TLS"), n = A("Protocol");
    ResultsValue_S val{};
    uint32_t tag = 99;
    // Unlike resultsLookupOption, the value length here is in bytes; the 0 asks for a match
    // regardless of case, so "Protocol" finds "protocol".
    EXPECT_EQ(resultsLookup2(nullptr, n.data(), VXStrSize(n.size()), v.data(), v.size() * sizeof(VXChar), kDict, kDictN,
                             0, &tag, &val),
              VX_OK);
    // The out tag is the option entry's tag (10), while val.tag is the value dictionary's tag for
    // TLS (1).
    EXPECT_EQ(tag, 10u);
    EXPECT_EQ(val.type, ResultsValueTypeString);
    EXPECT_EQ(val.tag, 1u);
    // The value is not copied: string points into the caller's vector, which must outlive val.
    EXPECT_EQ(val.string, v.data());
    EXPECT_EQ(val.stringL, 3);
    // With exact matching, "Protocol" is no option; a failure clears both the tag and the value
    // type to 0.
    EXPECT_EQ(resultsLookup2(nullptr, n.data(), VXStrSize(n.size()), v.data(), 12, kDict, kDictN, 1, &tag, &val),
              RESULTS_STS_NO_OPTION);  // case counts
    EXPECT_EQ(tag, 0u);
    EXPECT_EQ(val.type, 0);
    std::vector<VXChar> port = A("port"), nine = A("99999999999");
    // With a null value of length 0, lookup2 still succeeds for an Int option and reports its tag.
    EXPECT_EQ(resultsLookup2(nullptr, port.data(), 4, nullptr, 0, kDict, kDictN, 1, &tag, &val), VX_OK);
    EXPECT_EQ(tag, 7u);
    // 99999999999 exceeds an int, so the conversion is refused and the value type is cleared
    // again.
    EXPECT_EQ(resultsLookup2(nullptr, port.data(), 4, nine.data(), nine.size() * 4, kDict, kDictN, 1, &tag, &val),
              VXSTS_OUT_OF_RANGE);
    EXPECT_EQ(val.type, 0);
}

// A result set printed with the value of a secret option masked.
TEST_F(Dictionaries, DumpsMaskThePassTags) {
    // The message catalogue is registered before dumping, and the expected dump lines are checked
    // against it.
    ASSERT_EQ(h->msgRegister(h, &vx4asockMsgCatalogue), VX_OK);
    ResultsAttributep key = nullptr, port = nullptr;
    ASSERT_EQ(lookup("key", "s3cret", &key), VX_OK);
    ASSERT_EQ(lookup("port", "8080", &port), VX_OK);
    // The entry is built from the pool by hand; the name is zero-filled over 6 characters, so
    // copying 5 leaves its terminator.
    auto* ent = static_cast<ResultsEntryp>(appPool->memAlloc(appPool, sizeof(ResultsEntry_S), VXM_ZERO_FILL));
    ent->name = appPool->memAlloc(appPool, 6 * sizeof(VXChar), VXM_ZERO_FILL);
    memcpy(ent->name, A("entry").data(), 5 * sizeof(VXChar));
    ent->nameL = 5;
    ent->tag = 1;
    ent->attrCt = 2;
    ent->attrs = static_cast<ResultsAttributep*>(appPool->memAlloc(appPool, 2 * sizeof(ResultsAttributep), 0));
    ent->attrs[0] = key;
    ent->attrs[1] = port;
    // The set is a null-terminated list holding the one entry.
    auto** set = static_cast<ResultsEntryp*>(appPool->memAlloc(appPool, 2 * sizeof(ResultsEntryp), 0));
    set[0] = ent;
    set[1] = nullptr;
    // Tags whose values are masked: 16 is the tag of "key".
    uint32_t pass[] = {16};

    VXIOh rec = img.api.recorder_create("dump");
    VXJnlCreateParms_S p{};
    p.store = rec;
    VXJnlh jnl = h->jnlCreate(h, &p, nullptr, "dump journal");
    resultsDump2(set, 0x807fc1d7, 0x807fc1d7, 1, pass, jnl);
    std::vector<std::string> lines;
    for (size_t i = 0; i < img.api.recorder_count(rec); ++i) {
        char buf[256];
        img.api.recorder_line(rec, i, buf, sizeof buf, nullptr);
        lines.push_back(buf);
    }
    // The entry line, then for each attribute a line with its name and tag and a line with its
    // value at tag 0, the key's value printed as asterisks.
    EXPECT_EQ(lines, (std::vector<std::string>{"Value 1: entry", "Value 16: key", "Value 0: ********", "Value 7: port",
                                               "Value 0: 8080"}));
    recordAll();
    resultsDumpLogger(set, 0x807fc1d7, 0x807fc1d7, 1, pass, lg, LL_Info);
    EXPECT_EQ(texts(), lines);
    // The secret text must appear in none of the logger's lines.
    for (const std::string& t : texts()) EXPECT_EQ(t.find("s3cret"), std::string::npos);
    resultsDump2(nullptr, 0x807fc1d7, 0x807fc1d7, 0, nullptr, jnl);  // nothing
    VX_DESTROY(jnl);
    VX_DESTROY(rec);
    // Taken after the journal and recorder are gone, so the comparison counts only what
    // resultsDestroy frees.
    long blocks = img.api.live(VXSI_BLOCK);
    // The attributes "key" and "port" were never destroyed on their own; the set is destroyed with
    // them, and fewer live blocks must remain afterwards.
    resultsDestroy(appPool, set);
    EXPECT_LT(img.api.live(VXSI_BLOCK), blocks);
}

}  // namespace
