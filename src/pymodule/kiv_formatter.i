/* VL_KIVFormatter: formats values by the format language
 * (vxkiv/kivformatter.h). A formatted text is carved from the
 * formatter's pool; once it is copied into its str it goes back to the
 * kernel, so that formatting does not grow the pool. */
%{
#include "vxhost/vxhandle.h"
#include "vxkiv/kivformatter.h"

static void velm_kernel_release(char *text) {
  VXHndlp h = Exported_VXHandle;
  if (h && text) (void)h->vxmGenericRlse(text);
}
%}

%newobject KIVFormatter::formatDouble;
%newobject KIVFormatter::formatInt32;
%newobject KIVFormatter::formatInt64;
%newobject KIVFormatter::formatString;
%typemap(newfree, noblock=1) char *formatDouble, char *formatInt32, char *formatInt64, char *formatString {
  velm_kernel_release($1);
}

VELM_TYPE(KIVFormatter, kivFormatterDestroy)

%extend KIVFormatter {
  KIVFormatter(char *soptions, KIVError *error) { return kivFormatterCreateWithError(soptions, error); }
  VELM_DESTROY(KIVFormatter)
  const char *getTypeName() { return kivFormatterGetTypeName($self); }
  const char *getSOptions() { return kivFormatterGetSOptions($self); }
  int32_t isNULL() { return kivFormatterIsNULL($self); }
  char *formatDouble(double d, char *format, int32_t width) {
    return kivFormatterFormatDouble($self, d, format, width);
  }
  char *formatInt32(int32_t d, char *format, int32_t width) { return kivFormatterFormatInt32($self, d, format, width); }
  char *formatInt64(int64_t d, char *format, int32_t width) { return kivFormatterFormatInt64($self, d, format, width); }
  char *formatString(char *d, char *format, int32_t width) { return kivFormatterFormatString($self, d, format, width); }
  const char *getLastErrorMessage() { return kivFormatterGetLastErrorMessage($self); }
}
