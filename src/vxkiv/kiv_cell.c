/* Result table cells, read in place in the rows the library hands out. */
#include <string.h>

#include "kiv_values.h"

/* The types a getter reads. */
typedef enum Accepts {
    ACCEPT_TEXT,   /* CHAR, VARCHAR */
    ACCEPT_BYTES,  /* BINARY, VARBINARY */
    ACCEPT_INT32,  /* INT */
    ACCEPT_INT64,  /* INT64 */
    ACCEPT_DOUBLE, /* DBL */
    ACCEPT_DATE,   /* DATE */
    ACCEPT_TIME,   /* TIME */
    ACCEPT_DATETIME
} Accepts;

/* Each kind matches its column types only. A kind not in the switch answers 0, so its getter fails
   with KIVSTS_CELL_TYPE. */
static int accepts(Accepts a, int32_t type) {
    switch (a) {
        case ACCEPT_TEXT:
            return type == VXKTB_COL_CHAR || type == VXKTB_COL_VARCHAR;
        case ACCEPT_BYTES:
            return type == VXKTB_COL_BINARY || type == VXKTB_COL_VARBINARY;
        case ACCEPT_INT32:
            return type == VXKTB_COL_INT;
        case ACCEPT_INT64:
            return type == VXKTB_COL_INT64;
        case ACCEPT_DOUBLE:
            return type == VXKTB_COL_DBL;
        case ACCEPT_DATE:
            return type == VXKTB_COL_DATE;
        case ACCEPT_TIME:
            return type == VXKTB_COL_TIME;
        case ACCEPT_DATETIME:
            return type == VXKTB_COL_DATETIME;
    }
    return 0;
}

/* The cell's field (element `elem` of a numeric field, elemSize bytes
 * each) after the checks, in their order; null with the status rendered.
 * elem < 0: a getter without an element index (element 0 of a column
 * with at least one). */
static const uint8_t* cell(KIVTable* t, int64_t row, int64_t col, int64_t elem, Accepts a, size_t elemSize,
                           const VXKTB_COLUMN** column) {
    /* The previous status is cleared first, so a successful read leaves none. Each failure below
       records one status and answers null, in the order table, column, row, element, row fetch,
       type. */
    kivClear(&t->hdr);
    VXKTB_TABLE* tb = t->ktb_table;
    if (!tb || !tb->cols) {
        kivFail(&t->hdr, KIVSTS_NO_PROTOCOL, col);
        return NULL;
    }
    if (col < 0 || col >= tb->ncols) {
        kivFail(&t->hdr, KIVSTS_CELL_COLUMN, col, (int64_t)0, tb->ncols - 1);
        return NULL;
    }
    if (row < 0 || row >= tb->nrows) {
        kivFail(&t->hdr, KIVSTS_CELL_ROW, col, (int64_t)0, tb->nrows - 1);
        return NULL;
    }
    const VXKTB_COLUMN* c = &tb->cols[col];
    /* A getter without an index reads element 0. Even then, a column with a vecLength below 1
       fails. */
    int64_t k = elem < 0 ? 0 : elem;
    if (c->vecLength < 1 || k >= c->vecLength) {
        kivFail(&t->hdr, KIVSTS_VECTOR_RANGE, col, (int64_t)0, c->vecLength - 1);
        return NULL;
    }
    VXKTB_TABFACTORY* tf = tb->FactoryPtr;
    /* The row is fetched through the factory only after the range checks have passed. */
    VXKTB_ROW* r = (tf && tf->GetRow) ? tf->GetRow(tb, row, 0) : NULL;
    if (!r || !r->buffer) {
        kivFail(&t->hdr, KIVSTS_ROW_UNAVAILABLE, row);
        return NULL;
    }
    /* The type is checked after the row is fetched, so a type mismatch is reported only when the
       row is available. */
    if (!accepts(a, c->type)) {
        kivFail(&t->hdr, KIVSTS_CELL_TYPE, row);
        return NULL;
    }
    *column = c;
    /* With an offset of 16, element 2 and 8-byte elements, the field starts at byte 32 of the row
       buffer. */
    return (const uint8_t*)r->buffer + c->offset + (size_t)k * elemSize;
}

