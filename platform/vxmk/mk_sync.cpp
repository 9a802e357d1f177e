// Locks, events and kernel threads.
//
// Events share one process-wide mutex and condition variable: a post wakes
// every waiter, and each waiter re-checks its own events. That keeps waits
// on several events at once simple and correct.
//
// Threads made by threadCreate stay joinable: their record is released
// when its owner destroyed it and the thread has ended (joined then). The
// shut-down joins them all first but keeps the records that their owners
// (extensions, typically) will still release, so no kernel code runs after
// the image is unloaded. Morphed threads keep their record until they end.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "mk.h"

namespace mk {

// ------------------------------------------------------------------ locks

namespace {

struct Lock {
    VX_LOCK_S pub;
    uint32_t magic;
    bool rw;
    pthread_mutex_t m;
    pthread_rwlock_t rwl;
    // the plain lock's holder, 0 when free: misuse is answered here,
    // without asking pthreads to unlock what the caller does not hold
    std::atomic<long> owner{0};
};

// A number for the calling thread, never 0.
long self_id() {
    static std::atomic<long> next{1};
    thread_local long id = next.fetch_add(1);
    return id;
}

inline Lock* LK(VXLockh h) { return reinterpret_cast<Lock*>(h); }
bool lock_ok(Lock* l) { return valid(l, l ? l->magic : 0, kLockMagic, "lock"); }

VXStatus map_rc(int rc) {
    if (rc == 0) return VX_OK;
    if (rc == EBUSY) return VXSTS_TIMEOUT;
    return VXSTS_INVALID;  // EDEADLK (already held by the caller), EPERM (not held)
}

VXStatus lock_get(VXLockh h, VXBoolean write, VXBoolean wait) {
    Lock* l = LK(h);
    if (!lock_ok(l)) return VXSTS_INVALID;
    if (!l->rw) {
        if (l->owner.load(std::memory_order_relaxed) == self_id()) return VXSTS_INVALID;  // already the caller's
        VXStatus st = map_rc(wait ? pthread_mutex_lock(&l->m) : pthread_mutex_trylock(&l->m));
        if (st == VX_OK) l->owner.store(self_id(), std::memory_order_relaxed);
        return st;
    }
    if (write) return map_rc(wait ? pthread_rwlock_wrlock(&l->rwl) : pthread_rwlock_trywrlock(&l->rwl));
    return map_rc(wait ? pthread_rwlock_rdlock(&l->rwl) : pthread_rwlock_tryrdlock(&l->rwl));
}

VXStatus lock_release(VXLockh h) {
    Lock* l = LK(h);
    if (!lock_ok(l)) return VXSTS_INVALID;
    if (l->rw) return map_rc(pthread_rwlock_unlock(&l->rwl));
    if (l->owner.load(std::memory_order_relaxed) != self_id()) return VXSTS_INVALID;  // not held by the caller
    l->owner.store(0, std::memory_order_relaxed);
    return map_rc(pthread_mutex_unlock(&l->m));
}

VXStatus lock_destroy(void* obj) {
    Lock* l = static_cast<Lock*>(obj);
    if (!lock_ok(l)) return VXSTS_INVALID;
    if (l->rw)
        pthread_rwlock_destroy(&l->rwl);
    else
        pthread_mutex_destroy(&l->m);
    forget(l->magic);
    free(const_cast<char*>(l->pub.hdr.name));
    delete l;
    live_add(VXSI_LOCK, -1);
    return VX_OK;
}

}  // namespace

VXLockh lock_create(VXHndlp, const VXLockCreateParms_S* parms, VXJnlh, const char* name) {
    if (creation_fails(VXSI_LOCK)) return nullptr;
    Lock* l = new Lock{};
    l->magic = kLockMagic;
    l->rw = parms && parms->rw;
    if (l->rw) {
        // writers first: a writer must not starve under a steady stream of
        // readers (appends take the lock shared, reconfiguration exclusive)
        pthread_rwlockattr_t a;
        pthread_rwlockattr_init(&a);
        pthread_rwlockattr_setkind_np(&a, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(&l->rwl, &a);
        pthread_rwlockattr_destroy(&a);
    } else {
        // error-checking: a second get by the owner answers instead of hanging
        pthread_mutexattr_t a;
        pthread_mutexattr_init(&a);
        pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK);
        pthread_mutex_init(&l->m, &a);
        pthread_mutexattr_destroy(&a);
    }
    l->pub.hdr.eyecatcher = VX_EYECATCHER;
    l->pub.hdr.name = dup_name(name);
    l->pub.hdr.destroy = lock_destroy;
    l->pub.get = lock_get;
    l->pub.release = lock_release;
    live_add(VXSI_LOCK, 1);
    if (parms && parms->ownIt) lock_get(&l->pub, 1, 1);
    return &l->pub;
}

// ----------------------------------------------------------------- events

namespace {

// Made once and never destroyed: a process that never shuts its kernel
// down (a Python interpreter) exits with kernel threads still waiting on
// them, and destroying a condition variable that has waiters blocks.
std::mutex& evMu() {
    static std::mutex* m = immortal(new std::mutex);
    return *m;
}
std::condition_variable& evCv() {
    static std::condition_variable* cv = immortal(new std::condition_variable);
    return *cv;
}

struct Event {
    VX_EVENT_S pub;
    uint32_t magic;
    bool posted;
    VXStatus status;
};

inline Event* EV(VXEventh h) { return reinterpret_cast<Event*>(h); }
bool event_ok(Event* e) { return valid(e, e ? e->magic : 0, kEventMagic, "event"); }

VXStatus event_post(VXEventh h, VXStatus status) {
    Event* e = EV(h);
    if (!event_ok(e)) return VXSTS_INVALID;
    {
        std::lock_guard<std::mutex> g(evMu());
        e->posted = true;
        e->status = status;
    }
    evCv().notify_all();
    return VX_OK;
}

VXStatus event_clear(VXEventh h) {
    Event* e = EV(h);
    if (!event_ok(e)) return VXSTS_INVALID;
    std::lock_guard<std::mutex> g(evMu());
    e->posted = false;
    e->status = 0;
    return VX_OK;
}

VXBoolean event_test(VXEventh h, VXStatus* status) {
    Event* e = EV(h);
    if (!event_ok(e)) return 0;
    std::lock_guard<std::mutex> g(evMu());
    if (status) *status = e->posted ? e->status : 0;
    return e->posted ? 1 : 0;
}

VXStatus event_destroy(void* obj) {
    Event* e = static_cast<Event*>(obj);
    if (!event_ok(e)) return VXSTS_INVALID;
    {
        std::lock_guard<std::mutex> g(evMu());
        forget(e->magic);
    }
    free(const_cast<char*>(e->pub.hdr.name));
    delete e;
    live_add(VXSI_EVENT, -1);
    return VX_OK;
}

}  // namespace

VXEventh event_create(VXHndlp, const VXEventCreateParms_S* parms, VXJnlh, const char* name) {
    if (creation_fails(VXSI_EVENT)) return nullptr;
    Event* e = new Event{};
    e->magic = kEventMagic;
    e->posted = parms && parms->postIt;
    e->pub.hdr.eyecatcher = VX_EYECATCHER;
    e->pub.hdr.name = dup_name(name);
    e->pub.hdr.destroy = event_destroy;
    e->pub.post = event_post;
    e->pub.clear = event_clear;
    e->pub.test = event_test;
    live_add(VXSI_EVENT, 1);
    return &e->pub;
}

// ---------------------------------------------------------------- threads

struct ThreadRec {
    VX_THREAD_S pub;
    uint32_t magic;
    Kernel* k;
    bool created;      // made by threadCreate
    bool kernelOwned;  // the boot thread: released at shut-down only
    pthread_t tid;
    VXThreadMain main;
    void* parms;
    VXEventh exitE;
    bool ended;      // under k->mu
    bool destroyed;  // under k->mu: the owner released it
    bool joined;     // under k->mu: the shut-down joined it already
};

namespace {

// Records of morphed threads, process-wide: a thread may end (and its key
// destructor run) while its kernel shuts down, so they must not hang off
// the kernel.
// Never destroyed either: a morphed thread may end after exit began.
std::mutex& morphMu() {
    static std::mutex* m = immortal(new std::mutex);
    return *m;
}
std::vector<ThreadRec*>& morphed() {
    static std::vector<ThreadRec*>* v = immortal(new std::vector<ThreadRec*>);
    return *v;
}

bool thread_ok(ThreadRec* t) { return valid(t, t ? t->magic : 0, kThreadMagic, "thread"); }

void free_rec(ThreadRec* t) {
    forget(t->magic);
    free(const_cast<char*>(t->pub.hdr.name));
    delete t;
    live_add(VXSI_THREAD, -1);
}

bool any_posted(const VXEventh* events, size_t count, size_t* index) {
    for (size_t i = 0; i < count; ++i) {
        if (EV(events[i])->posted) {
            if (index) *index = i;
            return true;
        }
    }
    return false;
}

bool all_posted(const VXEventh* events, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!EV(events[i])->posted) return false;
    return true;
}

VXStatus thread_wait(VXThreadh, size_t count, const VXEventh* events, size_t* index, VXBoolean all,
                     uint32_t time) {
    if (count && !events) return VXSTS_INVALID;
    for (size_t i = 0; i < count; ++i)
        if (!event_ok(EV(events[i]))) return VXSTS_INVALID;
    if (count == 0) {
        if (all) {  // nothing to wait for: a plain sleep of `time` ms
            if (time) std::this_thread::sleep_for(std::chrono::milliseconds(time));
            return VX_OK;
        }
        if (!time) return VXSTS_INVALID;  // would never end
        std::this_thread::sleep_for(std::chrono::milliseconds(time));
        return VXSTS_TIMEOUT;
    }
    auto satisfied = [&] { return all ? all_posted(events, count) : any_posted(events, count, index); };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(time);
    std::unique_lock<std::mutex> lk(evMu());
    for (;;) {
        if (satisfied()) return VX_OK;
        if (!time) {
            evCv().wait(lk);
        } else if (evCv().wait_until(lk, deadline) == std::cv_status::timeout &&
                   std::chrono::steady_clock::now() >= deadline) {
            // one last look: a post may have raced the time-out
            return satisfied() ? VX_OK : VXSTS_TIMEOUT;
        }
    }
}

VXStatus thread_done(VXThreadh h, VXFlags, void*) {
    ThreadRec* t = reinterpret_cast<ThreadRec*>(h);
    if (!thread_ok(t)) return VXSTS_INVALID;
    __atomic_store_n(&t->pub.doneflag, 1, __ATOMIC_RELEASE);
    return VX_OK;
}

// Takes the records whose owner released them and whose thread ended; the
// caller holds k->mu and joins them afterwards.
std::vector<ThreadRec*> take_reapable(Kernel* k) {
    std::vector<ThreadRec*> out;
    auto& v = k->created;
    for (size_t i = 0; i < v.size();) {
        if (v[i]->ended && v[i]->destroyed) {
            out.push_back(v[i]);
            v.erase(v.begin() + long(i));
        } else {
            ++i;
        }
    }
    return out;
}

void join_and_free(const std::vector<ThreadRec*>& recs) {
    for (ThreadRec* t : recs) {
        if (!t->joined) pthread_join(t->tid, nullptr);
        free_rec(t);
    }
}

VXStatus thread_destroy(void* obj) {
    ThreadRec* t = static_cast<ThreadRec*>(obj);
    if (!thread_ok(t)) return VXSTS_INVALID;
    if (!t->created) return VX_OK;  // a thread's own record lasts as long as the thread
    Kernel* k = t->k;
    std::vector<ThreadRec*> reap;
    {
        std::lock_guard<std::mutex> g(k->mu);
        if (t->destroyed) return VXSTS_INVALID;
        t->destroyed = true;
        reap = take_reapable(k);
    }
    join_and_free(reap);
    return VX_OK;
}

void* thread_start(void* arg) {
    ThreadRec* t = static_cast<ThreadRec*>(arg);
    Kernel* k = t->k;
    pthread_setspecific(k->threadKey, t);
    VXStatus st = t->main(t->parms);
    pthread_setspecific(k->threadKey, nullptr);
    VXEventh exitE = t->exitE;
    {
        std::lock_guard<std::mutex> g(k->mu);
        t->ended = true;
    }
    // The record may be released from here on; it is freed only after a
    // join, so this thread may still finish what follows.
    if (exitE) exitE->post(exitE, st);
    return nullptr;
}

// A morphed thread ended: release its record (not the boot thread's).
void key_gone(void* v) {
    ThreadRec* t = static_cast<ThreadRec*>(v);
    if (!t) return;
    std::lock_guard<std::mutex> g(morphMu());
    for (size_t i = 0; i < morphed().size(); ++i) {
        if (morphed()[i] == t) {  // else the shut-down released it already
            if (t->kernelOwned) return;
            morphed().erase(morphed().begin() + long(i));
            free_rec(t);
            return;
        }
    }
}

ThreadRec* new_rec(Kernel* k, const char* name, bool created) {
    ThreadRec* t = new ThreadRec{};
    t->magic = kThreadMagic;
    t->k = k;
    t->created = created;
    t->pub.hdr.eyecatcher = VX_EYECATCHER;
    t->pub.hdr.name = dup_name(name ? name : "thread");
    t->pub.hdr.destroy = thread_destroy;
    t->pub.wait = thread_wait;
    t->pub.done = thread_done;
    return t;
}

}  // namespace

