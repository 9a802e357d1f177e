// Placeholder replacement over a fuzzed definition with a fixed dictionary:
// the UTF-8 result equals that of a plain reference replacer, and a
// well-formed definition given as kernel text gives the same bytes.
#include <stdint.h>
#include <string.h>

#include <map>

#include "fuzz_kube.h"
#include "fuzz_reach.h"

namespace {

VXDictionary* g_dict;
std::map<std::string, std::string> g_values;

void put(kubefuzz::Kube& k, const std::string& name, void* v, const std::string& rendered) {
    FUZZ_CHECK(v != nullptr);
    std::u32string w;
    FUZZ_CHECK(kubefuzz::decode(name, &w));
    FUZZ_CHECK(g_dict->setValueVX(g_dict, reinterpret_cast<const VXChar*>(w.c_str()), VXStrSize(w.size()), v) == 0);
    VX_DESTROY(v);
    g_values[name] = rendered;
    (void)k;
}

void build(kubefuzz::Kube& k) {
    FUZZ_CHECK(k.dict->create(k.dict, nullptr, VXDICTIONARY_ORDERED, &g_dict) == 0);
    VXU8String* s = nullptr;
    FUZZ_CHECK(k.str->u8StringCreate(k.str, &s, nullptr, reinterpret_cast<UTF8ConstStr>("busybox"), 7, 0) == 0);
    put(k, "img", s, "busybox");
    FUZZ_CHECK(k.str->u8StringCreate(k.str, &s, nullptr, reinterpret_cast<UTF8ConstStr>("E"), 1, 0) == 0);
    put(k, "", s, "E");
    FUZZ_CHECK(k.str->u8StringCreate(k.str, &s, nullptr, reinterpret_cast<UTF8ConstStr>("X{y}"), 4, 0) == 0);
    put(k, "{a", s, "X{y}");
    put(k, "n", k.inst->createInt32(k.inst, nullptr, -5, nullptr), "-5");
    put(k, "big", k.inst->createUInt64(k.inst, nullptr, UINT64_MAX, nullptr), "18446744073709551615");
    put(k, "d", k.inst->createDouble(k.inst, nullptr, 2.5, nullptr), "2.5");
    put(k, "b", k.inst->createBoolean(k.inst, nullptr, VX_TRUE, nullptr), "true");
    static const VXChar w[] = {'w', 0xF6};
    put(k, "w\xc3\xa9", k.str->stringCreate(k.str, nullptr, w, 2, nullptr), "w\xc3\xb6");
}

// The reference: "{" to the next "}" names a value; an unfinished "{" and
// what follows stay as text.
std::string reference(const std::string& src) {
    std::string out;
    for (size_t i = 0; i < src.size();) {
        if (src[i] != '{') {
            out += src[i++];
            continue;
        }
        const size_t j = src.find('}', i + 1);
        if (j == std::string::npos) {
            out += src.substr(i);
            break;
        }
        auto v = g_values.find(src.substr(i + 1, j - i - 1));
        if (v != g_values.end()) out += v->second;
        i = j + 1;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    kubefuzz::Kube& k = kubefuzz::kube();
    if (!g_dict) build(k);
    const std::string src(reinterpret_cast<const char*>(data), size);
    const std::string want = reference(src);

    VXU8String* out = nullptr;
    // an explicit length: the source may hold zero bytes
    VXStatus st = k8sReplaceInString(k.ctx, k.pool, U_UTF8_CE, src.c_str(), src.size(), g_dict, &out);
    if (size == 0) {
        // a length of 0 measures the (empty) text
        FUZZ_CHECK(st == VX_OK && out && out->len == 0);
    } else {
        FUZZ_CHECK(st == VX_OK && out);
        FUZZ_CHECK(std::string(reinterpret_cast<const char*>(out->stg), size_t(out->len)) == want);
    }
    if (out) VX_DESTROY(out);

    std::u32string wide;
    if (size > 0 && kubefuzz::decode(src, &wide)) {
        out = nullptr;
        st = k8sReplaceInString(k.ctx, k.pool, U_L_UCS4_CE, wide.c_str(), wide.size(), g_dict, &out);
        FUZZ_CHECK(st == VX_OK && out);
        FUZZ_CHECK(std::string(reinterpret_cast<const char*>(out->stg), size_t(out->len)) == want);
        if (want != src) FUZZ_REACHED();  // something was replaced
        VX_DESTROY(out);
    }
    k.pool->poolReset(k.pool);
    return 0;
}
