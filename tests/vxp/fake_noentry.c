/* A library without the boot entry. It exports a handle variable of its own
 * under the shared name, as the kernel and extensions do. */
#include "vx/vxexport.h"

VX_EXPORT void* Exported_VXHandle;
