// Key watches: a thread per started watch, blocking reads against the
// agent, the handler once per new index, and every way a watch ends
// (stop, destroy, from its own handler, a failed read). Waits are 1 s
// (2 s where the pause after a read is timed) and every wait of the test is
// bounded.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "consul_fixture.h"
#include "consul_internal.h"
#include "vxtest.h"

namespace {

using namespace consultest;
using Clock = std::chrono::steady_clock;

// What the handler saw, and what it does.
struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> values;  // "<null>" for a key without value
    std::vector<void*> contexts;
    std::atomic<VXConsulKey*> watch{nullptr};
    enum { Nothing, Stop, Destroy } action = Nothing;
    VXStatus stopAnswer = -1, destroyAnswer = -1;

    size_t calls() {
        std::lock_guard<std::mutex> g(mu);
        return values.size();
    }
    bool await(size_t n, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> g(mu);
        return cv.wait_for(g, bound, [&] { return values.size() >= n; });
    }
};

Seen* g_seen;  // for the watch made without a context

int handler(VXMemPtr ctx, VXChar* v, VXStrSize n) {
    Seen* s = ctx ? static_cast<Seen*>(ctx) : g_seen;
    VXConsulKey* w = s->watch.load();
    if (s->action == Seen::Destroy && w) {
        s->destroyAnswer = VX_DESTROY(w);
        s->stopAnswer = w->stop(w);
    } else if (s->action == Seen::Stop && w) {
        s->stopAnswer = w->stop(w);
    }
    {
        std::lock_guard<std::mutex> g(s->mu);
        s->values.push_back(v ? U8(v, n) : std::string("<null>"));
        s->contexts.push_back(ctx);
    }
    s->cv.notify_all();
    return 0;
}

class ConsulWatch : public Consul {
protected:
    VXConsulCtxt* c = nullptr;
    Seen seen;

    void SetUp() override {
        Consul::SetUp();
        if (HasFatalFailure()) return;
        c = context();
        ASSERT_NE(c, nullptr);
    }
    void TearDown() override {
        if (c) {
            EXPECT_EQ(VX_DESTROY(c), VX_OK);
        }
        Consul::TearDown();
    }

    VXConsulKey* watch(const std::string& key, uint32_t wait = 1, bool delay = false, Seen* s = nullptr) {
        std::vector<VXChar> k = K(key);
        VXConsulKeyChangeParms p{};
        p.waitTime = wait;
        p.context = s ? s : &seen;
        p.delayStart = delay;
        VXConsulKey* w = nullptr;
        EXPECT_EQ(c->listenKey(c, k.data(), 0, handler, &p, &w), VX_OK);
        (s ? s : &seen)->watch = w;
        return w;
    }

    std::vector<std::string> kvTargets() {
        std::vector<std::string> out;
        for (const httptest::Request& q : requests())
            if (q.target.rfind("/v1/kv/", 0) == 0) out.push_back(q.target);
        return out;
    }

    long threadsMade() { return img.api.created(VXSI_THREAD); }

    // The agent's record of the reads of `key` that reached it.
    json agentReads(const std::string& key) {
        json out = json::array();
        for (json& r : json::parse(agent("GET", "/_agent/reads").body))
            if (r["key"] == key) out.push_back(std::move(r));
        return out;
    }

    // Whether the watch's thread has ended: its exit event is posted.
    static bool ended(VXConsulKey* w) {
        VXEventh e = reinterpret_cast<VXConsulKeyP_S*>(w)->exitEvent;
        return e->test(e, nullptr) != 0;
    }
};

