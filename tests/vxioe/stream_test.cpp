// Streams: the end-of-data answer of each record format, the buffer the
// stream supplies, writing, and files that cannot be opened.
#include <sys/stat.h>

#include "ioe_fixture.h"

namespace ioetest {
namespace {

// One expected readCC result: status, the delivered data in UTF-8, and the carriage control that
// must come with it.
struct Step {
    VXStatus status;
    std::string piece;  // UTF-8 of what was delivered (kernel text converted)
    VXIOECC cc = VXIOE_NOCC;
};

// A table row: record format, encoding, file content, the buffer length offered on each read, and
// the reads expected in order.
struct ReadCase {
    const char* name;
    uint32_t recfm;
    NLScei enc;
    std::string content;
    size_t offered;
    std::vector<Step> steps;  // the last one ends the reading
};

const VXStatus kEnd = VXIOE_STS_END_OF_FILE;
const VXStatus kMore = VXIOE_STS_MORE_DATA;

// Letters that shift their cycle every 251 bytes, so equal-sized pieces at different offsets
// differ: i = 0 gives 'a', i = 1 gives 'h', and i = 251 gives (1757 + 1) % 26 = 16, 'q'.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + i / 251) % 26);
    return s;
}

// The pieces of `s` of the given sizes, each answering `st` but the last,
// which answers `last`.
std::vector<Step> pieces(const std::string& s, std::vector<size_t> sizes, VXStatus st, VXStatus last) {
    // The sizes must not add up to more than s; for example, 65536 + 65536 + 18928 = 150000 covers
    // kUpload exactly.
    std::vector<Step> out;
    size_t at = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        out.push_back({i + 1 == sizes.size() ? last : st, s.substr(at, sizes[i])});
        at += sizes[i];
    }
    return out;
}

