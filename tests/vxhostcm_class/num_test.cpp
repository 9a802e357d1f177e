// Kernel-character number conversion through the NLS extension's default
// locale: exact operations and option words, status and length reporting.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include "class_locale.h"
#include "fake_kernel.h"
#include "vxhost/vxzcase.h"

namespace {

using vxtest::RecordingLocale;

// Only the first three characters are passed; the '!' lies past kTextL, so the test can check that
// the routines hand over the exact pointer and length they were given.
const VXChar kText[] = {'1', '2', 'f', '!'};
constexpr VXStrSize kTextL = 3;

// One parse routine per row: the locale operation it must call, the option word it must pass, and
// the value the locale stores into the caller's buffer.
struct Parser {
    const char* name;
    // Each lambda fixes the text and the routine's own flag argument, so every row is called the
    // same way: count pointer first, value buffer second.
    std::function<VXStatus(VXStrSize*, void*)> call;  // (count, value)
    const char* op;
    VXFlags options;  // 0xdeadbeef: the operation takes none
    int64_t parsed;   // what the locale stores...
    int64_t want;     // ...and what the caller reads back
    // readBack uses 8 to read the whole buffer as a 64-bit integer, which is how -5000000000, too
    // wide for 32 bits, is seen intact.
    int size;         // bytes of the value
};

// The third argument of vxzs2l and vxzs2i picks the operation: 1 or 5 gives the signed one, 0 the
// unsigned one; vxzh2i always asks for bufToUInt with option word 1.
const Parser kParsers[] = {
    {"vxzs2l signed", [](VXStrSize* n, void* v) { return vxzs2l(kText, kTextL, 1, n, (long*)v); },
     "bufToLong", 0, -5000000000, -5000000000, 8},
    {"vxzs2l unsigned", [](VXStrSize* n, void* v) { return vxzs2l(kText, kTextL, 0, n, (long*)v); },
     "bufToULong", 0, 7, 7, 8},
    {"vxzs2i signed", [](VXStrSize* n, void* v) { return vxzs2i(kText, kTextL, 5, n, (int*)v); },
     "bufToInt", 0, -12, -12, 4},
    {"vxzs2i unsigned", [](VXStrSize* n, void* v) { return vxzs2i(kText, kTextL, 0, n, (int*)v); },
     "bufToUInt", 0, 12, 12, 4},
    {"vxzh2i", [](VXStrSize* n, void* v) { return vxzh2i(kText, kTextL, n, (unsigned*)v); },
     "bufToUInt", 1, 0x12f, 0x12f, 4},
    {"vxzs2d", [](VXStrSize* n, void* v) { return vxzs2d(kText, kTextL, n, (double*)v); },
     "bufToDouble", 0xdeadbeef, 12, 12, 8},
};

// Chooses the read by operation and width: a 4-byte bufToInt result is sign-extended (-12 stays
// -12), other 4-byte results are read unsigned, and the double is truncated (12.0 gives 12).
int64_t readBack(const Parser& p, const void* v) {
    if (std::string(p.op) == "bufToDouble") return (int64_t)*(const double*)v;
    if (p.size == 8) return *(const int64_t*)v;
    if (std::string(p.op) == "bufToInt") return *(const int32_t*)v;
    return *(const uint32_t*)v;
}

// Each row gets a fresh kernel and locale; the locale answers VXSTS_INVALID with a used count of
// 2, and the routine must return that status, write that count and look up the default locale
// exactly once.
TEST(NumParse, ExactOperationAndOptions) {
    for (const Parser& p : kParsers) {
        SCOPED_TRACE(p.name);
        vxtest::FakeKernel k;
        RecordingLocale loc;
        k.defaultLocaleValue = loc.locale();
        loc.parsed = p.parsed;
        loc.used = 2;
        loc.status = VXSTS_INVALID;
        // Starting at -1, the count can only equal 2 if the locale's value reached the caller.
        VXStrSize n = -1;
        // Aligned to 8 because readBack reads the buffer as int64_t or double.
        alignas(8) unsigned char value[8] = {};
        EXPECT_EQ(p.call(&n, value), VXSTS_INVALID);  // the locale's status, unchanged
        ASSERT_EQ(loc.calls.size(), 1u);
        const RecordingLocale::Call& c = loc.calls[0];
        EXPECT_EQ(c.op, p.op);
        EXPECT_EQ(c.options, p.options);
        EXPECT_EQ(c.text, kText);
        EXPECT_EQ(c.textL, kTextL);
        EXPECT_EQ(c.value, (void*)value);
        EXPECT_EQ(c.count, &n);
        EXPECT_EQ(n, 2);
        EXPECT_EQ(readBack(p, value), p.want);
        EXPECT_EQ(k.calls().defaultLocale, 1);
    }
}

// Width and precision are the values the locale call must carry; vxzd2s passes its second
// argument, 3, as the precision, and the others pass width 0 and precision 1.
struct Formatter {
    const char* name;
    std::function<VXStatus(VXChar*, VXStrSize, VXStrSize*)> call;
    const char* op;
    int32_t width, precision;
    VXFlags options;
};

// The option words are compared exactly, so a change to any routine's flags fails here.
const Formatter kFormatters[] = {
    {"vxzi2h", [](VXChar* b, VXStrSize l, VXStrSize* n) { return vxzi2h(0xBEEFu, b, l, n); }, "uintFormat", 0, 1, 0x40080},
    {"vxzl2s", [](VXChar* b, VXStrSize l, VXStrSize* n) { return vxzl2s(-5000000000L, b, l, n); }, "longFormat", 0, 1, 0},
    {"vxzi2s", [](VXChar* b, VXStrSize l, VXStrSize* n) { return vxzi2s(-42, b, l, n); }, "intFormat", 0, 1, 0x40000},
    {"vxzd2s", [](VXChar* b, VXStrSize l, VXStrSize* n) { return vxzd2s(2.5, 3, b, l, n); }, "doubleFormat", 0, 3, 1},
};

TEST(NumFormat, ExactOperationAndOptions) {
    for (const Formatter& f : kFormatters) {
        SCOPED_TRACE(f.name);
        vxtest::FakeKernel k;
        RecordingLocale loc;
        k.defaultLocaleValue = loc.locale();
        // The locale reports 4 characters produced, and the routine must pass that count back
        // unchanged.
        loc.produced = 4;
        VXChar buf[16];
        VXStrSize n = -1;
        EXPECT_EQ(f.call(buf, 16, &n), 0);
        ASSERT_EQ(loc.calls.size(), 1u);
        const RecordingLocale::Call& c = loc.calls[0];
        EXPECT_EQ(c.op, f.op);
        EXPECT_EQ(c.width, f.width);
        EXPECT_EQ(c.precision, f.precision);
        EXPECT_EQ(c.options, f.options);
        EXPECT_EQ(c.buf, buf);
        EXPECT_EQ(c.bufL, 16);
        EXPECT_EQ(n, 4);
    }
    // A null count pointer must not stop the call; the values reaching the locale are checked:
    // 0xBEEF unsigned, -5000000000 at full 64-bit width, -42 and 2.5.
    vxtest::FakeKernel k;
    RecordingLocale loc;
    k.defaultLocaleValue = loc.locale();
    VXChar buf[4];
    vxzi2h(0xBEEFu, buf, 4, nullptr);
    vxzl2s(-5000000000L, buf, 4, nullptr);
    vxzi2s(-42, buf, 4, nullptr);
    vxzd2s(2.5, 3, buf, 4, nullptr);
    ASSERT_EQ(loc.calls.size(), 4u);
    EXPECT_EQ(loc.calls[0].uvalue, 0xBEEFu);
    EXPECT_EQ(loc.calls[1].ivalue, -5000000000);
    EXPECT_EQ(loc.calls[2].ivalue, -42);
    EXPECT_EQ(loc.calls[3].dvalue, 2.5);
}

// The length is the one the operation left, whatever the status; 0 when it
// wrote none.
TEST(NumFormat, LengthReportedWhateverTheStatus) {
    // The first call reports 2 with BUFFER_FULL; the second, with the locale writing no length,
    // must give 0 rather than leave the -1 the count was reset to.
    for (const Formatter& f : kFormatters) {
        SCOPED_TRACE(f.name);
        vxtest::FakeKernel k;
        RecordingLocale loc;
        k.defaultLocaleValue = loc.locale();
        VXChar buf[2];
        VXStrSize n = -1;
        loc.status = VXSTS_BUFFER_FULL;
        loc.produced = 2;
        EXPECT_EQ(f.call(buf, 2, &n), VXSTS_BUFFER_FULL);
        EXPECT_EQ(n, 2);
        loc.writeLength = false;
        n = -1;
        EXPECT_EQ(f.call(buf, 2, &n), VXSTS_BUFFER_FULL);
        EXPECT_EQ(n, 0);
    }
}

// Without NLS (or without any kernel) nothing is touched.
TEST(NumNoNls, EveryRoutineReturnsNoNlsTouchingNothing) {
    // One round uses a kernel built without NLS, the other no kernel at all, which is why the
    // kernel is held in a unique_ptr that may stay empty.
    for (bool kernel : {true, false}) {
        SCOPED_TRACE(kernel ? "kernel without NLS" : "no kernel");
        std::unique_ptr<vxtest::FakeKernel> k;
        if (kernel) k.reset(new vxtest::FakeKernel(false));
        for (const Parser& p : kParsers) {
            VXStrSize n = 77;
            alignas(8) unsigned char value[8];
            // The 0xA5 fill, like the 9s in buf and the 77 in n, makes any write by a routine show
            // up.
            std::memset(value, 0xA5, sizeof value);
            EXPECT_EQ(p.call(&n, value), VXSTS_NO_NLS) << p.name;
            EXPECT_EQ(n, 77) << p.name;
            for (unsigned char b : value) EXPECT_EQ(b, 0xA5) << p.name;
        }
        for (const Formatter& f : kFormatters) {
            VXChar buf[4] = {9, 9, 9, 9};
            VXStrSize n = 77;
            EXPECT_EQ(f.call(buf, 4, &n), VXSTS_NO_NLS) << f.name;
            EXPECT_EQ(n, 77) << f.name;
            for (VXChar c : buf) EXPECT_EQ(c, 9u) << f.name;
        }
        // Pins the numeric value of the status so that a change to its constant fails here.
        EXPECT_EQ(uint32_t(VXSTS_NO_NLS), 0x803fc32bu);
    }
}

// An NLS extension without a default locale is a failure, not a crash.
TEST(NumNoLocale, ReportedTouchingNothing) {
    // The kernel has NLS but its default locale is null; only the count is checked here, not the
    // value buffers.
    vxtest::FakeKernel k;
    k.defaultLocaleValue = nullptr;
    for (const Parser& p : kParsers) {
        VXStrSize n = 77;
        alignas(8) unsigned char value[8] = {};
        EXPECT_EQ(p.call(&n, value), VXSTS_NO_LOCALE) << p.name;
        EXPECT_EQ(n, 77);
    }
    for (const Formatter& f : kFormatters) {
        VXChar buf[4] = {};
        VXStrSize n = 77;
        EXPECT_EQ(f.call(buf, 4, &n), VXSTS_NO_LOCALE) << f.name;
        EXPECT_EQ(n, 77);
    }
}

}  // namespace
