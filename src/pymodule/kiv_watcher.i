/* VL_KIVConnectionEventWatcher: waits on several connections
 * (vxkiv/kivwatcher.h). It has no isNULL. */
%{
#include "vxkiv/kivwatcher.h"
%}

VELM_TYPE(KIVConnectionEventWatcher, kivConnectionEventWatcherDestroy)

%extend KIVConnectionEventWatcher {
  KIVConnectionEventWatcher(int32_t length, int32_t timeout, char *soptions, KIVError *error) {
    return kivConnectionEventWatcherCreateWithError(length, timeout, soptions, error);
  }
  VELM_DESTROY(KIVConnectionEventWatcher)
  const char *getTypeName() { return kivConnectionEventWatcherGetTypeName($self); }
  const char *getSOptions() { return kivConnectionEventWatcherGetSOptions($self); }
  const char *getLastErrorMessage() { return kivConnectionEventWatcherGetLastErrorMessage($self); }
}
