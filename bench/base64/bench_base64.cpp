// Throughput of the client's Base64 codec against OpenSSL's
// EVP_EncodeBlock / EVP_DecodeBlock, measured in the same run on the same
// random data, for a value-sized input, a page and a megabyte. Both sides
// write into a caller's buffer; rates count the plain bytes, so encode and
// decode rows compare directly.
//
// Like with like, with one difference on the decode rows: OpenSSL's
// decoder also skips leading and trailing white space and hands back the
// padding as zero bytes; ours rejects white space and drops the padding.
//
//   base64_bench [seconds per measurement, default 0.2]
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "vxkiv/kivtext.h"

namespace {

using Clock = std::chrono::steady_clock;

volatile size_t g_sink;  // keeps the results alive

// Plain bytes per second of `run`, the median of 5 measurements of at
// least `seconds` each.
double rate(size_t bytes, double seconds, const std::function<size_t()>& run) {
    std::vector<double> rates;
    for (int rep = 0; rep < 5; ++rep) {
        size_t iters = 0, sink = 0;
        auto start = Clock::now();
        double elapsed = 0;
        do {
            for (int i = 0; i < 16; ++i) sink += run();
            iters += 16;
            elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        } while (elapsed < seconds);
        g_sink = sink;
        rates.push_back(double(bytes) * double(iters) / elapsed);
    }
    std::sort(rates.begin(), rates.end());
    return rates[2];
}

struct Row {
    std::string name;
    double vx, ssl;
};

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 0.2;
    if (seconds <= 0) seconds = 0.2;
    std::mt19937 rng(4648);
    std::vector<Row> rows;
    bool ok = true;
    for (size_t size : {size_t(60), size_t(4096), size_t(1) << 20}) {
        std::vector<unsigned char> plain(size);
        for (auto& b : plain) b = static_cast<unsigned char>(rng());
        std::vector<char> text(size / 3 * 4 + 8), sslText(text.size());
        std::vector<unsigned char> back(size + 8), sslBack(size + 8);

        // both give the same text, and the text decodes back
        char* out = text.data();
        size_t textL = text.size();
        ok &= kivzBase64Encode(nullptr, plain.data(), size, &out, &textL) == VX_OK;
        int sslL = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(sslText.data()), plain.data(), int(size));
        ok &= size_t(sslL) == textL && memcmp(text.data(), sslText.data(), textL) == 0;
        void* dst = back.data();
        size_t backL = back.size();
        ok &= kivzBase64Decode(nullptr, text.data(), textL, &dst, &backL) == VX_OK && backL == size &&
              memcmp(back.data(), plain.data(), size) == 0;
        if (!ok) {
            fprintf(stderr, "base64_bench: the codecs disagree at %zu bytes\n", size);
            return 1;
        }

        std::string label = size >= (1u << 20) ? "1 MiB" : std::to_string(size) + " B";
        Row enc{"encode " + label,
                rate(size, seconds,
                     [&] {
                         char* o = text.data();
                         size_t n = text.size();
                         kivzBase64Encode(nullptr, plain.data(), size, &o, &n);
                         return n;
                     }),
                rate(size, seconds, [&] {
                    return size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(sslText.data()), plain.data(),
                                                  int(size)));
                })};
        Row dec{"decode " + label,
                rate(size, seconds,
                     [&] {
                         void* d = back.data();
                         size_t n = back.size();
                         kivzBase64Decode(nullptr, text.data(), textL, &d, &n);
                         return n;
                     }),
                rate(size, seconds, [&] {
                    return size_t(EVP_DecodeBlock(sslBack.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                                  int(textL)));
                })};
        rows.push_back(enc);
        rows.push_back(dec);
    }
    printf("%-16s %12s %14s %8s\n", "row", "vx MB/s", "OpenSSL MB/s", "vx/SSL");
    double worst = 0;
    for (const Row& r : rows) {
        double ratio = r.vx / r.ssl;
        worst = worst == 0 ? ratio : std::min(worst, ratio);
        printf("%-16s %12.0f %14.0f %8.2f\n", r.name.c_str(), r.vx / 1e6, r.ssl / 1e6, ratio);
    }
    printf("slowest row against OpenSSL: %.2f (median of 5, plain bytes per second)\n", worst);
    printf("decode rows: OpenSSL's decoder also trims white space and keeps the padding as zero bytes\n");
    return 0;
}
