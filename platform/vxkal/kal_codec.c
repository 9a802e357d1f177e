/* Codec of the stand-in client-protocol library (format in kal_codec.h).
 * Encoders run twice over a record, once to measure and once to write, so
 * a body is allocated once at its exact size. Decoders check every count
 * against the bytes left before they allocate, so a hostile length cannot
 * make them ask for more memory than the body could describe. */
#include <stdlib.h>
#include <string.h>

#include "kal_codec.h"

/* ------------------------------------------------------------ frame */

static void le_put(uint8_t* p, uint64_t v, int n) {
    /* Writes the low n bytes of v least significant first: v = 0x0102 with n = 2 stores 0x02, then
       0x01, whatever the host's byte order. */
    for (int i = 0; i < n; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

/* Inverse of le_put: byte i is shifted up 8*i bits, so bytes 0x02, 0x01 read back as 0x0102; n is
   at most 8. */
static uint64_t le_get(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= (uint64_t)p[i] << (8 * i);
    return v;
}

void kal_frame_header_put(uint8_t out[KAL_FRAME_HEADER], uint32_t type, uint32_t tag, uint32_t flags,
                          uint64_t bodyLen) {
    /* Layout: 4 magic bytes, then type, tag and flags at offsets 4, 8 and 12, and the 8-byte body
       length at 16, for 24 bytes in all (KAL_FRAME_HEADER). */
    memcpy(out, KAL_FRAME_MAGIC, 4);
    le_put(out + 4, type, 4);
    le_put(out + 8, tag, 4);
    le_put(out + 12, flags, 4);
    le_put(out + 16, bodyLen, 8);
}

VXStatus kal_frame_header_get(const uint8_t in[KAL_FRAME_HEADER], KalFrameHeader* h) {
    /* The magic is checked before any field is read, so a stream out of step fails here rather
       than yielding a made-up length. */
    if (memcmp(in, KAL_FRAME_MAGIC, 4) != 0) return VXKAL_STS_PROTOCOL;
    h->type = (uint32_t)le_get(in + 4, 4);
    h->tag = (uint32_t)le_get(in + 8, 4);
    h->flags = (uint32_t)le_get(in + 12, 4);
    h->bodyLen = le_get(in + 16, 8);
    /* The fields land in *h even when the length is refused, so callers must check the status
       before using h. */
    return h->bodyLen > VXKAL_MAX_BODY ? VXKAL_STS_PROTOCOL : VX_OK;
}

/* ---------------------------------------------------------- encoding */

typedef struct Out {
    /* The same emitter runs once with p null to count and once with a buffer of exactly that
       count, so both passes must make identical calls. */
    uint8_t* p; /* null: measure only */
    /* Bytes counted so far, including any reserved prefix; it is also the write offset into p. */
    size_t n;
    /* First failure; once set, every put does nothing, so emitters need not check after each
       field. */
    VXStatus st;
} Out;

static void put(Out* o, const void* b, size_t n) {
    if (o->st) return;
    /* Tests o->n + n for wrapping, written as a subtraction so the test cannot overflow itself. */
    if (n > SIZE_MAX - o->n) {
        o->st = VXKAL_STS_MALFORMED;
        return;
    }
    if (o->p && n) memcpy(o->p + o->n, b, n);
    o->n += n;
}

static void put_le(Out* o, uint64_t v, int n) {
    uint8_t b[8];
    le_put(b, v, n);
    put(o, b, (size_t)n);
}

static void put_str(Out* o, const char* s) {
    /* A null text is sent as the reserved length KAL_NULL_STR with no bytes; get_str turns it back
       into null. */
    if (!s) {
        put_le(o, KAL_NULL_STR, 4);
        return;
    }
    size_t n = strlen(s);
    /* A real length equal to KAL_NULL_STR would read back as null, and a larger one does not fit 4
       bytes, so both are refused. */
    if (n >= KAL_NULL_STR) {
        o->st = VXKAL_STS_MALFORMED;
        return;
    }
    put_le(o, n, 4);
    put(o, s, n);
}

static void put_str_max(Out* o, const char* s, size_t max) {
    if (!s) {
        put_le(o, KAL_NULL_STR, 4);
        return;
    }
    /* strnlen stops at max, so a longer text is sent cut to max bytes; with max 15 the length can
       never reach KAL_NULL_STR. */
    size_t n = strnlen(s, max);
    put_le(o, n, 4);
    put(o, s, n);
}

static void put_f64(Out* o, double d) {
    uint64_t bits;
    /* The double travels as its 64-bit pattern, so get_f64 gets back the same bits. */
    memcpy(&bits, &d, sizeof bits);
    put_le(o, bits, 8);
}

static void put_value(Out* o, const VXKalValue* v, int depth) {
    if (o->st) return;
    /* Depth is 1 at the top level; the limit stops unbounded recursion through deep or
       self-referencing lists, and get_value applies the same bound. */
    if (!v || depth > VXKAL_MAX_DEPTH) {
        o->st = VXKAL_STS_MALFORMED;
        return;
    }
    /* Every value starts with type and key, so the smallest is 8 bytes (4 for the type, 4 for the
       key's length), the minimum get_count assumes. */
    put_le(o, (uint32_t)v->type, 4);
    put_str(o, v->key);
    switch (v->type) {
        case VXKAL_VALUE_TYPE_INT32:
        case VXKAL_VALUE_TYPE_INT64:
        case VXKAL_VALUE_TYPE_BOOLEAN:
        case VXKAL_VALUE_TYPE_DATE:
        case VXKAL_VALUE_TYPE_TIME:
        case VXKAL_VALUE_TYPE_DATETIME:
            /* All integer-like types share one 8-byte field, narrower ones included. */
            put_le(o, (uint64_t)v->int64_value, 8);
            break;
        case VXKAL_VALUE_TYPE_DOUBLE:
            put_f64(o, v->double_value);
            break;
        case VXKAL_VALUE_TYPE_STRING:
            put_str(o, v->string_value);
            break;
        case VXKAL_VALUE_TYPE_BLOB:
        case VXKAL_VALUE_TYPE_TABLE: {
            /* The flag tells a null blob from an empty one; the size goes out either way. */
            uint8_t isNull = v->blob_data ? 0 : 1;
            put(o, &isNull, 1);
            put_le(o, v->blob_size, 8);
            if (v->blob_data) {
                /* Checked before the size_t cast so an oversized blob is refused, not truncated. */
                if (v->blob_size > VXKAL_MAX_BODY) {
                    o->st = VXKAL_STS_MALFORMED;
                    return;
                }
                put(o, v->blob_data, (size_t)v->blob_size);
            }
            break;
        }
        case VXKAL_VALUE_TYPE_LIST:
        case VXKAL_VALUE_TYPE_ITEMS:
            /* A negative count, or a positive one with no array, cannot be walked, so the record
               is refused. */
            if (v->n_list_values < 0 || (v->n_list_values > 0 && !v->list_values)) {
                o->st = VXKAL_STS_MALFORMED;
                return;
            }
            put_le(o, (uint64_t)v->n_list_values, 8);
            for (int64_t i = 0; i < v->n_list_values && !o->st; ++i) put_value(o, v->list_values[i], depth + 1);
            break;
        /* These carry only type and key; get_value reads nothing more for them either. */
        default: /* NIL, and numbers no type has: the type alone */
            break;
    }
}

static void put_values(Out* o, VXKalValue* const* vs, uint64_t n) {
    /* n elements need an array; top-level values start at depth 1. */
    if (n && !vs) {
        o->st = VXKAL_STS_MALFORMED;
        return;
    }
    put_le(o, n, 8);
    for (uint64_t i = 0; i < n && !o->st; ++i) put_value(o, vs[i], 1);
}

static void emit_request(Out* o, const void* rec) {
    const VXKalRequest* r = (const VXKalRequest*)rec;
    /* The signed count is sent unsigned, so a negative one is refused instead of becoming a huge
       count. */
    if (r->n_parameters < 0) {
        o->st = VXKAL_STS_MALFORMED;
        return;
    }
    put_str(o, r->action_name);
    put_values(o, r->parameters, (uint64_t)r->n_parameters);
    put_le(o, (uint32_t)r->log_level, 4);
    put_str(o, r->session_id);
    put_le(o, (uint64_t)r->sequence_number, 8);
    put_le(o, (uint64_t)r->timestamp, 8);
}

static void emit_response(Out* o, const void* rec) {
    const VXKalResponse* r = (const VXKalResponse*)rec;
    /* parts tells the decoder which optional trailing sections follow; kal_decode_response refuses
       any other bit. */
    uint32_t parts = (r->disposition ? KAL_PART_DISPOSITION : 0) | (r->performance ? KAL_PART_PERFORMANCE : 0);
    put_le(o, parts, 4);
    put_le(o, (uint64_t)r->updateflags, 8);
    if (r->n_log_messages && !r->log_messages) {
        o->st = VXKAL_STS_MALFORMED;
        return;
    }
    put_le(o, r->n_log_messages, 8);
    for (size_t i = 0; i < r->n_log_messages && !o->st; ++i) {
        const VXKalLogMessage* m = r->log_messages[i];
        if (!m) {
            o->st = VXKAL_STS_MALFORMED;
            return;
        }
        put_le(o, (uint32_t)m->level, 4);
        put_str(o, m->text);
    }
    put_values(o, r->results, r->n_results);
    /* Disposition, then performance, each only when its bit is in parts: the order the decoder
       reads them. */
    if (r->disposition) {
        const VXKalDisposition* d = r->disposition;
        put_le(o, (uint32_t)d->severity, 4);
        put_le(o, (uint32_t)d->reason, 4);
        put_str(o, d->formatted_status);
        put_str(o, d->debug_info);
        put_le(o, d->status_code, 4);
    }
    if (r->performance) {
        const VXKalPerformance* p = r->performance;
        /* Arrays fix the wire order in one place: four doubles, then ten integers, matching
           kal_decode_response. */
        const double d[4] = {p->elapsed_time, p->cpu_user_time, p->cpu_system_time, p->data_movement_time};
        const int64_t q[10] = {p->system_total_memory, p->system_nodes, p->system_cores, p->memory,
                               p->memory_os, p->memory_system, p->memory_quota, p->data_movement_bytes,
                               p->rows_read, p->rows_written};
        for (int i = 0; i < 4; ++i) put_f64(o, d[i]);
        for (int i = 0; i < 10; ++i) put_le(o, (uint64_t)q[i], 8);
    }
}

static void emit_strs(Out* o, const char* const* s, uint32_t n) {
    if (n && !s) {
        o->st = VXKAL_STS_MALFORMED;
        return;
    }
    put_le(o, n, 4);
    for (uint32_t i = 0; i < n; ++i) put_str(o, s[i]);
}

static void emit_hello(Out* o, const void* rec) {
    const KalHello* h = (const KalHello*)rec;
    put_str(o, h->userid);
    put_str(o, h->password);
    emit_strs(o, h->authinfos, h->numAuthinfos);
    put_str(o, h->uuid);
    /* Only the first 15 bytes of locale go out. */
    put_str_max(o, h->locale, 15);
    put_le(o, (uint64_t)h->numberOfNodes, 8);
    emit_strs(o, h->hosts, h->numHosts);
    put_le(o, h->hostIndex, 4);
}

/* Carries a control message's code and args through EmitFn's single record pointer. */
typedef struct ControlRec {
    int32_t code;
    const int64_t* args;
} ControlRec;

static void emit_control(Out* o, const void* rec) {
    const ControlRec* c = (const ControlRec*)rec;
    put_le(o, (uint32_t)c->code, 4);
    /* Null args sends six zeros; otherwise exactly six entries are read. */
    for (int i = 0; i < 6; ++i) put_le(o, (uint64_t)(c->args ? c->args[i] : 0), 8);
}

typedef void (*EmitFn)(Out* o, const void* rec);

/* Measures, checks the body's size, allocates, writes. */
static VXStatus encode(EmitFn emit, const void* rec, size_t reserve, void* (*alloc)(void*, size_t), void* ctx,
                       uint8_t** out, size_t* len) {
    /* Counting starts at reserve, so the total includes the caller's prefix; this pass writes
       nothing. */
    Out m = {NULL, reserve, VX_OK};
    emit(&m, rec);
    if (m.st) return m.st;
    /* The limit covers the body alone: reserve 24 and a 100-byte body give m.n 124, and 124 - 24 =
       100 is compared. */
    if (m.n - reserve > VXKAL_MAX_BODY) return VXKAL_STS_MALFORMED;
    /* At least one byte is requested so an empty body still yields a block to return. */
    uint8_t* p = (uint8_t*)alloc(ctx, m.n ? m.n : 1);
    if (!p) return VXSTS_NOMEM;
    Out w = {p, reserve, VX_OK};
    /* Writing starts at offset reserve, leaving [0, reserve) for the caller; the same calls as the
       measuring pass give the same length. */
    emit(&w, rec);
    *out = p;
    *len = w.n;
    return VX_OK;
}

static void* heap_alloc(void* ctx, size_t n) {
    (void)ctx;
    return malloc(n);
}

static void* pool_alloc(void* ctx, size_t n) {
    VXPoolh pool = (VXPoolh)ctx;
    /* No flags: the second pass writes every byte. */
    return pool->memAlloc(pool, n, 0);
}

static VXStatus encode_heap(EmitFn emit, const void* rec, size_t reserve, uint8_t** out, size_t* len) {
    /* Outputs are cleared before anything can fail, so on failure *out is null and *len zero. */
    if (!out || !len) return VXSTS_INVALID;
    *out = NULL;
    *len = 0;
    if (!rec) return VXSTS_INVALID;
    return encode(emit, rec, reserve, heap_alloc, NULL, out, len);
}

VXStatus kal_encode_request_heap(const VXKalRequest* req, size_t reserve, uint8_t** out, size_t* len) {
    return encode_heap(emit_request, req, reserve, out, len);
}

VXStatus kal_encode_response_heap(const VXKalResponse* resp, size_t reserve, uint8_t** out, size_t* len) {
    return encode_heap(emit_response, resp, reserve, out, len);
}

VXStatus kal_encode_hello_heap(const KalHello* hello, size_t reserve, uint8_t** out, size_t* len) {
    return encode_heap(emit_hello, hello, reserve, out, len);
}

VXStatus kal_encode_control_heap(int32_t code, const int64_t args[6], size_t reserve, uint8_t** out,
                                 size_t* len) {
    ControlRec c = {code, args};
    return encode_heap(emit_control, &c, reserve, out, len);
}

VXStatus kal_encode_response_pool(const VXKalResponse* resp, VXPoolh pool, void** out, VXMemSize* len) {
    if (!out || !len) return VXSTS_INVALID;
    *out = NULL;
    *len = 0;
    if (!resp || !pool) return VXSTS_INVALID;
    uint8_t* p = NULL;
    size_t n = 0;
    VXStatus st = encode(emit_response, resp, 0, pool_alloc, pool, &p, &n);
    if (st) return st;
    *out = p;
    *len = n;
    return VX_OK;
}

/* ---------------------------------------------------------- decoding */

typedef struct In {
    const uint8_t* p;
    size_t n, at;
    VXPoolh pool;
    VXStatus st;
    /* Every pool block a decode takes is listed here so finish can return them all on failure. */
    void** made; /* blocks taken from the pool, given back on failure */
    size_t nmade, capmade;
} In;

static int need(In* in, size_t k) {
    if (in->st) return 0;
    /* at never exceeds n, so n - at cannot wrap, and a huge k from the wire simply fails. */
    if (in->n - in->at < k) {
        in->st = VXKAL_STS_MALFORMED;
        return 0;
    }
    return 1;
}

static uint64_t get_le(In* in, int n) {
    /* On failure the result is 0 and the position stays; later reads fail too, so one status check
       at the end suffices. */
    if (!need(in, (size_t)n)) return 0;
    uint64_t v = le_get(in->p + in->at, n);
    in->at += (size_t)n;
    return v;
}

static void* take_raw(In* in, size_t size, VXFlags flags) {
    if (in->st) return NULL;
    /* The list grows before the block is taken, so a taken block can always be recorded and freed
       later. */
    if (in->nmade == in->capmade) {
        size_t cap = in->capmade ? in->capmade * 2 : 16;
        void** m = (void**)realloc(in->made, cap * sizeof *m);
        if (!m) {
            in->st = VXSTS_NOMEM;
            return NULL;
        }
        in->made = m;
        in->capmade = cap;
    }
    /* Zero becomes one byte so an empty request still gets its own block. */
    void* p = in->pool->memAlloc(in->pool, size ? size : 1, flags);
    if (!p) {
        in->st = VXSTS_NOMEM;
        return NULL;
    }
    in->made[in->nmade++] = p;
    return p;
}

/* Record blocks ask for VXM_ZERO_FILL; fields a decoder does not read are left as the pool gives
   them. */
static void* take(In* in, size_t size) { return take_raw(in, size, VXM_ZERO_FILL); }

/* Releases what a failed decode took; forgets it after a good one. */
static VXStatus finish(In* in) {
    /* Bytes left after the record make the body malformed. */
    if (!in->st && in->at != in->n) in->st = VXKAL_STS_MALFORMED;
    if (in->st)
        for (size_t i = in->nmade; i-- > 0;) in->pool->memFree(in->pool, in->made[i]);
    free(in->made);
    in->made = NULL;
    return in->st;
}

static char* get_str(In* in) {
    uint32_t n = (uint32_t)get_le(in, 4);
    /* The reserved length means null; n == 0 still yields an empty text. */
    if (in->st || n == KAL_NULL_STR) return NULL;
    /* Checked against the bytes left before allocating, so a length of 4,000,000,000 in a 100-byte
       body fails without asking for memory. */
    if (!need(in, n)) return NULL;
    /* One extra byte for the terminator; no zero fill since every byte is written. */
    char* s = (char*)take_raw(in, (size_t)n + 1, 0);
    if (!s) return NULL;
    memcpy(s, in->p + in->at, n);
    s[n] = 0;
    in->at += n;
    return s;
}

/* A count of records of at least `minSize` bytes each that the rest of
 * the body could hold; anything larger is malformed. */
static uint64_t get_count(In* in, size_t minSize) {
    uint64_t n = get_le(in, 8);
    /* With 40 bytes left and minSize 8 at most 5 records fit, so a count of 6 is refused before
       any array is allocated; dividing avoids overflowing n * minSize. */
    if (!in->st && n > (in->n - in->at) / minSize) in->st = VXKAL_STS_MALFORMED;
    return in->st ? 0 : n;
}

/* The header of a table blob must state the value's own size. */
static int table_blob_ok(const uint8_t* b, uint64_t size) {
    /* The blob must begin with the 4-byte magic and a little-endian u64 at offset 4 equal to its
       own size; size >= 12 makes both readable. */
    return size >= 12 && memcmp(b, "KTB1", 4) == 0 && le_get(b + 4, 8) == size;
}

static VXKalValue* get_value(In* in, int depth);

static VXKalValue** get_values(In* in, uint64_t n, int depth) {
    /* A zero count yields a null array, as the encoder accepts for a zero count. */
    if (n == 0 || in->st) return NULL;
    /* n is at most the bytes left over 8, so n pointers take no more bytes than the body holds. */
    VXKalValue** vs = (VXKalValue**)take(in, (size_t)n * sizeof *vs);
    /* If take failed, in->st is set and the loop never touches the null array. */
    for (uint64_t i = 0; i < n && !in->st; ++i) vs[i] = get_value(in, depth);
    return vs;
}

static VXKalValue* get_value(In* in, int depth) {
    if (depth > VXKAL_MAX_DEPTH) {
        in->st = VXKAL_STS_MALFORMED;
        return NULL;
    }
    VXKalValue* v = (VXKalValue*)take(in, sizeof *v);
    if (!v) return NULL;
    v->type = (int32_t)get_le(in, 4);
    v->key = get_str(in);
    switch (v->type) {
        case VXKAL_VALUE_TYPE_INT32:
        case VXKAL_VALUE_TYPE_INT64:
        case VXKAL_VALUE_TYPE_BOOLEAN:
        case VXKAL_VALUE_TYPE_DATE:
        case VXKAL_VALUE_TYPE_TIME:
        case VXKAL_VALUE_TYPE_DATETIME:
            v->int64_value = (int64_t)get_le(in, 8);
            break;
        case VXKAL_VALUE_TYPE_DOUBLE: {
            uint64_t bits = get_le(in, 8);
            memcpy(&v->double_value, &bits, sizeof bits);
            break;
        }
        case VXKAL_VALUE_TYPE_STRING:
            v->string_value = get_str(in);
            break;
        case VXKAL_VALUE_TYPE_BLOB:
        case VXKAL_VALUE_TYPE_TABLE: {
            uint8_t isNull = (uint8_t)get_le(in, 1);
            uint64_t size = get_le(in, 8);
            if (in->st) break;
            /* Only 0 and 1 are valid flags. */
            if (isNull > 1) {
                in->st = VXKAL_STS_MALFORMED;
                break;
            }
            v->blob_size = size;
            if (isNull) break;
            /* The size is checked against the bytes left before the copy is allocated. */
            if (!need(in, size)) break;
            const uint8_t* b = in->p + in->at;
            /* The table header is checked in place, so a bad one costs no allocation. */
            if (v->type == VXKAL_VALUE_TYPE_TABLE && !table_blob_ok(b, size)) {
                in->st = VXKAL_STS_MALFORMED;
                break;
            }
            /* The extra zero byte lets a blob be read as a C string; blob_size excludes it. */
            uint8_t* copy = (uint8_t*)take_raw(in, (size_t)size + 1, 0); /* and a zero byte */
            if (!copy) break;
            memcpy(copy, b, (size_t)size);
            copy[size] = 0;
            v->blob_data = copy;
            in->at += (size_t)size;
            break;
        }
        case VXKAL_VALUE_TYPE_LIST:
        case VXKAL_VALUE_TYPE_ITEMS: {
            uint64_t n = get_count(in, 8);
            v->n_list_values = (int64_t)n;
            v->list_values = get_values(in, n, depth + 1);
            break;
        }
        default:
            break;
    }
    return v;
}

static double get_f64(In* in) {
    uint64_t bits = get_le(in, 8);
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

VXStatus kal_decode_response(VXPoolh pool, const void* body, size_t len, VXKalResponse** out) {
    if (!out) return VXSTS_INVALID;
    *out = NULL;
    if (!pool || (len && !body)) return VXSTS_INVALID;
    In in = {(const uint8_t*)body, len, 0, pool, VX_OK, NULL, 0, 0};
    /* If this fails, in.st is set and all later reads and takes do nothing; the r checks only
       avoid writing through null. */
    VXKalResponse* r = (VXKalResponse*)take(&in, sizeof *r);
    uint32_t parts = (uint32_t)get_le(&in, 4);
    /* Unknown bits would announce sections no one can read, so they are refused. */
    if (!in.st && (parts & ~(KAL_PART_DISPOSITION | KAL_PART_PERFORMANCE))) in.st = VXKAL_STS_MALFORMED;
    if (r) r->updateflags = (int64_t)get_le(&in, 8);
    /* Each log entry is at least 8 bytes: a 4-byte level plus a text's 4-byte length. */
    uint64_t nlogs = get_count(&in, 8);
    if (r && nlogs) {
        r->log_messages = (VXKalLogMessage**)take(&in, (size_t)nlogs * sizeof(VXKalLogMessage*));
        for (uint64_t i = 0; i < nlogs && !in.st; ++i) {
            VXKalLogMessage* m = (VXKalLogMessage*)take(&in, sizeof *m);
            if (!m) break;
            m->level = (int32_t)get_le(&in, 4);
            m->text = get_str(&in);
            r->log_messages[i] = m;
        }
        /* Set even if an entry failed; that decode ends in finish freeing everything, so the count
           is never seen. */
        r->n_log_messages = (size_t)nlogs;
    }
    uint64_t nres = get_count(&in, 8);
    if (r) {
        r->results = get_values(&in, nres, 1);
        r->n_results = (size_t)nres;
    }
    if (r && (parts & KAL_PART_DISPOSITION)) {
        VXKalDisposition* d = (VXKalDisposition*)take(&in, sizeof *d);
        if (d) {
            d->severity = (int32_t)get_le(&in, 4);
            d->reason = (int32_t)get_le(&in, 4);
            d->formatted_status = get_str(&in);
            d->debug_info = get_str(&in);
            d->status_code = (uint32_t)get_le(&in, 4);
            r->disposition = d;
        }
    }
    if (r && (parts & KAL_PART_PERFORMANCE)) {
        VXKalPerformance* p = (VXKalPerformance*)take(&in, sizeof *p);
        if (p) {
            p->elapsed_time = get_f64(&in);
            p->cpu_user_time = get_f64(&in);
            p->cpu_system_time = get_f64(&in);
            p->data_movement_time = get_f64(&in);
            int64_t* q[10] = {&p->system_total_memory, &p->system_nodes, &p->system_cores, &p->memory,
                              &p->memory_os, &p->memory_system, &p->memory_quota, &p->data_movement_bytes,
                              &p->rows_read, &p->rows_written};
            for (int i = 0; i < 10; ++i) *q[i] = (int64_t)get_le(&in, 8);
            r->performance = p;
        }
    }
    /* On failure every block taken above, r included, goes back to the pool and *out stays null. */
    VXStatus st = finish(&in);
    if (st == VX_OK) *out = r;
    return st;
}

VXStatus kal_decode_request(VXPoolh pool, const void* body, size_t len, VXKalRequest** out) {
    if (!out) return VXSTS_INVALID;
    *out = NULL;
    if (!pool || (len && !body)) return VXSTS_INVALID;
    In in = {(const uint8_t*)body, len, 0, pool, VX_OK, NULL, 0, 0};
    VXKalRequest* r = (VXKalRequest*)take(&in, sizeof *r);
    if (r) {
        r->action_name = get_str(&in);
        uint64_t n = get_count(&in, 8);
        /* get_count has bounded the wire count by the body length before it goes into the signed
           field. */
        r->n_parameters = (int64_t)n;
        r->parameters = get_values(&in, n, 1);
        r->log_level = (int32_t)get_le(&in, 4);
        r->session_id = get_str(&in);
        r->sequence_number = (int64_t)get_le(&in, 8);
        r->timestamp = (int64_t)get_le(&in, 8);
    }
    VXStatus st = finish(&in);
    if (st == VX_OK) *out = r;
    return st;
}

VXStatus kal_decode_welcome(VXPoolh pool, const void* body, size_t len, KalWelcome* out) {
    if (!out) return VXSTS_INVALID;
    /* *out is filled only after finish succeeds, so a failed decode leaves no pointers into freed
       blocks. */
    memset(out, 0, sizeof *out);
    if (!pool || (len && !body)) return VXSTS_INVALID;
    In in = {(const uint8_t*)body, len, 0, pool, VX_OK, NULL, 0, 0};
    uint32_t status = (uint32_t)get_le(&in, 4);
    char* session = get_str(&in);
    char* user = get_str(&in);
    VXStatus st = finish(&in);
    if (st == VX_OK) {
        out->status = status;
        out->session = session;
        out->user = user;
    }
    return st;
}

VXStatus kal_message_from_body(VXPoolh pool, uint32_t type, uint32_t tag, uint32_t flags, const void* body,
                               size_t len, VXKalMessage* m) {
    m->type = (int32_t)type;
    m->tag = (int32_t)tag;
    m->flags = (int32_t)flags;
    m->blob = NULL;
    m->blobL = 0;
    /* An empty body takes no pool block; blob stays null, blobL zero. */
    if (!len) return VX_OK;
    /* The copy keeps the record independent of the caller's buffer; on failure blob stays null. */
    void* p = pool->memAlloc(pool, len, 0);
    if (!p) return VXSTS_NOMEM;
    memcpy(p, body, len);
    m->blob = p;
    m->blobL = len;
    return VX_OK;
}
