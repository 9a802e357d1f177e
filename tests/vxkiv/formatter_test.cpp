// The formatter: creation and its failures, format names parsed into a
// name, width and decimals, the format language of the stand-in format
// extension, texts, the session encoding around every call, and a format
// extension reached through a wrapper (a fake one shows what a record is
// given and that the client takes no more than the buffer holds).
#include <math.h>
#include <string.h>

#include <functional>
#include <string>

#include "kiv_values_fixture.h"

using namespace kivtest;

namespace {

// The name of the session option that the two helpers below read and write, as VXChar units with
// no terminator. The 21 passed with it is its length, so the array and that count must change
// together.
const VXChar kSession[] = {'V', 'X', 'N', 'L', 'S', '.', 'L', 'Y', 'R', '_', 'S',
                           'E', 'S', 'S', 'I', 'O', 'N', '_', 'C', 'E', 'I'};

// Reads the option as a 64-bit integer. v starts at -1, so a failed read shows up as -1 in the
// caller's comparison. EXPECT_EQ records the failure without stopping the test.
int64_t sessionEncoding(VXHndlp h) {
    int64_t v = -1;
    VXMemSize l = sizeof v;
    EXPECT_EQ(h->nameGet(h, kSession, 21, VXNameQorLong, &v, &l), VX_OK);
    return v;
}

// ASSERT_EQ inside a void helper returns only from the helper. A failed set therefore ends this
// call, but the test body goes on.
void setSessionEncoding(VXHndlp h, int64_t v) {
    ASSERT_EQ(h->nameSet(h, kSession, 21, 0, VXNameQorLong, &v, sizeof v, nullptr, 0), VX_OK);
}

// Every test gets a formatter created with no options, on top of the Kiv environment. The
// formatter is destroyed before Kiv tears down, because it was built on the kernel handle.
class KivFormatter : public Kiv {
protected:
    KIVFormatter* f = nullptr;

    void SetUp() override {
        Kiv::SetUp();
        f = kivFormatterCreate(nullptr);
        ASSERT_NE(f, nullptr);
    }
    void TearDown() override {
        kivFormatterDestroy(f);
        Kiv::TearDown();
    }
    // The text of a result, released as the binding releases it.
    std::string take(char* r) {
        // A null result becomes the text "(null)". This way a failed call shows up as a mismatch
        // in EXPECT_EQ, instead of building a std::string from a null pointer.
        if (!r) return "(null)";
        // The text is copied before it is released, because vxmGenericRlse hands the memory back.
        std::string s(r);
        h->vxmGenericRlse(r);
        return s;
    }
};

TEST_F(KivFormatter, CreateAndDestroy) {
    EXPECT_STREQ(kivFormatterGetTypeName(f), "formatter");
    EXPECT_STREQ(f->hdr.pool->hdr.name, "KIVFormatter pool");
    EXPECT_STREQ(f->hdr.jnl->hdr.name, "KIVFormatter");
    EXPECT_STREQ(reinterpret_cast<VXIO_VELMStd_S*>(f->hdr.io)->pool->hdr.name, "KIVFormatter IO");
    EXPECT_NE(f->hdr.error, nullptr);
    ASSERT_NE(f->fmtx, nullptr);
    ASSERT_NE(f->strx, nullptr);
    EXPECT_NE(vxefmt_table(f->fmtx)->createFormat, nullptr);
    // The count of live extensions is taken before a second formatter is made. Equality at the end
    // shows that destroying the second formatter dropped its reference and left the shared
    // extension alive.
    long exts = standin().live(VXSI_EXTENSION);
    KIVError* e = kivErrorCreate(nullptr);
    KIVFormatter* g = kivFormatterCreateWithError("locale=fr_FR", e);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->fmtx, f->fmtx) << "one extension object, a reference each";
    // A formatter given the caller's error record keeps no error record of its own. The fixture's
    // formatter, created with nullptr, has one, as checked above.
    EXPECT_EQ(g->hdr.error, nullptr);
    EXPECT_STREQ(kivFormatterGetSOptions(g), "locale=fr_FR");
    kivFormatterDestroy(g);
    kivErrorDestroy(e);
    EXPECT_EQ(standin().live(VXSI_EXTENSION), exts);
    // Destroying null must be a no-op. The next line checks that nothing at all was written to the
    // captured streams.
    kivFormatterDestroy(nullptr);
    EXPECT_TRUE(streams.lines.empty());
}

