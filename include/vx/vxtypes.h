/* Basic types shared by the kernel, its extensions and every deliverable.
 * LP64 only: sizes below are checked at compile time. */
#ifndef VX_VXTYPES_H
#define VX_VXTYPES_H

#include <stddef.h>
#include <stdint.h>
#include "vxexport.h"

VX_EXTERN_C_BEGIN

typedef uint32_t VXChar;          /* one kernel character: a UTF-32 code unit */
typedef int64_t VXStrSize;        /* length of a text in characters */
typedef uint64_t VXMemSize;       /* memory size in bytes */
typedef void* VXMemPtr;
typedef const void* VXConstMemPtr;
typedef uint8_t VXBoolean;
typedef uint32_t VXFlags;
typedef int32_t VXStatus;

#define VX_TRUE ((VXBoolean)1)
#define VX_FALSE ((VXBoolean)0)

/* Journal severities. */
typedef enum VXSeverity {
    VXSeverityNull = 0,
    VXSeverityNone = 1,
    VXSeverityNote = 2,
    VXSeverityWarning = 3,
    VXSeverityError = 4
} VXSeverity;

/* Encoding numbers of the kernel's NLS extension. */
typedef int32_t NLScei;
#define U_UTF8_CE ((NLScei)20)
#define U_L_UCS4_CE ((NLScei)27)       /* VXChar text */
#define U_WLATIN1_CE ((NLScei)62)      /* narrow Latin-1 text */
#define U_UTF16LE_CE ((NLScei)64)      /* UTF-16, little-endian */
#define U_UTF16BE_CE ((NLScei)65)      /* UTF-16, big-endian */

/* UTF-8 text as the host-support library passes it. */
typedef uint8_t* UTF8Str;
typedef const uint8_t* UTF8ConstStr;
typedef uint8_t* UTF8Char;
typedef uint8_t UTF8Byte;
typedef uint64_t UTF8ByteLength;
typedef uint64_t UTF8CharLength;

typedef uint8_t VXUtf8;
typedef uint16_t VXUtf16;
typedef uint32_t VXUtf32;
typedef VXUtf8* VXUtf8Ptr;

/* Every kernel object and every extension object starts with this header.
 * `destroy` releases the object; its result is a status. */
#define VX_EYECATCHER 0x6f76656eu /* "nevo" in memory */

typedef struct VX_GENERIC_S {
    uint32_t eyecatcher;
    const char* name;
    VXStatus (*destroy)(void* obj);
} VX_GENERIC_S;

typedef VX_GENERIC_S* VXGenerich;

/* Releases any object that begins with the generic header. */
#define VX_DESTROY(obj) (((VX_GENERIC_S*)(obj))->destroy((void*)(obj)))

struct VX_HNDL_S;
typedef struct VX_HNDL_S VX_HNDL_S;
typedef VX_HNDL_S* VXHndlp;

/* Extension header: the first member of every extension object.
 * The extension's entry fills getReqVersion/getVersion/realDestroy and its own
 * operations; the kernel's loader owns `hdr.destroy` (reference counted) and
 * `handle` (its bookkeeping), and sets `hndl`. */
typedef struct VX_EXT_S VX_EXT_S;
struct VX_EXT_S {
    VX_GENERIC_S hdr;
    VXStatus (*getReqVersion)(VX_EXT_S* ext, size_t* major, size_t* minor, size_t* delta);
    VXStatus (*getVersion)(VX_EXT_S* ext, size_t* major, size_t* minor, size_t* delta);
    VXHndlp hndl;
    VXStatus (*realDestroy)(VX_EXT_S* ext);
    void* (*findFunction)(VX_EXT_S* ext, const VXChar* name, VXStrSize nameL);
    void* handle;
};
typedef VX_EXT_S* VXExth;
/* What extension entries answer, by the name the extensions use. */
typedef VX_EXT_S* VXExtensionh;

VX_STATIC_ASSERT(sizeof(void*) == 8, "LP64 only");
VX_STATIC_ASSERT(sizeof(VXChar) == 4, "VXChar is 4 bytes");
VX_STATIC_ASSERT(sizeof(VXStrSize) == 8, "VXStrSize is 64-bit");
VX_STATIC_ASSERT(sizeof(VX_GENERIC_S) == 24, "generic header layout");

VX_EXTERN_C_END

#endif
