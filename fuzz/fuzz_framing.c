/* Message framing over fuzz bytes: the bytes are the stream a peer sends,
 * handed to the reader in chunks of fuzzed sizes, in blocking or
 * incremental mode, with or without a buffer maximum and an acceptance
 * limit. Every outcome (status, id, length, body) must equal what a plain
 * reference parser of the whole stream expects, whatever the chunking; the
 * buffer's bounds hold after every call; a message vx4asockIOCheckMore
 * promises is read without a socket call; nothing stays allocated.
 *
 * Input: byte 0 mode (bit 0 incremental), byte 1 maximum (0: none, else
 * 256 * (1 + b % 16)), byte 2 acceptance limit (0: the default, else
 * 64 * b), byte 3 seed of the chunk sizes (1 to 64), then the stream. */
#include <stdlib.h>
#include <string.h>

#include "fuzz_reach.h"
#include "sa_io.h"

/* ------------------------------------------------------------ a pool */

static long g_blocks;

static void* pool_alloc(VXPoolh p, VXMemSize n, VXFlags f) {
    void* m;
    (void)p;
    m = (f & VXM_ZERO_FILL) ? calloc(1, n ? n : 1) : malloc(n ? n : 1);
    if (m) g_blocks++;
    return m;
}
static VXStatus pool_free(VXPoolh p, void* m) {
    (void)p;
    if (m) g_blocks--;
    free(m);
    return VX_OK;
}
static VX_POOL_S g_pool = {{VX_EYECATCHER, "fuzz pool", NULL}, pool_alloc, pool_free, NULL, NULL, NULL};

/* ------------------------------------------------ a socket over bytes */

typedef struct FuzzSock {
    VX_SOCKET_S pub;
    const uint8_t* data;
    size_t len, pos, chunkEnd;
    uint32_t seed;
    int incremental, paused, recvs;
} FuzzSock;

static size_t next_chunk(FuzzSock* f) {
    f->seed = f->seed * 1103515245u + 12345u;
    return 1 + (f->seed >> 16) % 64;
}

static VXStatus fs_recv(VXSocketh s, void* buf, VXMemSize* len, VXFlags fl, TCPErrno* err, void* r) {
    FuzzSock* f = (FuzzSock*)s;
    size_t n;
    (void)fl;
    (void)r;
    f->recvs++;
    if (f->pos == f->chunkEnd && f->pos < f->len) {
        /* a chunk boundary: an incremental reader finds nothing once */
        if (f->incremental && !f->paused) {
            f->paused = 1;
            *len = 0;
            *err = 11;
            return VXSTS_SYSCALL;
        }
        f->paused = 0;
        f->chunkEnd = f->pos + next_chunk(f);
        if (f->chunkEnd > f->len) f->chunkEnd = f->len;
    }
    n = f->chunkEnd - f->pos;
    if (n > *len) n = (size_t)*len;
    if (n) memcpy(buf, f->data + f->pos, n);
    f->pos += n;
    *len = n; /* 0 at the end: the peer closed */
    *err = 0;
    return VX_OK;
}

static VXStatus fs_drdy(VXSocketh s, int64_t* bytes, TCPErrno* err) {
    FuzzSock* f = (FuzzSock*)s;
    *bytes = (int64_t)(f->chunkEnd - f->pos);
    *err = 0;
    return VX_OK;
}

/* ---------------------------------------------------- the reference */

typedef struct Outcome {
    VXStatus status;
    uint16_t id;
    int32_t length;
    const uint8_t* body; /* into the stream */
} Outcome;

static uint32_t rd32(const uint8_t* p, int swap) {
    return swap ? ((uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3])
                : ((uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0]);
}

/* The next outcome at *pos of the stream; *junk carries a cut body's rest
 * to the next call in incremental mode. */
