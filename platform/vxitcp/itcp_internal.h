// Internals of the stand-in socket extension: its object, sockets, select
// objects, look-ups and the process-wide test controls.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vxitcp_standin.h"

namespace itcp {

constexpr uint32_t kSockMagic = 0x534f434bu;
constexpr uint32_t kSelectMagic = 0x53454c45u;
constexpr uint32_t kLookupMagic = 0x4c4f4f4bu;

struct Ext;
struct Select;
struct Tls;

struct Sock {
    VX_SOCKET_S pub{};  // first: a VXSocketh is its record
    uint32_t magic = kSockMagic;
    Ext* ext = nullptr;
    std::atomic<int> fd{-1};
    void* ctx = nullptr;
    std::string label;
    std::atomic<Tls*> tls{nullptr};  // set once by setupSSL
    int64_t connectWait = 0;         // ms, SOCK_ConnectWait; 0: no bound
};

struct Select {
    VX_SELECT_S pub{};
    uint32_t magic = kSelectMagic;
    Ext* ext = nullptr;
    int wake = -1;  // eventfd written by pop
    std::mutex mu;
    std::vector<std::pair<Sock*, TCPActivity>> regs;
    std::string label;
};

struct LookupState {
    std::mutex mu;
    bool cancelled = false;
    VXChar* host = nullptr;
    int32_t* hostL = nullptr;
    VXEventh event = nullptr;
    std::string addr;
    int family = 0;
};

struct Lookup {
    VX_REGISTERED_S pub{};
    uint32_t magic = kLookupMagic;
    Ext* ext = nullptr;
    std::shared_ptr<LookupState> st;
};

// Look-ups run on a few worker threads of the extension, at most
// kLookupWorkers, made as the queue needs them and joined at the
// extension's end: a connection makes no thread of its own, so peers that
// connect and go at once, or connect and stay, leave no thread (and no
// stack) behind, and a flood of connections cannot multiply threads. A
// cancelled look-up is skipped if still queued, and its result dropped if
// it was being resolved.
constexpr size_t kLookupWorkers = 4;

struct Ext {
    VXITCP_S pub{};
    VXHndlp h = nullptr;
    std::mutex mu;  // selects, look-ups, their queue and workers
    std::set<Select*> selects;
    std::set<Lookup*> lookups;  // registrations not yet destroyed
    std::deque<std::shared_ptr<LookupState>> queue;
    std::vector<std::thread> workers;
    size_t idle = 0;  // workers waiting for work
    std::condition_variable work;
    bool stopping = false;
};

Sock* sock_of(VXSocketh s);
Sock* sock_make(Ext* ext, int fd, const char* label);
// Removes a socket from every select of its extension.
void selects_forget(Ext* ext, Sock* s);
VXSelecth select_make(Ext* ext, const char* label);
VXRegisteredh lookup_start(Ext* ext, const VXChar* addr, VXStrSize addrL, VXChar* host, int32_t* hostL,
                           VXEventh event, int32_t family);
// Cancels every look-up left at the extension's end and joins the
// workers.
void lookups_end(Ext* ext);

// ------------------------------------------------------------------ TLS
// (itcp_tls.cpp) A socket's TLS, null when it has none; the socket's
// owner thread calls the rest.
Tls* tls_of(Sock* k);
VXStatus tls_setup(Sock* k, const tcp_establish_ssl_parms_t* parms, TCPErrno* err);
void tls_free(Sock* k);
void tls_set_blocking(Tls* t, bool blocking);
long tls_pending(Tls* t);
VXStatus tls_recv(Sock* k, Tls* t, void* buf, VXMemSize* len, TCPErrno* err);
VXStatus tls_send(Sock* k, Tls* t, const void* buf, VXMemSize* len, TCPErrno* err);
VXStatus tls_continue(Sock* k, Tls* t, TCPErrno* err);
// What select needs to know of a TLS socket (read on its own thread).
struct TlsSelect {
    bool readable = false;  // decrypted bytes wait
    bool wantWrite = false; // the handshake waits for room to write
    int64_t deadline = 0;   // a server handshake's end (CLOCK_MONOTONIC ms), 0: none
};
TlsSelect tls_select_state(Tls* t);
int64_t tls_now_ms();

std::string narrow(const VXChar* s, size_t n);
// Fills a sockaddr from an address and port; its length, 0 when bad.
unsigned to_sockaddr(const TCPIPAddr* a, TCPPort port, void* storage);
bool from_sockaddr(const void* sa, TCPIPAddr* a, TCPPort* port);

// ------------------------------------------------------------- controls
struct Controls {
    std::mutex mu;
    std::map<std::string, std::vector<TCPIPAddr>> injected;
    std::atomic<int> failSelects{0};
    std::string selectScript;  // under mu
    size_t selectScriptAt = 0;
    std::atomic<int> failAccepts{0};
    std::atomic<int> acceptErr{0};
    std::atomic<int> partialSends{0};
    std::atomic<long> partialBytes{0};
    std::atomic<int> failSends{0};
    std::atomic<VXStatus> failSendStatus{0};
    std::atomic<int> failContinue{0};
    std::atomic<int> lookupDelay{0};
    std::atomic<int> resolveDelay{0};
    std::atomic<int> handshakeBound{0};  // ms, 0: the default
    std::mutex gateMu;                   // the look-up gate
    std::condition_variable gateCv;
    int gateN = 0;                       // under gateMu, as the rest of the gate
    int gateMs = 0;
    int gateWaiting = 0;
    long gateOpened = 0;
    std::atomic<long> socketsLive{0};
    std::atomic<long> lookupsLive{0};
    std::atomic<long> lookupsIdle{0};  // workers waiting for work, of every instance
};
Controls& controls();
// Takes one use of a counted control; true when it applied.
bool take(std::atomic<int>& counter);
// The next letter of the select script, or 0 when none is left.
char take_select_letter();

}  // namespace itcp
