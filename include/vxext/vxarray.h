/* The array extension "vxarray": instances that hold a sequence of
 * instances. The kernel loads it by name; the entry returns a
 * VXARRAY_EXTENSION_S, the kernel's extension header followed by `create`.
 *
 * An array is an instance (vxext/vxinstance.h, isType "VXArray"):
 * reference counted, living in the pool its creator names (null: the
 * extension's own) with its storage. It holds one reference on each item,
 * dropped when the array's last reference goes. Items handed out are
 * borrowed. One array is changed by one thread at a time.
 *
 * Statuses: 0x803fc003 a null item or array; 0x803fc002 out of memory,
 * the array unchanged.
 */
#ifndef VXEXT_VXARRAY_H
#define VXEXT_VXARRAY_H

#include "vxext/vxinstance.h"

VX_EXTERN_C_BEGIN

typedef struct VXARRAY_EXTENSION_S VXARRAY_EXTENSION_S;
typedef VXARRAY_EXTENSION_S* VXArrayExth;
typedef struct VXArray VXArray;

struct VXArray {
    VXINSTANCE_HEADER; /* hdr.destroy drops one reference */
    VXArrayExth extHandle;

    VXMemSize (*count)(VXArray* a);
    /* Item `index`, or null past the end. */
    VXInstance* (*item)(VXArray* a, VXMemSize index);
    /* Appends `item`; the array takes its own reference. */
    VXStatus (*addItem)(VXArray* a, void* item);
    /* Appends the items of `src` (the same objects, each with a reference
     * of this array's); all or none. */
    VXStatus (*addItems)(VXArray* a, VXArray* src);
};

struct VXARRAY_EXTENSION_S {
    VX_EXT_S ext;
    /* *out receives a new, empty array with room for `initialSize` items. */
    VXStatus (*create)(VXArrayExth x, VXPoolh pool, VXMemSize initialSize, VXArray** out);
};

VX_EXTERN_C_END

#endif
