/* The socket appender's message rows (its own statuses and those of its
 * typed option dictionaries), answered by the appender extension's
 * vxMsgCatalogue. */
#ifndef VXCOMMON_SA_MSGCAT_H
#define VXCOMMON_SA_MSGCAT_H

#include "vx/vxmsgcat.h"

VX_EXTERN_C_BEGIN

extern const VXMsgCatalogue vx4asockMsgCatalogue;

VX_EXTERN_C_END

#endif
