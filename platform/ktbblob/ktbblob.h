/* A writer of table blobs (vxext/vxktb_blob.h) for tests and tools: the
 * table's header, its columns, its attributes, then its cells in row
 * order, each checked against the column it belongs to. The blob is built
 * on the process heap; ktb_blob_finish hands it to the caller, who frees
 * it with free().
 *
 * Order of the calls: ktb_blob_begin; ktb_blob_column once per column;
 * ktb_blob_table_attrs once (it may pass none); then for each row, for
 * each column: ktb_blob_fixed once (fixed columns: exactly `width` bytes)
 * or ktb_blob_varying `vecLength` times (VARCHAR, VARBINARY); then
 * ktb_blob_finish. The first call out of order, or with bytes that do not
 * fit the column, makes the writer fail: that call and every later one
 * answer VXSTS_INVALID, and finish releases the writer and hands out
 * nothing. ktb_blob_abandon releases a writer that is not finished.
 *
 * A column's maxWritten of -1 is computed: the longest varying element
 * written in that column (0 for fixed columns).
 */
#ifndef KTBBLOB_KTBBLOB_H
#define KTBBLOB_KTBBLOB_H

#include <stddef.h>
#include <stdint.h>

#include "vx/vxstatus.h"
#include "vxext/vxktb_blob.h"

VX_EXTERN_C_BEGIN

typedef struct KtbBlobAttr {
    const char* key;
    int32_t type;
    const void* data;
    uint64_t dataLen;
} KtbBlobAttr;

typedef struct KtbBlobColumn {
    const char* name;
    const char* label;
    const char* format;
    int32_t type;
    int64_t width;
    int64_t vecLength;
    int64_t maxWritten; /* -1: computed */
    const KtbBlobAttr* attrs;
    size_t nattrs;
} KtbBlobColumn;

typedef struct KtbBlobWriter KtbBlobWriter;

/* Null when out of memory. Texts may be null. */
KtbBlobWriter* ktb_blob_begin(const char* name, const char* label, const char* title, uint64_t ncols,
                              uint64_t nrows);
VXStatus ktb_blob_column(KtbBlobWriter* w, const KtbBlobColumn* col);
VXStatus ktb_blob_table_attrs(KtbBlobWriter* w, const KtbBlobAttr* attrs, size_t n);
/* The next cell of a fixed column: `len` must equal its width. */
VXStatus ktb_blob_fixed(KtbBlobWriter* w, const void* bytes, size_t len);
/* The next element of a varying column; null bytes: a null element of
 * length `len` (0 or more). */
VXStatus ktb_blob_varying(KtbBlobWriter* w, const void* bytes, int64_t len);
/* Checks that every cell was written and hands out the blob; the writer
 * is released in every case. */
VXStatus ktb_blob_finish(KtbBlobWriter* w, uint8_t** blob, size_t* blobL);
void ktb_blob_abandon(KtbBlobWriter* w);

VX_EXTERN_C_END

#endif
