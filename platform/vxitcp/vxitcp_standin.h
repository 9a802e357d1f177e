/* Stand-in socket extension "vxitcp" (vxitcp.so) over POSIX sockets: the
 * choices vxext/vxitcp.h leaves open and its test controls.
 *
 * What it offers: every operation of the extension, the socket and the
 * select object.
 *  - Resolution through getaddrinfo (stream addresses, duplicates removed,
 *    in the order the resolver gives), or the list a control injected for
 *    that host name. A host without addresses: VXSTS_INVALID.
 *  - tcpLookupHostAsync runs getnameinfo (a name required) on a thread of
 *    its own and posts the event with 0, or VXSTS_INVALID when the address
 *    has no name. Destroying the registration cancels it at once; its
 *    thread is joined then or, when still resolving, when the extension
 *    ends.
 *  - tcpSocketPair makes an AF_UNIX stream pair; tcpSocketFromName reads a
 *    decimal descriptor from the environment variable of that name;
 *    sockets taken over become close-on-exec.
 *  - recv and send move what the system call moves (send with
 *    MSG_NOSIGNAL); errno comes back with VXSTS_SYSCALL.
 *  - Select waits with poll; pop writes to an eventfd, so a pop before the
 *    wait ends the next wait. A socket destroyed while registered leaves
 *    every select. A wait that sees a pop reports the sockets that are
 *    ready too, and VXSTS_INTERRUPTED only when none is.
 *  - TLS (setupSSL, OpenSSL, TLS 1.2 and up) takes the parameters
 *    "SSLCALISTLOC" (a PEM file, or a hashed directory, of CA
 *    certificates), "SSLCERTLOC" (a PEM certificate chain) and
 *    "SSLPVTKEYLOC" (its PEM key); other names are ignored, and
 *    ssl_parms_from_repository adds nothing. tcp_ssl_source (client): the
 *    server's chain is verified against the CA list, else the system's
 *    store, and its certificate must name targetName (a host name or an IP
 *    address) when one is given; a client certificate goes when both of
 *    its locations are given. tcp_ssl_target (server): SSLCERTLOC and
 *    SSLPVTKEYLOC are required, and no client certificate is asked for.
 *    Verification is never turned off. Missing or unreadable locations
 *    answer VXSTS_INVALID, a failed handshake VXSTS_SYSCALL with EPROTO,
 *    one that did not end within its bound (5 s; a control below) with
 *    ETIMEDOUT. On a non-blocking server socket setupSSL only starts the
 *    handshake: the reads finish it, and select reports the socket with
 *    TCP_ACT_ERROR once the bound has passed unfinished.
 *    Under TLS the descriptor stays non-blocking and the socket's mode is
 *    played on top of it: recv answers decrypted bytes (VXSTS_SYSCALL with
 *    errno 11 when none can be had; a blocking recv waits for bytes once
 *    and answers errno 11 when they do not complete a record). A send on
 *    a non-blocking socket that cannot write everything answers
 *    VXSTS_TLS_WANT_WRITE (or VXSTS_TLS_WANT_READ) with all its bytes
 *    counted as taken: OpenSSL holds them, and continueSSL sends them
 *    (answering VXSTS_TLS_WANT_* again while the socket cannot take them;
 *    a send before that takes nothing and answers VXSTS_TLS_WANT_WRITE).
 *    drdy counts the decrypted bytes waiting; select reports a TLS socket
 *    readable while there are any. A peer's close, with or without its
 *    close notice, reads as the end of data. The controls of sends below
 *    act on sockets without TLS.
 *
 * Controls act process-wide (on every loaded instance) until
 * vxitcptest_reset; counts count down as they are used. */
#ifndef VX_PLATFORM_VXITCP_STANDIN_H
#define VX_PLATFORM_VXITCP_STANDIN_H

#include <dlfcn.h>

#include "vxext/vxitcp.h"

VX_EXTERN_C_BEGIN

VX_EXPORT int vxextver(VXHndlp h, size_t* major, size_t* minor);
VX_EXPORT int vxextent(VXHndlp h);
VX_EXPORT VX_EXT_S* vxitcp(VXHndlp h, VXJnlh jnl);

/* Ends every control below. */
VX_EXPORT void vxitcptest_reset(void);
/* tcpResolveHost answers these numeric addresses (comma-separated, in
 * order, duplicates kept) for `host`; a null list ends it. 0, or
 * VXSTS_INVALID for an address that is not numeric. */
VX_EXPORT VXStatus vxitcptest_inject_addresses(const char* host, const char* list);
/* The next n waits of slct_2 answer VXSTS_SYSCALL without waiting. */
VX_EXPORT void vxitcptest_fail_selects(int n);
/* The next waits of slct_2 answer by a script, one letter a wait, without
 * waiting: 'F' VXSTS_SYSCALL, 'T' VXSTS_TIMEOUT, 'I' VXSTS_INTERRUPTED
 * (null or "" ends it); waits after the script behave as usual. It runs
 * after the failures of vxitcptest_fail_selects. */
