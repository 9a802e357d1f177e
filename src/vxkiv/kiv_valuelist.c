/* Value lists: creation and release, the typed setters, nested lists and
 * item access. */
#include <string.h>

#include "kiv_own.h"
#include "kiv_values.h"
#include "vxhost/vxnlsis.h"
#include "vxhost/vxzsu8.h"

/* The NaN every NaN is stored as. */
#define KIV_NAN_BITS 0xFFFFFE0000000000ull
#define DOUBLE_ABS_MASK 0x7FFFFFFFFFFFFFFFull
#define DOUBLE_INF_BITS 0x7FF0000000000000ull

static const KIVOwnNames kNames = {"KIVValueList", "KIVValueList IO", "KIVValueList pool",
                                   "Could not create KIVError\n"};

/* The item arrays of a list of n items, linked; 0 or -1 (nothing kept). */
static int make_items(VXPoolh pool, int32_t n, VXKalValue** values, VXKalValue*** items) {
    *values = (VXKalValue*)kivAlloc(pool, (uint64_t)n * sizeof(VXKalValue), VXM_ZERO_FILL);
    *items = (VXKalValue**)kivAlloc(pool, (uint64_t)n * sizeof(VXKalValue*), VXM_ZERO_FILL);
    if (!*values || !*items) {
        kivRelease(*values);
        kivRelease(*items);
        *values = NULL;
        *items = NULL;
        return -1;
    }
    for (int32_t k = 0; k < n; ++k) (*items)[k] = &(*values)[k];
    return 0;
}

VX_EXPORT KIVValueList* kivValueListCreateWithError(int32_t length, const char* soptions, KIVError* error) {
    if (length < 0) return NULL;
    KIVOwnParts p;
    if (kivOwnBegin(&p, &kNames, soptions, error) != 0) return NULL;
    KIVValueList* v = (KIVValueList*)p.pool->memAlloc(p.pool, sizeof *v, VXM_ZERO_FILL);
    if (!v) {
        kivOwnFail(&p, KIVSTS_NO_MEMORY, "KIVValueList");
        return NULL;
    }
    if (soptions && soptions[0] && !(v->hdr.soptions = kivCopyOptions(p.pool, soptions))) {
        kivOwnFail(&p, KIVSTS_NO_MEMORY, "soptions");
        return NULL;
    }
    if (make_items(p.pool, length, &v->kal_values, &v->kal_value) != 0) {
        kivOwnFail(&p, KIVSTS_NO_MEMORY, "KIVValueList");
        return NULL;
    }
    v->n_kal_value = length;
    v->hdr.pool = p.pool;
    v->hdr.jnl = p.jnl;
    v->hdr.vxhandle = p.h;
    v->hdr.locale = p.locale;
    v->hdr.io = p.io;
    v->hdr.error = p.own;
    v->hdr.objtype = KIV_KIND_VALUELIST; /* last: the record is complete */
    return v;
}

VX_EXPORT KIVValueList* kivValueListCreate(int32_t length, const char* soptions) {
    return kivValueListCreateWithError(length, soptions, NULL);
}

VX_EXPORT void kivValueListDestroy(KIVValueList* v) {
    if (!v) return;
    if (v->is_view) {
        /* the record and its arrays go with the parent's pool */
        v->hdr.destroyed = 1;
        return;
    }
    VXPoolh pool = v->hdr.pool;
    if (v->hdr.error) kivErrorDestroy(v->hdr.error);
    kivReleaseShared(v->hdr.locale, v->hdr.jnl, v->hdr.io);
    memset(v, 0, sizeof *v);
    v->hdr.destroyed = 1;
    if (pool) VX_DESTROY(pool);
}

VX_EXPORT int32_t kivValueListGetNItems(KIVValueList* v) { return v ? v->n_kal_value : 0; }

