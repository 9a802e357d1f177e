// Locales: names, the default locale, and number, date and time
// formatting and parsing in both the UTF-8 and the kernel-text forms.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <thread>

#include "nls_fixture.h"

namespace nlstest {
namespace {

class VxnlsLocale : public NlsTest {};

// The locale's name as UTF-8, nameL characters long.
std::string nameOf(VXLocaleh l) { return U8(l->name, static_cast<size_t>(l->nameL)); }

// Accepted spellings are normalised: a hyphen becomes an underscore, the region is upper-cased,
// and a codeset after "." or a modifier after "@" is dropped; unknown, empty, one-letter,
// extra-part or padded names give null.
TEST_F(VxnlsLocale, LocaleFromName) {
    struct {
        const char* in;
        const char* name;  // null: unknown
        const char* lang;
        const char* region;
    } cases[] = {
        {"en_US", "en_US", "en", "US"},     {"tr-tr", "tr_TR", "tr", "TR"},
        {"de_DE.UTF-8", "de_DE", "de", "DE"}, {"lt_LT@euro", "lt_LT", "lt", "LT"},
        {"az_Latn_AZ", "az_Latn_AZ", "az", "AZ"}, {"az_AZ", "az_AZ", "az", "AZ"},
        {"es_419", "es_419", "es", "419"},  {"fr", "fr", "fr", nullptr},
        {"xx_YY", nullptr, nullptr, nullptr}, {"zz", nullptr, nullptr, nullptr},
        {"en_QQ", nullptr, nullptr, nullptr}, {"", nullptr, nullptr, nullptr},
        {"e", nullptr, nullptr, nullptr},   {"en_US_X", nullptr, nullptr, nullptr},
        {"en__US", nullptr, nullptr, nullptr}, {"en_US ", nullptr, nullptr, nullptr},
    };
    for (const auto& t : cases) {
        VXLocaleh l = locale(t.in);
        if (!t.name) {
            EXPECT_EQ(l, nullptr) << t.in;
            continue;
        }
        ASSERT_NE(l, nullptr) << t.in;
        EXPECT_EQ(l->hdr.eyecatcher, VX_EYECATCHER);
        EXPECT_EQ(nameOf(l), t.name);
        EXPECT_EQ(l->vxnls, nls);
        // locid must equal vxnlsStandinLocid of language and region alone, so az_Latn_AZ and az_AZ
        // both expect the value for "az" and "AZ".
        EXPECT_EQ(l->locid, vxnlsStandinLocid(t.lang, t.region)) << t.in;
    }
    const VXChar wide[] = {'e', 'n', 0x2010, 'U', 'S'};  // a non-ASCII hyphen
    // A non-ASCII hyphen is not taken as a separator, and a null name with a non-zero length gives
    // null.
    EXPECT_EQ(nls->localeFromName(nls, wide, 5), nullptr);
    EXPECT_EQ(nls->localeFromName(nls, nullptr, 5), nullptr);
    // locid keeps languages and regions apart
    EXPECT_NE(locale("tr_TR")->locid, locale("tr_CY")->locid);
    EXPECT_NE(locale("tr_TR")->locid, locale("tr")->locid);
}

// Lookups under different spellings return one shared pointer, and VX_DESTROY on it does not end
// it: the same pointer comes back and the default locale still formats after its own destroy.
TEST_F(VxnlsLocale, LocalesAreSharedAndSurviveTheirDestroy) {
    VXLocaleh a = locale("de_DE");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(locale("de-de"), a);
    EXPECT_EQ(VX_DESTROY(a), VX_OK);  // a holder releasing its locale
    EXPECT_EQ(locale("de_DE"), a);
    VXLocaleh d = nls->defaultLocale(nls);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(VX_DESTROY(d), VX_OK);
    EXPECT_EQ(nls->defaultLocale(nls), d);
    uint8_t buf[8];
    UTF8ByteLength n = 0;
    EXPECT_EQ(d->intFormatU(d, 7, 0, 1, 0, buf, sizeof buf, &n), VX_OK);
}

TEST_F(VxnlsLocale, ConcurrentLookupsShareOneLocalePerName) {
    loadUdb();
    static const char* names[] = {"en_US", "de_DE", "tr_TR", "lt_LT", "fr_FR", "ja_JP", "pt_BR", "az_AZ"};
    // Four threads make 400 lookups each; k = (i * 3 + t) % 8 visits all 8 names in a different
    // order per thread because 3 and 8 share no factor, e.g. thread 1 goes 1, 4, 7, 2, 5 and on.
    constexpr int kThreads = 4, kNames = 8;
    VXLocaleh seen[kThreads][kNames] = {};
    // Each thread writes only its own row of seen and its own counters, so these arrays need no
    // locking.
    int changed[kThreads] = {}, wrongClass[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 400; ++i) {
                const int k = (i * 3 + t) % kNames;
                VXLocaleh l = locale(names[k]);
                if (seen[t][k] && seen[t][k] != l) ++changed[t];
                seen[t][k] = l;
                // 0xE9 with mask 0x2, bit 1 in bitOf's order, must stay 1 during concurrent
                // lookups, which is why loadUdb runs first.
                if (nls->classTest(nls, 0xE9, 0x2) != 1u) ++wrongClass[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    // One pointer per name across all threads; the changed counters also show that no thread saw a
    // name's pointer change over its 400 lookups.
    for (int k = 0; k < kNames; ++k) {
        ASSERT_NE(seen[0][k], nullptr) << names[k];
        for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t][k], seen[0][k]) << names[k];
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(changed[t], 0);
        EXPECT_EQ(wrongClass[t], 0);
    }
}

// The codeset in LANG is ignored, and C, C.UTF-8, POSIX, unset and unknown names fall back to
// en_US; each row makes a fresh extension so its default follows the LANG just set, and a second
// call returns the same locale.
TEST_F(VxnlsLocale, DefaultLocaleFromLang) {
    struct {
        const char* lang;  // null: unset
        const char* want;
    } cases[] = {
        {nullptr, "en_US"}, {"C", "en_US"}, {"C.UTF-8", "en_US"}, {"POSIX", "en_US"},
        {"de_DE.UTF-8", "de_DE"}, {"tr_TR", "tr_TR"}, {"xx_XX.UTF-8", "en_US"},
    };
    for (const auto& t : cases) {
        if (t.lang) setenv("LANG", t.lang, 1);
        else unsetenv("LANG");
        VXNLS_EXT_S* n = create();
        ASSERT_NE(n, nullptr);
        VXLocaleh d = n->defaultLocale(n);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(nameOf(d), t.want) << (t.lang ? t.lang : "(unset)");
        EXPECT_EQ(n->defaultLocale(n), d);
        destroy(n);
    }
}

// ------------------------------------------------------------- integers

enum Kind { I32, U32, I64, U64, IMAX, UMAX, IFAST, UFAST };

// s feeds the signed kinds and u the unsigned ones; w is the field width and p the minimum digit
// count, e.g. -42 with w 6 and p 4 gives " -0042"; the expected text shows the effect of each flag
// set in o.
struct IntCase {
    const char* locale;
    Kind kind;
    int64_t s;   // value of the signed kinds
    uint64_t u;  // value of the unsigned kinds
    int32_t w, p;
    VXFlags o;
    const char* want;
};

// Dispatches one case to the UTF-8 formatter of its kind; w is passed apart from the case so a
// caller may use another width; -1 comes back only for a kind outside the enum.
VXStatus formatU(VXLocaleh l, const IntCase& t, int32_t w, UTF8Str buf, UTF8ByteLength bufL, UTF8ByteLength* n) {
    switch (t.kind) {
        case I32: return l->intFormatU(l, static_cast<int32_t>(t.s), w, t.p, t.o, buf, bufL, n);
        case U32: return l->uintFormatU(l, static_cast<uint32_t>(t.u), w, t.p, t.o, buf, bufL, n);
        case I64: return l->longFormatU(l, t.s, w, t.p, t.o, buf, bufL, n);
        case U64: return l->ulongFormatU(l, t.u, w, t.p, t.o, buf, bufL, n);
        case IMAX: return l->intmaxFormatU(l, t.s, w, t.p, t.o, buf, bufL, n);
        case UMAX: return l->uintmaxFormatU(l, t.u, w, t.p, t.o, buf, bufL, n);
        case IFAST: return l->intfastFormatU(l, t.s, w, t.p, t.o, buf, bufL, n);
        case UFAST: return l->uintfastFormatU(l, t.u, w, t.p, t.o, buf, bufL, n);
    }
    return -1;
}

// Kernel-text forms exist for int, uint, long, ulong and intmax.
bool hasKernelForm(Kind k) { return k == I32 || k == U32 || k == I64 || k == U64 || k == IMAX; }

// Kernel-text counterpart; the fast kinds and the unsigned widest kind fall to default and give
// -1, so callers check hasKernelForm first.
VXStatus formatK(VXLocaleh l, const IntCase& t, int32_t w, VXChar* buf, VXStrSize bufL, VXStrSize* n) {
    switch (t.kind) {
        case I32: return l->intFormat(l, static_cast<int32_t>(t.s), w, t.p, t.o, buf, bufL, n);
        case U32: return l->uintFormat(l, static_cast<uint32_t>(t.u), w, t.p, t.o, buf, bufL, n);
        case I64: return l->longFormat(l, t.s, w, t.p, t.o, buf, bufL, n);
        case U64: return l->ulongFormat(l, t.u, w, t.p, t.o, buf, bufL, n);
        case IMAX: return l->intmaxFormat(l, t.s, w, t.p, t.o, buf, bufL, n);
        default: return -1;
    }
}

// Rows cover each type's extremes, width and minimum digits, values wider than w that are not cut,
// and no digit grouping in any locale, as de_DE and hi_IN show with 1234567.
const IntCase kIntCases[] = {
    {"en_US", I32, INT32_MIN, 0, 0, 1, 0x40000, "-2147483648"},
    {"en_US", I32, INT32_MIN, 0, 0, 1, 0, "-2147483648"},
    {"en_US", I32, INT32_MAX, 0, 0, 1, 0x40000, "2147483647"},
    {"en_US", U32, 0, 0xDEADBEEF, 0, 1, 0x40080, "DEADBEEF"},
    {"en_US", U32, 0, 0, 0, 1, 0x40080, "0"},
    {"en_US", U32, 0, 255, 0, 4, 0x80, "00FF"},
    {"en_US", I64, INT64_MIN, 0, 0, 1, 0, "-9223372036854775808"},
    {"en_US", U64, 0, UINT64_MAX, 0, 1, 0x40000, "18446744073709551615"},
    {"en_US", U64, 0, UINT64_MAX, 0, 1, 0, "18446744073709551615"},
    {"en_US", UMAX, 0, UINT64_MAX, 0, 1, 0x40000, "18446744073709551615"},
    {"en_US", IMAX, -1, 0, 0, 1, 0, "-1"},
    {"en_US", IFAST, INT64_MAX, 0, 0, 1, 0x40000, "9223372036854775807"},
    {"en_US", UFAST, 0, 1000, 0, 1, 0, "1000"},  // never grouped
    {"en_US", I32, 42, 0, 6, 1, 0, "    42"},
    {"en_US", I32, -42, 0, 6, 4, 0, " -0042"},
    {"en_US", I32, -42, 0, 6, 4, 0x40000, "-0042 "},  // left-justified
    {"en_US", I32, 42, 0, 6, 1, 0x10000, "   +42"},
    {"en_US", I32, 42, 0, 6, 1, 0x200000, "    42"},
    {"en_US", I32, -42, 0, 6, 1, 0x80000, "-00042"},
    {"en_US", I32, 12345, 0, 2, 1, 0x40000, "12345"},  // a narrow width does not cut
    {"en_US", I32, 0, 0, 0, 0, 0, "0"},
    {"en_US", I32, 999, 0, 0, 1, 0, "999"},
    {"de_DE", I32, 1234567, 0, 0, 1, 0, "1234567"},
    {"hi_IN", I64, 1234567, 0, 0, 1, 0, "1234567"},
};

TEST_F(VxnlsLocale, IntegerFormattingBothForms) {
    for (const IntCase& t : kIntCases) {
        VXLocaleh l = locale(t.locale);
        ASSERT_NE(l, nullptr);
        uint8_t buf[64];
        UTF8ByteLength n = 0;
        // Each row must give the same text in both forms, compared after U8 turns the kernel text
        // into UTF-8.
        ASSERT_EQ(formatU(l, t, t.w, buf, sizeof buf, &n), VX_OK) << t.want;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), t.want);
        if (!hasKernelForm(t.kind)) continue;
        VXChar kbuf[64];
        VXStrSize kn = 0;
        ASSERT_EQ(formatK(l, t, t.w, kbuf, 64, &kn), VX_OK) << t.want;
        EXPECT_EQ(U8(kbuf, static_cast<size_t>(kn)), t.want);
    }
}

