/* Trace records and message capture: how the extensions that log through
 * the framework (the socket appender, the registry and the cluster clients)
 * write their own records.
 *
 * One convention for every record:
 *  - The enabled test comes first, before anything is rendered or captured:
 *    the logger's own level when it has one, else its ancestor level, else
 *    the logger's IsEnabled. A disabled record costs one or two reads.
 *  - A message record renders a format of the framework's format language
 *    (LoggerRender); a status record captures a status and the arguments of
 *    its catalogue text (LoggerCapture). Either goes to the logger's
 *    LogEvent(logger, level, 0, NULL, NULL, line, file, 27, rendered,
 *    captured), which takes it over.
 *  - The line (decimal text) and the file path are those of the statement
 *    that writes the record, fixed when it is compiled.
 *  - A null rendering or capture drops the record without a word; writing a
 *    record never changes the writer's result or state.
 *  - Text received from a peer is only ever an argument ("%U.*s"), never a
 *    format.
 *
 * Formats are narrow string literals in the macros below; they become
 * VXChar literals there. Levels are read without a lock (atomically, so a
 * concurrent SetLevel is seen a record later at worst).
 */
#ifndef VXCOMMON_VXRECORD_H
#define VXCOMMON_VXRECORD_H

#include <stddef.h>

#include "vxext/log4qor.h"

VX_EXTERN_C_BEGIN

/* RenderV of the logger with a null locale; its answer unchanged (null when
 * the framework could not render). msgL 0: the format ends at its zero
 * character. */
VXZRenderedp LoggerRender(Loggerp logger, const VXChar* msg, VXStrSize msgL, ...);
/* CaptureV of the logger; its answer unchanged. */
VXZCapturedp LoggerCapture(Loggerp logger, int status, ...);

/* Whether a record of `level` is written. A null logger writes nothing. */
static inline VXBoolean LoggerEnabled(Loggerp logger, LoggerLevel level) {
    LoggerLevel own, anc;
    if (!logger) return VX_FALSE;
    own = __atomic_load_n(&logger->level, __ATOMIC_RELAXED);
    if (own != LL_Null) return own <= level ? VX_TRUE : VX_FALSE;
    anc = __atomic_load_n(&logger->ancestorlevel, __ATOMIC_RELAXED);
    if (anc != LL_Null) return anc <= level ? VX_TRUE : VX_FALSE;
    return logger->logSvcs->IsEnabled(logger, level) ? VX_TRUE : VX_FALSE;
}

/* The writing statement's line as decimal text, and its file. */
#define VXR_QUOTE_(x) #x
#define VXR_QUOTE(x) VXR_QUOTE_(x)
#define VXR_LINE VXR_QUOTE(__LINE__)
#define VXR_FILE __FILE__

/* A narrow literal as a VXChar literal. */
#define VXR_FMT(lit) ((const VXChar*)(U"" lit))

/* Message record: VXR_MESSAGE(logger, LL_Debug, "   Failed, rc=0x%x", st). */
#define VXR_MESSAGE(logger, level, fmt, ...)                                                    \
    do {                                                                                        \
        Loggerp vxrLg_ = (logger);                                                              \
        LoggerLevel vxrLv_ = (level);                                                           \
        if (LoggerEnabled(vxrLg_, vxrLv_)) {                                                    \
            VXZRenderedp vxrR_ = LoggerRender(vxrLg_, VXR_FMT(fmt), 0, ##__VA_ARGS__);          \
            if (vxrR_)                                                                          \
                (void)vxrLg_->logSvcs->LogEvent(vxrLg_, vxrLv_, 0, NULL, NULL, VXR_LINE, VXR_FILE, \
                                                U_L_UCS4_CE, vxrR_, NULL);                      \
        }                                                                                       \
    } while (0)

/* Status record: VXR_STATUS(logger, LL_Error, status, catalogue arguments...). */
#define VXR_STATUS(logger, level, status, ...)                                                  \
    do {                                                                                        \
        Loggerp vxrLg_ = (logger);                                                              \
        LoggerLevel vxrLv_ = (level);                                                           \
        if (LoggerEnabled(vxrLg_, vxrLv_)) {                                                    \
            VXZCapturedp vxrC_ = LoggerCapture(vxrLg_, (int)(status), ##__VA_ARGS__);           \
            if (vxrC_)                                                                          \
                (void)vxrLg_->logSvcs->LogEvent(vxrLg_, vxrLv_, 0, NULL, NULL, VXR_LINE, VXR_FILE, \
                                                U_L_UCS4_CE, NULL, vxrC_);                      \
        }                                                                                       \
    } while (0)

/* The usual levels: messages and trace records at LL_Debug or LL_Trace,
 * failures as status records at LL_Error. */
#define VXR_TRACE(logger, fmt, ...) VXR_MESSAGE(logger, LL_Trace, fmt, ##__VA_ARGS__)
#define VXR_DEBUG(logger, fmt, ...) VXR_MESSAGE(logger, LL_Debug, fmt, ##__VA_ARGS__)
#define VXR_ERROR(logger, status, ...) VXR_STATUS(logger, LL_Error, status, ##__VA_ARGS__)

/* Truth values in records ("%hs"). */
#define VXR_BOOL(b) ((b) ? "true" : "false")

VX_EXTERN_C_END

#endif
