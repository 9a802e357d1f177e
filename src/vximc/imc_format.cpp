// The formatting engine of generated source: integer, character, string
// and pointer conversions, with one copy of the engine per sink (writing,
// counting), so that counting first and writing second give the same
// number. The count runs in 64 bits and an entry answers -1 when it does
// not fit an int, so no width or precision can wrap it.
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "imc_internal.h"

namespace {

// Writes without bounds. The buffer must hold the engine's count plus the terminator written by
// end, which is not counted.
struct WriteSink {
    char* p;
    void put(const char* s, size_t n) {
        memcpy(p, s, n);
        p += n;
    }
    void put(char c) { *p++ = c; }
    void fill(char c, int64_t n) {
        memset(p, c, size_t(n));
        p += n;
    }
    void end() { *p = 0; }
};

// Discards everything, so the engine only counts.
struct CountSink {
    void put(const char*, size_t) {}
    void put(char) {}
    void fill(char, int64_t) {}
    void end() {}
};

// Printed for a null %s, whatever the precision.
constexpr char kNull[] = "***NULL POINTER***";
constexpr char kLower[] = "0123456789abcdef";
constexpr char kUpper[] = "0123456789ABCDEF";

inline bool digit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits at q, saturated at INT_MAX; q moves past them.
inline int number(const char*& q) {
    // "99999999999" stops at INT_MAX, and q still moves past every digit.
    int64_t v = 0;
    while (digit(*q)) {
        v = v * 10 + (*q++ - '0');
        if (v > INT_MAX) v = INT_MAX;
    }
    return int(v);
}

// Walks the format once and adds to the 64-bit count every character it hands to out. ap advances
// as each conversion reads its argument.
template <class Sink>
int64_t engine(Sink& out, const char* p, va_list* ap) {
    int64_t n = 0;
    for (;;) {
        // the literal run up to the next '%' or the end
        const char* q = strchrnul(p, '%');
        if (q != p) {
            out.put(p, size_t(q - p));
            n += q - p;
        }
        if (!*q) break;
        const char* pct = q++;
        // "%%" gives a single '%'.
        if (*q == '%') {
            out.put('%');
            ++n;
            p = q + 1;
            continue;
        }

        bool blank = false, alt = false, plus = false, left = false, zero = false, dot = false;
        // Flags may come in any order and may repeat.
        for (;; ++q) {
            if (*q == ' ') blank = true;
            else if (*q == '#') alt = true;
            else if (*q == '+') plus = true;
            else if (*q == '-') left = true;
            else if (*q == '0') zero = true;
            else break;
        }
        int width = 0;
        // A negative '*' width means left-justify with the width's magnitude. INT_MIN is taken as
        // INT_MAX, since negating it overflows.
        if (*q == '*') {
            int w = va_arg(*ap, int);
            if (w < 0) {
                left = true;
                width = w == INT_MIN ? INT_MAX : -w;
            } else {
                width = w;
            }
            ++q;
        } else {
            width = number(q);
        }
        int prec = -1;
        if (*q == '.') {
            dot = true;
            ++q;
            if (*q == '*') {
                int pr = va_arg(*ap, int);
                prec = pr < 0 ? -1 : pr;
                ++q;
            } else {
                bool neg = false;
                // ".-3" means no precision, while ".-0" and ".+5" give 0 and 5.
                if (*q == '+' || *q == '-') neg = *q++ == '-';
                int v = number(q);
                prec = neg && v > 0 ? -1 : v;
            }
        }
        char len = 0;
        // Only 'h' has an effect: it cuts u, o, x and X to 16 bits and makes %n store a short. 'l'
        // and 'L' are read past and otherwise ignored.
        if (*q == 'h' || *q == 'l' || *q == 'L') len = *q++;
        const char conv = *q;
        // A '-' flag or any precision turns the '0' flag off, for every conversion.
        if (left || dot) zero = false;

        // the converted text: head (sign or prefix), zeros, body
        char digits[24];
        const char* head = "";
        size_t headL = 0;
        int64_t zeros = 0;
        const char* body = nullptr;
        size_t bodyL = 0;
        bool negative = false;
        uint64_t mag = 0;
        unsigned base = 10;
        const char* table = kLower;
        int minDigits = 1;
        bool isNumber = true;

        switch (conv) {
            case 'd':
            case 'i': {
                int v = va_arg(*ap, int);
                negative = v < 0;
                // Negating in 64 bits keeps INT_MIN right: -2147483648 gives a magnitude of
                // 2147483648.
                mag = negative ? uint64_t(-int64_t(v)) : uint64_t(v);
                head = negative ? "-" : plus ? "+" : blank ? " " : "";
                headL = *head ? 1 : 0;
                break;
            }
            case 'u':
            case 'o':
            case 'x':
            case 'X': {
                unsigned v = va_arg(*ap, unsigned);
                if (len == 'h') v = static_cast<unsigned short>(v);
                mag = v;
                base = conv == 'u' ? 10 : conv == 'o' ? 8 : 16;
                if (conv == 'X') table = kUpper;
                // The prefix is added for a value of 0 too, unless a precision of 0 empties the
                // field.
                if (alt && conv != 'u') {
                    head = conv == 'o' ? "0" : conv == 'x' ? "0x" : "0X";
                    headL = conv == 'o' ? 1 : 2;
                }
                break;
            }
            case 'p':
            case 'P':
                mag = uint64_t(reinterpret_cast<uintptr_t>(va_arg(*ap, void*)));
                base = 16;
                if (conv == 'P') table = kUpper;
                // Pointers get at least 8 digits and no prefix, so 0x1234 prints as 00001234.
                minDigits = 8;
                break;
            case 'c':
                digits[0] = char(va_arg(*ap, int));
                body = digits;
                bodyL = 1;
                isNumber = false;
                break;
            case 's': {
                const char* s = va_arg(*ap, const char*);
                if (!s) {
                    body = kNull;
                    bodyL = sizeof kNull - 1;
                } else {
                    body = s;
                    // With a precision, strnlen reads at most prec bytes, so the string needs no
                    // terminator within them.
                    bodyL = prec >= 0 ? strnlen(s, size_t(prec)) : strlen(s);
                }
                isNumber = false;
                break;
            }
            case 'n': {
                // Stores the count so far, capped at INT_MAX, and adds nothing to the output.
                const int stored = n > INT_MAX ? INT_MAX : int(n);
                if (len == 'h')
                    *va_arg(*ap, short*) = short(stored);
                else
                    *va_arg(*ap, int*) = stored;
                p = q + 1;
                continue;
            }
            default:
                // broken or unknown: the '%' alone, the rest as plain text
                out.put('%');
                ++n;
                // Scanning resumes right after the '%', so "%q" prints "%q", and any flags and
                // width after the '%' come out again as text.
                p = pct + 1;
                continue;
        }

        if (isNumber) {
            // The 24 bytes hold the 22 octal digits of a 64-bit value. Digits fill from the end,
            // and a value of 0 yields none, so minDigits supplies the single 0.
            char* end = digits + sizeof digits;
            char* d = end;
            for (uint64_t m = mag; m; m /= base) *--d = table[m % base];
            const int64_t count = end - d;
            // A precision of 0 with a value of 0 drops the sign or prefix too.
            if (prec == 0 && mag == 0) {
                headL = 0;  // nothing at all, the padding apart
            } else {
                const int64_t want = prec >= 0 ? prec : minDigits;
                if (count < want) zeros = want - count;
            }
            body = d;
            bodyL = size_t(count);
        }

        const int64_t textL = int64_t(headL) + zeros + int64_t(bodyL);
        // For "%08d" of -42: head is "-", body is "42", textL is 3 and pad is 5, giving
        // "-0000042".
        const int64_t pad = width > textL ? width - textL : 0;
        if (pad && left) {
            out.put(head, headL);
            out.fill('0', zeros);
            out.put(body, bodyL);
            out.fill(' ', pad);
        } else if (pad && zero) {
            // a sign or blank stays in front of the zeros; a "0x" does not
            const char first = headL ? head[0] : bodyL ? body[0] : 0;
            if ((negative || plus || blank) && (first == '-' || first == '+' || first == ' ')) {
                out.put(first);
                out.fill('0', pad);
                if (headL) {
                    out.put(head + 1, headL - 1);
                    out.fill('0', zeros);
                    out.put(body, bodyL);
                } else {
                    out.put(body + 1, bodyL - 1);
                }
            } else {
                out.fill('0', pad);
                out.put(head, headL);
                out.fill('0', zeros);
                out.put(body, bodyL);
            }
        } else {
            out.fill(' ', pad);
            out.put(head, headL);
            out.fill('0', zeros);
            out.put(body, bodyL);
        }
        // n includes the padding, so it matches what out received.
        n += textL + pad;
        p = q + 1;
    }
    out.end();
    return n;
}

// Returns -1 when the count is above INT_MAX; the writer has still written the whole text.
inline int result(int64_t n) { return n > INT_MAX ? -1 : int(n); }

}  // namespace

extern "C" {

// The list is copied so the caller's args is not advanced. The first argument is ignored.
int vximcvsprintf(void*, char* ds, const char* cs, va_list args) {
    WriteSink w{ds};
    va_list ap;
    va_copy(ap, args);
    int64_t n = engine(w, cs, &ap);
    va_end(ap);
    return result(n);
}

int vximcsprintf(void* bogus, char* ds, const char* cs, ...) {
    va_list ap;
    va_start(ap, cs);
    int n = vximcvsprintf(bogus, ds, cs, ap);
    va_end(ap);
    return n;
}

// Returns the same count vximcvsprintf would, without writing anything, so a buffer of that size
// plus 1 holds the output.
int cvsprintf(const char* cs, va_list args) {
    CountSink c;
    va_list ap;
    va_copy(ap, args);
    int64_t n = engine(c, cs, &ap);
    va_end(ap);
    return result(n);
}

int csprintf(const char* cs, ...) {
    va_list ap;
    va_start(ap, cs);
    int n = cvsprintf(cs, ap);
    va_end(ap);
    return n;
}

}  // extern "C"
