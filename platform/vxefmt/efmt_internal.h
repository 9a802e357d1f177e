/* Shared declarations of the stand-in format extension's units. */
#ifndef VXEFMT_EFMT_INTERNAL_H
#define VXEFMT_EFMT_INTERNAL_H

#include "vxext/vxefmt.h"

VX_EXTERN_C_BEGIN

typedef enum EfmtKind { EFMT_BEST = 0, EFMT_F, EFMT_COMMA, EFMT_CHAR } EfmtKind;

/* `v` right-aligned in w characters (w and d brought into the kind's
 * limits, w at most cap) into `out`; answers the characters written. */
int efmt_render(EfmtKind kind, double v, int w, int d, VXChar* out, int cap);

VX_EXTERN_C_END

#endif
