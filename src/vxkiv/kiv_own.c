/* The shared steps of the owning kinds' creators. */
#include <stdio.h>
#include <string.h>

#include "kiv_own.h"

/* Builds and tears down the shared parts of an owning object's creation. kivOwnBegin makes the
   handle, error record, device, locale, journal and pool in that order; fail_early or kivOwnFail
   renders the failure and releases whatever was made. KIVOwnParts carries that state between the
   calls, and release_parts zeroes it afterwards. */
void kivReleaseShared(VXLocaleh locale, VXJnlh jnl, VXIOh io) {
    if (locale) VX_DESTROY(locale);
    if (jnl) VX_DESTROY(jnl);
    if (io) VX_DESTROY(io);
}

/* Releases the parts and the creation's own error record, which says
 * what it holds first. */
static void release_parts(KIVOwnParts* p) {
    kivReleaseShared(p->locale, p->jnl, p->io);
    if (p->pool) VX_DESTROY(p->pool);
    if (p->own) {
        kivEmitMessage(p->own);
        kivErrorDestroy(p->own);
    }
    memset(p, 0, sizeof *p);
}

static int fail_early(KIVOwnParts* p, const char* line) {
    fputs(line, stderr);
    release_parts(p);
    return -1;
}

int kivOwnBegin(KIVOwnParts* p, const KIVOwnNames* names, const char* soptions, KIVError* error) {
    /* Cleared first so every release path sees null for the parts not yet made. */
    memset(p, 0, sizeof *p);
    if (!(p->h = InitializeVX(NULL))) {
        fputs("Could not get VX handle\n", stderr);
        return -1;
    }
    if (error) {
        kivClear(error);
        p->report = error;
    } else if ((p->own = p->report = kivErrorCreate(soptions)) == NULL) {
        fputs(names->noErrorRecord, stderr);
        return -1;
    }
    if (!(p->io = vxio_to_velmout(p->h, names->io))) return fail_early(p, "Could not create IO device\n");
    p->locale = getlocale(soptions);
    VXJnlCreateParms_S jp;
    memset(&jp, 0, sizeof jp);
    jp.store = p->io;
    jp.locale = p->locale;
    /* The journal hangs under the report record's journal, so that record must exist before this
       step. */
    if (!(p->jnl = p->h->jnlCreate(p->h, &jp, p->report->jnl, names->kind)))
        return fail_early(p, "Could not create journal\n");
    VXPoolCreateParms_S pp;
    memset(&pp, 0, sizeof pp);
    if (!(p->pool = p->h->poolCreate(p->h, &pp, p->jnl, names->pool))) {
        kivOwnFail(p, KIVSTS_NO_POOL, names->kind);
        return -1;
    }
    return 0;
}

void kivOwnFail(KIVOwnParts* p, VXStatus status, ...) {
    /* A status of VX_OK skips the rendering and only releases. */
    if (status != VX_OK && p->report) {
        va_list ap;
        va_start(ap, status);
        kivFailV(p->report, status, ap);
        va_end(ap);
    }
    release_parts(p);
}
