/* Well-formedness and the size of one character, against a strict decoder
 * written here from RFC 3629's definition by values (the shortest form of a
 * scalar value: no overlong form, no surrogate, nothing above U+10FFFF),
 * not by the library's byte tables:
 *  - isLegalUTF8 with the length the lead byte announces agrees with it,
 *    and its move is the position of the first byte that does not continue
 *    the sequence; with any other length 1 to 4 it follows its rules;
 *  - UTF8_UTF32 and UTF8_UTF16 give the decoder's value for well-formed
 *    sequences (UTF-16 as a surrogate pair above U+FFFF);
 *  - _U8CharSize is valid exactly for well-formed sequences and
 *    vxzsu8CharSize for complete ones with a valid lead, both sized as the
 *    lead and the continuation bytes that follow, up to the announced
 *    length. */
#include "fuzz_kernel.h"
#include "fuzz_reach.h"
#include "vxhost/vxutf.h"
#include "vxhost/vxzsu8.h"

static int cont(uint8_t b)
{
    return b >= 0x80 && b <= 0xBF;
}

/* The sequence length a lead byte announces, as the old RFC 2279 forms go
 * (continuation bytes count 1). */
static size_t announced(uint8_t b)
{
    if (b < 0xC0)
        return 1;
    if (b < 0xE0)
        return 2;
    if (b < 0xF0)
        return 3;
    if (b < 0xF8)
        return 4;
    return b < 0xFC ? 5 : 6;
}

/* Whether the n bytes at s are one well-formed character; its value in *v. */
static int strict_decode(const uint8_t* s, size_t n, uint32_t* v)
{
    static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    static const uint8_t payload[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    uint32_t c;
    if (n < 1 || n > 4 || announced(s[0]) != n || (n == 1 && s[0] >= 0x80))
        return 0;
    c = s[0] & payload[n];
    for (size_t k = 1; k < n; k++) {
        if (!cont(s[k]))
            return 0;
        c = c << 6 | (s[k] & 0x3Fu);
    }
    if (c < least[n] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
        return 0;
    *v = c;
    return 1;
}

/* isLegalUTF8 read from its rules, for lengths the lead does not announce. */
static int rules_legal(const uint8_t* s, size_t n, size_t* move)
{
    int ok = 1;
    *move = n;
    for (size_t k = n - 1; k >= 1 && k < n; k--)
        if (!cont(s[k])) {
            ok = 0;
            *move = k;
        }
    if (!ok)
        return 0;
    if (n >= 2) {
        const uint8_t a = s[1];
        if ((s[0] == 0xE0 && a < 0xA0) || (s[0] == 0xED && a > 0x9F) || (s[0] == 0xF0 && a < 0x90) ||
            (s[0] == 0xF4 && a > 0x8F))
            return 0;
    }
    return !((s[0] >= 0x80 && s[0] <= 0xC1) || s[0] > 0xF4);
}

static void check_at(const uint8_t* s, size_t left)
{
    const size_t n = announced(s[0]);
    for (size_t len = 1; len <= 4 && len <= left; len++) {
        uint8_t* seq = fuzz_copy(s, len);
        VXMemSize move = 99;
        size_t want_move;
        const int legal = isLegalUTF8(seq, len, &move);
        const int want = rules_legal(seq, len, &want_move);
        uint32_t v;
        FUZZ_CHECK(legal == want && move == want_move);
        if (len == n)
            FUZZ_CHECK(legal == strict_decode(seq, len, &v));
        free(seq);
    }
    if (n <= left) {
        uint8_t* seq = fuzz_copy(s, n);
        uint32_t v = 0;
        if (strict_decode(seq, n, &v)) {
            VXUtf32 u32 = 0;
            VXUtf16 u16[2] = {0, 0};
            VXMemSize used = 0;
            FUZZ_CHECK(UTF8_UTF32(seq, n, &u32, &used) == 0 && used == n && u32 == v);
            if (n > 1)
                FUZZ_REACHED();
            FUZZ_CHECK(UTF8_UTF16(seq, n, u16, &used) == 0 && used == n);
            if (v < 0x10000)
                FUZZ_CHECK(u16[0] == v);
            else
                FUZZ_CHECK(u16[0] == 0xD800 + ((v - 0x10000) >> 10) && u16[1] == 0xDC00 + ((v - 0x10000) & 0x3FF));
        }
        free(seq);
    }
}

/* Size and validity of the character at s[0] of a text that a NUL ends. */
static void check_size(const uint8_t* z)
{
    const size_t n = announced(z[0]);
    size_t size = 1;
    int complete, lead_ok, strict, valid_int = -1;
    VXBoolean valid = 7;
    uint32_t v;
    while (size < n && cont(z[size]))
        size++;
    complete = size == n;
    lead_ok = z[0] < 0x80 || (z[0] >= 0xC2 && z[0] <= 0xF4);
    strict = complete && strict_decode(z, n, &v);
    FUZZ_CHECK(vxzsu8CharSize(z, &valid) == size && valid == (complete && lead_ok));
    FUZZ_CHECK(_U8CharSize(z, &valid_int) == (int)size && valid_int == strict);
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t* z = (uint8_t*)malloc(size + 1);
    if (z == NULL)
        return 0;
    if (size)
        memcpy(z, data, size);
    z[size] = 0;
    for (size_t i = 0; i < size; i++) {
        check_at(data + i, size - i);
        check_size(z + i);
    }
    free(z);
    return 0;
}
