/* The table blob: how a TABLE value of the client-protocol library
 * (vxkal.h) carries one result table to the table-format library "vxktb".
 * The server writes it; vxktb decodes it from the blob's bytes alone, so
 * the blob states its own length.
 *
 * Byte order: little-endian throughout; integers two's complement, doubles
 * IEEE 754 binary64. The grammar, in order of the bytes:
 *
 *   blob    := "KTB1"                 magic, 4 bytes
 *              u64 totalLen           bytes of the whole blob, magic included;
 *                                     the value's blob_size equals it
 *              str name, str label, str title
 *              u64 ncols, u64 nrows
 *              column * ncols
 *              attrs                  the table's attributes
 *              row * nrows            nothing follows the last row
 *   column  := str name, str label, str format
 *              i32 type               VXKTB_COL_*, or any other number
 *              i64 width              bytes of a fixed cell (below), >= 0
 *              i64 vecLength          elements of one cell, >= 0
 *              i64 maxWritten         longest element stored in a varying
 *                                     column, in bytes (0 for the others)
 *              attrs                  the column's attributes
 *   attrs   := u64 n, then n * attr
 *   attr    := str key, i32 type (VXKTB_COL_*), u64 dataLen, dataLen bytes
 *   row     := the cells of the columns, in column order:
 *              VARCHAR, VARBINARY: vecLength * element
 *              any other type:     width bytes
 *   element := u8 isNull (0 or 1), u64 len (< 2^63),
 *              len bytes when isNull is 0, none when it is 1
 *   str     := u32 length, then that many bytes of UTF-8 (no terminator);
 *              the length 0xFFFFFFFF is a null text, with no bytes
 *
 * Cells. A fixed cell is the column's `width` bytes. Numeric columns hold
 * `vecLength` elements one after another, and their width is vecLength
 * times the element size: 4 for INT and DATE (int32), 8 for INT64, TIME,
 * DATETIME (int64) and DBL (double). CHAR and DECSEXT cells hold text
 * padded with blanks, BINARY cells any bytes; both have a vecLength of 1.
 * Columns of other type numbers carry their width bytes untouched. The
 * missing values of the numeric kinds are in-band (the smallest int32 or
 * int64, a NaN). A varying element is text (VARCHAR) or bytes (VARBINARY);
 * a null one may carry a length but no bytes. The `width` of a varying
 * column is the one its producer declared; it sizes nothing in the blob.
 *
 * Attributes. INT data holds dataLen / 4 int32, INT64 and DBL data
 * dataLen / 8 int64 or doubles, CHAR and VARCHAR data a text; data of
 * other types is carried untouched.
 *
 * A reader refuses a blob that is shorter than its header, does not begin
 * with the magic, whose totalLen differs from the bytes it was given, or
 * whose parts run past totalLen or leave bytes after the last row.
 */
#ifndef VXEXT_VXKTB_BLOB_H
#define VXEXT_VXKTB_BLOB_H

#include <stdint.h>

#include "vx/vxtypes.h"

VX_EXTERN_C_BEGIN

#define VXKTB_BLOB_MAGIC "KTB1"
#define VXKTB_BLOB_MAGIC_LEN 4
#define VXKTB_BLOB_HEADER_SIZE 12    /* magic and totalLen */
#define VXKTB_BLOB_NULL_STR 0xFFFFFFFFu

/* Column (and attribute) types. */
typedef enum VXKTB_COL_TYPES {
    VXKTB_COL_INT = 0,
    VXKTB_COL_INT64 = 1,
    VXKTB_COL_DBL = 2,
    VXKTB_COL_CHAR = 3,
    VXKTB_COL_VARCHAR = 4,
    VXKTB_COL_DECSEXT = 5,
    VXKTB_COL_BINARY = 6,
    VXKTB_COL_VARBINARY = 7,
    VXKTB_COL_DATE = 8,
    VXKTB_COL_TIME = 9,
    VXKTB_COL_DATETIME = 10
} VXKTB_COL_TYPES;

/* Bytes of one element of a numeric column type; 0 for the others. */
static inline int64_t vxktb_blob_elem_size(int32_t type) {
    switch (type) {
        case VXKTB_COL_INT:
        case VXKTB_COL_DATE:
            return 4;
        case VXKTB_COL_INT64:
        case VXKTB_COL_DBL:
        case VXKTB_COL_TIME:
        case VXKTB_COL_DATETIME:
            return 8;
        default:
            return 0;
    }
}

/* Whether the cells of a column type are varying elements. */
static inline int vxktb_blob_is_varying(int32_t type) {
    return type == VXKTB_COL_VARCHAR || type == VXKTB_COL_VARBINARY;
}

/* Whether a column type holds blank-padded text. */
static inline int vxktb_blob_is_text(int32_t type) { return type == VXKTB_COL_CHAR || type == VXKTB_COL_DECSEXT; }

/* Whether a cell of a column type is one element of the column's width:
 * the text and binary types. */
static inline int vxktb_blob_is_one_element(int32_t type) {
    return vxktb_blob_is_text(type) || type == VXKTB_COL_BINARY;
}

/* The totalLen a blob states; the caller has VXKTB_BLOB_HEADER_SIZE bytes
 * of it. */
static inline uint64_t vxktb_blob_stated_len(const void* blob) {
    const uint8_t* b = (const uint8_t*)blob + VXKTB_BLOB_MAGIC_LEN;
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return v;
}

VX_EXTERN_C_END

#endif
