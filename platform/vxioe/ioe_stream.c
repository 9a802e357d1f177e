/* Streams of the file extension: open, chunked reads in the three record
 * formats, writes and close. */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ioe_internal.h"

// kStreamMagic marks a live stream record so that stream_of can refuse other handles; kRawSize is
// the size of the read-ahead buffer.
enum { kStreamMagic = 0x494f4553u, kRawSize = 65536 };

// One open file. The record, its buffers and its texts all come from `pool`, so destroying the
// pool releases them together.
typedef struct IoeStream {
    VXIOE_STREAM_S pub;
    uint32_t magic;
    VXPoolh pool; /* the record, its buffers and texts */
    int fd;
    uint32_t mode, recfm;
    int text;     /* the data is kernel text (UTF-8 in the file) */
    char* path;   /* UTF-8, for journal lines */
    /* read side: bytes read ahead of what was delivered */
    uint8_t* raw;
    size_t rawPos, rawEnd;
    int eof;      /* the file has nothing beyond rawEnd */
    // Set once the single Stream record has gone out in full, so the next read answers end of
    // file.
    int done;     /* Stream: the last piece went out */
    /* the buffer handed out when the caller supplies none */
    uint8_t* out;
    // Grown to the largest room asked for and reused, so its contents last only until the next
    // read.
    size_t outCap;
} IoeStream;

static IoeStream* stream_of(VXIOEh h) {
    IoeStream* s = (IoeStream*)h;
    return s && s->magic == kStreamMagic ? s : NULL;
}

/* --------------------------------------------------------------- reading */

static size_t avail(const IoeStream* s) { return s->rawEnd - s->rawPos; }

/* Reads ahead until `want` bytes are waiting or the file has ended. */
static VXStatus ensure(IoeStream* s, size_t want, int* err) {
    // Before each read, waiting bytes are moved to the buffer's start so the read gets all the
    // room after rawEnd; want must not exceed kRawSize. A zero-byte read sets eof, and the loop
    // then ends with fewer bytes than wanted.
    while (avail(s) < want && !s->eof) {
        if (s->rawPos > 0) {
            memmove(s->raw, s->raw + s->rawPos, avail(s));
            s->rawEnd -= s->rawPos;
            s->rawPos = 0;
        }
        ssize_t r = read(s->fd, s->raw + s->rawEnd, kRawSize - s->rawEnd);
        if (r < 0) {
            if (errno == EINTR) continue;
            *err = errno;
            return ioe_errno_status(errno);
        }
        if (r == 0) s->eof = 1;
        s->rawEnd += (size_t)r;
    }
    return VX_OK;
}

/* Moves one unit (a byte, or a character as kernel text) to dst. */
static size_t put_unit(IoeStream* s, uint8_t* dst) {
    // Text mode decodes with final set because callers ensured 4 bytes unless the file ended; a
    // character cut off at end of file becomes U+FFFD. The 4-byte VXChar is copied out with
    // memcpy, so dst needs no alignment.
    if (!s->text) {
        *dst = s->raw[s->rawPos++];
        return 1;
    }
    VXChar c;
    s->rawPos += ioe_utf8_get(s->raw + s->rawPos, avail(s), 1, &c);
    memcpy(dst, &c, 4);
    return 4;
}

/* Binary and Stream: fills up to cap bytes; *more tells whether data is
 * left behind the piece. */
static VXStatus read_piece(IoeStream* s, uint8_t* dst, size_t cap, size_t* got, int* more, int* err) {
    // Binary data is copied in bulk. Text decodes one character (4 output bytes) per step, so the
    // loop stops when less than 4 bytes of room remain.
    const size_t unit = s->text ? 4 : 1;
    size_t n = 0;
    VXStatus st = VX_OK;
    while (n + unit <= cap) {
        if ((st = ensure(s, unit, err)) != VX_OK) break;
        if (avail(s) == 0) break;
        if (!s->text) {
            size_t k = avail(s) < cap - n ? avail(s) : cap - n;
            memcpy(dst + n, s->raw + s->rawPos, k);
            s->rawPos += k;
            n += k;
        } else {
            n += put_unit(s, dst + n);
        }
    }
    *got = n;
    // One byte is read ahead after filling, so `more` reports whether data remains even when the
    // piece ended at a read boundary.
    if (st == VX_OK) st = ensure(s, 1, err);
    *more = avail(s) > 0;
    return st;
}

