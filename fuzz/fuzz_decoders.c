/* The per-character decoders and the UTF-8 walkers on arbitrary bytes:
 * nothing reads past the given length (or the NUL), every step moves
 * forward, invalid input comes back as U+FFFD, and each count, length and
 * boundary equals what a plain character walk finds; justification moves
 * the content whole and blanks the rest. */
#include "fuzz_kernel.h"
#include "fuzz_reach.h"
#include "vxhost/vxutf.h"
#include "vxhost/vxzsu8.h"

/* Counts characters as a plain walk does: each step takes the lead byte and then up to its
   announced length of continuation bytes (10xxxxxx), stopping early at a non-continuation byte or
   at n. A broken or truncated sequence therefore counts as one character. */
static UTF8CharLength walk_count(const uint8_t* s, size_t n)
{
    UTF8CharLength count = 0;
    for (size_t i = 0; i < n; count++) {
        size_t len = _utf8_len[s[i]], k = 1;
        while (k < len && i + k < n && (s[i + k] & 0xC0) == 0x80)
            k++;
        i += k;
    }
    return count;
}

/* Characters of the walk that steps by the announced length alone (a
 * sequence that runs past n counts once). */
static UTF8CharLength lead_steps(const uint8_t* s, size_t n)
{
    UTF8CharLength count = 0;
    for (size_t i = 0; i < n; i += _utf8_len[s[i]])
        count++;
    return count;
}

/* The first n bytes cut back to the end of the last whole character: the
 * last lead, found backwards over continuation bytes, and its length. */
static size_t cut_back(const uint8_t* s, size_t n)
{
    size_t p;
    /* Empty text, or text ending in an ASCII byte, needs no cutting. */
    if (n == 0 || s[n - 1] < 0x80)
        return n;
    /* Steps back over continuation bytes to the last lead; the p > 0 bound keeps p from wrapping
       below zero. */
    for (p = n - 1; p > 0 && (s[p] & 0xC0) == 0x80; p--)
        ;
    /* A byte that is neither ASCII nor in C2..F4 cannot start a sequence, so the expected cut is
       zero bytes. */
    if (!(s[p] < 0x80 || (s[p] >= 0xC2 && s[p] <= 0xF4)))
        return 0;
    /* The last sequence is kept only when its announced length fits within n; otherwise the cut
       falls just before its lead. */
    return p + _utf8_len[s[p]] <= n ? p + _utf8_len[s[p]] : p;
}

static void check_nul_terminated(const uint8_t* data, size_t size)
{
    /* One spare byte holds the terminator, so the NUL-terminated functions stop right after the
       input; zl is the length up to the first embedded NUL. */
    uint8_t* z = (uint8_t*)malloc(size + 1);
    size_t zl = 0, at = 0;
    /* The 99s make any output that vxzsu8Lengths leaves unwritten show up as a mismatch. */
    UTF8CharLength cl = 99, k = 0;
    UTF8ByteLength bl = 99;
    if (z == NULL)
        return;
    if (size)
        memcpy(z, data, size);
    z[size] = 0;
    while (z[zl])
        zl++;
    FUZZ_CHECK(UTF8_SLEN(z) == lead_steps(z, zl));
    FUZZ_CHECK(UTF8_BLEN(z) == cut_back(z, zl));
    vxzsu8Lengths(z, &cl, &bl);
    FUZZ_CHECK(bl == zl && cl == walk_count(z, zl));
    /* every boundary of the walk, by its number of characters */
    for (;;) {
        /* For k characters the answer must be the byte offset where the walk's k-th step ends; the
           last check, with at == zl, is k equal to the full count. */
        FUZZ_CHECK(vxzsu8ByteLength(z, k) == at);
        if (at >= zl)
            break;
        {
            size_t len = _utf8_len[z[at]], j = 1;
            /* No length bound is needed here: the NUL at z[zl] is not a continuation byte, so the
               inner loop stops there. */
            while (j < len && (z[at + j] & 0xC0) == 0x80)
                j++;
            at += j;
            k++;
        }
    }
    free(z);
}

