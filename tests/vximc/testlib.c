/* The small library the fake compiler hands over as its "built" module. */
#include "vx/vxexport.h"

VX_EXPORT int vximcAnswer(void) { return 42; }
