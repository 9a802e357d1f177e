// Properties over random and adversarial byte strings, each run on
// exactly-sized heap copies so that ASan reports any access past a length:
// the bulk loops agree with plain character walks, comparisons are
// antisymmetric and reflexive, copies end on whole characters, modified
// UTF-8 round-trips, and a destination that is too small gives a prefix of
// the full result.
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include "fake_kernel.h"
#include "text_fixtures.h"
#include "vxhost/vxutf.h"
#include "vxhost/vxzsu8.h"

using namespace vxtest;

namespace {
// Each piece comes from a roll of 0..99: 30 in 100 a run of printable ASCII, 15 a two-byte
// character, 15 a three-byte one, 10 a four-byte one, 15 a fixed piece from the table below, and 5
// a single random byte. For example, a roll of 52 takes the three-byte branch. Pieces are appended
// with nothing between them, so a cut piece runs straight into whatever follows it.
Bytes randomText(std::mt19937& rng, size_t pieces) {
    // Fixed pieces the walkers must get through, each appended whole: several are no character at
    // all, and others are NUL, blank runs and multi-byte blanks.
    static const Bytes odd[] = {B({0x80}), B({0xBF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}), B({0xC0, 0x80}), B({0xC1}),
                                B({0xC3}), B({0xE2, 0x82}), B({0xF0, 0x9F, 0x98}), B({0xF5, 0x80, 0x80, 0x80}),
                                B({0xF8, 0x88, 0x80, 0x80, 0x80}), B({0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}), B({0xFF}),
                                B({0xED, 0xA0, 0xBD}), B({0xED, 0xB8, 0x80}), B({0}), B({' ', ' '}),
                                B({0xE3, 0x80, 0x80}), B({0xC2, 0xA0})};
    Bytes out;
    for (size_t i = 0; i < pieces; ++i) {
        unsigned r = rng() % 100;
        if (r < 30) {
            // The run is 1..70 bytes long, enough to fill the word-at-a-time loops.
            size_t n = 1 + rng() % 70;
            // 0x20 + rng() % 95 gives 0x20..0x7E: printable ASCII with the space, so blank
            // stripping and ASCII case folding both get work.
            for (size_t k = 0; k < n; ++k) out.push_back(uint8_t(0x20 + rng() % 95));
        } else if (r < 45) {
            // 0x80..0x7FF covers every scalar that takes two bytes.
            out = cat(out, u8(char32_t(0x80 + rng() % 0x780)));
        } else if (r < 60) {
            char32_t c = 0x800 + rng() % 0xF800;
            // A surrogate value is moved up by 0x800 (0xD900 becomes 0xE100), so every value here
            // is a scalar that encodes in three bytes.
            out = cat(out, u8(c >= 0xD800 && c < 0xE000 ? c + 0x800 : c));
        } else if (r < 70) {
            // 0x10000 + rng() % 0x100000 spans 0x10000..0x10FFFF, the four-byte range.
            out = cat(out, u8(char32_t(0x10000 + rng() % 0x100000)));
        } else if (r < 85) {
            out = cat(out, odd[rng() % (sizeof odd / sizeof odd[0])]);
        } else {
            // Any byte 0..255, NUL included; a lead byte here is usually cut short by the next
            // piece.
            out.push_back(uint8_t(rng()));
        }
    }
    return out;
}

// Well-formed text of random scalar values, NUL included.
Bytes wellFormed(std::mt19937& rng, size_t n) {
    std::u32string s;
    for (size_t i = 0; i < n; ++i) {
        unsigned r = rng() % 4;
        // r picks one of the four encoded lengths with equal odds; when r is 0 the value can be 0,
        // a NUL.
        char32_t c = r == 0 ? rng() % 0x80 : r == 1 ? 0x80 + rng() % 0x780 : r == 2 ? 0x800 + rng() % 0xF800
                                                                                  : 0x10000 + rng() % 0x100000;
        // Surrogates 0xD800..0xDFFF move down to 0xC800..0xCFFF, which still take three bytes, so
        // the text stays well formed.
        if (c >= 0xD800 && c < 0xE000) c -= 0x1000;
        s.push_back(c);
    }
    return u8(s);
}

// The character walk, one step at a time: a lead byte and the continuation
// bytes after it, at most as many as it announces.
UTF8CharLength walkCount(const Bytes& s) {
    UTF8CharLength n = 0;
    for (size_t i = 0; i < s.size();) {
        // k counts the lead byte plus the continuation bytes that really follow it, up to the
        // announced length. A cut sequence therefore counts once, and the byte that broke it
        // starts the next character: 0xE2 0x41 gives two steps.
        size_t len = _utf8_len[s[i]], k = 1;
        while (k < len && i + k < s.size() && (s[i + k] & 0xC0) == 0x80) ++k;
        i += k;
        ++n;
    }
    return n;
}

// Whether the character walk of s meets position n.
bool walkBoundary(const Bytes& s, size_t n) {
    size_t i = 0;
    // Steps are taken whole until the walk reaches or passes n; only a step that ends exactly on n
    // makes n a boundary.
    while (i < n) {
        size_t len = _utf8_len[s[i]], k = 1;
        while (k < len && i + k < s.size() && (s[i + k] & 0xC0) == 0x80) ++k;
        i += k;
    }
    return i == n;
}

UTF8CharLength leadSteps(const Bytes& s) {
    UTF8CharLength n = 0;
    // Steps by the announced length alone, without checking the bytes that follow; this is the
    // count that UTF8_SLENB and UTF8_SLEN are held to. For example, 0xE2 'A' 'B' counts as one
    // step.
    for (size_t i = 0; i < s.size(); i += _utf8_len[s[i]]) ++n;
    return n;
}

// A changed copy of s: flipped ASCII case, replaced characters, extra
// blanks or bytes, so that pairs share long prefixes.
Bytes mutate(std::mt19937& rng, Bytes s) {
    // Five kinds of change with equal odds; most of them keep a long prefix in common with the
    // original.
    switch (rng() % 5) {
    case 0:
        for (auto& b : s)
            if (b < 0x80 && std::isalpha(b) && rng() % 3 == 0) b ^= 0x20;
        break;
    case 1:
        // Appends 0..3 blanks, which the ordering ignores but the equality test counts.
        s.insert(s.end(), rng() % 4, ' ');
        break;
    case 2:
        if (!s.empty()) s[rng() % s.size()] = uint8_t(rng());
        break;
    case 3:
        // Truncates to a strictly shorter length, possibly in the middle of a character.
        if (!s.empty()) s.resize(rng() % s.size());
        break;
    default: {
        Bytes k = u8(U"\u212a");
        // The insertion offset is a random byte, so it may split a character; U+212A folds to k
        // only through the NLS extension.
        s.insert(s.begin() + (s.empty() ? 0 : rng() % s.size()), k.begin(), k.end());
    }
    }
    return s;
}
}  // namespace

