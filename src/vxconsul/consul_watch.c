/* Key watches: a kernel thread per started watch repeats blocking reads of
 * one key and calls the caller's handler for each new index.
 *
 * Lifecycle: `running` is 1 from a start until the thread leaves its loop
 * (or a stop); `thread` is held from a start until the thread is reaped
 * (done, a wait on the exit event, release), which the next start, stop or
 * destroy does for a thread that ended by itself. From the watch's own
 * thread (its handler) a stop only asks the thread to end, and a destroy is
 * refused: the thread cannot wait for itself. */
#include <string.h>
#include <time.h>

#include "consul_internal.h"
#include "vxhost/vxentry.h"

/* The watch whose thread this is, so that a stop or destroy from its
 * handler is told apart from one of another thread. */
static _Thread_local VXConsulKeyP_S* t_watch;

/* A read that does not move the index forward (the same index, none, or a
 * lower one, after which the watch starts over) is made to last at least
 * this long: an agent or proxy that does not hold the query, or one whose
 * index falls or alternates, would otherwise be read in a busy loop. */
#define PAUSE_MS 1000
#define PAUSE_STEP_MS 50
#define DEFAULT_WAIT 10

static int64_t now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static int stop_requested(VXThreadh self)
{
    return self != NULL && __atomic_load_n(&self->doneflag, __ATOMIC_ACQUIRE) == 1;
}

/* Sleeps until PAUSE_MS after `began`, in steps, leaving early when the
 * thread is asked to end. `self` is the kernel thread running the watch. */
static void pause_watching(VXThreadh self, int64_t began)
{
    int64_t left;
    while (!stop_requested(self) && (left = began + PAUSE_MS - now_ms()) > 0) {
        const int64_t step = left < PAUSE_STEP_MS ? left : PAUSE_STEP_MS;
        (void)self->wait(self, 0, NULL, NULL, VX_TRUE, (uint32_t)step);
    }
}

static void release_value(VXConsulKeyP_S* k)
{
    if (k->lastValue != NULL)
        (void)k->pool->memFree(k->pool, k->lastValue);
    k->lastValue = NULL;
    k->lastValueL = 0;
}

static VXStatus key_run(VXMemPtr parms)
{
    VXConsulKeyP_S* k = (VXConsulKeyP_S*)parms;
    VXHndlp h = k->context->ext->common.ext.hndl;
    VXThreadh self = h->threadGetHandle(h);
    uint32_t index = 0, carried;
    VXStatus last = VX_OK;
    int64_t began;

    t_watch = k;
    for (;;) {
        release_value(k);
        if (stop_requested(self))
            break;
        carried = index;
        began = now_ms();
        last = k->context->common.readKey(&k->context->common, k->key, k->keyL, k->pool, k->waitTime,
                                          &k->lastValue, &k->lastValueL, &index);
        if (last != VX_OK || stop_requested(self))
            break;
        if (index > carried) {
            /* the first read (or the first after a start over) only sets
             * the index */
            if (carried != 0)
                last = k->handler(k->uContext, k->lastValue, k->lastValueL);
            continue;
        }
        /* the agent's index went back (a restored or new agent): start over
         * with a read that answers at once */
        if (index < carried)
            index = 0;
        pause_watching(self, began);
    }
    (void)vxAtomicSet(&k->running, 1, 0);
    t_watch = NULL;
    return last;
}

/* Asks a held thread to end, waits for it and releases it. */
static VXStatus reap(VXConsulKeyP_S* k)
{
    VXStatus st;
    if (k->thread == NULL)
        return VX_OK;
    (void)k->thread->done(k->thread, 0, NULL);
    st = vxWait(NULL, 1, &k->exitEvent, NULL, VX_FALSE, 0);
    if (st != VX_OK)
        return st; /* the thread object stays: it may still run */
    (void)VX_DESTROY(k->thread);
    k->thread = NULL;
    return VX_OK;
}

static VXStatus vxConsulKeyStart(VXConsulKey* key)
{
    VXConsulKeyP_S* k = (VXConsulKeyP_S*)key;
    VXHndlp h;
    VXThreadCreateParms_S tp;
    VXStatus st;

    if (k == NULL)
        return VXSTS_INVALID;
    h = k->context->ext->common.ext.hndl;
    if (t_watch == k) {
        /* its own thread runs; once asked to end it cannot start itself */
        VXThreadh self = h->threadGetHandle(h);
        return stop_requested(self) ? VXSTS_INVALID : VX_OK;
    }
    if (k->thread != NULL) {
        if (__atomic_load_n(&k->running, __ATOMIC_SEQ_CST) == 1)
            return VX_OK;
        st = reap(k); /* it ended by itself */
        if (st != VX_OK)
            return st;
    }
    if (!vxAtomicSet(&k->running, 0, 1))
        return VX_OK;
    (void)k->exitEvent->clear(k->exitEvent);
    memset(&tp, 0, sizeof tp);
    tp.main = key_run;
    tp.parms = k;
    tp.exitE = k->exitEvent;
    k->thread = h->threadCreate(h, &tp, h->vxjnl, "VXConsul key watching thread");
    if (k->thread == NULL) {
        (void)vxAtomicSet(&k->running, 1, 0);
        VXR_DEBUG(k->logger, "Failed to create key thread");
        return VXSTS_NOMEM;
    }
    return VX_OK;
}