TEST_F(VxnlsLocale, IntegerFormattingIntoTooSmallBuffers) {
    for (const IntCase& t : kIntCases) {
        VXLocaleh l = locale(t.locale);
        const std::string want = t.want;
        // Every expected string is ASCII, so chars equals want.size() here.
        const size_t chars = K(want).size();
        // UTF-8: one byte short writes nothing and reports nothing written
        std::unique_ptr<uint8_t[]> buf(new uint8_t[want.size()]);
        std::memset(buf.get(), '#', want.size());
        UTF8ByteLength n = 77;
        // One byte short gives VXSTS_BUFFER_FULL with n reset to 0 and, as the '#' fill checks, no
        // byte written; each want has at least one byte, so want.size() - 1 does not wrap.
        EXPECT_EQ(formatU(l, t, t.w, buf.get(), want.size() - 1, &n), VXSTS_BUFFER_FULL) << want;
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.get()), want.size()), std::string(want.size(), '#'));
        EXPECT_EQ(formatU(l, t, t.w, buf.get(), want.size(), &n), VX_OK);
        EXPECT_EQ(n, want.size());
        if (!hasKernelForm(t.kind)) continue;
        // kernel text: one character short answers the characters needed
        std::unique_ptr<VXChar[]> kbuf(new VXChar[chars]);
        VXStrSize kn = 0;
        // The kernel-text form answers differently: one character short gives
        // VXSTS_BUFFER_SMALL_NEED and sets kn to the characters needed.
        EXPECT_EQ(formatK(l, t, t.w, kbuf.get(), static_cast<VXStrSize>(chars) - 1, &kn), VXSTS_BUFFER_SMALL_NEED);
        EXPECT_EQ(kn, static_cast<VXStrSize>(chars));
        EXPECT_EQ(formatK(l, t, t.w, kbuf.get(), static_cast<VXStrSize>(chars), &kn), VX_OK);
    }
}

