/* Wall clock of the host-support library. */
#ifndef VXHOST_VXCLOCK_H
#define VXHOST_VXCLOCK_H

#include "vx/vxtypes.h"

VX_EXTERN_C_BEGIN

/* seconds of the last clock reading reported to the kernel */
extern VX_EXPORT int64_t bkz_lasttime;

VX_EXPORT VXStatus vxztime(uint32_t* hours, uint32_t* minutes, double* seconds);
VX_EXPORT double bkztod(void);
VX_EXPORT int64_t vxzTimeUsec(int64_t mask);

VX_EXTERN_C_END

#endif
