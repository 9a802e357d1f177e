// Status rendering and message formatting into UTF-8 buffers, and the
// status descriptions through the message extensions.
#include <string.h>

#include <string>

#include "kiv_fixture.h"
#include "vxext/vxedynmsg.h"

using namespace kivtest;

namespace {

// A row whose text is its one UTF-8 argument.
constexpr VXStatus kEcho = VXS(0x0fedcb02u);

// Fixture for kivzStatusToBuf. It registers a one-row catalogue so that kEcho renders its one
// UTF-8 argument, and it opens a recording journal for render to pass in. Kiv::SetUp runs first,
// and a fatal failure there skips the rest of the setup.
class KivStatus : public Kiv {
protected:
    // The recording IO handle filled in by recordingJournal. TearDown destroys it after the
    // journal that was made with it.
    VXIOh rec = nullptr;
    VXJnlh jnl = nullptr;

    void SetUp() override {
        Kiv::SetUp();
        if (HasFatalFailure()) return;
        // Both are static, so the rows and the catalogue stay valid for the rest of the run,
        // whatever msgRegister does with the pointer.
        static const VXMsgRow rows[] = {{0x0fedcb02u, "%Us"}};
        // The catalogue's fields are the version, a row count of 1, and the rows.
        static const VXMsgCatalogue cat = {VX_MSGCAT_VERSION, 1, rows};
        ASSERT_EQ(h->msgRegister(h, &cat), VX_OK);
        jnl = recordingJournal(&rec);
        ASSERT_NE(jnl, nullptr);
    }
    void TearDown() override {
        // The journal is destroyed before the IO handle it was made with, so it never outlives
        // that handle.
        if (jnl) VX_DESTROY(jnl);
        if (rec) VX_DESTROY(rec);
        Kiv::TearDown();
    }

    // One call's outcome. text is cut at the returned length, and retlen is that length as
    // returned, even when it does not fit the buffer.
    struct Rendered {
        VXStatus status;
        std::string text;
        size_t retlen;
        // This is the sentinel check: it is true only if the routine left the byte at the returned
        // length as '#', so it wrote no terminator there.
        bool untouchedAfter;  // the byte after the text
    };
    // Renders status into a buffer of buflen bytes plus one '#' sentinel byte. n starts at 12345,
    // so a call that never sets it cannot pass as a small length. For example, buflen 199 and n 52
    // give text buf[0..52) and check buf[52]. When n is above buflen, text is empty and the
    // sentinel check is false.
    template <class... A>
    Rendered render(size_t buflen, VXStatus status, A... args) {
        std::string buf(buflen + 1, '#');
        size_t n = 12345;
        VXStatus st = kivzStatusToBuf(jnl, status, &buf[0], buflen, &n, args...);
        return {st, buf.substr(0, n <= buflen ? n : 0), n, n <= buflen && buf[n] == '#'};
    }
};

TEST_F(KivStatus, RenderedIntoTheCallersBuffer) {
    std::string a300(300, 'a'), e150;
    // Each "\xc3\xa9" is one two-byte UTF-8 character, so 150 characters take 300 bytes.
    for (int i = 0; i < 150; ++i) e150 += "\xc3\xa9";  // 150 characters, 300 bytes
    const struct {
        const char* what;
        Rendered got;
        VXStatus status;
        std::string text;
    } cases[] = {
        {"with arguments", render(199, KIVSTS_NO_POOL, "KIVTable"), VX_OK,
         "The kernel pool for KIVTable could not be created."},
        {"a big buffer", render(3000, kEcho, a300.c_str()), VX_OK, a300},
        {"more characters than the buffer", render(199, kEcho, a300.c_str()), VXSTS_TEXT_TOO_LONG, ""},
        {"characters fit, bytes do not", render(199, kEcho, e150.c_str()), VXSTS_BUFFER_FULL, ""},
        {"exactly the buffer", render(300, kEcho, e150.c_str()), VX_OK, e150},
    };
    // The first case expands the KIVTable argument into the KIVSTS_NO_POOL text. a300 into 199
    // bytes fails on the character count. e150 has only 150 characters but needs 300 bytes, so it
    // fails on bytes instead. e150 into exactly 300 bytes fits.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.got.status, c.status);
        EXPECT_EQ(c.got.text, c.text);
        // Every failing case expects text "", so the returned length must be 0 after a failure.
        EXPECT_EQ(c.got.retlen, c.text.size());
        // The sentinel check runs only for successful texts under 300 bytes.
        if (c.status == VX_OK && c.text.size() < 300) {
            EXPECT_TRUE(c.got.untouchedAfter) << "the text is not terminated by the routine";
        }
    }
    // n starts at 7 so the test can see the routine reset it.
    size_t n = 7;
    char buf[16];
    // A null journal is refused with VXSTS_INVALID, and the length is set to 0.
    EXPECT_EQ(kivzStatusToBuf(nullptr, KIVSTS_MISSING, buf, sizeof buf, &n), VXSTS_INVALID);
    EXPECT_EQ(n, 0u);
}

