// The scripted test server of the client protocol (platform/kaltest) as a
// child process of one test: started on an ephemeral loopback port, and
// stopped (reaped) when the fixture goes. The server watches its standard
// input, so it also ends when the test process dies.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace kaltest {

class KalServer {
public:
    KalServer() = default;
    KalServer(const KalServer&) = delete;
    KalServer& operator=(const KalServer&) = delete;
    ~KalServer() { stop(); }

    // Starts the server with extra options (--password PW, --deny-locale L);
    // false when it did not report its port within 20 seconds.
    bool start(const std::vector<std::string>& extra = {}) {
        stop();
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return false;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return false;
        }
        std::vector<std::string> args = {"/usr/bin/python3", "-B", "-u",
                                         std::string(VX_SOURCE_DIR) + "/platform/kaltest/kal_test_server.py",
                                         "--port", "0", "--watch-stdin"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        if (rc != 0) {
            pid_ = -1;
            close(in[1]);
            close(out[0]);
            return false;
        }
        in_ = in[1];
        std::string line = readLine(out[0], 20000);
        close(out[0]);
        if (line.compare(0, 5, "PORT ") == 0) port_ = atoi(line.c_str() + 5);
        if (port_ <= 0) stop();
        return port_ > 0;
    }

    int port() const { return port_; }
    pid_t pid() const { return pid_; }

    // Ends the server (its input closes; SIGKILL after 5 seconds) and reaps
    // it; true when it was reaped.
    bool stop() {
        port_ = 0;
        if (in_ >= 0) {
            close(in_);
            in_ = -1;
        }
        if (pid_ < 0) return true;
        bool reaped = waitFor(5000);
        if (!reaped) {
            kill(pid_, SIGKILL);
            reaped = waitFor(5000);
        }
        pid_ = -1;
        return reaped;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int port_ = 0;

    static long nowMs() {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }

    bool waitFor(long ms) {
        long deadline = nowMs() + ms;
        for (;;) {
            int st = 0;
            pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_ || (r < 0 && errno == ECHILD)) return true;
            if (nowMs() >= deadline) return false;
            usleep(5000);
        }
    }

    static std::string readLine(int fd, long ms) {
        std::string line;
        long deadline = nowMs() + ms;
        for (;;) {
            long left = deadline - nowMs();
            if (left <= 0) return line;
            struct pollfd p = {fd, POLLIN, 0};
            int rc = poll(&p, 1, int(left));
            if (rc < 0 && errno == EINTR) continue;
            if (rc <= 0) return line;
            char c;
            ssize_t n = read(fd, &c, 1);
            if (n <= 0 || c == '\n') return line;
            line += c;
        }
    }
};

}  // namespace kaltest
