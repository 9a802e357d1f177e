/* Responses: a read-only walk of one decoded response of the server (log
 * messages, results, update flags, disposition, performance figures).
 *
 * A response owns its pool, which holds the decoded record and every
 * value object and text handed out; they are valid until
 * kivResponseDestroy. Its three cursors only move forward.
 *
 * Every operation empties the response's message. A missing response
 * answers the failure value without text; one without a protocol record
 * renders KIVSTS_NO_PROTOCOL. The disposition and performance getters
 * answer 0, 0.0 or null when that part is absent.
 */
#ifndef VXKIV_KIVRESPONSE_H
#define VXKIV_KIVRESPONSE_H

#include "vxext/vxkal.h"
#include "vxkiv/kivobject.h"
#include "vxkiv/kivvalue.h"

VX_EXTERN_C_BEGIN

struct KIVResponse {
    KIVError hdr;                /* kind "response" */
    VXKalh kali;
    VXKalResponse* kal_response; /* in the response's pool */
    int32_t result_idx;          /* next result */
    int32_t message_idx;         /* next log message */
    int32_t updateflag_idx;      /* bit the next flag search starts from */
    int32_t processed;           /* reserved: 0 */
};

/* Update flags set among bits 0 to 7. */
VX_EXPORT int64_t kivResponseGetNUpdateFlags(KIVResponse* r);
/* "update-kivlibs", "update-tables", "update-actionsets",
 * "update-datasources", "update-perm-kivlibs", "update-perm-actions",
 * "update-perm-bwlists", "update-perm-admins"; null after the last. */
VX_EXPORT const char* kivResponseGetNextUpdateFlag(KIVResponse* r);
VX_EXPORT int32_t kivResponseGetNMessages(KIVResponse* r);
VX_EXPORT const char* kivResponseGetNextMessage(KIVResponse* r);
/* The level of the message the next GetNextMessage returns: "all",
 * "trace", "debug", "info", "warn", "error", "fatal", or null. */
VX_EXPORT const char* kivResponseGetMessageLevel(KIVResponse* r);
VX_EXPORT int32_t kivResponseGetNResults(KIVResponse* r);
/* A value object over the next result, carved from the response's pool. */
VX_EXPORT KIVValue* kivResponseGetNextResult(KIVResponse* r);
VX_EXPORT int32_t kivResponseHasDisposition(KIVResponse* r);
VX_EXPORT int32_t kivResponseGetDispositionSeverity(KIVResponse* r);
/* null for reason 0, "unknown" from 14 up (and for a missing response). */
VX_EXPORT const char* kivResponseGetDispositionReason(KIVResponse* r);
VX_EXPORT const char* kivResponseGetDispositionStatus(KIVResponse* r);
VX_EXPORT const char* kivResponseGetDispositionDebug(KIVResponse* r);
VX_EXPORT int32_t kivResponseGetDispositionStatusCode(KIVResponse* r);

VX_EXPORT double kivResponseGetElapsedTime(KIVResponse* r);
VX_EXPORT double kivResponseGetCPUUserTime(KIVResponse* r);
VX_EXPORT double kivResponseGetCPUSystemTime(KIVResponse* r);
VX_EXPORT double kivResponseGetDataMovementTime(KIVResponse* r);
VX_EXPORT int64_t kivResponseGetSystemTotalMemory(KIVResponse* r);
VX_EXPORT int64_t kivResponseGetSystemNodes(KIVResponse* r);
VX_EXPORT int64_t kivResponseGetSystemCores(KIVResponse* r);
VX_EXPORT int64_t kivResponseGetMemory(KIVResponse* r);
VX_EXPORT int64_t kivResponseGetMemoryOS(KIVResponse* r);
VX_EXPORT int64_t kivResponseGetMemorySystem(KIVResponse* r);
VX_EXPORT int64_t kivResponseGetMemoryQuota(KIVResponse* r);
VX_EXPORT int64_t kivResponseGetDataMovementBytes(KIVResponse* r);
VX_EXPORT int64_t kivResponseGetRowsRead(KIVResponse* r);
VX_EXPORT int64_t kivResponseGetRowsWritten(KIVResponse* r);

VX_EXPORT void kivResponseDestroy(KIVResponse* r);

/* Writes the record's log texts to the connection's journal when its
 * option "print_messages" is 1 (no flush); nothing when either is missing. */
VX_EXPORT void kivResponsePrintMessages(VXKalResponse* response, KIVConnection* c);

VX_EXTERN_C_END

#endif
