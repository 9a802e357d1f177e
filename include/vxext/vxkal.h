/* The client-protocol library "vxkal": its value record.
 *
 * Every action parameter, result and list item travels as one VXKalValue:
 * a type, an optional key (the value's name in a keyed list) and one value
 * member set chosen by the type. The sets overlay each other; the record
 * is 48 bytes on LP64.
 *
 *   type                       value words
 *   NIL                        none
 *   INT32, DATE                int64_value, low 32 bits as a signed int32
 *   BOOLEAN                    int64_value, low byte
 *   INT64, TIME, DATETIME      int64_value
 *   DOUBLE                     double_value
 *   STRING                     string_value (NUL-terminated UTF-8, or null)
 *   BLOB, TABLE                blob_data, blob_size (TABLE: an encoded table)
 *   LIST, ITEMS                list_values, n_list_values
 * The words a set does not use are reserved.
 */
#ifndef VXEXT_VXKAL_H
#define VXEXT_VXKAL_H

#include <stddef.h>

#include "vx/vxkernel.h"

VX_EXTERN_C_BEGIN

typedef enum VXKalValueType {
    VXKAL_VALUE_TYPE_NIL = 0,
    VXKAL_VALUE_TYPE_INT32 = 1,
    VXKAL_VALUE_TYPE_INT64 = 2,
    VXKAL_VALUE_TYPE_DOUBLE = 3,
    VXKAL_VALUE_TYPE_STRING = 4,
    VXKAL_VALUE_TYPE_BOOLEAN = 5,
    VXKAL_VALUE_TYPE_TABLE = 7,
    VXKAL_VALUE_TYPE_ITEMS = 9,
    VXKAL_VALUE_TYPE_LIST = 11,
    VXKAL_VALUE_TYPE_BLOB = 13,
    VXKAL_VALUE_TYPE_DATE = 14,
    VXKAL_VALUE_TYPE_TIME = 15,
    VXKAL_VALUE_TYPE_DATETIME = 16
} VXKalValueType;

typedef struct VXKalValue VXKalValue;
struct VXKalValue {
    int32_t type; /* a VXKalValueType */
    char* key;
    union {
        int64_t int64_value;
        double double_value;
        char* string_value;
        void* blob_data;
        VXKalValue** list_values;
    };
    union {
        uint64_t blob_size;
        int64_t n_list_values;
        void* res1;
    };
    void* res2;
    void* res3; /* a list's second reserved word */
};

VX_STATIC_ASSERT(sizeof(VXKalValue) == 48, "VXKalValue is 48 bytes");
VX_STATIC_ASSERT(offsetof(VXKalValue, int64_value) == 16, "value word at 16");
VX_STATIC_ASSERT(offsetof(VXKalValue, blob_size) == 24, "size word at 24");

/* ------------------------------------------------- extension and instance
 *
 * The kernel loads "vxkal" by name; its entry answers a VXKalF, the
 * extension header followed by createInstance. An instance (VXKal) is one
 * client of one server connection: the generic header, the word flags1,
 * then the operations below in this slot order, each taking the instance
 * first. Instance and extension are released through their generic
 * destroy; destroying an instance closes its connection first.
 *
 * Messages. The server and the client exchange messages of a type, a tag
 * and a flag word (VXKAL_MSG_*, VXKAL_TAG_*) carrying an encoded body:
 * a response, a request, or bytes of the sender's choosing. Responses come
 * as type 0 or 3, requests (the action the client invokes, the data a
 * server asks for) as type 2; control messages (SendControl) carry the tag
 * VXKAL_TAG_CONTROL.
 *
 * Ownership. Everything an operation hands out (message bodies, decoded
 * records with every text, value and array they point to, encoded bodies)
 * is allocated from the pool the caller passes and lives until that pool
 * is reset or destroyed; a single block may be released early through the
 * kernel's vxmGenericRlse. SessionUUID and getResolvedUser answer texts
 * the instance owns, valid until its next connectToServer or its destroy.
 * Records the caller passes in (requests, responses, connect parameters)
 * are read during the call only.
 *
 * Texts in records are NUL-terminated UTF-8. A decoded blob (BLOB, TABLE)
 * is followed by a zero byte not counted in blob_size; a null blob may
 * carry a size. A TABLE value's bytes are a table blob (vxktb_blob.h)
 * whose own total length equals blob_size: the decoder refuses any other.
 * Values nest at most VXKAL_MAX_DEPTH deep (a parameter or result is at
 * depth 1, the items of a list one deeper); deeper records are refused.
 *
 * Threads. One thread uses an instance at a time (the client's thread).
 * The instance reads the connection on a thread of its own, which queues
 * each arriving message and posts the registered event; the blocking
 * operations (receive, getResponse, getRequest2) take the next queued
 * message and decode it on the caller's thread, into the caller's pool.
 * The event is level-triggered: while registered, it is posted whenever
 * a message is queued or the connection has been lost (at registration
 * too, when that is already so), and the instance clears it when a
 * blocking operation takes the last queued message of a live connection.
 * flags1 is written on the caller's thread only, inside the instance's
 * operations: bit VXKAL_FLAGS1_UNWATCHED is set when messages are queued
 * while no event is registered; the caller clears it.
 *
 * Connection. connectToServer tries the hosts in order and keeps the
 * first that accepts a TCP connection on the port; that server's answer
 * to the login decides. getVXSocket answers non-null while the connection
 * is up; once the server closed it, or a send found it gone, it answers
 * null (messages already queued can still be taken) and the registered
 * event is posted. closeConnection ends the connection, forgets the
 * registered event (without posting it), drops what is queued and answers
 * 0 also when nothing was connected.
 *
 * Statuses. 0 success. VXSTS_LOCALE_REFUSED (0x803fe819): the server
 * refused the locale. Any other status of the server's login answer is
 * returned as it is (VXKAL_STS_LOGIN_REFUSED, VXKAL_STS_SESSION_UNKNOWN
 * from the test server). VXKAL_STS_UNREACHABLE: no host accepted a
 * connection. VXKAL_STS_NOT_CONNECTED: no connection was made or the
 * caller closed it, or a blocking operation found nothing queued and the
 * connection gone. VXKAL_STS_PEER_GONE (0x90bfc0c9): a send after the
 * server went. VXKAL_STS_PROTOCOL: the server broke the protocol (a
 * connection that did is dropped). VXKAL_STS_MALFORMED: a body could not
 * be decoded (the message is consumed) or a record could not be encoded.
 * VXKAL_STS_CONNECTED: connectToServer on a live connection. VXSTS_INVALID
 * a missing argument, VXSTS_NOMEM a pool that could not supply memory (a
 * blocking operation then leaves the message queued), VXSTS_UNSUPPORTED a
 * slot this library does not offer. No send raises SIGPIPE.
 */

