/* Stand-in cipher extension "vxeeam" (vxeeam.so) over OpenSSL's EVP
 * digests: the choices vxext/vxeeam.h leaves open and its test controls.
 *
 * createCipher knows the one name "SHA256" (exactly, as VXChar text) and
 * answers null for any other; the cipher's algorithm offers digestUpdate
 * and digestFinal. A cipher left when the extension ends is released with
 * it. */
#ifndef VX_PLATFORM_VXEEAM_STANDIN_H
#define VX_PLATFORM_VXEEAM_STANDIN_H

#include "vxext/vxeeam.h"

VX_EXTERN_C_BEGIN

VX_EXPORT int vxextver(VXHndlp h, size_t* major, size_t* minor);
VX_EXPORT int vxextent(VXHndlp h);
VX_EXPORT VX_EXT_S* vxeeam(VXHndlp h, VXJnlh jnl);

/* Ciphers made and not yet released, process-wide. */
VX_EXPORT long vxeeamtest_ciphers_live(void);

VX_EXTERN_C_END

#endif