TEST_F(ConsulWatch, OneChangeOneCallWithTheNewValue) {
    setKey("w/k", "one");
    VXConsulKey* w = watch("w/k");
    ASSERT_NE(w, nullptr);
    // the blocking read goes out after the first answer was dealt with
    ASSERT_TRUE(awaitRequests(2)) << "the first read and a blocking one";
    EXPECT_EQ(seen.calls(), 0u) << "the first answer never calls the handler";
    const std::string value = "gr\xc3\xbc\xc3\x9f \xe4\xb8\x96\xe7\x95\x8c";
    const long changed = std::stol(agent("PUT", "/_agent/kv/w/k", value).body);
    ASSERT_TRUE(seen.await(1));
    // another wait goes by unchanged: the read that carries the new index
    // is answered at the wait's end, and the watch reads again after it
    json r;
    auto unchanged = [&] {
        r = agentReads("w/k");
        for (size_t i = 0; i + 1 < r.size(); ++i)
            if (r[i]["wanted"] == changed && !r[i]["answered"].is_null()) return true;
        return false;
    };
    ASSERT_TRUE(vxtest::eventually(unchanged, 30000, 20)) << r.dump();
    EXPECT_EQ(w->stop(w), VX_OK);
    {
        std::lock_guard<std::mutex> g(seen.mu);
        EXPECT_EQ(seen.values, std::vector<std::string>({value}));
        EXPECT_EQ(seen.contexts, std::vector<void*>({&seen}));
    }
    std::vector<std::string> t = kvTargets();
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t[0], "/v1/kv/w/k?wait=1s") << "the first read carries the wait but no index";
    EXPECT_EQ(t[1].rfind("/v1/kv/w/k?wait=1s&index=", 0), 0u) << t[1];
    EXPECT_EQ(w->stop(w), VX_OK) << "stopped already";
    EXPECT_EQ(VX_DESTROY(w), VX_OK);
}

TEST_F(ConsulWatch, NullParametersWaitTenSecondsWithoutContext) {
    setKey("n/k", "a");
    g_seen = &seen;
    std::vector<VXChar> k = K("n/k");
    VXConsulKey* w = nullptr;
    ASSERT_EQ(c->listenKey(c, k.data(), 0, handler, nullptr, &w), VX_OK);
    seen.watch = w;
    ASSERT_TRUE(awaitRequests(2));
    setKey("n/k", "b");
    ASSERT_TRUE(seen.await(1));
    agent("PUT", "/_agent/hold", "0");  // the next held read answers now
    EXPECT_EQ(w->stop(w), VX_OK);
    EXPECT_EQ(VX_DESTROY(w), VX_OK);
    g_seen = nullptr;
    std::vector<std::string> t = kvTargets();
    EXPECT_EQ(t[0], "/v1/kv/n/k?wait=10s");
    EXPECT_EQ(t[1].rfind("/v1/kv/n/k?wait=10s&index=", 0), 0u) << t[1];
    std::lock_guard<std::mutex> g(seen.mu);
    EXPECT_EQ(seen.values, std::vector<std::string>({"b"}));
    EXPECT_EQ(seen.contexts, std::vector<void*>({nullptr}));
}

TEST_F(ConsulWatch, DelayedStartAndOneThread) {
    setKey("d/k", "a");
    const long before = threadsMade();
    VXConsulKey* w = watch("d/k", 1, true);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->stop(w), VX_OK) << "not running";
    EXPECT_EQ(threadsMade(), before) << "no thread until start";
    EXPECT_TRUE(requests().empty()) << "nothing until start";
    EXPECT_EQ(w->start(w), VX_OK);
    EXPECT_EQ(w->start(w), VX_OK) << "running already";
    EXPECT_EQ(threadsMade(), before + 1) << "one thread";
    // one outstanding read: each read reaches the agent after the one
    // before was answered (the second is held for the whole wait)
    json r;
    ASSERT_TRUE(vxtest::eventually([&] { return (r = agentReads("d/k")).size() >= 3; }, 30000, 20)) << r.dump();
    for (size_t i = 0; i + 1 < r.size(); ++i) {
        if (r[i]["answered"].is_null()) break;
        EXPECT_GE(r[i + 1]["arrived"].get<double>(), r[i]["answered"].get<double>()) << r.dump();
    }
    EXPECT_EQ(w->stop(w), VX_OK);
    EXPECT_EQ(VX_DESTROY(w), VX_OK);
}

TEST_F(ConsulWatch, StopTakesAtMostOneRead) {
    setKey("s/k", "a");
    VXConsulKey* w = watch("s/k");
    ASSERT_TRUE(awaitRequests(2)) << "a blocking read is held";
    const auto t0 = Clock::now();
    EXPECT_EQ(w->stop(w), VX_OK);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5)) << "the held read's wait (1 s) and a margin";
    EXPECT_TRUE(ended(w)) << "the thread ended before the stop returned";
    const size_t sent = requests().size();
    EXPECT_EQ(sent, 2u) << "no read after the held one";
    // and it starts again
    EXPECT_EQ(w->start(w), VX_OK);
    ASSERT_TRUE(awaitRequests(sent + 1));
    EXPECT_EQ(VX_DESTROY(w), VX_OK);
}

