// The source formatting engine: one table of (format, arguments, text)
// run through all four entry points. For every row the counting forms
// answer what the writing forms write, and the writing forms write exactly
// that many bytes and a zero byte, nothing after it.
#include <limits.h>
#include <stdarg.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imc_internal.h"

namespace {

struct Outcome {
    int counted = -2, countedV = -2, written = -2, writtenV = -2;
    std::string text, textV;
    bool terminated = true, canaryKept = true;
};

int countV(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = cvsprintf(fmt, ap);
    va_end(ap);
    return n;
}

int writeV(char* buf, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vximcvsprintf(nullptr, buf, fmt, ap);
    va_end(ap);
    return n;
}

constexpr char kCanary = '\x5a';
constexpr size_t kCanaryBytes = 16;

// Checks the zero byte right after `n` bytes and the canary behind it.
void checkTail(const std::vector<char>& b, int n, Outcome& o) {
    if (n < 0) return;
    o.terminated = o.terminated && b[size_t(n)] == '\0';
    for (size_t i = size_t(n) + 1; i < b.size(); ++i) o.canaryKept = o.canaryKept && b[i] == kCanary;
}

template <class... A>
Outcome runAll(const char* fmt, A... args) {
    Outcome o;
    o.counted = csprintf(fmt, args...);
    o.countedV = countV(fmt, args...);
    const size_t room = size_t(o.counted < 0 ? 0 : o.counted) + 1 + kCanaryBytes;
    std::vector<char> b(room, kCanary);
    o.written = vximcsprintf(nullptr, b.data(), fmt, args...);
    if (o.written >= 0) o.text.assign(b.data(), size_t(o.written));
    checkTail(b, o.counted, o);
    std::vector<char> bv(room, kCanary);
    o.writtenV = writeV(bv.data(), fmt, args...);
    if (o.writtenV >= 0) o.textV.assign(bv.data(), size_t(o.writtenV));
    checkTail(bv, o.counted, o);
    return o;
}

struct Row {
    const char* fmt;
    std::string want;
    std::function<Outcome()> run;
};

#define ROW(want, fmt, ...) \
    Row { fmt, std::string(want, sizeof(want) - 1), [=]() { return runAll(fmt, ##__VA_ARGS__); } }

// On x86-64 a long argument fills a whole 8-byte slot of the argument area
// (register or stack) and reading it as an int takes its low 4 bytes:
// "%ld" (where "l" changes nothing) gives the low 32 bits, as a signed int.
const long kLong = 0x1234567890L;      // low 32 bits: 0x34567890
const long kLongMinus = 0x1FFFFFFFFL;  // low 32 bits: -1

TEST(ImcFormat, EveryEntryPointGivesTheTableText) {
    void* const p1f = reinterpret_cast<void*>(0x1f);
    void* const pab = reinterpret_cast<void*>(0xab);
    const char* const none = nullptr;
    const std::vector<Row> rows = {
        ROW("plain text", "plain text"),
        ROW("", ""),
        ROW("%", "%%"),
        ROW("-2147483648", "%d", INT_MIN),
        ROW("878082192", "%ld", kLong),
        ROW("-1", "%ld", kLongMinus),
        ROW("1", "%hu", 65537),
        ROW("65537", "%hd", 65537),
        ROW("%f 7", "%f %d", 1.5, 7),
        ROW("%e", "%e", 1.5),
        ROW("%g", "%g", 1.5),
        ROW("%lld 7", "%lld %d", 7),
        ROW("%zu 7", "%zu %d", 7),
        ROW("%5.2f", "%5.2f", 1.5),
        ROW("%hhd 5", "%hhd %d", 5),
        ROW("%*f9", "%*f%d", 7, 2.5, 9),  // the 7 stays taken
        ROW("0x0", "%#x", 0),
        ROW("00", "%#o", 0),
        ROW("0XFF", "%#X", 255),
        ROW("0000001f", "%p", p1f),
        ROW("1f", "%.2p", p1f),
        ROW("000000AB", "%P", pab),
        ROW("0000001f", "%#p", p1f),
        ROW("  0000001f", "%10p", p1f),
        ROW("000000001f", "%010p", p1f),
        ROW("-0042", "%05d", -42),
        ROW("  -42", "%5d", -42),
        ROW("42   ", "%-5d", 42),
        ROW("+5", "%+d", 5),
        ROW(" 5", "% d", 5),
        ROW("+5", "%+ d", 5),
        ROW("+0042", "%+05d", 42),
        ROW(" 0042", "% 05d", 42),
        ROW("5", "%+u", 5),
        ROW("42   ", "%-05d", 42),
        ROW("     005", "%08.3d", 5),
        ROW("007", "%.3d", 7),
        ROW("", "%.0d", 0),
        ROW("   ", "%3.0d", 0),
        ROW("", "%+.0d", 0),
        ROW("", "%#.0x", 0),
        ROW("5", "%.-3d", 5),
        ROW("005", "%.+3d", 5),
        ROW("", "%.d", 0),  // "." alone is precision 0
        ROW("7", "%.d", 7),
        ROW("5", "%.*d", -1, 5),
        ROW("005", "%.*d", 3, 5),
        ROW("5   ", "%*d", -4, 5),
        ROW("   5", "%*d", 4, 5),
        ROW("-0003", "%0*d", 5, -3),
        ROW("0x001", "%#.3x", 1),
        ROW("0010", "%#.3o", 8),
        ROW("  010", "%#5o", 8),
        ROW("0xff  |", "%-#6x|", 255),
        ROW("00000x1f", "%#08x", 0x1f),
        ROW("deadbeef", "%x", 0xdeadbeefu),
        ROW("DEADBEEF", "%X", 0xdeadbeefu),
        ROW("10", "%o", 8),
        ROW("4294967295", "%u", 4294967295u),
        ROW("he", "%.2s", "hello"),
        ROW("***NULL POINTER***", "%.2s", none),
        ROW("  ***NULL POINTER***", "%20.2s", none),
        ROW("000ab", "%05s", "ab"),
        ROW("abc", "%ls", "abc"),
        ROW("", "%s", ""),
        ROW("A", "%c", 'A' + 256),
        ROW("    x", "%5c", 'x'),
        ROW("x  |", "%-3c|", 'x'),
        ROW("%", "%"),
        ROW("%-", "%-"),
        ROW("%5%", "%5%"),
        ROW("a%", "a%"),
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string("format \"") + r.fmt + "\"");
        Outcome o = r.run();
        EXPECT_EQ(o.text, r.want);
        EXPECT_EQ(o.textV, r.want);
        EXPECT_EQ(o.counted, int(r.want.size()));
        EXPECT_EQ(o.countedV, o.counted);
        EXPECT_EQ(o.written, o.counted);
        EXPECT_EQ(o.writtenV, o.counted);
        EXPECT_TRUE(o.terminated) << "no zero byte right after the text";
        EXPECT_TRUE(o.canaryKept) << "written past the zero byte";
    }
}

// "%n" stores the running count in the counting and the writing forms
// alike ("h": a short), and produces nothing.
TEST(ImcFormat, NStoresTheCountInBothForms) {
    int counted = -1, written = -1;
    short shortCount = -1;
    char buf[32];
    EXPECT_EQ(csprintf("abc%n", &counted), 3);
    EXPECT_EQ(vximcsprintf(nullptr, buf, "abc%n", &written), 3);
    EXPECT_EQ(counted, 3);
    EXPECT_EQ(written, 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(vximcsprintf(nullptr, buf, "%5d%hn!", 1, &shortCount), 6);
    EXPECT_EQ(shortCount, 5);
}

// A text longer than an int can count is refused (-1), never wrapped.
TEST(ImcFormat, CountsBeyondAnIntAnswerMinusOne) {
    EXPECT_EQ(csprintf("%2147483647d%2147483647d", 1, 2), -1);
    EXPECT_EQ(csprintf("%99999999999999d", 1), INT_MAX);  // the width saturates
    EXPECT_EQ(csprintf("%.2147483647d", 1), INT_MAX);
    EXPECT_EQ(csprintf("x%.2147483647d", 1), -1);
}

}  // namespace
