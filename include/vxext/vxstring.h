/* The string-object extension "vxstring". The kernel loads it by name; the
 * entry returns a VXSTRING_EXTENSION_S, the kernel's extension header
 * followed by the operations below, in this slot order.
 *
 * Two kinds of string object, both instances in the sense of the typed
 * value extensions (a dictionary or an array may hold them):
 *  - VXString: kernel text; `stg` holds `len` characters (writable, so a
 *    caller may change characters in place) and a zero character after
 *    them.
 *  - VXU8String: bytes, UTF-8 unless made for another encoding; `stg`
 *    holds `len` bytes. An object that owns its bytes keeps a zero byte
 *    after them. A view (VXSTRING_VIEW) refers to bytes of its creator, or
 *    of the text a tokenizer walks, and `stg` may be null when it refers to
 *    nothing. `len` is never negative here; readers of objects of other
 *    origin treat a negative `len` as "zero-terminated".
 * Both begin with the instance header (vxext/vxinstance.h: the generic
 * header, isType and addRef), then `extHandle`, the extension that made the
 * object: the operations that take an object first are reached through it.
 *
 * Ownership. Every object is reference counted: it is made with one
 * reference, `addRef` adds one (as a dictionary or array that keeps the
 * object does), and the generic destroy drops one; the last drop releases
 * the object. Objects, their storage and everything an operation hands
 * out live in the pool the caller names (a null pool: the extension's own),
 * and hold nothing outside it, so destroying that pool releases them too.
 * Objects are released before the extension. One object is used by one
 * thread at a time; references may be added and dropped from any thread.
 *
 * Lengths count characters for kernel text and bytes for every other
 * encoding. A negative length means the text runs to its terminator: a
 * zero character for kernel text, a zero byte for UTF-8; text in other
 * encodings needs a length.
 * Encodings are NLScei numbers: U_UTF8_CE and U_L_UCS4_CE are converted by
 * the extension itself, others through the kernel's NLS extension
 * (VXSTS_UNSUPPORTED without one, or when it knows no such pipeline).
 * Input that is not valid in its encoding is converted to U+FFFD; what an
 * encoding cannot hold follows the NLS extension's rule. UTF-8 that the
 * extension reads into kernel text is taken from the first byte on: bytes
 * that start with a well-formed character (all its bytes there, the
 * shortest form of a scalar value) give that character and reading goes
 * on after it; any other byte (a continuation byte out of place, C0, C1,
 * F5 to FF, or the lead of a sequence cut short, overlong, a surrogate or
 * above U+10FFFF) gives one U+FFFD and reading goes on at the very next
 * byte. So an ill-formed run of k bytes is k U+FFFD, and a well-formed
 * character right after it is kept.
 *
 * Tokens. u8StringTokenizeStart fills a caller's VXU8StringTokenContext
 * over a text object; the context refers to the object, which must outlive
 * it, and holds nothing to release. Each call of its
 * vxU8StringTokenizeList puts the next token into `token`: the bytes up to
 * the next occurrence of any of the delimiters (the first of the list that
 * matches at a place wins; empty delimiters are ignored). Two delimiters in
 * a row, or one at either end of the text, give an empty token; an empty
 * text gives none. The answer is the offset of the next token (0 or more)
 * while more may follow, VXSTRING_TOKEN_LAST for the last token, and
 * VXSTRING_TOKEN_NONE when no token was left (or it could not be copied:
 * the context's `status` then tells why). A view `token` is pointed into
 * the text; an owning one receives a copy.
 *
 * Failures: VXSTS_INVALID for arguments outside this contract, VXSTS_NOMEM
 * when a pool cannot supply memory, the NLS extension's status when its
 * conversion fails. A failed operation leaves its object as it was; a
 * failed creator leaves nothing behind. Creators that answer the object
 * report the status through their optional `status` out-parameter.
 */
#ifndef VXEXT_VXSTRING_H
#define VXEXT_VXSTRING_H

#include "vx/vxkernel.h"
#include "vxext/vxinstance.h"

VX_EXTERN_C_BEGIN

typedef struct VXSTRING_EXTENSION_S VXSTRING_EXTENSION_S;
typedef VXSTRING_EXTENSION_S* VXStringExth;
typedef struct VXString VXString;
typedef struct VXU8String VXU8String;
typedef struct VXU8StringTokenContext VXU8StringTokenContext;

/* isType answers true for VXSTRING_TYPE_NAME and VXU8STRING_TYPE_NAME
 * (vxext/vxinstance.h). */

