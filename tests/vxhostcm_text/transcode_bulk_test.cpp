// The drivers' bulk loops against the per-character driver (which any
// decoder or encoder other than the library's own takes), for every pair
// the drivers run in bulk, in both byte orders, with the SSSE3 forms and
// with SSE2 alone: status, used length and the whole destination (also what
// lies past the used length) unless the conversion failed on invalid input.
// Inputs aim at the seams of the fast paths: ASCII runs of every length at
// every offset, runs of two- and three-byte characters broken at every
// position, surrogates at every lane, short texts and tight rooms.
#include <gtest/gtest.h>
#include <random>
#include "text_fixtures.h"
#include "vxhost/vxutf.h"

using namespace vxtest;

// Hidden switch of the library: 1 runs the SSE2 forms only.
extern "C" int vxutf_no_ssse3;

namespace {
const VXStatus OK = 0, FULL = VXS(0x803fe807u);

VXStatus refUtf8(const VXUtf8* s, VXMemSize l, VXUtf32* u, VXMemSize* n) { return UTF8_UTF32(s, l, u, n); }
VXStatus refU16be(const VXUtf8* s, VXMemSize l, VXUtf32* u, VXMemSize* n) { return UTF16_UTF32(s, l, u, n); }
VXStatus refU16le(const VXUtf8* s, VXMemSize l, VXUtf32* u, VXMemSize* n) { return UTF16_UTF32_SWAP(s, l, u, n); }
VXStatus refRd32be(const VXUtf8* s, VXMemSize l, VXUtf32* u, VXMemSize* n) { return COPY_UTF32b(s, l, u, n); }
VXStatus refRd32le(const VXUtf8* s, VXMemSize l, VXUtf32* u, VXMemSize* n) { return COPY_UTF32b_SWAP(s, l, u, n); }
VXStatus refWr32be(VXUtf32 u, VXUtf8* d, VXMemSize l, VXMemSize* n) { return COPY_UTF32(u, d, l, n); }
VXStatus refWr32le(VXUtf32 u, VXUtf8* d, VXMemSize l, VXMemSize* n) { return COPY_UTF32_SWAP(u, d, l, n); }
VXStatus refUtf8out(VXUtf32 u, VXUtf8* d, VXMemSize l, VXMemSize* n) { return UTF32_UTF8(u, d, l, n); }
VXStatus refU16le_out(VXUtf32 u, VXUtf8* d, VXMemSize l, VXMemSize* n) { return UTF32_UTF16s(u, d, l, n); }
VXStatus refU16be_out(VXUtf32 u, VXUtf8* d, VXMemSize l, VXMemSize* n) { return UTF32_UTF16s_SWAP(u, d, l, n); }

// One pair the drivers run in bulk, with its per-character stand-ins.
struct Pair {
    const char* name;
    bool toUtf32;  // ConvertToUTF32 (else ConvertFromUTF32)
    VXUtfDecoder dec, refDec;
    VXUtfEncoder enc, refEnc;
};
const Pair kPairs[] = {
    {"utf8->32be", true, UTF8_UTF32, refUtf8, COPY_UTF32, refWr32be},
    {"utf8->32le", true, UTF8_UTF32, refUtf8, COPY_UTF32_SWAP, refWr32le},
    {"16be->32be", true, UTF16_UTF32, refU16be, COPY_UTF32, refWr32be},
    {"16be->32le", true, UTF16_UTF32, refU16be, COPY_UTF32_SWAP, refWr32le},
    {"16le->32be", true, UTF16_UTF32_SWAP, refU16le, COPY_UTF32, refWr32be},
    {"16le->32le", true, UTF16_UTF32_SWAP, refU16le, COPY_UTF32_SWAP, refWr32le},
    {"32be->utf8", false, COPY_UTF32b, refRd32be, UTF32_UTF8, refUtf8out},
    {"32le->utf8", false, COPY_UTF32b_SWAP, refRd32le, UTF32_UTF8, refUtf8out},
    {"32be->16le", false, COPY_UTF32b, refRd32be, UTF32_UTF16s, refU16le_out},
    {"32be->16be", false, COPY_UTF32b, refRd32be, UTF32_UTF16s_SWAP, refU16be_out},
    {"32le->16le", false, COPY_UTF32b_SWAP, refRd32le, UTF32_UTF16s, refU16le_out},
    {"32le->16be", false, COPY_UTF32b_SWAP, refRd32le, UTF32_UTF16s_SWAP, refU16be_out},
};

// Runs one conversion both ways into exactly sized blocks; false after
// recording a difference.
bool agree(const Pair& p, const Bytes& src, size_t room) {
    Exact s(src), d1(room, 0x5A), d2(room, 0x5A);
    VXMemSize u1 = 77, u2 = 77;
    VXStatus a, b;
    if (p.toUtf32) {
        a = ConvertToUTF32(s.data(), s.size(), d1.data(), room, &u1, p.dec, p.enc);
        b = ConvertToUTF32(s.data(), s.size(), d2.data(), room, &u2, p.refDec, p.refEnc);
    } else {
        a = ConvertFromUTF32(s.data(), s.size(), d1.data(), room, &u1, p.enc, p.dec);
        b = ConvertFromUTF32(s.data(), s.size(), d2.data(), room, &u2, p.refEnc, p.refDec);
    }
    const bool whole = a == OK || a == FULL;
    const size_t n1 = whole ? room : u1, n2 = whole ? room : u2;
    if (a == b && u1 == u2 && n1 == n2 && std::memcmp(d1.data(), d2.data(), n1) == 0) return true;
    EXPECT_EQ(a, b) << p.name << " room " << room << ": " << hex(src);
    EXPECT_EQ(u1, u2) << p.name << " room " << room << ": " << hex(src);
    EXPECT_EQ(hex(d1.bytes(n1)), hex(d2.bytes(n2))) << p.name << " room " << room << ": " << hex(src);
    return false;
}

// Rooms around what the conversion needs and around the bulk loops' steps.
std::vector<size_t> roomsFor(size_t need) {
    std::vector<size_t> r = {0, 1, 3, 4, 7, 15, 16, 31, 32, 33, 63, 64, 65, 80, need, need + 1, need + 4, need + 80};
    for (size_t k = 1; k <= 8 && k <= need; ++k) r.push_back(need - k);
    r.push_back(need / 2);
    return r;
}

void putUnit16(Bytes& b, unsigned u, bool big) {
    b.push_back(uint8_t(big ? u >> 8 : u));
    b.push_back(uint8_t(big ? u : u >> 8));
}

void putUnit32(Bytes& b, uint32_t v, bool big) {
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(big ? v >> (24 - 8 * k) : v >> (8 * k)));
}

