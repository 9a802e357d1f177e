/* The binding's registry of wrappers, records, empty records and
 * dependents (velm_lifetime.h). */
#include "velm_lifetime.h"

#include <stdint.h>
#include <stdlib.h>

/* ------------------------------------------------------- pointer maps */

/* Open addressing, linear probing, deletion by backward shift; keys are
 * never null. */
typedef struct VelmMap {
    void** keys;
    void** vals;
    size_t cap; /* a power of two, or 0 */
    size_t n;
} VelmMap;

static size_t map_slot(const VelmMap* m, const void* key) {
    uint64_t x = (uint64_t)(uintptr_t)key;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return (size_t)x & (m->cap - 1);
}

static void* map_get(const VelmMap* m, const void* key) {
    if (!m->n) return NULL;
    for (size_t i = map_slot(m, key);; i = (i + 1) & (m->cap - 1)) {
        if (!m->keys[i]) return NULL;
        if (m->keys[i] == key) return m->vals[i];
    }
}

static int map_grow(VelmMap* m) {
    size_t cap = m->cap ? m->cap * 2 : 64;
    void** keys = calloc(cap, sizeof *keys);
    void** vals = calloc(cap, sizeof *vals);
    if (!keys || !vals) {
        free(keys);
        free(vals);
        return -1;
    }
    VelmMap g = {keys, vals, cap, 0};
    for (size_t i = 0; i < m->cap; ++i) {
        if (!m->keys[i]) continue;
        size_t j = map_slot(&g, m->keys[i]);
        while (g.keys[j]) j = (j + 1) & (cap - 1);
        g.keys[j] = m->keys[i];
        g.vals[j] = m->vals[i];
        g.n++;
    }
    free(m->keys);
    free(m->vals);
    *m = g;
    return 0;
}

/* 0, or -1 without memory (nothing changed). */
static int map_put(VelmMap* m, void* key, void* val) {
    if ((m->n + 1) * 2 > m->cap && map_grow(m) != 0) return -1;
    size_t i = map_slot(m, key);
    while (m->keys[i] && m->keys[i] != key) i = (i + 1) & (m->cap - 1);
    if (!m->keys[i]) m->n++;
    m->keys[i] = key;
    m->vals[i] = val;
    return 0;
}

static void* map_take(VelmMap* m, const void* key) {
    if (!m->n) return NULL;
    size_t mask = m->cap - 1, i = map_slot(m, key);
    while (m->keys[i] != key) {
        if (!m->keys[i]) return NULL;
        i = (i + 1) & mask;
    }
    void* val = m->vals[i];
    m->n--;
    /* shift back the entries of the probe run that follow */
    for (size_t j = (i + 1) & mask; m->keys[j]; j = (j + 1) & mask) {
        size_t home = map_slot(m, m->keys[j]);
        if (((j - home) & mask) >= ((j - i) & mask)) {
            m->keys[i] = m->keys[j];
            m->vals[i] = m->vals[j];
            i = j;
        }
    }
    m->keys[i] = NULL;
    m->vals[i] = NULL;
    return val;
}

/* ------------------------------------------------------------- state */

typedef struct VelmRec VelmRec;

/* One tracked wrapper. */
typedef struct VelmReg {
    PyObject* obj;
    void* rec;                  /* the record it wraps, or null once cleared */
    VelmRec* rec_entry;         /* that record's entry */
    const VelmKind* kind;
    struct VelmReg* next_wrapper;
    PyObject* parent;           /* kept alive, or null */
    VelmRec* dep_of;            /* the entry of the record it depends on */
    struct VelmReg* next_dependent;
} VelmReg;

/* One record with wrappers, dependents or the empty mark. */
struct VelmRec {
    void* rec;
    int empty;     /* heap record of a no-argument constructor */
    int detached;  /* out of the map: a release is working on it */
    int busy;      /* pins on it (velm_pin) */
    int deferred;  /* a release waits for the pins to go */
    const VelmKind* deferred_kind;
    VelmReg* wrappers;
    VelmReg* dependents;
};

static const VelmObjectOps* g_ops;
static VelmMap g_objects; /* PyObject* -> VelmReg* */
static VelmMap g_records; /* record -> VelmRec* */

void velm_lifetime_init(const VelmObjectOps* ops) { g_ops = ops; }

size_t velm_tracked_objects(void) { return g_objects.n; }
size_t velm_tracked_records(void) { return g_records.n; }

static VelmRec* rec_entry(void* rec, int create) {
    VelmRec* e = map_get(&g_records, rec);
    if (e || !create) return e;
    e = calloc(1, sizeof *e);
    if (!e) return NULL;
    e->rec = rec;
    if (map_put(&g_records, rec, e) != 0) {
        free(e);
        return NULL;
    }
    return e;
}

/* Frees an entry that nothing refers to any more, unless a release holds it. */
static void rec_entry_gc(VelmRec* e) {
    if (e->detached || e->busy || e->deferred || e->wrappers || e->dependents) return;
    if (map_get(&g_records, e->rec) == e) map_take(&g_records, e->rec);
    free(e);
}