TEST(U8Property, CountsAgreeWithCharacterWalks) {
    std::mt19937 rng(1);
    for (int round = 0; round < 3000; ++round) {
        Bytes t = randomText(rng, 1 + rng() % 40);
        // Every fourth round uses well-formed text of 0..199 characters instead of random pieces.
        if (round % 4 == 0) t = wellFormed(rng, rng() % 200);
        Exact e(t);
        ASSERT_EQ(vxzsu8NumChars(e.data(), e.size()), walkCount(t)) << hex(t);
        ASSERT_EQ(UTF8_SLENB(e.data(), e.size()), leadSteps(t)) << hex(t);
        {
            // NUL-terminated: the steps up to the first NUL
            Bytes head(t.begin(), std::find(t.begin(), t.end(), 0));
            // A NUL is appended so that UTF8_SLEN has an end even when t holds no NUL; its count
            // must stop at the first NUL.
            Exact z(cat(t, B({0})));
            ASSERT_EQ(UTF8_SLEN(z.data()), leadSteps(head)) << hex(t);
        }
        // every prefix as well, for the cuts the bulk test sees at its end
        if (round % 50 == 0)
            for (size_t n = 0; n <= t.size(); ++n) {
                // Each prefix gets its own exactly sized buffer, so a read past n is reported.
                Exact p(Bytes(t.begin(), t.begin() + n));
                ASSERT_EQ(vxzsu8NumChars(p.data(), n), walkCount(Bytes(t.begin(), t.begin() + n))) << hex(t) << " @" << n;
            }
    }
    // long runs of continuation bytes after each lead, at every offset of
    // a 64-byte block
    for (int lead : {0x41, 0xC3, 0xE2, 0xF0, 0xF8, 0xFC, 0x80}) {
        for (int conts = 0; conts < 8; ++conts) {
            for (int off = 0; off < 70; ++off) {
                Bytes t(off, 'a');
                t.push_back(uint8_t(lead));
                t.insert(t.end(), conts, 0x80);
                // The padding makes the length a multiple of 64 plus 140, which always reaches
                // past two blocks. For example, off=5 and conts=2 give 8 bytes, then 132 of
                // padding, for 140 in all.
                t.insert(t.end(), 140 - t.size() % 64, 'z');
                Exact e(t);
                ASSERT_EQ(vxzsu8NumChars(e.data(), e.size()), walkCount(t)) << lead << "/" << conts << "/" << off;
                ASSERT_EQ(UTF8_SLENB(e.data(), e.size()), leadSteps(t)) << lead << "/" << conts << "/" << off;
                // and as the end of a text, cut at each length
                for (size_t cut : {off + 1, off + 1 + conts, off + 4}) {
                    if (cut > t.size()) continue;
                    Bytes h(t.begin(), t.begin() + cut);
                    Exact eh(h);
                    ASSERT_EQ(vxzsu8NumChars(eh.data(), cut), walkCount(h)) << lead << "/" << conts << "/" << off;
                    ASSERT_EQ(UTF8_SLENB(eh.data(), cut), leadSteps(h)) << lead << "/" << conts << "/" << off;
                }
            }
        }
    }
}

