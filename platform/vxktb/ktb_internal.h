/* Shared declarations of the stand-in table-format library: the decoder
 * and the table and column operations, which need no kernel (the tests and
 * the fuzz target use them with a pool of their own), and the extension. */
#ifndef VXKTB_KTB_INTERNAL_H
#define VXKTB_KTB_INTERNAL_H

#include "vxext/vxktb.h"

VX_EXTERN_C_BEGIN

/* What a decoded table keeps behind its PrivatePtr. A column's PrivatePtr
 * is the first of its attributes. */
typedef struct KtbTablePriv {
    VXKTB_ROW* rowRecs;  /* the nrows row records, one array */
    int64_t cursor;      /* row GetRow(-1, ...) handed out last; -1 before the first */
    VXKTB_ATTR* attrs;   /* the table's attributes */
} KtbTablePriv;

/* The operation tables every decoded table and column points to. */
extern VXKTB_TABFACTORY ktb_table_ops;
extern VXKTB_COLFACTORY ktb_column_ops;

/* The length a blob's header states: 0 with *len set when the blob begins
 * with the magic and states at least a header's length, else
 * VXSTS_INVALID. Reads the 12 header bytes only. */
VXStatus ktb_blob_length(const void* blob, uint64_t* len);

/* Decodes `blobL` bytes into a table made of one block of `pool` (the
 * table record first, so the block is released with memFree(table)).
 * VXSTS_INVALID for a blob that is not a table blob of exactly blobL
 * bytes or would grow beyond the limits of vxktb.h, VXSTS_NOMEM when the
 * pool refuses; nothing of the pool is kept then. */
VXStatus ktb_decode(VXPoolh pool, const void* blob, size_t blobL, VXKTB_TABLE** table);

VX_EXTERN_C_END

#endif
