/* The connection event watcher: waits for the first of several
 * connections that has a response ready for kivConnectionReceive.
 *
 * Each connection added takes the first free slot and keeps the slot
 * number it was given, whatever later waits do to the slots. A wait first
 * drops the slots that cannot be waited for (free ones, connections whose
 * action has ended or that are no longer connected) and lowers `length`
 * for good: slots freed that way are not handed out again. It then
 * answers a connection whose response event is already posted without
 * waiting, else waits up to the time-out (the kernel wait's unit,
 * milliseconds; 0 waits until one is posted).
 *
 * The watcher holds the connections' pointers, not the connections: a
 * connection must outlive the waits it takes part in. Destroying the
 * watcher leaves the connections and their events alone.
 */
#ifndef VXKIV_KIVWATCHER_H
#define VXKIV_KIVWATCHER_H

#include "vxkiv/kivobject.h"

VX_EXTERN_C_BEGIN

struct KIVConnectionEventWatcher {
    KIVError hdr;                /* kind "connectioneventwatcher" */
    KIVConnection** connections; /* the slots; null = free */
    VXEventh* events;            /* the response event of the slot's connection */
    int32_t* indices;            /* the slot number the connection was given */
    int32_t length;              /* slots; lowered by each wait */
    uint32_t timeout;
};

/* A watcher of `length` slots, or null (length below 1:
 * KIVSTS_WATCHER_LENGTH). */
VX_EXPORT KIVConnectionEventWatcher* kivConnectionEventWatcherCreateWithError(int32_t length, int32_t timeout,
                                                                             const char* soptions,
                                                                             KIVError* error);
VX_EXPORT KIVConnectionEventWatcher* kivConnectionEventWatcherCreate(int32_t length, int32_t timeout,
                                                                    const char* soptions);
/* The slot number given to c, or -1: KIVSTS_NO_CONNECTION for a null
 * connection, KIVSTS_WATCHER_FULL without a free slot, no text for a
 * connection that is not connected or has no pending action. */
VX_EXPORT int32_t kivConnectionEventWatcherAddConnection(KIVConnectionEventWatcher* w, KIVConnection* c);
/* The slot number of a connection with a response ready; -1 on time-out
 * or failure; -2 when nothing is left to wait for. */
VX_EXPORT int32_t kivConnectionEventWatcherWait(KIVConnectionEventWatcher* w);
VX_EXPORT void kivConnectionEventWatcherDestroy(KIVConnectionEventWatcher* w);

VX_EXTERN_C_END

#endif
