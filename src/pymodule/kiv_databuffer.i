/* VL_KIVDataBuffer: records that answer a data request of the server
 * (vxkiv/kivdatabuffer.h). It has no isNULL. */
%{
#include "vxkiv/kivdatabuffer.h"
%}

VELM_TYPE(KIVDataBuffer, kivDataBufferDestroy)

%extend KIVDataBuffer {
  KIVDataBuffer(int64_t reclen, int64_t nrecs, char *soptions, KIVError *error) {
    return kivDataBufferCreateWithError(reclen, nrecs, soptions, error);
  }
  VELM_DESTROY(KIVDataBuffer)
  const char *getTypeName() { return kivDataBufferGetTypeName($self); }
  const char *getSOptions() { return kivDataBufferGetSOptions($self); }
  const char *getLastErrorMessage() { return kivDataBufferGetLastErrorMessage($self); }
}
