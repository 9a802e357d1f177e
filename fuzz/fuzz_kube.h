// The cluster client's fuzz targets: the stand-in kernel of the fuzz build
// with the extension loaded by name and one proxy context of it, on which
// the targets call the extension's routines (compiled into the target with
// coverage). Nothing here reaches a network.
#pragma once

#include <string>
#include <vector>

#include "fuzz_boot.h"
#include "k8s_internal.h"

namespace kubefuzz {

// A journal that keeps nothing: the routines write their failures to it.
inline VXStatus nop_destroy(void*) { return VX_OK; }
inline VXStatus nop_message_buf(VXJnlh, const VXChar*, VXStrSize, VXChar*, VXStrSize, VXStrSize* n, va_list) {
    if (n) *n = 0;
    return VX_OK;
}
inline VXStatus nop_message(VXJnlh, VXSeverity, const VXChar*, VXStrSize, va_list) { return VX_OK; }
inline VXStatus nop_status_buf(VXJnlh, VXStatus, VXChar*, VXStrSize, VXStrSize* n, va_list) {
    if (n) *n = 0;
    return VX_OK;
}
inline VXStatus nop_status(VXJnlh, VXSeverity, VXStatus, va_list) { return VX_OK; }
inline VXLocaleh nop_locale(VXJnlh) { return nullptr; }
inline VXStatus nop_flush(VXJnlh) { return VX_OK; }

inline VXJnlh quiet_journal() {
    static VX_JNL_S j = {{VX_EYECATCHER, "fuzz journal", nop_destroy}, nop_message_buf, nop_message, nop_status_buf,
                         nop_status, nop_locale, nop_flush};
    return &j;
}

struct Kube {
    VXHndlp h = nullptr;
    K8SAPIExt* ext = nullptr;
    K8SContextP* ctx = nullptr;
    VXPoolh pool = nullptr;
    VXStringExth str = nullptr;
    VXDictionaryExth dict = nullptr;
    VXInstanceExth inst = nullptr;
};

inline Kube& kube() {
    static Kube k;
    if (k.h) return k;
    k.h = fuzz_boot();
    FUZZ_CHECK(k.h != nullptr);
    k.ext = reinterpret_cast<K8SAPIExt*>(fuzz_load(k.h, "vxek8s"));
    k.str = reinterpret_cast<VXStringExth>(fuzz_load(k.h, "vxstring"));
    k.dict = reinterpret_cast<VXDictionaryExth>(fuzz_load(k.h, "vxdictionary"));
    k.inst = reinterpret_cast<VXInstanceExth>(fuzz_load(k.h, "vxinstance"));
    FUZZ_CHECK(k.ext && k.str && k.dict && k.inst);
    K8SContext* c = nullptr;
    FUZZ_CHECK(k.ext->createContext(k.ext, reinterpret_cast<UTF8ConstStr>("localhost"), 1,
                                    reinterpret_cast<UTF8ConstStr>("ns"), VX_TRUE, quiet_journal(), nullptr, &c) == 0);
    k.ctx = reinterpret_cast<K8SContextP*>(c);
    k.pool = k.h->poolCreate(k.h, nullptr, nullptr, "kube fuzz pool");
    FUZZ_CHECK(k.pool != nullptr);
    return k;
}

// Code points of UTF-8 text; false when it is not well-formed.
inline bool decode(const std::string& s, std::u32string* out) {
    out->clear();
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        size_t n = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (size_t k = 1; k < n; ++k) {
            const unsigned char x = static_cast<unsigned char>(s[i + k]);
            if ((x & 0xC0) != 0x80) return false;
            c = (c << 6) | (x & 0x3F);
        }
        const char32_t min = n == 1 ? 0 : n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        out->push_back(c);
        i += n;
    }
    return true;
}

}  // namespace kubefuzz
