/* Base64 (standard alphabet) from kernel text to bytes. */
#include "str_internal.h"

static int sextet(VXChar c) {
    if (c >= 'A' && c <= 'Z') return (int)(c - 'A');
    if (c >= 'a' && c <= 'z') return (int)(c - 'a') + 26;
    if (c >= '0' && c <= '9') return (int)(c - '0') + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

static int blank(VXChar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

VXStatus str_base64_decode(VXStringExth xh, VXPoolh pool, const VXChar* text, VXStrSize textL,
                           uint8_t** bytes, VXMemSize* bytesL) {
    StrExt* x = str_ext(xh);
    if (bytes) *bytes = NULL;
    if (bytesL) *bytesL = 0;
    int64_t n = str_measure(text, textL, U_L_UCS4_CE);
    // str_measure answers -1 when the text cannot be measured; the outputs were cleared first, so
    // each failure leaves them null and 0.
    if (!x || !bytes || !bytesL || n < 0) return VXSTS_INVALID;

    // check first, so that nothing is allocated for text that is not base64
    size_t digits = 0, pads = 0;
    for (int64_t i = 0; i < n; ++i) {
        const VXChar c = text[i];
        if (blank(c)) continue;
        if (c == '=') {
            pads++;
        } else if (pads || sextet(c) < 0) {
            return VXSTS_INVALID;  // a digit after padding, or no base64 digit
        }
        if (c != '=') digits++;
    }
    // A lone digit in the last group carries only 6 bits, and padding, when present, must complete
    // a group of four: "TWE=" (3 digits, 1 pad) passes, "TWE==" (3 + 2 = 5) fails.
    if (digits % 4 == 1 || pads > 2 || (pads && (digits + pads) % 4)) return VXSTS_INVALID;

    pool = str_pool(x, pool);
    // Each full group yields 3 bytes and a partial group of r digits yields r-1, so "TWE=" gives
    // 0*3 + 2 = 2 bytes; one more byte is allocated for the terminating zero.
    const size_t outL = digits / 4 * 3 + (digits % 4 ? digits % 4 - 1 : 0);
    uint8_t* out = (uint8_t*)pool->memAlloc(pool, outL + 1, 0);
    if (!out) return VXSTS_NOMEM;
    uint32_t acc = 0;
    int bits = 0;
    size_t k = 0;
    // Blanks and '=' have no sextet and are skipped; the loop stops at outL, so the leftover bits
    // of the last digit never become a byte.
    for (int64_t i = 0; i < n && k < outL; ++i) {
        const int v = sextet(text[i]);
        if (v < 0) continue;
        acc = (acc << 6) | (uint32_t)v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // Only the 8 bits above the leftover ones are taken; bits shifted out past 32 are no
            // longer needed.
            out[k++] = (uint8_t)(acc >> bits);
        }
    }
    out[outL] = 0;
    *bytes = out;
    *bytesL = outL;
    return VX_OK;
}
