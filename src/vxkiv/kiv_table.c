/* Result tables: decoding a TABLE value through the table-format library,
 * release, table and column metadata, table and column attributes. */
#include <string.h>

#include "kiv_values.h"
#include "vxext/vxktb_blob.h"

/* The fallback that the type getters return when no name applies. It is a static array, so callers
   get a pointer that stays valid after the table is destroyed. */
static const char kUnknown[] = "unknown";

/* The library reads a blob from its own header on, as long as the header
 * says: only a record whose size is that length hands it a whole table. */
static int whole_blob(const VXKalValue* r) {
    /* The stated length is read from the header, so a missing blob, or one shorter than the
       header, is refused before the header is read. */
    if (!r->blob_data || r->blob_size < VXKTB_BLOB_HEADER_SIZE) return 0;
    /* Only an exact match passes. For example, a header stating 200 bytes in a record of 180
       bytes, or of 220, gives 0. */
    return vxktb_blob_stated_len(r->blob_data) == r->blob_size;
}

/* Releases what a table object holds of the library and its pool. */
static void release_table_parts(VXKTB_INSTANCE** inst, VXKTB_EXTENSION* ext, VXPoolh pool) {
    /* Each link is tested before the call, since any step of kivValueGetTable may have failed. The
       instance goes first, then the extension that created it, then the pool: the reverse of the
       order in which they are obtained. */
    if (*inst && (*inst)->IFactoryPtr && (*inst)->IFactoryPtr->DestroyInstance)
        (void)(*inst)->IFactoryPtr->DestroyInstance(inst);
    if (ext) VX_DESTROY(ext);
    if (pool) VX_DESTROY(pool);
}

/* Decodes the value's table blob into a table object that owns its pool, library instance and
   extension. Every failure sets a status on the value and releases whatever was obtained before
   returning null. The result must be released with kivTableDestroy. */