/* Default: one record, or the part of it that fits. */
static VXStatus read_record(IoeStream* s, uint8_t* dst, size_t cap, size_t* got, VXIOECC* cc, int* err) {
    const size_t unit = s->text ? 4 : 1;
    size_t n = 0;
    *got = 0;
    *cc = VXIOE_NOCC;
    // End of file is answered only when no byte at all is left, so a last line without a line end
    // is still one record.
    VXStatus st = ensure(s, 1, err);
    if (st != VX_OK) return st;
    if (avail(s) == 0) return VXIOE_STS_END_OF_FILE;
    for (;;) {
        // Two bytes are wanted so that a CR LF split across reads is still seen as one line end; a
        // lone CR is data.
        if ((st = ensure(s, 2, err)) != VX_OK) break;
        if (avail(s) == 0) break;  // the last line had no line end
        const uint8_t b = s->raw[s->rawPos];
        if (b == '\n' || (b == '\r' && avail(s) >= 2 && s->raw[s->rawPos + 1] == '\n')) {
            s->rawPos += b == '\n' ? 1 : 2;
            *cc = VXIOE_NEWLINE;
            break;
        }
        // the line end is looked for first, so "more" never announces an
        // empty remainder
        if (n + unit > cap) {
            // The unit that does not fit stays waiting, and the next read continues the same
            // record.
            st = VXIOE_STS_MORE_DATA;
            break;
        }
        // A whole UTF-8 character is made available before decoding unless the file ends first.
        if (s->text && (st = ensure(s, 4, err)) != VX_OK) break;
        n += put_unit(s, dst + n);
    }
    *got = n;
    return st;
}

static VXStatus stream_read(VXIOEh h, VXMemPtr* buf, VXMemSize* len, VXIOECC* cc, VXIOEPos pos,
                            VXIOE_PARMS_S* parms) {
    IoeStream* s = stream_of(h);
    VXIOECC ccOut = VXIOE_NOCC;
    if (cc) *cc = VXIOE_NOCC;
    if (!s || !buf || !len) return VXSTS_INVALID;
    // *len is the room on entry and the bytes delivered on exit. It is zeroed first, so every
    // early return reports none.
    const size_t cap = (size_t)*len;
    *len = 0;
    if (s->mode != VXIOEOpenInput || pos != VXIOE_POS_CURRENT) return VXSTS_UNSUPPORTED;
    // Text delivers 4-byte characters, so less than 4 bytes of room cannot hold one.
    if (cap == 0 || (s->text && cap < 4)) return VXSTS_INVALID;
    VXStatus ctl = ioe_control_call(VXIOETEST_READ_CC);
    if (ctl != VX_OK) return ctl;
    size_t piece = cap;  // a Stream piece may be held smaller by the tests
    const size_t most = ioe_control_piece();
    // The tests' bound is ignored when it exceeds the room, or when it is below 4 on a text
    // stream.
    if (most > 0 && most < piece && (!s->text || most >= 4)) piece = most;
    // The read-ahead buffer is allocated on the first read, not at open.
    if (!s->raw && !(s->raw = (uint8_t*)s->pool->memAlloc(s->pool, kRawSize, 0))) return VXSTS_NOMEM;
    uint8_t* dst = (uint8_t*)*buf;
    // Without a caller buffer the stream's own buffer is used and handed back through *buf.
    if (!dst) {
        if (s->outCap < cap) {
            uint8_t* grown = (uint8_t*)s->pool->memRealloc(s->pool, s->out, cap, 0);
            if (!grown) return VXSTS_NOMEM;
            s->out = grown;
            s->outCap = cap;
        }
        dst = s->out;
    }

    VXStatus st;
    size_t got = 0;
    int more = 0, err = 0;
    switch (s->recfm) {
        case VXIOERecfmBinary:
            st = read_piece(s, dst, cap, &got, &more, &err);
            if (st == VX_OK && got == 0) st = VXIOE_STS_END_OF_FILE;
            break;
        case VXIOERecfmStream:
            if (s->done) {
                st = VXIOE_STS_END_OF_FILE;
                break;
            }
            // The whole file is one record delivered in pieces: a piece with data behind it
            // answers VXIOE_STS_MORE_DATA, and the last answers VX_OK. Example: a 10000-byte
            // binary file with 4096 bytes of room gives 4096, 4096 and 1808 bytes, then end of
            // file. An empty file gives one empty piece with VX_OK.
            st = read_piece(s, dst, piece, &got, &more, &err);
            if (st == VX_OK) {
                if (more)
                    st = VXIOE_STS_MORE_DATA;
                else
                    s->done = 1;
            }
            break;
        default:
            // Default records are lines; ccOut becomes VXIOE_NEWLINE when a line end was consumed.
            st = read_record(s, dst, cap, &got, &ccOut, &err);
            break;
    }
    // Only real failures are journalled, and their partial data is dropped; more data and end of
    // file are normal outcomes.
    if (st != VX_OK && st != VXIOE_STS_MORE_DATA && st != VXIOE_STS_END_OF_FILE) {
        ioe_report(parms, NULL, st, s->path, err);
        got = 0;
    }
    if (!*buf) *buf = dst;
    *len = got;
    if (cc) *cc = ccOut;
    return st;
}