std::vector<Step> then(std::vector<Step> a, std::vector<Step> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// 150000 bytes: two full pieces of 65536 and a last one of 18928.
const std::string kUpload = pattern(150000);
// 20000 bytes: two pieces of 8096 and a last one of 3808.
const std::string kJob = pattern(20000);

// For kernel text each character takes 4 bytes of the offered buffer: in records_long_line, 8
// bytes hold two characters, so "abcde" comes as "ab" and "cd" with "more", then "e" with the
// newline.
const ReadCase kReads[] = {
    // Binary: every piece with data answers 0; the end is a read of its own.
    {"binary_empty", VXIOERecfmBinary, 0, "", 4, {{kEnd, ""}}},
    {"binary_one_chunk", VXIOERecfmBinary, 0, "abcd", 4, {{0, "abcd"}, {kEnd, ""}}},
    {"binary_short_last", VXIOERecfmBinary, 0, "abcdef", 4, {{0, "abcd"}, {0, "ef"}, {kEnd, ""}}},
    {"binary_two_chunks", VXIOERecfmBinary, 0, "abcdefgh", 4, {{0, "abcd"}, {0, "efgh"}, {kEnd, ""}}},
    {"binary_ignores_encoding", VXIOERecfmBinary, U_L_UCS4_CE, "\xc3\xa9", 4, {{0, "\xc3\xa9"}, {kEnd, ""}}},
    {"binary_upload_chunks", VXIOERecfmBinary, 0, kUpload, 65536,
     then(pieces(kUpload, {65536, 65536, 18928}, 0, 0), {{kEnd, ""}})},
    // Stream: "more" while data follows, 0 with the last piece.
    {"stream_empty", VXIOERecfmStream, U_UTF8_CE, "", 4, {{0, ""}}},
    {"stream_one_chunk", VXIOERecfmStream, U_UTF8_CE, "abcd", 4, {{0, "abcd"}}},
    {"stream_short_last", VXIOERecfmStream, U_UTF8_CE, "abcdef", 4, {{kMore, "abcd"}, {0, "ef"}}},
    {"stream_two_chunks", VXIOERecfmStream, U_UTF8_CE, "abcdefgh", 4, {{kMore, "abcd"}, {0, "efgh"}}},
    {"stream_job_file", VXIOERecfmStream, U_UTF8_CE, kJob, 8096, pieces(kJob, {8096, 8096, 3808}, kMore, 0)},
    // kernel text: whole characters only, two to a piece of 8 bytes
    {"stream_text_multibyte", VXIOERecfmStream, U_L_UCS4_CE, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80" "b", 8,
     {{kMore, "a\xc3\xa9"}, {kMore, "\xe2\x82\xac\xf0\x9f\x98\x80"}, {0, "b"}}},
    {"stream_text_invalid_byte", VXIOERecfmStream, U_L_UCS4_CE, "a\xff" "b\xe2\x82", 40,
     {{0, "a\xef\xbf\xbd" "b\xef\xbf\xbd\xef\xbf\xbd"}}},
    // Default: one line per read, "more" for the parts of a long one.
    {"records_empty", VXIOERecfmDefault, 0, "", 16, {{kEnd, ""}}},
    {"records_lines", VXIOERecfmDefault, 0, "one\ntwo\r\n\nlast", 16,
     {{0, "one", VXIOE_NEWLINE}, {0, "two", VXIOE_NEWLINE}, {0, "", VXIOE_NEWLINE}, {0, "last"}, {kEnd, ""}}},
    {"records_long_line", VXIOERecfmDefault, 0, "abcde\nf", 8,
     {{kMore, "ab"}, {kMore, "cd"}, {0, "e", VXIOE_NEWLINE}, {0, "f"}, {kEnd, ""}}},
    {"records_line_fills_room", VXIOERecfmDefault, 0, "abcd\n", 8,
     {{kMore, "ab"}, {0, "cd", VXIOE_NEWLINE}, {kEnd, ""}}},
    {"records_lone_return_is_data", VXIOERecfmDefault, U_UTF8_CE, "a\rb\n", 8, {{0, "a\rb", VXIOE_NEWLINE}, {kEnd, ""}}},
    {"records_bytes", VXIOERecfmDefault, U_UTF8_CE, "x\n\xc3\xa9", 4,
     {{0, "x", VXIOE_NEWLINE}, {0, "\xc3\xa9"}, {kEnd, ""}}},
};

// Test names show the case's name only.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class StreamRead : public IoeTest, public ::testing::WithParamInterface<ReadCase> {};

// Reads until the format's last answer; `own` supplies a buffer of the
// caller, otherwise the stream's is used.
TEST_P(StreamRead, EachFormatEndsAsItsCallersExpect) {
    const ReadCase& c = GetParam();
    const std::string file = path("data");
    writeFile(file, c.content);
    // Each case runs twice on the same file, first with the caller's buffer and then with the
    // stream's.
    for (bool own : {true, false}) {
        SCOPED_TRACE(own ? "caller's buffer" : "stream's buffer");
        VXStatus st = -1;
        VXIOEh s = open(file, openParms(VXIOEOpenInput, c.recfm, c.enc), &st);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(st, VX_OK);
        EXPECT_STREQ(s->hdr.name, "test stream");
        std::vector<unsigned char> mine(c.offered);
        // Data is kernel text when the format is not binary and either the encoding is U_L_UCS4_CE
        // or it is 0 with the default record format; for kernel text len counts bytes, 4 to a
        // character.
        const bool text = c.recfm != VXIOERecfmBinary &&
                          (c.enc == U_L_UCS4_CE || (c.enc == 0 && c.recfm == VXIOERecfmDefault));
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            // A null buffer asks the stream to supply its own.
            VXMemPtr buf = own ? mine.data() : nullptr;
            VXMemSize len = c.offered;
            // 99 is not a carriage control, so the check below proves readCC sets cc on every
            // read.
            VXIOECC cc = 99;
            EXPECT_EQ(s->readCC(s, &buf, &len, &cc, 0, nullptr), c.steps[i].status);
            ASSERT_NE(buf, nullptr);
            if (own) {
                // A buffer the caller offers must be the one the data comes back in.
                EXPECT_EQ(buf, mine.data());
            }
            ASSERT_LE(len, c.offered);
            // Kernel text is converted from len / 4 characters; other data is taken as raw bytes.
            std::string got = text ? U8(static_cast<const VXChar*>(buf), size_t(len / 4))
                                   : std::string(static_cast<const char*>(buf), size_t(len));
            EXPECT_EQ(got, c.steps[i].piece);
            EXPECT_EQ(cc, c.steps[i].cc);
        }
        // once the data has ended, it stays ended
        VXMemPtr buf = nullptr;
        VXMemSize len = c.offered;
        EXPECT_EQ(s->readCC(s, &buf, &len, nullptr, 0, nullptr), kEnd);
        // The repeated end-of-data read delivers nothing, and cc may be null.
        EXPECT_EQ(len, 0u);
        EXPECT_EQ(VX_DESTROY(s), VX_OK);
    }
}

