// Stand-in NLS extension: entry, extension object, one-character case and
// class services, special casing, locales and the Unicode-services object.
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/unorm.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "../vxnlsudb/vxnlsudb.h"
#include "nls_internal.h"
#include "vx_standin.h"

namespace nlsx {

namespace {

VXHndlp g_handle = nullptr;  // this file's own copy; the deliverables keep theirs

}  // namespace

// Holds the locale cache. mu guards the map, each canonical name maps to one LocaleData until
// realDestroy frees them all, and deflt is written once in vxnls before the object is returned,
// then read without the lock.
struct NlsImpl {
    std::mutex mu;
    std::map<std::string, LocaleData*> locales;  // by canonical name
    LocaleData* deflt = nullptr;
};

namespace {

// ------------------------------------------------------------ case, class

VXChar toLower(VXNLSExth, VXChar c, int32_t) {
    // Values above U+10FFFF come back unchanged. Others get ICU's simple one-to-one lower-case
    // mapping with the locale argument ignored, so mappings to several characters are left to
    // specialCaseMap.
    return c > 0x10FFFF ? c : static_cast<VXChar>(u_tolower(static_cast<UChar32>(c)));
}

// Same rule as toLower, with ICU's simple upper-case mapping.
VXChar toUpper(VXNLSExth, VXChar c, int32_t) {
    return c > 0x10FFFF ? c : static_cast<VXChar>(u_toupper(static_cast<UChar32>(c)));
}

// The category operation of a database object, asked of the object itself
// on every call (the object may be replaced); a foreign object without it
// answers null and its classes are then all false.
VXNLSUDB_GeneralCategoryFn udbFunction(VX_EXT_S* udb) {
    // A database object without findFunction yields no operation, and classTest then answers 0.
    if (!udb->findFunction) return nullptr;
    static const char want[] = VXNLSUDB_FN_GENERAL_CATEGORY;
    // The ASCII constant is widened byte by byte to kernel characters once, on first use. Its
    // terminating zero is in the array but not in the length passed (sizeof want - 1).
    static const struct Name {
        VXChar c[sizeof want];
        Name() {
            for (size_t i = 0; i < sizeof want; ++i) c[i] = static_cast<unsigned char>(want[i]);
        }
    } name;
    return reinterpret_cast<VXNLSUDB_GeneralCategoryFn>(
        udb->findFunction(udb, name.c, static_cast<VXStrSize>(sizeof want - 1)));
}

uint32_t classTest(VXNLSExth nls, VXChar c, uint32_t mask) {
    if (!nls) return 0;
    // The acquire load pairs with the exchange in releaseCaches. With no cached database object,
    // no extension or no category operation the answer is 0; otherwise the operation's answer for
    // c is tested against mask, and any shared bit gives 1.
    VX_EXT_S* udb = __atomic_load_n(&nls->udbCache, __ATOMIC_ACQUIRE);
    if (!udb) return 0;
    VXNLSUDB_GeneralCategoryFn fn = udbFunction(udb);
    if (!fn) return 0;
    return (fn(udb, c) & mask) ? 1u : 0u;
}

// ------------------------------------------------------- special casing

// ICU locale of the languages with their own case rules, or null.
const char* specialLanguage(uint32_t locid) {
    // Only the bits above 16 of a locale id are compared, so the region makes no difference: a
    // Turkish id with or without a region selects "tr" either way.
    const uint32_t lang = locid >> 16;
    if (lang == (vxnlsStandinLocid("tr", nullptr) >> 16)) return "tr";
    if (lang == (vxnlsStandinLocid("az", nullptr) >> 16)) return "az";
    if (lang == (vxnlsStandinLocid("lt", nullptr) >> 16)) return "lt";
    return nullptr;
}

// Non-zero exactly for the three languages specialLanguage knows, whatever the character.
int32_t hasSpecialCasing(VXNLSExth, uint32_t locid) { return specialLanguage(locid) ? 1 : 0; }

int32_t caseString(int32_t type, UChar* dst, int32_t cap, const UChar* src, int32_t srcL,
                   const char* locale, UErrorCode* e) {
    // Lower case wins when both bits are set. With neither, the text is title-cased with ICU's
    // default word breaking (null break iterator).
    if (type & VXNLS_LOCMAPPING_LOWCASE) return u_strToLower(dst, cap, src, srcL, locale, e);
    if (type & VXNLS_LOCMAPPING_UPCASE) return u_strToUpper(dst, cap, src, srcL, locale, e);
    return u_strToTitle(dst, cap, src, srcL, nullptr, locale, e);
}

// The locale's full mapping of c where it differs from the mapping of the
// language-neutral rules; 0 where the general rules apply.
int32_t specialCaseMap(VXNLSExth, uint32_t locid, VXChar c, VXChar out[6], int32_t type) {
    const char* lang = specialLanguage(locid);
    // Answers 0 (no special mapping) for other languages, a null out, values beyond U+10FFFF, lone
    // surrogates and types without a case bit.
    if (!lang || !out || c > 0x10FFFF || U_IS_SURROGATE(c)) return 0;
    if (!(type & (VXNLS_LOCMAPPING_LOWCASE | VXNLS_LOCMAPPING_UPCASE | VXNLS_LOCMAPPING_TITLECASE)))
        return 0;
    UChar src[2];
    int32_t srcL = 0;
    // c becomes one UTF-16 unit, or a surrogate pair for a supplementary character.
    U16_APPEND_UNSAFE(src, srcL, static_cast<UChar32>(c));
    UChar mapped[16], plain[16];
    UErrorCode e1 = U_ZERO_ERROR, e2 = U_ZERO_ERROR;
    const int32_t mL = caseString(type, mapped, 16, src, srcL, lang, &e1);
    // The same mapping under the root locale "" is the reference, and only a differing result is
    // special. Upper-casing 'i' gives U+0130 in Turkish but 'I' under the root rules, so out
    // receives U+0130 and 1 is answered.
    const int32_t pL = caseString(type, plain, 16, src, srcL, "", &e2);
    // A result longer than 16 units fails with ICU's overflow error, so it too counts as no
    // special mapping.
    if (U_FAILURE(e1) || U_FAILURE(e2) || mL > 16 || pL > 16) return 0;
    if (mL == pL && std::memcmp(mapped, plain, sizeof(UChar) * static_cast<size_t>(mL)) == 0) return 0;
    int32_t k = 0;
    // At most 6 code points reach out; further characters of a longer mapping are dropped, and the
    // count answered is the number stored.
    for (int32_t i = 0; i < mL && k < 6;) {
        UChar32 cp;
        U16_NEXT(mapped, i, mL, cp);
        out[k++] = static_cast<VXChar>(cp);
    }
    return k;
}

// -------------------------------------------------------------- locales

LocaleData* localeFor(NlsExt* nls, const char* name, size_t n) {
    std::string canon, lang, script, region;
    // Variants such as "en-us" and "en_US.UTF-8" reduce to one canonical key before the lock, so
    // they share one cached locale.
    if (!canonicalLocaleName(name, n, &canon, &lang, &script, &region)) return nullptr;
    // Lookup and creation share one lock, so concurrent asks for the same new name create a single
    // LocaleData. Names ICU does not know are not cached and are checked again on each ask.
    std::lock_guard<std::mutex> g(nls->impl->mu);
    auto it = nls->impl->locales.find(canon);
    if (it != nls->impl->locales.end()) return it->second;
    LocaleData* l = makeLocale(nls, canon, lang, script, region);
    if (!l) return nullptr;
    // If the map cannot take the new locale, the locale is freed and null answered, so nothing is
    // left unowned.
    try {
        nls->impl->locales.emplace(canon, l);
    } catch (...) {
        freeLocale(l);
        return nullptr;
    }
    return l;
}

VXLocaleh localeFromName(VXNLSExth nls, const VXChar* name, VXStrSize nameL) {
    // Accepts 1 to 64 kernel characters. A zero or any character above 0x7E rejects the name, so
    // each character narrows to one byte. narrow carries no terminating zero; localeFor takes the
    // length.
    if (!nls || !name || nameL <= 0 || nameL > 64) return nullptr;
    char narrow[64];
    for (VXStrSize i = 0; i < nameL; ++i) {
        if (name[i] == 0 || name[i] > 0x7E) return nullptr;
        narrow[i] = static_cast<char>(name[i]);
    }
    LocaleData* l = localeFor(ext(nls), narrow, static_cast<size_t>(nameL));
    // The handle is the locale's public table, owned by the extension's cache and valid until
    // realDestroy.
    return l ? &l->pub : nullptr;
}

VXLocaleh defaultLocale(VXNLSExth nls) {
    if (!nls) return nullptr;
    LocaleData* l = ext(nls)->impl->deflt;
    return l ? &l->pub : nullptr;
}

// ---------------------------------------------------- Unicode services

const icu::Normalizer2* normalizerFor(VXNLSUNormMode mode, UErrorCode& e) {
    switch (mode) {
        case VXNLS_UNORM_NFD: return icu::Normalizer2::getNFDInstance(e);
        case VXNLS_UNORM_NFKD: return icu::Normalizer2::getNFKDInstance(e);
        case VXNLS_UNORM_NFC: return icu::Normalizer2::getNFCInstance(e);
        case VXNLS_UNORM_NFKC: return icu::Normalizer2::getNFKCInstance(e);
        // FCD is the NFC data used in FCD mode. VXNLS_UNORM_NONE and unknown modes give null,
        // which normalize answers as VXSTS_INVALID.
        case VXNLS_UNORM_FCD: return icu::Normalizer2::getInstance(nullptr, "nfc", UNORM2_FCD, e);
        default: return nullptr;
    }
}

VXStatus normalize(VXNLS_COLLATE_S* obj, UTF8ConstStr in, UTF8ByteLength inL, VXNLSUNormMode mode,
                   int32_t, UTF8Str out, UTF8ByteLength outL, UTF8ByteLength* cvtL) {
    // Zeroed first, so every failure below leaves 0 except the two buffer-full paths, which set
    // it.
    if (cvtL) *cvtL = 0;
    if (!obj || (inL && !in) || (outL && !out)) return VXSTS_INVALID;
    if (inL > INT32_MAX) return VXSTS_UNSUPPORTED;
    // Without normalization the input is copied as is, and memmove lets in and out overlap. A
    // short buffer receives nothing: inL 10 with outL 8 answers VXSTS_BUFFER_FULL with *cvtL 10.
    if (mode == VXNLS_UNORM_NONE) {
        if (cvtL) *cvtL = inL;
        if (outL < inL) return VXSTS_BUFFER_FULL;
        if (inL) std::memmove(out, in, inL);
        return VX_OK;
    }
    UErrorCode e = U_ZERO_ERROR;
    const icu::Normalizer2* n2 = normalizerFor(mode, e);
    if (!n2 || U_FAILURE(e)) return VXSTS_INVALID;
    // The sink writes at most outL bytes, capped at INT32_MAX for ICU's length type.
    icu::CheckedArrayByteSink sink(reinterpret_cast<char*>(out),
                                   static_cast<int32_t>(outL > INT32_MAX ? INT32_MAX : outL));
    n2->normalizeUTF8(0, icu::StringPiece(reinterpret_cast<const char*>(in), static_cast<int32_t>(inL)),
                      sink, nullptr, e);
    if (U_FAILURE(e)) return VXSTS_INVALID;
    // On overflow the first outL bytes are written, and *cvtL receives every byte the
    // normalization produced, the size a retry needs.
    if (sink.Overflowed()) {
        if (cvtL) *cvtL = static_cast<UTF8ByteLength>(sink.NumberOfBytesAppended());
        return VXSTS_BUFFER_FULL;
    }
    if (cvtL) *cvtL = static_cast<UTF8ByteLength>(sink.NumberOfBytesWritten());
    return VX_OK;
}

// opts: unorm_compare option bits; comparison is always in code point order.
VXStatus compare(VXNLS_COLLATE_S* obj, UTF8ConstStr s1, UTF8ByteLength s1L, UTF8ConstStr s2,
                 UTF8ByteLength s2L, int32_t opts, int32_t* result) {
    if (!obj || !result || (s1L && !s1) || (s2L && !s2)) return VXSTS_INVALID;
    if (s1L > INT32_MAX || s2L > INT32_MAX) return VXSTS_UNSUPPORTED;
    // Ill-formed UTF-8 converts with replacement characters. A bogus string is treated as an
    // allocation failure.
    icu::UnicodeString a = icu::UnicodeString::fromUTF8(
        icu::StringPiece(reinterpret_cast<const char*>(s1), static_cast<int32_t>(s1L)));
    icu::UnicodeString b = icu::UnicodeString::fromUTF8(
        icu::StringPiece(reinterpret_cast<const char*>(s2), static_cast<int32_t>(s2L)));
    if (a.isBogus() || b.isBogus()) return VXSTS_NOMEM;
    UErrorCode e = U_ZERO_ERROR;
    // Code point order is added to the caller's options, so supplementary characters compare by
    // code point rather than by UTF-16 unit. ICU's answer is then reduced to its sign, -1, 0 or 1.
    int32_t r = unorm_compare(a.getBuffer(), a.length(), b.getBuffer(), b.length(),
                              static_cast<uint32_t>(opts) | U_COMPARE_CODE_POINT_ORDER, &e);
    if (U_FAILURE(e)) return VXSTS_INVALID;
    *result = r < 0 ? -1 : (r > 0 ? 1 : 0);
    return VX_OK;
}

VXStatus csdetect(VXNLS_COLLATE_S*, const void*, VXMemSize, NLScei*) { return VXSTS_UNSUPPORTED; }

// Lists normalize, compare and csdetect in that order; the four remaining slots stay null.
const ICURawFuncVtbl kRawFuncs = {&normalize, &compare, &csdetect, {nullptr, nullptr, nullptr, nullptr}};

VXStatus collateDestroy(void* obj) {
    auto* c = static_cast<VXNLS_COLLATE_S*>(obj);
    if (!c) return VXSTS_INVALID;
    // A null object answers VXSTS_INVALID; otherwise the eyecatcher is cleared before the block is
    // freed.
    c->hdr.eyecatcher = 0;
    std::free(c);
    return VX_OK;
}

// The third argument is ignored and no cache is consulted. Each call allocates a new zero-filled
// object that the caller releases through hdr.destroy, and *result is null on every failure.
VXStatus collateCreate(VXNLSExth nls, VXNLS_COLLATE_S** result, const char*) {
    if (!result) return VXSTS_INVALID;
    *result = nullptr;
    if (!nls) return VXSTS_INVALID;
    auto* c = static_cast<VXNLS_COLLATE_S*>(std::calloc(1, sizeof(VXNLS_COLLATE_S)));
    if (!c) return VXSTS_NOMEM;
    c->hdr.eyecatcher = VX_EYECATCHER;
    c->hdr.name = "vxnls unicode services";
    c->hdr.destroy = &collateDestroy;
    c->ivtbl = &kRawFuncs;
    *result = c;
    return VX_OK;
}

// ------------------------------------------------------------ extension

VXNLSPipelineh pipelineFromVXChar(VXNLSExth nls, NLScei to, const VXNLSTransOpts* opts, VXJnlh jnl) {
    // Kernel text enters and leaves these pipelines as U_L_UCS4_CE; the caller chooses only the
    // other side.
    return pipelineCreate(nls, U_L_UCS4_CE, to, opts, jnl);
}

VXNLSPipelineh pipelineToVXChar(VXNLSExth nls, NLScei from, const VXNLSTransOpts* opts, VXJnlh jnl) {
    return pipelineCreate(nls, from, U_L_UCS4_CE, opts, jnl);
}

// Serves as both required and provided version, 6.1.0; null outputs are skipped.
VXStatus version(VX_EXT_S*, size_t* major, size_t* minor, size_t* delta) {
    if (major) *major = 6;
    if (minor) *minor = 1;
    if (delta) *delta = 0;
    return VX_OK;
}

void releaseCaches(NlsExt* nls) {
    // Each cache is taken by an atomic exchange with null, so only the caller that receives an
    // object destroys it, and a later call finds null. An object without destroy is detached but
    // not destroyed.
    VX_EXT_S* udb = __atomic_exchange_n(&nls->pub.udbCache, nullptr, __ATOMIC_ACQ_REL);
    if (udb && udb->hdr.destroy) udb->hdr.destroy(udb);
    VXNLS_COLLATE_S* coll = __atomic_exchange_n(&nls->pub.collateCache, nullptr, __ATOMIC_ACQ_REL);
    if (coll && coll->hdr.destroy) coll->hdr.destroy(coll);
}

// Releases the caches, then every cached locale, so handles from localeFromName and defaultLocale
// dangle afterwards. The eyecatcher is cleared before the block is freed.
VXStatus realDestroy(VX_EXT_S* e) {
    if (!e) return VXSTS_INVALID;
    auto* nls = reinterpret_cast<NlsExt*>(e);
    releaseCaches(nls);
    if (nls->impl) {
        for (auto& kv : nls->impl->locales) freeLocale(kv.second);
        delete nls->impl;
    }
    nls->pub.ext.hdr.eyecatcher = 0;
    std::free(nls);
    return VX_OK;
}

// Used only when no loader replaced it.
VXStatus genericDestroy(void* obj) { return realDestroy(static_cast<VX_EXT_S*>(obj)); }

// The name LANG gives when ICU knows it, else en_US.
LocaleData* chooseDefault(NlsExt* nls) {
    // A POSIX value such as "de_DE.UTF-8" reduces to de_DE in localeFor. An unset, empty or
    // unknown LANG falls back to en_US, and null comes back only when ICU knows neither.
    const char* lang = std::getenv("LANG");
    if (lang && *lang) {
        LocaleData* l = localeFor(nls, lang, std::strlen(lang));
        if (l) return l;
    }
    return localeFor(nls, "en_US", 5);
}

}  // namespace

}  // namespace nlsx

