/* The diagnostic context of a producer connection, handed with every event
 * logged again from it: MDC look-ups answer the connection's constants
 * first; everything else is the listen thread's own context (the one
 * fetched for the event being logged), with the cloning flags off. Without
 * that context the services are neutral. */
#include "sa_consumer.h"
#include "sa_text.h"

/* The dc handed to every service here is the fakeDC inside a producer record; saProducerOfDC maps
   it back to that record, whose eventDC is the listen thread's context that log_event sets just
   before each event is logged again. Until the first event it is null, and every forwarding
   service below then answers empty, zero or false. */
static Log4QorDCp event_dc(const void* dc) { return saProducerOfDC(dc)->eventDC; }
/* The NS services take the runtime form of the same context, so the pointer found by event_dc is
   only cast, not looked up again. */
static Log4QorDCRTp event_dcr(const void* dc) { return (Log4QorDCRTp)event_dc(dc); }

/* ------------------------------------------------------------------ MDC */

static void mdc_clear(Log4QorDCp dc) {
    Log4QorDCp e = event_dc(dc);
    if (e) e->mdcSvcs->Clear(e);
}

static void mdc_clone(Log4QorDCp dc, Log4QorDCp dest) {
    Log4QorDCp e = event_dc(dc);
    if (e) e->mdcSvcs->Clone(e, dest);
}

static VXTrackh mdc_get_keys(Log4QorDCp dc) {
    Log4QorDCp e = event_dc(dc);
    return e ? e->mdcSvcs->GetKeys(e) : NULL;
}

static void mdc_get_value(Log4QorDCp dc, const VXChar* key, VXStrSize keyL, VXChar** value, VXStrSize* valueL) {
    SACProducer* cp = saProducerOfDC(dc);
    SACPConstant* k;
    /* Outputs are cleared first, so a key found neither among the constants nor in a context (or
       with no context at all) reads back as NULL with length 0. */
    if (value) *value = NULL;
    if (valueL) *valueL = 0;
    /* Constant names are unique, because ConnectedProducerAddConstant replaces a value in place,
       so the first match is the only one. For example, a look-up of Producer.Hostname is answered
       from the connection even when the thread's context holds an entry of the same name. */
    for (k = cp->constants; k; k = k->next) {
        if (!saTextEqual(k->name, k->nameL, key, keyL)) continue;
        if (value) *value = k->value;
        if (valueL) *valueL = k->valueL;
        return;
    }
    /* Only keys that match no constant reach the thread's context. */
    if (cp->eventDC) cp->eventDC->mdcSvcs->GetValue(cp->eventDC, key, keyL, value, valueL);
}

static VXBoolean mdc_put_value(Log4QorDCp dc, VXBoolean cloning, const VXChar* key, VXStrSize keyL,
                               const VXChar* value, VXStrSize valueL) {
    Log4QorDCp e = event_dc(dc);
    (void)cloning;
    /* The caller's cloning flag is dropped and VX_FALSE is always passed on; only the low byte of
       the forwarded result is kept as the boolean. */
    return e ? (VXBoolean)(e->mdcSvcs->PutValue(e, VX_FALSE, key, keyL, value, valueL) & 0xff) : VX_FALSE;
}

static void mdc_remove_key(Log4QorDCp dc, const VXChar* key, VXStrSize keyL) {
    Log4QorDCp e = event_dc(dc);
    if (e) e->mdcSvcs->RemoveKey(e, key, keyL);
}

const Log4QorMDCServices_S vx4asockConsumerMDC = {mdc_clear, mdc_clone, mdc_get_keys, mdc_get_value, mdc_put_value,
                                                  mdc_remove_key};

/* ------------------------------------------------------------------ NDC */

static void ndc_clear(Log4QorDCp dc) {
    Log4QorDCp e = event_dc(dc);
    if (e) e->ndcSvcs->Clear(e);
}

static void ndc_clone(Log4QorDCp dc, Log4QorDCp dest) {
    Log4QorDCp e = event_dc(dc);
    if (e) e->ndcSvcs->Clone(e, dest);
}

static void ndc_get(Log4QorDCp dc, VXChar** value, VXStrSize* valueL) {
    Log4QorDCp e = event_dc(dc);
    /* Outputs are cleared before forwarding, so an absent context reads as an empty stack. */
    if (value) *value = NULL;
    if (valueL) *valueL = 0;
    if (e) e->ndcSvcs->Get(e, value, valueL);
}

static void ndc_peek(Log4QorDCp dc, VXChar** value, VXStrSize* valueL) {
    Log4QorDCp e = event_dc(dc);
    if (value) *value = NULL;
    if (valueL) *valueL = 0;
    if (e) e->ndcSvcs->Peek(e, value, valueL);
}