// UTF-8 aimed at the seams: ASCII runs, runs of two- and three-byte
// characters (often long enough for the vector forms), four-byte ones, and
// now and then a malformed piece.
Bytes utf8Text(std::mt19937& rng, size_t pieces) {
    static const Bytes bad[] = {B({0x80}), B({0xC0, 0x80}), B({0xC3}), B({0xE2, 0x82}), B({0xE2, 0x41, 0x80}),
                                B({0xF0, 0x9F, 0x98}), B({0xF5, 0x80, 0x80, 0x80}), B({0xFF}), B({0xC1, 0xBF})};
    Bytes out;
    for (size_t i = 0; i < pieces; ++i) {
        unsigned r = rng() % 100;
        size_t n = 1 + rng() % 20;
        if (r < 30) {
            for (size_t k = 0; k < n; ++k) out.push_back(uint8_t(0x20 + rng() % 95));
        } else if (r < 50) {
            for (size_t k = 0; k < n; ++k) out = cat(out, u8(char32_t(0x80 + rng() % 0x780)));
        } else if (r < 75) {
            for (size_t k = 0; k < n; ++k) {
                char32_t c = 0x800 + rng() % 0xF800;  // encoded surrogates too: they decode
                out = cat(out, u8(c));
            }
        } else if (r < 85) {
            out = cat(out, u8(char32_t(0x10000 + rng() % 0x100000)));
        } else if (r < 95) {
            out = cat(out, bad[rng() % (sizeof bad / sizeof bad[0])]);
        } else {
            // an overlong three-byte form and the largest four-byte ones
            out = cat(out, rng() % 2 ? B({0xE0, 0x80, 0x80 + int(rng() % 0x40)}) : B({0xF4, 0xBF, 0xBF, 0xBF}));
        }
    }
    return out;
}

