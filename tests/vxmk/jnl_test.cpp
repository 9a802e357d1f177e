// The message-format language, the message catalogue, journals and their
// stores, the host part's formatting entries and the built-in pipelines.
#include <limits.h>
#include <unistd.h>

#include <functional>

#include "mk_fixture.h"

using namespace mktest;

namespace {

using VxmkFormat = Booted;

// F formats into a 256-character buffer, expects VX_OK and returns UTF-8. Each case is wrapped in
// a lambda so its arguments keep their exact types.
TEST_F(VxmkFormat, EveryDirective) {
    auto F = [this](const char32_t* fmt, auto... args) {
        std::string s;
        VXStrSize n = 0;
        EXPECT_EQ(formatInto(&s, 256, &n, fmt, args...), VX_OK);
        return s;
    };
    // Typed null pointers, used to check that null strings of each kind render as empty text.
    const char* nul = nullptr;
    const VXChar* vnul = nullptr;
    struct Case {
        std::function<std::string()> run;
        std::string want;
    } cases[] = {
        {[&] { return F(U"%d|%i", -42, 7); }, "-42|7"},
        {[&] { return F(U"%ld %lld", -5L, (long long)INT64_MIN); }, "-5 -9223372036854775808"},
        {[&] { return F(U"%u %lu %llu", 4000000000u, ULONG_MAX, 1ull); }, "4000000000 18446744073709551615 1"},
        {[&] { return F(U"%x %lx %llx %X", 255u, 0xdeadbeefcafeUL, 1ull, 0xabcu); }, "ff deadbeefcafe 1 ABC"},
        {[&] { return F(U"%hhd %hd %zu", 300, 70000, size_t(5)); }, "44 4464 5"},
        {[&] { return F(U"0x%p", reinterpret_cast<void*>(0x1234)); }, "0x1234"},
        {[&] { return F(U"%g %f %e", 0.5, 1.25, 12345.0); }, "0.5 1.250000 1.234500e+04"},
        {[&] { return F(U"%.2f|%8.3f|%-8.1f|", 3.14159, 2.5, 1.0); }, "3.14|   2.500|1.0     |"},
        {[&] { return F(U"%5d|%-5d|%05d|%+d", 42, 42, 42, 42); }, "   42|42   |00042|+42"},
        {[&] { return F(U"%*d|%-*d|%*d|", 4, 7, 3, 8, -3, 9); }, "   7|8  |9  |"},
        {[&] { return F(U"%c%c", VXChar('A'), VXChar(0xE9)); }, "A\xc3\xa9"},
        {[&] { return F(U"%s", V(U"kernel \u00e9")); }, "kernel \xc3\xa9"},
        {[&] { return F(U"%.3s|%6s|%-6s|", V(U"abcdef"), V(U"ab"), V(U"ab")); }, "abc|    ab|ab    |"},
        {[&] { return F(U"%.*s", 2, V(U"xyz")); }, "xy"},
        {[&] { return F(U"%hs %hs", "narrow", "caf\xc3\xa9"); }, "narrow caf\xc3\xa9"},
        {[&] { return F(U"%.*hs|%*hs", 3, "abcdef", 6, "ab"); }, "abc|    ab"},
        {[&] { return F(U"%Us", "utf8 \xe2\x82\xac"); }, "utf8 \xe2\x82\xac"},
        // the precision counts bytes; a character it cuts is left out
        {[&] { return F(U"%U.*s|%U.*s", 4, "ab\xc3\xa9x", 3, "ab\xc3\xa9"); }, "ab\xc3\xa9|ab"},
        {[&] { return F(U"%Us", "a\xff" "b"); }, "a\xef\xbf\xbd" "b"},
        {[&] { return F(U"[%s|%hs|%Us|%5s]", vnul, nul, nul, vnul); }, "[|||     ]"},
        {[&] { return F(U"100%% %y %"); }, "100% %y %"},
    };
    // Worked values from the cases: %hhd of 300 gives 44 (300−256) and %hd of 70000 gives 4464
    // (70000−65536). A width of −3 through * left-justifies, giving "9  ". %c of 0xE9 gives the
    // two bytes C3 A9. With %U.*s the precision counts bytes: 4 keeps "ab" plus the two-byte é,
    // while 3 would split é, so only "ab" is kept. A null string with width 5 gives five blanks.
    // %% gives %, and the unknown %y and a lone trailing % are copied as they are.
    for (const Case& c : cases) EXPECT_EQ(c.run(), c.want);
}

// The four ways of rendering into a caller's buffer never write past it.
TEST_F(VxmkFormat, BuffersAreNeverOverrun) {
    VXJnlh j = h->vxjnl;
    const VXChar* text = V(U"abcdefgh");  // 8 characters; also the catalogue's "status 0x..." below
    using Render = std::function<VXStatus(VXChar*, VXStrSize, VXStrSize*)>;
    // messageToBuf takes a va_list, so a local struct's variadic static function builds one. A
    // format length of 0 renders the whole format, giving the full eight characters.
    auto viaJnl = [j, text](VXChar* b, VXStrSize n, VXStrSize* c) {
        struct C {
            static VXStatus run(VXJnlh j, const VXChar* f, VXChar* b, VXStrSize n, VXStrSize* c, ...) {
                va_list ap;
                va_start(ap, c);
                VXStatus st = j->messageToBuf(j, f, 0, b, n, c, ap);
                va_end(ap);
                return st;
            }
        };
        return C::run(j, text, b, n, c);
    };
    auto viaStatus = [this](VXChar* b, VXStrSize n, VXStrSize* c) {
        struct C {
            static VXStatus run(VXHndlp h, VXChar* b, VXStrSize n, VXStrSize* c, ...) {
                va_list ap;
                va_start(ap, c);
                // 0x0abcdef0 has no catalogue row, so it renders as "status 0x0abcdef0" (17
                // characters).
                VXStatus st = h->sk->skCommon.skzStubs.StatusBuffV(h, nullptr, 0x0abcdef0, b, n, c, ap);
                va_end(ap);
                return st;
            }
        };
        return C::run(h, b, n, c);
    };
    struct Way {
        const char* what;
        Render render;
        std::string full;
    } ways[] = {
        {"messageToBuf", viaJnl, "abcdefgh"},
        {"StatusBuffV", viaStatus, "status 0x0abcdef0"},
    };
    for (const Way& w : ways) {
        size_t L = w.full.size();
        struct Cap {
            VXStrSize cap;
            VXStatus st;
        } caps[] = {{5, VXSTS_TEXT_TOO_LONG}, {VXStrSize(L), VX_OK}, {VXStrSize(L + 1), VX_OK}, {0, VXSTS_TEXT_TOO_LONG}};
        for (const Cap& c : caps) {
            SCOPED_TRACE(std::string(w.what) + " into " + std::to_string(c.cap));
            // The buffer has one extra slot at index cap holding 0xABCD as a guard; any write past
            // the capacity changes it.
            std::vector<VXChar> buf(size_t(c.cap) + 1, 0xABCD);
            // Starts at -1 so the check below shows the length was actually stored.
            VXStrSize cnv = -1;
            EXPECT_EQ(w.render(c.cap ? buf.data() : nullptr, c.cap, &cnv), c.st);
            EXPECT_EQ(cnv, VXStrSize(L));  // the whole length, also when cut
            // For example, cap 5 with "abcdefgh" must hold exactly "abcde".
            size_t written = std::min(size_t(c.cap), L);
            EXPECT_EQ(utf8(buf.data(), written), w.full.substr(0, written));
            // When cap equals L, index L is the guard, so a terminator is expected only when there
            // is a spare slot.
            if (size_t(c.cap) > L) {
                EXPECT_EQ(buf[L], 0u);  // terminated when there is room
            }
            EXPECT_EQ(buf[size_t(c.cap)], 0xABCDu) << "written past the buffer";
        }
    }
    std::string s;
    VXStrSize n = 0;
    // 123456 needs 6 characters; with room for 3, the full length 6 is still reported and the
    // first three digits are kept.
    EXPECT_EQ(formatInto(&s, 3, &n, U"%d", 123456), VXSTS_TEXT_TOO_LONG);
    EXPECT_EQ(n, 6);
    EXPECT_EQ(s, "123");
}

TEST_F(VxmkFormat, FormatLengthLimitsTheFormat) {
    VXChar buf[16];
    VXStrSize n = 0;
    struct C {
        static VXStatus run(VXJnlh j, const VXChar* f, VXStrSize fL, VXChar* b, VXStrSize bn, VXStrSize* c, ...) {
            va_list ap;
            va_start(ap, c);
            VXStatus st = j->messageToBuf(j, f, fL, b, bn, c, ap);
            va_end(ap);
            return st;
        }
    };
    // A format length of 3 limits the format to "%dX", so with argument 5 the result is "5X" and
    // "YZ" is never read.
    ASSERT_EQ(C::run(h->vxjnl, V(U"%dXYZ"), 3, buf, 16, &n, 5), VX_OK);
    EXPECT_EQ(utf8(buf, size_t(n)), "5X");
}

// Renders a status and its variadic arguments into 200 characters and converts to UTF-8 even when
// rc is not VX_OK.
VXStatus statusText(VXHndlp h, VXStatus st, std::string* out, ...) {
    VXChar buf[200];
    VXStrSize n = 0;
    va_list ap;
    va_start(ap, out);
    VXStatus rc = h->vxjnl->statusToBuf(h->vxjnl, st, buf, 200, &n, ap);
    va_end(ap);
    *out = utf8(buf, size_t(n));
    return rc;
}

TEST_F(VxmkFormat, CatalogueTexts) {
    std::string s;
    ASSERT_EQ(statusText(h, VXSTS_EXT_LOAD_FAILED, &s, V(U"vxfoo")), VX_OK);
    EXPECT_EQ(s, "Extension vxfoo could not be loaded.");
    // A code with no catalogue row renders as "status 0x" followed by eight hex digits.
    ASSERT_EQ(statusText(h, 0x12345678, &s), VX_OK);
    EXPECT_EQ(s, "status 0x12345678");
    ASSERT_EQ(statusText(h, VXS(0x89fff801u), &s), VX_OK);
    EXPECT_EQ(s, "status 0x89fff801");

    const VXStatus all[] = {
        VXSTS_UNKNOWN_MESSAGE,   VXSTS_NOMEM,          VXSTS_INVALID,          VXSTS_UNSUPPORTED,
        VXSTS_NOHANDLE,          VXSTS_EOF,            VXSTS_NOTFOUND_KEY,     VXSTS_TEXT_TOO_LONG,
        VXSTS_EXT_LOAD_FAILED,   VXSTS_NAME_BUFFER_SMALL, VXSTS_NAME_NOT_FOUND, VXSTS_OUT_OF_RANGE,
        VXSTS_UUID_NOT_UNIQUE,   VXSTS_NO_LOCALE,      VXSTS_NO_NLS,           VXSTS_SYSCALL,
        VXSTS_INTERRUPTED,       VXSTS_TIMEOUT,        VXSTS_TLS_WANT_WRITE,   VXSTS_TLS_WANT_READ,
        VXSTS_BUFFER_FULL,       VXSTS_INVALID_CHAR,   VXSTS_BUFFER_SMALL_NEED, VXSTS_REPLACED,
        VXSTS_TRUNCATED_CHAR,    VXSTS_LOCALE_REFUSED, VXSTS_BAD_JUSTIFY,      VXSTS_NO_LOCALE_CASE,
    };
    // Every listed code must have its own text rather than the generic hex fallback; each gets one
    // string argument in case its row takes one.
    for (VXStatus st : all) {
        ASSERT_EQ(statusText(h, st, &s, V(U"arg")), VX_OK);
        EXPECT_NE(s.rfind("status 0x", 0), 0u) << std::hex << uint32_t(st) << " has no catalogue text";
        EXPECT_FALSE(s.empty());
    }
}

// ---------------------------------------------------------------- journals

class VxmkJournals : public Booted {
protected:
    // Both helpers pass their arguments on as a va_list. For msg, a format length of 0 uses the
    // whole format.
    static VXStatus msg(VXJnlh j, VXSeverity sev, const char32_t* fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        VXStatus st = j->messageToJnl(j, sev, V(fmt), 0, ap);
        va_end(ap);
        return st;
    }
    static VXStatus status(VXJnlh j, VXSeverity sev, VXStatus s, ...) {
        va_list ap;
        va_start(ap, s);
        VXStatus st = j->statusToJnl(j, sev, s, ap);
        va_end(ap);
        return st;
    }
    using Lines = std::vector<std::pair<std::string, int>>;
};

// The expected severities are Null 0, None 1, Note 2, Warning 3 and Error 4.
TEST_F(VxmkJournals, LinesReachTheStoreWithTheirSeverity) {
    VXIOh rec = nullptr;
    VXJnlh j = recordingJournal(&rec);
    ASSERT_NE(j, nullptr);
    struct Case {
        std::function<VXStatus()> write;
        Lines want;
    } cases[] = {
        {[&] { return msg(j, VXSeverityWarning, U"first %d\nsecond\n", 1); }, {{"first 1", 3}, {"second", 3}}},
        {[&] { return msg(j, VXSeverityNull, U""); }, {{"", 0}}},
        {[&] { return msg(j, VXSeverityNote, U"a\n\nb"); }, {{"a", 2}, {"", 2}, {"b", 2}}},
        {[&] { return msg(j, VXSeverityNone, U"%Us", "\xc3\xa9t\xc3\xa9"); }, {{"\xc3\xa9t\xc3\xa9", 1}}},
        {[&] { return status(j, VXSeverityError, VXSTS_EXT_LOAD_FAILED, V(U"vxbar")); },
         {{"Extension vxbar could not be loaded.", 4}}},
    };
    // The text is split at each newline: a trailing newline adds no empty line, "\n\n" gives one
    // empty line, and an empty message still gives one empty line.
    for (const Case& c : cases) {
        img.api.recorder_clear(rec);
        EXPECT_EQ(c.write(), VX_OK);
        EXPECT_EQ(lines(rec), c.want);
    }
    EXPECT_EQ(j->flush(j), VX_OK);
    EXPECT_EQ(j->getLocale(j), nullptr);  // no NLS, no default locale
    VX_DESTROY(j);
    VX_DESTROY(rec);
}

TEST_F(VxmkJournals, MinimumSeverityDropsLowerLines) {
    VXIOh rec = nullptr;
    // With Warning as the minimum, Note is dropped while Warning and Error pass.
    VXJnlh j = recordingJournal(&rec, VXSeverityWarning);
    msg(j, VXSeverityNote, U"note");
    msg(j, VXSeverityWarning, U"warning");
    msg(j, VXSeverityError, U"error");
    EXPECT_EQ(lines(rec), (Lines{{"warning", 3}, {"error", 4}}));
    VX_DESTROY(j);
    VX_DESTROY(rec);
}

TEST_F(VxmkJournals, WithoutAStoreTheyWriteWhereTheParentOrTheKernelWrites) {
    VXIOh rec = nullptr, kernelLines = img.api.recorder_create("default");
    VXJnlh parent = recordingJournal(&rec);
    VXJnlh child = h->jnlCreate(h, nullptr, parent, "child");
    VXJnlh orphan = h->jnlCreate(h, nullptr, nullptr, "orphan");
    // The default store is set after both journals were created, yet the orphan's line and the
    // kernel's line still reach it, so the store is chosen when a line is written.
    img.api.set_default_store(kernelLines);
    msg(child, VXSeverityNote, U"from the child");
    msg(orphan, VXSeverityNote, U"from the orphan");
    msg(h->vxjnl, VXSeverityError, U"from the kernel");
    // The default store is cleared before kernelLines is destroyed below.
    img.api.set_default_store(nullptr);
    EXPECT_EQ(lines(rec), (Lines{{"from the child", 2}}));
    EXPECT_EQ(lines(kernelLines), (Lines{{"from the orphan", 2}, {"from the kernel", 4}}));
    for (VXJnlh j : {child, orphan, parent}) VX_DESTROY(j);
    VX_DESTROY(rec);
    VX_DESTROY(kernelLines);

    // Used only as a value to compare: getLocale returns the locale given in the create parameters
    // unchanged.
    VXLocaleh fake = reinterpret_cast<VXLocaleh>(0x10);
    VXJnlCreateParms_S p{};
    p.locale = fake;
    VXJnlh withLocale = h->jnlCreate(h, &p, nullptr, "locale");
    EXPECT_EQ(withLocale->getLocale(withLocale), fake);
    VX_DESTROY(withLocale);
    // Makes the next journal creation fail, so jnlCreate returns null.
    img.api.fail_nth(VXSI_JOURNAL, 1);
    EXPECT_EQ(h->jnlCreate(h, nullptr, nullptr, "refused"), nullptr);
}

TEST_F(VxmkJournals, DefaultDeviceWritesUtf8LinesToStandardError) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int saved = dup(2);
    dup2(fds[1], 2);
    VXJnlh j = h->jnlCreate(h, nullptr, nullptr, "plain");
    // Written and destroyed while descriptor 2 is still the pipe's write end.
    msg(j, VXSeverityError, U"caf\u00e9\ntwo");
    VX_DESTROY(j);
    dup2(saved, 2);
    close(saved);
    // With no write end left open, the read below returns what was written or, if nothing was,
    // returns 0 instead of blocking.
    close(fds[1]);
    char buf[64] = {0};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    // Each line ends with a newline, and é becomes the two bytes C3 A9.
    EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0), "caf\xc3\xa9\ntwo\n");
}

