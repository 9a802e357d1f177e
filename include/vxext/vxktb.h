/* The table-format library "vxktb": decoded result tables and the
 * operations that read them.
 *
 * The kernel loads it by name; the entry answers a VXKTB_EXTENSION (the
 * extension header, a reserved word, CreateInstance, a private word). An
 * instance (VXKTB_INSTANCE) decodes table blobs (vxext/vxktb_blob.h) into
 * tables; its operation tables are reached through its factory pointers,
 * a table's through `FactoryPtr` of the table, a column's through
 * `FactoryPtr` of the column. Every slot is filled: the operations this
 * library does not offer answer VXSTS_UNSUPPORTED, or null where they
 * answer a record.
 *
 * Ownership. Everything an instance makes (tables, columns, rows, cell
 * bytes, texts, attributes) lives in the instance's own pool and stays
 * valid until DestroyInstance, which releases all of it and clears the
 * caller's instance pointer. Records are read-only for callers, except the
 * bytes of row buffers, which TermStrings writes. One thread uses an
 * instance, and the tables it made, at a time.
 *
 * Tables. BlobToTable reads the blob's own length from its header and
 * refuses (null) a blob that vxktb_blob.h's reader rules refuse, and one
 * whose decoded form would take more than VXKTB_MAX_GROWTH times the
 * blob's bytes plus VXKTB_MAX_SLACK (a table of many rows that take no
 * bytes in the blob). Texts (names, labels, title, formats, keys, text
 * attributes) are NUL-terminated copies with their byte lengths; a null
 * text of the blob is a null pointer with length 0. `cols` is one array of
 * `ncols` columns chained through `next`; `rows` the first of `nrows` rows
 * chained through `next`.
 *
 * Row buffers. Column c's field begins `offset` bytes into each row's
 * `buffer`; offsets are aligned to the field's element (8 for int64,
 * double and VXKTB_VarChar fields, 4 for int32 fields):
 *   INT, INT64, DBL, DATE, TIME, DATETIME   `vecLength` elements
 *   CHAR, DECSEXT                           `width` bytes of text and one
 *                                           byte more for the terminator
 *                                           that TermStrings writes
 *   BINARY and other types                  `width` bytes
 *   VARCHAR, VARBINARY                      `vecLength` VXKTB_VarChar
 * A VXKTB_VarChar's `string` holds `len` bytes and a zero byte after them,
 * or is null for a null element (whose `len` is what the blob stated).
 *
 * Attributes. Each table and each column has a list of VXKTB_ATTR chained
 * through `next`, in blob order. `data` holds `dataLen` bytes aligned for
 * 8-byte elements and a zero byte after them (so text attributes are
 * NUL-terminated, the empty one too); `col` is the owning column, null for
 * table attributes.
 */
#ifndef VXEXT_VXKTB_H
#define VXEXT_VXKTB_H

#include <stddef.h>
#include <stdint.h>

#include "vx/vxkernel.h"
#include "vxext/vxktb_blob.h"

VX_EXTERN_C_BEGIN

#define VXKTB_MAX_GROWTH 32
#define VXKTB_MAX_SLACK ((uint64_t)1 << 24)

typedef struct VXKTB_EXTENSION VXKTB_EXTENSION;
typedef struct VXKTB_INSTANCE VXKTB_INSTANCE;
typedef struct VXKTB_FACTORY VXKTB_FACTORY;
typedef struct VXKTB_TABFACTORY VXKTB_TABFACTORY;
typedef struct VXKTB_COLFACTORY VXKTB_COLFACTORY;
typedef struct VXKTB_TABLE VXKTB_TABLE;
typedef struct VXKTB_COLUMN VXKTB_COLUMN;
typedef struct VXKTB_ROW VXKTB_ROW;
typedef struct VXKTB_ATTR VXKTB_ATTR;

/* A varying cell element (VARCHAR, VARBINARY). */
typedef struct VXKTB_VarChar {
    char* string; /* len bytes and a zero byte, or null */
    int64_t len;  /* never negative */
} VXKTB_VarChar;

struct VXKTB_ROW {
    void* buffer;
    VXKTB_ROW* next;
};

struct VXKTB_ATTR {
    VXKTB_COLUMN* col; /* null for a table attribute */
    char* key;
    size_t keyLen;
    void* data;
    int64_t dataLen;
    int32_t type; /* VXKTB_COL_TYPES */
    VXKTB_ATTR* next;
};

struct VXKTB_COLUMN {
    char* Name;
    char* Label;
    size_t NameLen, LabelLen;
    int32_t userFlags, userVal;
    int32_t type;       /* VXKTB_COL_TYPES, or another number */
    int64_t width;      /* bytes of a fixed cell as declared */
    int64_t vecLength;  /* elements of one cell */
    int64_t maxWritten; /* longest varying element */
    int64_t offset;     /* of the field in a row buffer */
    void* contextPtr;
    void* PrivatePtr;
    VXKTB_COLFACTORY* FactoryPtr;
    VXKTB_COLUMN* next;
    char* Format;
    size_t FormatLen;
    void* t;            /* the table */
    int64_t maxChars;   /* 0 */
    int64_t nullOffset; /* -1: nulls are in-band */
};

struct VXKTB_TABLE {
    char* Name;
    size_t NameLen;
    char* Title;
    size_t TitleLen;
    int32_t userFlags, userVal;
    int64_t ncols;
    int64_t nrows;
    VXKTB_COLUMN* cols;
    VXKTB_ROW* rows;
    void* contextPtr;
    void* userPtr;
    void* PrivatePtr;
    VXKTB_TABFACTORY* FactoryPtr;
    char* Label;
    size_t LabelLen;
};