KIVValueList* kivValueListView(const KIVError* parent, VXKalValue** items, int32_t n) {
    KIVValueList* view = (KIVValueList*)kivAlloc(parent->pool, sizeof *view, VXM_ZERO_FILL);
    if (!view) return NULL;
    view->hdr.pool = parent->pool;
    view->hdr.jnl = parent->jnl;
    view->hdr.vxhandle = parent->vxhandle;
    view->hdr.locale = parent->locale;
    view->hdr.soptions = parent->soptions;
    view->kal_value = items;
    view->n_kal_value = n;
    view->is_view = 1;
    return view;
}

/* ---------------------------------------------------------------- setters */

/* The record of item i after the setters' checks, or null with the
 * rendered status in *st. */
static VXKalValue* checked_item(KIVValueList* v, int32_t i, VXStatus* st) {
    if (!v->kal_value) {
        *st = kivFail(&v->hdr, KIVSTS_NO_PROTOCOL, (int64_t)i);
        return NULL;
    }
    if (i < 0 || i >= v->n_kal_value) {
        *st = kivFail(&v->hdr, KIVSTS_INDEX_RANGE, (int64_t)i, (int64_t)0, (int64_t)v->n_kal_value);
        return NULL;
    }
    /* a view over records of another origin may lack one */
    if (!v->kal_value[i]) {
        *st = kivFail(&v->hdr, KIVSTS_NO_PROTOCOL, (int64_t)i);
        return NULL;
    }
    return v->kal_value[i];
}

/* Steps 1 to 4 of every setter. */
static VXKalValue* item_to_set(KIVValueList* v, int32_t i, VXStatus* st) {
    if (!v) {
        *st = KIVSTS_MISSING;
        return NULL;
    }
    kivClear(&v->hdr);
    return checked_item(v, i, st);
}

/* A copy of n bytes and a zero byte in the list's pool, or null. */
static void* copy_bytes(KIVValueList* v, const void* src, size_t n) {
    if ((uint64_t)n >= UINT64_MAX) return NULL;
    uint8_t* c = (uint8_t*)kivAlloc(v->hdr.pool, (uint64_t)n + 1, 0);
    if (!c) return NULL;
    if (n) memcpy(c, src, n);
    c[n] = 0;
    return c;
}

static VXStatus no_copy(KIVValueList* v) { return kivFail(&v->hdr, KIVSTS_NO_MEMORY, "KIVValueList"); }

/* Steps 6 and 7: the key (a null or empty one keeps the item's), then the
 * type and the value words of `w`. `copy` is what the setter copied for
 * the value, given back when the key cannot be copied. */
static int64_t store(KIVValueList* v, VXKalValue* item, const char* key, const VXKalValue* w, void* copy) {
    char* k = NULL;
    if (key && key[0] && !(k = (char*)copy_bytes(v, key, strlen(key)))) {
        kivRelease(copy);
        return no_copy(v);
    }
    if (k) item->key = k;
    item->type = w->type;
    switch (w->type) {
        case VXKAL_VALUE_TYPE_NIL:
            break;
        case VXKAL_VALUE_TYPE_BLOB:
            item->blob_data = w->blob_data;
            item->blob_size = w->blob_size;
            break;
        default:
            memcpy(&item->int64_value, &w->int64_value, sizeof item->int64_value);
            break;
    }
    return 0;
}

static int64_t set_word(KIVValueList* v, int32_t i, const char* key, int32_t type, int64_t word) {
    VXStatus st;
    VXKalValue* item = item_to_set(v, i, &st);
    if (!item) return st;
    VXKalValue w;
    memset(&w, 0, sizeof w);
    w.type = type;
    w.int64_value = word;
    return store(v, item, key, &w, NULL);
}

VX_EXPORT int64_t kivValueListSetNil(KIVValueList* v, int32_t i, const char* key) {
    return set_word(v, i, key, VXKAL_VALUE_TYPE_NIL, 0);
}

VX_EXPORT int64_t kivValueListSetInt32(KIVValueList* v, int32_t i, const char* key, int32_t value) {
    return set_word(v, i, key, VXKAL_VALUE_TYPE_INT32, value);
}

