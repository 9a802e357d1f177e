/* The socket extension "vxitcp": TCP sockets, TLS on them, select and name
 * resolution, loaded by name through the kernel's loadExtension.
 *
 * Conventions decided here, once, for every caller:
 *  - Tables. The extension object (VXITCP_S) begins with the extension
 *    header; sockets (VX_SOCKET_S), select objects (VX_SELECT_S) and
 *    background look-ups (VX_REGISTERED_S) begin with the generic header and
 *    are released through it. Their operations take their object first and
 *    keep the slot orders below.
 *  - Statuses. 0 success. VXSTS_SYSCALL (0x803fd003) a failed system call:
 *    its errno comes back in the operation's TCPErrno argument (11 EAGAIN
 *    for a non-blocking socket that would block, 4 EINTR). VXSTS_TLS_WANT_WRITE
 *    (0x803fd065) and VXSTS_TLS_WANT_READ (0x803fd06b): a TLS send took part
 *    of its bytes (counted in its length argument) and must be continued
 *    (continueSSL) before more is sent. VXSTS_TIMEOUT (0x803fd015) and
 *    VXSTS_INTERRUPTED (0x803fd00a, woken by pop): a select with nothing
 *    ready. VXSTS_INVALID a missing or bad argument, VXSTS_NOMEM a resource
 *    not made, VXSTS_UNSUPPORTED an operation this extension does not offer.
 *  - Lengths. Byte buffers of recv and send take a VXMemSize length in/out:
 *    the bytes offered on entry, the bytes moved on return. A receive of 0
 *    bytes with status 0 means the peer closed its end. Text lengths are
 *    VXChar counts; text-out operations take the capacity in characters on
 *    entry and answer the length (no terminator counted).
 *  - Ownership. A socket's generic destroy closes it (when clos was not
 *    called) and releases it. Destroying a look-up registration cancels it:
 *    once the destroy returns, the look-up touches neither the caller's
 *    buffer nor the event. Texts from tcpErrorText are the caller's, in the
 *    pool given.
 *  - Threads. Sockets may be used by one thread at a time; select objects
 *    by one waiting thread while others pop, reg and ureg.
 *  - Signals. No send raises SIGPIPE; every socket the extension makes is
 *    close-on-exec except the `b` end of tcpSocketPair, which a child
 *    process inherits.
 */
#ifndef VXEXT_VXITCP_H
#define VXEXT_VXITCP_H

#include "vx/vxkernel.h"

VX_EXTERN_C_BEGIN

typedef uint16_t TCPPort;
typedef int32_t TCPErrno;

/* Activity bits of select. */
typedef uint32_t TCPActivity;
#define TCP_ACT_ERROR 0x80000000u
#define TCP_ACT_READ 0x40000000u
#define TCP_ACT_WRITE 0x20000000u

/* Address families as the system numbers them. */
#define TCP_AF_INET 2
#define TCP_AF_INET6 10

/* An IP address: IPv4 in the first 4 bytes of `addr`, network order. */
typedef struct TCPIPAddr {
    int32_t family; /* TCP_AF_INET or TCP_AF_INET6 */
    uint32_t scope; /* IPv6 scope id, else 0 */
    uint8_t addr[16];
} TCPIPAddr;

typedef enum TCPSocketOption {
    SOCK_LingerOff = 1, /* value ignored: a close waits for nothing */
    SOCK_LingerOn = 2,  /* value: seconds; 0 makes a close reset the connection */
    SOCK_NonBlock = 3,  /* value: 1 non-blocking, 0 blocking */
    SOCK_NoDelay = 4,   /* value: 1 small writes go out at once, 0 they may wait to be joined;
                         * refused (0x803fd003) on a socket that is not TCP */
    SOCK_ConnectWait = 5 /* value: milliseconds a later conn of the blocking socket waits at
                          * most (0: as long as the system tries); past them conn answers
                          * 0x803fd003 with ETIMEDOUT (110) and the socket is good only for
                          * its destroy. The socket stays blocking either way. */
} TCPSocketOption;

/* Socket creation block: af (TCP_AF_*), type 1 stream, prot 6 TCP, flags
 * (1: the caller's usual value; no other bit is defined). */