using namespace nlsx;

extern "C" {

VX_STANDIN_ENTRY_PAIR(g_handle)

VX_EXPORT VX_EXT_S* vxnls(VXHndlp h, VXJnlh) {
    // calloc leaves every table slot not set below null. The C++ state is built with nothrow new,
    // so its failure frees the block and answers null.
    auto* nls = static_cast<NlsExt*>(std::calloc(1, sizeof(NlsExt)));
    if (!nls) return nullptr;
    nls->impl = new (std::nothrow) NlsImpl;
    if (!nls->impl) {
        std::free(nls);
        return nullptr;
    }
    VXNLS_EXT_S& p = nls->pub;
    p.ext.hdr.eyecatcher = VX_EYECATCHER;
    p.ext.hdr.name = "vxnls";
    p.ext.hdr.destroy = &genericDestroy;
    p.ext.getReqVersion = &version;
    p.ext.getVersion = &version;
    // A null kernel handle falls back to g_handle.
    p.ext.hndl = h ? h : g_handle;
    p.ext.realDestroy = &realDestroy;
    p.ext.findFunction = &vx_standin_no_function;
    p.getEncodingInfo = &encodingInfo;
    p.pipelineCreate = &nlsx::pipelineCreate;
    p.pipelineFromVXChar = &pipelineFromVXChar;
    p.pipelineToVXChar = &pipelineToVXChar;
    p.transcodedLength = &nlsx::transcodedLength;
    p.toLower = &toLower;
    p.toUpper = &toUpper;
    p.classTest = &classTest;
    p.hasSpecialCasing = &hasSpecialCasing;
    p.specialCaseMap = &specialCaseMap;
    p.localeFromName = &localeFromName;
    p.defaultLocale = &defaultLocale;
    p.collateCreate = &collateCreate;
    // Chosen last because makeLocale stores &nls->pub in each locale, so the table must be
    // complete first. The journal argument is not used.
    nls->impl->deflt = chooseDefault(nls);
    if (!nls->impl->deflt) {  // no ICU data: nothing works
        realDestroy(&p.ext);
        return nullptr;
    }
    return &p.ext;
}

}  // extern "C"
