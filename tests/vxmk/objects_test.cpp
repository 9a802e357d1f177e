// Pools, temporary pools, tracks, locks, the name service and UUIDs of the
// stand-in kernel.
#include <atomic>
#include <chrono>
#include <thread>

#include "mk_fixture.h"
#include "vxtest.h"

using namespace mktest;

namespace {

using VxmkPools = Booted;

// Exercises the kernel's pools, temporary pools, tracks, locks, name service and UUIDs through the
// Booted fixture, which boots a fresh kernel before each test and after it shuts the kernel down
// and expects every live count to be zero. Tests read state back through poolInfo, wrapped by this
// helper, and through the image's live counts by kind, and they make creations fail on purpose
// with fail_nth. Each test destroys what it made before TearDown, except cached temporary pools,
// which stay with the kernel until the shut-down. This helper returns a pool's statistics and
// fails the test when poolInfo does not answer VX_OK.
VX_POOL_INFO_S info(VXPoolh p) {
    VX_POOL_INFO_S i{};
    EXPECT_EQ(p->poolInfo(p, &i), VX_OK);
    return i;
}

TEST_F(VxmkPools, AllocZeroFillReallocAndFree) {
    VXPoolh p = pool();
    ASSERT_NE(p, nullptr);
    auto* a = static_cast<unsigned char*>(p->memAlloc(p, 100, VXM_ZERO_FILL));
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(a[i], 0) << i;
    memset(a, 0x5a, 100);

    // Growing from 100 to 1000 bytes with VXM_ZERO_FILL keeps the first 100 bytes (0x5a) and
    // zeroes only the 900 new ones, as the two loops check.
    auto* b = static_cast<unsigned char*>(p->memRealloc(p, a, 1000, VXM_ZERO_FILL));
    ASSERT_NE(b, nullptr);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(b[i], 0x5a) << i;
    for (int i = 100; i < 1000; ++i) ASSERT_EQ(b[i], 0) << i;
    // total_size follows the block's current size, not the sum of every size ever asked for: one
    // 1000-byte block gives 1000.
    EXPECT_EQ(info(p).total_size, 1000u);

    // A shrink to 10 bytes with VXM_KEEP_ADDRESS answers the same address, and the pool's size
    // drops to 10 while it still counts one container.
    EXPECT_EQ(p->memRealloc(p, b, 10, VXM_KEEP_ADDRESS), b);
    EXPECT_EQ(info(p).total_size, 10u);
    EXPECT_EQ(info(p).number_containers, 1u);
    // The image's block count sees exactly one block, so the realloc replaced the old block rather
    // than leaving it behind.
    EXPECT_EQ(img.api.live(VXSI_BLOCK), 1);

    EXPECT_EQ(p->memFree(p, b), VX_OK);
    EXPECT_EQ(info(p).number_containers, 0u);
    // Freeing null is accepted and changes nothing.
    EXPECT_EQ(p->memFree(p, nullptr), VX_OK);
    EXPECT_EQ(VX_DESTROY(p), VX_OK);
}

TEST_F(VxmkPools, BlocksGoBackWithoutTheirPool) {
    VXPoolh p = pool(), q = pool("other");
    void* a = p->memAlloc(p, 16, 0);
    void* b = q->memAlloc(q, 16, 0);
    // vxmGenericRlse is given only the address, so it must find the owning pool itself: a leaves
    // p, and q keeps its block.
    EXPECT_EQ(h->vxmGenericRlse(a), VX_OK);
    EXPECT_EQ(info(p).number_containers, 0u);
    EXPECT_EQ(info(q).number_containers, 1u);
    // a block is freed only through its own pool
    EXPECT_EQ(p->memFree(p, b), VXSTS_INVALID);
    // The refused free left b in q.
    EXPECT_EQ(info(q).number_containers, 1u);
    EXPECT_EQ(h->vxmGenericRlse(b), VX_OK);
    // A null address is accepted by the generic release too.
    EXPECT_EQ(h->vxmGenericRlse(nullptr), VX_OK);
    VX_DESTROY(p);
    VX_DESTROY(q);
}

TEST_F(VxmkPools, ResetAndDestroyReleaseEveryBlock) {
    VXPoolh p = pool();
    for (int i = 0; i < 10; ++i) ASSERT_NE(p->memAlloc(p, 64 * (i + 1), 0), nullptr);
    EXPECT_EQ(img.api.live(VXSI_BLOCK), 10);
    // The reset releases all 10 blocks (64 to 640 bytes) but keeps the pool itself usable, as the
    // five allocations after it show.
    EXPECT_EQ(p->poolReset(p), VX_OK);
    EXPECT_EQ(img.api.live(VXSI_BLOCK), 0);
    EXPECT_EQ(info(p).total_size, 0u);
    for (int i = 0; i < 5; ++i) ASSERT_NE(p->memAlloc(p, 32, 0), nullptr);
    EXPECT_EQ(VX_DESTROY(p), VX_OK);  // with live blocks: ASan sees no leak
    EXPECT_EQ(img.api.live(VXSI_BLOCK), 0);
    EXPECT_EQ(img.api.live(VXSI_POOL), 0);
}

TEST_F(VxmkPools, KeepsItsOwnCopyOfTheName) {
    char name[] = "pool one";
    VXPoolh p = pool(name);
    name[0] = 'X';
    // The caller's buffer was changed after the create, so an unchanged name shows the pool copied
    // it.
    EXPECT_STREQ(p->hdr.name, "pool one");
    EXPECT_EQ(p->hdr.eyecatcher, VX_EYECATCHER);
    VX_DESTROY(p);
}

TEST_F(VxmkPools, InjectedFailures) {
    VXPoolh p = pool();
    // the third allocation from now fails, once
    img.api.fail_nth(VXSI_BLOCK, 3);
    EXPECT_NE(p->memAlloc(p, 8, 0), nullptr);
    EXPECT_NE(p->memAlloc(p, 8, 0), nullptr);
    // The third call from the fail_nth point is the one that answers null.
    EXPECT_EQ(p->memAlloc(p, 8, 0), nullptr);
    EXPECT_NE(p->memAlloc(p, 8, 0), nullptr);
    // Four attempts minus the failed one leave three containers, so a failed allocation adds
    // nothing to the pool.
    EXPECT_EQ(info(p).number_containers, 3u);

    // a growing realloc allocates: its failure keeps the block as it was
    auto* a = static_cast<char*>(p->memAlloc(p, 4, 0));
    memcpy(a, "abc", 4);
    // A count of 1 makes the very next block allocation fail.
    img.api.fail_nth(VXSI_BLOCK, 1);
    EXPECT_EQ(p->memRealloc(p, a, 4096, 0), nullptr);
    EXPECT_STREQ(a, "abc");
    // a shrink that keeps its address does not
    img.api.fail_nth(VXSI_BLOCK, 1);
    EXPECT_EQ(p->memRealloc(p, a, 2, VXM_KEEP_ADDRESS), a);
    img.api.fail_nth(VXSI_BLOCK, 0);

    // Pool creation can be made to fail as well, and only once: the next pool() succeeds.
    img.api.fail_nth(VXSI_POOL, 1);
    EXPECT_EQ(pool(), nullptr);
    VXPoolh q = pool();
    EXPECT_NE(q, nullptr);
    VX_DESTROY(q);
    VX_DESTROY(p);
}

// Four threads share one pool, each making 2000 allocations of 1 to 64 bytes. Every third block
// goes back through vxmGenericRlse and the rest through memFree, so both release paths run at the
// same time on one pool.
TEST_F(VxmkPools, SharedBetweenThreads) {
    VXPoolh p = pool();
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t) {
        ts.emplace_back([this, p] {
            for (int i = 0; i < 2000; ++i) {
                void* m = p->memAlloc(p, size_t(i % 64) + 1, 0);
                if (i % 3 == 0)
                    h->vxmGenericRlse(m);
                else
                    p->memFree(p, m);
            }
        });
    }
    for (auto& t : ts) t.join();
    // Every block went back, whichever path released it.
    EXPECT_EQ(info(p).number_containers, 0u);
    EXPECT_EQ(img.api.live(VXSI_BLOCK), 0);
    VX_DESTROY(p);
}

