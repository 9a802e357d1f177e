/* The library's version record. Its texts use the identity encoding:
 * plain ASCII, which the record's readers take as it is. */
#include <string.h>

#include "vxhost/vxentry.h"

static VXS_Version_Info g_version = {
    .portdate = "2024-01-15",
    .track_lookthrough = "",
    .track_additional = "",
    .build_epoch = 1705276800,
    .product_name = "vx native client",
    .script_name = "vxhost",
    .script_dvd = "",
    .script_loc = "",
    .maintenance = "M0",
    .version = "1.0",
    .os_version = "Linux x86_64",
    .hotfix = "",
    .hotfix_Install = "",
    .description = "host-support library",
    .description_Install = "",
    .environment = "LP64",
    .build_time = "2024-01-15T00:00:00",
    .prodid = 1,
    .expansion = {0},
};

VX_EXPORT void vxvercn1(VXS_Version_Info* verinfo) {
    if (verinfo) memcpy(verinfo, &g_version, sizeof *verinfo);
}
