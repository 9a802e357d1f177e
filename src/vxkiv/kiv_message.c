/* Messages and requests: decoding a message into a response or a request,
 * their getters and release, and the zero-based parameter numbers. */
#include <string.h>

#include "kiv_conn.h"
#include "vxhost/vxjnlapi.h"
#include "vxhost/vxzsu8.h"

/* A status belongs to this group when status_code / 10000 equals it, e.g. 2720005 / 10000 = 272. */
#define PARAMETER_ERRORS 272 /* status codes 2720000 to 2729999 */

/* Block passed through callmorphed to the worker. `output` is set only once the response is
   complete. */
typedef struct kivMessageToResponseParms {
    KIVMessage* m;
    KIVConnection* connection;
    KIVResponse* output;
} kivMessageToResponseParms;

typedef struct kivMessageToRequestParms {
    KIVMessage* m;
    KIVConnection* connection;
    KIVRequest* output;
} kivMessageToRequestParms;

/* Indexed by message type; types at or above VXKAL_MSG_USER are reported as "user" before this
   table is consulted. */
static const char* const kTypeNames[] = {"response", "ident", "request", "response"};
/* Indexed by tag number; kivMessageGetTag answers "unknown" for numbers outside it and "user" for
   VXKAL_TAG_USER and above. */
static const char* const kTagNames[] = {"client",    "ident",     "client",           "control",         "data",
                                        "start-ssl", "reset-ssl", "ssl-not-required", "ssl-config-error"};

/* The record is zeroed and marked before its pool is destroyed. Responses and requests are
   allocated in that same pool, so after VX_DESTROY their memory may no longer be touched. */
void kivReleaseInPool(KIVError* record, size_t size, VXPoolh pool) {
    if (record) {
        memset(record, 0, size);
        record->destroyed = 1;
    }
    if (pool) VX_DESTROY(pool);
}

/* A fresh pool per decoded object, so destroying the object frees everything decoded into it. Null
   without a handle. */
static VXPoolh own_pool(const char* name) {
    VXHndlp h = Exported_VXHandle;
    VXPoolCreateParms_S pp;
    memset(&pp, 0, sizeof pp);
    return h ? h->poolCreate(h, &pp, NULL, name) : NULL;
}

/* ---------------------------------------------------- parameter numbers */

static void to_zero_index(char* text, VXLocaleh locale) {
    /* The text is edited in place and can only shrink. L tracks its current length, and cur the
       position where scanning resumes. */
    UTF8ByteLength L = UTF8_BLEN((UTF8ConstStr)text);
    UTF8ByteLength cur = 0;
    while (cur < L) {
        UTF8ByteLength left = L - cur;
        UTF8ByteLength open = vxzsu8FindCharText((UTF8ConstStr)text + cur, left, (VXMemPtr) "[", 1, U_UTF8_CE);
        UTF8ByteLength close = vxzsu8FindCharText((UTF8ConstStr)text + cur, left, (VXMemPtr) "]", 1, U_UTF8_CE);
        /* Scanning stops once either bracket is missing from the remaining text. */
        if (open >= left || close >= left) return;
        /* A ']' before the next '[' is skipped, and scanning resumes after it. */
        if (close > open) {
            char* digits = text + cur + open + 1;
            UTF8ByteLength n = close - open - 1;
            int32_t v = 0;
            UTF8ByteLength used = 0;
            char number[16];
            UTF8ByteLength nL = 0;
            /* only a whole number, and only when its successor's text
             * fits the span ("[0]" would need "-1") */
            if (n > 0 && vxzsu8ToInt(locale, (UTF8ConstStr)digits, n, 0, &v, &used) == VX_OK && used == n &&
                v != INT32_MIN &&
                vxzsu8IntFormat(locale, v - 1, 1, 1, 0, (UTF8Str)number, sizeof number, &nL) == VX_OK && nL > 0 &&
                nL <= n) {
                /* Example "[10]": open 0, close 3, n 2, v 10, number "9" with nL 1. The span
                   becomes "9 " and then shifts. */
                memset(digits, ' ', (size_t)n);
                memcpy(digits, number, (size_t)nL);
                if (nL < n) {
                    /* the rest, terminator included, moves to the number */
                    memmove(digits + nL, digits + n, (size_t)(L - (cur + close)) + 1);
                    /* The text shrank by n - nL bytes, so its length and the ']' offset shift by
                       the same amount. */
                    L -= n - nL;
                    close -= n - nL;
                }
            }
        }
        /* Scanning resumes just past the (possibly moved) ']'. */
        cur += close + 1;
    }
}

