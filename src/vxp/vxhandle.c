/* Definition of this file's kernel handle. */
#include "vxhost/vxhandle.h"

VX_EXPORT VXHndlp Exported_VXHandle = NULL;
