/* The extension contracts also compile as C11; the sizes seen from C are
 * compared with those seen from C++. */
#include <stddef.h>

#include "vxext/vxioe.h"
#include "vxext/vxstring.h"

size_t vxext_c_layout(int which) {
    switch (which) {
        case 0: return sizeof(VXIOE_EXTENSION_S);
        case 1: return sizeof(VXIOE_STREAM_S);
        case 2: return sizeof(VXIOEOpenParms_S);
        case 3: return offsetof(VXIOEOpenParms_S, encoding);
        case 4: return sizeof(VXIOECreateNameParms_S);
        case 5: return sizeof(VXSTRING_EXTENSION_S);
        case 6: return offsetof(VXString, stg);
        case 7: return offsetof(VXU8String, len);
        case 8: return sizeof(VXU8StringTokenContext);
        default: return 0;
    }
}