using VxmkTempPools = Booted;

TEST_F(VxmkTempPools, PushResetsAndKeepsThePoolForThisThread) {
    VXPoolh p = h->xmsPopPool(h);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->memAlloc(p, 100, 0), nullptr);
    // Giving the pool back resets it: the 100-byte block is gone.
    EXPECT_EQ(h->xmsPushPool(h, p, 0), VX_OK);
    EXPECT_EQ(img.api.live(VXSI_BLOCK), 0);
    // The same thread gets the pool it gave back.
    EXPECT_EQ(h->xmsPopPool(h), p);  // cached

    VXPoolh other = nullptr;
    // A second thread is handed a different pool, not the cached one of this thread.
    std::thread([&] { other = h->xmsPopPool(h); }).join();
    EXPECT_NE(other, p);
    EXPECT_EQ(h->xmsPushPool(h, other, 0), VX_OK);
    EXPECT_EQ(h->xmsPushPool(h, p, 0), VX_OK);
    // A pool that is already back in the cache is refused a second time.
    EXPECT_EQ(h->xmsPushPool(h, p, 0), VXSTS_INVALID);  // already given back
    // Both pools stay alive in the cache after they were given back.
    EXPECT_EQ(img.api.live(VXSI_POOL), 2);

    VX_POOL_S fake{};
    // A pool the kernel did not make is refused, and so is null.
    EXPECT_EQ(h->xmsPushPool(h, &fake, 0), VXSTS_INVALID);
    EXPECT_EQ(h->xmsPushPool(h, nullptr, 0), VXSTS_INVALID);
    // cached pools belong to the kernel until the shut-down
}

