// The binding's registry of wrappers, records and dependents
// (velm_lifetime.h), driven with objects of a small type of this test in
// place of the binding's: a record pointer, an ownership flag and a kind,
// released the way the binding releases its objects (an owned object
// disowns itself and releases its record, then the registry forgets it).
// Records are heap blocks whose destroy operation logs them; the
// interpreter is embedded in the test process.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velm_lifetime.h"

// The embedded interpreter is never finalised: what it holds stays until
// the process ends. The leak checker reads this when the build uses it.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libpython3\n";
}

namespace {

struct Fake {
    PyObject_HEAD
    void* ptr;
    int own;
    const VelmKind* kind;
};

struct Record {
    int id;
};

std::vector<int> destroyed;                   // ids, in the order of their destroy
std::function<void(int)> on_destroy;          // runs inside a destroy, before the free

void destroyRecord(void* record) {
    if (!record) {
        destroyed.push_back(0);
        return;
    }
    int id = static_cast<Record*>(record)->id;
    destroyed.push_back(id);
    if (on_destroy) on_destroy(id);
    free(record);
}
const VelmKind kKind = {"Fake", destroyRecord};

void* fakeRecord(PyObject* o) { return reinterpret_cast<Fake*>(o)->ptr; }
int fakeOwned(PyObject* o) { return reinterpret_cast<Fake*>(o)->own; }
void fakeClear(PyObject* o) {
    reinterpret_cast<Fake*>(o)->ptr = nullptr;
    reinterpret_cast<Fake*>(o)->own = 0;
}
const VelmObjectOps kOps = {fakeRecord, fakeOwned, fakeClear};

void fakeDealloc(PyObject* o) {
    Fake* f = reinterpret_cast<Fake*>(o);
    if (f->own) {
        f->own = 0;
        velm_release(f->ptr, f->kind);
    }
    velm_forget(o);
    PyTypeObject* type = Py_TYPE(o);
    type->tp_free(o);
    Py_DECREF(type);
}

PyTypeObject* fakeType() {
    static PyTypeObject* type;
    if (!type) {
        static PyType_Slot slots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(fakeDealloc)}, {0, nullptr}};
        static PyType_Spec shape = {"lifetime_test.Fake", sizeof(Fake), 0, Py_TPFLAGS_DEFAULT, slots};
        type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&shape));
    }
    return type;
}

Record* record(int id) {
    Record* r = static_cast<Record*>(malloc(sizeof(Record)));
    r->id = id;
    return r;
}

// A new wrapper over `rec`, tracked (a new reference).
PyObject* wrap(void* rec, bool own) {
    PyObject* o = PyType_GenericAlloc(fakeType(), 0);
    Fake* f = reinterpret_cast<Fake*>(o);
    f->ptr = rec;
    f->own = own;
    f->kind = &kKind;
    velm_track(o, rec, &kKind);
    return o;
}

// destroy() of the binding: the record goes, owned or not; the object is
// left without record.
void destroy(PyObject* o) {
    Fake* f = reinterpret_cast<Fake*>(o);
    velm_release(f->ptr, f->kind);
    fakeClear(o);
}

bool cleared(PyObject* o) {
    Fake* f = reinterpret_cast<Fake*>(o);
    return !f->ptr && !f->own;
}

class Lifetime : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Py_IsInitialized()) {
            PyConfig config;
            PyConfig_InitIsolatedConfig(&config);
            PyStatus st = Py_InitializeFromConfig(&config);
            PyConfig_Clear(&config);
            ASSERT_FALSE(PyStatus_Exception(st));
        }
        velm_lifetime_init(&kOps);
        destroyed.clear();
        on_destroy = nullptr;
        ASSERT_NE(fakeType(), nullptr);
    }
    void TearDown() override {
        on_destroy = nullptr;
        EXPECT_EQ(velm_tracked_objects(), 0u);
        EXPECT_EQ(velm_tracked_records(), 0u);
        EXPECT_FALSE(PyErr_Occurred());
    }
};

TEST_F(Lifetime, ARecordIsDestroyedOnceWhateverItsWrappers) {
    Record* r = record(1);
    PyObject* a = wrap(r, true);
    PyObject* b = wrap(r, true);  // a second owner, as acquire() makes one
    PyObject* c = wrap(r, false);
    destroy(a);
    EXPECT_EQ(destroyed, std::vector<int>{1});
    EXPECT_TRUE(cleared(a) && cleared(b) && cleared(c));
    Py_DECREF(a);
    Py_DECREF(b);
    Py_DECREF(c);
    EXPECT_EQ(destroyed, std::vector<int>{1});

    // the release of an owner clears the other wrappers the same way
    r = record(2);
    a = wrap(r, true);
    b = wrap(r, true);
    Py_DECREF(a);
    EXPECT_EQ(destroyed, (std::vector<int>{1, 2}));
    EXPECT_TRUE(cleared(b));
    Py_DECREF(b);
    EXPECT_EQ(destroyed, (std::vector<int>{1, 2}));
}

TEST_F(Lifetime, EmptyRecordsGoBackToTheHeapAndNullToTheDestroy) {
    void* e = velm_empty_record(sizeof(Record));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(static_cast<Record*>(e)->id, 0);  // zero-filled
    PyObject* owned = wrap(e, true);
    Py_DECREF(owned);  // freed (the sanitizer build sees a leak or a bad free)
    e = velm_empty_record(sizeof(Record));
    PyObject* o = wrap(e, false);
    destroy(o);  // owned or not
    EXPECT_TRUE(cleared(o));
    destroy(o);  // a second destroy hands null to the kind
    Py_DECREF(o);
    EXPECT_EQ(destroyed, std::vector<int>{0});
}

