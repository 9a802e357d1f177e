// The conversion scanner and the formatting engine on fuzzed formats,
// with the stand-in kernel behind the kernel-text and floating conversions.
// The harness reads each conversion itself, from the grammar's rules,
// and feeds the one conversion that takes arguments an argument of its
// kind (formats with more than one, or with "%n", are skipped). It checks:
//  - pcnt_scan reads every "%" as the grammar does (status, length,
//    conversion, flags, width, precision, length modifier);
//  - the text is what C's snprintf writes for the same conversion, or,
//    where the engine's rules differ from C, what a small reference
//    written from those rules gives (below); the general form (g, G) is
//    predicted from the value's exact decimal expansion, independent of
//    the C library and of the stand-in kernel's conversions (and checked
//    against snprintf where the C library gets it right: without "#");
//  - nothing is written past the buffer; the length reported does not
//    depend on the buffer; a shorter buffer holds a prefix of the text and
//    nothing else.
// Where the engine differs from C by its rules, the reference follows the
// rules:
//  - "0" pads integers to the width also when a precision is given;
//  - "#" with "o" writes one "0" before the digits unless the precision
//    already gives more digits than there are (so %#.2o of 8 is 0010 and
//    %#.0o of 0 is 00);
//  - "L" with an integer conversion reads an int; "p" and "P" are hex
//    digits with "0x"/"0X" under "#" (C writes its own form of a pointer);
//  - a null text is an empty field; "0" pads texts and characters with
//    zeros; a zero character goes first in its field;
//  - "%lc" of a character that is not one byte of UTF-8, and a "%ls" text,
//    go through the kernel's transcoding (UTF-8 here);
//  - a NaN is "NaN" alone, whatever the flags, width and case; floating
//    fields are at least 6 wide when no width is given; an infinity is
//    "Inf" (the kernel's rendering) in C's field; the kernel writes at
//    most 800 digits in the e, g and a forms, so a larger precision there
//    is not predicted.
// Argument-number forms ("*2$") are read but their field is not predicted.
//
// Input: bytes 0-7 the integer argument (and, as its IEEE bits, the
// floating one: subnormals, huge exponents and long fractions alike),
// byte 8 bits 0-2 (0: NaN, 1: +infinity, 2: -infinity), bit 3 a null text,
// bit 4 a null kernel text, bytes 9 and 10 the "*" values (x 2, signed),
// byte 11 the buffer's size, then the format.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_boot.h"
#include "fuzz_reach.h"
#include "vxcpr/vxcpr.h"

