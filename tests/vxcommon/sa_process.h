// Child processes for the end-to-end tests of the socket appender: the
// host programs started with extra environment, their standard output
// read line by line with time limits, their end awaited with a limit (and
// forced after it). A child still running when its holder goes is killed.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace satest {

inline std::string hostProgram(const char* name) { return std::string(VX_TEST_BIN_DIR) + "/" + name; }

// How long a consumer host lives unless ended (its --time): a safety net
// only, as every test ends its consumer or has it killed; long enough that
// a slow machine never sees a consumer go before its test is through.
constexpr char kLife[] = "120";

// The bound of a wait for a child's line or end: generous, since a child
// that starts on a busy machine under a sanitizer may take seconds, and a
// wait that is met returns at once.
constexpr int kWaitMs = 30000;

class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int st;
            waitpid(pid_, &st, 0);
        }
        if (out_ >= 0) ::close(out_);
    }

    // Starts argv[0] with the environment changed by `env` (an empty value
    // removes the variable). Standard error stays ours.
    bool start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {}) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        std::vector<std::string> envs;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            std::string k = kv.substr(0, kv.find('='));
            if (!env.count(k)) envs.push_back(kv);
        }
        for (const auto& e : env)
            if (!e.second.empty()) envs.push_back(e.first + "=" + e.second);
        std::vector<char*> envp, args;
        for (std::string& s : envs) envp.push_back(&s[0]);
        envp.push_back(nullptr);
        std::vector<std::string> copy = argv;
        for (std::string& s : copy) args.push_back(&s[0]);
        args.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        int rc = posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            pid_ = -1;
            return false;
        }
        out_ = fds[0];
        return true;
    }

    pid_t pid() const { return pid_; }
    void signal(int sig) {
        if (pid_ > 0) ::kill(pid_, sig);
    }

    // The next line of its output within ms (without the line end).
    bool line(std::string* l, int ms = kWaitMs) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            size_t nl = buf_.find('\n');
            if (nl != std::string::npos) {
                *l = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return true;
            }
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                               .count());
            if (left <= 0 || out_ < 0) return false;
            pollfd p{out_, POLLIN, 0};
            int r = poll(&p, 1, left);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            char b[4096];
            ssize_t n = ::read(out_, b, sizeof b);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            buf_.append(b, size_t(n));
        }
    }
    // Lines until one starts with `prefix` (that one included), within ms.
    bool until(const std::string& prefix, std::vector<std::string>* lines, int ms = kWaitMs) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::string l;
        for (;;) {
            int left =
                int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0 || !line(&l, left)) return false;
            if (lines) lines->push_back(l);
            if (l.rfind(prefix, 0) == 0) return true;
        }
    }
    // Its exit status within ms (128 + signal when killed by one); -1 when
    // it had to be killed.
    int wait(int ms = kWaitMs) {
        if (pid_ <= 0) return status_;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        int st = 0;
        for (;;) {
            pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) break;
            if (std::chrono::steady_clock::now() > end) {
                ::kill(pid_, SIGKILL);
                waitpid(pid_, &st, 0);
                pid_ = -1;
                return status_ = -1;
            }
            usleep(2000);
        }
        pid_ = -1;
        return status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = -1;
    std::string buf_;
};

// A consumer host started with the arguments given and the key; its port,
// or 0 when it did not come up.
inline uint16_t startConsumer(Child& c, const std::vector<std::string>& args, const std::string& key,
                              const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> argv = {hostProgram("vxsaconsumer")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> e = env;
    e["SOCKET_APPENDER_AUTHKEY"] = key;
    if (!c.start(argv, e)) return 0;
    std::string l;
    if (!c.line(&l) || l.rfind("port ", 0) != 0) return 0;
    return uint16_t(std::stoi(l.substr(5)));
}

inline bool startProducer(Child& c, uint16_t port, const std::string& key, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> argv = {hostProgram("vxsaproducer")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> e = env;
    e["SOCKET_APPENDER_AUTHKEY"] = key;
    e["SOCKET_APPENDER_PORT"] = port ? std::to_string(port) : "";
    return c.start(argv, e);
}

// A key for one test: both sides get it through their environment.
inline std::string testKey() {
    static int n = 0;
    return "key-" + std::to_string(long(getpid())) + "-" + std::to_string(++n) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

}  // namespace satest
