// The connection event watcher end to end: slots and their numbers, a
// response already waiting, connections reported in the order the server
// answers them, back-to-back responses, finished connections and the
// time-out.
#include <time.h>

#include <string>
#include <vector>

#include "kiv_road_fixture.h"
#include "vxtest.h"

using namespace kivtest;

namespace {

::testing::Environment* const g_shutDown = ::testing::AddGlobalTestEnvironment(new ShutDown);

using KivWatcher = Road;

long nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Starts "test.slow" for ms milliseconds.
void slow(KIVConnection* c, int ms) {
    KIVValueList* p = kivValueListCreate(1, nullptr);
    kivValueListSetInt32(p, 0, "ms", ms);
    EXPECT_EQ(kivConnectionInvoke(c, "test.slow", p), 0);
    kivValueListDestroy(p);
}

// Starts an action that the server answers only once a control message
// reaches it (answerNow): the test says when each connection answers.
void held(KIVConnection* c) {
    EXPECT_EQ(Road::invokeScript(c, R"([{"expect": "control"}, {"response": {"disposition": {}}}])"), 0);
}
void answerNow(KIVConnection* c) { EXPECT_EQ(kivConnectionStopAction(c), 0); }

// Reads the action's responses to its end.
void finish(KIVConnection* c) {
    Reply r;
    Road::receiveAll(c, r);
    EXPECT_EQ(kivConnectionHasPendingResponses(c), 0);
}

TEST_F(KivWatcher, CreateAndSlots) {
    KIVError* e = kivErrorCreate(nullptr);
    EXPECT_EQ(kivConnectionEventWatcherCreateWithError(0, 100, nullptr, e), nullptr);
    EXPECT_STREQ(kivErrorGetLastErrorMessage(e), "An event watcher needs at least 1 connection.");
    EXPECT_EQ(kivConnectionEventWatcherCreateWithError(-5, 100, nullptr, e), nullptr);
    kivErrorDestroy(e);

    KIVConnectionEventWatcher* w = kivConnectionEventWatcherCreate(3, 5000, "x=1");
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(kivConnectionEventWatcherGetTypeName(w), "connectioneventwatcher");
    EXPECT_STREQ(kivConnectionEventWatcherGetSOptions(w), "x=1");
    EXPECT_STREQ(w->hdr.pool->hdr.name, "KIVConnectionEventWatcher pool");
    KIVConnection* a = open();
    KIVConnection* b = open();
    KIVConnection* d = open();
    ASSERT_TRUE(a && b && d);
    EXPECT_EQ(kivConnectionEventWatcherAddConnection(w, a), -1) << "nothing pending";
    EXPECT_STREQ(kivConnectionEventWatcherGetLastErrorMessage(w), "");
    EXPECT_EQ(kivConnectionEventWatcherAddConnection(w, nullptr), -1);
    EXPECT_STREQ(kivConnectionEventWatcherGetLastErrorMessage(w), "The connection is missing.");
    slow(a, 0);
    slow(b, 0);
    slow(d, 0);
    EXPECT_EQ(kivConnectionEventWatcherAddConnection(w, a), 0);
    EXPECT_EQ(kivConnectionEventWatcherAddConnection(w, b), 1);
    int32_t first = kivConnectionEventWatcherWait(w);
    EXPECT_TRUE(first == 0 || first == 1) << first;
    EXPECT_EQ(w->length, 2) << "the free slot is gone";
    EXPECT_EQ(kivConnectionEventWatcherAddConnection(w, d), -1);
    EXPECT_STREQ(kivConnectionEventWatcherGetLastErrorMessage(w), "The event watcher of length 2 has no free slot.");
    finish(a);
    finish(b);
    finish(d);
    EXPECT_EQ(kivConnectionEventWatcherWait(w), -2) << "all finished";
    EXPECT_EQ(w->length, 0);
    EXPECT_EQ(kivConnectionEventWatcherWait(w), -2);
    EXPECT_EQ(kivConnectionEventWatcherWait(nullptr), -2);
    EXPECT_EQ(kivConnectionEventWatcherAddConnection(nullptr, a), -1);
    kivConnectionEventWatcherDestroy(w);
    kivConnectionEventWatcherDestroy(nullptr);
    kivConnectionDestroy(a);
    kivConnectionDestroy(b);
    kivConnectionDestroy(d);
}

TEST_F(KivWatcher, ReadyResponseAndOrderOfAnswers) {
    KIVConnection* c[3] = {open(), open(), open()};
    ASSERT_TRUE(c[0] && c[1] && c[2]);
    KIVConnectionEventWatcher* w = kivConnectionEventWatcherCreate(3, 10000, nullptr);
    ASSERT_NE(w, nullptr);
    slow(c[0], 0);
    held(c[1]);
    held(c[2]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(kivConnectionEventWatcherAddConnection(w, c[i]), i);
    // a response already there is answered at once (the others are held),
    // not at the watcher's time-out
    ASSERT_TRUE(vxtest::eventually([&] { return c[0]->event->test(c[0]->event, nullptr) != 0; }, 30000));
    long t0 = nowMs();
    EXPECT_EQ(kivConnectionEventWatcherWait(w), 0);
    EXPECT_LT(nowMs() - t0, 5000);
    finish(c[0]);
    // connection 2 answers first; it now sits in the second slot
    answerNow(c[2]);
    EXPECT_EQ(kivConnectionEventWatcherWait(w), 2);
    EXPECT_EQ(w->length, 2);
    EXPECT_EQ(w->indices[1], 2);
    EXPECT_EQ(w->connections[1], c[2]);
    finish(c[2]);
    answerNow(c[1]);
    EXPECT_EQ(kivConnectionEventWatcherWait(w), 1);
    finish(c[1]);
    EXPECT_EQ(kivConnectionEventWatcherWait(w), -2);
    kivConnectionEventWatcherDestroy(w);
    for (KIVConnection* x : c) kivConnectionDestroy(x);
}

// Messages that arrive together are all reported: the event is posted
// again while any is left to receive.
TEST_F(KivWatcher, BackToBackResponses) {
    KIVConnection* c = open();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(invokeScript(c, R"([{"response": {"logs": [[3, "a"]]}}, {"response": {"logs": [[3, "b"]]}},
        {"response": {"disposition": {}}}])"),
              0);
    KIVConnectionEventWatcher* w = kivConnectionEventWatcherCreate(1, 5000, nullptr);
    ASSERT_EQ(kivConnectionEventWatcherAddConnection(w, c), 0);
    int received = 0;
    while (kivConnectionHasPendingResponses(c) && received < 10) {
        long t0 = nowMs();
        ASSERT_EQ(kivConnectionEventWatcherWait(w), 0) << "response " << received;
        EXPECT_LT(nowMs() - t0, 3000);
        KIVMessage* m = kivConnectionReceive(c);
        ASSERT_NE(m, nullptr);
        KIVResponse* r = kivMessageToResponse(m, c);
        kivMessageDestroy(m);
        kivResponseDestroy(r);
        received++;
    }
    EXPECT_EQ(received, 3);
    EXPECT_EQ(kivConnectionEventWatcherWait(w), -2);
    kivConnectionEventWatcherDestroy(w);
    kivConnectionDestroy(c);
}

TEST_F(KivWatcher, TimeOut) {
    KIVConnection* c = open();
    ASSERT_NE(c, nullptr);
    slow(c, 30000);  // no answer before the time-out, however busy the machine
    KIVConnectionEventWatcher* w = kivConnectionEventWatcherCreate(1, 200, nullptr);
    ASSERT_EQ(kivConnectionEventWatcherAddConnection(w, c), 0);
    long t0 = nowMs();
    EXPECT_EQ(kivConnectionEventWatcherWait(w), -1);
    long took = nowMs() - t0;
    EXPECT_GE(took, 150);
    EXPECT_LT(took, 2000);
    // a connection that goes is dropped from the watch
    kivConnectionClose(c);
    EXPECT_EQ(kivConnectionEventWatcherWait(w), -2);
    kivConnectionEventWatcherDestroy(w);
    kivConnectionDestroy(c);
}

}  // namespace
