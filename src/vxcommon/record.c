/* The two routines behind every record: they neither test, lock nor
 * report; the framework allocates what they answer. */
#include <stdarg.h>

#include "vxrecord.h"

VXZRenderedp LoggerRender(Loggerp logger, const VXChar* msg, VXStrSize msgL, ...) {
    va_list ap;
    VXZRenderedp r;
    va_start(ap, msgL);
    r = logger->logSvcs->RenderV(logger, NULL, msg, msgL, ap);
    va_end(ap);
    return r;
}

VXZCapturedp LoggerCapture(Loggerp logger, int status, ...) {
    va_list ap;
    VXZCapturedp c;
    va_start(ap, status);
    c = logger->logSvcs->CaptureV(logger, (VXStatus)status, ap);
    va_end(ap);
    return c;
}