namespace {

constexpr size_t kGuard = 16;
constexpr unsigned char kFill = 0xEE;
constexpr size_t kMaxTotal = 1 << 20;

// ----------------------------------------------------------- the grammar

struct Conv {
    bool ok = false;  // false: the form is malformed
    size_t len = 0;   // "%" through the conversion character
    char conv = 0;
    int32_t flags = 0, width = 0, prec = 0;
    FmtSize size = SIZE_NONE;
};

int32_t number(const char* p, size_t n, size_t* k) {
    int64_t v = 0;
    while (*k < n && p[*k] >= '0' && p[*k] <= '9') {
        v = v * 10 + (p[*k] - '0');
        if (v > INT32_MAX) v = INT32_MAX;  // a number past an int's range reads as its largest
        ++*k;
    }
    return int32_t(v);
}

// The conversion at p[0] == '%', n bytes available; past the end reads
// as a zero character.
Conv scan(const char* p, size_t n) {
    Conv s;
    auto at = [&](size_t k) { return k < n ? p[k] : '\0'; };
    if (at(1) == '%') {
        s.ok = true;
        s.len = 2;
        s.conv = '%';
        return s;
    }
    size_t k = 1;
    for (;; ++k) {
        const char c = at(k);
        const int32_t f = c == ' ' ? FMT_FLAG_BLANK : c == '-' ? FMT_FLAG_LEFT : c == '+' ? FMT_FLAG_SIGN
                          : c == '#' ? FMT_FLAG_ALT : c == '0' ? FMT_FLAG_ZERO : 0;
        if (!f) break;
        s.flags |= f;
    }
    if (s.flags & FMT_FLAG_LEFT) s.flags &= ~FMT_FLAG_ZERO;
    if (s.flags & FMT_FLAG_SIGN) s.flags &= ~FMT_FLAG_BLANK;
    // "*" then "N$", or "*" alone; else digits
    auto star = [&](int32_t* v, int32_t arg, int32_t argnum) {
        ++k;
        if (at(k) >= '1' && at(k) <= '9') {
            *v = number(p, n, &k);
            if (at(k) != '$') return false;
            ++k;
            s.flags |= argnum;
        } else {
            s.flags |= arg;
        }
        return true;
    };
    if (at(k) == '*') {
        if (!star(&s.width, FMT_FLAG_WIDTH_ARG, FMT_FLAG_WIDTH_ARGNUM)) return s;
    } else if (at(k) >= '0' && at(k) <= '9') {
        s.width = number(p, n, &k);
        s.flags |= FMT_FLAG_WIDTH;
    }
    if (at(k) == '.') {
        ++k;
        if (at(k) == '*') {
            if (!star(&s.prec, FMT_FLAG_PREC_ARG, FMT_FLAG_PREC_ARGNUM)) return s;
        } else {
            s.prec = number(p, n, &k);
            s.flags |= FMT_FLAG_PREC;
        }
    }
    const char a = at(k), b = at(k + 1);
    if (a == 'h' || a == 'l') {
        s.size = a == 'h' ? (b == 'h' ? SIZE_hh : SIZE_h) : (b == 'l' ? SIZE_ll : SIZE_l);
        k += b == a ? 2 : 1;
    } else if (a == 'j' || a == 'z' || a == 't' || a == 'L') {
        s.size = a == 'j' ? SIZE_j : a == 'z' ? SIZE_z : a == 't' ? SIZE_t : SIZE_L;
        ++k;
    }
    s.conv = at(k);
    s.len = k < n ? k + 1 : n;
    s.ok = true;
    return s;
}

bool known(char c) { return c && strchr("diuoxXfFeEgGaAcspPn", c); }
int stars(const Conv& s) { return ((s.flags & FMT_FLAG_WIDTH_ARG) ? 1 : 0) + ((s.flags & FMT_FLAG_PREC_ARG) ? 1 : 0); }

enum Kind { kNone, kInt, kLong, kLongLong, kIntmax, kSize, kPtrdiff, kDouble, kLongDouble, kText, kVxText, kVxChar, kPtr };

Kind kind_of(const Conv& s) {
    switch (s.conv) {
        case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
            switch (s.size) {
                case SIZE_l: return kLong;
                case SIZE_ll: return kLongLong;
                case SIZE_j: return kIntmax;
                case SIZE_z: return kSize;
                case SIZE_t: return kPtrdiff;
                default: return kInt;
            }
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
            return s.size == SIZE_L ? kLongDouble : kDouble;
        case 'c': return s.size == SIZE_l ? kVxChar : kInt;
        case 's': return s.size == SIZE_l ? kVxText : kText;
        case 'p': case 'P': return kPtr;
        default: return kNone;
    }
}

struct Call {
    int stars = 0;
    Kind kind = kNone;
    int consuming = 0;   // conversions that take arguments
    bool count = false;  // "%n"
};

// The arguments the format takes, walked as the engine walks it.
Call walk(const std::string& f) {
    Call c;
    for (size_t i = 0; i < f.size();) {
        const size_t pc = f.find('%', i);
        if (pc == std::string::npos || pc + 1 >= f.size()) break;
        if (f[pc + 1] == '%') {
            i = pc + 2;
            continue;
        }
        const Conv s = scan(f.data() + pc, f.size() - pc);
        if (!s.ok) {
            i = pc + 1;
            continue;
        }
        if (s.conv == 'n') c.count = true;
        const Kind k = kind_of(s);
        if (stars(s) || k != kNone) {
            c.consuming++;
            c.stars = stars(s);
            c.kind = k;
        }
        i = k != kNone ? pc + s.len : pc + 1;
    }
    return c;
}

// --------------------------------------------------------- the arguments

struct Args {
    int s1, s2;
    int64_t v;
    double d;
    const char* text;
    const VXChar* vxtext;
};

VXChar vxchar_of(const Args& a) { return VXChar(uint32_t(a.v) % 0x110000); }

// ---------------------------------------------------------- the reference

std::string padded(std::string body, const Conv& s, size_t width, char pad) {
    if (body.size() >= width) return body;
    const std::string fill(width - body.size(), pad);
    return (s.flags & FMT_FLAG_LEFT) ? body + fill : fill + body;
}

// An integer field by the engine's rules (steps 1-7 of its integer
// conversions).
std::string rule_int(uint64_t raw, bool sign, unsigned base, bool upper, const Conv& s, size_t width) {
    bool neg = false;
    uint64_t mag = raw;
    if (sign && int64_t(raw) < 0) {
        neg = true;
        mag = 0 - raw;
    }
    std::string digits;
    for (uint64_t v = mag; v; v /= base) digits.insert(digits.begin(), (upper ? "0123456789ABCDEF" : "0123456789abcdef")[v % base]);
    size_t mind = (s.flags & FMT_FLAG_PREC) ? size_t(s.prec > 0 ? s.prec : 0) : (mag == 0 ? 1 : 0);
    std::string prefix;
    if (sign) prefix = neg ? "-" : (s.flags & FMT_FLAG_SIGN) ? "+" : (s.flags & FMT_FLAG_BLANK) ? " " : "";
    if (s.flags & FMT_FLAG_ALT) {
        if (base == 8 && mind <= digits.size()) {
            prefix += "0";
            ++mind;
        } else if (base == 16 && mag != 0) {
            prefix += upper ? "0X" : "0x";
        }
    }
    if ((s.flags & FMT_FLAG_ZERO) && width > prefix.size() + mind) mind = width - prefix.size();
    if (digits.size() < mind) digits.insert(0, mind - digits.size(), '0');
    return padded(prefix + digits, s, width, ' ');
}

// The exact decimal expansion of a finite a >= 0: its digits without
// leading zeros ("0" for zero) and the power of ten of the first digit.
struct Decimal {
    std::string digits;
    int exp10 = 0;
};

Decimal exact_decimal(double a) {
    Decimal d;
    if (a == 0) {
        d.digits = "0";
        return d;
    }
    int e2;
    const double frac = frexp(a, &e2);  // exact: a = frac * 2^e2, 0.5 <= frac < 1
    const uint64_t m = uint64_t(ldexp(frac, 53));
    e2 -= 53;
    // m * 2^e2 as a whole number n of base-1e9 limbs, least first, over
    // 10^k: m * 2^e2 itself, or m * 5^-e2 over 10^-e2
    constexpr uint32_t kBase = 1000000000;
    std::vector<uint32_t> n{uint32_t(m % kBase), uint32_t(m / kBase % kBase), uint32_t(m / kBase / kBase)};
    auto times = [&n](uint32_t f) {
        uint64_t carry = 0;
        for (uint32_t& l : n) {
            const uint64_t v = uint64_t(l) * f + carry;
            l = uint32_t(v % kBase);
            carry = v / kBase;
        }
        for (; carry; carry /= kBase) n.push_back(uint32_t(carry % kBase));
    };
    int k = 0;
    if (e2 >= 0) {
        for (int r = e2; r > 0; r -= 29) times(1u << (r < 29 ? r : 29));
    } else {
        k = -e2;
        static const uint32_t kPow5[] = {1, 5, 25, 125, 625, 3125, 15625, 78125, 390625, 1953125, 9765625, 48828125,
                                         244140625, 1220703125};
        for (int r = k; r > 0; r -= 13) times(kPow5[r < 13 ? r : 13]);
    }
    for (size_t i = n.size(); i-- > 0;) {
        const std::string limb = std::to_string(n[i]);
        d.digits += d.digits.empty() ? limb : std::string(9 - limb.size(), '0') + limb;
        if (d.digits == "0") d.digits.clear();
    }
    d.exp10 = int(d.digits.size()) - 1 - k;
    return d;
}

// The expansion rounded to p >= 1 significant digits: to the nearest,
// an exact tie to the even digit; a carry out of the first digit moves
// the power of ten up.
Decimal rounded(Decimal d, size_t p) {
    std::string& s = d.digits;
    if (s.size() <= p) {
        s.append(p - s.size(), '0');
        return d;
    }
    const bool beyondHalf = s.find_first_not_of('0', p + 1) != std::string::npos;
    const bool up = s[p] > '5' || (s[p] == '5' && (beyondHalf || (s[p - 1] - '0') % 2 == 1));
    s.resize(p);
    if (!up) return d;
    size_t i = p;
    while (i > 0 && s[i - 1] == '9') s[--i] = '0';
    if (i > 0) {
        ++s[i - 1];
    } else {
        s.insert(s.begin(), '1');
        s.resize(p);
        ++d.exp10;
    }
    return d;
}

// The general form of a finite value by C's rules: p significant digits
// (6 when prec < 0, 1 for 0), the exponent form when the rounded value's
// power of ten is below -4 or not below p, else the fixed form; trailing
// zeros and a bare point dropped unless "#"; sign, zero padding and width
// as for the other floating forms.
std::string rule_general(double v, const Conv& s, size_t width, int32_t prec, bool upper) {
    const size_t p = prec < 0 ? 6 : prec == 0 ? 1 : size_t(prec);
    const Decimal r = rounded(exact_decimal(fabs(v)), p);
    const int x = r.exp10;
    const bool expForm = x < -4 || x >= int(p);
    std::string body;
    if (expForm)
        body = r.digits.substr(0, 1) + "." + r.digits.substr(1);
    else if (x >= 0)
        body = r.digits.substr(0, size_t(x) + 1) + "." + r.digits.substr(size_t(x) + 1);
    else
        body = "0." + std::string(size_t(-x - 1), '0') + r.digits;
    if (!(s.flags & FMT_FLAG_ALT)) {
        while (body.back() == '0') body.pop_back();
        if (body.back() == '.') body.pop_back();
    }
    if (expForm) {
        const std::string e = std::to_string(x < 0 ? -x : x);
        body += std::string(1, upper ? 'E' : 'e') + (x < 0 ? "-" : "+") + (e.size() < 2 ? "0" : "") + e;
    }
    const std::string sign = signbit(v) ? "-" : (s.flags & FMT_FLAG_SIGN) ? "+" : (s.flags & FMT_FLAG_BLANK) ? " " : "";
    if ((s.flags & FMT_FLAG_ZERO) && width > sign.size() + body.size())
        body.insert(0, width - sign.size() - body.size(), '0');
    return padded(sign + body, s, width, ' ');
}

std::string utf8(const std::vector<VXChar>& t) {
    std::string o;
    for (VXChar c : t) {
        if (c < 0x80) {
            o += char(c);
        } else if (c < 0x800) {
            o += char(0xC0 | c >> 6);
            o += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            o += char(0xE0 | c >> 12);
            o += char(0x80 | (c >> 6 & 0x3F));
            o += char(0x80 | (c & 0x3F));
        } else {
            o += char(0xF0 | c >> 18);
            o += char(0x80 | (c >> 12 & 0x3F));
            o += char(0x80 | (c >> 6 & 0x3F));
            o += char(0x80 | (c & 0x3F));
        }
    }
    return o;
}

// C's text of one conversion: flags, the width and precision taken, a
// length modifier and the conversion, then the argument.
template <class T>
std::string c_text(const Conv& s, bool hasWidth, int32_t width, bool hasPrec, int32_t prec, const char* mod, char conv,
                   T v) {
    std::string f = "%";
    if (s.flags & FMT_FLAG_LEFT) f += '-';
    if (s.flags & FMT_FLAG_SIGN) f += '+';
    if (s.flags & FMT_FLAG_BLANK) f += ' ';
    if (s.flags & FMT_FLAG_ALT) f += '#';
    if (s.flags & FMT_FLAG_ZERO) f += '0';
    if (hasWidth) f += std::to_string(width);
    if (hasPrec) f += "." + std::to_string(prec);
    f += mod;
    f += conv;
    const int n = snprintf(nullptr, 0, f.c_str(), v);
    FUZZ_CHECK(n >= 0);
    std::string out(size_t(n) + 1, '\0');
    snprintf(&out[0], out.size(), f.c_str(), v);
    out.resize(size_t(n));
    return out;
}

// The field of the one conversion that takes arguments; false when it is
// not predicted (argument numbers) or *literal when the engine writes its
// "%" as text.
bool field(const Conv& s0, const Args& a, std::string* out, bool* literal) {
    Conv s = s0;
    *literal = false;
    if (s.flags & (FMT_FLAG_WIDTH_ARGNUM | FMT_FLAG_PREC_ARGNUM)) return false;
    int next = 0;
    const int starv[2] = {a.s1, a.s2};
    if (s.flags & FMT_FLAG_WIDTH_ARG) {
        int w = starv[next++];
        if (w < 0) {  // as in C: left-justified
            s.flags |= FMT_FLAG_LEFT;
            s.flags &= ~FMT_FLAG_ZERO;
            w = -w;
        }
        s.width = w;
        s.flags |= FMT_FLAG_WIDTH;
    }
    if (s.flags & FMT_FLAG_PREC_ARG) {
        s.prec = starv[next++];
        if (s.prec >= 0) s.flags |= FMT_FLAG_PREC;
    }
    if (!known(s.conv)) {
        *literal = true;
        return true;
    }
    // a field longer than any the harness runs (the engine's text is at
    // most kMaxTotal long here, so its length check has seen it)
    if ((s.flags & FMT_FLAG_WIDTH && s.width > int32_t(kMaxTotal)) || (s.flags & FMT_FLAG_PREC && s.prec > int32_t(kMaxTotal)))
        return false;
    const bool hasWidth = (s.flags & FMT_FLAG_WIDTH) != 0, hasPrec = (s.flags & FMT_FLAG_PREC) != 0;
    const size_t width = hasWidth && s.width > 0 ? size_t(s.width) : 0;
    const int32_t cprec = hasPrec ? (s.prec > 0 ? s.prec : 0) : -1;
    static const char* const kMods[] = {"", "hh", "h", "l", "ll", "j", "z", "t", ""};
    const char* mod = kMods[s.size];
    const char conv = s.conv;
    if (strchr("diuoxXpP", conv)) {
        const bool sign = conv == 'd' || conv == 'i';
        const unsigned base = strchr("xXpP", conv) ? 16 : conv == 'o' ? 8 : 10;
        uint64_t raw;
        if (conv == 'p' || conv == 'P') {
            raw = uint64_t(uintptr_t(a.v));
        } else {
            switch (s.size) {
                case SIZE_hh: raw = sign ? uint64_t(int64_t((signed char)int(a.v))) : (unsigned char)int(a.v); break;
                case SIZE_h: raw = sign ? uint64_t(int64_t(short(int(a.v)))) : (unsigned short)int(a.v); break;
                case SIZE_NONE:
                case SIZE_L: raw = sign ? uint64_t(int64_t(int(a.v))) : unsigned(int(a.v)); break;
                default: raw = uint64_t(a.v); break;
            }
        }
        *out = rule_int(raw, sign, base, conv == 'X' || conv == 'P', s, width);
        // the rules are C's but for the exceptions above
        const bool exception = ((s.flags & FMT_FLAG_ZERO) && hasPrec) || ((s.flags & FMT_FLAG_ALT) && base == 8) ||
                               s.size == SIZE_L || conv == 'p' || conv == 'P';
        if (!exception) {
            const std::string c = s.size == SIZE_NONE || s.size == SIZE_hh || s.size == SIZE_h
                                      ? c_text(s, hasWidth, s.width, hasPrec, cprec, mod, conv, int(a.v))
                                      : c_text(s, hasWidth, s.width, hasPrec, cprec, mod, conv, (long long)a.v);
            FUZZ_CHECK(c == *out);
        }
        return true;
    }
    if (conv == 'c') {
        unsigned char byte;
        if (s.size == SIZE_l) {
            const VXChar c = vxchar_of(a);
            if (c >= 0x80) {  // no one-byte form: written as text
                *literal = true;
                return true;
            }
            byte = (unsigned char)c;
        } else {
            byte = (unsigned char)int(a.v);
        }
        const size_t w = width > 1 ? width : 1;
        std::string f(w, (s.flags & FMT_FLAG_ZERO) ? '0' : ' ');
        f[(s.flags & FMT_FLAG_LEFT) || byte == 0 ? 0 : w - 1] = char(byte);
        *out = f;
        if (byte != 0 && !(s.flags & FMT_FLAG_ZERO))
            FUZZ_CHECK(c_text(s, hasWidth, s.width, false, 0, "", 'c', int(byte)) == *out);
        return true;
    }
    if (conv == 's') {
        std::string body;
        if (s.size == SIZE_l) {
            std::vector<VXChar> t;
            for (const VXChar* p = a.vxtext; p && *p && (!hasPrec || t.size() < size_t(cprec)); ++p) t.push_back(*p);
            body = utf8(t);
        } else if (a.text) {
            body = hasPrec ? std::string(a.text, strnlen(a.text, size_t(cprec))) : std::string(a.text);
        }
        *out = padded(body, s, width, (s.flags & FMT_FLAG_ZERO) ? '0' : ' ');
        if (s.size != SIZE_l && a.text && !(s.flags & FMT_FLAG_ZERO))
            FUZZ_CHECK(c_text(s, hasWidth, s.width, hasPrec, cprec, "", 's', a.text) == *out);
        return true;
    }
    // floating: C's field, at least 6 wide, with the kernel's renderings
    // of NaN and infinity
    if (isnan(a.d)) {
        *out = "NaN";
        return true;
    }
    // the kernel writes at most 800 digits after the point in the
    // exponent, hexadecimal and general forms (its choice)
    if (!strchr("fF", conv) && hasPrec && cprec > 800) return false;
    const std::string c = c_text(s, true, hasWidth ? s.width : 6, true, hasPrec ? cprec : 6, "", conv, a.d);
    if ((conv == 'g' || conv == 'G') && !isinf(a.d)) {
        *out = rule_general(a.d, s, hasWidth ? width : 6, hasPrec ? cprec : -1, conv == 'G');
        // the reference is C's rule; C's own "#" form is not (it drops the
        // zeros when the rounding carries into the exponent form)
        if (!(s.flags & FMT_FLAG_ALT)) FUZZ_CHECK(*out == c);
        return true;
    }
    *out = c;
    if (isinf(a.d)) {
        const size_t at = out->find_first_of("iI");
        out->replace(at, 3, "Inf");
    }
    return true;
}

// The whole text the engine must give; false when it is not predicted.
bool expected(const std::string& f, const Args& a, std::string* out) {
    for (size_t i = 0; i < f.size();) {
        const size_t pc = f.find('%', i);
        if (pc == std::string::npos || pc + 1 >= f.size()) {
            out->append(f, i, std::string::npos);
            break;
        }
        out->append(f, i, pc - i);
        if (f[pc + 1] == '%') {
            *out += '%';
            i = pc + 2;
            continue;
        }
        const Conv s = scan(f.data() + pc, f.size() - pc);
        bool literal = !s.ok;
        if (s.ok) {
            std::string fld;
            if (!field(s, a, &fld, &literal)) return false;
            if (!literal) {
                *out += fld;
                i = pc + s.len;
                continue;
            }
        }
        *out += '%';
        i = pc + 1;
    }
    return true;
}

// ---------------------------------------------------------- the engine

struct Out {
    std::vector<unsigned char> buf;
    size_t len = 0;
    int st = 0;
};

int engine(char* b, size_t cap, size_t* len, const char* f, ...) {
    va_list ap;
    va_start(ap, f);
    int st = cpr_format_buff(f, b, cap, len, ap);
    va_end(ap);
    return st;
}

template <class T>
int with_stars(char* b, size_t cap, size_t* len, const char* f, const Call& c, const Args& a, T v) {
    switch (c.stars) {
        case 0: return engine(b, cap, len, f, v);
        case 1: return engine(b, cap, len, f, a.s1, v);
        default: return engine(b, cap, len, f, a.s1, a.s2, v);
    }
}

Out run(const char* f, const Call& c, const Args& a, size_t cap) {
    Out o;
    o.buf.assign(cap + kGuard, kFill);
    char* b = cap ? reinterpret_cast<char*>(o.buf.data()) : nullptr;
    size_t* L = &o.len;
    switch (c.kind) {
        case kNone:
        case kInt: o.st = with_stars(b, cap, L, f, c, a, int(a.v)); break;
        case kLong: o.st = with_stars(b, cap, L, f, c, a, long(a.v)); break;
        case kLongLong: o.st = with_stars(b, cap, L, f, c, a, (long long)a.v); break;
        case kIntmax: o.st = with_stars(b, cap, L, f, c, a, intmax_t(a.v)); break;
        case kSize: o.st = with_stars(b, cap, L, f, c, a, size_t(a.v)); break;
        case kPtrdiff: o.st = with_stars(b, cap, L, f, c, a, ptrdiff_t(a.v)); break;
        case kDouble: o.st = with_stars(b, cap, L, f, c, a, a.d); break;
        case kLongDouble: o.st = with_stars(b, cap, L, f, c, a, (long double)a.d); break;
        case kText: o.st = with_stars(b, cap, L, f, c, a, a.text); break;
        case kVxText: o.st = with_stars(b, cap, L, f, c, a, a.vxtext); break;
        case kVxChar: o.st = with_stars(b, cap, L, f, c, a, vxchar_of(a)); break;
        case kPtr: o.st = with_stars(b, cap, L, f, c, a, reinterpret_cast<void*>(uintptr_t(a.v))); break;
    }
    for (size_t i = cap; i < cap + kGuard; ++i) FUZZ_CHECK(o.buf[i] == kFill);
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_CHECK(fuzz_boot() != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 12 || size > 512) return 0;
    Args a;
    int64_t seed;
    memcpy(&seed, data, 8);
    a.v = seed;
    memcpy(&a.d, &seed, 8);
    if ((data[8] & 7) == 0) a.d = NAN;
    if ((data[8] & 7) == 1) a.d = INFINITY;
    if ((data[8] & 7) == 2) a.d = -INFINITY;
    a.s1 = int(int8_t(data[9])) * 2;  // star values stay small
    a.s2 = int(int8_t(data[10])) * 2;
    const size_t cap = data[11];
    std::string fmt(reinterpret_cast<const char*>(data + 12), size - 12);
    fmt = fmt.c_str();  // up to the first zero byte
    // texts for %s and %ls, in blocks of exactly their size
    std::string t = fmt.substr(0, fmt.size() / 2);
    std::vector<char> text(t.begin(), t.end());
    text.push_back(0);
    std::vector<VXChar> vx;
    for (unsigned char ch : t) vx.push_back(ch < 0x80 ? ch : 0xE9 + ch);
    vx.push_back(0);
    a.text = (data[8] & 8) ? nullptr : text.data();
    a.vxtext = (data[8] & 16) ? nullptr : vx.data();

    // the scanner reads every "%" as the grammar does
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%') continue;
        fmt_val m;
        const int st = pcnt_scan(fmt.c_str() + i, fmt.size() - i, &m);
        const Conv s = scan(fmt.data() + i, fmt.size() - i);
        FUZZ_CHECK((st == 0) == s.ok && (st == 0 || st == VXSTS_NOHANDLE));
        if (st == 0)
            FUZZ_CHECK(size_t(m.fLen) == s.len && m.convCh == s.conv && m.flags == s.flags && m.Width == s.width &&
                       m.precision == s.prec && m.size == s.size);
    }

