/* Base64 (RFC 4648 section 4) for the binary values of the client API.
 *
 * The fast codec works on whole groups through lookup tables: encoding
 * turns each 12 bits into two characters with one load, decoding ORs four
 * pre-shifted table entries into the three bytes of a group, with a marker
 * bit that any invalid character sets. The plain per-character codec
 * (kivB64*Ref) is kept beside it as the reference both are tested against. */
#include <pthread.h>
#include <string.h>

#include "kiv_internal.h"

static const char kAlphabet[64] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P',
                                   'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', 'a', 'b', 'c', 'd', 'e', 'f',
                                   'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v',
                                   'w', 'x', 'y', 'z', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '+', '/'};

/* ------------------------------------------------------------- sizes */

/* 4 * ceil(n / 3) + 1, or 0 when it does not fit a size_t */
static size_t encoded_size(size_t n) {
    size_t groups = n / 3 + (n % 3 != 0);
    if (groups > (SIZE_MAX - 1) / 4) return 0;
    return groups * 4 + 1;
}

/* 3 * ceil(n / 4) */
static size_t decoded_size(size_t n) { return (n / 4 + (n % 4 != 0)) * 3; }

/* --------------------------------------------------------- reference */

static int value_of(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

VXStatus kivB64EncodeRef(const uint8_t* in, size_t inL, char* out, size_t outCap, size_t* outL) {
    size_t need = encoded_size(inL);
    if (!need || (!in && inL) || !out || outCap < need) return VXSTS_INVALID;
    size_t o = 0;
    for (size_t i = 0; i < inL; i += 3) {
        uint32_t b0 = in[i], b1 = i + 1 < inL ? in[i + 1] : 0, b2 = i + 2 < inL ? in[i + 2] : 0;
        out[o++] = kAlphabet[b0 >> 2];
        out[o++] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        out[o++] = i + 1 < inL ? kAlphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=';
        out[o++] = i + 2 < inL ? kAlphabet[b2 & 63] : '=';
    }
    out[o] = '\0';
    if (outL) *outL = o;
    return VX_OK;
}

VXStatus kivB64DecodeRef(const char* in, size_t inL, uint8_t* out, size_t outCap, size_t* outL) {
    if ((!in && inL) || (!out && inL) || outCap < decoded_size(inL)) return VXSTS_INVALID;
    if (inL % 4) return VXSTS_INVALID;
    const unsigned char* s = (const unsigned char*)in;
    size_t o = 0;
    for (size_t i = 0; i < inL; i += 4) {
        int a = value_of(s[i]), b = value_of(s[i + 1]), c = value_of(s[i + 2]), d = value_of(s[i + 3]);
        if (a < 0 || b < 0) return VXSTS_INVALID;
        out[o++] = (uint8_t)((a << 2) | (b >> 4));
        if (c < 0) {
            /* one byte; the fourth character is not looked at */
            if (s[i + 2] != '=' || i + 4 != inL) return VXSTS_INVALID;
            break;
        }
        out[o++] = (uint8_t)(((b & 15) << 4) | (c >> 2));
        if (d < 0) {
            if (s[i + 3] != '=' || i + 4 != inL) return VXSTS_INVALID;
            break;
        }
        out[o++] = (uint8_t)(((c & 3) << 6) | d);
    }
    if (outL) *outL = o;
    return VX_OK;
}

/* -------------------------------------------------------------- fast */

/* The tables and the wide loads and stores assume the byte order the
 * system runs on. */
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the Base64 tables are laid out for little-endian words"
#endif

static uint16_t g_enc12[4096];
/* byte c of a group at position k; bit 24 marks a character outside the
 * alphabet */
static uint32_t g_dec[4][256];
static pthread_once_t g_tablesOnce = PTHREAD_ONCE_INIT;

static void fill_tables(void) {
    for (int i = 0; i < 4096; i++) {
        unsigned char two[2] = {(unsigned char)kAlphabet[i >> 6], (unsigned char)kAlphabet[i & 63]};
        memcpy(&g_enc12[i], two, 2);
    }
    for (int c = 0; c < 256; c++) {
        int v = value_of((unsigned char)c);
        if (v < 0) {
            for (int k = 0; k < 4; k++) g_dec[k][c] = 0x01FFFFFFu;
            continue;
        }
        uint32_t u = (uint32_t)v;
        /* little-endian: bytes 0, 1 and 2 of the word are the group's bytes */
        g_dec[0][c] = u << 2;
        g_dec[1][c] = (u >> 4) | ((u & 0x0F) << 12);
        g_dec[2][c] = ((u >> 2) << 8) | ((u & 0x03) << 22);
        g_dec[3][c] = u << 16;
    }
}

static void build_tables(void) { (void)pthread_once(&g_tablesOnce, fill_tables); }

static size_t encode_fast(const uint8_t* in, size_t inL, char* out) {
    size_t i = 0, o = 0;
    /* two groups per step from an 8-byte load */
    while (inL - i >= 8) {
        uint64_t w;
        memcpy(&w, in + i, 8);
        w = __builtin_bswap64(w);
        uint64_t chars = (uint64_t)g_enc12[(w >> 52) & 0xFFF] | (uint64_t)g_enc12[(w >> 40) & 0xFFF] << 16 |
                         (uint64_t)g_enc12[(w >> 28) & 0xFFF] << 32 | (uint64_t)g_enc12[(w >> 16) & 0xFFF] << 48;
        memcpy(out + o, &chars, 8);
        i += 6;
        o += 8;
    }
    while (inL - i >= 3) {
        uint32_t n = (uint32_t)in[i] << 16 | (uint32_t)in[i + 1] << 8 | in[i + 2];
        memcpy(out + o, &g_enc12[n >> 12], 2);
        memcpy(out + o + 2, &g_enc12[n & 0xFFF], 2);
        i += 3;
        o += 4;
    }
    if (inL - i == 1) {
        uint32_t b0 = in[i];
        out[o++] = kAlphabet[b0 >> 2];
        out[o++] = kAlphabet[(b0 & 3) << 4];
        out[o++] = '=';
        out[o++] = '=';
    } else if (inL - i == 2) {
        uint32_t b0 = in[i], b1 = in[i + 1];
        out[o++] = kAlphabet[b0 >> 2];
        out[o++] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        out[o++] = kAlphabet[(b1 & 15) << 2];
        out[o++] = '=';
    }
    out[o] = '\0';
    return o;
}

/* Decodes whole groups; answers VXSTS_INVALID at the first bad group with
 * *o the bytes written so far. The last group goes the careful way. */
static VXStatus decode_fast(const unsigned char* s, size_t inL, uint8_t* out, size_t* o) {
    size_t i = 0, w = 0;
    size_t last = inL - 4; /* inL is a positive multiple of 4 */
    /* a 4-byte store writes one byte of the next group: every group but the last */
    while (i < last) {
        uint32_t x = g_dec[0][s[i]] | g_dec[1][s[i + 1]] | g_dec[2][s[i + 2]] | g_dec[3][s[i + 3]];
        if (x & 0x01000000u) break;
        memcpy(out + w, &x, 4);
        i += 4;
        w += 3;
    }
    *o = w;
    if (i < last) return VXSTS_INVALID; /* padding or a bad character before the end */
    uint32_t x = g_dec[0][s[i]] | g_dec[1][s[i + 1]] | g_dec[2][s[i + 2]] | g_dec[3][s[i + 3]];
    if (!(x & 0x01000000u)) {
        out[w] = (uint8_t)x;
        out[w + 1] = (uint8_t)(x >> 8);
        out[w + 2] = (uint8_t)(x >> 16);
        *o = w + 3;
        return VX_OK;
    }
    size_t n;
    VXStatus st = kivB64DecodeRef((const char*)s + i, 4, out + w, 3, &n);
    if (st == VX_OK) *o = w + n;
    return st;
}

/* --------------------------------------------------------- interface */

VX_EXPORT VXStatus kivzBase64Encode(VXPoolh pool, const void* in, size_t inL, char** encoded,
                                    size_t* encodedL) {
    if (!encoded || !encodedL || (!in && inL)) return VXSTS_INVALID;
    size_t need = encoded_size(inL);
    if (!need) return VXSTS_INVALID;
    char* out = *encoded;
    if (out) {
        if (*encodedL < need) return VXSTS_INVALID;
    } else {
        if (!pool) return VXSTS_INVALID;
        out = pool->memAlloc(pool, (VXMemSize)need, 0);
        if (!out) return VXSTS_NOMEM;
    }
    build_tables();
    *encodedL = encode_fast(in, inL, out);
    *encoded = out;
    return VX_OK;
}

VX_EXPORT VXStatus kivzBase64Decode(VXPoolh pool, const void* in, size_t inL, void** decoded,
                                    size_t* decodedL) {
    if (!decoded || !decodedL || (!in && inL)) return VXSTS_INVALID;
    size_t need = decoded_size(inL);
    uint8_t* out = *decoded;
    int own = !out;
    if (!own) {
        if (*decodedL < need) return VXSTS_INVALID;
    } else {
        if (!pool) return VXSTS_INVALID;
        /* a block even for no bytes: success always gives a pointer */
        out = pool->memAlloc(pool, (VXMemSize)(need ? need : 1), 0);
        if (!out) return VXSTS_NOMEM;
    }
    VXStatus st = VX_OK;
    size_t n = 0;
    if (inL % 4) {
        st = VXSTS_INVALID;
    } else if (inL) {
        build_tables();
        st = decode_fast(in, inL, out, &n);
    }
    if (st != VX_OK) {
        if (own) {
            pool->memFree(pool, out);
            *decoded = NULL;
            *decodedL = 0;
        }
        return st;
    }
    *decoded = out;
    *decodedL = n;
    return VX_OK;
}
