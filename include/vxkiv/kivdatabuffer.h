/* Data buffers: the records a caller sends in answer to the server's data
 * requests. A buffer holds `nrecs` fixed-length records of `reclen` bytes
 * (zero-filled at creation) and a chain of blocks with the bytes of the
 * varying-length fields, which the records point into.
 *
 * Layout of a record: fixed fields in native byte order (int32 4 bytes,
 * int64 and double 8 bytes; every NaN stored as 0xFFFFFE0000000000),
 * fixed text and binary fields cut or padded with blanks (0x20) to their
 * width, and varying fields as a KIVVaryingDesc {offset, length} into the
 * data of the block that was current when the field was set. A field that
 * does not fit its block starts a new one at offset 0; each block holds at
 * least 1 MiB of data.
 *
 * kivDataBufferSend sends the first min(nrecs, count) records as one data
 * response: "nrecs" (int64), when blocks exist "vblobcnt" (int64) and one
 * "vblob" (blob) per block in chain order, then "datablob" (blob) with the
 * records; a count of 0 adds a normal disposition. Whatever its outcome,
 * the send empties the chain and keeps the records, so the next answer
 * sets its varying fields again.
 *
 * Setters and the send answer int64: 0 or a status sign-extended. Checks:
 * null buffer KIVSTS_MISSING (no text); the field outside the record
 * (offset below 0, or beyond reclen with its size; a negative width)
 * KIVSTS_FIELD_BEYOND_RECORD; then the row outside [0, nrecs)
 * KIVSTS_ROW_BEYOND_NRECS; a null text or a negative length VXSTS_INVALID.
 * A failed setter leaves records and chain as they were. The parsing and
 * decoding setters answer a parse or decode failure as it came, leaving
 * the message as it was.
 */
#ifndef VXKIV_KIVDATABUFFER_H
#define VXKIV_KIVDATABUFFER_H

#include "vxext/vxkal.h"
#include "vxkiv/kivobject.h"
#include "vxkiv/kivvalue.h"

VX_EXTERN_C_BEGIN

/* One block of the varying-data chain: this header, then allocLen - 24
 * bytes of data (KIV_VARYING_DATA). */
typedef struct KIVVaryingBlobDesc KIVVaryingBlobDesc;
struct KIVVaryingBlobDesc {
    KIVVaryingBlobDesc* next;
    int64_t allocLen; /* bytes of the block, this header included */
    int64_t used;     /* data bytes used */
};
VX_STATIC_ASSERT(sizeof(KIVVaryingBlobDesc) == 24, "a block's header is 24 bytes");
#define KIV_VARYING_DATA(block) ((uint8_t*)((block) + 1))

/* What a varying field holds in its record. */
typedef struct KIVVaryingDesc {
    int64_t offset;
    int64_t length;
} KIVVaryingDesc;

struct KIVDataBuffer {
    KIVError hdr;                 /* kind "databuffer"; own pool, journal, device */
    int64_t reclen;
    int64_t nrecs;
    uint8_t* buffer;              /* nrecs * reclen bytes */
    VXPoolh vPool;                /* the blocks; made on first use */
    VXMemSize vBufFree;           /* free data bytes of the current block */
    int64_t vBufCnt;              /* blocks in the chain */
    KIVVaryingBlobDesc* vBufHead;
    KIVVaryingBlobDesc* vBufCurr;
    int64_t vMaxOff;              /* offset the next varying field gets */
    VXKalMessage msg;             /* the outgoing message */
    VXKalResponse response;       /* the outgoing data response */
    VXKalDisposition disposition; /* of a send with count 0 */
    KIVValueList* vl;             /* the response's items, during a send */
};

/* A buffer of nrecs records of reclen bytes, or null (negative sizes, or
 * more than memory holds: KIVSTS_NO_BUFFER). */
VX_EXPORT KIVDataBuffer* kivDataBufferCreateWithError(int64_t reclen, int64_t nrecs, const char* soptions,
                                                      KIVError* error);
VX_EXPORT KIVDataBuffer* kivDataBufferCreate(int64_t reclen, int64_t nrecs, const char* soptions);
VX_EXPORT void kivDataBufferDestroy(KIVDataBuffer* db);

/* Varying fields (16 bytes in the record). */
VX_EXPORT int64_t kivDataBufferSetString(KIVDataBuffer* db, int64_t row, int64_t offset, const char* value);
VX_EXPORT int64_t kivDataBufferSetBinary(KIVDataBuffer* db, int64_t row, int64_t offset, const void* value,
                                         int64_t length);
VX_EXPORT int64_t kivDataBufferSetBinaryFromBase64(KIVDataBuffer* db, int64_t row, int64_t offset,
                                                   const char* value);
/* Fixed text and binary fields of `width` bytes. */
VX_EXPORT int64_t kivDataBufferSetFixedString(KIVDataBuffer* db, int64_t row, int64_t offset, const char* value,
                                              int64_t width);
VX_EXPORT int64_t kivDataBufferSetFixedBinary(KIVDataBuffer* db, int64_t row, int64_t offset, const void* value,
                                              int64_t length, int64_t width);
VX_EXPORT int64_t kivDataBufferSetFixedBinaryFromBase64(KIVDataBuffer* db, int64_t row, int64_t offset,
                                                        const char* value, int64_t width);
VX_EXPORT int64_t kivDataBufferSetDouble(KIVDataBuffer* db, int64_t row, int64_t offset, double value);
VX_EXPORT int64_t kivDataBufferSetInt32(KIVDataBuffer* db, int64_t row, int64_t offset, int32_t value);
VX_EXPORT int64_t kivDataBufferSetInt64(KIVDataBuffer* db, int64_t row, int64_t offset, int64_t value);
/* The decimal number at the front of the text, in the buffer's locale
 * (blanks before it allowed); what follows the number is not looked at. */
VX_EXPORT int64_t kivDataBufferSetInt64FromString(KIVDataBuffer* db, int64_t row, int64_t offset,
                                                  const char* value);

/* Sends the first min(nrecs, count) records. A null buffer or connection:
 * KIVSTS_MISSING; not connected: KIVSTS_NOT_CONNECTED in the connection's
 * message; a negative count KIVSTS_ROW_BEYOND_NRECS; the other failures
 * in the buffer's message. */
VX_EXPORT int64_t kivDataBufferSend(KIVDataBuffer* db, KIVConnection* c, int64_t nrecs);

VX_EXTERN_C_END

#endif
