// The kernel's message-format engine: printf-like directives over VXChar
// (or narrow catalogue) formats, producing VXChar text into a Sink.
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "mk.h"

namespace mk {

namespace {

// Widths from digits or '*' saturate at kMaxWidth; kMaxNumPrecision caps the precision of numeric
// conversions only, while string precision is not capped.
constexpr int kMaxWidth = 65535;
constexpr int kMaxNumPrecision = 4095;

// h and l count repeats, so "hh" gives h == 2; 'U' is accepted both among the flags and among the
// length modifiers, and z, j, t and q all set wide64.
struct Directive {
    bool left = false, plus = false, space = false, alt = false, zero = false, utf8 = false;
    int width = 0;
    bool hasPrec = false;
    size_t prec = 0;
    int h = 0, l = 0;
    bool L = false, wide64 = false;
};

void pad(Sink& out, size_t n) {
    for (size_t i = 0; i < n; ++i) out.put(' ');
}

void put_ascii(Sink& out, const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) out.put(static_cast<unsigned char>(s[i]));
}

// Emits a narrow conversion through snprintf with a format built from parsed
// parts only (never from the caller's text).
template <class T>
void put_num(Sink& out, const Directive& sp, const char* lenmod, char conv, T value) {
    // 48 bytes hold the most this can build: five flags, a width of at most 5 digits, ".4095",
    // "ll" or "L", the conversion and the NUL.
    char f[48];
    int k = 0;
    f[k++] = '%';
    if (sp.left) f[k++] = '-';
    if (sp.plus) f[k++] = '+';
    if (sp.space) f[k++] = ' ';
    if (sp.alt) f[k++] = '#';
    if (sp.zero) f[k++] = '0';
    if (sp.width > 0) k += snprintf(f + k, sizeof f - k, "%d", sp.width);
    if (sp.hasPrec) k += snprintf(f + k, sizeof f - k, ".%d", int(sp.prec > size_t(kMaxNumPrecision) ? kMaxNumPrecision : sp.prec));
    k += snprintf(f + k, sizeof f - k, "%s%c", lenmod, conv);
    char local[128];
    // The first try goes into 128 bytes; when n is 128 or more the output was cut, so it is
    // rendered again into a string of n + 1, e.g. a width of 200 gives n == 200.
    int n = snprintf(local, sizeof local, f, value);
    if (n < 0) return;
    if (size_t(n) < sizeof local) {
        put_ascii(out, local, size_t(n));
        return;
    }
    std::string big(size_t(n) + 1, '\0');
    snprintf(&big[0], big.size(), f, value);
    put_ascii(out, big.data(), size_t(n));
}

// Counts VXChar units up to the NUL, stopping at prec when a precision was given.
size_t vx_len(const VXChar* s, bool hasPrec, size_t prec) {
    size_t n = 0;
    while ((!hasPrec || n < prec) && s[n]) ++n;
    return n;
}

// UTF-8 text: the precision counts bytes; a character cut by it is dropped.
void put_utf8(Sink& out, const Directive& sp, const char* s) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s ? s : "");
    // strnlen keeps the scan within prec bytes, so with a precision the argument need not be
    // terminated.
    size_t n = sp.hasPrec ? strnlen(reinterpret_cast<const char*>(p), sp.prec) : strlen(reinterpret_cast<const char*>(p));
    // cutByPrec holds only when the limit, not a NUL, ended the scan; only then is a trailing
    // incomplete sequence treated as a character cut by the precision.
    bool cutByPrec = sp.hasPrec && n == sp.prec;
    auto walk = [&](auto&& emit) {
        size_t i = 0;
        while (i < n) {
            if (p[i] < 0x80) {
                emit(VXChar(p[i++]));
                continue;
            }
            size_t used;
            bool bad, inc;
            VXChar c = utf8_decode(p + i, n - i, &used, &bad, &inc);
            // Without the cut, an incomplete sequence is still emitted as whatever utf8_decode
            // returned.
            if (inc && cutByPrec) break;
            emit(c);
            i += used;
        }
    };
    // Width counts decoded characters, not bytes, so the text is walked twice, once to count and
    // once to emit: "é" (2 bytes) in width 3 gets 2 spaces.
    if (sp.width > 0) {
        size_t chars = 0;
        walk([&](VXChar) { chars++; });
        size_t w = size_t(sp.width);
        if (!sp.left && chars < w) pad(out, w - chars);
        walk([&](VXChar c) { out.put(c); });
        if (sp.left && chars < w) pad(out, w - chars);
    } else {
        walk([&](VXChar c) { out.put(c); });
    }
}

