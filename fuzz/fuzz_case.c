/* Case mapping of arbitrary bytes, with and without the NLS extension and
 * with a locale that has special rules: in place keeps the length, the
 * buffer forms measure what they write, and a short buffer gives the
 * start of the full result. */
#include "fuzz_kernel.h"
#include "vxhost/vxzsu8.h"

typedef VXStatus (*cfn)(VXLocaleh, UTF8ConstStr, UTF8ByteLength, UTF8Str, UTF8ByteLength, UTF8ByteLength*);

static VXStatus lower2(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength n, UTF8Str d, UTF8ByteLength dL,
                       UTF8ByteLength* c)
{
    (void)l;
    return vxzsu8Lower2(s, n, d, dL, c);
}

static VXStatus upper2(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength n, UTF8Str d, UTF8ByteLength dL,
                       UTF8ByteLength* c)
{
    (void)l;
    return vxzsu8Upper2(s, n, d, dL, c);
}

static void check(cfn f, VXLocaleh loc, const uint8_t* s, size_t n, size_t room)
{
    UTF8ByteLength need = 0, got = 0, part = 0;
    uint8_t *full, *d;
    VXStatus st = f(loc, s, n, NULL, 0, &need);
    FUZZ_CHECK(st == 0 || st == VXS(0x803fe862u)); /* measured; no locale says so */
    full = (uint8_t*)malloc(need);
    st = f(loc, s, n, full, need, &got);
    FUZZ_CHECK(need == 0 || got == need);
    d = (uint8_t*)malloc(room);
    st = f(loc, s, n, d, room, &part);
    FUZZ_CHECK(room == 0 ? part == need : part <= room);
    if (room > 0 && room < need) {
        FUZZ_CHECK(st == VXS(0x803fe807u));
        FUZZ_CHECK(memcmp(d, full, part) == 0);
    }
    free(full);
    free(d);
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static VXNLS_LOCALE_S turkish, plain;
    uint8_t* s;
    size_t room;
    if (size < 2)
        return 0;
    turkish.locid = 0x041f;
    plain.locid = 0x0409;
    fuzz_use_nls(data[0] & 1);
    room = data[1];
    s = fuzz_copy(data + 2, size - 2);
    size -= 2;

    check(lower2, NULL, s, size, room);
    check(upper2, NULL, s, size, room);
    check(vxzsu8LocaleLower, &turkish, s, size, room);
    check(vxzsu8LocaleUpper, &turkish, s, size, room);
    check(vxzsu8LocaleUpper, &plain, s, size, room);
    check(vxzsu8LocaleLower, NULL, s, size, room);
    {
        uint8_t* t = fuzz_copy(s, size);
        vxzsu8Upper(t, size);
        vxzsu8Lower(t, size);
        free(t);
    }
    /* the text must hold the bytes its lead byte announces */
    if (size > 0 && size >= _utf8_len[s[0]])
        (void)vxzsu8IsCombining(s);
    free(s);
    return 0;
}
