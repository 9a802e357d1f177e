// Transcoding pipelines between UTF-8, kernel text (UTF-32, host order),
// Latin-1 and UTF-16 of either byte order. Characters are decoded with ICU's
// UTF macros (ill-formed input becomes one U+FFFD per maximal subpart, as
// ICU's converters do) and written whole or not at all.
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "nls_internal.h"

namespace nlsx {
namespace {

// Kinds number the rows and columns of the run table, so their order must match the fillRow calls
// in RunTable, and kKinds must stay last as the count.
enum Kind { kUtf8, kUtf32, kLatin1, kUtf16le, kUtf16be, kKinds };

// Maps a coded encoding id to its Kind. Anything else gives -1, which pipelineCreate rejects
// before indexing the table.
int kindOf(NLScei cei) {
    switch (cei) {
        case U_UTF8_CE: return kUtf8;
        case U_L_UCS4_CE: return kUtf32;
        case U_WLATIN1_CE: return kLatin1;
        case U_UTF16LE_CE: return kUtf16le;
        case U_UTF16BE_CE: return kUtf16be;
        default: return -1;
    }
}

constexpr UChar32 kFFFD = 0xFFFD;

// Builds one UTF-16 code unit from two bytes in the chosen order. For example, bytes 0x34 0x12
// give 0x1234 when le is set and 0x3412 when it is not.
inline uint16_t unit16(const uint8_t* p, bool le) {
    return le ? static_cast<uint16_t>(p[0] | (p[1] << 8)) : static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// One character from s[i..n); i advances past it. Replacements set bad.
template <int F>
inline UChar32 decode(const uint8_t* s, size_t& i, size_t n, bool& bad) {
    if constexpr (F == kUtf8) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c < 0) {
            bad = true;
            return kFFFD;
        }
        return c;
    } else if constexpr (F == kLatin1) {
        return s[i++];
    } else if constexpr (F == kUtf32) {
        // A trailing fragment shorter than one unit is consumed whole as a single U+FFFD, so the
        // loop in run always terminates.
        if (n - i < 4) {  // a partial last unit
            i = n;
            bad = true;
            return kFFFD;
        }
        uint32_t v;
        std::memcpy(&v, s + i, 4);
        i += 4;
        // The unit is consumed even when rejected, so each bad 4-byte value yields exactly one
        // U+FFFD.
        if (v > 0x10FFFF || U_IS_SURROGATE(v)) {
            bad = true;
            return kFFFD;
        }
        return static_cast<UChar32>(v);
    } else {
        constexpr bool le = F == kUtf16le;
        if (n - i < 2) {
            i = n;
            bad = true;
            return kFFFD;
        }
        uint16_t u = unit16(s + i, le);
        i += 2;
        if (!U16_IS_SURROGATE(u)) return u;
        // A lead unit followed by a trail unit forms one supplementary character. For example,
        // D83D DE00 gives 0x3D<<10 + 0x200 + 0x10000 = U+1F600.
        if (U16_IS_LEAD(u) && n - i >= 2) {
            uint16_t t = unit16(s + i, le);
            if (U16_IS_TRAIL(t)) {
                i += 2;
                return U16_GET_SUPPLEMENTARY(u, t);
            }
        } else if (U16_IS_LEAD(u) && n - i == 1) {  // the text ends inside the pair
            i = n;
        }
        bad = true;  // a lone surrogate: the unit after it is read again
        return kFFFD;
    }
}

// Must agree byte for byte with what encode writes, because run checks free space with this value
// before encode writes unchecked.
template <int T>
inline unsigned encodedLength(UChar32 c) {
    if constexpr (T == kUtf8) return U8_LENGTH(c);
    else if constexpr (T == kUtf32) return 4;
    else if constexpr (T == kLatin1) return 1;
    else return c > 0xFFFF ? 4 : 2;
}

template <int T>
inline void encode(UChar32 c, uint8_t* d) {
    if constexpr (T == kUtf8) {
        size_t j = 0;
        // The unchecked ICU append is safe to call here only because run has already confirmed
        // that U8_LENGTH(c) bytes are free at d.
        U8_APPEND_UNSAFE(d, j, c);
    } else if constexpr (T == kUtf32) {
        uint32_t v = static_cast<uint32_t>(c);
        std::memcpy(d, &v, 4);
    } else if constexpr (T == kLatin1) {
        // Values above 0xFF never reach this point, because run substitutes '?' for them first.
        d[0] = static_cast<uint8_t>(c);
    } else {
        constexpr bool le = T == kUtf16le;
        auto put = [&](uint16_t u, uint8_t* p) {
            p[le ? 0 : 1] = static_cast<uint8_t>(u & 0xFF);
            p[le ? 1 : 0] = static_cast<uint8_t>(u >> 8);
        };
        if (c <= 0xFFFF) {
            put(static_cast<uint16_t>(c), d);
        } else {
            put(U16_LEAD(c), d);
            put(U16_TRAIL(c), d + 2);
        }
    }
}

// need is meaningful when the run completed or was measured. full marks an early stop, and used
// then points at the first character not written.
struct Result {
    size_t written = 0;  // bytes written
    size_t used = 0;     // source bytes behind the written characters
    size_t need = 0;     // bytes of the whole conversion (when measured)
    bool replaced = false;
    bool full = false;
};

// Converts s into d (cap bytes). When d cannot take the next character the
// conversion stops there; with measure the rest is still measured into need.
template <int F, int T>
void run(const uint8_t* s, size_t n, uint8_t* d, size_t cap, bool measure, Result& r) {
    size_t i = 0, w = 0;
    // bad is sticky across the whole call, so one replacement anywhere sets replaced in the
    // result.
    bool bad = false;
    while (i < n) {
        const size_t start = i;
        UChar32 c = decode<F>(s, i, n, bad);
        if constexpr (T == kLatin1) {
            if (c > 0xFF) {
                c = '?';
                bad = true;
            }
        }
        const unsigned k = encodedLength<T>(c);
        // w never exceeds cap, so this subtraction cannot wrap. For example, with cap 5, w 4 and a
        // 2-byte character, the run stops with written 4 and used at that character's start, so
        // the caller can resume from used.
        if (cap - w < k) {
            r.full = true;
            r.written = w;
            r.used = start;
            // need includes the character that did not fit, plus everything after it when
            // measuring.
            size_t need = w + k;
            if (measure) {
                while (i < n) {
                    UChar32 m = decode<F>(s, i, n, bad);
                    if constexpr (T == kLatin1) {
                        if (m > 0xFF) bad = true;
                    }
                    need += encodedLength<T>(m);
                }
            }
            r.need = need;
            r.replaced = bad;
            return;
        }
        encode<T>(c, d + w);
        w += k;
    }
    r.written = w;
    r.used = n;
    r.need = w;
    r.replaced = bad;
}

using RunFn = void (*)(const uint8_t*, size_t, uint8_t*, size_t, bool, Result&);

// The fold expression stores run<F,T> for every target T, filling one source row.
template <int F, int... T>
constexpr void fillRow(RunFn* row, std::integer_sequence<int, T...>) {
    ((row[T] = &run<F, T>), ...);
}

struct RunTable {
    RunFn fn[kKinds][kKinds];
    // The table is built at compile time, and pipelineCreate indexes it as fn[from][to].
    constexpr RunTable() : fn{} {
        fillRow<kUtf8>(fn[kUtf8], std::make_integer_sequence<int, kKinds>{});
        fillRow<kUtf32>(fn[kUtf32], std::make_integer_sequence<int, kKinds>{});
        fillRow<kLatin1>(fn[kLatin1], std::make_integer_sequence<int, kKinds>{});
        fillRow<kUtf16le>(fn[kUtf16le], std::make_integer_sequence<int, kKinds>{});
        fillRow<kUtf16be>(fn[kUtf16be], std::make_integer_sequence<int, kKinds>{});
    }
};
constexpr RunTable kRuns;

struct Pipe {
    // The handle given out is &pub, and transcode casts it back to Pipe*, so pub must remain the
    // first member.
    VXNLS_PIPELINE_S pub;
    RunFn run;
};

VXStatus pipeDestroy(void* obj) {
    auto* p = static_cast<Pipe*>(obj);
    if (!p) return VXSTS_INVALID;
    // The eyecatcher is cleared before the memory is released.
    p->pub.hdr.eyecatcher = 0;
    std::free(p);
    return VX_OK;
}

VXStatus transcode(VXNLSPipelineh pipe, const void* src, VXMemSize srcBytes, void* dst,
                   VXMemSize dstBytes, VXMemSize* converted, VXNLSTransOpts* opts) {
    // The outputs are reset before the arguments are validated, so callers see zeros even when
    // VXSTS_INVALID is returned.
    if (converted) *converted = 0;
    if (opts) {
        // Only the NEEDL bit is cleared, and the caller's other status bits are kept.
        opts->err.status &= ~VXNLS_TERR_NEEDL;
        opts->err.needL = 0;
        opts->err.srcUsed = 0;
    }
    if (!pipe || (srcBytes && !src) || (dstBytes && !dst)) return VXSTS_INVALID;
    Result r;
    // Measuring past a full buffer happens only when opts exists to receive needL.
    reinterpret_cast<Pipe*>(pipe)->run(static_cast<const uint8_t*>(src), srcBytes,
                                       static_cast<uint8_t*>(dst), dstBytes, opts != nullptr, r);
    if (converted) *converted = r.written;
    if (opts) opts->err.srcUsed = r.used;
    // A full buffer takes precedence over replacements in the returned status.
    if (r.full) {
        if (opts) {
            opts->err.status |= VXNLS_TERR_NEEDL;
            opts->err.needL = r.need;
        }
        return VXSTS_BUFFER_FULL;
    }
    return r.replaced ? VXSTS_REPLACED : VX_OK;
}

struct EncInfo {
    NLScei cei;
    uint32_t minBytes, maxBytes;
    const char* shortName;
};
// There is one row per supported encoding. minBytes and maxBytes are the bytes per character.
constexpr EncInfo kEncodings[] = {
    {U_UTF8_CE, 1, 4, "UTF-8"},
    {U_L_UCS4_CE, 4, 4, "UTF-32LE"},
    {U_WLATIN1_CE, 1, 1, "ISO-8859-1"},
    {U_UTF16LE_CE, 2, 4, "UTF-16LE"},
    {U_UTF16BE_CE, 2, 4, "UTF-16BE"},
};

}  // namespace

