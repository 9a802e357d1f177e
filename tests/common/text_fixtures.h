// Fixtures of the UTF-8 and transcoding tests: exactly-sized heap copies
// (so ASan reports any read or write past the given length), a kernel
// locale whose U-suffixed operations record their arguments, a fake
// Unicode-services object, and a small case map for the fake NLS hooks.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include "fake_kernel.h"
#include "vx/vx.h"

namespace vxtest {

using Bytes = std::vector<uint8_t>;

// Stops at the first NUL and leaves out the terminator. Bytes that include a zero need the
// initializer-list overload.
inline Bytes B(const char* s) { return Bytes(s, s + std::strlen(s)); }
// Each int keeps only its low 8 bits. B({0xC3, 0xA9}) gives the two bytes of é.
inline Bytes B(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(uint8_t(x));
    return b;
}
// `a` is taken by value, so the caller's vector is not changed. The result is a followed by b.
inline Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Hex dump for failure messages: "c3 a9 41".
inline std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    char t[4];
    for (size_t i = 0; i < n; ++i) {
        // The first byte has no leading space. t[4] holds exactly " xx" plus the terminator.
        std::snprintf(t, sizeof t, i ? " %02x" : "%02x", p[i]);
        s += t;
    }
    return s;
}
inline std::string hex(const Bytes& b) { return hex(b.data(), b.size()); }

// A heap block of exactly the bytes given (no spare byte, no terminator).
class Exact {
public:
    // new[0] is valid for empty input, and the memcpy is skipped in that case because an empty
    // vector's data() may be null.
    explicit Exact(const Bytes& b) : n_(b.size()), p_(new uint8_t[b.size()]) {
        if (n_) std::memcpy(p_, b.data(), n_);
    }
    // Bytes the code under test never writes keep the fill value, 0xAA unless another is given, so
    // a test can spot them.
    explicit Exact(size_t n, uint8_t fill = 0xAA) : n_(n), p_(new uint8_t[n]) { std::memset(p_, fill, n); }
    ~Exact() { delete[] p_; }
    Exact(const Exact&) = delete;
    Exact& operator=(const Exact&) = delete;
    uint8_t* data() { return p_; }
    size_t size() const { return n_; }
    // Copies the first n bytes, so n must not exceed size().
    Bytes bytes(size_t n) const { return Bytes(p_, p_ + n); }
    Bytes bytes() const { return bytes(n_); }

private:
    size_t n_;
    uint8_t* p_;
};

// Standard UTF-8 of a code point (up to U+10FFFF, surrogates included).
inline Bytes u8(char32_t c) {
    // Examples: U+00E9 gives C3 A9, and U+1F600 gives F0 9F 98 80 (0x1F600 >> 12 & 0x3F is 0x1F,
    // so the second byte is 9F).
    if (c < 0x80) return {uint8_t(c)};
    if (c < 0x800) return {uint8_t(0xC0 | (c >> 6)), uint8_t(0x80 | (c & 0x3F))};
    if (c < 0x10000)
        return {uint8_t(0xE0 | (c >> 12)), uint8_t(0x80 | ((c >> 6) & 0x3F)), uint8_t(0x80 | (c & 0x3F))};
    return {uint8_t(0xF0 | (c >> 18)), uint8_t(0x80 | ((c >> 12) & 0x3F)), uint8_t(0x80 | ((c >> 6) & 0x3F)),
            uint8_t(0x80 | (c & 0x3F))};
}
// Concatenates the encodings in string order.
inline Bytes u8(const std::u32string& s) {
    Bytes b;
    for (char32_t c : s) b = cat(b, u8(c));
    return b;
}

