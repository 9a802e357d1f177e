/* Shared declarations of the stand-in string extension's units. */
#ifndef VXSTRING_STR_INTERNAL_H
#define VXSTRING_STR_INTERNAL_H

#include <stddef.h>

#include "vxext/vxstring.h"

/* The extension record: the public table first. */
typedef struct StrExt {
    VXSTRING_EXTENSION_S pub;
    VXHndlp h;
    VXPoolh pool; /* the record, and the objects made without a pool */
} StrExt;

static inline StrExt* str_ext(VXStringExth x) { return (StrExt*)x; }
static inline VXPoolh str_pool(StrExt* x, VXPoolh pool) { return pool ? pool : x->pool; }

/* What both kinds of object keep behind their public part. */
typedef struct StrTail {
    uint32_t magic; /* kVXStringMagic or kU8StringMagic; 0 once released */
    int view;       /* U8: stg belongs to someone else */
    VXPoolh pool;   /* the object and its storage */
    int64_t refs;
    int64_t cap;    /* units stg holds, the terminator not counted */
} StrTail;

enum { kVXStringMagic = 0x56585354u, kU8StringMagic = 0x55385354u };

typedef struct VxStr {
    VXString pub;
    StrTail t;
} VxStr;

typedef struct U8Str {
    VXU8String pub;
    StrTail t;
} U8Str;

/* Our objects of each kind; null for anything else. */
VxStr* str_vx(const void* obj);
U8Str* str_u8(const void* obj);

/* New objects with one reference and no text (a view refers to nothing
 * yet); null without memory. */
VxStr* str_vx_new(StrExt* x, VXPoolh pool);
U8Str* str_u8_new(StrExt* x, VXPoolh pool, int view);
/* Room for `n` units (and the terminator) in an owning object; a view
 * becomes owning and keeps its bytes. */
VXStatus str_vx_reserve(VxStr* s, int64_t n);
VXStatus str_u8_reserve(U8Str* s, int64_t n);
/* Releases an object whatever its references (failure paths). */
void str_release(void* obj);

/* The bytes of any byte-string object (a negative length: zero-terminated). */
void str_u8_bytes(const VXU8String* s, const uint8_t** p, size_t* n);

/* ---- conversions (str_convert.c) */
size_t str_utf8_len(const VXChar* t, size_t n);            /* bytes t encodes to */
size_t str_utf8_encode(const VXChar* t, size_t n, uint8_t* out);
size_t str_text_len(const uint8_t* s, size_t n);           /* characters s decodes to */
size_t str_utf8_decode(const uint8_t* s, size_t n, VXChar* out);
/* Through the kernel's NLS extension: `srcBytes` of `src` from one
 * encoding into another, into *dst from `pool` followed by four zero
 * bytes; *dstBytes the bytes produced. */
VXStatus str_nls_convert(StrExt* x, VXPoolh pool, NLScei from, NLScei to, const void* src,
                         VXMemSize srcBytes, uint8_t** dst, VXMemSize* dstBytes);
/* Length of a text given as (text, textL) in encoding `cei`; negative
 * lengths only for kernel text and UTF-8. -1 when it cannot be measured. */
int64_t str_measure(const void* text, int64_t textL, NLScei cei);

/* ---- operations of the table */
VXString* str_create(VXStringExth x, VXPoolh pool, const VXChar* text, VXStrSize textL, VXStatus* status);
VXString* str_create_enc(VXStringExth x, VXPoolh pool, const void* data, VXMemSize dataL, NLScei cei,
                         VXStatus* status);
VXStatus str_append(VXString* s, const VXChar* text, VXStrSize textL);
VXStatus str_assign(VXString* s, const VXChar* text, VXStrSize textL);
VXStatus str_encode(VXString* s, VXU8String** out, VXPoolh pool, NLScei cei);
VXStatus str_u8_create(VXStringExth x, VXU8String** out, VXPoolh pool, UTF8ConstStr bytes, int64_t len,
                       VXFlags flags);
VXStatus str_u8_create_enc(VXStringExth x, VXU8String** out, VXPoolh pool, const void* text, int64_t textL,
                           NLScei cei);
VXStatus str_u8_create_sized(VXStringExth x, VXU8String** out, VXPoolh pool, VXMemSize capacity);
VXStatus str_u8_append(VXU8String* s, const void* text, int64_t textL, NLScei cei);
VXBoolean str_u8_begins(const VXU8String* s, UTF8ConstStr text, int64_t textL);
VXBoolean str_u8_ends(const VXU8String* s, UTF8ConstStr text, int64_t textL);
VXStatus str_u8_tokenize_start(VXU8String* s, VXU8StringTokenContext* ctx);
VXStatus str_base64_decode(VXStringExth x, VXPoolh pool, const VXChar* text, VXStrSize textL,
                           uint8_t** bytes, VXMemSize* bytesL);

/* The entry pair and the entry. */
VX_EXPORT int vxextver(VXHndlp h, size_t* major, size_t* minor);
VX_EXPORT int vxextent(VXHndlp h);
VX_EXPORT VX_EXT_S* vxstring(VXHndlp h, VXJnlh jnl);

#endif
