// Locales of the stand-in NLS extension: names, separators from ICU, and
// the formatting and parsing of numbers, dates and times in UTF-8 and in
// kernel text (rules in vxnls_standin.h).
#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/uloc.h>
#include <unicode/utf8.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>

#include "nls_internal.h"

namespace nlsx {

// ---------------------------------------------------------------- names

namespace {

// ASCII-only tests, independent of the C library's locale, so a name canonicalizes the same
// whatever setlocale says.
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool canonicalLocaleName(const char* in, size_t n, std::string* name, std::string* lang,
                         std::string* script, std::string* region) {
    if (!in) return false;
    // A POSIX codeset or modifier ends the name: "en_US.UTF-8@euro" is read as "en_US".
    for (size_t i = 0; i < n; ++i) {
        if (in[i] == '.' || in[i] == '@') {  // codeset or modifier of a POSIX name
            n = i;
            break;
        }
    }
    std::string parts[3];
    size_t count = 0, start = 0;
    // Splits at '_' or '-' into at most three parts. An empty part ("en__US", a leading or
    // trailing separator, an empty name) or a fourth part makes the name malformed.
    for (size_t i = 0; i <= n; ++i) {
        if (i == n || in[i] == '_' || in[i] == '-') {
            if (count == 3 || i == start) return false;
            parts[count++].assign(in + start, i - start);
            start = i + 1;
        }
    }
    auto all = [](const std::string& s, bool (*f)(char)) {
        for (char c : s)
            if (!f(c)) return false;
        return true;
    };
    lang->clear();
    script->clear();
    region->clear();
    // The language is 2 or 3 letters and is lower-cased.
    if (count == 0 || parts[0].size() < 2 || parts[0].size() > 3 || !all(parts[0], isAlpha)) return false;
    for (char c : parts[0]) lang->push_back(lower(c));
    size_t k = 1;
    // A four-letter second part is a script, written with a capital first letter: "EN-latn-us"
    // becomes en_Latn_US.
    if (k < count && parts[k].size() == 4 && all(parts[k], isAlpha)) {
        script->push_back(upper(parts[k][0]));
        for (size_t i = 1; i < 4; ++i) script->push_back(lower(parts[k][i]));
        ++k;
    }
    if (k < count) {
        const std::string& r = parts[k];
        // A region is two letters, upper-cased, or three digits kept as they are. Anything else
        // rejects the name, as does a part left over: in "en_US_POSIX", POSIX remains.
        if (r.size() == 2 && all(r, isAlpha)) {
            for (char c : r) region->push_back(upper(c));
        } else if (r.size() == 3 && all(r, isDigit)) {
            *region = r;
        } else {
            return false;
        }
        ++k;
    }
    if (k != count) return false;
    *name = *lang;
    if (!script->empty()) *name += "_" + *script;
    if (!region->empty()) *name += "_" + *region;
    return true;
}

namespace {

// ICU's available locales, and the languages among them.
struct Available {
    // names holds every locale id ICU lists, and langs the language subtags among them, e.g. "pt"
    // from "pt_BR".
    std::set<std::string> names, langs;
    Available() {
        const int32_t n = uloc_countAvailable();
        for (int32_t i = 0; i < n; ++i) {
            const char* id = uloc_getAvailable(i);
            if (!id) continue;
            names.insert(id);
            char lang[16];
            UErrorCode e = U_ZERO_ERROR;
            int32_t l = uloc_getLanguage(id, lang, sizeof lang, &e);
            if (U_SUCCESS(e) && l > 0 && l < 16) langs.insert(std::string(lang, static_cast<size_t>(l)));
        }
    }
};

const Available& available() {
    // Built on first use as a function-local static, initialized once even with concurrent
    // callers, and kept for the process.
    static const Available a;
    return a;
}

bool icuKnows(const std::string& name, const std::string& lang, const std::string& script,
              const std::string& region) {
    const Available& a = available();
    // A name ICU lists is accepted at once. Otherwise the language must be one ICU has.
    if (a.names.count(name)) return true;
    if (!a.langs.count(lang)) return false;
    // A script passes only when ICU lists that language with that script as a name of its own.
    if (!script.empty() && !a.names.count(lang + "_" + script)) return false;
    if (region.empty()) return true;
    // A numeric region is accepted only when the whole name is listed, which the first check
    // already covered.
    if (isDigit(region[0])) return false;  // numeric regions only as ICU lists them
    char iso3[8];
    // A letter region is accepted when ICU has a three-letter country code for it, asked through
    // the "und_" prefix. An unknown region gets an empty code and rejects the name.
    const std::string probe = "und_" + region;
    const char* c3 = uloc_getISO3Country(probe.c_str());
    std::snprintf(iso3, sizeof iso3, "%s", c3 ? c3 : "");
    return iso3[0] != 0;
}

// Only the first code point of a symbol is used. The fallback applies when ICU gives an empty or
// bogus string.
char32_t firstCodePoint(const icu::UnicodeString& s, char32_t fallback) {
    if (s.isBogus() || s.length() == 0) return fallback;
    return static_cast<char32_t>(s.char32At(0));
}

void fillOps(LocaleData* l);

// Does nothing. A locale stays in the extension's cache until freeLocale, so releasing its handle
// does not end it.
VXStatus localeDestroy(void*) { return VX_OK; }  // locales belong to the extension

}  // namespace

LocaleData* makeLocale(NlsExt* nls, const std::string& name, const std::string& lang,
                       const std::string& script, const std::string& region) {
    // The canonical name must leave room for its terminating zero in narrow (at most 23
    // characters) and must pass icuKnows.
    if (name.size() >= sizeof(LocaleData::narrow) || !icuKnows(name, lang, script, region)) return nullptr;
    auto* l = static_cast<LocaleData*>(std::calloc(1, sizeof(LocaleData)));
    if (!l) return nullptr;
    std::memcpy(l->narrow, name.c_str(), name.size() + 1);
    // wide is the ASCII name widened character by character; calloc left the remaining characters
    // zero.
    for (size_t i = 0; i < name.size(); ++i) l->wide[i] = static_cast<unsigned char>(name[i]);
    std::snprintf(l->lang, sizeof l->lang, "%s", lang.c_str());
    std::snprintf(l->region, sizeof l->region, "%s", region.c_str());

    // Decimal separator of the locale's Latin-digit number system.
    const icu::Locale il((name + "@numbers=latn").c_str());
    UErrorCode e = U_ZERO_ERROR;
    icu::DecimalFormatSymbols sym(il, e);
    using Sym = icu::DecimalFormatSymbols;
    l->decimal = U_SUCCESS(e) ? firstCodePoint(sym.getConstSymbol(Sym::kDecimalSeparatorSymbol), '.') : '.';

    l->pub.hdr.eyecatcher = VX_EYECATCHER;
    l->pub.hdr.name = l->narrow;
    l->pub.hdr.destroy = &localeDestroy;
    l->pub.vxnls = &nls->pub;
    // An empty region passes null, so the id carries only the language.
    l->pub.locid = vxnlsStandinLocid(l->lang, l->region[0] ? l->region : nullptr);
    l->pub.name = l->wide;
    l->pub.nameL = static_cast<VXStrSize>(name.size());
    l->pub.extVxemsg = nullptr;
    // fillOps fills every operation slot; extVxemsg stays null.
    fillOps(l);
    return l;
}

void freeLocale(LocaleData* l) {
    if (!l) return;
    // A null locale is ignored; otherwise the eyecatcher is cleared before the free.
    l->pub.hdr.eyecatcher = 0;
    std::free(l);
}

namespace {

// ---------------------------------------------------------- text output

// UTF-8 output: units are bytes.
struct U8Out {
    using Unit = uint8_t;
    // kernel selects the buffer-too-small answer in tooSmall.
    static constexpr bool kernel = false;
    // Counts the bytes a character takes, so a separator in U+0080..U+07FF adds one byte over its
    // one character.
    static size_t units(char32_t c) { return U8_LENGTH(static_cast<UChar32>(c)); }
    static size_t put(Unit* d, char32_t c) {
        size_t j = 0;
        U8_APPEND_UNSAFE(d, j, static_cast<UChar32>(c));
        return j;
    }
};

// Kernel-text output: one unit per character.
struct VXOut {
    using Unit = VXChar;
    static constexpr bool kernel = true;
    // Kernel text holds each code point in one unit.
    static size_t units(char32_t) { return 1; }
    static size_t put(Unit* d, char32_t c) {
        d[0] = static_cast<VXChar>(c);
        return 1;
    }
};

// A number to write: [sign] leadZeros body trailZeros; '.' in the body is
// the locale's decimal separator.
struct Num {
    bool neg = false;
    char plus = 0;          // sign written before a non-negative number ('+' or ' ')
    const char* body = "";
    size_t bodyL = 0;
    const char* prefix = "";  // after the sign, before the padding zeros ("0x")
    // leadZeros are the precision's zeros before the digits. trailZeros follow the body and carry
    // fixed decimals beyond kMaxFixedDecimals.
    uint64_t leadZeros = 0;
    uint64_t trailZeros = 0;
    bool pad = true;        // pad to the width
    bool left = false;      // blanks after the number
    bool zeroPad = false;   // zeros after the sign instead of blanks before it
};

// PLUS beats BLANK when both are set. A left-aligned number ignores ZERO: 7 with LEFT|ZERO and
// width 5 gives "7    ".
void setFlags(Num& n, VXFlags o) {
    n.plus = (o & VXNLS_FMT_PLUS) ? '+' : (o & VXNLS_FMT_BLANK) ? ' ' : 0;
    n.left = (o & VXNLS_FMT_LEFT) != 0;
    n.zeroPad = !n.left && (o & VXNLS_FMT_ZERO) != 0;
}

// The buffer-too-small answer of each form (see vxnls_standin.h).
template <class O>
VXStatus tooSmall(uint64_t needed, size_t* cvt) {
    // Kernel-text callers get the units needed in *cvt with VXSTS_BUFFER_SMALL_NEED. UTF-8 callers
    // get 0 and VXSTS_BUFFER_FULL. In both cases nothing has been written.
    if (O::kernel) {
        *cvt = needed;
        return VXSTS_BUFFER_SMALL_NEED;
    }
    *cvt = 0;
    return VXSTS_BUFFER_FULL;
}

template <class O>
VXStatus emit(const LocaleData* l, const Num& n, int32_t width, typename O::Unit* buf, uint64_t bufL,
              size_t* cvt) {
    size_t dummy;
    // A null cvt is redirected to a local, so the count is optional.
    if (!cvt) cvt = &dummy;
    *cvt = 0;
    if (!buf && bufL) return VXSTS_INVALID;
    const bool sign = n.neg || n.plus;
    const size_t prefixL = std::strlen(n.prefix);
    // chars counts characters, which the width compares against. units adds the extra bytes a
    // multi-byte separator takes in UTF-8, so padding goes by characters while the buffer check
    // goes by units.
    const uint64_t chars = (sign ? 1 : 0) + prefixL + n.leadZeros + n.bodyL + n.trailZeros;
    uint64_t units = chars;
    for (size_t i = 0; i < n.bodyL; ++i)
        if (n.body[i] == '.') units += O::units(l->decimal) - 1;
    // Pads up to the width unless pad is off (shortest doubles). -42 with width 8 has chars 3 and
    // pad 5, giving "     -42", "-0000042" with zeroPad, or "-42     " when left.
    const uint64_t pad = (n.pad && width > 0 && static_cast<uint64_t>(width) > chars)
                             ? static_cast<uint64_t>(width) - chars : 0;
    units += pad;
    // The whole result is measured before any write, so a short buffer is left untouched. No
    // terminating zero is written.
    if (units > bufL) return tooSmall<O>(units, cvt);

    size_t o = 0;
    if (!n.left && !n.zeroPad)
        for (uint64_t i = 0; i < pad; ++i) buf[o++] = ' ';
    if (sign) buf[o++] = n.neg ? '-' : static_cast<unsigned char>(n.plus);
    for (size_t i = 0; i < prefixL; ++i) buf[o++] = static_cast<unsigned char>(n.prefix[i]);
    if (n.zeroPad)
        for (uint64_t i = 0; i < pad; ++i) buf[o++] = '0';
    for (uint64_t i = 0; i < n.leadZeros; ++i) buf[o++] = '0';
    for (size_t i = 0; i < n.bodyL; ++i) {
        // Each '.' in the body becomes the locale's separator, one or more units.
        if (n.body[i] == '.') o += O::put(buf + o, l->decimal);
        else buf[o++] = static_cast<unsigned char>(n.body[i]);
    }
    for (uint64_t i = 0; i < n.trailZeros; ++i) buf[o++] = '0';
    if (n.left)
        for (uint64_t i = 0; i < pad; ++i) buf[o++] = ' ';
    *cvt = o;
    return VX_OK;
}

template <class O>
VXStatus fmtInt(VXLocaleh lh, bool neg, uint64_t mag, int32_t w, int32_t p, VXFlags o,
                typename O::Unit* buf, uint64_t bufL, size_t* cvt) {
    if (!lh) return VXSTS_INVALID;
    // Hexadecimal digits come out upper-case, and integers get no "0x".
    const bool hex = (o & VXNLS_FMT_HEX) != 0;
    char digits[24];
    size_t nd = 0;
    // Digits are produced from the least significant end into the tail of digits; 24 places hold
    // the 20 decimal digits of the largest uint64_t. The do loop writes "0" for zero.
    do {
        const unsigned d = static_cast<unsigned>(hex ? (mag & 15) : (mag % 10));
        digits[sizeof digits - 1 - nd++] = "0123456789ABCDEF"[d];
        mag = hex ? mag >> 4 : mag / 10;
    } while (mag);
    Num n;
    n.neg = neg;
    n.body = digits + sizeof digits - nd;
    n.bodyL = nd;
    // A precision above the digit count adds leading zeros: 42 with p 5 gives "00042". A p of 0 or
    // below adds none.
    n.leadZeros = (p > 0 && static_cast<uint64_t>(p) > nd) ? static_cast<uint64_t>(p) - nd : 0;
    setFlags(n, o);
    return emit<O>(loc(lh), n, w, buf, bufL, cvt);
}

template <class S>
VXStatus signedU(VXLocaleh l, S v, int32_t w, int32_t p, VXFlags o, UTF8Str buf, UTF8ByteLength bufL,
                 UTF8ByteLength* cvtL) {
    const bool neg = v < 0;
    // The magnitude is computed in uint64_t, so the most negative value works: INT64_MIN gives
    // 2^63 without signed overflow.
    const uint64_t mag = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    size_t n = 0;
    VXStatus s = fmtInt<U8Out>(l, neg, mag, w, p, o, buf, bufL, &n);
    if (cvtL) *cvtL = n;
    return s;
}

template <class U>
VXStatus unsignedU(VXLocaleh l, U v, int32_t w, int32_t p, VXFlags o, UTF8Str buf, UTF8ByteLength bufL,
                   UTF8ByteLength* cvtL) {
    size_t n = 0;
    VXStatus s = fmtInt<U8Out>(l, false, static_cast<uint64_t>(v), w, p, o, buf, bufL, &n);
    if (cvtL) *cvtL = n;
    return s;
}

template <class S>
VXStatus signedK(VXLocaleh l, S v, int32_t w, int32_t p, VXFlags o, VXChar* buf, VXStrSize bufL,
                 VXStrSize* cvtL) {
    const bool neg = v < 0;
    const uint64_t mag = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    size_t n = 0;
    // A zero or negative kernel length counts as an empty buffer.
    VXStatus s = fmtInt<VXOut>(l, neg, mag, w, p, o, buf, bufL > 0 ? static_cast<uint64_t>(bufL) : 0, &n);
    if (cvtL) *cvtL = static_cast<VXStrSize>(n);
    return s;
}

template <class U>
VXStatus unsignedK(VXLocaleh l, U v, int32_t w, int32_t p, VXFlags o, VXChar* buf, VXStrSize bufL,
                   VXStrSize* cvtL) {
    size_t n = 0;
    VXStatus s = fmtInt<VXOut>(l, false, static_cast<uint64_t>(v), w, p, o, buf,
                               bufL > 0 ? static_cast<uint64_t>(bufL) : 0, &n);
    if (cvtL) *cvtL = static_cast<VXStrSize>(n);
    return s;
}

// -------------------------------------------------------------- doubles

constexpr int32_t kMaxFixedDecimals = 1100;  // beyond this every decimal is 0
// Caps significant digits and exponent-form and hexadecimal decimals, keeping to_chars within
// text.
constexpr int32_t kMaxSignificant = 800;

// Shortest digits of a (finite, >= 0), positional for decimal exponents
// -5..16, else scientific. Returns the length written to out (>= 40 bytes).
size_t shortestText(double a, char* out) {
    char sci[40];
    // to_chars gives the shortest digits that read back as a; the exponent after 'e' then decides
    // the form.
    auto r = std::to_chars(sci, sci + sizeof sci, a, std::chars_format::scientific);
    const size_t sciL = static_cast<size_t>(r.ptr - sci);
    *r.ptr = 0;
    const char* e = static_cast<const char*>(std::memchr(sci, 'e', sciL));
    const int x = std::atoi(e + 1);
    // Exponents outside -5..16 keep the scientific text, e.g. "1e+20".
    if (x < -5 || x > 16) {
        std::memcpy(out, sci, sciL);
        return sciL;
    }
    char dig[20];
    size_t nd = 0;
    // dig gets the significant digits without the point: "12345" from "1.2345e+03".
    for (const char* p = sci; p < e; ++p)
        if (*p != '.') dig[nd++] = *p;
    size_t o = 0;
    // With exponent x, the first x+1 digits form the integer part, padded with zeros. 1234.5 stays
    // "1234.5", and 100 ("1e+02") becomes "100".
    if (x >= 0) {
        const size_t intDigits = static_cast<size_t>(x) + 1;
        for (size_t i = 0; i < intDigits; ++i) out[o++] = i < nd ? dig[i] : '0';
        if (nd > intDigits) {
            out[o++] = '.';
            for (size_t i = intDigits; i < nd; ++i) out[o++] = dig[i];
        }
    } else {
        // A negative exponent puts -x-1 zeros after "0.": "1.5e-03" becomes "0.0015".
        out[o++] = '0';
        out[o++] = '.';
        for (int i = 0; i < -x - 1; ++i) out[o++] = '0';
        for (size_t i = 0; i < nd; ++i) out[o++] = dig[i];
    }
    return o;
}

void upcase(char* t, size_t n) {
    // Only 'e' changes; digits and signs stay.
    for (size_t i = 0; i < n; ++i)
        if (t[i] == 'e') t[i] = 'E';
}

// '#': a decimal separator even without decimals ("1." and "1.e+00").
size_t withPoint(char* t, size_t n) {
    // Text with a point is kept. Otherwise the point goes after the leading digits, "5" to "5."
    // and "1e+00" to "1.e+00", so t needs room for one more byte.
    if (std::memchr(t, '.', n)) return n;
    size_t at = 0;
    while (at < n && t[at] >= '0' && t[at] <= '9') ++at;
    std::memmove(t + at + 1, t + at, n - at);
    t[at] = '.';
    return n + 1;
}

// The hexadecimal form of a (finite, >= 0): "1.8p+1" (the caller writes
// "0x"), `p` hex digits after the point, the shortest exact form when p < 0.
size_t hexText(double a, int32_t p, bool upper, char* out, size_t cap) {
    // A negative precision gives the shortest exact hexadecimal form; others are capped at
    // kMaxSignificant.
    std::to_chars_result r = p < 0 ? std::to_chars(out, out + cap, a, std::chars_format::hex)
                                   : std::to_chars(out, out + cap, a, std::chars_format::hex,
                                                   p < kMaxSignificant ? p : kMaxSignificant);
    size_t n = static_cast<size_t>(r.ptr - out);
    if (upper)
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
    return n;
}

// The general form of a (finite, >= 0) with its trailing zeros and its
// point kept ('#'), sig significant digits: C's choice of form, by the
// exponent of a rounded to sig digits. The C library's own "%#g" loses the
// zeros when the rounding carries into the exponent form (999999.5 as
// "1.e+06" for "1.00000e+06").
size_t keptGeneral(double a, int32_t sig, char* out, size_t cap) {
    char sci[kMaxSignificant + 16];
    // Rounds to sig significant digits in scientific form first; the exponent x then picks the
    // form as C does. x < -4 or x >= sig stays scientific, else fixed with sig-1-x decimals.
    // 999999.5 at sig 6 gives "1.00000e+06", and 123.456 gives "123.456".
    const auto s = std::to_chars(sci, sci + sizeof sci - 1, a, std::chars_format::scientific, sig - 1);
    *s.ptr = 0;  // the end of the exponent for atoi
    size_t n = static_cast<size_t>(s.ptr - sci);
    const char* e = static_cast<const char*>(std::memchr(sci, 'e', n));
    const int x = std::atoi(e + 1);
    if (x < -4 || x >= sig) {
        std::memcpy(out, sci, n);
    } else {
        const auto r = std::to_chars(out, out + cap, a, std::chars_format::fixed, sig - 1 - x);
        n = static_cast<size_t>(r.ptr - out);
    }
    // Adds the point '#' demands: 5 at sig 1 becomes "5.".
    return withPoint(out, n);
}

template <class O>
VXStatus fmtDouble(VXLocaleh lh, double v, int32_t w, int32_t p, VXFlags o, typename O::Unit* buf,
                   uint64_t bufL, size_t* cvt) {
    if (!lh) return VXSTS_INVALID;
    // Holds the longest fixed text: about 309 integer digits, the point and kMaxFixedDecimals
    // decimals.
    char text[1600];
    Num n;
    n.body = text;
    setFlags(n, o);
    // Shortest output is not padded to the width.
    n.pad = !(o & VXNLS_FMT_SHORTEST);
    // NaN is written without sign, '+' or zero padding. Infinity keeps its sign but pads with
    // blanks only.
    if (std::isnan(v)) {
        n.plus = 0;
        n.zeroPad = false;
        std::memcpy(text, "NaN", 3);
        n.bodyL = 3;
    } else if (std::isinf(v)) {
        n.zeroPad = false;
        n.neg = v < 0;
        std::memcpy(text, "Inf", 3);
        n.bodyL = 3;
    } else {
        // signbit keeps the sign of negative zero, so -0.0 prints "-0".
        n.neg = std::signbit(v);
        const double a = std::fabs(v);
        const bool expForm = (o & (VXNLS_FMT_EXP_LOWER | VXNLS_FMT_EXP_UPPER)) != 0;
        // Branch order: shortest; hexadecimal (an exponent flag together with a hexfloat flag);
        // general with kept zeros; fixed plus an exponent flag, meaning scientific; fixed;
        // otherwise C's general form.
        if (o & VXNLS_FMT_SHORTEST) {
            n.bodyL = shortestText(a, text);
        } else if (expForm && (o & (VXNLS_FMT_HEXFLOAT_LOWER | VXNLS_FMT_HEXFLOAT_UPPER))) {
            // Upper case unless the lower-case hexfloat flag is set. "0x" goes into the prefix so
            // zero padding lands between it and the digits.
            const bool upper = (o & VXNLS_FMT_HEXFLOAT_LOWER) == 0;
            n.prefix = upper ? "0X" : "0x";
            n.bodyL = hexText(a, p, upper, text, sizeof text - 1);
            if (o & VXNLS_FMT_ALT) n.bodyL = withPoint(text, n.bodyL);
        } else if ((o & VXNLS_FMT_KEEP_ZEROS) && !(o & VXNLS_FMT_FIXED)) {
            // As in C, a negative precision means 6 significant digits and 0 means 1.
            int32_t sig = p < 0 ? 6 : (p == 0 ? 1 : p);
            if (sig > kMaxSignificant) sig = kMaxSignificant;
            n.bodyL = keptGeneral(a, sig, text, sizeof text - 1);
            if (o & VXNLS_FMT_GENERAL_UPPER) upcase(text, n.bodyL);
        } else if ((o & VXNLS_FMT_FIXED) && (o & (VXNLS_FMT_EXP_LOWER | VXNLS_FMT_EXP_UPPER))) {
            // Scientific form: a negative precision gives 6 decimals, and larger ones are capped
            // at kMaxSignificant.
            const int32_t dec = p < 0 ? 6 : (p < kMaxSignificant ? p : kMaxSignificant);
            auto r = std::to_chars(text, text + sizeof text, a, std::chars_format::scientific, dec);
            n.bodyL = static_cast<size_t>(r.ptr - text);
            if (o & VXNLS_FMT_EXP_UPPER) upcase(text, n.bodyL);
            if (o & VXNLS_FMT_ALT) n.bodyL = withPoint(text, n.bodyL);
        } else if (o & VXNLS_FMT_FIXED) {
            // A negative precision gives no decimals. Decimals beyond kMaxFixedDecimals become
            // trailZeros: p 1500 puts 1100 decimals in text and 400 zeros after it.
            const int32_t dec = p < 0 ? 0 : p;
            const int32_t done = dec < kMaxFixedDecimals ? dec : kMaxFixedDecimals;
            auto r = std::to_chars(text, text + sizeof text, a, std::chars_format::fixed, done);
            n.bodyL = static_cast<size_t>(r.ptr - text);
            n.trailZeros = static_cast<uint64_t>(dec - done);
            if (o & VXNLS_FMT_ALT) n.bodyL = withPoint(text, n.bodyL);
        } else {
            int32_t sig = p < 0 ? 6 : (p == 0 ? 1 : p);
            if (sig > kMaxSignificant) sig = kMaxSignificant;
            // to_chars picks fixed or scientific here and drops trailing zeros.
            auto r = std::to_chars(text, text + sizeof text, a, std::chars_format::general, sig);
            n.bodyL = static_cast<size_t>(r.ptr - text);
            if (o & VXNLS_FMT_GENERAL_UPPER) upcase(text, n.bodyL);
            if (o & VXNLS_FMT_ALT) n.bodyL = withPoint(text, n.bodyL);
        }
    }
    return emit<O>(loc(lh), n, w, buf, bufL, cvt);
}

VXStatus doubleU(VXLocaleh l, double v, int32_t w, int32_t p, VXFlags o, UTF8Str buf, UTF8ByteLength bufL,
                 UTF8ByteLength* cvtL, const void*) {
    size_t n = 0;
    VXStatus s = fmtDouble<U8Out>(l, v, w, p, o, buf, bufL, &n);
    if (cvtL) *cvtL = n;
    return s;
}

VXStatus doubleK(VXLocaleh l, double v, int32_t w, int32_t p, VXFlags o, VXChar* buf, VXStrSize bufL,
                 VXStrSize* cvtL) {
    size_t n = 0;
    // A zero or negative length counts as an empty buffer.
    VXStatus s = fmtDouble<VXOut>(l, v, w, p, o, buf, bufL > 0 ? static_cast<uint64_t>(bufL) : 0, &n);
    if (cvtL) *cvtL = static_cast<VXStrSize>(n);
    return s;
}

// -------------------------------------------------------------- parsing

// Reads characters of UTF-8 text; an ill-formed sequence reads as U+FFFD.
struct U8In {
    using Unit = uint8_t;
    const uint8_t* s;
    size_t n;
    char32_t at(size_t i, size_t* len) const {
        // ASCII bytes are read directly. U8_NEXT reports an ill-formed sequence as a negative
        // value and steps past it, so the sequence reads as one U+FFFD of that length.
        if (s[i] < 0x80) {
            *len = 1;
            return s[i];
        }
        size_t j = i;
        UChar32 c;
        U8_NEXT(s, j, n, c);
        *len = j - i;
        return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
    }
};

struct VXIn {
    using Unit = VXChar;
    const VXChar* s;
    size_t n;
    char32_t at(size_t i, size_t* len) const {
        *len = 1;
        // One code point per unit; values are not checked.
        return s[i];
    }
};

template <class In>
struct Cursor {
    In in;
    size_t i = 0;
    bool end() const { return i >= in.n; }
    // Assumes !end(); callers check first.
    char32_t peek(size_t* len) const { return in.at(i, len); }
    // Consumes c when it comes next.
    bool take(char32_t c) {
        if (end()) return false;
        size_t len;
        if (peek(&len) != c) return false;
        i += len;
        return true;
    }
    // Takes one digit, hexadecimal letters in either case only when hex. The cursor moves only on
    // success.
    bool takeDigit(unsigned* d, bool hex = false) {
        if (end()) return false;
        size_t len;
        const char32_t c = peek(&len);
        unsigned v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (hex && c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else return false;
        i += len;
        *d = v;
        return true;
    }
    // Looks offset units ahead without moving the cursor.
    bool nextIsDigit(size_t offset, bool hex) const {
        if (i + offset >= in.n) return false;
        size_t len;
        const char32_t c = in.at(i + offset, &len);
        return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    }
    void skipBlanks() {
        while (!end()) {
            size_t len;
            const char32_t c = peek(&len);
            // Only space and tab count as blanks.
            if (c != ' ' && c != '\t') return;
            i += len;
        }
    }
    // A sign; true for negative.
    bool takeSign() {
        if (take('+')) return false;
        // ASCII '-' and U+2212 both mean negative; no sign means non-negative.
        return take('-') || take(0x2212);
    }
    // An ASCII word in any case.
    bool takeWord(const char* w) {
        // Case-insensitive for ASCII letters only. The cursor moves only when the whole word
        // matches, so "infinity" can be tried before "inf".
        size_t j = i;
        for (; *w; ++w) {
            if (j >= in.n) return false;
            size_t len;
            const char32_t c = in.at(j, &len);
            const char32_t lc = (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
            if (lc != static_cast<unsigned char>(*w)) return false;
            j += len;
        }
        i = j;
        return true;
    }
};

template <class In>
VXStatus parseInteger(VXLocaleh l, In in, VXFlags o, bool* neg, uint64_t* mag, size_t* used) {
    *used = 0;
    // *used stays 0 on every failure before digits are read.
    if (!l || (!in.s && in.n)) return VXSTS_INVALID;
    Cursor<In> c{in};
    const bool blanks = (o & VXNLS_PARSE_BLANKS) != 0;
    const bool hex = (o & VXNLS_PARSE_HEX) != 0;
    if (blanks) c.skipBlanks();
    *neg = c.takeSign();
    // "0x" is skipped only when a hexadecimal digit follows. "0x" alone and "0xg" read as 0 and
    // stop at 'x'.
    if (hex && c.in.n - c.i > 2) {  // "0x" or "0X" before hexadecimal digits
        size_t len;
        const char32_t zero = c.peek(&len), x = c.in.at(c.i + 1, &len);
        if (zero == '0' && (x == 'x' || x == 'X') && c.nextIsDigit(2, true)) c.i += 2;
    }
    uint64_t v = 0;
    bool any = false, overflow = false;
    const uint64_t base = hex ? 16 : 10;
    unsigned d;
    while (c.takeDigit(&d, hex)) {
        any = true;
        // On overflow the remaining digits are still consumed, so *used covers the whole number,
        // and the answer becomes VXSTS_OUT_OF_RANGE.
        if (v > (std::numeric_limits<uint64_t>::max() - d) / base) overflow = true;
        else v = v * base + d;
    }
    // Text without a digit, such as "-" or "x", is VXSTS_INVALID with nothing used.
    if (!any) return VXSTS_INVALID;
    // With the flag, trailing blanks count in *used too.
    if (blanks) c.skipBlanks();
    *used = c.i;
    *mag = v;
    return overflow ? VXSTS_OUT_OF_RANGE : VX_OK;
}

template <class V, class In>
VXStatus parseTyped(VXLocaleh l, In in, VXFlags o, V* v, size_t* used) {
    bool neg = false;
    uint64_t mag = 0;
    VXStatus s = parseInteger(l, in, o, &neg, &mag, used);
    if (s == VX_OK && !v) s = VXSTS_INVALID;
    if (s != VX_OK) return s;
    // Signed types allow one more on the negative side. "-2147483648" has magnitude max + 1 and
    // converts back to INT32_MIN, while "2147483648" is out of range.
    if (std::numeric_limits<V>::is_signed) {
        const uint64_t maxPos = static_cast<uint64_t>(std::numeric_limits<V>::max());
        if (neg ? mag > maxPos + 1 : mag > maxPos) return VXSTS_OUT_OF_RANGE;
        *v = neg ? static_cast<V>(0 - mag) : static_cast<V>(mag);
    } else {
        // Unsigned types read "-0" as 0 but reject any other negative value, so "-1" is
        // VXSTS_OUT_OF_RANGE. Out of range leaves *v as it was.
        if ((neg && mag != 0) || mag > static_cast<uint64_t>(std::numeric_limits<V>::max()))
            return VXSTS_OUT_OF_RANGE;
        *v = static_cast<V>(mag);
    }
    return VX_OK;
}

template <class V>
VXStatus parseU(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags o, V* v, UTF8ByteLength* used) {
    size_t n = 0;
    VXStatus st = parseTyped<V>(l, U8In{s, sL}, o, v, &n);
    if (used) *used = n;
    return st;
}

template <class V>
VXStatus parseK(VXLocaleh l, const VXChar* s, VXStrSize sL, VXFlags o, V* v, VXStrSize* used) {
    size_t n = 0;
    // A zero or negative length reads as empty text, which has no digits and answers
    // VXSTS_INVALID.
    VXStatus st = parseTyped<V>(l, VXIn{s, sL > 0 ? static_cast<size_t>(sL) : 0}, o, v, &n);
    if (used) *used = static_cast<VXStrSize>(n);
    return st;
}

template <class In>
VXStatus parseDouble(VXLocaleh l, In in, VXFlags o, double* v, size_t* used) {
    *used = 0;
    if (!l || !v || (!in.s && in.n)) return VXSTS_INVALID;
    Cursor<In> c{in};
    const bool blanks = (o & VXNLS_PARSE_BLANKS) != 0;
    if (blanks) c.skipBlanks();
    const bool neg = c.takeSign();
    double value;
    // A sign before NaN is consumed and ignored, while infinity keeps it. "infinity" is tried
    // first so the whole word is consumed.
    if (c.takeWord("nan")) {
        value = std::numeric_limits<double>::quiet_NaN();
    } else if (c.takeWord("infinity") || c.takeWord("inf")) {
        value = neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    } else {
        // The number again in C form for from_chars.
        std::string text;
        // from_chars reads '.' as the point, so the digits are copied with '.' in place of the
        // locale's separator; only ASCII decimal digits are taken.
        text.reserve(32);
        unsigned d;
        bool any = false;
        while (c.takeDigit(&d)) {
            text.push_back(static_cast<char>('0' + d));
            any = true;
        }
        const size_t beforePoint = c.i;
        // Only the locale's own separator is taken. Where it is ',', "1.5" reads as 1 and stops at
        // '.'.
        if (c.take(loc(l)->decimal)) {
            bool frac = false;
            text.push_back('.');
            while (c.takeDigit(&d)) {
                text.push_back(static_cast<char>('0' + d));
                frac = true;
            }
            // "." alone has no digits on either side, so the cursor goes back before it and the
            // answer is VXSTS_INVALID. "5." reads as 5 with the separator consumed.
            if (!frac && !any) c.i = beforePoint;  // a lone separator is no number
            any = any || frac;
        }
        if (!any) return VXSTS_INVALID;
        const size_t beforeExp = c.i;
        // The exponent sign may be '-', U+2212 or '+'.
        if (c.take('e') || c.take('E')) {
            std::string exp = "e";
            if (c.take('-') || c.take(0x2212)) exp.push_back('-');
            else c.take('+');
            bool expDigits = false;
            while (c.takeDigit(&d)) {
                exp.push_back(static_cast<char>('0' + d));
                expDigits = true;
            }
            // The exponent counts only with digits. "1e" and "1e+" read as 1 and leave the 'e'
            // unread.
            if (expDigits) text += exp;
            else c.i = beforeExp;  // "1e" is 1 followed by a letter
        }
        auto r = std::from_chars(text.data(), text.data() + text.size(), value);
        // A value beyond double's range, such as "1e999", consumes the text and answers
        // VXSTS_OUT_OF_RANGE with *v unchanged.
        if (r.ec == std::errc::result_out_of_range) {
            if (blanks) c.skipBlanks();
            *used = c.i;
            return VXSTS_OUT_OF_RANGE;
        }
        if (r.ec != std::errc()) return VXSTS_INVALID;
        if (neg) value = -value;
    }
    if (blanks) c.skipBlanks();
    *used = c.i;
    *v = value;
    return VX_OK;
}

VXStatus doubleParseU(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, double* v, UTF8ByteLength* used,
                      VXFlags o) {
    size_t n = 0;
    VXStatus st = parseDouble(l, U8In{s, sL}, o, v, &n);
    if (used) *used = n;
    return st;
}

VXStatus doubleParseK(VXLocaleh l, const VXChar* s, VXStrSize sL, double* v, VXStrSize* used) {
    size_t n = 0;
    // Parsed with no flags, so blanks are not skipped.
    VXStatus st = parseDouble(l, VXIn{s, sL > 0 ? static_cast<size_t>(sL) : 0}, 0, v, &n);
    if (used) *used = static_cast<VXStrSize>(n);
    return st;
}

// ------------------------------------------------------ dates and times

constexpr int64_t kUsPerDay = 86400LL * 1000000;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years count from March so the leap day ends a year. era is the 400-year cycle of 146097
    // days, yoe the year in it and doy the day since 1 March. The final offset makes (1970, 1, 1)
    // give 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
    // The inverse: z 0 gives 1970-01-01, and z -1 gives 1969-12-31.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

unsigned daysInMonth(int64_t y, unsigned m) {
    static const unsigned dim[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 2000 is a leap year, 1900 is not. m must be 1..12.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : dim[m - 1];
}

bool validDate(int64_t y, unsigned m, unsigned d) {
    // Years 1..9999 with real month lengths, so 2023-02-29 fails.
    return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= daysInMonth(y, m);
}

// "HH:MM:SS" and ".ffffff" without trailing zeros, from microseconds of a day.
size_t timeText(int64_t us, char* out) {
    // us must lie within one day. The fraction drops trailing zeros: 1250000 gives "00:00:01.25",
    // and whole seconds get no fraction.
    const int64_t s = us / 1000000, frac = us % 1000000;
    int n = std::snprintf(out, 32, "%02d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                          static_cast<int>(s % 60));
    if (frac) {
        char f[8];
        std::snprintf(f, sizeof f, "%06d", static_cast<int>(frac));
        size_t fl = 6;
        while (f[fl - 1] == '0') --fl;
        out[n++] = '.';
        std::memcpy(out + n, f, fl);
        n += static_cast<int>(fl);
    }
    return static_cast<size_t>(n);
}

// Dates and times are ASCII in every locale.
VXStatus emitText(const char* text, size_t len, UTF8Str buf, UTF8ByteLength bufL, UTF8ByteLength* cvtL) {
    // A short buffer receives nothing, and no terminating zero is written.
    if (bufL < len) return VXSTS_BUFFER_FULL;
    std::memcpy(buf, text, len);
    if (cvtL) *cvtL = len;
    return VX_OK;
}

VXStatus dateFormatU(VXLocaleh l, uint32_t month, uint32_t day, uint32_t year, VXFlags, UTF8Str buf,
                     UTF8ByteLength bufL, UTF8ByteLength* cvtL) {
    if (cvtL) *cvtL = 0;
    if (!l || (!buf && bufL)) return VXSTS_INVALID;
    // The text is YYYY-MM-DD in every locale, e.g. 2024-03-05, and the flags are unused.
    if (!validDate(year, month, day)) return VXSTS_OUT_OF_RANGE;
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%04u-%02u-%02u", year, month, day);
    return emitText(text, static_cast<size_t>(n), buf, bufL, cvtL);
}

VXStatus datetimeFormatU(VXLocaleh l, double v, VXFlags, UTF8Str buf, UTF8ByteLength bufL,
                         UTF8ByteLength* cvtL) {
    if (cvtL) *cvtL = 0;
    if (!l || (!buf && bufL) || std::isnan(v)) return VXSTS_INVALID;
    // v counts seconds since 1970-01-01T00:00:00; only 0001-01-01 up to the end of 9999 is
    // formatted.
    const double first = static_cast<double>(daysFromCivil(1, 1, 1)) * 86400.0;
    const double last = static_cast<double>(daysFromCivil(10000, 1, 1)) * 86400.0;
    if (!(v >= first && v < last)) return VXSTS_OUT_OF_RANGE;
    // Rounded to microseconds, and a negative remainder moves into the previous day: -0.5 gives
    // days -1 and rest 86399500000, written 1969-12-31T23:59:59.5.
    const int64_t us = std::llround(v * 1e6);
    int64_t days = us / kUsPerDay, rest = us % kUsPerDay;
    if (rest < 0) {
        rest += kUsPerDay;
        --days;
    }
    int64_t y;
    unsigned m, d;
    civilFromDays(days, &y, &m, &d);
    if (y > 9999) return VXSTS_OUT_OF_RANGE;  // rounded into the year 10000
    char text[48];
    int n = std::snprintf(text, sizeof text, "%04d-%02u-%02uT", static_cast<int>(y), m, d);
    n += static_cast<int>(timeText(rest, text + n));
    return emitText(text, static_cast<size_t>(n), buf, bufL, cvtL);
}

VXStatus timeFormatU(VXLocaleh l, double v, VXFlags, UTF8Str buf, UTF8ByteLength bufL, UTF8ByteLength* cvtL) {
    if (cvtL) *cvtL = 0;
    if (!l || (!buf && bufL) || std::isnan(v)) return VXSTS_INVALID;
    // v is seconds within one day, from 0 up to below 86400.
    if (!(v >= 0 && v < 86400.0)) return VXSTS_OUT_OF_RANGE;
    int64_t us = std::llround(v * 1e6);
    // Rounding can reach a whole day: 86399.9999996 gives 86400000000 µs, held at
    // "23:59:59.999999".
    if (us >= kUsPerDay) us = kUsPerDay - 1;
    char text[32];
    const size_t n = timeText(us, text);
    return emitText(text, n, buf, bufL, cvtL);
}

using DateCursor = Cursor<U8In>;

// Exactly `count` ASCII digits.
bool fixedDigits(DateCursor& c, int count, unsigned* v) {
    // Fails on fewer than count digits, leaving the cursor moved; callers fail or reset it.
    unsigned r = 0, d;
    for (int i = 0; i < count; ++i) {
        if (!c.takeDigit(&d)) return false;
        r = r * 10 + d;
    }
    *v = r;
    return true;
}

// YYYY-MM-DD; 0, VXSTS_INVALID (malformed) or VXSTS_OUT_OF_RANGE.
VXStatus readDate(DateCursor& c, unsigned* y, unsigned* m, unsigned* d) {
    // Exactly four-digit year and two-digit month and day, so "2024-3-05" is VXSTS_INVALID.
    // "2024-02-30" is well formed but VXSTS_OUT_OF_RANGE.
    if (!fixedDigits(c, 4, y) || !c.take('-') || !fixedDigits(c, 2, m) || !c.take('-') || !fixedDigits(c, 2, d))
        return VXSTS_INVALID;
    return validDate(*y, *m, *d) ? VX_OK : VXSTS_OUT_OF_RANGE;
}

// HH:MM[:SS[.f...]] as seconds.
VXStatus readTime(DateCursor& c, double* secs) {
    unsigned h, mi, s = 0;
    if (!fixedDigits(c, 2, &h) || !c.take(':') || !fixedDigits(c, 2, &mi)) return VXSTS_INVALID;
    double frac = 0;
    const size_t beforeSecs = c.i;
    // Seconds are optional. A ':' without two digits after it is put back, so "12:30:x" reads
    // 12:30 and leaves ":x".
    if (c.take(':')) {
        if (!fixedDigits(c, 2, &s)) {
            c.i = beforeSecs;
        } else {
            const size_t beforeFrac = c.i;
            // A '.' without digits is put back likewise. Digits add with falling weight: ".25"
            // gives 0.25.
            if (c.take('.')) {
                double scale = 0.1;
                unsigned d;
                bool any = false;
                while (c.takeDigit(&d)) {
                    frac += d * scale;
                    scale /= 10;
                    any = true;
                }
                if (!any) c.i = beforeFrac;
            }
        }
    }
    // Ranges are checked only after reading, so "24:00" is VXSTS_OUT_OF_RANGE with nothing used.
    if (h > 23 || mi > 59 || s > 59) return VXSTS_OUT_OF_RANGE;
    *secs = h * 3600.0 + mi * 60.0 + s + frac;
    return VX_OK;
}

VXStatus bufToDateU(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags o, uint32_t* month,
                    uint32_t* day, uint32_t* year, UTF8ByteLength* used) {
    if (used) *used = 0;
    if (!l || !month || !day || !year || (!s && sL)) return VXSTS_INVALID;
    DateCursor c{U8In{s, sL}};
    if (o & VXNLS_PARSE_BLANKS) c.skipBlanks();
    unsigned y, m, d;
    VXStatus st = readDate(c, &y, &m, &d);
    if (st != VX_OK) return st;
    if (o & VXNLS_PARSE_BLANKS) c.skipBlanks();
    *year = y;
    *month = m;
    *day = d;
    // *used covers the date and, with the flag, the blanks around it.
    if (used) *used = c.i;
    return VX_OK;
}

VXStatus bufToTimeU(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags o, double* v,
                    UTF8ByteLength* used) {
    if (used) *used = 0;
    if (!l || !v || (!s && sL)) return VXSTS_INVALID;
    DateCursor c{U8In{s, sL}};
    if (o & VXNLS_PARSE_BLANKS) c.skipBlanks();
    double secs;
    VXStatus st = readTime(c, &secs);
    if (st != VX_OK) return st;
    if (o & VXNLS_PARSE_BLANKS) c.skipBlanks();
    *v = secs;
    if (used) *used = c.i;
    return VX_OK;
}

VXStatus bufToDatetimeU(VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags o, double* v,
                        UTF8ByteLength* used) {
    if (used) *used = 0;
    if (!l || !v || (!s && sL)) return VXSTS_INVALID;
    DateCursor c{U8In{s, sL}};
    if (o & VXNLS_PARSE_BLANKS) c.skipBlanks();
    unsigned y, m, d;
    VXStatus st = readDate(c, &y, &m, &d);
    if (st != VX_OK) return st;
    double secs = 0;
    const size_t afterDate = c.i;
    // The time may follow a 'T' or a single space.
    if (c.take('T') || c.take(' ')) {
        st = readTime(c, &secs);
        // An out-of-range time fails the whole text. A malformed one leaves the date at midnight
        // with the separator unconsumed: "2024-01-05T9" stops before 'T'.
        if (st == VXSTS_OUT_OF_RANGE) return st;
        if (st != VX_OK) {  // a date alone: midnight
            c.i = afterDate;
            secs = 0;
        }
    }
    if (o & VXNLS_PARSE_BLANKS) c.skipBlanks();
    *v = static_cast<double>(daysFromCivil(y, m, d)) * 86400.0 + secs;
    if (used) *used = c.i;
    return VX_OK;
}

void fillOps(LocaleData* l) {
    VXNLS_LOCALE_S& p = l->pub;
    // Each slot of one form points to one template instantiated for its type; kernel-text slots
    // exist for fewer types than UTF-8 ones.
    p.intfastFormatU = &signedU<int_fast64_t>;
    p.intmaxFormatU = &signedU<intmax_t>;
    p.uintfastFormatU = &unsignedU<uint_fast64_t>;
    p.uintmaxFormatU = &unsignedU<uintmax_t>;
    p.longFormatU = &signedU<int64_t>;
    p.ulongFormatU = &unsignedU<uint64_t>;
    p.intFormatU = &signedU<int32_t>;
    p.uintFormatU = &unsignedU<uint32_t>;
    p.doubleFormatUWithExOpts = &doubleU;

    p.bufToIntfastU = &parseU<int_fast64_t>;
    p.bufToIntmaxU = &parseU<intmax_t>;
    p.bufToUintfastU = &parseU<uint_fast64_t>;
    p.bufToUintmaxU = &parseU<uintmax_t>;
    p.bufToLongU = &parseU<int64_t>;
    p.bufToULongU = &parseU<uint64_t>;
    p.bufToIntU = &parseU<int32_t>;
    p.bufToUIntU = &parseU<uint32_t>;
    p.bufToDoubleU = &doubleParseU;

    p.dateFormatU = &dateFormatU;
    p.datetimeFormatU = &datetimeFormatU;
    p.timeFormatU = &timeFormatU;
    p.bufToDatetimeU = &bufToDatetimeU;
    p.bufToDateU = &bufToDateU;
    p.bufToTimeU = &bufToTimeU;

    p.intFormat = &signedK<int32_t>;
    p.uintFormat = &unsignedK<uint32_t>;
    p.longFormat = &signedK<int64_t>;
    p.ulongFormat = &unsignedK<uint64_t>;
    p.intmaxFormat = &signedK<intmax_t>;
    p.doubleFormat = &doubleK;

    p.bufToInt = &parseK<int32_t>;
    p.bufToUInt = &parseK<uint32_t>;
    p.bufToLong = &parseK<int64_t>;
    p.bufToULong = &parseK<uint64_t>;
    p.bufToIntmax = &parseK<intmax_t>;
    p.bufToDouble = &doubleParseK;
}

}  // namespace

}  // namespace nlsx
