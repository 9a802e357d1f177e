// Throughput of the text library's bulk UTF-8 paths on 1 MiB of mixed
// ASCII / Latin / CJK / emoji text, next to ICU and iconv doing the same
// job in the same run. Every row reports the UTF-8 bytes it covers, so
// the rates compare directly. tools/bench-text.sh prints the ratios.
//
//   validate    well-formedness of every character (RFC 3629): a walk that
//               asks isLegalUTF8 for each sequence past the ASCII bytes;
//               ICU: its preflighting conversion, which checks and counts
//   count       characters
//   to_utf32    UTF-8 -> UTF-32 (ICU: its UTF-16 form, its native target)
//   from_utf32  UTF-32 -> UTF-8 (ICU: from UTF-16)
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "vxhost/vxutf.h"
#include "vxhost/vxzsu8.h"

namespace {

// Deterministic mixed text: words of four kinds in a fixed rotation, with
// blanks and punctuation, about 45% ASCII, 15% Latin, 30% CJK and 10%
// emoji by bytes.
std::string makeText(size_t size) {
    static const char* ascii[] = {"the ", "quick ", "server ", "returned ", "table ", "of ", "results, ",
                                  "and ", "options ", "were ", "parsed. ", "value=42 ", "x_1 ", "OK "};
    static const char* latin[] = {"caf\xc3\xa9 ", "na\xc3\xafve ", "Stra\xc3\x9f" "e ", "\xc3\xa9t\xc3\xa9 ",
                                  "se\xc3\xb1or ", "\xc3\xbc" "ber ", "gar\xc3\xa7on "};
    static const char* cjk[] = {"\xe4\xb8\xad\xe6\x96\x87\xe6\x96\x87\xe6\x9c\xac",
                                "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3\x83\x88",
                                "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4 ", "\xe6\x95\xb0\xe6\x8d\xae\xe8\xa1\xa8"};
    static const char* emoji[] = {"\xf0\x9f\x98\x80", "\xf0\x9f\x9a\x80 ", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd",
                                  "\xf0\x9f\x8e\x89"};
    std::string s;
    unsigned r = 12345;
    auto next = [&r] { return r = r * 1103515245u + 12345u, (r >> 16) & 0x7fff; };
    while (s.size() < size) {
        unsigned k = next() % 100;
        if (k < 50)
            s += ascii[next() % (sizeof ascii / sizeof *ascii)];
        else if (k < 68)
            s += latin[next() % (sizeof latin / sizeof *latin)];
        else if (k < 90)
            s += cjk[next() % (sizeof cjk / sizeof *cjk)];
        else
            s += emoji[next() % (sizeof emoji / sizeof *emoji)];
    }
    // end on a whole character
    s.resize(UTF8_BLENB(reinterpret_cast<const uint8_t*>(s.data()), size));
    return s;
}

struct Data {
    std::string utf8;
    std::vector<uint8_t> utf32;   // little-endian, as ConvertToUTF32 writes it
    std::vector<UChar> utf16;     // ICU's form
    size_t chars = 0;
    Data() {
        utf8 = makeText(1 << 20);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(utf8.data());
        utf32.resize(utf8.size() * 4);
        VXMemSize used = 0;
        if (ConvertToUTF32(p, utf8.size(), utf32.data(), utf32.size(), &used, UTF8_UTF32, COPY_UTF32_SWAP) != 0) {
            std::fprintf(stderr, "bench text does not convert\n");
            std::abort();
        }
        utf32.resize(used);
        chars = used / 4;
        int32_t n16 = 0;
        UErrorCode err = U_ZERO_ERROR;
        utf16.resize(utf8.size());
        u_strFromUTF8(utf16.data(), int32_t(utf16.size()), &n16, utf8.data(), int32_t(utf8.size()), &err);
        if (U_FAILURE(err)) std::abort();
        utf16.resize(n16);
    }
};

const Data& data() {
    static const Data d;
    return d;
}

void setBytes(benchmark::State& st) {
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(data().utf8.size()));
}

// ---------------------------------------------------------------- validate

void validate_vx(benchmark::State& st) {
    const Data& d = data();
    const uint8_t* s = reinterpret_cast<const uint8_t*>(d.utf8.data());
    const size_t n = d.utf8.size();
    for (auto _ : st) {
        size_t i = 0;
        VXMemSize move;
        while (i < n) {
            uint8_t b = s[i];
            if (b < 0x80) {  // a sequence of its own, legal as it stands
                ++i;
                continue;
            }
            size_t len = bytesFromUTF8[b];
            if (len > n - i || !isLegalUTF8(const_cast<uint8_t*>(s + i), len, &move)) break;
            i += len;
        }
        if (i != n) st.SkipWithError("not valid");
        benchmark::DoNotOptimize(i);
    }
    setBytes(st);
}

void validate_icu(benchmark::State& st) {
    const Data& d = data();
    for (auto _ : st) {
        // preflighting: ICU checks every sequence and counts, writes nothing
        int32_t n16 = 0;
        UErrorCode err = U_ZERO_ERROR;
        u_strFromUTF8(nullptr, 0, &n16, d.utf8.data(), int32_t(d.utf8.size()), &err);
        if (err != U_BUFFER_OVERFLOW_ERROR) st.SkipWithError("not valid");
        benchmark::DoNotOptimize(n16);
    }
    setBytes(st);
}

