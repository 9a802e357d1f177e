/* The table library's decoder (platform/vxktb) against any bytes, and
 * against tables written by the blob writer (platform/ktbblob). The first
 * byte picks the mode.
 *
 * Bytes as a blob: a refused blob gives back every block the decoder
 * took; an accepted one has rows that can all be walked, and written again
 * by the writer it gives the same bytes (when its texts hold no zero byte,
 * which the writer's texts cannot carry).
 *
 * Bytes as a description: columns of every kind, attributes and cells are
 * taken from the input, written, and the decoded table must hold exactly
 * what was written, cell by cell. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ktb_internal.h"
#include "ktbblob.h"
#include "fuzz_reach.h"

/* A pool on the process heap that knows its blocks. */
typedef struct FuzzPool {
    /* pub comes first, so a VXPoolh pointing at pub can be cast back to FuzzPool. blocks lists the
       live allocations: n of them, in room for cap. */
    VX_POOL_S pub;
    void** blocks;
    size_t n, cap;
} FuzzPool;

/* The list grows by doubling from 16. A zero size is taken as 1, so every successful call gives a
   distinct block that is counted in n. If the list cannot grow, nothing is allocated. */
static void* fp_alloc(VXPoolh pool, VXMemSize size, VXFlags flags) {
    FuzzPool* p = (FuzzPool*)pool;
    if (p->n == p->cap) {
        size_t cap = p->cap ? p->cap * 2 : 16;
        void** b = (void**)realloc(p->blocks, cap * sizeof *b);
        if (!b) return NULL;
        p->blocks = b;
        p->cap = cap;
    }
    void* m = (flags & VXM_ZERO_FILL) ? calloc(1, size ? size : 1) : malloc(size ? size : 1);
    if (m) p->blocks[p->n++] = m;
    return m;
}

/* Searches from the newest block and fills the hole with the last entry, so the list's order is
   not kept. A pointer the pool never gave out frees nothing and returns VXSTS_INVALID. */
static VXStatus fp_free(VXPoolh pool, void* mem) {
    FuzzPool* p = (FuzzPool*)pool;
    for (size_t i = p->n; i-- > 0;) {
        if (p->blocks[i] == mem) {
            free(mem);
            p->blocks[i] = p->blocks[--p->n];
            return VX_OK;
        }
    }
    return VXSTS_INVALID;
}

/* Zeroing leaves the list empty and every other pub member null. */
static void fp_init(FuzzPool* p) {
    memset(p, 0, sizeof *p);
    p->pub.memAlloc = fp_alloc;
    p->pub.memFree = fp_free;
}

/* Frees whatever is still live, including the decoded table's block. */
static void fp_done(FuzzPool* p) {
    for (size_t i = 0; i < p->n; ++i) free(p->blocks[i]);
    free(p->blocks);
}

/* ------------------------------------------------------ bytes as a blob */

static int plain(const char* s, size_t len) { return !s || strlen(s) == len; }

/* The first pass counts the list, and the allocation is at least one element, so out is non-null
   even for an empty list. The copies borrow the attributes' pointers, so the array must be freed
   while the table still exists. A key with a zero byte before keyLen clears *writable. */
static KtbBlobAttr* attrs_of(VXKTB_ATTR* a, size_t* n, int* writable) {
    size_t k = 0;
    for (VXKTB_ATTR* q = a; q; q = q->next) k++;
    KtbBlobAttr* out = (KtbBlobAttr*)calloc(k ? k : 1, sizeof *out);
    FUZZ_CHECK(out);
    k = 0;
    for (; a; a = a->next, ++k) {
        if (!plain(a->key, a->keyLen)) *writable = 0;
        out[k].key = a->key;
        out[k].type = a->type;
        out[k].data = a->data;
        out[k].dataLen = (uint64_t)a->dataLen;
    }
    *n = k;
    return out;
}

/* The decoded table written again; 0 when it cannot be told apart from
 * the input only because of a text with a zero byte. */
