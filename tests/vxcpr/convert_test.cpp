// Conversions between kernel text and byte text through the kernel's
// pipelines (the stand-in NLS extension's, and the kernel's standard ones).
#include <string.h>

#include <functional>

#include "cpr_fixture.h"

namespace cprtest {
namespace {

using Convert = CprTest;

// A marker value that destinations are set to before a call, so the test can see whether the call
// replaced them; it is only compared, never written through.
const VXChar kSentinel[1] = {0x5A5A5A5A};
VXChar* sentinel() { return const_cast<VXChar*>(kSentinel); }

// Adapts each byte-to-kernel-text entry point to one signature, so every entry can run the same
// rows.
struct ToText {
    const char* what;
    std::function<VXStatus(VXPoolh, VXChar**, VXStrSize*, const std::string&)> run;
};

// Three entry points run the same rows, so they must agree on both text and status.
const ToText kToText[] = {
    {"cpr_toWstring",
     [](VXPoolh p, VXChar** d, VXStrSize* l, const std::string& s) { return cpr_toWstring(p, d, l, s.data(), s.size()); }},
    {"cpr_toWstring_u8",
     [](VXPoolh p, VXChar** d, VXStrSize* l, const std::string& s) {
         return cpr_toWstring_u8(p, d, l, reinterpret_cast<const uint8_t*>(s.data()), s.size());
     }},
    {"cpr_toWstring_cei(UTF-8)",
     [](VXPoolh p, VXChar** d, VXStrSize* l, const std::string& s) {
         return cpr_toWstring_cei(p, d, l, s.data(), s.size(), U_UTF8_CE);
     }},
};

TEST_F(Convert, BytesToKernelText) {
    struct Row {
        std::string in;
        std::u32string want;
        VXStatus st;
    } rows[] = {
        {"\xC3\xA9", U"\u00e9", VX_OK},
        {"a\xF0\x9F\x98\x80z", U"a\U0001F600z", VX_OK},
        {"a\xFF", U"a\uFFFD", VXSTS_REPLACED},  // ill-formed input: the pipeline's status
        {"plain", U"plain", VX_OK},
    };
    for (const ToText& f : kToText) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(f.what) + " " + r.in);
            VXChar* d = nullptr;
            // Starts at -1 so a length left unset cannot pass for a real one.
            VXStrSize dl = -1;
            EXPECT_EQ(f.run(pool, &d, &dl, r.in), r.st);
            ASSERT_NE(d, nullptr);
            // Reads the result as char32_t to compare with a u32string; each VXChar is taken as
            // one 32-bit code point.
            EXPECT_EQ(std::u32string(reinterpret_cast<char32_t*>(d), size_t(dl)), r.want);
            EXPECT_EQ(d[dl], 0u) << "terminated";
            // The result is a block of the test pool and goes back to it, so the fixture's count
            // of live objects stays balanced.
            EXPECT_EQ(pool->memFree(pool, d), VX_OK);
        }
        // an empty source allocates nothing and leaves the destination
        const VXMemSize before = blocks();
        VXChar* d = sentinel();
        VXStrSize dl = 5;
        EXPECT_EQ(f.run(pool, &d, &dl, ""), VX_OK) << f.what;
        EXPECT_EQ(d, sentinel()) << f.what;
        EXPECT_EQ(dl, 0) << f.what;
        EXPECT_EQ(blocks(), before) << f.what;
    }
    // another encoding through a pipeline made for the call
    VXChar* d = nullptr;
    VXStrSize dl = 0;
    // Each of the three Latin-1 bytes becomes one character, giving three characters.
    EXPECT_EQ(cpr_toWstring_cei(pool, &d, &dl, "\xE9t\xE9", 3, U_WLATIN1_CE), VX_OK);
    EXPECT_EQ(std::u32string(reinterpret_cast<char32_t*>(d), size_t(dl)), U"\u00e9t\u00e9");
    // An encoding number with no pipeline is refused as unsupported.
    EXPECT_EQ(cpr_toWstring_cei(pool, &d, &dl, "x", 1, 9999), VXSTS_UNSUPPORTED) << "no such encoding";
    // The failed call still sets the length to 0.
    EXPECT_EQ(dl, 0);
}

// Like ToText, but in the other direction; measures tells the empty-input check which outcome to
// expect.
struct FromText {
    const char* what;
    bool measures;  // an empty text still gets its one-byte buffer
    std::function<VXStatus(VXPoolh, char**, size_t*, const std::u32string&)> run;
};

// Two entries measure and allocate even for empty text; the UTF-8 pipeline entry leaves the
// destination alone.
const FromText kFromText[] = {
    {"cpr_toNstring", true,
     [](VXPoolh p, char** d, size_t* l, const std::u32string& s) {
         return cpr_toNstring(p, d, l, reinterpret_cast<const VXChar*>(s.c_str()), VXStrSize(s.size()));
     }},
    {"cpr_toU8string", true,
     [](VXPoolh p, char** d, size_t* l, const std::u32string& s) {
         return cpr_toU8string(p, reinterpret_cast<uint8_t**>(d), l, reinterpret_cast<const VXChar*>(s.c_str()),
                               VXStrSize(s.size()));
     }},
    {"cpr_toNstring_cei(UTF-8)", false,
     [](VXPoolh p, char** d, size_t* l, const std::u32string& s) {
         return cpr_toNstring_cei(p, d, l, reinterpret_cast<const VXChar*>(s.c_str()), VXStrSize(s.size()),
                                  U_UTF8_CE);
     }},
};

