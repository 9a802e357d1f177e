/* The client-protocol codec (platform/vxkal/kal_codec.h) against any body.
 * Properties: a refused body gives back every block the decoder took; an
 * accepted one encodes to a body that decodes again and encodes to the
 * same bytes (the canonical form), never longer than the input; a frame
 * header that is accepted writes back to the same 24 bytes. The first
 * byte picks the decoder. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "kal_codec.h"

#define FUZZ_CHECK(cond)      \
    do {                      \
        if (!(cond))          \
            __builtin_trap(); \
    } while (0)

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
}

static void check_welcome(const uint8_t* data, size_t size) {
    KalWelcome w;
    if (kal_decode_welcome(&g_pool.pub, data, size, &w) != VX_OK)
        FUZZ_CHECK(g_pool.n == 0);
    fp_reset(&g_pool.pub);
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