TEST_F(ConsulWatch, DestroyRightAfterStart) {
    setKey("r/k", "a");
    for (int i = 0; i < 5; ++i) {
        VXConsulKey* w = watch("r/k");
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(VX_DESTROY(w), VX_OK);
    }
    VXConsulKey* w = watch("r/k", 1, true);
    EXPECT_EQ(w->start(w), VX_OK);
    EXPECT_EQ(w->stop(w), VX_OK);
    EXPECT_EQ(w->start(w), VX_OK);
    EXPECT_EQ(VX_DESTROY(w), VX_OK);
}

TEST_F(ConsulWatch, StopFromTheHandler) {
    setKey("h/k", "a");
    seen.action = Seen::Stop;
    VXConsulKey* w = watch("h/k");
    ASSERT_TRUE(awaitRequests(2));
    const long changed = std::stol(agent("PUT", "/_agent/kv/h/k", "b").body);
    ASSERT_TRUE(seen.await(1));
    ASSERT_TRUE(vxtest::eventually([&] { return ended(w); }, 30000)) << "the thread left its loop";
    json r = agentReads("h/k");
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back()["index"], changed) << "no read after the one that brought the change";
    EXPECT_EQ(seen.stopAnswer, VX_OK);
    EXPECT_EQ(seen.calls(), 1u);
    EXPECT_EQ(VX_DESTROY(w), VX_OK) << "reaps the thread";
}

TEST_F(ConsulWatch, DestroyFromTheHandlerIsRefused) {
    setKey("x/k", "a");
    seen.action = Seen::Destroy;
    VXConsulKey* w = watch("x/k");
    ASSERT_TRUE(awaitRequests(2));
    setKey("x/k", "b");
    ASSERT_TRUE(seen.await(1));
    EXPECT_EQ(seen.destroyAnswer, VXSTS_INVALID) << "a thread cannot wait for itself";
    EXPECT_EQ(seen.stopAnswer, VX_OK);
    EXPECT_EQ(VX_DESTROY(w), VX_OK);
}

TEST_F(ConsulWatch, MissingKeyEndsTheThread) {
    VXConsulKey* w = watch("no/such/key");
    ASSERT_TRUE(vxtest::eventually([&] { return ended(w); }, 30000));
    EXPECT_EQ(requests().size(), 1u) << "the thread ended after its first read";
    EXPECT_EQ(seen.calls(), 0u);
    // a start reaps the ended thread and runs a new one, which ends alike
    EXPECT_EQ(w->start(w), VX_OK);
    ASSERT_TRUE(vxtest::eventually([&] { return ended(w); }, 30000));
    EXPECT_EQ(requests().size(), 2u);
    EXPECT_EQ(VX_DESTROY(w), VX_OK) << "reaps it";
    // a key every read would refuse is refused at once
    std::vector<VXChar> bad = K("a/../b");
    VXConsulKey* none = reinterpret_cast<VXConsulKey*>(0x1);
    EXPECT_EQ(c->listenKey(c, bad.data(), 0, handler, nullptr, &none), VXSTS_INVALID);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(c->listenKey(c, K("k").data(), 0, nullptr, nullptr, &none), VXSTS_INVALID);
    EXPECT_EQ(requests().size(), 2u);
}

TEST_F(ConsulWatch, AnAgentThatNeverHoldsIsReadOnceASecond) {
    // reads at 0 and 0 s (the first only sets the index), then one a
    // second: the fifth comes three pauses after the second at the
    // earliest, however slow the machine
    setKey("p/k", "a");
    agent("PUT", "/_agent/hold", "0");
    auto t0 = Clock::now();
    VXConsulKey* w = watch("p/k");
    ASSERT_TRUE(vxtest::eventually([&] { return kvTargets().size() >= 5; }, 30000, 20));
    EXPECT_GE(vxtest::secondsSince(t0), 2.9) << "reads at 0, 0, 1, 2 and 3 s";
    EXPECT_EQ(w->stop(w), VX_OK);
    EXPECT_EQ(seen.calls(), 0u);
    EXPECT_EQ(VX_DESTROY(w), VX_OK);

    // answers without an index pause the same way: reads at 0, 1 and 2 s
    server.setScript({{"routes", {{{"prefix", "/v1/kv/q/"}, {"answers", {{{"body", R"([{"Key":"q","Value":"YQ=="}])"}}}}}}}});
    const size_t before = kvTargets().size();
    t0 = Clock::now();
    w = watch("q/k");
    ASSERT_TRUE(vxtest::eventually([&] { return kvTargets().size() >= before + 3; }, 30000, 20));
    EXPECT_GE(vxtest::secondsSince(t0), 1.9);
    EXPECT_EQ(w->stop(w), VX_OK);
    for (size_t i = before; i < kvTargets().size(); ++i) EXPECT_EQ(kvTargets()[i], "/v1/kv/q/k?wait=1s");
    EXPECT_EQ(VX_DESTROY(w), VX_OK);
}