TEST_F(KivFormatter, CreationFailuresReleaseWhatWasBuilt) {
    // The fixture's formatter is destroyed first so that it does not disturb the live counts. It
    // is recreated at the end so that TearDown has one to destroy.
    kivFormatterDestroy(f);
    f = nullptr;
    KIVError* e = kivErrorCreate(nullptr);
    std::vector<long> live;
    // Snapshot of live objects of every kind. After each failed creation, every kind must return
    // to exactly these counts.
    for (int k = 0; k < VXSI_KIND_COUNT; ++k) live.push_back(standin().live(k));
    const struct {
        const char* step;
        std::function<void()> arm;
        const char* stderrText;
        const char* message;
    } cases[] = {
        {"device", [] { standin().fail_nth(VXSI_POOL, 1); }, "Could not create IO device\n", ""},
        {"journal", [] { standin().fail_nth(VXSI_JOURNAL, 1); }, "Could not create journal\n", ""},
        {"pool", [] { standin().fail_nth(VXSI_POOL, 2); }, "", "The kernel pool for KIVFormatter could not be created."},
        {"record", [] { standin().fail_nth(VXSI_BLOCK, 2); }, "", "Memory for KIVFormatter could not be allocated."},
        {"option copy", [] { standin().fail_nth(VXSI_BLOCK, 3); }, "",
         "Memory for KIVFormatter could not be allocated."},
        {"format extension", [] { standin().refuse_extension("vxefmt"); }, "",
         "The extension vxefmt could not be loaded."},
        {"string extension", [] { standin().refuse_extension("vxstring"); }, "",
         "The extension vxString could not be loaded."},
    };
    // Each step arms one failure, creates, and resets the harness before checking. The table shows
    // the order of allocations: the IO device uses the first pool and the kernel pool is the
    // second; the record and the option copy are the second and third blocks. Failures before the
    // journal exists go to standard error and leave e->message empty. Later failures are reported
    // in e->message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        c.arm();
        // got starts as a non-null value, so the null check proves that the call assigned null
        // rather than leaving got untouched.
        KIVFormatter* got = reinterpret_cast<KIVFormatter*>(1);
        std::string said = stderrOf([&] { got = kivFormatterCreateWithError("a=1", e); });
        standin().reset();
        EXPECT_EQ(got, nullptr);
        EXPECT_EQ(said, c.stderrText);
        EXPECT_STREQ(e->message, c.message);
        for (int k = 0; k < VXSI_KIND_COUNT; ++k) EXPECT_EQ(standin().live(k), live[size_t(k)]) << standin().kind_name(k);
    }
    kivErrorDestroy(e);
    // without a record of the caller's: its own says it, or standard error
    streams.clear();
    standin().refuse_extension("vxefmt");
    // With no record from the caller, the failure goes to the formatter's own error record, and
    // that record writes it to the captured error stream.
    EXPECT_EQ(kivFormatterCreate(nullptr), nullptr);
    standin().reset();
    EXPECT_NE(streams.err().find("The extension vxefmt could not be loaded.\n"), std::string::npos);
    standin().fail_nth(VXSI_POOL, 1);
    // When the IO device fails, no error record can be made either, so both messages go straight
    // to standard error.
    std::string said = stderrOf([&] { EXPECT_EQ(kivFormatterCreate(nullptr), nullptr); });
    standin().reset();
    EXPECT_EQ(said, "Could not create IO device\nCould not create KIVError.\n");
    f = kivFormatterCreate(nullptr);
}