// fail_nth(VXSI_BLOCK, 1) makes the first block allocation fail, and fail_nth(..., 0) disarms it.
// A 199-byte buffer still renders, so it needs no block. A 1024-byte buffer reports VXSTS_NOMEM
// with length 0.
TEST_F(KivStatus, SmallBuffersRenderOnTheStackLargeOnesInATemporaryPool) {
    standin().fail_nth(VXSI_BLOCK, 1);
    Rendered small = render(199, KIVSTS_MISSING);
    standin().fail_nth(VXSI_BLOCK, 0);
    EXPECT_EQ(small.status, VX_OK);
    EXPECT_EQ(small.text, "A required object is missing.");

    standin().fail_nth(VXSI_BLOCK, 1);
    Rendered large = render(1024, KIVSTS_MISSING);
    standin().fail_nth(VXSI_BLOCK, 0);
    EXPECT_EQ(large.status, VXSTS_NOMEM);
    EXPECT_EQ(large.retlen, 0u);
}

// Formats with kivzFormatBuff into a buffer of buflen bytes.
struct Formatted {
    VXStatus status;
    std::string text;
    size_t retlen;
    // This is true when the byte at the returned length is '\0' and lies inside the buffer.
    bool terminated;
};

// Formats with no journal. The format is written as a char32_t literal and passed as kernel
// characters. fmtL 0 is used for the whole format, while 4 cuts "%lldXYZ" to "%lld". A zero buflen
// passes a null buffer. As in render, the '#' fill and the 12345 seed expose an untouched byte or
// length.
template <class... A>
Formatted format(size_t buflen, const char32_t* fmt, VXStrSize fmtL, A... args) {
    std::string buf(buflen + 1, '#');
    size_t n = 12345;
    VXStatus st = kivzFormatBuff(nullptr, reinterpret_cast<const VXChar*>(fmt), fmtL, buflen ? &buf[0] : nullptr,
                                 buflen, &n, args...);
    // The terminator counts against buflen, so at most buflen - 1 text bytes come back. For
    // example, 100 bytes hold 99 'x' and '\0'.
    bool term = n < buflen && buf[n] == '\0';
    return {st, n < buflen ? buf.substr(0, n) : std::string(), n, term};
}

using KivFormat = Kiv;

