// The output device: which stream each line reaches and exactly what
// reaches it, long and non-ASCII lines whole, the cut when no buffer can be
// had, the byte fallback when the pipeline refuses, the pieces handed to an
// interpreter that cuts at 1000 bytes, and the plain C streams without one.
#include <stdarg.h>
#include <string.h>

#include <string>

#include "kiv_fixture.h"
#include "vxhost/vxjnlapi.h"

using namespace kivtest;

namespace {

// Concatenates n copies of s, so expected UTF-8 output for a repeated character can be built from
// its byte sequence.
std::string repeat(const std::string& s, size_t n) {
    std::string r;
    for (size_t i = 0; i < n; ++i) r += s;
    return r;
}

// Same as repeat but for UTF-32 input lines, e.g. 1000 copies of a 4-byte emoji for the device to
// convert.
std::u32string repeat32(const std::u32string& s, size_t n) {
    std::u32string r;
    for (size_t i = 0; i < n; ++i) r += s;
    return r;
}

// Each test gets a fresh output device from SetUp and destroys it in TearDown, expecting VX_OK.
class KivDevice : public Kiv {
protected:
    VXIOh io = nullptr;

    void SetUp() override {
        Kiv::SetUp();
        // If the base fixture failed, io stays null and TearDown skips the destroy.
        if (HasFatalFailure()) return;
        // The name given here becomes the device pool's name, which TheTableOfADevice checks.
        io = vxio_to_velmout(nullptr, "test IO");
        ASSERT_NE(io, nullptr);
    }
    void TearDown() override {
        if (io) {
            EXPECT_EQ(VX_DESTROY(io), VX_OK);
        }
        Kiv::TearDown();
    }
    VXStatus write(const std::u32string& line, VXSeverity sev) {
        // The UTF-32 code units are passed as VXChar, and the size is a count of characters, not
        // bytes.
        return io->writeLine(io, reinterpret_cast<const VXChar*>(line.data()), VXStrSize(line.size()), sev);
    }
};

// Only destroy, writeLine and flush are filled in; every reading, raw-write and encoding hook is
// null, and the output pipeline converts to UTF-8.
TEST_F(KivDevice, TheTableOfADevice) {
    auto* d = reinterpret_cast<VXIO_VELMStd_S*>(io);
    EXPECT_EQ(d->io.hdr.eyecatcher, 0x6f76656eu);
    EXPECT_EQ(d->io.hdr.name, nullptr);
    EXPECT_EQ(d->io.hdr.destroy, &vxio_velmout_destroy);
    EXPECT_EQ(d->io.writeLine, &vxio_velmout_writeline);
    EXPECT_EQ(d->io.flush, &vxio_velmout_flush);
    EXPECT_EQ(d->io.read, nullptr);
    EXPECT_EQ(d->io.readLine, nullptr);
    EXPECT_EQ(d->io.write, nullptr);
    EXPECT_EQ(d->io.getEnc, nullptr);
    EXPECT_EQ(d->io.setEnc, nullptr);
    EXPECT_EQ(d->io.getNewLine, nullptr);
    EXPECT_EQ(d->io.internalFlags, 0u);
    ASSERT_NE(d->toOS, nullptr);
    EXPECT_EQ(d->toOS->to, U_UTF8_CE);
    EXPECT_STREQ(d->pool->hdr.name, "test IO");
    EXPECT_EQ(io->flush(io), VX_OK);

    // Without a name, the pool falls back to "io_velmstd".
    VXIOh unnamed = vxio_to_velmout(h, nullptr);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_STREQ(reinterpret_cast<VXIO_VELMStd_S*>(unnamed)->pool->hdr.name, "io_velmstd");
    EXPECT_EQ(vxio_velmout_destroy(unnamed), VX_OK);
    // Destroy and writeLine both accept a null device and still report VX_OK.
    EXPECT_EQ(vxio_velmout_destroy(nullptr), VX_OK);
    EXPECT_EQ(vxio_velmout_writeline(nullptr, nullptr, 0, VXSeverityError), VX_OK);
}

TEST_F(KivDevice, RoutesEachLineToItsStream) {
    const std::string grusse = "Gr\xc3\xbc\xc3\x9f" "e, \xe4\xb8\x96\xe7\x95\x8c \xf0\x9f\x98\x80";
    // The cases fix the routing: an empty line goes to stdout at any severity, any other line at
    // Error goes to stderr, and "ERROR:" followed by at least one more character goes to stderr at
    // any severity; the match is case-sensitive, so plain "ERROR:" and "error:" stay on stdout.
    const struct {
        const char* what;
        std::u32string line;
        VXSeverity sev;
        KIVStream stream;
        std::string text;
    } cases[] = {
        {"an empty line, even at Error", U"", VXSeverityError, KIV_STREAM_STDOUT, "\n"},
        {"exactly ERROR: at Note", U"ERROR:", VXSeverityNote, KIV_STREAM_STDOUT, "ERROR:\n"},
        {"ERROR: and more at Note", U"ERROR:x", VXSeverityNote, KIV_STREAM_STDERR, "ERROR:x\n"},
        {"ERROR: and more at None", U"ERROR: it broke", VXSeverityNone, KIV_STREAM_STDERR, "ERROR: it broke\n"},
        {"lower-case error: at Warning", U"error: it broke", VXSeverityWarning, KIV_STREAM_STDOUT,
         "error: it broke\n"},
        {"any line at Error", U"plain", VXSeverityError, KIV_STREAM_STDERR, "plain\n"},
        {"a short line at Error", U"E", VXSeverityError, KIV_STREAM_STDERR, "E\n"},
        {"a Note", U"noted", VXSeverityNote, KIV_STREAM_STDOUT, "noted\n"},
        {"a Warning", U"warned", VXSeverityWarning, KIV_STREAM_STDOUT, "warned\n"},
        {"non-ASCII text", U"Grüße, 世界 😀", VXSeverityNote, KIV_STREAM_STDOUT, grusse + "\n"},
        {"1500 ASCII characters", std::u32string(1500, U'a'), VXSeverityNote, KIV_STREAM_STDOUT,
         std::string(1500, 'a') + "\n"},
        {"1000 characters of 4 bytes fill the local buffer", repeat32(U"😀", 1000), VXSeverityNote,
         KIV_STREAM_STDOUT, repeat("\xf0\x9f\x98\x80", 1000) + "\n"},
        {"1500 characters of 2 bytes", repeat32(U"é", 1500), VXSeverityError, KIV_STREAM_STDERR,
         repeat("\xc3\xa9", 1500) + "\n"},
        {"a lone surrogate is replaced, not dropped", U"a\xD800z", VXSeverityNote, KIV_STREAM_STDOUT,
         "a\xef\xbf\xbdz\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing first makes lines[0] belong to this case alone.
        streams.clear();
        EXPECT_EQ(write(c.line, c.sev), VX_OK);
        // Even 1500-character lines must arrive as a single line, not split.
        ASSERT_EQ(streams.lines.size(), 1u);
        EXPECT_EQ(streams.lines[0].first, c.stream);
        EXPECT_EQ(streams.lines[0].second, c.text);
    }
}

TEST_F(KivDevice, ALongLineWithoutABufferIsCutTo1000Characters) {
    // the device's pool cannot give the buffer: the first 1000 characters
    standin().fail_nth(VXSI_BLOCK, 1);
    // The line is 995 + 6 + 499 = 1500 characters. Cutting it to 1000 keeps 995 'b' plus "ERROR",
    // dropping the colon, so it goes to stdout.
    std::u32string line = std::u32string(995, U'b') + U"ERROR:" + std::u32string(499, U'c');
    EXPECT_EQ(write(line, VXSeverityNote), VX_OK);
    // Turning the forced failure off again keeps it from touching later allocations or the destroy
    // in TearDown.
    standin().fail_nth(VXSI_BLOCK, 0);
    ASSERT_EQ(streams.lines.size(), 1u);
    EXPECT_EQ(streams.lines[0].first, KIV_STREAM_STDOUT);
    EXPECT_EQ(streams.lines[0].second, std::string(995, 'b') + "ERROR\n");

    // and the prefix test looks at the line as cut
    streams.clear();
    standin().fail_nth(VXSI_BLOCK, 1);
    // The line is 6 + 1200 characters, cut to "ERROR:" plus 994 'x'. It still has the prefix and
    // more, so even at Note it goes to stderr.
    EXPECT_EQ(write(U"ERROR:" + std::u32string(1200, U'x'), VXSeverityNote), VX_OK);
    standin().fail_nth(VXSI_BLOCK, 0);
    ASSERT_EQ(streams.lines.size(), 1u);
    EXPECT_EQ(streams.lines[0].first, KIV_STREAM_STDERR);
    EXPECT_EQ(streams.lines[0].second, "ERROR:" + std::string(994, 'x') + "\n");
}

// A pipeline that refuses everything.
VXStatus refuse(VXNLSPipelineh, const void*, VXMemSize, void*, VXMemSize, VXMemSize* converted, VXNLSTransOpts*) {
    // Reporting zero converted and an error status pushes the device onto its byte fallback.
    if (converted) *converted = 0;
    return VXSTS_INVALID;
}

TEST_F(KivDevice, ARefusedConversionWritesTheLowByteOfEachCharacter) {
    auto* d = reinterpret_cast<VXIO_VELMStd_S*>(io);
    VXNLS_PIPELINE_S refusing{};
    refusing.Transcode = refuse;
    // The device's own pipeline is saved and restored before TearDown, so the device is not left
    // holding the stack-local refusing pipeline.
    VXNLSPipelineh own = d->toOS;
    d->toOS = &refusing;
    EXPECT_EQ(write(U"A\u0141B\u00e9", VXSeverityWarning), VX_OK);  // Ł is 0x141, é 0xe9
    EXPECT_EQ(write(std::u32string(1100, U'\u0178'), VXSeverityNote), VX_OK);  // Ÿ is 0x178
    d->toOS = own;
    ASSERT_EQ(streams.lines.size(), 2u);
    // Each character's low byte is written: 0x141 gives 0x41 'A', and 0xe9 is written as the
    // single raw byte 0xe9.
    EXPECT_EQ(streams.lines[0].second, "AAB\xe9\n");
    // 0x178 gives 0x78 'x'; the fallback writes all 1100 characters, not a cut to 1000.
    EXPECT_EQ(streams.lines[1].second, std::string(1100, 'x') + "\n");
}

// With the device as the journal's store, "first\nsecond" becomes two lines, so four lines arrive:
// three on stdout (Note and Warning) and "broken" on stderr (Error).
TEST_F(KivDevice, JournalLinesGoThroughTheDevice) {
    VXJnlCreateParms_S p{};
    p.store = io;
    VXJnlh jnl = h->jnlCreate(h, &p, nullptr, "device journal");
    ASSERT_NE(jnl, nullptr);
    static const VXChar fmt[] = {'%', 'U', 's', 0};
    vxlMessageToJnl(jnl, VXSeverityNote, fmt, 0, "first\nsecond");
    vxlMessageToJnl(jnl, VXSeverityError, fmt, 0, "broken");
    vxlStatusToJnl(jnl, VXSeverityWarning, KIVSTS_NOT_CONNECTED);
    VX_DESTROY(jnl);
    ASSERT_EQ(streams.lines.size(), 4u);
    EXPECT_EQ(streams.out(), "first\nsecond\nThe connection is not connected.\n");
    EXPECT_EQ(streams.err(), "broken\n");
}

// ------------------------------------------------- the interpreter's writer

// What an interpreter whose PySys_WriteStdout formats into 1001 bytes and
// decodes each call's bytes as UTF-8 would show, and what it would lose.
struct Interpreter {
    std::string shown;
    int truncated = 0;   // calls whose text was longer than 1000 bytes
    int undecodable = 0; // calls whose bytes were not whole UTF-8
    int calls = 0;
};
// The fake writer takes no context argument, so its record lives in this global, reset before each
// case.
Interpreter g_py;

// Checks lead bytes (below 0x80 for 1 byte, C2–DF for 2, E0–EF for 3, F0–F4 for 4) and requires
// every continuation byte to match 10xxxxxx. A piece ending after a lone 0xC3 fails because i + k
// passes the end.
bool wholeUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t k = c < 0x80 ? 1 : (c >= 0xC2 && c < 0xE0) ? 2 : (c >= 0xE0 && c < 0xF0) ? 3 : (c >= 0xF0 && c < 0xF5) ? 4 : 0;
        if (!k || i + k > s.size()) return false;
        for (size_t j = 1; j < k; ++j)
            if ((static_cast<unsigned char>(s[i + j]) & 0xC0) != 0x80) return false;
        i += k;
    }
    return true;
}

