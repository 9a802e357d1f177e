/* VL_KIVValueList: a parameter list, or a view over a nested one
 * (vxkiv/kivvalue.h). */
%{
#include "vxkiv/kivvalue.h"
%}

VELM_TYPE(KIVValueList, kivValueListDestroy)

%extend KIVValueList {
  KIVValueList(int32_t length, char *soptions, KIVError *error) {
    return kivValueListCreateWithError(length, soptions, error);
  }
  VELM_DESTROY(KIVValueList)
  const char *getTypeName() { return kivValueListGetTypeName($self); }
  const char *getSOptions() { return kivValueListGetSOptions($self); }
  int32_t isNULL() { return kivValueListIsNULL($self); }
  const char *getLastErrorMessage() { return kivValueListGetLastErrorMessage($self); }
}