VX_EXPORT KIVTable* kivValueGetTable(KIVValue* v) {
    /* The name is passed as five characters with no terminator, with its length given beside it to
       loadExtension. */
    static const VXChar kLibrary[] = {'v', 'x', 'k', 't', 'b'};
    if (!v) return NULL;
    /* The status is cleared first, so a success leaves no earlier failure on the value. */
    kivClear(&v->hdr);
    const VXKalValue* r = v->kal_value;
    if (!r) {
        kivFail(&v->hdr, KIVSTS_NO_PROTOCOL);
        return NULL;
    }
    /* only a TABLE value's words are an encoded table */
    if (r->type != VXKAL_VALUE_TYPE_TABLE || !whole_blob(r)) {
        kivFail(&v->hdr, KIVSTS_NOT_TABLE);
        return NULL;
    }
    VXHndlp h = Exported_VXHandle;
    VXPoolCreateParms_S pp;
    memset(&pp, 0, sizeof pp);
    /* With no exported handle the pool step fails, so `h` is known to be non-null when the
       extension is loaded below. */
    VXPoolh pool = h ? h->poolCreate(h, &pp, v->hdr.jnl, "KIVTable pool") : NULL;
    if (!pool) {
        kivFail(&v->hdr, KIVSTS_NO_POOL, "KIVTable");
        return NULL;
    }
    /* `inst` starts as null, so the release on the extension failure skips the instance. */
    VXKTB_INSTANCE* inst = NULL;
    VXKTB_EXTENSION* ext = (VXKTB_EXTENSION*)h->loadExtension(h, kLibrary, 5, v->hdr.jnl);
    if (!ext) {
        kivFail(&v->hdr, KIVSTS_EXT_NOT_LOADED, "vxKtb");
        release_table_parts(&inst, NULL, pool);
        return NULL;
    }
    VXKTB_PARMS parms;
    memset(&parms, 0, sizeof parms);
    if (!ext->CreateInstance || !(inst = ext->CreateInstance(ext, &parms, v->hdr.jnl))) {
        kivFail(&v->hdr, KIVSTS_NO_INSTANCE, "vxKtb");
        release_table_parts(&inst, ext, pool);
        return NULL;
    }
    VXKTB_TABLE* table = NULL;
    /* A table that states columns but has no column array counts as not a table, because the
       column getters index `cols`. */
    if (!inst->IFactoryPtr || !inst->IFactoryPtr->BlobToTable ||
        !(table = inst->IFactoryPtr->BlobToTable(inst, r->blob_data)) || (table->ncols > 0 && !table->cols)) {
        kivFail(&v->hdr, KIVSTS_NOT_TABLE);
        release_table_parts(&inst, ext, pool);
        return NULL;
    }
    /* A negative column count is treated as zero, so no arrays are sized from it and the loop
       below does not run. */
    uint64_t ncols = table->ncols > 0 ? (uint64_t)table->ncols : 0;
    /* The record and both per-column arrays come from the table's own pool, so destroying that
       pool frees them together. */
    KIVTable* t = (KIVTable*)pool->memAlloc(pool, sizeof *t, VXM_ZERO_FILL);
    /* Two arrays run in parallel: `first` keeps each column's first attribute, and `next` is the
       cursor that kivTableGetNextColumnAttributeKey moves forward. */
    VXKTB_ATTR** first = t ? (VXKTB_ATTR**)kivAlloc(pool, ncols * sizeof *first, VXM_ZERO_FILL) : NULL;
    VXKTB_ATTR** next = first ? (VXKTB_ATTR**)kivAlloc(pool, ncols * sizeof *next, VXM_ZERO_FILL) : NULL;
    /* One test covers all three allocations, because each one is attempted only after the one
       before it succeeded. */
    if (!next) {
        kivFail(&v->hdr, KIVSTS_NO_MEMORY, "KIVTable");
        release_table_parts(&inst, ext, pool);
        return NULL;
    }
    t->ktb_table = table;
    t->hdr.pool = pool;
    t->hdr.jnl = v->hdr.jnl;
    t->hdr.vxhandle = h;
    t->ktbi = inst;
    t->ktbx = ext;
    t->hdr.locale = v->hdr.locale;
    t->hdr.soptions = v->hdr.soptions;
    t->col_attrs = first;
    t->next_col_attr = next;
    VXKTB_TABFACTORY* tf = table->FactoryPtr;
    /* Called without a key, the factory's result is kept both as the table's first attribute and
       as the cursor that next_key walks through `next` links. */
    if (tf && tf->GetTableAttrs) t->table_attrs = t->next_table_attr = tf->GetTableAttrs(table, NULL, 0);
    for (uint64_t c = 0; c < ncols; ++c) {
        VXKTB_COLUMN* col = &table->cols[c];
        /* Each column gets its own start and cursor in the same way. A column without the factory
           call keeps null and lists no keys. */
        if (col->FactoryPtr && col->FactoryPtr->GetColAttrs)
            first[c] = next[c] = col->FactoryPtr->GetColAttrs(col, NULL, 0);
    }
    if (tf && tf->TermStrings) (void)tf->TermStrings(table, 1);
    t->hdr.objtype = KIV_KIND_TABLE; /* last: the record is complete */
    return t;
}

VX_EXPORT void kivTableDestroy(KIVTable* t) {
    if (!t) return;
    /* The pool and extension are saved before the record is zeroed. The record lives in that pool,
       so the pool is destroyed last. */
    VXPoolh pool = t->hdr.pool;
    VXKTB_EXTENSION* ext = t->ktbx;
    /* The instance is destroyed through its own factory before the extension that produced it is
       released. */
    if (t->ktbi && t->ktbi->IFactoryPtr && t->ktbi->IFactoryPtr->DestroyInstance)
        (void)t->ktbi->IFactoryPtr->DestroyInstance(&t->ktbi);
    if (ext) VX_DESTROY(ext);
    memset(t, 0, sizeof *t);
    t->hdr.destroyed = 1;
    if (pool) VX_DESTROY(pool);
}

/* ------------------------------------------------------------- metadata */

/* The decoded table after the first steps; null (KIVSTS_NO_PROTOCOL) when
 * the object holds none. */
static VXKTB_TABLE* table_of(KIVTable* t) {
    /* Clearing the status first means each getter reports only its own failure. A null result
       marks the missing table. */
    kivClear(&t->hdr);
    if (!t->ktb_table) kivFail(&t->hdr, KIVSTS_NO_PROTOCOL);
    return t->ktb_table;
}

VX_EXPORT const char* kivTableGetName(KIVTable* t) {
    /* A null table object and a missing decoded table both give null. Only in the second case does
       a status explain it. */
    VXKTB_TABLE* tb = t ? table_of(t) : NULL;
    return tb ? tb->Name : NULL;
}