static VXKTB_VarChar varchar_at(const uint8_t* field) {
    VXKTB_VarChar vc;
    /* The record is copied out because the field inside the row buffer need not be aligned for a
       VXKTB_VarChar. */
    memcpy(&vc, field, sizeof vc);
    return vc;
}

static int is_varying(const VXKTB_COLUMN* c) {
    return c->type == VXKTB_COL_VARCHAR || c->type == VXKTB_COL_VARBINARY;
}

VX_EXPORT const char* kivTableGetCellStringValue(KIVTable* t, int64_t row, int64_t col) {
    const VXKTB_COLUMN* c;
    const uint8_t* f = t ? cell(t, row, col, -1, ACCEPT_TEXT, sizeof(VXKTB_VarChar), &c) : NULL;
    if (!f) return NULL;
    /* A VARCHAR field holds a record whose string pointer is returned, and a CHAR field's
       characters are returned in place in the row. */
    return is_varying(c) ? varchar_at(f).string : (const char*)f;
}

VX_EXPORT const void* kivTableGetCellBinaryValue(KIVTable* t, int64_t row, int64_t col) {
    const VXKTB_COLUMN* c;
    const uint8_t* f = t ? cell(t, row, col, -1, ACCEPT_BYTES, sizeof(VXKTB_VarChar), &c) : NULL;
    if (!f) return NULL;
    return is_varying(c) ? (const void*)varchar_at(f).string : (const void*)f;
}

VX_EXPORT int64_t kivTableGetCellBinaryNBytes(KIVTable* t, int64_t row, int64_t col) {
    const VXKTB_COLUMN* c;
    const uint8_t* f = t ? cell(t, row, col, -1, ACCEPT_BYTES, sizeof(VXKTB_VarChar), &c) : NULL;
    if (!f) return 0;
    /* A varying column answers the stored len, and a fixed one its column width. */
    return is_varying(c) ? varchar_at(f).len : c->width;
}

VX_EXPORT const char* kivTableGetCellBinaryBase64Value(KIVTable* t, int64_t row, int64_t col) {
    const VXKTB_COLUMN* c;
    const uint8_t* f = t ? cell(t, row, col, -1, ACCEPT_BYTES, sizeof(VXKTB_VarChar), &c) : NULL;
    if (!f) return NULL;
    /* For a varying column the buffer is sized from maxWritten rather than this cell's len, and
       kivBase64Into keeps a buffer that already holds that much. */
    int64_t estimate = is_varying(c) ? c->maxWritten : c->width;
    const void* bytes = f;
    int64_t n = c->width;
    if (is_varying(c)) {
        VXKTB_VarChar vc = varchar_at(f);
        bytes = vc.string;
        /* no bytes stored: the text of no bytes */
        n = vc.string ? vc.len : 0;
    }
    if (estimate < 0 || n < 0) return NULL;
    /* The text lives in t->base64 and is overwritten by the next base64 read on the same table. */
    return kivBase64Into(t->hdr.pool, &t->base64, &t->base64_l, bytes, (uint64_t)n, (uint64_t)estimate);
}

static int32_t int32_cell(KIVTable* t, int64_t row, int64_t col, int64_t elem, Accepts a) {
    const VXKTB_COLUMN* c;
    const uint8_t* f = t ? cell(t, row, col, elem, a, 4, &c) : NULL;
    int32_t v = 0;
    /* A failed read answers 0, which only the table's status tells apart from a stored 0. */
    if (f) memcpy(&v, f, sizeof v);
    return v;
}