typedef struct TCPSocketCreateParms_S {
    int32_t af;
    int32_t type;
    int32_t prot;
    VXFlags flags;
} TCPSocketCreateParms_S;

/* Select creation block: flags (8: the caller's usual value). */
typedef struct TCPSelectCreateParms_S {
    VXFlags flags;
    uint32_t reserved;
} TCPSelectCreateParms_S;

/* TLS set-up of a socket (setupSSL). Parameter names and values are
 * zero-terminated VXChar texts ("SSLCALISTLOC", "SSLCERTLOC",
 * "SSLPVTKEYLOC"). */
enum { vxitcp_ssl = 1 };
typedef enum tcp_ssl_role { tcp_ssl_source = 1 /* client */, tcp_ssl_target = 2 /* server */ } tcp_ssl_role;
typedef struct tcp_establish_ssl_parms_t {
    int32_t alg; /* vxitcp_ssl */
    int32_t parmCt;
    VXChar** parmNames;
    VXChar** parmValues;
    int32_t role; /* tcp_ssl_role */
    const VXChar* targetName;
    VXStrSize targetNameL;
    VXBoolean ssl_parms_from_repository;
    void* reserved[4];
} tcp_establish_ssl_parms_t;

typedef struct VX_SOCKET_S VX_SOCKET_S;
typedef VX_SOCKET_S* VXSocketh;
typedef struct VX_SELECT_S VX_SELECT_S;
typedef VX_SELECT_S* VXSelecth;
typedef struct VX_REGISTERED_S VX_REGISTERED_S;
typedef VX_REGISTERED_S* VXRegisteredh;
typedef struct VXITCP_S VXITCP_S;
typedef VXITCP_S* VXITCPh;

/* recv/send flag that callers pass (4); this extension gives it no meaning. */
#define TCP_IO_FLAGS 4u

struct VX_SOCKET_S {
    VX_GENERIC_S hdr;
    /* A connection of a listening socket (flags 1), or null with *err. */
    VXSocketh (*acpt)(VXSocketh s, VXFlags flags, TCPErrno* err, void* reserved);
    VXStatus (*bind)(VXSocketh s, VXFlags flags, void* r1, const TCPIPAddr* addr, void* r2, void* r3,
                     TCPPort port, void* r4, TCPErrno* err);
    /* Closes the descriptor; the record stays until its destroy. */
    VXStatus (*clos)(VXSocketh s);
    /* Connects; a blocking socket waits for the outcome (at most its
     * SOCK_ConnectWait), a non-blocking one answers errno 115 (EINPROGRESS). */
    VXStatus (*conn)(VXSocketh s, VXFlags flags, void* r1, const TCPIPAddr* addr, void* r2, void* r3,
                     TCPPort port, TCPErrno* err);
    /* Bytes ready to be received without waiting (0 also at end of data). */
    VXStatus (*drdy)(VXSocketh s, int64_t* bytes, TCPErrno* err);
    /* The peer's address and port. */
    VXStatus (*gpn)(VXSocketh s, TCPIPAddr* addr, TCPPort* port, TCPErrno* err);
    /* The local port. */
    VXStatus (*gtpt)(VXSocketh s, TCPPort* port, TCPErrno* err);
    VXStatus (*list)(VXSocketh s, int32_t backlog, TCPErrno* err);
    VXStatus (*recv)(VXSocketh s, void* buf, VXMemSize* len, VXFlags flags, TCPErrno* err, void* reserved);
    VXStatus (*send)(VXSocketh s, const void* buf, VXMemSize* len, VXFlags flags, TCPErrno* err,
                     void* reserved);
    VXStatus (*sopt)(VXSocketh s, TCPSocketOption option, int64_t value);
    /* A context pointer kept on the socket for its owner. */
    void* (*gctx)(VXSocketh s);
    VXStatus (*sctx)(VXSocketh s, void* ctx);
    VXStatus (*setupSSL)(VXSocketh s, const tcp_establish_ssl_parms_t* parms, TCPErrno* err, VXJnlh jnl);
    /* Continues a TLS send; 0 with nothing to do on a socket without TLS. */
    VXStatus (*continueSSL)(VXSocketh s, TCPErrno* err, void* reserved);
};

