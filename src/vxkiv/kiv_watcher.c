/* The connection event watcher: the first of several connections whose
 * response event is posted. */
#include <string.h>

#include "kiv_conn.h"
#include "kiv_own.h"
#include "vxhost/vxentry.h"
#include "vxkiv/kivwatcher.h"

static const KIVOwnNames kNames = {"KIVConnectionEventWatcher", "KIVConnectionEventWatcher IO",
                                   "KIVConnectionEventWatcher pool", "Could not create KIVError.\n"};

/* length is the number of slots. Each slot holds a connection, its event and the number it was
   given. timeout is kept unsigned, so -1 becomes 4294967295. */
VX_EXPORT KIVConnectionEventWatcher* kivConnectionEventWatcherCreateWithError(int32_t length, int32_t timeout,
                                                                             const char* soptions,
                                                                             KIVError* error) {
    KIVOwnParts p;
    if (kivOwnBegin(&p, &kNames, soptions, error) != 0) return NULL;
    /* Checked after kivOwnBegin so the failure is reported through the error it set up. */
    if (length < 1) {
        kivOwnFail(&p, KIVSTS_WATCHER_LENGTH);
        return NULL;
    }
    KIVConnectionEventWatcher* w = (KIVConnectionEventWatcher*)p.pool->memAlloc(p.pool, sizeof *w, VXM_ZERO_FILL);
    if (!w) {
        kivOwnFail(&p, KIVSTS_NO_MEMORY, "KIVConnectionEventWatcher");
        return NULL;
    }
    if (soptions && soptions[0] && !(w->hdr.soptions = kivCopyOptions(p.pool, soptions))) {
        kivOwnFail(&p, KIVSTS_NO_MEMORY, "soptions");
        return NULL;
    }
    uint64_t n = (uint64_t)length;
    /* Three parallel arrays, zero-filled so that every slot starts free (null connection). */
    w->connections = (KIVConnection**)kivAlloc(p.pool, n * sizeof *w->connections, VXM_ZERO_FILL);
    w->events = (VXEventh*)kivAlloc(p.pool, n * sizeof *w->events, VXM_ZERO_FILL);
    w->indices = (int32_t*)kivAlloc(p.pool, n * sizeof *w->indices, VXM_ZERO_FILL);
    if (!w->connections || !w->events || !w->indices) {
        kivOwnFail(&p, KIVSTS_NO_BUFFER);
        return NULL;
    }
    w->length = length;
    w->timeout = (uint32_t)timeout;
    w->hdr.pool = p.pool;
    w->hdr.jnl = p.jnl;
    w->hdr.vxhandle = p.h;
    w->hdr.io = p.io;
    w->hdr.locale = p.locale;
    w->hdr.error = p.own;
    w->hdr.objtype = KIV_KIND_WATCHER; /* last: the record is complete */
    return w;
}

VX_EXPORT KIVConnectionEventWatcher* kivConnectionEventWatcherCreate(int32_t length, int32_t timeout,
                                                                    const char* soptions) {
    return kivConnectionEventWatcherCreateWithError(length, timeout, soptions, NULL);
}

/* The watched connections are left as they are: their flags and event registrations are not
   touched here. */
VX_EXPORT void kivConnectionEventWatcherDestroy(KIVConnectionEventWatcher* w) {
    if (!w) return;
    VXPoolh pool = w->hdr.pool;
    if (w->hdr.error) kivErrorDestroy(w->hdr.error);
    kivReleaseShared(w->hdr.locale, w->hdr.jnl, w->hdr.io);
    memset(w, 0, sizeof *w);
    w->hdr.destroyed = 1;
    if (pool) VX_DESTROY(pool);
}

/* Returns the slot number, or -1. A connection that is not connected or has nothing pending gets
   -1 with no status set. The same connection can take two slots. */
VX_EXPORT int32_t kivConnectionEventWatcherAddConnection(KIVConnectionEventWatcher* w, KIVConnection* c) {
    if (!w) return -1;
    kivClear(&w->hdr);
    if (!c) {
        kivFail(&w->hdr, KIVSTS_NO_CONNECTION);
        return -1;
    }
    if (!kivConnected(c) || !c->pending) return -1;
    if (w->length < 1 || !w->connections) {
        kivFail(&w->hdr, KIVSTS_WATCHER_FULL, (int64_t)w->length);
        return -1;
    }
    for (int32_t i = 0; i < w->length; ++i) {
        if (w->connections[i]) continue;
        w->connections[i] = c;
        /* indices keeps this number even after compact moves the slot down, so Wait answers the
           number given here. */
        w->indices[i] = i;
        w->events[i] = c->event;
        return i;
    }
    kivFail(&w->hdr, KIVSTS_WATCHER_FULL, (int64_t)w->length);
    return -1;
}

