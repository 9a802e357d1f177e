// Placeholder replacement and file reading, called directly on a context
// of the extension.
#include <stdio.h>

#include "kube_fixture.h"

namespace {

using namespace kubetest;

// Fixture calling the text helpers on the context's private part directly. blocks records the
// pool's container count so tests can check that nothing allocated is left behind.
class Texts : public Kube {
protected:
    K8SContextP* ctx = nullptr;
    VXDictionary* d = nullptr;
    VXMemSize blocks = 0;

    void SetUp() override {
        Kube::SetUp();
        if (HasFatalFailure()) return;
        // No server is started for these tests; replacement and file reading send no requests.
        ctx = P(proxy(8001));
        ASSERT_NE(ctx, nullptr);
        d = newDict();
        blocks = poolBlocks();
    }
    void TearDown() override {
        if (d) VX_DESTROY(d);
        Kube::TearDown();
    }
    // Counts the pool's containers via poolInfo, which is how leaks are detected.
    VXMemSize poolBlocks() {
        VX_POOL_INFO_S i{};
        pool->poolInfo(pool, &i);
        return i.number_containers;
    }

    // The replacement of a UTF-8 source, or of the same text as kernel
    // text; "(failed 0x...)" when it failed.
    std::string replace(const std::string& src, NLScei enc, size_t srcL = 0) {
        // The sentinel lets a failing call be checked for resetting out to null.
        VXU8String* out = reinterpret_cast<VXU8String*>(0x1);
        std::vector<VXChar> wide;
        for (size_t i = 0; i < src.size();) {
            const unsigned char b = static_cast<unsigned char>(src[i]);
            // The lead byte gives the sequence length: below 0x80 one, below 0xE0 two, below 0xF0
            // three, otherwise four. Each continuation byte then adds six bits, so C3 BC gives
            // (0x03<<6)|0x3C = 0xFC.
            size_t k = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            VXChar ch = k == 1 ? b : k == 2 ? (b & 0x1F) : k == 3 ? (b & 0x0F) : (b & 0x07);
            for (size_t j = 1; j < k; ++j) ch = (ch << 6) | (static_cast<unsigned char>(src[i + j]) & 0x3F);
            wide.push_back(ch);
            i += k;
        }
        // The terminating zero lets srcL 0 mean "up to the end of the text".
        wide.push_back(0);
        // The same text is fed either as the raw UTF-8 or as decoded kernel characters; the result
        // is UTF-8 either way.
        const void* s = enc == U_UTF8_CE ? static_cast<const void*>(src.c_str()) : wide.data();
        VXStatus st = k8sReplaceInString(ctx, pool, enc, s, srcL, d, &out);
        if (st != VX_OK) {
            EXPECT_EQ(out, nullptr);
            return "(failed " + hex(st) + ")";
        }
        std::string r(reinterpret_cast<const char*>(out->stg), size_t(out->len));
        VX_DESTROY(out);
        return r;
    }
};

TEST_F(Texts, ReplacementTable) {
    put(d, "img", u8("busybox"));
    put(d, "{a", u8("X"));
    put(d, "", u8("E"));
    put(d, "neg", inst->createInt32(inst, pool, -5, nullptr));
    put(d, "big", inst->createUInt64(inst, pool, UINT64_MAX, nullptr));
    put(d, "no", inst->createBoolean(inst, pool, VX_FALSE, nullptr));
    put(d, "yes", inst->createBoolean(inst, pool, VX_TRUE, nullptr));
    put(d, "i64", inst->createInt64(inst, pool, -9000000000LL, nullptr));
    put(d, "u32", inst->createUInt32(inst, pool, 4000000000u, nullptr));
    put(d, "dbl", inst->createDouble(inst, pool, 2.5, nullptr));
    put(d, "wide", vxs(U"w\u00f6rld"));
    put(d, "sub", newDict());
    put(d, "gr\xc3\xbc\xc3\x9f", u8("hi"));
    // Measured after filling the dictionary, so equality at the end shows that the replacements
    // themselves released everything they allocated.
    blocks = poolBlocks();
    const struct {
        std::string src, want;
    } cases[] = {
        {"image: {img}", "image: busybox"},
        {"image: {missing}", "image: "},
        {"{{a}}", "X}"},
        {"{}", "E"},
        {"n={neg}", "n=-5"},
        {"{big}", "18446744073709551615"},
        {"{no}/{yes}", "false/true"},
        {"{i64} {u32}", "-9000000000 4000000000"},
        {"{dbl}", "2.5"},
        {"hello {wide}", "hello w\xc3\xb6rld"},
        {"[{sub}]", "[]"},
        {"a}b", "a}b"},
        {"a{b", "a{b"},
        {"x{", "x{"},
        {"{gr\xc3\xbc\xc3\x9f}!", "hi!"},
        {"", ""},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(replace(k.src, U_UTF8_CE), k.want) << k.src;
        EXPECT_EQ(replace(k.src, U_L_UCS4_CE), k.want) << k.src << " as kernel text";
    }
    // an explicit length ends the source there
    EXPECT_EQ(replace("abc{img}", U_UTF8_CE, 3), "abc");
    EXPECT_EQ(replace("abc{img}", U_L_UCS4_CE, 4), "abc{");
    EXPECT_EQ(poolBlocks(), blocks);
}

// A dictionary whose look-ups fail: the first failure ends the call.
VXStatus failingLookup(VXDictionary*, const VXChar*, VXStrSize, VXInstance** v) {
    *v = nullptr;
    return VXSTS_NOMEM;
}

TEST_F(Texts, FailuresEndTheCall) {
    // A copy of the dictionary whose lookup always fails; its other members still refer to d's
    // data.
    VXDictionary broken = *d;
    broken.getValueVX = failingLookup;
    VXU8String* out = reinterpret_cast<VXU8String*>(0x1);
    forgetRecords();
    EXPECT_EQ(k8sReplaceInString(ctx, pool, U_L_UCS4_CE, U"a{x}b", 0, &broken, &out), VXSTS_NOMEM);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(recorded("DEBUG Failed to get dictionary value"));

    // 62 is not an accepted encoding and no context fallback applies here, so the call fails.
    EXPECT_EQ(k8sReplaceInString(ctx, pool, 62, "a", 0, d, &out), VXSTS_INVALID);
    EXPECT_TRUE(recorded("DEBUG Invalid encoding"));

    // a failed append of a value ends the call as well
    put(d, "v", u8(std::string(4096, 'v')));
    blocks = poolBlocks();
    bool sawFailure = false;
    // Fails the first, second, third… block allocation until a run succeeds. Each failed run must
    // return NOMEM, leave out null and keep the pool's block count, and at least one run must
    // fail.
    for (long nth = 1; nth < 40; ++nth) {
        img.api.fail_nth(VXSI_BLOCK, nth);
        VXStatus st = k8sReplaceInString(ctx, pool, U_UTF8_CE, "text {v} more", 0, d, &out);
        img.api.fail_nth(VXSI_BLOCK, 0);
        if (st == VX_OK) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(out->stg), size_t(out->len)),
                      "text " + std::string(4096, 'v') + " more");
            VX_DESTROY(out);
            break;
        }
        sawFailure = true;
        EXPECT_EQ(st, VXSTS_NOMEM);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(poolBlocks(), blocks) << "nothing left";
    }
    EXPECT_TRUE(sawFailure);
}

