// The GPU compiler's formatting engine on arbitrary format text (without
// "*" and numbers over three digits, so outputs stay small). Every
// argument is a pointer to a writable zeroed buffer, which every
// conversion can take on this ABI (as an int it is the pointer's low
// half, as a text an empty one, as "%n" a place to store). The counting
// forms answer exactly what the writing forms write, the writing forms end
// with a zero byte and write nothing after it.
#include <stdarg.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "imc_internal.h"

#define FUZZ_CHECK(cond)          \
    do {                          \
        if (!(cond)) __builtin_trap(); \
    } while (0)

namespace {

constexpr int kArgs = 24;
alignas(16) char g_buf[kArgs][32];

#define A8(i) g_buf[i], g_buf[i + 1], g_buf[i + 2], g_buf[i + 3], g_buf[i + 4], g_buf[i + 5], g_buf[i + 6], g_buf[i + 7]
#define ARGS A8(0), A8(8), A8(16)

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
    int percents = 0, digits = 0;
    for (char c : f) {
        if (c == '*') return false;
        digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
        if (digits > 3) return false;
        if (c == '%') ++percents;
    }
    return percents <= kArgs;  // no specification takes more than its one argument
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string fmt(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    if (!usable(fmt)) return 0;
    memset(g_buf, 0, sizeof g_buf);
    const int counted = csprintf(fmt.c_str(), ARGS);
    memset(g_buf, 0, sizeof g_buf);
    const int countedV = countV(fmt.c_str(), ARGS);
    FUZZ_CHECK(counted >= 0 && counted == countedV);

    std::vector<char> out(size_t(counted) + 1 + 64, '\x7e');
    memset(g_buf, 0, sizeof g_buf);
    FUZZ_CHECK(vximcsprintf(nullptr, out.data(), fmt.c_str(), ARGS) == counted);
    FUZZ_CHECK(out[size_t(counted)] == '\0');
    for (size_t i = size_t(counted) + 1; i < out.size(); ++i) FUZZ_CHECK(out[i] == '\x7e');

    std::vector<char> outV(out.size(), '\x7e');
    memset(g_buf, 0, sizeof g_buf);
    FUZZ_CHECK(writeV(outV.data(), fmt.c_str(), ARGS) == counted);
    FUZZ_CHECK(outV == out);
    return 0;
}
