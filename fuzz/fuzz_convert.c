/* The whole-buffer drivers: the bulk loops for UTF-8 and for UTF-16 with
 * UTF-32 give byte for byte what the per-character driver gives, for every
 * destination size the input picks, in every byte order and with the SSSE3
 * forms or SSE2 alone; UTF-8 -> UTF-32 -> UTF-8 gives back what was
 * converted, and scalar values survive UTF-32 -> UTF-16 -> UTF-32 -> UTF-8. */
#include "fuzz_kernel.h"
#include "fuzz_reach.h"
#include "vxhost/vxutf.h"

/* The library's switch to its SSE2 forms. */
extern int vxutf_no_ssse3;

static VXStatus dec_utf8(const VXUtf8* s, VXMemSize l, VXUtf32* u, VXMemSize* n)
{
    return UTF8_UTF32(s, l, u, n);
}
static VXStatus enc_be(VXUtf32 u, VXUtf8* d, VXMemSize l, VXMemSize* n)
{
    return COPY_UTF32(u, d, l, n);
}
static VXStatus enc_le(VXUtf32 u, VXUtf8* d, VXMemSize l, VXMemSize* n)
{
    return COPY_UTF32_SWAP(u, d, l, n);
}
static VXStatus rd_be(const VXUtf8* s, VXMemSize l, VXUtf32* u, VXMemSize* n)
{
    return COPY_UTF32b(s, l, u, n);
}
static VXStatus rd_le(const VXUtf8* s, VXMemSize l, VXUtf32* u, VXMemSize* n)
{
    return COPY_UTF32b_SWAP(s, l, u, n);
}
static VXStatus enc_utf8(VXUtf32 u, VXUtf8* d, VXMemSize l, VXMemSize* n)
{
    return UTF32_UTF8(u, d, l, n);
}

static VXStatus dec_16be(const VXUtf8* s, VXMemSize l, VXUtf32* u, VXMemSize* n)
{
    return UTF16_UTF32(s, l, u, n);
}
static VXStatus dec_16le(const VXUtf8* s, VXMemSize l, VXUtf32* u, VXMemSize* n)
{
    return UTF16_UTF32_SWAP(s, l, u, n);
}
static VXStatus enc_16le(VXUtf32 u, VXUtf8* d, VXMemSize l, VXMemSize* n)
{
    return UTF32_UTF16s(u, d, l, n);
}
static VXStatus enc_16be(VXUtf32 u, VXUtf8* d, VXMemSize l, VXMemSize* n)
{
    return UTF32_UTF16s_SWAP(u, d, l, n);
}

/* Input `in` of form 0 UTF-8, 1 UTF-16BE, 2 UTF-16LE, to UTF-32. */
static void same_to32(const uint8_t* s, size_t n, size_t room, int big, int in)
{
    static const VXUtfDecoder lib[3] = {UTF8_UTF32, UTF16_UTF32, UTF16_UTF32_SWAP};
    static const VXUtfDecoder ref[3] = {dec_utf8, dec_16be, dec_16le};
    uint8_t* a = (uint8_t*)malloc(room);
    uint8_t* b = (uint8_t*)malloc(room);
    VXMemSize ua = 7, ub = 7;
    VXStatus sa, sb;
    if (room) {
        memset(a, 0x5A, room);
        memset(b, 0x5A, room);
    }
    sa = ConvertToUTF32(s, n, a, room, &ua, lib[in], big ? COPY_UTF32 : COPY_UTF32_SWAP);
    sb = ConvertToUTF32(s, n, b, room, &ub, ref[in], big ? enc_be : enc_le);
    FUZZ_CHECK(sa == sb && ua == ub && ua <= room);
    /* past the reported length only a failure may differ */
    FUZZ_CHECK(memcmp(a, b, sa == 0 ? room : ua) == 0);
    free(a);
    free(b);
}