Bytes utf16Text(std::mt19937& rng, size_t units, bool big) {
    Bytes out;
    for (size_t i = 0; i < units; ++i) {
        unsigned r = rng() % 100;
        if (r < 40) {
            putUnit16(out, 0x20 + rng() % 0x60, big);
        } else if (r < 75) {
            unsigned u = 0x80 + rng() % 0xF780;
            putUnit16(out, u >= 0xD800 && u < 0xE000 ? u + 0x800 : u, big);
        } else if (r < 90) {
            uint32_t v = 0x10000 + rng() % 0x100000;
            putUnit16(out, 0xD800 + ((v - 0x10000) >> 10), big);
            putUnit16(out, 0xDC00 + ((v - 0x10000) & 0x3FF), big);
        } else if (r < 95) {
            putUnit16(out, 0xD800 + rng() % 0x400, big);  // high alone (or before anything)
        } else {
            putUnit16(out, 0xDC00 + rng() % 0x400, big);  // low alone
        }
    }
    if (rng() % 8 == 0) out.push_back(0x41);  // a ragged end
    return out;
}

Bytes utf32Text(std::mt19937& rng, size_t units, bool big, unsigned wild) {
    Bytes out;
    for (size_t i = 0; i < units; ++i) {
        unsigned r = rng() % 100;
        uint32_t v = r < 45 ? rng() % 0x80 : r < 60 ? 0x80 + rng() % 0x780 : r < 85 ? rng() % 0x10000
                                                                               : 0x10000 + rng() % 0x100000;
        if (wild && rng() % wild == 0) v = rng() % 3 ? 0x110000 + rng() % 0x200000 : uint32_t(rng());
        putUnit32(out, v, big);
    }
    if (rng() % 8 == 0) out.push_back(0x41);  // a ragged end is ignored
    return out;
}

class BulkDrivers : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { vxutf_no_ssse3 = GetParam(); }
    void TearDown() override { vxutf_no_ssse3 = 0; }
};

TEST_P(BulkDrivers, Utf8PairsMatchPerCharacter) {
    std::mt19937 rng(11 + GetParam());
    for (int round = 0; round < 300; ++round) {
        Bytes text = utf8Text(rng, 1 + rng() % (round % 5 == 0 ? 60 : 8));
        for (int big = 0; big < 2; ++big) {
            for (size_t room : roomsFor(4 * text.size()))
                ASSERT_TRUE(agree(kPairs[big], text, room));
            // and back from what decodes
            Bytes u32(4 * text.size());
            VXMemSize n = 0;
            (void)ConvertToUTF32(text.data(), text.size(), u32.data(), u32.size(), &n, UTF8_UTF32,
                                 big ? COPY_UTF32 : COPY_UTF32_SWAP);
            u32.resize(n);
            for (size_t room : roomsFor(text.size())) ASSERT_TRUE(agree(kPairs[6 + !big], u32, room));
        }
    }
}

// Every offset of an ASCII run, and of a break, inside each vector step.
TEST_P(BulkDrivers, Utf8SeamsMatchPerCharacter) {
    const Bytes pieces[] = {u8(U"\u00e9"), u8(U"\u4e2d"), u8(U"\U0001f600"), B({0x80}), B({0xE4, 0xB8})};
    for (size_t lead = 0; lead < 70; ++lead) {
        for (size_t kind = 0; kind < 3; ++kind) {
            for (size_t at = 0; at < 20; ++at) {
                for (const Bytes& breaker : pieces) {
                    Bytes t(lead, 'a');
                    Bytes run;
                    for (int k = 0; k < 20; ++k) run = cat(run, pieces[kind]);
                    t = cat(t, run);
                    t.insert(t.begin() + lead + std::min(at * 1, run.size()), breaker.begin(), breaker.end());
                    t.insert(t.end(), at, 'z');
                    for (int big = 0; big < 2; ++big)
                        for (size_t room : {size_t(4 * t.size()), size_t(4 * (lead + 5)), size_t(64)})
                            ASSERT_TRUE(agree(kPairs[big], t, room)) << lead << "/" << kind << "/" << at;
                }
            }
        }
    }
}

