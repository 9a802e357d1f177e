/* Values: read access to one protocol value record. */
#include <string.h>

#include "kiv_values.h"

/* Answered by the string and blob getters instead of null when there is no handle or record, or
   when the record's type does not match. */
static const char kEmpty[] = "";

/* The record of a present value after the getters' first steps; null
 * (KIVSTS_NO_PROTOCOL rendered) when it has none. */
static VXKalValue* record_of(KIVValue* v) {
    /* Each getter first clears the header's status, then sets KIVSTS_NO_PROTOCOL when no record is
       attached. A zero or empty answer is therefore told apart from a real value only by that
       status. */
    kivClear(&v->hdr);
    if (!v->kal_value) kivFail(&v->hdr, KIVSTS_NO_PROTOCOL);
    return v->kal_value;
}

static int is_type(const VXKalValue* r, int32_t a, int32_t b) { return r->type == a || r->type == b; }

/* BLOB and TABLE records are both read through blob_data and blob_size. */
static int is_bytes(const VXKalValue* r) { return is_type(r, VXKAL_VALUE_TYPE_BLOB, VXKAL_VALUE_TYPE_TABLE); }

static int is_list(const VXKalValue* r) { return is_type(r, VXKAL_VALUE_TYPE_LIST, VXKAL_VALUE_TYPE_ITEMS); }

/* Items of a list record that can be reached; 0 for other types. */
static int64_t list_count(const VXKalValue* r) {
    /* A negative count or a null array counts as 0. Every index is then out of range for
       kivValueGetListItem, which reports the range 0 to 0. */
    return (is_list(r) && r->list_values && r->n_list_values > 0) ? r->n_list_values : 0;
}

VX_EXPORT const char* kivValueGetType(KIVValue* v) {
    if (!v) return "unknown";
    VXKalValue* r = record_of(v);
    /* Gives "unknown" both for a null handle and for a handle without a record. */
    return r ? kivKalValueTypeName(r->type) : "unknown";
}

VX_EXPORT const char* kivValueGetKey(KIVValue* v) {
    if (!v) return NULL;
    VXKalValue* r = record_of(v);
    return r ? r->key : NULL;
}

/* Shared by the integer, date, time and boolean getters. It reads int64_value whatever the
   record's type, and gives 0 with no handle or record. */
static int64_t word_of(KIVValue* v) {
    if (!v) return 0;
    VXKalValue* r = record_of(v);
    return r ? r->int64_value : 0;
}

/* Keeps the low 32 bits of the word. For example, 4294967301 (2^32 + 5) reads as 5. */
VX_EXPORT int32_t kivValueGetInt32(KIVValue* v) { return (int32_t)(uint32_t)(uint64_t)word_of(v); }
VX_EXPORT int32_t kivValueGetDate(KIVValue* v) { return (int32_t)(uint32_t)(uint64_t)word_of(v); }
VX_EXPORT int64_t kivValueGetInt64(KIVValue* v) { return word_of(v); }
VX_EXPORT int64_t kivValueGetTime(KIVValue* v) { return word_of(v); }
VX_EXPORT int64_t kivValueGetDateTime(KIVValue* v) { return word_of(v); }
/* Only the low byte decides: a word of 256 reads as 0, and 257 reads as 1. */
VX_EXPORT int32_t kivValueGetBoolean(KIVValue* v) { return (int32_t)((uint64_t)word_of(v) & 0xFFu); }

/* Reads double_value without checking the record's type. */
VX_EXPORT double kivValueGetDouble(KIVValue* v) {
    if (!v) return 0.0;
    VXKalValue* r = record_of(v);
    return r ? r->double_value : 0.0;
}

VX_EXPORT const char* kivValueGetString(KIVValue* v) {
    if (!v) return kEmpty;
    VXKalValue* r = record_of(v);
    return (r && r->type == VXKAL_VALUE_TYPE_STRING) ? r->string_value : kEmpty;
}

VX_EXPORT const void* kivValueGetBlob(KIVValue* v) {
    if (!v) return kEmpty;
    VXKalValue* r = record_of(v);
    /* The blob pointer is given only for BLOB and TABLE records. The size getter below applies the
       same test, so the pair agree. */
    return (r && is_bytes(r)) ? r->blob_data : kEmpty;
}

