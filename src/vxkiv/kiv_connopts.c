/* A connection's options, switches and state, and the stop request. */
#include <string.h>

#include "kiv_conn.h"
#include "vxhost/vxzsu8.h"

/* Gets and sets a connection's named options, which live in the fixed c->options array filled from
   the defaults at open, and reports switches and state of the record. Each accessor clears the
   record's error first. find then matches the name exactly, and typed checks the declared type,
   recording KIVSTS_NO_OPTION or KIVSTS_OPTION_TYPE in the record's error. Setters return 0 or a
   status, while getters return the value or a sentinel. The stop request sends a control message
   through the client instance. */
#define KIV_NAN_BITS 0xFFFFFE0000000000ull

/* Indexed by the option type value; kivConnectionGetOptionType checks the range before indexing. */
static const char* const kTypeNames[] = {"none", "boolean", "int32", "int64", "double", "string"};

/* The entry of the option `name` (same length, same bytes); null after
 * rendering KIVSTS_NO_OPTION. */
static KIVConnectionOption* find(KIVConnection* c, const char* name) {
    /* A null name is not searched and fails like an unknown one; matching is case-sensitive. */
    if (name) {
        size_t n = strlen(name);
        for (int i = 0; i < KIV_CONNECTION_N_OPTIONS; ++i) {
            const char* e = c->options[i].name;
            if (e && strlen(e) == n && memcmp(e, name, n) == 0) return &c->options[i];
        }
    }
    kivFail(&c->hdr, KIVSTS_NO_OPTION, name);
    return NULL;
}

/* The entry of `name` when it has `type`; null with the status in *st. */
static KIVConnectionOption* typed(KIVConnection* c, const char* name, int32_t type, VXStatus* st, int quiet) {
    /* Clearing first makes the record's error reflect the outcome of this call. */
    kivClear(&c->hdr);
    KIVConnectionOption* o = find(c, name);
    if (!o) {
        *st = KIVSTS_NO_OPTION;
        return NULL;
    }
    if (o->type != type) {
        *st = quiet ? KIVSTS_OPTION_TYPE : kivFail(&c->hdr, KIVSTS_OPTION_TYPE, name);
        return NULL;
    }
    return o;
}

VX_EXPORT int64_t kivConnectionSetBooleanOption(KIVConnection* c, const char* name, unsigned int value) {
    if (!c) return 0;
    VXStatus st;
    KIVConnectionOption* o = typed(c, name, KIV_CONNECTION_OPTION_BOOLEAN, &st, 0);
    if (!o) return st;
    /* Any nonzero value is stored as 1. */
    o->value.boolean = value != 0;
    /* A boolean option may carry a callback, which runs with the option's index and entry after
       the value is stored; its result becomes the setter's. */
    return o->function ? o->function(c, (int32_t)(o - c->options), o, o->type) : 0;
}

VX_EXPORT int64_t kivConnectionSetInt32Option(KIVConnection* c, const char* name, int32_t value) {
    if (!c) return 0;
    VXStatus st;
    KIVConnectionOption* o = typed(c, name, KIV_CONNECTION_OPTION_INT32, &st, 0);
    if (!o) return st;
    o->value.int32 = value;
    return 0;
}

VX_EXPORT int64_t kivConnectionSetInt64Option(KIVConnection* c, const char* name, int64_t value) {
    if (!c) return 0;
    VXStatus st;
    KIVConnectionOption* o = typed(c, name, KIV_CONNECTION_OPTION_INT64, &st, 0);
    if (!o) return st;
    o->value.int64 = value;
    return 0;
}

VX_EXPORT int64_t kivConnectionSetDoubleOption(KIVConnection* c, const char* name, double value) {
    if (!c) return 0;
    VXStatus st;
    KIVConnectionOption* o = typed(c, name, KIV_CONNECTION_OPTION_DOUBLE, &st, 0);
    if (!o) return st;
    /* NaN is the only value unequal to itself; it is stored as the fixed KIV_NAN_BITS pattern, so
       every NaN that is set reads back with the same bits. */
    if (value != value) {
        uint64_t bits = KIV_NAN_BITS;
        memcpy(&value, &bits, sizeof value);
    }
    o->value.dbl = value;
    return 0;
}

VX_EXPORT int64_t kivConnectionSetStringOption(KIVConnection* c, const char* name, const char* value) {
    if (!c) return 0;
    VXStatus st;
    KIVConnectionOption* o = typed(c, name, KIV_CONNECTION_OPTION_STRING, &st, 0);
    if (!o) return st;
    char* copy = NULL;
    if (value) {
        size_t n = strlen(value);
        /* The old string is released only after the copy succeeds, so a failed allocation leaves
           the option unchanged; a null value stores null. */
        if (!(copy = (char*)kivAlloc(c->hdr.pool, (uint64_t)n + 1, VXM_ZERO_FILL)))
            return kivFail(&c->hdr, KIVSTS_NO_BUFFER);
        memcpy(copy, value, n);
    }
    kivRelease(o->value.string);
    o->value.string = copy;
    return 0;
}