// ------------------------------------------------------- formatting entries

using VxmkStubs = Booted;

// CaptureV stores a status and its arguments in the pool, Render turns that record into text and
// RenderFmtV formats directly; all three allocate from the given pool.
TEST_F(VxmkStubs, CaptureRenderAndRenderFmtAllocateInThePool) {
    VXPoolh p = pool();
    SKZStubs_S& z = h->sk->skCommon.skzStubs;
    struct C {
        static VXZCapturedp capture(SKZStubs_S& z, VXHndlp h, VXPoolh p, VXStatus st, ...) {
            va_list ap;
            va_start(ap, st);
            VXZCapturedp c = z.CaptureV(h, p, st, ap);
            va_end(ap);
            return c;
        }
        static VXZRenderedp renderFmt(SKZStubs_S& z, VXHndlp h, VXPoolh p, const char32_t* f, ...) {
            va_list ap;
            va_start(ap, f);
            VXZRenderedp r = z.RenderFmtV(h, nullptr, p, V(f), 0, ap);
            va_end(ap);
            return r;
        }
    };
    VXZCapturedp cap = C::capture(z, h, p, VXSTS_EXT_LOAD_FAILED, V(U"vxcap"));
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(cap->status, VXSTS_EXT_LOAD_FAILED);
    VXZFmtInfo_S info{nullptr, 0, 0};
    VXZRenderedp r = z.Render(h, &info, p, cap);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(utf8(r->text, size_t(r->textL)), "Extension vxcap could not be loaded.");
    EXPECT_EQ(r->text[r->textL], 0u);
    ASSERT_EQ(r->lineCount, 1);  // the kernel renders one line: the text
    EXPECT_EQ(r->lines[0].text, r->text);
    EXPECT_EQ(r->lines[0].textL, r->textL);
    VXZRenderedp f = C::renderFmt(z, h, p, U"%d-%hs", 5, "x");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(utf8(f->text, size_t(f->textL)), "5-x");
    EXPECT_EQ(z.Render(h, &info, nullptr, cap), nullptr);  // no pool, no record
    VX_POOL_INFO_S pi{};
    p->poolInfo(p, &pi);
    // Three containers correspond to cap, r and f; the Render call without a pool added none.
    EXPECT_EQ(pi.number_containers, 3u);
    for (void* m : {static_cast<void*>(cap), static_cast<void*>(r), static_cast<void*>(f)})
        EXPECT_EQ(h->vxmGenericRlse(m), VX_OK);
    VX_DESTROY(p);
}

