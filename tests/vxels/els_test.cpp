// The stand-in process-launch extension: argument vectors run as given,
// the output pipe, exit codes, the exit event, and a destroy that ends a
// child still running without touching the event afterwards.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "mk_fixture.h"
#include "vxext/vxels.h"
#include "vxtest.h"

using namespace mktest;
using vxtest::A;

namespace {

// Loads the vxels extension through the booted kernel handle, then reaches two test hooks in its
// shared object. The live-object count taken before loading must match again at teardown.
class Els : public Booted {
protected:
    VXELSExth x = nullptr;
    void* dl = nullptr;
    void (*refuseNext)(VXStatus) = nullptr;
    long (*launches)(void) = nullptr;
    long liveBefore = 0;

    void SetUp() override {
        Booted::SetUp();
        if (HasFatalFailure()) return;
        liveBefore = img.api.live_total();
        std::vector<VXChar> n = A("vxels");
        // 5 is the character count of "vxels".
        x = reinterpret_cast<VXELSExth>(h->loadExtension(h, n.data(), 5, nullptr));
        ASSERT_NE(x, nullptr);
        // RTLD_NOLOAD returns a handle only for a library that `loadExtension` already loaded; it
        // never loads a second copy.
        dl = dlopen(lib("vxels.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(dl, nullptr);
        *(void**)&refuseNext = dlsym(dl, "vxelstest_refuse_next_launch");
        *(void**)&launches = dlsym(dl, "vxelstest_launches");
        ASSERT_TRUE(refuseNext && launches);
    }

    void TearDown() override {
        // `dlclose` only drops the reference taken in SetUp, and the extension is destroyed
        // afterwards. Any process or event still alive then shows up as a changed `live_total`.
        if (dl) dlclose(dl);
        if (x) {
            EXPECT_EQ(VX_DESTROY(x), VX_OK);
        }
        if (h) {
            EXPECT_EQ(img.api.live_total(), liveBefore) << "a process or event was left behind";
        }
        Booted::TearDown();
    }

    // Launches argv with the flags given; the event (may be null) is posted at the end.
    VXStatus launch(const std::vector<std::string>& argv, LSProcessh* p, VXEventh ev = nullptr,
                    VXFlags flags = VXELS_FLAG_STDOUT | VXELS_FLAG_STDERR, VXJnlh jnl = nullptr) {
        // Each word is converted and NUL-terminated. `vec` is built only after every word is
        // pushed, so its pointers into `words` stay valid through the launch call.
        std::vector<std::vector<VXChar>> words;
        for (const std::string& a : argv) {
            words.push_back(A(a));
            words.back().push_back(0);
        }
        std::vector<const VXChar*> vec;
        for (auto& w : words) vec.push_back(w.data());
        LSLaunchParams_S lp{};
        lp.nParams = vec.size();
        lp.nvParams = vec.data();
        lp.pContext = ev;
        // The event travels as `pContext` and is posted on exit only when one is given; otherwise
        // no exit action is set.
        lp.exitAction = ev ? vxels_action_event_post : vxels_action_none;
        lp.flags = flags;
        return x->launch(x, &lp, 0, jnl, p);
    }

    // Everything the process writes, and the status that ended the reading.
    static std::string drain(LSProcessh p, VXStatus* end) {
        // Reads with waiting on, through a 7-byte buffer, until the status is not VX_OK. Every
        // good read must bring at least one byte and the ending read none; the ending status goes
        // to `end`.
        std::string out;
        char buf[7];  // small, so output comes in several pieces
        for (;;) {
            VXMemSize n = 0;
            VXStatus st = p->getoutput(p, 1, buf, sizeof buf, &n, nullptr);
            if (st != VX_OK) {
                *end = st;
                EXPECT_EQ(n, 0u);
                return out;
            }
            EXPECT_GE(n, 1u);
            out.append(buf, size_t(n));
        }
    }

    bool waitPosted(VXEventh ev, uint32_t ms) {
        VXThreadh t = h->threadGetHandle(h);
        // Waits on the calling thread's handle for this single event; only VX_OK within `ms`
        // counts as posted.
        return t->wait(t, 1, &ev, nullptr, 1, ms) == VX_OK;
    }
};

TEST_F(Els, OutputAndErrorShareThePipeAndTheExitCodeComesBack) {
    VXEventh ev = event();
    LSProcessh p = nullptr;
    ASSERT_EQ(launch({"/bin/sh", "-c", "printf 'out\\n'; printf 'err\\n' >&2; exit 3"}, &p, ev), VX_OK);
    ASSERT_NE(p, nullptr);
    VXStatus end = 0;
    // Both descriptors feed one pipe, so the text appears in the order the script wrote it.
    EXPECT_EQ(drain(p, &end), "out\nerr\n");
    EXPECT_EQ(end, VXELS_STS_OUTPUT_END);
    // `n` starts at 9 so the next check proves the repeated end status also writes 0.
    VXMemSize n = 9;
    char b[4];
    EXPECT_EQ(p->getoutput(p, 1, b, sizeof b, &n, nullptr), VXELS_STS_OUTPUT_END) << "the end stays the end";
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(waitPosted(ev, 10000));
    int32_t rc = -1;
    EXPECT_EQ(p->getrc(p, &rc), VX_OK);
    EXPECT_EQ(rc, 3);
    EXPECT_EQ(VX_DESTROY(p), VX_OK);
    VX_DESTROY(ev);
}

TEST_F(Els, ExitCodesOfSignalsAndOfPlainExits) {
    const struct {
        const char* script;
        int32_t rc;
    } rows[] = {{"exit 0", 0}, {"exit 255", 255}, {"kill -TERM $$", 128 + SIGTERM}, {"kill -KILL $$", 128 + SIGKILL}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.script);
        LSProcessh p = nullptr;
        ASSERT_EQ(launch({"/bin/sh", "-c", r.script}, &p), VX_OK);
        int32_t rc = -1;
        EXPECT_EQ(p->getrc(p, &rc), VX_OK);  // waits for the end
        EXPECT_EQ(rc, r.rc);
        EXPECT_EQ(VX_DESTROY(p), VX_OK);
    }
}

// No shell runs the vector and nothing splits it: blanks, quotes and shell
// syntax reach the program as they are. Standard input is the null device,
// the environment is the parent's.
TEST_F(Els, ArgumentsReachTheProgramAsGiven) {
    // Set in this process before the launch, so the child printing "kept" shows that the
    // environment was inherited.
    setenv("VXELS_TEST_VALUE", "kept", 1);
    LSProcessh p = nullptr;
    // With `sh -c`, the word "sh" becomes `$0`, so `$@` holds the five words after it, each
    // printed in brackets; the empty word gives "[]". `cat` ends at once only because standard
    // input is the null device; otherwise the drain would block.
    ASSERT_EQ(launch({"/bin/sh", "-c", "printf '[%s]' \"$@\"; printf '%s' \"$VXELS_TEST_VALUE\"; cat", "sh", "a b",
                      "c;d", "$(id)", "'q'", ""},
                     &p),
              VX_OK);
    VXStatus end = 0;
    EXPECT_EQ(drain(p, &end), "[a b][c;d][$(id)]['q'][]kept");
    int32_t rc = -1;
    EXPECT_EQ(p->getrc(p, &rc), VX_OK);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(VX_DESTROY(p), VX_OK);
    unsetenv("VXELS_TEST_VALUE");
}

TEST_F(Els, OnlyTheStandardDescriptorsReachTheChild) {
    // inheritable (no close-on-exec), and above the descriptor the shell's
    // own listing takes
    int leak = fcntl(2, F_DUPFD, 100);
    // F_DUPFD gives the lowest free descriptor at 100 or above, and close-on-exec is not set on
    // it.
    ASSERT_GE(leak, 100);
    LSProcessh p = nullptr;
    ASSERT_EQ(launch({"/bin/sh", "-c", "for f in /proc/$$/fd/*; do printf '%s ' \"${f##*/}\"; done"}, &p), VX_OK);
    VXStatus end = 0;
    // The leading blank lets " 0 1 2 " match at the start. Blanks on both sides keep, for example,
    // 100 from matching inside 1000.
    const std::string fds = " " + drain(p, &end);
    EXPECT_NE(fds.find(" 0 1 2 "), std::string::npos) << fds;
    EXPECT_EQ(fds.find(" " + std::to_string(leak) + " "), std::string::npos) << fds;
    close(leak);
    EXPECT_EQ(VX_DESTROY(p), VX_OK);
}

TEST_F(Els, TheFlagsChooseWhatGoesIntoThePipe) {
    const struct {
        VXFlags flags;
        std::string out;
        VXStatus end;
    } rows[] = {{VXELS_FLAG_STDOUT, "out\n", VXELS_STS_OUTPUT_END},
                {VXELS_FLAG_STDERR, "err\n", VXELS_STS_OUTPUT_END},
                {0, "", VXSTS_EOF}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.flags);
        LSProcessh p = nullptr;
        ASSERT_EQ(launch({"/bin/sh", "-c", "echo out; echo err >&2"}, &p, nullptr, r.flags), VX_OK);
        VXStatus end = 0;
        EXPECT_EQ(drain(p, &end), r.out);
        EXPECT_EQ(end, r.end);
        EXPECT_EQ(VX_DESTROY(p), VX_OK);
    }
}

TEST_F(Els, ReadingWithoutWaitAnswersAtOnce) {
    LSProcessh p = nullptr;
    ASSERT_EQ(launch({"/bin/sh", "-c", "sleep 1; echo late"}, &p), VX_OK);
    char b[16];
    VXMemSize n = 7;
    // A wait flag of 0 returns VX_OK with `n` set from 7 to 0 while the child is still sleeping.
    EXPECT_EQ(p->getoutput(p, 0, b, sizeof b, &n, nullptr), VX_OK);
    EXPECT_EQ(n, 0u);
    VXStatus end = 0;
    EXPECT_EQ(drain(p, &end), "late\n");
    EXPECT_EQ(VX_DESTROY(p), VX_OK);
}

// The destroy ends and reaps a running child and never posts the event
// after it returned (the event stays the caller's).
TEST_F(Els, DestroyEndsARunningChildAndLeavesTheEventAlone) {
    VXEventh ev = event();
    LSProcessh p = nullptr;
    // `exec` makes the printed shell pid the pid of the sleeping program itself.
    ASSERT_EQ(launch({"/bin/sh", "-c", "echo $$; exec sleep 60"}, &p, ev), VX_OK);
    std::string line;
    char c;
    VXMemSize n = 0;
    while (line.find('\n') == std::string::npos && p->getoutput(p, 1, &c, 1, &n, nullptr) == VX_OK) line += c;
    const pid_t pid = pid_t(std::stol(line));
    ASSERT_GT(pid, 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(VX_DESTROY(p), VX_OK);
    // Far below the 60-second sleep, so the child was ended rather than waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    // `kill(pid, 0)` answers ESRCH only once the process is gone and reaped; an unreaped child
    // still answers.
    EXPECT_EQ(kill(pid, 0), -1) << "the child is still there (not reaped)";
    EXPECT_EQ(errno, ESRCH);
    EXPECT_FALSE(ev->test(ev, nullptr)) << "posted after the destroy began";
    VX_DESTROY(ev);
}

TEST_F(Els, RefusalsAnswerAStatusAndLeaveNothing) {
    VXIOh rec = nullptr;
    VXJnlh jnl = recordingJournal(&rec);
    // A non-null starting value, so the check below proves that the refusal wrote null.
    LSProcessh p = reinterpret_cast<LSProcessh>(&rec);  // must come back null
    EXPECT_EQ(launch({"/nonexistent/program", "x"}, &p, nullptr, VXELS_FLAG_STDOUT, jnl), VXELS_STS_NOT_STARTED);
    EXPECT_EQ(p, nullptr);
    std::vector<std::pair<std::string, int>> l = lines(rec);
    ASSERT_EQ(l.size(), 1u);
    // The single journal line carries errno 2 for the missing program, at error severity.
    EXPECT_EQ(l[0].first, "The program /nonexistent/program could not be started (error 2).");
    EXPECT_EQ(l[0].second, VXSeverityError);

    const long before = launches();
    // The hook refuses only the next launch with the given status. Both attempts still count in
    // `launches()`.
    refuseNext(VXSTS_UNSUPPORTED);
    EXPECT_EQ(launch({"/bin/true"}, &p), VXSTS_UNSUPPORTED);
    EXPECT_EQ(launch({"/bin/true"}, &p), VX_OK) << "only the next launch is refused";
    EXPECT_EQ(launches(), before + 2);
    EXPECT_EQ(VX_DESTROY(p), VX_OK);

    const VXChar prog[] = {'/', 'b', 'i', 'n', '/', 't', 'r', 'u', 'e', 0};
    const VXChar* vec[] = {prog};
    const VXChar* holed[] = {prog, nullptr};
    // A lone high surrogate, which cannot be converted into a program argument.
    const VXChar bad[] = {0xD800, 0};
    const VXChar* badVec[] = {bad};
    int ctx = 0;
    struct Row {
        const char* what;
        LSLaunchParams_S lp;
        VXFlags options;
        VXStatus status;
    };
    // A valid one-word launch; each row below changes one field of it.
    auto base = [&]() {
        LSLaunchParams_S lp{};
        lp.nParams = 1;
        lp.nvParams = vec;
        return lp;
    };
    std::vector<Row> rows;
    {
        LSLaunchParams_S lp = base();
        lp.nParams = 0;
        rows.push_back({"no vector", lp, 0, VXSTS_INVALID});
        lp = base();
        lp.nParams = 2;
        lp.nvParams = holed;
        rows.push_back({"a null word", lp, 0, VXSTS_INVALID});
        lp = base();
        lp.nvParams = badVec;
        rows.push_back({"a surrogate", lp, 0, VXSTS_INVALID});
        lp = base();
        lp.exitAction = vxels_action_event_post;
        rows.push_back({"no event", lp, 0, VXSTS_INVALID});
        lp = base();
        lp.exitAction = 2;
        rows.push_back({"another action", lp, 0, VXSTS_UNSUPPORTED});
        lp = base();
        lp.pSecTok = &ctx;
        rows.push_back({"a token", lp, 0, VXSTS_UNSUPPORTED});
        lp = base();
        lp.nEnvironment = 1;
        lp.nvEnvironment = vec;
        rows.push_back({"an environment", lp, 0, VXSTS_UNSUPPORTED});
        lp = base();
        lp.flags = 8;
        rows.push_back({"other flags", lp, 0, VXSTS_UNSUPPORTED});
        // The same valid parameters, but with a nonzero `options` argument.
        rows.push_back({"options", base(), 1, VXSTS_UNSUPPORTED});
    }
    for (Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Reset before each row, so every refusal must leave `p` null.
        p = nullptr;
        EXPECT_EQ(x->launch(x, &r.lp, r.options, nullptr, &p), r.status);
        EXPECT_EQ(p, nullptr);
    }
    LSLaunchParams_S lp = base();
    // A null parameter block or a null result pointer is refused as invalid.
    EXPECT_EQ(x->launch(x, nullptr, 0, nullptr, &p), VXSTS_INVALID);
    EXPECT_EQ(x->launch(x, &lp, 0, nullptr, nullptr), VXSTS_INVALID);
    VX_DESTROY(jnl);
    VX_DESTROY(rec);
}

}  // namespace
