// The text library against ICU and iconv doing the same work on the same
// input in the same run. Every row has the same input and output form on
// each side and reports the UTF-8 bytes it covers, so the rates compare
// directly; tools/bench-text.sh prints the ratios and their spread.
//
// Inputs: four kinds of text (mixed ASCII/Latin/CJK/emoji, pure ASCII,
// CJK-heavy, Latin prose), each as one 1 MiB text and as a set of 16- to
// 64-byte strings cut on character boundaries (one call per string on
// every side).
//
// Rows (the name of each benchmark is row/kind/size/side):
//   to_utf32          UTF-8 -> UTF-32LE. Ours accepts overlong forms and
//                     encoded surrogates by design, ICU and iconv reject
//                     them; validate_to_utf32 pairs the strict forms.
//   from_utf32        UTF-32LE -> UTF-8 (ICU: ucnv, iconv).
//   to_utf32_16       UTF-16LE -> UTF-32LE (ICU: u_strToUTF32).
//   from_utf32_16     UTF-32LE -> UTF-16LE (ICU: u_strFromUTF32).
//   validate          well-formedness: the caller's walk that asks
//                     isLegalUTF8 for each sequence past the ASCII bytes;
//                     ICU: its whole-buffer check (u_strFromUTF8
//                     preflighting, which also counts), and icu_walk, the
//                     same walk with U8_NEXT in place of isLegalUTF8.
//   validate_to_utf32 the walk, then ConvertToUTF32; ICU and iconv convert
//                     with their own checks.
//   count             vxzsu8NumChars against a U8_FWD_1 walk (not like for
//                     like: ICU checks each trail byte's range).
//   count_nul         UTF8_SLEN against a U8_FWD_1 walk to the NUL (not
//                     like for like: ours steps by the lead byte alone).
//   modified_encode   vxzsu8Encode (option 0) against ICU's CESU-8, the
//                     same form; iconv has none.
//   modified_decode   vxzsu8Decode (option 0) against ICU's CESU-8.
//   upper             vxzsu8Upper in place (each run first restores the
//                     text) with u_toupper as the NLS extension's mapping,
//                     against u_strToUpper on UTF-16 of the same text
//                     (ICU maps fully, ß to SS).
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vx/vx.h"
#include "vxhost/vxhandle.h"
#include "vxhost/vxutf.h"
#include "vxhost/vxzsu8.h"

namespace {

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "text_bench: %s\n", why.c_str());
    std::exit(2);
}

// ------------------------------------------------------------------ texts

struct Rng {
    unsigned r;
    unsigned next() { return r = r * 1103515245u + 12345u, (r >> 16) & 0x7fff; }
};

template <size_t N>
const char* pick(Rng& g, const char* const (&a)[N]) {
    return a[g.next() % N];
}

void putCp(std::string& s, unsigned c) {
    if (c < 0x80) {
        s += char(c);
    } else if (c < 0x800) {
        s += char(0xC0 | (c >> 6));
        s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += char(0xE0 | (c >> 12));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    } else {
        s += char(0xF0 | (c >> 18));
        s += char(0x80 | ((c >> 12) & 0x3F));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    }
}

// About 45% ASCII, 15% Latin, 30% CJK and 10% emoji by bytes.
std::string mixedText(size_t size) {
    static const char* const ascii[] = {"the ", "quick ", "server ", "returned ", "table ", "of ", "results, ",
                                        "and ", "options ", "were ", "parsed. ", "value=42 ", "x_1 ", "OK "};
    static const char* const latin[] = {"caf\xc3\xa9 ", "na\xc3\xafve ", "Stra\xc3\x9f" "e ",
                                        "\xc3\xa9t\xc3\xa9 ", "se\xc3\xb1or ", "\xc3\xbc" "ber ", "gar\xc3\xa7on "};
    static const char* const cjk[] = {
        "\xe4\xb8\xad\xe6\x96\x87\xe6\x96\x87\xe6\x9c\xac",
        "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3\x83\x88",
        "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4 ", "\xe6\x95\xb0\xe6\x8d\xae\xe8\xa1\xa8"};
    static const char* const emoji[] = {"\xf0\x9f\x98\x80", "\xf0\x9f\x9a\x80 ", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd",
                                        "\xf0\x9f\x8e\x89"};
    std::string s;
    Rng g{12345};
    while (s.size() < size) {
        unsigned k = g.next() % 100;
        s += k < 50 ? pick(g, ascii) : k < 68 ? pick(g, latin) : k < 90 ? pick(g, cjk) : pick(g, emoji);
    }
    return s;
}