TEST_F(KivFormat, FormatsIntoUtf8WithATerminator) {
    std::string x1500(1500, 'x'), e10;
    for (int i = 0; i < 10; ++i) e10 += "\xc3\xa9";
    const struct {
        const char* what;
        Formatted got;
        VXStatus status;
        std::string text;
    } cases[] = {
        {"INT64_MIN into 22 bytes", format(22, U"%lld", 0, INT64_MIN), VX_OK, "-9223372036854775808"},
        {"INT64_MIN into 20 bytes", format(20, U"%lld", 0, INT64_MIN), VXSTS_BUFFER_FULL, "-922337203685477580"},
        {"a format length cuts the format", format(22, U"%lldXYZ", 4, int64_t(42)), VX_OK, "42"},
        {"1500 characters into 2000 bytes", format(2000, U"%Us", 0, x1500.c_str()), VX_OK, x1500},
        // the formatter asks for more room: once more in a temporary pool
        {"1500 characters into 100 bytes", format(100, U"%Us", 0, x1500.c_str()), VXSTS_BUFFER_FULL,
         std::string(99, 'x')},
        {"cut on a character boundary", format(12, U"%Us", 0, e10.c_str()), VXSTS_BUFFER_FULL, e10.substr(0, 10)},
        {"one byte holds the terminator", format(1, U"%Us", 0, "abc"), VXSTS_BUFFER_FULL, ""},
    };
    // INT64_MIN prints as 20 characters. 22 bytes hold it and a terminator. 20 bytes hold only 19
    // of them, giving VXSTS_BUFFER_FULL with that prefix. For e10 (20 bytes) in 12 bytes, 11 are
    // free, but byte 11 would split a character, so 10 bytes come back.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.got.status, c.status);
        EXPECT_EQ(c.got.text, c.text);
        EXPECT_EQ(c.got.retlen, c.text.size());
        EXPECT_TRUE(c.got.terminated);
    }
    // A zero-length buffer cannot even hold the terminator, so the call is invalid and the length
    // is 0.
    Formatted none = format(0, U"%lld", 0, int64_t(1));
    EXPECT_EQ(none.status, VXSTS_INVALID);
    EXPECT_EQ(none.retlen, 0u);
}

// 1500 characters overflow 100 bytes, so the formatter needs more room. When the first block
// allocation fails, the call reports VXSTS_NOMEM and a length of 0 instead of a cut text.
TEST_F(KivFormat, NoRoomToGrowIsReported) {
    std::string x1500(1500, 'x');
    standin().fail_nth(VXSI_BLOCK, 1);
    Formatted f = format(100, U"%Us", 0, x1500.c_str());
    standin().fail_nth(VXSI_BLOCK, 0);
    EXPECT_EQ(f.status, VXSTS_NOMEM);
    EXPECT_EQ(f.retlen, 0u);
}

// ------------------------------------------------------------ descriptions

// The locale's message extension: texts of a few kernel statuses, one of
// them in kernel characters only.
VXStatus localeTextU(VXEMSG_S*, VXStatus status, const char** text, VXStrSize* textL) {
    // Only the three listed statuses have a text. Any other status gets a null text, length 0, and
    // VXSTS_NOTFOUND_KEY.
    const char* t = nullptr;
    switch (uint32_t(status)) {
        case 0x88bfc001u: t = "Zero stands for this."; break;
        case 0x803fc002u: t = "Out of memory here."; break;
        case 0x803fc065u: t = "Key %s is missing."; break;
        default: break;
    }
    *text = t;
    *textL = t ? VXStrSize(strlen(t)) : 0;
    return t ? VX_OK : VXSTS_NOTFOUND_KEY;
}

VXStatus localeText(VXEMSG_S*, VXStatus status, const VXChar** text, VXStrSize* textL) {
    // The em dash is a single char32_t here and becomes three bytes in UTF-8.
    static const char32_t invalid[] = U"Invalid \u2014 argument.";
    *text = nullptr;
    *textL = 0;
    // The outputs are cleared before the check, so a miss also leaves a null text and length 0.
    if (uint32_t(status) != 0x803fc003u) return VXSTS_NOTFOUND_KEY;
    *text = reinterpret_cast<const VXChar*>(invalid);
    *textL = VXStrSize(sizeof invalid / sizeof invalid[0] - 1);
    return VX_OK;
}

// Fixture that routes the default locale's message extension to msg, whose callbacks are the two
// functions above. The previous extension pointer is saved in SetUp and put back in TearDown, so
// later tests see the locale unchanged. Descriptions are made in the texts pool.
class KivDescribe : public Kiv {
protected:
    VXPoolh texts = nullptr;
    VXLocaleh locale = nullptr;
    void* savedExt = nullptr;
    VXEMSG_S msg{};