/* UTF-32 to form `out`: 0 UTF-8, 1 UTF-16LE, 2 UTF-16BE. */
static void same_from32(const uint8_t* s, size_t n, size_t room, int big, int out)
{
    static const VXUtfEncoder lib[3] = {UTF32_UTF8, UTF32_UTF16s, UTF32_UTF16s_SWAP};
    static const VXUtfEncoder ref[3] = {enc_utf8, enc_16le, enc_16be};
    uint8_t* a = (uint8_t*)malloc(room);
    uint8_t* b = (uint8_t*)malloc(room);
    VXMemSize ua = 7, ub = 7;
    VXStatus sa, sb;
    if (room) {
        memset(a, 0x5A, room);
        memset(b, 0x5A, room);
    }
    sa = ConvertFromUTF32(s, n, a, room, &ua, lib[out], big ? COPY_UTF32b : COPY_UTF32b_SWAP);
    sb = ConvertFromUTF32(s, n, b, room, &ub, ref[out], big ? rd_be : rd_le);
    FUZZ_CHECK(sa == sb && ua == ub && ua <= room);
    FUZZ_CHECK(memcmp(a, b, (sa == 0 || sa == VXS(0x803fe807u)) ? room : ua) == 0);
    free(a);
    free(b);
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t* s;
    size_t rooms[4];
    if (size < 1)
        return 0;
    rooms[0] = data[0];
    rooms[1] = (size - 1) * 4;
    rooms[2] = (size - 1) * 4 + 3;
    rooms[3] = data[0] % 16;
    vxutf_no_ssse3 = (data[0] >> 4) & 1;
    s = fuzz_copy(data + 1, size - 1);
    size--;
    for (int r = 0; r < 4; r++) {
        for (int big = 0; big < 2; big++) {
            for (int form = 0; form < 3; form++) {
                same_to32(s, size, rooms[r], big, form);
                same_from32(s, size, rooms[r], big, form);
            }
        }
    }
    {
        /* round trip of what decodes */
        size_t room = size * 4;
        uint8_t* u32 = (uint8_t*)malloc(room);
        uint8_t* back = (uint8_t*)malloc(size);
        VXMemSize n32 = 0, n8 = 0;
        (void)ConvertToUTF32(s, size, u32, room, &n32, UTF8_UTF32, COPY_UTF32_SWAP);
        if (n32 > 0) {
            /* every decoded value has a standard form no longer than the
             * bytes it came from, and that form decodes to it again */
            uint8_t* again = (uint8_t*)malloc(n32);
            VXMemSize n32b = 0;
            FUZZ_CHECK(ConvertFromUTF32(u32, n32, back, size, &n8, UTF32_UTF8, COPY_UTF32b_SWAP) == 0);
            FUZZ_CHECK(ConvertToUTF32(back, n8, again, n32, &n32b, UTF8_UTF32, COPY_UTF32_SWAP) == 0);
            FUZZ_CHECK(n32b == n32 && memcmp(again, u32, n32) == 0);
            FUZZ_REACHED();
            free(again);
        }
        {
            /* scalar values through UTF-16 in both orders and back */
            int scalar = 1;
            for (VXMemSize k = 0; k < n32 && scalar; k += 4) {
                const VXUtf32 v = (VXUtf32)u32[k] | (VXUtf32)u32[k + 1] << 8 | (VXUtf32)u32[k + 2] << 16 |
                                  (VXUtf32)u32[k + 3] << 24;
                scalar = v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF);
            }
            for (int big16 = 0; big16 < 2 && scalar && n32 > 0; big16++) {
                uint8_t* w = (uint8_t*)malloc(n32);
                uint8_t* again = (uint8_t*)malloc(n32);
                VXMemSize nw = 0, n32b = 0;
                FUZZ_CHECK(ConvertFromUTF32(u32, n32, w, n32, &nw, big16 ? UTF32_UTF16s_SWAP : UTF32_UTF16s,
                                            COPY_UTF32b_SWAP) == 0);
                FUZZ_CHECK(ConvertToUTF32(w, nw, again, n32, &n32b, big16 ? UTF16_UTF32 : UTF16_UTF32_SWAP,
                                          COPY_UTF32_SWAP) == 0);
                FUZZ_CHECK(n32b == n32 && memcmp(again, u32, n32) == 0);
                free(w);
                free(again);
            }
        }
        free(u32);
        free(back);
    }
    free(s);
    return 0;
}
