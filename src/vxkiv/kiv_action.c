/* Helpers over action code's own records (vxext/vxaction.h): status
 * agreement through the communicator, handles of the extension vxewh, and
 * the date-time text with the session's offset. */
#include <math.h>
#include <string.h>

#include "kiv_values.h"
#include "vxkiv/kivhelpers.h"

VX_EXPORT VXStatus kivzReconcileStatusTag(VXActComm* comm, VXStatus inStat, int32_t tag) {
    VXStatus st = inStat;
    if (comm && comm->reconcileStatus) comm->reconcileStatus(comm, &st, tag, __FILE__, __LINE__);
    return st;
}

/* --------------------------------------------------------- vxewh handles */

/* The handle's threads take their format instances from the action's
 * session, in the action's locale. */
static VXGenerich fmtInstCreate(VXEWHFmtInstParms* parms) {
    VXActContext* actx = parms ? (VXActContext*)parms->cookie : NULL;
    VXActSession* s = actx ? actx->session : NULL;
    if (!s || !s->createFormatInstance) return NULL;
    return s->createFormatInstance(s, actx->locale);
}

static VXStatus fmtInstDestroy(VXEWHFmtInstParms* parms, VXGenerich instance) {
    (void)parms;
    if (instance) VX_DESTROY(instance);
    return VX_OK;
}

VX_EXPORT VXEWHh kivzCreateVXEWH(VXActContext* actx, VXEWH_EXTENSION_S* ext, VXFlags wflags, VXJnlh jnlh,
                                 const char* name) {
    if (!actx || !ext || !ext->create) return NULL;
    VXEWHCreateParms p;
    memset(&p, 0, sizeof p);
    p.flags = wflags | VXEWH_ACTION_FLAGS;
    p.locale = actx->locale;
    p.encoding = U_UTF8_CE;
    p.fmtInst.cookie = actx;
    p.fmtInst.noLyr = 1;
    p.fmtInst.create = fmtInstCreate;
    p.fmtInst.destroy = fmtInstDestroy;
    p.actx = actx;
    p.nThreads = actx->nThreads;
    /* after the threads of the processes before this one */
    p.threadBase = (int64_t)actx->nThreads * (actx->processIndex ? actx->processIndex(actx) : 0);
    return ext->create(ext, &p, jnlh, name);
}

/* ------------------------------------------------- date-time with offset */

#define DTZ_DATETIME_WIDTH 19
#define DTZ_OFFSET_CHARS 6
#define DTZ_HOURS_WIDTH 5 /* "HH:MM" */

/* In the reverse order of making: the format before the service that made
 * it, the record last. */
static VXStatus destroyDTZ(void* obj) {
    KIVZ_DTZ_S* d = (KIVZ_DTZ_S*)obj;
    if (!d) return VX_OK;
    if (d->fh) VX_DESTROY(d->fh);
    if (d->vxfmt) VX_DESTROY(d->vxfmt);
    kivRelease(d);
    return VX_OK;
}

/* The record, zero-filled from the action's pool, with its header. */
static KIVZ_DTZ_S* dtz_new(VXPoolh pool) {
    KIVZ_DTZ_S* d = (KIVZ_DTZ_S*)kivAlloc(pool, sizeof *d, VXM_ZERO_FILL);
    if (!d) return NULL;
    d->hndl.eyecatcher = VX_EYECATCHER;
    d->hndl.name = "KIVZ_DTZ_S";
    d->hndl.destroy = destroyDTZ;
    return d;
}

/* The session's format service in the action's locale. */
static int dtz_formats(KIVZ_DTZ_S* d, VXActContext* actx) {
    VXActSession* s = actx->session;
    d->vxfmt = s && s->getFormats ? s->getFormats(s, actx->locale) : NULL;
    return d->vxfmt ? 0 : -1;
}

/* "+HH:MM" from the session's offset in seconds: its size through the
 * format TIME, which pads hours below 10 with a blank. */
static int dtz_offset(KIVZ_DTZ_S* d, VXActContext* actx) {
    VXActComm* comm = actx->comm;
    int64_t offset = 0;
    if (!comm || !comm->getSessionOptionInt || comm->getSessionOptionInt(comm, "tzoffset", &offset) != VX_OK)
        return -1;
    VXActFormat* tf = d->vxfmt->createFormat ? d->vxfmt->createFormat(d->vxfmt, "TIME") : NULL;
    if (!tf) return -1;
    char hhmm[DTZ_HOURS_WIDTH];
    double size = offset < 0 ? -(double)offset : (double)offset;
    VXStatus st = tf->formatDouble ? tf->formatDouble(tf, size, DTZ_HOURS_WIDTH, hhmm) : VXSTS_UNSUPPORTED;
    VX_DESTROY(tf);
    if (st != VX_OK) return -1;
    if (hhmm[0] == ' ') hhmm[0] = '0';
    d->tzHours[0] = offset < 0 ? '-' : '+';
    memcpy(d->tzHours + 1, hhmm, DTZ_HOURS_WIDTH);
    d->tzHours[1 + DTZ_HOURS_WIDTH] = '\0';
    return 0;
}

/* The format kivzFormatDTZ writes the date and time with. */
static int dtz_datetime(KIVZ_DTZ_S* d) {
    d->fh = d->vxfmt->createFormat ? d->vxfmt->createFormat(d->vxfmt, "E8601DT.") : NULL;
    return d->fh ? 0 : -1;
}

VX_EXPORT KIVZ_DTZ_S* kivzGetDTZ(VXActContext* actx) {
    KIVZ_DTZ_S* d = actx ? dtz_new(actx->pool) : NULL;
    if (!d) return NULL;
    if (dtz_formats(d, actx) != 0 || dtz_offset(d, actx) != 0 || dtz_datetime(d) != 0) {
        destroyDTZ(d);
        return NULL;
    }
    return d;
}

VX_EXPORT VXStatus kivzFormatDTZ(KIVZ_DTZ_S* dtzh, double dt, char* str, size_t strL) {
    if (!str || strL < DTZ_DATETIME_WIDTH + DTZ_OFFSET_CHARS + 1) return VXS(0x803fc009u);
    if (isnan(dt)) {
        str[0] = '\0';
        return VX_OK;
    }
    if (!dtzh || !dtzh->fh || !dtzh->fh->formatDouble) return VXSTS_INVALID;
    VXStatus st = dtzh->fh->formatDouble(dtzh->fh, dt, DTZ_DATETIME_WIDTH, str);
    memcpy(str + DTZ_DATETIME_WIDTH, dtzh->tzHours, DTZ_OFFSET_CHARS);
    str[DTZ_DATETIME_WIDTH + DTZ_OFFSET_CHARS] = '\0';
    return st;
}