TEST_F(VxmkTempPools, CacheIsBounded) {
    std::vector<VXPoolh> ps;
    // Six pools are popped before any is pushed, so the cache cannot hand one out twice.
    for (int i = 0; i < 6; ++i) ps.push_back(h->xmsPopPool(h));
    EXPECT_EQ(img.api.live(VXSI_POOL), 6);
    for (VXPoolh p : ps) EXPECT_EQ(h->xmsPushPool(h, p, 0), VX_OK);
    // Of six pools given back only four stay alive: the cache kept four and released the other
    // two.
    EXPECT_EQ(img.api.live(VXSI_POOL), 4);
}

TEST_F(VxmkTempPools, NoPoolWhenNoneCanBeMade) {
    img.api.fail_nth(VXSI_POOL, 1);
    // With pool creation failing, the pop answers null.
    EXPECT_EQ(h->xmsPopPool(h), nullptr);
}

// ------------------------------------------------------------------ tracks

using VxmkTracks = Booted;

// Collects, in call order, the entries that onFree is handed; tests clear it before the
// comparisons that depend on it.
std::vector<VX_RESDEF_S*>& freed() {
    static std::vector<VX_RESDEF_S*> v;
    return v;
}

// The release callback installed on the tracks: it records the entry and answers VX_OK.
VXStatus onFree(VXTrackh, VX_RESDEF_S* e) {
    freed().push_back(e);
    return VX_OK;
}