TEST_P(BulkDrivers, Utf16PairsMatchPerCharacter) {
    std::mt19937 rng(22 + GetParam());
    for (int round = 0; round < 300; ++round) {
        size_t units = rng() % (round % 5 == 0 ? 200 : 40);
        for (int bigIn = 0; bigIn < 2; ++bigIn) {
            Bytes text = utf16Text(rng, units, bigIn);
            if (round % 3 == 0) {
                // mostly one plane: long vector runs with a seam somewhere
                text.clear();
                for (size_t k = 0; k < units; ++k) putUnit16(text, 0x4E00 + k, bigIn);
                size_t at = units ? rng() % units : 0;
                Bytes pair;
                putUnit16(pair, 0xD83D, bigIn);
                putUnit16(pair, rng() % 4 ? 0xDE00 : 0x0041, bigIn);
                text.insert(text.begin() + 2 * at, pair.begin(), pair.end());
            }
            for (int bigOut = 0; bigOut < 2; ++bigOut) {
                const Pair& p = kPairs[2 + 2 * (1 - bigIn) + (1 - bigOut)];
                for (size_t room : roomsFor(2 * text.size())) ASSERT_TRUE(agree(p, text, room));
            }
        }
    }
}

// The ends of the surrogate ranges as fixed values, not only as agreement
// between the per-character decoder and the bulk loops: each unit or pair
// alone through the decoder, and the well-formed ones through the driver
// after runs that put them at every lane of a vector step.
TEST_P(BulkDrivers, Utf16FixedValues) {
    const VXStatus BAD = VXS(0x803fe808u);
    struct Case {
        std::vector<unsigned> units;
        uint32_t value;
        VXMemSize used;
        VXStatus st;
    } cases[] = {
        {{0xD800, 0xDC00}, 0x10000, 4, OK},
        {{0xD800, 0xDFFF}, 0x103FF, 4, OK},
        {{0xDBFF, 0xDC00}, 0x10FC00, 4, OK},
        {{0xDBFF, 0xDFFF}, 0x10FFFF, 4, OK},
        {{0xD83D, 0xDE00}, 0x1F600, 4, OK},
        {{0xD7FF}, 0xD7FF, 2, OK},
        {{0xE000}, 0xE000, 2, OK},
        {{0xFFFF}, 0xFFFF, 2, OK},
        {{0xDBFF, 0xE000}, 0xFFFD, 4, BAD},
        {{0xDBFF, 0xD800}, 0xFFFD, 4, BAD},
        {{0xDBFF, 0xDBFF}, 0xFFFD, 4, BAD},
        {{0xDC00}, 0xFFFD, 2, BAD},
        {{0xDFFF}, 0xFFFD, 2, BAD},
    };
    for (int big = 0; big < 2; ++big) {
        const VXUtfDecoder dec = big ? UTF16_UTF32 : UTF16_UTF32_SWAP;
        for (const Case& c : cases) {
            Bytes one;
            for (unsigned u : c.units) putUnit16(one, u, big);
            Exact e(one);
            VXUtf32 v = 0;
            VXMemSize used = 99;
            EXPECT_EQ(dec(e.data(), e.size(), &v, &used), c.st) << hex(one);
            EXPECT_EQ(v, c.value) << hex(one);
            EXPECT_EQ(used, c.used) << hex(one);
            if (c.st != OK) continue;
            for (unsigned filler : {0x61u, 0x4E00u}) {
                for (size_t lead = 0; lead < 20; ++lead) {
                    Bytes t;
                    for (size_t k = 0; k < lead; ++k) putUnit16(t, filler, big);
                    t = cat(t, one);
                    for (size_t k = 0; k < 20; ++k) putUnit16(t, filler, big);
                    Exact te(t), out(4 * (lead + 21));
                    VXMemSize n = 0;
                    ASSERT_EQ(ConvertToUTF32(te.data(), te.size(), out.data(), out.size(), &n, dec, COPY_UTF32), OK)
                        << hex(t);
                    ASSERT_EQ(n, out.size()) << hex(t);
                    const uint8_t* at = out.data() + 4 * lead;
                    EXPECT_EQ(uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3], c.value)
                        << hex(t) << " at " << lead;
                }
            }
        }
    }
}

