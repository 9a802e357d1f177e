// Sockets of the stand-in socket extension: thin wrappers of the system
// calls, errno in the error argument, no SIGPIPE.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "itcp_internal.h"

namespace itcp {

namespace {

VXStatus fail(TCPErrno* err, int e) {
    if (err) *err = e;
    // Every system-call failure maps to VXSTS_SYSCALL, with errno placed in *err.
    return VXSTS_SYSCALL;
}

VXStatus ok(TCPErrno* err) {
    if (err) *err = 0;
    return VX_OK;
}

// The open descriptor of a socket, or -1 (EBADF in *err).
int fd_of(VXSocketh s, TCPErrno* err) {
    Sock* k = sock_of(s);
    int fd = k ? k->fd.load() : -1;
    if (fd < 0 && err) *err = EBADF;
    return fd;
}

VXSocketh op_acpt(VXSocketh s, VXFlags, TCPErrno* err, void*) {
    int fd = fd_of(s, err);
    if (fd < 0) return nullptr;
    Controls& c = controls();
    // An injected accept failure returns null with the configured error and accepts nothing.
    if (take(c.failAccepts)) {
        if (err) *err = c.acceptErr.load();
        return nullptr;
    }
    int nfd;
    do {
        // The call is retried when a signal interrupts it. The accepted socket is close-on-exec
        // and belongs to the listener's extension.
        nfd = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (nfd < 0 && errno == EINTR);
    if (nfd < 0) {
        if (err) *err = errno;
        return nullptr;
    }
    Sock* k = sock_make(sock_of(s)->ext, nfd, "accepted socket");
    if (!k) {
        close(nfd);
        if (err) *err = ENOMEM;
        return nullptr;
    }
    ok(err);
    return &k->pub;
}

VXStatus op_bind(VXSocketh s, VXFlags, void*, const TCPIPAddr* addr, void*, void*, TCPPort port, void*,
                 TCPErrno* err) {
    int fd = fd_of(s, err);
    if (fd < 0) return VXSTS_SYSCALL;
    sockaddr_storage ss;
    unsigned len = to_sockaddr(addr, port, &ss);
    if (!len) return fail(err, EINVAL);
    int one = 1;
    (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) return fail(err, errno);
    return ok(err);
}

VXStatus op_clos(VXSocketh s) {
    Sock* k = sock_of(s);
    if (!k) return VXSTS_INVALID;
    // The exchange ensures only one caller closes the descriptor; later operations see -1 and
    // report EBADF.
    int fd = k->fd.exchange(-1);
    if (fd >= 0) close(fd);
    return VX_OK;
}

// The outcome of a connect in progress as an errno, ETIMEDOUT when it has
// none after `waitMs`.
int connect_outcome(int fd, int64_t waitMs) {
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    // a wait past the clock's range (its nanoseconds would overflow into a
    // deadline already passed) is no bound at all
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
    // A wait past the clock's range becomes no bound at all. For example, a waitMs of INT64_MAX
    // makes end the maximum time point.
    const auto end = waitMs >= room.count() ? Clock::time_point::max() : now + std::chrono::milliseconds(waitMs);
    for (;;) {
        // Rounding up keeps 0.4 ms of remaining time as 1 ms, instead of timing out early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return ETIMEDOUT;
        pollfd p{fd, POLLOUT, 0};
        int n = poll(&p, 1, int(std::min<int64_t>(left.count(), INT_MAX)));
        if (n < 0 && errno != EINTR) return errno;
        // An interrupted or empty poll loops back, recomputes the remaining time and returns
        // ETIMEDOUT once none is left.
        if (n <= 0) continue;
        int e = 0;
        socklen_t len = sizeof e;
        // SO_ERROR holds the connect's outcome, which is 0 on success.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len) != 0) return errno;
        return e;
    }
}

VXStatus op_conn(VXSocketh s, VXFlags, void*, const TCPIPAddr* addr, void*, void*, TCPPort port, TCPErrno* err) {
    int fd = fd_of(s, err);
    if (fd < 0) return VXSTS_SYSCALL;
    sockaddr_storage ss;
    unsigned len = to_sockaddr(addr, port, &ss);
    if (!len) return fail(err, EINVAL);
    const sockaddr* sa = reinterpret_cast<sockaddr*>(&ss);
    int64_t wait = sock_of(s)->connectWait;
    int fl = wait > 0 ? fcntl(fd, F_GETFL) : 0;
    if (fl < 0) return fail(err, errno);
    // With no bound set, or a caller already in non-blocking mode, a plain connect is made. A
    // non-blocking caller therefore gets EINPROGRESS back as the error.
    if (wait <= 0 || (fl & O_NONBLOCK)) {
        if (connect(fd, sa, len) != 0) return fail(err, errno);
        return ok(err);
    }
    // a peer that drops the handshake would hold a blocking connect for
    // minutes: start it without blocking and wait for it ourselves
    if (fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) return fail(err, errno);
    int e = connect(fd, sa, len) == 0 ? 0 : errno;
    if (e == EINPROGRESS) e = connect_outcome(fd, wait);
    // The caller's flags are restored in every case. A restore error is reported only when the
    // connect itself succeeded.
    if (fcntl(fd, F_SETFL, fl) != 0 && !e) e = errno;
    return e ? fail(err, e) : ok(err);
}

VXStatus op_drdy(VXSocketh s, int64_t* bytes, TCPErrno* err) {
    if (bytes) *bytes = 0;
    int fd = fd_of(s, err);
    if (fd < 0) return VXSTS_SYSCALL;
    if (Tls* t = tls_of(sock_of(s))) {
        // only what can be read now: raw bytes may be part of a record
        if (bytes) *bytes = tls_pending(t);
        return ok(err);
    }
    int n = 0;
    // FIONREAD reports the bytes queued for reading on the descriptor.
    if (ioctl(fd, FIONREAD, &n) != 0) return fail(err, errno);
    if (bytes) *bytes = n;
    return ok(err);
}

VXStatus op_gpn(VXSocketh s, TCPIPAddr* addr, TCPPort* port, TCPErrno* err) {
    int fd = fd_of(s, err);
    if (fd < 0) return VXSTS_SYSCALL;
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return fail(err, errno);
    TCPIPAddr a{};
    TCPPort p = 0;
    // Families other than IPv4 and IPv6, such as an AF_UNIX socket pair end, report EAFNOSUPPORT.
    if (!from_sockaddr(&ss, &a, &p)) return fail(err, EAFNOSUPPORT);
    if (addr) *addr = a;
    if (port) *port = p;
    return ok(err);
}

VXStatus op_gtpt(VXSocketh s, TCPPort* port, TCPErrno* err) {
    int fd = fd_of(s, err);
    if (fd < 0) return VXSTS_SYSCALL;
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return fail(err, errno);
    TCPIPAddr a{};
    TCPPort p = 0;
    if (!from_sockaddr(&ss, &a, &p)) return fail(err, EAFNOSUPPORT);
    if (port) *port = p;
    return ok(err);
}

VXStatus op_list(VXSocketh s, int32_t backlog, TCPErrno* err) {
    int fd = fd_of(s, err);
    if (fd < 0) return VXSTS_SYSCALL;
    if (listen(fd, backlog) != 0) return fail(err, errno);
    return ok(err);
}

VXStatus op_recv(VXSocketh s, void* buf, VXMemSize* len, VXFlags, TCPErrno* err, void*) {
    if (!len) return VXSTS_INVALID;
    VXMemSize want = *len;
    *len = 0;
    int fd = fd_of(s, err);
    if (fd < 0) return VXSTS_SYSCALL;
    if (want && !buf) return VXSTS_INVALID;
    if (Tls* t = tls_of(sock_of(s))) {
        *len = want;
        return tls_recv(sock_of(s), t, buf, len, err);
    }
    // A result of 0 bytes means the peer closed; this returns VX_OK with *len = 0.
    ssize_t n = recv(fd, buf, size_t(want), 0);
    if (n < 0) return fail(err, errno);
    *len = VXMemSize(n);
    return ok(err);
}

VXStatus op_send(VXSocketh s, const void* buf, VXMemSize* len, VXFlags, TCPErrno* err, void*) {
    if (!len) return VXSTS_INVALID;
    VXMemSize want = *len;
    *len = 0;
    int fd = fd_of(s, err);
    if (fd < 0) return VXSTS_SYSCALL;
    if (want && !buf) return VXSTS_INVALID;
    Controls& c = controls();
    // TLS sockets bypass the send injections below.
    if (Tls* t = tls_of(sock_of(s))) {
        *len = want;
        return tls_send(sock_of(s), t, buf, len, err);
    }
    // An injected failure leaves *err at 0 and *len at 0, and returns the configured status.
    if (take(c.failSends)) {
        ok(err);
        return c.failSendStatus.load();
    }
    bool partial = take(c.partialSends);
    if (partial) {
        // A partial send caps the size. With partialBytes 100 and want 500, at most 100 bytes are
        // sent and VXSTS_TLS_WANT_WRITE is returned; a cap of zero or less sends nothing.
        VXMemSize cap = VXMemSize(c.partialBytes.load() > 0 ? c.partialBytes.load() : 0);
        if (want > cap) want = cap;
    }
    ssize_t n = want ? send(fd, buf, size_t(want), MSG_NOSIGNAL) : 0;
    if (n < 0) return fail(err, errno);
    *len = VXMemSize(n);
    ok(err);
    return partial ? VXSTS_TLS_WANT_WRITE : VX_OK;
}

VXStatus op_sopt(VXSocketh s, TCPSocketOption option, int64_t value) {
    int fd = fd_of(s, nullptr);
    if (fd < 0) return VXSTS_INVALID;
    switch (option) {
        case SOCK_LingerOff:
        case SOCK_LingerOn: {
            linger l{};
            l.l_onoff = option == SOCK_LingerOn;
            // A negative linger time is clamped to 0.
            l.l_linger = int(value < 0 ? 0 : value);
            return setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0 ? VX_OK : VXSTS_SYSCALL;
        }
        case SOCK_NonBlock: {
            if (Tls* t = tls_of(sock_of(s))) {
                // the descriptor stays non-blocking under TLS
                tls_set_blocking(t, value == 0);
                return VX_OK;
            }
            int fl = fcntl(fd, F_GETFL);
            if (fl < 0) return VXSTS_SYSCALL;
            // Any non-zero value turns non-blocking mode on.
            fl = value ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
            return fcntl(fd, F_SETFL, fl) == 0 ? VX_OK : VXSTS_SYSCALL;
        }
        case SOCK_NoDelay: {
            int on = value ? 1 : 0;
            return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 ? VX_OK : VXSTS_SYSCALL;
        }
        case SOCK_ConnectWait:
            // A value of 0 removes the connect bound.
            if (value < 0) return VXSTS_INVALID;
            sock_of(s)->connectWait = value;
            return VX_OK;
    }
    // Options not handled above are rejected.
    return VXSTS_INVALID;
}

void* op_gctx(VXSocketh s) {
    Sock* k = sock_of(s);
    return k ? k->ctx : nullptr;
}

VXStatus op_sctx(VXSocketh s, void* ctx) {
    Sock* k = sock_of(s);
    if (!k) return VXSTS_INVALID;
    k->ctx = ctx;
    return VX_OK;
}

VXStatus op_setup_ssl(VXSocketh s, const tcp_establish_ssl_parms_t* parms, TCPErrno* err, VXJnlh) {
    Sock* k = sock_of(s);
    if (err) *err = 0;
    if (!k) return VXSTS_INVALID;
    return tls_setup(k, parms, err);
}

VXStatus op_continue_ssl(VXSocketh s, TCPErrno* err, void*) {
    Sock* k = sock_of(s);
    if (!k) return VXSTS_INVALID;
    // An injected failure reports EIO without touching the TLS state.
    if (take(controls().failContinue)) return fail(err, EIO);
    if (Tls* t = tls_of(k)) return tls_continue(k, t, err);
    return ok(err);  // no TLS: nothing to continue
}

VXStatus op_destroy(void* obj) {
    Sock* k = sock_of(static_cast<VXSocketh>(obj));
    if (!k) return VXSTS_INVALID;
    // The socket leaves every select before it is closed and freed, so slct_2 never reports a
    // deleted socket. TLS is freed after the descriptor is closed.
    selects_forget(k->ext, k);
    op_clos(&k->pub);
    tls_free(k);
    k->magic = 0;
    delete k;
    controls().socketsLive.fetch_sub(1);
    return VX_OK;
}

}  // namespace

Sock* sock_of(VXSocketh s) {
    Sock* k = reinterpret_cast<Sock*>(s);
    return k && k->magic == kSockMagic ? k : nullptr;
}

Sock* sock_make(Ext* ext, int fd, const char* label) {
    Sock* k = new (std::nothrow) Sock;
    if (!k) return nullptr;
    k->ext = ext;
    k->fd.store(fd);
    k->label = label ? label : "socket";
    VX_SOCKET_S& p = k->pub;
    p.hdr.eyecatcher = VX_EYECATCHER;
    p.hdr.name = k->label.c_str();
    p.hdr.destroy = op_destroy;
    p.acpt = op_acpt;
    p.bind = op_bind;
    p.clos = op_clos;
    p.conn = op_conn;
    p.drdy = op_drdy;
    p.gpn = op_gpn;
    p.gtpt = op_gtpt;
    p.list = op_list;
    p.recv = op_recv;
    p.send = op_send;
    p.sopt = op_sopt;
    p.gctx = op_gctx;
    p.sctx = op_sctx;
    p.setupSSL = op_setup_ssl;
    p.continueSSL = op_continue_ssl;
    // Every successful make increments socketsLive, and op_destroy decrements it.
    controls().socketsLive.fetch_add(1);
    return k;
}

unsigned to_sockaddr(const TCPIPAddr* a, TCPPort port, void* storage) {
    if (!a) return 0;
    // The storage is zeroed so padding, sin_zero and the IPv6 flow info are 0. Ports are converted
    // to network byte order.
    memset(storage, 0, sizeof(sockaddr_storage));
    if (a->family == TCP_AF_INET) {
        auto* in = static_cast<sockaddr_in*>(storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        memcpy(&in->sin_addr, a->addr, 4);
        return sizeof *in;
    }
    if (a->family == TCP_AF_INET6) {
        auto* in6 = static_cast<sockaddr_in6*>(storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        in6->sin6_scope_id = a->scope;
        memcpy(&in6->sin6_addr, a->addr, 16);
        return sizeof *in6;
    }
    return 0;
}

bool from_sockaddr(const void* sa, TCPIPAddr* a, TCPPort* port) {
    const sockaddr* s = static_cast<const sockaddr*>(sa);
    // The record is zeroed first. An unknown family returns false and leaves *port untouched.
    memset(a, 0, sizeof *a);
    if (s->sa_family == AF_INET) {
        const auto* in = static_cast<const sockaddr_in*>(sa);
        a->family = TCP_AF_INET;
        memcpy(a->addr, &in->sin_addr, 4);
        *port = ntohs(in->sin_port);
        return true;
    }
    if (s->sa_family == AF_INET6) {
        const auto* in6 = static_cast<const sockaddr_in6*>(sa);
        a->family = TCP_AF_INET6;
        a->scope = in6->sin6_scope_id;
        memcpy(a->addr, &in6->sin6_addr, 16);
        *port = ntohs(in6->sin6_port);
        return true;
    }
    return false;
}

}  // namespace itcp
