/* The client API's message rows, handed to the kernel through the handle's
 * msgRegister once the kernel is up (the client is not an extension). */
#ifndef VXKIV_KIV_MSGCAT_H
#define VXKIV_KIV_MSGCAT_H

#include "vx/vxmsgcat.h"

VX_EXTERN_C_BEGIN

extern const VXMsgCatalogue kivMsgCatalogue;

VX_EXTERN_C_END

#endif