// Leads whose steps land inside the next character, or on continuation
// bytes, at every offset of a block: the walk, not the byte classes, decides.
TEST(U8Property, StepsThatLandInsideCharactersAreWalked) {
    const Bytes pieces[] = {B({0xE2, 'A', 'B'}), B({0xC3, 0xA9, 0xA9}), B({0xF0, 0xC3, 0xA9, 'x'}),
                            B({0xF8, 0x80, 'a'}), B({0xE2, 0x82, 0xAC, 0x80}), B({0xFC, 0x80, 0x80, 0x80, 0x80, 0x80})};
    for (const Bytes& piece : pieces) {
        for (size_t off = 0; off < 70; ++off) {
            Bytes t(off, 'a');
            // Three copies back to back, so a step that overruns one piece lands inside the next.
            for (int k = 0; k < 3; ++k) t = cat(t, piece);
            t.insert(t.end(), 30, 'z');
            // The cuts are the whole text, the text just after the first piece, and the text just
            // after its lead byte.
            for (size_t cut : {t.size(), off + piece.size(), off + 1}) {
                Bytes h(t.begin(), t.begin() + cut);
                Exact e(h);
                ASSERT_EQ(UTF8_SLENB(e.data(), h.size()), leadSteps(h)) << hex(piece) << " @" << off << " cut " << cut;
                ASSERT_EQ(vxzsu8NumChars(e.data(), h.size()), walkCount(h)) << hex(piece) << " @" << off;
            }
        }
    }
}