void fakePySysWrite(const char* format, ...) {
    char buffer[1001];
    va_list ap;
    va_start(ap, format);
    // vsnprintf keeps at most 1000 bytes plus the NUL and returns the full length, so written >=
    // 1001 shows the text was cut.
    int written = vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    g_py.calls++;
    if (written < 0 || size_t(written) >= sizeof buffer) g_py.truncated++;
    // The buffer is always NUL-terminated, so it can be checked and appended as a C string.
    if (!wholeUtf8(buffer)) g_py.undecodable++;
    g_py.shown += buffer;
}

// Pieces stay at or under 1000 bytes and end on character boundaries. 1501 bytes split as 1000 +
// 501. A 2-byte character starting at byte 999 forces a first piece of 999 bytes. 3001 bytes of
// 3-byte characters fit 333 characters per piece, giving 999, 999, 999 and 4 bytes, so four calls.
// 2401 bytes of 4-byte characters give 1000, 1000 and 401, so three calls.
TEST(KivInterpreterWriter, PiecesFitTheInterpreterAndEndOnCharacters) {
    const struct {
        const char* what;
        std::string text;
        std::string shown;
        int calls;
    } cases[] = {
        {"a short line", "hello\n", "hello\n", 1},
        {"exactly 1000 bytes", std::string(999, 'a') + "\n", std::string(999, 'a') + "\n", 1},
        {"1501 bytes", std::string(1500, 'a') + "\n", std::string(1500, 'a') + "\n", 2},
        {"a character across byte 1000", std::string(999, 'a') + "\xc3\xa9\n", std::string(999, 'a') + "\xc3\xa9\n", 2},
        {"3-byte characters", repeat("\xe2\x82\xac", 1000) + "\n", repeat("\xe2\x82\xac", 1000) + "\n", 4},
        {"4-byte characters", repeat("\xf0\x9f\x98\x80", 600) + "\n", repeat("\xf0\x9f\x98\x80", 600) + "\n", 3},
        {"a NUL cannot travel through %s", std::string("a\0b\n", 4), "ab\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_py = Interpreter{};
        // kivWritePieces gets the fake in place of PySys_WriteStdout and the raw byte count,
        // including any embedded NUL.
        kivWritePieces(fakePySysWrite, c.text.data(), c.text.size());
        EXPECT_EQ(g_py.shown, c.shown);
        EXPECT_EQ(g_py.truncated, 0);
        EXPECT_EQ(g_py.undecodable, 0);
        EXPECT_EQ(g_py.calls, c.calls);
    }
}

TEST_F(KivDevice, WithoutAnInterpreterTheLinesGoToTheProcessStreams) {
    // RTLD_DEFAULT searches the global symbols, so a loaded interpreter would make this test
    // meaningless.
    ASSERT_EQ(dlsym(RTLD_DEFAULT, "PySys_WriteStdout"), nullptr) << "this test wants no interpreter";
    // Clearing the writer sends output straight to the process's C streams; stdout is captured
    // here and stderr by stderrOf.
    kivSetStreamWriter(nullptr, nullptr);
    vxtest::StdoutCapture out;
    out.start();
    std::string err = stderrOf([&] {
        write(U"to stdout", VXSeverityNote);
        write(U"to stderr", VXSeverityError);
        write(std::u32string(1500, U'z'), VXSeverityNote);
    });
    // The 1500-character line reaches stdout whole, with nothing cut at 1000.
    EXPECT_EQ(out.stop(), "to stdout\n" + std::string(1500, 'z') + "\n");
    EXPECT_EQ(err, "to stderr\n");
}

}  // namespace
