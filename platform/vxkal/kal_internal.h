// Shared declarations of the stand-in client-protocol library's units.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kal_codec.h"
#include "kal_frames.h"
#include "vxext/vxkal.h"

namespace kal {

constexpr uint32_t kInstanceMagic = 0x4b414c49u;  // "KALI"

// One message as the reader thread queued it: the body is on the heap,
// so the reader never touches a kernel pool.
using Frame = KalFrame;

struct Instance;

// The extension object: the public table, and the instances it made that
// are still alive (their connections end with it).
struct Ext {
    VXKalF pub;  // first
    VXHndlp h = nullptr;
    std::mutex mu;
    std::vector<Instance*> live;
};

struct Instance {
    VXKal pub;  // first: the instance is its table
    uint32_t magic = kInstanceMagic;
    Ext* ext = nullptr;
    VXHndlp h = nullptr;
    VXPoolh pool = nullptr;  // scratch of the login
    std::string name;
    bool welcomed = false;      // a login succeeded once
    std::string session, user;  // from the server's welcome

    // Written by the caller's thread only (connect, close), while no
    // reader runs; the reader only reads it.
    int fd = -1;
    std::thread reader;

    // Shared with the reader thread.
    std::mutex mu;
    std::condition_variable cv;    // a message queued, or the connection gone
    std::condition_variable room;  // the queue has room, or the reader must stop
    std::deque<Frame> queue;
    size_t queuedBytes = 0;        // the queued bodies
    bool stopping = false;         // end_connection waits for the reader
    VXEventh event = nullptr;  // registered
    bool up = false;           // connected and the peer alive
    bool lost = false;         // a connection ended without closeConnection
};

// ---- network (kal_net.cpp)

// A TCP connection to the first of `hosts` that accepts one on `port`;
// -1 when none does. *index receives the host's position.
int net_connect_first(char** hosts, int32_t numHosts, int32_t port, uint32_t* index);
// Writes every byte; false when the peer is gone. Never raises SIGPIPE.
bool net_write_all(int fd, const void* a, size_t aL, const void* b, size_t bL);
// Reads exactly n bytes; false on end of file or error. With a time-out
// (ms, > 0) it also fails when the bytes do not come in time.
bool net_read_exact(int fd, void* buf, size_t n, int timeoutMs);
// Reads what is there, 1 to n bytes, waiting for at least one; 0 on end of
// file or error.
size_t net_read_some(int fd, void* buf, size_t n);
void net_close(int fd);
void net_shutdown(int fd);

// ---- instances (kal_instance.cpp)

VXKalh instance_create(Ext* x, VXHndlp h, VXJnlh jnl, const char* name);
// Ends the connection of every instance the extension still has.
void instances_close_all(Ext* x);

}  // namespace kal
