// Child output into journal lines: splitOutputLines against splitting at
// every line feed and dropping the empty piece after a last one.
#include <stdint.h>

#include <string>
#include <vector>

#include "fuzz_reach.h"
#include "imc_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string out(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> got;
    splitOutputLines(out.data(), out.size(), [&](const char* p, size_t n) { got.emplace_back(p, n); });

    std::vector<std::string> want;
    size_t start = 0;
    for (;;) {
        size_t nl = out.find('\n', start);
        if (nl == std::string::npos) {
            if (start < out.size()) want.push_back(out.substr(start));
            break;
        }
        want.push_back(out.substr(start, nl - start));
        start = nl + 1;
    }
    FUZZ_CHECK(got == want);
    size_t bytes = 0;
    for (const std::string& l : got) {
        FUZZ_CHECK(l.find('\n') == std::string::npos);
        bytes += l.size() + 1;
    }
    // every byte is in a line or is the line feed that ended one
    FUZZ_CHECK(bytes == size + (size && data[size - 1] != '\n' ? 1 : 0));
    if (got.size() > 1) FUZZ_REACHED();
    return 0;
}
