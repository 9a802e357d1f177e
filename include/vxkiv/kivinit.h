/* Start-up of the client: the one entry through which the client API
 * obtains the process-wide kernel handle. */
#ifndef VXKIV_KIVINIT_H
#define VXKIV_KIVINIT_H

#include "vx/vxkernel.h"

VX_EXTERN_C_BEGIN

/* The kernel handle (Exported_VXHandle). The first successful call boots the
 * kernel, makes the calling thread the kernel thread "velm thread",
 * registers the client's message rows, masks floating-point exceptions and,
 * when the logging framework is not configured yet, configures it from the
 * file named by the environment variable KIV_CLIENT_LOG_CONFIG. Later calls
 * answer the same handle at once. Null after a line on standard error when
 * the boot or the morph fails (the next call then tries again). `path` is
 * not used. */
VX_EXPORT VXHndlp InitializeVX(const char* path);

/* Marker of the client library: 0. */
VX_EXPORT int libvelm(void);

VX_EXTERN_C_END

#endif
