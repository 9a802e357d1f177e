/* The table blob (vxext/vxktb_blob.h) into a decoded table.
 *
 * Two passes over the bytes. The first checks the whole blob with bounded
 * reads and measures what the table needs; nothing but a scratch array of
 * the columns is allocated before the blob is known to be sound and its
 * size acceptable. The second fills one block with the table, its columns,
 * attributes, rows, cells and texts, so a refused blob or a failed
 * allocation leaves nothing behind. */
#include <string.h>

#include "ktb_internal.h"

/* Each column needs at least 4-byte lengths for its three texts, a 4-byte type, three 8-byte
   numbers and an 8-byte attribute count: 12 + 4 + 24 + 8 = 48, which bounds the column count
   before anything is allocated. */
#define MIN_COLUMN_BYTES 48u /* three empty texts, type, three i64, attribute count */
#define MIN_ATTR_BYTES 16u   /* empty key, type, dataLen */
/* A varying element takes at least a one-byte null flag and an 8-byte length. */
#define VARYING_ELEM_BYTES 9u
#define INT64_LIMIT ((uint64_t)INT64_MAX)

typedef struct Rd {
    const uint8_t* p;
    size_t n, at;
    int bad;
} Rd;

static const uint8_t* take(Rd* r, uint64_t k) {
    /* Comparing k with the bytes left, rather than adding k to at, cannot overflow; once bad is
       set, every later read fails and returns NULL. */
    if (r->bad || k > r->n - r->at) {
        r->bad = 1;
        return NULL;
    }
    const uint8_t* q = r->p + r->at;
    r->at += (size_t)k;
    return q;
}

static uint64_t le(Rd* r, int k) {
    const uint8_t* q = take(r, (uint64_t)k);
    uint64_t v = 0;
    /* Little-endian: bytes 01 02 give 0x0201; a failed read gives 0. */
    if (q)
        for (int i = k - 1; i >= 0; --i) v = (v << 8) | q[i];
    return v;
}

static size_t left(const Rd* r) { return r->bad ? 0 : r->n - r->at; }

typedef struct Span {
    const uint8_t* p;
    uint32_t len;
    int null;
} Span;

static Span str(Rd* r) {
    Span s = {NULL, 0, 0};
    uint32_t n = (uint32_t)le(r, 4);
    /* A length equal to VXKTB_BLOB_NULL_STR marks a null text, kept apart from an empty one. */
    if (n == VXKTB_BLOB_NULL_STR) {
        s.null = 1;
        return s;
    }
    s.p = take(r, n);
    s.len = s.p ? n : 0;
    return s;
}

/* Checked sums; a sum past INT64_MAX makes the table too large. */
typedef struct Size {
    uint64_t v;
    int over;
} Size;

static void add(Size* s, uint64_t k) {
    /* over is sticky, so after one overflow the sum stays refused whatever is added. */
    if (s->over || k > INT64_LIMIT - s->v)
        s->over = 1;
    else
        s->v += k;
}

static void add_mul(Size* s, uint64_t a, uint64_t b) {
    if (a && b > INT64_LIMIT / a)
        s->over = 1;
    else
        add(s, a * b);
}

/* Rounds up to a multiple of 8: 9 gives 16, 16 stays 16. */
static uint64_t round8(uint64_t k) { return (k + 7) & ~(uint64_t)7; }

/* One column as the first pass found it. */
typedef struct ColInfo {
    int32_t type;
    int64_t width, vecLength, maxWritten;
    uint64_t offset, field, align;
} ColInfo;

/* What the second pass needs from the first. */
typedef struct Measure {
    uint64_t nAttrs, attrData, texts, rowSize, cells;
    uint64_t nActive; /* columns that take bytes in a row of the blob */
} Measure;

static void text_size(Size* s, Span t) {
    /* One byte more for the terminator that copy_text appends; a null text takes none. */
    if (!t.null) add(s, (uint64_t)t.len + 1);
}