VX_EXPORT const char* kivTableGetLabel(KIVTable* t) {
    VXKTB_TABLE* tb = t ? table_of(t) : NULL;
    return tb ? tb->Label : NULL;
}

VX_EXPORT const char* kivTableGetTitle(KIVTable* t) {
    VXKTB_TABLE* tb = t ? table_of(t) : NULL;
    return tb ? tb->Title : NULL;
}

VX_EXPORT int64_t kivTableGetNColumns(KIVTable* t) {
    VXKTB_TABLE* tb = t ? table_of(t) : NULL;
    return tb ? tb->ncols : 0;
}

VX_EXPORT int64_t kivTableGetNRows(KIVTable* t) {
    VXKTB_TABLE* tb = t ? table_of(t) : NULL;
    return tb ? tb->nrows : 0;
}

/* Column i after the column checks, or null with the status rendered. */
static VXKTB_COLUMN* column_of(KIVTable* t, int64_t i) {
    /* Each column getter starts from a cleared status, so a failure here is the one left for the
       caller. */
    kivClear(&t->hdr);
    VXKTB_TABLE* tb = t->ktb_table;
    if (!tb || !tb->cols) {
        kivFail(&t->hdr, KIVSTS_NO_PROTOCOL, i);
        return NULL;
    }
    /* Indexes run from 0 to ncols - 1. For example, with 3 columns, i = 3 fails and reports the
       bounds 0 and 2. */
    if (i < 0 || i >= tb->ncols) {
        kivFail(&t->hdr, KIVSTS_INDEX_RANGE, i, (int64_t)0, tb->ncols - 1);
        return NULL;
    }
    return &tb->cols[i];
}

VX_EXPORT const char* kivTableGetColumnName(KIVTable* t, int64_t i) {
    VXKTB_COLUMN* c = t ? column_of(t, i) : NULL;
    return c ? c->Name : NULL;
}

VX_EXPORT const char* kivTableGetColumnLabel(KIVTable* t, int64_t i) {
    VXKTB_COLUMN* c = t ? column_of(t, i) : NULL;
    return c ? c->Label : NULL;
}

VX_EXPORT const char* kivTableGetColumnFormat(KIVTable* t, int64_t i) {
    VXKTB_COLUMN* c = t ? column_of(t, i) : NULL;
    return c ? c->Format : NULL;
}

VX_EXPORT const char* kivTableGetColumnType(KIVTable* t, int64_t i) {
    /* A name's position in the list is the type code it stands for, and both lists use the same
       order. For example, code 2 with vecLength 4 gives "double-array". */
    static const char* const kScalar[14] = {"int32",   "int64",     "double", "char", "varchar",
                                            "decsext", "binary",    "varbinary", "date", "time",
                                            "datetime", "qor-date", "qor-time", "qor-datetime"};
    static const char* const kArray[14] = {"int32-array",   "int64-array",     "double-array",
                                           "char-array",    "varchar-array",   "decsext-array",
                                           "binary-array",  "varbinary-array", "date-array",
                                           "time-array",    "datetime-array",  "qor-date-array",
                                           "qor-time-array", "qor-datetime-array"};
    VXKTB_COLUMN* c = t ? column_of(t, i) : NULL;
    /* negative types name nothing either */
    if (!c || c->type < 0 || c->type > 13) return kUnknown;
    return c->vecLength > 1 ? kArray[c->type] : kScalar[c->type];
}

VX_EXPORT int64_t kivTableGetColumnWidth(KIVTable* t, int64_t i) {
    VXKTB_COLUMN* c = t ? column_of(t, i) : NULL;
    if (!c) return 0;
    /* For the two varying-length types the width returned is the largest length written, not the
       declared width. */
    return (c->type == VXKTB_COL_VARCHAR || c->type == VXKTB_COL_VARBINARY) ? c->maxWritten : c->width;
}

VX_EXPORT int64_t kivTableGetColumnArrayNItems(KIVTable* t, int64_t i) {
    VXKTB_COLUMN* c = t ? column_of(t, i) : NULL;
    return c ? c->vecLength : 0;
}

/* ----------------------------------------------------------- attributes */

/* Who an attribute belongs to, for the statuses of each side. */
typedef struct Owner {
    /* The table whose header receives every status of an attribute lookup. */
    KIVTable* t;
    VXKTB_COLUMN* col; /* null: the table */
} Owner;

