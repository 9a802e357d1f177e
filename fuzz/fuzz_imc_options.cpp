// Option texts of the GPU compiler: setOptionStringInternal against a
// plain reference (split at white space, upper-case unless the word begins
// with "-", exact keyword, later words win) on the same bytes.
#include <ctype.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_reach.h"
#include "imc_internal.h"

namespace {

struct Keyword {
    const char* word;
    int32_t vximcInternalOptions::*field;
    int32_t value;
};

const Keyword kWords[] = {
    {"DISASM", &vximcInternalOptions::disassemble, 1}, {"DIS", &vximcInternalOptions::disassemble, 1},
    {"DUMP", &vximcInternalOptions::dumpSource, 1},     {"O0", &vximcInternalOptions::optimize, 0},
    {"O1", &vximcInternalOptions::optimize, 1},         {"O2", &vximcInternalOptions::optimize, 2},
    {"O3", &vximcInternalOptions::optimize, 3},         {"DEBUG", &vximcInternalOptions::debug, 1},
    {"LLVMDEBUG", &vximcInternalOptions::llvmDebug, 1}, {"SLEEP", &vximcInternalOptions::sleep, 1},
    {"LLVMIR", &vximcInternalOptions::llvmir, 1},       {"OBJECTFILE", &vximcInternalOptions::objectFile, 1},
    {"VERBOSE", &vximcInternalOptions::verbose, 1},     {"DLL", &vximcInternalOptions::createLoadLib, 1},
    {"SAVETEMPS", &vximcInternalOptions::saveTemps, 1}, {"HDEP", &vximcInternalOptions::hdep, 1},
};

// Splits at the six C white-space characters, so runs of them yield no empty words, then tries
// each word in order. For example, "o3  dis -x" sets optimize to 3 and disassemble to 1, then
// fails on "-x".
VXStatus reference(vximcInternalOptions* o, const std::string& text) {
    VXStatus result = 0;
    std::vector<std::string> words;
    std::string w;
    for (char ch : text) {
        if (strchr(" \t\n\v\f\r", ch)) {
            if (!w.empty()) words.push_back(w);
            w.clear();
        } else {
            w += ch;
        }
    }
    if (!w.empty()) words.push_back(w);
    for (std::string word : words) {
        bool hit = false;
        // Words are never empty here, so word[0] is safe; a word starting with "-" is never
        // upper-cased or matched and always counts as unknown.
        if (word[0] != '-') {
            for (char& ch : word) ch = char(toupper((unsigned char)ch));
            for (const Keyword& k : kWords) {
                if (word == k.word) {
                    // A later matching word overwrites an earlier one on the same field, so "O1
                    // O2" leaves optimize at 2.
                    o->*k.field = k.value;
                    hit = true;
                    break;
                }
            }
        }
        // An unknown word sets the error status but does not stop the loop, so later words still
        // take effect.
        if (!hit) result = VXS(0x953fc80du);
    }
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // the text ends at its first zero byte, as a C string does
    std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    vximcInternalOptions got, want;
    // Both structures start as the same 0x5a bytes, so the memcmp also proves that the call leaves
    // every field the text never names untouched.
    memset(&got, 0x5a, sizeof got);
    memset(&want, 0x5a, sizeof want);
    VXStatus st = setOptionStringInternal(&got, nullptr, text.c_str());
    VXStatus ref = reference(&want, text);
    FUZZ_CHECK(st == ref);
    FUZZ_CHECK(memcmp(&got, &want, sizeof got) == 0);
    if (st == 0 && !text.empty()) FUZZ_REACHED();  // an accepted option text
    return 0;
}
