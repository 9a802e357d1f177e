/* Symbol visibility and linkage helpers shared by every library of the tree.
 * Everything is built with hidden visibility by default; only names marked
 * VX_EXPORT leave a shared object. */
#ifndef VX_VXEXPORT_H
#define VX_VXEXPORT_H

#if defined(__GNUC__)
#define VX_EXPORT __attribute__((visibility("default")))
#define VX_HIDDEN __attribute__((visibility("hidden")))
#else
#define VX_EXPORT
#define VX_HIDDEN
#endif

#ifdef __cplusplus
#define VX_EXTERN_C_BEGIN extern "C" {
#define VX_EXTERN_C_END }
#else
#define VX_EXTERN_C_BEGIN
#define VX_EXTERN_C_END
#endif

#if defined(__cplusplus)
#define VX_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define VX_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#endif
