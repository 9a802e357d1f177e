/* The client-protocol codec (platform/vxkal/kal_codec.h) against any body.
 * The reference is a second reader written here from the wire format of
 * kal_codec.h's head comment alone: it tells whether a body is well-formed,
 * keeps each field's value under the field's name (a text up to its first
 * zero byte, since the decoder hands texts out zero-terminated), and writes
 * the body the codec must give back for it, which is the input itself
 * except for that cut. Properties: a body is accepted exactly when it is
 * well-formed; a refused one gives back every block the decoder took; an
 * accepted one holds, field by field, the values the reference read into
 * the fields of those names (so a reader and a writer that agree on a wrong
 * place still show), and encodes to the reference's body byte for byte, so
 * a field read but not stored shows as soon as a seed holds it. The client
 * only reads welcomes, so the harness writes one back itself, from the
 * wire format. A frame header is accepted exactly with its magic and a
 * body within the bound, its fields are the ones at their places, and it
 * writes back to the same 24 bytes. The first byte picks the decoder. */
#include <stddef.h>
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

/* A text as the reference reads it: null, or its bytes up to the first
 * zero byte. */
typedef struct RefStr {
    int isNull;
    const uint8_t* p;
    uint32_t n;
} RefStr;

/* A value; which fields count follows from its type. */
typedef struct RefValue RefValue;
struct RefValue {
    uint32_t type;
    RefStr key;
    uint64_t word; /* the eight bytes of a number, a date or a double */
    RefStr text;   /* STRING */
    uint64_t isNull, size;
    const uint8_t* blob; /* BLOB TABLE */
    uint64_t n;
    RefValue* items; /* LIST ITEMS */
};

typedef struct RefRequest {
    RefStr action_name;
    uint64_t n_parameters;
    RefValue* parameters;
    uint32_t log_level;
    RefStr session_id;
    uint64_t sequence_number;
    uint64_t timestamp;
} RefRequest;

typedef struct RefLog {
    uint32_t level;
    RefStr text;
} RefLog;

typedef struct RefResponse {
    uint32_t parts;
    uint64_t updateflags;
    uint64_t n_log_messages;
    RefLog* log_messages;
    uint64_t n_results;
    RefValue* results;
    uint32_t severity, reason; /* the disposition's */
    RefStr formatted_status, debug_info;
    uint32_t status_code;
    uint64_t performance[14]; /* the words as sent, in VXKalPerformance order */
} RefResponse;

typedef struct RefWelcome {
    uint32_t status;
    RefStr session, user;
} RefWelcome;

