/* What every stand-in extension has alike: the entry pair the kernel's
 * loader calls first, and the extension header's version and lookup slots.
 * A stand-in includes this once, at file scope, and names its own handle
 * variable in VX_STANDIN_ENTRY_PAIR. */
#ifndef PLATFORM_COMMON_VX_STANDIN_H
#define PLATFORM_COMMON_VX_STANDIN_H

#include "vx/vxkernel.h"

/* The kernel interface every stand-in needs: 6.1.1. */
static inline VXStatus vx_standin_req_version(VX_EXT_S* ext, size_t* major, size_t* minor, size_t* delta) {
    (void)ext;
    if (major) *major = 6;
    if (minor) *minor = 1;
    if (delta) *delta = 1;
    return VX_OK;
}

/* A stand-in's own version: 1.0.0. */
static inline VXStatus vx_standin_version(VX_EXT_S* ext, size_t* major, size_t* minor, size_t* delta) {
    (void)ext;
    if (major) *major = 1;
    if (minor) *minor = 0;
    if (delta) *delta = 0;
    return VX_OK;
}

/* Stand-ins export no functions by name. */
static inline void* vx_standin_no_function(VX_EXT_S* ext, const VXChar* name, VXStrSize nameL) {
    (void)ext;
    (void)name;
    (void)nameL;
    return NULL;
}

/* vxextver and vxextent: both keep the kernel's handle in `handle`;
 * vxextver reports interface version 6.1. */
#define VX_STANDIN_ENTRY_PAIR(handle)                                     \
    VX_EXTERN_C_BEGIN                                                     \
    VX_EXPORT int vxextver(VXHndlp h, size_t* major, size_t* minor) {     \
        (handle) = h;                                                     \
        if (major) *major = 6;                                            \
        if (minor) *minor = 1;                                            \
        return 0;                                                         \
    }                                                                     \
    VX_EXPORT int vxextent(VXHndlp h) {                                   \
        (handle) = h;                                                     \
        return 0;                                                         \
    }                                                                     \
    VX_EXTERN_C_END

#endif