// The pause after a read that brings nothing new counts from the read's
// start: a read the agent held for the whole wait is followed at once, so
// reads come one wait apart (not one wait and the pause), and a change made
// while a read is held reaches the handler within the wait and a second.
// Times are the agent's own record of each read; the margins separate
// "at once" from "after the pause" on a busy machine.
TEST_F(ConsulWatch, AHeldReadIsFollowedAtOnce) {
    const double kWait = 2;    // s, longer than the pause so that it is over when a held read ends
    const double kSoon = 0.8;  // s: a follow-up this late is no longer "at once"; the pause is 1 s
    setKey("held/k", "a");
    auto reads = [&] { return agentReads("held/k"); };
    VXConsulKey* w = watch("held/k", uint32_t(kWait));
    ASSERT_NE(w, nullptr);
    // the first read, three held ones answered with the same index, and
    // one more being held
    json r;
    auto held = [&] {
        r = reads();
        return r.size() >= 5 && r.back()["answered"].is_null();
    };
    ASSERT_TRUE(vxtest::eventually(held, 30000, 20)) << r.dump();
    for (size_t i = 1; i <= 3; ++i) {
        SCOPED_TRACE(r[i].dump() + " then " + r[i + 1].dump());
        const double arrived = r[i]["arrived"], answered = r[i]["answered"], next = r[i + 1]["arrived"];
        EXPECT_EQ(r[i]["wanted"], r[0]["index"]) << "a blocking read with the key's index";
        EXPECT_EQ(r[i]["index"], r[0]["index"]) << "answered with the same index";
        EXPECT_GE(answered - arrived, kWait - 0.05) << "the agent held read " << i << " for the whole wait";
        EXPECT_LT(next - answered, kSoon) << "read " << i + 1 << " follows the held one at once";
        EXPECT_LT(next - arrived, kWait + kSoon) << "reads " << i << " and " << i + 1 << " one wait apart";
    }
    // the change answers the read being held
    const auto changed = Clock::now();
    setKey("held/k", "b");
    ASSERT_TRUE(seen.await(1, std::chrono::seconds(10)));
    EXPECT_LT(vxtest::secondsSince(changed), kWait + 1);
    EXPECT_EQ(w->stop(w), VX_OK);
    EXPECT_EQ(VX_DESTROY(w), VX_OK);
    std::lock_guard<std::mutex> g(seen.mu);
    EXPECT_EQ(seen.values, std::vector<std::string>({"b"}));
}

TEST_F(ConsulWatch, AnIndexGoingBackStartsOver) {
    auto a = [](int index, const char* b64, int hold = 0) {
        json j = {{"headers", {"X-Consul-Index: " + std::to_string(index)}},
                  {"body", std::string(R"([{"Key":"bk","Value":")") + b64 + "\"}]"}};
        if (hold) j["hold_ms"] = hold;
        return j;
    };
    server.setScript({{"routes",
                       {{{"prefix", "/v1/kv/bk"},
                         {"answers", {a(10, "QQ=="), a(12, "Qg=="), a(5, "Qw=="), a(5, "Qw=="), a(6, "RA=="),
                                      a(6, "RA==", 300)}}}}}});
    VXConsulKey* w = watch("bk");
    ASSERT_TRUE(seen.await(2));
    ASSERT_TRUE(awaitRequests(6));
    EXPECT_EQ(w->stop(w), VX_OK);
    EXPECT_EQ(VX_DESTROY(w), VX_OK);
    {
        std::lock_guard<std::mutex> g(seen.mu);
        EXPECT_EQ(seen.values, std::vector<std::string>({"B", "D"}));
    }
    std::vector<std::string> t = kvTargets();
    ASSERT_GE(t.size(), 6u);
    EXPECT_EQ(t[0], "/v1/kv/bk?wait=1s");
    EXPECT_EQ(t[1], "/v1/kv/bk?wait=1s&index=10");
    EXPECT_EQ(t[2], "/v1/kv/bk?wait=1s&index=12");
    EXPECT_EQ(t[3], "/v1/kv/bk?wait=1s") << "reset: a read that answers at once";
    EXPECT_EQ(t[4], "/v1/kv/bk?wait=1s&index=5");
    EXPECT_EQ(t[5], "/v1/kv/bk?wait=1s&index=6");
}

