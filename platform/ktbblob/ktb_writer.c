/* Table blob writer: appends the blob's parts in their order and checks
 * each cell against its column. */
#include <stdlib.h>
#include <string.h>

#include "ktbblob.h"

typedef struct ColState {
    int32_t type;
    int64_t width;
    int64_t vecLength;
    int computeMax;   /* maxWritten was -1 */
    size_t maxAt;     /* offset of the column's maxWritten in the blob */
    int64_t maxSeen;
} ColState;

struct KtbBlobWriter {
    uint8_t* buf;
    size_t len, cap;
    int failed;
    uint64_t ncols, nrows;
    uint64_t colsDone;
    int attrsDone;
    ColState* cols;
    uint64_t row, col;
    int64_t elem; /* elements written of the current varying cell */
};

/* Once the writer has failed, every later put is a no-op, so len never passes the bytes actually
   stored. Growth doubles from 256 and sticks at SIZE_MAX rather than overflowing: with len 200 and
   more 100, cap goes 256, then 512. An overflowing length or a failed realloc sets the sticky
   failed flag and leaves the old buffer in place for abandon to free. */
static int reserve(KtbBlobWriter* w, size_t more) {
    if (w->failed) return 0;
    if (more > SIZE_MAX - w->len) {
        w->failed = 1;
        return 0;
    }
    if (w->len + more <= w->cap) return 1;
    size_t cap = w->cap ? w->cap : 256;
    while (cap < w->len + more) cap = cap > SIZE_MAX / 2 ? SIZE_MAX : cap * 2;
    uint8_t* p = (uint8_t*)realloc(w->buf, cap);
    if (!p) {
        w->failed = 1;
        return 0;
    }
    w->buf = p;
    w->cap = cap;
    return 1;
}

/* len advances only when reserve succeeded; with n of 0 no bytes are touched, so p may then be
   null. */
static void put_bytes(KtbBlobWriter* w, const void* p, size_t n) {
    if (!reserve(w, n)) return;
    if (n) memcpy(w->buf + w->len, p, n);
    w->len += n;
}

/* Writes the n low bytes of v, least significant first: v 0x0102 with n 4 gives 02 01 00 00. */
static void put_le(KtbBlobWriter* w, uint64_t v, int n) {
    uint8_t b[8];
    for (int i = 0; i < n; ++i) b[i] = (uint8_t)(v >> (8 * i));
    put_bytes(w, b, (size_t)n);
}

/* A 4-byte length and then the bytes, with no terminator; null writes VXKTB_BLOB_NULL_STR as the
   length and no bytes, so a real text of that length or more cannot be told apart and fails the
   writer instead. */
static void put_str(KtbBlobWriter* w, const char* s) {
    if (!s) {
        put_le(w, VXKTB_BLOB_NULL_STR, 4);
        return;
    }
    size_t n = strlen(s);
    if (n >= VXKTB_BLOB_NULL_STR) {
        w->failed = 1;
        return;
    }
    put_le(w, n, 4);
    put_bytes(w, s, n);
}

/* An 8-byte count, then per attribute its key, a 4-byte type, an 8-byte length and the data. A
   null data pointer with a nonzero length fails the writer after the count is written; a failed
   writer never hands out its blob. */
static void put_attrs(KtbBlobWriter* w, const KtbBlobAttr* attrs, size_t n) {
    if (n && !attrs) {
        w->failed = 1;
        return;
    }
    put_le(w, n, 8);
    for (size_t i = 0; i < n; ++i) {
        if (attrs[i].dataLen && !attrs[i].data) {
            w->failed = 1;
            return;
        }
        put_str(w, attrs[i].key);
        put_le(w, (uint32_t)attrs[i].type, 4);
        put_le(w, attrs[i].dataLen, 8);
        put_bytes(w, attrs[i].data, (size_t)attrs[i].dataLen);
    }
}

/* Overwrites 8 bytes already in buf; callers pass only offsets recorded while building, and only
   when the writer has not failed. */
