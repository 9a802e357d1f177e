/* The client-protocol codec (platform/vxkal/kal_codec.h) against any body.
 * The reference is a second reader written here from the wire format of
 * kal_codec.h's head comment alone: it tells whether a body is well-formed
 * and writes the body the codec must give back for it, which is the input
 * itself except that a text ends at its first zero byte (the decoder hands
 * texts out zero-terminated). Properties: a body is accepted exactly when
 * it is well-formed; a refused one gives back every block the decoder
 * took; an accepted one encodes to the reference's body byte for byte, so
 * a field read but not stored shows as soon as a seed holds it. The client
 * only reads welcomes, so the harness writes one back itself, from the
 * wire format. A frame header is accepted exactly with its magic and a
 * body within the bound, and writes back to the same 24 bytes. The first
 * byte picks the decoder. */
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

/* ----------------------------------------------------- the reference */

typedef struct Walk {
    const uint8_t* in;
    size_t n, at;
    uint8_t* out; /* the body the codec must give back; never longer */
    size_t outN;
    int ok;
} Walk;

static uint64_t le(const uint8_t* p, int k) {
    uint64_t v = 0;
    for (int i = 0; i < k; ++i)
        v |= (uint64_t)p[i] << (8 * i);
    return v;
}

static int w_need(Walk* w, size_t k) {
    if (w->ok && w->n - w->at < k)
        w->ok = 0;
    return w->ok;
}

static void w_emit(Walk* w, const uint8_t* b, size_t k) {
    FUZZ_CHECK(w->outN + k <= w->n);
    memcpy(w->out + w->outN, b, k);
    w->outN += k;
}

/* A fixed field of k bytes, as it came. */
static uint64_t w_fixed(Walk* w, int k) {
    if (!w_need(w, (size_t)k))
        return 0;
    const uint64_t v = le(w->in + w->at, k);
    w_emit(w, w->in + w->at, (size_t)k);
    w->at += (size_t)k;
    return v;
}

/* str: u32 length and bytes, 0xFFFFFFFF null; given back up to its first
 * zero byte. */
static void w_str(Walk* w) {
    if (!w_need(w, 4))
        return;
    const uint32_t n = (uint32_t)le(w->in + w->at, 4);
    if (n == KAL_NULL_STR) {
        w_fixed(w, 4);
        return;
    }
    w->at += 4;
    if (!w_need(w, n))
        return;
    const uint8_t* z = (const uint8_t*)memchr(w->in + w->at, 0, n);
    const uint32_t kept = z ? (uint32_t)(z - (w->in + w->at)) : n;
    uint8_t len[4];
    for (int k = 0; k < 4; ++k)
        len[k] = (uint8_t)(kept >> (8 * k));
    w_emit(w, len, 4);
    w_emit(w, w->in + w->at, kept);
    w->at += n;
}

/* A count of records of at least 8 bytes each: one the rest cannot hold
 * is malformed at once. */
static uint64_t w_count(Walk* w) {
    const uint64_t n = w_fixed(w, 8);
    if (w->ok && n > (w->n - w->at) / 8)
        w->ok = 0;
    return w->ok ? n : 0;
}

static void w_value(Walk* w, int depth) {
    if (depth > VXKAL_MAX_DEPTH)
        w->ok = 0;
    const uint32_t type = (uint32_t)w_fixed(w, 4);
    w_str(w);
    if (!w->ok)
        return;
    switch (type) {
        case VXKAL_VALUE_TYPE_INT32:
        case VXKAL_VALUE_TYPE_INT64:
        case VXKAL_VALUE_TYPE_BOOLEAN:
        case VXKAL_VALUE_TYPE_DATE:
        case VXKAL_VALUE_TYPE_TIME:
        case VXKAL_VALUE_TYPE_DATETIME:
        case VXKAL_VALUE_TYPE_DOUBLE:
            w_fixed(w, 8);
            break;
        case VXKAL_VALUE_TYPE_STRING:
            w_str(w);
            break;
        case VXKAL_VALUE_TYPE_BLOB:
        case VXKAL_VALUE_TYPE_TABLE: {
            const uint64_t isNull = w_fixed(w, 1);
            const uint64_t size = w_fixed(w, 8);
            if (!w->ok || isNull > 1) {
                w->ok = 0;
                break;
            }
            if (isNull || !w_need(w, size))
                break;
            const uint8_t* b = w->in + w->at;
            /* a table blob states its own size after its magic */
            if (type == VXKAL_VALUE_TYPE_TABLE && (size < 12 || memcmp(b, "KTB1", 4) != 0 || le(b + 4, 8) != size)) {
                w->ok = 0;
                break;
            }
            w_emit(w, b, (size_t)size);
            w->at += (size_t)size;
            break;
        }
        case VXKAL_VALUE_TYPE_LIST:
        case VXKAL_VALUE_TYPE_ITEMS: {
            const uint64_t n = w_count(w);
            for (uint64_t i = 0; i < n && w->ok; ++i)
                w_value(w, depth + 1);
            break;
        }
        default: /* NIL and numbers no type has: nothing more */
            break;
    }
}