static int rewrite(VXKTB_TABLE* t, uint8_t** blob, size_t* blobL) {
    int writable = plain(t->Name, t->NameLen) && plain(t->Label, t->LabelLen) && plain(t->Title, t->TitleLen);
    /* The blob is written in full even when writable comes out 0; the caller frees it in both
       cases. */
    KtbBlobWriter* w = ktb_blob_begin(t->Name, t->Label, t->Title, (uint64_t)t->ncols, (uint64_t)t->nrows);
    FUZZ_CHECK(w);
    for (int64_t c = 0; c < t->ncols; ++c) {
        VXKTB_COLUMN* col = &t->cols[c];
        writable = writable && plain(col->Name, col->NameLen) && plain(col->Label, col->LabelLen) &&
                   plain(col->Format, col->FormatLen);
        size_t n = 0;
        KtbBlobAttr* a = attrs_of((VXKTB_ATTR*)col->PrivatePtr, &n, &writable);
        KtbBlobColumn d = {col->Name, col->Label, col->Format, col->type, col->width, col->vecLength,
                           col->maxWritten, a, n};
        FUZZ_CHECK(ktb_blob_column(w, &d) == VX_OK);
        free(a);
    }
    size_t n = 0;
    /* Asked with no key, GetTableAttrs gives the head of the table's attribute list, which
       attrs_of walks through next. */
    KtbBlobAttr* a = attrs_of(t->FactoryPtr->GetTableAttrs(t, NULL, 0), &n, &writable);
    FUZZ_CHECK(ktb_blob_table_attrs(w, a, n) == VX_OK);
    free(a);
    for (int64_t r = 0; r < t->nrows; ++r) {
        const uint8_t* row = (const uint8_t*)t->FactoryPtr->GetRow(t, r, 0)->buffer;
        for (int64_t c = 0; c < t->ncols; ++c) {
            const VXKTB_COLUMN* col = &t->cols[c];
            const uint8_t* field = row + col->offset;
            /* A fixed cell is its width of raw row bytes. A varying cell holds vecLength
               VXKTB_VarChar entries back to back; memcpy reads each one whatever the field's
               alignment. */
            if (!vxktb_blob_is_varying(col->type)) {
                FUZZ_CHECK(ktb_blob_fixed(w, field, (size_t)col->width) == VX_OK);
                continue;
            }
            for (int64_t e = 0; e < col->vecLength; ++e) {
                VXKTB_VarChar vc;
                memcpy(&vc, field + e * (int64_t)sizeof vc, sizeof vc);
                FUZZ_CHECK(vc.len >= 0);
                FUZZ_CHECK(ktb_blob_varying(w, vc.string, vc.len) == VX_OK);
            }
        }
    }
    FUZZ_CHECK(ktb_blob_finish(w, blob, blobL) == VX_OK);
    return writable;
}

static void as_blob(const uint8_t* data, size_t size) {
    FuzzPool pool;
    fp_init(&pool);
    VXKTB_TABLE* t = NULL;
    VXStatus st = ktb_decode(&pool.pub, data, size, &t);
    if (st != VX_OK) {
        /* A refusal must be VXSTS_INVALID with no table and pool.n back at 0, so every block the
           decoder took was freed. */
        FUZZ_CHECK(st == VXSTS_INVALID && !t && pool.n == 0);
        fp_done(&pool);
        return;
    }
    /* An accepted table lives in exactly one pool block. */
    FUZZ_CHECK(t && pool.n == 1);
    /* every row, once, in order */
    int64_t n = 0;
    /* GetRow with -1 and 1 starts the walk, and with -1 and 0 steps it. Each step must give the
       next element of t->rows until null. */
    for (VXKTB_ROW* r = t->FactoryPtr->GetRow(t, -1, 1); r; r = t->FactoryPtr->GetRow(t, -1, 0), ++n)
        FUZZ_CHECK(r == &t->rows[n] && r->buffer);
    FUZZ_CHECK(n == t->nrows);
    FUZZ_CHECK(t->FactoryPtr->TermStrings(t, 1) == VX_OK);
    /* a table of many empty rows is not written again: slow, and the
     * walk above saw it whole */
    if (t->nrows * (t->ncols + 1) < 100000) {
        uint8_t* again = NULL;
        size_t againL = 0;
        if (rewrite(t, &again, &againL)) {
            /* The rewritten blob must match the input byte for byte, length included. */
            FUZZ_CHECK(againL == size && memcmp(again, data, size) == 0);
            if (t->nrows > 0) FUZZ_REACHED();
        }
        free(again);
    }
    fp_done(&pool);
}