// usedChars counts characters, turned into bytes for the UTF-8 parsers; status is what the parser
// must return, and s or u the value on success.
struct ParseCase {
    Kind kind;
    const char* text;
    VXFlags o;
    VXStatus status;
    int64_t s;
    uint64_t u;
    size_t usedChars;
};

// A parse stops at the first character it cannot use and still succeeds ("12a" gives 12 from 2
// characters); overflow gives VXSTS_OUT_OF_RANGE yet still counts the digits read; with o 1 hex is
// read with an optional 0x, and "0x" alone reads 0 from 1 character; with 0x2000 blanks and tabs
// are accepted on both sides and counted; "-0" is valid for U32 while "-1" is out of range.
const ParseCase kParseCases[] = {
    {I32, "12a", 0, VX_OK, 12, 0, 2},
    {I32, "", 0, VXSTS_INVALID, 0, 0, 0},
    {I32, "abc", 0, VXSTS_INVALID, 0, 0, 0},
    {I32, "-", 0, VXSTS_INVALID, 0, 0, 0},
    {I32, "+7", 0, VX_OK, 7, 0, 2},
    {I32, "-2147483648", 0, VX_OK, INT32_MIN, 0, 11},
    {I32, "2147483648", 0, VXSTS_OUT_OF_RANGE, 0, 0, 10},
    {I32, "-2147483649", 0, VXSTS_OUT_OF_RANGE, 0, 0, 11},
    {U32, "4294967295", 0, VX_OK, 0, UINT32_MAX, 10},
    {U32, "4294967296", 0, VXSTS_OUT_OF_RANGE, 0, 0, 10},
    {U32, "-1", 0, VXSTS_OUT_OF_RANGE, 0, 0, 2},
    {U32, "-0", 0, VX_OK, 0, 0, 2},
    {I64, "-9223372036854775808", 0, VX_OK, INT64_MIN, 0, 20},
    {I64, "9223372036854775808", 0, VXSTS_OUT_OF_RANGE, 0, 0, 19},
    {U64, "18446744073709551615", 0, VX_OK, 0, UINT64_MAX, 20},
    {U64, "18446744073709551616", 0, VXSTS_OUT_OF_RANGE, 0, 0, 20},
    {U64, "99999999999999999999999", 0, VXSTS_OUT_OF_RANGE, 0, 0, 23},
    {IMAX, "-1", 0, VX_OK, -1, 0, 2},
    {U32, "ff", 1, VX_OK, 0, 255, 2},
    {U32, "0xFF", 1, VX_OK, 0, 255, 4},
    {U32, "0x", 1, VX_OK, 0, 0, 1},
    {U32, "fg", 1, VX_OK, 0, 15, 1},
    {U32, "ff", 0, VXSTS_INVALID, 0, 0, 0},
    {U32, "FFFFFFFF", 1, VX_OK, 0, UINT32_MAX, 8},
    {U32, "100000000", 1, VXSTS_OUT_OF_RANGE, 0, 0, 9},
    {I32, " 12 ", 0x2000, VX_OK, 12, 0, 4},
    {I32, "\t7\t", 0x2000, VX_OK, 7, 0, 3},
    {I32, " 12", 0, VXSTS_INVALID, 0, 0, 0},
    {I32, "   ", 0x2000, VXSTS_INVALID, 0, 0, 0},
    {I32, "1,234", 0, VX_OK, 1, 0, 1},
    {I32, "\u221242", 0, VX_OK, -42, 0, 3},  // minus sign
};

