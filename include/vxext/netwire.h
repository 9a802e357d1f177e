/* The HTTP client extension "netwire": one HTTP/1.1 exchange per
 * connection object, over plain TCP or verified TLS. The kernel loads it by
 * name; the entry returns a NETWIRE_EXTENSION_S, the kernel's extension
 * header followed by the members below, in this slot order.
 *
 * Conventions decided here, once, for every caller:
 *  - Connections. createConnection answers a connection (HTConnection) for
 *    an endpoint. Its operations run in this order: open, sendRequest, any
 *    number of sendData, readResponse, readData (optional), close. Sending
 *    is collected: readResponse performs the whole exchange (connect, TLS,
 *    request, answer) and answers its transport status. `close` ends the
 *    exchange and releases the connection; its generic destroy does the
 *    same. A connection carries one exchange and is used by one thread at
 *    a time.
 *  - Requests. The method is a word of upper-case letters; the target is
 *    the raw request target, beginning with "/" and made of visible ASCII
 *    (the caller percent-encodes), sent exactly as given. Headers come only
 *    from the caller's dictionary (vxext/vxdictionary.h; UTF-8 or kernel
 *    text values): netwire adds "Host" and nothing else, never "Expect",
 *    never a second "Content-Length", no "Accept" or "Content-Type" of its
 *    own. A "Content-Length" of the dictionary must match the bytes sent;
 *    without one the length of the data sent is added when there is data.
 *    A name that is not an HTTP token, or a value with CR, LF or NUL, is
 *    refused (VXSTS_INVALID) before anything is sent.
 *  - Endpoints. `host` is a name or an IP address (an IPv6 address without
 *    brackets); anything else that could change the address is refused.
 *    TLS is used when `sslRequired` or `sslAllowed` is set, plain HTTP when
 *    neither is: there is no fallback from one to the other.
 *  - TLS always verifies the server's chain and its host name or IP
 *    address: against the CA file of the option set's "SSLCALISTLOC" when
 *    one is given (that file alone), else against the system's store.
 *    Nothing turns verification off.
 *  - Redirects are not followed; proxy settings of the environment are not
 *    used. Every exchange is bounded: connection set-up and the whole
 *    exchange have time-outs (the stand-in's test controls set them).
 *  - Answers. Interim (1xx) answers are passed over: status, reason and
 *    headers are the final answer's. An exchange whose last answer is
 *    interim had no answer (the connection closed after interim answers,
 *    or a 101 that no upgrade asked for handed it to another protocol,
 *    whose bytes are not read on, even those that look like an answer):
 *    it fails with NETWIRE_STS_TRANSFER, `status` 0, no headers, nothing
 *    for readData. readResponse fills HTTPStatus: `status` the HTTP
 *    status (0 when none came), `statusText` the reason phrase (null when
 *    empty; valid until close) and `message`, the client's status word: 0
 *    for a 2xx answer, NETWIRE_STS_HTTP_STATUS for 300 and up, the
 *    transport status when the exchange failed.
 *    The answer's headers come as a new dictionary in the connection's
 *    pool (names as sent, the last of equal names wins), released by the
 *    caller. readData hands out the whole body, de-chunked, in a new block
 *    of the caller's pool followed by a zero byte (null and 0 for an empty
 *    body).
 *  - TLS option sets (SSLOptions) are made by the TLS layer netwire holds
 *    (`ssl`), live in the pool given and are released through their
 *    generic destroy, after the connections that use them.
 *
 * Statuses: 0; VXSTS_INVALID an argument outside this contract or an
 * operation out of order; VXSTS_UNSUPPORTED an option this stand-in does
 * not offer; VXSTS_NOMEM out of memory; and the transport statuses below,
 * each with its catalogue text.
 */
#ifndef VXEXT_NETWIRE_H
#define VXEXT_NETWIRE_H

#include "vx/vxkernel.h"
#include "vxext/vxdictionary.h"

VX_EXTERN_C_BEGIN

