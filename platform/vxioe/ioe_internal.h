/* Shared declarations of the stand-in file extension's units. */
#ifndef VXIOE_IOE_INTERNAL_H
#define VXIOE_IOE_INTERNAL_H

#include "vxext/vxioe.h"
#include "vxioe_standin.h"

/* The extension record: the public table first. */
typedef struct IoeExt {
    VXIOE_EXTENSION_S pub;
    VXHndlp h;
    VXPoolh pool; /* created names live here */
} IoeExt;

static inline IoeExt* ioe_ext(VXIOEExth x) { return (IoeExt*)x; }

/* A path converted to UTF-8 for the system calls. */
typedef struct IoePath {
    char* s;      /* zero-terminated, from `pool` */
    size_t n;
    VXPoolh pool;
} IoePath;

/* Converts kernel text (length <= 0: zero-terminated) to UTF-8 in `pool`.
 * VXSTS_INVALID for an empty text, a zero character inside it or a value
 * that is no Unicode scalar. */
VXStatus ioe_path_make(VXPoolh pool, const VXChar* text, VXStrSize textL, IoePath* out);
void ioe_path_free(IoePath* p);

/* Length of kernel text given as (text, textL) with the "<= 0: up to the
 * zero character" rule. */
VXStrSize ioe_text_len(const VXChar* text, VXStrSize textL);

/* The status for a failed system call's errno. */
VXStatus ioe_errno_status(int err);

/* Writes a failure to the call's journal: the one of `parms`, else
 * `fallback`; nothing with VXIOEParmsQuiet or without a journal. The
 * status's catalogue text gets the path (UTF-8, may be null) and errno. */
void ioe_report(const VXIOE_PARMS_S* parms, VXJnlh fallback, VXStatus status, const char* path,
                int err);

/* UTF-8 of one scalar value into out (4 bytes room); the bytes used. */
size_t ioe_utf8_put(VXChar c, uint8_t* out);

/* Decodes one character of s[0..n). Answers the bytes used, or 0 when the
 * input ends inside a character that more bytes could complete (only when
 * `final` is false). Invalid input decodes as U+FFFD, one byte at a time. */
size_t ioe_utf8_get(const uint8_t* s, size_t n, int final, VXChar* c);

/* Bytes from the system's random source (the unique part of names). */
VXStatus ioe_random_bytes(uint8_t* buf, size_t n);

/* Test controls (vxioe_standin.h). ioe_control_call counts a call of
 * operation `op` (vxioetest_op) and answers the failure set for it, once;
 * ioe_control_exist answers 1 with *answer when exist has a fixed answer
 * for the UTF-8 path; ioe_control_default_dir answers the default
 * directory set for the tests as kernel text in `pool`, or null. */
VXStatus ioe_control_call(int op);
int ioe_control_exist(const char* path, VXStatus* answer);
VXChar* ioe_control_default_dir(VXPoolh pool, VXStrSize* dirL);
/* ioe_control_exist_asked records an exist call for the UTF-8 path;
 * ioe_control_piece answers the most bytes a Stream piece may hold (0: no
 * bound of the tests'). */
void ioe_control_exist_asked(const char* path);
size_t ioe_control_piece(void);

/* The entry pair and the entry. */
VX_EXPORT int vxextver(VXHndlp h, size_t* major, size_t* minor);
VX_EXPORT int vxextent(VXHndlp h);
VX_EXPORT VX_EXT_S* vxioe(VXHndlp h, VXJnlh jnl);
VX_EXPORT const VXMsgCatalogue* vxMsgCatalogue(void);

/* Operations of the extension table. */
VXIOEh ioe_open_stream(VXIOEExth x, const VXChar* path, VXStrSize pathL, const VXIOEOpenParms_S* how,
                       const void* fileType, VXJnlh jnl, const char* purpose, VXStatus* status,
                       VXIOE_PARMS_S* parms);
VXStatus ioe_exist(VXIOEExth x, const VXChar* path, VXStrSize pathL, VXIOE_PARMS_S* parms);
VXStatus ioe_create_name(VXIOEExth x, const VXChar* dir, VXStrSize dirL,
                         const VXIOECreateNameParms_S* names, VXIOE_PARMS_S* parms, VXChar** name,
                         VXStrSize* nameL);
VXStatus ioe_create_name_destroy(VXIOEExth x, VXChar* name);
VXStatus ioe_make_dir(VXIOEExth x, const VXChar* path, VXStrSize pathL, VXIOE_PARMS_S* parms);
VXStatus ioe_remove(VXIOEExth x, const VXChar* path, VXStrSize pathL, VXFlags flags,
                    VXIOE_PARMS_S* parms);

#endif