// Case pairs for the fake NLS extension's one-character hooks: ASCII, a few
// Latin letters, and the characters whose mappings change their length or
// fold across scripts.
struct CaseMap {
    // `up` maps a lowercase character to its uppercase form, and `low` maps the other way. Entries
    // added one-way make the two maps differ from mere inverses.
    std::map<VXChar, VXChar> up, low;
    CaseMap() {
        // c - 32 turns 'a'..'z' into 'A'..'Z'.
        for (VXChar c = 'a'; c <= 'z'; ++c) pair(c - 32, c);
        pair(0xC9, 0xE9);      // É é
        pair(0x130, 0x69);     // İ -> i (lower only)
        // This goes into `up` only, so toLower('I') stays 'i'.
        up[0x131] = 'I';       // ı -> I
        // This goes into `low` only, so toUpper('k') still gives 'K'.
        low[0x212A] = 'k';     // Kelvin sign -> k
        pair(0x2C6F, 0x250);   // Ɐ ɐ (3 bytes / 2 bytes)
        // Both Deseret letters take four bytes in UTF-8.
        pair(0x10400, 0x10428);// Deseret
        pair(0x1E9E, 0xDF);    // ẞ ß
    }
    // A later pair overwrites earlier entries for the same keys in both maps.
    void pair(VXChar u, VXChar l) {
        up[l] = u;
        low[u] = l;
    }
    // A character with no entry comes back unchanged. toLower works the same way on `low`.
    VXChar toUpper(VXChar c) const {
        auto it = up.find(c);
        return it == up.end() ? c : it->second;
    }
    VXChar toLower(VXChar c) const {
        auto it = low.find(c);
        return it == low.end() ? c : it->second;
    }
};

// A fake kernel, with or without the NLS extension, whose case hooks map
// through CaseMap.
struct NlsKernel {
    // Both hooks capture `this` and read `map` only when called, so they stay tied to this
    // object's map, which is fully built by the time the constructor body runs.
    explicit NlsKernel(bool nls) : k(nls) {
        k.lower = [this](VXChar c) { return map.toLower(c); };
        k.upper = [this](VXChar c) { return map.toUpper(c); };
    }
    FakeKernel k;
    CaseMap map;
};