/* Only responses carrying a disposition whose status is a parameter error are touched, and every
   non-empty log text is rewritten in place. */
void parameterMessagesToZeroIndex(VXKalResponse* response, VXLocaleh locale) {
    if (!response || !response->disposition || response->disposition->status_code / 10000 != PARAMETER_ERRORS ||
        response->n_log_messages < 1 || !response->log_messages)
        return;
    for (size_t i = 0; i < response->n_log_messages; ++i) {
        VXKalLogMessage* lm = response->log_messages[i];
        if (lm && lm->text && lm->text[0]) to_zero_index(lm->text, locale);
    }
}

/* ---------------------------------------------------------- to response */

void kivWriteLogLines(KIVConnection* c, const VXKalResponse* r) {
    /* Each log message becomes one journal line with null severity; a null text is written as
       empty. */
    static const VXChar kLine[] = U"%Us";
    if (!c || !r || !r->log_messages || !c->hdr.jnl) return;
    for (size_t i = 0; i < r->n_log_messages; ++i) {
        const VXKalLogMessage* lm = r->log_messages[i];
        if (lm) (void)vxlMessageToJnl(c->hdr.jnl, VXSeverityNull, kLine, 0, lm->text ? lm->text : "");
    }
}

/* Runs through callmorphed. It decodes the message's blob into a pool of its own, and on every
   failure after the pool is created, that pool is destroyed before the failure is recorded. */
static VXStatus _kivMessageToResponse(void* block) {
    kivMessageToResponseParms* p = (kivMessageToResponseParms*)block;
    KIVMessage* m = p->m;
    if (!m) return KIVSTS_MISSING;
    kivClear(&m->hdr);
    KIVConnection* c = p->connection;
    const VXKalMessage* k = m->kal_message;
    if (!c) return kivFail(&m->hdr, KIVSTS_MISSING);
    /* Both response message types are accepted; anything else is refused before a pool is made. */
    if (k->type != VXKAL_MSG_RESPONSE0 && k->type != VXKAL_MSG_RESPONSE) return kivFail(&m->hdr, KIVSTS_NOT_RESPONSE);
    if (!k->blob || k->blobL == 0) return kivFail(&m->hdr, KIVSTS_NO_DATA);
    VXPoolh pool = own_pool("KIVResponse pool");
    if (!pool) return kivFail(&m->hdr, KIVSTS_NO_POOL, "KIVResponse");
    VXKalResponse* rec = NULL;
    if (m->kali->blobToResponse(m->kali, pool, k->blob, k->blobL, &rec) != VX_OK || !rec) {
        kivReleaseInPool(NULL, 0, pool);
        return kivFail(&m->hdr, KIVSTS_DECODE_RESPONSE);
    }
    /* The conversion runs before printing, so printed log lines already show the zero-based
       numbers. */
    if (c->zero_indexed) parameterMessagesToZeroIndex(rec, m->hdr.locale);
    if (kivConnectionGetBooleanOption(c, "print_messages") == 1 && rec->n_log_messages > 0) {
        kivWriteLogLines(c, rec);
        /* The flush makes the printed lines appear before the caller continues. */
        if (c->hdr.jnl && c->hdr.jnl->flush) c->hdr.jnl->flush(c->hdr.jnl);
    }
    KIVResponse* r = (KIVResponse*)pool->memAlloc(pool, sizeof *r, VXM_ZERO_FILL);
    if (!r) {
        kivReleaseInPool(NULL, 0, pool);
        return kivFail(&m->hdr, KIVSTS_NO_MEMORY, "KIVResponse");
    }
    r->hdr.pool = pool;
    r->hdr.jnl = m->hdr.jnl;
    r->hdr.locale = m->hdr.locale;
    r->hdr.soptions = m->hdr.soptions;
    r->kali = m->kali;
    r->kal_response = rec;
    /* A disposition ends the action, so the next invoke has nothing left to drain. */
    if (rec->disposition) c->pending = 0; /* the action has ended */
    /* objtype is set only after every field is filled in, so a partly built response never looks
       complete. */
    r->hdr.objtype = KIV_KIND_RESPONSE; /* last: the record is complete */
    p->output = r;
    return VX_OK;
}