VX_EXPORT int64_t kivValueListSetInt64(KIVValueList* v, int32_t i, const char* key, int64_t value) {
    return set_word(v, i, key, VXKAL_VALUE_TYPE_INT64, value);
}

VX_EXPORT int64_t kivValueListSetBoolean(KIVValueList* v, int32_t i, const char* key, int32_t value) {
    return set_word(v, i, key, VXKAL_VALUE_TYPE_BOOLEAN, value);
}

VX_EXPORT int64_t kivValueListSetDate(KIVValueList* v, int32_t i, const char* key, int32_t value) {
    return set_word(v, i, key, VXKAL_VALUE_TYPE_DATE, value);
}

VX_EXPORT int64_t kivValueListSetTime(KIVValueList* v, int32_t i, const char* key, int64_t value) {
    return set_word(v, i, key, VXKAL_VALUE_TYPE_TIME, value);
}

VX_EXPORT int64_t kivValueListSetDateTime(KIVValueList* v, int32_t i, const char* key, int64_t value) {
    return set_word(v, i, key, VXKAL_VALUE_TYPE_DATETIME, value);
}

VX_EXPORT int64_t kivValueListSetDouble(KIVValueList* v, int32_t i, const char* key, double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    if ((bits & DOUBLE_ABS_MASK) > DOUBLE_INF_BITS) bits = KIV_NAN_BITS;
    return set_word(v, i, key, VXKAL_VALUE_TYPE_DOUBLE, (int64_t)bits);
}

VX_EXPORT int64_t kivValueListSetString(KIVValueList* v, int32_t i, const char* key, const char* value) {
    VXStatus st;
    VXKalValue* item = item_to_set(v, i, &st);
    if (!item) return st;
    VXKalValue w;
    memset(&w, 0, sizeof w);
    w.type = VXKAL_VALUE_TYPE_STRING;
    if (value && !(w.string_value = (char*)copy_bytes(v, value, strlen(value)))) return no_copy(v);
    return store(v, item, key, &w, w.string_value);
}

VX_EXPORT int64_t kivValueListSetBlob(KIVValueList* v, int32_t i, const char* key, const void* blob,
                                      int64_t blob_l) {
    VXStatus st;
    VXKalValue* item = item_to_set(v, i, &st);
    if (!item) return st;
    if (blob_l < 0) return kivFail(&v->hdr, VXSTS_INVALID);
    VXKalValue w;
    memset(&w, 0, sizeof w);
    w.type = VXKAL_VALUE_TYPE_BLOB;
    w.blob_size = (uint64_t)blob_l;
    if (blob && ((uint64_t)blob_l > SIZE_MAX || !(w.blob_data = copy_bytes(v, blob, (size_t)blob_l))))
        return no_copy(v);
    return store(v, item, key, &w, w.blob_data);
}

VX_EXPORT int64_t kivValueListSetBlobFromBase64(KIVValueList* v, int32_t i, const char* key, const char* text) {
    VXStatus st;
    VXKalValue* item = item_to_set(v, i, &st);
    if (!item) return st;
    void* decoded = NULL;
    size_t decodedL = 0;
    st = kivzBase64Decode(v->hdr.pool, text, text ? strlen(text) : 0, &decoded, &decodedL);
    if (st != VX_OK) return st; /* the decoder's status, no text */
    VXKalValue w;
    memset(&w, 0, sizeof w);
    w.type = VXKAL_VALUE_TYPE_BLOB;
    w.blob_size = decodedL;
    w.blob_data = decoded;
    void* copy = decoded ? copy_bytes(v, decoded, decodedL) : NULL;
    if (copy) {
        kivRelease(decoded);
        w.blob_data = copy; /* else the item keeps the decoder's buffer */
    }
    return store(v, item, key, &w, w.blob_data);
}

/* Whether the number the parser read ends the text. The parser stops at
 * the first character that cannot continue the number and, with blanks
 * allowed, also passes over blanks after it: what it left unread, or a
 * blank it passed at the end, is text after the number. */