// ---------------------------------------------------- built-in pipelines

using VxmkPipelines = Booted;

// Destination sizes and conv are in bytes, 4 per VXChar, so conv must equal the number of
// characters times 4.
TEST_F(VxmkPipelines, Utf8ToVXChar) {
    struct Case {
        const char* what;
        std::string src;
        size_t dstChars;
        VXStatus st;
        std::vector<VXChar> want;
        VXMemSize needL;  // when the destination is full
    } cases[] = {
        {"plain", "h\xc3\xa9llo", 16, VX_OK, {'h', 0xE9, 'l', 'l', 'o'}, 0},
        {"invalid byte", "a\xff" "b", 16, VXSTS_REPLACED, {'a', 0xFFFD, 'b'}, 0},
        {"ends inside a character", "a\xe2\x82", 16, VXSTS_REPLACED, {'a', 0xFFFD}, 0},
        {"encoded surrogate", "\xed\xa0\x80", 16, VXSTS_REPLACED, {0xFFFD, 0xFFFD, 0xFFFD}, 0},
        {"full", "abc\xe2\x82\xac", 3, VXSTS_BUFFER_FULL, {'a', 'b', 'c'}, 16},
    };
    VXNLSPipelineh p = h->vxkivdata->toVXChar;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One guard slot past the capacity must stay 0xABCD.
        std::vector<VXChar> dst(c.dstChars + 1, 0xABCD);
        VXMemSize conv = 0;
        VXNLSTransOpts opts{};
        EXPECT_EQ(p->Transcode(p, c.src.data(), c.src.size(), dst.data(), c.dstChars * 4, &conv, &opts), c.st);
        ASSERT_EQ(conv, c.want.size() * 4);
        EXPECT_EQ(std::vector<VXChar>(dst.begin(), dst.begin() + long(c.want.size())), c.want);
        EXPECT_EQ(dst[c.dstChars], 0xABCDu);
        // "abc€" into 3 characters stops after "abc", having used 3 source bytes; needL is 16
        // bytes, the 4 characters the whole text needs.
        if (c.st == VXSTS_BUFFER_FULL) {
            EXPECT_TRUE(opts.err.status & VXNLS_TERR_NEEDL);
            EXPECT_EQ(opts.err.needL, c.needL);
            EXPECT_EQ(opts.err.srcUsed, 3u);
        }
    }
}