/* --------------------------------------------------------------- writing */

static VXStatus write_all(IoeStream* s, const uint8_t* p, size_t n, int* err) {
    while (n > 0) {
        ssize_t w = write(s->fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            *err = errno;
            return ioe_errno_status(errno);
        }
        p += w;
        n -= (size_t)w;
    }
    return VX_OK;
}

// Values that are no Unicode scalar are written as U+FFFD. The chunk is flushed once less than 4
// bytes of room remain, so the next character always fits.
static VXStatus write_text(IoeStream* s, const VXChar* t, size_t n, int* err) {
    uint8_t chunk[4096];
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        VXChar c = t[i];
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        k += ioe_utf8_put(c, chunk + k);
        if (k > sizeof chunk - 4) {
            VXStatus st = write_all(s, chunk, k, err);
            if (st != VX_OK) return st;
            k = 0;
        }
    }
    return write_all(s, chunk, k, err);
}

static VXStatus stream_write(VXIOEh h, const void* data, VXMemSize len, VXIOECC cc, VXIOEPos pos,
                             VXIOE_PARMS_S* parms) {
    IoeStream* s = stream_of(h);
    if (!s || (!data && len) || cc > VXIOE_NEWLINE) return VXSTS_INVALID;
    if (s->mode != VXIOEOpenOutput || pos != VXIOE_POS_CURRENT) return VXSTS_UNSUPPORTED;
    // Text data must consist of whole 4-byte characters.
    if (s->text && len % 4) return VXSTS_INVALID;
    int err = 0;
    VXStatus st = s->text ? write_text(s, (const VXChar*)data, (size_t)len / 4, &err)
                          : write_all(s, (const uint8_t*)data, (size_t)len, &err);
    // A newline control adds a single LF after the data, on text streams too.
    if (st == VX_OK && cc == VXIOE_NEWLINE) st = write_all(s, (const uint8_t*)"\n", 1, &err);
    if (st != VX_OK) ioe_report(parms, NULL, st, s->path, err);
    return st;
}

/* ------------------------------------------------------------ open, close */

static VXStatus stream_destroy(void* obj) {
    IoeStream* s = stream_of((VXIOEh)obj);
    if (!s) return VXSTS_INVALID;
    VXStatus st = VX_OK;
    // A close interrupted by a signal is treated as done. The magic is cleared before the pool,
    // which holds this record, is destroyed.
    if (close(s->fd) != 0 && errno != EINTR) st = ioe_errno_status(errno);
    s->magic = 0;
    VX_DESTROY(s->pool);
    return st;
}

static int device_ok(const char d[8]) {
    static const char zero[8];
    return memcmp(d, zero, 8) == 0 || memcmp(d, VXIOE_DEVICE_DISK, 8) == 0;
}

// Malformed requests give VXSTS_INVALID before requests for features not offered here (other
// devices, file types, record modifiers, locks, other encodings) give VXSTS_UNSUPPORTED.
static VXStatus check_open(const VXIOEOpenParms_S* o, const void* fileType) {
    if (!o) return VXSTS_INVALID;
    if (o->mode != VXIOEOpenInput && o->mode != VXIOEOpenOutput) return VXSTS_INVALID;
    if (o->ap != VXIOEAccessRandom && o->ap != VXIOEAccessSequential) return VXSTS_INVALID;
    if (o->recfm > VXIOERecfmStream) return VXSTS_INVALID;
    if (o->flags & ~(VXIOEOpenShareRead | VXIOEOpenShareWrite)) return VXSTS_INVALID;
    if (!device_ok(o->device) || fileType || o->recfmMod || o->lock) return VXSTS_UNSUPPORTED;
    if (o->encoding != 0 && o->encoding != U_UTF8_CE && o->encoding != U_L_UCS4_CE) return VXSTS_UNSUPPORTED;
    return VX_OK;
}

