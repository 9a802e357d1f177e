/* Data buffers: fixed-length records, the chain of varying-data blocks,
 * the typed setters and the data response that carries them. */
#include <string.h>

#include "kiv_conn.h"
#include "kiv_own.h"
#include "vxhost/vxzsu8.h"

/* The one bit pattern kivDataBufferSetDouble stores in place of any NaN, whatever sign or payload
   the NaN had. */
#define KIV_NAN_BITS 0xFFFFFE0000000000ull
/* With VARYING_ROUND: a 100-byte field, given a block header smaller than 0x10000 bytes, gets a
   chunk of 0x100000, and its block rounds up to 0x110000 bytes. */
#define VARYING_CHUNK ((int64_t)0x100000)  /* data bytes a block holds at least */
#define VARYING_ROUND ((int64_t)0x10000)   /* blocks are whole multiples of it */
/* A varying field takes exactly one KIVVaryingDesc in the record, the offset and length pair that
   set_varying copies there. */
#define VARYING_FIELD ((int64_t)sizeof(KIVVaryingDesc))
/* Each block spends this many bytes on its descriptor ahead of the data, and new_block counts them
   in the allocation size. */
#define BLOCK_HEADER ((int64_t)sizeof(KIVVaryingBlobDesc))

/* The names kivOwnBegin and kivOwnFail use for this kind's parts, and the text they write when no
   error record can be made. */
static const KIVOwnNames kNames = {"KIVDataBuffer", "KIVDataBuffer IO", "KIVDataBuffer pool",
                                   "Could not create KIVError.\n"};

VX_EXPORT KIVDataBuffer* kivDataBufferCreateWithError(int64_t reclen, int64_t nrecs, const char* soptions,
                                                      KIVError* error) {
    KIVOwnParts p;
    if (kivOwnBegin(&p, &kNames, soptions, error) != 0) return NULL;
    /* The zero fill starts vPool, vl and the varying chain at null or zero, which set_varying,
       send and destroy all rely on. */
    KIVDataBuffer* db = (KIVDataBuffer*)p.pool->memAlloc(p.pool, sizeof *db, VXM_ZERO_FILL);
    /* The options are copied only when they are non-empty; any failure here hands every part back
       through kivOwnFail. */
    if (!db || (soptions && soptions[0] && !(db->hdr.soptions = kivCopyOptions(p.pool, soptions)))) {
        kivOwnFail(&p, KIVSTS_NO_MEMORY, "KIVDataBuffer");
        return NULL;
    }
    /* the block must be addressable as nrecs * reclen bytes */
    if (reclen < 0 || nrecs < 0 || (reclen > 0 && (uint64_t)nrecs > (uint64_t)INT64_MAX / (uint64_t)reclen) ||
        !(db->buffer = (uint8_t*)kivAlloc(p.pool, (uint64_t)(nrecs * reclen), VXM_ZERO_FILL))) {
        /* Negative sizes, an overflowing product and a failed allocation all end with
           KIVSTS_NO_BUFFER. */
        kivOwnFail(&p, KIVSTS_NO_BUFFER);
        return NULL;
    }
    db->reclen = reclen;
    db->nrecs = nrecs;
    db->hdr.pool = p.pool;
    db->hdr.jnl = p.jnl;
    db->hdr.vxhandle = p.h;
    db->hdr.locale = p.locale;
    db->hdr.io = p.io;
    /* The buffer owns the error record kivOwnBegin produced and destroys it in
       kivDataBufferDestroy. */
    db->hdr.error = p.own;
    db->hdr.objtype = KIV_KIND_DATABUFFER; /* last: the record is complete */
    return db;
}

VX_EXPORT KIVDataBuffer* kivDataBufferCreate(int64_t reclen, int64_t nrecs, const char* soptions) {
    return kivDataBufferCreateWithError(reclen, nrecs, soptions, NULL);
}

VX_EXPORT void kivDataBufferDestroy(KIVDataBuffer* db) {
    if (!db) return;
    /* The pool is read before the memset because the record itself lives in that pool, which is
       why the pool is destroyed last. */
    VXPoolh pool = db->hdr.pool;
    if (db->hdr.error) kivErrorDestroy(db->hdr.error);
    if (db->vl) kivValueListDestroy(db->vl);
    kivReleaseShared(db->hdr.locale, db->hdr.jnl, db->hdr.io);
    if (db->vPool) VX_DESTROY(db->vPool);
    memset(db, 0, sizeof *db);
    db->hdr.destroyed = 1;
    if (pool) VX_DESTROY(pool);
}

