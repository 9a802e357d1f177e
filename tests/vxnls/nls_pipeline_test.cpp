// Transcoding pipelines, checked against ICU's converters.
#include <unicode/ucnv.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "nls_fixture.h"

namespace nlstest {
namespace {

struct Enc {
    NLScei cei;
    const char* icuName;
};
const Enc kEncodings[] = {
    {U_UTF8_CE, "UTF-8"},       {U_L_UCS4_CE, "UTF-32LE"}, {U_WLATIN1_CE, "ISO-8859-1"},
    {U_UTF16LE_CE, "UTF-16LE"}, {U_UTF16BE_CE, "UTF-16BE"},
};

using Bytes = std::vector<uint8_t>;

// ICU's conversion, with U+FFFD (or '?' for Latin-1) for what cannot be kept.
Bytes icuConvert(const char* from, const char* to, const Bytes& in) {
    // ICU calls do nothing while the shared error code already holds a failure, so a single check
    // after both opens covers either converter failing to open.
    UErrorCode e = U_ZERO_ERROR;
    UConverter* src = ucnv_open(from, &e);
    UConverter* dst = ucnv_open(to, &e);
    EXPECT_TRUE(U_SUCCESS(e)) << from << " " << to;
    // The pipeline writes '?' for characters Latin-1 lacks, so ICU's substitution is set to the
    // same byte to keep the expected output comparable.
    if (std::strcmp(to, "ISO-8859-1") == 0) ucnv_setSubstChars(dst, "?", 1, &e);
    // Four output bytes per input byte plus slack covers the worst growth here: for example, each
    // stray UTF-8 byte can become one four-byte UTF-32 unit, so 3 input bytes get a 20-byte
    // buffer.
    Bytes out(in.size() * 4 + 8);
    char* t = reinterpret_cast<char*>(out.data());
    static const char none = 0;
    // An empty vector's data() may be null, so a static byte gives ICU a non-null source whose
    // start equals its limit.
    const char* s = in.empty() ? &none : reinterpret_cast<const char*>(in.data());
    // Null pivot arguments let ICU use its own pivot buffer. Flush set to true ends the input, so
    // a sequence cut off at the end is substituted rather than held back.
    ucnv_convertEx(dst, src, &t, t + out.size(), &s, s + in.size(), nullptr, nullptr, nullptr, nullptr,
                   true, true, &e);
    EXPECT_TRUE(U_SUCCESS(e)) << u_errorName(e);
    // Keeps only the bytes ICU wrote, measured by how far the target pointer advanced.
    out.resize(static_cast<size_t>(t - reinterpret_cast<char*>(out.data())));
    ucnv_close(src);
    ucnv_close(dst);
    return out;
}

// Copies the raw VXChar storage. The bytes equal the UTF-32LE form passed to ICU only where VXChar
// is four bytes wide and the host is little-endian.
Bytes utf32(const std::vector<VXChar>& cps) {
    Bytes b(cps.size() * 4);
    if (!cps.empty()) std::memcpy(b.data(), cps.data(), b.size());
    return b;
}

struct PipeDeleter {
    // Each Pipe checks its own teardown when it leaves scope, recording a failure if VX_DESTROY
    // returns anything but VX_OK.
    void operator()(VXNLS_PIPELINE_S* p) const { EXPECT_EQ(VX_DESTROY(p), VX_OK); }
};
using Pipe = std::unique_ptr<VXNLS_PIPELINE_S, PipeDeleter>;

class VxnlsPipeline : public NlsTest {
protected:
    Pipe make(NLScei from, NLScei to) {
        Pipe p(nls->pipelineCreate(nls, from, to, nullptr, nullptr));
        EXPECT_NE(p, nullptr) << from << "->" << to;
        return p;
    }