/* The fronts of the decoders; null when the message has no record. */
static int can_decode(KIVMessage* m) {
    /* A message can be decoded only with its record, a protocol and a handle; otherwise
       KIVSTS_NO_PROTOCOL is recorded on it and the decoder returns null. */
    kivClear(&m->hdr);
    if (m->kal_message && m->kali && m->hdr.vxhandle) return 1;
    kivFail(&m->hdr, KIVSTS_NO_PROTOCOL);
    return 0;
}

VX_EXPORT KIVResponse* kivMessageToResponse(KIVMessage* m, KIVConnection* c) {
    if (!m || !can_decode(m)) return NULL;
    kivMessageToResponseParms parms = {m, c, NULL};
    VXStatus st = VX_OK;
    VXHndlp h = m->hdr.vxhandle;
    /* When the morphed call fails and produced nothing, the worker's status is recorded, or the
       generic decode status when that status is zero. */
    if (h->callmorphed(h, _kivMessageToResponse, &parms, &st, 0, m->hdr.jnl) != VX_OK && !parms.output)
        kivFail(&m->hdr, st ? st : KIVSTS_DECODE_RESPONSE);
    return parms.output;
}

/* ----------------------------------------------------------- to request */

static VXStatus _kivMessageToRequest(void* block) {
    /* Same steps as the response decoder, but without a connection: no zero-basing, no printing
       and no pending flag. */
    kivMessageToRequestParms* p = (kivMessageToRequestParms*)block;
    KIVMessage* m = p->m;
    if (!m) return KIVSTS_MISSING;
    kivClear(&m->hdr);
    const VXKalMessage* k = m->kal_message;
    if (k->type != VXKAL_MSG_REQUEST) return kivFail(&m->hdr, KIVSTS_NOT_REQUEST);
    if (!k->blob || k->blobL == 0) return kivFail(&m->hdr, KIVSTS_NO_DATA);
    VXPoolh pool = own_pool("KIVRequest pool");
    if (!pool) return kivFail(&m->hdr, KIVSTS_NO_POOL, "KIVRequest");
    VXKalRequest* rec = NULL;
    if (m->kali->blobToRequest(m->kali, pool, k->blob, k->blobL, &rec) != VX_OK || !rec) {
        kivReleaseInPool(NULL, 0, pool);
        return kivFail(&m->hdr, KIVSTS_DECODE_REQUEST);
    }
    KIVRequest* r = (KIVRequest*)pool->memAlloc(pool, sizeof *r, VXM_ZERO_FILL);
    if (!r) {
        kivReleaseInPool(NULL, 0, pool);
        return kivFail(&m->hdr, KIVSTS_NO_MEMORY, "KIVRequest");
    }
    r->hdr.pool = pool;
    r->hdr.jnl = m->hdr.jnl;
    r->hdr.locale = m->hdr.locale;
    r->hdr.soptions = m->hdr.soptions;
    r->kali = m->kali;
    r->kal_request = rec;
    r->hdr.objtype = KIV_KIND_REQUEST; /* last: the record is complete */
    p->output = r;
    return VX_OK;
}