template <class V>
void checkParse(const ParseCase& t, VXStatus s, V v, size_t used, size_t usedUnits) {
    EXPECT_EQ(s, t.status) << t.text;
    // On success the value is checked against s or u by the signedness of V.
    if (t.status == VX_OK) {
        if (std::numeric_limits<V>::is_signed) EXPECT_EQ(static_cast<int64_t>(v), t.s) << t.text;
        else EXPECT_EQ(static_cast<uint64_t>(v), t.u) << t.text;
    } else {
        // A failure must leave the output at the 99 parseCheck preset, so a failing parse writes
        // only the used count.
        EXPECT_EQ(v, static_cast<V>(99)) << "value written on failure: " << t.text;
    }
    // used is checked on failure too, e.g. "2147483648" must report 10 though it is out of range.
    EXPECT_EQ(used, usedUnits) << t.text;
}

// Units used for a case: bytes of the first usedChars characters.
size_t usedBytes(const ParseCase& t) { return U8(K(t.text).data(), t.usedChars).size(); }

// Calls fn(&value, &used) with both preset, then checks the case.
template <class V, class Used, class Fn>
void parseCheck(const ParseCase& t, size_t wantUsed, Fn fn) {
    // Presets that match no expected result, so an unwritten value or count shows up.
    V v = 99;
    Used used = 55;
    const VXStatus st = fn(&v, &used);
    checkParse(t, st, v, static_cast<size_t>(used), wantUsed);
}

TEST_F(VxnlsLocale, IntegerParsingUtf8) {
    VXLocaleh l = locale("en_US");
    for (const ParseCase& t : kParseCases) {
        const std::string s = t.text;
        // Bytes of the used characters: the U+2212 row uses 3 characters, and U+2212 takes 3 bytes
        // in UTF-8, so 5 bytes.
        const size_t n = usedBytes(t);
        using UL = UTF8ByteLength;
        switch (t.kind) {
            case I32:
                parseCheck<int32_t, UL>(t, n,
                    [&](auto* v, auto* u) { return l->bufToIntU(l, B(s), s.size(), t.o, v, u); });
                break;
            case U32:
                parseCheck<uint32_t, UL>(t, n,
                    [&](auto* v, auto* u) { return l->bufToUIntU(l, B(s), s.size(), t.o, v, u); });
                break;
            case I64:
                parseCheck<int64_t, UL>(t, n,
                    [&](auto* v, auto* u) { return l->bufToLongU(l, B(s), s.size(), t.o, v, u); });
                break;
            case U64:
                parseCheck<uint64_t, UL>(t, n,
                    [&](auto* v, auto* u) { return l->bufToULongU(l, B(s), s.size(), t.o, v, u); });
                break;
            case IMAX:
                parseCheck<intmax_t, UL>(t, n,
                    [&](auto* v, auto* u) { return l->bufToIntmaxU(l, B(s), s.size(), t.o, v, u); });
                break;
            default: FAIL();
        }
    }
    // The fast and widest forms share the 64-bit rules.
    const std::string big = "18446744073709551615";
    uintmax_t um = 0;
    uint_fast64_t uf = 0;
    int_fast64_t sf = 0;
    UTF8ByteLength used = 0;
    EXPECT_EQ(l->bufToUintmaxU(l, B(big), big.size(), 0, &um, &used), VX_OK);
    EXPECT_EQ(um, UINT64_MAX);
    EXPECT_EQ(l->bufToUintfastU(l, B(big), big.size(), 0, &uf, &used), VX_OK);
    EXPECT_EQ(uf, UINT64_MAX);
    EXPECT_EQ(l->bufToIntfastU(l, B(big), big.size(), 0, &sf, &used), VXSTS_OUT_OF_RANGE);
}