std::string asciiText(size_t size) {
    static const char* const words[] = {"the", "quick", "server", "returned", "a", "table", "of", "results",
                                        "and", "all", "options", "were", "parsed", "value=42", "x_1", "OK",
                                        "connection", "action", "(simple.summary)", "rows:", "1024"};
    static const char* const sep[] = {" ", " ", " ", " ", ", ", ". ", "; ", "\n", "\t"};
    std::string s;
    Rng g{777};
    while (s.size() < size) {
        s += pick(g, words);
        s += pick(g, sep);
    }
    return s;
}

// Han ideographs in runs, with the occasional kana, Hangul, ideographic
// punctuation and an ASCII blank or digit: about 97% of the bytes are in
// three-byte characters.
std::string cjkText(size_t size) {
    std::string s;
    Rng g{4242};
    while (s.size() < size) {
        unsigned run = 2 + g.next() % 12;
        for (unsigned i = 0; i < run; i++) {
            unsigned k = g.next() % 100;
            unsigned c = k < 80 ? 0x4E00 + g.next() % 0x5000 : k < 92 ? 0x3041 + g.next() % 0x55
                                                                       : 0xAC00 + g.next() % 0x2BA4;
            putCp(s, c);
        }
        unsigned k = g.next() % 10;
        if (k < 5)
            putCp(s, k < 3 ? 0x3001 : 0x3002);  // 、 。
        else if (k < 6)
            s += ' ';
        else if (k < 7)
            s += char('0' + g.next() % 10);
    }
    return s;
}

// French, German and Spanish prose: mostly ASCII with an accented letter
// every few words.
std::string latinText(size_t size) {
    static const char* const words[] = {
        "le", "la", "les", "de", "des", "et", "un", "une", "est", "pour", "dans", "avec", "sur", "tr\xc3\xa8s",
        "d\xc3\xa9j\xc3\xa0", "\xc3\xa9t\xc3\xa9", "fen\xc3\xaatre", "gar\xc3\xa7on", "o\xc3\xb9", "ann\xc3\xa9" "e",
        "der", "die", "das", "und", "nicht", "f\xc3\xbcr", "\xc3\xbc" "ber", "Stra\xc3\x9f" "e", "sch\xc3\xb6n",
        "Gr\xc3\xb6\xc3\x9f" "e", "el", "los", "que", "por", "una", "a\xc3\xb1o", "ma\xc3\xb1" "ana",
        "canci\xc3\xb3n", "est\xc3\xa1", "tambi\xc3\xa9n", "server", "table", "result"};
    static const char* const sep[] = {" ", " ", " ", " ", " ", ", ", ". ", "\n"};
    std::string s;
    Rng g{99};
    while (s.size() < size) {
        s += pick(g, words);
        s += pick(g, sep);
    }
    return s;
}

struct Kind {
    const char* name;
    std::string (*make)(size_t);
};
const Kind kKinds[] = {{"mixed", mixedText}, {"ascii", asciiText}, {"cjk", cjkText}, {"latin", latinText}};

// ------------------------------------------------------------------ inputs

// One input: a list of strings held in each form back to back; each
// string's place in each form as a pointer and a byte length.
struct Span {
    const uint8_t* p;
    size_t n;  // bytes
};

