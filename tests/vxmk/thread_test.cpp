// Events, waits and kernel threads of the stand-in kernel.
#include <chrono>
#include <thread>

#include "mk_fixture.h"

using namespace mktest;

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time in whole milliseconds on the monotonic clock; duration_cast truncates, so 29.9 ms
// reads as 29, which is why the lower bounds below sit a little under the delays they check.
long msSince(Clock::time_point t) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Fixture on Booted; self() returns the kernel thread handle of whichever thread calls it, and for
// the test's own thread the morph test expects that to be the boot thread.
class VxmkThreads : public Booted {
protected:
    VXThreadh self() { return h->threadGetHandle(h); }

    // Posts `ev` from another thread after `ms`.
    std::thread postLater(VXEventh ev, int ms, VXStatus st = 0) {
        // The lambda copies ev, ms and st, so the caller's locals may go away, but the event
        // itself must outlive the thread: every caller joins the returned thread before VX_DESTROY
        // on the event.
        return std::thread([ev, ms, st] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            ev->post(ev, st);
        });
    }
};

TEST_F(VxmkThreads, PostFromAnotherThreadWakesTheWaitWithItsIndex) {
    // Each pass posts only ev[which] after 30 ms; the wait with all set to 0 and a 5000 ms limit
    // must block until then and report that position, e.g. which 2 gives index 2. index starts at
    // 99 so a wait that never writes it fails.
    for (size_t which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        VXEventh ev[3] = {event(), event(), event()};
        auto start = Clock::now();
        std::thread poster = postLater(ev[which], 30);
        size_t index = 99;
        EXPECT_EQ(self()->wait(self(), 3, ev, &index, 0, 5000), VX_OK);
        EXPECT_GE(msSince(start), 25);
        EXPECT_EQ(index, which);
        // Joined before the events are destroyed, since the poster holds ev[which] until its post
        // returns.
        poster.join();
        for (VXEventh e : ev) VX_DESTROY(e);
    }
}

TEST_F(VxmkThreads, AnyVersusAll) {
    // A wait that succeeds does not clear its events: the last wait needs both, and it returns
    // once ev[0] is posted only because ev[1] is still posted from before.
    VXEventh ev[2] = {event(), event()};
    ev[1]->post(ev[1], 0);
    size_t index = 99;
    EXPECT_EQ(self()->wait(self(), 2, ev, &index, 0, 50), VX_OK);
    EXPECT_EQ(index, 1u);
    // With all set, the unposted ev[0] keeps the wait from finishing, so the 50 ms limit gives
    // VXSTS_TIMEOUT; a null index pointer is accepted.
    EXPECT_EQ(self()->wait(self(), 2, ev, nullptr, 1, 50), VXSTS_TIMEOUT);
    std::thread poster = postLater(ev[0], 30);
    EXPECT_EQ(self()->wait(self(), 2, ev, nullptr, 1, 0), VX_OK);  // no limit
    poster.join();
    for (VXEventh e : ev) VX_DESTROY(e);
}

