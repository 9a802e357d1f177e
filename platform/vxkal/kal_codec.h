/* The stand-in client-protocol library's codec: message bodies to and from
 * the records of vxext/vxkal.h, and the frame header. Pure functions; the
 * decoders allocate from the caller's pool and, on failure, give back
 * everything they took from it.
 *
 * Wire format (little-endian):
 *   frame    := "VXK1", u32 type, u32 tag, u32 flags, u64 bodyLen, body
 *   str      := u32 length + bytes; 0xFFFFFFFF is a null text
 *   value    := u32 type, str key, then by type:
 *               INT32 INT64 BOOLEAN DATE TIME DATETIME: i64 word
 *               DOUBLE: u64 bits;  STRING: str
 *               BLOB TABLE: u8 isNull, u64 size, size bytes unless null
 *               LIST ITEMS: u64 n, n values
 *               NIL and every other number: nothing
 *   request  := str action_name, u64 n, n values, i32 log_level,
 *               str session_id, i64 sequence_number, i64 timestamp
 *   response := u32 parts (1 disposition, 2 performance), i64 updateflags,
 *               u64 nlogs, nlogs * {i32 level, str text},
 *               u64 nresults, nresults values,
 *               [i32 severity, i32 reason, str formatted_status,
 *                str debug_info, u32 status_code],
 *               [4 * f64, 10 * i64 in VXKalPerformance order]
 *   hello    := str userid, str password, u32 n + n str authinfos,
 *               str uuid, str locale, i64 number_of_nodes,
 *               u32 n + n str hosts, u32 index of the host connected to
 *   welcome  := u32 status, str session_uuid, str resolved_user
 *   control  := i32 code, 6 * i64
 * A body holds exactly its record: trailing bytes are refused.
 */
#ifndef VXKAL_KAL_CODEC_H
#define VXKAL_KAL_CODEC_H

#include <stddef.h>
#include <stdint.h>

#include "vxext/vxkal.h"

VX_EXTERN_C_BEGIN

#define KAL_FRAME_MAGIC "VXK1"
#define KAL_FRAME_HEADER 24
#define KAL_NULL_STR 0xFFFFFFFFu
#define KAL_PART_DISPOSITION 0x1u
#define KAL_PART_PERFORMANCE 0x2u

typedef struct KalFrameHeader {
    uint32_t type, tag, flags;
    uint64_t bodyLen;
} KalFrameHeader;

void kal_frame_header_put(uint8_t out[KAL_FRAME_HEADER], uint32_t type, uint32_t tag, uint32_t flags,
                          uint64_t bodyLen);
/* 0, or VXKAL_STS_PROTOCOL for a header without the magic or with a body
 * above VXKAL_MAX_BODY. */
VXStatus kal_frame_header_get(const uint8_t in[KAL_FRAME_HEADER], KalFrameHeader* h);

/* The login records. */
typedef struct KalHello {
    const char* userid;
    const char* password;
    const char* const* authinfos;
    uint32_t numAuthinfos;
    const char* uuid;
    const char* locale; /* at most 15 bytes are sent */
    int64_t numberOfNodes;
    const char* const* hosts;
    uint32_t numHosts;
    uint32_t hostIndex;
} KalHello;

typedef struct KalWelcome {
    uint32_t status;
    char* session;  /* from the pool given to the decoder */
    char* user;
} KalWelcome;

/* Encoders: the body of a record, on the heap (free()) after `reserve`
 * leading bytes the caller fills (a frame header, say); *len counts the
 * whole. VXKAL_STS_MALFORMED for a record that cannot be encoded,
 * VXSTS_NOMEM. */
VXStatus kal_encode_request_heap(const VXKalRequest* req, size_t reserve, uint8_t** out, size_t* len);
VXStatus kal_encode_response_heap(const VXKalResponse* resp, size_t reserve, uint8_t** out, size_t* len);
VXStatus kal_encode_hello_heap(const KalHello* hello, size_t reserve, uint8_t** out, size_t* len);
VXStatus kal_encode_control_heap(int32_t code, const int64_t args[6], size_t reserve, uint8_t** out,
                                 size_t* len);
/* The body of a response in one block of `pool`. */
VXStatus kal_encode_response_pool(const VXKalResponse* resp, VXPoolh pool, void** out, VXMemSize* len);

/* Decoders into `pool`: VXKAL_STS_MALFORMED, VXSTS_NOMEM. */
VXStatus kal_decode_response(VXPoolh pool, const void* body, size_t len, VXKalResponse** out);
VXStatus kal_decode_request(VXPoolh pool, const void* body, size_t len, VXKalRequest** out);
VXStatus kal_decode_welcome(VXPoolh pool, const void* body, size_t len, KalWelcome* out);

/* A received message as the caller's record: its body copied into `pool`
 * (no block for an empty body). VXSTS_NOMEM leaves *m without a body. */
VXStatus kal_message_from_body(VXPoolh pool, uint32_t type, uint32_t tag, uint32_t flags, const void* body,
                               size_t len, VXKalMessage* m);

VX_EXTERN_C_END

#endif
