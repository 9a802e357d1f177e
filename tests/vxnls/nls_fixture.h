// Loads the stand-in NLS extension from the build's lib directory and makes
// it over a minimal kernel handle of the test's own, whose loadExtension
// loads the stand-in Unicode database the same way (no kernel involved).
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vx/vx.h"
#include "vxnls_standin.h"
#include "vxnlsudb.h"

namespace nlstest {

// VX_TEST_LIB_DIR must be defined by the build as the directory holding vxnls.so and vxnlsudb.so.
inline std::string libPath(const char* name) { return std::string(VX_TEST_LIB_DIR) + "/" + name; }

// Kernel text <-> UTF-8 through ICU, for building inputs and reading results.
inline std::vector<VXChar> K(const std::string& utf8) {
    // The UTF-8 is decoded to UTF-16 and walked by code point; U16_LENGTH steps 1 or 2 units, so a
    // supplementary character becomes one VXChar, e.g. "a" followed by U+10400 gives two elements.
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(utf8);
    std::vector<VXChar> r;
    for (int32_t i = 0; i < u.length();) {
        UChar32 c = u.char32At(i);
        r.push_back(static_cast<VXChar>(c));
        i += U16_LENGTH(c);
    }
    return r;
}

inline std::string U8(const VXChar* s, size_t n) {
    icu::UnicodeString u;
    // Each VXChar is appended as one code point, the reverse of K.
    for (size_t i = 0; i < n; ++i) u.append(static_cast<UChar32>(s[i]));
    std::string r;
    u.toUTF8String(r);
    return r;
}

inline std::string U8(const std::vector<VXChar>& v) { return U8(v.data(), v.size()); }

inline const uint8_t* B(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// current() holds the running fixture so the static callbacks loadExtension and udbDestroy, which
// get no fixture pointer, can reach its fields; only one fixture can be live at a time.
class NlsTest : public ::testing::Test {
protected:
    using Entry = VX_EXT_S* (*)(VXHndlp, VXJnlh);
    using ExtVer = int (*)(VXHndlp, size_t*, size_t*);

    void SetUp() override {
        current() = this;
        h_.eyecatcher = VX_EYECATCHER;
        h_.version = VX_HNDL_VERSION;
        // Set before any extension is made, since every extension is given &h_ and may call
        // loadExtension through it.
        h_.loadExtension = &loadExtension;
        nlsSo_ = dlopen(libPath("vxnls.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nlsSo_, nullptr) << dlerror();
        nls = create();
        ASSERT_NE(nls, nullptr);
    }

    void TearDown() override {
        // Each extension still in made_ is released before dlclose, since its code lives in the
        // library being closed.
        for (VXNLS_EXT_S* n : made_) n->ext.realDestroy(&n->ext);
        made_.clear();
        if (nlsSo_) dlclose(nlsSo_);
        current() = nullptr;
    }

    // A further extension of the same library (the first is `nls`).
    VXNLS_EXT_S* create() {
        // Asks the library's vxextver for the version, then makes an extension through vxnls with
        // a null journal; each one made is recorded so TearDown can release it.
        auto ver = reinterpret_cast<ExtVer>(dlsym(nlsSo_, "vxextver"));
        auto entry = reinterpret_cast<Entry>(dlsym(nlsSo_, "vxnls"));
        if (!ver || !entry) return nullptr;
        size_t major = 0, minor = 0;
        ver(&h_, &major, &minor);
        EXPECT_EQ(major, 6u);
        EXPECT_EQ(minor, 1u);
        auto* n = reinterpret_cast<VXNLS_EXT_S*>(entry(&h_, nullptr));
        if (n) made_.push_back(n);
        return n;
    }

    // Releases an extension made by create() now.
    void destroy(VXNLS_EXT_S* n) {
        // Removed from made_ first so TearDown does not release it a second time.
        for (auto it = made_.begin(); it != made_.end(); ++it) {
            if (*it == n) {
                made_.erase(it);
                break;
            }
        }
        EXPECT_EQ(n->ext.realDestroy(&n->ext), VX_OK);
    }

    // What the host library does on the first class test from 128 up.
    void loadUdb() {
        static const VXChar name[] = {'v', 'x', 'n', 'l', 's', 'u', 'd', 'b'};
        // The same 8-character name loadExtension checks; the result goes straight into the cache
        // the extension reads.
        nls->udbCache = h_.loadExtension(&h_, name, 8, nullptr);
        ASSERT_NE(nls->udbCache, nullptr);
    }

    uint64_t udbLoadCount() {
        // 0 when the database library is not open, as after udbDestroy has closed it.
        if (!udbSo_) return 0;
        auto fn = reinterpret_cast<uint64_t (*)()>(dlsym(udbSo_, "vxnlsudb_load_count"));
        return fn ? fn() : 0;
    }

    VXLocaleh locale(const char* name) {
        std::vector<VXChar> w(name, name + std::char_traits<char>::length(name));
        return nls->localeFromName(nls, w.data(), static_cast<VXStrSize>(w.size()));
    }

    VXNLS_EXT_S* nls = nullptr;
    int udbDestroys = 0;

private:
    static NlsTest*& current() {
        static NlsTest* t = nullptr;
        return t;
    }

    // The loader's reference-counted destroy, reduced to one reference.
    static VXStatus udbDestroy(void* obj) {
        NlsTest* t = current();
        auto* ext = static_cast<VX_EXT_S*>(obj);
        t->udbDestroys++;
        // realDestroy runs before dlclose because the object's code is in that library; udbSo_ is
        // cleared so udbLoadCount then answers 0.
        VXStatus s = ext->realDestroy(ext);
        dlclose(t->udbSo_);
        t->udbSo_ = nullptr;
        return s;
    }

    // Accepts only the exact 8-character name "vxnlsudb" and answers null to anything else; the
    // loaded header's destroy is replaced with udbDestroy so releasing it also closes the library,
    // and hndl is set to the handle passed in.
    static VX_EXT_S* loadExtension(VXHndlp h, const VXChar* name, VXStrSize nameL, VXJnlh jnl) {
        NlsTest* t = current();
        static const char want[] = "vxnlsudb";
        if (nameL != 8) return nullptr;
        for (int i = 0; i < 8; ++i)
            if (name[i] != static_cast<VXChar>(want[i])) return nullptr;
        t->udbSo_ = dlopen(libPath("vxnlsudb.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!t->udbSo_) return nullptr;
        auto ver = reinterpret_cast<ExtVer>(dlsym(t->udbSo_, "vxextver"));
        auto entry = reinterpret_cast<Entry>(dlsym(t->udbSo_, "vxnlsudb"));
        if (!ver || !entry) return nullptr;
        size_t major, minor;
        ver(h, &major, &minor);
        VX_EXT_S* ext = entry(h, jnl);
        if (!ext) return nullptr;
        ext->hdr.destroy = &udbDestroy;
        ext->hndl = h;
        return ext;
    }

    VX_HNDL_S h_{};
    void* nlsSo_ = nullptr;
    void* udbSo_ = nullptr;
    std::vector<VXNLS_EXT_S*> made_;
};

}  // namespace nlstest