// A kernel locale whose UTF-8 operations record each call as a text of the
// operation's name and its arguments, and answer `status` after storing
// `produced` in the length out-parameter.
class RecordingU8Locale {
public:
    // Every hook is a captureless lambda, so it converts to a plain function pointer. It reaches
    // this object only through the locale handle, via owner.
    RecordingU8Locale() {
        self_.owner = this;
        VXNLS_LOCALE_S& l = self_.loc;
        l.hdr = {VX_EYECATCHER, "recording utf-8 locale", &destroy_};
        l.locid = 0x041f;
        l.intfastFormatU = [](VXLocaleh l, int_fast64_t v, int32_t w, int32_t p, VXFlags o, UTF8Str b,
                              UTF8ByteLength bL, UTF8ByteLength* c) {
            // Each format hook renders its value as text and passes it to fmt together with width,
            // precision, flags, buffer, capacity and the length pointer.
            return fmt(l, "intfastFormatU", std::to_string(v), w, p, o, b, bL, c);
        };
        l.intmaxFormatU = [](VXLocaleh l, intmax_t v, int32_t w, int32_t p, VXFlags o, UTF8Str b,
                             UTF8ByteLength bL, UTF8ByteLength* c) {
            return fmt(l, "intmaxFormatU", std::to_string(v), w, p, o, b, bL, c);
        };
        l.uintfastFormatU = [](VXLocaleh l, uint_fast64_t v, int32_t w, int32_t p, VXFlags o, UTF8Str b,
                               UTF8ByteLength bL, UTF8ByteLength* c) {
            return fmt(l, "uintfastFormatU", std::to_string(v), w, p, o, b, bL, c);
        };
        l.uintmaxFormatU = [](VXLocaleh l, uintmax_t v, int32_t w, int32_t p, VXFlags o, UTF8Str b,
                              UTF8ByteLength bL, UTF8ByteLength* c) {
            return fmt(l, "uintmaxFormatU", std::to_string(v), w, p, o, b, bL, c);
        };
        l.longFormatU = [](VXLocaleh l, int64_t v, int32_t w, int32_t p, VXFlags o, UTF8Str b,
                           UTF8ByteLength bL, UTF8ByteLength* c) {
            return fmt(l, "longFormatU", std::to_string(v), w, p, o, b, bL, c);
        };
        l.ulongFormatU = [](VXLocaleh l, uint64_t v, int32_t w, int32_t p, VXFlags o, UTF8Str b,
                            UTF8ByteLength bL, UTF8ByteLength* c) {
            return fmt(l, "ulongFormatU", std::to_string(v), w, p, o, b, bL, c);
        };
        l.intFormatU = [](VXLocaleh l, int32_t v, int32_t w, int32_t p, VXFlags o, UTF8Str b, UTF8ByteLength bL,
                          UTF8ByteLength* c) { return fmt(l, "intFormatU", std::to_string(v), w, p, o, b, bL, c); };
        l.uintFormatU = [](VXLocaleh l, uint32_t v, int32_t w, int32_t p, VXFlags o, UTF8Str b,
                           UTF8ByteLength bL, UTF8ByteLength* c) {
            return fmt(l, "uintFormatU", std::to_string(v), w, p, o, b, bL, c);
        };
        l.doubleFormatUWithExOpts = [](VXLocaleh l, double v, int32_t w, int32_t p, VXFlags o, UTF8Str b,
                                       UTF8ByteLength bL, UTF8ByteLength* c, const void* ex) {
            // The extra options are recorded by address only.
            return fmt(l, "doubleFormatUWithExOpts", num(v) + " ex=" + ptr(ex), w, p, o, b, bL, c);
        };
        // The parse hooks record the addresses of their output parameters and never write a parsed
        // value.
        l.bufToIntfastU = [](VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags o, int_fast64_t* v,
                             UTF8ByteLength* u) { return parse(l, "bufToIntfastU", s, sL, o, v, u); };
        l.bufToIntmaxU = [](VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags o, intmax_t* v,
                            UTF8ByteLength* u) { return parse(l, "bufToIntmaxU", s, sL, o, v, u); };
        l.bufToUintfastU = [](VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags o, uint_fast64_t* v,
                              UTF8ByteLength* u) { return parse(l, "bufToUintfastU", s, sL, o, v, u); };
        l.bufToUintmaxU = [](VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags o, uintmax_t* v,
                             UTF8ByteLength* u) { return parse(l, "bufToUintmaxU", s, sL, o, v, u); };
        l.bufToLongU = [](VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags o, int64_t* v,
                          UTF8ByteLength* u) { return parse(l, "bufToLongU", s, sL, o, v, u); };
        l.bufToULongU = [](VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags o, uint64_t* v,
                           UTF8ByteLength* u) { return parse(l, "bufToULongU", s, sL, o, v, u); };
        l.bufToIntU = [](VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags o, int32_t* v,
                         UTF8ByteLength* u) { return parse(l, "bufToIntU", s, sL, o, v, u); };
        l.bufToUIntU = [](VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags o, uint32_t* v,
                          UTF8ByteLength* u) { return parse(l, "bufToUIntU", s, sL, o, v, u); };
        // This hook takes its flags after the length pointer; they are passed to parse in the
        // usual order.
        l.bufToDoubleU = [](VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, double* v, UTF8ByteLength* u,
                            VXFlags o) { return parse(l, "bufToDoubleU", s, sL, o, v, u); };
        // The date, datetime and time hooks take no width or precision, so -1 is recorded for
        // both.
        l.dateFormatU = [](VXLocaleh l, uint32_t m, uint32_t d, uint32_t y, VXFlags o, UTF8Str b,
                           UTF8ByteLength bL, UTF8ByteLength* c) {
            return fmt(l, "dateFormatU", std::to_string(m) + "/" + std::to_string(d) + "/" + std::to_string(y),
                       -1, -1, o, b, bL, c);
        };
        l.datetimeFormatU = [](VXLocaleh l, double v, VXFlags o, UTF8Str b, UTF8ByteLength bL,
                               UTF8ByteLength* c) { return fmt(l, "datetimeFormatU", num(v), -1, -1, o, b, bL, c); };
        l.timeFormatU = [](VXLocaleh l, double v, VXFlags o, UTF8Str b, UTF8ByteLength bL, UTF8ByteLength* c) {
            return fmt(l, "timeFormatU", num(v), -1, -1, o, b, bL, c);
        };
        l.bufToDatetimeU = [](VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags o, double* v,
                              UTF8ByteLength* u) { return parse(l, "bufToDatetimeU", s, sL, o, v, u); };
        l.bufToDateU = [](VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags o, uint32_t* m, uint32_t* d,
                          uint32_t* y, UTF8ByteLength* u) {
            // The month pointer takes the value slot, and the day and year pointers are appended
            // as extra text.
            return parse(l, "bufToDateU", s, sL, o, m, u, " d=" + ptr(d) + " y=" + ptr(y));
        };
        l.bufToTimeU = [](VXLocaleh l, UTF8ConstStr s, UTF8ByteLength sL, VXFlags o, double* v,
                          UTF8ByteLength* u) { return parse(l, "bufToTimeU", s, sL, o, v, u); };
    }
    RecordingU8Locale(const RecordingU8Locale&) = delete;
    RecordingU8Locale& operator=(const RecordingU8Locale&) = delete;