/* ------------------------------------------------ bytes as a description */

typedef struct In {
    const uint8_t* p;
    size_t n;
} In;

/* Returns 0 once the input is used up, so a short input makes each later choice fall to its first
   case, such as zero columns or an empty text. */
static uint8_t byte(In* in) {
    if (!in->n) return 0;
    in->n--;
    return *in->p++;
}

/* Up to `max` bytes of the input (fewer when it runs out). */
static const uint8_t* bytes(In* in, size_t* len, size_t max) {
    /* *len is both the wish and the result: it is cut to max, then to what is left. For example, a
       wish of 9 with max 12 and 4 bytes left gives 4. */
    size_t k = *len > max ? max : *len;
    if (k > in->n) k = in->n;
    const uint8_t* q = in->p;
    in->p += k;
    in->n -= k;
    *len = k;
    return q;
}

/* These bounds size the fixed arrays below; MAX_TEXT leaves room for a terminating zero byte. */
#define MAX_COLS 6
#define MAX_ROWS 5
#define MAX_VEC 3
#define MAX_TEXT 12

/* A byte modulo the 14 entries picks a column or attribute type. The three bare numbers are
   written and compared like the named kinds. */
static const int32_t kTypes[] = {VXKTB_COL_INT,       VXKTB_COL_INT64,  VXKTB_COL_DBL,      VXKTB_COL_CHAR,
                                 VXKTB_COL_VARCHAR,   VXKTB_COL_DECSEXT, VXKTB_COL_BINARY, VXKTB_COL_VARBINARY,
                                 VXKTB_COL_DATE,      VXKTB_COL_TIME,   VXKTB_COL_DATETIME, 11, 14, -3};

/* A null element still keeps the length it was given, and that length is passed to the writer. */
typedef struct Elem {
    const uint8_t* bytes; /* null: a null element */
    int64_t len;
} Elem;

/* d points into this same Col (name, attr), so a Col must stay where it is once it is filled in. */
typedef struct Col {
    KtbBlobColumn d;
    char name[MAX_TEXT + 1];
    KtbBlobAttr attr;
    char key[MAX_TEXT + 1];
    const uint8_t* attrData;
} Col;

static void text_of(In* in, char* out) {
    /* The length is 0 to 12, cut short by the input. Zero bytes become 'z', so the strcmp checks
       after decoding compare whole texts; for example, 3, 'a', 0, 'b' gives "azb". */
    size_t len = byte(in) % (MAX_TEXT + 1);
    const uint8_t* q = bytes(in, &len, MAX_TEXT);
    for (size_t i = 0; i < len; ++i) out[i] = q[i] ? (char)q[i] : 'z'; /* texts carry no zero byte */
    out[len] = '\0';
}

