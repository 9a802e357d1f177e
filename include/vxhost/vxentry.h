/* Extension entry pair, event wait and the version record. */
#ifndef VXHOST_VXENTRY_H
#define VXHOST_VXENTRY_H

#include "vx/vxkernel.h"
#include "vx/vxversion.h"

VX_EXTERN_C_BEGIN

/* The kernel hands a loaded library its handle (stored in this file's
 * Exported_VXHandle); vxextver also reports interface version 6.1. */
VX_EXPORT int vxextent(VXHndlp hndl);
VX_EXPORT int vxextver(VXHndlp hndl, size_t* major, size_t* minor);

/* Waits on `count` events through the wait of `thrd`; a null thread (or the
 * kernel handle itself) means the calling kernel thread, else the boot
 * thread. 0x803fc009 without a kernel or a thread to wait on. */
VX_EXPORT VXStatus vxWait(VXThreadh thrd, size_t count, VXEventh* events, size_t* pcnt,
                          VXBoolean all, uint32_t time);

/* Copies this library's version record. */
VX_EXPORT void vxvercn1(VXS_Version_Info* verinfo);

VX_EXTERN_C_END

#endif
