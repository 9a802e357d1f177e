// The stand-in socket extension's entry, its object's operations, the
// background look-ups and the test controls.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <new>

#include "itcp_internal.h"
#include "vx_standin.h"

namespace itcp {

namespace {

VXHndlp g_handle = nullptr;

Ext* ext_of(VXITCPh e) { return reinterpret_cast<Ext*>(e); }

// Copies narrow text into a VXChar buffer of *len characters.
VXStatus put_text(const std::string& s, VXChar* buf, int32_t* len) {
    // Rejects a missing buffer or length pointer, and a negative capacity.
    if (!buf || !len || *len < 0) return VXSTS_INVALID;
    // When the buffer is too small, *len is set to the length needed so the caller can retry. For
    // example, a 12-character name sent to a buffer of 8 returns VXSTS_INVALID with *len = 12.
    if (s.size() > size_t(*len)) {
        *len = int32_t(s.size());
        return VXSTS_INVALID;
    }
    // Each byte goes through unsigned char before widening, so UTF-8 bytes above 0x7F become
    // 128..255 instead of negative values.
    for (size_t i = 0; i < s.size(); ++i) buf[i] = VXChar(static_cast<unsigned char>(s[i]));
    // The terminator is written only when room is left. A text that exactly fills the buffer (8
    // characters into 8) comes back unterminated, and only *len gives its length.
    if (s.size() < size_t(*len)) buf[s.size()] = 0;
    *len = int32_t(s.size());
    return VX_OK;
}

// Accepts only literal addresses, trying IPv4 before IPv6. The record is zeroed first, so its
// scope and any unused address bytes are defined when later code copies or compares it.
bool parse_numeric(const std::string& text, TCPIPAddr* a) {
    memset(a, 0, sizeof *a);
    if (inet_pton(AF_INET, text.c_str(), a->addr) == 1) {
        a->family = TCP_AF_INET;
        return true;
    }
    if (inet_pton(AF_INET6, text.c_str(), a->addr) == 1) {
        a->family = TCP_AF_INET6;
        return true;
    }
    return false;
}

// ----------------------------------------------------------- operations

VXChar* op_error_text(VXITCPh, VXPoolh pool, TCPErrno err, VXFlags) {
    // Without a pool there is nowhere to allocate the text, so the caller gets null.
    if (!pool) return nullptr;
    char buf[256];
    // This is the GNU strerror_r, which returns a pointer. That pointer may be a static string and
    // not buf, which is why only t is read afterwards.
    const char* t = strerror_r(err, buf, sizeof buf);
    size_t n = strlen(t);
    // n + 1 characters are allocated so the result is always terminated. The memory comes from the
    // caller's pool.
    auto* out = static_cast<VXChar*>(pool->memAlloc(pool, (n + 1) * sizeof(VXChar), 0));
    if (!out) return nullptr;
    for (size_t i = 0; i < n; ++i) out[i] = VXChar(static_cast<unsigned char>(t[i]));
    out[n] = 0;
    return out;
}

VXRegisteredh op_lookup(VXITCPh e, const VXChar* addr, VXStrSize addrL, VXChar* host, int32_t* hostL, VXFlags,
                        VXEventh event, int32_t family) {
    // The flags are dropped. The family is stored with the look-up, but resolve does not consult
    // it.
    return lookup_start(ext_of(e), addr, addrL, host, hostL, event, family);
}

VXStatus op_host_name(VXITCPh, VXChar* buf, int32_t* len, VXFlags) {
    char name[512];
    if (gethostname(name, sizeof name) != 0) return VXSTS_SYSCALL;
    // gethostname need not terminate a truncated name; forcing the last byte keeps put_text's
    // length bounded.
    name[sizeof name - 1] = 0;
    return put_text(name, buf, len);
}

VXStatus op_address_text(VXITCPh, const TCPIPAddr* addr, VXChar* buf, int32_t* len) {
    if (!addr) return VXSTS_INVALID;
    char text[INET6_ADDRSTRLEN];
    // Any family other than the two known ones maps to -1 and yields VXSTS_INVALID.
    int af = addr->family == TCP_AF_INET ? AF_INET : addr->family == TCP_AF_INET6 ? AF_INET6 : -1;
    if (af < 0 || !inet_ntop(af, addr->addr, text, sizeof text)) return VXSTS_INVALID;
    return put_text(text, buf, len);
}

VXSelecth op_create_select(VXITCPh e, const TCPSelectCreateParms_S*, VXJnlh, const char* label) {
    // A null label is allowed; select_make then names the object "select".
    return select_make(ext_of(e), label);
}

VXSocketh op_create_socket(VXITCPh e, const TCPSocketCreateParms_S* parms, TCPErrno* err, VXJnlh,
                           const char* label) {
    if (err) *err = 0;
    // Null parms or an unknown family gives -1, and the short-circuit then skips reading
    // parms->type. A type of 0 or 1 is accepted, and either way a stream socket is made.
    int af = parms && parms->af == TCP_AF_INET6 ? AF_INET6 : parms && parms->af == TCP_AF_INET ? AF_INET : -1;
    if (af < 0 || (parms->type && parms->type != 1)) {
        if (err) *err = EAFNOSUPPORT;
        return nullptr;
    }
    // A protocol of 0 lets the system pick the default protocol for a stream socket of that
    // family.
    int fd = socket(af, SOCK_STREAM | SOCK_CLOEXEC, parms->prot ? parms->prot : 0);
    if (fd < 0) {
        if (err) *err = errno;
        return nullptr;
    }
    Sock* k = sock_make(ext_of(e), fd, label);
    // If the wrapper cannot be allocated, the new descriptor is closed here so it does not leak,
    // and ENOMEM is reported.
    if (!k) {
        close(fd);
        if (err) *err = ENOMEM;
        return nullptr;
    }
    return &k->pub;
}

// Takes a descriptor over: it must be a socket; it becomes close-on-exec.
VXSocketh adopt(Ext* e, long fd, const char* label) {
    struct stat st;
    // The range check comes before the narrowing cast: 4294967296 would otherwise become
    // descriptor 0. Descriptors that are not sockets, such as regular files, are refused.
    if (fd < 0 || fd > 0x7fffffff || fstat(int(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) return nullptr;
    int fl = fcntl(int(fd), F_GETFD);
    // Close-on-exec is added while other descriptor flags are kept. On every failure path in adopt
    // the descriptor is left open and stays the caller's.
    if (fl < 0 || fcntl(int(fd), F_SETFD, fl | FD_CLOEXEC) != 0) return nullptr;
    Sock* k = sock_make(e, int(fd), label);
    return k ? &k->pub : nullptr;
}

VXSocketh op_socket_from_name(VXITCPh e, const VXChar* name, VXStrSize nameL, void*, void*,
                              const TCPSocketCreateParms_S*, VXJnlh, const char* label) {
    // The name is an environment variable whose value must be a decimal descriptor number, such as
    // "7".
    if (!name || nameL <= 0) return nullptr;
    const char* v = getenv(narrow(name, size_t(nameL)).c_str());
    if (!v || !*v) return nullptr;
    char* end = nullptr;
    // errno is cleared first because strtol only sets it on failure. Overflow (ERANGE) and
    // trailing text such as "7x" are both rejected.
    errno = 0;
    long fd = strtol(v, &end, 10);
    if (errno || *end) return nullptr;
    return adopt(ext_of(e), fd, label);
}

VXStatus op_resolve(VXITCPh, const VXChar* host, VXStrSize hostL, void*, void*, TCPIPAddr* addrs, int32_t* count,
                    VXJnlh) {
    // At least one output slot is required.
    if (!host || hostL <= 0 || !addrs || !count || *count <= 0) return VXSTS_INVALID;
    // The test delay blocks the calling thread before any look-up is done.
    if (int ms = controls().resolveDelay.load(); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    std::string h = narrow(host, size_t(hostL));
    std::vector<TCPIPAddr> found;
    {
        Controls& c = controls();
        std::lock_guard<std::mutex> g(c.mu);
        // Injected addresses for the host take priority; the system resolver runs only when none
        // are injected.
        auto it = c.injected.find(h);
        if (it != c.injected.end()) found = it->second;
    }
    if (found.empty()) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        // A resolver error is treated the same as an empty result.
        if (getaddrinfo(h.c_str(), nullptr, &hints, &res) != 0) res = nullptr;
        for (addrinfo* ai = res; ai; ai = ai->ai_next) {
            TCPIPAddr a{};
            TCPPort p = 0;
            // Families other than IPv4 and IPv6 are skipped, and ports are discarded.
            if (!from_sockaddr(ai->ai_addr, &a, &p)) continue;
            bool dup = false;
            // getaddrinfo can list the same address more than once. Byte-wise comparison keeps the
            // first copy only, so results stay in first-seen order.
            for (const TCPIPAddr& f : found) dup = dup || memcmp(&f, &a, sizeof a) == 0;
            if (!dup) found.push_back(a);
        }
        if (res) freeaddrinfo(res);
    }
    // Results are truncated to the caller's room. With 5 addresses found and *count 2, the first
    // two are returned with *count = 2 and VX_OK. When nothing is found, the result is *count = 0
    // and VXSTS_INVALID.
    int32_t room = *count;
    *count = 0;
    if (found.empty()) return VXSTS_INVALID;
    for (const TCPIPAddr& a : found) {
        if (*count == room) break;
        addrs[(*count)++] = a;
    }
    return VX_OK;
}

// A null address reports family 0.
int32_t op_family(VXITCPh, const TCPIPAddr* addr) { return addr ? addr->family : 0; }

VXSocketh op_socket_from_handle(VXITCPh e, uintptr_t descriptor, const TCPSocketCreateParms_S*, VXJnlh,
                                const char* label) {
    // A value above INT_MAX becomes -1 so that adopt refuses it.
    return adopt(ext_of(e), long(descriptor > 0x7fffffffu ? -1 : long(descriptor)), label);
}

VXStatus op_socket_pair(VXITCPh e, VXFlags, VXSocketh* a, VXSocketh* b, VXJnlh) {
    // Both outputs are cleared first, so every failure leaves them null.
    if (!a || !b) return VXSTS_INVALID;
    *a = *b = nullptr;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return VXSTS_SYSCALL;
    // the second end is for a child process
    int fl = fcntl(fds[1], F_GETFD);
    // If the second end cannot be made inheritable, both ends are closed and nothing is returned.
    if (fl < 0 || fcntl(fds[1], F_SETFD, fl & ~FD_CLOEXEC) != 0) {
        close(fds[0]);
        close(fds[1]);
        return VXSTS_SYSCALL;
    }
    Sock* x = sock_make(ext_of(e), fds[0], "socket pair end a");
    // End b is wrapped only when end a was wrapped.
    Sock* y = x ? sock_make(ext_of(e), fds[1], "socket pair end b") : nullptr;
    if (!y) {
        // Once x wraps fds[0], destroying x closes that descriptor and drops the live count.
        // Otherwise fds[0] is closed directly. fds[1] was never wrapped, so it is always closed
        // directly.
        if (x) VX_DESTROY(&x->pub);
        else close(fds[0]);
        close(fds[1]);
        return VXSTS_NOMEM;
    }
    *a = &x->pub;
    *b = &y->pub;
    return VX_OK;
}

// ------------------------------------------------------- extension header

VXStatus real_destroy(VX_EXT_S* x) {
    Ext* e = reinterpret_cast<Ext*>(x);
    // Pending look-ups are cancelled and the workers joined before the delete, because the workers
    // hold e and wait on e->work.
    lookups_end(e);
    delete e;
    return VX_OK;
}

// ---------------------------------------------------------------- look-ups

bool cancelled(LookupState& st) {
    // resolve holds the same lock while it copies and posts. A cancel therefore either comes
    // before the post or waits until the post is done.
    std::lock_guard<std::mutex> g(st.mu);
    return st.cancelled;
}

// The test gate: waits until gateN look-ups wait here together, the
// look-up is cancelled, or gateMs has passed (which ends the gate).
void gate(LookupState& st) {
    Controls& c = controls();
    std::unique_lock<std::mutex> g(c.gateMu);
    // A gateN of zero or less means the gate is off and look-ups pass straight through.
    if (c.gateN <= 0) return;
    // The generation is remembered so a waiter can tell when the opening it waited for has
    // happened.
    long opened = c.gateOpened;
    // The gateN-th arrival opens the gate. With gateN = 3, the first two arrivals wait; the third
    // resets the count, bumps gateOpened and wakes them.
    if (++c.gateWaiting >= c.gateN) {
        c.gateWaiting = 0;
        c.gateOpened++;
        c.gateCv.notify_all();
        return;
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.gateMs);
    while (c.gateOpened == opened && c.gateN > 0 && !cancelled(st)) {
        if (std::chrono::steady_clock::now() >= end) {
            // On timeout the gate is switched off for everyone, and all current waiters are
            // released.
            c.gateN = 0;
            c.gateCv.notify_all();
            break;
        }
        // The wait wakes every 5 ms because a cancel is not signalled on gateCv and must be
        // polled.
        c.gateCv.wait_for(g, std::chrono::milliseconds(5));
    }
    // A waiter that leaves without an opening (cancelled, timed out or reset) removes itself from
    // the count. Later arrivals then still need gateN of them together.
    if (c.gateOpened == opened && c.gateWaiting > 0) c.gateWaiting--;
}

void resolve(LookupState& st) {
    gate(st);
    // The test delay is slept in 5 ms steps so a cancel ends it within about 5 ms. A delay of 12
    // ms sleeps at 0, 5 and 10, which is 15 ms in total.
    for (int waited = 0, delay = controls().lookupDelay.load(); waited < delay; waited += 5) {
        if (cancelled(st)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (cancelled(st)) return;
    TCPIPAddr a{};
    char name[NI_MAXHOST] = "";
    VXStatus status = VXSTS_INVALID;
    // Only a literal address gets a reverse look-up; any other text posts VXSTS_INVALID.
    if (parse_numeric(st.addr, &a)) {
        sockaddr_storage ss;
        unsigned len = to_sockaddr(&a, 0, &ss);
        // NI_NAMEREQD makes an address with no name an error, instead of returning it as numeric
        // text.
        if (len && getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, name, sizeof name, nullptr, 0, NI_NAMEREQD) == 0)
            status = VX_OK;
    }
    std::lock_guard<std::mutex> g(st.mu);
    if (st.cancelled) return;  // the caller's buffer and event are gone
    // A name too long for the caller's buffer posts VXSTS_INVALID.
    if (status == VX_OK) status = put_text(name, st.host, st.hostL);
    st.event->post(st.event, status);
}

// A worker: resolves queued look-ups until the extension ends.
void work(Ext* e) {
    std::unique_lock<std::mutex> g(e->mu);
    for (;;) {
        // The idle counts are changed under e->mu, which is the same lock lookup_start holds when
        // it decides whether to start another worker.
        ++e->idle;
        controls().lookupsIdle.fetch_add(1);
        e->work.wait(g, [e] { return e->stopping || !e->queue.empty(); });
        --e->idle;
        controls().lookupsIdle.fetch_sub(1);
        // The queue is empty after a wake-up only when stopping is set. lookups_end clears the
        // queue before setting it.
        if (e->queue.empty()) return;  // stopping
        // The shared state stays alive even if lookup_destroy deletes the Lookup while this worker
        // resolves it.
        std::shared_ptr<LookupState> st = std::move(e->queue.front());
        e->queue.pop_front();
        // The lock is released during resolve so other workers and lookup_start can proceed.
        g.unlock();
        resolve(*st);
        g.lock();
    }
}

VXStatus lookup_destroy(void* obj) {
    auto* l = reinterpret_cast<Lookup*>(obj);
    // The magic check rejects objects that are not look-ups.
    if (!l || l->magic != kLookupMagic) return VXSTS_INVALID;
    {
        std::lock_guard<std::mutex> g(l->st->mu);
        // The look-up is cancelled first. A queued state is then skipped by resolve, and a running
        // one drops its result without touching the caller's buffer or event.
        l->st->cancelled = true;
    }
    {
        std::lock_guard<std::mutex> g(l->ext->mu);
        l->ext->lookups.erase(l);
    }
    l->magic = 0;
    delete l;
    controls().lookupsLive.fetch_sub(1);
    return VX_OK;
}

}  // namespace

VXRegisteredh lookup_start(Ext* e, const VXChar* addr, VXStrSize addrL, VXChar* host, int32_t* hostL,
                           VXEventh event, int32_t family) {
    // The host buffer must have a positive capacity, and the event is required for posting the
    // result.
    if (!e || !addr || addrL <= 0 || !host || !hostL || *hostL <= 0 || !event) return nullptr;
    auto* l = new (std::nothrow) Lookup;
    if (!l) return nullptr;
    l->magic = kLookupMagic;
    l->ext = e;
    // The state is shared with the queue so a worker can still hold it after the Lookup is
    // deleted.
    l->st = std::make_shared<LookupState>();
    l->st->host = host;
    l->st->hostL = hostL;
    l->st->event = event;
    l->st->addr = narrow(addr, size_t(addrL));
    l->st->family = family;
    l->pub.hdr.eyecatcher = VX_EYECATCHER;
    l->pub.hdr.name = "host name look-up";
    l->pub.hdr.destroy = lookup_destroy;
    std::lock_guard<std::mutex> g(e->mu);
    // A woken worker leaves `idle` only when it re-takes the lock, so each
    // queued look-up already has an idle worker spoken for.
    if (e->queue.size() >= e->idle && e->workers.size() < kLookupWorkers) {
        try {
            e->workers.emplace_back(work, e);
        } catch (...) {
            // the workers there are serve it
        }
    }
    // With no worker at all the look-up could never run, so it fails at once.
    if (e->workers.empty()) {
        delete l;
        return nullptr;
    }
    try {
        e->queue.push_back(l->st);
    } catch (...) {
        delete l;
        return nullptr;
    }
    // lookupsLive counts the registration until lookup_destroy.
    e->work.notify_one();
    controls().lookupsLive.fetch_add(1);
    e->lookups.insert(l);
    return &l->pub;
}

void lookups_end(Ext* e) {
    std::vector<Lookup*> left;
    {
        std::lock_guard<std::mutex> g(e->mu);
        // A copy of the set is taken because lookup_destroy takes e->mu itself and erases from the
        // set.
        left.assign(e->lookups.begin(), e->lookups.end());
    }
    for (Lookup* l : left) lookup_destroy(l);  // never released by their owners
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> g(e->mu);
        // The queue is cleared before stopping is set, so idle workers wake to an empty queue and
        // return. A worker in the middle of resolve finishes its cancelled item first, and join
        // waits for it.
        e->queue.clear();
        e->stopping = true;
        workers.swap(e->workers);
        e->work.notify_all();
    }
    for (std::thread& t : workers) t.join();
}

// Encodes each VXChar code as UTF-8. For example, 0xE9 becomes the two bytes C3 A9.
std::string narrow(const VXChar* s, size_t n) {
    std::string r;
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = s[i];
        if (c < 0x80) {
            r += char(c);
        } else if (c < 0x800) {
            r += char(0xC0 | (c >> 6));
            r += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            r += char(0xE0 | (c >> 12));
            r += char(0x80 | ((c >> 6) & 0x3F));
            r += char(0x80 | (c & 0x3F));
        } else {
            r += char(0xF0 | ((c >> 18) & 0x07));
            r += char(0x80 | ((c >> 12) & 0x3F));
            r += char(0x80 | ((c >> 6) & 0x3F));
            r += char(0x80 | (c & 0x3F));
        }
    }
    return r;
}

Controls& controls() {
    // This single function-local instance, made on first use, is shared by every extension
    // instance in the process.
    static Controls c;  // look-up threads are joined before the image goes
    return c;
}

char take_select_letter() {
    Controls& c = controls();
    std::lock_guard<std::mutex> g(c.mu);
    // Each call takes one letter under mu. Once the script is used up, it returns 0.
    return c.selectScriptAt < c.selectScript.size() ? c.selectScript[c.selectScriptAt++] : 0;
}

// Decrements only while the counter is positive; compare_exchange_weak reloads n when another
// thread changed it. A counter of 2 allows two takes, and a counter of 0 or less never applies.
bool take(std::atomic<int>& counter) {
    int n = counter.load();
    while (n > 0)
        if (counter.compare_exchange_weak(n, n - 1)) return true;
    return false;
}

}  // namespace itcp

using namespace itcp;

extern "C" {

VX_STANDIN_ENTRY_PAIR(g_handle)

VX_EXPORT VX_EXT_S* vxitcp(VXHndlp h, VXJnlh) {
    Ext* e = new (std::nothrow) Ext;
    if (!e) return nullptr;
    // A null handle falls back to the process-wide one.
    e->h = h ? h : g_handle;
    VXITCP_S& p = e->pub;
    p.ext.hdr.eyecatcher = VX_EYECATCHER;
    p.ext.hdr.name = "vxitcp";
    p.ext.getReqVersion = vx_standin_req_version;
    p.ext.getVersion = vx_standin_version;
    p.ext.hndl = e->h;
    p.ext.realDestroy = real_destroy;
    p.ext.findFunction = vx_standin_no_function;
    p.tcpErrorText = op_error_text;
    p.tcpLookupHostAsync = op_lookup;
    p.tcpGetHostName = op_host_name;
    p.tcpAddressToText = op_address_text;
    p.tcpCreateSelect = op_create_select;
    p.tcpCreateSocket = op_create_socket;
    p.tcpSocketFromName = op_socket_from_name;
    p.tcpResolveHost = op_resolve;
    p.tcpAddressFamily = op_family;
    p.tcpSocketFromHandle = op_socket_from_handle;
    p.tcpSocketPair = op_socket_pair;
    return &p.ext;
}

// ---------------------------------------------------------------- controls

VX_EXPORT void vxitcptest_reset(void) {
    Controls& c = controls();
    {
        // The injected addresses and the script are reset under mu, and the counters are atomics.
        std::lock_guard<std::mutex> g(c.mu);
        c.injected.clear();
        c.selectScript.clear();
        c.selectScriptAt = 0;
    }
    c.failSelects = 0;
    c.failAccepts = 0;
    c.acceptErr = 0;
    c.partialSends = 0;
    c.partialBytes = 0;
    c.failSends = 0;
    c.failSendStatus = 0;
    c.failContinue = 0;
    c.lookupDelay = 0;
    c.resolveDelay = 0;
    c.handshakeBound = 0;
    {
        std::lock_guard<std::mutex> g(c.gateMu);
        c.gateN = 0;
        c.gateWaiting = 0;
        c.gateOpened = 0;
        // Waiters see gateN = 0 and leave the gate.
        c.gateCv.notify_all();
    }
}

VX_EXPORT VXStatus vxitcptest_inject_addresses(const char* host, const char* list) {
    if (!host) return VXSTS_INVALID;
    Controls& c = controls();
    std::vector<TCPIPAddr> addrs;
    if (list) {
        std::string l = list;
        size_t pos = 0;
        // The test uses <= so the text after the last comma is also parsed. An empty item, as in
        // "a,,b" or a trailing comma, fails parse_numeric and rejects the whole list, leaving any
        // earlier entry for the host in place.
        while (pos <= l.size()) {
            size_t comma = l.find(',', pos);
            if (comma == std::string::npos) comma = l.size();
            TCPIPAddr a;
            if (!parse_numeric(l.substr(pos, comma - pos), &a)) return VXSTS_INVALID;
            addrs.push_back(a);
            pos = comma + 1;
        }
    }
    std::lock_guard<std::mutex> g(c.mu);
    if (list)
        c.injected[host] = addrs;
    else
        c.injected.erase(host);
    return VX_OK;
}

VX_EXPORT void vxitcptest_fail_selects(int n) { controls().failSelects = n; }

VX_EXPORT void vxitcptest_select_script(const char* script) {
    Controls& c = controls();
    std::lock_guard<std::mutex> g(c.mu);
    c.selectScript = script ? script : "";
    c.selectScriptAt = 0;
}

VX_EXPORT long vxitcptest_select_script_left(void) {
    Controls& c = controls();
    std::lock_guard<std::mutex> g(c.mu);
    // Reports how many letters have not been used yet.
    return long(c.selectScript.size() - c.selectScriptAt);
}

VX_EXPORT void vxitcptest_fail_accepts(int n, int err) {
    // The error is stored before the count, so an accept that takes the count sees the new error.
    // The same order is used at 516 and 521.
    controls().acceptErr = err;
    controls().failAccepts = n;
}

VX_EXPORT void vxitcptest_partial_sends(int n, long bytes) {
    controls().partialBytes = bytes;
    controls().partialSends = n;
}

VX_EXPORT void vxitcptest_fail_sends(int n, VXStatus status) {
    controls().failSendStatus = status;
    controls().failSends = n;
}

VX_EXPORT void vxitcptest_fail_continue_ssl(int n) { controls().failContinue = n; }
VX_EXPORT void vxitcptest_lookup_delay(int ms) { controls().lookupDelay = ms; }
VX_EXPORT void vxitcptest_resolve_delay(int ms) { controls().resolveDelay = ms; }
VX_EXPORT void vxitcptest_handshake_bound(int ms) { controls().handshakeBound = ms; }
VX_EXPORT void vxitcptest_lookup_gate(int n, int ms) {
    Controls& c = controls();
    std::lock_guard<std::mutex> g(c.gateMu);
    // Setting the gate clears its counts and wakes waiters of an earlier gate, so they re-check
    // against the new settings.
    c.gateN = n;
    c.gateMs = ms;
    c.gateWaiting = 0;
    c.gateOpened = 0;
    c.gateCv.notify_all();
}
VX_EXPORT long vxitcptest_lookup_gate_opened(void) {
    Controls& c = controls();
    std::lock_guard<std::mutex> g(c.gateMu);
    return c.gateOpened;
}
VX_EXPORT int vxitcptest_descriptor(VXSocketh s) {
    Sock* k = sock_of(s);
    // Returns -1 for a handle that is not a socket, or for a socket that has been closed.
    return k ? k->fd.load() : -1;
}

VX_EXPORT long vxitcptest_sockets_live(void) { return controls().socketsLive.load(); }
VX_EXPORT long vxitcptest_lookups_live(void) { return controls().lookupsLive.load(); }
// Counts idle workers across every extension instance.
VX_EXPORT long vxitcptest_lookup_workers_idle(void) { return controls().lookupsIdle.load(); }

}  // extern "C"