static void patch_le(KtbBlobWriter* w, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) w->buf[at + (size_t)i] = (uint8_t)(v >> (8 * i));
}

/* Steps over varying cells without elements, so the cursor rests on a cell
 * that takes a call (or past the last row). */
static void settle(KtbBlobWriter* w) {
    /* No columns means no cells: the cursor goes past the last row so finish accepts the table at
       once. */
    if (w->ncols == 0) {
        w->row = w->nrows;
        return;
    }
    while (w->row < w->nrows) {
        const ColState* c = &w->cols[w->col];
        /* A varying column with vecLength 0 takes no ktb_blob_varying call, so its cell is passed
           over; a fixed column of width 0 still takes one ktb_blob_fixed call. */
        if (!(vxktb_blob_is_varying(c->type) && c->vecLength == 0)) return;
        if (++w->col == w->ncols) {
            w->col = 0;
            w->row++;
        }
    }
}

static void next_cell(KtbBlobWriter* w) {
    w->elem = 0;
    if (++w->col == w->ncols) {
        w->col = 0;
        w->row++;
    }
    settle(w);
}

/* Cells may be written only after every column and the table attributes, and only while rows
   remain. */
static int in_cells(KtbBlobWriter* w) {
    return w && !w->failed && w->colsDone == w->ncols && w->attrsDone && w->row < w->nrows;
}

KtbBlobWriter* ktb_blob_begin(const char* name, const char* label, const char* title, uint64_t ncols,
                              uint64_t nrows) {
    KtbBlobWriter* w = (KtbBlobWriter*)calloc(1, sizeof *w);
    if (!w) return NULL;
    /* The multiplication check comes before calloc so ncols * sizeof(ColState) cannot wrap. */
    if (ncols > SIZE_MAX / sizeof(ColState) || (ncols && !(w->cols = (ColState*)calloc((size_t)ncols, sizeof(ColState))))) {
        free(w);
        return NULL;
    }
    w->ncols = ncols;
    w->nrows = nrows;
    put_bytes(w, VXKTB_BLOB_MAGIC, VXKTB_BLOB_MAGIC_LEN);
    put_le(w, 0, 8); /* totalLen, patched by finish */
    put_str(w, name);
    put_str(w, label);
    put_str(w, title);
    put_le(w, ncols, 8);
    put_le(w, nrows, 8);
    /* Failure here comes from allocation or a text too long for put_str; the half-built writer is
       freed. */
    if (w->failed) {
        ktb_blob_abandon(w);
        return NULL;
    }
    return w;
}

VXStatus ktb_blob_column(KtbBlobWriter* w, const KtbBlobColumn* c) {
    if (!w || w->failed) return VXSTS_INVALID;
    /* When the type has a known element size, width must equal it times vecLength: element size 4
       with vecLength 3 requires width 12. A size of 0 leaves width unchecked. */
    int ok = c && w->colsDone < w->ncols && c->width >= 0 && c->vecLength >= 0 && c->maxWritten >= -1;
    int64_t elem = ok ? vxktb_blob_elem_size(c->type) : 0;
    if (ok && elem && c->width != elem * c->vecLength) ok = 0;
    if (ok && vxktb_blob_is_one_element(c->type) && c->vecLength != 1) ok = 0;
    if (!ok) {
        w->failed = 1;
        return VXSTS_INVALID;
    }
    /* colsDone advances before the puts, so a failed put still counts this column. */
    ColState* s = &w->cols[w->colsDone++];
    s->type = c->type;
    s->width = c->width;
    s->vecLength = c->vecLength;
    s->computeMax = c->maxWritten < 0;
    put_str(w, c->name);
    put_str(w, c->label);
    put_str(w, c->format);
    put_le(w, (uint32_t)c->type, 4);
    put_le(w, (uint64_t)c->width, 8);
    put_le(w, (uint64_t)c->vecLength, 8);
    /* The offset of the placeholder is kept so finish can patch in the computed maximum; -1 is
       stored as 0 until then. */
    s->maxAt = w->len;
    put_le(w, (uint64_t)(c->maxWritten < 0 ? 0 : c->maxWritten), 8);
    put_attrs(w, c->attrs, c->nattrs);
    return w->failed ? VXSTS_INVALID : VX_OK;
}

