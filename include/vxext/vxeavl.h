/* The extension "vxeavl": the client holds it for a connection's life and
 * calls nothing of it. The kernel loads it by name; the entry answers the
 * extension header alone, released through its generic destroy. */
#ifndef VXEXT_VXEAVL_H
#define VXEXT_VXEAVL_H

#include "vx/vxkernel.h"

VX_EXTERN_C_BEGIN

typedef struct VXEAVL_EXTENSION_S {
    VX_EXT_S ext;
} VXEAVL_EXTENSION_S;

VX_EXTERN_C_END

#endif
