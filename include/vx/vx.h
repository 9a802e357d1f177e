/* Umbrella header: everything the kernel interface declares. */
#ifndef VX_VX_H
#define VX_VX_H
#include "vxtypes.h"
#include "vxstatus.h"
#include "vxmsgcat.h"
#include "vxkernel.h"
#include "vxnls.h"
#include "vxhost.h"
#include "vxboot.h"
#include "vxversion.h"
#include "vxhostsvc.h"
#endif
