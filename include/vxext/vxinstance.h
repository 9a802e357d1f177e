/* The typed-value extension "vxinstance": the instance header that every
 * value object begins with, and the six value kinds. The kernel loads it
 * by name; the entry returns a VXINSTANCE_EXTENSION_S, the kernel's
 * extension header followed by the operations below, in this slot order.
 *
 * Instances. Every value object of the value extensions ("vxinstance",
 * "vxstring", "vxdictionary", "vxarray" and what the JSON parser makes of
 * them) begins with VXINSTANCE_HEADER: the generic header, `isType` and
 * `addRef`. A caller that holds an object it did not make tells its kind
 * with `isType(obj, name)`, true for exactly one of the names below, and
 * then reads the members of that kind.
 *
 * Ownership. Every instance is reference counted: it is made with one
 * reference, `addRef` adds one (a dictionary or an array that keeps an
 * object adds one, and so does a caller that keeps an element it found),
 * and the generic destroy drops one; the last drop releases the object and
 * what it holds. References may be added and dropped from any thread; one
 * object is changed by one thread at a time. Objects live in the pool their
 * creator names (a null pool: the extension's own) and hold nothing
 * outside it. Objects are released before the extension that made them.
 *
 * Value kinds: a `value` member of the kind's type, which a holder may
 * change in place. Creators answer the object or null (out of memory, or
 * no extension); their optional `status` receives 0, 0x803fc002 or
 * 0x803fc003.
 */
#ifndef VXEXT_VXINSTANCE_H
#define VXEXT_VXINSTANCE_H

#include "vx/vxkernel.h"

VX_EXTERN_C_BEGIN

/* The names that isType answers true for. */
#define VXSTRING_TYPE_NAME "VXString"
#define VXU8STRING_TYPE_NAME "VXU8String"
#define VXBOOLEAN_TYPE_NAME "VXBooleanInstance"
#define VXINT32_TYPE_NAME "VXInt32Instance"
#define VXINT64_TYPE_NAME "VXInt64Instance"
#define VXUINT32_TYPE_NAME "VXUInt32Instance"
#define VXUINT64_TYPE_NAME "VXUInt64Instance"
#define VXDOUBLE_TYPE_NAME "VXDoubleInstance"
#define VXARRAY_TYPE_NAME "VXArray"
#define VXDICTIONARY_TYPE_NAME "VXDictionary"

/* The first members of every instance (hdr.destroy drops one reference). */
#define VXINSTANCE_HEADER                                        \
    VX_GENERIC_S hdr;                                            \
    VXBoolean (*isType)(const void* obj, const char* typeName); \
    VXStatus (*addRef)(void* obj)

typedef struct VXInstance {
    VXINSTANCE_HEADER;
} VXInstance;

/* Whether `obj` (any instance, or null) is of the kind `typeName`. */
static inline VXBoolean VXInstanceIsType(const void* obj, const char* typeName) {
    return obj && ((const VXInstance*)obj)->isType(obj, typeName);
}

typedef struct VXBooleanInstance {
    VXINSTANCE_HEADER;
    VXBoolean value;
} VXBooleanInstance;

typedef struct VXInt32Instance {
    VXINSTANCE_HEADER;
    int32_t value;
} VXInt32Instance;

typedef struct VXInt64Instance {
    VXINSTANCE_HEADER;
    int64_t value;
} VXInt64Instance;

typedef struct VXUInt32Instance {
    VXINSTANCE_HEADER;
    uint32_t value;
} VXUInt32Instance;

typedef struct VXUInt64Instance {
    VXINSTANCE_HEADER;
    uint64_t value;
} VXUInt64Instance;

typedef struct VXDoubleInstance {
    VXINSTANCE_HEADER;
    double value;
} VXDoubleInstance;

typedef struct VXINSTANCE_EXTENSION_S VXINSTANCE_EXTENSION_S;
typedef VXINSTANCE_EXTENSION_S* VXInstanceExth;

struct VXINSTANCE_EXTENSION_S {
    VX_EXT_S ext;

    VXBooleanInstance* (*createBoolean)(VXInstanceExth x, VXPoolh pool, VXBoolean value, VXStatus* status);
    VXInt32Instance* (*createInt32)(VXInstanceExth x, VXPoolh pool, int32_t value, VXStatus* status);
    VXInt64Instance* (*createInt64)(VXInstanceExth x, VXPoolh pool, int64_t value, VXStatus* status);
    VXUInt32Instance* (*createUInt32)(VXInstanceExth x, VXPoolh pool, uint32_t value, VXStatus* status);
    VXUInt64Instance* (*createUInt64)(VXInstanceExth x, VXPoolh pool, uint64_t value, VXStatus* status);
    VXDoubleInstance* (*createDouble)(VXInstanceExth x, VXPoolh pool, double value, VXStatus* status);
    /* isType of any instance, or false for null. */
    VXBoolean (*isType)(VXInstanceExth x, const void* obj, const char* typeName);
};

VX_EXTERN_C_END

#endif
