/* A fake definition library: each getter answers its environment variable
 * (FAKEDEF_INSTALL, FAKEDEF_OPTIONS, FAKEDEF_ROOT), null when unset. */
#include <stdlib.h>

#include "vx/vxexport.h"

VX_EXPORT const char* vx_get_install_vxpath(void) { return getenv("FAKEDEF_INSTALL"); }
VX_EXPORT const char* vx_get_default_options(void) { return getenv("FAKEDEF_OPTIONS"); }
VX_EXPORT const char* vx_haqorrt(void) { return getenv("FAKEDEF_ROOT"); }
