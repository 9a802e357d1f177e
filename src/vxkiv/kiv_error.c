/* The error record: the header alone, with its own pool, journal, output
 * device and locale. Its creation is the pattern the other owning kinds
 * follow. */
#include <stdio.h>
#include <string.h>

#include "kiv_internal.h"
#include "vxhost/vxjnlapi.h"

/* Releases what a creation built, in the order locale, journal, output
 * device, pool (which holds the record). */
static void release_parts(VXLocaleh locale, VXJnlh jnl, VXIOh io, VXPoolh pool) {
    if (locale) VX_DESTROY(locale);
    if (jnl) VX_DESTROY(jnl);
    if (io) VX_DESTROY(io);
    if (pool) VX_DESTROY(pool);
}

VX_EXPORT KIVError* kivErrorCreate(const char* soptions) {
    VXHndlp h = InitializeVX(NULL);
    if (!h) {
        fputs("Could not get VX handle\n", stderr);
        return NULL;
    }
    VXIOh io = vxio_to_velmout(h, "KIVError IO");
    if (!io) {
        fputs("Could not create IO device\n", stderr);
        return NULL;
    }
    VXLocaleh locale = getlocale(soptions);
    VXJnlCreateParms_S jp;
    memset(&jp, 0, sizeof jp);
    jp.store = io;
    jp.locale = locale;
    VXJnlh jnl = h->jnlCreate(h, &jp, NULL, "KIVError");
    if (!jnl) {
        fputs("Could not create a journal\n", stderr);
        release_parts(locale, NULL, io, NULL);
        return NULL;
    }
    VXPoolCreateParms_S pp;
    memset(&pp, 0, sizeof pp);
    VXPoolh pool = h->poolCreate(h, &pp, jnl, "KIVError pool");
    if (!pool) {
        vxlStatusToJnl(jnl, VXSeverityError, KIVSTS_NO_POOL, "KIVError");
        release_parts(locale, jnl, io, NULL);
        return NULL;
    }
    KIVError* e = pool->memAlloc(pool, sizeof *e, VXM_ZERO_FILL);
    if (!e) {
        vxlStatusToJnl(jnl, VXSeverityError, KIVSTS_NO_MEMORY, "KIVError");
        release_parts(locale, jnl, io, pool);
        return NULL;
    }
    if (soptions && soptions[0]) {
        e->soptions = kivCopyOptions(pool, soptions);
        if (!e->soptions) {
            vxlStatusToJnl(jnl, VXSeverityError, KIVSTS_NO_MEMORY, "soptions");
            release_parts(locale, jnl, io, pool);
            return NULL;
        }
    }
    e->pool = pool;
    e->jnl = jnl;
    e->io = io;
    e->locale = locale;
    e->objtype = KIV_KIND_ERROR; /* last: the record is complete */
    return e;
}

VX_EXPORT void kivErrorDestroy(KIVError* error) {
    if (!error) return;
    VXPoolh pool = error->pool;
    release_parts(error->locale, error->jnl, error->io, NULL);
    memset(error, 0, sizeof *error);
    error->destroyed = 1;
    if (pool) VX_DESTROY(pool);
}
