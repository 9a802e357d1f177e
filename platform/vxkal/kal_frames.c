/* Frame reassembly (kal_frames.h). */
#include <stdlib.h>
#include <string.h>

#include "kal_frames.h"

void kal_frames_init(KalFrameReader* r) { memset(r, 0, sizeof *r); }

void kal_frames_clear(KalFrameReader* r) {
    /* kal_frames_feed nulls the pointer before handing a finished body out, so only partial bodies
       are freed here. */
    free(r->body);
    kal_frames_init(r);
}

/* Room for `need` body bytes: doubling, but never past what arrived or past
 * the announced length, so a false length costs only what was sent. */
static VXStatus grow(KalFrameReader* r, size_t need) {
    if (need <= r->cap) return VX_OK;
    size_t cap = r->cap ? r->cap * 2 : KAL_BODY_FIRST;
    if (cap < need) cap = need;
    /* Capped at the announced length: bodyLen 1000 gets a 1000-byte buffer, not 64 KiB, so a
       finished body is exact. */
    if (cap > r->h.bodyLen) cap = (size_t)r->h.bodyLen;
    uint8_t* p = (uint8_t*)realloc(r->body, cap);
    if (!p) return VXSTS_NOMEM;
    r->body = p;
    r->cap = cap;
    return VX_OK;
}

VXStatus kal_frames_feed(KalFrameReader* r, const uint8_t* in, size_t n, size_t* used, KalFrame* out, int* done) {
    size_t u = 0;
    *used = 0;
    *done = 0;
    /* Header bytes may arrive over several calls; parsing waits for all 24. */
    if (r->hdrHave < KAL_FRAME_HEADER) {
        size_t k = KAL_FRAME_HEADER - r->hdrHave;
        if (k > n) k = n;
        memcpy(r->hdr + r->hdrHave, in, k);
        r->hdrHave += k;
        u = k;
        *used = u;
        if (r->hdrHave < KAL_FRAME_HEADER) return VX_OK;
        VXStatus st = kal_frame_header_get(r->hdr, &r->h);
        if (st != VX_OK) return st;
    }
    const size_t len = (size_t)r->h.bodyLen;
    size_t k = len - r->have;
    if (k > n - u) k = n - u;
    if (k) {
        VXStatus st = grow(r, r->have + k);
        if (st != VX_OK) return st;
        memcpy(r->body + r->have, in + u, k);
        r->have += k;
        u += k;
        *used = u;
    }
    /* An empty body completes at once with out->body null. */
    if (r->have < len) return VX_OK;
    out->type = r->h.type;
    out->tag = r->h.tag;
    out->flags = r->h.flags;
    out->body = r->body;
    out->len = len;
    /* Ownership passes to *out before clearing resets r for the next header. */
    r->body = NULL;
    kal_frames_clear(r);
    *done = 1;
    return VX_OK;
}
