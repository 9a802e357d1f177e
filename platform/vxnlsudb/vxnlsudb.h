/* Stand-in Unicode database extension "vxnlsudb" (ICU backed).
 *
 * The extension object is a plain VX_EXT_S. Its operation is reached through
 * the header's findFunction under the name VXNLSUDB_FN_GENERAL_CATEGORY, so a
 * caller never has to trust the layout of an object it did not create. */
#ifndef VX_PLATFORM_VXNLSUDB_H
#define VX_PLATFORM_VXNLSUDB_H

#include "vx/vxkernel.h"

VX_EXTERN_C_BEGIN

/* Name of the category operation (findFunction takes it widened to kernel
 * text, one character per byte). */
#define VXNLSUDB_FN_GENERAL_CATEGORY "generalCategory"

/* The general category of c as one bit of the category mask (Lu 0x1 ... So
 * 0x20000000, order of vx/vxnls.h); 0 for values above U+10FFFF. */
typedef uint32_t (*VXNLSUDB_GeneralCategoryFn)(VX_EXT_S* udb, VXChar c);

/* Number of times the entry has made an extension object in this process. */
VX_EXPORT uint64_t vxnlsudb_load_count(void);

VX_EXPORT int vxextver(VXHndlp h, size_t* major, size_t* minor);
VX_EXPORT int vxextent(VXHndlp h);
VX_EXPORT VX_EXT_S* vxnlsudb(VXHndlp h, VXJnlh jnl);

VX_EXTERN_C_END

#endif
