/* The process-wide kernel handle of this library file.
 *
 * Each shared object of the tree defines and exports its own
 * Exported_VXHandle. Other extensions (and a kernel) may export the same name;
 * deliverables are linked with -Bsymbolic so that their own references
 * bind to their own copy. A library that defines it without ever setting it
 * is linked with -Bsymbolic-functions instead, and so reads the definition
 * the dynamic linker bound (the module's, when the module is global). */
#ifndef VXHOST_VXHANDLE_H
#define VXHOST_VXHANDLE_H

#include "vx/vxkernel.h"

VX_EXTERN_C_BEGIN

extern VX_EXPORT VXHndlp Exported_VXHandle;

VX_EXTERN_C_END

#endif
