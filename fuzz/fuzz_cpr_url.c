/* URL encoding and decoding: decode(encode(x)) gives x back; the encoded
 * text holds only what may stand in it, three bytes per escaped byte; and
 * decoding arbitrary bytes matches a plain reference decoder without
 * reading past its length. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_reach.h"
#include "vxcpr/vxcpr.h"

static void* pool_alloc(VXPoolh p, VXMemSize n, VXFlags f) { (void)p; (void)f; return malloc(n ? n : 1); }
static VXStatus pool_free(VXPoolh p, void* m) { (void)p; free(m); return 0; }
static void* pool_realloc(VXPoolh p, void* m, VXMemSize n, VXFlags f) { (void)p; (void)f; return realloc(m, n ? n : 1); }
static VX_POOL_S heap_pool = {{VX_EYECATCHER, "heap", NULL}, pool_alloc, pool_free, pool_realloc, NULL, NULL};

static int unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

static int hexval(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* The reference: a separate output, so no in-place trickery. */
static size_t ref_decode(const uint8_t* in, size_t n, uint8_t* out)
{
    size_t o = 0;
    for (size_t i = 0; i < n;) {
        if (in[i] == '%' && n - i >= 3 && hexval(in[i + 1]) >= 0 && hexval(in[i + 2]) >= 0) {
            out[o++] = (uint8_t)(hexval(in[i + 1]) * 16 + hexval(in[i + 2]));
            i += 3;
        } else {
            out[o++] = in[i++];
        }
    }
    return o;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1 << 16)
        return 0;
    /* the first byte: how many of the following bytes form the ignore set */
    size_t ignoreL = data[0] % 8;
    if (ignoreL > size - 1)
        ignoreL = size - 1;
    const char* ignore = (const char*)data + 1;
    const size_t rawL = size - 1 - ignoreL;
    char* raw = (char*)malloc(rawL ? rawL : 1);
    memcpy(raw, data + 1 + ignoreL, rawL);

    char* out = NULL;
    int outL = -1;
    FUZZ_CHECK(cpr_url_encode(&heap_pool, raw, (int)rawL, ignore, (int)ignoreL, &out, &outL) == 0);
    size_t escaped = 0;
    for (size_t i = 0; i < rawL; ++i) {
        unsigned char c = (unsigned char)raw[i];
        if (!unreserved(c) && !(ignoreL && memchr(ignore, c, ignoreL)))
            escaped++;
    }
    FUZZ_CHECK((size_t)outL == rawL + 2 * escaped);
    for (int i = 0; i < outL; ++i) {
        unsigned char c = (unsigned char)out[i];
        FUZZ_CHECK(unreserved(c) || c == '%' || (ignoreL && memchr(ignore, c, ignoreL)));
    }
    /* the round trip holds when no ignored byte is a "%" that could start
     * an escape of its own */
    if (!(ignoreL && memchr(ignore, '%', ignoreL))) {
        char* dec = (char*)malloc(outL ? (size_t)outL : 1);
        memcpy(dec, out, (size_t)outL);
        int n = cpr_url_decode(dec, outL);
        FUZZ_CHECK((size_t)n == rawL);
        FUZZ_CHECK(memcmp(dec, raw, rawL) == 0);
        if (escaped)
            FUZZ_REACHED();
        free(dec);
    }
    free(out);

    /* decoding arbitrary bytes, in a block of exactly their size */
    char* any = (char*)malloc(size);
    uint8_t* want = (uint8_t*)malloc(size);
    memcpy(any, data, size);
    size_t wn = ref_decode(data, size, want);
    int n = cpr_url_decode(any, (int)size);
    FUZZ_CHECK(n >= 0 && (size_t)n == wn);
    FUZZ_CHECK(memcmp(any, want, wn) == 0);
    free(any);
    free(want);
    free(raw);
    return 0;
}
