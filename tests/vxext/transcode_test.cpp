// UTF-8 / UTF-16 / UTF-32 transcoding: per-character tables, the byte
// tables, and the whole-buffer drivers (their bulk loops against the
// per-character driver, which any other decoder or encoder takes).
#include <gtest/gtest.h>
#include <random>
#include "text_fixtures.h"
#include "vxhost/vxutf.h"

using namespace vxtest;

namespace {
// Tests the host's UTF conversion routines: the single-character decoders and encoders between
// UTF-8, UTF-16 and UTF-32 in both byte orders, the lookup tables, isLegalUTF8, COPY_UTF and the
// UTF-8 length count, and the buffer drivers ConvertToUTF32 and ConvertFromUTF32. Fixed cases go
// through checkDecoder and checkEncoder, which preset every output so that an unwritten or
// overwritten value shows up. Inputs and destinations live in Exact blocks of exactly the given
// size, so a stray access leaves the block. Property tests use fixed random seeds and compare the
// library's pointers with forwarding wrappers, and isLegalUTF8 with a reference written from its
// rules.
const VXStatus OK = 0, FULL = VXS(0x803fe807u), BAD = VXS(0x803fe808u), CUT = VXS(0x803fe814u);

// One decoder case: the input bytes, the expected code point, the number of bytes consumed and the
// status.
struct Dec {
    Bytes src;
    VXUtf32 u32;
    VXMemSize used;
    VXStatus st;
};

// Each case runs twice on one exactly sized copy. The first run presets the outputs to 0x12345678
// and 99, so a decoder that leaves either one untouched fails the comparison. The second run
// passes null outputs, and only the status is compared.
void checkDecoder(VXUtfDecoder f, const char* name, const std::vector<Dec>& cases) {
    for (const Dec& c : cases) {
        Exact e(c.src);  // exactly sized: ASan reports a read past srcL
        VXUtf32 v = 0x12345678;
        VXMemSize used = 99;
        EXPECT_EQ(f(e.data(), e.size(), &v, &used), c.st) << name << " " << hex(c.src);
        EXPECT_EQ(v, c.u32) << name << " " << hex(c.src);
        EXPECT_EQ(used, c.used) << name << " " << hex(c.src);
        EXPECT_EQ(f(e.data(), e.size(), nullptr, nullptr), c.st);  // out-parameters may be null
    }
}

// One encoder case: the value, the destination size given to the encoder, the bytes expected at
// its start, the count reported and the status.
struct Enc {
    VXUtf32 v;
    size_t room;
    Bytes out;  // what is written
    VXMemSize used;
    VXStatus st;
};

// The destination starts filled with 0xEE, and the expected bytes are padded with 0xEE to the full
// room. A byte written past the expected output, or an expected byte left unwritten, therefore
// shows as a mismatch. Hex strings keep the failure readable.
void checkEncoder(VXUtfEncoder f, const char* name, const std::vector<Enc>& cases) {
    for (const Enc& c : cases) {
        Exact d(c.room, 0xEE);  // exactly sized: ASan reports a write past destL
        VXMemSize used = 99;
        EXPECT_EQ(f(c.v, d.data(), c.room, &used), c.st) << name << " " << std::hex << c.v;
        EXPECT_EQ(used, c.used) << name << " " << std::hex << c.v;
        Bytes want = c.out;
        want.resize(c.room, 0xEE);
        EXPECT_EQ(hex(d.bytes()), hex(want)) << name << " " << std::hex << c.v;
    }
}
}  // namespace