// A null pointer prints as the empty string, still padded to the width; precision counts VXChar
// units.
void put_vx(Sink& out, const Directive& sp, const VXChar* s) {
    static const VXChar empty[1] = {0};
    if (!s) s = empty;
    size_t n = vx_len(s, sp.hasPrec, sp.prec);
    size_t w = size_t(sp.width);
    if (!sp.left && n < w) pad(out, w - n);
    for (size_t i = 0; i < n; ++i) out.put(s[i]);
    if (sp.left && n < w) pad(out, w - n);
}

// C is VXChar or unsigned char; each unit is widened to VXChar, so wide formats and narrow
// catalogue texts share one parser.
template <class C>
void run(Sink& out, const C* fmt, size_t n, va_list* ap) {
    size_t i = 0;
    while (i < n) {
        VXChar c = VXChar(fmt[i]);
        if (c != '%') {
            out.put(c);
            ++i;
            continue;
        }
        // start remembers the '%' so an incomplete or unknown directive can be echoed verbatim.
        size_t start = i++;
        Directive sp;
        for (; i < n; ++i) {
            c = VXChar(fmt[i]);
            if (c == '-') sp.left = true;
            else if (c == '+') sp.plus = true;
            else if (c == ' ') sp.space = true;
            else if (c == '#') sp.alt = true;
            else if (c == '0') sp.zero = true;
            else if (c == 'U') sp.utf8 = true;
            else break;
        }
        // A negative '*' width means left-justify with its magnitude; INT_MIN cannot be negated in
        // int, so it maps to kMaxWidth.
        if (i < n && VXChar(fmt[i]) == '*') {
            int w = va_arg(*ap, int);
            if (w < 0) {
                sp.left = true;
                w = (w == INT_MIN) ? kMaxWidth : -w;
            }
            sp.width = w > kMaxWidth ? kMaxWidth : w;
            ++i;
        } else {
            for (; i < n && VXChar(fmt[i]) >= '0' && VXChar(fmt[i]) <= '9'; ++i) {
                // Digit widths saturate, so "%99999d" gets width 65535.
                sp.width = sp.width * 10 + int(VXChar(fmt[i]) - '0');
                if (sp.width > kMaxWidth) sp.width = kMaxWidth;
            }
        }
        if (i < n && VXChar(fmt[i]) == '.') {
            ++i;
            sp.hasPrec = true;
            if (i < n && VXChar(fmt[i]) == '*') {
                int p = va_arg(*ap, int);
                // A negative '*' precision counts as no precision at all.
                if (p < 0)
                    sp.hasPrec = false;
                else
                    sp.prec = size_t(p);
                ++i;
            } else {
                for (; i < n && VXChar(fmt[i]) >= '0' && VXChar(fmt[i]) <= '9'; ++i) {
                    // Digits stop accumulating once prec reaches 2^40, so a long digit run cannot
                    // overflow size_t.
                    if (sp.prec < (size_t(1) << 40)) sp.prec = sp.prec * 10 + (VXChar(fmt[i]) - '0');
                }
            }
        }
        for (; i < n; ++i) {
            c = VXChar(fmt[i]);
            if (c == 'h') sp.h++;
            else if (c == 'l') sp.l++;
            else if (c == 'L') sp.L = true;
            else if (c == 'z' || c == 'j' || c == 't' || c == 'q') sp.wide64 = true;
            else if (c == 'U') sp.utf8 = true;
            else break;
        }
        if (i >= n) {  // an incomplete directive prints as it stands
            for (size_t k = start; k < n; ++k) out.put(VXChar(fmt[k]));
            break;
        }
        VXChar conv = VXChar(fmt[i++]);
        // One 'l' already means 64 bits: %ld and %lld both read a long long, as do z, j, t and q.
        bool is64 = sp.l > 0 || sp.wide64;
        switch (conv) {
            case 'd':
            case 'i': {
                long long v;
                // h and hh read the promoted int and then truncate it to short or signed char.
                if (is64) v = va_arg(*ap, long long);
                else if (sp.h >= 2) v = (signed char)va_arg(*ap, int);
                else if (sp.h == 1) v = (short)va_arg(*ap, int);
                else v = va_arg(*ap, int);
                // The value is always passed as long long with "ll", so snprintf's arguments match
                // whichever width was read.
                put_num(out, sp, "ll", 'd', v);
                break;
            }
            case 'u':
            case 'x':
            case 'X':
            case 'o': {
                unsigned long long v;
                if (is64) v = va_arg(*ap, unsigned long long);
                else if (sp.h >= 2) v = (unsigned char)va_arg(*ap, unsigned);
                else if (sp.h == 1) v = (unsigned short)va_arg(*ap, unsigned);
                else v = va_arg(*ap, unsigned);
                put_num(out, sp, "ll", char(conv), v);
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                if (sp.L)
                    put_num(out, sp, "L", char(conv), va_arg(*ap, long double));
                else
                    put_num(out, sp, "", char(conv), va_arg(*ap, double));
                break;
            case 'c': {
                // %c takes one VXChar from an unsigned argument and pads with spaces only; the
                // zero flag is ignored.
                VXChar ch = VXChar(va_arg(*ap, unsigned));
                size_t w = size_t(sp.width);
                if (!sp.left && w > 1) pad(out, w - 1);
                out.put(ch);
                if (sp.left && w > 1) pad(out, w - 1);
                break;
            }
            case 'p': {
                // Only left and width carry over, so the address prints as plain lowercase hex
                // without a 0x prefix.
                Directive ps;
                ps.left = sp.left;
                ps.width = sp.width;
                put_num(out, ps, "ll", 'x', (unsigned long long)(uintptr_t)va_arg(*ap, void*));
                break;
            }
            case 's':
                // 'U' or any 'h' selects a narrow UTF-8 char* argument, so "%hs" means UTF-8;
                // otherwise a VXChar* is read.
                if (sp.utf8 || sp.h > 0)
                    put_utf8(out, sp, va_arg(*ap, const char*));
                else
                    put_vx(out, sp, va_arg(*ap, const VXChar*));
                break;
            case '%':
                out.put('%');
                break;
            case 'n':
                (void)va_arg(*ap, void*);  // never written through
                break;
            default:
                // An unknown conversion is echoed with its conversion character, but arguments
                // already taken by '*' stay consumed.
                for (size_t k = start; k < i; ++k) out.put(VXChar(fmt[k]));
                break;
        }
    }
}

}  // namespace