VX_EXPORT int64_t kivValueGetBlobNBytes(KIVValue* v) {
    if (!v) return 0;
    VXKalValue* r = record_of(v);
    return (r && is_bytes(r)) ? (int64_t)r->blob_size : 0;
}

/* All three AsString getters format into the same v->int64str, so each call overwrites the text a
   previous call returned. A missing record formats 0. */
static const char* word_text(KIVValue* v) {
    if (!v) return NULL;
    VXKalValue* r = record_of(v);
    return kivInt64Text(v->hdr.locale, v->int64str, r ? r->int64_value : 0);
}

VX_EXPORT const char* kivValueGetInt64AsString(KIVValue* v) { return word_text(v); }
VX_EXPORT const char* kivValueGetTimeAsString(KIVValue* v) { return word_text(v); }
VX_EXPORT const char* kivValueGetDateTimeAsString(KIVValue* v) { return word_text(v); }

VX_EXPORT const char* kivValueGetBlobBase64(KIVValue* v) {
    if (!v) return NULL;
    VXKalValue* r = record_of(v);
    if (!r || !is_bytes(r)) return NULL;
    /* null data has no bytes, whatever the size says */
    uint64_t n = r->blob_data ? r->blob_size : 0;
    /* n is passed both as the byte count and as the size estimate, so the buffer grows to what
       these bytes need. v->base64 is reused, so an earlier answer is overwritten. */
    return kivBase64Into(v->hdr.pool, &v->base64, &v->base64_l, r->blob_data, n, n);
}

VX_EXPORT int64_t kivValueGetListNItems(KIVValue* v) {
    if (!v) return 0;
    VXKalValue* r = record_of(v);
    return r ? list_count(r) : 0;
}

VX_EXPORT KIVValue* kivValueGetListItem(KIVValue* v, int32_t i) {
    if (!v) return NULL;
    VXKalValue* r = record_of(v);
    if (!r || !is_list(r)) return NULL;
    int64_t n = list_count(r);
    if (i < 0 || i >= n) {
        kivFail(&v->hdr, KIVSTS_INDEX_RANGE, (int64_t)i, (int64_t)0, n);
        return NULL;
    }
    /* The item is carved from the parent's pool and points at the same record, not a copy. It gets
       no vxhandle, io or error of its own. */
    KIVValue* item = (KIVValue*)kivAlloc(v->hdr.pool, sizeof *item, VXM_ZERO_FILL);
    if (!item) {
        kivFail(&v->hdr, KIVSTS_NO_MEMORY, "KIVValue");
        return NULL;
    }
    item->kal_value = r->list_values[i];
    item->hdr.pool = v->hdr.pool;
    item->hdr.jnl = v->hdr.jnl;
    item->hdr.locale = v->hdr.locale;
    item->hdr.soptions = v->hdr.soptions;
    item->hdr.objtype = KIV_KIND_VALUE; /* last: the record is complete */
    return item;
}

VX_EXPORT KIVValueList* kivValueGetList(KIVValue* v) {
    if (!v) return NULL;
    VXKalValue* r = record_of(v);
    if (!r || !is_list(r)) return NULL;
    int64_t n = list_count(r);
    /* a view counts its items in 32 bits */
    KIVValueList* view = kivValueListView(&v->hdr, r->list_values, n > INT32_MAX ? INT32_MAX : (int32_t)n);
    if (!view) {
        kivFail(&v->hdr, KIVSTS_NO_BUFFER);
        return NULL;
    }
    view->hdr.objtype = KIV_KIND_VALUELIST; /* last: the record is complete */
    return view;
}

VX_EXPORT int32_t kivValueHasKeys(KIVValue* v) {
    if (!v) return 0;
    VXKalValue* r = record_of(v);
    /* Only item 0 decides. A list whose first item has a non-empty key answers 1, even if later
       items have no key. */
    if (!r || list_count(r) == 0) return 0;
    const VXKalValue* first = r->list_values[0];
    return (first && first->key && first->key[0]) ? 1 : 0;
}

VX_EXPORT void kivValueDestroy(KIVValue* v) {
    if (!v) return;
    kivRelease(v->base64);
    /* a record the binding made itself belongs to no pool */
    int fromPool = v->hdr.pool != NULL;
    memset(v, 0, sizeof *v);
    v->hdr.destroyed = 1;
    if (fromPool) kivRelease(v);
}