TEST(Transcode, Tables) {
    for (int b = 0; b < 256; ++b) {
        // Expected sequence length per lead byte. ASCII and continuation bytes both count as 1.
        // For example, 0xE2 gives 3, and 0xFC through 0xFF give 6, so the table also covers the
        // five- and six-byte forms.
        int len = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : 6;
        EXPECT_EQ(bytesFromUTF8[b], len) << b;
        // Only ASCII and C2 through F4 may start a sequence. C0 and C1 could start only overlong
        // two-byte forms, and leads above F4 exceed U+10FFFF.
        EXPECT_EQ(valid_1st_utf8[b], (b < 0x80 || (b >= 0xC2 && b <= 0xF4)) ? 1 : 0) << b;
        EXPECT_EQ(valid_2nd_utf8[b], (b >= 0x80 && b <= 0xBF) ? 1 : 0) << b;
    }
    // Indexed by sequence length, each entry keeps the payload bits of the lead byte. A two-byte
    // lead keeps its low five bits (0x1F); a four-byte lead keeps its low three (0x07).
    const uint16_t mask[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(utf8_mask[i], mask[i]);
}

TEST(Transcode, Utf8Decoder) {
    // C3 A9 decodes as (0x03 << 6) | 0x29 = 0xE9. For an invalid lead, used is the length from
    // bytesFromUTF8, capped at srcL and stopped at the first byte that is not a continuation. So
    // C1 BF BF reports 2, and FF 41 reports 1. A sequence broken before the end is BAD, not CUT.
    // Only a sequence whose bytes are all continuations but run out is CUT.
    checkDecoder(UTF8_UTF32, "UTF8_UTF32",
                 {
                     {B({0x41}), 0x41, 1, OK},
                     {B({0xC3, 0xA9}), 0xE9, 2, OK},
                     {B({0xC3, 0xA9, 0x41}), 0xE9, 2, OK},
                     {B({0xE2, 0x82, 0xAC}), 0x20AC, 3, OK},
                     {B({0xF0, 0x9F, 0x98, 0x80}), 0x1F600, 4, OK},
                     // overlong forms and encoded surrogates keep their values
                     {B({0xE0, 0x80, 0x80}), 0, 3, OK},
                     {B({0xED, 0xA0, 0x80}), 0xD800, 3, OK},
                     {B({0xF4, 0x90, 0x80, 0x80}), 0x110000, 4, OK},
                     // invalid lead bytes: skipped with their continuation bytes
                     {B({0xC0, 0x80}), 0xFFFD, 2, BAD},
                     {B({0xC1, 0xBF, 0xBF}), 0xFFFD, 2, BAD},
                     {B({0x80, 0x80}), 0xFFFD, 1, BAD},
                     {B({0xBF}), 0xFFFD, 1, BAD},
                     {B({0xF5, 0x80, 0x80, 0x80, 0x80}), 0xFFFD, 4, BAD},
                     {B({0xF8, 0x88, 0x80, 0x80, 0x80, 0x80}), 0xFFFD, 5, BAD},
                     {B({0xFC, 0x84, 0x80, 0x80, 0x80, 0x80, 0x80}), 0xFFFD, 6, BAD},
                     {B({0xFF, 0x41}), 0xFFFD, 1, BAD},
                     {B({0xF5, 0x80}), 0xFFFD, 2, BAD},  // never past srcL
                     // a byte that breaks the sequence is not swallowed
                     {B({0xC3, 0x41}), 0xFFFD, 1, BAD},
                     {B({0xE2, 0x82, 0x41}), 0xFFFD, 2, BAD},
                     {B({0xF0, 0x9F, 0x98, 0xC3}), 0xFFFD, 3, BAD},
                     {B({0xE2, 0x41}), 0xFFFD, 1, BAD},  // broken before the cut
                     // cut short
                     {B({0xE2, 0x82}), 0xFFFD, 2, CUT},
                     {B({0xF0}), 0xFFFD, 1, CUT},
                     {B({}), 0xFFFD, 0, CUT},
                 });
}

TEST(Transcode, Utf8ToUtf16) {
    // UTF8_UTF16 writes one or two units. For U+1F600, 0x1F600 - 0x10000 = 0xF600. The high unit
    // is 0xD800 + (0xF600 >> 10) = 0xD83D, and the low unit is 0xDC00 + (0xF600 & 0x3FF) = 0xDE00.
    // Unlike UTF8_UTF32, a cut-short sequence gives BAD here.
    struct Case {
        Bytes src;
        std::vector<VXUtf16> units;
        VXMemSize used;
        VXStatus st;
    } cases[] = {
        {B({0xF0, 0x9F, 0x98, 0x80}), {0xD83D, 0xDE00}, 4, OK},
        {B({0xF4, 0x8F, 0xBF, 0xBF}), {0xDBFF, 0xDFFF}, 4, OK},
        {B({0xE2, 0x82, 0xAC}), {0x20AC}, 3, OK},
        {B({0x7A}), {0x7A}, 1, OK},
        {B({0xE2, 0x82}), {0xFFFD}, 2, BAD},  // cut short: 808 here
        {B({0x80}), {0xFFFD}, 1, BAD},
        {B({0xC3, 0x41}), {0xFFFD}, 1, BAD},
        // beyond U+10FFFF has no surrogate pair
        {B({0xF4, 0x90, 0x80, 0x80}), {0xFFFD}, 4, BAD},
        // an encoded high surrogate would read as the first of a pair
        {B({0xED, 0xA0, 0x80}), {0xFFFD}, 3, BAD},
        {B({0xED, 0xAF, 0xBF, 0x41}), {0xFFFD}, 3, BAD},
        {B({0xED, 0xB0, 0x80}), {0xDC00}, 3, OK},  // a low one stands alone
        {B({0xED, 0x9F, 0xBF}), {0xD7FF}, 3, OK},
    };
    for (const Case& c : cases) {
        Exact e(c.src);
        // For a one-unit result the second slot must still hold 0x2222, which shows that only one
        // unit was written.
        VXUtf16 u[2] = {0x1111, 0x2222};
        VXMemSize used = 99;
        EXPECT_EQ(UTF8_UTF16(e.data(), e.size(), u, &used), c.st) << hex(c.src);
        EXPECT_EQ(used, c.used) << hex(c.src);
        EXPECT_EQ(u[0], c.units[0]) << hex(c.src);
        EXPECT_EQ(u[1], c.units.size() > 1 ? c.units[1] : 0x2222) << hex(c.src);
    }
}

TEST(Transcode, Utf16Decoders) {
    // UTF16_UTF32 reads each unit high byte first, so 00 41 is 'A'. An odd byte after a whole unit
    // is ignored. A high surrogate followed by a non-low unit is BAD with both units consumed. A
    // high surrogate with fewer than four bytes left is CUT with used 1. A lone low surrogate is
    // BAD with its two bytes.
    checkDecoder(UTF16_UTF32, "UTF16_UTF32",
                 {
                     {B({0xD8, 0x3D, 0xDE, 0x00}), 0x1F600, 4, OK},
                     {B({0x00, 0x41}), 0x41, 2, OK},
                     {B({0xFF, 0xFD, 0x00}), 0xFFFD, 2, OK},
                     {B({0xD8, 0x3D, 0x00, 0x41}), 0xFFFD, 4, BAD},
                     {B({0xD8, 0x3D}), 0xFFFD, 1, CUT},
                     {B({0xD8, 0x3D, 0xDE}), 0xFFFD, 1, CUT},
                     {B({0xDC, 0x00}), 0xFFFD, 2, BAD},
                     {B({0x00}), 0xFFFD, 1, CUT},  // no read past srcL
                     {B({}), 0xFFFD, 0, CUT},
                 });
    // The same rules apply with each unit's bytes swapped, so 3D D8 00 DE is the pair D83D DE00.
    checkDecoder(UTF16_UTF32_SWAP, "UTF16_UTF32_SWAP",
                 {
                     {B({0x3D, 0xD8, 0x00, 0xDE}), 0x1F600, 4, OK},
                     {B({0x41, 0x00}), 0x41, 2, OK},
                     {B({0x3D, 0xD8, 0x41, 0x00}), 0xFFFD, 4, BAD},
                     {B({0x3D, 0xD8}), 0xFFFD, 1, CUT},
                     {B({0x00, 0xDF}), 0xFFFD, 2, BAD},
                     {B({0x41}), 0xFFFD, 1, CUT},
                 });
}

TEST(Transcode, Utf32Readers) {
    // COPY_UTF32b reads four bytes high first and does no range check, so FF FF FF FF is OK. Fewer
    // than four bytes give CUT, with used set to the number of bytes present.
    checkDecoder(COPY_UTF32b, "COPY_UTF32b",
                 {
                     {B({0x00, 0x01, 0xF6, 0x00}), 0x1F600, 4, OK},
                     {B({0x00, 0x01, 0xF6, 0x00, 0x99}), 0x1F600, 4, OK},
                     {B({0xFF, 0xFF, 0xFF, 0xFF}), 0xFFFFFFFF, 4, OK},
                     {B({0x00, 0x00, 0x41}), 0xFFFD, 3, CUT},
                     {B({}), 0xFFFD, 0, CUT},
                 });
    // The low-first counterpart: 00 F6 01 00 reads as 0x0001F600.
    checkDecoder(COPY_UTF32b_SWAP, "COPY_UTF32b_SWAP",
                 {
                     {B({0x00, 0xF6, 0x01, 0x00}), 0x1F600, 4, OK},
                     {B({0x41, 0x00}), 0xFFFD, 2, CUT},
                 });
    const uint8_t b[] = {0x12, 0x34, 0x56, 0x78};
    // Byte2DWord and Byte2Word read low byte first, so 12 34 56 78 gives 0x78563412. The _swap
    // forms read high byte first.
    EXPECT_EQ(Byte2DWord(b), 0x78563412u);
    EXPECT_EQ(Byte2DWord_swap(b), 0x12345678u);
    EXPECT_EQ(Byte2Word(b), 0x3412u);
    EXPECT_EQ(Byte2Word_swap(b), 0x1234u);
    // BYTE_UTF16_UTF32 reads its unit high byte first, the opposite of Byte2Word, and its _SWAP
    // form reads low byte first.
    EXPECT_EQ(BYTE_UTF16_UTF32(b), 0x1234u);
    EXPECT_EQ(BYTE_UTF16_UTF32_SWAP(b), 0x3412u);
}

TEST(Transcode, Utf8Encoders) {
    // A FULL result writes nothing and reports 0, so a character is never split. 0x1FFFFF is the
    // largest value with a four-byte form. Anything above it becomes EF BF BD, which itself needs
    // three bytes, so with room 2 the result is FULL rather than BAD.
    checkEncoder(UTF32_UTF8, "UTF32_UTF8",
                 {
                     {0x41, 1, B({0x41}), 1, OK},
                     {0x41, 0, B({}), 0, FULL},
                     {0x7FF, 2, B({0xDF, 0xBF}), 2, OK},
                     {0x20AC, 2, B({}), 0, FULL},
                     {0x20AC, 3, B({0xE2, 0x82, 0xAC}), 3, OK},
                     {0xD800, 3, B({0xED, 0xA0, 0x80}), 3, OK},  // surrogates as three bytes
                     {0x1F600, 3, B({}), 0, FULL},
                     {0x1F600, 4, B({0xF0, 0x9F, 0x98, 0x80}), 4, OK},
                     {0x1FFFFF, 4, B({0xF7, 0xBF, 0xBF, 0xBF}), 4, OK},
                     // no UTF-8 form: U+FFFD, never a truncated one
                     {0x200000, 4, B({0xEF, 0xBF, 0xBD}), 3, BAD},
                     {0xFFFFFFFF, 3, B({0xEF, 0xBF, 0xBD}), 3, BAD},
                     {0x200000, 2, B({}), 0, FULL},
                 });
    // UTF16_UTF8 encodes a single 16-bit unit. A lone surrogate such as DC00 still gets its
    // three-byte form, and 0xFFFF also needs three bytes, so room 2 is FULL.
    struct U16 {
        VXUtf16 u;
        size_t room;
        Bytes out;
        VXMemSize used;
        VXStatus st;
    } u16[] = {
        {0x41, 1, B({0x41}), 1, OK},       {0xE9, 1, B({}), 0, FULL},
        {0xE9, 2, B({0xC3, 0xA9}), 2, OK}, {0xDC00, 3, B({0xED, 0xB0, 0x80}), 3, OK},
        {0xFFFF, 2, B({}), 0, FULL},
    };
    for (const U16& c : u16) {
        Exact d(c.room, 0xEE);
        VXMemSize used = 99;
        EXPECT_EQ(UTF16_UTF8(c.u, d.data(), c.room, &used), c.st) << c.u;
        EXPECT_EQ(used, c.used);
        Bytes want = c.out;
        want.resize(c.room, 0xEE);
        EXPECT_EQ(d.bytes(), want);
    }
}

TEST(Transcode, Utf16AndUtf32Encoders) {
    // UTF32_UTF16s writes units low byte first and makes a surrogate pair above U+FFFF: 1F600
    // becomes D83D DE00, stored as 3D D8 00 DE. Unlike UTF32_UTF8, it leaves used untouched on
    // FULL. A value past U+10FFFF is written as U+FFFD in two bytes.
    checkEncoder(UTF32_UTF16s, "UTF32_UTF16s",
                 {
                     {0x1F600, 4, B({0x3D, 0xD8, 0x00, 0xDE}), 4, OK},
                     {0x41, 2, B({0x41, 0x00}), 2, OK},
                     {0x1F600, 3, B({}), 99, FULL},  // used left as it was
                     {0x41, 1, B({}), 99, FULL},
                     {0x110000, 4, B({0xFD, 0xFF}), 2, BAD},  // no pair beyond U+10FFFF
                 });
    // These units are written high byte first. U+10FFFF, the last value with a pair, becomes DBFF
    // DFFF.
    checkEncoder(UTF32_UTF16s_SWAP, "UTF32_UTF16s_SWAP",
                 {
                     {0x1F600, 4, B({0xD8, 0x3D, 0xDE, 0x00}), 4, OK},
                     {0x10FFFF, 4, B({0xDB, 0xFF, 0xDF, 0xFF}), 4, OK},
                     {0xE9, 2, B({0x00, 0xE9}), 2, OK},
                 });
    // UTF32_UTF16 keeps only the low 16 bits and writes them low byte first. So 0x1F600 keeps
    // 0xF600, stored as 00 F6.
    checkEncoder(UTF32_UTF16, "UTF32_UTF16",
                 {
                     {0x1F600, 2, B({0x00, 0xF6}), 2, OK},  // the low 16 bits only
                     {0x41, 1, B({}), 0, FULL},
                 });
    checkEncoder(UTF32_UTF16_SWAP, "UTF32_UTF16_SWAP", {{0x20AC, 2, B({0x20, 0xAC}), 2, OK}});
    // COPY_UTF32 writes high byte first (00 01 F6 00), and COPY_UTF32_SWAP writes low byte first.
    // Each needs four bytes and takes exactly four even when given five.
    checkEncoder(COPY_UTF32, "COPY_UTF32",
                 {{0x1F600, 4, B({0x00, 0x01, 0xF6, 0x00}), 4, OK}, {0x41, 3, B({}), 0, FULL}});
    checkEncoder(COPY_UTF32_SWAP, "COPY_UTF32_SWAP",
                 {{0x1F600, 5, B({0x00, 0xF6, 0x01, 0x00}), 4, OK}, {0x41, 0, B({}), 0, FULL}});
}

TEST(Transcode, LegalUtf8) {
    // length is passed apart from the source, so a prefix can be judged. move is the number of
    // bytes to skip. It equals the whole length when all continuation bytes are sound. Otherwise
    // it is the index of the first non-continuation byte, so E2 41 80 gives 1 and E2 82 41 gives
    // 2. Overlong and surrogate forms fail with the full move.
    struct Case {
        Bytes src;
        VXMemSize length;
        bool legal;
        VXMemSize move;
    } cases[] = {
        {B({0x41}), 1, true, 1},
        {B({0xC3, 0xA9}), 2, true, 2},
        {B({0xE0, 0x80, 0x80}), 3, false, 3},  // overlong
        {B({0xE0, 0xA0, 0x80}), 3, true, 3},
        {B({0xE2, 0x41, 0x80}), 3, false, 1},
        {B({0xE2, 0x82, 0x41}), 3, false, 2},
        {B({0xED, 0xA0, 0x80}), 3, false, 3},  // surrogate
        {B({0xED, 0x9F, 0xBF}), 3, true, 3},
        {B({0xF0, 0x8F, 0xBF, 0xBF}), 4, false, 4},
        {B({0xF0, 0x90, 0x80, 0x80}), 4, true, 4},
        {B({0xF4, 0x90, 0x80, 0x80}), 4, false, 4},
        {B({0xF4, 0x8F, 0xBF, 0xBF}), 4, true, 4},
        {B({0xF5, 0x80, 0x80, 0x80}), 4, false, 4},
        {B({0xC0, 0x80}), 2, false, 2},
        {B({0xC1, 0xBF}), 2, false, 2},
        {B({0x80}), 1, false, 1},
        {B({0xF8, 0x88, 0x80, 0x80, 0x80}), 5, false, 5},
        {B({0x41}), 0, false, 0},
    };
    for (const Case& c : cases) {
        Exact e(c.src);
        VXMemSize move = 99;
        EXPECT_EQ(isLegalUTF8(e.data(), c.length, &move), c.legal ? VX_TRUE : VX_FALSE) << hex(c.src);
        EXPECT_EQ(move, c.move) << hex(c.src);
    }
}

namespace {
// isLegalUTF8 read straight from its rules: continuation bytes after the
// lead (move = the first that is not one), the second byte's bounds for E0,
// ED, F0 and F4, no lead in 80-C1 or above F4.
bool legalRef(const uint8_t* s, size_t length, size_t* move) {
    *move = length;
    // Out-of-range lengths fail before any byte is read, with move left at length.
    if (length < 1 || length > 4) return false;
    bool legal = true;
    // Scanning from the end down to index 1 leaves move at the lowest failing index, which is the
    // first non-continuation byte. For length 1, k starts at 0 and the body never runs.
    for (size_t k = length - 1; k >= 1; --k)
        if (s[k] < 0x80 || s[k] > 0xBF) {
            legal = false;
            *move = k;
        }
    // The second-byte bounds apply only when that byte is itself a continuation byte. E0 rejects
    // overlong three-byte forms, ED rejects surrogates, F0 rejects overlong four-byte forms and F4
    // rejects values above U+10FFFF.
    if (length >= 2 && *move != 1) {
        const uint8_t a = s[1];
        switch (s[0]) {
            case 0xE0: legal &= a >= 0xA0; break;
            case 0xED: legal &= a <= 0x9F; break;
            case 0xF0: legal &= a >= 0x90; break;
            case 0xF4: legal &= a <= 0x8F; break;
            default: legal &= a >= 0x80; break;
        }
    }
    // The lead is checked only for its byte class, not against length, so 41 80 at length 2 passes
    // these rules.
    if ((s[0] >= 0x80 && s[0] < 0xC2) || s[0] > 0xF4) legal = false;
    return legal;
}

// Runs one sequence held in an exactly sized block (ASan reports a read
// past it) through both; false after recording a disagreement.
bool sameAsRef(Exact& e, int& failures) {
    // move starts at 99, which legalRef never yields for lengths 1 to 4. A call that leaves move
    // unset therefore fails the comparison.
    size_t want = 0;
    VXMemSize move = 99;
    const bool legal = legalRef(e.data(), e.size(), &want);
    const VXBoolean got = isLegalUTF8(e.data(), e.size(), &move);
    const VXBoolean gotNoMove = isLegalUTF8(e.data(), e.size(), nullptr);
    if (got == (legal ? VX_TRUE : VX_FALSE) && gotNoMove == got && move == want) return true;
    // Only the first ten disagreements are reported, which keeps the output bounded over millions
    // of inputs. Every one is still counted for the check at the end.
    if (++failures <= 10)
        ADD_FAILURE() << hex(e.bytes()) << ": legal " << int(got) << " move " << move << ", expected " << legal
                      << " move " << want;
    return false;
}
}  // namespace

// Every sequence of one to three bytes, and of four bytes every lead and
// second byte with the third and fourth from each edge of the byte classes
// (and every third and fourth byte after the leads with special bounds).
TEST(Transcode, LegalUtf8AgreesWithItsRules) {
    int failures = 0;
    // The outer loops set the leading bytes these blocks share, and the inner loops overwrite only
    // the later positions. That gives 256 + 65,536 + 16,777,216 inputs of one to three bytes.
    Exact one(1), two(2), three(3), four(4);
    for (int a = 0; a < 256; ++a) {
        one.data()[0] = two.data()[0] = three.data()[0] = uint8_t(a);
        sameAsRef(one, failures);
        for (int b = 0; b < 256; ++b) {
            two.data()[1] = three.data()[1] = uint8_t(b);
            sameAsRef(two, failures);
            for (int c = 0; c < 256; ++c) {
                three.data()[2] = uint8_t(c);
                sameAsRef(three, failures);
            }
        }
    }
    // Edge values of the byte classes: ASCII 00-7F (split at 3F/40), continuation 80-BF and lead
    // C0-FF. 256 × 256 × 8 × 8 gives 4,194,304 four-byte inputs.
    const uint8_t edges[] = {0x00, 0x3F, 0x40, 0x7F, 0x80, 0xBF, 0xC0, 0xFF};
    uint8_t* f = four.data();
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b)
            for (uint8_t c : edges)
                for (uint8_t d : edges) {
                    f[0] = uint8_t(a), f[1] = uint8_t(b), f[2] = c, f[3] = d;
                    sameAsRef(four, failures);
                }
    // Lead and second-byte pairs on both sides of the F0 and F4 bounds, plus valid and invalid
    // leads. Each pair is tried with all 65,536 third and fourth bytes.
    const uint8_t heads[][2] = {{0xF0, 0x90}, {0xF0, 0x8F}, {0xF4, 0x8F}, {0xF4, 0x90}, {0xF1, 0x80},
                                {0xE0, 0xA0}, {0xC3, 0xA9}, {0x41, 0x80}, {0x80, 0x80}, {0xF5, 0x80}};
    for (const auto& h : heads)
        for (int c = 0; c < 256; ++c)
            for (int d = 0; d < 256; ++d) {
                f[0] = h[0], f[1] = h[1], f[2] = uint8_t(c), f[3] = uint8_t(d);
                sameAsRef(four, failures);
            }
    EXPECT_EQ(failures, 0);
    // no length outside 1..4 is legal, and a null source never is
    for (VXMemSize length : {VXMemSize(0), VXMemSize(5), VXMemSize(6), ~VXMemSize(0)}) {
        VXMemSize move = 99;
        EXPECT_EQ(isLegalUTF8(f, length, &move), VX_FALSE);
        EXPECT_EQ(move, length);
    }
    VXMemSize move = 99;
    EXPECT_EQ(isLegalUTF8(nullptr, 2, &move), VX_FALSE);
    EXPECT_EQ(move, 2u);
}