static void w_values(Walk* w) {
    const uint64_t n = w_count(w);
    for (uint64_t i = 0; i < n && w->ok; ++i)
        w_value(w, 1);
}

static void walk_request(Walk* w) {
    w_str(w);      /* action_name */
    w_values(w);   /* parameters */
    w_fixed(w, 4); /* log_level */
    w_str(w);      /* session_id */
    w_fixed(w, 8); /* sequence_number */
    w_fixed(w, 8); /* timestamp */
}

static void walk_response(Walk* w) {
    const uint64_t parts = w_fixed(w, 4);
    if (parts & ~(uint64_t)(KAL_PART_DISPOSITION | KAL_PART_PERFORMANCE))
        w->ok = 0;
    w_fixed(w, 8); /* updateflags */
    const uint64_t nlogs = w_count(w);
    for (uint64_t i = 0; i < nlogs && w->ok; ++i) {
        w_fixed(w, 4);
        w_str(w);
    }
    w_values(w);
    if (parts & KAL_PART_DISPOSITION) {
        w_fixed(w, 4); /* severity */
        w_fixed(w, 4); /* reason */
        w_str(w);      /* formatted_status */
        w_str(w);      /* debug_info */
        w_fixed(w, 4); /* status_code */
    }
    if (parts & KAL_PART_PERFORMANCE)
        for (int i = 0; i < 14; ++i)
            w_fixed(w, 8);
}

static void walk_welcome(Walk* w) {
    w_fixed(w, 4);
    w_str(w);
    w_str(w);
}

/* The reference's verdict on a body; *out (free()) is the body to give
 * back when it is well-formed: exactly the record, nothing after it. */
static int reference(void (*walk)(Walk*), const uint8_t* data, size_t size, uint8_t** out, size_t* outN) {
    Walk w = {data, size, 0, (uint8_t*)malloc(size ? size : 1), 0, 1};
    FUZZ_CHECK(w.out);
    walk(&w);
    if (w.ok && w.at != w.n)
        w.ok = 0;
    *out = w.out;
    *outN = w.outN;
    return w.ok;
}

/* ------------------------------------------------------------ checks */

static void check_response(const uint8_t* data, size_t size) {
    VXPoolh pool = &g_pool.pub;
    uint8_t *want = NULL, *y = NULL;
    size_t wantL = 0, yL = 0;
    const int wellFormed = reference(walk_response, data, size, &want, &wantL);
    VXKalResponse* r = NULL;
    const VXStatus st = kal_decode_response(pool, data, size, &r);
    FUZZ_CHECK((st == VX_OK) == wellFormed);
    if (st != VX_OK) {
        FUZZ_CHECK(r == NULL && g_pool.n == 0);
        free(want);
        return;
    }
    FUZZ_CHECK(kal_encode_response_heap(r, 0, &y, &yL) == VX_OK);
    FUZZ_CHECK(yL == wantL && memcmp(y, want, yL) == 0);
    free(y);
    free(want);
    fp_reset(pool);
    FUZZ_REACHED();
}

static void check_request(const uint8_t* data, size_t size) {
    VXPoolh pool = &g_pool.pub;
    uint8_t *want = NULL, *y = NULL;
    size_t wantL = 0, yL = 0;
    const int wellFormed = reference(walk_request, data, size, &want, &wantL);
    VXKalRequest* q = NULL;
    const VXStatus st = kal_decode_request(pool, data, size, &q);
    FUZZ_CHECK((st == VX_OK) == wellFormed);
    if (st != VX_OK) {
        FUZZ_CHECK(q == NULL && g_pool.n == 0);
        free(want);
        return;
    }
    FUZZ_CHECK(kal_encode_request_heap(q, 0, &y, &yL) == VX_OK);
    FUZZ_CHECK(yL == wantL && memcmp(y, want, yL) == 0);
    free(y);
    free(want);
    fp_reset(pool);
    FUZZ_REACHED();
}

/* A welcome's body: u32 status, then the session and the user as u32
 * length and bytes (0xFFFFFFFF for a null text), little-endian. */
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
    uint8_t* want = NULL;
    size_t wantL = 0, yL = 0;
    const int wellFormed = reference(walk_welcome, data, size, &want, &wantL);
    KalWelcome w;
    const VXStatus st = kal_decode_welcome(&g_pool.pub, data, size, &w);
    FUZZ_CHECK((st == VX_OK) == wellFormed);
    if (st != VX_OK) {
        FUZZ_CHECK(g_pool.n == 0);
        free(want);
        return;
    }
    uint8_t* y = encode_welcome(&w, &yL);
    FUZZ_CHECK(yL == wantL && memcmp(y, want, yL) == 0);
    free(y);
    free(want);
    fp_reset(&g_pool.pub);
    FUZZ_REACHED();
}

static void check_header(const uint8_t* data, size_t size) {
    if (size < KAL_FRAME_HEADER)
        return;
    KalFrameHeader h;
    const int good = memcmp(data, KAL_FRAME_MAGIC, 4) == 0 && le(data + 16, 8) <= VXKAL_MAX_BODY;
    const VXStatus st = kal_frame_header_get(data, &h);
    FUZZ_CHECK((st == VX_OK) == good);
    if (st != VX_OK)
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
