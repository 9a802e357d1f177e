// A process that never shuts its kernel down (a Python interpreter) must
// exit promptly although a kernel thread still waits without a time-out.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "mk_fixture.h"

// Checks that a child process exits soon after it prints "ready", even though a kernel thread it
// started is still in a wait with no time-out. runProbe spawns the child with a fixed environment
// and its standard output on a pipe, then reads that pipe until end of file or one overall 30 s
// deadline, noting when "ready" first appears. It then reaps the child and kills it if the
// deadline has passed. expectPromptExit judges the output, the elapsed time and the exit status.
extern char** environ;

using namespace mktest;

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    std::string said;      // the child's standard output
    // Stays -1 when "ready" never arrives.
    long exitMs = -1;      // from "ready" to its exit
    // The waitpid status, or -1 when the spawn failed or the child had to be killed, so WIFEXITED
    // then fails.
    int status = -1;
};

// Runs argv with the module's search path; waits at most 30 s in all.
Run runProbe(const std::vector<std::string>& argv) {
    Run r;
    int out[2];
    if (pipe(out) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's standard output goes into the pipe, and the child drops its copy of the read
    // end.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    // the waiting thread is left running on purpose: no leak reports
    std::vector<std::string> env = {"VXPATH=" + std::string(VX_TEST_LIB_DIR), "ASAN_OPTIONS=detect_leaks=0",
                                    "TSAN_OPTIONS=report_thread_leaks=0", "PATH=/usr/bin:/bin"};
    std::vector<char*> cargv, cenv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    pid_t pid = -1;
    // cargv[0] is used as a path with no PATH search, and the child gets only the four variables
    // in env, not the parent's environment.
    int rc = posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    // With the parent's write end closed, read returns 0 once the child's output closes at exit;
    // otherwise the loop would run to the deadline.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return r;
    }
    auto deadline = Clock::now() + std::chrono::seconds(30);
    Clock::time_point ready{};
    char buf[256];
    for (;;) {
        // The time left is recomputed on each pass, so all the polls together share the one 30 s
        // budget.
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        pollfd p{out[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) break;
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;  // closed: the child is exiting
        r.said.append(buf, size_t(n));
        // The whole accumulated text is searched, so a "ready\n" split across two reads is still
        // found; the time is stamped only once.
        if (ready == Clock::time_point{} && r.said.find("ready\n") != std::string::npos) ready = Clock::now();
    }
    close(out[0]);
    int st = 0;
    // Polls every 2 ms against the same deadline; past it, the child is killed and reaped so no
    // zombie is left behind.
    while (waitpid(pid, &st, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            st = -1;
            break;
        }
        usleep(2000);
    }
    r.status = st;
    // Measured when the child is reaped. For example, "ready" seen at 100 ms and the child reaped
    // at 350 ms gives 250.
    if (ready != Clock::time_point{})
        r.exitMs = long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ready).count());
    return r;
}

void expectPromptExit(const Run& r) {
    EXPECT_EQ(r.said, "ready\n");
    // An ASSERT, so the time limits below are never compared against the -1 value.
    ASSERT_GE(r.exitMs, 0) << "never became ready";
#ifdef VX_SANITIZED
    EXPECT_LT(r.exitMs, 3000);  // a sanitizer's own work at exit
#else
    EXPECT_LT(r.exitMs, 1000);
#endif
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status;
}

TEST(VxmkExit, ProgramExitsWithAKernelThreadWaiting) {
    expectPromptExit(runProbe({std::string(VX_TEST_BIN_DIR) + "/vxmk_exitprobe_main", lib("vxmk_exitprobe.so"),
                               lib("_py37velm.so")}));
}

TEST(VxmkExit, InterpreterExitsWithAKernelThreadWaiting) {
#ifdef VX_SANITIZED
    GTEST_SKIP() << "an uninstrumented interpreter cannot load the instrumented module";
#else
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    // The script gets the probe library and the module as sys.argv[1] and [2], and prints "ready"
    // only when the start function returns 0.
    expectPromptExit(runProbe({"/usr/bin/python3", "-c",
                               "import ctypes, sys\n"
                               "p = ctypes.CDLL(sys.argv[1])\n"
                               "rc = p.vxmk_exitprobe_start(sys.argv[2].encode())\n"
                               "print('ready' if rc == 0 else 'failed %d' % rc, flush=True)\n",
                               lib("vxmk_exitprobe.so"), lib("_py37velm.so")}));
#endif
}

}  // namespace
