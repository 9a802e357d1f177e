// The GPU compiler's formatting engine on arbitrary format text, against
// a reference written here from the engine's rules and, where those rules
// are C's, against snprintf:
//  - the text written is the reference's, character for character, and
//    "%n" stores the reference's count (in an int, or a short with "h");
//  - the counting forms answer exactly what the writing forms write, the
//    writing forms end with a zero byte and write nothing after it;
//  - each field of d, i, u, o, x, c and s that C formats the same way
//    (no "#", no "l" or "L", no "h" on a signed conversion, no zero
//    padding of a text or character, no null text, no zero character, no
//    sign before a precision-0 zero) is what snprintf makes of it, an
//    "h" on c or s (which C leaves undefined) left out of C's format.
// The reference reads each conversion in the rules' fixed order (flags,
// width, precision, one length character, conversion) and so knows which
// argument every conversion takes: the harness passes each its kind (an
// int, a text, a place to store, a pointer value; every one a 64-bit slot,
// with garbage above the 32 bits an int conversion reads).
//
// Input: the format up to its first zero byte (without numbers over three
// digits, so that outputs stay small), then the argument bytes: 8 for each
// argument in turn (an int's value, a pointer's value, a "*" value as
// value % 301, a text's length % 12 with the text after it, 31 in its low
// five bits for a null text).
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_reach.h"
#include "imc_internal.h"

namespace {

constexpr int kArgs = 24;
constexpr char kNullText[] = "***NULL POINTER***";

enum Kind { kStar, kInt, kUnsigned, kChar, kText, kPointer, kStore, kShortStore };

struct Slot {
    Kind kind;
    uint64_t raw = 0;  // the 8 argument bytes
    std::string text;  // kText
    bool null = false;
};

struct Field {
    std::string cfmt;  // the conversion as C would read it; empty: not compared with C
    std::string text;  // the reference's
    uint32_t word = 0; // the argument of an int or character conversion
    std::string arg;   // the argument of a text conversion
    char conv = 0;
};

bool digit(char c) { return c >= '0' && c <= '9'; }

int number(const std::string& f, size_t* k) {
    int v = 0;
    while (*k < f.size() && digit(f[*k])) v = v * 10 + (f[(*k)++] - '0');
    return v;
}

// The reference: walks the format by the rules. With slots null it only
// lists the kinds of the arguments; otherwise it produces the text, the
// C-comparable fields and the stores.
class Reference {
public:
    std::vector<Kind> kinds;
    std::string out;
    std::vector<Field> fields;
    std::vector<std::pair<size_t, int64_t>> stores;  // slot, value stored

    void run(const std::string& f, const std::vector<Slot>* slots) {
        slots_ = slots;
        next_ = 0;
        for (size_t i = 0; i < f.size();) {
            if (f[i] != '%') {
                out += f[i++];
                continue;
            }
            if (i + 1 < f.size() && f[i + 1] == '%') {
                out += '%';
                i += 2;
                continue;
            }
            const size_t used = conv_length(f, i);
            if (used == 0) {
                out += '%';  // broken or unknown: the '%' alone, the rest as text
                ++i;
            } else {
                i += used;
            }
        }
    }

private:
    const std::vector<Slot>* slots_ = nullptr;
    size_t next_ = 0;

    const Slot* take(Kind k) {
        const size_t at = next_++;
        if (!slots_) {
            kinds.push_back(k);
            return nullptr;
        }
        return at < slots_->size() ? &(*slots_)[at] : nullptr;
    }
    int star() {
        const Slot* s = take(kStar);
        return s ? int(int32_t(s->raw)) : 0;
    }

