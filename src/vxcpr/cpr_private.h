/* Shared pieces of the vxcpr units: the kernel's pipelines, the one
 * native conversion every kernel-text field goes through, and the engine
 * with the count of bytes it wrote. */
#ifndef VXCPR_CPR_PRIVATE_H
#define VXCPR_CPR_PRIVATE_H

#include "vxcpr/vxcpr.h"

/* The process's kernel, or null before a boot. */
VXHndlp cpr_kernel(void);

/* Standard pipelines of the kernel's host NLS block. */
typedef enum CprStdPipe {
    CPR_VXCHAR_TO_NATIVE,
    CPR_NATIVE_TO_VXCHAR,
    CPR_VXCHAR_TO_UTF8,
    CPR_UTF8_TO_VXCHAR
} CprStdPipe;

/* The standard pipeline, or null with *st saying why there is none. */
VXNLSPipelineh cpr_std_pipe(CprStdPipe which, VXStatus* st);

/* Kernel text to native bytes into dest (cap bytes, whole characters):
 * *written the bytes written; *needed (when the text did not fit) the
 * bytes the whole text needs. The pipeline's status. */
VXStatus cpr_native_put(char* dest, size_t cap, const VXChar* src, size_t srcL, size_t* written,
                        size_t* needed);

/* The engine (cpr_format_buff) also reporting the bytes written. */
int cpr_format_core(const char* fmt, char* buf, size_t cap, size_t* total, size_t* written,
                    va_list args);

#endif