VXThreadh thread_create(VXHndlp h, const VXThreadCreateParms_S* parms, VXJnlh, const char* name) {
    Kernel* k = K(h);
    if (!k || !parms || !parms->main) return nullptr;
    if (creation_fails(VXSI_THREAD)) return nullptr;
    ThreadRec* t = new_rec(k, name, true);
    t->main = parms->main;
    t->parms = parms->parms;
    t->exitE = parms->exitE;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (parms->stackSize) {
        size_t minStack = size_t(PTHREAD_STACK_MIN);
        size_t s = parms->stackSize < minStack ? minStack : size_t(parms->stackSize);
        pthread_attr_setstacksize(&attr, s);
    }
    std::vector<ThreadRec*> reap;
    int rc;
    {
        std::lock_guard<std::mutex> g(k->mu);
        reap = take_reapable(k);
        rc = pthread_create(&t->tid, &attr, thread_start, t);
        if (rc == 0) k->created.push_back(t);
    }
    pthread_attr_destroy(&attr);
    join_and_free(reap);
    if (rc != 0) {
        forget(t->magic);
        free(const_cast<char*>(t->pub.hdr.name));
        delete t;
        return nullptr;
    }
    live_add(VXSI_THREAD, 1);
    return &t->pub;
}

static VXThreadh morph_impl(Kernel* k, const char* name, bool kernelOwned) {
    ThreadRec* t = static_cast<ThreadRec*>(pthread_getspecific(k->threadKey));
    if (t) return &t->pub;
    if (creation_fails(VXSI_THREAD)) return nullptr;
    t = new_rec(k, name, false);
    t->kernelOwned = kernelOwned;
    t->tid = pthread_self();
    {
        std::lock_guard<std::mutex> g(morphMu());
        morphed().push_back(t);
    }
    pthread_setspecific(k->threadKey, t);
    live_add(VXSI_THREAD, 1);
    return &t->pub;
}

