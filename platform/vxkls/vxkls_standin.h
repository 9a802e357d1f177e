/* Stand-in launch-support extension "vxkls" (vxkls.so): the choices
 * vxext/vxkls.h leaves open.
 *
 * clsGetHandle reads the handle of a name from the process environment:
 * the variable of that name holds the descriptor as a decimal number
 * (blanks and signs refused). A variable that is missing, empty, not a
 * number or above 2147483647 answers VXSTS_NAME_NOT_FOUND (0x803fc26a)
 * and *handle 0; the descriptor itself is not checked. The object is
 * released through its generic destroy (the kernel's loader). */
#ifndef VX_PLATFORM_VXKLS_STANDIN_H
#define VX_PLATFORM_VXKLS_STANDIN_H

#include "vxext/vxkls.h"

VX_EXTERN_C_BEGIN

VX_EXPORT int vxextver(VXHndlp h, size_t* major, size_t* minor);
VX_EXPORT int vxextent(VXHndlp h);
VX_EXPORT VX_EXT_S* vxkls(VXHndlp h, VXJnlh jnl);

VX_EXTERN_C_END

#endif
