/* Stand-in NLS extension "vxnls" (ICU backed): entry points and the choices
 * that vx/vxnls.h leaves to the extension.
 *
 * Objects: the extension, its pipelines and its Unicode-services objects are
 * heap objects released by their generic destroy. Locales belong to the
 * extension: localeFromName hands out one shared object per name and
 * defaultLocale always the same one, so a caller's destroy of a locale does
 * nothing; realDestroy releases them all. realDestroy also releases the
 * objects left in udbCache and collateCache through their generic destroy
 * (for udbCache that is the kernel loader's reference-counted destroy).
 *
 * Pipelines: ill-formed input becomes one U+FFFD per maximal ill-formed
 * subsequence (a lone surrogate, a partial last unit); in Latin-1 every
 * character above U+00FF becomes '?'. opts->err.srcUsed receives the source
 * bytes behind the characters written. A null destination of 0 bytes
 * measures: VXSTS_BUFFER_FULL with the size in opts->err.needL.
 *
 * Unicode services: normalize works on UTF-8 and copies ill-formed bytes
 * unchanged; when the result does not fit, the buffer's contents are
 * unspecified. compare takes ICU's unorm_compare option bits in opts and
 * always compares in code point order; csdetect answers VXSTS_UNSUPPORTED.
 * classTest answers 0 while udbCache is empty or holds an object without
 * the category operation (vxnlsudb.h).
 *
 * Locale names: a language of 2 or 3 letters, an optional script of 4 letters
 * and an optional region of 2 letters or 3 digits, joined by '_' or '-'
 * ("en_US", "tr-TR", "az_Latn_AZ"); a trailing ".codeset" or "@modifier" is
 * ignored. A name is known when ICU has data for its language (and its
 * region is a real one). The default locale is the one LANG names when that
 * is known, else en_US; it is chosen once, when the extension is made.
 *
 * locid: (L << 16) | R with L = language letters in base 27 (a=1 .. z=26,
 * three places, a two-letter language ending in 0) and R = region letters in
 * base 27 (two places), 1000 + the number for a numeric region, 0 for none.
 * Special case mappings exist for the languages tr, az and lt.
 *
 * Numbers are written with ASCII digits, '-' for negative values and the
 * locale's decimal separator; they are never grouped. The option words are
 * those of vx/vxnls.h: VXNLS_FMT_PLUS / VXNLS_FMT_BLANK give '+' / ' '
 * before non-negative numbers, VXNLS_FMT_LEFT pads on the right,
 * VXNLS_FMT_ZERO pads with zeros after the sign; a negative value in
 * hexadecimal is written as '-' and the digits of its magnitude. Doubles:
 * VXNLS_FMT_SHORTEST writes the shortest text that reads back to the same
 * double (positional for decimal exponents -5..16, else d.ddde+XX) and is
 * never padded to the width, so that the text reads back without
 * VXNLS_PARSE_BLANKS; VXNLS_FMT_FIXED writes `precision` decimals (with
 * VXNLS_FMT_EXP_LOWER / _UPPER the exponent form with `precision`
 * decimals); otherwise `precision` significant digits in the general form
 * (0 counts as 1, a negative precision as 6; VXNLS_FMT_GENERAL_UPPER writes
 * 'E'). With an EXP bit, VXNLS_FMT_HEXFLOAT_LOWER / _UPPER write the
 * hexadecimal form "0x1.8p+0" / "0X1.8P+0" (`precision` hex digits after
 * the point, the shortest exact form for a negative one; zero padding
 * after "0x"). VXNLS_FMT_ALT always writes a decimal separator, and with
 * VXNLS_FMT_KEEP_ZEROS the general form keeps its trailing zeros (C's "%#g").
 * Other option bits are not looked at.
 * NaN is "NaN", infinities "Inf" and "-Inf".
 * A buffer too small for the whole text: nothing is written; the UTF-8 forms
 * answer VXSTS_BUFFER_FULL with *cvtL 0, the kernel-text forms answer
 * VXSTS_BUFFER_SMALL_NEED with *cvtL the characters needed.
 *
 * Parsing accepts ASCII digits without grouping separators, a leading '+',
 * '-' or U+2212, for doubles the locale's decimal separator, an exponent and
 * "nan", "inf", "infinity" in any case; VXNLS_PARSE_BLANKS lets blanks and
 * tabs surround the number (counted in *used). Parsing stops at the first
 * character that cannot continue the number ("12a" gives 12, 2 used). No
 * digits: VXSTS_INVALID with 0 used; a value that does not fit:
 * VXSTS_OUT_OF_RANGE with the length of the number used. On failure the
 * value is not written.
 *
 * Dates, times and datetimes use ISO 8601 forms in every locale:
 * "2024-02-29", "13:05:09" and "2024-02-29T13:05:09", with ".ffffff"
 * (trailing zeros dropped) when the value has fractions of a second (kept to
 * the microsecond). Parsing accepts those forms (and a blank instead of 'T';
 * a datetime without its time is midnight). Years 1 to 9999; an impossible
 * date or time is VXSTS_OUT_OF_RANGE.
 */
#ifndef VX_PLATFORM_VXNLS_STANDIN_H
#define VX_PLATFORM_VXNLS_STANDIN_H

#include "vx/vxnls.h"

VX_EXTERN_C_BEGIN

VX_EXPORT int vxextver(VXHndlp h, size_t* major, size_t* minor);
VX_EXPORT int vxextent(VXHndlp h);
/* The entry: the new extension (a VXNLS_EXT_S) or null. */
VX_EXPORT VX_EXT_S* vxnls(VXHndlp h, VXJnlh jnl);

/* The locid of a language ("tr", "haw") and region ("TR", "419" or null). */
static inline uint32_t vxnlsStandinLocid(const char* lang, const char* region) {
    uint32_t l = 0, r = 0;
    int i, end = 0;
    for (i = 0; i < 3; ++i) {
        if (!end && lang && lang[i] >= 'a' && lang[i] <= 'z')
            l = l * 27 + (uint32_t)(lang[i] - 'a' + 1);
        else {
            end = 1;
            l *= 27;
        }
    }
    if (region && region[0] >= '0' && region[0] <= '9')
        r = 1000 + (uint32_t)((region[0] - '0') * 100 + (region[1] - '0') * 10 + (region[2] - '0'));
    else if (region && region[0] >= 'A' && region[0] <= 'Z')
        r = (uint32_t)(region[0] - 'A' + 1) * 27 + (uint32_t)(region[1] - 'A' + 1);
    return (l << 16) | r;
}

VX_EXTERN_C_END

#endif
