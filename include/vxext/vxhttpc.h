/* The HTTP client extension "vxhttpc". The kernel loads it by name; the
 * entry returns a VXHttpc, the kernel's extension header followed by
 * `vxhttpcNewClient`.
 *
 * A client (Httpc) makes one HTTP/1.1 exchange: the caller sets options,
 * runs `execute` (synchronous: every callback runs on the caller's thread
 * before it returns), reads information and releases the client through
 * its generic destroy. Options may be set again before each execute.
 *
 * Options (setOpt takes one further argument of the type given; setOptV
 * the same in a va_list):
 *   HTTPOPT_URL 100               const VXChar*, zero-terminated: "http://" or
 *                                 "https://" only (copied)
 *   HTTPOPT_REQUEST 202           HttpRequestMethod (an int)
 *   HTTPOPT_HEADER_LIST_SET 209   const HttpHeaderList*: request header lines
 *                                 "Name: value" (copied); a line holding CR or
 *                                 LF is refused
 *   HTTPOPT_ON_HEADER 400 / _USER_DATA 401   HttpcHeaderFn / void*
 *   HTTPOPT_ON_DATA 402 / _USER_DATA 403     HttpcDataFn / void*
 *   HTTPOPT_READ_FUNCTION 404 / HTTPOPT_READ_DATA 405   HttpcReadFn / void*
 *   HTTPOPT_DATA_SIZE_64 601      int64_t: bytes of the request body (-1:
 *                                 not known, sent chunked)
 *   HTTPOPT_CONNECT_TIMEOUT_MS 900   int64_t: connection set-up bound (0: none)
 *   HTTPOPT_TIMEOUT_MS 901           int64_t: bound of the whole exchange (0: none)
 *   HTTPOPT_CA_FILE 902              const char*: a PEM file of certificate
 *                                    authorities trusted besides the system's
 *                                    (null: none)
 * Information (getInfo takes one pointer): HTTPINFO_STATUS_CODE 200, int*:
 * the status of the final answer (0 before one came, and after an exchange
 * that ended without one).
 *
 * Behaviour:
 *  - The header callback receives each header line of the answer without
 *    its CR LF, as kernel text (UTF-8 decoded; other bytes as Latin-1),
 *    never the status line or the empty line that ends the headers, nor a
 *    line of an interim (1xx) answer: only the final answer's. The
 *    data callback receives the body in the pieces that arrive. A callback
 *    that answers anything but 0 ends the exchange, and execute answers
 *    that status.
 *  - An exchange whose last answer is interim (1xx) had no answer: the
 *    connection closed after interim answers, or a 101 that no upgrade
 *    asked for (none ever is) handed it to another protocol, whose bytes
 *    are not read on, even those that look like an answer. execute
 *    answers VXHTTPC_TRANSFER_FAILED (unless a callback's own status ended
 *    it first), the status code is 0, and neither a header line nor a
 *    body byte of it reaches the callbacks.
 *  - The read callback fills the body: it receives a buffer and, in *len,
 *    the room offered (when the size is known, at least the bytes still to
 *    send); it stores the bytes written in *len and answers 0 (more
 *    follows) or VXHTTPC_READ_END (0x80bfca00, the end). Anything else ends
 *    the exchange with that status; so does a length above the room.
 *  - A request without read callback has no body: PUT and POST send
 *    "Content-Length: 0"; standard input is never read. "Expect:
 *    100-continue" is never sent. Redirects are not followed. Proxy
 *    settings of the environment are not used.
 *  - TLS always verifies the server's chain and host name, against the
 *    system's authorities and the CA file of HTTPOPT_CA_FILE (or of the
 *    stand-in's test control); nothing turns verification off.
 *  - A URL is never written to a journal or log: it may carry a token.
 *
 * Statuses: 0; the callbacks' own; 0x803fc003 an argument outside this
 * contract (an unknown option, a malformed or unsupported URL, a header
 * line with CR or LF); 0x803fc002 out of memory; and the transport
 * statuses below, each with its catalogue text.
 */
#ifndef VXEXT_VXHTTPC_H
#define VXEXT_VXHTTPC_H

#include <stdarg.h>

#include "vx/vxkernel.h"

VX_EXTERN_C_BEGIN

typedef struct VXHttpc VXHttpc;
typedef struct Httpc Httpc;

typedef enum HttpcOption {
    HTTPOPT_URL = 100,
    HTTPOPT_REQUEST = 202,
    HTTPOPT_HEADER_LIST_SET = 209,
    HTTPOPT_ON_HEADER = 400,
    HTTPOPT_ON_HEADER_USER_DATA = 401,
    HTTPOPT_ON_DATA = 402,
    HTTPOPT_ON_DATA_USER_DATA = 403,
    HTTPOPT_READ_FUNCTION = 404,
    HTTPOPT_READ_DATA = 405,
    HTTPOPT_DATA_SIZE_64 = 601,
    HTTPOPT_CONNECT_TIMEOUT_MS = 900,
    HTTPOPT_TIMEOUT_MS = 901,
    HTTPOPT_CA_FILE = 902
} HttpcOption;

typedef enum HttpcInfo {
    HTTPINFO_STATUS_CODE = 200
} HttpcInfo;

typedef enum HttpRequestMethod {
    METHOD_GET = 1,
    METHOD_POST = 2,
    METHOD_PUT = 4,
    METHOD_DELETE = 5
} HttpRequestMethod;

/* Request header lines, "Name: value", UTF-8, zero-terminated. */
typedef struct HttpHeaderList {
    size_t count;
    const char* const* lines;
} HttpHeaderList;

typedef int (*HttpcHeaderFn)(void* context, VXChar* header, VXStrSize headerL);
typedef int (*HttpcDataFn)(void* context, VXMemPtr data, VXMemSize dataL);
typedef int (*HttpcReadFn)(void* context, VXMemPtr buffer, VXMemSize* len);

/* Answer of a read callback that has handed over the whole body. */
#define VXHTTPC_READ_END ((int)0x80bfca00u)

/* Transport statuses */
#define VXHTTPC_CONNECT_FAILED ((VXStatus)0x80bfca01u) /* refused, unreachable, unknown host */
#define VXHTTPC_TIMEOUT ((VXStatus)0x80bfca02u)        /* a time-out bound passed */
#define VXHTTPC_TLS_UNTRUSTED ((VXStatus)0x80bfca03u)  /* chain to no trusted authority */
#define VXHTTPC_TLS_NAME ((VXStatus)0x80bfca04u)       /* certificate for another host */
#define VXHTTPC_TLS_DATES ((VXStatus)0x80bfca05u)      /* certificate expired or not yet valid */
#define VXHTTPC_TLS_OTHER ((VXStatus)0x80bfca06u)      /* certificate refused for another reason */
#define VXHTTPC_TRANSFER_FAILED ((VXStatus)0x80bfca07u) /* any other transport failure */

struct Httpc {
    VX_GENERIC_S hdr; /* destroy releases the client */
    VXStatus (*setOpt)(Httpc* c, HttpcOption option, ...);
    VXStatus (*setOptV)(Httpc* c, HttpcOption option, va_list args);
    VXStatus (*getInfo)(Httpc* c, HttpcInfo info, ...);
    VXStatus (*execute)(Httpc* c);
};

struct VXHttpc {
    VX_EXT_S ext;
    /* A new client, or null; `reserved` must be null. */
    Httpc* (*vxhttpcNewClient)(VXHttpc* x, void* reserved);
};

VX_EXTERN_C_END

#endif
