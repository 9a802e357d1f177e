/* Value lists (typed parameter lists built by index and key) and values
 * (read access to one protocol value record, vxext/vxkal.h).
 *
 * Value lists. An owning list (kivValueListCreateWithError) owns its pool,
 * journal, output device, locale, option copy and, when the caller gave no
 * error record, one of its own; its items start as NIL without key. A
 * view (kivValueListCreateListAt, kivValueGetList) is carved from its
 * parent's pool and shares everything with it: destroying a view only
 * marks it destroyed. Setters copy keys, texts and blobs into the list's
 * pool; overwriting an item releases nothing. A key that is null or empty
 * keeps the item's previous key.
 *
 * Setters answer int64: 0, or a failure status sign-extended (negative).
 * Checks in order: null list KIVSTS_MISSING (no text); no items
 * KIVSTS_NO_PROTOCOL; an index outside [0, n) KIVSTS_INDEX_RANGE (index,
 * 0, n); a missing item record KIVSTS_NO_PROTOCOL; a copy that cannot be
 * allocated KIVSTS_NO_MEMORY ("KIVValueList"), the item unchanged; a
 * negative blob length VXSTS_INVALID. The two parsing setters answer a
 * parse or decode failure as it came, with an empty message.
 *
 * Values. A value object is carved from its parent's pool (response,
 * list, or list value) and reads a record the parent owns: it is valid
 * while the parent lives and is destroyed before it, or goes with its
 * pool. Getters on a null value give the "missing" answer without text; a
 * value without a record renders KIVSTS_NO_PROTOCOL and gives the same
 * answer (the "AsString" getters "0"). Getters that would follow a pointer
 * read it only for the types that fill it (text: STRING; bytes: BLOB and
 * TABLE; items: LIST and ITEMS) and give the missing answer for any other
 * type, without text. A BLOB or TABLE whose data is null has no bytes,
 * whatever its size says, for the base64 text.
 */
#ifndef VXKIV_KIVVALUE_H
#define VXKIV_KIVVALUE_H

#include "vxext/vxkal.h"
#include "vxkiv/kivobject.h"

VX_EXTERN_C_BEGIN

struct KIVValueList {
    KIVError hdr;
    VXKalValue** kal_value; /* entry i addresses item i */
    VXKalValue* kal_values; /* the records an owning list or a nested view made, or null */
    int32_t n_kal_value;
    int32_t is_view;        /* 1: shares its parent's pool and journal */
};

struct KIVValue {
    KIVError hdr;
    VXKalValue* kal_value; /* the parent's record */
    char* base64;          /* last base64 text, in the value's pool */
    int64_t base64_l;      /* bytes of that buffer */
    char int64str[22];     /* last "AsString" text */
};

/* ------------------------------------------------------------ value lists */

/* A new list of `length` NIL items; null for a negative length (nothing
 * written) or a failure reported as the creators report. */
VX_EXPORT KIVValueList* kivValueListCreateWithError(int32_t length, const char* soptions, KIVError* error);
VX_EXPORT KIVValueList* kivValueListCreate(int32_t length, const char* soptions);
VX_EXPORT void kivValueListDestroy(KIVValueList* v);
/* n_kal_value; 0 for null. */
VX_EXPORT int32_t kivValueListGetNItems(KIVValueList* v);

VX_EXPORT int64_t kivValueListSetNil(KIVValueList* v, int32_t i, const char* key);
VX_EXPORT int64_t kivValueListSetInt32(KIVValueList* v, int32_t i, const char* key, int32_t value);
VX_EXPORT int64_t kivValueListSetInt64(KIVValueList* v, int32_t i, const char* key, int64_t value);
/* Parses the decimal text (blanks before it allowed) in the list's locale
 * before any other check; the number must end the text: "12x", "1 2" and
 * "12 " answer the parser's status for no number (VXSTS_INVALID), leave
 * the item and set no text. */