/* ------------------------------------------------------------------ checks */

/* The field's address after the checks (field first, then row), or null
 * with the rendered status in *st. Sizes are compared without overflow. */
static uint8_t* field(KIVDataBuffer* db, int64_t row, int64_t offset, int64_t size, VXStatus* st) {
    /* Comparing offset with reclen - size avoids computing offset + size. With reclen 16 and size
       8, offsets 0 to 8 pass and 9 fails. A size larger than reclen makes the bound negative, so
       every offset fails. */
    if (offset < 0 || size < 0 || offset > db->reclen - size) {
        *st = kivFail(&db->hdr, KIVSTS_FIELD_BEYOND_RECORD);
        return NULL;
    }
    if (row < 0 || row >= db->nrecs || !db->buffer) {
        *st = kivFail(&db->hdr, KIVSTS_ROW_BEYOND_NRECS);
        return NULL;
    }
    /* This cannot overflow: row is below nrecs, and creation checked that nrecs * reclen fits in
       int64_t. */
    return db->buffer + row * db->reclen + offset;
}

/* Steps every setter begins with. */
static uint8_t* begin(KIVDataBuffer* db, int64_t row, int64_t offset, int64_t size, VXStatus* st) {
    if (!db) {
        *st = KIVSTS_MISSING;
        return NULL;
    }
    /* The header is cleared before the field checks, so it happens even when those checks then
       fail. */
    kivClear(&db->hdr);
    return field(db, row, offset, size, st);
}

/* -------------------------------------------------------- varying fields */

/* A new block for a field of `length` bytes, appended to the chain. Every
 * block is sized for its own field, so memory grows with the data. */
static VXStatus new_block(KIVDataBuffer* db, int64_t length) {
    /* Every block holds at least VARYING_CHUNK data bytes, and a larger field gets a block of its
       own size. */
    int64_t chunk = length > VARYING_CHUNK ? length : VARYING_CHUNK;
    /* This guard keeps BLOCK_HEADER + chunk + VARYING_ROUND - 1 within int64_t in the rounding
       below. */
    if (chunk > INT64_MAX - BLOCK_HEADER - VARYING_ROUND) return kivFail(&db->hdr, KIVSTS_NO_MEMORY, "VaryingDataBuffer");
    int64_t size = (BLOCK_HEADER + chunk + VARYING_ROUND - 1) / VARYING_ROUND * VARYING_ROUND;
    KIVVaryingBlobDesc* b = (KIVVaryingBlobDesc*)db->vPool->memAlloc(db->vPool, (VXMemSize)size, VXM_ZERO_FILL);
    if (!b) return kivFail(&db->hdr, KIVSTS_NO_MEMORY, "VaryingDataBuffer");
    b->allocLen = size;
    b->used = 0;
    if (db->vBufCurr)
        db->vBufCurr->next = b;
    else
        db->vBufHead = b;
    db->vBufCurr = b;
    db->vBufCnt++;
    /* Free space counts only the chunk. The bytes added by rounding beyond it are never used. */
    db->vBufFree = (VXMemSize)chunk;
    /* vMaxOff restarts with each block, so it always equals the current block's used count, and a
       descriptor's offset counts from the start of its own block's data. */
    db->vMaxOff = 0;
    return VX_OK;
}