// fmtL > 0 gives an explicit length, which may include embedded NULs; zero or negative means the
// format is NUL-terminated.
void format_text(Sink& out, const VXChar* fmt, VXStrSize fmtL, va_list* ap) {
    if (!fmt) return;
    size_t n;
    if (fmtL > 0) {
        n = size_t(fmtL);
    } else {
        n = 0;
        while (fmt[n]) ++n;
    }
    run(out, fmt, n, ap);
}

void format_narrow(Sink& out, const char* fmt, va_list* ap) {
    // Reading the bytes as unsigned char makes bytes 0x80 and above become VXChar 128 to 255
    // rather than negative values.
    if (fmt) run(out, reinterpret_cast<const unsigned char*>(fmt), strlen(fmt), ap);
}

void format_narrowf(Sink& out, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    format_narrow(out, fmt, &ap);
    va_end(ap);
}

// An unknown status falls back to its number, e.g. 0x1234 renders "status 0x00001234", and the
// caller's arguments are left unread.
void format_status(Sink& out, VXStatus status, va_list* ap) {
    const char* text = catalogue_text(status);
    if (text)
        format_narrow(out, text, ap);
    else
        format_narrowf(out, "status 0x%08x", unsigned(status));
}

// A null buffer is accepted only with length 0; a negative length is refused.
bool open_buffer(Sink& s, VXChar* buf, VXStrSize bufL) {
    if (bufL < 0 || (!buf && bufL > 0)) return false;
    s.buf = buf;
    s.cap = size_t(bufL);
    return true;
}

// cnvL receives len in either case, so a caller whose buffer was too small learns the length it
// needed.
VXStatus finish_buffer(const Sink& s, VXStrSize* cnvL) {
    if (cnvL) *cnvL = VXStrSize(s.len);
    if (s.len > s.cap) return VXSTS_TEXT_TOO_LONG;
    // The terminator is written only when room remains; text that exactly fills the buffer is left
    // unterminated.
    if (s.len < s.cap) s.buf[s.len] = 0;
    return VX_OK;
}

}  // namespace mk