VX_EXPORT int64_t kivValueListSetInt64FromString(KIVValueList* v, int32_t i, const char* key, const char* text);
/* Any NaN is stored as the bits 0xFFFFFE0000000000. */
VX_EXPORT int64_t kivValueListSetDouble(KIVValueList* v, int32_t i, const char* key, double value);
/* A null text stores a null string. */
VX_EXPORT int64_t kivValueListSetString(KIVValueList* v, int32_t i, const char* key, const char* value);
/* Stored as given, not reduced to 0 or 1. */
VX_EXPORT int64_t kivValueListSetBoolean(KIVValueList* v, int32_t i, const char* key, int32_t value);
VX_EXPORT int64_t kivValueListSetDate(KIVValueList* v, int32_t i, const char* key, int32_t value);
VX_EXPORT int64_t kivValueListSetTime(KIVValueList* v, int32_t i, const char* key, int64_t value);
VX_EXPORT int64_t kivValueListSetDateTime(KIVValueList* v, int32_t i, const char* key, int64_t value);
/* blob_l bytes copied with a zero byte after them; a null blob stores null
 * data with the size blob_l. */
VX_EXPORT int64_t kivValueListSetBlob(KIVValueList* v, int32_t i, const char* key, const void* blob,
                                      int64_t blob_l);
VX_EXPORT int64_t kivValueListSetBlobFromBase64(KIVValueList* v, int32_t i, const char* key, const char* text);

/* Item i becomes a LIST of `length` NIL items; the answer is a view over
 * them, or null (KIVSTS_INDEX_RANGE also for a negative length). */
VX_EXPORT KIVValueList* kivValueListCreateListAt(KIVValueList* v, int32_t i, const char* key, int32_t length);
/* A new value object over item i. */
VX_EXPORT KIVValue* kivValueListGetItem(KIVValueList* v, int32_t i);

/* ----------------------------------------------------------------- values */

/* The type's name (kivKalValueTypeName); "unknown" when missing. */
VX_EXPORT const char* kivValueGetType(KIVValue* v);
VX_EXPORT const char* kivValueGetKey(KIVValue* v);
VX_EXPORT int32_t kivValueGetInt32(KIVValue* v);
VX_EXPORT int32_t kivValueGetDate(KIVValue* v);
VX_EXPORT int64_t kivValueGetInt64(KIVValue* v);
VX_EXPORT int64_t kivValueGetTime(KIVValue* v);
VX_EXPORT int64_t kivValueGetDateTime(KIVValue* v);
VX_EXPORT double kivValueGetDouble(KIVValue* v);
/* The low byte, 0 to 255. */
VX_EXPORT int32_t kivValueGetBoolean(KIVValue* v);
/* The text of a STRING value (null when it has none); "" when missing. */
VX_EXPORT const char* kivValueGetString(KIVValue* v);
/* "" when missing; the data of a BLOB or TABLE otherwise (null data too). */
VX_EXPORT const void* kivValueGetBlob(KIVValue* v);
VX_EXPORT int64_t kivValueGetBlobNBytes(KIVValue* v);
/* Decimal text of the value word in the value's int64str, without leading
 * white space; "0" without a record, null for a null value. */
VX_EXPORT const char* kivValueGetInt64AsString(KIVValue* v);
VX_EXPORT const char* kivValueGetTimeAsString(KIVValue* v);
VX_EXPORT const char* kivValueGetDateTimeAsString(KIVValue* v);
/* Base64 of the blob in a buffer of the value's pool, reused by the next
 * call; null (empty message) when it cannot be made. */
VX_EXPORT const char* kivValueGetBlobBase64(KIVValue* v);
VX_EXPORT int64_t kivValueGetListNItems(KIVValue* v);
VX_EXPORT KIVValue* kivValueGetListItem(KIVValue* v, int32_t i);
/* A view over the list's items, borrowed by the caller. */
VX_EXPORT KIVValueList* kivValueGetList(KIVValue* v);
/* 1 when the first item has a non-empty key. */
VX_EXPORT int32_t kivValueHasKeys(KIVValue* v);
VX_EXPORT void kivValueDestroy(KIVValue* v);

VX_EXTERN_C_END

#endif
