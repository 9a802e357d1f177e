/* The members whose places callers rely on, listed once so that the C and
 * the C++ compilers can each report where they put them. */
#ifndef L4QTEST_CONTRACT_LAYOUT_H
#define L4QTEST_CONTRACT_LAYOUT_H

#include <stddef.h>

#include "vxext/log4qor.h"

#define L4QTEST_MEMBERS(X)                                                          \
    X(Log4Qor_S, Configure) X(Log4Qor_S, IsConfigured) X(Log4Qor_S, GetLogger)      \
    X(Log4Qor_S, CreateAppSkel) X(Log4Qor_S, CreateLayoutFromElement)               \
    X(Logger_S, logSvcs) X(Logger_S, name) X(Logger_S, level)                       \
    X(Logger_S, ancestorlevel) X(LoggerServices_S, LogEvent)                        \
    X(LoggerServices_S, RenderV) X(LoggingEvent_S, level) X(LoggingEvent_S, line)   \
    X(LoggingEvent_S, msg) X(LoggingEvent_S, next) X(Log4QorAppender_S, appSvcs)    \
    X(Log4QorAppender_S, threshold) X(Log4QorAppender_S, priv)                      \
    X(Log4QorAppExt, log4Qor) X(Log4QorAppExt, Create) X(Log4QorAppSkel, pool)      \
    X(Log4QorAppSkel, active) X(Log4QorAppSkel, layout) X(Log4QorAppSkel, sslOpts)  \
    X(Log4QorAppSkelParms, skelSvcs) X(Log4QorAppSkelSSL_S, keyLocL)                \
    X(Log4QorAppSkelSSLOptionDef, locLOffset) X(Log4QorConfig_S, cfgText)           \
    X(Log4QorConfig_S, jnl) X(Log4QorDCRT, nsSvcs) X(Log4QorNSServices_S, GetCorr)

#define L4QTEST_SIZES(S)                                                             \
    S(Log4Qor_S) S(Logger_S) S(LoggerServices_S) S(LoggingEvent_S)                   \
    S(Log4QorAppender_S) S(Log4QorAppExt) S(Log4QorAppSkel) S(Log4QorAppSkelParms)   \
    S(Log4QorConfig_S) S(Log4QorDCRT) S(LoggerLevel)

#ifdef __cplusplus
extern "C" {
#endif
/* Filled by the C translation unit: the offsets, then the sizes, in the
 * order of the lists above. */
extern const size_t l4qtest_c_layout[];
extern const size_t l4qtest_c_layout_count;
/* LoggerLevelWord compiled as C. */
const char* l4qtest_c_level_word(int level);
#ifdef __cplusplus
}
#endif

#endif