static int64_t set_varying(KIVDataBuffer* db, int64_t row, int64_t offset, const void* value, int64_t length) {
    VXStatus st;
    /* The record field only has to hold the descriptor. The value itself goes into the block
       chain. */
    uint8_t* at = begin(db, row, offset, VARYING_FIELD, &st);
    if (!at) return st;
    /* A zero length with a null value is accepted and stores an empty field. */
    if (length < 0 || (!value && length > 0)) return kivFail(&db->hdr, VXSTS_INVALID);
    /* The varying pool is made on the first varying field. A send resets it but keeps it. */
    if (!db->vPool) {
        VXHndlp h = Exported_VXHandle;
        VXPoolCreateParms_S pp;
        memset(&pp, 0, sizeof pp);
        if (!h || !(db->vPool = h->poolCreate(h, &pp, db->hdr.jnl, "VELM VaryingDataBuffer pool")))
            return kivFail(&db->hdr, KIVSTS_NO_POOL, "VaryingDataBufferPool");
    }
    /* A value is never split across blocks. When vBufFree is 0 (no chain yet) or too small, a new
       block is started. For example, with 10 bytes free, a 20-byte value opens a block and those
       10 bytes stay unused. */
    if (db->vBufFree == 0 || (uint64_t)length > db->vBufFree) {
        if ((st = new_block(db, length)) != VX_OK) return st;
    }
    KIVVaryingDesc d = {db->vMaxOff, length};
    /* memcpy is used because a descriptor at any offset in a record need not be aligned. */
    memcpy(at, &d, sizeof d);
    KIVVaryingBlobDesc* b = db->vBufCurr;
    if (length) memcpy(KIV_VARYING_DATA(b) + b->used, value, (size_t)length);
    b->used += length;
    db->vMaxOff += length;
    db->vBufFree -= (VXMemSize)length;
    return 0;
}

VX_EXPORT int64_t kivDataBufferSetString(KIVDataBuffer* db, int64_t row, int64_t offset, const char* value) {
    /* With a null value the field and row are still checked first, so their statuses win over
       VXSTS_INVALID. */
    if (db && !value) {
        VXStatus st;
        if (!begin(db, row, offset, VARYING_FIELD, &st)) return st;
        return kivFail(&db->hdr, VXSTS_INVALID);
    }
    /* The length comes from strlen, so the value ends at the first NUL, and no terminator is
       stored. */
    return set_varying(db, row, offset, value, value ? (int64_t)strlen(value) : 0);
}

VX_EXPORT int64_t kivDataBufferSetBinary(KIVDataBuffer* db, int64_t row, int64_t offset, const void* value,
                                         int64_t length) {
    return set_varying(db, row, offset, value, length);
}

/* ----------------------------------------------------------- fixed fields */

VX_EXPORT int64_t kivDataBufferSetFixedString(KIVDataBuffer* db, int64_t row, int64_t offset, const char* value,
                                              int64_t width) {
    VXStatus st;
    uint8_t* at = begin(db, row, offset, width, &st);
    if (!at) return st;
    if (!value) return kivFail(&db->hdr, VXSTS_INVALID);
    size_t n = strlen(value);
    /* A shorter text is padded with blanks up to width: "ab" in width 5 gives "ab" followed by
       three blanks. */
    if ((uint64_t)n < (uint64_t)width) {
        memcpy(at, value, n);
        memset(at + n, ' ', (size_t)width - n);
    } else {
        memcpy(at, value, (size_t)width); /* no terminator; a character may be cut */
    }
    return 0;
}

VX_EXPORT int64_t kivDataBufferSetFixedBinary(KIVDataBuffer* db, int64_t row, int64_t offset, const void* value,
                                              int64_t length, int64_t width) {
    VXStatus st;
    uint8_t* at = begin(db, row, offset, width, &st);
    if (!at) return st;
    if (length < 0 || (!value && length > 0)) return kivFail(&db->hdr, VXSTS_INVALID);
    /* The value is cut to width, and the rest of the field is filled with blanks. Length 3 in
       width 8 gives 3 data bytes and 5 blanks. */
    int64_t n = length < width ? length : width;
    if (n) memcpy(at, value, (size_t)n);
    memset(at + n, ' ', (size_t)(width - n));
    return 0;
}

/* The bytes a base64 text decodes to, in the buffer's pool; the decoder's
 * status as it came (the message stays as it was). */
static VXStatus decode(KIVDataBuffer* db, const char* text, void** bytes, size_t* n) {
    *bytes = NULL;
    *n = 0;
    /* A null text decodes as zero bytes. The decoded bytes are in the buffer's pool. */
    return kivzBase64Decode(db->hdr.pool, text, text ? strlen(text) : 0, bytes, n);
}

VX_EXPORT int64_t kivDataBufferSetBinaryFromBase64(KIVDataBuffer* db, int64_t row, int64_t offset,
                                                   const char* value) {
    /* No field check comes before decoding, so a decoding failure returns the decoder's status
       without touching the header. */
    if (!db) return KIVSTS_MISSING;
    void* bytes;
    size_t n;
    VXStatus st = decode(db, value, &bytes, &n);
    if (st != VX_OK) return st;
    int64_t r = set_varying(db, row, offset, bytes, (int64_t)n);
    /* set_varying has already copied the bytes into a block, so the decoded copy is released
       whatever the result. */
    kivRelease(bytes);
    return r;
}