// Adds a temporary directory; write stores the bytes unchanged and returns the file's path.
class Files : public Texts {
protected:
    httptest::TempDir dir;
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string f = dir.file(name);
        std::ofstream(f, std::ios::binary) << bytes;
        return f;
    }
};

TEST_F(Files, PiecesEmptyMissingAndKernelText) {
    std::string big(20000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);
    const std::string bigFile = write("big", big);
    for (size_t piece : {size_t(0), size_t(1000)}) {
        SCOPED_TRACE(piece);
        ioe.reset();
        // Piece size 0 keeps the default read size, which the comment below traces as
        // 8096+8096+3808 = 20000 bytes.
        ioe.piece_size(piece);
        VXMemPtr content = nullptr;
        VXMemSize n = 0;
        ASSERT_EQ(k8sReadFile(ctx, pool, U_UTF8_CE, bigFile.c_str(), 0, &content, &n), VX_OK);
        EXPECT_EQ(n, 20000u);
        EXPECT_EQ(std::string(static_cast<const char*>(content), n), big);
        // The buffer carries a zero just past the n bytes read.
        EXPECT_EQ(static_cast<const char*>(content)[n], '\0');
        // 8096, 8096 and 3808, or pieces of a thousand
        EXPECT_EQ(ioe.calls(VXIOETEST_READ_CC), piece ? 20 : 3);
        pool->memFree(pool, content);
    }
    ioe.piece_size(0);

    VXMemPtr content = nullptr;
    VXMemSize n = 99;
    // An empty file still gives a buffer holding just the terminating zero, and n is overwritten
    // from 99 to 0.
    ASSERT_EQ(k8sReadFile(ctx, pool, U_UTF8_CE, write("empty", "").c_str(), 0, &content, &n), VX_OK);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(static_cast<const char*>(content)[0], '\0');
    pool->memFree(pool, content);
    content = nullptr;

    forgetRecords();
    const std::string missing = dir.file("missing");
    // A missing file returns the I/O status unchanged and leaves content null and n 0.
    EXPECT_EQ(k8sReadFile(ctx, pool, U_UTF8_CE, missing.c_str(), 0, &content, &n), VXIOE_STS_NOT_FOUND);
    EXPECT_EQ(content, nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(recorded("DEBUG Failed to open file"));

    // One-, two-, three- and four-byte characters, 10 bytes in all; read as kernel text they
    // become 4 characters of 4 bytes, 16, plus a zero.
    const std::string textFile = write("text", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    // Each byte of the path becomes one character.
    const std::u32string widePath(textFile.begin(), textFile.end());
    ASSERT_EQ(k8sReadFile(ctx, pool, U_L_UCS4_CE, widePath.c_str(), 0, &content, &n), VX_OK);
    EXPECT_EQ(n, 16u) << "four bytes a character";
    EXPECT_EQ(u32(static_cast<const VXChar*>(content), 5), std::u32string(U"a\u00e9\u20ac\U0001F600") + U'\0');
    pool->memFree(pool, content);
    content = nullptr;

    // a path of a given length
    ASSERT_EQ(k8sReadFile(ctx, pool, U_UTF8_CE, (textFile + "-not-this").c_str(), textFile.size(), &content, &n), VX_OK);
    EXPECT_EQ(n, 10u);
    pool->memFree(pool, content);
    content = nullptr;

    forgetRecords();
    // The first read fails; the partial buffer is released and the outputs come back as null and
    // 0.
    ioe.fail_next(VXIOETEST_READ_CC, VXIOE_STS_SYSTEM);
    EXPECT_EQ(k8sReadFile(ctx, pool, U_UTF8_CE, bigFile.c_str(), 0, &content, &n), VXIOE_STS_SYSTEM);
    EXPECT_EQ(content, nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(recorded("DEBUG Failed to read from file"));

    forgetRecords();
    EXPECT_EQ(k8sReadFile(ctx, pool, 62, bigFile.c_str(), 0, &content, &n), VXSTS_INVALID);
    EXPECT_TRUE(recorded("DEBUG Invalid encoding"));
    // Equal to the count taken in SetUp, so every buffer these reads allocated has been freed.
    EXPECT_EQ(poolBlocks(), blocks);
}

// Fails the nth block allocation of a 20000-byte read for n = 1, 2, … until one run succeeds.
// Every failed run must leave null, 0 and the pool's original block count.
TEST_F(Files, FailedAppendReleasesWhatWasRead) {
    const std::string f = write("big", std::string(20000, 'z'));
    bool sawFailure = false;
    for (long nth = 1; nth < 20; ++nth) {
        VXMemPtr content = nullptr;
        VXMemSize n = 0;
        img.api.fail_nth(VXSI_BLOCK, nth);
        VXStatus st = k8sReadFile(ctx, pool, U_UTF8_CE, f.c_str(), 0, &content, &n);
        img.api.fail_nth(VXSI_BLOCK, 0);
        if (st == VX_OK) {
            pool->memFree(pool, content);
            break;
        }
        sawFailure = true;
        EXPECT_EQ(content, nullptr);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(poolBlocks(), blocks);
    }
    EXPECT_TRUE(sawFailure);
}

}  // namespace
