/* State of the fake kernel image: the handle it returns is the first member,
 * so a test casts the handle to reach what the boot entry saw. */
#ifndef VXP_FAKE_IMAGE_H
#define VXP_FAKE_IMAGE_H

#include "vx/vx.h"

typedef struct FakeImage {
    VX_HNDL_S h;
    SK_HNDL_S sk;
    void* image;            /* the record's library handle, handed back at shut-down */
    vxzBootInfo* bootInfo;  /* owned from a successful boot on */
    /* what the entry was called with */
    VXargcT argc;
    VXargvT** argv;
    VXBootCallback manager;
    char** options;
    int optionCount;
    SKBoot_info record;     /* copy of the boot record at entry */
    char path[4096];        /* this image's file */
} FakeImage;

#endif