VX_EXPORT KIVRequest* kivMessageToRequest(KIVMessage* m, KIVConnection* c) {
    if (!m || !can_decode(m)) return NULL;
    kivMessageToRequestParms parms = {m, c, NULL};
    VXStatus st = VX_OK;
    VXHndlp h = m->hdr.vxhandle;
    if (h->callmorphed(h, _kivMessageToRequest, &parms, &st, 0, m->hdr.jnl) != VX_OK && !parms.output)
        kivFail(&m->hdr, st ? st : KIVSTS_DECODE_REQUEST);
    return parms.output;
}

/* ------------------------------------------------------ message getters */

static const VXKalMessage* message_record(KIVMessage* m) {
    /* Clears the message's error first, so a getter leaves either an empty message or
       KIVSTS_NO_PROTOCOL. */
    kivClear(&m->hdr);
    if (!m->kal_message) kivFail(&m->hdr, KIVSTS_NO_PROTOCOL);
    return m->kal_message;
}

VX_EXPORT const char* kivMessageGetTag(KIVMessage* m) {
    if (!m) return "unknown";
    const VXKalMessage* k = message_record(m);
    if (!k) return "unknown";
    /* Tags at or above VXKAL_TAG_USER are checked before the range test, so they answer "user"
       rather than "unknown". */
    if (k->tag >= VXKAL_TAG_USER) return "user";
    if (k->tag < 0 || k->tag >= (int32_t)(sizeof kTagNames / sizeof kTagNames[0])) return "unknown";
    return kTagNames[k->tag];
}

VX_EXPORT const char* kivMessageGetType(KIVMessage* m) {
    if (!m) return NULL;
    const VXKalMessage* k = message_record(m);
    if (!k) return NULL;
    if (k->type >= VXKAL_MSG_USER) return "user";
    if (k->type < 0 || k->type >= (int32_t)(sizeof kTypeNames / sizeof kTypeNames[0])) return NULL;
    return kTypeNames[k->type];
}

/* Without a record the flags read as 0, which looks the same as a record with no flags set. */
VX_EXPORT int32_t kivMessageGetFlags(KIVMessage* m) {
    if (!m) return 0;
    const VXKalMessage* k = message_record(m);
    return k ? k->flags : 0;
}

/* The whole object goes with its pool. */
VX_EXPORT void kivMessageDestroy(KIVMessage* m) {
    if (m) kivReleaseInPool(&m->hdr, sizeof *m, m->hdr.pool);
}

/* ------------------------------------------------------ request getters */

static const VXKalRequest* request_record(KIVRequest* r) {
    kivClear(&r->hdr);
    if (!r->kal_request) kivFail(&r->hdr, KIVSTS_NO_PROTOCOL);
    return r->kal_request;
}

VX_EXPORT const char* kivRequestGetActionName(KIVRequest* r) {
    if (!r) return NULL;
    const VXKalRequest* k = request_record(r);
    return k ? k->action_name : NULL;
}

VX_EXPORT int32_t kivRequestGetNParameters(KIVRequest* r) {
    if (!r) return 0;
    const VXKalRequest* k = request_record(r);
    /* Only the low 32 bits of the count are kept, reinterpreted as a signed value. */
    return k ? (int32_t)(uint32_t)(uint64_t)k->n_parameters : 0;
}

/* Copies `from` into `to` with every text, blob and nested list in the
 * list's pool. 0, or -1 when memory ran out. */
