/* The per-character decoders and the UTF-8 walkers on arbitrary bytes:
 * nothing reads past the given length, every step moves forward, invalid
 * input comes back as U+FFFD, and the bulk counts equal a plain walk. */
#include "fuzz_kernel.h"
#include "vxhost/vxutf.h"
#include "vxhost/vxzsu8.h"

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

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const VXUtfDecoder decoders[] = {UTF8_UTF32, UTF16_UTF32, UTF16_UTF32_SWAP, COPY_UTF32b,
                                            COPY_UTF32b_SWAP};
    uint8_t* s = fuzz_copy(data, size);

    for (size_t d = 0; d < sizeof decoders / sizeof decoders[0]; d++) {
        for (size_t at = 0; at < size;) {
            VXUtf32 v = 0;
            VXMemSize used = 0;
            VXStatus st = decoders[d](s + at, size - at, &v, &used);
            FUZZ_CHECK(used <= size - at);
            FUZZ_CHECK(st == 0 ? used > 0 : v == 0xFFFD);
            at += used ? used : 1;
        }
    }
    for (size_t at = 0; at < size;) {
        VXUtf16 u[2];
        VXMemSize used = 0, move = 0;
        VXStatus st = UTF8_UTF16(s + at, size - at, u, &used);
        FUZZ_CHECK(used > 0 && used <= size - at);
        if (st == 0) {
            VXUtf32 v;
            VXMemSize used32;
            FUZZ_CHECK(UTF8_UTF32(s + at, size - at, &v, &used32) == 0 && used32 == used);
            FUZZ_CHECK(v <= 0xFFFF ? u[0] == v : (u[0] >= 0xD800 && u[0] <= 0xDBFF));
        }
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
        size_t tlen = 1 + data[0] % 8;
        if (tlen <= size) {
            UTF8ByteLength i = vxzsu8IndexText(s, size, s + size - tlen, tlen, 0);
            UTF8ByteLength f = vxzsu8FindCharText(s, size, s + size - tlen, tlen, 0);
            FUZZ_CHECK(i <= size - tlen && memcmp(s + i, s + size - tlen, tlen) == 0);
            FUZZ_CHECK(f == (UTF8ByteLength)-1 || (f >= i && f <= size - tlen));
        }
        uint8_t* to = (uint8_t*)malloc(size);
        UTF8ByteLength n = vxzsu8Copy(s, size, to, size / 2);
        FUZZ_CHECK(n <= size / 2);
        free(to);
    }
    free(s);
    return 0;
}
