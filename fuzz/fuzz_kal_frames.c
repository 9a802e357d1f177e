/* The client-protocol stand-in's frame reassembly (platform/vxkal/
 * kal_frames.h), the loop its reader thread runs over what the socket
 * gives it, against a reference reading of the wire format written here
 * from the rules: "VXK1", three little-endian u32 words, a u64 body
 * length of at most 1 GiB, that many body bytes.
 * Properties, for the stream fed whole and fed in the chunks the input
 * chooses: the same messages as the reference, in order, each body exactly
 * its bytes; a refused header exactly where the reference refuses it; and
 * what the reader holds for the body under way (counted through the
 * allocator's hooks, so the reader's own figures are not trusted) never
 * more than max(KAL_BODY_FIRST, twice the body bytes that arrived), so a
 * header announcing 1 GiB costs nothing before its bytes come.
 * Input: byte 0 % 16 is the number c of chunk-size bytes that follow; the
 * rest is the stream. Chunk i has size[i % c] + 1 bytes (a size byte of
 * 0xF0 or more: the rest of the stream); c = 0 feeds one chunk. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <sanitizer/allocator_interface.h>

#include "fuzz_reach.h"
#include "kal_frames.h"

/* Heap bytes this thread took while `counting`: libFuzzer's own threads
 * allocate too (its memory watcher starts late on a loaded machine), so
 * the process-wide figure moves under the reader's feet. */
static _Thread_local int counting;
static _Thread_local size_t taken;

static void on_malloc(const volatile void* p, size_t n) {
    (void)p;
    if (counting) taken += n;
}

static void on_free(const volatile void* p) {
    if (counting && p) taken -= __sanitizer_get_allocated_size(p);
}

int LLVMFuzzerInitialize(int* argc, char*** argv) {
    (void)argc;
    (void)argv;
    if (!__sanitizer_install_malloc_and_free_hooks(on_malloc, on_free)) abort();
    return 0;
}

typedef struct RefFrame {
    uint32_t type, tag, flags;
    size_t body, len; /* offset into the stream */
} RefFrame;

typedef struct Ref {
    RefFrame* frames;
    size_t n;
    int refused;      /* a header without the magic or with too long a body */
    size_t refusedAt; /* the stream offset that completes that header */
} Ref;

static uint64_t le(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

static void reference(const uint8_t* s, size_t n, Ref* ref) {
    size_t at = 0;
    while (n - at >= 24) {
        const uint8_t* h = s + at;
        const uint64_t len = le(h + 16, 8);
        if (h[0] != 'V' || h[1] != 'X' || h[2] != 'K' || h[3] != '1' || len > ((uint64_t)1 << 30)) {
            ref->refused = 1;
            ref->refusedAt = at + 24;
            return;
        }
        if (n - at - 24 < len) return; /* the body is still coming */
        RefFrame* f = &ref->frames[ref->n++];
        f->type = (uint32_t)le(h + 4, 4);
        f->tag = (uint32_t)le(h + 8, 4);
        f->flags = (uint32_t)le(h + 12, 4);
        f->body = at + 24;
        f->len = (size_t)len;
        at += 24 + (size_t)len;
    }
}

/* Feeds the stream in chunks and compares every message as it comes. */
static void run(const uint8_t* s, size_t n, const uint8_t* sizes, size_t c, const Ref* ref) {
    KalFrameReader r;
    kal_frames_init(&r);
    taken = 0;
    counting = 1;
    size_t fed = 0, got = 0, chunk = 0;
    size_t start = 0; /* where the frame under way began */
    int refused = 0;
    while (fed < n && !refused) {
        size_t k = n - fed;
        if (c) {
            const uint8_t b = sizes[chunk++ % c];
            if (b < 0xF0 && (size_t)b + 1 < k) k = (size_t)b + 1;
        }
        const uint8_t* p = s + fed;
        while (k) {
            KalFrame f;
            size_t used = 0;
            int done = 0;
            VXStatus st = kal_frames_feed(&r, p, k, &used, &f, &done);
            FUZZ_CHECK(used <= k);
            fed += used;
            p += used;
            k -= used;
            if (st != VX_OK) {
                FUZZ_CHECK(st == VXKAL_STS_PROTOCOL && !done);
                FUZZ_CHECK(ref->refused && fed == ref->refusedAt && got == ref->n);
                refused = 1;
                break;
            }
            if (done) {
                FUZZ_CHECK(got < ref->n);
                const RefFrame* e = &ref->frames[got++];
                FUZZ_CHECK(f.type == e->type && f.tag == e->tag && f.flags == e->flags && f.len == e->len);
                FUZZ_CHECK(fed == e->body + e->len);
                FUZZ_CHECK((f.body == NULL) == (f.len == 0));
                FUZZ_CHECK(f.len == 0 || memcmp(f.body, s + e->body, f.len) == 0);
                free(f.body);
                start = fed;
            } else {
                FUZZ_CHECK(k == 0); /* a chunk is taken whole unless a frame ends in it */
            }
            const size_t held = taken;
            const size_t body = fed - start > 24 ? fed - start - 24 : 0;
            FUZZ_CHECK(held <= (body * 2 > KAL_BODY_FIRST ? body * 2 : KAL_BODY_FIRST));
            if (body == 0) FUZZ_CHECK(held == 0); /* nothing before the first body byte */
        }
    }
    FUZZ_CHECK(got == ref->n);
    FUZZ_CHECK(refused == ref->refused);
    kal_frames_clear(&r);
    counting = 0;
    FUZZ_CHECK(taken == 0);
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t c = data[0] % 16;
    if (c > size - 1) c = size - 1;
    const uint8_t* sizes = data + 1;
    const uint8_t* s = data + 1 + c;
    const size_t n = size - 1 - c;
    Ref ref = {(RefFrame*)malloc((n / 24 + 1) * sizeof(RefFrame)), 0, 0, 0};
    if (!ref.frames) return 0;
    reference(s, n, &ref);
    run(s, n, sizes, 0, &ref); /* whole */
    run(s, n, sizes, c, &ref); /* in chunks */
    if (ref.n) FUZZ_REACHED();
    free(ref.frames);
    return 0;
}
