/* VL_KIVError: the client's error record (vxkiv/kivobject.h). Passed as the
 * last argument of a constructor, it receives the creator's failure text. */
%{
#include "vxkiv/kivobject.h"
%}

VELM_TYPE(KIVError, kivErrorDestroy)

%extend KIVError {
  KIVError(char *soptions) { return kivErrorCreate(soptions); }
  VELM_DESTROY(KIVError)
  const char *getTypeName() { return kivErrorGetTypeName($self); }
  const char *getSOptions() { return kivErrorGetSOptions($self); }
  int32_t isNULL() { return kivErrorIsNULL($self); }
  const char *getLastErrorMessage() { return kivErrorGetLastErrorMessage($self); }
}
