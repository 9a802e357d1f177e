/* The registry extension's message rows, answered by its vxMsgCatalogue. */
#ifndef VXCONSUL_CONSUL_MSGCAT_H
#define VXCONSUL_CONSUL_MSGCAT_H

#include "vx/vxmsgcat.h"

VX_EXTERN_C_BEGIN

extern const VXMsgCatalogue vxconsulMsgCatalogue;

VX_EXTERN_C_END

#endif