static void unlink_wrapper(VelmReg* r) {
    VelmRec* e = r->rec_entry;
    if (!e) return;
    for (VelmReg** p = &e->wrappers; *p; p = &(*p)->next_wrapper)
        if (*p == r) {
            *p = r->next_wrapper;
            break;
        }
    r->next_wrapper = NULL;
    r->rec_entry = NULL;
    r->rec = NULL;
}

/* Unlinks r from the dependents of its parent record; answers the parent
 * reference it held (the caller releases it). */
static PyObject* unlink_dependent(VelmReg* r) {
    VelmRec* e = r->dep_of;
    if (e) {
        for (VelmReg** p = &e->dependents; *p; p = &(*p)->next_dependent)
            if (*p == r) {
                *p = r->next_dependent;
                break;
            }
    }
    PyObject* parent = r->parent;
    r->next_dependent = NULL;
    r->dep_of = NULL;
    r->parent = NULL;
    return parent;
}

/* References to release once a release is done. */
typedef struct Pending {
    PyObject* inline_objs[16];
    PyObject** objs;
    size_t n, cap;
} Pending;

static void pending_add(Pending* p, PyObject* o) {
    if (!o) return;
    if (p->n == p->cap) {
        size_t cap = p->cap * 2;
        PyObject** grown = malloc(cap * sizeof *grown);
        if (!grown) return; /* the reference leaks rather than go early */
        for (size_t i = 0; i < p->n; ++i) grown[i] = p->objs[i];
        if (p->objs != p->inline_objs) free(p->objs);
        p->objs = grown;
        p->cap = cap;
    }
    p->objs[p->n++] = o;
}

static void pending_release(Pending* p) {
    for (size_t i = 0; i < p->n; ++i) Py_DECREF(p->objs[i]);
    if (p->objs != p->inline_objs) free(p->objs);
}

/* ------------------------------------------------------------ tracking */

void* velm_empty_record(size_t size) {
    void* rec = calloc(1, size ? size : 1);
    VelmRec* e = rec ? rec_entry(rec, 1) : NULL;
    if (!e) {
        free(rec);
        PyErr_NoMemory();
        return NULL;
    }
    e->empty = 1;
    return rec;
}

void velm_track(PyObject* obj, void* record, const VelmKind* kind) {
    if (!obj || !record) return;
    VelmReg* r = map_get(&g_objects, obj);
    if (r && r->rec == record) {
        r->kind = kind;
        return;
    }
    if (!r) {
        r = calloc(1, sizeof *r);
        if (!r) return;
        r->obj = obj;
        if (map_put(&g_objects, obj, r) != 0) {
            free(r);
            return;
        }
    } else if (r->rec_entry) {
        /* moved to another record: it no longer depends on anything */
        VelmRec* old = r->rec_entry;
        unlink_wrapper(r);
        rec_entry_gc(old);
        PyObject* parent = unlink_dependent(r);
        Py_XDECREF(parent); /* r is consistent: a re-entrant forget is safe */
    }
    VelmRec* e = rec_entry(record, 1);
    if (!e) return;
    r->rec = record;
    r->rec_entry = e;
    r->kind = kind;
    r->next_wrapper = e->wrappers;
    e->wrappers = r;
}

void velm_depend(PyObject* child, PyObject* parent) {
    if (!child || !parent || child == parent) return;
    VelmReg* c = map_get(&g_objects, child);
    VelmReg* p = map_get(&g_objects, parent);
    if (!c || !p || !c->rec || !p->rec_entry || c->rec_entry == p->rec_entry) return;
    PyObject* old = unlink_dependent(c);
    Py_INCREF(parent);
    c->parent = parent;
    c->dep_of = p->rec_entry;
    c->next_dependent = p->rec_entry->dependents;
    p->rec_entry->dependents = c;
    Py_XDECREF(old);
}

void velm_forget(PyObject* obj) {
    VelmReg* r = map_take(&g_objects, obj);
    if (!r) return;
    VelmRec* e = r->rec_entry;
    unlink_wrapper(r);
    VelmRec* dep = r->dep_of;
    PyObject* parent = unlink_dependent(r);
    free(r);
    if (e) rec_entry_gc(e);
    if (dep && dep != e) rec_entry_gc(dep);
    Py_XDECREF(parent);
}

const VelmKind* velm_tracked_kind(PyObject* obj) {
    VelmReg* r = map_get(&g_objects, obj);
    return r && r->rec ? r->kind : NULL;
}

void* velm_tracked_record(PyObject* obj) {
    VelmReg* r = map_get(&g_objects, obj);
    return r ? r->rec : NULL;
}

PyObject* velm_parent(PyObject* obj) {
    VelmReg* r = map_get(&g_objects, obj);
    return r ? r->parent : NULL;
}

/* ------------------------------------------------------------- release */

static int any_owned(const VelmRec* e) {
    for (const VelmReg* w = e->wrappers; w; w = w->next_wrapper)
        if (g_ops->owned(w->obj)) return 1;
    return 0;
}

