// TLS on the stand-in's sockets, over OpenSSL. Once set up, the
// descriptor stays non-blocking and the socket's own mode (blocking or
// not) is played on top of it, so that a handshake and a blocking read
// can be bounded and a non-blocking send can report the bytes it took.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <mutex>

#include "itcp_internal.h"

namespace itcp {

// Per-socket TLS state, published on the socket by tls_setup only once it is ready. The atomic
// fields are written by recv and setup and read through tls_select_state by select.
struct Tls {
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    bool server = false;
    bool userBlocking = true;
    std::atomic<bool> handshaking{false};
    // Monotonic milliseconds on the now_ms scale; it counts only while handshaking is true, and
    // tls_select_state reports 0 otherwise.
    std::atomic<int64_t> deadline{0};   // a server handshake left to the reads
    // Refreshed by note_pending after each SSL_read, so tls_pending and select can answer without
    // touching the SSL object.
    std::atomic<long> pending{0};       // decrypted bytes OpenSSL holds
    std::atomic<bool> wantWrite{false}; // the handshake waits for room to write
    // Non-empty after a non-blocking send asked for a retry; tls_continue repeats that SSL_write
    // with these bytes and tls_send takes nothing new until it is empty.
    std::vector<uint8_t> stash;         // a write to continue, as it was given
};

namespace {

// Used when the handshakeBound control is 0 or negative.
constexpr int kHandshakeBoundMs = 5000;

// A monotonic clock keeps bounds steady when the wall clock moves; e.g. 3 s and 250000000 ns give
// 3250 ms.
int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int bound_ms() {
    // Read at each setup, so a changed control affects only handshakes started after it.
    int ms = controls().handshakeBound.load();
    return ms > 0 ? ms : kHandshakeBoundMs;
}

// ------------------------------------------------------------------- BIO

// Reads and writes the descriptor itself: sends never raise SIGPIPE.
int bio_write(BIO* b, const char* data, int len) {
    // The descriptor travels as the BIO's data pointer, set by tls_setup; bio_destroy does
    // nothing, so freeing the BIO never closes it.
    int fd = int(reinterpret_cast<intptr_t>(BIO_get_data(b)));
    // Cleared first so only this call's EAGAIN marks a retry.
    BIO_clear_retry_flags(b);
    ssize_t n;
    do {
        n = send(fd, data, size_t(len), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    // EAGAIN becomes a retry that SSL_get_error reports as SSL_ERROR_WANT_WRITE; other errors
    // return -1 with errno kept for ssl_failure.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(b);
    return int(n);
}

int bio_read(BIO* b, char* data, int len) {
    int fd = int(reinterpret_cast<intptr_t>(BIO_get_data(b)));
    BIO_clear_retry_flags(b);
    ssize_t n;
    do {
        n = recv(fd, data, size_t(len), 0);
    } while (n < 0 && errno == EINTR);
    // Same for reads: SSL_ERROR_WANT_READ on EAGAIN, while 0 from recv (the peer closed) passes
    // through with no retry flag.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(b);
    return int(n);
}

// Flush answers success because writes go straight to the socket; every other control answers 0.
long bio_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int bio_create(BIO* b) {
    BIO_set_init(b, 1);
    return 1;
}

int bio_destroy(BIO*) { return 1; }

// The method table is built once per process even if first calls race; if BIO_meth_new fails it
// stays null and tls_setup answers VXSTS_NOMEM.
BIO_METHOD* bio_method() {
    static BIO_METHOD* m = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vxitcp socket");
        if (!m) return;
        BIO_meth_set_write(m, bio_write);
        BIO_meth_set_read(m, bio_read);
        BIO_meth_set_ctrl(m, bio_ctrl);
        BIO_meth_set_create(m, bio_create);
        BIO_meth_set_destroy(m, bio_destroy);
    });
    return m;
}

// ------------------------------------------------------------- helpers

VXStatus fail(TCPErrno* err, int e) {
    if (err) *err = e;
    return VXSTS_SYSCALL;
}

// Waits for the descriptor; false when `until` (ms, 0: no limit) passed.
bool wait_fd(int fd, short what, int64_t until) {
    // With until 0 poll waits with no limit (-1); otherwise the remaining time is recomputed after
    // each EINTR, so interruptions never stretch the bound.
    for (;;) {
        int ms = -1;
        if (until) {
            int64_t left = until - now_ms();
            if (left <= 0) return false;
            // Clamped so the remaining time fits poll's int timeout.
            ms = int(left > 0x7fffffff ? 0x7fffffff : left);
        }
        pollfd p{fd, what, 0};
        int r = poll(&p, 1, ms);
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return true;  // the next call reports it
    }
}

// Answers the value of the first entry whose name matches exactly, skipping entries with a null
// name or value; an absent name gives an empty string, which callers treat as not given.
std::string param(const tcp_establish_ssl_parms_t* p, const char* name) {
    for (int32_t i = 0; i < p->parmCt; ++i) {
        const VXChar* n = p->parmNames ? p->parmNames[i] : nullptr;
        const VXChar* v = p->parmValues ? p->parmValues[i] : nullptr;
        if (!n || !v) continue;
        size_t nl = 0, vl = 0;
        while (n[nl]) ++nl;
        if (narrow(n, nl) != name) continue;
        while (v[vl]) ++vl;
        return narrow(v, vl);
    }
    return std::string();
}

void note_pending(Tls* t) { t->pending.store(long(SSL_pending(t->ssl))); }

// Accepts a partly built Tls; SSL_free also frees the BIO attached with SSL_set_bio, before the
// context goes.
void release(Tls* t) {
    if (t->ssl) SSL_free(t->ssl);
    if (t->ctx) SSL_CTX_free(t->ctx);
    delete t;
}

// True only for a numeric IPv4 or IPv6 literal.
bool is_ip(const std::string& s) {
    unsigned char buf[16];
    return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

// A context for the role: a server presents its certificate and asks for
// none; a client verifies the server's chain against the CA list given,
// else the system's store.
VXStatus make_context(Tls* t, const tcp_establish_ssl_parms_t* p, TCPErrno* err) {
    t->ctx = SSL_CTX_new(t->server ? TLS_server_method() : TLS_client_method());
    if (!t->ctx) return VXSTS_NOMEM;
    SSL_CTX_set_min_proto_version(t->ctx, TLS1_2_VERSION);
#ifdef SSL_OP_IGNORE_UNEXPECTED_EOF
    // Where the option exists, a close without close_notify reads as SSL_ERROR_ZERO_RETURN;
    // otherwise tls_recv's SSL_ERROR_SYSCALL branch with errno 0 catches the same close.
    SSL_CTX_set_options(t->ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
#endif
    std::string ca = param(p, "SSLCALISTLOC"), cert = param(p, "SSLCERTLOC"), key = param(p, "SSLPVTKEYLOC");
    if (t->server) {
        if (cert.empty() || key.empty()) {
            if (err) *err = EINVAL;
            return VXSTS_INVALID;
        }
        SSL_CTX_set_verify(t->ctx, SSL_VERIFY_NONE, nullptr);
        // The server issues no session tickets.
        SSL_CTX_set_num_tickets(t->ctx, 0);
    } else {
        SSL_CTX_set_verify(t->ctx, SSL_VERIFY_PEER, nullptr);
        int ok;
        if (!ca.empty()) {
            struct stat st;
            // A directory goes to OpenSSL as the hashed CA path, anything else as a CA file; a
            // failed stat falls to the file form, whose load then fails with ENOENT.
            bool dir = stat(ca.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            ok = SSL_CTX_load_verify_locations(t->ctx, dir ? nullptr : ca.c_str(), dir ? ca.c_str() : nullptr);
        } else {
            ok = SSL_CTX_set_default_verify_paths(t->ctx);
        }
        if (ok != 1) {
            if (err) *err = ENOENT;
            return VXSTS_INVALID;
        }
        // A client certificate needs both locations; with both empty none is sent, and with only
        // one the answer is EINVAL.
        if (cert.empty() != key.empty()) {
            if (err) *err = EINVAL;
            return VXSTS_INVALID;
        }
    }
    // For either role the chain and key are loaded and checked against each other; any failure
    // answers ENOENT.
    if (!cert.empty() &&
        (SSL_CTX_use_certificate_chain_file(t->ctx, cert.c_str()) != 1 ||
         SSL_CTX_use_PrivateKey_file(t->ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
         SSL_CTX_check_private_key(t->ctx) != 1)) {
        if (err) *err = ENOENT;
        return VXSTS_INVALID;
    }
    return VX_OK;
}

// One step of a handshake: 0 done, 1 to be continued, -1 failed.
int handshake_step(Tls* t, short* what) {
    // Clears the error queue so SSL_get_error and tls_setup's ERR_peek_error see only this step.
    ERR_clear_error();
    int r = SSL_do_handshake(t->ssl);
    if (r == 1) return 0;
    int e = SSL_get_error(t->ssl, r);
    if (e == SSL_ERROR_WANT_READ) {
        *what = POLLIN;
        return 1;
    }
    if (e == SSL_ERROR_WANT_WRITE) {
        *what = POLLOUT;
        return 1;
    }
    return -1;
}

// The failure of an SSL call that is not a retry: the peer's end, or a
// protocol fault.
VXStatus ssl_failure(int e, TCPErrno* err) {
    // SSL_ERROR_SYSCALL with errno set passes the system error on; everything else becomes EPROTO.
    if (e == SSL_ERROR_SYSCALL && errno != 0) return fail(err, errno);
    return fail(err, EPROTO);
}

}  // namespace

// The acquire load pairs with the release store in tls_setup, so a reader sees a fully built Tls.
Tls* tls_of(Sock* k) { return k ? k->tls.load(std::memory_order_acquire) : nullptr; }

VXStatus tls_setup(Sock* k, const tcp_establish_ssl_parms_t* p, TCPErrno* err) {
    if (err) *err = 0;
    // Checked before anything is allocated, including a second setup on a socket that already has
    // TLS.
    if (!p || p->alg != vxitcp_ssl || (p->role != tcp_ssl_source && p->role != tcp_ssl_target) ||
        (p->parmCt > 0 && (!p->parmNames || !p->parmValues)) || tls_of(k))
        return VXSTS_INVALID;
    int fd = k->fd.load();
    if (fd < 0) return fail(err, EBADF);
    BIO_METHOD* m = bio_method();
    if (!m) return VXSTS_NOMEM;
    Tls* t = new (std::nothrow) Tls;
    if (!t) return VXSTS_NOMEM;
    t->server = p->role == tcp_ssl_target;
    VXStatus st = make_context(t, p, err);
    if (st) {
        release(t);
        return st;
    }
    t->ssl = SSL_new(t->ctx);
    BIO* bio = t->ssl ? BIO_new(m) : nullptr;
    if (!bio) {
        release(t);
        return VXSTS_NOMEM;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(intptr_t(fd)));
    SSL_set_bio(t->ssl, bio, bio);
    // Lets a retried SSL_write pass another buffer address, since tls_continue retries from the
    // stash copy and not the caller's buffer.
    SSL_set_mode(t->ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (!t->server && p->targetName && p->targetNameL > 0) {
        // the peer's certificate must name the host we meant
        std::string host = narrow(p->targetName, size_t(p->targetNameL));
        // An IP literal is matched against the certificate's IP entries; a name is matched as a
        // host name and also sent as SNI, which an IP never is.
        int ok = is_ip(host) ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(t->ssl), host.c_str())
                             : SSL_set1_host(t->ssl, host.c_str());
        if (ok == 1 && !is_ip(host)) ok = SSL_set_tlsext_host_name(t->ssl, host.c_str());
        if (ok != 1) {
            release(t);
            if (err) *err = EINVAL;
            return VXSTS_INVALID;
        }
    }
    // The descriptor stays non-blocking under TLS; the old flags in fl come back only when setup
    // fails.
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) {
        int e = errno;
        release(t);
        return fail(err, e);
    }
    // The caller's mode, which recv, send and continue replay by polling themselves.
    t->userBlocking = !(fl & O_NONBLOCK);
    if (t->server)
        SSL_set_accept_state(t->ssl);
    else
        SSL_set_connect_state(t->ssl);
    // E.g. a bound of 5000 at now 1000 gives until 6000; every wait shares this limit, so the
    // whole handshake is bounded, not each step.
    int64_t until = now_ms() + bound_ms();
    for (;;) {
        short what = 0;
        int r = handshake_step(t, &what);
        if (r == 0) break;
        if (r < 0) {
            unsigned long code = ERR_peek_error();
            release(t);
            (void)fcntl(fd, F_SETFL, fl);
            // An OpenSSL error on the queue means a protocol failure (EPROTO); otherwise the
            // socket's errno, or EPROTO when it is 0.
            return fail(err, code ? EPROTO : (errno ? errno : EPROTO));
        }
        // A non-blocking server stops after the first step; the Tls is still published with
        // handshaking set, so later SSL_read calls carry the handshake on.
        if (t->server && !t->userBlocking) {
            // the reads finish it; select ends it once the bound has passed
            t->handshaking.store(true);
            t->wantWrite.store(what == POLLOUT);
            t->deadline.store(until);
            break;
        }
        if (!wait_fd(fd, what, until)) {
            release(t);
            (void)fcntl(fd, F_SETFL, fl);
            return fail(err, ETIMEDOUT);
        }
    }
    k->tls.store(t, std::memory_order_release);
    return VX_OK;
}

void tls_free(Sock* k) {
    // The exchange lets only one caller get and free a given Tls.
    Tls* t = k->tls.exchange(nullptr);
    if (t) release(t);
}

// Only the replayed mode changes; the descriptor stays non-blocking.
void tls_set_blocking(Tls* t, bool blocking) { t->userBlocking = blocking; }

long tls_pending(Tls* t) { return t->pending.load(); }

TlsSelect tls_select_state(Tls* t) {
    TlsSelect s;
    s.readable = t->pending.load() > 0;
    s.wantWrite = t->wantWrite.load();
    s.deadline = t->handshaking.load() ? t->deadline.load() : 0;
    return s;
}

int64_t tls_now_ms() { return now_ms(); }

VXStatus tls_recv(Sock* k, Tls* t, void* buf, VXMemSize* len, TCPErrno* err) {
    VXMemSize want = *len;
    *len = 0;
    int fd = k->fd.load();
    if (fd < 0) return fail(err, EBADF);
    // A server handshake left to the reads fails with ETIMEDOUT once its deadline has passed.
    if (t->handshaking.load() && now_ms() >= t->deadline.load()) return fail(err, ETIMEDOUT);
    if (want == 0) return VX_OK;
    // Clamped to fit SSL_read's int; e.g. a 3 GiB request reads at most 0x40000000 bytes.
    int n = want > 0x40000000 ? 0x40000000 : int(want);
    bool waited = false;
    for (;;) {
        ERR_clear_error();
        errno = 0;
        int r = SSL_read(t->ssl, buf, n);
        if (r > 0) {
            // Application data means any pending handshake is over.
            t->handshaking.store(false);
            t->wantWrite.store(false);
            note_pending(t);
            *len = VXMemSize(r);
            if (err) *err = 0;
            return VX_OK;
        }
        int e = SSL_get_error(t->ssl, r);
        note_pending(t);
        if (SSL_is_init_finished(t->ssl)) t->handshaking.store(false);
        if (e == SSL_ERROR_ZERO_RETURN) {
            if (err) *err = 0;
            return VX_OK;  // the peer closed
        }
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            t->wantWrite.store(e == SSL_ERROR_WANT_WRITE);
            // blocking: wait for bytes once; a record still incomplete
            // then answers EAGAIN, so that the caller's wait stays bounded
            if (t->userBlocking && !waited) {
                // Waits with no limit, but only once per call (waited).
                wait_fd(fd, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, 0);
                waited = true;
                continue;
            }
            return fail(err, EAGAIN);
        }
        // recv saw end of stream and OpenSSL queued no error: a close without notice, answered as
        // end of data (len 0, status 0) like SSL_ERROR_ZERO_RETURN.
        if (e == SSL_ERROR_SYSCALL && errno == 0 && ERR_peek_error() == 0) {
            if (err) *err = 0;
            return VX_OK;  // closed without a notice
        }
        return ssl_failure(e, err);
    }
}

VXStatus tls_send(Sock* k, Tls* t, const void* buf, VXMemSize* len, TCPErrno* err) {
    VXMemSize want = *len;
    *len = 0;
    int fd = k->fd.load();
    if (fd < 0) return fail(err, EBADF);
    if (err) *err = 0;
    if (!t->stash.empty()) return VXSTS_TLS_WANT_WRITE;  // continueSSL first
    if (want == 0) return VX_OK;
    // The same clamp; the stash keeps exactly this clamped count.
    if (want > 0x40000000) want = 0x40000000;
    for (;;) {
        ERR_clear_error();
        errno = 0;
        int r = SSL_write(t->ssl, buf, int(want));
        if (r > 0) {
            *len = VXMemSize(r);
            return VX_OK;
        }
        int e = SSL_get_error(t->ssl, r);
        if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) {
            if (t->userBlocking) {
                wait_fd(fd, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, 0);
                continue;
            }
            // OpenSSL holds these bytes now: they go with the continuation
            try {
                const uint8_t* b = static_cast<const uint8_t*>(buf);
                // A copy, because the retry must repeat the same bytes while the caller may reuse
                // its buffer after the call returns.
                t->stash.assign(b, b + want);
            } catch (...) {
                return VXSTS_NOMEM;
            }
            *len = want;
            return e == SSL_ERROR_WANT_WRITE ? VXSTS_TLS_WANT_WRITE : VXSTS_TLS_WANT_READ;
        }
        return ssl_failure(e, err);
    }
}

VXStatus tls_continue(Sock* k, Tls* t, TCPErrno* err) {
    int fd = k->fd.load();
    if (err) *err = 0;
    // Nothing stashed means nothing to continue, even on a closed descriptor.
    if (t->stash.empty()) return VX_OK;
    if (fd < 0) return fail(err, EBADF);
    for (;;) {
        ERR_clear_error();
        errno = 0;
        // Repeats the failed write with the same length, as SSL_write requires after a retry.
        int r = SSL_write(t->ssl, t->stash.data(), int(t->stash.size()));
        if (r > 0) {
            // Without partial-write mode a positive result means the whole stash went, so it is
            // dropped.
            t->stash.clear();
            return VX_OK;
        }
        int e = SSL_get_error(t->ssl, r);
        if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) {
            if (t->userBlocking) {
                wait_fd(fd, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, 0);
                continue;
            }
            return e == SSL_ERROR_WANT_WRITE ? VXSTS_TLS_WANT_WRITE : VXSTS_TLS_WANT_READ;
        }
        return ssl_failure(e, err);
    }
}

}  // namespace itcp
