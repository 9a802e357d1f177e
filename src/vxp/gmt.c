/* The kernel's GMT date-time (host service 16). */
#include "vxhost/vxzutil.h"
#include "vx/vxhostsvc.h"
#include "vxhost/vxhandle.h"

VX_EXPORT double vxzdtgmt(double* offset) {
    double now[2] = {0.0, 0.0};
    VXHndlp h = Exported_VXHandle;
    /* the status is not looked at: the buffer stays zero when it fails */
    if (h && h->ConfigureSystem) (void)h->ConfigureSystem(VXCS_GMT_DATETIME, now, 0x10800000u);
    if (offset) *offset = -now[1];
    return now[0];
}
