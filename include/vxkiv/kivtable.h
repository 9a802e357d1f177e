/* Result tables: a TABLE value decoded through the table-format library
 * (vxext/vxktb.h) into a table object with its metadata, attributes and
 * cells.
 *
 * A table object owns its pool ("KIVTable pool"), its reference to the
 * library and the library instance that decoded the table, which holds
 * every record, text and row the getters hand out; they stay valid until
 * kivTableDestroy. It shares the value's journal, locale and option
 * string, so it is destroyed before the value's parent.
 *
 * Failures follow the client's convention (kivobject.h): a null table
 * gives the failure value without text, every other failure is rendered
 * into the table's message (kivValueGetTable's into the value's). Failure
 * values: null for texts and pointers, 0 for numbers, "unknown" for type
 * names; the "AsString" getters give "0" (null for a null table).
 *
 * Column operations check: no table KIVSTS_NO_PROTOCOL (i); i outside
 * [0, ncols) KIVSTS_INDEX_RANGE (i, 0, ncols - 1). Table attributes:
 * KIVSTS_NO_PROTOCOL; missing KIVSTS_TATTR_MISSING (key); a type the type
 * or count operation does not know KIVSTS_TATTR_TYPE (type); a type the
 * getter does not read KIVSTS_TATTR_OTHER_TYPE (key); an element index
 * outside the attribute KIVSTS_TATTR_INDEX (key). Column attributes, after
 * the column checks: KIVSTS_CATTR_MISSING (column, key), KIVSTS_CATTR_TYPE
 * (column, type), KIVSTS_CATTR_OTHER_TYPE (key, column), KIVSTS_CATTR_INDEX
 * (key, column).
 *
 * Cells (row, col[, elem]) check in order: no table KIVSTS_NO_PROTOCOL
 * (col); col outside KIVSTS_CELL_COLUMN (col, 0, ncols - 1); row outside
 * KIVSTS_CELL_ROW (col, 0, nrows - 1); elem outside [0, vecLength), or a
 * column of no elements, KIVSTS_VECTOR_RANGE (col, 0, vecLength - 1); no
 * row KIVSTS_ROW_UNAVAILABLE (row); a column type the getter does not read
 * KIVSTS_CELL_TYPE (row). Each getter reads its own types only: String
 * CHAR and VARCHAR, Binary BINARY and VARBINARY, Int32 INT, Int64 INT64,
 * Double DBL, Date DATE, Time TIME, Datetime DATETIME.
 */
#ifndef VXKIV_KIVTABLE_H
#define VXKIV_KIVTABLE_H

#include "vxext/vxktb.h"
#include "vxkiv/kivvalue.h"

VX_EXTERN_C_BEGIN

struct KIVTable {
    KIVError hdr;
    VXKTB_TABLE* ktb_table;       /* the decoded table, or null */
    VXKTB_EXTENSION* ktbx;        /* the table object's reference to the library */
    VXKTB_INSTANCE* ktbi;         /* the instance that owns the table's records */
    VXKTB_ATTR* table_attrs;      /* first table attribute */
    VXKTB_ATTR* next_table_attr;  /* cursor of kivTableGetNextAttributeKey */
    VXKTB_ATTR** col_attrs;       /* first attribute of each column */
    VXKTB_ATTR** next_col_attr;   /* cursor of each column */
    char* base64;                 /* last base64 text of a binary cell */
    int64_t base64_l;             /* bytes of that buffer */
    char int64str[22];            /* last "AsString" text */
};

/* A new table object of a TABLE value; null (value's message) for a value
 * of another type, without data, or whose data is no table. */
VX_EXPORT KIVTable* kivValueGetTable(KIVValue* v);
VX_EXPORT void kivTableDestroy(KIVTable* t);

/* ------------------------------------------------------------- metadata */
VX_EXPORT const char* kivTableGetName(KIVTable* t);
VX_EXPORT const char* kivTableGetLabel(KIVTable* t);
VX_EXPORT const char* kivTableGetTitle(KIVTable* t);
VX_EXPORT int64_t kivTableGetNColumns(KIVTable* t);
VX_EXPORT int64_t kivTableGetNRows(KIVTable* t);

VX_EXPORT const char* kivTableGetColumnName(KIVTable* t, int64_t i);
VX_EXPORT const char* kivTableGetColumnLabel(KIVTable* t, int64_t i);
VX_EXPORT const char* kivTableGetColumnFormat(KIVTable* t, int64_t i);
/* "int32" ... "qor-datetime", "-array" added for a vecLength above 1;
 * "unknown" for other types. */
VX_EXPORT const char* kivTableGetColumnType(KIVTable* t, int64_t i);
/* maxWritten for VARCHAR and VARBINARY, width for the others. */
VX_EXPORT int64_t kivTableGetColumnWidth(KIVTable* t, int64_t i);
VX_EXPORT int64_t kivTableGetColumnArrayNItems(KIVTable* t, int64_t i);