struct Input {
    std::string name;
    std::string utf8;            // the strings back to back
    std::string utf8z;           // each followed by a NUL
    std::vector<uint8_t> utf32;  // little-endian
    std::vector<UChar> utf16;    // little-endian (the host's order)
    std::vector<uint8_t> cesu;   // modified UTF-8 without the NUL rule
    std::vector<size_t> o8, oz, o32, o16, oc;  // byte offsets of each string
    std::vector<Span> s8, sz, s32, s16, sc;    // filled by finish()
    size_t chars = 0;
    size_t count() const { return s8.size(); }
    void finish() {
        auto spans = [](const uint8_t* base, const std::vector<size_t>& off, size_t total) {
            std::vector<Span> v;
            for (size_t i = 0; i < off.size(); i++)
                v.push_back({base + off[i], (i + 1 < off.size() ? off[i + 1] : total) - off[i]});
            return v;
        };
        s8 = spans(reinterpret_cast<const uint8_t*>(utf8.data()), o8, utf8.size());
        sz = spans(reinterpret_cast<const uint8_t*>(utf8z.data()), oz, utf8z.size());
        s32 = spans(utf32.data(), o32, utf32.size());
        s16 = spans(reinterpret_cast<const uint8_t*>(utf16.data()), o16, 2 * utf16.size());
        sc = spans(cesu.data(), oc, cesu.size());
    }
};

void addString(Input& in, const std::string& s) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
    in.o8.push_back(in.utf8.size());
    in.utf8 += s;
    in.oz.push_back(in.utf8z.size());
    in.utf8z += s;
    in.utf8z += '\0';
    // the other forms by ICU's routines, not by the code measured
    UErrorCode err = U_ZERO_ERROR;
    int32_t n16 = 0;
    u_strFromUTF8(nullptr, 0, &n16, s.data(), int32_t(s.size()), &err);
    err = U_ZERO_ERROR;
    std::vector<UChar> u16(size_t(n16) + 1);
    u_strFromUTF8(u16.data(), n16 + 1, &n16, s.data(), int32_t(s.size()), &err);
    if (U_FAILURE(err)) die("input is not UTF-8");
    in.o16.push_back(2 * in.utf16.size());
    in.utf16.insert(in.utf16.end(), u16.begin(), u16.begin() + n16);
    in.o32.push_back(in.utf32.size());
    in.oc.push_back(in.cesu.size());
    std::string cesu;
    for (int32_t i = 0; i < int32_t(s.size());) {
        UChar32 c;
        U8_NEXT(p, i, int32_t(s.size()), c);
        for (int k = 0; k < 4; k++) in.utf32.push_back(uint8_t(uint32_t(c) >> (8 * k)));
        if (c >= 0x10000) {
            putCp(cesu, U16_LEAD(c));
            putCp(cesu, U16_TRAIL(c));
        } else {
            putCp(cesu, unsigned(c));
        }
        in.chars++;
    }
    in.cesu.insert(in.cesu.end(), cesu.begin(), cesu.end());
}

Input longInput(const Kind& k) {
    Input in;
    in.name = std::string(k.name) + "/1MiB";
    std::string s = k.make(1 << 20);
    s.resize(UTF8_BLENB(reinterpret_cast<const uint8_t*>(s.data()), 1 << 20));
    addString(in, s);
    in.finish();
    return in;
}

// 16- to 64-byte strings from anywhere in the text, cut back to whole
// characters at both ends, 256 KiB in all.
Input shortInput(const Kind& k) {
    Input in;
    in.name = std::string(k.name) + "/16-64B";
    const std::string text = k.make(1 << 20);
    const uint8_t* t = reinterpret_cast<const uint8_t*>(text.data());
    Rng g{31337};
    while (in.utf8.size() < (256u << 10)) {
        size_t at = (size_t(g.next()) << 15 | g.next()) % (text.size() - 80);
        while ((t[at] & 0xC0) == 0x80) at++;
        size_t len = 16 + g.next() % 49;
        len = UTF8_BLENB(t + at, len);
        if (len < 16) continue;
        addString(in, text.substr(at, len));
    }
    in.finish();
    return in;
}

// -------------------------------------------------------------- the sides

// A side runs over every string of an input and leaves its output, back to
// back, in `out`; it answers the bytes it wrote, or for the checks and
// counts their answer (0 on a failure).
using Side = std::function<size_t(const Input&, std::vector<uint8_t>& out)>;
using Form = std::vector<Span> Input::*;

struct Converter {
    UConverter* c = nullptr;
    explicit Converter(const char* name) {
        UErrorCode err = U_ZERO_ERROR;
        c = ucnv_open(name, &err);
        if (U_FAILURE(err)) die(std::string("ucnv_open ") + name);
    }
    ~Converter() { ucnv_close(c); }
};