struct VX_SELECT_S {
    VX_GENERIC_S hdr;
    /* Ends the current (or next) slct_2 with VXSTS_INTERRUPTED. */
    VXStatus (*pop)(VXSelecth sel);
    /* Watches a socket for the activities of `mask` (TCP_ACT_*); a socket
     * registered again takes the new mask. */
    VXStatus (*reg)(VXSelecth sel, VXSocketh s, TCPActivity mask, VXJnlh jnl);
    /* Stops watching the activities of `mask`; none left removes it. */
    VXStatus (*ureg)(VXSelecth sel, VXSocketh s, TCPActivity mask, void* reserved);
    /* Waits at most `ms` milliseconds (0: no limit) for activity. *count:
     * room of socks/acts on entry, the ready sockets on return. */
    VXStatus (*slct_2)(VXSelecth sel, int32_t* count, VXSocketh* socks, TCPActivity* acts, uint32_t ms,
                       void* r1, void* r2);
};

/* A background host-name look-up; destroying it cancels it. */
struct VX_REGISTERED_S {
    VX_GENERIC_S hdr;
};

/* The extension object, operations in this slot order. */
struct VXITCP_S {
    VX_EXT_S ext;
    /* The system's text for an errno, zero-terminated, from `pool`. */
    VXChar* (*tcpErrorText)(VXITCPh ext, VXPoolh pool, TCPErrno err, VXFlags flags);
    /* Looks up the host name of an address text on a thread of its own,
     * writes it (at most *hostL characters, *hostL its length) and posts
     * `event` with 0 or the failure status; null when it cannot start. */
    VXRegisteredh (*tcpLookupHostAsync)(VXITCPh ext, const VXChar* addr, VXStrSize addrL, VXChar* host,
                                        int32_t* hostL, VXFlags flags, VXEventh event, int32_t family);
    VXStatus (*tcpGetHostName)(VXITCPh ext, VXChar* buf, int32_t* len, VXFlags flags);
    /* "1.2.3.4", "::1"; IPv4-mapped IPv6 addresses as "::ffff:a.b.c.d". */
    VXStatus (*tcpAddressToText)(VXITCPh ext, const TCPIPAddr* addr, VXChar* buf, int32_t* len);
    VXSelecth (*tcpCreateSelect)(VXITCPh ext, const TCPSelectCreateParms_S* parms, VXJnlh jnl,
                                 const char* label);
    VXSocketh (*tcpCreateSocket)(VXITCPh ext, const TCPSocketCreateParms_S* parms, TCPErrno* err, VXJnlh jnl,
                                 const char* label);
    /* The socket whose decimal descriptor the environment variable `name`
     * holds; null when there is none. */
    VXSocketh (*tcpSocketFromName)(VXITCPh ext, const VXChar* name, VXStrSize nameL, void* r1, void* r2,
                                   const TCPSocketCreateParms_S* parms, VXJnlh jnl, const char* label);
    /* Stream addresses of a host, duplicates removed, at most *count (the
     * room on entry, the number found on return); VXSTS_INVALID when the
     * host has none. */
    VXStatus (*tcpResolveHost)(VXITCPh ext, const VXChar* host, VXStrSize hostL, void* r1, void* r2,
                               TCPIPAddr* addrs, int32_t* count, VXJnlh jnl);
    int32_t (*tcpAddressFamily)(VXITCPh ext, const TCPIPAddr* addr);
    /* Takes an inherited descriptor over. */
    VXSocketh (*tcpSocketFromHandle)(VXITCPh ext, uintptr_t descriptor, const TCPSocketCreateParms_S* parms,
                                     VXJnlh jnl, const char* label);
    /* A connected pair (flags 4): `a` close-on-exec, `b` inheritable. */
    VXStatus (*tcpSocketPair)(VXITCPh ext, VXFlags flags, VXSocketh* a, VXSocketh* b, VXJnlh jnl);
};

#define VXITCP_SLOT_COUNT 11

VX_EXTERN_C_END

#endif
