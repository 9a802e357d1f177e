/* Case-insensitive comparison of three arbitrary texts, with and without
 * the NLS extension, checked against byte comparison and against each
 * other rather than against a second implementation:
 *  - NormCompare answers 0 exactly when the texts are equal byte for byte
 *    over the shorter one and the longer has only blanks beyond it;
 *  - NormCompare is antisymmetric and within -2..2, NormEqual symmetric;
 *  - NormEqual agrees with NormCompare: equal without regard to case is a
 *    result within -1..1 once both texts end in the same letter (so that
 *    trailing blanks, which NormCompare ignores and NormEqual counts, make
 *    no difference);
 *  - on three texts the order is transitive, for texts without characters
 *    below the blank (control bytes, overlong forms of them), which the
 *    rule on trailing blanks ranks inconsistently by design, and without
 *    broken sequences: equal sequences of the length their lead announces
 *    are passed over whole, so a broken one (D2 D2) is read one way
 *    against a text that repeats it and another way against one that does
 *    not. */
#include "fuzz_kernel.h"
#include "vxhost/vxzsu8.h"

typedef struct {
    uint8_t* p;
    size_t n;
} text;

static int32_t nc(text a, text b)
{
    return vxzsu8NormCompare(a.p, a.n, b.p, b.n);
}

static int same_padded(text a, text b)
{
    const text s = a.n < b.n ? a : b, l = a.n < b.n ? b : a;
    if (memcmp(a.p, b.p, s.n) != 0)
        return 0;
    for (size_t k = s.n; k < l.n; k++)
        if (l.p[k] != ' ')
            return 0;
    return 1;
}

/* The text followed by one letter, exactly sized. */
static text with_x(text a)
{
    text t = {(uint8_t*)malloc(a.n + 1), a.n + 1};
    if (a.n)
        memcpy(t.p, a.p, a.n);
    t.p[a.n] = 'x';
    return t;
}

/* Whether the text holds a character that ranks below the blank. */
static int below_blank(text a)
{
    for (size_t k = 0; k < a.n; k++) {
        if (a.p[k] < 0x20)
            return 1;
        if (k + 1 < a.n && ((a.p[k] == 0xE0 && a.p[k + 1] < 0xA0) || (a.p[k] == 0xF0 && a.p[k + 1] < 0x90)))
            return 1;
    }
    return 0;
}

/* Whether every lead byte is followed by the continuation bytes it
 * announces (or by the end of the text). */
static int whole_sequences(text a)
{
    for (size_t k = 0; k < a.n; k++) {
        const size_t n = _utf8_len[a.p[k]];
        for (size_t j = 1; j < n && k + j < a.n; j++)
            if ((a.p[k + j] & 0xC0) != 0x80)
                return 0;
    }
    return 1;
}

static void pair(text a, text b)
{
    const int32_t ab = nc(a, b), ba = nc(b, a);
    const VXBoolean eq = vxzsu8NormEqual(a.p, a.n, b.p, b.n);
    text ax = with_x(a), bx = with_x(b);
    const int32_t abx = nc(ax, bx);
    FUZZ_CHECK(ab == -ba && ab >= -2 && ab <= 2);
    FUZZ_CHECK((ab == 0) == same_padded(a, b));
    FUZZ_CHECK(eq == vxzsu8NormEqual(b.p, b.n, a.p, a.n));
    FUZZ_CHECK(eq == (abx >= -1 && abx <= 1));
    FUZZ_CHECK(vxzsu8Compare(a.p, a.n, b.p, b.n) == -vxzsu8Compare(b.p, b.n, a.p, a.n));
    free(ax.p);
    free(bx.p);
}

static int sign(int32_t r)
{
    return (r > 0) - (r < 0);
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    text t[3];
    size_t n, l0, l1;
    if (size < 3)
        return 0;
    fuzz_use_nls(data[0] & 1);
    n = size - 3;
    l0 = data[1] % (n + 1);
    l1 = data[2] % (n - l0 + 1);
    t[0].n = l0;
    t[1].n = l1;
    t[2].n = n - l0 - l1;
    t[0].p = fuzz_copy(data + 3, t[0].n);
    t[1].p = fuzz_copy(data + 3 + l0, t[1].n);
    t[2].p = fuzz_copy(data + 3 + l0 + l1, t[2].n);

    for (int i = 0; i < 3; i++) {
        pair(t[i], t[i]);
        for (int j = i + 1; j < 3; j++)
            pair(t[i], t[j]);
    }
    if (!below_blank(t[0]) && !below_blank(t[1]) && !below_blank(t[2]) && whole_sequences(t[0]) &&
        whole_sequences(t[1]) && whole_sequences(t[2])) {
        /* every order of the three: a <= b <= c gives a <= c, equal
         * without regard to case is an equivalence, and so is identity */
        static const int perm[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
        for (int k = 0; k < 6; k++) {
            const text a = t[perm[k][0]], b = t[perm[k][1]], c = t[perm[k][2]];
            const int32_t ab = nc(a, b), bc = nc(b, c), ac = nc(a, c);
            if (sign(ab) <= 0 && sign(bc) <= 0)
                FUZZ_CHECK(sign(ac) <= 0 && (ab < 0 || bc < 0 ? ac < 0 : ac == 0));
            if (ab >= -1 && ab <= 1 && bc >= -1 && bc <= 1)
                FUZZ_CHECK(ac >= -1 && ac <= 1);
            if (ab <= -2 || bc <= -2)
                if (sign(ab) <= 0 && sign(bc) <= 0)
                    FUZZ_CHECK(ac <= -2);
        }
    }
    for (int i = 0; i < 3; i++)
        free(t[i].p);
    return 0;
}
