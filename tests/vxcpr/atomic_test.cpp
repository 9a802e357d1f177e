// The atomic set and the lock-free stack, alone and under contention.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vxcpr/vxcpr.h"

namespace {

struct Node {
    int payload;
    VXMemPtr link;  // the stack's link word
};
constexpr VXMemSize kLink = offsetof(Node, link);

TEST(CprAtomicSet, ChangesOnlyTheExpectedValue) {
    BKAtomic w = 5;
    EXPECT_FALSE(vxAtomicSet(&w, 4, 9));
    EXPECT_EQ(w, 5);
    EXPECT_TRUE(vxAtomicSet(&w, 5, 9));
    EXPECT_EQ(w, 9);
    EXPECT_TRUE(vxAtomicSet(&w, 9, -1));
    EXPECT_EQ(w, -1);
}

TEST(CprAStack, LastInFirstOut) {
    BKAtomic head = 0;
    Node a{1, reinterpret_cast<VXMemPtr>(0x77)}, b{2, nullptr};
    EXPECT_EQ(vxAStackPop(&head, kLink), nullptr);
    EXPECT_EQ(head, 0);
    vxAStackPush(&head, &a, kLink);
    EXPECT_EQ(a.link, nullptr) << "the bottom object's link is 0";
    vxAStackPush(&head, &b, kLink);
    EXPECT_EQ(b.link, &a) << "the link holds the previous top";
    EXPECT_EQ(head, reinterpret_cast<BKAtom>(&b));
    EXPECT_EQ(vxAStackPop(&head, kLink), &b);
    EXPECT_EQ(b.link, &a) << "a popped object's link is left as it was";
    EXPECT_EQ(vxAStackPop(&head, kLink), &a);
    EXPECT_EQ(vxAStackPop(&head, kLink), nullptr);
    EXPECT_EQ(head, 0);
    // a head of 1 counts as empty
    head = 1;
    EXPECT_EQ(vxAStackPop(&head, kLink), nullptr);
    EXPECT_EQ(head, 1);
}

// Threads push and pop their own objects through one stack; each object is
// popped exactly once, and the whole run ends well within its bound.
TEST(CprAStack, Contention) {
    constexpr int kThreads = 4, kPerThread = 3000;
    std::vector<Node> nodes(size_t(kThreads) * kPerThread);
    for (size_t i = 0; i < nodes.size(); ++i) nodes[i].payload = int(i);
    std::vector<std::atomic<int>> popped(nodes.size());
    BKAtomic head = 0;
    std::atomic<long> pops{0};
    const auto start = std::chrono::steady_clock::now();

    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t) {
        ts.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                vxAStackPush(&head, &nodes[size_t(t) * kPerThread + size_t(i)], kLink);
                if (i % 2) {  // pop as often as possible while others push
                    for (int k = 0; k < 2; ++k) {
                        Node* n = static_cast<Node*>(vxAStackPop(&head, kLink));
                        if (!n) break;
                        popped[size_t(n->payload)].fetch_add(1);
                        pops.fetch_add(1);
                    }
                }
            }
        });
    }
    for (auto& th : ts) th.join();
    while (Node* n = static_cast<Node*>(vxAStackPop(&head, kLink))) {
        popped[size_t(n->payload)].fetch_add(1);
        pops.fetch_add(1);
    }
    EXPECT_EQ(pops.load(), long(nodes.size()));
    for (size_t i = 0; i < popped.size(); ++i) ASSERT_EQ(popped[i].load(), 1) << "object " << i;
    EXPECT_EQ(head, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

// Compare-and-swap as a counter under contention: no increment is lost.
TEST(CprAtomicSet, Contention) {
    constexpr int kThreads = 4, kEach = 20000;
    BKAtomic counter = 0;
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t) {
        ts.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                BKAtom v;
                do {
                    v = __atomic_load_n(&counter, __ATOMIC_SEQ_CST);
                } while (!vxAtomicSet(&counter, v, v + 1));
            }
        });
    }
    for (auto& th : ts) th.join();
    EXPECT_EQ(counter, BKAtom(kThreads) * kEach);
}

}  // namespace