    // The whole conversion into a buffer of exactly the measured size.
    VXStatus run(VXNLS_PIPELINE_S* p, const Bytes& in, Bytes* out) {
        // Measures with transcodedLength first and then converts into a buffer of exactly that
        // size, so a write past the measured length lands outside the allocation. A zero length
        // gives a null buffer.
        VXMemSize need = 0;
        EXPECT_EQ(nls->transcodedLength(nls, p, in.data(), in.size(), &need), VX_OK);
        std::unique_ptr<uint8_t[]> buf(need ? new uint8_t[need] : nullptr);
        // Starting n at a value no case produces means a Transcode that never stores its count
        // fails the n == need check.
        VXMemSize n = 12345;
        VXStatus s = p->Transcode(p, in.data(), in.size(), buf.get(), need, &n, nullptr);
        EXPECT_EQ(n, need);
        out->assign(buf.get(), buf.get() + n);
        return s;
    }
};

TEST_F(VxnlsPipeline, CreationAndEndpoints) {
    Pipe from(nls->pipelineFromVXChar(nls, U_UTF8_CE, nullptr, nullptr));
    ASSERT_NE(from, nullptr);
    // pipelineFromVXChar fixes the source as U_L_UCS4_CE, and pipelineToVXChar fixes the target,
    // as these endpoint checks show.
    EXPECT_EQ(from->from, U_L_UCS4_CE);
    EXPECT_EQ(from->to, U_UTF8_CE);
    EXPECT_EQ(from->hdr.eyecatcher, VX_EYECATCHER);
    Pipe to(nls->pipelineToVXChar(nls, U_UTF16BE_CE, nullptr, nullptr));
    ASSERT_NE(to, nullptr);
    EXPECT_EQ(to->from, U_UTF16BE_CE);
    EXPECT_EQ(to->to, U_L_UCS4_CE);
    // An unknown id on either side, or a zero target, makes creation return null.
    EXPECT_EQ(nls->pipelineCreate(nls, 99, U_UTF8_CE, nullptr, nullptr), nullptr);
    EXPECT_EQ(nls->pipelineCreate(nls, U_UTF8_CE, 0, nullptr, nullptr), nullptr);
}

TEST_F(VxnlsPipeline, RandomValidTextRoundTripsBetweenEveryPair) {
    std::mt19937 rng(20240229);
    auto randomText = [&](bool latin1) {
        std::vector<VXChar> cps;
        for (int i = 0; i < 300; ++i) {
            VXChar c;
            // Picks a range by UTF-8 length: 0 and 1 split Latin-1, and 2 to 4 cover the two-,
            // three- and four-byte ranges. With latin1 set, only 0 and 1 are drawn, so every code
            // point fits in ISO-8859-1. Case 4 tops out at 0x10000 + 0xFFFFF = 0x10FFFF.
            switch (latin1 ? rng() % 2 : rng() % 5) {
                case 0: c = rng() % 0x80; break;
                case 1: c = 0x80 + rng() % 0x80; break;
                case 2: c = 0x100 + rng() % (0x800 - 0x100); break;
                case 3: c = 0x800 + rng() % (0x10000 - 0x800); break;
                default: c = 0x10000 + rng() % 0x100000; break;
            }
            // Case 3 can land on a surrogate, which none of these encodings can carry, so it
            // becomes U+FFFD and the round trip can be exact.
            if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
            cps.push_back(c);
        }
        return cps;
    };
    for (const Enc& f : kEncodings) {
        for (const Enc& t : kEncodings) {
            const bool latin1 = f.cei == U_WLATIN1_CE || t.cei == U_WLATIN1_CE;
            // The source bytes come from ICU, so they are well formed in the from encoding before
            // the pipeline sees them.
            const Bytes text = icuConvert("UTF-32LE", f.icuName, utf32(randomText(latin1)));
            Pipe there = make(f.cei, t.cei), back = make(t.cei, f.cei);
            Bytes converted, again;
            EXPECT_EQ(run(there.get(), text, &converted), VX_OK) << f.icuName << "->" << t.icuName;
            EXPECT_EQ(converted, icuConvert(f.icuName, t.icuName, text)) << f.icuName << "->" << t.icuName;
            EXPECT_EQ(run(back.get(), converted, &again), VX_OK) << t.icuName << "->" << f.icuName;
            // Converting back must return the original bytes exactly, not just text that ICU
            // decodes to the same characters.
            EXPECT_EQ(again, text) << f.icuName << "->" << t.icuName << "->" << f.icuName;
        }
    }
}

// Emits each unit low byte first; 0xD83D gives 0x3D then 0xD8.
Bytes le16(std::initializer_list<uint16_t> units) {
    Bytes b;
    for (uint16_t u : units) {
        b.push_back(static_cast<uint8_t>(u));
        b.push_back(static_cast<uint8_t>(u >> 8));
    }
    return b;
}

TEST_F(VxnlsPipeline, MalformedInputBecomesReplacementAndIsReported) {
    struct {
        NLScei from;
        Bytes in;
        std::vector<VXChar> want;
    } cases[] = {
        {U_UTF8_CE, {'a', 0x80, 'b'}, {'a', 0xFFFD, 'b'}},
        {U_UTF8_CE, {'a', 0xE2, 0x82}, {'a', 0xFFFD}},            // ends inside a character
        {U_UTF8_CE, {0xE2, 0x82, 'A'}, {0xFFFD, 'A'}},            // one U+FFFD per broken sequence
        {U_UTF8_CE, {0xC0, 0x80}, {0xFFFD, 0xFFFD}},              // overlong NUL
        {U_UTF8_CE, {0xED, 0xA0, 0x80}, {0xFFFD, 0xFFFD, 0xFFFD}}, // encoded surrogate
        {U_UTF8_CE, {0xF4, 0x90, 0x80, 0x80}, {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {U_UTF16LE_CE, le16({0xD83D, 'A'}), {0xFFFD, 'A'}},       // lone high surrogate
        {U_UTF16LE_CE, le16({0xDE00}), {0xFFFD}},                 // lone low surrogate
        {U_UTF16LE_CE, {'A', 0, 'B'}, {'A', 0xFFFD}},             // odd last byte
        {U_UTF16BE_CE, {0xD8, 0x3D}, {0xFFFD}},
        {U_UTF16BE_CE, {0xD8, 0x3D, 0x41}, {0xFFFD}},             // ends inside the pair
        {U_L_UCS4_CE, utf32({'a', 0x110000, 0xD800, 'b'}), {'a', 0xFFFD, 0xFFFD, 'b'}},
        {U_L_UCS4_CE, {'a', 0, 0, 0, 'b', 0}, {'a', 0xFFFD}},     // partial last unit
    };
    for (const auto& t : cases) {
        Pipe p = make(t.from, U_L_UCS4_CE);
        Bytes out;
        // Every case holds malformed input, so each must report VXSTS_REPLACED as well as produce
        // the listed code points.
        EXPECT_EQ(run(p.get(), t.in, &out), VXSTS_REPLACED);
        EXPECT_EQ(out, utf32(t.want)) << "from " << t.from << " case of " << t.in.size() << " bytes";
    }
    // A character a narrow encoding lacks becomes '?'.
    Pipe p = make(U_L_UCS4_CE, U_WLATIN1_CE);
    Bytes out;
    // 0xE9 passes through as one byte, while 0x20AC and 0x1F600 each collapse to a single '?'.
    EXPECT_EQ(run(p.get(), utf32({'a', 0xE9, 0x20AC, 0x1F600}), &out), VXSTS_REPLACED);
    EXPECT_EQ(out, (Bytes{'a', 0xE9, '?', '?'}));
}

TEST_F(VxnlsPipeline, RandomBytesDecodeLikeIcu) {
    std::mt19937 rng(7);
    for (NLScei from : {U_UTF8_CE, U_UTF16LE_CE, U_UTF16BE_CE}) {
        const char* name = from == U_UTF8_CE ? "UTF-8" : from == U_UTF16LE_CE ? "UTF-16LE" : "UTF-16BE";
        Pipe p = make(from, U_L_UCS4_CE);
        for (int round = 0; round < 200; ++round) {
            // Lengths run from 0 to 39 bytes, and about half the bytes are drawn from the table
            // below. Matching ICU byte for byte checks both how many replacements appear and
            // where.
            Bytes in(rng() % 40);
            for (auto& b : in) {
                // bias towards the bytes that make sequences and surrogates
                static const uint8_t interesting[] = {0x80, 0xBF, 0xC2, 0xDF, 0xE0, 0xED,
                                                      0xEF, 0xF0, 0xF4, 0xD8, 0xDC, 0xFF};
                b = rng() % 2 ? interesting[rng() % sizeof interesting] : static_cast<uint8_t>(rng());
            }
            Bytes out;
            VXStatus s = run(p.get(), in, &out);
            EXPECT_TRUE(s == VX_OK || s == VXSTS_REPLACED);
            const Bytes want = icuConvert(name, "UTF-32LE", in);
            EXPECT_EQ(out, want) << name << " round " << round;
        }
    }
}

TEST_F(VxnlsPipeline, FullDestinationNeverSplitsACharacter) {
    // a, e-acute, euro sign, U+1F600, b; Latin-1 only gets what it can hold
    const std::vector<VXChar> text = {'a', 0xE9, 0x20AC, 0x1F600, 'b'};
    // Every code point here fits in Latin-1, so no '?' enters the byte counts for that target.
    const std::vector<VXChar> narrow = {'a', 0xE9, 0xFF, 'b'};
    for (const Enc& t : kEncodings) {
        const std::vector<VXChar>& src = t.cei == U_WLATIN1_CE ? narrow : text;
        const Bytes in = utf32(src);
        Pipe p = make(U_L_UCS4_CE, t.cei);
        // byte offset in the target after each whole character
        std::vector<size_t> ends = {0};
        // ends[i] is the target length of the first i characters. For UTF-8, 'a', e-acute, the
        // euro sign, U+1F600 and 'b' take 1, 2, 3, 4 and 1 bytes, giving {0, 1, 3, 6, 10, 11}.
        for (size_t i = 0; i < src.size(); ++i)
            ends.push_back(icuConvert("UTF-32LE", t.icuName, utf32({src.begin(), src.begin() + i + 1})).size());
        const Bytes whole = icuConvert("UTF-32LE", t.icuName, in);
        ASSERT_EQ(ends.back(), whole.size());
        for (size_t cap = 0; cap <= whole.size(); ++cap) {
            // A zero capacity passes a null destination, which Transcode must accept when the
            // capacity is zero.
            std::unique_ptr<uint8_t[]> buf(cap ? new uint8_t[cap] : nullptr);  // exact: ASan sees overruns
            VXNLSTransOpts opts{};
            VXMemSize n = 999;
            VXStatus s = p->Transcode(p.get(), in.data(), in.size(), buf.get(), cap, &n, &opts);
            size_t chars = 0;
            while (chars + 1 < ends.size() && ends[chars + 1] <= cap) ++chars;
            EXPECT_EQ(n, ends[chars]) << t.icuName << " cap " << cap;
            EXPECT_EQ(Bytes(buf.get(), buf.get() + n), Bytes(whole.begin(), whole.begin() + ends[chars]));
            // srcUsed counts the source bytes consumed, four per UCS4 character, and stops at the
            // last character written whole.
            EXPECT_EQ(opts.err.srcUsed, 4 * chars);
            if (cap == whole.size()) {
                EXPECT_EQ(s, VX_OK);
                EXPECT_EQ(opts.err.status & VXNLS_TERR_NEEDL, 0u);
            } else {
                EXPECT_EQ(s, VXSTS_BUFFER_FULL) << t.icuName << " cap " << cap;
                EXPECT_NE(opts.err.status & VXNLS_TERR_NEEDL, 0u);
                // needL reports the full converted size whatever the capacity, so a caller can
                // retry once with the right buffer.
                EXPECT_EQ(opts.err.needL, whole.size());
                VXMemSize n2 = 999;
                // Without options, the status and byte count must not change; only the error
                // record is skipped.
                EXPECT_EQ(p->Transcode(p.get(), in.data(), in.size(), buf.get(), cap, &n2, nullptr), VXSTS_BUFFER_FULL);
                EXPECT_EQ(n2, ends[chars]);
            }
        }
    }
}

TEST_F(VxnlsPipeline, ProbeEmptyAndInvalidArguments) {
    Pipe p = make(U_UTF8_CE, U_L_UCS4_CE);
    // Six bytes forming five code points, so the UCS4 output needs 5 × 4 = 20 bytes.
    const std::string s = "h\xC3\xA9llo";
    // Probe with no destination: the size comes back in the error record.
    VXNLSTransOpts opts{};
    VXMemSize n = 7;
    EXPECT_EQ(p->Transcode(p.get(), B(s), s.size(), nullptr, 0, &n, &opts), VXSTS_BUFFER_FULL);
    // A probe with no room writes nothing, and the count must be reset from 7 to 0.
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(opts.err.needL, 20u);
    VXMemSize need = 0;
    EXPECT_EQ(nls->transcodedLength(nls, p.get(), B(s), s.size(), &need), VX_OK);
    EXPECT_EQ(need, 20u);
    // Nothing to convert.
    EXPECT_EQ(p->Transcode(p.get(), nullptr, 0, nullptr, 0, &n, &opts), VX_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(opts.err.status & VXNLS_TERR_NEEDL, 0u);
    EXPECT_EQ(nls->transcodedLength(nls, p.get(), nullptr, 0, &need), VX_OK);
    EXPECT_EQ(need, 0u);
    // Lengths without memory.
    uint8_t out[8];
    // A nonzero length with no memory behind it is rejected, on the source side, the destination
    // side, or the length output of transcodedLength.
    EXPECT_EQ(p->Transcode(p.get(), nullptr, 3, out, sizeof out, &n, nullptr), VXSTS_INVALID);
    EXPECT_EQ(p->Transcode(p.get(), B(s), s.size(), nullptr, 8, &n, nullptr), VXSTS_INVALID);
    EXPECT_EQ(nls->transcodedLength(nls, p.get(), B(s), s.size(), nullptr), VXSTS_INVALID);
}

}  // namespace
}  // namespace nlstest
