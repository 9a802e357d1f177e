/* The key-exchange digest: HMAC-SHA256 (RFC 2104) of the 10 bytes of a
 * SocketAppenderHashData under the appender's authentication key, on the
 * SHA256 cipher of the cipher extension "vxeeam".
 *
 * A hasher keeps a copy of the key in its own record and nowhere else; it
 * wipes the copy, the key block and both pads before it frees them. One
 * thread at a time: its cipher carries the running digest. */
#ifndef VXCOMMON_SA_HASHER_H
#define VXCOMMON_SA_HASHER_H

#include "sa_wire.h"

VX_EXTERN_C_BEGIN

struct SocketAppenderHasher {
    VX_GENERIC_S gen; /* "SocketAppenderHasher instance"; destroy = vx4asockHasherDestroy */
    VXStatus (*buildDigest)(SocketAppenderHasher* hasher, SocketAppenderHashData* data, char* buffer, int bufferL);
};

/* A hasher from `pool` for keyL bytes of key (any length); null on failure
 * (0x803fc002: no memory, no "vxeeam", no SHA256), *status (when given)
 * 0 or the failure. */
SocketAppenderHasher* vx4asockHasherCreate(VXPoolh pool, VXMemPtr key, int keyL, Loggerp logger, int* status);
/* Releases the cipher, the extension and the record; 0. */
VXStatus vx4asockHasherDestroy(VXGenerich gen);
/* The 32-byte digest of `data` into buffer (bufferL must be 32, else
 * 0x803fc003); otherwise the status of the last cipher call. */
VXStatus vx4asockHasherBuildDigest(SocketAppenderHasher* hasher, SocketAppenderHashData* data, char* buffer,
                                   int bufferL);

VX_EXTERN_C_END

#endif
