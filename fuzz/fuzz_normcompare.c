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
 *  - a result within -1..1 means the texts hold the same characters but
 *    for case, trailing blanks aside, as a reader written here from the
 *    rules of RFC 3629 sees them: bytes that are no character only match
 *    the same bytes. With the NLS extension the harness knows the fold
 *    (fuzz_lower), so the converse holds too;
 *  - on three texts the order is transitive, for texts without characters
 *    below the blank (control bytes, overlong forms of them), which the
 *    rule on trailing blanks ranks inconsistently by design. */
#include "fuzz_kernel.h"
#include "fuzz_reach.h"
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

/* One item of the text at s (n >= 1 bytes) read by the table of RFC 3629:
 * a well-formed character (*c its value) or, where none starts, one byte
 * (*c = -1). Returns the item's length. */
static size_t strict_item(const uint8_t* s, size_t n, int32_t* c)
{
    static const struct {
        uint8_t lo, hi, second_lo, second_hi, len;
    } rows[] = {
        {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
        {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
        {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
    };
    *c = -1;
    if (s[0] < 0x80) {
        *c = s[0];
        return 1;
    }
    for (size_t r = 0; r < sizeof rows / sizeof rows[0]; r++) {
        const size_t len = rows[r].len;
        int32_t v;
        if (s[0] < rows[r].lo || s[0] > rows[r].hi)
            continue;
        if (n < len || s[1] < rows[r].second_lo || s[1] > rows[r].second_hi)
            return 1;
        v = s[0] & (0x7F >> len);
        for (size_t k = 1; k < len; k++) {
            if (s[k] < 0x80 || s[k] > 0xBF)
                return 1;
            v = (v << 6) | (s[k] & 0x3F);
        }
        *c = v;
        return len;
    }
    return 1;
}

/* Whether two characters may fold together: with the NLS extension by the
 * harness's own fold; without it ASCII letters by their case and anything
 * from 128 up by tables the harness does not repeat. */
static int fold_alike(int32_t c1, int32_t c2, int nls)
{
    if (nls)
        return fuzz_lower(NULL, (VXChar)c1, 1) == fuzz_lower(NULL, (VXChar)c2, 1);
    if (c1 < 0x80 && c2 < 0x80)
        return (c1 | 0x20) == (c2 | 0x20) && (c1 | 0x20) >= 'a' && (c1 | 0x20) <= 'z';
    return 1;
}

/* Whether the texts hold the same characters but for case, trailing blanks
 * dropped; a byte that is no character matches only the same byte. */
static int same_but_for_case(text a, text b, int nls)
{
    size_t an = a.n, bn = b.n, i = 0, j = 0;
    while (an > 0 && a.p[an - 1] == ' ')
        an--;
    while (bn > 0 && b.p[bn - 1] == ' ')
        bn--;
    while (i < an && j < bn) {
        int32_t c1, c2;
        const size_t l1 = strict_item(a.p + i, an - i, &c1), l2 = strict_item(b.p + j, bn - j, &c2);
        if (c1 < 0 || c2 < 0) {
            if (c1 != c2 || a.p[i] != b.p[j])
                return 0;
        } else if (c1 != c2 && !fold_alike(c1, c2, nls)) {
            return 0;
        }
        i += l1;
        j += l2;
    }
    return i == an && j == bn;
}

static void pair(text a, text b)
{
    const int nls_on = fuzz_handle.vxnls != NULL;
    const int32_t ab = nc(a, b), ba = nc(b, a);
    const VXBoolean eq = vxzsu8NormEqual(a.p, a.n, b.p, b.n);
    text ax = with_x(a), bx = with_x(b);
    const int32_t abx = nc(ax, bx);
    FUZZ_CHECK(ab == -ba && ab >= -2 && ab <= 2);
    FUZZ_CHECK((ab == 0) == same_padded(a, b));
    FUZZ_CHECK(eq == vxzsu8NormEqual(b.p, b.n, a.p, a.n));
    FUZZ_CHECK(eq == (abx >= -1 && abx <= 1));
    if (ab >= -1 && ab <= 1)
        FUZZ_CHECK(same_but_for_case(a, b, nls_on));
    else if (nls_on)
        FUZZ_CHECK(!same_but_for_case(a, b, 1));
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
    if (!below_blank(t[0]) && !below_blank(t[1]) && !below_blank(t[2])) {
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
        FUZZ_REACHED();
    }
    for (int i = 0; i < 3; i++)
        free(t[i].p);
    return 0;
}