TEST_F(VxnlsLocale, IntegerParsingKernelText) {
    VXLocaleh l = locale("en_US");
    for (const ParseCase& t : kParseCases) {
        const std::vector<VXChar> k = K(t.text);
        const VXChar* s = k.data();
        const VXStrSize sl = static_cast<VXStrSize>(k.size());
        // The kernel-text parsers count used in characters, so usedChars is the expected count as
        // it stands.
        const size_t n = t.usedChars;
        switch (t.kind) {
            case I32:
                parseCheck<int32_t, VXStrSize>(t, n,
                    [&](auto* v, auto* u) { return l->bufToInt(l, s, sl, t.o, v, u); });
                break;
            case U32:
                parseCheck<uint32_t, VXStrSize>(t, n,
                    [&](auto* v, auto* u) { return l->bufToUInt(l, s, sl, t.o, v, u); });
                break;
            case I64:
                parseCheck<int64_t, VXStrSize>(t, n,
                    [&](auto* v, auto* u) { return l->bufToLong(l, s, sl, t.o, v, u); });
                break;
            case U64:
                parseCheck<uint64_t, VXStrSize>(t, n,
                    [&](auto* v, auto* u) { return l->bufToULong(l, s, sl, t.o, v, u); });
                break;
            case IMAX:
                parseCheck<intmax_t, VXStrSize>(t, n,
                    [&](auto* v, auto* u) { return l->bufToIntmax(l, s, sl, t.o, v, u); });
                break;
            default: FAIL();
        }
    }
}

// -------------------------------------------------------------- doubles

std::string fmtU(VXLocaleh l, double v, int32_t w, int32_t p, VXFlags o) {
    // 2048 bytes holds the longest rows: 1e308 in fixed form is 309 digits and 0.5 at precision
    // 1200 is 1202 characters.
    uint8_t buf[2048];
    UTF8ByteLength n = 0;
    VXStatus s = l->doubleFormatUWithExOpts(l, v, w, p, o, buf, sizeof buf, &n, nullptr);
    EXPECT_EQ(s, VX_OK);
    return std::string(reinterpret_cast<char*>(buf), n);
}

std::string fmtK(VXLocaleh l, double v, int32_t w, int32_t p, VXFlags o) {
    std::vector<VXChar> buf(2048);
    VXStrSize n = 0;
    VXStatus s = l->doubleFormat(l, v, w, p, o, buf.data(), 2048, &n);
    EXPECT_EQ(s, VX_OK);
    return U8(buf.data(), static_cast<size_t>(n));
}

// Reference text from C printf for rows too long to write out; fmt must take an int precision
// followed by a double.
std::string printfText(const char* fmt, int p, double v) {
    char buf[2048];
    std::snprintf(buf, sizeof buf, fmt, p, v);
    return buf;
}

TEST_F(VxnlsLocale, DoubleFormattingBothForms) {
    // The rows show the modes: 0x800 gives the shortest text, with no padding even at width 32; 2
    // gives fixed form with p decimals; 0 and 1 give the general form with p significant digits
    // ("3.14" for p 3); 0x10 and 0x20 give lower- and upper-case exponents; de_DE uses a comma and
    // no grouping.
    struct {
        const char* locale;
        double v;
        int32_t w, p;
        VXFlags o;
        std::string want;
    } cases[] = {
        {"en_US", 0.1, 32, 0, 0x800, "0.1"},  // shortest: no padding
        {"en_US", -0.0, 0, 0, 0x800, "-0"},
        {"en_US", 1e308, 32, 0, 0x800, "1e+308"},
        {"en_US", 5e-324, 32, 0, 0x800, "5e-324"},
        {"en_US", DBL_MAX, 32, 0, 0x800, "1.7976931348623157e+308"},
        {"en_US", 100, 32, 0, 0x800, "100"},
        {"en_US", 1e16, 32, 0, 0x800, "10000000000000000"},
        {"en_US", 1e17, 32, 0, 0x800, "1e+17"},
        {"en_US", 0.00001, 32, 0, 0x800, "0.00001"},
        {"en_US", 0.000001, 32, 0, 0x800, "1e-06"},
        {"en_US", -123.456, 32, 0, 0x800, "-123.456"},
        {"en_US", NAN, 32, 0, 0x800, "NaN"},
        {"en_US", INFINITY, 0, 0, 0x800, "Inf"},
        {"en_US", -INFINITY, 0, 0, 2, "-Inf"},
        {"en_US", 1.5, 0, 2, 2, "1.50"},
        {"en_US", -0.0, 0, 1, 2, "-0.0"},
        {"en_US", 1.005, 0, 2, 2, "1.00"},  // 1.005 is a little below
        {"en_US", 3.14159, 8, 2, 2, "    3.14"},
        {"en_US", NAN, 5, 2, 2, "  NaN"},
        {"en_US", 1e308, 0, 0, 2, printfText("%.*f", 0, 1e308)},
        {"en_US", 0.5, 0, 1200, 2, printfText("%.*f", 1200, 0.5)},
        {"en_US", 3.14159, 0, 3, 0, "3.14"},
        {"en_US", 3.14159, 0, 3, 1, "3.14"},
        {"en_US", 12345.678, 0, 2, 2 | 0x10, "1.23e+04"},
        {"en_US", 12345.678, 0, 2, 2 | 0x20, "1.23E+04"},
        {"en_US", 1234567, 0, 3, 0x400, "1.23E+06"},
        {"en_US", 2.5, 6, 1, 2 | 0x10000, "  +2.5"},
        {"en_US", 2.5, 6, 1, 2 | 0x200000, "   2.5"},
        {"en_US", -2.5, 7, 1, 2 | 0x80000, "-0002.5"},
        {"en_US", 2.5, 6, 1, 2 | 0x40000, "2.5   "},
        {"en_US", 1234567, 0, 3, 0, "1.23e+06"},
        // "#" of the general form (0x500001, upper case 0x500401): the zeros
        // and the point stay, also when rounding carries into the other form
        {"en_US", 999999.5, 0, 6, 0x500001, "1.00000e+06"},
        {"en_US", 999999.4, 0, 6, 0x500001, "999999."},
        {"en_US", 99.99, 0, 3, 0x500001, "100."},
        {"en_US", 0.0000999999999, 0, 3, 0x500001, "0.000100"},
        {"en_US", 0.00000999999, 0, 3, 0x500001, "1.00e-05"},
        {"en_US", 0.0, 0, 6, 0x500001, "0.00000"},
        {"en_US", 2, 0, 0, 0x500001, "2."},
        {"en_US", 9.5, 0, 1, 0x500401, "1.E+01"},
        {"en_US", -123456789, 12, 4, 0x500401, "  -1.235E+08"},
        {"de_DE", 1.5, 0, 2, 2, "1,50"},
        {"de_DE", 1234.5, 0, 0, 0x800, "1234,5"},
    };
    for (const auto& t : cases) {
        VXLocaleh l = locale(t.locale);
        // Both forms must produce identical text for each row.
        EXPECT_EQ(fmtU(l, t.v, t.w, t.p, t.o), t.want) << t.v << " p " << t.p << " o " << t.o;
        EXPECT_EQ(fmtK(l, t.v, t.w, t.p, t.o), t.want) << t.v << " p " << t.p << " o " << t.o;
    }
}