VX_EXPORT int64_t kivDataBufferSetFixedBinaryFromBase64(KIVDataBuffer* db, int64_t row, int64_t offset,
                                                        const char* value, int64_t width) {
    if (!db) return KIVSTS_MISSING;
    void* bytes;
    size_t n;
    VXStatus st = decode(db, value, &bytes, &n);
    if (st != VX_OK) return st;
    int64_t r = kivDataBufferSetFixedBinary(db, row, offset, bytes, (int64_t)n, width);
    kivRelease(bytes);
    return r;
}

VX_EXPORT int64_t kivDataBufferSetDouble(KIVDataBuffer* db, int64_t row, int64_t offset, double value) {
    VXStatus st;
    uint8_t* at = begin(db, row, offset, 8, &st);
    if (!at) return st;
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    /* value != value holds only for NaN, so every NaN is stored as the one KIV_NAN_BITS pattern. */
    if (value != value) bits = KIV_NAN_BITS;
    memcpy(at, &bits, sizeof bits);
    return 0;
}

VX_EXPORT int64_t kivDataBufferSetInt32(KIVDataBuffer* db, int64_t row, int64_t offset, int32_t value) {
    VXStatus st;
    uint8_t* at = begin(db, row, offset, 4, &st);
    if (!at) return st;
    /* The value is stored in native byte order, with no alignment needed at the field. */
    memcpy(at, &value, sizeof value);
    return 0;
}

VX_EXPORT int64_t kivDataBufferSetInt64(KIVDataBuffer* db, int64_t row, int64_t offset, int64_t value) {
    VXStatus st;
    uint8_t* at = begin(db, row, offset, 8, &st);
    if (!at) return st;
    memcpy(at, &value, sizeof value);
    return 0;
}

VX_EXPORT int64_t kivDataBufferSetInt64FromString(KIVDataBuffer* db, int64_t row, int64_t offset,
                                                  const char* value) {
    VXStatus st;
    /* The field is checked before parsing, so field and row errors come first. A null value parses
       as empty text. */
    if (!begin(db, row, offset, 8, &st)) return st;
    intmax_t v = 0;
    UTF8ByteLength used = 0;
    const char* text = value ? value : "";
    st = vxzsu8ToIntmax(db->hdr.locale, (UTF8ConstStr)text, strlen(text), VXNLS_PARSE_BLANKS, &v, &used);
    if (st != VX_OK) return st; /* the parser's status, no text */
    /* This goes back through kivDataBufferSetInt64, which clears and checks the field a second
       time. */
    return kivDataBufferSetInt64(db, row, offset, (int64_t)v);
}

/* --------------------------------------------------------------------- send */

/* The items of the data response in db->vl. */
static VXStatus fill_items(KIVDataBuffer* db, int64_t n) {
    KIVValueList* vl = db->vl;
    /* Item layout: 0 is nrecs, 1 is vblobcnt, then one vblob per block, and the last item is
       datablob. Two blocks give 5 items. Without varying data there are 2 items, nrecs and
       datablob. */
    int32_t last = vl->n_kal_value - 1;
    if (kivValueListSetInt64(vl, 0, "nrecs", n) != 0) return KIVSTS_NO_BUFFER;
    if (db->vBufCnt > 0) {
        if (kivValueListSetInt64(vl, 1, "vblobcnt", db->vBufCnt) != 0) return KIVSTS_NO_BUFFER;
        int32_t i = 2;
        for (KIVVaryingBlobDesc* b = db->vBufHead; b && i < last; b = b->next, ++i)
            if (kivValueListSetBlob(vl, i, "vblob", KIV_VARYING_DATA(b), b->used) != 0) return KIVSTS_NO_BUFFER;
    }
    /* Only the first n records are sent, n * reclen bytes of the record block. */
    if (kivValueListSetBlob(vl, last, "datablob", db->buffer, n * db->reclen) != 0) return KIVSTS_NO_BUFFER;
    return VX_OK;
}

