/* The client's Base64 codec against a table-driven codec written here
 * from RFC 4648 (section 4), apart from the codec's own plain functions
 * (its fast decoder hands the last group to one of them): encoding gives
 * the reference's text and decodes back to the input; any text decodes
 * with the reference's answer and bytes. Every output goes once into a
 * caller's buffer and once into a block the codec takes from a pool, each
 * of exactly the size the contract gives (the pool here allocates no more
 * than asked), so that the sanitizer reports a byte written past it; a
 * refused text gives its pool block back.
 *
 * The decoder's rules go beyond the RFC in two documented places, which
 * the reference follows: when the third character of a group is "=" the
 * fourth is not examined, and the unused bits of a padded group need not
 * be zero. Everything else outside the alphabet ("=" elsewhere, white
 * space, "-" and "_") is refused. */
#include <stdlib.h>
#include <string.h>

#include "fuzz_reach.h"
#include "kiv_internal.h"

static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

enum { kPad = 64, kBad = 65 };
static unsigned char g_value[256];

static void fill_table(void) {
    memset(g_value, kBad, sizeof g_value);
    for (int i = 0; i < 64; i++)
        g_value[(unsigned char)kAlphabet[i]] = (unsigned char)i;
    g_value['='] = kPad;
}

/* A pool on the process heap that counts the blocks it holds. */
typedef struct FuzzPool {
    VX_POOL_S pub;
    long live;
} FuzzPool;

static void* fp_alloc(VXPoolh pool, VXMemSize size, VXFlags flags) {
    void* m = malloc(size);
    if (m) {
        ((FuzzPool*)pool)->live++;
        if (flags & VXM_ZERO_FILL)
            memset(m, 0, size);
    }
    return m;
}

static VXStatus fp_free(VXPoolh pool, void* mem) {
    ((FuzzPool*)pool)->live--;
    free(mem);
    return VX_OK;
}

static FuzzPool g_pool = {.pub = {.memAlloc = fp_alloc, .memFree = fp_free}};

/* A caller's buffer of exactly n bytes. */
static void* room(size_t n) {
    void* m = malloc(n);
    FUZZ_CHECK(m);
    return m;
}

static size_t ref_encode(const uint8_t* in, size_t n, char* out) {
    size_t o = 0;
    for (size_t i = 0; i < n; i += 3) {
        const size_t k = n - i < 3 ? n - i : 3;
        const uint32_t v = (uint32_t)in[i] << 16 | (k > 1 ? (uint32_t)in[i + 1] << 8 : 0) | (k > 2 ? in[i + 2] : 0);
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[v >> 12 & 63];
        out[o++] = k > 1 ? kAlphabet[v >> 6 & 63] : '=';
        out[o++] = k > 2 ? kAlphabet[v & 63] : '=';
    }
    return o;
}

/* The decoded length, or -1 for a text the rules refuse. */
static long ref_decode(const uint8_t* s, size_t n, uint8_t* out) {
    size_t o = 0;
    if (n % 4)
        return -1;
    for (size_t i = 0; i < n; i += 4) {
        const unsigned a = g_value[s[i]], b = g_value[s[i + 1]], c = g_value[s[i + 2]], d = g_value[s[i + 3]];
        const int last = i + 4 == n;
        if (a >= 64 || b >= 64)
            return -1;
        out[o++] = (uint8_t)(a << 2 | b >> 4);
        if (c == kPad && last)
            break; /* the fourth is not examined */
        if (c >= 64)
            return -1;
        out[o++] = (uint8_t)((b & 15) << 4 | c >> 2);
        if (d == kPad && last)
            break;
        if (d >= 64)
            return -1;
        out[o++] = (uint8_t)((c & 3) << 6 | d);
    }
    return (long)o;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_value[0] == 0)
        fill_table();
    /* data as bytes to encode */
    size_t cap = (size + 2) / 3 * 4 + 1;
    char* text = room(cap);
    char* ref = room(cap);
    char* out = text;
    size_t textL = cap;
    FUZZ_CHECK(kivzBase64Encode(NULL, data, size, &out, &textL) == VX_OK && out == text);
    size_t refL = ref_encode(data, size, ref);
    FUZZ_CHECK(textL == refL && textL == cap - 1 && memcmp(text, ref, textL) == 0 && text[textL] == '\0');
    char* pooled = NULL;
    size_t pooledL = 0;
    FUZZ_CHECK(kivzBase64Encode(&g_pool.pub, data, size, &pooled, &pooledL) == VX_OK && pooled);
    FUZZ_CHECK(pooledL == refL && memcmp(pooled, ref, refL) == 0 && pooled[refL] == '\0');
    fp_free(&g_pool.pub, pooled);
    size_t backCap = (textL + 3) / 4 * 3;
    uint8_t* back = room(backCap);
    void* dst = back;
    size_t backL = backCap;
    FUZZ_CHECK(kivzBase64Decode(NULL, text, textL, &dst, &backL) == VX_OK && backL == size);
    FUZZ_CHECK(size == 0 || memcmp(back, data, size) == 0);
    free(back);
    free(text);
    free(ref);

    /* data as text to decode */
    size_t need = (size + 3) / 4 * 3;
    uint8_t* fast = room(need);
    uint8_t* slow = room(need);
    dst = fast;
    size_t fastL = need;
    VXStatus a = kivzBase64Decode(NULL, data, size, &dst, &fastL);
    long want = ref_decode(data, size, slow);
    FUZZ_CHECK(a == (want >= 0 ? VX_OK : VXSTS_INVALID));
    if (a == VX_OK) {
        FUZZ_CHECK(dst == fast && fastL == (size_t)want && fastL <= need);
        FUZZ_CHECK(fastL == 0 || memcmp(fast, slow, fastL) == 0);
        if (size > 0)
            FUZZ_REACHED();
    } else {
        FUZZ_CHECK(dst == fast && fastL == need); /* the caller's buffer and length stay */
    }
    /* the same from the pool */
    const long live = g_pool.live;
    void* block = NULL;
    size_t blockL = 0;
    FUZZ_CHECK(kivzBase64Decode(&g_pool.pub, data, size, &block, &blockL) == a);
    if (a == VX_OK) {
        FUZZ_CHECK(block && blockL == (size_t)want && (blockL == 0 || memcmp(block, slow, blockL) == 0));
        fp_free(&g_pool.pub, block);
    } else {
        FUZZ_CHECK(!block && blockL == 0);
    }
    FUZZ_CHECK(g_pool.live == live);
    /* one byte short of the contract is refused before decoding */
    if (need) {
        dst = fast;
        fastL = need - 1;
        FUZZ_CHECK(kivzBase64Decode(NULL, data, size, &dst, &fastL) == VXSTS_INVALID && fastL == need - 1);
    }
    free(fast);
    free(slow);
    return 0;
}