    void SetUp() override {
        Kiv::SetUp();
        if (HasFatalFailure()) return;
        texts = pool("texts");
        ASSERT_NE(texts, nullptr);
        locale = h->vxnls->defaultLocale(h->vxnls);
        ASSERT_NE(locale, nullptr);
        msg.getTextU = localeTextU;
        msg.getText = localeText;
        savedExt = locale->extVxemsg;
        locale->extVxemsg = &msg;
    }
    void TearDown() override {
        if (locale) locale->extVxemsg = savedExt;
        if (texts) VX_DESTROY(texts);
        Kiv::TearDown();
    }
    // Maps a null result to "(null)" so that string comparisons can show it.
    static std::string S(const char* t) { return t ? t : "(null)"; }
};

TEST_F(KivDescribe, TextsFromTheExtensionThenTheLocale) {
    const struct {
        VXStatus status;
        std::string text;
    } cases[] = {
        {5, "Five is plain."},                           // vxedynmsg
        {6, "Six has %s in it."},
        {9, "Zero stands for this."},                    // positive, unknown: as 0x88bfc001
        {0, "Zero stands for this."},
        {VXS(0x803fc002u), "Out of memory here."},       // the locale's, UTF-8
        {VXS(0x803fc003u), "Invalid \xe2\x80\x94 argument."},  // the locale's, kernel characters
        {VXS(0x803fc004u), "(null)"},
    };
    // 5 and 6 come from vxedynmsg. 9, an unknown positive status, gets the same text as 0.
    // 0x803fc002 and 0x803fc003 come from the locale's UTF-8 and kernel-character callbacks.
    // 0x803fc004 has no text anywhere and gives null.
    for (const auto& c : cases) EXPECT_EQ(S(kivzGetDescription(texts, locale, c.status)), c.text) << c.status;
    // without the locale's extension only vxedynmsg answers
    EXPECT_EQ(S(kivzGetDescription(texts, nullptr, 5)), "Five is plain.");
    // Without a locale, a status that only the locale knows has no description.
    EXPECT_EQ(S(kivzGetDescription(texts, nullptr, VXS(0x803fc002u))), "(null)");
    // Without a pool there is nowhere to put the text, so the result is null.
    EXPECT_EQ(S(kivzGetDescription(nullptr, locale, 5)), "(null)");
}

TEST_F(KivDescribe, TextsWithPlaceholdersAreNotHandedOut) {
    // A text with a placeholder (6's "%s") is not returned. The last argument is a second status
    // to fall back on: 5 gives its plain text, while 0x803fc065's "Key %s is missing." also has a
    // placeholder, so the result is null. "%%" is returned as written.
    EXPECT_EQ(S(kivzFormatStatusForJnl(texts, locale, 5, 0)), "Five is plain.");
    EXPECT_EQ(S(kivzFormatStatusForJnl(texts, locale, 6, 0)), "(null)");
    EXPECT_EQ(S(kivzFormatStatusForJnl(texts, locale, 6, 5)), "Five is plain.");
    EXPECT_EQ(S(kivzFormatStatusForJnl(texts, locale, 6, VXS(0x803fc065u))), "(null)");
    EXPECT_EQ(S(kivzFormatStatusForJnl(texts, locale, 7, 0)), "Seven has 100%% of nothing.");

    EXPECT_EQ(S(kivzFormatStatusForLog(texts, locale, 7)), "Seven has 100%% of nothing.");
    // The log form falls back to the status in hex: "0x" followed by eight lowercase digits.
    EXPECT_EQ(S(kivzFormatStatusForLog(texts, locale, 6)), "0x00000006");
    EXPECT_EQ(S(kivzFormatStatusForLog(texts, locale, VXS(0x803fc065u))), "0x803fc065");
    EXPECT_EQ(S(kivzFormatStatusForLog(texts, locale, VXS(0x803fc002u))), "Out of memory here.");
    // Without a pool even the hex form is not made.
    EXPECT_EQ(S(kivzFormatStatusForLog(nullptr, locale, 6)), "(null)");
}

}  // namespace