    VXLocaleh locale() { return &self_.loc; }
    // One text is added per operation call, in call order. Build the expected texts with fmtCall
    // and parseCall.
    std::vector<std::string> calls;
    // Every operation returns `status`. It also writes `produced` into its length out-parameter
    // when that pointer is not null.
    VXStatus status = 0;
    UTF8ByteLength produced = 7;

    // The "%p" text depends on the platform, but the recorded and expected texts both come from
    // this function, so they match.
    static std::string ptr(const void* p) {
        char t[32];
        std::snprintf(t, sizeof t, "%p", p);
        return t;
    }
    static std::string num(double v) {
        char t[40];
        // %.17g prints enough digits to tell any two doubles apart.
        std::snprintf(t, sizeof t, "%.17g", v);
        return t;
    }
    // The texts the operations record, for building expected calls.
    static std::string fmtCall(const std::string& op, const std::string& v, int32_t w, int32_t p, VXFlags o,
                               const void* b, UTF8ByteLength bL, const void* c) {
        char t[160];
        // The # flag prints a zero flag value as "0", not "0x0". For example,
        // fmtCall("intFormatU", "5", 3, -1, 0, b, 10, c) gives "intFormatU v=5 w=3 p=-1 o=0 buf=…
        // bufL=10 cvt=…".
        std::snprintf(t, sizeof t, " w=%d p=%d o=%#x buf=%s bufL=%llu cvt=%s", w, p, o, ptr(b).c_str(),
                      (unsigned long long)bL, ptr(c).c_str());
        return op + " v=" + v + t;
    }
    static std::string parseCall(const std::string& op, const void* s, UTF8ByteLength sL, VXFlags o,
                                 const void* v, const void* u, const std::string& more = "") {
        char t[160];
        std::snprintf(t, sizeof t, " s=%s sL=%llu o=%#x v=%s used=%s", ptr(s).c_str(), (unsigned long long)sL, o,
                      ptr(v).c_str(), ptr(u).c_str());
        return op + t + more;
    }

private:
    struct Self {
        VXNLS_LOCALE_S loc;
        RecordingU8Locale* owner;
    };
    // loc must stay the first member of Self, because the locale handle points at it.
    static RecordingU8Locale* of(VXLocaleh l) { return reinterpret_cast<Self*>(l)->owner; }
    static VXStatus destroy_(void*) { return 0; }
    static VXStatus fmt(VXLocaleh l, const char* op, const std::string& v, int32_t w, int32_t p, VXFlags o,
                        UTF8Str b, UTF8ByteLength bL, UTF8ByteLength* c) {
        RecordingU8Locale* r = of(l);
        r->calls.push_back(fmtCall(op, v, w, p, o, b, bL, c));
        // A null length pointer is still recorded, and nothing is written to it.
        if (c) *c = r->produced;
        return r->status;
    }
    template <class V>
    static VXStatus parse(VXLocaleh l, const char* op, UTF8ConstStr s, UTF8ByteLength sL, VXFlags o, V* v,
                          UTF8ByteLength* u, const std::string& more = "") {
        RecordingU8Locale* r = of(l);
        r->calls.push_back(parseCall(op, s, sL, o, v, u, more));
        if (u) *u = r->produced;
        return r->status;
    }
    // Value-initialized, so every locale entry not set in the constructor is null.
    Self self_{};
};

