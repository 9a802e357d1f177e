// UTF-8 strings: utf8dup in its four forms, to_utf8_pool_string, the two
// traits' comparisons, the pool allocator, and every block given back.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_kernel.h"
#include "vxcpp_test_util.h"

using namespace qor::vx;
using cpptest::str;
using cpptest::Thrown;
using cpptest::thrownBy;
using cpptest::U;

namespace {

// Placed in status before a call, so an unchanged value shows the call never wrote it.
const int kUntouched = 12345;

struct DupRow {
    const char* what;
    std::string from;     // the source bytes
    // The length given to utf8dup, which may count a closing zero byte or be 0 to measure.
    UTF8ByteLength fromL;  // as passed
    std::string want;
};

// The first row passes 4 for "abc\0", so a terminator counted in the length is not copied; the
// fourth keeps a zero byte that sits inside the counted range.
const DupRow kDupRows[] = {
    {"a counted terminator is dropped", std::string("abc\0", 4), 4, "abc"},
    {"length 0 measures", std::string("abc\0", 4), 0, "abc"},
    {"length 0 cuts a broken last character", "ab\xe2\x82", 0, "ab"},
    {"a zero byte inside is kept", std::string("a\0b", 3), 3, std::string("a\0b", 3)},
    {"a part of the text", "abcdef", 2, "ab"},
    {"only a terminator", std::string("\0", 1), 1, ""},
};

// Checks a copy: its bytes, its terminator, *toL; releases it.
void expectCopy(vxtest::FakeKernel& k, UTF8Str got, UTF8ByteLength gotL, const std::string& want,
                const char* what) {
    // A failing ASSERT returns from this helper only, so the copy is then not released and the
    // test's final block count also fails.
    ASSERT_NE(got, nullptr) << what;
    EXPECT_EQ(gotL, want.size()) << what;
    EXPECT_EQ(str(got, want.size()), want) << what;
    // The copy carries a terminator one past its counted bytes.
    EXPECT_EQ(got[want.size()], 0) << what;
    // Released through the handle's generic release, so each test can end with no live blocks.
    EXPECT_EQ(k.handle()->vxmGenericRlse(got), 0) << what;
}

TEST(Utf8Dup, PointerForms) {
    vxtest::FakeKernel k;
    for (const DupRow& r : kDupRows) {
        // The length is preset to 99 so the check proves the call wrote it.
        UTF8ByteLength n = 99;
        UTF8Str a = utf8dup(k.pool(), U(r.from.data()), r.fromL, &n);
        expectCopy(k, a, n, r.want, r.what);
        int status = kUntouched;
        n = 99;
        UTF8Str b = utf8dup(status, k.pool(), U(r.from.data()), r.fromL, &n);
        expectCopy(k, b, n, r.want, r.what);
        EXPECT_EQ(status, kUntouched) << r.what << ": success leaves the status alone";
    }
    // A null length pointer is accepted; expectCopy is then given the expected length 3 itself.
    UTF8Str noLength = utf8dup(k.pool(), U("xyz"), 0, nullptr);
    expectCopy(k, noLength, 3, "xyz", "toL may be null");
    EXPECT_EQ(k.liveBlocks(), 0u);
}

TEST(Utf8Dup, StringForms) {
    vxtest::FakeKernel k;
    utf8_pool_allocator alloc(k.pool());
    struct Row {
        const char* what;
        std::string text;
        std::string want;
    } rows[] = {
        {"plain", "hello", "hello"},
        {"a closing zero byte is dropped", std::string("abc\0", 4), "abc"},
        {"empty", "", ""},
        {"longer than the in-object storage", std::string(40, 'q'), std::string(40, 'q')},
    };
    for (const Row& r : rows) {
        // Built with the text's full size, so the zero byte in the second row enters the string,
        // and utf8dup must drop it as a closing zero.
        utf8_pool_string s(U(r.text.data()), r.text.size(), alloc);
        UTF8ByteLength n = 99;
        UTF8Str a = utf8dup(k.pool(), s, &n);
        expectCopy(k, a, n, r.want, r.what);
        int status = kUntouched;
        n = 99;
        UTF8Str b = utf8dup(status, k.pool(), s, &n);
        expectCopy(k, b, n, r.want, r.what);
        EXPECT_EQ(status, kUntouched);
    }
    EXPECT_EQ(k.liveBlocks(), 0u);
}

TEST(Utf8Dup, ExhaustedPool) {
    struct Row {
        const char* form;
        // Wraps each of the four forms in one signature, so the loop can arm and check them alike.
        std::function<UTF8Str(VXPoolh pool, const utf8_pool_string& s, int& status, UTF8ByteLength* n)> call;
        bool throws;
    } rows[] = {
        {"pointer, throwing",
         [](VXPoolh p, const utf8_pool_string&, int&, UTF8ByteLength* n) { return utf8dup(p, U("abc"), 3, n); },
         true},
        {"pointer, status",
         [](VXPoolh p, const utf8_pool_string&, int& st, UTF8ByteLength* n) {
             return utf8dup(st, p, U("abc"), 3, n);
         },
         false},
        {"string, throwing",
         [](VXPoolh p, const utf8_pool_string& s, int&, UTF8ByteLength* n) { return utf8dup(p, s, n); }, true},
        {"string, status",
         [](VXPoolh p, const utf8_pool_string& s, int& st, UTF8ByteLength* n) { return utf8dup(st, p, s, n); },
         false},
    };
    for (const Row& r : rows) {
        vxtest::FakeKernel k;
        // "abc" fits in the object's own storage, so building s needs no block before the failure
        // is armed.
        utf8_pool_string s(U("abc"), 3, utf8_pool_allocator(k.pool()));
        k.failAllocAfter = 0;
        int status = kUntouched;
        UTF8ByteLength n = 99;
        // got starts as a non-null address, so a status form's null answer is actually seen.
        UTF8Str got = reinterpret_cast<UTF8Str>(&n);
        Thrown t = thrownBy([&] { got = r.call(k.pool(), s, status, &n); });
        // Every form sets the length to 0 on failure.
        EXPECT_EQ(n, 0u) << r.form;
        EXPECT_EQ(t.thrown, r.throws) << r.form;
        if (r.throws) {
            EXPECT_EQ(t.status, cpptest::kNoMem) << r.form;
            EXPECT_EQ(t.desc, "") << r.form;
            // The throwing forms report through the exception and never write status.
            EXPECT_EQ(status, kUntouched) << r.form;
        } else {
            EXPECT_EQ(got, nullptr) << r.form;
            EXPECT_EQ(status, cpptest::kNoMem) << r.form;
        }
        EXPECT_EQ(k.liveBlocks(), 0u) << r.form;
    }
}

TEST(ToUtf8PoolString, Table) {
    vxtest::FakeKernel k;
    struct Row {
        const char* what;
        const char* text;
        UTF8ByteLength bytes;
        std::string want;
    } rows[] = {
        {"null gives an empty string", nullptr, 5, ""},
        {"a zero byte is kept at position 3", "abc\0e", 4, std::string("abc\0", 4)},
        {"length 0 measures", "abc\0e", 0, "abc"},
        {"length 0 cuts a broken last character", "ab\xe2\x82", 0, "ab"},
        {"a long text", "the quick brown fox jumps over the lazy dog", 0,
         "the quick brown fox jumps over the lazy dog"},
    };
    for (const Row& r : rows) {
        {
            utf8_pool_string s = to_utf8_pool_string(k.pool(), U(r.text), r.bytes);
            EXPECT_EQ(str(s), r.want) << r.what;
            EXPECT_EQ(s.c_str()[s.size()], 0) << r.what << ": always zero-terminated";
            EXPECT_EQ(s.get_allocator().m_pool, k.pool()) << r.what << ": bound to the pool";
            // Strings up to 15 bytes live in the object; longer ones take a block. Only the
            // 43-byte text needs one.
            EXPECT_EQ(k.liveBlocks(), s.size() > 15 ? 1u : 0u) << r.what;
        }
        // Leaving the scope gives the block back to the pool.
        EXPECT_EQ(k.liveBlocks(), 0u) << r.what;
    }
}

TEST(Utf8Traits, CompareByBytes) {
    struct Row {
        const char* a;
        const char* b;
        size_t n;
        int want;
    } rows[] = {
        {"abc", "abd", 3, -1}, {"abc", "abc", 3, 0}, {"b", "a", 1, 1},
        {"\xc3\xa9", "z", 1, 1},  // bytes are unsigned
        {"abX", "abY", 2, 0},     // only n bytes
        {"ABC", "abc", 3, -1},
    };
    for (const Row& r : rows) {
        // Bytes compare as unsigned, so 0xc3 sorts after 'z', and 'A' (0x41) sorts before 'a'
        // (0x61). Only the first n bytes count.
        EXPECT_EQ(utf8_traits::compare(U(r.a), U(r.b), r.n), r.want) << r.a << " " << r.b;
    }
    utf8_heap_string x(U("abc"), 3), y(U("abd"), 3);
    // heap_string's compare and operator< follow the same byte order.
    EXPECT_LT(x.compare(y), 0);
    EXPECT_TRUE(x < y);
}

TEST(Utf8Traits, NoCaseCompare) {
    vxtest::FakeKernel k;
    struct Row {
        const char* a;
        const char* b;
        int want;
    } rows[] = {
        {"ABC", "abc", -1}, {"abc", "ABC", 1}, {"abc", "abc", 0},
        {"ABC", "abd", -2}, {"abd", "ABC", 2}, {"aBc", "AbD", -2},
    };
    for (const Row& r : rows) {
        // A result of 1 means equal but for case, and 2 means a real difference; a real difference
        // anywhere outranks an earlier case difference. "ABC" against "abd" gives -2, decided at
        // 'c' against 'd', not at 'A' against 'a'.
        EXPECT_EQ(utf8_traits_nocase::compare(U(r.a), U(r.b), 3), r.want) << r.a << " " << r.b;
    }
    typedef heap_string<unsigned char, utf8_traits_nocase> nocase_string;
    // The strings differ only in case, with the uppercase one first, so the answer is -1.
    EXPECT_EQ(nocase_string(U("Hello"), 5).compare(nocase_string(U("hello"), 5)), -1);

    // bytes that are no character are equal only to the same bytes, never
    // "equal but for case"
    struct Bad {
        const char* a;
        const char* b;
        std::size_t n;
        int want;
    } bad[] = {
        {"\xff", "\xfe", 1, 2},
        {"\x80", "\x81", 1, -2},
        {"\x80", "\x80", 1, 0},
        {"A\x80", "a\x80", 2, -1},
        {"\x80" "A", "\x81" "a", 2, -2},
        {"\xe0\x81\x81", "A  ", 3, 2},  // an overlong A
        {"\xef\xbf\xbd", "\xc0\x80\xff", 3, -2},  // U+FFFD before malformed bytes
    };
    for (const Bad& r : bad) {
        // Byte sequences that are not characters compare by their bytes and give 2, never 1.
        // "A\x80" against "a\x80" still gives -1, because the letters differ only in case and the
        // bytes after them are equal.
        EXPECT_EQ(utf8_traits_nocase::compare(U(r.a), U(r.b), r.n), r.want) << r.a << " " << r.b;
        // Swapping the arguments must negate every result.
        EXPECT_EQ(utf8_traits_nocase::compare(U(r.b), U(r.a), r.n), -r.want) << r.b << " " << r.a;
    }
    // 'x' and 'X' differ only in case, but 0xff against 0xfe is a real difference, so the result
    // is 2.
    EXPECT_EQ(nocase_string(U("x\xff"), 2).compare(nocase_string(U("X\xfe"), 2)), 2);
}

TEST(PoolString, GrowingOnAnExhaustedPoolThrows) {
    vxtest::FakeKernel k;
    utf8_pool_string s(U("short"), 5, utf8_pool_allocator(k.pool()));
    // "short" is five bytes, small enough for the object's own storage.
    EXPECT_EQ(k.liveBlocks(), 0u) << "a short text lives in the object";
    k.failAllocAfter = 0;
    // The appended text makes 24 bytes, which needs a block, and that allocation is the armed
    // failure.
    Thrown t = thrownBy([&] { s.append(U("and now much longer"), 19); });
    EXPECT_TRUE(t.thrown);
    EXPECT_EQ(t.status, cpptest::kNoMem);
    EXPECT_EQ(t.desc, "");
    // The failed append leaves the old content in place.
    EXPECT_EQ(str(s), "short") << "the string is unchanged";
    s.append(U("and now much longer"), 19);
    EXPECT_EQ(str(s), "shortand now much longer");
    // After the failure is used up, the same append succeeds and the longer text takes one block.
    EXPECT_EQ(k.liveBlocks(), 1u);
}

// Blocks go back through vxmGenericRlse, which needs no pool: a pool whose
// memFree fails cannot keep them.
TEST(PoolString, BlocksGoBackThroughTheGenericRelease) {
    vxtest::FakeKernel k;
    k.memFreeStatus = VXSTS_INVALID;
    {
        utf8_pool_string a = to_utf8_pool_string(k.pool(), U("a text longer than sixteen bytes"), 0);
        utf8_pool_string b = a;
        b += a;
        // a holds one block, and b, grown by +=, holds another.
        EXPECT_EQ(k.liveBlocks(), 2u);
    }
    EXPECT_EQ(k.liveBlocks(), 0u);
}

TEST(PoolString, WithoutAHandleBlocksGoBackThroughTheirPool) {
    vxtest::FakeKernel k;
    // Allocated with new, so it can be destroyed while the handle is null.
    auto* s = new utf8_pool_string(to_utf8_pool_string(k.pool(), U("a text longer than sixteen bytes"), 0));
    EXPECT_EQ(k.liveBlocks(), 1u);
    Exported_VXHandle = nullptr;
    // With no handle published, the string's block must go back through its pool.
    delete s;
    Exported_VXHandle = k.handle();
    EXPECT_EQ(k.liveBlocks(), 0u);
}

TEST(PoolAllocator, SharesItsPoolAndRefusesOverflow) {
    vxtest::FakeKernel k;
    utf8_pool_allocator a(k.pool());
    utf8_pool_allocator copy = a;
    pool_allocator<uint64_t> rebound(a);
    // Allocators compare equal when they share a pool, and rebinding to another element type keeps
    // the pool.
    EXPECT_TRUE(copy == a);
    EXPECT_TRUE(rebound == a);
    EXPECT_FALSE(utf8_pool_allocator(nullptr) == a);
    // max_size is this bound divided by the element size, so it is divided by 8 for uint64_t.
    EXPECT_EQ(a.max_size(), size_t(0x7fffffffffffffffull));
    EXPECT_EQ(rebound.max_size(), size_t(0x7fffffffffffffffull) / 8);

    uint64_t* w = rebound.allocate(4);
    EXPECT_EQ(k.liveBlocks(), 1u);
    rebound.deallocate(w, 4);
    EXPECT_EQ(k.liveBlocks(), 0u);

    // n * sizeof(T) beyond what a size can hold never reaches the pool:
    // the failure armed for the next allocation is still there afterwards
    k.failAllocAfter = 0;
    // 2^62 elements of 8 bytes would be 2^65 bytes, more than a 64-bit size holds, so the request
    // is refused with kNoMem before reaching the pool.
    Thrown t = thrownBy([&] { rebound.allocate(size_t(1) << 62); });
    EXPECT_EQ(t.status, cpptest::kNoMem);
    // The armed failure is still waiting and now hits this one-byte allocation, which shows the
    // refused request never reached the pool.
    Thrown armed = thrownBy([&] { a.allocate(1); });
    EXPECT_TRUE(armed.thrown) << "the refused allocation reached the pool";
    // The failure is used up, so this allocation succeeds and is given straight back.
    unsigned char* one = a.allocate(1);
    a.deallocate(one, 1);
    // a null pool is an allocation that cannot succeed
    Thrown n = thrownBy([] { utf8_pool_allocator(nullptr).allocate(1); });
    EXPECT_EQ(n.status, cpptest::kNoMem);
    EXPECT_EQ(k.liveBlocks(), 0u);
}

}  // namespace
