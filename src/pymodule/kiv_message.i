/* VL_KIVMessage: one message the connection received (vxkiv/kivmessage.h). */
%{
#include "vxkiv/kivmessage.h"
%}

VELM_TYPE(KIVMessage, kivMessageDestroy)

%extend KIVMessage {
  VELM_EMPTY_CONSTRUCTOR(KIVMessage)
  VELM_DESTROY(KIVMessage)
  const char *getTypeName() { return kivMessageGetTypeName($self); }
  const char *getSOptions() { return kivMessageGetSOptions($self); }
  int32_t isNULL() { return kivMessageIsNULL($self); }
  const char *getLastErrorMessage() { return kivMessageGetLastErrorMessage($self); }
}