TEST_F(VxmkTracks, InsertFindWalkReleaseAndDestroy) {
    VXTrackCreateParms_S parms{VXRA_Default, 0, 1, 0xA0000001u};
    VXTrackh t = h->trackCreate(h, &parms, nullptr, "test track");
    ASSERT_NE(t, nullptr);
    // From here on, both release and destroy hand entries to onFree.
    EXPECT_EQ(t->install(t, 0, onFree), VX_OK);
    int r[3];
    char names[3][4] = {"a", "bb", "ccc"};
    VX_RESDEF_S* e[3];
    for (int i = 0; i < 3; ++i) {
        VXStatus st = -1;
        // Each resource is inserted with its own name, and st receives the status.
        e[i] = t->insert(t, 0, nullptr, &r[i], nullptr, names[i], strlen(names[i]), &st);
        ASSERT_NE(e[i], nullptr);
        EXPECT_EQ(st, VX_OK);
        EXPECT_EQ(e[i]->resource, &r[i]);
        EXPECT_EQ(e[i]->nameLen, strlen(names[i]));
        EXPECT_NE(e[i]->name, static_cast<const void*>(names[i]));  // its own copy
    }
    // Ids grow in insertion order.
    EXPECT_LT(e[0]->id, e[1]->id);
    EXPECT_LT(e[1]->id, e[2]->id);
    names[1][0] = 'X';  // the caller's buffer changes; the track's key does not
    EXPECT_EQ(t->findName(t, 0x1000000, nullptr, "bb", 2), e[1]);
    // "Xb" finds nothing, since the track kept the key "bb" from before the caller's buffer
    // changed.
    EXPECT_EQ(t->findName(t, 0, nullptr, "Xb", 2), nullptr);
    // "b", a prefix of "bb", finds nothing: a name must match in full length.
    EXPECT_EQ(t->findName(t, 0, nullptr, "b", 1), nullptr);
    EXPECT_EQ(t->find(t, 0, nullptr, &r[2]), e[2]);

    // Two inserts that must be refused: a resource that is already tracked, under a new name, and
    // a null resource under the taken name "ccc".
    struct Dup {
        void* res;
        const char* name;
    } dups[] = {{&r[0], "new"}, {nullptr, "ccc"}};
    for (const Dup& d : dups) {
        VXStatus st = 0;
        EXPECT_EQ(t->insert(t, 0, nullptr, d.res, nullptr, d.name, strlen(d.name), &st), nullptr);
        EXPECT_EQ(st, VXSTS_INVALID);
    }

    std::vector<VX_RESDEF_S*> walk;
    // next with null starts the walk, and each call continues after the given entry; the walk
    // gives the three entries in insertion order.
    for (VX_RESDEF_S* x = t->next(t, 0, nullptr, nullptr); x; x = t->next(t, 0, nullptr, x)) walk.push_back(x);
    EXPECT_EQ(walk, (std::vector<VX_RESDEF_S*>{e[0], e[1], e[2]}));

    // A release hands only its own entry to onFree and removes it from both the resource and the
    // order lookups.
    EXPECT_EQ(t->release(t, 0, e[1]), VX_OK);
    EXPECT_EQ(freed(), std::vector<VX_RESDEF_S*>{e[1]});
    EXPECT_EQ(t->find(t, 0, nullptr, &r[1]), nullptr);
    EXPECT_EQ(t->next(t, 0, nullptr, e[0]), e[2]);
    VXMemSize n = 0;
    EXPECT_EQ(t->resourceCount(t, 0, &n, nullptr), VX_OK);
    EXPECT_EQ(n, 2u);

    freed().clear();
    EXPECT_EQ(VX_DESTROY(t), VX_OK);  // the rest goes through the callback
    // The two entries left go to the callback in insertion order.
    EXPECT_EQ(freed(), (std::vector<VX_RESDEF_S*>{e[0], e[2]}));
}

// An insert with VXTRACK_REPLACE (a consumer records a logger's level again
// on every adjustment) reuses the resource's entry; without it the second
// insert is refused.
TEST_F(VxmkTracks, ReplaceReusesTheEntryOfTheSameResource) {
    // A track can be created without parameters.
    VXTrackh t = h->trackCreate(h, nullptr, nullptr, "replace track");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->install(t, 0, onFree), VX_OK);
    freed().clear();
    int a, b, c;
    VXStatus st = -1;
    VX_RESDEF_S* ea = t->insert(t, VXTRACK_REPLACE, nullptr, &a, nullptr, nullptr, 0, &st);
    ASSERT_NE(ea, nullptr);
    EXPECT_EQ(st, VX_OK);  // a first insert with the flag is a plain insert
    // The caller's own value in the entry, which a replace must not overwrite.
    ea->id = 3;
    VX_RESDEF_S* eb = t->insert(t, 0, nullptr, &b, nullptr, "b", 1, &st);
    ASSERT_NE(eb, nullptr);
    struct Case {
        const char* what;
        VXFlags flags;
        void* res;
        const char* name;
        VX_RESDEF_S* expect;
        VXStatus status;
    } cases[] = {
        {"same resource, no flag", 0, &a, nullptr, nullptr, VXSTS_INVALID},
        {"same resource, replace", VXTRACK_REPLACE, &a, nullptr, ea, VX_OK},
        {"same resource, replace, new name", VXTRACK_REPLACE, &a, "a2", ea, VX_OK},
        {"replace keeps its own name", VXTRACK_REPLACE, &a, "a2", ea, VX_OK},
        {"replace with another entry's name", VXTRACK_REPLACE, &a, "b", nullptr, VXSTS_INVALID},
        {"new resource, name taken", VXTRACK_REPLACE, &c, "b", nullptr, VXSTS_INVALID},
    };
    // In the cases, a replace of an already tracked resource answers the entry it already had and
    // may rename it, even to the name it holds already. A replace refuses a name that another
    // entry holds, and so does an insert of a new resource under a taken name.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        st = -1;
        EXPECT_EQ(t->insert(t, k.flags, nullptr, k.res, nullptr, k.name, k.name ? strlen(k.name) : 0, &st),
                  k.expect);
        EXPECT_EQ(st, k.status);
    }
    EXPECT_EQ(ea->id, 3u);  // the caller's value stays until it sets another
    EXPECT_EQ(t->findName(t, 0, nullptr, "a2", 2), ea);
    EXPECT_EQ(t->findName(t, 0, nullptr, "b", 1), eb);
    EXPECT_EQ(t->next(t, 0, nullptr, nullptr), ea);  // its place in the order too
    VXMemSize n = 0;
    EXPECT_EQ(t->resourceCount(t, 0, &n, nullptr), VX_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_TRUE(freed().empty());  // nothing was released by a replace
    VX_DESTROY(t);
}