static void ndc_pop(Log4QorDCp dc, VXChar* value, VXStrSize* valueL) {
    Log4QorDCp e = event_dc(dc);
    /* Pop fills a buffer the caller owns, so with no context only the length is set to 0 and the
       buffer is left untouched. */
    if (!e) {
        if (valueL) *valueL = 0;
        return;
    }
    e->ndcSvcs->Pop(e, value, valueL);
}

static VXBoolean ndc_push(Log4QorDCp dc, VXBoolean cloning, const VXChar* value, VXStrSize valueL) {
    Log4QorDCp e = event_dc(dc);
    (void)cloning;
    /* As with the MDC put, the cloning flag is always replaced by VX_FALSE. */
    return e ? (VXBoolean)(e->ndcSvcs->Push(e, VX_FALSE, value, valueL) & 0xff) : VX_FALSE;
}

const Log4QorNDCServices_S vx4asockConsumerNDC = {ndc_clear, ndc_clone, ndc_get, ndc_peek, ndc_pop, ndc_push};

/* ------------------------------------------------------------------- NS */

static void ns_clear(Log4QorDCRTp dcr) {
    Log4QorDCRTp e = event_dcr(dcr);
    if (e) e->nsSvcs->Clear(e);
}

static void ns_clone(Log4QorDCRTp dcr, Log4QorDCRTp dest) {
    Log4QorDCRTp e = event_dcr(dcr);
    if (e) e->nsSvcs->Clone(e, dest);
}

static void ns_get(Log4QorDCRTp dcr, const VXChar* name, VXStrSize nameL, VXMemPtr** value, int* count) {
    Log4QorDCRTp e = event_dcr(dcr);
    /* Both outputs are cleared so an absent context reports no stack entries: NULL with a count of
       0. */
    if (value) *value = NULL;
    if (count) *count = 0;
    if (e) e->nsSvcs->Get(e, name, nameL, value, count);
}

static void ns_peek(Log4QorDCRTp dcr, const VXChar* name, VXStrSize nameL, VXMemPtr* value) {
    Log4QorDCRTp e = event_dcr(dcr);
    if (value) *value = NULL;
    if (e) e->nsSvcs->Peek(e, name, nameL, value);
}

static void ns_pop(Log4QorDCRTp dcr, const VXChar* name, VXStrSize nameL, VXMemPtr* value) {
    Log4QorDCRTp e = event_dcr(dcr);
    if (value) *value = NULL;
    if (e) e->nsSvcs->Pop(e, name, nameL, value);
}

static VXBoolean ns_push(Log4QorDCRTp dcr, VXBoolean cloning, VXBoolean noClone, const VXChar* name, VXStrSize nameL,
                         VXMemPtr value) {
    Log4QorDCRTp e = event_dcr(dcr);
    (void)cloning;
    (void)noClone;
    /* Both the cloning and noClone flags are forced to VX_FALSE before forwarding. */
    return e ? (VXBoolean)(e->nsSvcs->Push(e, VX_FALSE, VX_FALSE, name, nameL, value) & 0xff) : VX_FALSE;
}

static void ns_remove_stack(Log4QorDCRTp dcr, const VXChar* name, VXStrSize nameL) {
    Log4QorDCRTp e = event_dcr(dcr);
    if (e) e->nsSvcs->RemoveStack(e, name, nameL);
}

static VXBoolean ns_add_corr(Log4QorDCRTp dcr, VXMemPtr corr) {
    Log4QorDCRTp e = event_dcr(dcr);
    /* The correlation services forward in the same way; with no context, adding reports false and
       removing or getting returns NULL. */
    return e ? (VXBoolean)(e->nsSvcs->AddCorr(e, corr) & 0xff) : VX_FALSE;
}

static VXMemPtr ns_remove_corr(Log4QorDCRTp dcr, VXMemPtr corr) {
    Log4QorDCRTp e = event_dcr(dcr);
    return e ? e->nsSvcs->RemoveCorr(e, corr) : NULL;
}

static VXMemPtr ns_get_corr(Log4QorDCRTp dcr) {
    Log4QorDCRTp e = event_dcr(dcr);
    return e ? e->nsSvcs->GetCorr(e) : NULL;
}

const Log4QorNSServices_S vx4asockConsumerNS = {ns_clear,        ns_clone,    ns_get,         ns_peek,
                                                ns_pop,          ns_push,     ns_remove_stack, ns_add_corr,
                                                ns_remove_corr,  ns_get_corr};