/* ----------------------------------------------------- table attributes */
/* The key of the next attribute; null at the end, and ever after. */
VX_EXPORT const char* kivTableGetNextAttributeKey(KIVTable* t);
/* "string", "int32", "int64", "double" or their "-array" forms. */
VX_EXPORT const char* kivTableGetAttributeType(KIVTable* t, const char* key);
VX_EXPORT int64_t kivTableGetAttributeNItems(KIVTable* t, const char* key);
VX_EXPORT int32_t kivTableGetInt32ArrayAttributeItem(KIVTable* t, const char* key, int64_t index);
VX_EXPORT int32_t kivTableGetInt32Attribute(KIVTable* t, const char* key);
VX_EXPORT int64_t kivTableGetInt64ArrayAttributeItem(KIVTable* t, const char* key, int64_t index);
VX_EXPORT int64_t kivTableGetInt64Attribute(KIVTable* t, const char* key);
VX_EXPORT const char* kivTableGetInt64ArrayAttributeItemAsString(KIVTable* t, const char* key, int64_t index);
VX_EXPORT const char* kivTableGetInt64AttributeAsString(KIVTable* t, const char* key);
VX_EXPORT double kivTableGetDoubleArrayAttributeItem(KIVTable* t, const char* key, int64_t index);
VX_EXPORT double kivTableGetDoubleAttribute(KIVTable* t, const char* key);
VX_EXPORT const char* kivTableGetStringAttribute(KIVTable* t, const char* key);

/* ---------------------------------------------------- column attributes */
VX_EXPORT const char* kivTableGetNextColumnAttributeKey(KIVTable* t, int64_t i);
VX_EXPORT const char* kivTableGetColumnAttributeType(KIVTable* t, int64_t i, const char* key);
VX_EXPORT int64_t kivTableGetColumnAttributeNItems(KIVTable* t, int64_t i, const char* key);
VX_EXPORT int32_t kivTableGetColumnInt32ArrayAttributeItem(KIVTable* t, int64_t i, const char* key, int64_t index);
VX_EXPORT int32_t kivTableGetColumnInt32Attribute(KIVTable* t, int64_t i, const char* key);
VX_EXPORT int64_t kivTableGetColumnInt64ArrayAttributeItem(KIVTable* t, int64_t i, const char* key, int64_t index);
VX_EXPORT int64_t kivTableGetColumnInt64Attribute(KIVTable* t, int64_t i, const char* key);
VX_EXPORT const char* kivTableGetColumnInt64ArrayAttributeItemAsString(KIVTable* t, int64_t i, const char* key,
                                                                       int64_t index);
VX_EXPORT const char* kivTableGetColumnInt64AttributeAsString(KIVTable* t, int64_t i, const char* key);
VX_EXPORT double kivTableGetColumnDoubleArrayAttributeItem(KIVTable* t, int64_t i, const char* key, int64_t index);
VX_EXPORT double kivTableGetColumnDoubleAttribute(KIVTable* t, int64_t i, const char* key);
VX_EXPORT const char* kivTableGetColumnStringAttribute(KIVTable* t, int64_t i, const char* key);

/* ---------------------------------------------------------------- cells */
/* VARCHAR: the element's bytes (null for a null element); CHAR: the field
 * in the row, terminated after its width. */
VX_EXPORT const char* kivTableGetCellStringValue(KIVTable* t, int64_t row, int64_t col);
/* VARBINARY: the element's bytes (or null); BINARY: the field. */
VX_EXPORT const void* kivTableGetCellBinaryValue(KIVTable* t, int64_t row, int64_t col);
/* VARBINARY: the element's len; BINARY: the column's width. */
VX_EXPORT int64_t kivTableGetCellBinaryNBytes(KIVTable* t, int64_t row, int64_t col);
/* Base64 of those bytes in the table's buffer, sized by the column's
 * maxWritten (VARBINARY) or width (BINARY): null (empty message) when
 * that is too small or cannot be had; "" for a null element. */
VX_EXPORT const char* kivTableGetCellBinaryBase64Value(KIVTable* t, int64_t row, int64_t col);
VX_EXPORT int32_t kivTableGetCellInt32Value(KIVTable* t, int64_t row, int64_t col);
VX_EXPORT int32_t kivTableGetCellInt32ArrayValue(KIVTable* t, int64_t row, int64_t col, int64_t elem);
VX_EXPORT int64_t kivTableGetCellInt64Value(KIVTable* t, int64_t row, int64_t col);
VX_EXPORT int64_t kivTableGetCellInt64ArrayValue(KIVTable* t, int64_t row, int64_t col, int64_t elem);
VX_EXPORT double kivTableGetCellDoubleValue(KIVTable* t, int64_t row, int64_t col);
VX_EXPORT double kivTableGetCellDoubleArrayValue(KIVTable* t, int64_t row, int64_t col, int64_t elem);
VX_EXPORT int32_t kivTableGetCellDateValue(KIVTable* t, int64_t row, int64_t col);
VX_EXPORT int64_t kivTableGetCellTimeValue(KIVTable* t, int64_t row, int64_t col);
VX_EXPORT int64_t kivTableGetCellDatetimeValue(KIVTable* t, int64_t row, int64_t col);
VX_EXPORT const char* kivTableGetCellInt64ValueAsString(KIVTable* t, int64_t row, int64_t col);
VX_EXPORT const char* kivTableGetCellInt64ArrayValueAsString(KIVTable* t, int64_t row, int64_t col, int64_t elem);
VX_EXPORT const char* kivTableGetCellTimeValueAsString(KIVTable* t, int64_t row, int64_t col);
VX_EXPORT const char* kivTableGetCellDatetimeValueAsString(KIVTable* t, int64_t row, int64_t col);

VX_EXTERN_C_END

#endif