/* The open file, or -1 with *err set; a file that is not a regular one
 * gives -1 with *err 0. */
static int open_file(const char* path, uint32_t mode, int* err) {
    int fd;
    if (mode == VXIOEOpenOutput) {
        // never through something already there, a planted link included
        do fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
        while (fd < 0 && errno == EINTR);
        if (fd < 0) *err = errno;
        return fd;
    }
    // non-blocking only for the open itself, so a FIFO cannot hang it
    do fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *err = errno;
        close(fd);
        return -1;
    }
    // Directories, FIFOs and devices are refused here; *err stays 0, so the caller answers
    // VXIOE_STS_NOT_FILE.
    if (!S_ISREG(st.st_mode)) {
        *err = 0;
        close(fd);
        return -1;
    }
    // Blocking mode is restored so that later reads wait for data instead of failing with EAGAIN.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

VXIOEh ioe_open_stream(VXIOEExth xh, const VXChar* path, VXStrSize pathL, const VXIOEOpenParms_S* how,
                       const void* fileType, VXJnlh jnl, const char* purpose, VXStatus* status,
                       VXIOE_PARMS_S* parms) {
    IoeExt* x = ioe_ext(xh);
    // Each step runs only while st is VX_OK, and the single failure exit below releases whatever
    // was built.
    VXStatus st = x && path ? check_open(how, fileType) : VXSTS_INVALID;
    if (st == VX_OK) st = ioe_control_call(VXIOETEST_OPEN_STREAM);
    VXPoolh pool = NULL;
    IoeStream* s = NULL;
    IoePath p = {0};
    int err = 0, fd = -1;
    // A pool per stream holds the record, the UTF-8 path and the name, so one VX_DESTROY frees
    // them all.
    if (st == VX_OK && !(pool = x->h->poolCreate(x->h, NULL, NULL, "vxioe stream"))) st = VXSTS_NOMEM;
    if (st == VX_OK && !(s = (IoeStream*)pool->memAlloc(pool, sizeof *s, VXM_ZERO_FILL))) st = VXSTS_NOMEM;
    if (st == VX_OK) st = ioe_path_make(pool, path, pathL, &p);
    // purpose is copied into the stream's pool and becomes the handle's name.
    if (st == VX_OK && purpose) {
        size_t n = strlen(purpose);
        char* name = (char*)pool->memAlloc(pool, n + 1, 0);
        if (!name) st = VXSTS_NOMEM;
        else s->pub.hdr.name = (const char*)memcpy(name, purpose, n + 1);
    }
    if (st == VX_OK && (fd = open_file(p.s, how->mode, &err)) < 0) {
        st = err ? ioe_errno_status(err) : VXIOE_STS_NOT_FILE;
        ioe_report(parms, jnl, st, p.s, err);
    }
    if (st != VX_OK) {
        if (pool) VX_DESTROY(pool);
        if (status) *status = st;
        return NULL;
    }
    s->magic = kStreamMagic;
    s->pub.hdr.eyecatcher = VX_EYECATCHER;
    s->pub.hdr.destroy = stream_destroy;
    s->pub.readCC = stream_read;
    s->pub.writeCC = stream_write;
    s->pool = pool;
    s->fd = fd;
    s->mode = how->mode;
    s->recfm = how->recfm;
    // Binary is never text. UCS4 encoding makes a stream text, and without an encoding only the
    // default record format is text, so a Stream record with UTF-8 or no encoding moves raw bytes.
    s->text = how->recfm != VXIOERecfmBinary &&
              (how->encoding == U_L_UCS4_CE || (how->encoding == 0 && how->recfm == VXIOERecfmDefault));
    // The UTF-8 path is kept for journal lines and is freed with the pool.
    s->path = p.s;
    if (status) *status = VX_OK;
    return &s->pub;
}
