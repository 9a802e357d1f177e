/* The launch-support extension "vxkls": handles that a parent process
 * leaves to its children by name, loaded by name through the kernel's
 * loadExtension.
 *
 * Conventions decided here, once, for every caller:
 *  - clsGetHandle answers the inherited handle (a descriptor) of a name
 *    (narrow, zero-terminated): 0, VXSTS_NAME_NOT_FOUND (0x803fc26a) when
 *    the process has none of that name, VXSTS_INVALID for a missing
 *    argument.
 *  - The handle becomes the caller's, who closes it (or hands it to an
 *    object that does).
 */
#ifndef VXEXT_VXKLS_H
#define VXEXT_VXKLS_H

#include "vx/vxkernel.h"

VX_EXTERN_C_BEGIN

typedef struct LaunchServices LaunchServices;
typedef LaunchServices* LaunchServicesh;

/* The extension object, operations in this slot order. */
struct LaunchServices {
    VX_EXT_S ext;
    VXStatus (*clsGetHandle)(LaunchServicesh kls, const char* name, uintptr_t* handle, VXFlags flags);
};

VX_EXTERN_C_END

#endif
