/* VL_KIVTable: a result table (vxkiv/kivtable.h). */
%{
#include "vxkiv/kivtable.h"
%}

VELM_TYPE(KIVTable, kivTableDestroy)

%extend KIVTable {
  VELM_EMPTY_CONSTRUCTOR(KIVTable)
  VELM_DESTROY(KIVTable)
  const char *getTypeName() { return kivTableGetTypeName($self); }
  const char *getSOptions() { return kivTableGetSOptions($self); }
  int32_t isNULL() { return kivTableIsNULL($self); }
  const char *getLastErrorMessage() { return kivTableGetLastErrorMessage($self); }
}
