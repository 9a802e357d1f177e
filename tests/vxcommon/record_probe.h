/* The C probe of the record macros (record_probe.c). */
#ifndef VXTEST_RECORD_PROBE_H
#define VXTEST_RECORD_PROBE_H

#include "vxrecord.h"

VX_EXTERN_C_BEGIN

/* Writes a TRACE entry, a DEBUG message, an ERROR status record of
 * 0x803fc002 and a TRACE exit; answers result. */
int record_probe(Loggerp lg, int result);
/* The source lines of those four records (set by the first call). */
extern int record_probe_lines[4];

VX_EXTERN_C_END

#endif