TEST(Transcode, CopyAndLength) {
    // COPY_UTF copies up to the room and reports FULL when the source is longer: five bytes into
    // three give "abc" with n 3. The second copy overwrites only its two bytes, so the 'c'
    // remains.
    Exact d(3, 0);
    VXMemSize n = 99;
    EXPECT_EQ(COPY_UTF(reinterpret_cast<const VXUtf8*>("abcde"), 5, d.data(), 3, &n), FULL);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(d.bytes(), B("abc"));
    EXPECT_EQ(COPY_UTF(reinterpret_cast<const VXUtf8*>("xy"), 2, d.data(), 3, &n), OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(d.bytes(), B("xyc"));

    // UTF-8 lengths: 'a' takes 1, E9 2, 20AC 3 and 1F600 4, for 10. 7FF and 800 straddle the
    // two/three-byte edge; FFFF and 10000 straddle the three/four-byte edge. A count of zero or
    // below gives 0.
    VXChar t[] = {'a', 0xE9, 0x20AC, 0x1F600, 0x7FF, 0x800, 0xFFFF, 0x10000};
    EXPECT_EQ(GET_UTF8_LEN_FROM_VXCHAR(t, 4), 10u);
    EXPECT_EQ(GET_UTF8_LEN_FROM_VXCHAR(t + 4, 4), 2u + 3 + 3 + 4);
    EXPECT_EQ(GET_UTF8_LEN_FROM_VXCHAR(t, 0), 0u);
    EXPECT_EQ(GET_UTF8_LEN_FROM_VXCHAR(t, -1), 0u);
}

// Per-character forms of the pairs the drivers run in bulk: any pointer
// other than the library's own takes the per-character driver.
static VXStatus dec_utf8(const VXUtf8* s, VXMemSize l, VXUtf32* u, VXMemSize* n) { return UTF8_UTF32(s, l, u, n); }
static VXStatus enc_be(VXUtf32 u, VXUtf8* d, VXMemSize l, VXMemSize* n) { return COPY_UTF32(u, d, l, n); }
static VXStatus enc_le(VXUtf32 u, VXUtf8* d, VXMemSize l, VXMemSize* n) { return COPY_UTF32_SWAP(u, d, l, n); }
static VXStatus rd_be(const VXUtf8* s, VXMemSize l, VXUtf32* u, VXMemSize* n) { return COPY_UTF32b(s, l, u, n); }
static VXStatus rd_le(const VXUtf8* s, VXMemSize l, VXUtf32* u, VXMemSize* n) {
    return COPY_UTF32b_SWAP(s, l, u, n);
}
// dec_utf8, enc_be and enc_le serve the ConvertToUTF32 property test. enc_utf8, rd_be and rd_le
// serve the ConvertFromUTF32 one.
static VXStatus enc_utf8(VXUtf32 u, VXUtf8* d, VXMemSize l, VXMemSize* n) { return UTF32_UTF8(u, d, l, n); }

TEST(Transcode, Drivers) {
    // small cases, in bulk and per character
    const Bytes three = B({'a', 0xC3, 0xA9, 'b'});
    // Every pairing of library and wrapper pointers must agree. With room for two of the three
    // characters, the status is OK, used is 8, and only 'a' and é are written, high byte first.
    for (VXUtfEncoder post : {VXUtfEncoder(COPY_UTF32), VXUtfEncoder(enc_be)}) {
        for (VXUtfDecoder cvt : {VXUtfDecoder(UTF8_UTF32), VXUtfDecoder(dec_utf8)}) {
            Exact s(three), d(8, 0xEE);
            VXMemSize used = 99;
            EXPECT_EQ(ConvertToUTF32(s.data(), s.size(), d.data(), 8, &used, cvt, post), OK);
            EXPECT_EQ(used, 8u);
            EXPECT_EQ(d.bytes(), B({0, 0, 0, 'a', 0, 0, 0, 0xE9}));
        }
    }
    for (VXUtfDecoder pre : {VXUtfDecoder(COPY_UTF32b), VXUtfDecoder(rd_be)}) {
        // é twice, as high-first UTF-32, into three bytes. The first é takes C3 A9, and the second
        // needs two bytes with one left. The result is FULL with used 2, and only that prefix is
        // compared.
        Exact s(B({0, 0, 0, 0xE9, 0, 0, 0, 0xE9})), d(3, 0xEE);
        VXMemSize used = 99;
        EXPECT_EQ(ConvertFromUTF32(s.data(), s.size(), d.data(), 3, &used, UTF32_UTF8, pre), FULL);
        EXPECT_EQ(used, 2u);
        EXPECT_EQ(d.bytes(2), B({0xC3, 0xA9}));
    }
    // a complete conversion touches nothing past what it reports, also
    // when its last character follows a run of ASCII (found by fuzzing)
    {
        // U+EDA0 splits into 0xE, 0x36 and 0x20, giving EE B6 A0. With the seven one-byte NULs,
        // used is 10. Every room must keep its 0x5A fill past those ten bytes.
        Bytes be(28, 0);
        be = cat(be, B({0x00, 0x00, 0xED, 0xA0}));  // seven NULs, U+EDA0
        for (size_t room : {14, 136, 139, 254}) {
            for (VXUtfDecoder pre : {VXUtfDecoder(COPY_UTF32b), VXUtfDecoder(rd_be)}) {
                Exact s(be), d(room, 0x5A);
                VXMemSize used = 99;
                EXPECT_EQ(ConvertFromUTF32(s.data(), s.size(), d.data(), room, &used, UTF32_UTF8, pre), OK);
                EXPECT_EQ(used, 10u);
                Bytes want = cat(Bytes(7, 0), B({0xEE, 0xB6, 0xA0}));
                want.resize(room, 0x5A);
                EXPECT_EQ(hex(d.bytes()), hex(want)) << room;
            }
        }
    }
    // stops at the first invalid input with the characters before it
    {
        // 'a' and 'b' convert, then C3 followed by 'c' is BAD. used counts the two finished
        // characters: 2 × 4 = 8.
        Exact s(B({'a', 'b', 0xC3, 'c', 'd'})), d(64, 0);
        VXMemSize used = 99;
        EXPECT_EQ(ConvertToUTF32(s.data(), s.size(), d.data(), 64, &used, UTF8_UTF32, COPY_UTF32_SWAP), BAD);
        EXPECT_EQ(used, 8u);
    }
    // nothing to do
    {
        VXMemSize used = 99;
        uint8_t d[4];
        // An empty source, a room smaller than one UTF-32 character, and a three-byte source with
        // no whole character each give OK with used 0.
        EXPECT_EQ(ConvertToUTF32(reinterpret_cast<const VXUtf8*>("a"), 0, d, 4, &used, UTF8_UTF32, COPY_UTF32), OK);
        EXPECT_EQ(used, 0u);
        EXPECT_EQ(ConvertToUTF32(reinterpret_cast<const VXUtf8*>("a"), 1, d, 3, &used, UTF8_UTF32, COPY_UTF32), OK);
        EXPECT_EQ(used, 0u);
        EXPECT_EQ(ConvertFromUTF32(d, 3, d, 4, &used, UTF32_UTF8, COPY_UTF32b), OK);
        EXPECT_EQ(used, 0u);
    }
    // a decoder that consumes nothing cannot loop for ever
    {
        // A captureless lambda converts to the decoder pointer type. It reports success but
        // consumes 0 bytes. The driver writes one character (used 4) and then returns a non-OK
        // status.
        VXUtfDecoder stuck = [](const VXUtf8*, VXMemSize, VXUtf32* u, VXMemSize* n) -> VXStatus {
            *u = 'x';
            *n = 0;
            return 0;
        };
        uint8_t d[40];
        VXMemSize used = 99;
        EXPECT_NE(ConvertToUTF32(reinterpret_cast<const VXUtf8*>("abc"), 3, d, 40, &used, stuck, COPY_UTF32), OK);
        EXPECT_EQ(used, 4u);
    }
}

namespace {
// Random UTF-8-ish bytes: valid characters of every length mixed with the
// malformed forms the decoders must survive, and long ASCII runs.
Bytes randomText(std::mt19937& rng, size_t pieces) {
    // Malformed pieces: stray continuation bytes, overlong C0 and E0 forms, a lone C1 or C3, cut
    // three- and four-byte sequences, leads F5, F8 and FF, an encoded surrogate, U+110000 and the
    // largest four-byte pattern.
    static const Bytes bad[] = {B({0x80}), B({0xBF, 0x80}), B({0xC0, 0x80}), B({0xC1}), B({0xC3}),
                                B({0xE2, 0x82}), B({0xF0, 0x9F, 0x98}), B({0xF5, 0x80, 0x80, 0x80}),
                                B({0xF8, 0x88, 0x80, 0x80, 0x80}), B({0xFF}), B({0xED, 0xA0, 0x80}),
                                B({0xE0, 0x80, 0x80}), B({0xF4, 0x90, 0x80, 0x80}), B({0xF7, 0xBF, 0xBF, 0xBF})};
    Bytes out;
    for (size_t i = 0; i < pieces; ++i) {
        // Piece mix out of 100: 35 runs of 1 to 40 printable ASCII bytes, 15 two-byte, 15
        // three-byte and 10 four-byte characters, 10 malformed pieces and 15 single random bytes.
        unsigned r = rng() % 100;
        if (r < 35) {
            size_t n = 1 + rng() % 40;
            for (size_t k = 0; k < n; ++k) out.push_back(uint8_t(0x20 + rng() % 95));
        } else if (r < 50) {
            out = cat(out, u8(char32_t(0x80 + rng() % 0x780)));
        } else if (r < 65) {
            char32_t c = 0x800 + rng() % 0xF800;
            // Three-byte values avoid surrogates: D800..DFFF shifts up by 0x800 into E000..E7FF,
            // so D9A0 becomes E1A0.
            out = cat(out, u8(c >= 0xD800 && c < 0xE000 ? c + 0x800 : c));
        } else if (r < 75) {
            out = cat(out, u8(char32_t(0x10000 + rng() % 0x100000)));
        } else if (r < 85) {
            out = cat(out, bad[rng() % (sizeof bad / sizeof bad[0])]);
        } else {
            out.push_back(uint8_t(rng()));
        }
    }
    return out;
}
}  // namespace

// The bulk loops give what the per-character driver gives: status, length,
// and the whole destination (also what lies past the reported length)
// unless the conversion failed on invalid input, for random text and
// destination sizes around the text's.
TEST(TranscodeProperty, BulkDriversMatchPerCharacter) {
    std::mt19937 rng(20240601);
    for (int round = 0; round < 400; ++round) {
        // Every fourth round uses up to 200 pieces and the rest up to 30, so long ASCII runs reach
        // the bulk loops.
        Bytes text = randomText(rng, 1 + rng() % (round % 4 == 0 ? 200 : 30));
        if (round % 3 == 0) {
            // mostly valid: cut at a random point
            text.resize(rng() % (text.size() + 1));
        }
        // Rooms run from none to more than the text needs. They include sizes below one UTF-32
        // character and sizes that are not a multiple of four.
        const size_t rooms[] = {0, 3, 4, 7, 16, 64, text.size() * 2, text.size() * 4 + 8};
        for (size_t room : rooms) {
            for (int big = 0; big < 2; ++big) {
                // Both destinations start identical, so any byte that only one path writes past
                // its reported length shows.
                Exact s(text), d1(room, 0x5A), d2(room, 0x5A);
                VXMemSize u1 = 77, u2 = 77;
                VXStatus a = ConvertToUTF32(s.data(), s.size(), d1.data(), room, &u1, UTF8_UTF32,
                                            big ? COPY_UTF32 : COPY_UTF32_SWAP);
                VXStatus b = ConvertToUTF32(s.data(), s.size(), d2.data(), room, &u2, dec_utf8, big ? enc_be : enc_le);
                ASSERT_EQ(a, b) << hex(text) << " room " << room;
                ASSERT_EQ(u1, u2) << hex(text) << " room " << room;
                ASSERT_EQ(d1.bytes(a == OK ? room : u1), d2.bytes(a == OK ? room : u2)) << hex(text) << " room " << room;
            }
        }
    }
}

TEST(TranscodeProperty, BulkFromUtf32MatchesPerCharacter) {
    std::mt19937 rng(77);
    for (int round = 0; round < 400; ++round) {
        size_t n = rng() % (round % 4 == 0 ? 400 : 80);
        unsigned wild = round % 3 == 0 ? 10 : 500;  // how rare values without a UTF-8 form are
        Bytes src;
        for (size_t i = 0; i < n; ++i) {
            VXUtf32 v;
            unsigned r = rng() % wild;
            // For r == 0 the value is any 32-bit number. Otherwise half are ASCII, a fifth are
            // below 0x10000 (surrogates included) and the rest are below 0x110000.
            v = r == 0 ? VXUtf32(rng()) : r % 10 < 5 ? rng() % 0x80 : r % 10 < 7 ? rng() % 0x10000 : rng() % 0x110000;
            // Values are stored low byte first, the order COPY_UTF32b_SWAP reads. The big case
            // reverses each group of four bytes for COPY_UTF32b.
            for (int k = 0; k < 4; ++k) src.push_back(uint8_t(v >> (8 * k)));
        }
        if (rng() % 4 == 0 && !src.empty()) src.pop_back();  // a ragged end is ignored
        size_t need = src.size() * 4 / 4 + 4;
        // Rooms of 1 to 3 and 9 leave a multi-byte character without space partway through. need/2
        // and need test larger destinations.
        const size_t rooms[] = {0, 1, 2, 3, 8, 9, 31, need / 2, need};
        for (size_t room : rooms) {
            for (int big = 0; big < 2; ++big) {
                Bytes order = src;
                if (big)
                    for (size_t i = 0; i + 4 <= order.size(); i += 4) std::swap(order[i], order[i + 3]), std::swap(order[i + 1], order[i + 2]);
                Exact s(order), d1(room, 0x5A), d2(room, 0x5A);
                VXMemSize u1 = 77, u2 = 77;
                VXStatus a = ConvertFromUTF32(s.data(), s.size(), d1.data(), room, &u1, UTF32_UTF8,
                                              big ? COPY_UTF32b : COPY_UTF32b_SWAP);
                VXStatus b = ConvertFromUTF32(s.data(), s.size(), d2.data(), room, &u2, enc_utf8, big ? rd_be : rd_le);
                ASSERT_EQ(a, b) << hex(order) << " room " << room;
                ASSERT_EQ(u1, u2) << hex(order) << " room " << room;
                // a full destination is no failure: nothing past it either
                bool exact = a == OK || a == FULL;
                ASSERT_EQ(d1.bytes(exact ? room : u1), d2.bytes(exact ? room : u2)) << hex(order) << " room " << room;
            }
        }
    }
}

// Decoders never read past srcL and always move forward; encoders never
// write past destL (exactly sized blocks under ASan).
TEST(TranscodeProperty, DecodersStayInsideTheirInput) {
    std::mt19937 rng(4242);
    const VXUtfDecoder decoders[] = {UTF8_UTF32, UTF16_UTF32, UTF16_UTF32_SWAP, COPY_UTF32b, COPY_UTF32b_SWAP};
    for (int round = 0; round < 300; ++round) {
        Bytes text = randomText(rng, 1 + rng() % 12);
        for (VXUtfDecoder dec : decoders) {
            for (size_t at = 0; at < text.size();) {
                // Each call sees only the bytes from at to the end, in a block of exactly that
                // size.
                Exact piece(Bytes(text.begin() + at, text.end()));
                VXUtf32 v;
                VXMemSize used = 0;
                VXStatus st = dec(piece.data(), piece.size(), &v, &used);
                ASSERT_LE(used, piece.size());
                if (st == OK) {
                    ASSERT_GT(used, 0u);
                } else {
                    // Any non-OK status must come with U+FFFD as the value.
                    ASSERT_EQ(v, 0xFFFDu);
                }
                // The piece is never empty, so stepping by 1 when nothing was consumed keeps the
                // walk finite.
                at += used ? used : 1;
            }
        }
        for (size_t at = 0; at < text.size();) {
            Exact piece(Bytes(text.begin() + at, text.end()));
            VXUtf16 u[2];
            VXMemSize used = 0;
            // The status is ignored. UTF8_UTF16 must consume at least one byte and no more than it
            // was given.
            UTF8_UTF16(piece.data(), piece.size(), u, &used);
            ASSERT_GT(used, 0u);
            ASSERT_LE(used, piece.size());
            at += used;
        }
    }
    const VXUtfEncoder encoders[] = {UTF32_UTF8, UTF32_UTF16, UTF32_UTF16_SWAP, UTF32_UTF16s, UTF32_UTF16s_SWAP,
                                     COPY_UTF32, COPY_UTF32_SWAP};
    for (int round = 0; round < 2000; ++round) {
        // The first thousand values are below U+110000. The rest are any 32-bit number, including
        // values with no UTF-8 or UTF-16 form.
        VXUtf32 v = round < 1000 ? VXUtf32(rng() % 0x110000) : VXUtf32(rng());
        for (VXUtfEncoder enc : encoders) {
            for (size_t room = 0; room <= 4; ++room) {
                Exact d(room);
                VXMemSize used = 0;
                VXStatus st = enc(v, d.data(), room, &used);
                // FULL is excluded because UTF32_UTF16s leaves used as passed when it is full.
                if (st != FULL) {
                    ASSERT_LE(used, room);
                }
            }
        }
    }
}
