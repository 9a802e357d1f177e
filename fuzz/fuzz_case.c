/* Case mapping of arbitrary bytes, with and without the NLS extension and
 * with a locale that has special rules: the buffer forms measure what they
 * write, a short buffer gives the start of the full result, the copying
 * form of a text is that of its characters one by one, and the in-place
 * form is what the copying form gives each character, kept where it fits
 * in the bytes freed so far plus the character's own, with blanks for what
 * the text loses at its end. */
#include "fuzz_kernel.h"
#include "fuzz_reach.h"
#include "vxhost/vxutf.h"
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

typedef VXStatus (*copyfn)(UTF8ConstStr, UTF8ByteLength, UTF8Str, UTF8ByteLength, UTF8ByteLength*);

static void in_place(int up, const uint8_t* s, size_t n)
{
    const copyfn copy = up ? vxzsu8Upper2 : vxzsu8Lower2;
    uint8_t* want = (uint8_t*)malloc(n);
    uint8_t* got = fuzz_copy(s, n);
    uint8_t* whole;
    UTF8ByteLength wholeL = 0, cat = 0;
    size_t in = 0, out = 0;
    FUZZ_CHECK(copy(s, n, NULL, 0, &wholeL) == 0);
    whole = (uint8_t*)malloc(wholeL);
    FUZZ_CHECK(wholeL == 0 || copy(s, n, whole, wholeL, &wholeL) == 0);
    while (in < n) {
        uint8_t m[32];
        UTF8ByteLength mL = 0;
        VXMemSize used = 1;
        if (_utf8_len[s[in]] != 1) {
            VXUtf32 c;
            (void)UTF8_UTF32(s + in, n - in, &c, &used);
            if (used == 0)
                used = 1;
        }
        FUZZ_CHECK(copy(s + in, used, m, sizeof m, &mL) == 0);
        FUZZ_CHECK(cat + mL <= wholeL && memcmp(whole + cat, m, mL) == 0);
        cat += mL;
        if ((mL != used || memcmp(m, s + in, used) != 0) && out + mL <= in + used) {
            memcpy(want + out, m, mL);
            out += mL;
        } else {
            memmove(want + out, s + in, used);
            out += used;
        }
        in += used;
    }
    FUZZ_CHECK(cat == wholeL);
    if (out < n)
        memset(want + out, ' ', n - out);
    (up ? vxzsu8Upper : vxzsu8Lower)(got, n);
    FUZZ_CHECK(n == 0 || memcmp(got, want, n) == 0);
    free(want);
    free(got);
    free(whole);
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
    in_place(1, s, size);
    in_place(0, s, size);
    FUZZ_REACHED();
    /* the text must hold the bytes its lead byte announces */
    if (size > 0 && size >= _utf8_len[s[0]])
        (void)vxzsu8IsCombining(s);
    free(s);
    return 0;
}