VXNLSPipelineh pipelineCreate(VXNLSExth nls, NLScei from, NLScei to, const VXNLSTransOpts*, VXJnlh) {
    const int f = kindOf(from), t = kindOf(to);
    if (!nls || f < 0 || t < 0) return nullptr;
    // calloc zero-fills every field of the Pipe not set below.
    auto* p = static_cast<Pipe*>(std::calloc(1, sizeof(Pipe)));
    if (!p) return nullptr;
    p->pub.hdr.eyecatcher = VX_EYECATCHER;
    p->pub.hdr.name = "vxnls pipeline";
    p->pub.hdr.destroy = &pipeDestroy;
    p->pub.Transcode = &transcode;
    p->pub.from = from;
    p->pub.to = to;
    p->run = kRuns.fn[f][t];
    return &p->pub;
}

VXStatus transcodedLength(VXNLSExth, VXNLSPipelineh pipe, const void* src, VXMemSize srcBytes,
                          VXMemSize* needL) {
    if (!pipe || !needL || (srcBytes && !src)) return VXSTS_INVALID;
    Result r;
    // With cap 0, the first character of a non-empty source already stops the copy and measures
    // the rest, so need is the full output size. An empty source gives 0.
    reinterpret_cast<Pipe*>(pipe)->run(static_cast<const uint8_t*>(src), srcBytes, nullptr, 0, true, r);
    *needL = r.need;
    return VX_OK;
}

VXStatus encodingInfo(VXNLSExth, NLScei cei, VXNLS_ENCINFO_S* info) {
    if (!info) return VXSTS_INVALID;
    for (const EncInfo& e : kEncodings) {
        if (e.cei != cei) continue;
        // The whole struct is zeroed first, so shortName bytes past the copied name read as zero,
        // and the length is reported in shortNameL.
        std::memset(info, 0, sizeof *info);
        info->cei = e.cei;
        info->minBytes = e.minBytes;
        info->maxBytes = e.maxBytes;
        size_t n = std::strlen(e.shortName);
        for (size_t i = 0; i < n; ++i) info->shortName[i] = static_cast<unsigned char>(e.shortName[i]);
        info->shortNameL = static_cast<VXStrSize>(n);
        return VX_OK;
    }
    // Any encoding id not in kEncodings is reported as unsupported.
    return VXSTS_UNSUPPORTED;
}

}  // namespace nlsx