// iconv has no checking-only mode: it converts into a scratch buffer.
void iconvRun(benchmark::State& st, const char* to, const char* from, const void* src, size_t srcL, size_t outL) {
    iconv_t cd = iconv_open(to, from);
    std::vector<char> out(outL + 64);
    for (auto _ : st) {
        char* in = const_cast<char*>(static_cast<const char*>(src));
        size_t inLeft = srcL, outLeft = out.size();
        char* o = out.data();
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &in, &inLeft, &o, &outLeft) == size_t(-1) || inLeft != 0) st.SkipWithError("iconv failed");
        benchmark::DoNotOptimize(o);
    }
    iconv_close(cd);
    setBytes(st);
}

void validate_iconv(benchmark::State& st) {
    const Data& d = data();
    iconvRun(st, "UTF-32LE", "UTF-8", d.utf8.data(), d.utf8.size(), d.utf32.size());
}

// ------------------------------------------------------------------- count

void count_vx(benchmark::State& st) {
    const Data& d = data();
    const uint8_t* s = reinterpret_cast<const uint8_t*>(d.utf8.data());
    for (auto _ : st) {
        UTF8CharLength n = vxzsu8NumChars(s, d.utf8.size());
        if (n != d.chars) st.SkipWithError("wrong count");
        benchmark::DoNotOptimize(n);
    }
    setBytes(st);
}

void count_icu(benchmark::State& st) {
    const Data& d = data();
    const uint8_t* s = reinterpret_cast<const uint8_t*>(d.utf8.data());
    const int32_t n = int32_t(d.utf8.size());
    for (auto _ : st) {
        int32_t i = 0;
        size_t count = 0;
        while (i < n) {
            U8_FWD_1(s, i, n);
            ++count;
        }
        if (count != d.chars) st.SkipWithError("wrong count");
        benchmark::DoNotOptimize(count);
    }
    setBytes(st);
}

void count_iconv(benchmark::State& st) {
    const Data& d = data();
    iconvRun(st, "UTF-32LE", "UTF-8", d.utf8.data(), d.utf8.size(), d.utf32.size());
}

// ---------------------------------------------------------------- to_utf32

void to_utf32_vx(benchmark::State& st) {
    const Data& d = data();
    std::vector<uint8_t> out(d.utf32.size());
    const uint8_t* s = reinterpret_cast<const uint8_t*>(d.utf8.data());
    for (auto _ : st) {
        VXMemSize used = 0;
        VXStatus rc = ConvertToUTF32(s, d.utf8.size(), out.data(), out.size(), &used, UTF8_UTF32, COPY_UTF32_SWAP);
        if (rc != 0 || used != out.size()) st.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out.data());
    }
    if (out != d.utf32) st.SkipWithError("wrong output");
    setBytes(st);
}

void to_utf32_icu(benchmark::State& st) {
    const Data& d = data();
    std::vector<UChar> out(d.utf16.size());
    for (auto _ : st) {
        int32_t n16 = 0;
        UErrorCode err = U_ZERO_ERROR;
        u_strFromUTF8(out.data(), int32_t(out.size()), &n16, d.utf8.data(), int32_t(d.utf8.size()), &err);
        if (U_FAILURE(err)) st.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(st);
}

void to_utf32_iconv(benchmark::State& st) {
    const Data& d = data();
    iconvRun(st, "UTF-32LE", "UTF-8", d.utf8.data(), d.utf8.size(), d.utf32.size());
}

// -------------------------------------------------------------- from_utf32

void from_utf32_vx(benchmark::State& st) {
    const Data& d = data();
    std::vector<uint8_t> out(d.utf8.size());
    for (auto _ : st) {
        VXMemSize used = 0;
        VXStatus rc =
            ConvertFromUTF32(d.utf32.data(), d.utf32.size(), out.data(), out.size(), &used, UTF32_UTF8, COPY_UTF32b_SWAP);
        if (rc != 0 || used != out.size()) st.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out.data());
    }
    if (std::memcmp(out.data(), d.utf8.data(), out.size()) != 0) st.SkipWithError("wrong output");
    setBytes(st);
}

void from_utf32_icu(benchmark::State& st) {
    const Data& d = data();
    std::vector<char> out(d.utf8.size());
    for (auto _ : st) {
        int32_t n8 = 0;
        UErrorCode err = U_ZERO_ERROR;
        u_strToUTF8(out.data(), int32_t(out.size()), &n8, d.utf16.data(), int32_t(d.utf16.size()), &err);
        if (U_FAILURE(err)) st.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(st);
}

void from_utf32_iconv(benchmark::State& st) {
    const Data& d = data();
    iconvRun(st, "UTF-8", "UTF-32LE", d.utf32.data(), d.utf32.size(), d.utf8.size());
}

}  // namespace

BENCHMARK(validate_vx);
BENCHMARK(validate_icu);
BENCHMARK(validate_iconv);
BENCHMARK(count_vx);
BENCHMARK(count_icu);
BENCHMARK(count_iconv);
BENCHMARK(to_utf32_vx);
BENCHMARK(to_utf32_icu);
BENCHMARK(to_utf32_iconv);
BENCHMARK(from_utf32_vx);
BENCHMARK(from_utf32_icu);
BENCHMARK(from_utf32_iconv);

BENCHMARK_MAIN();