static VXStatus send_response(KIVDataBuffer* db, KIVConnection* c, int64_t asked) {
    if (asked < 0) return KIVSTS_ROW_BEYOND_NRECS;
    /* This count must match fill_items: vBufCnt blocks plus nrecs, vblobcnt and datablob, or only
       nrecs and datablob. */
    int64_t items = db->vBufCnt > 0 ? db->vBufCnt + 3 : 2;
    if (items > INT32_MAX) return KIVSTS_NO_BUFFER;
    /* The list is made before the connection checks. On any later failure the caller destroys it. */
    if (!(db->vl = kivValueListCreateWithError((int32_t)items, db->hdr.soptions, NULL))) return KIVSTS_NO_BUFFER;
    if (!c) return KIVSTS_NO_CONNECTION;
    if (db->vl->n_kal_value == 0 || !c->kali) return KIVSTS_NO_PROTOCOL;
    /* The count sent is the smaller of nrecs and asked: 100 records asked as 250 send 100. */
    int64_t n = db->nrecs < asked ? db->nrecs : asked;
    VXStatus st = fill_items(db, n);
    if (st != VX_OK) return st;
    memset(&db->response, 0, sizeof db->response);
    db->response.n_results = (size_t)db->vl->n_kal_value;
    db->response.results = db->vl->kal_value;
    if (asked == 0) {
        /* a count of 0 ends the server's requests: a normal disposition */
        memset(&db->disposition, 0, sizeof db->disposition);
        db->response.disposition = &db->disposition;
    }
    /* Cleared before encoding, so the caller's release sees either null or the encoded body. */
    db->msg.blob = NULL;
    db->msg.blobL = 0;
    if (c->kali->responseToBlob(c->kali, db->hdr.pool, &db->response, &db->msg.blob, &db->msg.blobL) != VX_OK)
        return KIVSTS_DATA_NOT_ENCODED;
    db->msg.type = VXKAL_MSG_RESPONSE;
    db->msg.tag = VXKAL_TAG_DATA;
    if (c->kali->send(c->kali, &db->msg) != VX_OK) return KIVSTS_SEND_FAILED;
    return VX_OK;
}

VXStatus _kivDataBufferSend(void* block) {
    kivDataBufferSendParms* p = (kivDataBufferSendParms*)block;
    if (!p) return KIVSTS_MISSING;
    /* ran is set first, so kivDataBufferSend can tell this function was reached even if
       callmorphed reports a failure. */
    p->ran = 1;
    KIVDataBuffer* db = p->db;
    if (!db) return KIVSTS_MISSING;
    kivClear(&db->hdr);
    VXStatus st = send_response(db, p->connection, p->nrecs);
    /* whatever happened: the encoded body, the items and the chain go;
     * the records stay */
    kivRelease(db->msg.blob);
    db->msg.blob = NULL;
    db->msg.blobL = 0;
    if (db->vl) kivValueListDestroy(db->vl);
    db->vl = NULL;
    /* Resetting the pool releases every block at once. The fields below make the next set_varying
       start a new chain. */
    if (db->vPool) db->vPool->poolReset(db->vPool);
    db->vBufFree = 0;
    db->vBufCnt = 0;
    db->vBufHead = NULL;
    db->vBufCurr = NULL;
    db->vMaxOff = 0;
    /* The failure is recorded only after cleanup, and the plain status is returned. */
    if (st != VX_OK) kivFail(&db->hdr, st);
    return st;
}

VX_EXPORT int64_t kivDataBufferSend(KIVDataBuffer* db, KIVConnection* c, int64_t nrecs) {
    if (!db || !c) return KIVSTS_MISSING;
    if (!kivConnected(c)) {
        kivClear(&c->hdr);
        /* A missing connection is recorded on the connection's header, not on the buffer's. */
        return kivFail(&c->hdr, KIVSTS_NOT_CONNECTED);
    }
    kivDataBufferSendParms parms;
    memset(&parms, 0, sizeof parms);
    parms.db = db;
    parms.connection = c;
    parms.nrecs = nrecs;
    VXStatus st = VX_OK;
    VXHndlp h = c->hdr.vxhandle;
    /* The send runs through callmorphed, and _kivDataBufferSend's own status comes back in st. */
    VXStatus cs = h->callmorphed(h, _kivDataBufferSend, &parms, &st, 0, db->hdr.jnl);
    /* callmorphed's status is reported only when _kivDataBufferSend never ran. Otherwise that
       function's status decides. */
    if (cs != VX_OK && !parms.ran) return kivFail(&db->hdr, cs);
    return st;
}