/* A table owner gives null, which is used only in the table-side statuses. */
static const char* col_name(const Owner* o) { return o->col ? o->col->Name : NULL; }

/* The attribute `key` of the owner, or null (missing rendered). */
static VXKTB_ATTR* find(const Owner* o, const char* key) {
    VXKTB_ATTR* a = NULL;
    /* With a null key no lookup runs, and the missing-attribute status is reported with the null
       key. */
    if (key) {
        if (!o->col) {
            /* `ktb_table` is non-null here, because table_attr calls find only after table_of
               succeeded. */
            VXKTB_TABFACTORY* tf = o->t->ktb_table->FactoryPtr;
            if (tf && tf->GetTableAttrs) a = tf->GetTableAttrs(o->t->ktb_table, key, strlen(key));
        } else if (o->col->FactoryPtr && o->col->FactoryPtr->GetColAttrs) {
            a = o->col->FactoryPtr->GetColAttrs(o->col, key, strlen(key));
        }
    }
    if (!a) {
        if (o->col)
            kivFail(&o->t->hdr, KIVSTS_CATTR_MISSING, col_name(o), key);
        else
            kivFail(&o->t->hdr, KIVSTS_TATTR_MISSING, key);
    }
    return a;
}

/* Steps up to the lookup: the owner (table or column i) and its attribute. */
static VXKTB_ATTR* table_attr(KIVTable* t, const char* key, Owner* o) {
    o->t = t;
    o->col = NULL;
    return table_of(t) ? find(o, key) : NULL;
}

static VXKTB_ATTR* column_attr(KIVTable* t, int64_t i, const char* key, Owner* o) {
    o->t = t;
    /* On a failed column lookup `o->col` becomes null and the helpers after it return early on the
       null attribute, so column_of's status is the one kept. */
    return (o->col = column_of(t, i)) != NULL ? find(o, key) : NULL;
}

static int is_text_attr(int32_t type) { return type == VXKTB_COL_CHAR || type == VXKTB_COL_VARCHAR; }

/* Elements of an attribute of a type the client reads; -1 for others. */
static int64_t element_count(const VXKTB_ATTR* a) {
    /* The byte length counts only when there is data. Text counts as one element whatever its
       length. For example, 12 bytes of INT give 3, and 12 bytes of INT64 give 1, because trailing
       bytes are dropped. A result of -1 tells the callers that the type is not read. */
    uint64_t len = a->data ? (uint64_t)a->dataLen : 0;
    switch (a->type) {
        case VXKTB_COL_CHAR:
        case VXKTB_COL_VARCHAR:
            return 1;
        case VXKTB_COL_INT:
            return (int64_t)(len / 4);
        case VXKTB_COL_INT64:
        case VXKTB_COL_DBL:
            return (int64_t)(len / 8);
        default:
            return -1;
    }
}

static void unsupported_type(const Owner* o, const VXKTB_ATTR* a) {
    if (o->col)
        kivFail(&o->t->hdr, KIVSTS_CATTR_TYPE, col_name(o), (int64_t)a->type);
    else
        kivFail(&o->t->hdr, KIVSTS_TATTR_TYPE, (int64_t)a->type);
}

static const char* type_name(const Owner* o, const VXKTB_ATTR* a) {
    if (!a) return kUnknown;
    /* Unlike element_count, this uses dataLen even when `data` is null. More than one element's
       bytes gives the array name: INT with 8 bytes gives "int32-array", and with 4 bytes gives
       "int32". */
    uint64_t len = (uint64_t)a->dataLen;
    switch (a->type) {
        case VXKTB_COL_CHAR:
        case VXKTB_COL_VARCHAR:
            return "string";
        case VXKTB_COL_INT:
            return len > 4 ? "int32-array" : "int32";
        case VXKTB_COL_INT64:
            return len > 8 ? "int64-array" : "int64";
        case VXKTB_COL_DBL:
            return len > 8 ? "double-array" : "double";
        default:
            unsupported_type(o, a);
            return kUnknown;
    }
}

static int64_t n_items(const Owner* o, const VXKTB_ATTR* a) {
    /* A null attribute gives 0 and keeps the status that find set. */
    if (!a) return 0;
    int64_t n = element_count(a);
    if (n < 0) {
        unsupported_type(o, a);
        return 0;
    }
    return n;
}

/* Element `index` of an attribute of `type`: its address, or null with
 * the getter's failure rendered. */