static void destroy_record(void* rec, int empty, const VelmKind* kind) {
    if (empty)
        free(rec);
    else if (kind && kind->destroy)
        kind->destroy(rec);
}

/* Clears every wrapper of the detached entry e, then releases its
 * dependents depth-first. e's record itself is the caller's. */
static void cascade(VelmRec* e, Pending* drop) {
    /* nothing reaches the record once its wrappers are cleared, so a
     * callout below that drops one of them releases nothing */
    while (e->wrappers) {
        VelmReg* w = e->wrappers;
        e->wrappers = w->next_wrapper;
        w->next_wrapper = NULL;
        w->rec_entry = NULL;
        w->rec = NULL;
        g_ops->clear(w->obj);
        VelmRec* dep = w->dep_of;
        pending_add(drop, unlink_dependent(w));
        if (dep && !dep->detached) rec_entry_gc(dep);
    }
    while (e->dependents) {
        VelmReg* c = e->dependents;
        void* crec = c->rec;
        pending_add(drop, unlink_dependent(c));
        VelmRec* ce = crec ? map_take(&g_records, crec) : NULL;
        if (!ce) continue; /* cleared already, or a release is on it */
        const VelmKind* ckind = c->kind;
        int owned = any_owned(ce);
        ce->detached = 1;
        cascade(ce, drop);
        if (owned) destroy_record(crec, ce->empty, ckind);
        free(ce);
    }
}

void velm_release(void* record, const VelmKind* kind) {
    VelmRec* busy = record ? map_get(&g_records, record) : NULL;
    if (busy && busy->busy) {
        /* a conversion reads it: the last unpin releases it */
        if (!busy->deferred) {
            busy->deferred = 1;
            busy->deferred_kind = kind;
        }
        return;
    }
    VelmRec* e = record ? map_take(&g_records, record) : NULL;
    Pending drop;
    drop.objs = drop.inline_objs;
    drop.n = 0;
    drop.cap = sizeof drop.inline_objs / sizeof drop.inline_objs[0];
    int empty = 0;
    if (e) {
        e->detached = 1;
        empty = e->empty;
        cascade(e, &drop);
        free(e);
    }
    destroy_record(record, empty, kind);
    pending_release(&drop);
}

/* --------------------------------------------------------------- pins */

struct VelmPin {
    size_t n, cap;
    void** recs; /* the pinned record first, then the records it lives on */
};

static int pin_add(VelmPin* p, void* rec) {
    for (size_t i = 0; i < p->n; ++i)
        if (p->recs[i] == rec) return 0;
    if (p->n == p->cap) {
        size_t cap = p->cap ? p->cap * 2 : 8;
        void** grown = realloc(p->recs, cap * sizeof *grown);
        if (!grown) return -1;
        p->recs = grown;
        p->cap = cap;
    }
    p->recs[p->n++] = rec;
    return 0;
}

VelmPin* velm_pin(PyObject* obj) {
    VelmPin* p = calloc(1, sizeof *p);
    if (!p) {
        PyErr_NoMemory();
        return NULL;
    }
    VelmReg* r = map_get(&g_objects, obj);
    if (r && r->rec_entry && pin_add(p, r->rec_entry->rec) != 0) goto nomem;
    /* breadth first up the parents; the list grows as it is walked */
    for (size_t i = 0; i < p->n; ++i) {
        VelmRec* e = map_get(&g_records, p->recs[i]);
        for (VelmReg* w = e ? e->wrappers : NULL; w; w = w->next_wrapper)
            if (w->dep_of && pin_add(p, w->dep_of->rec) != 0) goto nomem;
    }
    for (size_t i = 0; i < p->n; ++i) {
        /* a record whose release is under way is out of the map already */
        VelmRec* e = map_get(&g_records, p->recs[i]);
        if (e) e->busy++;
    }
    return p;
nomem:
    free(p->recs);
    free(p);
    PyErr_NoMemory();
    return NULL;
}

void velm_unpin(VelmPin* pin) {
    if (!pin) return;
    /* first every count, with no callout in between */
    for (size_t i = 0; i < pin->n; ++i) {
        VelmRec* e = map_get(&g_records, pin->recs[i]);
        if (e && e->busy > 0) e->busy--;
    }
    /* then the deferred releases, the pinned record before its parents;
     * a release may take later entries with it. The conversion's own
     * exception waits meanwhile: the releases may run Python code. */
    PyObject *type = NULL, *value = NULL, *traceback = NULL;
    PyErr_Fetch(&type, &value, &traceback);
    for (size_t i = 0; i < pin->n; ++i) {
        VelmRec* e = map_get(&g_records, pin->recs[i]);
        if (!e || e->busy) continue;
        if (e->deferred) {
            e->deferred = 0;
            velm_release(pin->recs[i], e->deferred_kind);
        } else {
            rec_entry_gc(e);
        }
    }
    PyErr_Restore(type, value, traceback);
    free(pin->recs);
    free(pin);
}