static int64_t int64_cell(KIVTable* t, int64_t row, int64_t col, int64_t elem, Accepts a) {
    const VXKTB_COLUMN* c;
    const uint8_t* f = t ? cell(t, row, col, elem, a, 8, &c) : NULL;
    int64_t v = 0;
    if (f) memcpy(&v, f, sizeof v);
    return v;
}

/* An element index that the array getters were given: negative ones are
 * out of range like those past the end. */
static int64_t given(int64_t elem) { return elem < 0 ? INT64_MAX : elem; }

VX_EXPORT int32_t kivTableGetCellInt32Value(KIVTable* t, int64_t row, int64_t col) {
    return int32_cell(t, row, col, -1, ACCEPT_INT32);
}

VX_EXPORT int32_t kivTableGetCellInt32ArrayValue(KIVTable* t, int64_t row, int64_t col, int64_t elem) {
    /* A negative elem becomes INT64_MAX, so cell reports KIVSTS_VECTOR_RANGE instead of reading
       element 0. */
    return int32_cell(t, row, col, given(elem), ACCEPT_INT32);
}

VX_EXPORT int64_t kivTableGetCellInt64Value(KIVTable* t, int64_t row, int64_t col) {
    return int64_cell(t, row, col, -1, ACCEPT_INT64);
}

VX_EXPORT int64_t kivTableGetCellInt64ArrayValue(KIVTable* t, int64_t row, int64_t col, int64_t elem) {
    return int64_cell(t, row, col, given(elem), ACCEPT_INT64);
}

static double double_cell(KIVTable* t, int64_t row, int64_t col, int64_t elem) {
    const VXKTB_COLUMN* c;
    const uint8_t* f = t ? cell(t, row, col, elem, ACCEPT_DOUBLE, 8, &c) : NULL;
    double v = 0.0;
    if (f) memcpy(&v, f, sizeof v);
    return v;
}

VX_EXPORT double kivTableGetCellDoubleValue(KIVTable* t, int64_t row, int64_t col) {
    return double_cell(t, row, col, -1);
}

VX_EXPORT double kivTableGetCellDoubleArrayValue(KIVTable* t, int64_t row, int64_t col, int64_t elem) {
    return double_cell(t, row, col, given(elem));
}

VX_EXPORT int32_t kivTableGetCellDateValue(KIVTable* t, int64_t row, int64_t col) {
    /* DATE cells are read as 4-byte ints, and TIME and DATETIME cells as 8-byte ints. */
    return int32_cell(t, row, col, -1, ACCEPT_DATE);
}

VX_EXPORT int64_t kivTableGetCellTimeValue(KIVTable* t, int64_t row, int64_t col) {
    return int64_cell(t, row, col, -1, ACCEPT_TIME);
}

VX_EXPORT int64_t kivTableGetCellDatetimeValue(KIVTable* t, int64_t row, int64_t col) {
    return int64_cell(t, row, col, -1, ACCEPT_DATETIME);
}

/* The text is written into t->int64str and overwritten by the next call. A failed read is
   formatted from its 0 and gives "0". */
static const char* as_text(KIVTable* t, int64_t v) { return t ? kivInt64Text(t->hdr.locale, t->int64str, v) : NULL; }

VX_EXPORT const char* kivTableGetCellInt64ValueAsString(KIVTable* t, int64_t row, int64_t col) {
    return as_text(t, kivTableGetCellInt64Value(t, row, col));
}

VX_EXPORT const char* kivTableGetCellInt64ArrayValueAsString(KIVTable* t, int64_t row, int64_t col, int64_t elem) {
    return as_text(t, kivTableGetCellInt64ArrayValue(t, row, col, elem));
}

VX_EXPORT const char* kivTableGetCellTimeValueAsString(KIVTable* t, int64_t row, int64_t col) {
    return as_text(t, kivTableGetCellTimeValue(t, row, col));
}

VX_EXPORT const char* kivTableGetCellDatetimeValueAsString(KIVTable* t, int64_t row, int64_t col) {
    return as_text(t, kivTableGetCellDatetimeValue(t, row, col));
}
