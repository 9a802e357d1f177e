/* VL_KIVValue: one result value, or one item of a list (vxkiv/kivvalue.h). */
%{
#include "vxkiv/kivvalue.h"
%}

VELM_TYPE(KIVValue, kivValueDestroy)

%extend KIVValue {
  VELM_EMPTY_CONSTRUCTOR(KIVValue)
  VELM_DESTROY(KIVValue)
  const char *getTypeName() { return kivValueGetTypeName($self); }
  const char *getSOptions() { return kivValueGetSOptions($self); }
  int32_t isNULL() { return kivValueIsNULL($self); }
  const char *getLastErrorMessage() { return kivValueGetLastErrorMessage($self); }
}