static void as_description(In* in) {
    Col cols[MAX_COLS];
    memset(cols, 0, sizeof cols);
    /* From 0 to 6 columns and 0 to 5 rows. */
    uint64_t ncols = byte(in) % (MAX_COLS + 1), nrows = byte(in) % (MAX_ROWS + 1);
    for (uint64_t c = 0; c < ncols; ++c) {
        Col* col = &cols[c];
        text_of(in, col->name);
        col->d.name = col->name;
        col->d.label = (byte(in) & 1) ? col->name : NULL;
        col->d.type = kTypes[byte(in) % (sizeof kTypes / sizeof kTypes[0])];
        col->d.vecLength = byte(in) % (MAX_VEC + 1);
        /* text and binary cells are one element of their width */
        if (col->d.type == VXKTB_COL_CHAR || col->d.type == VXKTB_COL_DECSEXT || col->d.type == VXKTB_COL_BINARY)
            col->d.vecLength = 1;
        int64_t elem = vxktb_blob_elem_size(col->d.type);
        /* A type with an element size gets that size times vecLength as its width, for example 8 ×
           3 = 24. A type without one takes a width of 0 to 9 from the input. */
        col->d.width = elem ? elem * col->d.vecLength : (int64_t)(byte(in) % 10);
        /* The odd case uses one byte and gives -1. The even case uses a second byte for a value of
           0 to 9. */
        col->d.maxWritten = (byte(in) & 1) ? -1 : (int64_t)(byte(in) % 10);
        if (byte(in) & 1) {
            text_of(in, col->key);
            /* Up to 23 bytes of attribute data, fewer if the input runs out. */
            size_t len = byte(in) % 24;
            col->attrData = bytes(in, &len, 24);
            col->attr.key = col->key;
            col->attr.type = kTypes[byte(in) % (sizeof kTypes / sizeof kTypes[0])];
            col->attr.data = col->attrData;
            col->attr.dataLen = len;
            col->d.attrs = &col->attr;
            col->d.nattrs = 1;
        }
    }
    /* These fixed texts and the missing label are checked after decoding. */
    KtbBlobWriter* w = ktb_blob_begin("t", NULL, "title", ncols, nrows);
    FUZZ_CHECK(w);
    for (uint64_t c = 0; c < ncols; ++c) FUZZ_CHECK(ktb_blob_column(w, &cols[c].d) == VX_OK);
    FUZZ_CHECK(ktb_blob_table_attrs(w, NULL, 0) == VX_OK);

    /* the cells as written, row by row */
    Elem written[MAX_ROWS][MAX_COLS][MAX_VEC];
    const uint8_t* fixed[MAX_ROWS][MAX_COLS];
    static const uint8_t zeros[32];
    /* The longest non-null varying element per column; it is the expected maxWritten when the
       column was given -1. */
    int64_t maxSeen[MAX_COLS] = {0};
    for (uint64_t r = 0; r < nrows; ++r) {
        for (uint64_t c = 0; c < ncols; ++c) {
            const KtbBlobColumn* d = &cols[c].d;
            if (!vxktb_blob_is_varying(d->type)) {
                size_t len = (size_t)d->width;
                const uint8_t* q = bytes(in, &len, (size_t)d->width);
                /* A cell the input cannot fill whole is written as zeros, not as a partial cell. */
                fixed[r][c] = len == (size_t)d->width ? q : zeros;
                FUZZ_CHECK(ktb_blob_fixed(w, fixed[r][c], (size_t)d->width) == VX_OK);
                continue;
            }
            for (int64_t e = 0; e < d->vecLength; ++e) {
                /* With the high bit set, k gives a null element of length k % 10. Otherwise up to
                   k % 10 bytes are read. For example, 0x85 gives null with length 5; 0x05 with 2
                   bytes left gives a 2-byte element. */
                uint8_t k = byte(in);
                size_t len = k % 10;
                Elem el = {NULL, (int64_t)len};
                if (!(k & 0x80)) {
                    el.bytes = bytes(in, &len, len);
                    el.len = (int64_t)len;
                    if (el.len > maxSeen[c]) maxSeen[c] = el.len;
                }
                written[r][c][e] = el;
                FUZZ_CHECK(ktb_blob_varying(w, el.bytes ? (const void*)el.bytes : NULL, el.len) == VX_OK);
            }
        }
    }
    uint8_t* blob = NULL;
    size_t blobL = 0;
    FUZZ_CHECK(ktb_blob_finish(w, &blob, &blobL) == VX_OK);

    FuzzPool pool;
    fp_init(&pool);
    VXKTB_TABLE* t = NULL;
    FUZZ_CHECK(ktb_decode(&pool.pub, blob, blobL, &t) == VX_OK);
    FUZZ_CHECK(strcmp(t->Name, "t") == 0 && !t->Label && strcmp(t->Title, "title") == 0);
    FUZZ_CHECK((uint64_t)t->ncols == ncols && (uint64_t)t->nrows == nrows);
    /* The checks below for a zero byte after each text and each CHAR or DECSEXT cell come after
       this call. */
    FUZZ_CHECK(t->FactoryPtr->TermStrings(t, 1) == VX_OK);
    for (uint64_t c = 0; c < ncols; ++c) {
        const Col* want = &cols[c];
        VXKTB_COLUMN* col = &t->cols[c];
        FUZZ_CHECK(strcmp(col->Name, want->name) == 0);
        FUZZ_CHECK(want->d.label ? strcmp(col->Label, want->name) == 0 : col->Label == NULL);
        FUZZ_CHECK(col->type == want->d.type && col->width == want->d.width && col->vecLength == want->d.vecLength);
        /* The expected value is the given maxWritten when it is 0 or more, else the longest
           element seen for a varying column, else 0. */
        int64_t max = want->d.maxWritten >= 0                 ? want->d.maxWritten
                      : vxktb_blob_is_varying(want->d.type) ? maxSeen[c]
                                                            : 0;
        FUZZ_CHECK(col->maxWritten == max);
        VXKTB_ATTR* a = col->FactoryPtr->GetColAttrs(col, NULL, 0);
        if (!want->d.nattrs) {
            FUZZ_CHECK(a == NULL);
        } else {
            /* The column has exactly its one attribute, with the written type and data, followed
               by a zero byte. A lookup by its key returns the same node. */
            FUZZ_CHECK(a && !a->next && a->type == want->attr.type && (uint64_t)a->dataLen == want->attr.dataLen);
            FUZZ_CHECK(memcmp(a->data, want->attrData, (size_t)a->dataLen) == 0);
            FUZZ_CHECK(((const char*)a->data)[a->dataLen] == '\0');
            FUZZ_CHECK(col->FactoryPtr->GetColAttrs(col, want->key, strlen(want->key)) == a);
        }
    }
    for (uint64_t r = 0; r < nrows; ++r) {
        const uint8_t* row = (const uint8_t*)t->FactoryPtr->GetRow(t, (int64_t)r, 0)->buffer;
        for (uint64_t c = 0; c < ncols; ++c) {
            const VXKTB_COLUMN* col = &t->cols[c];
            const uint8_t* field = row + col->offset;
            if (!vxktb_blob_is_varying(col->type)) {
                FUZZ_CHECK(memcmp(field, fixed[r][c], (size_t)col->width) == 0);
                /* CHAR and DECSEXT fields must have a zero byte just past their width. */
                if (col->type == VXKTB_COL_CHAR || col->type == VXKTB_COL_DECSEXT) FUZZ_CHECK(field[col->width] == 0);
                continue;
            }
            for (int64_t e = 0; e < col->vecLength; ++e) {
                VXKTB_VarChar vc;
                memcpy(&vc, field + e * (int64_t)sizeof vc, sizeof vc);
                const Elem* el = &written[r][c][e];
                /* A null element must come back with a null string but with its written length. */
                FUZZ_CHECK(vc.len == el->len);
                FUZZ_CHECK(el->bytes ? (vc.string && memcmp(vc.string, el->bytes, (size_t)el->len) == 0 &&
                                        vc.string[vc.len] == '\0')
                                     : vc.string == NULL);
            }
        }
    }
    fp_done(&pool);
    free(blob);
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    /* An empty input is skipped. The first byte's low bit picks the mode, and the rest of the
       input goes to it. */
    if (size < 1) return 0;
    if (data[0] & 1) {
        In in = {data + 1, size - 1};
        as_description(&in);
    } else {
        as_blob(data + 1, size - 1);
    }
    return 0;
}