VXThreadh thread_morph(VXHndlp h, const VXMorphParms_S*, VXJnlh, const char* name) {
    Kernel* k = K(h);
    return k ? morph_impl(k, name, false) : nullptr;
}

VXStatus call_morphed(VXHndlp, VXMorphedWorker worker, void* block, VXStatus* status, VXFlags, VXJnlh) {
    if (!worker) return VXSTS_INVALID;
    VXStatus st = worker(block);
    if (status) *status = st;
    return VX_OK;
}

VXThreadh thread_get_handle(VXHndlp h) {
    Kernel* k = K(h);
    if (!k) return nullptr;
    ThreadRec* t = static_cast<ThreadRec*>(pthread_getspecific(k->threadKey));
    return t ? &t->pub : nullptr;
}

bool threads_start(Kernel* k) {
    if (pthread_key_create(&k->threadKey, key_gone) != 0) return false;
    k->threadKeyMade = true;
    return true;
}

VXThreadh boot_thread_morph(Kernel* k) { return morph_impl(k, "boot thread", true); }

// Joins what threadCreate started, asking each thread to finish through its
// done flag. The records whose owners released them go; the others stay
// until threads_release_created, so that their owners can still release
// them. False when a thread did not end in time: its record and whatever
// it may use must then stay.
bool threads_join_created(Kernel* k) {
    std::vector<ThreadRec*> created;
    {
        // out of the list while joined: no reap joins them a second time
        std::lock_guard<std::mutex> g(k->mu);
        created.swap(k->created);
    }
    for (ThreadRec* t : created) __atomic_store_n(&t->pub.doneflag, 1, __ATOMIC_RELEASE);
    bool allEnded = true;
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 2;
    std::vector<ThreadRec*> gone, kept;
    for (ThreadRec* t : created) {
        if (pthread_timedjoin_np(t->tid, nullptr, &deadline) == 0) {
            std::lock_guard<std::mutex> g(k->mu);
            t->joined = true;
            (t->destroyed ? gone : kept).push_back(t);
        } else {
            fprintf(stderr, "vxmk: thread \"%s\" still running at shut-down\n", t->pub.hdr.name);
            allEnded = false;
            kept.push_back(t);
        }
    }
    for (ThreadRec* t : gone) free_rec(t);
    std::lock_guard<std::mutex> g(k->mu);
    k->created.insert(k->created.end(), kept.begin(), kept.end());
    return allEnded;
}

void threads_release_created(Kernel* k) {
    std::vector<ThreadRec*> created;
    {
        std::lock_guard<std::mutex> g(k->mu);
        created.swap(k->created);
    }
    for (ThreadRec* t : created) __atomic_store_n(&t->pub.doneflag, 1, __ATOMIC_RELEASE);  // any started since
    join_and_free(created);
}

// Releases the records of morphed threads (the boot thread's too) and the
// key that finds them.
void threads_release_morphed(Kernel* k) {
    if (!k->threadKeyMade) return;
    pthread_setspecific(k->threadKey, nullptr);
    std::vector<ThreadRec*> mine;
    {
        std::lock_guard<std::mutex> g(morphMu());
        pthread_key_delete(k->threadKey);  // no key destructor runs from here on
        k->threadKeyMade = false;
        for (size_t i = 0; i < morphed().size();) {
            if (morphed()[i]->k == k) {
                mine.push_back(morphed()[i]);
                morphed().erase(morphed().begin() + long(i));
            } else {
                ++i;
            }
        }
    }
    for (ThreadRec* t : mine) free_rec(t);
}

}  // namespace mk