/* An attribute list: counts and bytes; `texts` gets the keys. */
static void scan_attrs(Rd* r, Measure* m, Size* texts, Size* data) {
    uint64_t n = le(r, 8);
    /* Each attribute needs at least 16 bytes, so a count larger than the bytes left allow is
       refused before the loop runs. */
    if (r->bad || n > left(r) / MIN_ATTR_BYTES) {
        r->bad = 1;
        return;
    }
    for (uint64_t i = 0; i < n && !r->bad; ++i) {
        text_size(texts, str(r));
        (void)le(r, 4);
        uint64_t len = le(r, 8);
        if (!take(r, len)) return;
        /* Room for a terminator, kept 8-aligned: a length of 7 takes 8 bytes, a length of 8 takes
           16. */
        add(data, round8(len + 1));
    }
    m->nAttrs += n;
}

static int column_layout(ColInfo* c) {
    int64_t elem = vxktb_blob_elem_size(c->type);
    if (c->width < 0 || c->vecLength < 0 || c->maxWritten < 0) return 0;
    if (elem) {
        /* Fixed-size elements: the width must be exactly elem times vecLength, e.g. 8-byte
           elements with vecLength 3 need width 24. */
        if (c->vecLength > INT64_MAX / elem || c->width != elem * c->vecLength) return 0;
        c->align = (uint64_t)elem;
        c->field = (uint64_t)c->width;
    } else if (vxktb_blob_is_varying(c->type)) {
        if ((uint64_t)c->vecLength > INT64_LIMIT / sizeof(VXKTB_VarChar)) return 0;
        c->align = 8;
        /* A varying column holds one VXKTB_VarChar record per element in the row; its texts go to
           the cells area. */
        c->field = (uint64_t)c->vecLength * sizeof(VXKTB_VarChar);
    } else {
        if (vxktb_blob_is_one_element(c->type) && c->vecLength != 1) return 0;
        /* text gets a terminator after its width */
        if (vxktb_blob_is_text(c->type) && c->width == INT64_MAX) return 0;
        c->align = 1;
        c->field = (uint64_t)c->width + (vxktb_blob_is_text(c->type) ? 1 : 0);
    }
    return 1;
}

/* The first pass. */
static VXStatus measure(Rd* r, uint64_t ncols, uint64_t nrows, ColInfo* cols, uint64_t* active, Measure* m,
                       Span hdr[3]) {
    Size texts = {0, 0}, data = {0, 0}, row = {0, 0};
    for (int i = 0; i < 3; ++i) text_size(&texts, hdr[i]);
    for (uint64_t c = 0; c < ncols && !r->bad; ++c) {
        ColInfo* ci = &cols[c];
        for (int i = 0; i < 3; ++i) text_size(&texts, str(r));
        ci->type = (int32_t)(uint32_t)le(r, 4);
        ci->width = (int64_t)le(r, 8);
        ci->vecLength = (int64_t)le(r, 8);
        ci->maxWritten = (int64_t)le(r, 8);
        if (r->bad || !column_layout(ci)) return VXSTS_INVALID;
        scan_attrs(r, m, &texts, &data);
        /* Rounds the running offset up to the column's alignment, e.g. 13 with align 8 becomes 16,
           so each field starts aligned within the row. */
        row.v = (row.v + ci->align - 1) & ~(ci->align - 1);
        ci->offset = row.v;
        add(&row, ci->field);
    }
    /* The attribute list after the columns belongs to the table itself. */
    scan_attrs(r, m, &texts, &data);
    if (r->bad || row.over) return VXSTS_INVALID;
    m->rowSize = round8(row.v);

    /* the columns that take bytes in every row; rows without any are
     * bounded by the size limit alone */
    Size least = {0, 0};
    m->nActive = 0;
    for (uint64_t c = 0; c < ncols; ++c) {
        /* A fixed column takes its width in every row of the blob, a varying one at least 9 bytes
           per element. */
        uint64_t k = vxktb_blob_is_varying(cols[c].type) ? (uint64_t)cols[c].vecLength : (uint64_t)cols[c].width;
        if (!k) continue;
        active[m->nActive++] = c;
        if (vxktb_blob_is_varying(cols[c].type))
            add_mul(&least, k, VARYING_ELEM_BYTES);
        else
            add(&least, k);
    }
    /* least is the fewest blob bytes one row can take; e.g. least 17 with 170 bytes left allows at
       most 10 rows. */
    if (least.over || (least.v && nrows > left(r) / least.v)) return VXSTS_INVALID;
    Size cells = {0, 0};
    for (uint64_t i = 0; m->nActive && i < nrows && !r->bad; ++i) {
        for (uint64_t a = 0; a < m->nActive && !r->bad; ++a) {
            const ColInfo* ci = &cols[active[a]];
            if (!vxktb_blob_is_varying(ci->type)) {
                take(r, (uint64_t)ci->width);
                continue;
            }
            for (int64_t e = 0; e < ci->vecLength && !r->bad; ++e) {
                uint64_t isNull = le(r, 1), len = le(r, 8);
                /* The null flag must be 0 or 1, and a length must fit the int64_t the second pass
                   stores it in. */
                if (isNull > 1 || len > INT64_LIMIT) return VXSTS_INVALID;
                /* A null cell carries no bytes after its length; a present one needs its bytes
                   plus a terminator in the cells area. */
                if (!isNull && take(r, len)) add(&cells, len + 1);
            }
        }
    }
    /* The blob must be consumed exactly: trailing bytes are refused as well as missing ones. */
    if (r->bad || r->at != r->n || texts.over || data.over || cells.over) return VXSTS_INVALID;
    m->texts = texts.v;
    m->attrData = data.v;
    m->cells = cells.v;
    return VX_OK;
}