static int number_ends_text(const char* text, size_t textL, UTF8ByteLength used) {
    return used == textL && (textL == 0 || !vxnlsisspace((VXChar)(unsigned char)text[textL - 1]));
}

VX_EXPORT int64_t kivValueListSetInt64FromString(KIVValueList* v, int32_t i, const char* key, const char* text) {
    if (!v) return KIVSTS_MISSING;
    kivClear(&v->hdr);
    intmax_t value = 0;
    UTF8ByteLength used = 0;
    const char* t = text ? text : "";
    size_t tL = strlen(t);
    VXStatus st = vxzsu8ToIntmax(v->hdr.locale, (UTF8ConstStr)t, tL, VXNLS_PARSE_BLANKS, &value, &used);
    /* "12x" is no integer either: the parser's answer to text that is no number */
    if (st == VX_OK && !number_ends_text(t, tL, used)) st = VXSTS_INVALID;
    if (st != VX_OK) return st; /* the parser's status, no text */
    return kivValueListSetInt64(v, i, key, (int64_t)value);
}

/* ------------------------------------------------------ nested lists, items */

VX_EXPORT KIVValueList* kivValueListCreateListAt(KIVValueList* v, int32_t i, const char* key, int32_t length) {
    if (!v) return NULL;
    kivClear(&v->hdr);
    if (!v->kal_value) {
        kivFail(&v->hdr, KIVSTS_NO_PROTOCOL, (int64_t)i);
        return NULL;
    }
    if (i < 0 || i >= v->n_kal_value || !v->kal_value[i] || length < 0) {
        kivFail(&v->hdr, KIVSTS_INDEX_RANGE, (int64_t)i, (int64_t)0, (int64_t)v->n_kal_value);
        return NULL;
    }
    KIVValueList* view = kivValueListView(&v->hdr, NULL, length);
    if (!view) {
        no_copy(v);
        return NULL;
    }
    if (make_items(v->hdr.pool, length, &view->kal_values, &view->kal_value) != 0) {
        kivRelease(view);
        kivFail(&v->hdr, KIVSTS_NO_BUFFER);
        return NULL;
    }
    char* k = NULL;
    if (key && key[0] && !(k = (char*)copy_bytes(v, key, strlen(key)))) {
        kivRelease(view->kal_values);
        kivRelease(view->kal_value);
        kivRelease(view);
        no_copy(v);
        return NULL;
    }
    VXKalValue* item = v->kal_value[i];
    if (k) item->key = k;
    item->type = VXKAL_VALUE_TYPE_LIST;
    item->list_values = view->kal_value;
    item->n_list_values = length;
    view->hdr.objtype = KIV_KIND_VALUELIST; /* last: the record is complete */
    return view;
}

VX_EXPORT KIVValue* kivValueListGetItem(KIVValueList* v, int32_t i) {
    if (!v) return NULL;
    kivClear(&v->hdr);
    if (!v->kal_value) {
        kivFail(&v->hdr, KIVSTS_NO_PROTOCOL, (int64_t)i);
        return NULL;
    }
    if (i < 0 || i >= v->n_kal_value) {
        kivFail(&v->hdr, KIVSTS_INDEX_RANGE, (int64_t)i, (int64_t)0, (int64_t)v->n_kal_value);
        return NULL;
    }
    KIVValue* value = (KIVValue*)kivAlloc(v->hdr.pool, sizeof *value, VXM_ZERO_FILL);
    if (!value) {
        kivFail(&v->hdr, KIVSTS_NO_MEMORY, "KIVValue");
        return NULL;
    }
    value->kal_value = v->kal_value[i];
    value->hdr.pool = v->hdr.pool;
    value->hdr.jnl = v->hdr.jnl;
    value->hdr.locale = v->hdr.locale;
    value->hdr.soptions = v->hdr.soptions;
    value->hdr.objtype = KIV_KIND_VALUE; /* last: the record is complete */
    return value;
}