typedef struct Walk {
    const uint8_t* in;
    size_t n, at;
    uint8_t* out; /* the body the codec must give back; never longer */
    size_t outN;
    int ok;
    void** blocks; /* the reference's records, freed with the walk */
    size_t nBlocks, capBlocks;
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

/* n zeroed records of `size` bytes, kept until the walk is released; the
 * counts are bounded by the body, so this stays small. */
static void* w_alloc(Walk* w, uint64_t n, size_t size) {
    if (w->nBlocks == w->capBlocks) {
        w->capBlocks = w->capBlocks ? 2 * w->capBlocks : 16;
        w->blocks = (void**)realloc(w->blocks, w->capBlocks * sizeof *w->blocks);
        FUZZ_CHECK(w->blocks);
    }
    void* b = calloc((size_t)n ? (size_t)n : 1, size);
    FUZZ_CHECK(b);
    w->blocks[w->nBlocks++] = b;
    return b;
}

static void w_release(Walk* w) {
    for (size_t i = 0; i < w->nBlocks; ++i)
        free(w->blocks[i]);
    free(w->blocks);
    free(w->out);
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

/* str: u32 length and bytes, 0xFFFFFFFF null; kept and given back up to
 * its first zero byte. */
static void w_str(Walk* w, RefStr* s) {
    if (!w_need(w, 4))
        return;
    const uint32_t n = (uint32_t)le(w->in + w->at, 4);
    if (n == KAL_NULL_STR) {
        s->isNull = 1;
        w_fixed(w, 4);
        return;
    }
    w->at += 4;
    if (!w_need(w, n))
        return;
    const uint8_t* z = (const uint8_t*)memchr(w->in + w->at, 0, n);
    const uint32_t kept = z ? (uint32_t)(z - (w->in + w->at)) : n;
    s->p = w->in + w->at;
    s->n = kept;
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

static RefValue* w_values(Walk* w, uint64_t* count, int depth);

static void w_value(Walk* w, int depth, RefValue* v) {
    if (depth > VXKAL_MAX_DEPTH)
        w->ok = 0;
    v->type = (uint32_t)w_fixed(w, 4);
    w_str(w, &v->key);
    if (!w->ok)
        return;
    switch (v->type) {
        case VXKAL_VALUE_TYPE_INT32:
        case VXKAL_VALUE_TYPE_INT64:
        case VXKAL_VALUE_TYPE_BOOLEAN:
        case VXKAL_VALUE_TYPE_DATE:
        case VXKAL_VALUE_TYPE_TIME:
        case VXKAL_VALUE_TYPE_DATETIME:
        case VXKAL_VALUE_TYPE_DOUBLE:
            v->word = w_fixed(w, 8);
            break;
        case VXKAL_VALUE_TYPE_STRING:
            w_str(w, &v->text);
            break;
        case VXKAL_VALUE_TYPE_BLOB:
        case VXKAL_VALUE_TYPE_TABLE: {
            v->isNull = w_fixed(w, 1);
            v->size = w_fixed(w, 8);
            if (!w->ok || v->isNull > 1) {
                w->ok = 0;
                break;
            }
            if (v->isNull || !w_need(w, v->size))
                break;
            const uint8_t* b = w->in + w->at;
            /* a table blob states its own size after its magic */
            if (v->type == VXKAL_VALUE_TYPE_TABLE &&
                (v->size < 12 || memcmp(b, "KTB1", 4) != 0 || le(b + 4, 8) != v->size)) {
                w->ok = 0;
                break;
            }
            v->blob = b;
            w_emit(w, b, (size_t)v->size);
            w->at += (size_t)v->size;
            break;
        }
        case VXKAL_VALUE_TYPE_LIST:
        case VXKAL_VALUE_TYPE_ITEMS:
            v->items = w_values(w, &v->n, depth + 1);
            break;
        default: /* NIL and numbers no type has: nothing more */
            break;
    }
}

/* u64 n, n values at `depth`. */
static RefValue* w_values(Walk* w, uint64_t* count, int depth) {
    const uint64_t n = w_count(w);
    RefValue* vs = (RefValue*)w_alloc(w, n, sizeof *vs);
    for (uint64_t i = 0; i < n && w->ok; ++i)
        w_value(w, depth, &vs[i]);
    *count = n;
    return vs;
}

static void walk_request(Walk* w, void* rec) {
    RefRequest* q = (RefRequest*)rec;
    w_str(w, &q->action_name);
    q->parameters = w_values(w, &q->n_parameters, 1);
    q->log_level = (uint32_t)w_fixed(w, 4);
    w_str(w, &q->session_id);
    q->sequence_number = w_fixed(w, 8);
    q->timestamp = w_fixed(w, 8);
}

static void walk_response(Walk* w, void* rec) {
    RefResponse* r = (RefResponse*)rec;
    r->parts = (uint32_t)w_fixed(w, 4);
    if (r->parts & ~(uint32_t)(KAL_PART_DISPOSITION | KAL_PART_PERFORMANCE))
        w->ok = 0;
    r->updateflags = w_fixed(w, 8);
    r->n_log_messages = w_count(w);
    r->log_messages = (RefLog*)w_alloc(w, r->n_log_messages, sizeof *r->log_messages);
    for (uint64_t i = 0; i < r->n_log_messages && w->ok; ++i) {
        r->log_messages[i].level = (uint32_t)w_fixed(w, 4);
        w_str(w, &r->log_messages[i].text);
    }
    r->results = w_values(w, &r->n_results, 1);
    if (r->parts & KAL_PART_DISPOSITION) {
        r->severity = (uint32_t)w_fixed(w, 4);
        r->reason = (uint32_t)w_fixed(w, 4);
        w_str(w, &r->formatted_status);
        w_str(w, &r->debug_info);
        r->status_code = (uint32_t)w_fixed(w, 4);
    }
    if (r->parts & KAL_PART_PERFORMANCE)
        for (int i = 0; i < 14; ++i)
            r->performance[i] = w_fixed(w, 8);
}

static void walk_welcome(Walk* w, void* rec) {
    RefWelcome* c = (RefWelcome*)rec;
    c->status = (uint32_t)w_fixed(w, 4);
    w_str(w, &c->session);
    w_str(w, &c->user);
}

/* The reference's verdict on a body, with its fields in *rec (zeroed
 * first); w->out is the body to give back when it is well-formed: exactly
 * the record, nothing after it. The caller releases w. */
static int reference(Walk* w, void (*walk)(Walk*, void*), void* rec, size_t recSize, const uint8_t* data,
                     size_t size) {
    memset(w, 0, sizeof *w);
    memset(rec, 0, recSize);
    w->in = data;
    w->n = size;
    w->ok = 1;
    w->out = (uint8_t*)malloc(size ? size : 1);
    FUZZ_CHECK(w->out);
    walk(w, rec);
    if (w->ok && w->at != w->n)
        w->ok = 0;
    return w->ok;
}

/* ---------------------------------------------- field by field, by name */

static void same_str(const RefStr* r, const char* s) {
    if (r->isNull) {
        FUZZ_CHECK(s == NULL);
        return;
    }
    FUZZ_CHECK(s != NULL && strlen(s) == r->n && memcmp(s, r->p, r->n) == 0);
}

static uint64_t bits_of(double d) {
    uint64_t b;
    memcpy(&b, &d, sizeof b);
    return b;
}

static void same_value(const RefValue* r, const VXKalValue* v) {
    FUZZ_CHECK(v != NULL);
    FUZZ_CHECK((uint32_t)v->type == r->type);
    same_str(&r->key, v->key);
    switch (v->type) {
        case VXKAL_VALUE_TYPE_INT32:
        case VXKAL_VALUE_TYPE_INT64:
        case VXKAL_VALUE_TYPE_BOOLEAN:
        case VXKAL_VALUE_TYPE_DATE:
        case VXKAL_VALUE_TYPE_TIME:
        case VXKAL_VALUE_TYPE_DATETIME:
            FUZZ_CHECK((uint64_t)v->int64_value == r->word);
            break;
        case VXKAL_VALUE_TYPE_DOUBLE:
            FUZZ_CHECK(bits_of(v->double_value) == r->word);
            break;
        case VXKAL_VALUE_TYPE_STRING:
            same_str(&r->text, v->string_value);
            break;
        case VXKAL_VALUE_TYPE_BLOB:
        case VXKAL_VALUE_TYPE_TABLE:
            /* a null blob keeps the size it was sent with */
            FUZZ_CHECK(v->blob_size == r->size);
            FUZZ_CHECK((v->blob_data == NULL) == (r->isNull == 1));
            if (v->blob_data)
                FUZZ_CHECK(memcmp(v->blob_data, r->blob, (size_t)r->size) == 0);
            break;
        case VXKAL_VALUE_TYPE_LIST:
        case VXKAL_VALUE_TYPE_ITEMS:
            FUZZ_CHECK((uint64_t)v->n_list_values == r->n && (r->n == 0 || v->list_values != NULL));
            for (uint64_t i = 0; i < r->n; ++i)
                same_value(&r->items[i], v->list_values[i]);
            break;
        default:
            break;
    }
}

static void same_values(const RefValue* r, uint64_t n, VXKalValue* const* vs) {
    FUZZ_CHECK(n == 0 || vs != NULL);
    for (uint64_t i = 0; i < n; ++i)
        same_value(&r[i], vs[i]);
}

static void same_request(const RefRequest* r, const VXKalRequest* q) {
    same_str(&r->action_name, q->action_name);
    FUZZ_CHECK((uint64_t)q->n_parameters == r->n_parameters);
    same_values(r->parameters, r->n_parameters, q->parameters);
    FUZZ_CHECK((uint32_t)q->log_level == r->log_level);
    same_str(&r->session_id, q->session_id);
    FUZZ_CHECK((uint64_t)q->sequence_number == r->sequence_number);
    FUZZ_CHECK((uint64_t)q->timestamp == r->timestamp);
}

/* VXKalPerformance's fields, named in the order the wire sends them. */
static const size_t kPerformance[14] = {
    offsetof(VXKalPerformance, elapsed_time),        offsetof(VXKalPerformance, cpu_user_time),
    offsetof(VXKalPerformance, cpu_system_time),     offsetof(VXKalPerformance, data_movement_time),
    offsetof(VXKalPerformance, system_total_memory), offsetof(VXKalPerformance, system_nodes),
    offsetof(VXKalPerformance, system_cores),        offsetof(VXKalPerformance, memory),
    offsetof(VXKalPerformance, memory_os),           offsetof(VXKalPerformance, memory_system),
    offsetof(VXKalPerformance, memory_quota),        offsetof(VXKalPerformance, data_movement_bytes),
    offsetof(VXKalPerformance, rows_read),           offsetof(VXKalPerformance, rows_written),
};

static void same_response(const RefResponse* r, const VXKalResponse* p) {
    FUZZ_CHECK((uint64_t)p->updateflags == r->updateflags);
    FUZZ_CHECK(p->n_log_messages == r->n_log_messages && (r->n_log_messages == 0 || p->log_messages != NULL));
    for (uint64_t i = 0; i < r->n_log_messages; ++i) {
        const VXKalLogMessage* m = p->log_messages[i];
        FUZZ_CHECK(m != NULL && (uint32_t)m->level == r->log_messages[i].level);
        same_str(&r->log_messages[i].text, m->text);
    }
    FUZZ_CHECK(p->n_results == r->n_results);
    same_values(r->results, r->n_results, p->results);
    FUZZ_CHECK((p->disposition != NULL) == ((r->parts & KAL_PART_DISPOSITION) != 0));
    if (p->disposition) {
        const VXKalDisposition* d = p->disposition;
        FUZZ_CHECK((uint32_t)d->severity == r->severity);
        FUZZ_CHECK((uint32_t)d->reason == r->reason);
        same_str(&r->formatted_status, d->formatted_status);
        same_str(&r->debug_info, d->debug_info);
        FUZZ_CHECK(d->status_code == r->status_code);
    }
    FUZZ_CHECK((p->performance != NULL) == ((r->parts & KAL_PART_PERFORMANCE) != 0));
    for (int i = 0; i < 14 && p->performance; ++i) {
        uint64_t word;
        memcpy(&word, (const char*)p->performance + kPerformance[i], sizeof word);
        FUZZ_CHECK(word == r->performance[i]);
    }
}

static void same_welcome(const RefWelcome* r, const KalWelcome* w) {
    FUZZ_CHECK(w->status == r->status);
    same_str(&r->session, w->session);
    same_str(&r->user, w->user);
}

/* ------------------------------------------------------------ checks */

static void check_response(const uint8_t* data, size_t size) {
    VXPoolh pool = &g_pool.pub;
    uint8_t* y = NULL;
    size_t yL = 0;
    Walk w;
    RefResponse ref;
    const int wellFormed = reference(&w, walk_response, &ref, sizeof ref, data, size);
    VXKalResponse* r = NULL;
    const VXStatus st = kal_decode_response(pool, data, size, &r);
    FUZZ_CHECK((st == VX_OK) == wellFormed);
    if (st != VX_OK) {
        FUZZ_CHECK(r == NULL && g_pool.n == 0);
        w_release(&w);
        return;
    }
    same_response(&ref, r);
    FUZZ_CHECK(kal_encode_response_heap(r, 0, &y, &yL) == VX_OK);
    FUZZ_CHECK(yL == w.outN && memcmp(y, w.out, yL) == 0);
    free(y);
    w_release(&w);
    fp_reset(pool);
    FUZZ_REACHED();
}

static void check_request(const uint8_t* data, size_t size) {
    VXPoolh pool = &g_pool.pub;
    uint8_t* y = NULL;
    size_t yL = 0;
    Walk w;
    RefRequest ref;
    const int wellFormed = reference(&w, walk_request, &ref, sizeof ref, data, size);
    VXKalRequest* q = NULL;
    const VXStatus st = kal_decode_request(pool, data, size, &q);
    FUZZ_CHECK((st == VX_OK) == wellFormed);
    if (st != VX_OK) {
        FUZZ_CHECK(q == NULL && g_pool.n == 0);
        w_release(&w);
        return;
    }
    same_request(&ref, q);
    FUZZ_CHECK(kal_encode_request_heap(q, 0, &y, &yL) == VX_OK);
    FUZZ_CHECK(yL == w.outN && memcmp(y, w.out, yL) == 0);
    free(y);
    w_release(&w);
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
    size_t yL = 0;
    Walk w;
    RefWelcome ref;
    const int wellFormed = reference(&w, walk_welcome, &ref, sizeof ref, data, size);
    KalWelcome c;
    const VXStatus st = kal_decode_welcome(&g_pool.pub, data, size, &c);
    FUZZ_CHECK((st == VX_OK) == wellFormed);
    if (st != VX_OK) {
        FUZZ_CHECK(g_pool.n == 0);
        w_release(&w);
        return;
    }
    same_welcome(&ref, &c);
    uint8_t* y = encode_welcome(&c, &yL);
    FUZZ_CHECK(yL == w.outN && memcmp(y, w.out, yL) == 0);
    free(y);
    w_release(&w);
    fp_reset(&g_pool.pub);
    FUZZ_REACHED();
}

/* The frame header: the magic, then type, tag and flags (u32) and the
 * body's length (u64) at their places. */
static void check_header(const uint8_t* data, size_t size) {
    if (size < KAL_FRAME_HEADER)
        return;
    KalFrameHeader h;
    const int good = memcmp(data, KAL_FRAME_MAGIC, 4) == 0 && le(data + 16, 8) <= VXKAL_MAX_BODY;
    const VXStatus st = kal_frame_header_get(data, &h);
    FUZZ_CHECK((st == VX_OK) == good);
    if (st != VX_OK)
        return;
    FUZZ_CHECK(h.type == (uint32_t)le(data + 4, 4));
    FUZZ_CHECK(h.tag == (uint32_t)le(data + 8, 4));
    FUZZ_CHECK(h.flags == (uint32_t)le(data + 12, 4));
    FUZZ_CHECK(h.bodyLen == le(data + 16, 8));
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