// ------------------------------------------------------------------- locks

using VxmkLocks = Booted;

// Tries the lock from a new thread with a last argument of 0. Since the thread is joined, a busy
// lock must make get answer VXSTS_TIMEOUT rather than block. A lock that was taken is released, so
// the lock is left as it was found.
VXStatus tryFromOtherThread(VXLockh l, VXBoolean write) {
    VXStatus st = -1;
    std::thread([&] {
        st = l->get(l, write, 0);
        if (st == VX_OK) l->release(l);
    }).join();
    return st;
}

TEST_F(VxmkLocks, ExclusiveSharedAndTry) {
    struct Case {
        const char* what;
        bool rw, ownIt;
        VXBoolean holdWrite;  // how the test thread holds it (ownIt: already held)
        VXStatus otherShared, otherExclusive;
    } cases[] = {
        {"plain", false, false, 1, VXSTS_TIMEOUT, VXSTS_TIMEOUT},
        {"plain, taken at creation", false, true, 1, VXSTS_TIMEOUT, VXSTS_TIMEOUT},
        {"read-write, shared", true, false, 0, VX_OK, VXSTS_TIMEOUT},
        {"read-write, exclusive", true, false, 1, VXSTS_TIMEOUT, VXSTS_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fields are ownIt then rw: with ownIt the creating thread already holds the lock, so
        // the test does not take it.
        VXLockCreateParms_S parms{c.ownIt, c.rw};
        VXLockh l = h->lockCreate(h, &parms, nullptr, "test lock");
        ASSERT_NE(l, nullptr);
        if (!c.ownIt) {
            ASSERT_EQ(l->get(l, c.holdWrite, 1), VX_OK);
        }
        // Only a read-write lock held shared lets another thread in, and only a shared one.
        EXPECT_EQ(tryFromOtherThread(l, 0), c.otherShared);
        EXPECT_EQ(tryFromOtherThread(l, 1), c.otherExclusive);
        EXPECT_EQ(l->release(l), VX_OK);
        // After the release, an exclusive try from another thread succeeds.
        EXPECT_EQ(tryFromOtherThread(l, 1), VX_OK);
        VX_DESTROY(l);
    }
}

// Readers that overlap without a gap (appends on several threads) must not
// keep a writer out: once it waits, new readers queue behind it.
TEST_F(VxmkLocks, WriterIsNotStarvedByOverlappingReaders) {
    // Not held at creation, read-write.
    VXLockCreateParms_S parms{0, 1};
    VXLockh l = h->lockCreate(h, &parms, nullptr, "rw");
    ASSERT_NE(l, nullptr);
    std::atomic<bool> stop{false}, written{false}, overlapped{false};
    std::atomic<int> holding{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                if (l->get(l, 0, 1) != VX_OK) return;
                // overlapped becomes true when a reader enters while another reader still holds
                // the lock.
                if (holding.fetch_add(1) > 0) overlapped = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                holding.fetch_sub(1);
                l->release(l);
            }
        });
    }
    EXPECT_TRUE(vxtest::eventually([&] { return overlapped.load(); }, 30000)) << "two readers at once";
    // the readers go on until the writer is in: a writer that waited for a
    // moment without readers would wait until they stop
    std::thread writer([&] {
        // The writer asks for exclusive access while the readers go on overlapping.
        if (l->get(l, 1, 1) == VX_OK) {
            written = true;
            l->release(l);
        }
    });
    const bool gotIn = vxtest::eventually([&] { return written.load(); }, 10000, 1);
    // The readers stop only after the wait for the writer has ended, so they overlap throughout
    // that wait.
    stop = true;
    writer.join();
    for (auto& r : readers) r.join();
    EXPECT_TRUE(gotIn) << "the writer got in while the readers went on";
    EXPECT_TRUE(written.load());
    VX_DESTROY(l);
}

