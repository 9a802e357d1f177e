/* Kernel status codes. 0 is success; failures have the top bit set. The
 * message catalogue of the stand-in kernel holds a text for each of them. */
#ifndef VX_VXSTATUS_H
#define VX_VXSTATUS_H

#include "vxtypes.h"

#define VX_OK ((VXStatus)0)
#define VXS(x) ((VXStatus)(int32_t)(uint32_t)(x))

#define VXSTS_UNKNOWN_MESSAGE      VXS(0x803fc001u) /* unknown message id skipped */
#define VXSTS_NOMEM                VXS(0x803fc002u) /* out of memory / object not created */
#define VXSTS_INVALID              VXS(0x803fc003u) /* invalid argument, buffer too small, malformed */
#define VXSTS_UNSUPPORTED          VXS(0x803fc004u) /* operation not supported */
#define VXSTS_NOHANDLE             VXS(0x803fc009u) /* no kernel handle or thread */
#define VXSTS_EOF                  VXS(0x803fc064u) /* peer closed, end of output */
#define VXSTS_NOTFOUND_KEY         VXS(0x803fc065u) /* key absent */
#define VXSTS_TEXT_TOO_LONG        VXS(0x803fc0c9u) /* formatted text longer than the buffer */
#define VXSTS_EXT_LOAD_FAILED      VXS(0x803fc193u) /* an extension could not be loaded */
#define VXSTS_NAME_BUFFER_SMALL    VXS(0x803fc268u) /* name value larger than the buffer */
#define VXSTS_NAME_NOT_FOUND       VXS(0x803fc26au) /* runtime name not found */
#define VXSTS_OUT_OF_RANGE         VXS(0x803fc28eu) /* value out of range */
#define VXSTS_UUID_NOT_UNIQUE      VXS(0x803fc28fu) /* UUID made without a unique node (success) */
#define VXSTS_NO_LOCALE            VXS(0x803fc2bcu) /* no locale for a conversion */
#define VXSTS_NO_NLS               VXS(0x803fc32bu) /* kernel has no NLS extension */
#define VXSTS_SYSCALL              VXS(0x803fd003u) /* system call failed */
#define VXSTS_INTERRUPTED          VXS(0x803fd00au) /* wait interrupted */
#define VXSTS_TIMEOUT              VXS(0x803fd015u) /* time-out */
#define VXSTS_TLS_WANT_WRITE       VXS(0x803fd065u) /* TLS send to continue */
#define VXSTS_TLS_WANT_READ        VXS(0x803fd06bu) /* TLS send to continue */
#define VXSTS_BUFFER_FULL          VXS(0x803fe807u) /* output buffer full */
#define VXSTS_INVALID_CHAR         VXS(0x803fe808u) /* invalid input replaced by U+FFFD */
#define VXSTS_BUFFER_SMALL_NEED    VXS(0x803fe80eu) /* buffer too small, needed length returned */
#define VXSTS_REPLACED             VXS(0x803fe813u) /* input replaced while transcoding (success) */
#define VXSTS_TRUNCATED_CHAR       VXS(0x803fe814u) /* input ends inside a character */
#define VXSTS_LOCALE_REFUSED       VXS(0x803fe819u) /* locale refused */
#define VXSTS_BAD_JUSTIFY          VXS(0x803fe835u) /* justification type not L, R, C or N */
#define VXSTS_NO_LOCALE_CASE       VXS(0x803fe862u) /* case-mapped without a locale */

#endif