TEST(U8Property, CopyEndsOnWholeCharacters) {
    std::mt19937 rng(2);
    for (int round = 0; round < 2000; ++round) {
        Bytes t = randomText(rng, 1 + rng() % 10);
        // The field length ranges over 0..size+3, so some destinations are shorter than the source
        // and some are longer.
        size_t tlen = rng() % (t.size() + 4);
        Exact from(t), to(tlen, 0xEE);
        UTF8ByteLength n = vxzsu8Copy(from.data(), t.size(), to.data(), tlen);
        ASSERT_LE(n, std::min(t.size(), tlen));
        ASSERT_TRUE(walkBoundary(t, n)) << hex(t) << " into " << tlen;  // no character cut
        // Bytes before n are copied and the rest of the field is blank; none of the 0xEE fill may
        // be left.
        for (size_t i = 0; i < tlen; ++i) ASSERT_EQ(to.data()[i], i < n ? t[i] : ' ');
    }
}

// With 0x1 no zero byte is left; without it every NUL stays, wherever it
// stands (NULs are put first and after random characters).
TEST(U8Property, ModifiedUtf8RoundTrip) {
    std::mt19937 rng(3);
    for (int round = 0; round < 2000; ++round) {
        // Odd rounds use option 1, which writes NUL in its two-byte form.
        bool nul = round % 2;
        Bytes t = wellFormed(rng, rng() % 60);
        for (size_t k = rng() % 4; k > 0; --k) {
            size_t at = rng() % (t.size() + 1);
            while (at < t.size() && (t[at] & 0xC0) == 0x80) ++at;
            t.insert(t.begin() + (rng() % 3 ? at : 0), 0);
        }
        const size_t zeros = std::count(t.begin(), t.end(), 0);
        // Encoding at most doubles the length, since four bytes become six and one NUL becomes
        // two, so 2n+1 bytes always suffice.
        Exact in(t), mid(t.size() * 2 + 1), back(t.size() + 1);
        UTF8ByteLength m = 0, b = 0;
        ASSERT_EQ(vxzsu8Encode(in.data(), t.size(), mid.data(), mid.size(), &m, nul ? 1 : 0), 0) << hex(t);
        // Supplementary characters must come out as surrogate pairs, so no lead byte of 0xF0 or
        // above is left.
        for (size_t i = 0; i < m; ++i) ASSERT_LT(mid.data()[i], 0xF0) << "no four-byte form is left";
        ASSERT_EQ(size_t(std::count(mid.data(), mid.data() + m, 0)), nul ? 0 : zeros) << hex(t);
        ASSERT_EQ(vxzsu8Decode(mid.data(), m, back.data(), back.size(), &b, nul ? 1 : 0), 0) << hex(t);
        ASSERT_EQ(hex(back.bytes(b)), hex(t));
    }
}

// Whatever the input, a short destination gives the start of the full
// output and never a part of a character.
TEST(U8Property, ShortDestinationsGivePrefixes) {
    std::mt19937 rng(4);
    typedef int (*Fn)(UTF8Str, UTF8ByteLength, UTF8Str, UTF8ByteLength, UTF8ByteLength*, VXFlags);
    for (int round = 0; round < 400; ++round) {
        Bytes t = randomText(rng, 1 + rng() % 6);
        for (Fn f : {Fn(vxzsu8Encode), Fn(vxzsu8Decode)}) {
            // Option 5 combines 1 and 4; the encode tests show that 0x4 counts only without 0x1.
            for (VXFlags opt : {0u, 1u, 5u}) {
                Exact in(t), big(t.size() * 3 + 8);
                UTF8ByteLength all = 0;
                int st = f(in.data(), t.size(), big.data(), big.size(), &all, opt);
                // With ample room, any status but a full destination is allowed, since malformed
                // input is expected.
                ASSERT_NE(st, VXS(0x803fe807u));
                Bytes full = big.bytes(all);
                UTF8ByteLength prev = 0;
                // Every room below the full output length must report a full destination.
                for (size_t room = 0; room < all; ++room) {
                    Exact d(room);
                    UTF8ByteLength n = 99;
                    ASSERT_EQ(f(in.data(), t.size(), d.data(), room, &n, opt), VXS(0x803fe807u)) << hex(t);
                    ASSERT_LE(n, room);
                    ASSERT_EQ(d.bytes(n), Bytes(full.begin(), full.begin() + n)) << hex(t) << " room " << room;
                    // one more byte of room either completes the next piece
                    // or changes nothing: no piece is ever written in part
                    ASSERT_TRUE(n == prev || n == room) << hex(t) << " room " << room;
                    prev = n;
                }
            }
        }
    }
}

