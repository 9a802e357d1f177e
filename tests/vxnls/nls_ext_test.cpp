// The NLS extension object: lifecycle, one-character case, special casing,
// class tests through the Unicode database, Unicode services, encodings.
#include <unicode/uchar.h>

#include <cstring>

#include "nls_fixture.h"

namespace nlstest {
namespace {

class VxnlsExt : public NlsTest {};

// Right after creation neither cache is set: the Unicode database and the shared Unicode services
// object are filled in only later, as loadUdb does here.
TEST_F(VxnlsExt, ExtensionHeaderAndVersion) {
    EXPECT_EQ(nls->ext.hdr.eyecatcher, VX_EYECATCHER);
    ASSERT_NE(nls->ext.hdr.destroy, nullptr);
    ASSERT_NE(nls->ext.realDestroy, nullptr);
    EXPECT_NE(nls->ext.hndl, nullptr);
    size_t major = 0, minor = 0, delta = 9;
    EXPECT_EQ(nls->ext.getVersion(&nls->ext, &major, &minor, &delta), VX_OK);
    EXPECT_EQ(major, 6u);
    EXPECT_EQ(minor, 1u);
    EXPECT_EQ(nls->udbCache, nullptr);
    EXPECT_EQ(nls->collateCache, nullptr);
}

// Both mappings take one character and return one; rows at or past 0x110000 come back unchanged,
// as do rows with no one-character mapping.
TEST_F(VxnlsExt, OneCharacterCase) {
    struct {
        VXChar c, lower, upper;
    } cases[] = {
        {'A', 'a', 'A'},
        {0x212A, 'k', 0x212A},          // Kelvin sign
        {0x131, 0x131, 'I'},            // dotless i
        {0x130, 'i', 0x130},            // dotted capital I: simple mapping only
        {0xDF, 0xDF, 0xDF},             // sharp s has no one-character upper case
        {0x1E9E, 0xDF, 0x1E9E},
        {0x1C5, 0x1C6, 0x1C4},          // title-case digraph
        {0x3C2, 0x3C2, 0x3A3},          // final sigma
        {0x10400, 0x10428, 0x10400},    // above the BMP
        {0x110000, 0x110000, 0x110000}, // not a code point
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(nls->toLower(nls, t.c, 1), t.lower) << std::hex << t.c;
        EXPECT_EQ(nls->toUpper(nls, t.c, 1), t.upper) << std::hex << t.c;
    }
}

// specialCaseMap writes up to k characters into out and returns k; k of 0 or less means no special
// mapping, so the vector built below is empty, matching rows with {}. out holds 6, room for the
// 3-character row.
TEST_F(VxnlsExt, SpecialCaseMappingsByLocale) {
    struct {
        const char* locale;
        VXChar c;
        int32_t type;
        std::vector<VXChar> want;  // empty: no special mapping
    } cases[] = {
        {"tr_TR", 'i', VXNLS_LOCMAPPING_UPCASE, {0x130}},
        {"tr_TR", 'i', VXNLS_LOCMAPPING_TITLECASE, {0x130}},
        {"tr_TR", 'I', VXNLS_LOCMAPPING_LOWCASE, {0x131}},
        {"tr_TR", 0x130, VXNLS_LOCMAPPING_LOWCASE, {'i'}},
        {"az_AZ", 'i', VXNLS_LOCMAPPING_UPCASE, {0x130}},
        {"tr_TR", 'a', VXNLS_LOCMAPPING_UPCASE, {}},
        {"tr_TR", 0xDF, VXNLS_LOCMAPPING_UPCASE, {}},  // same as everywhere: not special
        {"tr_TR", 'i', 0, {}},
        {"lt_LT", 0xCC, VXNLS_LOCMAPPING_LOWCASE, {'i', 0x307, 0x300}},
        {"lt_LT", 'I', VXNLS_LOCMAPPING_LOWCASE, {}},
        {"en_US", 'i', VXNLS_LOCMAPPING_UPCASE, {}},
        {"en_US", 0x130, VXNLS_LOCMAPPING_LOWCASE, {}},
        {"de_DE", 0xDF, VXNLS_LOCMAPPING_UPCASE, {}},
    };
    for (const auto& t : cases) {
        VXLocaleh l = locale(t.locale);
        ASSERT_NE(l, nullptr) << t.locale;
        VXChar out[6] = {};
        int32_t k = nls->specialCaseMap(nls, l->locid, t.c, out, t.type);
        // Negative counts are clamped to 0 so they compare as an empty vector instead of forming a
        // negative range.
        EXPECT_EQ(std::vector<VXChar>(out, out + (k > 0 ? k : 0)), t.want)
            << t.locale << " " << std::hex << t.c << " type " << t.type;
    }
    // A bare language such as "tr" counts as special, while en_US and de_DE do not.
    struct {
        const char* locale;
        int32_t special;
    } has[] = {{"tr_TR", 1}, {"az_AZ", 1}, {"lt_LT", 1}, {"tr", 1}, {"en_US", 0}, {"de_DE", 0}};
    for (const auto& t : has) {
        VXLocaleh l = locale(t.locale);
        ASSERT_NE(l, nullptr) << t.locale;
        EXPECT_EQ(nls->hasSpecialCasing(nls, l->locid) != 0, t.special != 0) << t.locale;
    }
}

// The low 30 bits set, one for each general category in bitOf's order.
constexpr uint32_t kAllCategories = 0x3FFFFFFFu;

// The category's bit, found by its short name so that the test does not
// share the extension's mapping.
uint32_t bitOf(UChar32 c) {
    static const char* order[] = {"Lu", "Ll", "Lt", "Mn", "Mc", "Me", "Nd", "Nl", "No", "Zs",
                                  "Zl", "Zp", "Cc", "Cf", "Cs", "Co", "Cn", "Lm", "Lo", "Pc",
                                  "Pd", "Ps", "Pe", "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So"};
    // ICU gives every code point a category, Cn for unassigned ones, so the loop finds each name;
    // 0 comes back only for a name missing from order, which the full sweep treats as a failure.
    const char* name = u_getPropertyValueName(UCHAR_GENERAL_CATEGORY, u_charType(c), U_SHORT_PROPERTY_NAME);
    for (uint32_t i = 0; i < 30; ++i)
        if (name && std::strcmp(order[i], name) == 0) return 1u << i;
    return 0;
}

TEST_F(VxnlsExt, ClassTestWithoutDatabaseAnswersFalse) {
    // With no database loaded, classTest answers 0 even for a letter with every category bit set.
    EXPECT_EQ(nls->classTest(nls, 0xE9, kAllCategories), 0u);
    // A database object without the category operation: false, no crash.
    VX_EXT_S foreign{};
    nls->udbCache = &foreign;
    EXPECT_EQ(nls->classTest(nls, 0xE9, kAllCategories), 0u);
    // foreign is a local, so the cache is cleared before it goes out of scope and before teardown
    // reaches it.
    nls->udbCache = nullptr;
}

// Each sample lies in exactly the category whose bit index is given in bitOf's order: the test
// with that bit answers 1 and with the other 29 bits 0.
TEST_F(VxnlsExt, ClassTestOneSamplePerCategory) {
    loadUdb();
    struct {
        VXChar c;
        int bit;
    } cases[] = {
        {0xC0, 0},    {0xE9, 1},    {0x1C5, 2},   {0x301, 3},   {0x903, 4},   {0x20DD, 5},
        {0x663, 6},   {0x2160, 7},  {0xB2, 8},    {0x3000, 9},  {0x2028, 10}, {0x2029, 11},
        {0x85, 12},   {0x200B, 13}, {0xD800, 14}, {0xE000, 15}, {0x378, 16},  {0x2B0, 17},
        {0x5D0, 18},  {0x203F, 19}, {0x2014, 20}, {0x2045, 21}, {0x2046, 22}, {0xAB, 23},
        {0xBB, 24},   {0xA1, 25},   {0xD7, 26},   {0x20AC, 27}, {0x2C2, 28},  {0xA9, 29},
    };
    for (const auto& t : cases) {
        const uint32_t bit = 1u << t.bit;
        EXPECT_EQ(nls->classTest(nls, t.c, bit), 1u) << std::hex << t.c;
        EXPECT_EQ(nls->classTest(nls, t.c, kAllCategories & ~bit), 0u) << std::hex << t.c;
        // 0x38 sets bits 3, 4 and 5, the three mark categories in bitOf's order, so this combined
        // mask answers non-zero only for those samples.
        EXPECT_EQ(nls->classTest(nls, t.c, 0x38) != 0, t.bit >= 3 && t.bit <= 5) << std::hex << t.c;
    }
    // 0x110000 is past the last code point and matches no category.
    EXPECT_EQ(nls->classTest(nls, 0x110000, kAllCategories), 0u);
}

// Walks all 0x110000 code points against ICU; ASSERT stops at the first mismatch instead of
// reporting up to a million failures.
TEST_F(VxnlsExt, ClassTestAgreesWithIcuEverywhere) {
    loadUdb();
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        const uint32_t bit = bitOf(c);
        ASSERT_NE(bit, 0u) << std::hex << c;
        ASSERT_EQ(nls->classTest(nls, static_cast<VXChar>(c), bit), 1u) << std::hex << c;
        ASSERT_EQ(nls->classTest(nls, static_cast<VXChar>(c), kAllCategories & ~bit), 0u) << std::hex << c;
    }
}

TEST_F(VxnlsExt, DatabaseLoadedOnceAndReleasedWithTheExtension) {
    loadUdb();
    // udbLoadCount reads a counter inside the loaded database library, so it answers only while
    // that library is open.
    EXPECT_EQ(udbLoadCount(), 1u);
    for (VXChar c : {0xE9u, 0x3000u, 0x41u, 0x10400u}) nls->classTest(nls, c, kAllCategories);
    EXPECT_EQ(udbLoadCount(), 1u);  // the extension never loads it itself
    EXPECT_EQ(udbDestroys, 0);
    // Releasing the extension destroys its cached database through the header destroy that
    // loadExtension replaced, which udbDestroy counts; nls is cleared so nothing touches it
    // afterwards.
    destroy(nls);
    nls = nullptr;
    EXPECT_EQ(udbDestroys, 1);
}

// File-level counter because the destroy callback receives only the object pointer.
int g_collateDestroys = 0;
VXStatus countingDestroy(void*) {
    ++g_collateDestroys;
    return VX_OK;
}

TEST_F(VxnlsExt, RealDestroyReleasesTheSharedUnicodeServicesObject) {
    VXNLS_COLLATE_S shared{};
    // The header is eyecatcher, name and destroy function, so realDestroy's release of the shared
    // object lands in countingDestroy.
    shared.hdr = {VX_EYECATCHER, "shared", &countingDestroy};
    nls->collateCache = &shared;
    destroy(nls);
    nls = nullptr;
    EXPECT_EQ(g_collateDestroys, 1);
}

// Makes a collate object for each test; TearDown releases it before NlsTest::TearDown releases the
// extension and closes its library.
class VxnlsCollate : public NlsTest {
protected:
    void SetUp() override {
        NlsTest::SetUp();
        ASSERT_EQ(nls->collateCreate(nls, &coll, nullptr), VX_OK);
        ASSERT_NE(coll, nullptr);
        EXPECT_EQ(coll->hdr.eyecatcher, VX_EYECATCHER);
    }
    void TearDown() override {
        if (coll) {
            EXPECT_EQ(VX_DESTROY(coll), VX_OK);
        }
        NlsTest::TearDown();
    }
    VXNLS_COLLATE_S* coll = nullptr;
};

// n starts at 99 so the empty-input row proves n is set to 0; out has 32 bytes, more than any
// expected result. A mode equal to VXNLS_UNORM_MODE_COUNT is rejected even with a null output.
TEST_F(VxnlsCollate, Normalize) {
    struct {
        VXNLSUNormMode mode;
        const char* in;
        const char* want;
    } cases[] = {
        {VXNLS_UNORM_NFC, "e\xCC\x81", "\xC3\xA9"},
        {VXNLS_UNORM_NFD, "\xC3\xA9", "e\xCC\x81"},
        {VXNLS_UNORM_NFKC, "\xEF\xAC\x81", "fi"},                         // ligature fi
        {VXNLS_UNORM_NFKD, "\xE2\x91\xA0", "1"},                          // circled one
        {VXNLS_UNORM_NFC, "\xE1\xB8\x8B\xCC\xA3", "\xE1\xB8\x8D\xCC\x87"}, // marks reordered
        {VXNLS_UNORM_FCD, "e\xCC\x81", "e\xCC\x81"},
        {VXNLS_UNORM_NONE, "e\xCC\x81", "e\xCC\x81"},
        {VXNLS_UNORM_NFC, "", ""},
    };
    for (const auto& t : cases) {
        const std::string in = t.in;
        uint8_t out[32];
        UTF8ByteLength n = 99;
        EXPECT_EQ(coll->ivtbl->normalize(coll, B(in), in.size(), t.mode, 0, out, sizeof out, &n), VX_OK) << t.mode;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), t.want) << t.mode << " " << t.in;
    }
    const std::string a = "a";
    EXPECT_EQ(coll->ivtbl->normalize(coll, B(a), 1, VXNLS_UNORM_MODE_COUNT, 0, nullptr, 0, nullptr), VXSTS_INVALID);
}

