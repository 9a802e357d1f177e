/* The JSON parser "vxinstjson": JSON text to the value objects of the
 * value extensions. The kernel loads it by name; the entry returns a
 * VXINSTJSON_EXTENSION_S, the kernel's extension header followed by
 * `parse`.
 *
 * The text is UTF-8 (RFC 8259). An object becomes a VXDictionary (members
 * in their order; a name given twice keeps its place and takes the later
 * value), an array a VXArray, a string a VXString (with useVXEncoding) or a
 * VXU8String, true and false a VXBooleanInstance, a number without
 * fraction or exponent a VXInt64Instance (with useUnsignedIntegers a
 * non-negative one a VXUInt64Instance; without it one beyond the 64-bit
 * signed range a VXDoubleInstance) and any other number a
 * VXDoubleInstance. A null becomes an empty string object with blankNulls;
 * without it a null member is left out of its object, a null element out
 * of its array, and a null document answers 0 with *out null.
 *
 * Options:
 *  - allowComment: "//" and "/" "*" comments count as white space;
 *  - allowConcat: several values one after the other answer an array of
 *    them (one value answers itself); without it anything but white space
 *    after the value is refused;
 *  - trimWhitespace: blanks, tabs and line ends around string values are
 *    removed.
 *
 * Every object is made in the pool given (null: the extension's own) with
 * one reference, which the caller owns; the result is released through its
 * generic destroy. Statuses: 0x803fc003 text that is not JSON (or empty)
 * or nested deeper than 512, with nothing made; 0x803fc002 out of memory.
 */
#ifndef VXEXT_VXINSTJSON_H
#define VXEXT_VXINSTJSON_H

#include "vxext/vxinstance.h"

VX_EXTERN_C_BEGIN

typedef struct VXINSTJSON_EXTENSION_S VXINSTJSON_EXTENSION_S;
typedef VXINSTJSON_EXTENSION_S* VXInstJsonExth;

typedef struct VXInstJSONParseOptions {
    VXBoolean blankNulls;
    VXBoolean allowConcat;
    VXBoolean allowComment;
    VXBoolean trimWhitespace;
    VXBoolean useVXEncoding;
    VXBoolean useUnsignedIntegers;
} VXInstJSONParseOptions;

struct VXINSTJSON_EXTENSION_S {
    VX_EXT_S ext;
    /* *out receives the value of the `textL` bytes of `text` (null
     * options: all false). */
    VXStatus (*parse)(VXInstJsonExth x, VXPoolh pool, const void* text, VXMemSize textL,
                      const VXInstJSONParseOptions* options, VXInstance** out);
};

VX_EXTERN_C_END

#endif
