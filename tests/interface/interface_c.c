/* The shared interface also compiles as C11. */
#include "vx/vx.h"
#include "vxhost/vxhandle.h"
int vx_interface_c_compiles(void) { return (int)sizeof(VX_HNDL_S) > 0; }
