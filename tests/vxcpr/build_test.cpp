// Duplication, concatenation, building, comparison, the backwards search
// and the tokenizer. These need no kernel: the pool is a counting one of
// the test's own.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vxcpr/vxcpr.h"

namespace {

// A pool on the heap that records each operation ("alloc", "realloc",
// "free") and can refuse the n-th allocation or reallocation.
struct CountingPool {
    // The pool's public interface; h() hands out its address and self() casts a handle straight
    // back to CountingPool, so pub has to stay the first member for that cast to land on the
    // object.
    VX_POOL_S pub{};
    // Names of the pool calls in the order they came; tests clear it before the step they watch
    // and compare it with an expected sequence.
    std::vector<std::string> ops;
    // A countdown read by refuse(): each allocation or reallocation lowers it, and the one that
    // brings it to 0 is refused. With failAt = 2 the first call passes (2 to 1), the second is
    // refused (1 to 0), and later calls pass because 0 means disarmed.
    long failAt = 0;  // 1: the next one fails
    // Blocks the pool still owns, so the destructor can free texts that a test never gives back.
    std::vector<void*> live;

    CountingPool() {
        pub.hdr.eyecatcher = VX_EYECATCHER;
        // Records the call before refusing, so a refused allocation still shows in ops; a size of
        // 0 is raised to 1 so malloc still returns a block that can be tracked and freed.
        pub.memAlloc = [](VXPoolh h, VXMemSize size, VXFlags) -> void* {
            CountingPool* p = self(h);
            p->ops.push_back("alloc");
            if (p->refuse()) return nullptr;
            void* m = malloc(size ? size : 1);
            p->live.push_back(m);
            return m;
        };
        // A refused reallocation returns before forget(), so the old block stays listed in live
        // and the caller's text is untouched.
        pub.memRealloc = [](VXPoolh h, void* mem, VXMemSize size, VXFlags) -> void* {
            CountingPool* p = self(h);
            p->ops.push_back("realloc");
            if (p->refuse()) return nullptr;
            p->forget(mem);  // realloc releases it when it moves the block
            void* m = realloc(mem, size ? size : 1);
            // When realloc fails the old block is still valid and still owned, so it goes back
            // into live; on success the new address is listed instead.
            p->live.push_back(m ? m : mem);
            return m;
        };
        // Frees even a block that was never listed; forget() simply finds nothing, so a null
        // pointer passes through to free() as a no-op.
        pub.memFree = [](VXPoolh h, void* mem) -> VXStatus {
            CountingPool* p = self(h);
            p->ops.push_back("free");
            p->forget(mem);
            free(mem);
            return VX_OK;
        };
    }
    // Frees whatever the tests left behind, including texts they abandoned on purpose.
    ~CountingPool() {
        for (void* m : live) free(m);
    }
    static CountingPool* self(VXPoolh h) { return reinterpret_cast<CountingPool*>(h); }
    // The && stops a disarmed pool (failAt 0) from counting down below zero.
    bool refuse() { return failAt > 0 && --failAt == 0; }
    // Removes only the first matching entry; an address that is not listed leaves live unchanged.
    void forget(void* m) {
        for (auto it = live.begin(); it != live.end(); ++it)
            if (*it == m) {
                live.erase(it);
                return;
            }
    }
    VXPoolh h() { return &pub; }
};

TEST(CprDup, CopiesFirstAndReleasesTheOldTextAfter) {
    CountingPool p;
    char* d = nullptr;
    // Starts at 9 so the test can see the length being replaced by the copy's 5.
    size_t dl = 9;
    ASSERT_EQ(cpr_str_ndup(p.h(), &d, &dl, "hello", 5), VX_OK);
    EXPECT_STREQ(d, "hello");
    EXPECT_EQ(dl, 5u);
    // a source inside the old text is read before the old text goes
    p.ops.clear();
    // The source is d + 1, inside the block being replaced; the recorded alloc-then-free order
    // shows the new copy is made before the old text is released, so the three bytes are read
    // while still valid.
    ASSERT_EQ(cpr_str_ndup(p.h(), &d, &dl, d + 1, 3), VX_OK);
    EXPECT_STREQ(d, "ell");
    EXPECT_EQ(p.ops, (std::vector<std::string>{"alloc", "free"}));
    // a null source: null and 0, the old text left to the pool
    p.ops.clear();
    // No pool call at all here: d is set to null without freeing "ell", which stays in live until
    // the destructor frees it.
    ASSERT_EQ(cpr_str_ndup(p.h(), &d, &dl, nullptr, 4), VX_OK);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(dl, 0u);
    EXPECT_TRUE(p.ops.empty());
    // a failed copy leaves the destination
    char* keep = nullptr;
    // A null length pointer is accepted; only the text is set.
    ASSERT_EQ(cpr_str_ndup(p.h(), &keep, nullptr, "abc", 3), VX_OK);
    char* before = keep;
    // failAt 1 refuses the very next allocation, the one the copy needs.
    p.failAt = 1;
    EXPECT_EQ(cpr_str_ndup(p.h(), &keep, &dl, "xyz", 3), VXSTS_NOMEM);
    EXPECT_EQ(keep, before);
    EXPECT_STREQ(keep, "abc");
}

TEST(CprDup, KernelText) {
    CountingPool p;
    VXChar* d = nullptr;
    VXStrSize dl = 0;
    // Includes a value above 16 bits, so the copy has to keep each 32-bit character whole.
    const VXChar src[] = {'a', 0xE9, 0x1F600, 'z'};
    ASSERT_EQ(cpr_wstr_ndup(p.h(), &d, &dl, src, 3), VX_OK);
    EXPECT_EQ(dl, 3);
    EXPECT_EQ(memcmp(d, src, 3 * sizeof(VXChar)), 0);
    // Three characters copied, then a zero at index 3 that the source did not hold.
    EXPECT_EQ(d[3], 0u);
    p.ops.clear();
    // As with byte text, the source lies inside the old block and is read before that block is
    // freed.
    ASSERT_EQ(cpr_wstr_ndup(p.h(), &d, &dl, d + 2, 1), VX_OK);
    EXPECT_EQ(d[0], 0x1F600u);
    EXPECT_EQ(p.ops, (std::vector<std::string>{"alloc", "free"}));
    // A negative length is rejected rather than treated as a request to measure.
    EXPECT_EQ(cpr_wstr_ndup(p.h(), &d, &dl, src, -1), VXSTS_INVALID);
}

TEST(CprCat, Table) {
    struct Row {
        const char* start;  // null: no text yet
        const char* src;
        size_t srcL;
        const char* want;
    } rows[] = {
        {nullptr, "abc", 0, "abc"},  // onto null: a copy; srcL 0: up to the zero byte
        {nullptr, "abcdef", 2, "ab"},
        {"xy", "abc", 0, "xyabc"},
        {"xy", "abc", 1, "xya"},
        {"xy", "", 0, "xy"},
        {"", "q", 0, "q"},
    };
    for (const Row& r : rows) {
        // A fresh pool per row, so each row's blocks are freed when its iteration ends.
        CountingPool p;
        char* d = nullptr;
        size_t dl = 0;
        if (r.start) {
            // The starting text is made through the pool, so the concatenation can grow a block
            // the pool owns.
            ASSERT_EQ(cpr_str_ndup(p.h(), &d, &dl, r.start, strlen(r.start)), VX_OK);
        }
        char* got = cpr_strcat(p.h(), &d, &dl, r.src, r.srcL);
        ASSERT_NE(got, nullptr);
        // The return value is the new text itself, the same pointer left in d.
        EXPECT_EQ(got, d);
        EXPECT_STREQ(d, r.want);
        EXPECT_EQ(dl, strlen(r.want));
    }
}

TEST(CprCat, LengthGivenOrMeasured) {
    CountingPool p;
    char* d = nullptr;
    // With no length pointer the existing text is measured; here it is null, so the result is a
    // copy of "abc".
    ASSERT_NE(cpr_strcat(p.h(), &d, nullptr, "abc", 0), nullptr);
    // With dl = 2 on "abc" the append starts at index 2, overwriting 'c': "ab" + "Z" gives "abZ".
    size_t dl = 2;  // a length given is trusted: the text is cut there
    ASSERT_NE(cpr_strcat(p.h(), &d, &dl, "Z", 0), nullptr);
    EXPECT_STREQ(d, "abZ");
    dl = 0;  // 0: measured
    // Measured: strlen("abZ") is 3, so "!" lands at index 3 and dl becomes 4.
    ASSERT_NE(cpr_strcat(p.h(), &d, &dl, "!", 0), nullptr);
    EXPECT_STREQ(d, "abZ!");
    EXPECT_EQ(dl, 4u);
    // appending the text to itself
    ASSERT_NE(cpr_strcat(p.h(), &d, &dl, d, 0), nullptr);
    EXPECT_STREQ(d, "abZ!abZ!");
    // the pool cannot grow it: null, and the old text stays
    char* before = d;
    // The growth is refused: the call returns null and d and dl keep their values.
    p.failAt = 1;
    EXPECT_EQ(cpr_strcat(p.h(), &d, &dl, "more", 0), nullptr);
    EXPECT_EQ(d, before);
    EXPECT_EQ(dl, 8u);
    EXPECT_STREQ(d, "abZ!abZ!");
}

TEST(CprCat, KernelText) {
    CountingPool p;
    VXChar* d = nullptr;
    VXStrSize dl = 0;
    const VXChar ab[] = {'a', 'b', 0}, c[] = {0x1F600, 0};
    ASSERT_NE(cpr_wstrcat(p.h(), &d, &dl, ab, 0), nullptr);
    // A length of 1 takes only the first character of c, so its zero is not copied.
    ASSERT_NE(cpr_wstrcat(p.h(), &d, &dl, c, 1), nullptr);
    // Appends the first two characters of d itself: 3 + 2 gives dl 5.
    ASSERT_NE(cpr_wstrcat(p.h(), &d, &dl, d, 2), nullptr);
    const VXChar want[] = {'a', 'b', 0x1F600, 'a', 'b', 0};
    EXPECT_EQ(dl, 5);
    EXPECT_EQ(memcmp(d, want, sizeof want), 0);
    // The next allocation or reallocation is refused; the text and its length must stay as they
    // were.
    p.failAt = 1;
    VXChar* before = d;
    EXPECT_EQ(cpr_wstrcat(p.h(), &d, &dl, ab, 0), nullptr);
    EXPECT_EQ(d, before);
    EXPECT_EQ(dl, 5);
}

TEST(CprBuild, Table) {
    CountingPool p;
    char* d = nullptr;
    size_t dl = 99;
    // Three pieces, the middle one null, which adds nothing; the 99 in dl is not used as a
    // starting length.
    ASSERT_NE(cpr_str_build(p.h(), &d, &dl, 3, "ab", (const char*)nullptr, "cd"), nullptr);
    EXPECT_STREQ(d, "abcd");
    EXPECT_EQ(dl, 4u);
    dl = 1;  // not read: the text is measured
    ASSERT_NE(cpr_str_build(p.h(), &d, &dl, 2, "-", "ef"), nullptr);
    EXPECT_STREQ(d, "abcd-ef");
    EXPECT_EQ(dl, 7u);
    // A count of 0 appends nothing and leaves the text as it was.
    ASSERT_NE(cpr_str_build(p.h(), &d, &dl, 0), nullptr);
    EXPECT_STREQ(d, "abcd-ef");
    // pieces of the text itself, which may move while it grows
    ASSERT_NE(cpr_str_build(p.h(), &d, &dl, 2, d, d + 5), nullptr);
    EXPECT_STREQ(d, "abcd-efabcd-efef");
    EXPECT_EQ(dl, 16u);
    char* before = d;
    // A refused growth returns null and leaves d and dl untouched.
    p.failAt = 1;
    EXPECT_EQ(cpr_str_build(p.h(), &d, &dl, 1, "x"), nullptr);
    EXPECT_EQ(d, before);
    EXPECT_EQ(dl, 16u);
    // from nothing
    char* e = nullptr;
    // A single null piece on a null destination still yields an allocated empty text, not null.
    ASSERT_NE(cpr_str_build(p.h(), &e, nullptr, 1, (const char*)nullptr), nullptr);
    EXPECT_STREQ(e, "");
}

// The rows show that results are reduced to -1, 0 or 1, that bytes compare as unsigned (0x80 above
// 'a'), and that a null text compares equal to an empty one.
TEST(CprCompare, Table) {
    struct Row {
        const char* a;
        const char* b;
        int want;
    } rows[] = {
        {"abc", "abd", -1}, {"abc", "ab", 1},   {"abc", "abc", 0},  {"", "", 0},
        {"ab", "abc", -1},  {"\x80", "a", 1},   {"a", "\xff", -1},  {"\xC3\xA9", "\xC3\xA8", 1},
        {nullptr, "", 0},   {nullptr, "a", -1},
    };
    // Prints a null left side as the word null, so the trace itself cannot dereference it.
    for (const Row& r : rows) EXPECT_EQ(cpr_strcmp(r.a, r.b), r.want) << (r.a ? r.a : "null") << " " << r.b;

    // 0x80000000 reads as a negative 32-bit value, so it sorts below 1.
    const VXChar a[] = {'a', 'b', 0}, b[] = {'a', 'c', 0}, neg[] = {0x80000000u, 0}, one[] = {1, 0};
    EXPECT_EQ(cpr_wstrcmp(a, b), -1);
    EXPECT_EQ(cpr_wstrcmp(b, a), 1);
    EXPECT_EQ(cpr_wstrcmp(a, a), 0);
    EXPECT_EQ(cpr_wstrcmp(neg, one), -1) << "characters compare as signed 32-bit values";
}

TEST(CprRrchr, Table) {
    const VXChar path[] = {'a', '/', 'b', '/', 'c'}, lead[] = {'/', 'a', 'b', 'c'}, slash[] = {'/'};
    // Searches backwards over the first len characters: with len 5 the last '/' is at index 3.
    EXPECT_EQ(cpr_wcstrrchr(path, 5, '/'), path + 3);
    // With len 3 only indices 0 to 2 are searched, so the '/' at index 1 is found.
    EXPECT_EQ(cpr_wcstrrchr(path, 3, '/'), path + 1);
    EXPECT_EQ(cpr_wcstrrchr(lead, 4, '/'), nullptr) << "index 0 is never examined";
    EXPECT_EQ(cpr_wcstrrchr(slash, 1, '/'), nullptr);
    // A length of zero, a negative length and a null text each give null without reading.
    EXPECT_EQ(cpr_wcstrrchr(path, 0, '/'), nullptr);
    EXPECT_EQ(cpr_wcstrrchr(path, -4, '/'), nullptr);
    EXPECT_EQ(cpr_wcstrrchr(nullptr, 5, '/'), nullptr);
}

std::vector<std::string> tokens(std::string text, const char* delims) {
    // The tokenizer writes zeros over delimiters, so it gets a writable copy with its own
    // terminating zero.
    std::vector<char> b(text.begin(), text.end());
    b.push_back(0);
    std::vector<std::string> out;
    // ctx starts non-null so the check below proves the tokenizer set it to null, not that it
    // stayed so.
    char* ctx = reinterpret_cast<char*>(0x1);
    // The first call passes the buffer and length 0; later calls pass a null text and continue
    // from ctx.
    for (char* t = cpr_strtok(b.data(), 0, delims, &ctx); t; t = cpr_strtok(nullptr, 0, delims, &ctx)) {
        out.push_back(t);
        // Stops after 21 tokens, so a tokenizer that never returns null cannot loop forever.
        if (out.size() > 20) break;
    }
    EXPECT_EQ(ctx, nullptr) << "at the end the context is null";
    return out;
}

TEST(CprStrtok, Table) {
    using V = std::vector<std::string>;
    // A run of delimiters yields no empty tokens: "a,,b" gives two tokens.
    EXPECT_EQ(tokens("a,,b", ","), (V{"a", "b"}));
    EXPECT_EQ(tokens("", ","), V{});
    EXPECT_EQ(tokens(",,,", ","), V{});
    EXPECT_EQ(tokens("  one two\tthree ", " \t"), (V{"one", "two", "three"}));
    // Empty and null delimiter sets both leave the whole text as one token.
    EXPECT_EQ(tokens("abc", ""), (V{"abc"}));
    EXPECT_EQ(tokens("x;y", nullptr), (V{"x;y"}));
    // delimiters are overwritten in place
    char text[] = "k=v";
    char* ctx = nullptr;
    // With length 3 the first token is returned in place; the '=' becomes a zero and ctx points
    // just past it, at "v".
    EXPECT_EQ(cpr_strtok(text, 3, "=", &ctx), text);
    EXPECT_EQ(text[1], 0);
    EXPECT_EQ(ctx, text + 2);
    // A null text with no context pointer gives null.
    EXPECT_EQ(cpr_strtok(nullptr, 0, "=", nullptr), nullptr);
    ctx = nullptr;
    // A null text with a null context has nothing to continue and gives null.
    EXPECT_EQ(cpr_strtok(nullptr, 0, "=", &ctx), nullptr);
}

}  // namespace