TEST_F(Convert, KernelTextToBytes) {
    struct Row {
        std::u32string in;
        std::string want;
        VXStatus st;
    } rows[] = {
        {U"\u00e9", "\xC3\xA9", VX_OK},
        {U"a\U0001F600", "a\xF0\x9F\x98\x80", VX_OK},
        {std::u32string(1, char32_t(0xD800)), "\xEF\xBF\xBD", VXSTS_REPLACED},  // a lone surrogate
    };
    for (const FromText& f : kFromText) {
        for (const Row& r : rows) {
            SCOPED_TRACE(f.what);
            char* d = nullptr;
            // Starts at 99 so a length left unset is caught.
            size_t dl = 99;
            EXPECT_EQ(f.run(pool, &d, &dl, r.in), r.st);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(std::string(d, dl), r.want);
            EXPECT_EQ(d[dl], 0);
            pool->memFree(pool, d);
        }
        char* d = reinterpret_cast<char*>(sentinel());
        size_t dl = 5;
        EXPECT_EQ(f.run(pool, &d, &dl, U""), VX_OK) << f.what;
        EXPECT_EQ(dl, 0u) << f.what;
        // Measuring entries replace the marker with a new one-byte block holding only its zero,
        // which is freed here; the other entry leaves the marker in place.
        if (f.measures) {
            ASSERT_NE(d, reinterpret_cast<char*>(sentinel())) << f.what;
            EXPECT_EQ(d[0], 0) << f.what;
            pool->memFree(pool, d);
        } else {
            EXPECT_EQ(d, reinterpret_cast<char*>(sentinel())) << f.what;
        }
    }
    // up to the zero character when no length is given
    char* d = nullptr;
    size_t dl = 0;
    // Length 0 means measure: the literal's terminating zero ends the input after four characters.
    EXPECT_EQ(cpr_toNstring(pool, &d, &dl, V(U"abc\u00e9"), 0), VX_OK);
    EXPECT_EQ(std::string(d, dl), "abc\xC3\xA9");
    // Latin-1 replaces what it cannot hold
    char* l1 = nullptr;
    // The character Latin-1 cannot hold becomes '?', and the status reports a replacement rather
    // than an error.
    EXPECT_EQ(cpr_toNstring_cei(pool, &l1, &dl, V(U"\u00e9\u20ac"), 2, U_WLATIN1_CE), VXSTS_REPLACED);
    EXPECT_EQ(std::string(l1, dl), "\xE9?");
}

TEST_F(Convert, IntoTheCallersBuffer) {
    char b[8];
    memset(b, '#', sizeof b);
    size_t len = 4;  // "a" and U+00E9 fit, U+20AC (3 bytes) does not
    // len goes in as the room, 4 bytes, and comes back as the bytes written: 1 + 2 = 3, the next
    // character needing 3 more.
    EXPECT_EQ(cpr_toNstring2(b, &len, V(U"a\u00e9\u20ac"), 3), VXSTS_BUFFER_FULL);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(std::string(b, 5), "a\xC3\xA9##") << "whole characters, not terminated";
    // With 8 bytes of room all 1 + 2 + 3 = 6 bytes fit and the status is OK.
    len = sizeof b;
    EXPECT_EQ(cpr_toNstring2(b, &len, V(U"a\u00e9\u20ac"), 3), VX_OK);
    EXPECT_EQ(std::string(b, len), "a\xC3\xA9\xE2\x82\xAC");
    len = 0;
    // A null buffer with zero room is accepted when there is nothing to write.
    EXPECT_EQ(cpr_toNstring2(nullptr, &len, V(U""), 0), VX_OK);
    // The length pointer is required, since it carries the room.
    EXPECT_EQ(cpr_toNstring2(b, nullptr, V(U"a"), 1), VXSTS_INVALID);
}