TEST_F(VxmkLocks, PlainLockAnswersInsteadOfDeadlocking) {
    VXLockh l = h->lockCreate(h, nullptr, nullptr, "plain");
    EXPECT_EQ(l->release(l), VXSTS_INVALID);  // not held
    ASSERT_EQ(l->get(l, 1, 1), VX_OK);
    // A second get by the holding thread answers VXSTS_INVALID instead of waiting on itself
    // forever.
    EXPECT_EQ(l->get(l, 1, 1), VXSTS_INVALID);  // already the caller's
    EXPECT_EQ(l->release(l), VX_OK);
    VX_DESTROY(l);
}

// ------------------------------------------------------------ name service

using VxmkNames = Booted;

// A string's size is 4 bytes per character, without the terminator: U"CUDA path é😀" has 12
// characters, sizeof is 13 × 4, so 12 × 4 = 48. The user-defined value keeps its terminating byte,
// since it is sized with sizeof.
TEST_F(VxmkNames, EachKindRoundTrips) {
    VXBoolean b = 1;
    int32_t i32 = -123456;
    int64_t i64 = INT64_MIN + 7;
    const char32_t text[] = U"CUDA path \u00e9\U0001F600";
    const char user[] = "/usr/local/cuda/lib64/libcudart.so";
    struct Case {
        const char32_t* name;
        VXNameKind kind;
        const void* value;
        VXMemSize size;
    } cases[] = {
        {U"T.BOOL", VXNameBoolean, &b, 1},
        {U"T.INT", VXNameInteger, &i32, 4},
        {U"T.LONG", VXNameQorLong, &i64, 8},
        {U"CUDA.NVCC", VXNameString, text, (sizeof text / 4 - 1) * 4},
        {U"CUDA.LIBCUDART", VXNameUserDefined, user, sizeof user},
        {U"T.EMPTY", VXNameString, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8(V(c.name), vlen(c.name)));
        VXStrSize nL = VXStrSize(vlen(c.name));
        // No case name exists before its set.
        EXPECT_FALSE(h->nameExists(h, V(c.name), nL));
        ASSERT_EQ(h->nameSet(h, V(c.name), nL, 1, c.kind, c.value, c.size, nullptr, 0), VX_OK);
        EXPECT_TRUE(h->nameExists(h, V(c.name), nL));
        char buf[256];
        // The buffer is filled with 0x77, so the compare only passes when nameGet wrote the value.
        memset(buf, 0x77, sizeof buf);
        VXMemSize size = sizeof buf;
        ASSERT_EQ(h->nameGet(h, V(c.name), nL, c.kind, buf, &size), VX_OK);
        // nameGet reports the stored size, 0 for the empty string.
        ASSERT_EQ(size, c.size);
        if (c.size) {
            EXPECT_EQ(memcmp(buf, c.value, size_t(c.size)), 0);
        }
    }
}

TEST_F(VxmkNames, SizesUnknownNamesAndWrongKinds) {
    const char32_t text[] = U"hello";
    // 20 bytes, five characters of 4 bytes each.
    ASSERT_EQ(h->nameSet(h, V(U"T.S"), 3, 0, VXNameString, text, 20, nullptr, 0), VX_OK);
    VXChar small[2];
    struct Case {
        const char* what;
        const char32_t* name;
        VXNameKind kind;
        void* buf;
        VXMemSize size;
        VXStatus st;
        VXMemSize sizeAfter;
    } cases[] = {
        {"buffer too small", U"T.S", VXNameString, small, sizeof small, VXSTS_NAME_BUFFER_SMALL, 20},
        {"size query", U"T.S", VXNameString, nullptr, 0, VXSTS_NAME_BUFFER_SMALL, 20},
        {"unknown name", U"T.NONE", VXNameString, small, sizeof small, VXSTS_NAME_NOT_FOUND, sizeof small},
        {"other kind", U"T.S", VXNameQorLong, small, sizeof small, VXSTS_INVALID, sizeof small},
        {"session encoding is preset", U"VXNLS.LYR_SESSION_CEI", VXNameQorLong, nullptr, 0,
         VXSTS_NAME_BUFFER_SMALL, 8},
    };
    // In the cases, a buffer that is too small, or none at all, answers VXSTS_NAME_BUFFER_SMALL
    // and writes the needed size (20, or 8 for the preset name). An unknown name or the wrong kind
    // leaves the size as it was given.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VXMemSize size = c.size;
        EXPECT_EQ(h->nameGet(h, V(c.name), VXStrSize(vlen(c.name)), c.kind, c.buf, &size), c.st);
        EXPECT_EQ(size, c.sizeAfter);
    }
    int64_t v = 0;
    // A QorLong value needs 8 bytes, so 4 is refused.
    EXPECT_EQ(h->nameSet(h, V(U"T.L"), 3, 0, VXNameQorLong, &v, 4, nullptr, 0), VXSTS_INVALID);
    // 6 bytes is not a whole number of 4-byte characters, and it is refused.
    EXPECT_EQ(h->nameSet(h, V(U"T.L"), 3, 0, VXNameString, &v, 6, nullptr, 0), VXSTS_INVALID);
}

