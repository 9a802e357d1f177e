/* The JSON document builder "vxcjson". The kernel loads it by name; the
 * entry returns a VXCJSON_EXTENSION_S, the kernel's extension header
 * followed by `createDoc`.
 *
 * A document is one JSON object whose members are kept in the order they
 * were added; a member added again takes the new value in its old place.
 * Values are copied when they are added: the caller keeps (and releases)
 * its own objects. AddValue takes any instance (vxext/vxinstance.h):
 * "VXString" and "VXU8String" become strings, "VXBooleanInstance" true or
 * false, the four integer kinds numbers with their sign, "VXDoubleInstance"
 * a number (null for a NaN or an infinity), "VXArray" an array and
 * "VXDictionary" an object of its entries in their order. Names are kernel
 * text (a length of 0 or less: up to the zero character). Bytes of a
 * VXU8String that are not UTF-8 are written as U+FFFD.
 *
 * Documents live on the heap; the generic destroy releases one.
 * GetBuffer answers the document's compact text in a new VXU8String of the
 * string extension, in the pool given; the caller releases it through its
 * generic destroy.
 *
 * Statuses: 0x803fc003 an argument outside this contract (a value that is
 * no instance, arrays and dictionaries nested deeper than 256 or holding
 * themselves); 0x803fc004 an encoding other than UTF-8 (20) for GetBuffer;
 * 0x803fc002 out of memory.
 */
#ifndef VXEXT_VXCJSON_H
#define VXEXT_VXCJSON_H

#include "vxext/vxdictionary.h"
#include "vxext/vxstring.h"

VX_EXTERN_C_BEGIN

typedef struct VXCJSON_EXTENSION_S VXCJSON_EXTENSION_S;
typedef VXCJSON_EXTENSION_S* VXCJsonExth;
typedef struct VXCJsonDoc_S VXCJsonDoc_S;

/* Creation parameters. With `srcDict` the document begins with the
 * dictionary's entries, in their order (copied at creation). `flags`,
 * `callbacks` and `context` are reserved: zero. */
typedef struct VXCJsonDocParms_S {
    VXDictionary* srcDict;
    VXFlags flags;
    const void* callbacks;
    VXMemPtr context;
} VXCJsonDocParms_S;

struct VXCJsonDoc_S {
    VX_GENERIC_S hdr; /* destroy releases the document */
    VXStatus (*AddVXText)(VXCJsonDoc_S* doc, const VXChar* name, VXStrSize nameL, const VXChar* value,
                          VXStrSize valueL);
    VXStatus (*AddValue)(VXCJsonDoc_S* doc, const VXChar* name, VXStrSize nameL, void* value);
    VXStatus (*GetBuffer)(VXCJsonDoc_S* doc, VXPoolh pool, NLScei cei, VXU8String** text);
};

struct VXCJSON_EXTENSION_S {
    VX_EXT_S ext;
    /* *doc receives a new document (null parameters: all zero). */
    VXStatus (*createDoc)(VXCJsonExth x, const VXCJsonDocParms_S* parms, VXCJsonDoc_S** doc);
};

VX_EXTERN_C_END

#endif