VX_EXPORT void vxitcptest_select_script(const char* script);
/* Letters of the script not yet used. */
VX_EXPORT long vxitcptest_select_script_left(void);
/* The next n accepts fail with errno `err` (the pending connection stays). */
VX_EXPORT void vxitcptest_fail_accepts(int n, int err);
/* The next n sends take at most `bytes` bytes and answer
 * VXSTS_TLS_WANT_WRITE with the count taken. */
VX_EXPORT void vxitcptest_partial_sends(int n, long bytes);
/* The next n sends take nothing and answer `status`. */
VX_EXPORT void vxitcptest_fail_sends(int n, VXStatus status);
/* The next n continueSSL answer VXSTS_SYSCALL with errno 5 (EIO). */
VX_EXPORT void vxitcptest_fail_continue_ssl(int n);
/* Look-ups wait this long (in steps that notice a cancel) before
 * resolving. */
VX_EXPORT void vxitcptest_lookup_delay(int ms);
/* tcpResolveHost waits this long before resolving, as a slow name
 * service makes it. */
VX_EXPORT void vxitcptest_resolve_delay(int ms);
/* Look-ups wait, before resolving, until n of them wait together (n <= 0
 * ends it): then all go on and the gate counts one opening. A look-up that
 * has waited ms goes on alone and ends the gate. */
VX_EXPORT void vxitcptest_lookup_gate(int n, int ms);
/* Openings of the gate since it was set. */
VX_EXPORT long vxitcptest_lookup_gate_opened(void);
/* TLS handshakes end after ms (0: the default 5000). */
VX_EXPORT void vxitcptest_handshake_bound(int ms);
/* The descriptor of a socket of this stand-in, or -1. */
VX_EXPORT int vxitcptest_descriptor(VXSocketh s);
/* Sockets and look-up threads of every instance not yet released. */
VX_EXPORT long vxitcptest_sockets_live(void);
VX_EXPORT long vxitcptest_lookups_live(void);
/* Look-up workers of every instance that wait for work. */
VX_EXPORT long vxitcptest_lookup_workers_idle(void);

typedef struct vxitcptest_api {
    void (*reset)(void);
    VXStatus (*inject_addresses)(const char*, const char*);
    void (*fail_selects)(int);
    void (*fail_accepts)(int, int);
    void (*partial_sends)(int, long);
    void (*fail_sends)(int, VXStatus);
    void (*fail_continue_ssl)(int);
    void (*lookup_delay)(int);
    int (*descriptor)(VXSocketh);
    long (*sockets_live)(void);
    long (*lookups_live)(void);
    void (*select_script)(const char*);
    long (*select_script_left)(void);
    void (*handshake_bound)(int);
    void (*lookup_gate)(int, int);
    long (*lookup_gate_opened)(void);
    void (*resolve_delay)(int);
    long (*lookup_workers_idle)(void);
} vxitcptest_api;

/* Fills *api from a dlopen handle of the stand-in; 0 when every control was
 * found. */
static inline int vxitcptest_bind(void* image, vxitcptest_api* api) {
    int missing = 0;
#define ITCPT_BIND(field, sym)        \
    do {                              \
        void* p_ = dlsym(image, sym); \
        if (!p_) missing++;           \
        *(void**)(&api->field) = p_;  \
    } while (0)
    ITCPT_BIND(reset, "vxitcptest_reset");
    ITCPT_BIND(inject_addresses, "vxitcptest_inject_addresses");
    ITCPT_BIND(fail_selects, "vxitcptest_fail_selects");
    ITCPT_BIND(fail_accepts, "vxitcptest_fail_accepts");
    ITCPT_BIND(partial_sends, "vxitcptest_partial_sends");
    ITCPT_BIND(fail_sends, "vxitcptest_fail_sends");
    ITCPT_BIND(fail_continue_ssl, "vxitcptest_fail_continue_ssl");
    ITCPT_BIND(lookup_delay, "vxitcptest_lookup_delay");
    ITCPT_BIND(descriptor, "vxitcptest_descriptor");
    ITCPT_BIND(sockets_live, "vxitcptest_sockets_live");
    ITCPT_BIND(lookups_live, "vxitcptest_lookups_live");
    ITCPT_BIND(select_script, "vxitcptest_select_script");
    ITCPT_BIND(select_script_left, "vxitcptest_select_script_left");
    ITCPT_BIND(handshake_bound, "vxitcptest_handshake_bound");
    ITCPT_BIND(lookup_gate, "vxitcptest_lookup_gate");
    ITCPT_BIND(lookup_gate_opened, "vxitcptest_lookup_gate_opened");
    ITCPT_BIND(resolve_delay, "vxitcptest_resolve_delay");
    ITCPT_BIND(lookup_workers_idle, "vxitcptest_lookup_workers_idle");
#undef ITCPT_BIND
    return missing;
}

VX_EXTERN_C_END

#endif