TEST_P(BulkDrivers, Utf32ToUtf16MatchesPerCharacter) {
    std::mt19937 rng(33 + GetParam());
    for (int round = 0; round < 300; ++round) {
        size_t units = rng() % (round % 5 == 0 ? 200 : 40);
        unsigned wild = round % 3 == 0 ? 0 : round % 3 == 1 ? 7 : 60;
        for (int bigIn = 0; bigIn < 2; ++bigIn) {
            Bytes text = utf32Text(rng, units, bigIn, wild);
            for (int bigOut = 0; bigOut < 2; ++bigOut) {
                const Pair& p = kPairs[8 + 2 * (1 - bigIn) + bigOut];
                for (size_t room : roomsFor(text.size())) ASSERT_TRUE(agree(p, text, room));
            }
        }
    }
}

// Well-formed text survives UTF-8 -> UTF-32 -> UTF-16 -> UTF-32 -> UTF-8
// through the bulk loops, in every byte order.
TEST_P(BulkDrivers, RoundTripsThroughUtf16) {
    std::mt19937 rng(44 + GetParam());
    for (int round = 0; round < 200; ++round) {
        std::u32string cs;
        size_t n = rng() % 150;
        for (size_t k = 0; k < n; ++k) {
            char32_t c = rng() % 3 ? rng() % 0x800 : rng() % 0x110000;
            if (c >= 0xD800 && c < 0xE000) c = 'x';
            cs.push_back(c);
        }
        const Bytes text = u8(cs);
        for (int b32 = 0; b32 < 2; ++b32) {
            for (int b16 = 0; b16 < 2; ++b16) {
                Bytes a(4 * n + 4), w(4 * n + 4), c(4 * n + 4), back(text.size() + 4);
                VXMemSize na = 0, nw = 0, nc = 0, nb = 0;
                ASSERT_EQ(ConvertToUTF32(text.data(), text.size(), a.data(), a.size(), &na, UTF8_UTF32,
                                         b32 ? COPY_UTF32 : COPY_UTF32_SWAP),
                          OK);
                ASSERT_EQ(na, 4 * n);
                ASSERT_EQ(ConvertFromUTF32(a.data(), na, w.data(), w.size(), &nw,
                                           b16 ? UTF32_UTF16s_SWAP : UTF32_UTF16s, b32 ? COPY_UTF32b : COPY_UTF32b_SWAP),
                          OK);
                ASSERT_EQ(ConvertToUTF32(w.data(), nw, c.data(), c.size(), &nc, b16 ? UTF16_UTF32 : UTF16_UTF32_SWAP,
                                         b32 ? COPY_UTF32 : COPY_UTF32_SWAP),
                          OK);
                ASSERT_EQ(Bytes(c.begin(), c.begin() + nc), Bytes(a.begin(), a.begin() + na));
                ASSERT_EQ(ConvertFromUTF32(c.data(), nc, back.data(), back.size(), &nb, UTF32_UTF8,
                                           b32 ? COPY_UTF32b : COPY_UTF32b_SWAP),
                          OK);
                ASSERT_EQ(hex(back.data(), nb), hex(text));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Simd, BulkDrivers, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param ? "Sse2" : "Ssse3"; });

}  // namespace