TEST_F(VxmkPipelines, VXCharToUtf8) {
    struct Case {
        const char* what;
        std::vector<VXChar> src;
        // Bytes added after the whole 4-byte units form an incomplete unit, which is replaced.
        size_t extraBytes;  // a partial character unit at the end
        size_t dstBytes;
        VXStatus st;
        std::string want;
        VXMemSize needL;
    } cases[] = {
        {"plain", {'a', 0xE9, 0x20AC, 0x1F600}, 0, 32, VX_OK, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 0},
        {"never split", {'a', 0xE9, 0x20AC}, 0, 4, VXSTS_BUFFER_FULL, "a\xc3\xa9", 6},
        {"not a character", {0xD800, 0x110000}, 0, 32, VXSTS_REPLACED, "\xef\xbf\xbd\xef\xbf\xbd", 0},
        {"partial unit", {'z'}, 2, 32, VXSTS_REPLACED, "z\xef\xbf\xbd", 0},
    };
    VXNLSPipelineh p = h->vxkivdata->fromVXChar;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> src(c.src.size() * 4 + c.extraBytes, 0);
        memcpy(src.data(), c.src.data(), c.src.size() * 4);
        std::string dst(c.dstBytes + 1, '#');
        VXMemSize conv = 0;
        VXNLSTransOpts opts{};
        EXPECT_EQ(p->Transcode(p, src.data(), src.size(), &dst[0], c.dstBytes, &conv, &opts), c.st);
        EXPECT_EQ(dst.substr(0, size_t(conv)), c.want);
        EXPECT_EQ(dst[c.dstBytes], '#');
        if (c.st == VXSTS_BUFFER_FULL) {
            EXPECT_EQ(opts.err.needL, c.needL);
        }
    }
    // An empty source with null buffers and no options succeeds, and conv starts at 1 to show it
    // is set to 0.
    VXMemSize conv = 1;
    EXPECT_EQ(p->Transcode(p, nullptr, 0, nullptr, 0, &conv, nullptr), VX_OK);
    EXPECT_EQ(conv, 0u);
}

}  // namespace