// Agents whose answers come at once and never move the index forward
// for long: each watch runs against a scripted answer for a few seconds,
// then against the agent, which holds its reads, and must still deliver
// one real change there. All four run side by side.
TEST_F(ConsulWatch, MisbehavingAgentsAreReadAtMostTwiceASecond) {
    auto answer = [](const std::string& key, long index) {
        json j = {{"body", R"([{"Key":")" + key + R"(","Value":"QQ=="}])"}};  // "A"
        if (index >= 0) j["headers"] = {"X-Consul-Index: " + std::to_string(index)};
        return j;
    };
    struct Case {
        const char* what;
        std::string key;
        std::function<long(int)> index;  // of the n-th answer, -1 for none
        int answers;                     // the last one is repeated
    };
    const Case cases[] = {
        {"falling", "fall/k", [](int n) { return 100000L - 100L * n; }, 200},
        {"alternating", "alt/k", [](int n) { return n % 2 ? 400L : 500L; }, 200},
        {"repeated", "rep/k", [](int) { return 70L; }, 1},
        {"missing", "none/k", [](int) { return -1L; }, 1},
    };
    const size_t kCases = sizeof cases / sizeof cases[0];
    json routes = json::array();
    std::vector<std::string> agentIndex;  // of each key, as the agent answers it
    for (const Case& k : cases) {
        json answers = json::array();
        for (int n = 0; n < k.answers; ++n) answers.push_back(answer(k.key, k.index(n)));
        routes.push_back({{"prefix", "/v1/kv/" + k.key}, {"answers", answers}});
        agentIndex.push_back(agent("PUT", "/_agent/kv/" + k.key, "before").body);
    }
    server.setScript({{"routes", routes}});
    auto sentFor = [&](const std::string& key) {
        std::vector<std::string> out;
        for (const std::string& t : kvTargets())
            if (t.rfind("/v1/kv/" + key + "?", 0) == 0) out.push_back(t);
        return out;
    };

    Seen seenOf[kCases];
    std::vector<VXConsulKey*> w(kCases);
    const auto t0 = Clock::now();
    for (size_t i = 0; i < kCases; ++i) {
        w[i] = watch(cases[i].key, 1, false, &seenOf[i]);
        ASSERT_NE(w[i], nullptr);
    }
    // every watch goes on reading; by the time each has read four times
    // (three seconds where a read a second is due), none has read more
    // than twice a second, counted over the time that really passed
    auto reading = [&] {
        for (const Case& k : cases)
            if (sentFor(k.key).size() < 4) return false;
        return true;
    };
    ASSERT_TRUE(vxtest::eventually(reading, 30000, 20)) << "the watches go on reading";
    std::vector<size_t> n;
    for (const Case& k : cases) n.push_back(sentFor(k.key).size());
    const double elapsed = vxtest::secondsSince(t0);
    server.setScript(json::object());
    for (size_t i = 0; i < kCases; ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_LE(double(n[i]), 2 * elapsed + 2) << "two reads a second at most, in " << elapsed << " s";
        EXPECT_EQ(seenOf[i].calls(), 0u) << "no answer was a change";
    }

    // the agent: once a watch carries the key's index, a change is delivered
    for (size_t i = 0; i < kCases; ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::string key = cases[i].key;
        const std::string& index = agentIndex[i];
        auto carries = [&] {
            for (const std::string& t : sentFor(key))
                if (t == "/v1/kv/" + key + "?wait=1s&index=" + index) return true;
            return false;
        };
        ASSERT_TRUE(vxtest::eventually(carries, 30000, 20));
        setKey(key, "after");
    }
    for (size_t i = 0; i < kCases; ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_TRUE(seenOf[i].await(1));
        EXPECT_EQ(w[i]->stop(w[i]), VX_OK);
        EXPECT_EQ(VX_DESTROY(w[i]), VX_OK);
        std::lock_guard<std::mutex> g(seenOf[i].mu);
        EXPECT_EQ(seenOf[i].values, std::vector<std::string>({"after"}));
    }
}

}  // namespace
