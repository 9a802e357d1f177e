/* The message extensions: "vxedynmsg", loaded by name, which knows the
 * texts of positive (application) statuses, and a locale's message
 * extension (VXNLS_LOCALE_S.extVxemsg), which knows the texts of the
 * kernel's statuses in that locale.
 *
 * Texts are NUL-terminated; the lengths exclude the NUL. A vxedynmsg text
 * stays valid while the extension is loaded, a locale's text while the
 * locale lives. Operations answer 0, or VXSTS_NOTFOUND_KEY for a status
 * without a text (text null, length 0). */
#ifndef VXEXT_VXEDYNMSG_H
#define VXEXT_VXEDYNMSG_H

#include "vx/vxnls.h"

VX_EXTERN_C_BEGIN

#define VXEDYNMSG_NAME "vxedynmsg"

typedef struct VXEDYNMSG_S VXEDYNMSG_S;
struct VXEDYNMSG_S {
    VX_EXT_S ext;
    /* UTF-8 text of `status` in `locale` (null: the default locale) */
    VXStatus (*get)(VXEDYNMSG_S* ext, VXLocaleh locale, VXStatus status, const char** text,
                    VXStrSize* textL);
};

typedef struct VXEMSG_S VXEMSG_S;
struct VXEMSG_S {
    VX_EXT_S ext;
    /* UTF-8 text, byte length */
    VXStatus (*getTextU)(VXEMSG_S* msg, VXStatus status, const char** text, VXStrSize* textL);
    /* kernel-character text, length in characters */
    VXStatus (*getText)(VXEMSG_S* msg, VXStatus status, const VXChar** text, VXStrSize* textL);
};

VX_EXTERN_C_END

#endif
