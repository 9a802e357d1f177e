/* Shared declarations of the stand-in process-launch extension's units. */
#ifndef VXELS_ELS_INTERNAL_H
#define VXELS_ELS_INTERNAL_H

#include "vxext/vxels.h"

/* The extension record: the public table first. */
typedef struct ElsExt {
    VXELS_EXTENSION_S pub;
    VXHndlp h;
    VXPoolh pool;
} ElsExt;

/* The launch operation of the table. */
VXStatus els_launch(VXELSExth x, const LSLaunchParams_S* parms, VXFlags options, VXJnlh jnl,
                    LSProcessh* process);

/* Test controls: the status the next launch is refused with (0: none),
 * taken once; and launches attempted. */
VXStatus els_take_refusal(void);
void els_count_launch(void);

/* The entry pair and the entry. */
VX_EXPORT int vxextver(VXHndlp h, size_t* major, size_t* minor);
VX_EXPORT int vxextent(VXHndlp h);
VX_EXPORT VX_EXT_S* vxels(VXHndlp h, VXJnlh jnl);
VX_EXPORT const VXMsgCatalogue* vxMsgCatalogue(void);

/* Test controls, reached by dlsym on the loaded image. */
VX_EXPORT void vxelstest_refuse_next_launch(VXStatus status);
VX_EXPORT long vxelstest_launches(void);
VX_EXPORT void vxelstest_reset(void);

#endif
