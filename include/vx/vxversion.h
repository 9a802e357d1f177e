/* The library version record, 208 bytes. */
#ifndef VX_VXVERSION_H
#define VX_VXVERSION_H

#include "vxtypes.h"

VX_EXTERN_C_BEGIN

#define VX_EXT_MAJOR 6
#define VX_EXT_MINOR 1

typedef struct VXSREVISION_S {
    const char* portdate;
    const char* track_lookthrough;
    const char* track_additional;
    int64_t build_epoch;
    const char* product_name;
    const char* script_name;
    const char* script_dvd;
    const char* script_loc;
    const char* maintenance;
    const char* version;
    const char* os_version;
    const char* hotfix;
    const char* hotfix_Install;
    const char* description;
    const char* description_Install;
    const char* environment;
    const char* build_time;
    int64_t prodid;
    /* Eight pointer-sized slots, 64 of the record's 208 bytes. */
    void* expansion[8];
} VXSREVISION_S;
/* A second name for the same struct type, so values and pointers pass between the two names
   without conversion. */
typedef VXSREVISION_S VXS_Version_Info;

/* The eighteen 8-byte fields above (144 bytes) and the 64-byte array make 208 bytes with no
   padding, given the LP64 check in vxtypes.h. */
VX_STATIC_ASSERT(sizeof(VXS_Version_Info) == 208, "version record is 208 bytes");

VX_EXTERN_C_END

#endif