TEST_F(VxnlsLocale, DoubleFormattingIntoTooSmallBuffers) {
    VXLocaleh l = locale("en_US");
    uint8_t buf[4];
    UTF8ByteLength n = 9;
    // "-123.456" needs 8 bytes; with 4 the UTF-8 form returns VXSTS_BUFFER_FULL and resets n to 0.
    EXPECT_EQ(l->doubleFormatUWithExOpts(l, -123.456, 0, 0, 0x800, buf, sizeof buf, &n, nullptr), VXSTS_BUFFER_FULL);
    EXPECT_EQ(n, 0u);
    VXChar kbuf[4];
    VXStrSize kn = 0;
    // At width 40 the padded text is 40 characters, so the kernel form reports 40 as its need.
    EXPECT_EQ(l->doubleFormat(l, 3.5, 40, 6, 1, kbuf, 4, &kn), VXSTS_BUFFER_SMALL_NEED);
    EXPECT_EQ(kn, 40);
}

// Shortest text at width 32 reads back to the same double in both forms.
void expectRoundTrip(VXLocaleh l, double v) {
    const std::string u = fmtU(l, v, 32, 0, 0x800);
    double back = 0;
    UTF8ByteLength used = 0;
    ASSERT_EQ(l->bufToDoubleU(l, B(u), u.size(), &back, &used, 0), VX_OK) << u;
    EXPECT_EQ(used, u.size()) << u;
    const std::vector<VXChar> k = K(fmtK(l, v, 32, 0, 0x800));
    double kback = 0;
    VXStrSize kused = 0;
    ASSERT_EQ(l->bufToDouble(l, k.data(), static_cast<VXStrSize>(k.size()), &kback, &kused), VX_OK) << u;
    EXPECT_EQ(kused, static_cast<VXStrSize>(k.size()));
    // For NaN only NaN-ness is compared, not sign or payload.
    if (std::isnan(v)) {
        EXPECT_TRUE(std::isnan(back) && std::isnan(kback)) << u;
    } else {
        // memcmp compares bit patterns, so -0.0 must not come back as 0.0, which == would allow.
        EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << u;
        EXPECT_EQ(std::memcmp(&kback, &v, sizeof v), 0) << u;
    }
}

TEST_F(VxnlsLocale, ShortestDoublesReadBackExactly) {
    for (const char* name : {"en_US", "de_DE"}) {
        VXLocaleh l = locale(name);
        // Edge values: zeros of both signs, the smallest subnormal, DBL_MIN and DBL_MAX, values
        // above 2^53 where not every integer is exact, NaN and both infinities.
        for (double v : {0.1, 1.0 / 3, -0.0, 0.0, 1e308, -1e308, 5e-324, DBL_MIN, DBL_MAX, 123456789012345680.0,
                         9007199254740993.0, -1e-7, 1e16, 1e-5, double(NAN), double(INFINITY), -double(INFINITY)})
            expectRoundTrip(l, v);
        // A fixed seed keeps the 5000 random bit patterns the same on each run; raw bits reach
        // subnormals, NaNs and infinities as well as normal values.
        std::mt19937_64 rng(42);
        for (int i = 0; i < 5000; ++i) {
            uint64_t bits = rng();
            double v;
            std::memcpy(&v, &bits, sizeof v);
            expectRoundTrip(l, v);
        }
    }
}