#define VXKAL_STS_NOT_CONNECTED VXS(0x90bfc0c1u)
#define VXKAL_STS_UNREACHABLE VXS(0x90bfc0c2u)
#define VXKAL_STS_LOGIN_REFUSED VXS(0x90bfc0c3u)
#define VXKAL_STS_SESSION_UNKNOWN VXS(0x90bfc0c4u)
#define VXKAL_STS_PROTOCOL VXS(0x90bfc0c5u)
#define VXKAL_STS_MALFORMED VXS(0x90bfc0c6u)
#define VXKAL_STS_CONNECTED VXS(0x90bfc0c7u)
#define VXKAL_STS_PEER_GONE VXS(0x90bfc0c9u)

/* Message types and tags. */
#define VXKAL_MSG_RESPONSE0 0
#define VXKAL_MSG_IDENT 1
#define VXKAL_MSG_REQUEST 2
#define VXKAL_MSG_RESPONSE 3
#define VXKAL_MSG_USER 100 /* and above */

#define VXKAL_TAG_CLIENT0 0
#define VXKAL_TAG_IDENT 1
#define VXKAL_TAG_CLIENT 2
#define VXKAL_TAG_CONTROL 3
#define VXKAL_TAG_DATA 4
#define VXKAL_TAG_START_SSL 5
#define VXKAL_TAG_RESET_SSL 6
#define VXKAL_TAG_SSL_NOT_REQUIRED 7
#define VXKAL_TAG_SSL_CONFIG_ERROR 8
#define VXKAL_TAG_USER 100 /* and above */

/* SendControl codes */
#define VXKAL_CONTROL_STOP_ACTION 2

/* flags1: messages arrived while no event was registered */
#define VXKAL_FLAGS1_UNWATCHED 0x4000u

/* Disposition severities */
#define VXKAL_SEVERITY_NORMAL 0
#define VXKAL_SEVERITY_WARNING 1
#define VXKAL_SEVERITY_ERROR 2

#define VXKAL_MAX_DEPTH 64                  /* depth of values */
#define VXKAL_MAX_BODY ((VXMemSize)1 << 30) /* bytes of one message body */

typedef struct VXKalF VXKalF;
typedef VXKalF* VXKalFh;
typedef struct VXKal VXKal;
typedef VXKal* VXKalh;

/* Instance creation parameters: none are defined; pass all null. */
typedef struct VXKalCreateParms {
    void* reserved[4];
} VXKalCreateParms;

typedef struct VXKalConnectParms {
    char** hosts;          /* host names or addresses, tried in order */
    int32_t numHosts;
    const char* userid;    /* or null */
    const char* password;  /* or null (authinfos sent instead) */
    int32_t port;
    const char* uuid;      /* session to attach to, or null for a new one */
    const char* locale;    /* at most 15 bytes used, or null */
    int32_t number_of_nodes;
    char** authinfos;      /* authentication entries, or null */
    int32_t numAuthinfos;
    void* reserved[8];     /* 0 */
} VXKalConnectParms;

