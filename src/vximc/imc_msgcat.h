/* The GPU compiler extension's message rows, answered by its
 * vxMsgCatalogue. */
#ifndef VXIMC_IMC_MSGCAT_H
#define VXIMC_IMC_MSGCAT_H

#include "vx/vxmsgcat.h"

VX_EXTERN_C_BEGIN

extern const VXMsgCatalogue vxcudajitMsgCatalogue;

VX_EXTERN_C_END

#endif
