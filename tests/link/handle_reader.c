/* A library that defines the kernel handle variable but never sets it, and
 * reads it: built once as a library that reads the handle another module
 * set, once as a deliverable that binds everything to itself. */
#include "vxhost/vxhandle.h"

VX_EXPORT VXHndlp Exported_VXHandle = NULL;

VX_EXPORT VXHndlp vxlinkprobe_read_handle(void) { return Exported_VXHandle; }