VX_EXPORT int64_t kivConnectionSetInt64OptionFromString(KIVConnection* c, const char* name, const char* value) {
    if (!c) return 0;
    intmax_t v = 0;
    UTF8ByteLength used = 0;
    const char* text = value ? value : "";
    /* The parse flag accepts blanks around the number. A failed parse returns the parser's status
       without touching the option, and a parsed value still goes through the int64 setter's name
       and type checks. */
    VXStatus st = vxzsu8ToIntmax(c->hdr.locale, (UTF8ConstStr)text, strlen(text), VXNLS_PARSE_BLANKS, &v, &used);
    if (st != VX_OK) return st; /* the parser's status; the message stays */
    return kivConnectionSetInt64Option(c, name, (int64_t)v);
}

VX_EXPORT unsigned int kivConnectionGetBooleanOption(KIVConnection* c, const char* name) {
    if (!c) return 0;
    VXStatus st;
    KIVConnectionOption* o = typed(c, name, KIV_CONNECTION_OPTION_BOOLEAN, &st, 0);
    /* A missing or mistyped option gives its status cast to unsigned int in place of the value. */
    return o ? o->value.boolean : (unsigned int)st;
}

VX_EXPORT int32_t kivConnectionGetInt32Option(KIVConnection* c, const char* name) {
    if (!c) return -666;
    VXStatus st;
    KIVConnectionOption* o = typed(c, name, KIV_CONNECTION_OPTION_INT32, &st, 0);
    /* -666 is returned for a null connection and for a missing or mistyped option. */
    return o ? o->value.int32 : -666;
}

VX_EXPORT int64_t kivConnectionGetInt64Option(KIVConnection* c, const char* name) {
    if (!c) return -666;
    VXStatus st;
    KIVConnectionOption* o = typed(c, name, KIV_CONNECTION_OPTION_INT64, &st, 0);
    return o ? o->value.int64 : -666;
}

VX_EXPORT double kivConnectionGetDoubleOption(KIVConnection* c, const char* name) {
    if (!c) return -666.0;
    VXStatus st;
    KIVConnectionOption* o = typed(c, name, KIV_CONNECTION_OPTION_DOUBLE, &st, 1);
    return o ? o->value.dbl : -666.0;
}

VX_EXPORT const char* kivConnectionGetStringOption(KIVConnection* c, const char* name) {
    if (!c) return NULL;
    VXStatus st;
    KIVConnectionOption* o = typed(c, name, KIV_CONNECTION_OPTION_STRING, &st, 0);
    return o ? o->value.string : NULL;
}

VX_EXPORT const char* kivConnectionGetOptionType(KIVConnection* c, const char* name) {
    if (!c) return kTypeNames[0];
    kivClear(&c->hdr);
    KIVConnectionOption* o = find(c, name);
    /* Unknown names, and types outside the range of kTypeNames, give "none". */
    if (!o || o->type < 0 || o->type > KIV_CONNECTION_OPTION_STRING) return kTypeNames[0];
    return kTypeNames[o->type];
}

/* ---------------------------------------------------- switches and state */

VX_EXPORT int64_t kivConnectionEnableDataMessages(KIVConnection* c) {
    if (!c) return KIVSTS_MISSING;
    kivClear(&c->hdr);
    c->postdatamsgs = 1;
    return 0;
}

VX_EXPORT int64_t kivConnectionDisableDataMessages(KIVConnection* c) {
    if (!c) return KIVSTS_MISSING;
    kivClear(&c->hdr);
    c->postdatamsgs = 0;
    return 0;
}

VX_EXPORT void kivConnectionSetZeroIndexedParameters(KIVConnection* c) {
    /* Sets the flag without clearing the record's error. */
    if (c) c->zero_indexed = 1;
}

VX_EXPORT int32_t kivConnectionIsConnected(KIVConnection* c) {
    if (!c) return 0;
    kivClear(&c->hdr);
    return kivConnected(c) ? 1 : 0;
}

VX_EXPORT int32_t kivConnectionHasPendingResponses(KIVConnection* c) {
    if (!c) return 0;
    kivClear(&c->hdr);
    return c->pending;
}

VX_EXPORT const char* kivConnectionGetUsername(KIVConnection* c) {
    if (!c) return NULL;
    kivClear(&c->hdr);
    /* The user name comes from the client instance as it resolved it, not from the name given at
       open. */
    return (c->kali && c->kali->getResolvedUser) ? c->kali->getResolvedUser(c->kali) : NULL;
}

VX_EXPORT const char* kivConnectionGetHostname(KIVConnection* c) {
    if (!c) return NULL;
    kivClear(&c->hdr);
    return c->hostname;
}

VX_EXPORT const char* kivConnectionGetSession(KIVConnection* c) {
    if (!c) return NULL;
    kivClear(&c->hdr);
    return c->session;
}

VX_EXPORT int32_t kivConnectionGetPort(KIVConnection* c) {
    if (!c) return -1;
    kivClear(&c->hdr);
    return c->port;
}

VX_EXPORT int64_t kivConnectionStopAction(KIVConnection* c) {
    if (!c) return KIVSTS_MISSING;
    kivClear(&c->hdr);
    /* Stopping requires a live connection; the control carries VXKAL_CONTROL_STOP_ACTION with the
       other arguments zero and the record's journal. */
    if (!kivConnected(c)) return kivFail(&c->hdr, KIVSTS_NOT_CONNECTED);
    if (c->kali->SendControl(c->kali, VXKAL_CONTROL_STOP_ACTION, 0, 0, 0, 0, 0, 0, c->hdr.jnl) != VX_OK)
        return kivFail(&c->hdr, KIVSTS_STOP_NOT_SENT);
    return 0;
}