VXStatus ktb_blob_table_attrs(KtbBlobWriter* w, const KtbBlobAttr* attrs, size_t n) {
    if (!w || w->failed) return VXSTS_INVALID;
    /* Table attributes come exactly once and only after the last column. */
    if (w->colsDone != w->ncols || w->attrsDone) {
        w->failed = 1;
        return VXSTS_INVALID;
    }
    put_attrs(w, attrs, n);
    w->attrsDone = 1;
    /* Puts the cursor on the first cell that takes a call; if every column is varying with
       vecLength 0, row jumps straight to nrows. */
    settle(w);
    return w->failed ? VXSTS_INVALID : VX_OK;
}

VXStatus ktb_blob_fixed(KtbBlobWriter* w, const void* bytes, size_t len) {
    if (!in_cells(w)) {
        if (w) w->failed = 1;
        return VXSTS_INVALID;
    }
    const ColState* c = &w->cols[w->col];
    /* Fixed cells need exactly width bytes; bytes may be null only when len is 0. */
    if (vxktb_blob_is_varying(c->type) || (uint64_t)c->width != len || (len && !bytes)) {
        w->failed = 1;
        return VXSTS_INVALID;
    }
    put_bytes(w, bytes, len);
    next_cell(w);
    return w->failed ? VXSTS_INVALID : VX_OK;
}

VXStatus ktb_blob_varying(KtbBlobWriter* w, const void* bytes, int64_t len) {
    if (!in_cells(w)) {
        if (w) w->failed = 1;
        return VXSTS_INVALID;
    }
    ColState* c = &w->cols[w->col];
    if (!vxktb_blob_is_varying(c->type) || len < 0) {
        w->failed = 1;
        return VXSTS_INVALID;
    }
    /* A null flag byte and an 8-byte length always precede the element; the bytes and maxSeen are
       written only for non-null elements, so a null element's length never counts toward the
       maximum. */
    uint8_t isNull = bytes ? 0 : 1;
    put_bytes(w, &isNull, 1);
    put_le(w, (uint64_t)len, 8);
    if (bytes) {
        put_bytes(w, bytes, (size_t)len);
        if (len > c->maxSeen) c->maxSeen = len;
    }
    /* The cell ends after vecLength elements; elem resets in next_cell. */
    if (++w->elem == c->vecLength) next_cell(w);
    return w->failed ? VXSTS_INVALID : VX_OK;
}

VXStatus ktb_blob_finish(KtbBlobWriter* w, uint8_t** blob, size_t* blobL) {
    if (blob) *blob = NULL;
    if (blobL) *blobL = 0;
    if (!w) return VXSTS_INVALID;
    VXStatus st = VX_OK;
    /* Anything out of order, a missing output pointer or unwritten cells makes finish hand out
       nothing. */
    if (w->failed || !blob || !blobL || w->colsDone != w->ncols || !w->attrsDone || w->row < w->nrows) {
        st = VXSTS_INVALID;
    } else {
        /* The total length field sits right after the magic and holds the whole blob's length,
           header included. */
        patch_le(w, VXKTB_BLOB_MAGIC_LEN, w->len);
        for (uint64_t i = 0; i < w->ncols; ++i)
            if (w->cols[i].computeMax) patch_le(w, w->cols[i].maxAt, (uint64_t)w->cols[i].maxSeen);
        *blob = w->buf;
        *blobL = w->len;
        /* buf is cleared so the abandon below frees the writer but not the blob now owned by the
           caller. */
        w->buf = NULL;
    }
    ktb_blob_abandon(w);
    return st;
}

void ktb_blob_abandon(KtbBlobWriter* w) {
    if (!w) return;
    free(w->buf);
    free(w->cols);
    free(w);
}
