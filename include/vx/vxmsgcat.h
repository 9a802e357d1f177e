/* Message catalogue rows contributed by the libraries the kernel runs.
 *
 * The kernel renders a status through its catalogue: the text of the row of
 * that status, in the format language of the journals (vxkernel.h), with
 * the arguments its callers pass. A status without a row renders as
 * "status 0x%08x".
 *
 * Each library brings the rows of its own statuses:
 *  - an extension exports the function "vxMsgCatalogue" (VXMsgCatalogueFn)
 *    that answers its catalogue; the kernel's loader reads it before it
 *    calls the extension's entry, so the entry's own failures already
 *    render;
 *  - a library that is not loaded as an extension (the Python module, a
 *    library an outside component links) hands its catalogue to the
 *    handle's `msgRegister` once the kernel is up.
 * The kernel copies the rows: the catalogue need not outlive the call or
 * the library. A row for a status that already has one is ignored, so the
 * first text registered stays.
 *
 * Integer arguments are passed as 64-bit integers throughout (%lld, %llx),
 * whatever their width at the call site; a row's text says which. The one
 * exception is a '*' width or precision, which is an int, as in C. */
#ifndef VX_VXMSGCAT_H
#define VX_VXMSGCAT_H

#include "vxtypes.h"

VX_EXTERN_C_BEGIN

typedef struct VXMsgRow {
    uint32_t status;
    const char* text; /* UTF-8, in the journals' format language */
} VXMsgRow;

typedef struct VXMsgCatalogue {
    uint32_t version; /* VX_MSGCAT_VERSION */
    uint32_t count;
    const VXMsgRow* rows;
} VXMsgCatalogue;

#define VX_MSGCAT_VERSION 1u
#define VX_MSGCAT_SYMBOL "vxMsgCatalogue"
typedef const VXMsgCatalogue* (*VXMsgCatalogueFn)(void);

VX_EXTERN_C_END

#endif
