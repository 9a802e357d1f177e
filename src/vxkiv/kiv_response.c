/* Responses: log messages, results, update flags, disposition and
 * performance figures of one decoded response. */
#include <string.h>

#include "kiv_conn.h"

/* Reads one decoded response through getters that each start with record_of. record_of clears the
   error record and renders KIVSTS_NO_PROTOCOL when no protocol record is attached, so every getter
   resets the last error. Log messages, update flags and results are walked with cursors kept on
   the response. Disposition and performance figures are read directly, with 0 or null when their
   block is absent. The three tables turn a level number, a flag bit position and a reason code
   into names. */
static const char* const kLevels[] = {"all", "trace", "debug", "info", "warn", "error", "fatal"};
/* Bit b of updateflags names kFlags[b]; only the low eight bits are looked at. */
static const char* const kFlags[] = {"update-kivlibs",      "update-tables",       "update-actionsets",
                                     "update-datasources",  "update-perm-kivlibs", "update-perm-actions",
                                     "update-perm-bwlists", "update-perm-admins"};
/* Reason 0 maps to a null name. */
static const char* const kReasons[] = {NULL,          "authorization",   "network",       "memory",
                                       "authentication", "exception",    "abort",         "io",
                                       "expired-token", "session-warning", "session-error", "session-retry",
                                       "batch",         "expired-ticket"};
#define N_LEVELS ((int32_t)(sizeof kLevels / sizeof kLevels[0]))
#define N_FLAGS ((int32_t)(sizeof kFlags / sizeof kFlags[0]))
#define N_REASONS ((int32_t)(sizeof kReasons / sizeof kReasons[0]))

/* The record of a present response after the first steps; null
 * (KIVSTS_NO_PROTOCOL rendered) without one. */
static const VXKalResponse* record_of(KIVResponse* r) {
    kivClear(&r->hdr);
    if (!r->kal_response) kivFail(&r->hdr, KIVSTS_NO_PROTOCOL);
    return r->kal_response;
}

/* ----------------------------------------------------------- update flags */

VX_EXPORT int64_t kivResponseGetNUpdateFlags(KIVResponse* r) {
    if (!r) return 0;
    const VXKalResponse* k = record_of(r);
    if (!k) return 0;
    int64_t n = 0;
    /* Counts the set bits among the eight named ones. Example: updateflags 0x5 gives 2. */
    for (int32_t b = 0; b < N_FLAGS; ++b) n += (k->updateflags >> b) & 1;
    return n;
}

VX_EXPORT const char* kivResponseGetNextUpdateFlag(KIVResponse* r) {
    if (!r) return NULL;
    const VXKalResponse* k = record_of(r);
    /* No flags, or a cursor that is exhausted or out of range, gives null. */
    if (!k || k->updateflags == 0 || r->updateflag_idx < 0 || r->updateflag_idx >= N_FLAGS) return NULL;
    /* Scans from the cursor and leaves it one past the bit returned. With 0x5, successive calls
       return "update-kivlibs", then "update-actionsets", then null. */
    for (int32_t b = r->updateflag_idx; b < N_FLAGS; ++b)
        if ((k->updateflags >> b) & 1) {
            r->updateflag_idx = b + 1;
            return kFlags[b];
        }
    return NULL;
}

/* ---------------------------------------------------------------- messages */

VX_EXPORT int32_t kivResponseGetNMessages(KIVResponse* r) {
    if (!r) return 0;
    const VXKalResponse* k = record_of(r);
    /* The 64-bit count is narrowed to 32 bits. */
    return k ? (int32_t)(uint32_t)k->n_log_messages : 0;
}

/* The log message at the cursor, or null. */
static const VXKalLogMessage* current_message(KIVResponse* r) {
    /* Reads the message without moving the cursor. */
    const VXKalResponse* k = record_of(r);
    if (!k || !k->log_messages || r->message_idx < 0 || (uint64_t)r->message_idx >= k->n_log_messages) return NULL;
    return k->log_messages[r->message_idx];
}

VX_EXPORT const char* kivResponseGetNextMessage(KIVResponse* r) {
    if (!r) return NULL;
    const VXKalResponse* k = record_of(r);
    if (!k || !k->log_messages || r->message_idx < 0 || (uint64_t)r->message_idx >= k->n_log_messages) return NULL;
    /* The cursor advances even when the entry is null, and that entry yields a null text. */
    const VXKalLogMessage* m = k->log_messages[r->message_idx++];
    return m ? m->text : NULL;
}

VX_EXPORT const char* kivResponseGetMessageLevel(KIVResponse* r) {
    if (!r) return NULL;
    /* Reads the message at the cursor, which is the one the next kivResponseGetNextMessage call
       will return; levels outside 0 to 6 give null. */
    const VXKalLogMessage* m = current_message(r);
    if (!m || m->level < 0 || m->level >= N_LEVELS) return NULL;
    return kLevels[m->level];
}

/* ----------------------------------------------------------------- results */

VX_EXPORT int32_t kivResponseGetNResults(KIVResponse* r) {
    if (!r) return 0;
    const VXKalResponse* k = record_of(r);
    return k ? (int32_t)(uint32_t)k->n_results : 0;
}

