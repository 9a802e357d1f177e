/* The extension "vxezx": the client holds it for a connection's life and
 * calls nothing of it. The kernel loads it by name; the entry answers the
 * extension header alone, released through its generic destroy. */
#ifndef VXEXT_VXEZX_H
#define VXEXT_VXEZX_H

#include "vx/vxkernel.h"

VX_EXTERN_C_BEGIN

typedef struct VXEZX_EXTENSION_S {
    VX_EXT_S ext;
} VXEZX_EXTENSION_S;

VX_EXTERN_C_END

#endif
