/* VL_KIVConnection: a connection to the server (vxkiv/kivconnection.h). */
%{
#include "vxkiv/kivconnection.h"
%}

VELM_TYPE(KIVConnection, kivConnectionDestroy)

%extend KIVConnection {
  KIVConnection(char *hostname, int32_t port, char *username, char *password, char *soptions, KIVError *error) {
    return kivConnectionOpenWithError(hostname, port, username, password, soptions, error);
  }
  const char *getTypeName() { return kivConnectionGetTypeName($self); }
  const char *getSOptions() { return kivConnectionGetSOptions($self); }
  VELM_DESTROY(KIVConnection)
  int32_t isNULL() { return kivConnectionIsNULL($self); }
  const char *getLastErrorMessage() { return kivConnectionGetLastErrorMessage($self); }
}
