// The formatting engine and the sprintf helpers.
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <cmath>
#include <functional>
#include <memory>

#include "cpr_fixture.h"

namespace cprtest {
namespace {

// Bytes after the buffer's room, filled with kFill and checked unchanged after every run, so any
// write past the room shows.
constexpr size_t kGuard = 16;
// Also marks where output ends: fmt counts bytes up to the first kFill still in place.
constexpr char kFill = '\xEE';

struct Fmt {
    std::string out;  // the bytes written (none of the rows writes kFill)
    size_t len;       // the length reported
    int st;
};

// The engine into a buffer of `cap` bytes followed by guard bytes.
Fmt fmt(size_t cap, const char* f, ...) {
    std::vector<char> buf(cap + kGuard, kFill);
    // Starts at 12345 so a length the engine forgets to set shows.
    size_t len = 12345;
    va_list ap;
    va_start(ap, f);
    // Zero room passes a null buffer, so that case measures instead of writing.
    int st = cpr_format_buff(f, cap ? buf.data() : nullptr, cap, &len, ap);
    va_end(ap);
    for (size_t i = cap; i < cap + kGuard; ++i) EXPECT_EQ(buf[i], kFill) << "written past the buffer: " << f;
    size_t w = 0;
    while (w < cap && buf[w] != kFill) ++w;
    return Fmt{std::string(buf.data(), w), len, st};
}

// One row: the stringized arguments as a name, the room, the expected text, length and status, and
// a runner that repeats the call with any room.
struct Row {
    const char* what;
    size_t cap;
    std::string want;
    size_t len;
    int st;
    std::function<Fmt(size_t)> run;
};

// Stringizes the arguments into the row's name and wraps fmt in a lambda, so check() can rerun the
// same call with other rooms.
#define ROW(cap, want, len, st, ...) \
    Row { #__VA_ARGS__, cap, want, len, st, [](size_t c_) { return fmt(c_, __VA_ARGS__); } }

class Format : public CprTest {
protected:
    void SetUp() override {
        // Set before the fixture boots the kernel, so the kernel reads this locale.
        setenv("LANG", "en_US.UTF-8", 1);  // the locale's decimal separator is '.'
        CprTest::SetUp();
    }

    // Each row, then the rows that fit once more into a buffer of exactly
    // their length (fits) and of one byte less (nothing past it; a prefix).
    void check(const std::vector<Row>& rows) {
        for (const Row& r : rows) {
            SCOPED_TRACE(r.what);
            Fmt x = r.run(r.cap);
            EXPECT_EQ(x.out, r.want);
            EXPECT_EQ(x.len, r.len);
            EXPECT_EQ(x.st, r.st);
            // Rows that already fail or write nothing have no exact or shorter run.
            if (r.st != VX_OK || r.len == 0) continue;
            // Room equal to the length must fit: no byte is reserved for a terminator.
            Fmt exact = r.run(r.len);
            EXPECT_EQ(exact.st, VX_OK);
            EXPECT_EQ(exact.out, r.want);
            // One byte less: TEXT_TOO_LONG, the full length still reported, and output that is a
            // shorter prefix of the full text.
            Fmt shorter = r.run(r.len - 1);
            EXPECT_EQ(shorter.st, VXSTS_TEXT_TOO_LONG);
            EXPECT_EQ(shorter.len, r.len);
            EXPECT_LT(shorter.out.size(), r.want.size());
            EXPECT_EQ(r.want.compare(0, shorter.out.size(), shorter.out), 0) << "whole fields, in order";
        }
    }
};

// Typed nulls, so the variadic call receives a null char* and a null VXChar* of the right types.
const char* const kNull = nullptr;
const VXChar* const kNullText = nullptr;

// Literal text counts as one field: "abc" with room 2 writes nothing, and "abc%sdef" with room 5
// writes "abc" and "XY" (5 bytes), then stops before "def" while still measuring 8.
TEST_F(Format, EdgeList) {
    // Integer rows truncate to the size given: 257 as %hhd gives 1, 65537 as %hd gives 1, and -1
    // as %hhu gives 255.
    const int TL = VXSTS_TEXT_TOO_LONG;
    // Unknown or malformed conversions such as "%q", "%*5d" and a trailing "%" are copied as text
    // and measured as that text. A width of 2000000000 is reported as the length with nothing
    // written, and "%.100000000f" is treated as its 12 characters of text.
    check({
        ROW(10, "", 0, VX_OK, ""),
        ROW(10, "abc", 3, VX_OK, "abc"),
        ROW(2, "", 3, TL, "abc"),
        ROW(5, "abcXY", 8, TL, "abc%sdef", "XY"),
        ROW(64, "   42", 5, VX_OK, "%5d", 42),
        ROW(64, "-1   ", 5, VX_OK, "%-5d", -1),
        ROW(64, "-0042", 5, VX_OK, "%05d", -42),
        ROW(64, "+7", 2, VX_OK, "%+d", 7),
        ROW(64, " 7", 2, VX_OK, "% d", 7),
        ROW(64, "+7", 2, VX_OK, "%+ d", 7),
        ROW(64, "x", 1, VX_OK, "%.0dx", 0),
        ROW(64, "0xff", 4, VX_OK, "%#x", 255),
        ROW(64, "0XFF", 4, VX_OK, "%#X", 255),
        ROW(64, "0", 1, VX_OK, "%#X", 0),
        ROW(64, "010", 3, VX_OK, "%#o", 8),
        ROW(64, "1", 1, VX_OK, "%hhd", 257),
        ROW(64, "1", 1, VX_OK, "%hd", 65537),
        ROW(64, "255", 3, VX_OK, "%hhu", -1),
        ROW(64, "A", 1, VX_OK, "%c", 65),
        ROW(64, "  x", 3, VX_OK, "%3c", 'x'),
        ROW(64, "x  ", 3, VX_OK, "%-3c", 'x'),
        ROW(64, "00x", 3, VX_OK, "%03c", 'x'),
        ROW(64, "abc", 3, VX_OK, "%.3s", "abcdef"),
        ROW(64, "   ab", 5, VX_OK, "%5s", "ab"),
        ROW(64, "ab   ", 5, VX_OK, "%-5s", "ab"),
        ROW(64, "[]", 2, VX_OK, "[%s]", kNull),
        ROW(64, "[  ]", 4, VX_OK, "[%2.1s]", kNull),
        ROW(64, "%", 1, VX_OK, "%%"),
        ROW(64, "50%", 3, VX_OK, "50%"),
        ROW(64, "%q", 2, VX_OK, "%q"),
        ROW(64, "%*5d", 4, VX_OK, "%*5d"),
        ROW(64, "%.*5d", 5, VX_OK, "%.*5d"),
        ROW(64, "%y7", 3, VX_OK, "%y%d", 7),
        ROW(64, "%", 1, VX_OK, "%"),
        ROW(64, "a%5", 3, VX_OK, "a%5"),
        // a negative width from an argument left-justifies; a negative
        // precision counts as none
        ROW(64, "42   |", 6, VX_OK, "%*d|", -5, 42),
        ROW(64, "   42", 5, VX_OK, "%*d", 5, 42),
        ROW(64, "0", 1, VX_OK, "%.*d", -1, 0),
        ROW(64, "abc", 3, VX_OK, "%.*s", -1, "abc"),
        ROW(64, "ab", 2, VX_OK, "%.*s", 2, "abc"),
        // argument-number forms use the number and take no argument
        ROW(64, "  7", 3, VX_OK, "%*3$d", 7),
        ROW(64, "007", 3, VX_OK, "%.*3$d", 7),
        // wider kinds
        ROW(64, "-9223372036854775808", 20, VX_OK, "%lld", (long long)INT64_MIN),
        ROW(64, "18446744073709551615", 20, VX_OK, "%llu", (unsigned long long)UINT64_MAX),
        ROW(64, "ffffffffffffffff", 16, VX_OK, "%lx", ~0UL),
        ROW(64, "12", 2, VX_OK, "%zu", (size_t)12),
        ROW(64, "-3", 2, VX_OK, "%jd", (intmax_t)-3),
        ROW(64, "-4", 2, VX_OK, "%td", (ptrdiff_t)-4),
        ROW(64, "4294967295", 10, VX_OK, "%u", 0xFFFFFFFFu),
        ROW(64, "17", 2, VX_OK, "%o", 15),
        // pointers: no "0x" unless "#"
        ROW(64, "1234ab", 6, VX_OK, "%p", (void*)0x1234ab),
        ROW(64, "0x1234ab", 8, VX_OK, "%#p", (void*)0x1234ab),
        ROW(64, "1234AB", 6, VX_OK, "%P", (void*)0x1234ab),
        ROW(64, "0", 1, VX_OK, "%p", (void*)nullptr),
        // kernel text
        ROW(64, "h\xC3\xA9!", 4, VX_OK, "%ls!", V(U"h\u00e9")),
        ROW(64, "   ab", 5, VX_OK, "%5ls", V(U"ab")),
        ROW(64, "ab   ", 5, VX_OK, "%-5ls", V(U"ab")),
        ROW(64, "a", 1, VX_OK, "%.1ls", V(U"abc")),
        ROW(64, "\xF0\x9F\x98\x80", 4, VX_OK, "%ls", V(U"\U0001F600")),
        ROW(64, "[]", 2, VX_OK, "[%ls]", kNullText),
        ROW(64, "A", 1, VX_OK, "%lc", (VXChar)'A'),
        ROW(64, "%lc", 3, VX_OK, "%lc", (VXChar)0xE9),  // more than one native byte: as text
        ROW(2, "h", 4, TL, "%ls!", V(U"h\u00e9")),  // kernel text may write part of its field
        ROW(3, "h\xC3\xA9", 4, TL, "%ls!", V(U"h\u00e9")),
        // the kernel's locale: width and precision 6 unless given
        ROW(64, "1.500000", 8, VX_OK, "%f", 1.5),
        ROW(64, "   1.5", 6, VX_OK, "%g", 1.5),
        ROW(64, "1.5", 3, VX_OK, "%1g", 1.5),
        ROW(64, "  3.14", 6, VX_OK, "%.2f", 3.14159),
        ROW(64, "     3.142", 10, VX_OK, "%10.3f", 3.14159),
        ROW(64, "3.142     |", 11, VX_OK, "%-10.3f|", 3.14159),
        ROW(64, "-00003.142", 10, VX_OK, "%010.3f", -3.14159),
        ROW(64, "+3.1", 4, VX_OK, "%+1.1f", 3.14159),
        ROW(64, "1.234568e+04", 12, VX_OK, "%e", 12345.678),
        ROW(64, "1.234568E+04", 12, VX_OK, "%E", 12345.678),
        ROW(64, "0x1.800000p+0", 13, VX_OK, "%a", 1.5),
        ROW(64, "0X1.8P+0", 8, VX_OK, "%1.1A", 1.5),
        ROW(64, "3.", 2, VX_OK, "%#1.0f", 3.0),
        ROW(64, "1.50000", 7, VX_OK, "%#g", 1.5),
        ROW(64, "1.00000e+06", 11, VX_OK, "%#g", 999999.5),  // rounded into the exponent form
        ROW(64, "1.5", 3, VX_OK, "%1Lg", (long double)1.5),
        // a field far beyond the room is measured, not made
        ROW(64, "", 2000000000, TL, "%2000000000f", 1.5),
        ROW(64, "x", 2000000001, TL, "x%-2000000000e", 1.5),
        ROW(64, "%.100000000f", 12, VX_OK, "%.100000000f", 1.5),  // a number beyond reason: as text
    });
}

TEST_F(Format, NaNWhateverTheFlags) {
    // Every floating conversion with widths, flags, precision and the long double form.
    const char* fmts[] = {"%f", "%F", "%e", "%E", "%g", "%G", "%a", "%A", "%+010.3f", "%-8f",
                          "% f", "%#g", "%20.10e", "%Lf"};
    for (const char* f : fmts) {
        const bool ld = strcmp(f, "%Lf") == 0;
        // %Lf reads a long double from the arguments, so it must be passed one; the others take a
        // double.
        Fmt x = ld ? fmt(64, f, (long double)NAN) : fmt(64, f, NAN);
        EXPECT_EQ(x.out, "NaN") << f;
        EXPECT_EQ(x.len, 3u) << f;
        EXPECT_EQ(x.st, VX_OK) << f;
        // With room 2 the three bytes do not fit, so nothing is written; the length stays 3 for
        // -NAN too, so no sign is added.
        Fmt shorter = ld ? fmt(2, f, (long double)-NAN) : fmt(2, f, -NAN);
        EXPECT_EQ(shorter.st, VXSTS_TEXT_TOO_LONG) << f;
        EXPECT_EQ(shorter.len, 3u) << f;
        EXPECT_EQ(shorter.out, "") << f;
    }
}

// NaN and the infinities, for every flag combination, conversion and a few
// widths and precisions (some beyond the locale's 32-character buffer):
// written into a buffer of exactly their length, refused with the length
// for one byte less, and written at the end of a pooled text longer than
// the wrappers' 128-byte first pass, whose second pass has exactly the room.
TEST_F(Format, NonFiniteValuesFitExactly) {
    const char flagChars[] = {' ', '-', '+', '#', '0'};
    const char* const sizes[] = {"", "1", "9", "40", "140", ".0", ".3", "12.5", "40.2", "L", "40L"};
    const double values[] = {NAN, -NAN, INFINITY, -INFINITY};
    const std::string prefix(130, 'p');
    // mask runs 0 to 31, every subset of the five flags; mask 5 sets bits 0 and 2, giving " +".
    for (int mask = 0; mask < 32; ++mask) {
        std::string flags;
        for (int k = 0; k < 5; ++k)
            if (mask & (1 << k)) flags += flagChars[k];
        for (const char* size : sizes) {
            // Sizes containing 'L' pass a long double.
            const bool ld = strchr(size, 'L') != nullptr;
            // atoi reads the leading width: 40 from "40.2" and "40L", 0 from ".3" and "L".
            const int width = atoi(size);
            for (const char* conv = "fFeEgGaA"; *conv; ++conv) {
                // The %s form prints the 130-character prefix first, so the pooled text is always
                // longer than 128 bytes.
                const std::string form = "%" + flags + size + *conv, pooled = "%s" + form;
                for (double v : values) {
                    SCOPED_TRACE(form + (std::isnan(v) ? " NaN" : v > 0 ? " +Inf" : " -Inf"));
                    auto run = [&](size_t cap) {
                        return ld ? fmt(cap, form.c_str(), (long double)v) : fmt(cap, form.c_str(), v);
                    };
                    // A 256-byte run is the reference; its length must equal the bytes written, so
                    // the field was written whole.
                    const Fmt big = run(256);
                    ASSERT_EQ(big.st, VX_OK);
                    ASSERT_EQ(big.len, big.out.size());
                    if (std::isnan(v)) {
                        EXPECT_EQ(big.out, "NaN");
                    } else {
                        EXPECT_NE(big.out.find(v < 0 ? "-Inf" : "Inf"), std::string::npos) << big.out;
                        // Infinities must honour the width; NaN ignores it, so only infinities are
                        // checked.
                        EXPECT_GE(big.len, size_t(width));
                    }
                    const Fmt exact = run(big.len);
                    EXPECT_EQ(exact.st, VX_OK);
                    EXPECT_EQ(exact.out, big.out);
                    EXPECT_EQ(exact.len, big.len);
                    // big.len is at least 3, so subtracting 1 cannot wrap.
                    const Fmt shorter = run(big.len - 1);
                    EXPECT_EQ(shorter.st, VXSTS_TEXT_TOO_LONG);
                    EXPECT_EQ(shorter.len, big.len);
                    EXPECT_EQ(shorter.out, "");

                    char* text = nullptr;
                    size_t textL = 0;
                    const char* f = pooled.c_str();
                    const VXStatus st = ld ? cpr_sprintf(pool, f, &text, &textL, prefix.c_str(), (long double)v)
                                           : cpr_sprintf(pool, f, &text, &textL, prefix.c_str(), v);
                    EXPECT_EQ(st, VX_OK);
                    ASSERT_NE(text, nullptr);
                    EXPECT_EQ(std::string(text, textL), prefix + big.out);
                    EXPECT_EQ(text[textL], 0);
                    pool->memFree(pool, text);
                    // Stops at the first failure; there are 32 × 11 × 8 × 4 = 11264 cases, and one
                    // fault would otherwise repeat thousands of times.
                    if (HasFailure()) return;
                }
            }
        }
    }
}

// The same for finite values: a floating field that does not fit leaves
// the buffer as it was (only kernel text may write part of its field).
TEST_F(Format, FloatFieldsAreWrittenWhole) {
    const struct {
        const char* form;
        double v;
    } rows[] = {{"%f", 1.5}, {"%10.3f", -3.14159}, {"%-12e", 2.0}, {"%+G", 1e-10}, {"%a", 1.5}, {"%40.2f", 7.25}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.form);
        const Fmt big = fmt(256, r.form, r.v);
        ASSERT_EQ(big.st, VX_OK);
        // Room equal to the measured length must give the same text.
        EXPECT_EQ(fmt(big.len, r.form, r.v).out, big.out);
        const Fmt shorter = fmt(big.len - 1, r.form, r.v);
        EXPECT_EQ(shorter.st, VXSTS_TEXT_TOO_LONG);
        EXPECT_EQ(shorter.len, big.len);
        // One byte short writes nothing of the floating field.
        EXPECT_EQ(shorter.out, "");
    }
}

TEST_F(Format, CountAndMeasuring) {
    int n = -1;
    // %n stores the count written so far, 5.
    Fmt x = fmt(64, "abcde%n", &n);
    EXPECT_EQ(x.out, "abcde");
    EXPECT_EQ(x.len, 5u);
    EXPECT_EQ(n, 5);
    // once full, everything is still measured and every argument taken
    signed char hh = 0;
    long long ll = 0;
    // With room 3, "abcdef" does not fit, so nothing is written, yet the arguments are all
    // consumed: %hhn gets 6, "xyz" brings %lln to 9, and 12345 adds 5, giving 14.
    x = fmt(3, "abcdef%hhn%s%lln%d", &hh, "xyz", &ll, 12345);
    EXPECT_EQ(x.st, VXSTS_TEXT_TOO_LONG);
    EXPECT_EQ(x.out, "");
    EXPECT_EQ(x.len, 14u);
    EXPECT_EQ(hh, 6);
    EXPECT_EQ(ll, 9);
    // no buffer at all measures
    size_t len = 0;
    // A null buffer with room 0 only measures: "ab-77" is 5, reported with TEXT_TOO_LONG.
    EXPECT_EQ(cpr_sprintf2("%s-%d", nullptr, &len, "ab", 77), VXSTS_TEXT_TOO_LONG);
    EXPECT_EQ(len, 5u);
    len = 0;
    // An empty result fits in no room, so the status is OK.
    EXPECT_EQ(cpr_sprintf2("", nullptr, &len), VX_OK);
    EXPECT_EQ(len, 0u);
    len = 0;
    // 0x11 prints as "11", two characters.
    EXPECT_EQ(cpr_sprintf2("%zx", nullptr, &len, size_t(0x11)), VXSTS_TEXT_TOO_LONG);
    EXPECT_EQ(len, 2u);
    // a conversion written as text is measured as that text too
    len = 0;
    // "%#lc" of a character wider than one byte is kept as its own four characters, so "ab" + 4
    // gives 6.
    EXPECT_EQ(cpr_sprintf2("ab%#lc", nullptr, &len, VXChar(0xE9)), VXSTS_TEXT_TOO_LONG);
    EXPECT_EQ(len, 6u);
    len = 0;
    // The oversized precision is text too: the form's 12 characters.
    EXPECT_EQ(cpr_sprintf2("%.100000000f", nullptr, &len, 1.5), VXSTS_TEXT_TOO_LONG);
    EXPECT_EQ(len, 12u);
}

TEST_F(Format, PrecisionStopsAtTheTerminator) {
    // a terminated text shorter than the precision, in a block of exactly
    // its bytes: nothing past the zero byte is read
    std::unique_ptr<char[]> shortText(new char[3]{'a', 'b', 0});
    // The block holds exactly three bytes; precision 8 must stop at the zero at index 2 rather
    // than read past the block.
    Fmt x = fmt(64, "%.8s|", shortText.get());
    EXPECT_EQ(x.out, "ab|");
    // an unterminated text of at least the precision still works
    std::unique_ptr<char[]> raw(new char[6]{'a', 'b', 'c', 'd', 'e', 'f'});
    // Six bytes with no zero: the precisions 6 and 2 bound the reads to the block.
    x = fmt(64, "%.6s|%.2s", raw.get(), raw.get());
    EXPECT_EQ(x.out, "abcdef|ab");
    std::unique_ptr<VXChar[]> shortVx(new VXChar[2]{'a', 0});
    // The same rule for kernel text: precision 5 stops at the zero after 'a'.
    x = fmt(64, "%.5ls|", shortVx.get());
    EXPECT_EQ(x.out, "a|");
}

TEST_F(Format, InvalidArguments) {
    size_t len = 9;
    char b[4];
    EXPECT_EQ(cpr_sprintf2(nullptr, b, &len), VXSTS_INVALID);
    len = 4;
    // A null buffer is refused when the room is not zero; with room 0 it measures instead.
    EXPECT_EQ(cpr_sprintf2("x", nullptr, &len), VXSTS_INVALID);
    EXPECT_EQ(cpr_sprintf2("x", b, nullptr), VXSTS_INVALID);
    fmt_val m;
    // pcnt_scan takes a form and its length; a number straight after '*' is refused as NOHANDLE,
    // while a form without a leading '%' is refused as invalid.
    EXPECT_EQ(pcnt_scan("%*5d", 4, &m), VXSTS_NOHANDLE);
    EXPECT_EQ(pcnt_scan("%.*12d", 6, &m), VXSTS_NOHANDLE);
    EXPECT_EQ(pcnt_scan("d", 1, &m), VXSTS_INVALID);
}

TEST_F(Format, Scanner) {
    struct Row {
        const char* form;
        char conv;
        int32_t flags, width, precision;
        FmtSize size;
        int32_t fLen;
    } rows[] = {
        {"%%", '%', 0, 0, 0, SIZE_NONE, 2},
        {"%-08.3lld", 'd', FMT_FLAG_LEFT | FMT_FLAG_WIDTH | FMT_FLAG_PREC, 8, 3, SIZE_ll, 9},
        {"%+ #x", 'x', FMT_FLAG_SIGN | FMT_FLAG_ALT, 0, 0, SIZE_NONE, 5},
        {"%*.*hhu", 'u', FMT_FLAG_WIDTH_ARG | FMT_FLAG_PREC_ARG, 0, 0, SIZE_hh, 7},
        {"%*12$.*3$Lf", 'f', FMT_FLAG_WIDTH_ARGNUM | FMT_FLAG_PREC_ARGNUM, 12, 3, SIZE_L, 11},
        {"%.s", 's', FMT_FLAG_PREC, 0, 0, SIZE_NONE, 3},
        {"%jzt", 'z', 0, 0, 0, SIZE_j, 3},
        {"%99999999999d", 'd', FMT_FLAG_WIDTH, INT32_MAX, 0, SIZE_NONE, 13},
        {"%5", 0, FMT_FLAG_WIDTH, 5, 0, SIZE_NONE, 2},
    };
    for (const Row& r : rows) {
        fmt_val m;
        // Fills m with a non-zero pattern, so a field the scanner fails to set cannot pass as
        // zero.
        memset(&m, 0x55, sizeof m);
        // Rows show a width too large for int32 clamped to INT32_MAX, only the first size letter
        // kept in "%jzt" (the rest becomes the conversion), and "%5" scanned with no conversion
        // character.
        ASSERT_EQ(pcnt_scan(r.form, strlen(r.form), &m), VX_OK) << r.form;
        EXPECT_EQ(m.convCh, r.conv) << r.form;
        EXPECT_EQ(m.flags, r.flags) << r.form;
        EXPECT_EQ(m.Width, r.width) << r.form;
        EXPECT_EQ(m.precision, r.precision) << r.form;
        EXPECT_EQ(m.size, r.size) << r.form;
        EXPECT_EQ(m.fLen, r.fLen) << r.form;
        // These three are expected at their defaults for every row.
        EXPECT_EQ(m.argIdx, 0);
        EXPECT_EQ(m.flags2, 0);
        EXPECT_EQ(m.ptrType, PtrType_int);
    }
}

// Rows where this engine and C's snprintf agree: both run with the same
// arguments into a large buffer and into one too small.
struct Cmp {
    // A row run both by C's snprintf and by the engine with identical arguments.
    const char* what;
    std::function<int(char*, size_t)> c;
    std::function<Fmt(size_t)> ours;
};

// Passes the same argument list to snprintf and to fmt and stringizes it as the row's name.
#define CMP(...)                                                                        \
    Cmp {                                                                               \
        #__VA_ARGS__, [](char* b_, size_t n_) { return snprintf(b_, n_, __VA_ARGS__); }, \
            [](size_t c_) { return fmt(c_, __VA_ARGS__); }                              \
    }

TEST_F(Format, AgreesWithSnprintf) {
    const Cmp rows[] = {
        CMP("%d|%i", 0, -2147483647 - 1),    CMP("%5d|%-5d|%05d", 42, 42, -42),
        CMP("%+d|% d|%+d", 7, 7, -7),        CMP("%x|%X|%#x|%#X", 255, 255, 255, 0),
        CMP("%o|%#o|%#o", 8, 8, 0),           CMP("%u|%lu|%llu", 3u, 4ul, 5ull),
        CMP("%hhd|%hd|%hhu|%hu", 257, 65537, 300, 70000),
        CMP("%ld|%lld|%jd|%zd|%td", -1L, -2LL, (intmax_t)-3, (ssize_t)-4, (ptrdiff_t)-5),
        CMP("%5.3d|%-8.3x|%.5o", 42, 255, 8), CMP("%.0d|%.0x|%5.0d|", 0, 0, 0),
        CMP("%c%c|%3c|%-3c|", 'a', 'b', 'c', 'd'),
        CMP("%s|%.3s|%10.4s|%-10s|", "hello", "hello", "hello", "hi"),
        CMP("%%|100%%"),                  CMP("%*d|%-*d|%.*d", 4, 1, 4, 2, 3, 3),
        CMP("%*d|%.*s|", -4, 9, -1, "abc"),   CMP("[%20s]", "right"),
        CMP("%#.3o|%#5x|%#-8X|", 8, 10, 11),  CMP("%lx|%#lX", 0x123456789abcdefUL, 0xfUL),
        CMP("%e|%E", 12345.678, -0.000123), CMP("%f|%.3f|%10.2f", 1.5, -2.25, 3.14159),
        CMP("%6.1g|%8G", 123456.0, 1e-10),     CMP("%10.3e|%-12.2E|", 1.0, 2.0),
    };
    for (const Cmp& r : rows) {
        SCOPED_TRACE(r.what);
        char want[256];
        // n is C's full length; 256 bytes is room enough for every row, so C's text is complete.
        int n = r.c(want, sizeof want);
        ASSERT_GE(n, 0);
        Fmt x = r.ours(sizeof want);
        EXPECT_EQ(x.out, std::string(want, size_t(n)));
        EXPECT_EQ(x.len, size_t(n));
        EXPECT_EQ(x.st, VX_OK);
    }
}

// Rows where the engine differs from C on purpose (see vxcpr.h). C's
// compiler knows that some of them mean nothing special to C.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
TEST_F(Format, DiffersFromSnprintf) {
    struct Diff {
        const char* what;
        std::string c, ours;
        std::function<int(char*, size_t)> cRun;
        std::function<Fmt(size_t)> run;
    };
// Like CMP, but each row also states the text C gives and the text the engine gives.
#define DIFF(c, ours, ...)                                                                       \
    Diff {                                                                                       \
        #__VA_ARGS__, c, ours, [](char* b_, size_t n_) { return snprintf(b_, n_, __VA_ARGS__); }, \
            [](size_t c_) { return fmt(c_, __VA_ARGS__); }                                       \
    }
    const Diff rows[] = {
        DIFF("0x1234", "1234", "%p", (void*)0x1234),      // callers write the "0x"
        DIFF("(nil)", "0", "%p", (void*)nullptr),
        DIFF("  042", "00042", "%05.3d", 42),             // "0" also with a precision
        DIFF("010", "0010", "%#.2o", 8),                  // "#" adds a "0" before the minimum digits
        DIFF("nan", "NaN", "%f", (double)NAN),            // NaN whatever the flags
        DIFF("       nan", "NaN", "%10f", (double)NAN),
        DIFF("1.5", "   1.5", "%g", 1.5),                 // width 6 unless given
        DIFF("0x1.8p+0", "0x1.800000p+0", "%a", 1.5),     // precision 6 unless given
    };
    for (const Diff& r : rows) {
        SCOPED_TRACE(r.what);
        char c[64];
        int n = r.cRun(c, sizeof c);
        // C's own result is checked too, so each row records both behaviours rather than assuming
        // one.
        EXPECT_EQ(std::string(c, size_t(n)), r.c) << "C's own text";
        EXPECT_EQ(r.run(64).out, r.ours);
    }
}
#pragma GCC diagnostic pop

// ------------------------------------------------------------ the wrappers

class Sprintf : public Format {};

TEST_F(Sprintf, OnePassAndTwoPasses) {
    // Sizes on both sides of the 128-byte first pass, so both the one-pass and two-pass paths run.
    for (size_t n : {size_t(0), size_t(1), size_t(127), size_t(128), size_t(129), size_t(200), size_t(5000)}) {
        SCOPED_TRACE(n);
        const std::string body(n, 'q');
        VX_POOL_INFO_S before{}, after{};
        pool->poolInfo(pool, &before);
        char* d = nullptr;
        size_t dl = 99;
        ASSERT_EQ(cpr_sprintf(pool, "%s", &d, &dl, body.c_str()), VX_OK);
        pool->poolInfo(pool, &after);
        EXPECT_EQ(dl, n);
        EXPECT_EQ(std::string(d, dl), body);
        EXPECT_EQ(d[dl], 0) << "terminated";
        // The pool grows by exactly the text and its zero: for n = 200, by 201 bytes.
        EXPECT_EQ(after.total_size - before.total_size, n + 1) << "exactly the text and its zero byte";
        pool->memFree(pool, d);
    }
    // several conversions across the first pass's buffer
    char* d = nullptr;
    // A null length pointer is accepted; %120d pads 7 to 120 characters (119 spaces), pushing the
    // text past the first pass.
    ASSERT_EQ(cpr_sprintf(pool, "%s|%120d|%ls|%c", &d, nullptr, "abc", 7, V(U"\u00e9"), 'z'), VX_OK);
    EXPECT_EQ(std::string(d), "abc|" + std::string(119, ' ') + "7|\xC3\xA9|z");
}

TEST_F(Sprintf, PoolFailures) {
    const std::string big(300, 'b');
    // A short argument and a 300-byte one, covering both paths; the first allocation fails in
    // each.
    for (const char* arg : {"small", big.c_str()}) {
        char* d = reinterpret_cast<char*>(0x1);
        size_t dl = 77;
        const VXMemSize before = blocks();
        failAlloc(1);
        EXPECT_EQ(cpr_sprintf(pool, "%s", &d, &dl, arg), VXSTS_NOMEM);
        disarm();
        // A failure leaves both outputs exactly as they were and the pool's block count unchanged.
        EXPECT_EQ(d, reinterpret_cast<char*>(0x1));
        EXPECT_EQ(dl, 77u);
        EXPECT_EQ(blocks(), before);
    }
    char* d = nullptr;
    // A null pool and a null destination are each refused.
    EXPECT_EQ(cpr_sprintf(nullptr, "x", &d, nullptr), VXSTS_INVALID);
    EXPECT_EQ(cpr_sprintf(pool, "x", nullptr, nullptr), VXSTS_INVALID);
}

TEST_F(Sprintf, IntoTheCallersBuffer) {
    char b[8];
    memset(b, '#', sizeof b);
    size_t len = 5;
    // With room 5, "12-" takes 3 bytes and "abcd" would need 4 more, so only "12-" is written
    // while 7 is reported.
    EXPECT_EQ(cpr_sprintf2("%d-%s", b, &len, 12, "abcd"), VXSTS_TEXT_TOO_LONG);
    EXPECT_EQ(len, 7u);
    EXPECT_EQ(std::string(b, 5), "12-##") << "whole fields only";
    // Room exactly 7 fits the text; b[7] keeps its '#'.
    len = 7;
    EXPECT_EQ(cpr_sprintf2("%d-%s", b, &len, 12, "abcd"), VX_OK);
    EXPECT_EQ(std::string(b, 8), "12-abcd#") << "not terminated";
}

}  // namespace
}  // namespace cprtest