static int copy_value(VXPoolh pool, VXKalValue* to, const VXKalValue* from) {
    /* The target is zeroed first, so a copy that stops on failure leaves only fields already
       filled. */
    memset(to, 0, sizeof *to);
    to->type = from->type;
    if (from->key) {
        size_t n = strlen(from->key);
        if (!(to->key = (char*)kivAlloc(pool, (uint64_t)n + 1, 0))) return -1;
        memcpy(to->key, from->key, n + 1);
    }
    switch (from->type) {
        case VXKAL_VALUE_TYPE_STRING:
            if (from->string_value) {
                size_t n = strlen(from->string_value);
                if (!(to->string_value = (char*)kivAlloc(pool, (uint64_t)n + 1, 0))) return -1;
                memcpy(to->string_value, from->string_value, n + 1);
            }
            return 0;
        case VXKAL_VALUE_TYPE_BLOB:
        case VXKAL_VALUE_TYPE_TABLE:
            to->blob_size = from->blob_size;
            if (from->blob_data) {
                /* a zero byte after the bytes, as decoded blobs have */
                if (from->blob_size >= UINT64_MAX || from->blob_size > SIZE_MAX - 1) return -1;
                uint8_t* b = (uint8_t*)kivAlloc(pool, from->blob_size + 1, 0);
                if (!b) return -1;
                memcpy(b, from->blob_data, (size_t)from->blob_size);
                b[from->blob_size] = 0;
                to->blob_data = b;
            }
            return 0;
        case VXKAL_VALUE_TYPE_LIST:
        case VXKAL_VALUE_TYPE_ITEMS: {
            int64_t n = (from->list_values && from->n_list_values > 0) ? from->n_list_values : 0;
            to->n_list_values = n;
            if (n == 0) return 0;
            if ((uint64_t)n > SIZE_MAX / sizeof(VXKalValue)) return -1;
            /* One array of pointers and one array of records. Each pointer is set to its own
               record, so a null source item becomes a zeroed record, not a null pointer. */
            VXKalValue** items = (VXKalValue**)kivAlloc(pool, (uint64_t)n * sizeof *items, VXM_ZERO_FILL);
            VXKalValue* records = (VXKalValue*)kivAlloc(pool, (uint64_t)n * sizeof *records, VXM_ZERO_FILL);
            if (!items || !records) return -1;
            to->list_values = items;
            for (int64_t i = 0; i < n; ++i) {
                items[i] = &records[i];
                /* The recursion copies nested lists into the same pool, and any failure below is
                   passed upward. */
                if (from->list_values[i] && copy_value(pool, items[i], from->list_values[i]) != 0) return -1;
            }
            return 0;
        }
        default:
            /* All other types copy just the int64_value field. */
            to->int64_value = from->int64_value;
            return 0;
    }
}

VX_EXPORT KIVValueList* kivRequestGetParameters(KIVRequest* r) {
    if (!r) return NULL;
    const VXKalRequest* k = request_record(r);
    if (!k) return NULL;
    /* A negative count, one too large for int32, or a positive count with no array is refused
       before any list is made. */
    if (k->n_parameters < 0 || k->n_parameters > INT32_MAX || (k->n_parameters > 0 && !k->parameters)) {
        kivFail(&r->hdr, KIVSTS_BAD_PARMS);
        return NULL;
    }
    /* The list is created with the same count, and its records are filled by the loop below. */
    KIVValueList* list = kivValueListCreateWithError((int32_t)k->n_parameters, r->hdr.soptions, NULL);
    if (!list) return NULL;
    /* a copy, so that a caller who answers data requests itself sees what
     * the server asked for */
    for (int32_t i = 0; i < list->n_kal_value; ++i) {
        /* A failed copy destroys the whole list, so the caller never receives a partial one. */
        if (k->parameters[i] && copy_value(list->hdr.pool, list->kal_value[i], k->parameters[i]) != 0) {
            kivValueListDestroy(list);
            kivFail(&r->hdr, KIVSTS_NO_MEMORY, "KIVValueList");
            return NULL;
        }
    }
    return list;
}

/* The request, its decoded record and everything decoded with it share one pool and go together. */
VX_EXPORT void kivRequestDestroy(KIVRequest* r) {
    if (r) kivReleaseInPool(&r->hdr, sizeof *r, r->hdr.pool);
}
