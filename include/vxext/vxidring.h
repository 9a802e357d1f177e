/* The identity-ring extension "vxidring": encodes a password for the
 * server, so that it never travels as given. The kernel loads it by name;
 * the entry answers a VXIdRing, the extension header followed by the
 * operation below.
 *
 * idRingEnc(ring, pw, len, &enc, &encL, method, jnl) encodes the `len`
 * bytes of `pw` with `method` (IdRingQOR002, the only one offered) into a
 * NUL-terminated UTF-8 text that begins with VXIDRING_QOR002_PREFIX; encL
 * receives its length without the terminator. The text is allocated so
 * that the kernel's vxmGenericRlse releases it (what is not released goes
 * with the extension). 0 on success, VXSTS_INVALID for a missing argument,
 * VXSTS_UNSUPPORTED for another method, VXSTS_NOMEM; on failure *enc is
 * null and *encL 0. The journal may be null.
 */
#ifndef VXEXT_VXIDRING_H
#define VXEXT_VXIDRING_H

#include <stddef.h>

#include "vx/vxkernel.h"

VX_EXTERN_C_BEGIN

#define IdRingQOR002 2
#define VXIDRING_QOR002_PREFIX "{QOR002}"

typedef struct VXIdRing VXIdRing;

struct VXIdRing {
    VX_EXT_S ext;
    VXStatus (*idRingEnc)(VXIdRing* ring, const char* pw, size_t len, char** enc, size_t* encL, int32_t method,
                          VXJnlh jnl);
};

VX_EXTERN_C_END

#endif