TEST_F(VxmkNames, OsEnvIsTheEnvironment) {
    setenv("VXMK_T1", "h\xc3\xa9llo", 1);
    unsetenv("VXMK_T2");
    VXChar buf[16];
    VXMemSize size = sizeof buf;
    // The OSENV. prefix reads the process environment: the UTF-8 value "héllo" comes back as 5
    // characters, 20 bytes.
    ASSERT_EQ(h->nameGet(h, V(U"OSENV.VXMK_T1"), 13, VXNameString, buf, &size), VX_OK);
    EXPECT_EQ(utf8(buf, size_t(size / 4)), "h\xc3\xa9llo");
    EXPECT_EQ(size, 20u);

    EXPECT_FALSE(h->nameExists(h, V(U"OSENV.VXMK_T2"), 13));
    const char32_t w[] = U"w\u00f6rld";
    // A set writes the variable, converted to UTF-8.
    ASSERT_EQ(h->nameSet(h, V(U"OSENV.VXMK_T2"), 13, 0, VXNameString, w, 20, nullptr, 0), VX_OK);
    ASSERT_NE(getenv("VXMK_T2"), nullptr);
    EXPECT_STREQ(getenv("VXMK_T2"), "w\xc3\xb6rld");
    EXPECT_TRUE(h->nameExists(h, V(U"OSENV.VXMK_T2"), 13));

    unsetenv("VXMK_T2");
    size = sizeof buf;
    // The variable was removed behind the kernel's back, and the next read no longer finds it.
    EXPECT_EQ(h->nameGet(h, V(U"OSENV.VXMK_T2"), 13, VXNameString, buf, &size), VXSTS_NAME_NOT_FOUND);
    EXPECT_FALSE(h->nameExists(h, V(U"OSENV.VXMK_T2"), 13));
    // the environment holds text only, and no name with '='
    int64_t v = 1;
    EXPECT_EQ(h->nameSet(h, V(U"OSENV.VXMK_T2"), 13, 0, VXNameQorLong, &v, 8, nullptr, 0), VXSTS_INVALID);
    // A name with '=' is refused, and no variable "A" appears.
    EXPECT_EQ(h->nameSet(h, V(U"OSENV.A=B"), 9, 0, VXNameString, w, 20, nullptr, 0), VXSTS_INVALID);
    EXPECT_EQ(getenv("A"), nullptr);
    size = sizeof buf;
    // The prefix alone names no variable.
    EXPECT_EQ(h->nameGet(h, V(U"OSENV."), 6, VXNameString, buf, &size), VXSTS_NAME_NOT_FOUND);
}

TEST_F(VxmkNames, UuidsAreRandomVersion4) {
    VXUUID a{}, b{};
    ASSERT_EQ(h->getuuid(h, &a), VX_OK);
    ASSERT_EQ(h->getuuid(h, &b), VX_OK);
    for (const VXUUID& u : {a, b}) {
        // The top nibble of timeHiAndVersion is 4, and the two top bits of clockSeqHiAndReserved
        // are 10.
        EXPECT_EQ(u.timeHiAndVersion >> 12, 4);
        EXPECT_EQ(u.clockSeqHiAndReserved & 0xC0, 0x80);
    }
    // Two calls give different UUIDs.
    EXPECT_NE(memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(h->getuuid(h, nullptr), VXSTS_INVALID);
}

}  // namespace
