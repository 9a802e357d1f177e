/* VL_KIVConnectionEventWatcher: waits on several connections
 * (vxkiv/kivwatcher.h). It has no isNULL.
 *
 * The client's watcher keeps the records of the connections added to it,
 * and every wait reads them, so a record must outlive the watcher. The
 * binding therefore keeps, per live watcher record, each connection that
 * took a slot:
 *  - a reference to its object: a connection dropped while watched lives
 *    on until the watcher goes;
 *  - its record: a connection destroyed explicitly while watched is
 *    closed at once (the next wait drops its slot, as it drops any
 *    connection that is no longer connected) and answers as destroyed,
 *    with everything that lived on it; its record itself goes with the
 *    last watcher that holds it (velm_park_watched, from the connection's
 *    destroy).
 * Only the client's functions touch the records. wait() keeps the
 * interpreter lock, so no destroy runs during a wait. */
%{
#include "vxkiv/kivwatcher.h"

typedef struct VelmHeld {
  PyObject *obj;     /* the connection object added, one reference */
  KIVConnection *rec; /* its record then */
  int parked;        /* destroyed by Python: the watcher lets it go */
} VelmHeld;

typedef struct VelmWatched {
  KIVConnectionEventWatcher *w;
  VelmHeld *held;
  size_t n, cap;
  struct VelmWatched *next;
} VelmWatched;

static VelmWatched *velm_watched;

static VelmWatched *velm_watched_of(const KIVConnectionEventWatcher *w) {
  VelmWatched *e;
  for (e = velm_watched; e; e = e->next)
    if (e->w == w) return e;
  return NULL;
}

static int velm_watch_holds(const KIVConnection *c) {
  VelmWatched *e;
  size_t i;
  for (e = velm_watched; e; e = e->next)
    for (i = 0; i < e->n; ++i)
      if (e->held[i].rec == c) return 1;
  return 0;
}

/* Room to hold one more connection of `w`, made before the client adds
 * it, so that holding it cannot fail once it took a slot. 0, or -1 with
 * MemoryError set. */
static int velm_watch_reserve(KIVConnectionEventWatcher *w) {
  VelmWatched *e;
  if (!w) return 0;
  e = velm_watched_of(w);
  if (!e) {
    e = (VelmWatched *)calloc(1, sizeof *e);
    if (!e) {
      PyErr_NoMemory();
      return -1;
    }
    e->w = w;
    e->next = velm_watched;
    velm_watched = e;
  }
  if (e->n == e->cap) {
    size_t cap = e->cap ? e->cap * 2 : 4;
    VelmHeld *grown = (VelmHeld *)realloc(e->held, cap * sizeof *grown);
    if (!grown) {
      PyErr_NoMemory();
      return -1;
    }
    e->held = grown;
    e->cap = cap;
  }
  return 0;
}

/* `w` gave the connection `c`, the Python argument `connection`, a slot. */
static void velm_watch(KIVConnectionEventWatcher *w, PyObject *connection, KIVConnection *c) {
  VelmWatched *e = velm_watched_of(w);
  PyObject *o = (PyObject *)SWIG_Python_GetSwigThis(connection); /* through a weak proxy */
  if (!e || !o || !c || e->n == e->cap) return;
  Py_INCREF(o);
  e->held[e->n].obj = o;
  e->held[e->n].rec = c;
  e->held[e->n].parked = 0;
  e->n++;
}

/* `c` is to be destroyed: when a watcher holds it, it is closed instead
 * and left to the watchers; 1 then. */
static int velm_park_watched(KIVConnection *c) {
  VelmWatched *e;
  size_t i;
  int held = 0;
  if (!c) return 0;
  for (e = velm_watched; e; e = e->next)
    for (i = 0; i < e->n; ++i)
      if (e->held[i].rec == c) {
        e->held[i].parked = 1;
        held = 1;
      }
  if (held) (void)kivConnectionClose(c);
  return held;
}

static void velm_watcher_destroy(KIVConnectionEventWatcher *w) {
  VelmWatched **p, *e = NULL;
  size_t i, j;
  for (p = &velm_watched; *p; p = &(*p)->next)
    if ((*p)->w == w) {
      e = *p;
      *p = e->next;
      break;
    }
  kivConnectionEventWatcherDestroy(w);
  if (!e) return;
  /* the records Python destroyed that no other watcher holds */
  for (i = 0; i < e->n; ++i) {
    KIVConnection *c = e->held[i].rec;
    if (!e->held[i].parked || velm_watch_holds(c)) continue;
    for (j = i + 1; j < e->n; ++j)
      if (e->held[j].rec == c) e->held[j].parked = 0;
    kivConnectionDestroy(c);
  }
  /* last: dropping a connection may run its release */
  for (i = 0; i < e->n; ++i) Py_DECREF(e->held[i].obj);
  free(e->held);
  free(e);
}
%}

%exception KIVConnectionEventWatcher::addConnection %{
  if (velm_watch_reserve(arg1) < 0) SWIG_fail;
  $action
  if (result >= 0) velm_watch(arg1, obj1, arg2);
%}

VELM_TYPE(KIVConnectionEventWatcher, velm_watcher_destroy)

%extend KIVConnectionEventWatcher {
  KIVConnectionEventWatcher(int32_t length, int32_t timeout, char *soptions, KIVError *error) {
    return kivConnectionEventWatcherCreateWithError(length, timeout, soptions, error);
  }
  VELM_DESTROY(KIVConnectionEventWatcher)
  const char *getTypeName() { return kivConnectionEventWatcherGetTypeName($self); }
  const char *getSOptions() { return kivConnectionEventWatcherGetSOptions($self); }
  int32_t addConnection(KIVConnection *connection) {
    return kivConnectionEventWatcherAddConnection($self, connection);
  }
  int32_t wait() { return kivConnectionEventWatcherWait($self); }
  const char *getLastErrorMessage() { return kivConnectionEventWatcherGetLastErrorMessage($self); }
}