    const Call c = walk(fmt);
    if (c.count || c.consuming > 1) return 0;

    Out first = run(fmt.c_str(), c, a, cap);
    FUZZ_CHECK(first.st == 0 || first.st == VXSTS_TEXT_TOO_LONG);
    FUZZ_CHECK((first.st == 0) == (first.len <= cap));
    if (first.len > kMaxTotal) return 0;
    std::string want;
    const bool predicted = expected(fmt, a, &want);
    if (predicted) FUZZ_CHECK(first.len == want.size());
    Out full = run(fmt.c_str(), c, a, first.len);
    FUZZ_CHECK(full.st == 0);
    FUZZ_CHECK(full.len == first.len);
    if (predicted) {
        FUZZ_CHECK(want.empty() || memcmp(full.buf.data(), want.data(), want.size()) == 0);
        if (c.kind != kNone) FUZZ_REACHED();  // a conversion's text compared
    }
    // the shorter buffer: a prefix of the whole text, then untouched bytes
    const size_t shown = cap < first.len ? cap : first.len;
    size_t k = 0;
    while (k < shown && first.buf[k] == full.buf[k]) ++k;
    for (size_t i = k; i < cap; ++i) FUZZ_CHECK(first.buf[i] == kFill);
    if (first.st == 0) FUZZ_CHECK(k == first.len);
    return 0;
}