TEST_F(Lifetime, DependentsGoFirstDepthFirstAndOnlyOwnedOnesAreDestroyed) {
    Record *p = record(1), *c = record(2), *g = record(3), *h = record(4);
    PyObject* P = wrap(p, true);
    Py_ssize_t refs = Py_REFCNT(P);
    PyObject* C = wrap(c, false);  // borrowed: lives in P's pool
    velm_depend(C, P);
    PyObject* G = wrap(g, true);   // owned, carved from C
    velm_depend(G, C);
    PyObject* H = wrap(h, true);
    velm_depend(H, P);
    EXPECT_EQ(Py_REFCNT(P), refs + 2);  // kept alive by C and H
    destroy(P);
    EXPECT_EQ(destroyed, (std::vector<int>{4, 3, 1}));  // newest dependent first
    for (PyObject* o : {P, C, G, H}) EXPECT_TRUE(cleared(o));
    EXPECT_EQ(Py_REFCNT(P), refs);  // the keep-alive references went
    for (PyObject* o : {C, G, H, P}) Py_DECREF(o);
    EXPECT_EQ(destroyed.size(), 3u);
    free(c);  // a borrowed record goes with its parent's pool
}

TEST_F(Lifetime, AChildKeepsItsParentAliveUntilItGoes) {
    PyObject* P = wrap(record(1), true);
    PyObject* C = wrap(record(2), true);
    velm_depend(C, P);
    Py_DECREF(P);  // the child still holds it
    EXPECT_TRUE(destroyed.empty());
    EXPECT_EQ(reinterpret_cast<Fake*>(P)->ptr != nullptr, true);
    Py_DECREF(C);  // the child's record first, then the parent's
    EXPECT_EQ(destroyed, (std::vector<int>{2, 1}));

    // a disowned parent is released without its record, which stays
    Record *kept = record(3), *borrowed = record(4);
    P = wrap(kept, true);
    C = wrap(borrowed, false);
    velm_depend(C, P);
    reinterpret_cast<Fake*>(P)->own = 0;
    Py_DECREF(P);
    Py_DECREF(C);
    EXPECT_EQ(destroyed, (std::vector<int>{2, 1}));
    free(kept);
    free(borrowed);
}

TEST_F(Lifetime, CalloutsThatDropOrDestroyObjectsLeaveEveryRecordDestroyedOnce) {
    Record* p = record(1);
    PyObject* P = wrap(p, true);
    PyObject* P2 = wrap(p, true);  // a second owner of the parent record
    PyObject* A = wrap(record(2), true);
    velm_depend(A, P);
    PyObject* B = wrap(record(3), true);
    velm_depend(B, P);
    // destroying B drops the last reference of P2 and destroys A explicitly
    on_destroy = [&](int id) {
        if (id != 3) return;
        Py_CLEAR(P2);
        destroy(A);
    };
    destroy(P);
    std::vector<int> seen = destroyed;
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(destroyed.back(), 1);
    on_destroy = nullptr;
    for (PyObject* o : {A, B, P}) Py_DECREF(o);
    EXPECT_EQ(destroyed.size(), 3u);
}

TEST_F(Lifetime, AWrapperMovedToAnotherRecordDropsItsOldTies) {
    PyObject* P = wrap(record(1), true);
    Record* first = record(2);
    PyObject* C = wrap(first, false);
    velm_depend(C, P);
    Py_ssize_t refs = Py_REFCNT(P);
    Record* second = record(3);
    reinterpret_cast<Fake*>(C)->ptr = second;
    velm_track(C, second, &kKind);
    EXPECT_EQ(Py_REFCNT(P), refs - 1);
    destroy(P);  // C depends on it no more
    EXPECT_EQ(reinterpret_cast<Fake*>(C)->ptr, second);
    EXPECT_EQ(velm_tracked_kind(C), &kKind);
    Py_DECREF(C);
    Py_DECREF(P);
    EXPECT_EQ(destroyed, std::vector<int>{1});
    free(first);
    free(second);
}

TEST_F(Lifetime, TheMapsStayExactThroughManyObjects) {
    // against a model: objects over fewer records, forgotten in a random
    // order (deletions shift probe runs back; growth rehashes)
    std::mt19937 rng(15);
    std::vector<Record*> records;
    for (int i = 0; i < 700; ++i) records.push_back(record(i + 1));
    std::vector<PyObject*> objects;
    std::multiset<void*> model;
    for (int i = 0; i < 4000; ++i) {
        Record* r = records[rng() % records.size()];
        objects.push_back(wrap(r, false));
        model.insert(r);
    }
    std::shuffle(objects.begin(), objects.end(), rng);
    for (size_t i = 0; i < objects.size(); ++i) {
        model.erase(model.find(reinterpret_cast<Fake*>(objects[i])->ptr));
        Py_DECREF(objects[i]);
        if (i % 397 == 0) {
            EXPECT_EQ(velm_tracked_objects(), objects.size() - i - 1);
            EXPECT_EQ(velm_tracked_records(), std::set<void*>(model.begin(), model.end()).size());
        }
    }
    for (Record* r : records) free(r);
    EXPECT_TRUE(destroyed.empty());
}

}  // namespace
