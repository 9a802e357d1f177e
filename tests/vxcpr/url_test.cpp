// Percent-encoding and -decoding.
#include <string.h>

#include <memory>

#include "cpr_fixture.h"

namespace cprtest {
namespace {

using Url = CprTest;

// Result of one encode call. `text` is filled only when `st` is VX_OK, so a failed call leaves it
// empty.
struct Encoded {
    VXStatus st;
    std::string text;
};

class UrlEnc : public CprTest {
protected:
    // Passes raw text and ignore set as pointer/length pairs and copies exactly `outL` bytes out.
    // It then frees the pool block, so callers never handle `out` themselves. Because `outL` is
    // used as the length, embedded NUL bytes survive the copy.
    Encoded encode(const std::string& raw, const std::string& ignore = "") {
        char* out = nullptr;
        int outL = -1;
        Encoded e;
        e.st = cpr_url_encode(pool, raw.data(), int(raw.size()), ignore.data(), int(ignore.size()), &out,
                              &outL);
        if (e.st == VX_OK) {
            e.text.assign(out, size_t(outL));
            pool->memFree(pool, out);
        }
        return e;
    }
};

// Letters, digits and `-._~` are copied as they are, and any byte listed in `ignore` is copied
// too. Every other byte becomes `%` plus two uppercase hex digits. Example: "a b/c~" gives
// "a%20b%2Fc~"; with ignore "/" the slash stays and it gives "a%20b/c~".
TEST_F(UrlEnc, Table) {
    struct Row {
        std::string raw, ignore, want;
    } rows[] = {
        {std::string("a b/c~", 6), "", "a%20b%2Fc~"},
        {"a b/c~", "/", "a%20b/c~"},
        {"\t", "", "%09"},
        {"\n", "", "%0A"},
        {"\xC3\xA9", "", "%C3%A9"},
        {"\xC3\xA9", "\xC3", "\xC3%A9"},  // bytes from 128 up may be ignored too
        {"", "", ""},
        {"AZaz09-._~", "", "AZaz09-._~"},
        {"!*'();:@&=+$,/?#[]", "", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%23%5B%5D"},
        {std::string("\0\x7f", 2), "", "%00%7F"},
    };
    // Each row must encode with VX_OK; the raw text is printed with a failure to tell the rows
    // apart.
    for (const Row& r : rows) {
        Encoded e = encode(r.raw, r.ignore);
        EXPECT_EQ(e.st, VX_OK) << r.raw;
        EXPECT_EQ(e.text, r.want) << r.raw;
    }
}

TEST_F(UrlEnc, EveryByteRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(char(b));
    Encoded e = encode(all);
    ASSERT_EQ(e.st, VX_OK);
    // 66 = 26 + 26 + 10 + 4 copied bytes. The other 190 bytes take three characters each: 66 + 570
    // = 636.
    EXPECT_EQ(e.text.size(), 66u + 3u * (256 - 66)) << "66 bytes are copied";
    std::vector<char> buf(e.text.begin(), e.text.end());
    // The decoder rewrites the buffer in place and answers the decoded length, so only the first
    // `n` bytes are compared.
    int n = cpr_url_decode(buf.data(), int(buf.size()));
    EXPECT_EQ(std::string(buf.data(), size_t(n)), all);
}

TEST_F(UrlEnc, InvalidArguments) {
    // A value never dereferenced: the checks below prove that no refused call wrote to `out` or
    // `outL`.
    char* out = reinterpret_cast<char*>(0x1);
    int outL = 3;
    EXPECT_EQ(cpr_url_encode(pool, "a", 1, nullptr, 0, nullptr, &outL), VXSTS_INVALID);
    EXPECT_EQ(cpr_url_encode(pool, "a", 1, nullptr, 0, &out, nullptr), VXSTS_INVALID);
    // A null text with nonzero length is refused, while the same null with length zero is accepted
    // below.
    EXPECT_EQ(cpr_url_encode(pool, nullptr, 1, nullptr, 0, &out, &outL), VXSTS_INVALID);
    EXPECT_EQ(cpr_url_encode(pool, "a", -1, nullptr, 0, &out, &outL), VXSTS_INVALID);
    // An ignore length of 2 with a null ignore pointer is refused.
    EXPECT_EQ(cpr_url_encode(pool, "a", 1, nullptr, 2, &out, &outL), VXSTS_INVALID);
    EXPECT_EQ(cpr_url_encode(nullptr, "a", 1, nullptr, 0, &out, &outL), VXSTS_INVALID);
    EXPECT_EQ(out, reinterpret_cast<char*>(0x1));
    EXPECT_EQ(outL, 3);
    // no text at all is an empty one
    EXPECT_EQ(cpr_url_encode(pool, nullptr, 0, nullptr, 0, &out, &outL), VX_OK);
    // `outL` drops from 3 to 0, so the empty result really was written back.
    EXPECT_EQ(outL, 0);
}

TEST_F(UrlEnc, LongEscapedInputGrowsAndFailsCleanly) {
    const std::string raw(1000, ' ');
    // the successful run: three bytes per input byte
    Encoded e = encode(raw);
    ASSERT_EQ(e.st, VX_OK);
    EXPECT_EQ(e.text.size(), 3000u);
    // Every three-byte step of the output must be exactly "%20".
    for (size_t i = 0; i < e.text.size(); i += 3) ASSERT_EQ(e.text.compare(i, 3, "%20"), 0);

    // a failure at the k-th allocation (1: the first buffer, then each growth)
    long growths = 0;
    // `failAlloc(k)` makes the k-th allocation fail. `k` rises until a run needs fewer than `k`
    // allocations and succeeds, so `growths` is the count of allocations in a full run minus one.
    for (long k = 1;; ++k) {
        const VXMemSize before = blocks();
        char* out = reinterpret_cast<char*>(0x1);
        int outL = -7;
        failAlloc(k);
        VXStatus st = cpr_url_encode(pool, raw.data(), int(raw.size()), nullptr, 0, &out, &outL);
        disarm();
        if (st == VX_OK) {
            EXPECT_EQ(outL, 3000);
            pool->memFree(pool, out);
            growths = k - 1;
            break;
        }
        // Each failing run must report VXSTS_NOMEM, keep `out` and `outL` untouched and leave the
        // block count as before, which proves nothing leaked.
        ASSERT_EQ(st, VXSTS_NOMEM) << k;
        EXPECT_EQ(out, reinterpret_cast<char*>(0x1)) << k;
        EXPECT_EQ(outL, -7) << k;
        EXPECT_EQ(blocks(), before) << "the old buffer is released at failure " << k;
        // Stops the loop if the encoder never succeeds.
        ASSERT_LT(k, 2000);
    }
    // More than 300 allocations for 3000 output bytes means each one added at most about 10 bytes.
    EXPECT_GT(growths, 300) << "grown by 6 bytes at a time";
}

// The text in a heap block of exactly its bytes, so that reading past the
// length is caught.
int decode(const std::string& in, std::string* out) {
    // One byte is allocated for empty input so the block is never zero-sized; the copy and decode
    // still use length 0.
    std::unique_ptr<char[]> b(new char[in.size() ? in.size() : 1]);
    memcpy(b.get(), in.data(), in.size());
    int n = cpr_url_decode(b.get(), int(in.size()));
    // A negative answer is stored as empty text, but it is still returned for checking.
    out->assign(b.get(), size_t(n < 0 ? 0 : n));
    return n;
}

// Only `%` followed by two hex digits, in either case, is turned into a byte. Short or non-hex
// escapes ("%4G", "ab%4", "%", "%g1") stay as written. "%%41" keeps the first `%` and decodes
// "%41" to give "%A", and "%2541" gives "%41" because decoding runs once. `+` is not turned into a
// space.
TEST(CprUrlDecode, Table) {
    struct Row {
        std::string in, want;
    } rows[] = {
        {"%41%42c", "ABc"},  {"100%", "100%"}, {"%4G", "%4G"},   {"%2f", "/"},     {"%2F", "/"},
        {"%2541", "%41"},    {"ab%4", "ab%4"}, {"%", "%"},       {"%%41", "%A"},   {"a+b", "a+b"},
        {"%00x", std::string("\0x", 2)},       {"%C3%A9", "\xC3\xA9"},            {"%e9%", "\xE9%"},
        {"%g1", "%g1"},      {"x%41", "xA"},
    };
    for (const Row& r : rows) {
        std::string out;
        int n = decode(r.in, &out);
        EXPECT_EQ(out, r.want) << r.in;
        EXPECT_EQ(n, int(r.want.size())) << r.in;
    }
    // nothing to decode
    EXPECT_EQ(cpr_url_decode(nullptr, 5), 5);
    char one[1] = {'%'};
    EXPECT_EQ(cpr_url_decode(one, 0), 0);
    EXPECT_EQ(cpr_url_decode(one, -3), -3);
}

}  // namespace
}  // namespace cprtest