    // The conversion at f[i] == '%': its length, or 0 when it is broken
    // or unknown (its '*' arguments stay taken).
    size_t conv_length(const std::string& f, size_t i) {
        size_t k = i + 1;
        bool blank = false, alt = false, plus = false, left = false, zero = false, dot = false;
        for (; k < f.size() && strchr(" #+-0", f[k]); ++k) {
            blank |= f[k] == ' ';
            alt |= f[k] == '#';
            plus |= f[k] == '+';
            left |= f[k] == '-';
            zero |= f[k] == '0';
        }
        int width = 0;
        if (k < f.size() && f[k] == '*') {
            ++k;
            width = star();
            if (width < 0) {  // left-justified, the absolute value as width
                left = true;
                width = -width;
            }
        } else {
            width = number(f, &k);
        }
        int prec = -1;  // none
        bool written = true;  // the precision is C's ("." and digits)
        if (k < f.size() && f[k] == '.') {
            dot = true;
            ++k;
            if (k < f.size() && f[k] == '*') {
                ++k;
                prec = star();
                if (prec < 0) prec = -1;
            } else {
                bool neg = false;
                if (k < f.size() && (f[k] == '+' || f[k] == '-')) {
                    written = false;
                    neg = f[k++] == '-';
                }
                const int v = number(f, &k);
                prec = neg && v > 0 ? -1 : v;
            }
        }
        char len = 0;
        if (k < f.size() && (f[k] == 'h' || f[k] == 'l' || f[k] == 'L')) len = f[k++];
        const char conv = k < f.size() ? f[k] : 0;
        if (left || dot) zero = false;
        if (!conv || !strchr("diuoxXpPcsn", conv)) return 0;
        const size_t used = k + 1 - i;

        std::string head, body;
        bool negative = false, nullText = false;
        uint64_t mag = 0;
        Field fld;
        if (conv == 'n') {
            const Slot* s = take(len == 'h' ? kShortStore : kStore);
            if (s) stores.push_back({next_ - 1, int64_t(out.size())});
            return used;
        }
        if (conv == 'c') {
            const Slot* s = take(kChar);
            body.assign(1, s ? char(s->raw) : 0);
            fld.word = s ? uint32_t(s->raw) : 0;
        } else if (conv == 's') {
            const Slot* s = take(kText);
            if (s && s->null) {
                body = kNullText;  // never cut
                nullText = true;
            } else if (s) {
                body = prec >= 0 && size_t(prec) < s->text.size() ? s->text.substr(0, size_t(prec)) : s->text;
                fld.arg = s->text;
            }
        } else {
            const Slot* s = take(conv == 'd' || conv == 'i' ? kInt : strchr("pP", conv) ? kPointer : kUnsigned);
            fld.word = s ? uint32_t(s->raw) : 0;
            if (s && (conv == 'd' || conv == 'i')) {
                const int32_t v = int32_t(s->raw);
                negative = v < 0;
                mag = negative ? uint64_t(-int64_t(v)) : uint64_t(v);
                head = negative ? "-" : plus ? "+" : blank ? " " : "";
            } else if (s && strchr("uoxX", conv)) {
                mag = uint32_t(s->raw);
                if (len == 'h') mag = uint16_t(mag);
                if (alt && conv != 'u') head = conv == 'o' ? "0" : conv == 'x' ? "0x" : "0X";
            } else if (s) {
                mag = s->raw;
            }
            const unsigned base = strchr("xXpP", conv) ? 16 : conv == 'o' ? 8 : 10;
            const char* table = strchr("XP", conv) ? "0123456789ABCDEF" : "0123456789abcdef";
            std::string digits;
            for (uint64_t m = mag; m; m /= base) digits.insert(digits.begin(), table[m % base]);
            if (prec == 0 && mag == 0) {
                head.clear();  // nothing at all, the padding apart
            } else {
                const size_t want = prec >= 0 ? size_t(prec) : strchr("pP", conv) ? 8 : 1;
                if (digits.size() < want) digits.insert(0, want - digits.size(), '0');
            }
            body = digits;
        }

        std::string text = head + body;
        if (text.size() < size_t(width)) {
            const size_t pad = size_t(width) - text.size();
            if (left) {
                text += std::string(pad, ' ');
            } else if (zero) {
                // a sign or blank in front stays in front of the zeros
                if ((negative || plus || blank) && (text[0] == '-' || text[0] == '+' || text[0] == ' '))
                    text = text.substr(0, 1) + std::string(pad, '0') + text.substr(1);
                else
                    text = std::string(pad, '0') + text;
            } else {
                text = std::string(pad, ' ') + text;
            }
        }
        out += text;

        // the same field in C's terms, where C agrees
        fld.text = text;
        fld.conv = conv;
        const bool cLike = strchr("diuoxcs", conv) && !alt && len != 'l' && len != 'L' &&
                           !(len == 'h' && (conv == 'd' || conv == 'i')) && written &&
                           !(conv == 's' && (nullText || zero)) &&
                           !(conv == 'c' && (zero || uint8_t(fld.word) == 0 || dot)) &&
                           !((conv == 'd' || conv == 'i') && prec == 0 && mag == 0);
        if (cLike) {
            fld.cfmt = "%";
            if (left) fld.cfmt += '-';
            if (plus) fld.cfmt += '+';
            if (blank) fld.cfmt += ' ';
            if (zero) fld.cfmt += '0';
            if (width) fld.cfmt += std::to_string(width);
            if (prec >= 0) fld.cfmt += "." + std::to_string(prec);
            // C leaves "h" on c and s undefined; the engine ignores it there
            if (len == 'h' && conv != 'c' && conv != 's') fld.cfmt += 'h';
            fld.cfmt += conv;
        }
        if (slots_) fields.push_back(fld);
        return used;
    }
};

int countV(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = cvsprintf(fmt, ap);
    va_end(ap);
    return n;
}

int writeV(char* d, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vximcvsprintf(nullptr, d, fmt, ap);
    va_end(ap);
    return n;
}

bool usable(const std::string& f) {
    int digits = 0;
    for (char c : f) {
        digits = digit(c) ? digits + 1 : 0;
        if (digits > 3) return false;
    }
    return true;
}

// The 24 argument words and the memory they point to.
struct Arguments {
    uint64_t w[kArgs] = {};
    std::vector<std::vector<char>> texts;
    uint64_t stores[kArgs];