static void check_justify(const uint8_t* data, size_t size, char type)
{
    uint8_t* f = fuzz_copy(data, size);
    size_t lead = 0, end = size, to;
    UTF8ByteLength start = 99, len = 99;
    VXStatus st = vxzsu8Justify(f, size, type, &len, &start);
    while (lead < size && data[lead] == ' ')
        lead++;
    while (end > lead && data[end - 1] == ' ')
        end--;
    /* Empty or all-blank text must come back unchanged, with start and len zero. */
    if (lead == size) {
        FUZZ_CHECK(st == 0 && start == 0 && len == 0 && (size == 0 || memcmp(f, data, size) == 0));
        free(f);
        return;
    }
    switch (type) {
    case 'L': case 'l': to = 0; break;
    /* Example: size 10 with content "ab" at 3..5 gives to = 8 for R, (10 - 2) / 2 = 4 for C, and 3
       for N. */
    case 'R': case 'r': to = size - (end - lead); break;
    case 'C': case 'c': to = (size - (end - lead)) / 2; break;
    default: to = lead; break;
    }
    /* A type outside the listed letters must report that particular status, yet the content still
       has to stay where it stood. */
    FUZZ_CHECK(st == (strchr("LlRrCcNn", type) ? 0 : VXS(0x803fe835u)));
    FUZZ_CHECK(start == to && len == end - lead);
    FUZZ_CHECK(memcmp(f + to, data + lead, end - lead) == 0);
    /* Every byte outside the moved content must be a blank. */
    for (size_t i = 0; i < size; i++)
        if (i < to || i >= to + (end - lead))
            FUZZ_CHECK(f[i] == ' ');
    free(f);
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const VXUtfDecoder decoders[] = {UTF8_UTF32, UTF16_UTF32, UTF16_UTF32_SWAP, COPY_UTF32b,
                                            COPY_UTF32b_SWAP};
    uint8_t* s = fuzz_copy(data, size);

    for (size_t d = 0; d < sizeof decoders / sizeof decoders[0]; d++) {
        /* Each decoder steps by what it used, or by one byte when it used none, so every walk
           ends. */
        for (size_t at = 0; at < size;) {
            VXUtf32 v = 0;
            VXMemSize used = 0;
            VXStatus st = decoders[d](s + at, size - at, &v, &used);
            FUZZ_CHECK(used <= size - at);
            /* Success must consume at least one byte; failure must yield U+FFFD. */
            FUZZ_CHECK(st == 0 ? used > 0 : v == 0xFFFD);
            at += used ? used : 1;
        }
    }
    for (size_t at = 0; at < size;) {
        VXUtf16 u[2];
        VXMemSize used = 0, move = 0;
        VXStatus st = UTF8_UTF16(s + at, size - at, u, &used);
        /* The loop advances by used alone, so even a failed conversion must consume at least one
           byte. */
        FUZZ_CHECK(used > 0 && used <= size - at);
        if (st == 0) {
            VXUtf32 v;
            VXMemSize used32;
            FUZZ_CHECK(UTF8_UTF32(s + at, size - at, &v, &used32) == 0 && used32 == used);
            /* A scalar up to 0xFFFF is one unit; above that, the first unit must be a high
               surrogate. */
            FUZZ_CHECK(v <= 0xFFFF ? u[0] == v : (u[0] >= 0xD800 && u[0] <= 0xDBFF));
        }
        /* isLegalUTF8 is called only when the announced length fits in what remains, and its
           answer is not checked: only its reads are exercised. */
        if (bytesFromUTF8[s[at]] <= size - at)
            (void)isLegalUTF8(s + at, bytesFromUTF8[s[at]], &move);
        at += used;
    }

    FUZZ_CHECK(vxzsu8NumChars(s, size) == walk_count(s, size));
    FUZZ_CHECK(UTF8_SLENB(s, size) <= size);
    FUZZ_CHECK(UTF8_BLENB(s, size) <= size);
    for (VXFlags opt = 0; opt < 3; opt++)
        FUZZ_CHECK(vxzsu8StripBlanks(s, size, opt) <= size);
    for (size_t at = 0; at < size;) {
        UTF8Str next = vxzsu8NextChar(s + at, size - at);
        FUZZ_CHECK(next > s + at && next <= s + size);
        at = (size_t)(next - s);
    }
    if (size > 0) {
        /* The needle is the input's own last 1 to 8 bytes, so it surely occurs; the index must be
           an occurrence at or before that copy. */
        size_t tlen = 1 + data[0] % 8;
        if (tlen <= size) {
            UTF8ByteLength i = vxzsu8IndexText(s, size, s + size - tlen, tlen, 0);
            UTF8ByteLength f = vxzsu8FindCharText(s, size, s + size - tlen, tlen, 0);
            FUZZ_CHECK(i <= size - tlen && memcmp(s + i, s + size - tlen, tlen) == 0);
            FUZZ_CHECK(f == (UTF8ByteLength)-1 || (f >= i && f <= size - tlen));
        }
        uint8_t* to = (uint8_t*)malloc(size);
        /* A copy into half the space must report no more than that half. */
        UTF8ByteLength n = vxzsu8Copy(s, size, to, size / 2);
        FUZZ_CHECK(n <= size / 2);
        free(to);
    }
    check_nul_terminated(data, size);
    FUZZ_REACHED();
    if (size > 0)
        check_justify(data + 1, size - 1, "LlRrCcNnX"[data[0] % 9]);
    free(s);
    return 0;
}