TEST(U8Property, CaseMappingStaysInsideItsBuffers) {
    std::mt19937 rng(5);
    for (bool nls : {true, false}) {
        NlsKernel f(nls);
        for (int round = 0; round < 600; ++round) {
            Bytes t = randomText(rng, 1 + rng() % 8);
            {
                // Characters whose Unicode case partners take a different number of bytes, so the
                // mapped length can differ from the input length.
                Bytes kelvin = u8(U"\u0131\u0250\u2c6f\u1e9e");
                t.insert(t.begin() + rng() % (t.size() + 1), kelvin.begin(), kelvin.end());
            }
            for (bool up : {true, false}) {
                Exact in(t);
                (up ? vxzsu8Upper : vxzsu8Lower)(in.data(), t.size());
                UTF8ByteLength need = 0;
                Exact src(t);
                // A null destination with no room measures: it returns 0 and stores the length the
                // full result needs.
                ASSERT_EQ((up ? vxzsu8Upper2 : vxzsu8Lower2)(src.data(), t.size(), nullptr, 0, &need), 0);
                Exact full(need);
                UTF8ByteLength got = 0;
                ASSERT_EQ((up ? vxzsu8Upper2 : vxzsu8Lower2)(src.data(), t.size(), full.data(), need, &got), 0);
                ASSERT_EQ(got, need);
                // room steps through 0, 1, 2, 3, 4, 6, 8, 11, 14, 18 and so on, dense at small
                // sizes and sparse later.
                for (size_t room = 0; room < need; room += 1 + room / 4) {
                    Exact d(room);
                    UTF8ByteLength n = 99;
                    VXStatus st = (up ? vxzsu8Upper2 : vxzsu8Lower2)(src.data(), t.size(), d.data(), room, &n);
                    if (room == 0) {
                        ASSERT_EQ(st, 0);  // measuring
                        continue;
                    }
                    ASSERT_EQ(st, VXS(0x803fe807u));
                    // Whatever fits must be the start of the full mapping.
                    ASSERT_EQ(d.bytes(n), full.bytes(n)) << hex(t);
                }
            }
        }
    }
}

TEST(U8Property, ComparisonsAreReflexiveAndAntisymmetric) {
    std::mt19937 rng(6);
    for (bool nls : {true, false}) {
        NlsKernel f(nls);
        for (int round = 0; round < 3000; ++round) {
            Bytes a = randomText(rng, 1 + rng() % 6);
            // Three rounds in four compare against a changed copy that shares a prefix with a; the
            // rest use unrelated text.
            Bytes b = rng() % 4 ? mutate(rng, a) : randomText(rng, 1 + rng() % 6);
            // ea2 is a second copy, so both sides of the reflexive check sit in separate buffers.
            Exact ea(a), eb(b), ea2(a);
            ASSERT_EQ(vxzsu8NormCompare(ea.data(), a.size(), ea2.data(), a.size()), 0) << hex(a);
            ASSERT_TRUE(vxzsu8NormEqual(ea.data(), a.size(), ea2.data(), a.size())) << hex(a);
            int32_t ab = vxzsu8NormCompare(ea.data(), a.size(), eb.data(), b.size());
            int32_t ba = vxzsu8NormCompare(eb.data(), b.size(), ea.data(), a.size());
            ASSERT_EQ(ab, -ba) << hex(a) << " | " << hex(b);
            // Results stay within -2..2; the cases above use ±1 where the texts differ only in
            // case.
            ASSERT_TRUE(ab >= -2 && ab <= 2);
            ASSERT_EQ(vxzsu8NormEqual(ea.data(), a.size(), eb.data(), b.size()),
                      vxzsu8NormEqual(eb.data(), b.size(), ea.data(), a.size()));
            ASSERT_EQ(vxzsu8Compare(ea.data(), a.size(), eb.data(), b.size()),
                      -vxzsu8Compare(eb.data(), b.size(), ea.data(), a.size()));
        }
    }
}