    void reset_stores() {
        for (uint64_t& s : stores) s = 0x5A5A5A5A5A5A5A5Aull;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t fl = strnlen(reinterpret_cast<const char*>(data), size);
    const std::string fmt(reinterpret_cast<const char*>(data), fl);
    if (!usable(fmt)) return 0;
    const uint8_t* rest = data + fl + (fl < size ? 1 : 0);
    const size_t restL = size - size_t(rest - data);

    Reference kinds;
    kinds.run(fmt, nullptr);
    if (kinds.kinds.size() > size_t(kArgs)) return 0;
    std::vector<Slot> slots;
    Arguments args;
    args.texts.resize(kArgs);
    for (size_t i = 0; i < kinds.kinds.size(); ++i) {
        Slot s;
        s.kind = kinds.kinds[i];
        uint8_t b[8] = {};
        for (size_t k = 0; k < 8 && 8 * i + k < restL; ++k) b[k] = rest[8 * i + k];
        memcpy(&s.raw, b, 8);
        switch (s.kind) {
            case kText: {
                s.null = (b[0] & 31) == 31;
                for (size_t k = 0; k < size_t(b[0] % 12) && 8 * i + 1 + k < restL; ++k)
                    s.text += char(rest[8 * i + 1 + k] ? rest[8 * i + 1 + k] : '0');
                std::vector<char>& t = args.texts[i];
                t.assign(s.text.begin(), s.text.end());
                t.push_back(0);  // exactly sized: a read past the end shows
                args.w[i] = s.null ? 0 : uint64_t(uintptr_t(t.data()));
                break;
            }
            case kStore:
            case kShortStore:
                args.w[i] = uint64_t(uintptr_t(&args.stores[i]));
                break;
            case kPointer:
                args.w[i] = s.raw;
                break;
            case kStar:
                // small widths and precisions, so that outputs stay small
                s.raw = uint64_t(uint32_t(int32_t(s.raw) % 301));
                args.w[i] = s.raw | 0xA5A5A5A500000000ull;
                break;
            default:
                // an int's 32 bits under garbage the engine must not read
                args.w[i] = (s.raw & 0xFFFFFFFFu) | 0xA5A5A5A500000000ull;
                break;
        }
        slots.push_back(s);
    }
    Reference ref;
    ref.run(fmt, &slots);

#define A8(i) args.w[i], args.w[i + 1], args.w[i + 2], args.w[i + 3], args.w[i + 4], args.w[i + 5], args.w[i + 6], args.w[i + 7]
#define ARGS A8(0), A8(8), A8(16)
    // what the reference stored, in each store of the slots it took, and
    // nothing anywhere else
    auto stored = [&]() {
        uint64_t untouched[kArgs];
        for (uint64_t& u : untouched) u = 0x5A5A5A5A5A5A5A5Aull;
        for (const auto& st : ref.stores) untouched[st.first] = args.stores[st.first];
        FUZZ_CHECK(memcmp(untouched, args.stores, sizeof untouched) == 0);
        for (const auto& st : ref.stores) {
            const bool isShort = slots[st.first].kind == kShortStore;
            uint64_t want = 0x5A5A5A5A5A5A5A5Aull;
            if (isShort) {
                const int16_t v = int16_t(st.second);
                memcpy(&want, &v, 2);
            } else {
                const int32_t v = int32_t(st.second);
                memcpy(&want, &v, 4);
            }
            FUZZ_CHECK(args.stores[st.first] == want);
        }
    };
    args.reset_stores();
    const int counted = csprintf(fmt.c_str(), ARGS);
    stored();
    args.reset_stores();
    const int countedV = countV(fmt.c_str(), ARGS);
    stored();
    FUZZ_CHECK(counted >= 0 && counted == countedV);
    FUZZ_CHECK(size_t(counted) == ref.out.size());

    std::vector<char> out(size_t(counted) + 1 + 64, '\x7e');
    args.reset_stores();
    FUZZ_CHECK(vximcsprintf(nullptr, out.data(), fmt.c_str(), ARGS) == counted);
    stored();
    FUZZ_CHECK(out[size_t(counted)] == '\0');
    for (size_t i = size_t(counted) + 1; i < out.size(); ++i) FUZZ_CHECK(out[i] == '\x7e');
    FUZZ_CHECK(memcmp(out.data(), ref.out.data(), ref.out.size()) == 0);

    std::vector<char> outV(out.size(), '\x7e');
    args.reset_stores();
    FUZZ_CHECK(writeV(outV.data(), fmt.c_str(), ARGS) == counted);
    stored();
    FUZZ_CHECK(outV == out);
#undef ARGS
#undef A8

    // the fields C formats alike
    for (const Field& f : ref.fields) {
        if (f.cfmt.empty()) continue;
        char c[2048];
        const int n = f.conv == 's' ? snprintf(c, sizeof c, f.cfmt.c_str(), f.arg.c_str())
                                    : snprintf(c, sizeof c, f.cfmt.c_str(), f.word);
        FUZZ_CHECK(n >= 0 && size_t(n) < sizeof c && std::string(c, size_t(n)) == f.text);
    }
    if (!ref.fields.empty()) FUZZ_REACHED();  // a conversion's text compared
    return 0;
}
