// Select objects of the stand-in socket extension: poll over the
// registered sockets and an eventfd that pop writes to.
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "itcp_internal.h"

namespace itcp {

namespace {

Select* select_of(VXSelecth h) {
    Select* s = reinterpret_cast<Select*>(h);
    // The magic check rejects other objects and any Select whose magic op_destroy has cleared.
    return s && s->magic == kSelectMagic ? s : nullptr;
}

VXStatus op_pop(VXSelecth h) {
    Select* s = select_of(h);
    if (!s) return VXSTS_INVALID;
    uint64_t one = 1;
    ssize_t w;
    do {
        // Adds 1 to the eventfd, which wakes a slct_2 that is waiting. Several pops before slct_2
        // reads the eventfd merge into one wake-up.
        w = write(s->wake, &one, sizeof one);
    } while (w < 0 && errno == EINTR);
    return w == sizeof one ? VX_OK : VXSTS_SYSCALL;
}

VXStatus op_reg(VXSelecth h, VXSocketh sock, TCPActivity mask, VXJnlh) {
    Select* s = select_of(h);
    Sock* k = sock_of(sock);
    // The mask must contain at least one of the three activities.
    if (!s || !k || !(mask & (TCP_ACT_ERROR | TCP_ACT_READ | TCP_ACT_WRITE))) return VXSTS_INVALID;
    std::lock_guard<std::mutex> g(s->mu);
    // Registering a socket again replaces its mask instead of adding a second entry.
    for (auto& r : s->regs) {
        if (r.first == k) {
            r.second = mask;
            return VX_OK;
        }
    }
    s->regs.emplace_back(k, mask);
    return VX_OK;
}

VXStatus op_ureg(VXSelecth h, VXSocketh sock, TCPActivity mask, void*) {
    Select* s = select_of(h);
    Sock* k = sock_of(sock);
    if (!s || !k) return VXSTS_INVALID;
    std::lock_guard<std::mutex> g(s->mu);
    for (auto it = s->regs.begin(); it != s->regs.end(); ++it) {
        if (it->first != k) continue;
        // Only the given bits are removed. The entry is dropped once no activity remains, and an
        // unregistered socket still returns VX_OK.
        it->second &= ~mask;
        if (!(it->second & (TCP_ACT_ERROR | TCP_ACT_READ | TCP_ACT_WRITE))) s->regs.erase(it);
        return VX_OK;
    }
    return VX_OK;
}

short events_of(TCPActivity mask) {
    short e = 0;
    if (mask & TCP_ACT_READ) e |= POLLIN;
    if (mask & TCP_ACT_WRITE) e |= POLLOUT;
    return e;  // errors are always reported
}

TCPActivity activity_of(short revents, TCPActivity mask) {
    TCPActivity a = 0;
    if ((revents & POLLIN) && (mask & TCP_ACT_READ)) a |= TCP_ACT_READ;
    if ((revents & POLLOUT) && (mask & TCP_ACT_WRITE)) a |= TCP_ACT_WRITE;
    // Error conditions are reported whether or not they were asked for.
    if (revents & (POLLERR | POLLHUP | POLLNVAL)) a |= TCP_ACT_ERROR;
    return a;
}

VXStatus op_slct_2(VXSelecth h, int32_t* count, VXSocketh* socks, TCPActivity* acts, uint32_t ms, void*, void*) {
    Select* s = select_of(h);
    // *count is the capacity on entry and the number of results on return.
    if (!s || !count || *count < 0 || (*count > 0 && (!socks || !acts))) return VXSTS_INVALID;
    int32_t room = *count;
    *count = 0;
    // The test failures are checked before polling, and each one consumes one use.
    if (take(controls().failSelects)) return VXSTS_SYSCALL;
    switch (take_select_letter()) {
        case 'F': return VXSTS_SYSCALL;
        case 'T': return VXSTS_TIMEOUT;
        case 'I': return VXSTS_INTERRUPTED;
        default: break;
    }

    std::vector<pollfd> fds;
    std::vector<std::pair<Sock*, TCPActivity>> regs;
    std::vector<char> decrypted;  // TLS sockets with bytes OpenSSL holds
    // The wake descriptor takes slot 0, so poll slot i belongs to regs[i - 1].
    fds.push_back(pollfd{s->wake, POLLIN, 0});
    int64_t deadline = 0;  // the nearest end of a TLS handshake
    bool anyReady = false;
    {
        std::lock_guard<std::mutex> g(s->mu);  // a registered socket is alive under it
        regs = s->regs;
        for (const auto& r : regs) {
            short ev = events_of(r.second);
            bool ready = false;
            if (Tls* t = tls_of(r.first)) {
                TlsSelect ts = tls_select_state(t);
                // Decrypted bytes held by TLS are not visible to poll, so they mark the socket
                // ready directly.
                ready = ts.readable && (r.second & TCP_ACT_READ);
                // A handshake waiting to write polls POLLOUT even when only reading was asked for.
                if (ts.wantWrite) ev |= POLLOUT;
                if (ts.deadline && (!deadline || ts.deadline < deadline)) deadline = ts.deadline;
            }
            decrypted.push_back(ready);
            anyReady = anyReady || ready;
            fds.push_back(pollfd{r.first->fd.load(), ev, 0});
        }
    }
    // A timeout of 0 waits without limit (-1), and longer values are capped at INT_MAX.
    int wait = ms ? int(ms > 0x7fffffffu ? 0x7fffffff : ms) : -1;
    if (deadline) {
        int64_t left = deadline - tls_now_ms();
        if (left < 0) left = 0;
        // The nearest handshake end shortens the wait. With ms = 1000 and a deadline 300 ms away,
        // poll waits 300.
        if (wait < 0 || left < wait) wait = int(left);
    }
    // A socket that already has decrypted bytes makes the poll non-blocking.
    if (anyReady) wait = 0;
    int n = poll(fds.data(), nfds_t(fds.size()), wait);
    if (n < 0) return errno == EINTR ? VXSTS_INTERRUPTED : VXSTS_SYSCALL;
    // When a handshake deadline exists, a zero result falls through so late sockets can still be
    // reported.
    if (n == 0 && !anyReady && !deadline) return VXSTS_TIMEOUT;
    bool popped = false;
    if (fds[0].revents & POLLIN) {
        uint64_t v;
        // Reading the eventfd resets its counter, so later pops are needed to wake the next call.
        popped = read(s->wake, &v, sizeof v) == sizeof v;
    }
    // report only sockets still registered: one may have gone meanwhile
    std::lock_guard<std::mutex> g(s->mu);
    int64_t now = deadline ? tls_now_ms() : 0;
    for (size_t i = 1; i < fds.size() && *count < room; ++i) {
        Sock* k = regs[i - 1].first;
        bool late = false;
        if (deadline && fds[i].fd >= 0) {
            Tls* t = tls_of(k);
            int64_t d = t ? tls_select_state(t).deadline : 0;
            late = d && now >= d;
        }
        if ((!fds[i].revents && !decrypted[i - 1] && !late) || fds[i].fd < 0) continue;
        auto it = std::find_if(s->regs.begin(), s->regs.end(), [&](const auto& r) { return r.first == k; });
        // Skips a socket that was unregistered, or whose descriptor was closed or replaced, after
        // the copy was taken.
        if (it == s->regs.end() || k->fd.load() != fds[i].fd) continue;
        TCPActivity a = activity_of(fds[i].revents, it->second);
        // a handshake that waits for room to write goes on in the next read
        if ((fds[i].revents & POLLOUT) && !(it->second & TCP_ACT_WRITE) && (it->second & TCP_ACT_READ))
            a |= TCP_ACT_READ;
        if (decrypted[i - 1]) a |= TCP_ACT_READ;
        // a peer that never finished its handshake in time
        if (late) a = TCP_ACT_ERROR;
        if (!a) continue;
        socks[*count] = &k->pub;
        acts[*count] = a;
        ++*count;
    }
    if (*count > 0) return VX_OK;
    // With no activity, a pop reports VXSTS_INTERRUPTED and anything else reports VXSTS_TIMEOUT.
    return popped ? VXSTS_INTERRUPTED : VXSTS_TIMEOUT;
}

VXStatus op_destroy(void* obj) {
    Select* s = select_of(static_cast<VXSelecth>(obj));
    if (!s) return VXSTS_INVALID;
    {
        std::lock_guard<std::mutex> g(s->ext->mu);
        // The Select leaves the extension's set before it is deleted, so selects_forget never
        // locks a freed Select.
        s->ext->selects.erase(s);
    }
    close(s->wake);
    s->magic = 0;
    delete s;
    return VX_OK;
}

}  // namespace

VXSelecth select_make(Ext* ext, const char* label) {
    // The eventfd is non-blocking, so op_pop fails instead of blocking if the counter is full.
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return nullptr;
    Select* s = new (std::nothrow) Select;
    if (!s) {
        close(wake);
        return nullptr;
    }
    s->ext = ext;
    s->wake = wake;
    s->label = label ? label : "select";
    VX_SELECT_S& p = s->pub;
    p.hdr.eyecatcher = VX_EYECATCHER;
    // The name points into label and is valid for as long as the Select lives.
    p.hdr.name = s->label.c_str();
    p.hdr.destroy = op_destroy;
    p.pop = op_pop;
    p.reg = op_reg;
    p.ureg = op_ureg;
    p.slct_2 = op_slct_2;
    std::lock_guard<std::mutex> g(ext->mu);
    ext->selects.insert(s);
    return &s->pub;
}

void selects_forget(Ext* ext, Sock* k) {
    if (!ext) return;
    std::lock_guard<std::mutex> g(ext->mu);
    // Locks are taken in this order: the extension's mu, then each Select's mu.
    for (Select* s : ext->selects) {
        std::lock_guard<std::mutex> sg(s->mu);
        s->regs.erase(std::remove_if(s->regs.begin(), s->regs.end(), [&](const auto& r) { return r.first == k; }),
                      s->regs.end());
    }
}

}  // namespace itcp
