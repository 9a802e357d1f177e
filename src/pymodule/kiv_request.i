/* VL_KIVRequest: a request of the server (vxkiv/kivmessage.h). Its
 * parameters come as a deep copy with a pool, journal and device of its
 * own: the list outlives the request. */
%{
#include "vxkiv/kivmessage.h"
%}

%newobject KIVRequest::getParameters;

VELM_TYPE(KIVRequest, kivRequestDestroy)

%extend KIVRequest {
  VELM_EMPTY_CONSTRUCTOR(KIVRequest)
  const char *getTypeName() { return kivRequestGetTypeName($self); }
  const char *getSOptions() { return kivRequestGetSOptions($self); }
  VELM_DESTROY(KIVRequest)
  int32_t isNULL() { return kivRequestIsNULL($self); }
  const char *getActionName() { return kivRequestGetActionName($self); }
  int32_t getNParameters() { return kivRequestGetNParameters($self); }
  KIVValueList *getParameters() { return kivRequestGetParameters($self); }
  const char *getLastErrorMessage() { return kivRequestGetLastErrorMessage($self); }
}