// A Unicode-services object whose operations record their arguments and
// answer set values; counts its releases.
class FakeCollate {
public:
    // obj.ivtbl points at this object's vtbl_, so object() is valid only while this FakeCollate
    // lives. Only normalize and compare are filled in.
    FakeCollate() {
        self_.obj.hdr = {VX_EYECATCHER, "fake collate", &destroy_};
        self_.obj.ivtbl = &vtbl_;
        self_.owner = this;
        vtbl_.normalize = &normalize_;
        vtbl_.compare = &compare_;
    }
    FakeCollate(const FakeCollate&) = delete;
    FakeCollate& operator=(const FakeCollate&) = delete;
    VXNLS_COLLATE_S* object() { return &self_.obj; }

    // `destroyed` counts calls of the header's destroy hook; nothing is freed by it.
    int destroyed = 0, normalizeCalls = 0, compareCalls = 0;
    VXStatus status = 0;
    int32_t result = 0;
    // last arguments
    const uint8_t *in = nullptr, *s1 = nullptr, *s2 = nullptr;
    UTF8ByteLength inL = 0, s1L = 0, s2L = 0, outL = 0;
    VXNLSUNormMode mode = VXNLS_UNORM_NONE;
    int32_t opts = 0;
    uint8_t* out = nullptr;
    UTF8ByteLength* cvtL = nullptr;

private:
    struct Self {
        VXNLS_COLLATE_S obj;
        FakeCollate* owner;
    };
    static FakeCollate* of(void* o) { return reinterpret_cast<Self*>(o)->owner; }
    static VXStatus destroy_(void* o) {
        of(o)->destroyed++;
        return 0;
    }
    static VXStatus normalize_(VXNLS_COLLATE_S* o, UTF8ConstStr in, UTF8ByteLength inL, VXNLSUNormMode mode,
                               int32_t opts, UTF8Str out, UTF8ByteLength outL, UTF8ByteLength* cvtL) {
        FakeCollate* f = of(o);
        f->normalizeCalls++;
        // The output buffer is not touched; only its address, capacity and length pointer are
        // kept.
        f->in = in, f->inL = inL, f->mode = mode, f->opts = opts, f->out = out, f->outL = outL, f->cvtL = cvtL;
        return f->status;
    }
    static VXStatus compare_(VXNLS_COLLATE_S* o, UTF8ConstStr s1, UTF8ByteLength s1L, UTF8ConstStr s2,
                             UTF8ByteLength s2L, int32_t opts, int32_t* result) {
        FakeCollate* f = of(o);
        f->compareCalls++;
        f->s1 = s1, f->s1L = s1L, f->s2 = s2, f->s2L = s2L, f->opts = opts;
        *result = f->result;
        return f->status;
    }
    Self self_{};
    // Value-initialized, so all function-table entries other than normalize and compare stay null.
    ICURawFuncVtbl vtbl_{};
};

}  // namespace vxtest