TEST_F(VxnlsLocale, DoubleParsing) {
    // "1e" and "1e5x" stop where the exponent has no digits or ends; out-of-range rows, including
    // the underflow of 1e-400, still report the characters read; in de_DE "." is not the decimal
    // mark, so "1.5" reads 1 from 1 character.
    struct {
        const char* locale;
        const char* text;
        VXFlags o;
        VXStatus status;
        double v;
        size_t usedChars;
    } cases[] = {
        {"en_US", "12a", 0, VX_OK, 12, 2},
        {"en_US", "1e", 0, VX_OK, 1, 1},
        {"en_US", "1e5x", 0, VX_OK, 1e5, 3},
        {"en_US", "2.5E-3", 0, VX_OK, 2.5e-3, 6},
        {"en_US", ".5", 0, VX_OK, 0.5, 2},
        {"en_US", "5.", 0, VX_OK, 5, 2},
        {"en_US", ".", 0, VXSTS_INVALID, 0, 0},
        {"en_US", "", 0, VXSTS_INVALID, 0, 0},
        {"en_US", "e5", 0, VXSTS_INVALID, 0, 0},
        {"en_US", "-0", 0, VX_OK, -0.0, 2},
        {"en_US", "1e400", 0, VXSTS_OUT_OF_RANGE, 0, 5},
        {"en_US", "-1e400", 0, VXSTS_OUT_OF_RANGE, 0, 6},
        {"en_US", "1e-400", 0, VXSTS_OUT_OF_RANGE, 0, 6},
        {"en_US", "1.7976931348623157e308", 0, VX_OK, DBL_MAX, 22},
        {"en_US", "-Infinity", 0, VX_OK, -INFINITY, 9},
        {"en_US", "inf", 0, VX_OK, INFINITY, 3},
        {"en_US", "NaN", 0, VX_OK, NAN, 3},
        {"en_US", " 2.5 ", 0x2000, VX_OK, 2.5, 5},
        {"en_US", " 2.5", 0, VXSTS_INVALID, 0, 0},
        {"de_DE", "1,5", 0, VX_OK, 1.5, 3},
        {"de_DE", "1.5", 0, VX_OK, 1, 1},
    };
    for (const auto& t : cases) {
        VXLocaleh l = locale(t.locale);
        const std::string s = t.text;
        double v = 99;
        UTF8ByteLength used = 55;
        EXPECT_EQ(l->bufToDoubleU(l, B(s), s.size(), &v, &used, t.o), t.status) << t.text;
        // used is compared with usedChars as it stands because every text here is ASCII, where
        // bytes and characters agree.
        EXPECT_EQ(used, t.usedChars) << t.text;
        double kv = 99;
        VXStrSize kused = 55;
        if (t.o == 0) {  // the kernel-text form takes no options
            const std::vector<VXChar> k = K(s);
            EXPECT_EQ(l->bufToDouble(l, k.data(), static_cast<VXStrSize>(k.size()), &kv, &kused), t.status) << t.text;
            EXPECT_EQ(kused, static_cast<VXStrSize>(t.usedChars)) << t.text;
        } else {
            // Rows with options skip the kernel-text form; copying v lets the shared checks below
            // pass for them.
            kv = v;
        }
        if (t.status != VX_OK) {
            // A failed parse leaves both values at their preset 99.
            EXPECT_EQ(v, 99) << t.text;
            EXPECT_EQ(kv, 99) << t.text;
        } else if (std::isnan(t.v)) {
            EXPECT_TRUE(std::isnan(v) && std::isnan(kv)) << t.text;
        } else {
            EXPECT_EQ(v, t.v) << t.text;
            // signbit catches "-0" read as +0, which == would accept.
            EXPECT_EQ(std::signbit(v), std::signbit(t.v)) << t.text;
            EXPECT_EQ(kv, t.v) << t.text;
            EXPECT_EQ(std::signbit(kv), std::signbit(t.v)) << t.text;
        }
    }
}

// ------------------------------------------------------ dates and times

