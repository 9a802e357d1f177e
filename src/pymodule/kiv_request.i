/* VL_KIVRequest: a request of the server (vxkiv/kivmessage.h). */
%{
#include "vxkiv/kivmessage.h"
%}

VELM_TYPE(KIVRequest, kivRequestDestroy)

%extend KIVRequest {
  VELM_EMPTY_CONSTRUCTOR(KIVRequest)
  const char *getTypeName() { return kivRequestGetTypeName($self); }
  const char *getSOptions() { return kivRequestGetSOptions($self); }
  VELM_DESTROY(KIVRequest)
  int32_t isNULL() { return kivRequestIsNULL($self); }
  const char *getLastErrorMessage() { return kivRequestGetLastErrorMessage($self); }
}
