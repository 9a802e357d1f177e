// UTF-8 <-> VXChar conversions and the kernel's built-in pipelines, used
// when the kernel runs without its NLS extension.
#include <string.h>

#include "mk.h"

namespace mk {

// Decodes one UTF-8 sequence from s, which must hold at least one byte (s[0] is read unchecked),
// and sets used to the bytes consumed. A rejected sequence yields U+FFFD with bad set; incomplete
// is also set when the input ends partway. Example: E2 82 AC gives c = 0x2, then 0x82, then (0x82
// << 6) | 0x2C = 0x20AC, with used 3.
VXChar utf8_decode(const uint8_t* s, size_t n, size_t* used, bool* bad, bool* incomplete) {
    *bad = false;
    *incomplete = false;
    uint8_t b = s[0];
    if (b < 0x80) {
        *used = 1;
        return b;
    }
    // need counts the continuation bytes still to read after the lead byte; lo and hi bound only
    // the first of them.
    size_t need;
    uint8_t lo = 0x80, hi = 0xBF;
    VXChar c;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
        c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        c = b & 0x0F;
        // A narrower first continuation range rejects overlong three-byte forms; E0 80 80 would
        // otherwise decode U+0000.
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        c = b & 0x07;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        *used = 1;
        *bad = true;
        return 0xFFFD;
    }
    // After a full sequence, i equals need + 1, the sequence's total length in bytes.
    size_t i = 1;
    for (; i <= need; ++i) {
        if (i >= n) {  // the input ends inside a valid prefix
            *used = i;
            *bad = true;
            *incomplete = true;
            return 0xFFFD;
        }
        uint8_t t = s[i];
        uint8_t l = (i == 1) ? lo : 0x80, h = (i == 1) ? hi : 0xBF;
        // On a bad continuation, used stops before the offending byte so the caller re-reads it as
        // a new start. Example: E2 82 41 gives U+FFFD with used 2, then 'A'.
        if (t < l || t > h) {
            *used = i;
            *bad = true;
            return 0xFFFD;
        }
        c = (c << 6) | (t & 0x3F);
    }
    *used = i;
    return c;
}

namespace {

// Surrogates and values above U+10FFFF have no UTF-8 form; callers turn them into U+FFFD before
// calling utf8_len or utf8_put.
inline bool vx_valid(VXChar c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

inline size_t utf8_len(VXChar c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// o must have room for utf8_len(c) bytes.
inline void utf8_put(VXChar c, uint8_t* o) {
    if (c < 0x80) {
        o[0] = uint8_t(c);
    } else if (c < 0x800) {
        o[0] = uint8_t(0xC0 | (c >> 6));
        o[1] = uint8_t(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        o[0] = uint8_t(0xE0 | (c >> 12));
        o[1] = uint8_t(0x80 | ((c >> 6) & 0x3F));
        o[2] = uint8_t(0x80 | (c & 0x3F));
    } else {
        o[0] = uint8_t(0xF0 | (c >> 18));
        o[1] = uint8_t(0x80 | ((c >> 12) & 0x3F));
        o[2] = uint8_t(0x80 | ((c >> 6) & 0x3F));
        o[3] = uint8_t(0x80 | (c & 0x3F));
    }
}

}  // namespace

void utf8_to_text(const char* s, size_t n, Text& out) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s);
    // Each input byte yields at most one VXChar, so n is an upper bound on the growth.
    out.reserve(out.size() + n);
    size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            out.push_back(p[i++]);
            continue;
        }
        size_t used;
        bool bad, inc;
        // The bad and incomplete flags are dropped: a truncated sequence at the end becomes a
        // single U+FFFD, and out is only ever appended to.
        out.push_back(utf8_decode(p + i, n - i, &used, &bad, &inc));
        i += used;
    }
}

void text_to_utf8(const VXChar* s, size_t n, std::string& out) {
    out.reserve(out.size() + n);
    for (size_t i = 0; i < n; ++i) {
        VXChar c = s[i];
        if (c < 0x80) {
            out.push_back(char(c));
            continue;
        }
        // An unencodable value becomes U+FFFD, written as the three bytes EF BF BD.
        if (!vx_valid(c)) c = 0xFFFD;
        uint8_t b[4];
        utf8_put(c, b);
        out.append(reinterpret_cast<char*>(b), utf8_len(c));
    }
}

std::string text_to_utf8(const VXChar* s, size_t n) {
    std::string r;
    text_to_utf8(s, n, r);
    return r;
}

