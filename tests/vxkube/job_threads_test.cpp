// Deletes of one job from eight threads at once: exactly one DELETE
// reaches the server, every call answers 0, and the destroy sends nothing
// more.
#include <atomic>
#include <thread>

#include "kube_fixture.h"

namespace {

using namespace kubetest;

// JobThreads adds nothing to Kube and only gives these tests their own name.
class JobThreads : public Kube {};

TEST_F(JobThreads, EightThreadsDeleteOnce) {
    httptest::Server s;
    startApi(s);
    K8SContext* c = proxy(s.port());
    ASSERT_NE(c, nullptr);
    VXDictionary* values = newDict();
    // The server keeps every request across rounds, so each round uses its own job name and counts
    // only the DELETEs sent to that name's target.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string name = "job-" + std::to_string(round);
        const std::string def = "apiVersion: batch/v1\nkind: Job\nmetadata:\n  name: " + name + "\n";
        K8SJobLaunchParms p{};
        p.encoding = U_UTF8_CE;
        p.type = K8S_JLT_DEF;
        p.definition = def.c_str();
        K8SJob* job = nullptr;
        ASSERT_EQ(c->launchJob(c, pool, &p, values, &job), VX_OK);
        ASSERT_NE(job, nullptr);

        // Each thread counts itself in ready and then spins until go is set, so all eight deletes
        // start together rather than one after another.
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        // Each slot starts at -1, so a thread that never stored a status fails the VX_OK check
        // below.
        std::vector<VXStatus> results(8, -1);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                ready++;
                while (!go.load()) std::this_thread::yield();
                const K8SDeleteOpts opts{0, K8S_PROP_BACKGROUND};
                results[size_t(t)] = job->jobDelete(job, &opts);
            });
        }
        while (ready.load() < 8) std::this_thread::yield();
        // This is set only after all eight threads are waiting, which releases them together.
        go = true;
        for (std::thread& th : threads) th.join();
        for (VXStatus st : results) EXPECT_EQ(st, VX_OK);
        // The job is destroyed only after every delete has returned, so the count below also shows
        // that the destroy sent no further DELETE.
        EXPECT_EQ(VX_DESTROY(job), VX_OK);

        int deletes = 0;
        for (const httptest::Request& r : s.requests())
            if (r.method == "DELETE" && r.target == "/apis/batch/v1/namespaces/ns1/jobs/" + name) ++deletes;
        EXPECT_EQ(deletes, 1);
    }
    VX_DESTROY(values);
}

}  // namespace