TEST_F(KivFormatter, NumbersByFormatName) {
    // Above 2^53, a double cannot hold every integer. 2^53 + 1 rounds to 2^53, so both cases print
    // 9007199254740992, which shows that int64 values are formatted through a double.
    const int64_t twoTo53 = int64_t(1) << 53;
    const struct {
        const char* what;
        std::function<char*()> format;
        const char* text;
    } cases[] = {
        {"double by default BEST12.", [&] { return kivFormatterFormatDouble(f, 3.5, nullptr, 0); }, "3.5"},
        {"int32 by default BEST8.", [&] { return kivFormatterFormatInt32(f, 42, "", 0); }, "42"},
        {"int32 in 8 characters", [&] { return kivFormatterFormatInt32(f, 123456789, nullptr, 0); }, "1.2346E8"},
        {"int64 by default BEST8.", [&] { return kivFormatterFormatInt64(f, -1234567, nullptr, -5); }, "-1234567"},
        {"width digits win over the width", [&] { return kivFormatterFormatInt32(f, 123456789, "BEST8.", 20); },
         "1.2346E8"},
        {"the width without digits", [&] { return kivFormatterFormatInt32(f, 123456789, "BEST.", 20); }, "123456789"},
        {"F10.2", [&] { return kivFormatterFormatDouble(f, 3.14159, "F10.2", 0); }, "3.14"},
        {"digits only: F", [&] { return kivFormatterFormatDouble(f, 3.14159, "12.2", 0); }, "3.14"},
        {"a lone width: F", [&] { return kivFormatterFormatDouble(f, 2.6, "8", 0); }, "3"},
        {"F10 without a period", [&] { return kivFormatterFormatDouble(f, 3.7, "F10", 0); }, "4"},
        {"lower case", [&] { return kivFormatterFormatDouble(f, 1.5, "f8.3", 0); }, "1.500"},
        {"COMMA12.2", [&] { return kivFormatterFormatDouble(f, 1234567.891, "COMMA12.2", 0); }, "1,234,567.89"},
        {"too wide for F5.2", [&] { return kivFormatterFormatDouble(f, 123456, "F5.2", 0); }, "*****"},
        {"$. applied to a number", [&] { return kivFormatterFormatInt32(f, 42, "$.", 0); }, "42"},
        {"NaN", [&] { return kivFormatterFormatDouble(f, NAN, nullptr, 0); }, "."},
        {"infinity", [&] { return kivFormatterFormatDouble(f, -INFINITY, "F8.2", 0); }, "-I"},
        {"-0", [&] { return kivFormatterFormatDouble(f, -0.0, "F6.1", 0); }, "0.0"},
        {"rounded to -0", [&] { return kivFormatterFormatDouble(f, -0.001, "F6.1", 0); }, "0.0"},
        {"int32 min", [&] { return kivFormatterFormatInt32(f, INT32_MIN, "BEST12.", 0); }, "-2147483648"},
        {"2^53 + 1 as its double", [&] { return kivFormatterFormatInt64(f, twoTo53 + 1, "BEST20.", 0); },
         "9007199254740992"},
        {"2^53", [&] { return kivFormatterFormatInt64(f, twoTo53, "BEST20.", 0); }, "9007199254740992"},
        {"a small fraction", [&] { return kivFormatterFormatDouble(f, 1.0 / 3.0, "BEST12.", 0); }, "0.3333333333"},
        {"a large exponent", [&] { return kivFormatterFormatDouble(f, 1e300, nullptr, 0); }, "1E300"},
    };
    // The table shows these rules. A null or empty name means BEST12. for doubles and BEST8. for
    // integers, and a negative width changes nothing. Width digits in the name win over the width
    // argument, which fills in only a name without a width: "BEST." with 20 prints all nine
    // digits. A bare number, or F without a period, means F with no decimals, so 2.6 in "8" gives
    // "3". Leading blanks are removed: F10.2 yields "3.14". -0 prints without a sign.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every result is released through take so the pool stays balanced. An empty message
        // confirms that success clears f->hdr.message.
        EXPECT_EQ(take(c.format()), c.text);
        EXPECT_STREQ(f->hdr.message, "");
    }
}

TEST_F(KivFormatter, TextsAreTrimmedNotFormatted) {
    const struct {
        const char* text;
        const char* format;
        const char* expect;
    } cases[] = {
        {"abc   ", "$10.", "abc"},
        {"  x  ", nullptr, "  x"},
        {"", "$.", ""},
        {"\xc3\xa9t\xc3\xa9 ", "$2.", "\xc3\xa9t\xc3\xa9"},
        {"12.5", "F3.1", "12.5"},
        {"tab\t", "$.", "tab\t"},
    };
    // Texts are only trimmed at the end. Leading blanks stay ("  x  " gives "  x"). A width that
    // is too small does not cut the text ($2.). A numeric format returns the text unchanged. A tab
    // is not removed as a blank.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(take(kivFormatterFormatString(f, c.text, c.format, 0)), c.expect);
    }
    // the format is still prepared: an unknown one fails
    EXPECT_EQ(kivFormatterFormatString(f, "abc", "NOPE5.", 0), nullptr);
    EXPECT_STREQ(f->hdr.message, "The format NOPE5. could not be prepared.");
}

