// The socket stand-in over loopback: connections and the bound of a
// connect (a signal during it included), select and pop, the system's errors as statuses, the joining of
// small writes, a child that inherits a pair end, name resolution and host
// look-ups (a burst of them, and the threads they leave), and the test
// controls.
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "full_listener.h"
#include "itcp_fixture.h"
#include "proc_usage.h"
#include "vxtest.h"
#include "wire_script.h"

extern char** environ;

namespace {

using vxtest::A;

using itcptest::Itcp;

TEST_F(Itcp, AcceptConnectSelectAndPop) {
    TCPPort port = 0;
    VXSocketh l = listener(&port);
    ASSERT_NE(port, 0);
    TCPSelectCreateParms_S sp{8, 0};
    VXSelecth sel = tcp->tcpCreateSelect(tcp, &sp, nullptr, "test select");
    ASSERT_NE(sel, nullptr);
    ASSERT_EQ(sel->reg(sel, l, TCP_ACT_ERROR | TCP_ACT_READ, nullptr), VX_OK);
    VXSocketh ready[4];
    TCPActivity acts[4];
    int32_t count = 4;
    EXPECT_EQ(sel->slct_2(sel, &count, ready, acts, 30, nullptr, nullptr), VXSTS_TIMEOUT);
    EXPECT_EQ(count, 0);

    VXSocketh c = socket4();
    TCPIPAddr a = loopback();
    TCPErrno err = 0;
    ASSERT_EQ(c->conn(c, 0, nullptr, &a, nullptr, nullptr, port, &err), VX_OK);
    count = 4;
    ASSERT_EQ(sel->slct_2(sel, &count, ready, acts, 2000, nullptr, nullptr), VX_OK);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(ready[0], l);
    EXPECT_EQ(acts[0], TCP_ACT_READ);
    VXSocketh s = l->acpt(l, 1, &err, nullptr);
    ASSERT_NE(s, nullptr);

    int ctx = 0;
    EXPECT_EQ(s->gctx(s), nullptr);
    EXPECT_EQ(s->sctx(s, &ctx), VX_OK);
    EXPECT_EQ(s->gctx(s), &ctx);
    TCPIPAddr peer{};
    TCPPort peerPort = 0;
    ASSERT_EQ(s->gpn(s, &peer, &peerPort, &err), VX_OK);
    VXChar t[65];
    int32_t tl = 65;
    ASSERT_EQ(tcp->tcpAddressToText(tcp, &peer, t, &tl), VX_OK);
    EXPECT_EQ(text(t, tl), "127.0.0.1");
    EXPECT_EQ(tcp->tcpAddressFamily(tcp, &peer), TCP_AF_INET);

    ASSERT_EQ(sel->reg(sel, s, TCP_ACT_ERROR | TCP_ACT_READ, nullptr), VX_OK);
    const char msg[] = "ping";
    VXMemSize len = 4;
    ASSERT_EQ(c->send(c, msg, &len, TCP_IO_FLAGS, &err, nullptr), VX_OK);
    EXPECT_EQ(len, 4u);
    count = 4;
    ASSERT_EQ(sel->slct_2(sel, &count, ready, acts, 2000, nullptr, nullptr), VX_OK);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(ready[0], s);
    int64_t bytes = 0;
    EXPECT_EQ(s->drdy(s, &bytes, &err), VX_OK);
    EXPECT_EQ(bytes, 4);
    char in[8];
    len = sizeof in;
    ASSERT_EQ(s->recv(s, in, &len, TCP_IO_FLAGS, &err, nullptr), VX_OK);
    EXPECT_EQ(std::string(in, len), "ping");

    // pop ends a wait from another thread, and a pop before a wait ends it
    std::thread popper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sel->pop(sel);
    });
    count = 4;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(sel->slct_2(sel, &count, ready, acts, 0, nullptr, nullptr), VXSTS_INTERRUPTED);
    popper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    ASSERT_EQ(sel->pop(sel), VX_OK);
    count = 4;
    EXPECT_EQ(sel->slct_2(sel, &count, ready, acts, 5000, nullptr, nullptr), VXSTS_INTERRUPTED);

    // a socket released while registered leaves the select
    VX_DESTROY(c);
    count = 4;
    ASSERT_EQ(sel->slct_2(sel, &count, ready, acts, 2000, nullptr, nullptr), VX_OK);  // s: the peer closed
    EXPECT_EQ(ready[0], s);
    len = sizeof in;
    EXPECT_EQ(s->recv(s, in, &len, TCP_IO_FLAGS, &err, nullptr), VX_OK);
    EXPECT_EQ(len, 0u);  // 0 bytes: the peer closed
    VX_DESTROY(s);
    EXPECT_EQ(sel->ureg(sel, l, TCP_ACT_ERROR | TCP_ACT_READ, nullptr), VX_OK);
    count = 4;
    EXPECT_EQ(sel->slct_2(sel, &count, ready, acts, 20, nullptr, nullptr), VXSTS_TIMEOUT);
    VX_DESTROY(sel);
    VX_DESTROY(l);
}

