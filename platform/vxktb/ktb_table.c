/* Operations of decoded tables and their columns: rows by index and by
 * cursor, text terminators, attribute lists. Tables are read-only here;
 * the building operations answer "not supported". */
#include <string.h>

#include "ktb_internal.h"

/* Null table gives null; otherwise the KtbTablePriv the decoder placed behind PrivatePtr. */
static KtbTablePriv* priv_of(const VXKTB_TABLE* t) { return t ? (KtbTablePriv*)t->PrivatePtr : NULL; }

/* Index 0 or above picks a row directly, -1 walks the cursor, and any other negative index gives
   null. With nrows 2: first set gives row 0, then -1 gives row 1, then null, and null again on
   each later call until first is set. */
static VXKTB_ROW* get_row(VXKTB_TABLE* t, int64_t index, int first) {
    KtbTablePriv* p = priv_of(t);
    if (!p) return NULL;
    /* Direct access leaves the cursor where it was. */
    if (index >= 0) return index < t->nrows ? &p->rowRecs[index] : NULL;
    if (index != -1) return NULL;
    /* A cursor still at -1 makes the first walking call start at row 0 even without first. */
    if (first || p->cursor < 0)
        p->cursor = 0;
    else if (p->cursor < t->nrows)
        p->cursor++;
    return p->cursor < t->nrows ? &p->rowRecs[p->cursor] : NULL;
}

/* For each text column, writes a zero byte just past the field in every row: offset 8 and width 4
   put it at byte 12 of the row buffer. */
static VXStatus term_strings(VXKTB_TABLE* t, int how) {
    KtbTablePriv* p = priv_of(t);
    if (!p) return VXSTS_INVALID;
    /* Only mode 1 is supported; any other mode changes nothing. */
    if (how != 1) return VXSTS_UNSUPPORTED;
    for (int64_t c = 0; c < t->ncols; ++c) {
        const VXKTB_COLUMN* col = &t->cols[c];
        if (!vxktb_blob_is_text(col->type)) continue;
        for (int64_t r = 0; r < t->nrows; ++r) ((char*)p->rowRecs[r].buffer)[col->offset + col->width] = '\0';
    }
    return VX_OK;
}

/* A null key returns the whole list from its head; otherwise the first entry whose key has the
   same length and bytes, or null. */
static VXKTB_ATTR* find_attr(VXKTB_ATTR* a, const char* key, size_t keyLen) {
    if (!key) return a;
    for (; a; a = a->next)
        if (a->keyLen == keyLen && (keyLen == 0 || memcmp(a->key, key, keyLen) == 0)) return a;
    return NULL;
}

static VXKTB_ATTR* get_table_attrs(VXKTB_TABLE* t, const char* key, size_t keyLen) {
    KtbTablePriv* p = priv_of(t);
    return p ? find_attr(p->attrs, key, keyLen) : NULL;
}

/* A null column gives null; no column state other than the attribute list is read. */
static VXKTB_ATTR* get_col_attrs(VXKTB_COLUMN* col, const char* key, size_t keyLen) {
    return col ? find_attr((VXKTB_ATTR*)col->PrivatePtr, key, keyLen) : NULL;
}

/* ------------------------------------------------------ not supported */

static VXStatus t_value_get(VXKTB_TABLE* t, int32_t which, void* value) {
    (void)t, (void)which, (void)value;
    /* Tables are read-only here: each building or export operation answers VXSTS_UNSUPPORTED or
       null. */
    return VXSTS_UNSUPPORTED;
}
static VXKTB_COLUMN* t_new_column(VXKTB_TABLE* t, const char* name, size_t nameLen, int32_t type, int64_t width,
                                  int64_t vecLength) {
    (void)t, (void)name, (void)nameLen, (void)type, (void)width, (void)vecLength;
    return NULL;
}
static VXStatus t_add_row(VXKTB_TABLE* t) {
    (void)t;
    return VXSTS_UNSUPPORTED;
}
static void* t_get_data_buffer(VXKTB_TABLE* t) {
    (void)t;
    return NULL;
}
static VXStatus t_to_blob(VXKTB_TABLE* t, void** blob, int64_t* blobL) {
    (void)t, (void)blob, (void)blobL;
    return VXSTS_UNSUPPORTED;
}
static VXStatus t_free_rows(VXKTB_TABLE* t) {
    (void)t;
    return VXSTS_UNSUPPORTED;
}
static VXStatus t_set_attr(VXKTB_TABLE* t, const char* key, size_t keyLen, int32_t type, const void* data,
                           int64_t dataLen) {
    (void)t, (void)key, (void)keyLen, (void)type, (void)data, (void)dataLen;
    return VXSTS_UNSUPPORTED;
}
static VXStatus t_set_attrs(VXKTB_TABLE* t, VXKTB_ATTR* attrs) {
    (void)t, (void)attrs;
    return VXSTS_UNSUPPORTED;
}
static VXStatus t_to_blob_pool(VXKTB_TABLE* t, VXPoolh pool, void** blob, int64_t* blobL) {
    (void)t, (void)pool, (void)blob, (void)blobL;
    return VXSTS_UNSUPPORTED;
}
static VXStatus t_renew(VXKTB_TABLE* t) {
    (void)t;
    return VXSTS_UNSUPPORTED;
}

/* Column writes, null tests and string changes are all refused the same way. */
static VXStatus c_add_number(VXKTB_COLUMN* c, double v) {
    (void)c, (void)v;
    return VXSTS_UNSUPPORTED;
}
static VXStatus c_add_char(VXKTB_COLUMN* c, const char* text, size_t textL) {
    (void)c, (void)text, (void)textL;
    return VXSTS_UNSUPPORTED;
}
static VXStatus c_add_vxchar(VXKTB_COLUMN* c, const VXChar* text, VXStrSize textL) {
    (void)c, (void)text, (void)textL;
    return VXSTS_UNSUPPORTED;
}
static VXStatus c_add_memory(VXKTB_COLUMN* c, const void* bytes, int64_t bytesL) {
    (void)c, (void)bytes, (void)bytesL;
    return VXSTS_UNSUPPORTED;
}
static VXStatus c_is_null(VXKTB_COLUMN* c, VXKTB_ROW* row, VXBoolean* isNull) {
    (void)c, (void)row, (void)isNull;
    return VXSTS_UNSUPPORTED;
}
static VXStatus c_set_attr(VXKTB_COLUMN* c, const char* key, size_t keyLen, int32_t type, const void* data,
                           int64_t dataLen) {
    (void)c, (void)key, (void)keyLen, (void)type, (void)data, (void)dataLen;
    return VXSTS_UNSUPPORTED;
}
static VXStatus c_change_string(VXKTB_COLUMN* c, VXKTB_ROW* row, const char* text, size_t textL) {
    (void)c, (void)row, (void)text, (void)textL;
    return VXSTS_UNSUPPORTED;
}

/* Positional initializer matching VXKTB_TABFACTORY's field order: get_row is fifth, term_strings
   eighth, get_table_attrs eleventh. */
VXKTB_TABFACTORY ktb_table_ops = {
    t_value_get, t_new_column,    t_add_row,  t_get_data_buffer, get_row,        t_to_blob, t_free_rows,
    term_strings, t_set_attr, t_set_attrs, get_table_attrs, t_to_blob_pool, t_renew,
};

/* c_add_char fills both the fourth and the eighth slot, so both operations reach the same routine. */
VXKTB_COLFACTORY ktb_column_ops = {
    c_add_number, c_add_char, c_add_vxchar, c_add_memory, c_is_null, c_set_attr, get_col_attrs, c_add_char,
    c_change_string,
};
