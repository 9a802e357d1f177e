/* The creation steps that the owning kinds (value list, formatter, and the
 * kinds that follow their pattern) share: kernel handle, error record,
 * output device, locale, journal and pool, and the reporting and release
 * of a creation that fails after them. */
#ifndef VXKIV_KIV_OWN_H
#define VXKIV_KIV_OWN_H

#include "kiv_internal.h"

VX_EXTERN_C_BEGIN

/* The kind's names: "KIVValueList", "KIVValueList IO", "KIVValueList
 * pool"; `noErrorRecord` is the line for standard error when not even an
 * error record can be made (each creator has its own wording). */
typedef struct KIVOwnNames {
    const char* kind;
    const char* io;
    const char* pool;
    const char* noErrorRecord;
} KIVOwnNames;

typedef struct KIVOwnParts {
    VXHndlp h;
    KIVError* report; /* where failures go: the caller's record or `own` */
    KIVError* own;    /* the record this creation made, or null */
    VXIOh io;
    VXLocaleh locale;
    VXJnlh jnl;       /* named `kind`, under the error record's journal */
    VXPoolh pool;
} KIVOwnParts;

/* Makes the parts in the creators' order. 0 when all were made; otherwise
 * the failure went to standard error (no handle, no error record, no
 * device, no journal) or into the error record (no pool:
 * KIVSTS_NO_POOL with the kind), everything was released, and -1. */
int kivOwnBegin(KIVOwnParts* p, const KIVOwnNames* names, const char* soptions, KIVError* error);

/* A failure after kivOwnBegin: `status` (when not 0) rendered with its
 * arguments into the error record; the locale, journal, device and pool
 * released; a record of the creation's own written to its journal as an
 * Error line and destroyed last. */
void kivOwnFail(KIVOwnParts* p, VXStatus status, ...);

/* Releases an object's locale, journal and device, in that order, each
 * when present. */
void kivReleaseShared(VXLocaleh locale, VXJnlh jnl, VXIOh io);

VX_EXTERN_C_END

#endif