TEST_F(Itcp, SystemErrorsComeBackWithTheirErrno) {
    VXSocketh a = nullptr, b = nullptr;
    ASSERT_EQ(tcp->tcpSocketPair(tcp, 4, &a, &b, nullptr), VX_OK);
    ASSERT_EQ(a->sopt(a, SOCK_NonBlock, 1), VX_OK);
    char buf[16];
    VXMemSize len = sizeof buf;
    TCPErrno err = 0;
    EXPECT_EQ(a->recv(a, buf, &len, TCP_IO_FLAGS, &err, nullptr), VXSTS_SYSCALL);
    EXPECT_EQ(err, 11);
    EXPECT_EQ(len, 0u);
    VXChar* t = tcp->tcpErrorText(tcp, nullptr, 11, 0);
    EXPECT_EQ(t, nullptr);  // no pool, no text
    VXPoolh p = h->poolCreate(h, nullptr, nullptr, "error text");
    t = tcp->tcpErrorText(tcp, p, 11, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(vxtest::S(t, 10).empty());
    p->memFree(p, t);
    VX_DESTROY(p);

    // a send to a closed peer fails, and SIGPIPE does not end the process
    VX_DESTROY(b);
    ASSERT_EQ(a->sopt(a, SOCK_LingerOn, 0), VX_OK);
    len = 4;
    EXPECT_EQ(a->send(a, "data", &len, TCP_IO_FLAGS, &err, nullptr), VXSTS_SYSCALL);
    EXPECT_EQ(err, EPIPE);
    EXPECT_EQ(a->clos(a), VX_OK);
    len = 4;
    EXPECT_EQ(a->send(a, "data", &len, TCP_IO_FLAGS, &err, nullptr), VXSTS_SYSCALL);
    EXPECT_EQ(err, EBADF);
    EXPECT_EQ(a->setupSSL(a, nullptr, &err, nullptr), VXSTS_INVALID);
    EXPECT_EQ(a->continueSSL(a, &err, nullptr), VX_OK);  // no TLS: nothing to continue
    VX_DESTROY(a);
}

// SOCK_NoDelay switches the joining of small writes on a TCP socket, both
// ways; a socket-pair end refuses it.
TEST_F(Itcp, NoDelayOnTcpSockets) {
    VXSocketh t = socket4();
    ASSERT_NE(t, nullptr);
    for (int on : {1, 0}) {
        ASSERT_EQ(t->sopt(t, SOCK_NoDelay, on), VX_OK);
        int got = -1;
        socklen_t len = sizeof got;
        ASSERT_EQ(getsockopt(ctl.descriptor(t), IPPROTO_TCP, TCP_NODELAY, &got, &len), 0);
        EXPECT_EQ(got, on);
    }
    VX_DESTROY(t);
    VXSocketh a = nullptr, b = nullptr;
    ASSERT_EQ(tcp->tcpSocketPair(tcp, 4, &a, &b, nullptr), VX_OK);
    EXPECT_EQ(a->sopt(a, SOCK_NoDelay, 1), VXSTS_SYSCALL);
    VX_DESTROY(a);
    VX_DESTROY(b);
}

// The answer of a connect running in `done`, and the milliseconds since
// `t0` it took; a connect still waiting after `guard` is a failure, ended
// by shutting its descriptor down (the system would try for minutes).
VXStatus connectOutcome(std::future<VXStatus>& done, int fd, std::chrono::steady_clock::time_point t0,
                        std::chrono::seconds guard, long* tookMs) {
    if (done.wait_for(guard) != std::future_status::ready) {
        ADD_FAILURE() << "conn still waits after " << guard.count() << " s";
        shutdown(fd, SHUT_RDWR);
    }
    VXStatus st = done.get();
    *tookMs = long(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    return st;
}

// SOCK_ConnectWait bounds a blocking connect: against a listener that
// never answers it ends with ETIMEDOUT once the wait has passed; an
// answer within the wait, a refusal or a connection, comes back as
// without it, and the socket stays blocking. A non-blocking socket is not
// waited for.
TEST_F(Itcp, ConnectWait) {
    TCPPort open = 0;
    VXSocketh l = listener(&open);
    ASSERT_NE(l, nullptr);
    vxtest::FullListener full("127.0.0.1");
    ASSERT_TRUE(full.ok()) << full.error();
    TCPPort closed = 0;
    {
        VXSocketh probe = listener(&closed);
        VX_DESTROY(probe);  // nothing listens there now
    }
    struct Case {
        const char* what;
        TCPPort port;
        int64_t waitMs;
        bool nonBlocking;
        VXStatus status;
        TCPErrno err;
    };
    const Case cases[] = {
        {"a listener that never answers", full.port(), 300, false, VXSTS_SYSCALL, ETIMEDOUT},
        {"a listener that accepts", open, 300, false, VX_OK, 0},
        {"nothing listening", closed, 300, false, VXSTS_SYSCALL, ECONNREFUSED},
        {"without a wait", open, 0, false, VX_OK, 0},
        {"a non-blocking socket", full.port(), 300, true, VXSTS_SYSCALL, EINPROGRESS},
        // a wait past the clock's range bounds nothing: the answer decides
        {"the largest wait, a listener that accepts", open, INT64_MAX, false, VX_OK, 0},
        {"10^13 ms, a listener that accepts", open, 10000000000000, false, VX_OK, 0},
        {"the largest wait, nothing listening", closed, INT64_MAX, false, VXSTS_SYSCALL, ECONNREFUSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VXSocketh s = socket4();
        ASSERT_NE(s, nullptr);
        int fd = ctl.descriptor(s);
        ASSERT_EQ(s->sopt(s, SOCK_ConnectWait, c.waitMs), VX_OK);
        if (c.nonBlocking) {
            ASSERT_EQ(s->sopt(s, SOCK_NonBlock, 1), VX_OK);
        }
        TCPIPAddr a = loopback();
        TCPErrno err = -1;
        auto t0 = std::chrono::steady_clock::now();
        std::future<VXStatus> done = std::async(
            std::launch::async, [&] { return s->conn(s, 0, nullptr, &a, nullptr, nullptr, c.port, &err); });
        long took = 0;
        EXPECT_EQ(connectOutcome(done, fd, t0, std::chrono::seconds(20), &took), c.status);
        EXPECT_EQ(err, c.err);
        if (c.err == ETIMEDOUT) {
            EXPECT_GE(took, c.waitMs);
        }
        EXPECT_EQ(bool(fcntl(fd, F_GETFL) & O_NONBLOCK), c.nonBlocking);
        VX_DESTROY(s);
    }
    VXSocketh s = socket4();
    EXPECT_EQ(s->sopt(s, SOCK_ConnectWait, -1), VXSTS_INVALID);
    VX_DESTROY(s);
    VX_DESTROY(l);
}

// Whether the thread `tid` of this process waits in poll.
bool waitsInPoll(pid_t tid) {
    std::ifstream f("/proc/self/task/" + std::to_string(long(tid)) + "/syscall");
    long nr = -1;
    if (!(f >> nr)) return false;  // "running"
#ifdef SYS_poll
    if (nr == SYS_poll) return true;
#endif
    return nr == SYS_ppoll;
}

void noteSignal(int) {}

// A signal that interrupts a bounded connect does not end it (a handler
// installed with SA_RESTART restarts no poll): against a listener that
// never answers the connect still waits out its bound; against one that
// makes room in its queue after the signal, the system's next try gets in.
TEST_F(Itcp, ASignalDoesNotEndABoundedConnect) {
    struct sigaction sa {}, old {};
    sa.sa_handler = noteSignal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    struct Case {
        const char* what;
        int64_t waitMs;
        bool makeRoom;
        VXStatus status;
        TCPErrno err;
    };
    const Case cases[] = {
        {"a listener that never answers", 500, false, VXSTS_SYSCALL, ETIMEDOUT},
        {"a listener that makes room after the signal", 15000, true, VX_OK, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vxtest::FullListener full("127.0.0.1");
        ASSERT_TRUE(full.ok()) << full.error();
        VXSocketh s = socket4();
        ASSERT_NE(s, nullptr);
        int fd = ctl.descriptor(s);
        ASSERT_EQ(s->sopt(s, SOCK_ConnectWait, c.waitMs), VX_OK);
        TCPIPAddr a = loopback();
        TCPErrno err = -1;
        std::atomic<pid_t> tid{0};
        std::atomic<pthread_t> thread{};
        auto t0 = std::chrono::steady_clock::now();
        std::future<VXStatus> done = std::async(std::launch::async, [&] {
            thread = pthread_self();
            tid = pid_t(syscall(SYS_gettid));
            return s->conn(s, 0, nullptr, &a, nullptr, nullptr, full.port(), &err);
        });
        EXPECT_TRUE(vxtest::eventually([&] { return tid && waitsInPoll(tid); }, 10000, 1))
            << "the connect never waited";
        EXPECT_EQ(pthread_kill(thread, SIGUSR1), 0);
        if (c.makeRoom) {
            EXPECT_TRUE(full.acceptOne());
        }
        long took = 0;
        EXPECT_EQ(connectOutcome(done, fd, t0, std::chrono::seconds(30), &took), c.status);
        EXPECT_EQ(err, c.err);
        if (c.err == ETIMEDOUT) {
            EXPECT_GE(took, c.waitMs);
        }
        VX_DESTROY(s);
    }
    sigaction(SIGUSR1, &old, nullptr);
}

// The pair's second end reaches a child through its environment; the
// first end stays with the parent.
TEST_F(Itcp, ChildInheritsAPairEndByName) {
    VXSocketh a = nullptr, b = nullptr;
    ASSERT_EQ(tcp->tcpSocketPair(tcp, 4, &a, &b, nullptr), VX_OK);
    int afd = ctl.descriptor(a), bfd = ctl.descriptor(b);
    ASSERT_GE(afd, 0);
    ASSERT_GE(bfd, 0);
    EXPECT_TRUE(fcntl(afd, F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(fcntl(bfd, F_GETFD) & FD_CLOEXEC) << "the child's end is inheritable";
    std::string var = "VXITCP_TEST_SOCKET", value = std::to_string(bfd);
    std::string child = std::string(VX_TEST_BIN_DIR) + "/vxitcp_child";
    std::string so = mktest::lib("vxitcp.so");
    std::string afdText = std::to_string(afd);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(var + "=" + value);
    std::vector<char*> envp, argv;
    for (auto& s : env) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    for (std::string* s : {&child, &so, &var, &afdText}) argv.push_back(&(*s)[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, child.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    VX_DESTROY(b);  // the parent's copy of the child's end
    VXMemSize len = 4;
    TCPErrno err = 0;
    ASSERT_EQ(a->send(a, "ping", &len, TCP_IO_FLAGS, &err, nullptr), VX_OK);
    char buf[32];
    std::string got;
    for (int i = 0; i < 50 && got.size() < 9; ++i) {
        len = sizeof buf;
        if (a->recv(a, buf, &len, TCP_IO_FLAGS, &err, nullptr) != VX_OK || len == 0) break;
        got.append(buf, len);
    }
    EXPECT_EQ(got, "pong:ping");
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    VX_DESTROY(a);
}

TEST_F(Itcp, SocketsFromNamesAndHandles) {
    wiretest::Pair pr;
    int fd = pr.take();
    EXPECT_EQ(ctl.descriptor(nullptr), -1);
    setenv("VXITCP_TEST_FD", std::to_string(fd).c_str(), 1);
    std::vector<VXChar> name = A("VXITCP_TEST_FD"), missing = A("VXITCP_TEST_NONE"), bad = A("VXITCP_TEST_BAD");
    setenv("VXITCP_TEST_BAD", "12x", 1);
    unsetenv("VXITCP_TEST_NONE");
    EXPECT_EQ(tcp->tcpSocketFromName(tcp, missing.data(), VXStrSize(missing.size()), nullptr, nullptr, nullptr, nullptr, "x"), nullptr);
    EXPECT_EQ(tcp->tcpSocketFromName(tcp, bad.data(), VXStrSize(bad.size()), nullptr, nullptr, nullptr, nullptr, "x"), nullptr);
    VXSocketh s = tcp->tcpSocketFromName(tcp, name.data(), VXStrSize(name.size()), nullptr, nullptr, nullptr, nullptr, "x");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ASSERT_TRUE(pr.script.write(wiretest::bytes("hi")));
    char buf[4];
    VXMemSize len = sizeof buf;
    TCPErrno err = 0;
    ASSERT_EQ(s->recv(s, buf, &len, TCP_IO_FLAGS, &err, nullptr), VX_OK);
    EXPECT_EQ(std::string(buf, len), "hi");
    VX_DESTROY(s);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed with the socket
    EXPECT_EQ(tcp->tcpSocketFromHandle(tcp, uintptr_t(fd), nullptr, nullptr, "gone"), nullptr);
    EXPECT_EQ(tcp->tcpSocketFromHandle(tcp, 0, nullptr, nullptr, "stdin"), nullptr);  // not a socket
    unsetenv("VXITCP_TEST_FD");
    unsetenv("VXITCP_TEST_BAD");
}

TEST_F(Itcp, ResolverAndItsControl) {
    std::vector<VXChar> host = A("localhost"), other = A("consumer.example");
    TCPIPAddr addrs[16];
    int32_t count = 16;
    ASSERT_EQ(tcp->tcpResolveHost(tcp, host.data(), VXStrSize(host.size()), nullptr, nullptr, addrs, &count, nullptr), VX_OK);
    ASSERT_GE(count, 1);
    for (int32_t i = 0; i < count; ++i)
        for (int32_t j = i + 1; j < count; ++j) EXPECT_NE(memcmp(&addrs[i], &addrs[j], sizeof addrs[i]), 0) << "duplicate";

    ASSERT_EQ(ctl.inject_addresses("consumer.example", "10.0.0.1,::ffff:10.1.2.3,10.0.0.1"), VX_OK);
    count = 2;
    ASSERT_EQ(tcp->tcpResolveHost(tcp, other.data(), VXStrSize(other.size()), nullptr, nullptr, addrs, &count, nullptr), VX_OK);
    EXPECT_EQ(count, 2);  // the room given
    VXChar t[65];
    int32_t tl = 65;
    ASSERT_EQ(tcp->tcpAddressToText(tcp, &addrs[1], t, &tl), VX_OK);
    EXPECT_EQ(text(t, tl), "::ffff:10.1.2.3");
    EXPECT_EQ(tcp->tcpAddressFamily(tcp, &addrs[1]), TCP_AF_INET6);
    EXPECT_EQ(ctl.inject_addresses("consumer.example", "not-an-address"), VXSTS_INVALID);
    // a slow name service: the answer comes after the delay
    ASSERT_EQ(ctl.inject_addresses("consumer.example", "10.0.0.1"), VX_OK);
    ctl.resolve_delay(200);
    count = 16;
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(tcp->tcpResolveHost(tcp, other.data(), VXStrSize(other.size()), nullptr, nullptr, addrs, &count, nullptr), VX_OK);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
    EXPECT_EQ(count, 1);
    ctl.resolve_delay(0);
    ASSERT_EQ(ctl.inject_addresses("consumer.example", nullptr), VX_OK);
    std::vector<VXChar> nowhere = A("no-such-host.invalid");
    count = 16;
    EXPECT_EQ(tcp->tcpResolveHost(tcp, nowhere.data(), VXStrSize(nowhere.size()), nullptr, nullptr, addrs, &count, nullptr),
              VXSTS_INVALID);
    EXPECT_EQ(count, 0);
    VXChar hn[510];
    int32_t hl = 510;
    EXPECT_EQ(tcp->tcpGetHostName(tcp, hn, &hl, 0), VX_OK);
    EXPECT_GT(hl, 0);
}

TEST_F(Itcp, SelectAcceptAndContinueControls) {
    TCPPort port = 0;
    VXSocketh l = listener(&port);
    TCPSelectCreateParms_S sp{8, 0};
    VXSelecth sel = tcp->tcpCreateSelect(tcp, &sp, nullptr, "controlled");
    ASSERT_EQ(sel->reg(sel, l, TCP_ACT_READ, nullptr), VX_OK);
    VXSocketh ready[2];
    TCPActivity acts[2];
    ctl.fail_selects(2);
    for (int i = 0; i < 2; ++i) {
        int32_t count = 2;
        EXPECT_EQ(sel->slct_2(sel, &count, ready, acts, 10, nullptr, nullptr), VXSTS_SYSCALL) << i;
    }
    int32_t count = 2;
    EXPECT_EQ(sel->slct_2(sel, &count, ready, acts, 10, nullptr, nullptr), VXSTS_TIMEOUT);

    wiretest::Peer client = wiretest::connectLoopback(port);
    ASSERT_GE(client.fd(), 0);
    ctl.fail_accepts(1, EMFILE);
    TCPErrno err = 0;
    EXPECT_EQ(l->acpt(l, 1, &err, nullptr), nullptr);
    EXPECT_EQ(err, EMFILE);
    VXSocketh s = l->acpt(l, 1, &err, nullptr);  // still pending
    ASSERT_NE(s, nullptr);
    ctl.fail_continue_ssl(1);
    EXPECT_EQ(s->continueSSL(s, &err, nullptr), VXSTS_SYSCALL);
    EXPECT_EQ(err, EIO);
    EXPECT_EQ(s->continueSSL(s, &err, nullptr), VX_OK);
    VX_DESTROY(s);
    VX_DESTROY(sel);
    VX_DESTROY(l);
}

// A look-up posts its event; one cancelled by destroying its
// registration touches nothing of its caller's afterwards.
TEST_F(Itcp, HostLookupsAndTheirCancellation) {
    VXEventh ev = event();
    VXChar host[257];
    int32_t hostL = 256;
    std::vector<VXChar> addr = A("127.0.0.1");
    VXRegisteredh r = tcp->tcpLookupHostAsync(tcp, addr.data(), VXStrSize(addr.size()), host, &hostL, 0, ev, TCP_AF_INET);
    ASSERT_NE(r, nullptr);
    VXStatus st = -1;
    ASSERT_TRUE(vxtest::eventually([&] { return ev->test(ev, &st) != 0; }, 30000));
    if (st == VX_OK) {
        EXPECT_GT(hostL, 0);
        EXPECT_LE(hostL, 256);
    }
    VX_DESTROY(r);

    // cancelled while it waits: the buffer and the event are left alone
    ctl.lookup_delay(300);
    auto* scratch = new VXChar[257];
    int32_t* scratchL = new int32_t(256);
    VXEventh ev2 = event();
    r = tcp->tcpLookupHostAsync(tcp, addr.data(), VXStrSize(addr.size()), scratch, scratchL, 0, ev2, TCP_AF_INET);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(ctl.lookups_live(), 1);
    VX_DESTROY(r);
    VX_DESTROY(ev2);
    delete[] scratch;  // freed at once: ASan would see a late write
    delete scratchL;
    EXPECT_EQ(ctl.lookups_live(), 0);
    VX_DESTROY(ev);
}

// The workers serve a burst together: four look-ups started at once all
// wait at the gate at the same time, which opens only then; so also when
// the burst finds a worker idle after an earlier look-up (the one woken
// for the burst's first look-up serves that one, not the next). (Texts
// that are no address are answered without the system's resolver, which
// the thread sanitizer cannot follow when several threads call it.)
TEST_F(Itcp, LookupsOfABurstRunTogether) {
    const int kBurst = 4;
    std::vector<VXChar> addr = A("not an address");
    // one look-up, resolved and released
    auto single = [&] {
        VXEventh ev = event();
        std::vector<VXChar> host(257);
        int32_t hostL = 256;
        VXRegisteredh r = tcp->tcpLookupHostAsync(tcp, addr.data(), VXStrSize(addr.size()), host.data(), &hostL, 0,
                                                  ev, TCP_AF_INET);
        EXPECT_NE(r, nullptr);
        VXStatus st = -1;
        EXPECT_TRUE(vxtest::eventually([&] { return ev->test(ev, &st) != 0; }, 30000));
        if (r) VX_DESTROY(r);
        VX_DESTROY(ev);
    };
    for (bool warm : {false, true}) {
        SCOPED_TRACE(warm ? "a worker waits idle" : "no worker yet");
        if (warm) {
            ASSERT_NO_FATAL_FAILURE(single());
            ASSERT_TRUE(vxtest::eventually([&] { return ctl.lookup_workers_idle() >= 1; }, 30000));
        }
        ctl.lookup_gate(kBurst, 10000);
        std::vector<VXEventh> evs;
        std::vector<VXRegisteredh> regs;
        std::vector<std::vector<VXChar>> hosts(kBurst, std::vector<VXChar>(257));
        std::vector<int32_t> hostLs(kBurst, 256);
        for (int i = 0; i < kBurst; ++i) {
            evs.push_back(event());
            regs.push_back(tcp->tcpLookupHostAsync(tcp, addr.data(), VXStrSize(addr.size()), hosts[size_t(i)].data(),
                                                   &hostLs[size_t(i)], 0, evs.back(), TCP_AF_INET));
            ASSERT_NE(regs.back(), nullptr);
        }
        for (VXEventh ev : evs) {
            VXStatus st = -1;
            EXPECT_TRUE(vxtest::eventually([&] { return ev->test(ev, &st) != 0; }, 30000));
            EXPECT_EQ(st, VXSTS_INVALID);
        }
        EXPECT_EQ(ctl.lookup_gate_opened(), 1);
        ctl.lookup_gate(0, 0);
        for (VXRegisteredh r : regs) VX_DESTROY(r);
        for (VXEventh ev : evs) VX_DESTROY(ev);
        // the next round starts from a fresh extension: its pool has no
        // worker yet
        if (!warm) {
            ctl.reset();
            VX_DESTROY(tcp);
            static const VXChar kName[] = {'v', 'x', 'i', 't', 'c', 'p'};
            tcp = reinterpret_cast<VXITCPh>(h->loadExtension(h, kName, 6, nullptr));
            ASSERT_NE(tcp, nullptr);
        }
    }
}

// Look-ups leave no thread behind: peers that connect and go at once
// (their look-up cancelled while it resolves), and peers whose look-up
// finished while they stay, leave neither address space (a thread's stack)
// nor resident memory behind.
TEST_F(Itcp, LookupThreadsEndWithTheirWork) {
    proctest::oneMallocArena();
    TCPPort port = 0;
    VXSocketh l = listener(&port);
    ASSERT_NE(l, nullptr);
    std::vector<VXChar> addr = A("127.0.0.1");
    VXChar host[257];
    int32_t hostL = 256;
    // a peer connects, its look-up starts, the peer goes within
    // milliseconds and takes its look-up with it
    auto connectAndClose = [&] {
        wiretest::Peer peer = wiretest::connectLoopback(port);
        ASSERT_GE(peer.fd(), 0);
        TCPErrno err = 0;
        VXSocketh s = l->acpt(l, 1, &err, nullptr);
        ASSERT_NE(s, nullptr) << err;
        VXEventh ev = event();
        hostL = 256;
        VXRegisteredh r = tcp->tcpLookupHostAsync(tcp, addr.data(), VXStrSize(addr.size()), host, &hostL, 0, ev,
                                                  TCP_AF_INET);
        ASSERT_NE(r, nullptr);
        peer.close();
        VX_DESTROY(r);
        VX_DESTROY(ev);
        VX_DESTROY(s);
    };
    ctl.lookup_delay(100);  // still resolving when its peer goes
    for (int i = 0; i < 100; ++i) ASSERT_NO_FATAL_FAILURE(connectAndClose());  // warms up the allocators
    proctest::Memory before = proctest::memory();
    for (int i = 0; i < 1000; ++i) ASSERT_NO_FATAL_FAILURE(connectAndClose());
    proctest::Memory after = proctest::settled(before, 256 * 1024, 8 * 1024);
    // a thread left behind keeps its 8 MiB stack mapping and ~10 kB
    EXPECT_LT(after.vmKb - before.vmKb, 256 * 1024) << before.vmKb << " -> " << after.vmKb << " kB";
    EXPECT_LT(after.rssKb - before.rssKb, 8 * 1024) << before.rssKb << " -> " << after.rssKb << " kB";

    // look-ups that finished while their registrations live on (idle
    // peers) hold no thread either (one after the other: many resolver
    // calls at once make the thread sanitizer report the C library's reuse
    // of its own memory, which it does not see)
    ctl.lookup_delay(0);
    const int kIdle = 200;
    std::vector<VXEventh> evs;
    std::vector<VXRegisteredh> regs;
    std::vector<std::vector<VXChar>> hosts(kIdle, std::vector<VXChar>(257));
    std::vector<int32_t> hostLs(kIdle, 256);
    before = proctest::memory();
    for (int i = 0; i < kIdle; ++i) {
        evs.push_back(event());
        regs.push_back(tcp->tcpLookupHostAsync(tcp, addr.data(), VXStrSize(addr.size()), hosts[size_t(i)].data(),
                                               &hostLs[size_t(i)], 0, evs.back(), TCP_AF_INET));
        ASSERT_NE(regs.back(), nullptr);
        VXEventh ev = evs.back();
        VXStatus st = -1;
        ASSERT_TRUE(vxtest::eventually([&] { return ev->test(ev, &st) != 0; }, 30000, 1));
    }
    after = proctest::settled(before, 256 * 1024, 8 * 1024);
    EXPECT_LT(after.vmKb - before.vmKb, 256 * 1024) << before.vmKb << " -> " << after.vmKb << " kB";
    EXPECT_EQ(ctl.lookups_live(), kIdle);
    for (VXRegisteredh r : regs) VX_DESTROY(r);
    for (VXEventh ev : evs) VX_DESTROY(ev);
    VX_DESTROY(l);
}

}  // namespace