// ICU's conversion between two converters, through its UTF-16 pivot.
Side icuConvert(const char* to, const char* from, Form form) {
    auto cto = std::make_shared<Converter>(to), cfrom = std::make_shared<Converter>(from);
    auto pivot = std::make_shared<std::vector<UChar>>(16384);
    return [=](const Input& in, std::vector<uint8_t>& out) {
        char* o = reinterpret_cast<char*>(out.data());
        char* const oend = o + out.size();
        UChar* const pv = pivot->data();
        for (const Span& sp : in.*form) {
            const char* s = reinterpret_cast<const char*>(sp.p);
            UChar* ps = pv;
            UChar* pt = pv;
            UErrorCode err = U_ZERO_ERROR;
            ucnv_convertEx(cto->c, cfrom->c, &o, oend, &s, s + sp.n, pv, &ps, &pt, pv + pivot->size(), true, true,
                           &err);
            if (U_FAILURE(err)) return size_t(0);
        }
        return size_t(o - reinterpret_cast<char*>(out.data()));
    };
}

Side iconvConvert(const char* to, const char* from, Form form) {
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) die(std::string("iconv_open ") + from + " -> " + to);
    auto holder = std::shared_ptr<void>(cd, [](void* p) { iconv_close(iconv_t(p)); });
    return [=](const Input& in, std::vector<uint8_t>& out) {
        iconv_t h = iconv_t(holder.get());
        char* o = reinterpret_cast<char*>(out.data());
        size_t left = out.size();
        for (const Span& sp : in.*form) {
            char* s = const_cast<char*>(reinterpret_cast<const char*>(sp.p));
            size_t inLeft = sp.n;
            iconv(h, nullptr, nullptr, nullptr, nullptr);
            if (iconv(h, &s, &inLeft, &o, &left) == size_t(-1) || inLeft != 0) return size_t(0);
        }
        return out.size() - left;
    };
}

// One of the library's drivers over every string: from `src` into room of
// the size of the same string in form `dst`.
template <class F>
Side driver(Form src, Form dst, F call) {
    return [=](const Input& in, std::vector<uint8_t>& out) {
        uint8_t* d = out.data();
        const std::vector<Span>& from = in.*src;
        const std::vector<Span>& to = in.*dst;
        for (size_t i = 0; i < from.size(); i++) {
            VXMemSize used = 0;
            if (call(from[i].p, from[i].n, d, to[i].n, &used) != 0) return size_t(0);
            d += used;
        }
        return size_t(d - out.data());
    };
}

// The ASCII bytes 16 at a time, as a caller skips them.
inline size_t asciiSkip(const uint8_t* s, size_t i, size_t n) {
#if defined(__SSE2__)
    while (n - i >= 16) {
        unsigned m = unsigned(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i))));
        if (m != 0) return i + unsigned(__builtin_ctz(m));
        i += 16;
    }
#endif
    while (i < n && s[i] < 0x80) i++;
    return i;
}

// The caller's walk: past the ASCII bytes, isLegalUTF8 on each sequence
// with the length its lead byte announces, decided by comparing the lead
// byte (a branch per class of lead, so that no load of the text lies on the
// walk's own chain). Answers the bytes found well formed.
inline size_t legalWalk(const uint8_t* s, size_t n) {
    size_t i = 0;
    VXMemSize move;
    while ((i = asciiSkip(s, i, n)) < n) {
        // a run of multi-byte characters goes on without the skip
        do {
            uint8_t* const p = const_cast<uint8_t*>(s + i);
            const uint8_t b = *p;
            if (b >= 0xE0 && b < 0xF0) {
                if (n - i < 3 || !isLegalUTF8(p, 3, &move)) return i;
                i += 3;
            } else if (b < 0xE0) {
                if (n - i < 2 || !isLegalUTF8(p, 2, &move)) return i;
                i += 2;
            } else {
                if (n - i < 4 || !isLegalUTF8(p, 4, &move)) return i;
                i += 4;
            }
        } while (i < n && s[i] >= 0x80);
    }
    return i;
}

