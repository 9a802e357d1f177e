/* Messages the server sends (kivConnectionReceive) and the requests they
 * decode into.
 *
 * A message owns its pool ("KIVMessage pool") with the protocol record
 * and its body; it shares the connection's journal, locale and option
 * string, so it is destroyed before the connection. A decoded request or
 * response (kivresponse.h) owns a pool of its own and does not depend on
 * its message.
 *
 * Getters on an object without a protocol record render
 * KIVSTS_NO_PROTOCOL and answer their failure value.
 */
#ifndef VXKIV_KIVMESSAGE_H
#define VXKIV_KIVMESSAGE_H

#include "vxext/vxkal.h"
#include "vxkiv/kivobject.h"
#include "vxkiv/kivvalue.h"

VX_EXTERN_C_BEGIN

struct KIVMessage {
    KIVError hdr;              /* kind "message" */
    KIVConnection* connection; /* reserved: left null */
    VXKalh kali;               /* the connection's client instance */
    VXKalMessage* kal_message; /* the received message, in the message's pool */
};

struct KIVRequest {
    KIVError hdr;              /* kind "request" */
    VXKalh kali;
    VXKalRequest* kal_request; /* decoded into the request's pool */
};

/* A response of the server (message type 0 or 3), or null with the
 * message's text. `c` is the connection the message came from: its
 * options, journal and pending state are used (null: KIVSTS_MISSING). */
VX_EXPORT KIVResponse* kivMessageToResponse(KIVMessage* m, KIVConnection* c);
/* A request of the server (message type 2), or null. `c` is not used. */
VX_EXPORT KIVRequest* kivMessageToRequest(KIVMessage* m, KIVConnection* c);
/* "client", "ident", "control", "data", "start-ssl", "reset-ssl",
 * "ssl-not-required", "ssl-config-error", "user" (100 and up) or
 * "unknown". */
VX_EXPORT const char* kivMessageGetTag(KIVMessage* m);
/* "response" (0, 3), "ident", "request", "user" (100 and up), or null. */
VX_EXPORT const char* kivMessageGetType(KIVMessage* m);
VX_EXPORT int32_t kivMessageGetFlags(KIVMessage* m);
VX_EXPORT void kivMessageDestroy(KIVMessage* m);

VX_EXPORT const char* kivRequestGetActionName(KIVRequest* r);
/* The low 32 bits of the parameter count. */
VX_EXPORT int32_t kivRequestGetNParameters(KIVRequest* r);
/* A new list (own pool, journal and device) holding a copy of the
 * request's parameters, nested lists included; the caller destroys it. */
VX_EXPORT KIVValueList* kivRequestGetParameters(KIVRequest* r);
VX_EXPORT void kivRequestDestroy(KIVRequest* r);

VX_EXTERN_C_END

#endif