static const void* element(const Owner* o, const VXKTB_ATTR* a, const char* key, int32_t type, int64_t index) {
    if (!a) return NULL;
    /* The getter's fixed type must match exactly. There is no conversion, for example from INT to
       INT64. */
    if (a->type != type) {
        if (o->col)
            kivFail(&o->t->hdr, KIVSTS_CATTR_OTHER_TYPE, key, col_name(o));
        else
            kivFail(&o->t->hdr, KIVSTS_TATTR_OTHER_TYPE, key);
        return NULL;
    }
    int64_t n = element_count(a);
    /* For example, an INT attribute of 8 bytes has 2 elements: index 2 fails, and index 1 returns
       data + 4. */
    if (index < 0 || index >= n) {
        if (o->col)
            kivFail(&o->t->hdr, KIVSTS_CATTR_INDEX, key, col_name(o));
        else
            kivFail(&o->t->hdr, KIVSTS_TATTR_INDEX, key);
        return NULL;
    }
    /* The stride is 4 bytes for INT and 8 for the other two types the getters pass, INT64 and DBL. */
    return (const uint8_t*)a->data + index * (type == VXKTB_COL_INT ? 4 : 8);
}

static int32_t int32_at(const void* p) {
    int32_t v = 0;
    /* memcpy reads the value at any alignment. A null address gives 0, so a failed lookup yields 0
       with its status set. */
    if (p) memcpy(&v, p, sizeof v);
    return v;
}

static int64_t int64_at(const void* p) {
    int64_t v = 0;
    if (p) memcpy(&v, p, sizeof v);
    return v;
}

static double double_at(const void* p) {
    double v = 0.0;
    if (p) memcpy(&v, p, sizeof v);
    return v;
}

static const char* text_of(const Owner* o, const VXKTB_ATTR* a, const char* key) {
    if (!a) return NULL;
    if (!is_text_attr(a->type)) {
        if (o->col)
            kivFail(&o->t->hdr, KIVSTS_CATTR_OTHER_TYPE, key, col_name(o));
        else
            kivFail(&o->t->hdr, KIVSTS_TATTR_OTHER_TYPE, key);
        return NULL;
    }
    return (const char*)a->data;
}

/* The cursor's key, moving it on; null at the end. */
static const char* next_key(VXKTB_ATTR** cursor) {
    VXKTB_ATTR* a = *cursor;
    /* The cursor only moves forward. Once it is null, every later call gives null. */
    if (!a) return NULL;
    *cursor = a->next;
    return a->key;
}

VX_EXPORT const char* kivTableGetNextAttributeKey(KIVTable* t) {
    return (t && table_of(t)) ? next_key(&t->next_table_attr) : NULL;
}

VX_EXPORT const char* kivTableGetAttributeType(KIVTable* t, const char* key) {
    Owner o;
    /* `o` is filled inside table_attr, which runs as an argument before type_name reads it. */
    return t ? type_name(&o, table_attr(t, key, &o)) : kUnknown;
}

VX_EXPORT int64_t kivTableGetAttributeNItems(KIVTable* t, const char* key) {
    Owner o;
    return t ? n_items(&o, table_attr(t, key, &o)) : 0;
}

VX_EXPORT int32_t kivTableGetInt32ArrayAttributeItem(KIVTable* t, const char* key, int64_t index) {
    Owner o;
    return t ? int32_at(element(&o, table_attr(t, key, &o), key, VXKTB_COL_INT, index)) : 0;
}

VX_EXPORT int32_t kivTableGetInt32Attribute(KIVTable* t, const char* key) {
    /* A scalar is element 0, so a scalar and a one-element array are read the same way. */
    return kivTableGetInt32ArrayAttributeItem(t, key, 0);
}

VX_EXPORT int64_t kivTableGetInt64ArrayAttributeItem(KIVTable* t, const char* key, int64_t index) {
    Owner o;
    return t ? int64_at(element(&o, table_attr(t, key, &o), key, VXKTB_COL_INT64, index)) : 0;
}

VX_EXPORT int64_t kivTableGetInt64Attribute(KIVTable* t, const char* key) {
    return kivTableGetInt64ArrayAttributeItem(t, key, 0);
}

