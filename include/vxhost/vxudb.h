/* The Unicode database extension ("vxnlsudb") as the character-class and
 * combining-mark tests need it. Internal to the host-support library. */
#ifndef VXHOST_VXUDB_H
#define VXHOST_VXUDB_H

#include "vx/vxnls.h"

VX_EXTERN_C_BEGIN

/* Makes sure the NLS extension's cached handle of "vxnlsudb" is filled:
 * when the cache is empty the extension is loaded through the NLS
 * extension's own kernel and the answer is stored, also a null one, so a
 * failed load is tried again on the next call. Returns the cached handle
 * (null when the load failed or nls is null). Safe on any thread: when two
 * threads load at once, one handle is kept and the other released. */
VX_HIDDEN VX_EXT_S* vxhost_udb_ensure(VXNLSExth nls);

VX_EXTERN_C_END

#endif
