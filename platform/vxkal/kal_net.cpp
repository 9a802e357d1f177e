// TCP for the stand-in client-protocol library: connecting to the first
// reachable host, and whole writes and reads.
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include "kal_internal.h"

namespace kal {

namespace {

// How long one address may take to accept a connection: a host that
// drops packets must not hold the list up for the system's minutes.
constexpr int kConnectTimeoutMs = 10000;

// Monotonic milliseconds, so a deadline built from it does not move when the wall clock is set.
int64_t now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int connect_addr(const struct addrinfo* ai) {
    // Non-blocking, so the connect below can be bounded by kConnectTimeoutMs; close-on-exec keeps
    // the descriptor out of child processes.
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) return -1;
    int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
    // A connect that finishes at once skips the wait; any error other than EINPROGRESS leaves rc
    // nonzero and the socket is closed below.
    if (rc != 0 && errno == EINPROGRESS) {
        struct pollfd p = {fd, POLLOUT, 0};
        int64_t deadline = now_ms() + kConnectTimeoutMs;
        for (;;) {
            // The time left is recomputed after each interrupted poll, so signals cannot stretch
            // the wait past the deadline.
            int64_t left = deadline - now_ms();
            rc = left > 0 ? poll(&p, 1, int(left)) : 0;
            if (rc < 0 && errno == EINTR) continue;
            break;
        }
        int err = 0;
        socklen_t errL = sizeof err;
        // Success needs the poll to report the socket writable and SO_ERROR to read zero; a
        // time-out (rc 0) and a refused connection both give -1.
        rc = (rc == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errL) == 0 && err == 0) ? 0 : -1;
    }
    if (rc != 0) {
        close(fd);
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    // Back to blocking mode, which the whole writes and reads below expect.
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int one = 1;  // requests and responses are small and answered at once
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

int connect_host(const char* host, int32_t port) {
    char service[16];
    snprintf(service, sizeof service, "%d", int(port));
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    struct addrinfo* res = nullptr;
    if (getaddrinfo(host, service, &hints, &res) != 0) return -1;
    int fd = -1;
    // Each resolved address is tried in turn until one connects.
    for (const struct addrinfo* ai = res; ai && fd < 0; ai = ai->ai_next) fd = connect_addr(ai);
    freeaddrinfo(res);
    return fd;
}

}  // namespace

int net_connect_first(char** hosts, int32_t numHosts, int32_t port, uint32_t* index) {
    for (int32_t i = 0; i < numHosts; ++i) {
        // Null or empty entries are skipped; *index is written only when a host connects, so it
        // keeps that entry's position in the caller's list.
        if (!hosts[i] || !hosts[i][0]) continue;
        int fd = connect_host(hosts[i], port);
        if (fd >= 0) {
            *index = uint32_t(i);
            return fd;
        }
    }
    return -1;
}

bool net_write_all(int fd, const void* a, size_t aL, const void* b, size_t bL) {
    struct iovec iov[2] = {{const_cast<void*>(a), aL}, {const_cast<void*>(b), bL}};
    int n = 0;
    struct iovec* v = iov;
    // With no second buffer, only the first iovec is sent.
    int cnt = bL ? 2 : 1;
    while (n < cnt) {
        struct msghdr m;
        memset(&m, 0, sizeof m);
        m.msg_iov = v + n;
        m.msg_iovlen = size_t(cnt - n);
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of SIGPIPE.
        ssize_t w = sendmsg(fd, &m, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        size_t done = size_t(w);
        // Skips the iovecs the write finished and trims the partly written one: with aL 10, bL 5
        // and 12 bytes sent, n becomes 1 and the second iovec shrinks to its last 3 bytes.
        while (n < cnt && done >= v[n].iov_len) {
            done -= v[n].iov_len;
            ++n;
        }
        if (n < cnt) {
            v[n].iov_base = static_cast<char*>(v[n].iov_base) + done;
            v[n].iov_len -= done;
        }
    }
    return true;
}

size_t net_read_some(int fd, void* buf, size_t n) {
    for (;;) {
        ssize_t r = recv(fd, buf, n, 0);
        if (r < 0 && errno == EINTR) continue;
        // Zero covers both end of file and any error other than EINTR.
        return r > 0 ? size_t(r) : 0;
    }
}

bool net_read_exact(int fd, void* buf, size_t n, int timeoutMs) {
    char* p = static_cast<char*>(buf);
    // One deadline spans the whole read, not each chunk; a timeoutMs of zero or less waits without
    // limit.
    int64_t deadline = timeoutMs > 0 ? now_ms() + timeoutMs : 0;
    while (n > 0) {
        if (timeoutMs > 0) {
            int64_t left = deadline - now_ms();
            if (left <= 0) return false;
            struct pollfd pf = {fd, POLLIN, 0};
            // Polling first keeps net_read_some from blocking past the deadline.
            int rc = poll(&pf, 1, int(left));
            if (rc < 0 && errno == EINTR) continue;
            if (rc <= 0) return false;
        }
        const size_t r = net_read_some(fd, p, n);
        if (!r) return false;
        p += r;
        n -= r;
    }
    return true;
}

void net_close(int fd) {
    if (fd >= 0) close(fd);
}

void net_shutdown(int fd) {
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

}  // namespace kal