VX_EXPORT const char* kivTableGetInt64ArrayAttributeItemAsString(KIVTable* t, const char* key, int64_t index) {
    if (!t) return NULL;
    /* A failed lookup yields 0, which is formatted like any other value. Only the status tells the
       two apart. */
    int64_t v = kivTableGetInt64ArrayAttributeItem(t, key, index);
    return kivInt64Text(t->hdr.locale, t->int64str, v);
}

VX_EXPORT const char* kivTableGetInt64AttributeAsString(KIVTable* t, const char* key) {
    return kivTableGetInt64ArrayAttributeItemAsString(t, key, 0);
}

VX_EXPORT double kivTableGetDoubleArrayAttributeItem(KIVTable* t, const char* key, int64_t index) {
    Owner o;
    return t ? double_at(element(&o, table_attr(t, key, &o), key, VXKTB_COL_DBL, index)) : 0.0;
}

VX_EXPORT double kivTableGetDoubleAttribute(KIVTable* t, const char* key) {
    return kivTableGetDoubleArrayAttributeItem(t, key, 0);
}

VX_EXPORT const char* kivTableGetStringAttribute(KIVTable* t, const char* key) {
    Owner o;
    return t ? text_of(&o, table_attr(t, key, &o), key) : NULL;
}

/* ---------------------------------------------------- column attributes */

VX_EXPORT const char* kivTableGetNextColumnAttributeKey(KIVTable* t, int64_t i) {
    if (!t || !column_of(t, i) || !t->next_col_attr) return NULL;
    /* column_of has already checked `i`, so indexing the cursor array is within the column count.
       Each column keeps its own cursor. */
    return next_key(&t->next_col_attr[i]);
}

VX_EXPORT const char* kivTableGetColumnAttributeType(KIVTable* t, int64_t i, const char* key) {
    Owner o;
    return t ? type_name(&o, column_attr(t, i, key, &o)) : kUnknown;
}

VX_EXPORT int64_t kivTableGetColumnAttributeNItems(KIVTable* t, int64_t i, const char* key) {
    Owner o;
    return t ? n_items(&o, column_attr(t, i, key, &o)) : 0;
}

VX_EXPORT int32_t kivTableGetColumnInt32ArrayAttributeItem(KIVTable* t, int64_t i, const char* key, int64_t index) {
    Owner o;
    return t ? int32_at(element(&o, column_attr(t, i, key, &o), key, VXKTB_COL_INT, index)) : 0;
}

VX_EXPORT int32_t kivTableGetColumnInt32Attribute(KIVTable* t, int64_t i, const char* key) {
    return kivTableGetColumnInt32ArrayAttributeItem(t, i, key, 0);
}

VX_EXPORT int64_t kivTableGetColumnInt64ArrayAttributeItem(KIVTable* t, int64_t i, const char* key, int64_t index) {
    Owner o;
    return t ? int64_at(element(&o, column_attr(t, i, key, &o), key, VXKTB_COL_INT64, index)) : 0;
}

VX_EXPORT int64_t kivTableGetColumnInt64Attribute(KIVTable* t, int64_t i, const char* key) {
    return kivTableGetColumnInt64ArrayAttributeItem(t, i, key, 0);
}

VX_EXPORT const char* kivTableGetColumnInt64ArrayAttributeItemAsString(KIVTable* t, int64_t i, const char* key,
                                                                       int64_t index) {
    if (!t) return NULL;
    int64_t v = kivTableGetColumnInt64ArrayAttributeItem(t, i, key, index);
    return kivInt64Text(t->hdr.locale, t->int64str, v);
}

VX_EXPORT const char* kivTableGetColumnInt64AttributeAsString(KIVTable* t, int64_t i, const char* key) {
    return kivTableGetColumnInt64ArrayAttributeItemAsString(t, i, key, 0);
}

VX_EXPORT double kivTableGetColumnDoubleArrayAttributeItem(KIVTable* t, int64_t i, const char* key, int64_t index) {
    Owner o;
    return t ? double_at(element(&o, column_attr(t, i, key, &o), key, VXKTB_COL_DBL, index)) : 0.0;
}

VX_EXPORT double kivTableGetColumnDoubleAttribute(KIVTable* t, int64_t i, const char* key) {
    return kivTableGetColumnDoubleArrayAttributeItem(t, i, key, 0);
}

VX_EXPORT const char* kivTableGetColumnStringAttribute(KIVTable* t, int64_t i, const char* key) {
    Owner o;
    return t ? text_of(&o, column_attr(t, i, key, &o), key) : NULL;
}
