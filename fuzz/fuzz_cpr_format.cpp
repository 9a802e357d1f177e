// The specification scanner and the formatting engine on fuzzed formats,
// with the stand-in kernel behind the kernel-text and floating conversions.
// The harness walks the format as the engine does and feeds the one
// conversion that takes arguments an argument of its kind (formats with
// more than one, or with "%n", are skipped). It checks: nothing is written
// past the buffer; the length reported does not depend on the buffer; a
// run into a buffer of exactly that length fits and gives the full text;
// a shorter buffer holds a prefix of it and nothing else.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_boot.h"
#include "vxcpr/vxcpr.h"

namespace {

constexpr size_t kGuard = 16;
constexpr unsigned char kFill = 0xEE;
constexpr size_t kMaxTotal = 1 << 20;

enum Kind { kNone, kInt, kLong, kLongLong, kIntmax, kSize, kPtrdiff, kDouble, kLongDouble, kText, kVxText, kVxChar, kPtr };

struct Call {
    int stars = 0;
    Kind kind = kNone;
    int consuming = 0;  // specifications that take arguments
    bool count = false; // "%n"
};

Kind kind_of(const fmt_val& m) {
    switch (m.convCh) {
        case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
            switch (m.size) {
                case SIZE_l: return kLong;
                case SIZE_ll: return kLongLong;
                case SIZE_j: return kIntmax;
                case SIZE_z: return kSize;
                case SIZE_t: return kPtrdiff;
                default: return kInt;
            }
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
            return m.size == SIZE_L ? kLongDouble : kDouble;
        case 'c': return m.size == SIZE_l ? kVxChar : kInt;
        case 's': return m.size == SIZE_l ? kVxText : kText;
        case 'p': case 'P': return kPtr;
        default: return kNone;
    }
}

// The arguments the format takes, walked as the engine walks it.
Call walk(const char* f) {
    Call c;
    const size_t n = strlen(f);
    size_t i = 0;
    while (i < n) {
        const char* pc = static_cast<const char*>(memchr(f + i, '%', n - i));
        if (!pc || size_t(pc - f) + 1 >= n) break;
        i = size_t(pc - f);
        if (f[i + 1] == '%') {
            i += 2;
            continue;
        }
        fmt_val m;
        if (pcnt_scan(f + i, n - i, &m) != 0) {
            ++i;
            continue;
        }
        const int stars = ((m.flags & FMT_FLAG_WIDTH_ARG) ? 1 : 0) + ((m.flags & FMT_FLAG_PREC_ARG) ? 1 : 0);
        if (m.convCh == 'n') c.count = true;
        const Kind k = kind_of(m);
        if (stars || k != kNone) {
            c.consuming++;
            c.stars = stars;
            c.kind = k;
        }
        i += k != kNone ? size_t(m.fLen) : 1;
    }
    return c;
}

struct Args {
    int s1, s2;
    int64_t v;
    double d;
    const char* text;
    const VXChar* vxtext;
};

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
        case kVxChar: o.st = with_stars(b, cap, L, f, c, a, VXChar(uint32_t(a.v) % 0x110000)); break;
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
    a.d = double(seed) / 1024.0;
    if ((data[8] & 7) == 0) a.d = 0.0 / 0.0;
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

    const Call c = walk(fmt.c_str());
    if (c.count || c.consuming > 1) return 0;

    Out first = run(fmt.c_str(), c, a, cap);
    FUZZ_CHECK(first.st == 0 || first.st == VXSTS_TEXT_TOO_LONG);
    FUZZ_CHECK((first.st == 0) == (first.len <= cap));
    if (first.len > kMaxTotal) return 0;
    Out full = run(fmt.c_str(), c, a, first.len);
    FUZZ_CHECK(full.st == 0);
    FUZZ_CHECK(full.len == first.len);
    // the shorter buffer: a prefix of the whole text, then untouched bytes
    const size_t shown = cap < first.len ? cap : first.len;
    size_t k = 0;
    while (k < shown && first.buf[k] == full.buf[k]) ++k;
    for (size_t i = k; i < cap; ++i) FUZZ_CHECK(first.buf[i] == kFill);
    if (first.st == 0) FUZZ_CHECK(k == first.len);
    // the scanner alone, on every "%" of the format
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%') continue;
        fmt_val m;
        int st = pcnt_scan(fmt.c_str() + i, fmt.size() - i, &m);
        FUZZ_CHECK(st == 0 || st == VXSTS_NOHANDLE);
        if (st == 0) FUZZ_CHECK(m.fLen >= 1 && size_t(m.fLen) <= fmt.size() - i);
    }
    return 0;
}
