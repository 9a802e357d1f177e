// Shared declarations of the stand-in NLS extension's units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vxnls_standin.h"

namespace nlsx {

struct NlsImpl;

// The extension object: the public table first, the C++ state behind a
// pointer so that the object stays a plain record.
struct NlsExt {
    VXNLS_EXT_S pub;
    NlsImpl* impl;
};

inline NlsExt* ext(VXNLSExth nls) { return reinterpret_cast<NlsExt*>(nls); }

// A locale: the public table first, then what its operations need.
struct LocaleData {
    VXNLS_LOCALE_S pub;
    char narrow[24];       // canonical name, e.g. "en_US"
    VXChar wide[24];       // the same as kernel text (pub.name)
    char lang[4];          // "en"
    char region[4];        // "US", "419" or empty
    char32_t decimal;      // decimal separator
};

inline LocaleData* loc(VXLocaleh l) { return reinterpret_cast<LocaleData*>(l); }

// Canonical form of a locale name (see vxnls_standin.h); false when it is
// not well formed. lang and region receive its parts.
bool canonicalLocaleName(const char* in, size_t n, std::string* name, std::string* lang,
                         std::string* script, std::string* region);

// A new locale for a canonical name ICU knows, null when it does not know it.
LocaleData* makeLocale(NlsExt* nls, const std::string& name, const std::string& lang,
                       const std::string& script, const std::string& region);
void freeLocale(LocaleData* l);

// Pipelines.
VXNLSPipelineh pipelineCreate(VXNLSExth nls, NLScei from, NLScei to, const VXNLSTransOpts* opts,
                              VXJnlh jnl);
VXStatus transcodedLength(VXNLSExth nls, VXNLSPipelineh pipe, const void* src, VXMemSize srcBytes,
                          VXMemSize* needL);
VXStatus encodingInfo(VXNLSExth nls, NLScei cei, VXNLS_ENCINFO_S* info);

}  // namespace nlsx
