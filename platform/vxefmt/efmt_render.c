/* The format language of the stand-in format extension: a number into
 * text right-aligned in a width, by kind of format. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "efmt_internal.h"

/* Widths above 32 are brought down to 32 before the width is cut again to the caller's `cap`. */
#define MAX_WIDTH 32
#define DEFAULT_WIDTH 12
#define SIG_DIGITS 17 /* enough for any double */

/* Values below `lo` become `lo`, values above `hi` become `hi`, and values in between come back
   unchanged. */
static int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

/* "1.5e+07" as "1.5E7", "2e-05" as "2E-5". */
static void tidy_exponent(char* s) {
    /* Only the part from the 'e' on is rewritten. For example, "1.5e+07" has its sign dropped and
       its leading zeros skipped to give "1.5E7". The `q[1]` test keeps a last zero, so "1e+00"
       becomes "1E0". */
    char* e = strchr(s, 'e');
    if (!e) return;
    char* q = e + 1;
    int neg = *q == '-';
    if (*q == '-' || *q == '+') q++;
    while (*q == '0' && q[1]) q++;
    char tail[16];
    snprintf(tail, sizeof tail, "E%s%s", neg ? "-" : "", q);
    strcpy(e, tail);
}

/* Whole values below 1e17 in magnitude are tried as plain digits first. Otherwise "%g" is tried
   from precision min(w, 17) down to 1, and the first text that fits wins. For 123456789 in w=5:
   the plain digits are 9 characters, "1.2346E8" is 8, "1.235E8" is 7, "1.23E8" is 6, and "1.2E8"
   fits at 5. It answers 0 when even precision 1 is too wide. */
static int best(double v, int w, char* out, size_t cap) {
    if (v == trunc(v) && fabs(v) < 1e17) {
        snprintf(out, cap, "%.0f", v);
        if ((int)strlen(out) <= w) return 1;
    }
    for (int p = w < SIG_DIGITS ? w : SIG_DIGITS; p >= 1; --p) {
        snprintf(out, cap, "%.*g", p, v);
        tidy_exponent(out);
        if ((int)strlen(out) <= w) return 1;
    }
    return 0;
}

/* The integer digits of a fixed text grouped by commas. */
static void group(const char* in, char* out, size_t cap) {
    /* A leading minus sign is skipped for grouping and written back first. For "-1234567.50", n=7,
       and commas go before i=1 and i=4, giving "-1,234,567.50". The fraction is copied unchanged. */
    const char* digits = in + (in[0] == '-');
    const char* point = strchr(digits, '.');
    size_t n = point ? (size_t)(point - digits) : strlen(digits);
    size_t k = 0;
    if (in[0] == '-' && k + 1 < cap) out[k++] = '-';
    for (size_t i = 0; i < n && k + 2 < cap; ++i) {
        if (i && (n - i) % 3 == 0) out[k++] = ',';
        out[k++] = digits[i];
    }
    if (point)
        for (const char* q = point; *q && k + 1 < cap; ++q) out[k++] = *q;
    out[k] = '\0';
}

/* A fixed text whose digits are all zero loses its minus sign. */
static void drop_negative_zero(char* s) {
    /* The fixed text of a tiny negative value, such as "%.2f" of -0.001 giving "-0.00", becomes
       "0.00". The memmove length strlen(s) also moves the terminator. */
    if (s[0] != '-') return;
    for (const char* q = s + 1; *q; ++q)
        if (*q >= '1' && *q <= '9') return;
    memmove(s, s + 1, strlen(s));
}

/* Exactly w characters are written, without a terminator, and w is returned. The F and COMMA kinds
   print d decimals; every other kind goes through best(). */
int efmt_render(EfmtKind kind, double v, int w, int d, VXChar* out, int cap) {
    if (!out || cap <= 0) return 0;
    /* A comma format must be at least two characters wide. */
    int lo = kind == EFMT_COMMA ? 2 : 1;
    /* A width of zero or less means the default of 12. */
    w = w <= 0 ? DEFAULT_WIDTH : clamp(w, lo, MAX_WIDTH);
    if (w > cap) w = cap;
    /* The number of decimals is kept below the width and at most 31, so w=1 forces d=0. */
    d = clamp(d, 0, w - 1 < 31 ? w - 1 : 31);

    /* The sizes leave room for the largest double: "%.31f" of about 1e308 is roughly 340
       characters, and grouping it adds about a hundred commas. */
    char text[400], grouped[520];
    int ok = 1;
    /* NaN is shown as ".", and infinities as "I" or "-I". These go through the same width check. */
    if (isnan(v)) {
        strcpy(text, ".");
    } else if (isinf(v)) {
        strcpy(text, v < 0 ? "-I" : "I");
    } else {
        /* Negative zero compares equal to 0, so it is replaced by positive zero and prints without
           a minus sign. */
        if (v == 0) v = 0; /* -0 as 0 */
        switch (kind) {
            case EFMT_F:
            case EFMT_COMMA:
                snprintf(text, sizeof text, "%.*f", d, v);
                drop_negative_zero(text);
                if (kind == EFMT_COMMA) {
                    group(text, grouped, sizeof grouped);
                    strcpy(text, grouped);
                }
                break;
            default:
                ok = best(v, w, text, sizeof text);
                break;
        }
    }
    int n = (int)strlen(text);
    /* A text wider than the field, or a failed best(), fills the whole field with '*'. For
       example, 12345 in F with w=3 gives "***". */
    int fits = ok && n <= w;
    /* The first w-n characters are spaces and the text fills the rest, so the text is
       right-aligned. */
    for (int i = 0; i < w; ++i) out[i] = !fits ? '*' : i < w - n ? ' ' : (VXChar)(unsigned char)text[i - (w - n)];
    return w;
}
