/* VL_KIVResponse: a message decoded as a response (vxkiv/kivresponse.h). */
%{
#include "vxkiv/kivresponse.h"
%}

VELM_TYPE(KIVResponse, kivResponseDestroy)

%extend KIVResponse {
  VELM_EMPTY_CONSTRUCTOR(KIVResponse)
  VELM_DESTROY(KIVResponse)
  const char *getTypeName() { return kivResponseGetTypeName($self); }
  const char *getSOptions() { return kivResponseGetSOptions($self); }
  int32_t isNULL() { return kivResponseIsNULL($self); }
  const char *getLastErrorMessage() { return kivResponseGetLastErrorMessage($self); }
}