/* Instance creation parameters; pass all 0. */
typedef struct VXKTB_PARMS {
    int32_t flags;
    void* userPtr;
    int32_t encoding;
    VXChar localeName[5];
} VXKTB_PARMS;

struct VXKTB_INSTANCE {
    VXJnlh jnl; /* the journal given at creation */
    void* PrivatePtr;
    VXKTB_FACTORY* IFactoryPtr;
    VXKTB_TABFACTORY* TFactoryPtr;
    VXKTB_COLFACTORY* CFactoryPtr;
};

struct VXKTB_FACTORY {
    VXStatus (*ValueGet)(VXKTB_INSTANCE* inst, int32_t which, void* value);
    /* Releases the instance and everything it made; *pinst becomes null. */
    VXStatus (*DestroyInstance)(VXKTB_INSTANCE** pinst);
    VXStatus (*ResetInstance)(VXKTB_INSTANCE* inst);
    VXKTB_TABLE* (*FindTable)(VXKTB_INSTANCE* inst, const char* name, size_t nameLen);
    VXKTB_TABLE* (*NewTable)(VXKTB_INSTANCE* inst, const char* name, size_t nameLen, int64_t ncols);
    VXStatus (*DeleteTable)(VXKTB_INSTANCE* inst, VXKTB_TABLE* table);
    VXKTB_TABLE* (*GetNextTable)(VXKTB_INSTANCE* inst, VXKTB_TABLE* previous);
    VXStatus (*PrepareBlob)(VXKTB_INSTANCE* inst, VXKTB_TABLE* table, void** blob, int64_t* blobL);
    /* A new table decoded from `blob`, or null (not a table blob, no memory). */
    VXKTB_TABLE* (*BlobToTable)(VXKTB_INSTANCE* inst, const void* blob);
    VXStatus (*DeleteBlob)(VXKTB_INSTANCE* inst, void* blob);
    VXStatus (*GetBlobSize)(VXKTB_INSTANCE* inst, const void* blob, int64_t* size);
};

struct VXKTB_TABFACTORY {
    VXStatus (*TValueGet)(VXKTB_TABLE* table, int32_t which, void* value);
    VXKTB_COLUMN* (*NewColumn)(VXKTB_TABLE* table, const char* name, size_t nameLen, int32_t type,
                               int64_t width, int64_t vecLength);
    VXStatus (*AddRow)(VXKTB_TABLE* table);
    void* (*GetDataBuffer)(VXKTB_TABLE* table);
    /* index >= 0: that row, the cursor untouched. index -1: first 1 the
     * first row (the cursor restarts), first 0 the row after the one the
     * cursor handed out last. Null when there is no such row. */
    VXKTB_ROW* (*GetRow)(VXKTB_TABLE* table, int64_t index, int first);
    VXStatus (*TableToBlob)(VXKTB_TABLE* table, void** blob, int64_t* blobL);
    VXStatus (*FreeRows)(VXKTB_TABLE* table);
    /* how 1: a zero byte after the `width` bytes of every CHAR and DECSEXT
     * field of every row; the neighbouring fields are not touched. Other
     * values: VXSTS_UNSUPPORTED. */
    VXStatus (*TermStrings)(VXKTB_TABLE* table, int how);
    VXStatus (*SetTableAttr)(VXKTB_TABLE* table, const char* key, size_t keyLen, int32_t type,
                             const void* data, int64_t dataLen);
    VXStatus (*SetAttrs)(VXKTB_TABLE* table, VXKTB_ATTR* attrs);
    /* key null: the first attribute of the list; else the attribute whose
     * key is those keyLen bytes, or null. */
    VXKTB_ATTR* (*GetTableAttrs)(VXKTB_TABLE* table, const char* key, size_t keyLen);
    VXStatus (*TableToBlobPool)(VXKTB_TABLE* table, VXPoolh pool, void** blob, int64_t* blobL);
    VXStatus (*ReNewTable)(VXKTB_TABLE* table);
};

struct VXKTB_COLFACTORY {
    VXStatus (*AddNumber)(VXKTB_COLUMN* col, double value);
    VXStatus (*AddFromCharOld)(VXKTB_COLUMN* col, const char* text, size_t textL);
    VXStatus (*AddFromVXChar)(VXKTB_COLUMN* col, const VXChar* text, VXStrSize textL);
    VXStatus (*AddFromMemory)(VXKTB_COLUMN* col, const void* bytes, int64_t bytesL);
    VXStatus (*IsNull)(VXKTB_COLUMN* col, VXKTB_ROW* row, VXBoolean* isNull);
    VXStatus (*SetColAttr)(VXKTB_COLUMN* col, const char* key, size_t keyLen, int32_t type,
                           const void* data, int64_t dataLen);
    /* As GetTableAttrs, over the column's list. */
    VXKTB_ATTR* (*GetColAttrs)(VXKTB_COLUMN* col, const char* key, size_t keyLen);
    VXStatus (*AddFromChar)(VXKTB_COLUMN* col, const char* text, size_t textL);
    VXStatus (*ChangeString)(VXKTB_COLUMN* col, VXKTB_ROW* row, const char* text, size_t textL);
};

struct VXKTB_EXTENSION {
    VX_EXT_S ext;
    void* deprecated;
    /* A new instance with a pool of its own, or null. `parms` may be null. */
    VXKTB_INSTANCE* (*CreateInstance)(VXKTB_EXTENSION* x, VXKTB_PARMS* parms, VXJnlh jnl);
    void* PrivatePtr;
};

VX_EXTERN_C_END

#endif