// The same walk with ICU's check of one sequence.
inline size_t icuWalk(const uint8_t* s, size_t n) {
    size_t i = 0;
    while ((i = asciiSkip(s, i, n)) < n) {
        do {
            int32_t j = int32_t(i);
            UChar32 c;
            U8_NEXT(s, j, int32_t(n), c);
            if (c < 0) return i;
            i = size_t(j);
        } while (i < n && s[i] >= 0x80);
    }
    return i;
}

// The kernel handle the upper row needs: an NLS extension whose
// one-character case mappings are ICU's.
VX_HNDL_S gHandle;
VXNLS_EXT_S gNls;
void installNls() {
    gHandle.eyecatcher = VX_EYECATCHER;
    gHandle.version = VX_HNDL_VERSION;
    gNls.ext.hdr.eyecatcher = VX_EYECATCHER;
    gNls.ext.hdr.name = "vxnls";
    gNls.ext.hndl = &gHandle;
    gNls.toUpper = [](VXNLSExth, VXChar c, int32_t) { return VXChar(u_toupper(UChar32(c))); };
    gNls.toLower = [](VXNLSExth, VXChar c, int32_t) { return VXChar(u_tolower(UChar32(c))); };
    gHandle.vxnls = &gNls;
    Exported_VXHandle = &gHandle;
}

// What the sides of a row must answer before they are measured.
enum class Check {
    Output,  // the bytes of form `want` of the input
    Valid,   // the number of UTF-8 bytes (all valid)
    Chars,   // the number of characters
    Ran      // only that the side did not fail
};

struct Row {
    const char* name;
    Check check;
    Form want;
    std::vector<std::pair<const char*, Side>> sides;
};