/* ------------------------------------------------------------ second pass */

typedef struct Arena {
    uint8_t* p;
    uint64_t at;
} Arena;

/* No bound check here: the first pass measured each area, so the second carves exactly what was
   counted. */
static void* carve(Arena* a, uint64_t n) {
    void* q = a->p + a->at;
    a->at += n;
    return q;
}

static char* copy_text(Arena* texts, Span s, size_t* len) {
    *len = 0;
    if (s.null) return NULL;
    char* q = (char*)carve(texts, (uint64_t)s.len + 1);
    if (s.len) memcpy(q, s.p, s.len);
    q[s.len] = '\0';
    *len = s.len;
    return q;
}

static VXKTB_ATTR* fill_attrs(Rd* r, VXKTB_COLUMN* col, Arena* attrs, Arena* data, Arena* texts) {
    /* Appends through a tail pointer so the list keeps the blob's order. */
    VXKTB_ATTR *head = NULL, **tail = &head;
    uint64_t n = le(r, 8);
    for (uint64_t i = 0; i < n; ++i) {
        VXKTB_ATTR* a = (VXKTB_ATTR*)carve(attrs, sizeof *a);
        a->col = col;
        a->key = copy_text(texts, str(r), &a->keyLen);
        a->type = (int32_t)(uint32_t)le(r, 4);
        uint64_t len = le(r, 8);
        const uint8_t* q = take(r, len);
        a->dataLen = (int64_t)len;
        /* The block is zero-filled, so the byte after the data is already a terminator. */
        a->data = carve(data, round8(len + 1));
        if (len) memcpy(a->data, q, (size_t)len);
        *tail = a;
        tail = &a->next;
    }
    return head;
}

VXStatus ktb_blob_length(const void* blob, uint64_t* len) {
    if (!blob || !len) return VXSTS_INVALID;
    const uint8_t* b = (const uint8_t*)blob;
    if (memcmp(b, VXKTB_BLOB_MAGIC, VXKTB_BLOB_MAGIC_LEN) != 0) return VXSTS_INVALID;
    uint64_t v = vxktb_blob_stated_len(b);
    /* The stated length must at least cover the header and fit a size_t. */
    if (v < VXKTB_BLOB_HEADER_SIZE || v > SIZE_MAX) return VXSTS_INVALID;
    *len = v;
    return VX_OK;
}