typedef struct NETWIRE_EXTENSION_S NETWIRE_EXTENSION_S;
typedef NETWIRE_EXTENSION_S* NetwireExth;
typedef struct NWSSL_S NWSSL_S;
typedef NWSSL_S* NWSSLh;
typedef struct SSLOptions SSLOptions;
typedef struct HTConnection HTConnection;

/* Transport statuses (HTTPStatus.message and readResponse's answer) */
#define NETWIRE_STS_CONNECT VXS(0x80bfcb01u)      /* refused, unreachable or unknown host */
#define NETWIRE_STS_TIMEOUT VXS(0x80bfcb02u)      /* a time-out bound passed */
#define NETWIRE_STS_TLS_UNTRUSTED VXS(0x80bfcb03u) /* chain to no trusted authority */
#define NETWIRE_STS_TLS_NAME VXS(0x80bfcb04u)     /* certificate for another host */
#define NETWIRE_STS_TLS_DATES VXS(0x80bfcb05u)    /* certificate expired or not yet valid */
#define NETWIRE_STS_TLS_OTHER VXS(0x80bfcb06u)    /* certificate refused for another reason */
#define NETWIRE_STS_TLS_HANDSHAKE VXS(0x80bfcb07u) /* no TLS session (the peer speaks no TLS) */
#define NETWIRE_STS_TRANSFER VXS(0x80bfcb08u)     /* any other transport failure */
#define NETWIRE_STS_HTTP_STATUS VXS(0x80bfcb09u)  /* the answer's HTTP status is not 2xx */

/* The option of an SSLOptions that names the CA file (UTF-8 path). */
#define NETWIRE_SSL_CA_FILE "SSLCALISTLOC"

typedef struct HTEndpoint {
    UTF8ConstStr host;      /* zero-terminated */
    uint16_t port;
    VXBoolean sslRequired;
    VXBoolean sslAllowed;
} HTEndpoint;

typedef struct HTTPStatus {
    int message;            /* the client's status word (head comment) */
    int status;             /* the HTTP status, 0 when none came */
    const char* statusText; /* the reason phrase, or null */
} HTTPStatus;

struct SSLOptions {
    VX_GENERIC_S hdr; /* destroy releases the set */
    /* Sets option `name` to a copy of the zero-terminated `value`. */
    VXStatus (*setOptionU8)(SSLOptions* opts, const char* name, UTF8ConstStr value);
};

/* The TLS layer that netwire holds; it lives as long as netwire. */
struct NWSSL_S {
    /* A new, empty option set in `pool`, or null (*status, when given,
     * says why). */
    SSLOptions* (*createSSLOptions)(NWSSLh ssl, VXPoolh pool, VXStatus* status);
};

struct HTConnection {
    VX_GENERIC_S hdr; /* destroy is close */
    VXStatus (*open)(HTConnection* c);
    /* `reserved` must be null and `flags` 0. */
    VXStatus (*sendRequest)(HTConnection* c, const char* method, UTF8ConstStr target,
                            const void* reserved, VXDictionary* headers, VXFlags flags);
    VXStatus (*sendData)(HTConnection* c, const void* bytes, VXMemSize len);
    /* Performs the exchange; *headers (when not null) receives the answer's
     * headers, *status (required) its status. */
    VXStatus (*readResponse)(HTConnection* c, VXDictionary** headers, HTTPStatus* status);
    VXStatus (*readData)(HTConnection* c, VXPoolh pool, VXMemPtr* data, VXMemSize* len);
    VXStatus (*close)(HTConnection* c);
};

struct NETWIRE_EXTENSION_S {
    VX_EXT_S ext;
    NWSSLh ssl;
    /* *out receives a new connection to `endpoint`; `ssl` (may be null)
     * applies to TLS endpoints (its CA file is read when the connection is
     * made). The answer's header dictionary comes from `pool`; `jnl` (may
     * be null) is not written to by this stand-in. */
    VXStatus (*createConnection)(NetwireExth x, const HTEndpoint* endpoint, SSLOptions* ssl,
                                 VXPoolh pool, VXJnlh jnl, HTConnection** out);
};

VX_EXTERN_C_END

#endif