/* The event stops watching a connection the wait gives up on. */
static void forget(KIVConnection* c) {
    if (!c || !c->kali) return;
    c->kali->flags1 &= ~VXKAL_FLAGS1_UNWATCHED;
    if (c->event) c->event->clear(c->event);
    c->kali->unregisterEvent(c->kali);
}

/* Drops free slots and connections that are finished or gone; the slots
 * after one move down. */
static void compact(KIVConnectionEventWatcher* w) {
    /* compact shrinks length itself, so fewer slots remain free for later additions. For example,
       [A, finished, B] of length 3 becomes [A, B] of length 2, and B keeps index 2. */
    int32_t i = 0;
    while (i < w->length) {
        KIVConnection* c = w->connections[i];
        if (c && c->pending && kivConnected(c)) {
            i++;
            continue;
        }
        /* Also reached for free slots, where c is null and forget returns at once. */
        forget(c);
        int32_t rest = w->length - i - 1;
        memmove(&w->connections[i], &w->connections[i + 1], (size_t)rest * sizeof *w->connections);
        memmove(&w->events[i], &w->events[i + 1], (size_t)rest * sizeof *w->events);
        memmove(&w->indices[i], &w->indices[i + 1], (size_t)rest * sizeof *w->indices);
        w->length--;
        /* Clears the slot vacated at the end, so the arrays past length stay zero. */
        w->connections[w->length] = NULL;
        w->events[w->length] = NULL;
        w->indices[w->length] = 0;
    }
}

/* Responses that came while the event was not registered post it now. */
static void rearm_unwatched(KIVConnectionEventWatcher* w) {
    for (int32_t i = 0; i < w->length; ++i) {
        KIVConnection* c = w->connections[i];
        /* This runs only after compact, which leaves no null connections, so c is dereferenced
           without a check. */
        if (!(c->kali->flags1 & VXKAL_FLAGS1_UNWATCHED)) continue;
        c->kali->flags1 &= ~VXKAL_FLAGS1_UNWATCHED;
        w->events[i]->clear(w->events[i]);
        c->kali->unregisterEvent(c->kali);
        c->kali->registerEvent(c->kali, w->events[i]);
    }
}

/* The slot number of the first connection whose event is posted, its
 * event cleared and registered again; -1 for none. The instance posts the
 * event again at registration while messages are queued, so nothing that
 * is waiting is lost. */
static int32_t first_posted(KIVConnectionEventWatcher* w) {
    /* Slots are scanned in order, so a lower slot wins when several events are posted. A slot is
       skipped when its event cannot be cleared, or when its connection has dropped or cannot be
       registered again. */
    for (int32_t i = 0; i < w->length; ++i) {
        VXEventh ev = w->events[i];
        KIVConnection* c = w->connections[i];
        if (!ev || !ev->test(ev, NULL)) continue;
        if (ev->clear(ev) != VX_OK) continue;
        c->kali->unregisterEvent(c->kali);
        if (kivConnected(c) && c->kali->registerEvent(c->kali, ev) == VX_OK) return w->indices[i];
    }
    return -1;
}

/* Answers -2 for a null watcher or when nothing is left to watch. It answers -1 when the wait
   fails or times out, or when no posted slot could be registered again. */
VX_EXPORT int32_t kivConnectionEventWatcherWait(KIVConnectionEventWatcher* w) {
    if (!w) return -2;
    kivClear(&w->hdr);
    if (w->length <= 0 || !w->connections) return -2;
    compact(w);
    if (w->length == 0) return -2;
    rearm_unwatched(w);
    int32_t ready = first_posted(w);
    /* Posted events are taken before blocking, so a response already queued is answered without
       waiting. */
    if (ready >= 0) return ready;
    /* Any status other than VX_OK, including a timeout, ends with -1. */
    if (vxWait(NULL, (size_t)w->length, w->events, NULL, VX_FALSE, w->timeout) != VX_OK) return -1;
    return first_posted(w);
}