VXStatus ktb_decode(VXPoolh pool, const void* blob, size_t blobL, VXKTB_TABLE** table) {
    /* Cleared first, so every refusal leaves *table NULL. */
    if (table) *table = NULL;
    if (!pool || !blob || !table) return VXSTS_INVALID;
    Rd r = {(const uint8_t*)blob, blobL, 0, 0};
    uint64_t total = 0;
    /* The length the header states must equal the bytes given. */
    if (blobL < VXKTB_BLOB_HEADER_SIZE || ktb_blob_length(blob, &total) != VX_OK || total != blobL)
        return VXSTS_INVALID;
    take(&r, VXKTB_BLOB_HEADER_SIZE);
    Span hdr[3];
    for (int i = 0; i < 3; ++i) hdr[i] = str(&r);
    uint64_t ncols = le(&r, 8), nrows = le(&r, 8);
    /* ncols is bounded by the bytes left over 48, e.g. 100 bytes allow at most 2 columns; nrows
       must fit the table's int64 count. */
    if (r.bad || ncols > left(&r) / MIN_COLUMN_BYTES || nrows > INT64_LIMIT) return VXSTS_INVALID;
    /* The second pass restarts reading here, at the first column. */
    size_t colsAt = r.at;

    /* scratch: the columns, then the list of those that take row bytes */
    ColInfo* cols = NULL;
    /* One scratch allocation: the ColInfo array followed by the same number of uint64 slots for
       the active-column indexes. */
    if (ncols && !(cols = (ColInfo*)pool->memAlloc(pool, ncols * (sizeof *cols + sizeof(uint64_t)), VXM_ZERO_FILL)))
        return VXSTS_NOMEM;
    uint64_t* active = cols ? (uint64_t*)(cols + ncols) : NULL;
    Measure m;
    memset(&m, 0, sizeof m);
    /* The status is checked only after the layout is summed, so a refused blob still frees the
       scratch below. */
    VXStatus st = measure(&r, ncols, nrows, cols, active, &m, hdr);

    /* the block: records first (8-aligned sizes), then bytes */
    Size need = {0, 0};
    add(&need, round8(sizeof(VXKTB_TABLE)));
    add(&need, round8(sizeof(KtbTablePriv)));
    add_mul(&need, ncols, sizeof(VXKTB_COLUMN));
    add_mul(&need, m.nAttrs, sizeof(VXKTB_ATTR));
    add_mul(&need, nrows, sizeof(VXKTB_ROW));
    /* Each *At value is the offset where that area starts in the block: records, row buffers,
       attribute data, cell texts, then other texts. */
    uint64_t rowsAt = need.v;
    add_mul(&need, nrows, m.rowSize);
    uint64_t dataAt = need.v;
    add(&need, m.attrData);
    uint64_t cellsAt = need.v;
    add(&need, m.cells);
    uint64_t textsAt = need.v;
    add(&need, m.texts);
    /* The table may take at most VXKTB_MAX_GROWTH times the blob plus VXKTB_MAX_SLACK bytes; the
       test before the multiply keeps it from overflowing. */
    uint64_t limit = (uint64_t)blobL <= (UINT64_MAX - VXKTB_MAX_SLACK) / VXKTB_MAX_GROWTH
                         ? (uint64_t)blobL * VXKTB_MAX_GROWTH + VXKTB_MAX_SLACK
                         : UINT64_MAX;
    if (st == VX_OK && (need.over || need.v > limit || need.v > SIZE_MAX)) st = VXSTS_INVALID;
    uint8_t* block = NULL;
    if (st == VX_OK && !(block = (uint8_t*)pool->memAlloc(pool, need.v, VXM_ZERO_FILL))) st = VXSTS_NOMEM;
    if (st != VX_OK) {
        if (cols) pool->memFree(pool, cols);
        return st;
    }

    Arena recs = {block, 0}, rowData = {block, rowsAt}, data = {block, dataAt}, cells = {block, cellsAt},
          texts = {block, textsAt};
    VXKTB_TABLE* t = (VXKTB_TABLE*)carve(&recs, round8(sizeof *t));
    KtbTablePriv* priv = (KtbTablePriv*)carve(&recs, round8(sizeof *priv));
    t->Name = copy_text(&texts, hdr[0], &t->NameLen);
    t->Label = copy_text(&texts, hdr[1], &t->LabelLen);
    t->Title = copy_text(&texts, hdr[2], &t->TitleLen);
    t->ncols = (int64_t)ncols;
    t->nrows = (int64_t)nrows;
    t->PrivatePtr = priv;
    t->FactoryPtr = &ktb_table_ops;
    priv->cursor = -1;
    VXKTB_COLUMN* cv = ncols ? (VXKTB_COLUMN*)carve(&recs, ncols * sizeof *cv) : NULL;
    t->cols = cv;
    /* All attribute records sit together after the columns; recs skips them in one step, and
       fill_attrs carves them one by one. */
    VXKTB_ATTR* attrRecs = (VXKTB_ATTR*)(block + recs.at);
    Arena attrs = {(uint8_t*)attrRecs, 0};
    recs.at += m.nAttrs * sizeof(VXKTB_ATTR);
    VXKTB_ROW* rv = nrows ? (VXKTB_ROW*)carve(&recs, nrows * sizeof *rv) : NULL;
    t->rows = rv;
    priv->rowRecs = rv;

    /* second pass over the same, now trusted, bytes */
    Rd w = {(const uint8_t*)blob, blobL, colsAt, 0};
    for (uint64_t c = 0; c < ncols; ++c) {
        VXKTB_COLUMN* col = &cv[c];
        col->Name = copy_text(&texts, str(&w), &col->NameLen);
        col->Label = copy_text(&texts, str(&w), &col->LabelLen);
        col->Format = copy_text(&texts, str(&w), &col->FormatLen);
        /* Skips the type and the three numbers, which cols already holds. */
        take(&w, 4 + 3 * 8);
        col->type = cols[c].type;
        col->width = cols[c].width;
        col->vecLength = cols[c].vecLength;
        col->maxWritten = cols[c].maxWritten;
        col->offset = (int64_t)cols[c].offset;
        col->FactoryPtr = &ktb_column_ops;
        col->next = c + 1 < ncols ? &cv[c + 1] : NULL;
        col->t = t;
        col->nullOffset = -1;
        /* A column's attribute list is kept in its PrivatePtr. */
        col->PrivatePtr = fill_attrs(&w, col, &attrs, &data, &texts);
    }
    priv->attrs = fill_attrs(&w, NULL, &attrs, &data, &texts);
    for (uint64_t i = 0; i < nrows; ++i) {
        uint8_t* buf = (uint8_t*)carve(&rowData, m.rowSize);
        rv[i].buffer = buf;
        rv[i].next = i + 1 < nrows ? &rv[i + 1] : NULL;
        /* Only active columns take blob bytes; the others keep their zeroed field in the row. */
        for (uint64_t a = 0; a < m.nActive; ++a) {
            const ColInfo* ci = &cols[active[a]];
            uint8_t* field = buf + ci->offset;
            if (!vxktb_blob_is_varying(ci->type)) {
                memcpy(field, take(&w, (uint64_t)ci->width), (size_t)ci->width);
                continue;
            }
            for (int64_t e = 0; e < ci->vecLength; ++e) {
                uint64_t isNull = le(&w, 1), len = le(&w, 8);
                /* A null cell keeps string NULL but still records the length read from the blob. */
                VXKTB_VarChar vc = {NULL, (int64_t)len};
                if (!isNull) {
                    const uint8_t* q = take(&w, len);
                    vc.string = (char*)carve(&cells, len + 1);
                    if (len) memcpy(vc.string, q, (size_t)len);
                }
                memcpy(field + (size_t)e * sizeof vc, &vc, sizeof vc);
            }
        }
    }
    /* Only the scratch is freed; the table is the start of the block. */
    if (cols) pool->memFree(pool, cols);
    *table = t;
    return VX_OK;
}