TEST_F(VxnlsCollate, NormalizeIntoTooSmallBufferReportsTheNeed) {
    const std::string in = "e\xCC\x81xyz";  // NFC: 5 bytes
    // Capacities 0, 1 and 4 are all below the 5 bytes NFC needs; each returns VXSTS_BUFFER_FULL
    // with n set to the full need, and capacity 0 passes a null buffer.
    for (UTF8ByteLength cap : {0u, 1u, 4u}) {
        std::vector<uint8_t> out(cap);
        UTF8ByteLength n = 0;
        EXPECT_EQ(coll->ivtbl->normalize(coll, B(in), in.size(), VXNLS_UNORM_NFC, 0,
                                         cap ? out.data() : nullptr, cap, &n),
                  VXSTS_BUFFER_FULL);
        EXPECT_EQ(n, 5u);
    }
    uint8_t out[2];
    UTF8ByteLength n = 0;
    // Mode NONE copies the input, so its need is the input's 6 bytes, more than out's 2, and n
    // reports all 6.
    EXPECT_EQ(coll->ivtbl->normalize(coll, B(in), in.size(), VXNLS_UNORM_NONE, 0, out, sizeof out, &n),
              VXSTS_BUFFER_FULL);
    EXPECT_EQ(n, in.size());
}