// A count of 0 with all set returns VX_OK after the given time (1 ms sleeps, 0 returns at once),
// while a count of 0 with all clear and no limit is VXSTS_INVALID.
TEST_F(VxmkThreads, TimeOutsAndShortSleeps) {
    VXEventh ev = event();
    struct Case {
        const char* what;
        size_t count;
        VXBoolean all;
        uint32_t time;
        VXStatus st;
        long minMs, maxMs;
    } cases[] = {
        {"time-out", 1, 0, 100, VXSTS_TIMEOUT, 95, 2000},
        {"all, time-out", 1, 1, 60, VXSTS_TIMEOUT, 55, 2000},
        {"short sleep", 0, 1, 1, VX_OK, 1, 500},
        {"nothing to wait for", 0, 1, 0, VX_OK, 0, 500},
        {"any of none, without limit", 0, 0, 0, VXSTS_INVALID, 0, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto start = Clock::now();
        // &ev is passed even when count is 0; the rows with count 1 wait on the never-posted ev
        // until their limit.
        EXPECT_EQ(self()->wait(self(), c.count, &ev, nullptr, c.all, c.time), c.st);
        long ms = msSince(start);
        EXPECT_GE(ms, c.minMs);
        EXPECT_LE(ms, c.maxMs);
    }
    VX_DESTROY(ev);
}

TEST_F(VxmkThreads, EventsKeepTheirPostedStatus) {
    VXEventh ev = event();
    VXStatus st = -1;
    EXPECT_FALSE(ev->test(ev, &st));
    // The status given to post is kept and returned by test until clear, and a test leaves the
    // event posted.
    EXPECT_EQ(ev->post(ev, 0x1234), VX_OK);
    EXPECT_TRUE(ev->test(ev, &st));
    EXPECT_EQ(st, 0x1234);
    EXPECT_TRUE(ev->test(ev, nullptr));  // a test does not consume the post
    EXPECT_EQ(ev->clear(ev), VX_OK);
    EXPECT_FALSE(ev->test(ev, &st));
    // event(true) starts out posted, as the check below expects.
    VXEventh posted = event(true);
    EXPECT_TRUE(posted->test(posted, nullptr));
    VX_DESTROY(ev);
    VX_DESTROY(posted);
    // After fail_nth(VXSI_EVENT, 1) the next event creation is refused and event() returns null.
    img.api.fail_nth(VXSI_EVENT, 1);
    EXPECT_EQ(event(), nullptr);
}

// Shared by the test and runMain: the kernel thread writes seen and name, and the test reads them
// only after waiting on the exit event that carries the thread's result.
struct RunState {
    VXHndlp h;
    VXThreadh seen;
    std::string name;
    VXEventh go;
};

// Thread main: records its own kernel handle and name, blocks on go without a limit when one is
// given, and returns 0x1234, which the test expects as the exit event's posted status.
VXStatus runMain(void* p) {
    RunState* r = static_cast<RunState*>(p);
    r->seen = r->h->threadGetHandle(r->h);
    if (r->seen) r->name = r->seen->hdr.name;
    if (r->go) r->seen->wait(r->seen, 1, &r->go, nullptr, 0, 0);
    return 0x1234;
}

TEST_F(VxmkThreads, CreatedThreadRunsAsKernelThreadAndPostsItsResult) {
    VXEventh exitE = event();
    RunState run{h, nullptr, "", nullptr};
    // Fields in order: main, its argument, the exit event, then two zero values.
    VXThreadCreateParms_S parms{runMain, &run, exitE, 0, 0};
    VXThreadh t = h->threadCreate(h, &parms, nullptr, "worker one");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(self()->wait(self(), 1, &exitE, nullptr, 0, 5000), VX_OK);
    VXStatus st = 0;
    EXPECT_TRUE(exitE->test(exitE, &st));
    EXPECT_EQ(st, 0x1234);
    EXPECT_EQ(run.seen, t);
    EXPECT_EQ(run.name, "worker one");
    EXPECT_EQ(VX_DESTROY(t), VX_OK);
    VX_DESTROY(exitE);
    EXPECT_EQ(img.api.live(VXSI_THREAD), 1);  // the boot thread

    // With thread creation made to fail once, and with a zeroed parameter block that has no main,
    // threadCreate returns null.
    img.api.fail_nth(VXSI_THREAD, 1);
    EXPECT_EQ(h->threadCreate(h, &parms, nullptr, "refused"), nullptr);
    VXThreadCreateParms_S noMain{};
    EXPECT_EQ(h->threadCreate(h, &noMain, nullptr, "no main"), nullptr);
}

// Polls the thread's own doneflag with an acquire load every 1 ms and returns only after done()
// has set it.
VXStatus untilDone(void* p) {
    RunState* r = static_cast<RunState*>(p);
    VXThreadh me = r->h->threadGetHandle(r->h);
    while (!__atomic_load_n(&me->doneflag, __ATOMIC_ACQUIRE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 7;
}

TEST_F(VxmkThreads, DoneSetsTheDoneFlag) {
    VXEventh exitE = event();
    RunState run{h, nullptr, "", nullptr};
    VXThreadCreateParms_S parms{untilDone, &run, exitE, 0, 0};
    VXThreadh t = h->threadCreate(h, &parms, nullptr, "loop");
    ASSERT_NE(t, nullptr);
    // The 100 ms time-out shows the thread is still looping before done is called.
    EXPECT_EQ(self()->wait(self(), 1, &exitE, nullptr, 0, 100), VXSTS_TIMEOUT);
    EXPECT_EQ(t->done(t, 0, 0), VX_OK);
    // done has set doneflag by the time it returns, so the check needs no wait.
    EXPECT_EQ(t->doneflag, 1);
    ASSERT_EQ(self()->wait(self(), 1, &exitE, nullptr, 0, 5000), VX_OK);
    VX_DESTROY(t);
    VX_DESTROY(exitE);
}

TEST_F(VxmkThreads, ThreadReleasedBeforeItEndsIsJoinedLater) {
    VXEventh go = event(), exitE = event();
    RunState run{h, nullptr, "", go};
    // As before but with 64 * 1024 in the last field and a go event, so the thread blocks until
    // the test posts go.
    VXThreadCreateParms_S parms{runMain, &run, exitE, 0, 64 * 1024};
    VXThreadh t = h->threadCreate(h, &parms, nullptr, "early release");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(VX_DESTROY(t), VX_OK);  // still running
    // Posted only after the handle was released, so the thread keeps running past its destroy and
    // must still be able to finish and post its exit event.
    go->post(go, 0);
    ASSERT_EQ(self()->wait(self(), 1, &exitE, nullptr, 0, 5000), VX_OK);
    VX_DESTROY(go);
    VX_DESTROY(exitE);
    // the shut-down joins it; the fixture checks that nothing is left
}

TEST_F(VxmkThreads, MorphMakesTheCallingThreadAKernelThread) {
    // before starts as 1 so a null result proves an unmorphed std::thread has no kernel handle; a
    // second morph returns the same handle and the first name stays.
    VXThreadh before = reinterpret_cast<VXThreadh>(1), first = nullptr, second = nullptr, after = nullptr;
    std::string name;
    std::thread([&] {
        before = h->threadGetHandle(h);
        first = h->morph(h, nullptr, nullptr, "velm thread");
        second = h->morph(h, nullptr, nullptr, "another name");
        after = h->threadGetHandle(h);
        if (first) name = first->hdr.name;
        // Inside the thread two kernel threads are live, the boot thread and the morphed one;
        // after join only one is expected.
        EXPECT_EQ(img.api.live(VXSI_THREAD), 2);
    }).join();
    EXPECT_EQ(before, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(second, first);
    EXPECT_EQ(after, first);
    EXPECT_NE(first, h->sk->bootthread);
    EXPECT_EQ(name, "velm thread");
    EXPECT_EQ(img.api.live(VXSI_THREAD), 1);  // released when its thread ended
    EXPECT_EQ(self(), h->sk->bootthread);
}

// Input and output of worker, handed through callmorphed as its void* argument.
struct Block {
    int in;
    int output;
};

VXStatus worker(void* p) {
    Block* b = static_cast<Block*>(p);
    b->output = b->in * 2;
    return 7;
}

// callmorphed runs worker before it returns: output is 42 afterwards and the status pointer gets
// worker's 7; a null status pointer and a null journal are accepted, a null worker gives
// VXSTS_INVALID.
TEST_F(VxmkThreads, CallMorphedRunsTheWorkerOnTheCallingThread) {
    Block b{21, 0};
    VXStatus st = 0;
    EXPECT_EQ(h->callmorphed(h, worker, &b, &st, 0, h->vxjnl), VX_OK);
    EXPECT_EQ(b.output, 42);
    EXPECT_EQ(st, 7);
    b.output = 0;
    EXPECT_EQ(h->callmorphed(h, worker, &b, nullptr, 0, nullptr), VX_OK);
    EXPECT_EQ(b.output, 42);
    EXPECT_EQ(h->callmorphed(h, nullptr, &b, &st, 0, nullptr), VXSTS_INVALID);
}

}  // namespace