/* u8StringCreate flags */
#define VXSTRING_VIEW 0x1u /* refer to the caller's bytes, which outlive the object */

/* Answers of vxU8StringTokenizeList besides an offset */
#define VXSTRING_TOKEN_LAST ((int64_t)-1)
#define VXSTRING_TOKEN_NONE ((int64_t)-2)

struct VXString {
    VXINSTANCE_HEADER; /* hdr.destroy drops one reference */
    VXStringExth extHandle;
    VXChar* stg;
    VXStrSize len;
};

struct VXU8String {
    VXINSTANCE_HEADER; /* hdr.destroy drops one reference */
    VXStringExth extHandle;
    UTF8Str stg;
    int64_t len;
};

/* Both kinds are instances: their first members are exactly VXInstance's. */
VX_STATIC_ASSERT(offsetof(VXString, addRef) == offsetof(VXInstance, addRef), "VXString begins with the instance header");
VX_STATIC_ASSERT(offsetof(VXU8String, addRef) == offsetof(VXInstance, addRef), "VXU8String begins with the instance header");
VX_STATIC_ASSERT(offsetof(VXString, extHandle) == sizeof(VXInstance), "the string members follow the header");
VX_STATIC_ASSERT(offsetof(VXU8String, extHandle) == sizeof(VXInstance), "the string members follow the header");

struct VXU8StringTokenContext {
    int64_t (*vxU8StringTokenizeList)(VXU8StringTokenContext* ctx, VXU8String* const* delims,
                                      size_t count, VXU8String* token);
    VXU8String* source;
    int64_t next;    /* offset where the next token begins; past the end: none left */
    VXStatus status; /* why the last call gave no token, else 0 */
};

struct VXSTRING_EXTENSION_S {
    VX_EXT_S ext;

    /* ---- kernel text */
    /* A new VXString of `text` (copied), or null. */
    VXString* (*stringCreate)(VXStringExth x, VXPoolh pool, const VXChar* text, VXStrSize textL,
                              VXStatus* status);
    /* A new VXString of `dataL` bytes in encoding `cei`, converted, or null. */
    VXString* (*stringCreateEnc)(VXStringExth x, VXPoolh pool, const void* data, VXMemSize dataL,
                                 NLScei cei, VXStatus* status);
    VXStatus (*stringAppend)(VXString* s, const VXChar* text, VXStrSize textL);
    /* Replaces the object's text with a copy of `text`. */
    VXStatus (*stringAssign)(VXString* s, const VXChar* text, VXStrSize textL);
    /* *out receives a new VXU8String (in `pool`) of the text in encoding `cei`. */
    VXStatus (*stringEncode)(VXString* s, VXU8String** out, VXPoolh pool, NLScei cei);

    /* ---- bytes */
    /* *out receives a new VXU8String of `bytes` (copied unless VXSTRING_VIEW). */
    VXStatus (*u8StringCreate)(VXStringExth x, VXU8String** out, VXPoolh pool, UTF8ConstStr bytes,
                               int64_t len, VXFlags flags);
    /* *out receives a new VXU8String of `text` (in encoding `cei`) in UTF-8. */
    VXStatus (*u8StringCreateEnc)(VXStringExth x, VXU8String** out, VXPoolh pool, const void* text,
                                  int64_t textL, NLScei cei);
    /* *out receives a new empty VXU8String with room for `capacity` bytes. */
    VXStatus (*u8StringCreateSized)(VXStringExth x, VXU8String** out, VXPoolh pool,
                                    VXMemSize capacity);
    /* Appends `text` (in encoding `cei`) as UTF-8; a view becomes an owning
     * object in the pool it was made with. */
    VXStatus (*u8StringAppend)(VXU8String* s, const void* text, int64_t textL, NLScei cei);
    VXBoolean (*u8StringBeginsWith)(const VXU8String* s, UTF8ConstStr text, int64_t textL);
    VXBoolean (*u8StringEndsWith)(const VXU8String* s, UTF8ConstStr text, int64_t textL);
    VXStatus (*u8StringTokenizeStart)(VXU8String* s, VXU8StringTokenContext* ctx);

    /* ---- decoding */
    /* Base64 text (padded or not; blanks and line ends skipped) to bytes:
     * *bytes receives `*bytesL` bytes and a zero byte from `pool`, which the
     * caller releases with the pool's memFree. */
    VXStatus (*base64Decode)(VXStringExth x, VXPoolh pool, const VXChar* text, VXStrSize textL,
                             uint8_t** bytes, VXMemSize* bytesL);
};

VX_EXTERN_C_END

#endif
