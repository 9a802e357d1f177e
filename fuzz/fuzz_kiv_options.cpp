// The client's option strings (src/vxkiv/kiv_options.c, and the copy every
// object keeps, kivCopyOptions) against a reading of the grammar written
// here: pairs separated by white space (blank, tab, LF, VT, FF, CR); a key
// runs up to white space or "="; white space may stand around the "=";
// the value runs up to white space (an "=" inside it is the value's); a
// key without "=" has no value and the next word is the next key.
// Properties:
//  - getoption walks exactly the reference's pairs, in order, each key and
//    value pointing into the text;
//  - the object's copy of the string reads as the same pairs;
//  - getlocale asks the NLS extension for the first "locale" key's value
//    (its first 8 bytes, each widened to one character), or for the
//    default locale when that key has no value or there is none.
// The input is the option string, up to its first zero byte.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_reach.h"
#include "kiv_internal.h"
#include "vxhost/vxhandle.h"

namespace {

struct Pair {
    std::string key;
    bool hasValue = false;
    std::string value;
    bool operator==(const Pair& o) const { return key == o.key && hasValue == o.hasValue && value == o.value; }
};

bool white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::vector<Pair> reference(const std::string& s) {
    std::vector<Pair> out;
    size_t i = 0;
    const size_t n = s.size();
    auto skip = [&] {
        while (i < n && white(s[i])) ++i;
    };
    for (skip(); i < n; skip()) {
        Pair p;
        while (i < n && !white(s[i]) && s[i] != '=') p.key += s[i++];
        skip();
        if (i < n && s[i] == '=') {
            ++i;
            skip();
            p.hasValue = true;
            while (i < n && !white(s[i])) p.value += s[i++];
        }
        out.push_back(p);
    }
    return out;
}

std::vector<Pair> walk(const char* text) {
    std::vector<Pair> out;
    const size_t n = strlen(text);
    const char *k, *v;
    size_t kL, vL;
    for (const char* q = text; (q = getoption(q, &k, &kL, &v, &vL)) != nullptr;) {
        FUZZ_CHECK(k >= text && k + kL <= text + n && q >= k + kL && q <= text + n);
        Pair p;
        p.key.assign(k, kL);
        p.hasValue = v != nullptr;
        if (v) {
            FUZZ_CHECK(v >= k + kL && v + vL <= text + n);
            p.value.assign(v, vL);
        } else {
            FUZZ_CHECK(vL == 0);
        }
        out.push_back(p);
        FUZZ_CHECK(out.size() <= n);  // every pair takes at least one byte
    }
    return out;
}

// ------------------------------------------------ a heap pool and an NLS

void* poolAlloc(VXPoolh, VXMemSize size, VXFlags flags) {
    return (flags & VXM_ZERO_FILL) ? calloc(1, size ? size : 1) : malloc(size ? size : 1);
}
VXStatus poolFree(VXPoolh, void* mem) {
    free(mem);
    return VX_OK;
}
VX_POOL_S pool = {{VX_EYECATCHER, "fuzz", nullptr}, poolAlloc, poolFree, nullptr, nullptr, nullptr};

// Locale handles that say what was asked for.
std::vector<VXChar> asked;
bool askedDefault = false;
char kNamed, kDefault;

VXLocaleh fromName(VXNLSExth, const VXChar* name, VXStrSize nameL) {
    asked.assign(name, name + nameL);
    return reinterpret_cast<VXLocaleh>(&kNamed);
}
VXLocaleh defaultLocale(VXNLSExth) {
    askedDefault = true;
    return reinterpret_cast<VXLocaleh>(&kDefault);
}

VX_HNDL_S handle;
VXNLS_EXT_S nls;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    handle.eyecatcher = VX_EYECATCHER;
    handle.version = VX_HNDL_VERSION;
    nls.ext.hdr.eyecatcher = VX_EYECATCHER;
    nls.ext.hdr.name = "vxnls";
    nls.localeFromName = fromName;
    nls.defaultLocale = defaultLocale;
    handle.vxnls = &nls;
    Exported_VXHandle = &handle;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    const std::vector<Pair> want = reference(text);
    FUZZ_CHECK(walk(text.c_str()) == want);

    char* copy = kivCopyOptions(&pool, text.c_str());
    FUZZ_CHECK(copy != nullptr);
    FUZZ_CHECK(walk(copy) == want);
    free(copy);

    asked.clear();
    askedDefault = false;
    const Pair* locale = nullptr;
    for (const Pair& p : want)
        if (p.key == "locale") {
            locale = &p;
            break;
        }
    const VXLocaleh got = getlocale(text.c_str());
    if (locale && !locale->value.empty()) {
        std::vector<VXChar> name;
        for (size_t i = 0; i < locale->value.size() && i < 8; ++i) name.push_back(static_cast<unsigned char>(locale->value[i]));
        FUZZ_CHECK(got == reinterpret_cast<VXLocaleh>(&kNamed) && asked == name && !askedDefault);
    } else {
        FUZZ_CHECK(got == reinterpret_cast<VXLocaleh>(&kDefault) && askedDefault && asked.empty());
    }
    if (!want.empty()) FUZZ_REACHED();
    return 0;
}