std::vector<Row> makeRows() {
    std::vector<Row> rows;
    rows.push_back({"to_utf32", Check::Output, &Input::s32,
                    {{"vx", driver(&Input::s8, &Input::s32,
                                   [](const uint8_t* s, size_t n, uint8_t* d, size_t dn, VXMemSize* u) {
                                       return ConvertToUTF32(s, n, d, dn, u, UTF8_UTF32, COPY_UTF32_SWAP);
                                   })},
                     {"icu", icuConvert("UTF-32LE", "UTF-8", &Input::s8)},
                     {"iconv", iconvConvert("UTF-32LE", "UTF-8", &Input::s8)}}});
    rows.push_back({"from_utf32", Check::Output, &Input::s8,
                    {{"vx", driver(&Input::s32, &Input::s8,
                                   [](const uint8_t* s, size_t n, uint8_t* d, size_t dn, VXMemSize* u) {
                                       return ConvertFromUTF32(s, n, d, dn, u, UTF32_UTF8, COPY_UTF32b_SWAP);
                                   })},
                     {"icu", icuConvert("UTF-8", "UTF-32LE", &Input::s32)},
                     {"iconv", iconvConvert("UTF-8", "UTF-32LE", &Input::s32)}}});
    rows.push_back({"to_utf32_16", Check::Output, &Input::s32,
                    {{"vx", driver(&Input::s16, &Input::s32,
                                   [](const uint8_t* s, size_t n, uint8_t* d, size_t dn, VXMemSize* u) {
                                       return ConvertToUTF32(s, n, d, dn, u, UTF16_UTF32_SWAP, COPY_UTF32_SWAP);
                                   })},
                     {"icu",
                      [](const Input& in, std::vector<uint8_t>& out) {
                          UChar32* d = reinterpret_cast<UChar32*>(out.data());
                          for (size_t i = 0; i < in.count(); i++) {
                              int32_t n = 0;
                              UErrorCode err = U_ZERO_ERROR;
                              u_strToUTF32(d, int32_t(in.s32[i].n / 4), &n,
                                           reinterpret_cast<const UChar*>(in.s16[i].p), int32_t(in.s16[i].n / 2),
                                           &err);
                              if (U_FAILURE(err)) return size_t(0);
                              d += n;
                          }
                          return size_t(reinterpret_cast<uint8_t*>(d) - out.data());
                      }},
                     {"iconv", iconvConvert("UTF-32LE", "UTF-16LE", &Input::s16)}}});
    rows.push_back({"from_utf32_16", Check::Output, &Input::s16,
                    {{"vx", driver(&Input::s32, &Input::s16,
                                   [](const uint8_t* s, size_t n, uint8_t* d, size_t dn, VXMemSize* u) {
                                       return ConvertFromUTF32(s, n, d, dn, u, UTF32_UTF16s, COPY_UTF32b_SWAP);
                                   })},
                     {"icu",
                      [](const Input& in, std::vector<uint8_t>& out) {
                          UChar* d = reinterpret_cast<UChar*>(out.data());
                          for (size_t i = 0; i < in.count(); i++) {
                              int32_t n = 0;
                              UErrorCode err = U_ZERO_ERROR;
                              u_strFromUTF32(d, int32_t(in.s16[i].n / 2), &n,
                                             reinterpret_cast<const UChar32*>(in.s32[i].p), int32_t(in.s32[i].n / 4),
                                             &err);
                              if (U_FAILURE(err)) return size_t(0);
                              d += n;
                          }
                          return size_t(reinterpret_cast<uint8_t*>(d) - out.data());
                      }},
                     {"iconv", iconvConvert("UTF-16LE", "UTF-32LE", &Input::s32)}}});

    rows.push_back({"validate", Check::Valid, nullptr,
                    {{"vx",
                      [](const Input& in, std::vector<uint8_t>&) {
                          size_t good = 0;
                          for (const Span& sp : in.s8) {
                              size_t n = legalWalk(sp.p, sp.n);
                              if (n != sp.n) return size_t(0);
                              good += n;
                          }
                          return good;
                      }},
                     {"icu",
                      [](const Input& in, std::vector<uint8_t>&) {
                          size_t good = 0;
                          for (const Span& sp : in.s8) {
                              int32_t n16 = 0;
                              UErrorCode err = U_ZERO_ERROR;
                              u_strFromUTF8(nullptr, 0, &n16, reinterpret_cast<const char*>(sp.p), int32_t(sp.n),
                                            &err);
                              if (err != U_BUFFER_OVERFLOW_ERROR) return size_t(0);
                              good += sp.n;
                          }
                          return good;
                      }},
                     {"icu_walk",
                      [](const Input& in, std::vector<uint8_t>&) {
                          size_t good = 0;
                          for (const Span& sp : in.s8) {
                              size_t n = icuWalk(sp.p, sp.n);
                              if (n != sp.n) return size_t(0);
                              good += n;
                          }
                          return good;
                      }}}});
    rows.push_back({"validate_to_utf32", Check::Output, &Input::s32,
                    {{"vx", driver(&Input::s8, &Input::s32,
                                   [](const uint8_t* s, size_t n, uint8_t* d, size_t dn, VXMemSize* u) {
                                       if (legalWalk(s, n) != n) return VXStatus(-1);
                                       return ConvertToUTF32(s, n, d, dn, u, UTF8_UTF32, COPY_UTF32_SWAP);
                                   })},
                     {"icu", icuConvert("UTF-32LE", "UTF-8", &Input::s8)},
                     {"iconv", iconvConvert("UTF-32LE", "UTF-8", &Input::s8)}}});

    rows.push_back({"count", Check::Chars, nullptr,
                    {{"vx",
                      [](const Input& in, std::vector<uint8_t>&) {
                          size_t n = 0;
                          for (const Span& sp : in.s8) n += vxzsu8NumChars(sp.p, sp.n);
                          return n;
                      }},
                     {"icu",
                      [](const Input& in, std::vector<uint8_t>&) {
                          size_t n = 0;
                          for (const Span& sp : in.s8) {
                              const uint8_t* s = sp.p;
                              const int32_t len = int32_t(sp.n);
                              for (int32_t j = 0; j < len; n++) U8_FWD_1(s, j, len);
                          }
                          return n;
                      }}}});
    rows.push_back({"count_nul", Check::Chars, nullptr,
                    {{"vx",
                      [](const Input& in, std::vector<uint8_t>&) {
                          size_t n = 0;
                          for (const Span& sp : in.sz) n += UTF8_SLEN(sp.p);
                          return n;
                      }},
                     {"icu",
                      [](const Input& in, std::vector<uint8_t>&) {
                          size_t n = 0;
                          for (const Span& sp : in.sz) {
                              const uint8_t* s = sp.p;
                              for (int32_t j = 0; s[j] != 0; n++) U8_FWD_1(s, j, -1);
                          }
                          return n;
                      }}}});

    rows.push_back({"modified_encode", Check::Output, &Input::sc,
                    {{"vx", driver(&Input::s8, &Input::sc,
                                   [](const uint8_t* s, size_t n, uint8_t* d, size_t dn, VXMemSize* u) {
                                       return VXStatus(vxzsu8Encode(const_cast<uint8_t*>(s), n, d, dn, u, 0));
                                   })},
                     {"icu", icuConvert("CESU-8", "UTF-8", &Input::s8)}}});
    rows.push_back({"modified_decode", Check::Output, &Input::s8,
                    {{"vx", driver(&Input::sc, &Input::s8,
                                   [](const uint8_t* s, size_t n, uint8_t* d, size_t dn, VXMemSize* u) {
                                       return VXStatus(vxzsu8Decode(const_cast<uint8_t*>(s), n, d, dn, u, 0));
                                   })},
                     {"icu", icuConvert("UTF-8", "CESU-8", &Input::sc)}}});

    rows.push_back({"upper", Check::Ran, nullptr,
                    {{"vx",
                      [](const Input& in, std::vector<uint8_t>& out) {
                          std::memcpy(out.data(), in.utf8.data(), in.utf8.size());
                          for (size_t i = 0; i < in.count(); i++) vxzsu8Upper(out.data() + in.o8[i], in.s8[i].n);
                          return in.utf8.size();
                      }},
                     {"icu",
                      [](const Input& in, std::vector<uint8_t>& out) {
                          UChar* d = reinterpret_cast<UChar*>(out.data());
                          UChar* const end = d + out.size() / 2;
                          for (const Span& sp : in.s16) {
                              UErrorCode err = U_ZERO_ERROR;
                              int32_t n = u_strToUpper(d, int32_t(end - d), reinterpret_cast<const UChar*>(sp.p),
                                                       int32_t(sp.n / 2), "", &err);
                              if (U_FAILURE(err)) return size_t(0);
                              d += n;
                          }
                          return in.utf8.size();
                      }}}});
    return rows;
}