// Each test is named after its case, so case names must be valid test-name text such as letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, StreamRead, ::testing::ValuesIn(kReads),
                         [](const ::testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

TEST_F(IoeTest, ReadArgumentsOutsideTheContractAreRefused) {
    writeFile(path("f"), "abcd");
    VXStatus st;
    VXIOEh text = open(path("f"), openParms(VXIOEOpenInput, VXIOERecfmStream, U_L_UCS4_CE), &st);
    ASSERT_NE(text, nullptr);
    VXMemPtr buf = nullptr;
    // Three bytes cannot hold one 4-byte character of kernel text.
    VXMemSize len = 3;  // no room for one character
    EXPECT_EQ(text->readCC(text, &buf, &len, nullptr, 0, nullptr), VXSTS_INVALID);
    len = 0;
    EXPECT_EQ(text->readCC(text, &buf, &len, nullptr, 0, nullptr), VXSTS_INVALID);
    len = 8;
    // A nonzero value in the fifth argument is refused as unsupported, not invalid.
    EXPECT_EQ(text->readCC(text, &buf, &len, nullptr, 5, nullptr), VXSTS_UNSUPPORTED);
    EXPECT_EQ(text->readCC(text, &buf, nullptr, nullptr, 0, nullptr), VXSTS_INVALID);
    // Writing to an input stream is unsupported.
    EXPECT_EQ(text->writeCC(text, "x", 1, VXIOE_NOCC, 0, nullptr), VXSTS_UNSUPPORTED);
    // nothing was consumed by the refused calls
    len = 8;
    // The next good read still starts at the first character: 8 bytes give "ab", with "more" since
    // "cd" follows.
    EXPECT_EQ(text->readCC(text, &buf, &len, nullptr, 0, nullptr), VXIOE_STS_MORE_DATA);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(U8(static_cast<VXChar*>(buf), 2), "ab");
    EXPECT_EQ(VX_DESTROY(text), VX_OK);
}

TEST_F(IoeTest, WrittenDataReadsBackWithLineEnds) {
    struct {
        uint32_t recfm;
        NLScei enc;
        std::vector<std::pair<std::string, VXIOECC>> writes;
        std::string file;
    } cases[] = {
        {VXIOERecfmBinary, 0, {{"hello", VXIOE_NOCC}, {"world", VXIOE_NEWLINE}, {"", VXIOE_NEWLINE}}, "helloworld\n\n"},
        {VXIOERecfmBinary, 0, {{std::string("a\0b", 3), VXIOE_NOCC}}, std::string("a\0b", 3)},
        // kernel text goes out as UTF-8
        {VXIOERecfmDefault, 0, {{"\xc3\xa9t\xc3\xa9", VXIOE_NEWLINE}, {"\xf0\x9f\x98\x80", VXIOE_NOCC}},
         "\xc3\xa9t\xc3\xa9\n\xf0\x9f\x98\x80"},
        {VXIOERecfmStream, U_L_UCS4_CE, {{"x", VXIOE_NEWLINE}}, "x\n"},
    };
    // Numbers the output files, because output refuses a path that already exists and each case
    // needs a new one.
    int n = 0;
    for (auto& c : cases) {
        const std::string file = path("out" + std::to_string(n++));
        SCOPED_TRACE(file);
        VXStatus st = -1;
        VXIOEh s = open(file, openParms(VXIOEOpenOutput, c.recfm, c.enc), &st);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(st, VX_OK);
        const bool text = c.enc == U_L_UCS4_CE || (c.enc == 0 && c.recfm == VXIOERecfmDefault);
        for (auto& w : c.writes) {
            std::vector<VXChar> t = K(w.first);
            const void* data = text ? static_cast<const void*>(t.data()) : w.first.data();
            // For kernel text the length is in bytes, 4 per character.
            VXMemSize len = text ? t.size() * 4 : w.first.size();
            EXPECT_EQ(s->writeCC(s, data, len, w.second, 0, nullptr), VX_OK);
        }
        VXMemPtr buf = nullptr;
        VXMemSize len = 16;
        // Reading an output stream is unsupported.
        EXPECT_EQ(s->readCC(s, &buf, &len, nullptr, 0, nullptr), VXSTS_UNSUPPORTED);
        EXPECT_EQ(VX_DESTROY(s), VX_OK);
        EXPECT_EQ(readFile(file), c.file);
        struct stat sb;
        ASSERT_EQ(stat(file.c_str(), &sb), 0);
        // The stream creates its file with owner-only read and write.
        EXPECT_EQ(sb.st_mode & 0777, 0600u);
    }
}

TEST_F(IoeTest, WriteArgumentsOutsideTheContractAreRefused) {
    VXStatus st;
    VXIOEh s = open(path("o"), openParms(VXIOEOpenOutput, VXIOERecfmStream, U_L_UCS4_CE), &st);
    ASSERT_NE(s, nullptr);
    // 3 bytes are not a whole number of 4-byte characters.
    EXPECT_EQ(s->writeCC(s, "abc", 3, VXIOE_NOCC, 0, nullptr), VXSTS_INVALID);  // not whole characters
    EXPECT_EQ(s->writeCC(s, nullptr, 4, VXIOE_NOCC, 0, nullptr), VXSTS_INVALID);
    // 7 is refused as a carriage control.
    EXPECT_EQ(s->writeCC(s, "abcd", 4, 7, 0, nullptr), VXSTS_INVALID);
    // A nonzero value in the fifth argument is unsupported, as for reading.
    EXPECT_EQ(s->writeCC(s, "abcd", 4, VXIOE_NOCC, 12, nullptr), VXSTS_UNSUPPORTED);
    EXPECT_EQ(VX_DESTROY(s), VX_OK);
    // None of the refused writes reached the file, though the open created it.
    EXPECT_EQ(readFile(path("o")), "");
}

// Output never goes through what is already at the path: a file, or a link
// planted where a fresh name was expected.
TEST_F(IoeTest, OutputRefusesAnExistingPath) {
    writeFile(path("victim"), "keep");
    // A link that points at an existing file and sits where the stream would be opened.
    ASSERT_EQ(symlink(path("victim").c_str(), path("link").c_str()), 0);
    writeFile(path("file"), "keep too");
    for (const char* leaf : {"link", "file"}) {
        SCOPED_TRACE(leaf);
        VXStatus st = 0;
        EXPECT_EQ(open(path(leaf), openParms(VXIOEOpenOutput, VXIOERecfmBinary), &st), nullptr);
        EXPECT_EQ(st, VXIOE_STS_EXISTS);
    }
    // The target keeps its content, so the open did not follow the link.
    EXPECT_EQ(readFile(path("victim")), "keep");
    EXPECT_EQ(readFile(path("file")), "keep too");
}

struct OpenFailure {
    const char* name;
    std::string leaf;  // under the scratch directory; "" for the directory itself
    VXIOEOpenParms_S parms;
    bool fileType;
    VXStatus status;
};

// Unlike openParms, the access method is left zero.
VXIOEOpenParms_S input(uint32_t recfm = VXIOERecfmBinary) {
    VXIOEOpenParms_S p{};
    p.mode = VXIOEOpenInput;
    p.recfm = recfm;
    return p;
}

// Takes p by value, so each table row changes only its own copy; lambdas without captures convert
// to the function pointer.
VXIOEOpenParms_S with(VXIOEOpenParms_S p, void (*change)(VXIOEOpenParms_S&)) {
    change(p);
    return p;
}

TEST_F(IoeTest, UnopenableFilesGiveAClearStatus) {
    writeFile(path("plain"), "x");
    const OpenFailure cases[] = {
        {"missing", "nothing", input(), false, VXIOE_STS_NOT_FOUND},
        {"missing_parent", "none/plain", input(), false, VXIOE_STS_NOT_FOUND},
        {"file_as_directory", "plain/x", input(), false, VXIOE_STS_NOT_DIR},
        {"directory", "", input(), false, VXIOE_STS_NOT_FILE},
        {"other_device", "plain", with(input(), [](VXIOEOpenParms_S& p) { memcpy(p.device, "TAPE    ", 8); }), false,
         VXSTS_UNSUPPORTED},
        {"file_type", "plain", input(), true, VXSTS_UNSUPPORTED},
        {"encoding", "plain", with(input(), [](VXIOEOpenParms_S& p) { p.encoding = U_WLATIN1_CE; }), false,
         VXSTS_UNSUPPORTED},
        {"no_mode", "plain", with(input(), [](VXIOEOpenParms_S& p) { p.mode = 0; }), false, VXSTS_INVALID},
        {"record_format", "plain", with(input(), [](VXIOEOpenParms_S& p) { p.recfm = 3; }), false, VXSTS_INVALID},
        {"flags", "plain", with(input(), [](VXIOEOpenParms_S& p) { p.flags = 4; }), false, VXSTS_INVALID},
    };
    // Only its address is used, as a non-null file type; the value is never read here.
    int marker = 0;
    for (const OpenFailure& c : cases) {
        SCOPED_TRACE(c.name);
        VXStatus st = 0;
        // An empty leaf opens the scratch directory itself, which is what gives NOT_FILE.
        EXPECT_EQ(open(c.leaf.empty() ? dir : path(c.leaf), c.parms, &st, nullptr, nullptr,
                       c.fileType ? &marker : nullptr),
                  nullptr);
        EXPECT_EQ(st, c.status);
    }
    // the device spelled out, and the flags an upload passes, are accepted
    VXIOEOpenParms_S p = input();
    memcpy(p.device, VXIOE_DEVICE_DISK, 8);
    // The share flags are accepted on input, unlike the flags value 4 in the table.
    p.flags = VXIOEOpenShareRead | VXIOEOpenShareWrite;
    VXStatus st = -1;
    VXIOEh s = open(path("plain"), p, &st);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(VX_DESTROY(s), VX_OK);

    // paths that are no paths
    const VXChar nul[] = {'a', 0, 'b'};
    // A zero inside the path is invalid, even with a length that covers it.
    EXPECT_EQ(x->openStream(x, nul, 3, &p, nullptr, nullptr, nullptr, &st, nullptr), nullptr);
    EXPECT_EQ(st, VXSTS_INVALID);
    // A path of length 0 is invalid.
    EXPECT_EQ(x->openStream(x, nul + 1, 0, &p, nullptr, nullptr, nullptr, &st, nullptr), nullptr);
    EXPECT_EQ(st, VXSTS_INVALID);
    // With both the path and the status pointer null, only the null handle is checked.
    EXPECT_EQ(x->openStream(x, nullptr, 0, &p, nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(IoeTest, UnreadableFileIsAccessDenied) {
    // Root ignores permission bits, so the test cannot fail the open as root.
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    writeFile(path("secret"), "x");
    // Mode 0 removes every permission, including the owner's read.
    ASSERT_EQ(chmod(path("secret").c_str(), 0), 0);
    VXStatus st = 0;
    EXPECT_EQ(open(path("secret"), input(), &st), nullptr);
    EXPECT_EQ(st, VXIOE_STS_ACCESS);
}

// A failure is journaled once, with the path, where the call says; quiet
// parameters keep the journal clean.
TEST_F(IoeTest, OpenFailuresReachTheCallersJournal) {
    VXIOh recA, recB;
    VXJnlh a = recordingJournal(&recA), b = recordingJournal(&recB);
    ASSERT_TRUE(a && b);
    VXStatus st;
    const std::string missing = path("gone");

    // With no parameters, the failure goes to the journal argument a.
    EXPECT_EQ(open(missing, input(), &st, nullptr, a), nullptr);  // the journal argument
    VXIOE_PARMS_S parms{0, b};
    // The parameters' journal b takes precedence, so this failure reaches b and not a.
    EXPECT_EQ(open(missing, input(), &st, &parms, a), nullptr);  // the parameters' journal first
    VXIOE_PARMS_S quiet{VXIOEParmsQuiet, b};
    // The quiet flag keeps the failure out of both journals.
    EXPECT_EQ(open(missing, input(), &st, &quiet, a), nullptr);

    // Hence one line in each recorder, each from a different call.
    auto la = lines(recA), lb = lines(recB);
    ASSERT_EQ(la.size(), 1u);
    ASSERT_EQ(lb.size(), 1u);
    EXPECT_EQ(la[0].second, VXSeverityError);
    EXPECT_NE(la[0].first.find(missing), std::string::npos) << la[0].first;
    // Both calls failed on the same path, so the two lines must have the same text.
    EXPECT_EQ(la[0].first, lb[0].first);
    VX_DESTROY(a);
    VX_DESTROY(b);
    VX_DESTROY(recA);
    VX_DESTROY(recB);
}

}  // namespace
}  // namespace ioetest