VX_EXPORT KIVValue* kivResponseGetNextResult(KIVResponse* r) {
    if (!r) return NULL;
    const VXKalResponse* k = record_of(r);
    if (!k || !k->results || r->result_idx < 0 || (uint64_t)r->result_idx >= k->n_results) return NULL;
    /* Each call allocates a fresh KIVValue in the response's pool that wraps the result at the
       cursor. */
    KIVValue* v = (KIVValue*)kivAlloc(r->hdr.pool, sizeof *v, VXM_ZERO_FILL);
    if (!v) {
        kivFail(&r->hdr, KIVSTS_NO_MEMORY, "KIVValue");
        return NULL;
    }
    v->kal_value = k->results[r->result_idx];
    v->hdr.pool = r->hdr.pool;
    v->hdr.jnl = r->hdr.jnl;
    v->hdr.locale = r->hdr.locale;
    v->hdr.soptions = r->hdr.soptions;
    v->hdr.objtype = KIV_KIND_VALUE; /* last: the record is complete */
    /* The cursor moves only after a wrapper was made, so a failed allocation can be retried on the
       same result. */
    r->result_idx++;
    return v;
}

/* ------------------------------------------------------------- disposition */

static const VXKalDisposition* disposition_of(KIVResponse* r) {
    const VXKalResponse* k = record_of(r);
    return k ? k->disposition : NULL;
}

VX_EXPORT int32_t kivResponseHasDisposition(KIVResponse* r) {
    if (!r) return 0;
    return disposition_of(r) ? 1 : 0;
}

VX_EXPORT int32_t kivResponseGetDispositionSeverity(KIVResponse* r) {
    if (!r) return 0;
    const VXKalDisposition* d = disposition_of(r);
    return d ? d->severity : 0;
}

VX_EXPORT const char* kivResponseGetDispositionReason(KIVResponse* r) {
    /* A null response or a missing record gives "unknown", while a record without a disposition
       gives null. Example: reason 3 gives "memory", 14 gives "unknown" and 0 gives null. */
    if (!r) return "unknown";
    if (!record_of(r)) return "unknown";
    const VXKalDisposition* d = r->kal_response->disposition;
    if (!d) return NULL;
    /* reasons outside the table, negative ones too, are unknown */
    return (d->reason >= 0 && d->reason < N_REASONS) ? kReasons[d->reason] : "unknown";
}

VX_EXPORT const char* kivResponseGetDispositionStatus(KIVResponse* r) {
    if (!r) return NULL;
    const VXKalDisposition* d = disposition_of(r);
    return d ? d->formatted_status : NULL;
}

VX_EXPORT const char* kivResponseGetDispositionDebug(KIVResponse* r) {
    if (!r) return NULL;
    const VXKalDisposition* d = disposition_of(r);
    return d ? d->debug_info : NULL;
}

VX_EXPORT int32_t kivResponseGetDispositionStatusCode(KIVResponse* r) {
    if (!r) return 0;
    const VXKalDisposition* d = disposition_of(r);
    return d ? (int32_t)d->status_code : 0;
}

/* ------------------------------------------------------------- performance */

static const VXKalPerformance* performance_of(KIVResponse* r) {
    const VXKalResponse* k = record_of(r);
    return k ? k->performance : NULL;
}

/* Each generated getter returns 0 for a null response, a missing record or a missing performance
   block. */
#define KIV_PERFORMANCE_GETTER(Name, type, member)                 \
    VX_EXPORT type kivResponseGet##Name(KIVResponse* r) {          \
        if (!r) return 0;                                          \
        const VXKalPerformance* p = performance_of(r);             \
        return p ? p->member : 0;                                  \
    }

KIV_PERFORMANCE_GETTER(ElapsedTime, double, elapsed_time)
KIV_PERFORMANCE_GETTER(CPUUserTime, double, cpu_user_time)
KIV_PERFORMANCE_GETTER(CPUSystemTime, double, cpu_system_time)
KIV_PERFORMANCE_GETTER(DataMovementTime, double, data_movement_time)
KIV_PERFORMANCE_GETTER(SystemTotalMemory, int64_t, system_total_memory)
KIV_PERFORMANCE_GETTER(SystemNodes, int64_t, system_nodes)
KIV_PERFORMANCE_GETTER(SystemCores, int64_t, system_cores)
KIV_PERFORMANCE_GETTER(Memory, int64_t, memory)
KIV_PERFORMANCE_GETTER(MemoryOS, int64_t, memory_os)
KIV_PERFORMANCE_GETTER(MemorySystem, int64_t, memory_system)
KIV_PERFORMANCE_GETTER(MemoryQuota, int64_t, memory_quota)
KIV_PERFORMANCE_GETTER(DataMovementBytes, int64_t, data_movement_bytes)
KIV_PERFORMANCE_GETTER(RowsRead, int64_t, rows_read)
KIV_PERFORMANCE_GETTER(RowsWritten, int64_t, rows_written)

/* ----------------------------------------------------------------- release */

VX_EXPORT void kivResponseDestroy(KIVResponse* r) {
    if (r) kivReleaseInPool(&r->hdr, sizeof *r, r->hdr.pool);
}

VX_EXPORT void kivResponsePrintMessages(VXKalResponse* response, KIVConnection* c) {
    if (!response || !c) return;
    kivClear(&c->hdr);
    /* Log lines are written only when the option reads exactly 1; any other result skips them. */
    if (kivConnectionGetBooleanOption(c, "print_messages") == 1) kivWriteLogLines(c, response);
}