// r starts at 42 so each row proves compare writes it; canonically equal inputs give 0, and the
// results here are exactly -1, 0 or 1.
TEST_F(VxnlsCollate, CanonicalCompare) {
    struct {
        const char* a;
        const char* b;
        int32_t want;
    } cases[] = {
        {"\xC3\xA9", "e\xCC\x81", 0},
        {"a", "b", -1},
        {"b", "a", 1},
        {"\xF0\x90\x80\x80", "\xEF\xBF\xBF", 1},  // U+10000 after U+FFFF: code point order
        {"", "", 0},
        {"", "a", -1},
    };
    for (const auto& t : cases) {
        const std::string a = t.a, b = t.b;
        int32_t r = 42;
        EXPECT_EQ(coll->ivtbl->compare(coll, B(a), a.size(), B(b), b.size(), 0, &r), VX_OK);
        EXPECT_EQ(r, t.want) << t.a << " vs " << t.b;
    }
}

TEST_F(VxnlsExt, EncodingInformation) {
    struct {
        NLScei cei;
        uint32_t minB, maxB;
        const char* name;
    } cases[] = {
        {U_UTF8_CE, 1, 4, "UTF-8"},         {U_L_UCS4_CE, 4, 4, "UTF-32LE"}, {U_WLATIN1_CE, 1, 1, "ISO-8859-1"},
        {U_UTF16LE_CE, 2, 4, "UTF-16LE"},   {U_UTF16BE_CE, 2, 4, "UTF-16BE"},
    };
    for (const auto& t : cases) {
        VXNLS_ENCINFO_S info;
        // Filling info with 0xFF bytes makes any field that getEncodingInfo leaves unwritten fail
        // its check.
        std::memset(&info, 0xFF, sizeof info);
        ASSERT_EQ(nls->getEncodingInfo(nls, t.cei, &info), VX_OK) << t.cei;
        EXPECT_EQ(info.cei, t.cei);
        EXPECT_EQ(info.minBytes, t.minB);
        EXPECT_EQ(info.maxBytes, t.maxB);
        // shortNameL is capped at 12 before the kernel-text name and its terminating 0 at
        // shortName[shortNameL] are read.
        ASSERT_LE(info.shortNameL, 12);
        EXPECT_EQ(U8(info.shortName, static_cast<size_t>(info.shortNameL)), t.name);
        EXPECT_EQ(info.shortName[info.shortNameL], 0u);
    }
    VXNLS_ENCINFO_S info;
    // An unknown encoding id gives VXSTS_UNSUPPORTED and a null info pointer VXSTS_INVALID.
    EXPECT_EQ(nls->getEncodingInfo(nls, 99, &info), VXSTS_UNSUPPORTED);
    EXPECT_EQ(nls->getEncodingInfo(nls, U_UTF8_CE, nullptr), VXSTS_INVALID);
}

}  // namespace
}  // namespace nlstest