typedef struct VXKalMessage {
    void* blob; /* the body; null when it is empty */
    VXMemSize blobL;
    int32_t type;
    int32_t tag;
    int32_t flags;
} VXKalMessage;

typedef struct VXKalRequest {
    const char* action_name;
    int64_t n_parameters;
    VXKalValue** parameters;
    int32_t log_level;
    const char* session_id;
    int64_t sequence_number;
    int64_t timestamp;
    void* res[2];
} VXKalRequest;

typedef struct VXKalDisposition {
    int32_t severity; /* VXKAL_SEVERITY_* */
    int32_t reason;
    char* formatted_status;
    char* debug_info;
    uint32_t status_code;
} VXKalDisposition;

typedef struct VXKalLogMessage {
    int32_t level; /* 0 all .. 6 fatal */
    char* text;
} VXKalLogMessage;

typedef struct VXKalPerformance {
    double elapsed_time;
    double cpu_user_time;
    double cpu_system_time;
    double data_movement_time;
    int64_t system_total_memory;
    int64_t system_nodes;
    int64_t system_cores;
    int64_t memory;
    int64_t memory_os;
    int64_t memory_system;
    int64_t memory_quota;
    int64_t data_movement_bytes;
    int64_t rows_read;
    int64_t rows_written;
} VXKalPerformance;

typedef struct VXKalResponse {
    VXKalDisposition* disposition; /* null: not the last response of the action */
    size_t n_results;
    VXKalValue** results;
    size_t n_log_messages;
    VXKalLogMessage** log_messages;
    VXKalPerformance* performance; /* or null */
    int64_t updateflags;
} VXKalResponse;

/* getRequest2's callback: called with every message that is not a request
 * while getRequest2 waits for one (`msg` and its body in `pool`); a
 * non-zero answer ends the wait and is returned. */
typedef VXStatus (*VXKalRequestCallback)(VXKalh k, VXPoolh pool, VXKalMessage* msg, void* ctx);

struct VXKal {
    VX_GENERIC_S hdr; /* hdr.name: the name given to createInstance */
    uint32_t flags1;  /* VXKAL_FLAGS1_* */
    VXStatus (*connectToServer)(VXKalh k, VXKalConnectParms* parms);
    void* (*getVXSocket)(VXKalh k);
    const char* (*SessionUUID)(VXKalh k);
    const char* (*getResolvedUser)(VXKalh k);
    VXStatus (*registerEvent)(VXKalh k, VXEventh ev);
    VXStatus (*unregisterEvent)(VXKalh k);
    /* Sends an action request (type 2, tag 2). The client passes 2, 0. */
    VXStatus (*sendRequest)(VXKalh k, VXKalRequest* req, int32_t a, int32_t b);
    /* Waits for the next response (type 0 or 3), dropping other messages;
     * an empty body answers 0 with *resp null. The client passes 2, 0. */
    VXStatus (*getResponse)(VXKalh k, VXPoolh pool, VXKalResponse** resp, int32_t a, int32_t b);
    /* Waits for the next message of any kind. */
    VXStatus (*receive)(VXKalh k, VXPoolh pool, VXKalMessage* msg);
    VXStatus (*blobToResponse)(VXKalh k, VXPoolh pool, const void* blob, VXMemSize blobL,
                               VXKalResponse** resp);
    VXStatus (*blobToRequest)(VXKalh k, VXPoolh pool, const void* blob, VXMemSize blobL,
                              VXKalRequest** req);
    VXStatus (*responseToBlob)(VXKalh k, VXPoolh pool, VXKalResponse* resp, void** blob,
                               VXMemSize* blobL);
    /* Sends msg's type, tag, flags and body as they are. */
    VXStatus (*send)(VXKalh k, VXKalMessage* msg);
    /* Waits for the next request (type 2); every other message goes to cb
     * (when not null). The client passes 4, 0. */
    VXStatus (*getRequest2)(VXKalh k, VXPoolh pool, VXKalRequest** req, int32_t a, int32_t b,
                            VXKalRequestCallback cb, void* ctx);
    /* Sends a reply to the server's request (type 3, tag 4). The client
     * passes 4, 0. */
    VXStatus (*sendResponse)(VXKalh k, VXKalResponse* resp, int32_t a, int32_t b);
    /* Sends the control message `code` (VXKAL_CONTROL_*) with six
     * arguments; the client passes zeros. */
    VXStatus (*SendControl)(VXKalh k, int32_t code, int64_t a1, int64_t a2, int64_t a3, int64_t a4,
                            int64_t a5, int64_t a6, VXJnlh jnl);
    VXStatus (*closeConnection)(VXKalh k);
};

struct VXKalF {
    VX_EXT_S ext;
    /* A new instance named `name`, not connected, or null. */
    VXKalh (*createInstance)(VXKalFh x, VXKalCreateParms* parms, VXJnlh jnl, const char* name);
};

VX_EXTERN_C_END

#endif
