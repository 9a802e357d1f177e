/* Modified UTF-8 on arbitrary bytes and options: no write past the
 * destination, a short destination gives the start of the full output,
 * and well-formed text, NULs included, comes back unchanged from Encode
 * then Decode, its NULs kept as zero bytes in between unless 0x1 asks for
 * C0 80. */
#include "fuzz_kernel.h"
#include "fuzz_reach.h"
#include "vxhost/vxutf.h"
#include "vxhost/vxzsu8.h"

typedef int (*mfn)(UTF8Str, UTF8ByteLength, UTF8Str, UTF8ByteLength, UTF8ByteLength*, VXFlags);

static int well_formed(const uint8_t* s, size_t n)
{
    for (size_t i = 0; i < n;) {
        size_t len = bytesFromUTF8[s[i]];
        if (len > n - i || !isLegalUTF8((VXUtf8Ptr)(s + i), len, NULL))
            return 0;
        i += len;
    }
    return 1;
}

static size_t zero_bytes(const uint8_t* s, size_t n)
{
    size_t z = 0;
    for (size_t i = 0; i < n; i++)
        z += s[i] == 0;
    return z;
}

static void check_prefix(mfn f, uint8_t* s, size_t n, VXFlags opt, size_t room)
{
    size_t bigL = n * 3 + 8;
    uint8_t* big = (uint8_t*)malloc(bigL);
    uint8_t* d = (uint8_t*)malloc(room);
    UTF8ByteLength all = 0, part = 0;
    int st = f(s, n, big, bigL, &all, opt);
    FUZZ_CHECK(st != VXS(0x803fe807u) && all <= bigL);
    st = f(s, n, d, room, &part, opt);
    FUZZ_CHECK(part <= room);
    if (room < all) {
        FUZZ_CHECK(st == VXS(0x803fe807u));
        FUZZ_CHECK(memcmp(d, big, part) == 0);
    }
    free(big);
    free(d);
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VXFlags opt;
    uint8_t* s;
    size_t room;
    if (size < 2)
        return 0;
    opt = data[0] & 7;
    room = data[1];
    s = fuzz_copy(data + 2, size - 2);
    size -= 2;
    check_prefix(vxzsu8Encode, s, size, opt, room);
    check_prefix(vxzsu8Decode, s, size, opt, room);
    if (well_formed(s, size) && (opt & 5) != 4) {
        uint8_t* mid = (uint8_t*)malloc(size * 2 + 1);
        uint8_t* back = (uint8_t*)malloc(size + 1);
        UTF8ByteLength m = 0, b = 0;
        FUZZ_CHECK(vxzsu8Encode(s, size, mid, size * 2 + 1, &m, opt) == 0);
        FUZZ_CHECK(zero_bytes(mid, m) == ((opt & 1) ? 0 : zero_bytes(s, size)));
        FUZZ_CHECK(vxzsu8Decode(mid, m, back, size + 1, &b, opt) == 0);
        FUZZ_CHECK(b == size && memcmp(back, s, size) == 0);
        FUZZ_REACHED();
        free(mid);
        free(back);
    }
    free(s);
    return 0;
}
