// Stand-in Unicode database extension: general categories from ICU.
#include "vxnlsudb.h"

#include <unicode/uchar.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "vx_standin.h"

namespace {

// Counts the extension objects made by the entry in this process; being atomic, concurrent entries
// each add exactly one.
std::atomic<uint64_t> g_loads{0};
VXHndlp g_handle = nullptr;  // this file's own copy; the deliverables keep theirs

// ICU category -> bit of the kernel's category mask (Lu 0 ... So 29).
uint32_t gcBit(UCharCategory cat) {
    // ICU's enum numbers differ from the kernel's bit order (ICU puts unassigned at 0 and
    // uppercase letter at 1, while here Lu is bit 0 and Cn bit 16), so each category is listed by
    // hand; any other value gives an empty mask.
    switch (cat) {
        case U_UPPERCASE_LETTER: return 1u << 0;
        case U_LOWERCASE_LETTER: return 1u << 1;
        case U_TITLECASE_LETTER: return 1u << 2;
        case U_NON_SPACING_MARK: return 1u << 3;
        case U_COMBINING_SPACING_MARK: return 1u << 4;
        case U_ENCLOSING_MARK: return 1u << 5;
        case U_DECIMAL_DIGIT_NUMBER: return 1u << 6;
        case U_LETTER_NUMBER: return 1u << 7;
        case U_OTHER_NUMBER: return 1u << 8;
        case U_SPACE_SEPARATOR: return 1u << 9;
        case U_LINE_SEPARATOR: return 1u << 10;
        case U_PARAGRAPH_SEPARATOR: return 1u << 11;
        case U_CONTROL_CHAR: return 1u << 12;
        case U_FORMAT_CHAR: return 1u << 13;
        case U_SURROGATE: return 1u << 14;
        case U_PRIVATE_USE_CHAR: return 1u << 15;
        case U_UNASSIGNED: return 1u << 16;
        case U_MODIFIER_LETTER: return 1u << 17;
        case U_OTHER_LETTER: return 1u << 18;
        case U_CONNECTOR_PUNCTUATION: return 1u << 19;
        case U_DASH_PUNCTUATION: return 1u << 20;
        case U_START_PUNCTUATION: return 1u << 21;
        case U_END_PUNCTUATION: return 1u << 22;
        case U_INITIAL_PUNCTUATION: return 1u << 23;
        case U_FINAL_PUNCTUATION: return 1u << 24;
        case U_OTHER_PUNCTUATION: return 1u << 25;
        case U_MATH_SYMBOL: return 1u << 26;
        case U_CURRENCY_SYMBOL: return 1u << 27;
        case U_MODIFIER_SYMBOL: return 1u << 28;
        case U_OTHER_SYMBOL: return 1u << 29;
        default: return 0;
    }
}

uint32_t generalCategory(VX_EXT_S*, VXChar c) {
    // Checked before the cast to ICU's signed UChar32, so for example 0x110000 answers 0 rather
    // than a category; surrogate code points such as 0xD800 are still classified, as bit 14.
    if (c > 0x10FFFF) return 0;
    return gcBit(static_cast<UCharCategory>(u_charType(static_cast<UChar32>(c))));
}

void* findFunction(VX_EXT_S*, const VXChar* name, VXStrSize nameL) {
    static const char want[] = VXNLSUDB_FN_GENERAL_CATEGORY;
    const VXStrSize wantL = sizeof want - 1;
    // The name is kernel text compared character by character with the ASCII bytes of the
    // operation name; a null name or any other length finds nothing.
    if (!name || nameL != wantL) return nullptr;
    for (VXStrSize i = 0; i < wantL; ++i)
        if (name[i] != static_cast<unsigned char>(want[i])) return nullptr;
    // The caller casts this pointer back to VXNLSUDB_GeneralCategoryFn before calling it.
    return reinterpret_cast<void*>(&generalCategory);
}

VXStatus version(VX_EXT_S*, size_t* major, size_t* minor, size_t* delta) {
    // Serves both the required and the provided version, 6.1.0, and skips each null out-pointer.
    if (major) *major = 6;
    if (minor) *minor = 1;
    if (delta) *delta = 0;
    return VX_OK;
}

VXStatus realDestroy(VX_EXT_S* ext) {
    if (ext) {
        // The eyecatcher is zeroed before the memory is freed; a null extension does nothing and
        // still answers VX_OK.
        ext->hdr.eyecatcher = 0;
        std::free(ext);
    }
    return VX_OK;
}

// Used only when no loader replaced it: the object is then released directly.
VXStatus genericDestroy(void* obj) { return realDestroy(static_cast<VX_EXT_S*>(obj)); }

}  // namespace

extern "C" {

VX_EXPORT uint64_t vxnlsudb_load_count(void) { return g_loads.load(); }

// The entry pair, which keeps g_handle for entries called without a handle.
VX_STANDIN_ENTRY_PAIR(g_handle)

VX_EXPORT VX_EXT_S* vxnlsudb(VXHndlp h, VXJnlh) {
    // calloc leaves every field not set below null or zero.
    auto* ext = static_cast<VX_EXT_S*>(std::calloc(1, sizeof(VX_EXT_S)));
    if (!ext) return nullptr;
    ext->hdr.eyecatcher = VX_EYECATCHER;
    ext->hdr.name = "vxnlsudb";
    ext->hdr.destroy = &genericDestroy;
    ext->getReqVersion = &version;
    ext->getVersion = &version;
    // Without a handle from the caller the one kept by the entry pair is used, which may itself be
    // null.
    ext->hndl = h ? h : g_handle;
    ext->realDestroy = &realDestroy;
    ext->findFunction = &findFunction;
    // Counted only once the object exists, so a failed allocation does not count as a load.
    g_loads.fetch_add(1);
    return ext;
}

}  // extern "C"