static VXStatus vxConsulKeyStop(VXConsulKey* key)
{
    VXConsulKeyP_S* k = (VXConsulKeyP_S*)key;
    VXHndlp h;
    VXStatus st;

    if (k == NULL)
        return VXSTS_INVALID;
    if (t_watch == k) {
        /* from the handler: the thread leaves its loop when it returns */
        h = k->context->ext->common.ext.hndl;
        VXThreadh self = h->threadGetHandle(h);
        if (self != NULL)
            (void)self->done(self, 0, NULL);
        (void)vxAtomicSet(&k->running, 1, 0);
        return VX_OK;
    }
    st = reap(k);
    if (st != VX_OK)
        return st;
    (void)vxAtomicSet(&k->running, 1, 0);
    return VX_OK;
}

static VXStatus vxConsulKeyDestroy(void* obj)
{
    VXConsulKeyP_S* k = (VXConsulKeyP_S*)obj;
    VXStatus st;

    if (k == NULL || t_watch == k)
        return VXSTS_INVALID;
    st = reap(k);
    if (st != VX_OK)
        return st;
    if (k->exitEvent != NULL)
        (void)VX_DESTROY(k->exitEvent);
    if (k->key != NULL)
        (void)k->pool->memFree(k->pool, k->key);
    release_value(k);
    __atomic_store_n(&k->running, 0, __ATOMIC_SEQ_CST);
    (void)k->pool->memFree(k->pool, k);
    return VX_OK;
}

VXStatus vxConsulCtxtRegisterKeyChange(VXConsulCtxt* ctxt, const VXChar* key, VXStrSize keyL,
                                       VXConsulKeyHandler handler, const VXConsulKeyChangeParms* parms,
                                       VXConsulKey** out)
{
    VXConsulCtxtP_S* ctx = (VXConsulCtxtP_S*)ctxt;
    VXConsulExtP_S* x;
    VXEventCreateParms_S ep;
    VXConsulKeyP_S* k;
    VXBoolean delay = VX_FALSE;
    VXChar* enc = NULL;
    VXStrSize encL = 0;
    VXHndlp h;
    VXStatus st;

    if (out != NULL)
        *out = NULL;
    if (ctx == NULL || key == NULL || handler == NULL || out == NULL)
        return VXSTS_INVALID;
    x = ctx->ext;
    h = x->common.ext.hndl;
    keyL = vxConsulLength(key, keyL);
    /* a key every read would refuse is refused here, before a thread runs */
    st = vxConsulEncodePiece(x, key, keyL, VX_TRUE, &enc, &encL);
    if (st != VX_OK)
        return st;
    (void)x->pool->memFree(x->pool, enc);

    k = (VXConsulKeyP_S*)x->pool->memAlloc(x->pool, sizeof *k, VXM_ZERO_FILL);
    if (k == NULL) {
        VXR_DEBUG(x->logger, "Failed to allocate key change structure.");
        return VXSTS_NOMEM;
    }
    /* a sequentially consistent store: a full barrier on either side */
    __atomic_store_n(&k->running, 0, __ATOMIC_SEQ_CST);
    k->common.hdr.eyecatcher = VX_EYECATCHER;
    k->common.hdr.destroy = vxConsulKeyDestroy;
    k->common.start = vxConsulKeyStart;
    k->common.stop = vxConsulKeyStop;
    k->context = ctx;
    k->pool = x->pool;
    k->logger = x->logger;
    k->handler = handler;
    k->waitTime = DEFAULT_WAIT;

    k->key = vxConsulDup(x->pool, key, keyL);
    if (k->key == NULL) {
        VXR_DEBUG(x->logger, "Failed to duplicate key");
        st = VXSTS_NOMEM;
        goto fail;
    }
    k->keyL = keyL;
    memset(&ep, 0, sizeof ep);
    k->exitEvent = h->eventCreate(h, &ep, h->vxjnl, "VXConsul Key Exit Event");
    if (k->exitEvent == NULL) {
        VXR_DEBUG(x->logger, "Failed to create exit event");
        st = VXSTS_NOMEM;
        goto fail;
    }
    if (parms != NULL) {
        if (parms->waitTime != 0)
            k->waitTime = parms->waitTime;
        k->uContext = parms->context;
        delay = parms->delayStart;
    }
    if (!delay) {
        st = vxConsulKeyStart(&k->common);
        if (st != VX_OK) {
            VXR_DEBUG(x->logger, "Failed to start key listen");
            goto fail;
        }
    }
    *out = &k->common;
    return VX_OK;

fail:
    (void)vxConsulKeyDestroy(k);
    return st;
}