TEST_F(KivFormatter, Failures) {
    // A 40-character name. The case title says it is longer than the formatter's name buffer, yet
    // the message must still quote the whole name.
    const std::string longName(40, 'X');
    const struct {
        const char* what;
        std::function<char*()> format;
        std::string message;
    } cases[] = {
        {"unknown format", [&] { return kivFormatterFormatDouble(f, 1, "DOLLAR8.", 0); },
         "The format DOLLAR8. could not be prepared."},
        {"a name longer than the buffer", [&] { return kivFormatterFormatDouble(f, 1, longName.c_str(), 0); },
         "The format " + longName + " could not be prepared."},
        {"no text", [&] { return kivFormatterFormatString(f, nullptr, "$.", 0); }, "The value to format is missing."},
        {"no value", [&] { return kivFormatterFormatValue(f, nullptr, KIV_FORMAT_DOUBLE, nullptr, 0); },
         "The value to format is missing."},
        {"an unknown type code", [&] {
             double d = 1;
             return kivFormatterFormatValue(f, reinterpret_cast<const char*>(&d), 7, nullptr, 0);
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A stale message is planted first, so every case proves that the call overwrote it. The
        // type code 7 expects an empty message: that path clears the message but still returns
        // null.
        strcpy(f->hdr.message, "stale");
        EXPECT_EQ(c.format(), nullptr);
        EXPECT_EQ(std::string(f->hdr.message), c.message);
    }
    EXPECT_EQ(kivFormatterFormatDouble(nullptr, 1, nullptr, 0), nullptr);
    // a record the binding made empty: no extension, no journal
    KIVFormatter empty{};
    EXPECT_EQ(kivFormatterFormatDouble(&empty, 1, nullptr, 0), nullptr);
    EXPECT_EQ(kivFormatterFormatString(&empty, "a", nullptr, 0), nullptr);
    kivFormatterDestroy(&empty);
    EXPECT_EQ(empty.hdr.destroyed, 1);
    // results that cannot be allocated: null and a buffer failure (the
    // extension made its record of "$" before)
    take(kivFormatterFormatString(f, "warm", nullptr, 0));
    standin().fail_nth(VXSI_BLOCK, 1);
    EXPECT_EQ(kivFormatterFormatString(f, "abc", nullptr, 0), nullptr);
    standin().fail_nth(VXSI_BLOCK, 0);
    EXPECT_STREQ(f->hdr.message, "A buffer could not be allocated.");
}

TEST_F(KivFormatter, SessionEncodingRestoredOnEveryPath) {
    // The encoding is set to 62 before the calls. Each path, whether it succeeds or fails, must
    // leave it at 62. It is put back to U_UTF8_CE at the end.
    setSessionEncoding(h, 62);
    const struct {
        const char* what;
        std::function<char*()> format;
    } calls[] = {
        {"a number", [&] { return kivFormatterFormatDouble(f, 2.5, nullptr, 0); }},
        {"a text", [&] { return kivFormatterFormatString(f, "x ", nullptr, 0); }},
        {"an unknown format", [&] { return kivFormatterFormatDouble(f, 2.5, "NOPE.", 0); }},
        {"no value", [&] { return kivFormatterFormatString(f, nullptr, nullptr, 0); }},
        {"an unknown type", [&] { return kivFormatterFormatValue(f, "x", 9, nullptr, 0); }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.what);
        take(c.format());
        EXPECT_EQ(sessionEncoding(h), 62);
    }
    setSessionEncoding(h, U_UTF8_CE);
}

TEST_F(KivFormatter, ResultsLiveInThePoolUntilReleased) {
    // the extension keeps a record per format name from its first use
    take(kivFormatterFormatDouble(f, 1, nullptr, 0));
    take(kivFormatterFormatString(f, "a", nullptr, 0));
    long blocks = standin().live(VXSI_BLOCK);
    char* a = kivFormatterFormatDouble(f, 1.25, nullptr, 0);
    char* b = kivFormatterFormatString(f, "b", nullptr, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Two more live blocks means that only the two results remain. The string objects used along
    // the way were released.
    EXPECT_EQ(standin().live(VXSI_BLOCK), blocks + 2) << "the string objects went back";
    h->vxmGenericRlse(a);
    h->vxmGenericRlse(b);
    EXPECT_EQ(standin().live(VXSI_BLOCK), blocks);
}

// A format extension of the test's, reached through a wrapper.
struct FakeFormat {
    // The static fields hold what the last call received. The functions are plain function
    // pointers in the table and cannot capture state.
    static VXEFMT_EXTENSION_S table;
    static VXFmtStr_S record;
    static void* handle;
    static std::string name;
    static int64_t cei;
    static int32_t retw;
    static VXFmtPar_S seen;

    // Records the handle and the name, checks the option flags, and returns the same static record
    // for every name.
    static VXFmtStr_S* create(void* hd, const VXChar* n, VXStrSize nL, VXLocaleh, VXFlags opt, VXJnlh) {
        handle = hd;
        name = vxtest::S(n, size_t(nL));
        EXPECT_EQ(opt, 0x45u);
        return &record;
    }
    // Copies the parameters before writing, and reads the session encoding during the call. It
    // then fills all tow bytes with 'x' and reports retw as the length written.
    static VXStatus render(VXFmtStr_S* r, VXJnlh) {
        seen = r->FmtPar;
        cei = sessionEncoding(Exported_VXHandle);
        for (int32_t i = 0; i < r->FmtPar.tow; ++i) r->FmtPar.to[i] = 'x';
        r->FmtPar.retw = retw;
        return VXSTS_INVALID;  // not looked at
    }
};
VXEFMT_EXTENSION_S FakeFormat::table = {};
// The record's second member is the render function the client calls. The first member is zeroed.
VXFmtStr_S FakeFormat::record = {{}, &FakeFormat::render};
void* FakeFormat::handle = nullptr;
std::string FakeFormat::name;
int64_t FakeFormat::cei = 0;
int32_t FakeFormat::retw = 0;
VXFmtPar_S FakeFormat::seen = {};

TEST_F(KivFormatter, ThroughAWrapper) {
    // The real extension is saved and put back at the end, so TearDown releases what the formatter
    // owns.
    VX_EXT_S* own = f->fmtx;
    // the real extension behind a wrapper renders as it does directly
    VXEFMT_WRAPPER_S real = {{'V', 'X', 'F', 'M'}, vxefmt_table(own)};
    f->fmtx = reinterpret_cast<VX_EXT_S*>(&real);
    EXPECT_EQ(take(kivFormatterFormatDouble(f, 1234567.891, "COMMA12.2", 0)), "1,234,567.89");

    FakeFormat::table.createFormat = &FakeFormat::create;
    VXEFMT_WRAPPER_S fake = {{'V', 'X', 'F', 'M'}, &FakeFormat::table};
    f->fmtx = reinterpret_cast<VX_EXT_S*>(&fake);
    setSessionEncoding(h, 62);
    const struct {
        int32_t retw;
        size_t length;
    } cases[] = {{7, 7}, {1000, 100}, {-5, 0}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.retw);
        FakeFormat::retw = c.retw;
        EXPECT_EQ(take(kivFormatterFormatDouble(f, 2.5, "F10.2", 0)), std::string(c.length, 'x'));
        EXPECT_EQ(FakeFormat::handle, &fake) << "the wrapper is the handle";
        // "F10.2" reaches the extension as the name "F", with w 10 and d 2. fromw is 8, the byte
        // size of the double value.
        EXPECT_EQ(FakeFormat::name, "F");
        EXPECT_EQ(FakeFormat::seen.w, 10);
        EXPECT_EQ(FakeFormat::seen.d, 2);
        EXPECT_EQ(FakeFormat::seen.fromw, 8);
        EXPECT_EQ(FakeFormat::seen.tow, 100);
        EXPECT_EQ(FakeFormat::seen.flags, 0u);
        EXPECT_EQ(FakeFormat::cei, U_UTF8_CE) << "UTF-8 for the length of the call";
        EXPECT_EQ(sessionEncoding(h), 62);
    }
    FakeFormat::retw = 3;
    // "$." has no width, so the argument 7 becomes w, and d is 0.
    EXPECT_EQ(take(kivFormatterFormatInt32(f, 1, "$.", 7)), "xxx");
    EXPECT_EQ(FakeFormat::name, "$");
    EXPECT_EQ(FakeFormat::seen.w, 7);
    EXPECT_EQ(FakeFormat::seen.d, 0);
    setSessionEncoding(h, U_UTF8_CE);
    f->fmtx = own;
}

}  // namespace
