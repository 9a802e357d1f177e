// Exceptions: the description rule of the pointer form, the four
// constructor forms of every class, statuses, signal kinds and copies.
#include <gtest/gtest.h>

#include "fake_kernel.h"
#include "vxcpp_test_util.h"

using namespace qor::vx;
using cpptest::str;
using cpptest::U;

namespace {

// Each row feeds a pointer and a byte length to the pointer form. Length 0 measures up to the
// first zero byte and drops a trailing incomplete UTF-8 character. A nonzero length is taken byte
// for byte, so zero bytes after the first byte stay, and so does a cut character. A null pointer,
// or a first byte of zero, gives an empty description whatever the length.
TEST(VXExcept, PointerFormTakesBytesByTheRule) {
    // Measured with length 0, the four bytes end in an incomplete three-byte sequence, so only
    // "ab" is kept; with length 4 all four bytes stay.
    static const char cutEuro[] = "ab\xe2\x82";  // the euro sign's last byte missing
    struct Row {
        const char* what;
        const char* p;
        UTF8ByteLength n;
        std::string want;
    } rows[] = {
        {"length 0 measures up to the zero byte", "abc\0", 0, "abc"},
        {"null pointer", nullptr, 7, ""},
        {"first byte zero, length given", "\0bc", 4, ""},
        {"cut last character dropped when measured", cutEuro, 0, "ab"},
        {"zero bytes after the first kept", "a\0b\0c", 4, std::string("a\0b\0", 4)},
        {"given length taken as is, a cut character too", cutEuro, 4, cutEuro},
        {"whole two-byte character kept", "x\xc3\xa9", 0, "x\xc3\xa9"},
    };
    for (const Row& r : rows) {
        // The status is the same in every row, so only the description can differ between rows.
        VXExcept e(5, U(r.p), r.n);
        EXPECT_EQ(e.status(), 5) << r.what;
        EXPECT_EQ(str(e.description()), r.want) << r.what;
    }
}

// Every class in its four forms: status, signal kind and description.
TEST(VXExcept, FourConstructorFormsOfEachClass) {
    vxtest::FakeKernel k;
    const utf8_heap_string heap(U("on the heap"), 11);
    // The pooled source is eleven bytes with a zero byte before the '!', so form 2 shows that a
    // string argument is copied by its size and not up to a zero byte.
    const utf8_pool_string pooled(U("in a pool\0!"), 11, utf8_pool_allocator(k.pool()));
    // want[f] is the description expected from form f: 0 passes no text, 1 a heap string, 2 a pool
    // string, 3 a pointer.
    const std::string want[4] = {"", "on the heap", std::string("in a pool\0!", 11), "by pointer"};
    struct Made {
        int status;
        VXTException signum;
        std::string desc;
    };
    // V has no signal kind to read, so it fills in VXTE_UnknownException; that lets the plain
    // classes share the signum column with sigexcept.
    auto V = [](const VXExcept& e) { return Made{e.status(), VXTE_UnknownException, str(e.description())}; };
    auto S = [](const sigexcept& e) { return Made{e.status(), e.getSignum(), str(e.description())}; };
    struct ClassRow {
        const char* name;
        int status;
        VXTException signum;
        // The lambdas capture heap and pooled by reference; both live until the loop below ends.
        std::function<Made(int)> make;  // by form 0..3
    } classes[] = {
        {"VXExcept", 9, VXTE_UnknownException,
         [&](int f) {
             // Form 3 passes length 0, so "by pointer" is measured up to its terminator.
             return f == 0 ? V(VXExcept(9)) : f == 1 ? V(VXExcept(9, heap)) : f == 2 ? V(VXExcept(9, pooled))
                                                                            : V(VXExcept(9, U("by pointer"), 0));
         }},
        {"sigexcept", 9, VXTE_Abort,
         [&](int f) {
             // Here form 3 passes 10, the exact byte count of "by pointer", so the given-length
             // path must yield the same text as the measured one.
             return f == 0   ? S(sigexcept(9, VXTE_Abort))
                    : f == 1 ? S(sigexcept(9, VXTE_Abort, heap))
                    : f == 2 ? S(sigexcept(9, VXTE_Abort, pooled))
                             : S(sigexcept(9, VXTE_Abort, U("by pointer"), 10));
         }},
        {"OKExcept", 0, VXTE_UnknownException,
         [&](int f) {
             // OKExcept takes no status, and its row expects status 0 in all four forms.
             return f == 0 ? V(OKExcept()) : f == 1 ? V(OKExcept(heap)) : f == 2 ? V(OKExcept(pooled))
                                                                         : V(OKExcept(U("by pointer"), 0));
         }},
        {"ExitExcept", int(0x927FC065u), VXTE_UnknownException,
         [&](int f) {
             return f == 0 ? V(ExitExcept()) : f == 1 ? V(ExitExcept(heap)) : f == 2 ? V(ExitExcept(pooled))
                                                                             : V(ExitExcept(U("by pointer"), 0));
         }},
    };
    // Four classes by four forms make sixteen checks, each labelled with the class name and form
    // number.
    for (const ClassRow& c : classes) {
        for (int form = 0; form < 4; ++form) {
            Made m = c.make(form);
            EXPECT_EQ(m.status, c.status) << c.name << " form " << form;
            EXPECT_EQ(m.signum, c.signum) << c.name << " form " << form;
            EXPECT_EQ(m.desc, want[form]) << c.name << " form " << form;
        }
    }
}

TEST(VXExcept, SignalKindAndStatusOfSigexcept) {
    sigexcept e(7, VXTE_IntDivideByZero);
    EXPECT_EQ(e.getSignum(), VXTE_IntDivideByZero);
    // Pins the numeric value of the enumerator as well as its identity.
    EXPECT_EQ(int(e.getSignum()), 5);
    EXPECT_EQ(e.status(), 7);
    EXPECT_EQ(OKExcept(U("done"), 0).status(), 0);
    EXPECT_EQ(ExitExcept().status(), int(0x927FC065u));
}

// Throwing copies: status, kind and description survive, also when caught
// as the base class.
TEST(VXExcept, CopiesKeepStatusKindAndDescription) {
    const sigexcept original(7, VXTE_AccessViolation, U("segv at 0x10"), 0);
    sigexcept copy = original;
    EXPECT_EQ(copy.status(), 7);
    EXPECT_EQ(copy.getSignum(), VXTE_AccessViolation);
    EXPECT_EQ(str(copy.description()), "segv at 0x10");
    // Different data pointers show that copying duplicates the description rather than sharing its
    // buffer.
    EXPECT_NE(copy.description().data(), original.description().data()) << "a copy owns its text";

    try {
        throw original;
    } catch (VXExcept e) {
        EXPECT_EQ(e.status(), 7);
        EXPECT_EQ(str(e.description()), "segv at 0x10");
    }
    try {
        throw original;
    } catch (const sigexcept& e) {
        // Catching by reference to the derived class keeps the signal kind.
        EXPECT_EQ(e.getSignum(), VXTE_AccessViolation);
    }
    VXExcept assigned(1);
    // Assigning from a temporary replaces both the status and the description of the earlier
    // object.
    assigned = VXExcept(3, U("three"), 0);
    EXPECT_EQ(assigned.status(), 3);
    EXPECT_EQ(str(assigned.description()), "three");
}

TEST(VXExcept, ThrowNomem) {
    // thrownBy catches only VXExcept, so t.thrown being true also shows that throw_nomem's
    // exception derives from VXExcept.
    cpptest::Thrown t = cpptest::thrownBy([] { throw_nomem(); });
    EXPECT_TRUE(t.thrown);
    EXPECT_EQ(t.status, cpptest::kNoMem);
    EXPECT_EQ(t.desc, "");
}

}  // namespace
