/* VL_KIVFormatter: formats values by the format language
 * (vxkiv/kivformatter.h). */
%{
#include "vxkiv/kivformatter.h"
%}

VELM_TYPE(KIVFormatter, kivFormatterDestroy)

%extend KIVFormatter {
  KIVFormatter(char *soptions, KIVError *error) { return kivFormatterCreateWithError(soptions, error); }
  VELM_DESTROY(KIVFormatter)
  const char *getTypeName() { return kivFormatterGetTypeName($self); }
  const char *getSOptions() { return kivFormatterGetSOptions($self); }
  int32_t isNULL() { return kivFormatterIsNULL($self); }
  const char *getLastErrorMessage() { return kivFormatterGetLastErrorMessage($self); }
}
