/* VL_KIVMessage: one message the connection received (vxkiv/kivmessage.h).
 *
 * The response or request a message decodes into has a pool of its own
 * but writes through the journal, and uses the protocol instance, of the
 * connection the message came from (not of the connection argument, which
 * only lends its options and pending state for the call). So it lives on
 * that connection, which it keeps alive, and not on the message: the
 * message may go first. */
%{
#include "vxkiv/kivmessage.h"
%}

%newobject KIVMessage::toResponse;
%newobject KIVMessage::toRequest;
VELM_DEPENDENT(KIVResponse, toResponse, velm_parent(self))
VELM_DEPENDENT(KIVRequest, toRequest, velm_parent(self))

VELM_TYPE(KIVMessage, kivMessageDestroy)

%extend KIVMessage {
  VELM_EMPTY_CONSTRUCTOR(KIVMessage)
  VELM_DESTROY(KIVMessage)
  const char *getTypeName() { return kivMessageGetTypeName($self); }
  const char *getSOptions() { return kivMessageGetSOptions($self); }
  int32_t isNULL() { return kivMessageIsNULL($self); }
  const char *getTag() { return kivMessageGetTag($self); }
  const char *getType() { return kivMessageGetType($self); }
  int32_t getFlags() { return kivMessageGetFlags($self); }
  KIVResponse *toResponse(KIVConnection *connection) { return kivMessageToResponse($self, connection); }
  KIVRequest *toRequest(KIVConnection *connection) { return kivMessageToRequest($self, connection); }
  const char *getLastErrorMessage() { return kivMessageGetLastErrorMessage($self); }
}
