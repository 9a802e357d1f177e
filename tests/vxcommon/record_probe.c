/* A traced function as the extensions write one, compiled as C: its
 * records, and the line each is written on. */
#include "record_probe.h"

int record_probe_lines[4];

static const int kFirst = __LINE__ + 3;
int record_probe(Loggerp lg, int result) {
    int i;
    VXR_TRACE(lg, ">> record_probe(%d)", result);
    VXR_DEBUG(lg, "   message of %hs", "the probe");
    VXR_ERROR(lg, 0x803fc002);
    VXR_TRACE(lg, "<< 0x%x=record_probe()", result);
    for (i = 0; i < 4; ++i) record_probe_lines[i] = kFirst + i;
    return result;
}