TEST_F(VxnlsLocale, DateAndTimeFormatting) {
    VXLocaleh l = locale("en_US");
    // dateFormatU takes month, day, year; valid dates follow the Gregorian leap rule (2024 yes,
    // 2023 and 1900 no) within years 1 to 9999, and on failure n is set to 0 so the empty want
    // compares.
    struct {
        unsigned y, m, d;
        VXStatus status;
        const char* want;
    } dates[] = {
        {2024, 2, 29, VX_OK, "2024-02-29"}, {2023, 2, 29, VXSTS_OUT_OF_RANGE, ""}, {1, 1, 1, VX_OK, "0001-01-01"},
        {9999, 12, 31, VX_OK, "9999-12-31"}, {2024, 13, 1, VXSTS_OUT_OF_RANGE, ""}, {0, 1, 1, VXSTS_OUT_OF_RANGE, ""},
        {2024, 4, 31, VXSTS_OUT_OF_RANGE, ""}, {1900, 2, 29, VXSTS_OUT_OF_RANGE, ""},
    };
    for (const auto& t : dates) {
        uint8_t buf[16];
        UTF8ByteLength n = 9;
        EXPECT_EQ(l->dateFormatU(l, t.m, t.d, t.y, 0, buf, sizeof buf, &n), t.status) << t.y << "-" << t.m << "-" << t.d;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), t.want);
    }
    // Seconds from 1970-01-01T00:00:00, with a fraction shown when present; e.g. 951782400 is
    // 11016 days of 86400 s, which lands on 2000-02-29. 253402300799 is the last second of 9999,
    // one more is out of range, and NaN is invalid.
    struct {
        double v;
        VXStatus status;
        const char* want;
    } datetimes[] = {
        {0, VX_OK, "1970-01-01T00:00:00"},
        {-1, VX_OK, "1969-12-31T23:59:59"},
        {1.5, VX_OK, "1970-01-01T00:00:01.5"},
        {951782400, VX_OK, "2000-02-29T00:00:00"},
        {-62135596800.0, VX_OK, "0001-01-01T00:00:00"},
        {253402300799.0, VX_OK, "9999-12-31T23:59:59"},
        {253402300800.0, VXSTS_OUT_OF_RANGE, ""},
        {1e20, VXSTS_OUT_OF_RANGE, ""},
        {NAN, VXSTS_INVALID, ""},
    };
    for (const auto& t : datetimes) {
        uint8_t buf[40];
        UTF8ByteLength n = 9;
        EXPECT_EQ(l->datetimeFormatU(l, t.v, 0, buf, sizeof buf, &n), t.status) << t.v;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), t.want);
    }
    // Time of day in seconds, from 0 to below 86400; 3661.25 is 1 h, 1 min and 1.25 s.
    struct {
        double v;
        VXStatus status;
        const char* want;
    } times[] = {
        {0, VX_OK, "00:00:00"}, {3661.25, VX_OK, "01:01:01.25"}, {86399, VX_OK, "23:59:59"},
        {86400, VXSTS_OUT_OF_RANGE, ""}, {-1, VXSTS_OUT_OF_RANGE, ""},
    };
    for (const auto& t : times) {
        uint8_t buf[24];
        UTF8ByteLength n = 9;
        EXPECT_EQ(l->timeFormatU(l, t.v, 0, buf, sizeof buf, &n), t.status) << t.v;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), t.want);
    }
    uint8_t small[9];
    UTF8ByteLength n = 9;
    // "2024-02-29" needs 10 bytes, one more than small holds.
    EXPECT_EQ(l->dateFormatU(l, 2, 29, 2024, 0, small, sizeof small, &n), VXSTS_BUFFER_FULL);
    EXPECT_EQ(n, 0u);
}

TEST_F(VxnlsLocale, DateAndTimeParsing) {
    VXLocaleh l = locale("en_US");
    // Dates need a two-digit month and day; trailing text stops the parse after 10 characters;
    // with 0x2000 surrounding blanks are accepted and counted, giving 12. On failure used is 0 and
    // m, d, y keep their preset 0.
    struct {
        const char* text;
        VXFlags o;
        VXStatus status;
        unsigned y, m, d;
        size_t used;
    } dates[] = {
        {"2024-02-29", 0, VX_OK, 2024, 2, 29, 10}, {"2023-02-29", 0, VXSTS_OUT_OF_RANGE, 0, 0, 0, 0},
        {"2024-2-29", 0, VXSTS_INVALID, 0, 0, 0, 0}, {" 2024-02-29 ", 0x2000, VX_OK, 2024, 2, 29, 12},
        {"2024-02-29x", 0, VX_OK, 2024, 2, 29, 10},
    };
    for (const auto& t : dates) {
        const std::string s = t.text;
        uint32_t m = 0, d = 0, y = 0;
        UTF8ByteLength used = 99;
        EXPECT_EQ(l->bufToDateU(l, B(s), s.size(), t.o, &m, &d, &y, &used), t.status) << t.text;
        EXPECT_EQ(used, t.used) << t.text;
        EXPECT_EQ(y, t.y);
        EXPECT_EQ(m, t.m);
        EXPECT_EQ(d, t.d);
    }
    // A datetime takes a space instead of T, no seconds, or no time at all (midnight); "T"
    // followed by a non-digit stops before the T at 10; 951782400 + 43200 is noon that day. A time
    // needs a two-digit hour, and minute 60 or hour 24 is out of range.
    struct {
        bool datetime;
        const char* text;
        VXStatus status;
        double v;
        size_t used;
    } values[] = {
        {true, "1969-12-31T23:59:59", VX_OK, -1, 19},
        {true, "2000-02-29 12:00", VX_OK, 951782400 + 43200, 16},
        {true, "2000-02-29", VX_OK, 951782400, 10},
        {true, "2000-02-29Tx", VX_OK, 951782400, 10},
        {true, "1970-01-01T00:00:01.5", VX_OK, 1.5, 21},
        {true, "2000-02-29T24:00", VXSTS_OUT_OF_RANGE, 0, 0},
        {false, "01:01:01.25", VX_OK, 3661.25, 11},
        {false, "23:59", VX_OK, 86340, 5},
        {false, "1:01", VXSTS_INVALID, 0, 0},
        {false, "23:60", VXSTS_OUT_OF_RANGE, 0, 0},
    };
    for (const auto& t : values) {
        const std::string s = t.text;
        double v = 0;
        UTF8ByteLength used = 99;
        VXStatus st = t.datetime ? l->bufToDatetimeU(l, B(s), s.size(), 0, &v, &used)
                                 : l->bufToTimeU(l, B(s), s.size(), 0, &v, &used);
        EXPECT_EQ(st, t.status) << t.text;
        EXPECT_EQ(used, t.used) << t.text;
        EXPECT_EQ(v, t.v) << t.text;
    }
}

}  // namespace
}  // namespace nlstest