TEST_F(Convert, TranscodeBytes) {
    const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC";  // a é €
    uint8_t* d = nullptr;
    size_t dl = 0;
    // The euro sign has no Latin-1 byte and becomes '?', so the status reports a replacement.
    EXPECT_EQ(cpr_transcodeCei(pool, U_UTF8_CE, U_WLATIN1_CE, &d, &dl, utf8.data(), utf8.size()), VXSTS_REPLACED);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d), dl), "a\xE9?");
    EXPECT_EQ(d[dl], 0);
    // Reuses d; UTF-16BE writes two bytes per character, high byte first, so three characters give
    // six bytes.
    EXPECT_EQ(cpr_transcodeCei(pool, U_UTF8_CE, U_UTF16BE_CE, &d, &dl, utf8.data(), utf8.size()), VX_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d), dl), std::string("\0a\0\xE9\x20\xAC", 6));
    // through a pipeline of the caller's
    VXNLSPipelineh p = h->vxnls->pipelineCreate(h->vxnls, U_WLATIN1_CE, U_UTF8_CE, nullptr, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(cpr_transcode(pool, p, &d, &dl, "\xE9", 1), VX_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d), dl), "\xC3\xA9");
    // Empty input still leaves a terminated buffer, with length 0.
    EXPECT_EQ(cpr_transcode(pool, p, &d, &dl, "", 0), VX_OK);
    EXPECT_EQ(dl, 0u);
    EXPECT_EQ(d[0], 0);
    VX_DESTROY(p);
    // Without a pipeline there is nothing to convert with, so the call is invalid.
    EXPECT_EQ(cpr_transcode(pool, nullptr, &d, &dl, "x", 1), VXSTS_INVALID);
}

// A failure at each allocation of a conversion leaves the destination as
// it was and nothing behind in the pool (the kernel's counters are checked
// by the fixture).
TEST_F(Convert, AllocationFailureAtEachStep) {
    // Each step adapts one conversion to a common signature over void* and size_t, so one loop can
    // fail each of its allocations in turn.
    struct Step {
        const char* what;
        std::function<VXStatus(void** d, size_t* l)> run;
    } steps[] = {
        {"toWstring_u8", [&](void** d, size_t* l) {
             // Converts the kernel length type to size_t and back, so the wide conversions fit the
             // shared signature.
             VXStrSize n = VXStrSize(*l);
             VXStatus st = cpr_toWstring_u8(pool, reinterpret_cast<VXChar**>(d), &n,
                                            reinterpret_cast<const uint8_t*>("h\xC3\xA9"), 3);
             *l = size_t(n);
             return st;
         }},
        {"toWstring_cei", [&](void** d, size_t* l) {
             VXStrSize n = VXStrSize(*l);
             VXStatus st = cpr_toWstring_cei(pool, reinterpret_cast<VXChar**>(d), &n, "\xE9", 1, U_WLATIN1_CE);
             *l = size_t(n);
             return st;
         }},
        {"toNstring_cei", [&](void** d, size_t* l) {
             return cpr_toNstring_cei(pool, reinterpret_cast<char**>(d), l, V(U"\u00e9"), 1, U_UTF8_CE);
         }},
        {"toNstring", [&](void** d, size_t* l) { return cpr_toNstring(pool, reinterpret_cast<char**>(d), l, V(U"x"), 1); }},
        {"toU8string", [&](void** d, size_t* l) {
             return cpr_toU8string(pool, reinterpret_cast<uint8_t**>(d), l, V(U"\U0001F600"), 1);
         }},
        {"transcodeCei", [&](void** d, size_t* l) {
             return cpr_transcodeCei(pool, U_UTF8_CE, U_UTF16LE_CE, reinterpret_cast<uint8_t**>(d), l, "ab", 2);
         }},
    };
    for (const Step& s : steps) {
        // k is the allocation made to fail: 1, then 2, and so on, until the conversion succeeds
        // because k is past its last allocation.
        for (long k = 1;; ++k) {
            SCOPED_TRACE(std::string(s.what) + " allocation " + std::to_string(k));
            const VXMemSize before = blocks();
            void* d = sentinel();
            size_t l = 42;
            // Arm the failure just before the call and disarm it right after, so the checks that
            // follow cannot trip it.
            failAlloc(k);
            VXStatus st = s.run(&d, &l);
            disarm();
            // Success means every allocation passed; the marker must then have been replaced.
            if (st == VX_OK) {
                EXPECT_NE(d, sentinel());
                break;
            }
            EXPECT_EQ(st, VXSTS_NOMEM);
            EXPECT_EQ(d, sentinel());
            EXPECT_EQ(l, 42u);
            EXPECT_EQ(blocks(), before);
            // Ends the test if the fifth failure is still reached, so each conversion may make at
            // most four allocations, and the loop cannot run on forever.
            ASSERT_LT(k, 5);
        }
    }
}

// Rejected inputs: a null pool, a null destination, a null source with a non-zero length, a
// negative length.
TEST_F(Convert, InvalidArguments) {
    VXChar* d = nullptr;
    VXStrSize dl = 3;
    EXPECT_EQ(cpr_toWstring(nullptr, &d, &dl, "a", 1), VXSTS_INVALID);
    EXPECT_EQ(cpr_toWstring(pool, nullptr, &dl, "a", 1), VXSTS_INVALID);
    EXPECT_EQ(cpr_toWstring(pool, &d, &dl, nullptr, 1), VXSTS_INVALID);
    char* n = nullptr;
    size_t nl = 0;
    EXPECT_EQ(cpr_toNstring(pool, &n, &nl, V(U"a"), -1), VXSTS_INVALID);
    EXPECT_EQ(cpr_toU8string(pool, nullptr, &nl, V(U"a"), 1), VXSTS_INVALID);
}

}  // namespace
}  // namespace cprtest
