/* The dictionary extension "vxdictionary": instances that map names
 * (kernel text, compared exactly) to instances, in insertion order. The
 * kernel loads it by name; the entry returns a VXDICTIONARY_EXTENSION_S,
 * the kernel's extension header followed by `create`.
 *
 * A dictionary is an instance (vxext/vxinstance.h, isType
 * "VXDictionary"): reference counted, living in the pool its creator
 * names (null: the extension's own) with everything it keeps. It keeps
 * its own copy of every name and one reference on every value; replacing
 * a value drops the old one's reference, and the dictionary's last
 * reference drops them all. Values handed out are borrowed: valid while
 * the dictionary holds them; a caller that keeps one adds a reference.
 * Names given as UTF-8 are converted to kernel text (ill-formed bytes as
 * U+FFFD). A name length of 0 or less means: up to the zero character (or
 * byte). One dictionary is changed by one thread at a time.
 *
 * Statuses: 0x803fc065 a name that is absent; 0x803fc003 an argument
 * outside this contract (a null value, a null name with a length);
 * 0x803fc002 out of memory, the dictionary unchanged.
 */
#ifndef VXEXT_VXDICTIONARY_H
#define VXEXT_VXDICTIONARY_H

#include "vxext/vxinstance.h"
#include "vxext/vxstring.h"

VX_EXTERN_C_BEGIN

typedef struct VXDICTIONARY_EXTENSION_S VXDICTIONARY_EXTENSION_S;
typedef VXDICTIONARY_EXTENSION_S* VXDictionaryExth;
typedef struct VXDictionary VXDictionary;

/* create flags: entries keep their insertion order, which is the only
 * order this extension keeps (0 means the same). */
#define VXDICTIONARY_ORDERED 0x1u

struct VXDictionary {
    VXINSTANCE_HEADER; /* hdr.destroy drops one reference */
    VXDictionaryExth extHandle;

    /* The value of the name `key` holds (a VXString or VXU8String), or null. */
    VXInstance* (*getValue)(VXDictionary* d, const void* key);
    /* 0 with *value, or 0x803fc065 (*value null). */
    VXStatus (*getValueVX)(VXDictionary* d, const VXChar* name, VXStrSize nameL, VXInstance** value);
    /* Whether the name is present; *value (when not null) receives it. */
    VXBoolean (*getValueU8)(VXDictionary* d, UTF8ConstStr name, int64_t nameL, VXInstance** value);
    /* Stores `value` (the dictionary takes its own reference) under the
     * name `key` holds, in place of a present value. */
    VXStatus (*setValue)(VXDictionary* d, const void* key, void* value);
    VXStatus (*setValueVX)(VXDictionary* d, const VXChar* name, VXStrSize nameL, void* value);
    /* A UTF-8 name and value (an HTTP header): the value is stored as a
     * new VXU8String. */
    VXStatus (*setValueU8)(VXDictionary* d, UTF8ConstStr name, int64_t nameL, UTF8ConstStr value,
                           int64_t valueL);
    /* Entries, in insertion order. */
    VXMemSize (*count)(VXDictionary* d);
    /* Entry `index`: its name (the dictionary's, zero-terminated) and its
     * value; 0x803fc065 past the end. Any out-parameter may be null. */
    VXStatus (*entry)(VXDictionary* d, VXMemSize index, const VXChar** name, VXStrSize* nameL,
                      VXInstance** value);
};

struct VXDICTIONARY_EXTENSION_S {
    VX_EXT_S ext;
    /* *out receives a new, empty dictionary. */
    VXStatus (*create)(VXDictionaryExth x, VXPoolh pool, VXFlags flags, VXDictionary** out);
};

VX_EXTERN_C_END

#endif
