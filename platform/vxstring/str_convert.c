/* Encoding conversion: UTF-8 and kernel text here, every other encoding
 * through the kernel's NLS extension. Invalid input becomes U+FFFD. */
#include <string.h>

#include "vx/vxnls.h"
#include "str_internal.h"

// Unicode scalar values: at most U+10FFFF and not a surrogate.
static int is_scalar(VXChar c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

static size_t enc_len(VXChar c) {
    // Anything else is counted as U+FFFD, 3 bytes, matching what str_utf8_encode writes.
    if (!is_scalar(c)) c = 0xFFFD;
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

size_t str_utf8_len(const VXChar* t, size_t n) {
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) k += enc_len(t[i]);
    return k;
}

size_t str_utf8_encode(const VXChar* t, size_t n, uint8_t* out) {
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        // For example U+00E9 becomes C3 A9 and U+1F600 becomes F0 9F 98 80; out must hold
        // str_utf8_len(t, n) bytes.
        VXChar c = is_scalar(t[i]) ? t[i] : 0xFFFD;
        if (c < 0x80) {
            out[k++] = (uint8_t)c;
        } else if (c < 0x800) {
            out[k++] = (uint8_t)(0xC0 | (c >> 6));
            out[k++] = (uint8_t)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out[k++] = (uint8_t)(0xE0 | (c >> 12));
            out[k++] = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
            out[k++] = (uint8_t)(0x80 | (c & 0x3F));
        } else {
            out[k++] = (uint8_t)(0xF0 | (c >> 18));
            out[k++] = (uint8_t)(0x80 | ((c >> 12) & 0x3F));
            out[k++] = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
            out[k++] = (uint8_t)(0x80 | (c & 0x3F));
        }
    }
    return k;
}

/* One character of s[0..n): the bytes it takes; invalid input is one byte
 * of U+FFFD. */
static size_t decode_one(const uint8_t* s, size_t n, VXChar* c) {
    const uint8_t b = s[0];
    size_t need;
    VXChar v, min;
    if (b < 0x80) {
        *c = b;
        return 1;
    }
    // C0, C1, F5..FF and the continuation bytes 80..BF can never start a character, so each falls
    // to the else branch.
    if (b >= 0xC2 && b <= 0xDF) {
        need = 2, v = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 3, v = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 4, v = b & 0x07, min = 0x10000;
    } else {
        *c = 0xFFFD;
        return 1;
    }
    // A sequence cut off by the end of the input costs one byte, so each of its bytes becomes its
    // own U+FFFD.
    if (n < need) {
        *c = 0xFFFD;
        return 1;
    }
    for (size_t i = 1; i < need; ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            *c = 0xFFFD;
            return 1;
        }
        v = (v << 6) | (s[i] & 0x3F);
    }
    // min rejects overlong forms (E0 80 80 would give 0) and is_scalar rejects surrogates and
    // values past U+10FFFF (F4 90 80 80); in each case only the first byte is consumed.
    if (v < min || !is_scalar(v)) {
        *c = 0xFFFD;
        return 1;
    }
    *c = v;
    return need;
}

size_t str_text_len(const uint8_t* s, size_t n) {
    size_t k = 0;
    VXChar c;
    // decode_one consumes at least one byte per call, so the loop ends after at most n steps.
    for (size_t i = 0; i < n; ++k) i += decode_one(s + i, n - i, &c);
    return k;
}

size_t str_utf8_decode(const uint8_t* s, size_t n, VXChar* out) {
    size_t k = 0;
    // out must hold str_text_len(s, n) characters.
    for (size_t i = 0; i < n;) i += decode_one(s + i, n - i, &out[k++]);
    return k;
}

int64_t str_measure(const void* text, int64_t textL, NLScei cei) {
    // A non-negative length is taken as given, with a null text allowed only for length 0; a
    // negative one means zero-terminated, which only UTF-8 and kernel text support.
    if (textL >= 0) return text || textL == 0 ? textL : -1;
    if (!text) return -1;
    if (cei == U_UTF8_CE) return (int64_t)strlen((const char*)text);
    if (cei == U_L_UCS4_CE) {
        const VXChar* t = (const VXChar*)text;
        int64_t n = 0;
        while (t[n]) ++n;
        return n;
    }
    return -1;
}

VXStatus str_nls_convert(StrExt* x, VXPoolh pool, NLScei from, NLScei to, const void* src,
                         VXMemSize srcBytes, uint8_t** dst, VXMemSize* dstBytes) {
    *dst = NULL;
    *dstBytes = 0;
    VXNLS_EXT_S* nls = x->h->vxnls;
    if (!nls || !nls->pipelineCreate) return VXSTS_UNSUPPORTED;
    VXNLSPipelineh pipe = nls->pipelineCreate(nls, from, to, NULL, NULL);
    if (!pipe) return VXSTS_UNSUPPORTED;
    VXNLSTransOpts opts;
    memset(&opts, 0, sizeof opts);
    VXMemSize need = 0, done = 0;
    // The first pass only measures: with no destination the pipeline reports the size in
    // err.needL, and VX_OK or VXSTS_REPLACED here leaves need at 0.
    VXStatus st = pipe->Transcode(pipe, src, srcBytes, NULL, 0, &done, &opts);
    if (st == VXSTS_BUFFER_FULL && (opts.err.status & VXNLS_TERR_NEEDL))
        need = opts.err.needL;
    else if (st != VX_OK && st != VXSTS_REPLACED)
        need = (VXMemSize)-1;
    uint8_t* out = NULL;
    if (need == (VXMemSize)-1) {
        // the pipeline refused the text itself
    } else if (!(out = (uint8_t*)pool->memAlloc(pool, need + 4, 0))) {
        st = VXSTS_NOMEM;
    } else {
        // A measured size of 0 needs no second pass; a replacement of ill-formed input counts as
        // success.
        st = need ? pipe->Transcode(pipe, src, srcBytes, out, need, &done, &opts) : VX_OK;
        if (st == VXSTS_REPLACED) st = VX_OK;
        if (st == VX_OK) {
            memset(out + done, 0, 4);
            *dst = out;
            *dstBytes = done;
        } else {
            pool->memFree(pool, out);
        }
    }
    // Once made, the pipeline is destroyed on every path.
    VX_DESTROY(pipe);
    return st;
}
