/* The whole-buffer drivers: the bulk loops for UTF-8 with UTF-32 give byte
 * for byte what the per-character driver gives, for every destination
 * size the input picks, and UTF-8 -> UTF-32 -> UTF-8 gives back what was
 * converted. */
#include "fuzz_kernel.h"
#include "vxhost/vxutf.h"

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

static void same_to32(const uint8_t* s, size_t n, size_t room, int big)
{
    uint8_t* a = (uint8_t*)malloc(room);
    uint8_t* b = (uint8_t*)malloc(room);
    VXMemSize ua = 7, ub = 7;
    VXStatus sa, sb;
    if (room) {
        memset(a, 0x5A, room);
        memset(b, 0x5A, room);
    }
    sa = ConvertToUTF32(s, n, a, room, &ua, UTF8_UTF32, big ? COPY_UTF32 : COPY_UTF32_SWAP);
    sb = ConvertToUTF32(s, n, b, room, &ub, dec_utf8, big ? enc_be : enc_le);
    FUZZ_CHECK(sa == sb && ua == ub && ua <= room);
    /* past the reported length only a failure may differ */
    FUZZ_CHECK(memcmp(a, b, sa == 0 ? room : ua) == 0);
    free(a);
    free(b);
}

static void same_from32(const uint8_t* s, size_t n, size_t room, int big)
{
    uint8_t* a = (uint8_t*)malloc(room);
    uint8_t* b = (uint8_t*)malloc(room);
    VXMemSize ua = 7, ub = 7;
    VXStatus sa, sb;
    if (room) {
        memset(a, 0x5A, room);
        memset(b, 0x5A, room);
    }
    sa = ConvertFromUTF32(s, n, a, room, &ua, UTF32_UTF8, big ? COPY_UTF32b : COPY_UTF32b_SWAP);
    sb = ConvertFromUTF32(s, n, b, room, &ub, enc_utf8, big ? rd_be : rd_le);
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
    s = fuzz_copy(data + 1, size - 1);
    size--;
    for (int r = 0; r < 4; r++) {
        for (int big = 0; big < 2; big++) {
            same_to32(s, size, rooms[r], big);
            same_from32(s, size, rooms[r], big);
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
            free(again);
        }
        free(u32);
        free(back);
    }
    free(s);
    return 0;
}
