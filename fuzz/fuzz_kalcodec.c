/* The client-protocol codec (platform/vxkal/kal_codec.h) against any body.
 * Properties: a refused body gives back every block the decoder took; an
 * accepted one encodes to a body that decodes again and encodes to the
 * same bytes (the canonical form), never longer than the input; a frame
 * header that is accepted writes back to the same 24 bytes. The client
 * only reads welcomes, so the harness writes one back itself, from the
 * wire format: an accepted welcome whose texts hold no zero byte is the
 * input again, byte for byte. The first byte picks the decoder. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_reach.h"
#include "kal_codec.h"

/* A pool on the process heap that knows its blocks. */
typedef struct FuzzPool {
    VX_POOL_S pub;
    void** blocks;
    size_t n, cap;
} FuzzPool;

static void* fp_alloc(VXPoolh pool, VXMemSize size, VXFlags flags) {
    FuzzPool* p = (FuzzPool*)pool;
    if (p->n == p->cap) {
        size_t cap = p->cap ? p->cap * 2 : 64;
        void** b = (void**)realloc(p->blocks, cap * sizeof *b);
        if (!b)
            return NULL;
        p->blocks = b;
        p->cap = cap;
    }
    void* m = (flags & VXM_ZERO_FILL) ? calloc(1, size ? size : 1) : malloc(size ? size : 1);
    if (m)
        p->blocks[p->n++] = m;
    return m;
}

static VXStatus fp_free(VXPoolh pool, void* mem) {
    FuzzPool* p = (FuzzPool*)pool;
    for (size_t i = p->n; i-- > 0;) {
        if (p->blocks[i] == mem) {
            free(mem);
            p->blocks[i] = p->blocks[--p->n];
            return VX_OK;
        }
    }
    __builtin_trap(); /* a block the pool never gave */
}

static VXStatus fp_reset(VXPoolh pool) {
    FuzzPool* p = (FuzzPool*)pool;
    for (size_t i = 0; i < p->n; ++i)
        free(p->blocks[i]);
    p->n = 0;
    return VX_OK;
}

static FuzzPool g_pool = {{{VX_EYECATCHER, "fuzz", NULL}, fp_alloc, fp_free, NULL, fp_reset, NULL}, NULL, 0, 0};

static void check_response(const uint8_t* data, size_t size) {
    VXPoolh pool = &g_pool.pub;
    VXKalResponse* r = NULL;
    if (kal_decode_response(pool, data, size, &r) != VX_OK) {
        FUZZ_CHECK(r == NULL && g_pool.n == 0);
        return;
    }
    uint8_t *y = NULL, *z = NULL;
    size_t yL = 0, zL = 0;
    FUZZ_CHECK(kal_encode_response_heap(r, 0, &y, &yL) == VX_OK);
    FUZZ_CHECK(yL <= size);
    fp_reset(pool);
    FUZZ_CHECK(kal_decode_response(pool, y, yL, &r) == VX_OK);
    FUZZ_CHECK(kal_encode_response_heap(r, 0, &z, &zL) == VX_OK);
    FUZZ_CHECK(yL == zL && memcmp(y, z, yL) == 0);
    free(y);
    free(z);
    fp_reset(pool);
    FUZZ_REACHED();
}

static void check_request(const uint8_t* data, size_t size) {
    VXPoolh pool = &g_pool.pub;
    VXKalRequest* q = NULL;
    if (kal_decode_request(pool, data, size, &q) != VX_OK) {
        FUZZ_CHECK(q == NULL && g_pool.n == 0);
        return;
    }
    uint8_t *y = NULL, *z = NULL;
    size_t yL = 0, zL = 0;
    FUZZ_CHECK(kal_encode_request_heap(q, 0, &y, &yL) == VX_OK);
    FUZZ_CHECK(yL <= size);
    fp_reset(pool);
    FUZZ_CHECK(kal_decode_request(pool, y, yL, &q) == VX_OK);
    FUZZ_CHECK(kal_encode_request_heap(q, 0, &z, &zL) == VX_OK);
    FUZZ_CHECK(yL == zL && memcmp(y, z, yL) == 0);
    free(y);
    free(z);
    fp_reset(pool);
    FUZZ_REACHED();
}

/* A welcome's body: u32 status, then the session and the user as u32
 * length and bytes (0xFFFFFFFF for a null text), little-endian; the texts
 * end at their first zero byte, as the decoder hands them out. */
static size_t put_str(uint8_t* out, const char* s) {
    const uint32_t n = s ? (uint32_t)strlen(s) : KAL_NULL_STR;
    for (int k = 0; k < 4; ++k)
        out[k] = (uint8_t)(n >> (8 * k));
    if (s)
        memcpy(out + 4, s, n);
    return 4 + (s ? n : 0);
}

static uint8_t* encode_welcome(const KalWelcome* w, size_t* len) {
    const size_t cap = 12 + (w->session ? strlen(w->session) : 0) + (w->user ? strlen(w->user) : 0);
    uint8_t* out = (uint8_t*)malloc(cap);
    FUZZ_CHECK(out);
    for (int k = 0; k < 4; ++k)
        out[k] = (uint8_t)(w->status >> (8 * k));
    size_t n = 4;
    n += put_str(out + n, w->session);
    n += put_str(out + n, w->user);
    FUZZ_CHECK(n == cap);
    *len = n;
    return out;
}

static void check_welcome(const uint8_t* data, size_t size) {
    KalWelcome w;
    if (kal_decode_welcome(&g_pool.pub, data, size, &w) != VX_OK) {
        FUZZ_CHECK(g_pool.n == 0);
        return;
    }
    size_t yL = 0, zL = 0;
    uint8_t* y = encode_welcome(&w, &yL);
    FUZZ_CHECK(yL <= size);
    fp_reset(&g_pool.pub);
    /* texts without a zero byte: the body itself */
    if (yL == size)
        FUZZ_CHECK(memcmp(y, data, size) == 0);
    FUZZ_CHECK(kal_decode_welcome(&g_pool.pub, y, yL, &w) == VX_OK);
    uint8_t* z = encode_welcome(&w, &zL);
    FUZZ_CHECK(yL == zL && memcmp(y, z, yL) == 0);
    free(y);
    free(z);
    fp_reset(&g_pool.pub);
    FUZZ_REACHED();
}

static void check_header(const uint8_t* data, size_t size) {
    if (size < KAL_FRAME_HEADER)
        return;
    KalFrameHeader h;
    if (kal_frame_header_get(data, &h) != VX_OK)
        return;
    uint8_t out[KAL_FRAME_HEADER];
    kal_frame_header_put(out, h.type, h.tag, h.flags, h.bodyLen);
    FUZZ_CHECK(memcmp(out, data, KAL_FRAME_HEADER) == 0);
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const uint8_t* body = data + 1;
    size_t bodyL = size - 1;
    switch (data[0] % 4) {
        case 0:
            check_response(body, bodyL);
            break;
        case 1:
            check_request(body, bodyL);
            break;
        case 2:
            check_welcome(body, bodyL);
            break;
        default:
            check_header(body, bodyL);
            break;
    }
    return 0;
}
