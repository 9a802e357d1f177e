// The response event and flags1: posted when messages arrive, level-
// triggered so that messages queued back to back each wake a watcher,
// flags1 for arrivals nobody watched, and the event posted when the
// server goes.
#include <mutex>

#include "kal_fixture.h"
#include "kal_internal.h"
#include "vxtest.h"

namespace {

using kaltest::KalServerTest;

// A script of `n` responses sent at once, the last one with a disposition.
std::string burst(int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) {
        s += i ? "," : "";
        s += "{\"response\": {\"logs\": [[3, \"part " + std::to_string(i) + "\"]]";
        s += i == n - 1 ? ", \"disposition\": {\"severity\": 0}}}" : "}}";
    }
    return s + "]";
}

// Messages the instance's reader has queued and nobody has taken yet.
size_t queued(VXKalh k) {
    kal::Instance* I = reinterpret_cast<kal::Instance*>(k);
    std::lock_guard<std::mutex> g(I->mu);
    return I->queue.size();
}

TEST_F(KalServerTest, TheEventIsPostedWhileMessagesWait) {
    VXKalh k = connected();
    VXEventh ev = event();
    ASSERT_TRUE(k && ev);
    ASSERT_EQ(k->registerEvent(k, ev), VX_OK);
    EXPECT_FALSE(posted(ev));
    ASSERT_EQ(invoke(k, "builtins.echo"), VX_OK);
    EXPECT_TRUE(waitPosted(ev));
    EXPECT_NE(response(k), nullptr);
    EXPECT_FALSE(posted(ev)) << "cleared when the last queued message was taken";
    EXPECT_EQ(k->flags1 & VXKAL_FLAGS1_UNWATCHED, 0u);
}

// What a connection watcher does: on each wake it clears the event,
// registers it again and lets its caller take one message. Three responses
// queued back to back wake it three times, and no more.
TEST_F(KalServerTest, MessagesQueuedBackToBackEachWakeTheWatcher) {
    VXKalh k = connected();
    VXEventh ev = event();
    ASSERT_TRUE(k && ev);
    ASSERT_EQ(k->registerEvent(k, ev), VX_OK);
    ASSERT_EQ(script(k, burst(3)), VX_OK);
    ASSERT_TRUE(waitPosted(ev));
    // all three are queued before the first is taken
    ASSERT_TRUE(vxtest::eventually([&] { return queued(k) == 3; }, 30000));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(waitPosted(ev, 5000)) << "wake " << i << " lost";
        ASSERT_EQ(ev->clear(ev), VX_OK);
        ASSERT_EQ(k->unregisterEvent(k), VX_OK);
        k->flags1 &= ~VXKAL_FLAGS1_UNWATCHED;
        ASSERT_EQ(k->registerEvent(k, ev), VX_OK);
        VXKalResponse* r = response(k);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->disposition != nullptr, i == 2);
    }
    EXPECT_FALSE(waitPosted(ev, 200)) << "a wake without a message";
}

// Messages that arrive while no event is registered set flags1 at the
// instance's next call; registering then posts the event at once.
TEST_F(KalServerTest, UnwatchedArrivalsSetFlags1AndRegisteringPostsAtOnce) {
    VXKalh k = connected();
    VXEventh ev = event();
    ASSERT_TRUE(k && ev);
    ASSERT_EQ(invoke(k, "builtins.echo"), VX_OK);
    // flags1 is set at the instance's next call once the answer is queued
    ASSERT_TRUE(vxtest::eventually(
        [&] {
            k->getVXSocket(k);
            return (k->flags1 & VXKAL_FLAGS1_UNWATCHED) != 0;
        },
        30000));
    k->flags1 &= ~VXKAL_FLAGS1_UNWATCHED;
    ASSERT_EQ(k->registerEvent(k, ev), VX_OK);
    EXPECT_TRUE(posted(ev)) << "posted at registration, without a new arrival";
    EXPECT_EQ(k->flags1 & VXKAL_FLAGS1_UNWATCHED, 0u) << "watched now";
    EXPECT_NE(response(k), nullptr);
    EXPECT_FALSE(posted(ev));
}

// The server goes: the event is posted, getVXSocket turns null, what was
// queued before can still be taken, and then the waits answer at once.
TEST_F(KalServerTest, ADroppedConnectionPostsTheEventAndNullsTheSocket) {
    VXKalh k = connected();
    VXEventh ev = event();
    ASSERT_TRUE(k && ev);
    ASSERT_EQ(script(k, "[{\"response\": {\"logs\": [[3, \"last words\"]]}}, {\"close\": true}]"), VX_OK);
    ASSERT_TRUE(waitDown(k));
    ASSERT_EQ(k->registerEvent(k, ev), VX_OK);
    EXPECT_TRUE(posted(ev)) << "the loss is there to notice";
    VXKalResponse* r = response(k);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->n_log_messages, 1u);
    EXPECT_STREQ(r->log_messages[0]->text, "last words");
    EXPECT_TRUE(posted(ev)) << "a lost connection keeps its event posted";
    VXKalResponse* none = nullptr;
    EXPECT_EQ(k->getResponse(k, pool, &none, 2, 0), VXKAL_STS_NOT_CONNECTED);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(invoke(k, "builtins.echo"), VXKAL_STS_PEER_GONE);
}

// A registered event is posted by the loss itself.
TEST_F(KalServerTest, TheLossWakesAWatcher) {
    VXKalh k = connected();
    VXEventh ev = event();
    ASSERT_TRUE(k && ev);
    ASSERT_EQ(k->registerEvent(k, ev), VX_OK);
    ASSERT_EQ(script(k, "[{\"sleep_ms\": 100}, {\"close\": true}]"), VX_OK);
    EXPECT_TRUE(waitPosted(ev));
    EXPECT_TRUE(waitDown(k));
}

}  // namespace