TEST(U8Property, SearchFindsTheFirstMatchInside) {
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        Bytes s = randomText(rng, 1 + rng() % 5);
        Bytes tok;
        if (!s.empty() && rng() % 3) {
            // Two rounds in three take a token of 1..4 bytes from inside s (clipped at its end),
            // so a match exists.
            size_t at = rng() % s.size(), n = 1 + rng() % 4;
            tok.assign(s.begin() + at, s.begin() + std::min(s.size(), at + n));
        } else {
            tok = randomText(rng, 1);
        }
        Exact es(s), et(tok);
        UTF8ByteLength idx = vxzsu8IndexText(es.data(), s.size(), et.data(), tok.size(), 0);
        auto it = std::search(s.begin(), s.end(), tok.begin(), tok.end());
        // The expected result is 0 for an empty token, all ones when there is no match, and
        // otherwise the byte offset of the first bytewise match.
        UTF8ByteLength want = tok.empty() ? 0 : it == s.end() ? UTF8ByteLength(-1) : UTF8ByteLength(it - s.begin());
        ASSERT_EQ(idx, want) << hex(s) << " / " << hex(tok);
        UTF8ByteLength fc = vxzsu8FindCharText(es.data(), s.size(), et.data(), tok.size(), 0);
        // When FindCharText finds the token, the result must be a real bytewise occurrence inside
        // s, at or after the first match.
        if (fc != UTF8ByteLength(-1) && !tok.empty()) {
            ASSERT_LE(fc + tok.size(), s.size());
            ASSERT_TRUE(std::equal(tok.begin(), tok.end(), s.begin() + fc));
            ASSERT_GE(fc, idx);
        }
    }
}

// Every routine that walks text stays inside it, whatever the bytes.
TEST(U8Property, WalkersStayInsideTheirInput) {
    std::mt19937 rng(8);
    NlsKernel f(true);
    for (int round = 0; round < 2000; ++round) {
        Bytes t = randomText(rng, 1 + rng() % 6);
        Exact e(t);
        (void)UTF8_BLENB(e.data(), t.size());
        for (VXFlags opt : {0u, 1u, 2u}) {
            UTF8ByteLength n = vxzsu8StripBlanks(e.data(), t.size(), opt);
            ASSERT_LE(n, t.size());
        }
        for (size_t at = 0; at < t.size();) {
            // Each step must move forward by at least one byte and never past the end of the text.
            UTF8Str next = vxzsu8NextChar(e.data() + at, t.size() - at);
            ASSERT_GT(next, e.data() + at);
            ASSERT_LE(next, e.data() + t.size());
            at = size_t(next - e.data());
        }
        // The NUL-terminated routines see t plus a NUL; since t may already hold NULs, their
        // lengths can only be shorter than t.
        Exact z(cat(t, B({0})));
        UTF8CharLength cl = 0;
        UTF8ByteLength bl = 0;
        vxzsu8Lengths(z.data(), &cl, &bl);
        ASSERT_LE(bl, t.size());
        ASSERT_LE(UTF8_SLEN(z.data()), t.size());
        ASSERT_LE(UTF8_BLEN(z.data()), t.size());
        Exact j(t);
        UTF8ByteLength start = 0, len = 0;
        // The mode cycles through the five letters by round; the span it reports must lie inside
        // the text.
        vxzsu8Justify(j.data(), t.size(), "LRCNX"[round % 5], &len, &start);
        ASSERT_LE(start + len, t.size());
    }
}