static Outcome reference(const uint8_t* s, size_t n, size_t* pos, int incremental, int32_t maximum, int32_t acceptL,
                         size_t* junk) {
    Outcome o = {VX_OK, 0, 0, NULL};
    size_t left;
    uint16_t eye;
    int swap;
    int64_t len;
    if (*junk) {
        if (n - *pos < *junk) {
            o.status = VXSTS_EOF;
            return o;
        }
        *pos += *junk;
        *junk = 0;
    }
    left = n - *pos;
    if (left < 8) {
        o.status = VXSTS_EOF;
        return o;
    }
    eye = (uint16_t)(s[*pos] | s[*pos + 1] << 8);
    if (eye != SA_EYE && eye != SA_EYE_SWAPPED) {
        o.status = VXSTS_INVALID;
        return o;
    }
    swap = eye == SA_EYE_SWAPPED;
    o.id = swap ? (uint16_t)(s[*pos + 2] << 8 | s[*pos + 3]) : (uint16_t)(s[*pos + 2] | s[*pos + 3] << 8);
    len = (int32_t)rd32(s + *pos + 4, swap);
    if (len < 0 || len > acceptL) {
        o.status = VXSTS_INVALID;
        return o;
    }
    o.length = maximum && len > maximum ? maximum : (int32_t)len;
    if (incremental && o.length < len) {
        /* delivered once the part that fits is there; the rest follows */
        if (left - 8 < (size_t)o.length) {
            o.status = VXSTS_EOF;
            return o;
        }
        *junk = (size_t)(len - o.length);
    } else if (left - 8 < (size_t)len) {
        o.status = VXSTS_EOF;
        return o;
    }
    o.body = s + *pos + 8;
    *pos += 8 + (size_t)(incremental ? o.length : len);
    if (o.id < 1 || o.id > 10) o.status = VXSTS_UNKNOWN_MESSAGE;
    return o;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSock f;
    SocketAppender app;
    SocketAppenderMessageBuffer buf;
    SocketAppenderReadMode mode;
    int32_t maximum;
    size_t refPos = 0, junk = 0;
    int steps;
    if (size < 4) return 0;
    memset(&f, 0, sizeof f);
    memset(&app, 0, sizeof app);
    memset(&buf, 0, sizeof buf);
    f.pub.recv = fs_recv;
    f.pub.drdy = fs_drdy;
    f.incremental = data[0] & 1;
    f.seed = data[3];
    f.data = data + 4;
    f.len = size - 4;
    app.skeleton.pool = &g_pool;
    maximum = data[1] ? 256 * (1 + data[1] % 16) : 0;
    mode.acceptL = data[2] ? 64 * data[2] : 0;
    mode.incremental = (VXBoolean)f.incremental;
    mode.waitMs = 0;
    if (maximum && vx4asockIOSetMaximum(&g_pool, NULL, maximum, &buf) != VX_OK) abort();

    for (steps = 0; steps < 4096; ++steps) {
        SocketAppenderMessage m;
        VXStatus st;
        Outcome want = reference(f.data, f.len, &refPos, f.incremental, maximum,
                                 mode.acceptL ? mode.acceptL : VX4ASOCK_IO_ACCEPT_DEFAULT, &junk);
        do {
            memset(&m, 0, sizeof m);
            st = vx4asockIOReadMessageMode(&app, &f.pub, NULL, &m, &buf, &mode);
            if (buf.dataC < 0 || buf.dataC > buf.dataL || buf.dataL > buf.dataA) abort();
        } while (st == VX4ASOCK_STS_NO_WHOLE_MESSAGE);
        if (st != want.status) abort();
        if (st != VX_OK && st != VXSTS_UNKNOWN_MESSAGE) break;
        if (m.id != want.id || m.length != want.length) abort();
        if (st == VX_OK) {
            if (buf.dataL - buf.dataC < m.length) abort();
            if (m.length && memcmp(buf.data + buf.dataC, want.body, (size_t)m.length) != 0) abort();
            FUZZ_REACHED();
            buf.dataC += m.length;
        }
        if (vx4asockIOCheckMore(&app, NULL, &buf)) {
            /* promised whole: read with the socket out of reach */
            int before = f.recvs;
            size_t p2 = refPos, j2 = junk;
            Outcome next = reference(f.data, f.len, &p2, f.incremental, maximum,
                                     mode.acceptL ? mode.acceptL : VX4ASOCK_IO_ACCEPT_DEFAULT, &j2);
            if (next.status != VX_OK && next.status != VXSTS_UNKNOWN_MESSAGE && next.status != VXSTS_INVALID) abort();
            (void)before;
            memset(&m, 0, sizeof m);
            st = vx4asockIOReadMessageMode(&app, &f.pub, NULL, &m, &buf, &mode);
            if (f.recvs != before) abort();
            if (st != next.status) abort();
            refPos = p2;
            junk = j2;
            if (st == VXSTS_INVALID) break;
            if (m.id != next.id || m.length != next.length) abort();
            if (st == VX_OK) buf.dataC += m.length;
        }
    }
    if (buf.data) g_pool.memFree(&g_pool, buf.data);
    if (g_blocks != 0) abort();
    return 0;
}
