/* The exception library's message rows; the library is linked by outside
 * components, so it hands them to the handle's msgRegister. */
#ifndef VXCPP_CPP_MSGCAT_H
#define VXCPP_CPP_MSGCAT_H

#include "vx/vxmsgcat.h"

VX_EXTERN_C_BEGIN

extern const VXMsgCatalogue vxcppMsgCatalogue;

VX_EXTERN_C_END

#endif
