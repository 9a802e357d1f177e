/* The cluster extension's message rows, answered by its vxMsgCatalogue. */
#ifndef VXKUBE_K8S_MSGCAT_H
#define VXKUBE_K8S_MSGCAT_H

#include "vx/vxmsgcat.h"

VX_EXTERN_C_BEGIN

extern const VXMsgCatalogue vxek8sMsgCatalogue;

VX_EXTERN_C_END

#endif