namespace {

struct Pipe {
    VXNLS_PIPELINE_S pub;
    uint32_t magic;
};

// converted is set to the bytes written. On a full buffer, needL is the byte count the whole
// source would need. BUFFER_FULL takes precedence over REPLACED.
VXStatus finish(bool full, bool replaced, VXMemSize out, VXMemSize need, VXMemSize srcUsed,
                VXMemSize* converted, VXNLSTransOpts* opts) {
    if (converted) *converted = out;
    if (opts) {
        opts->err.srcUsed = srcUsed;
        if (full) {
            opts->err.status |= VXNLS_TERR_NEEDL;
            opts->err.needL = need;
        }
    }
    if (full) return VXSTS_BUFFER_FULL;
    return replaced ? VXSTS_REPLACED : VX_OK;
}

// UTF-8 -> VXChar
VXStatus to_vxchar(VXNLSPipelineh pipe, const void* src, VXMemSize srcBytes, void* dst,
                   VXMemSize dstBytes, VXMemSize* converted, VXNLSTransOpts* opts) {
    Pipe* p = reinterpret_cast<Pipe*>(pipe);
    if (!valid(p, p ? p->magic : 0, kPipeMagic, "pipeline")) return VXSTS_INVALID;
    if (converted) *converted = 0;
    if ((!src && srcBytes) || (!dst && dstBytes)) return VXSTS_INVALID;
    if (opts) opts->err = VXNLSTransErr{};
    const uint8_t* s = static_cast<const uint8_t*>(src);
    uint8_t* d = static_cast<uint8_t*>(dst);
    VXMemSize out = 0, need = 0, srcUsed = 0, i = 0;
    bool full = false, replaced = false;
    while (i < srcBytes) {
        VXChar c;
        size_t used;
        if (s[i] < 0x80) {
            c = s[i];
            used = 1;
        } else {
            bool bad, inc;
            c = utf8_decode(s + i, srcBytes - i, &used, &bad, &inc);
            replaced |= bad;
        }
        // Once full, nothing more is written, so the output stays a prefix. The scan still runs to
        // the end so that need covers the whole source. srcUsed stays at the end of the last
        // character written. Example: "abcde" into 8 bytes writes 8, srcUsed 2, need 20.
        if (!full && out + 4 <= dstBytes) {
            // Each character is copied as four bytes in the host's byte order.
            memcpy(d + out, &c, 4);
            out += 4;
            srcUsed = i + used;
        } else {
            full = true;
        }
        need += 4;
        i += used;
    }
    return finish(full, replaced, out, need, srcUsed, converted, opts);
}

// VXChar -> UTF-8
VXStatus from_vxchar(VXNLSPipelineh pipe, const void* src, VXMemSize srcBytes, void* dst,
                     VXMemSize dstBytes, VXMemSize* converted, VXNLSTransOpts* opts) {
    Pipe* p = reinterpret_cast<Pipe*>(pipe);
    if (!valid(p, p ? p->magic : 0, kPipeMagic, "pipeline")) return VXSTS_INVALID;
    if (converted) *converted = 0;
    if ((!src && srcBytes) || (!dst && dstBytes)) return VXSTS_INVALID;
    if (opts) opts->err = VXNLSTransErr{};
    const uint8_t* s = static_cast<const uint8_t*>(src);
    uint8_t* d = static_cast<uint8_t*>(dst);
    VXMemSize out = 0, need = 0, srcUsed = 0;
    bool full = false, replaced = false;
    // A trailing remainder of 1 to 3 bytes gets one extra pass, which is why the loop runs to
    // units inclusive.
    VXMemSize units = srcBytes / 4;
    for (VXMemSize i = 0; i <= units; ++i) {
        VXChar c;
        VXMemSize step = 4;
        if (i == units) {
            if (srcBytes % 4 == 0) break;
            c = 0xFFFD;  // a partial unit at the end
            // Example: srcBytes 10 gives units 2 and step 2. The last pass emits U+FFFD as three
            // bytes and, if it fits, sets srcUsed to 10.
            step = srcBytes % 4;
            replaced = true;
        } else {
            memcpy(&c, s + 4 * i, 4);
            if (!vx_valid(c)) {
                c = 0xFFFD;
                replaced = true;
            }
        }
        size_t L = utf8_len(c);
        // full is sticky because a later, shorter character could fit after a longer one did not;
        // writing it would leave a gap in the output.
        if (!full && out + L <= dstBytes) {
            if (L == 1)
                d[out] = uint8_t(c);
            else
                utf8_put(c, d + out);
            out += L;
            srcUsed = 4 * i + step;
        } else {
            full = true;
        }
        need += L;
    }
    return finish(full, replaced, out, need, srcUsed, converted, opts);
}

VXStatus pipe_destroy(void* obj) {
    Pipe* p = static_cast<Pipe*>(obj);
    if (!valid(p, p ? p->magic : 0, kPipeMagic, "pipeline")) return VXSTS_INVALID;
    // The header name is a string literal here, so unlike other kernel objects nothing is freed
    // for it.
    forget(p->magic);
    delete p;
    live_add(VXSI_PIPELINE, -1);
    return VX_OK;
}

}  // namespace

VXNLSPipelineh builtin_pipeline_create(bool toVXChar) {
    if (creation_fails(VXSI_PIPELINE)) return nullptr;
    Pipe* p = new Pipe{};
    p->magic = kPipeMagic;
    p->pub.hdr.eyecatcher = VX_EYECATCHER;
    p->pub.hdr.name = toVXChar ? "UTF-8 to VXChar" : "VXChar to UTF-8";
    p->pub.hdr.destroy = pipe_destroy;
    p->pub.Transcode = toVXChar ? to_vxchar : from_vxchar;
    // The pair of codes records the pipeline's direction, matching the Transcode function chosen
    // above.
    p->pub.from = toVXChar ? U_UTF8_CE : U_L_UCS4_CE;
    p->pub.to = toVXChar ? U_L_UCS4_CE : U_UTF8_CE;
    live_add(VXSI_PIPELINE, 1);
    return &p->pub;
}

}  // namespace mk