// Room for any side's output of an input.
size_t roomFor(const Input& in) { return 4 * in.utf8.size() + 64; }

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    installNls();

    static std::vector<Input> inputs;
    for (const Kind& k : kKinds) {
        inputs.push_back(longInput(k));
        inputs.push_back(shortInput(k));
    }
    static std::vector<Row> rows = makeRows();

    // Each side gives the expected answer on each input before anything is
    // measured: same input, same output.
    for (const Row& row : rows) {
        for (const Input& in : inputs) {
            for (const auto& side : row.sides) {
                const std::string what = std::string(row.name) + "/" + in.name + "/" + side.first;
                std::vector<uint8_t> out(roomFor(in), 0);
                const size_t n = side.second(in, out);
                if (n == 0) die(what + " failed");
                switch (row.check) {
                case Check::Output: {
                    const std::vector<Span>& want = in.*row.want;
                    const size_t total = size_t(want.back().p + want.back().n - want.front().p);
                    if (n != total || std::memcmp(out.data(), want.front().p, n) != 0) die(what + " gives other output");
                    break;
                }
                case Check::Valid:
                    if (n != in.utf8.size()) die(what + " finds the text invalid");
                    break;
                case Check::Chars:
                    if (n != in.chars) die(what + " counts wrong");
                    break;
                case Check::Ran:
                    break;
                }
            }
        }
    }

    for (const Row& row : rows) {
        for (const Input& in : inputs) {
            for (const auto& side : row.sides) {
                const std::string name = std::string(row.name) + "/" + in.name + "/" + side.first;
                const Input* inp = &in;
                const Side* fn = &side.second;
                benchmark::RegisterBenchmark(name.c_str(), [inp, fn](benchmark::State& st) {
                    std::vector<uint8_t> out(roomFor(*inp), 0);
                    for (auto _ : st) {
                        size_t n = (*fn)(*inp, out);
                        benchmark::DoNotOptimize(n);
                        benchmark::ClobberMemory();
                    }
                    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(inp->utf8.size()));
                });
            }
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
