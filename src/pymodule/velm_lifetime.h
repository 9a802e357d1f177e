/* Lifetime of the binding's objects and of the client records they wrap.
 *
 * Conventions fixed here for every caller:
 *
 *  - Every call runs with the interpreter lock held and never releases it.
 *    The registry is process-wide and keeps no Python object but the
 *    keep-alive references below.
 *
 *  - A binding object "wraps" a record while its record pointer is set.
 *    The registry learns of each wrapper when the object gets its record
 *    (velm_track) and forgets it when the object goes (velm_forget). It
 *    reads and clears objects only through the operations installed with
 *    velm_lifetime_init, so it knows nothing of their layout.
 *
 *  - Empty records: the no-argument constructors allocate a zero-filled
 *    record of their kind on the process heap (velm_empty_record). Such a
 *    record is returned to the heap with free(), never handed to the
 *    kind's destroy operation, and needs no kernel.
 *
 *  - Dependents: a child object whose record lives on its parent's record
 *    (carved from its pool, or writing through its journal) is registered
 *    with velm_depend. The child then keeps the parent object alive with a
 *    strong reference held here (not in the instance dictionary), released
 *    when the child goes or its record goes.
 *
 *  - Release: velm_release destroys a record and everything that depends
 *    on it. First every wrapper of the record is cleared (record pointer
 *    and ownership flag 0), so that nothing can reach the record any more;
 *    then its dependents go, depth-first: a dependent record that some
 *    wrapper owns is destroyed, one that is only borrowed is cleared; last
 *    the record itself is destroyed. No record is destroyed twice through
 *    the binding, and no wrapper keeps a pointer into released memory: a
 *    cleared wrapper answers as a destroyed object.
 *
 *  - Callouts (the destroy operations, and the release of keep-alive
 *    references, which may drop the last reference of a parent) may run
 *    Python code that creates or drops binding objects; the registry stays
 *    consistent across them. Keep-alive references are released only after
 *    the whole release is done.
 *
 *  - Pins: a conversion that reads a record while Python code runs inside
 *    it (its callables) pins the record's wrapper (velm_pin). The record
 *    and every record it lives on, as the dependents recorded then say,
 *    are then "busy": a release of a busy record (destroy(), the release
 *    of another owning wrapper, re-initialisation) is deferred, and runs
 *    as soon as the last pin on it goes (velm_unpin), children before
 *    their parents. Busy records keep their registry entries.
 *
 *  - The registry's own allocation failures are not reported: an object it
 *    could not track behaves as it would without the registry (its record
 *    is released only through itself). The one exception is
 *    velm_empty_record, which fails rather than hand out a record that the
 *    registry does not know to be empty.
 */
#ifndef PYMODULE_VELM_LIFETIME_H
#define PYMODULE_VELM_LIFETIME_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One kind of client record: its name and the client's destroy operation,
 * which accepts null and does nothing for it. */
typedef struct VelmKind {
    const char* name;
    void (*destroy)(void* record);
} VelmKind;

/* How the registry reads and clears a binding object. */
typedef struct VelmObjectOps {
    void* (*record)(PyObject* obj); /* the record pointer, or null */
    int (*owned)(PyObject* obj);    /* 1 when the object owns its record */
    void (*clear)(PyObject* obj);   /* record pointer and ownership flag to 0 */
} VelmObjectOps;

/* Installs the object operations; once, before any other call. */
void velm_lifetime_init(const VelmObjectOps* ops);

/* A zero-filled record of `size` bytes on the process heap, known to the
 * registry as empty; null with MemoryError set. */
void* velm_empty_record(size_t size);

/* `obj` wraps `record`, of kind `kind`, from now on (a null record is
 * ignored). A wrapper tracked under another record is moved. */
void velm_track(PyObject* obj, void* record, const VelmKind* kind);

/* `child`'s record lives on `parent`'s: the child keeps the parent alive
 * and goes with the parent's record. Both must be tracked wrappers with a
 * record; anything else is ignored. */
void velm_depend(PyObject* child, PyObject* parent);

/* `obj` goes (its release): the registry forgets it and drops the
 * reference it kept to its parent. Its record is not touched. */
void velm_forget(PyObject* obj);

/* Destroys `record` of kind `kind` as the convention above states; a null
 * record is handed to the kind's destroy, which ignores it. */
void velm_release(void* record, const VelmKind* kind);

/* Pins the record `obj` wraps and the records it lives on until
 * velm_unpin; an object without a record pins nothing. Null with
 * MemoryError set when the pin cannot be recorded. */
typedef struct VelmPin VelmPin;
VelmPin* velm_pin(PyObject* obj);
/* Ends the pin, running the releases it deferred. */
void velm_unpin(VelmPin* pin);

/* The kind `obj` was tracked with while it wraps a record, or null. */
const VelmKind* velm_tracked_kind(PyObject* obj);

/* The record the registry knows `obj` to wrap, or null. A destroy() that
 * a pin defers leaves it in place; re-initialisation moves it. */
void* velm_tracked_record(PyObject* obj);

/* The object `obj` depends on (velm_depend), borrowed, or null. */
PyObject* velm_parent(PyObject* obj);

/* Objects and records the registry knows (for tests). */
size_t velm_tracked_objects(void);
size_t velm_tracked_records(void);

#ifdef __cplusplus
}
#endif

#endif
