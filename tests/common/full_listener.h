// A loopback listener whose accept queue is full and never drained: a
// connect to it gets no answer (the system drops the SYN and keeps
// sending it again for minutes), as against a consumer too busy to accept
// or an address whose packets are lost. The queue is filled one
// connection at a time, each seen in the queue (the listener's TCP_INFO
// counts them) before the next starts, so that no filler is left half
// open.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace vxtest {

class FullListener {
public:
    // On `address` (IPv4 text) and `port` (0: one of the system's).
    explicit FullListener(const char* address, uint16_t port = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        socklen_t len = sizeof a;
        if (fd_ < 0 || inet_pton(AF_INET, address, &a.sin_addr) != 1 ||
            bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 0) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            error_ = "listener: " + std::to_string(errno);
            return;
        }
        port_ = ntohs(a.sin_port);
        for (int i = 0; i < 8 && error_.empty(); ++i) {
            unsigned queued = 0, room = 0;
            if (!backlog(&queued, &room)) return;
            if (queued > room) {
                full_ = true;
                return;
            }
            int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (c < 0) {
                error_ = "filler: " + std::to_string(errno);
                return;
            }
            fillers_.push_back(c);
            if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
                error_ = "filler connect: " + std::to_string(errno);
                return;
            }
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            unsigned now = queued;
            while (now == queued && backlog(&now, &room)) {
                if (std::chrono::steady_clock::now() > end) {
                    error_ = "a filler never reached the queue";
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (!full_ && error_.empty()) error_ = "the queue never filled";
    }
    ~FullListener() {
        for (int c : fillers_) ::close(c);
        if (fd_ >= 0) ::close(fd_);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    // Takes one connection out of the queue, so that the next one that
    // tries again gets in; false when none was there.
    bool acceptOne() {
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c < 0) return false;
        ::close(c);
        full_ = false;
        return true;
    }

    // Full and listening; else why not in error().
    bool ok() const { return full_; }
    const std::string& error() const { return error_; }
    uint16_t port() const { return port_; }

private:
    // Connections waiting in the accept queue, and the queue's room.
    bool backlog(unsigned* queued, unsigned* room) {
        tcp_info ti{};
        socklen_t len = sizeof ti;
        if (getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &ti, &len) != 0) {
            error_ = "TCP_INFO: " + std::to_string(errno);
            return false;
        }
        *queued = ti.tcpi_unacked;  // for a listener: the accept queue
        *room = ti.tcpi_sacked;     // and its length
        return true;
    }

    int fd_ = -1;
    uint16_t port_ = 0;
    bool full_ = false;
    std::string error_;
    std::vector<int> fillers_;
};

}  // namespace vxtest
