/* VL_KIVResponse: a message decoded as a response (vxkiv/kivresponse.h).
 * The cursors live in the record; the binding keeps none. The values of
 * getNextResult are carved from the response's pool (borrowed): each keeps
 * the response alive and goes when the response is destroyed. */
%{
#include "vxkiv/kivresponse.h"
%}

VELM_DEPENDENT(KIVValue, getNextResult, self)

VELM_TYPE(KIVResponse, kivResponseDestroy)

%extend KIVResponse {
  VELM_EMPTY_CONSTRUCTOR(KIVResponse)
  VELM_DESTROY(KIVResponse)
  const char *getTypeName() { return kivResponseGetTypeName($self); }
  const char *getSOptions() { return kivResponseGetSOptions($self); }
  int32_t isNULL() { return kivResponseIsNULL($self); }
  int32_t getNMessages() { return kivResponseGetNMessages($self); }
  const char *getNextMessage() { return kivResponseGetNextMessage($self); }
  const char *getMessageLevel() { return kivResponseGetMessageLevel($self); }
  int64_t getNUpdateFlags() { return kivResponseGetNUpdateFlags($self); }
  const char *getNextUpdateFlag() { return kivResponseGetNextUpdateFlag($self); }
  int32_t getNResults() { return kivResponseGetNResults($self); }
  KIVValue *getNextResult() { return kivResponseGetNextResult($self); }
  int32_t hasDisposition() { return kivResponseHasDisposition($self); }
  int32_t getDispositionSeverity() { return kivResponseGetDispositionSeverity($self); }
  const char *getDispositionReason() { return kivResponseGetDispositionReason($self); }
  const char *getDispositionStatus() { return kivResponseGetDispositionStatus($self); }
  const char *getDispositionDebug() { return kivResponseGetDispositionDebug($self); }
  int32_t getDispositionStatusCode() { return kivResponseGetDispositionStatusCode($self); }
  double getElapsedTime() { return kivResponseGetElapsedTime($self); }
  double getDataMovementTime() { return kivResponseGetDataMovementTime($self); }
  int64_t getDataMovementBytes() { return kivResponseGetDataMovementBytes($self); }
  int64_t getRowsRead() { return kivResponseGetRowsRead($self); }
  int64_t getRowsWritten() { return kivResponseGetRowsWritten($self); }
  double getCPUUserTime() { return kivResponseGetCPUUserTime($self); }
  double getCPUSystemTime() { return kivResponseGetCPUSystemTime($self); }
  int64_t getSystemTotalMemory() { return kivResponseGetSystemTotalMemory($self); }
  int64_t getSystemNodes() { return kivResponseGetSystemNodes($self); }
  int64_t getSystemCores() { return kivResponseGetSystemCores($self); }
  int64_t getMemory() { return kivResponseGetMemory($self); }
  int64_t getMemoryOS() { return kivResponseGetMemoryOS($self); }
  int64_t getMemorySystem() { return kivResponseGetMemorySystem($self); }
  int64_t getMemoryQuota() { return kivResponseGetMemoryQuota($self); }
  const char *getLastErrorMessage() { return kivResponseGetLastErrorMessage($self); }
}
