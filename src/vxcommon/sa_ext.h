/* The socket appender's operations shared between its files: the
 * extension object, the appender's skeleton services and options, its
 * constants and creation block, and the hand-over to the run modes.
 *
 * Records (sa_appender.h) are the extension's and the appender's; the
 * consumer's own are in sa_consumer.h. Every operation here writes its
 * records on the extension's loggers and answers a status, except the
 * creators (the object or null) and the fillers and size queries. */
#ifndef VXCOMMON_SA_EXT_H
#define VXCOMMON_SA_EXT_H

#include "sa_appender.h"
#include "vxext/vxexml.h"

VX_EXTERN_C_BEGIN

/* The serializer block of a producer layout: the writer header, then the
 * appender that receives the bytes. */
typedef struct SocketAppenderSerialize {
    VXStreamWriterCB cb;
    SocketAppender* sockApp;
} SocketAppenderSerialize;

/* ------------------------------------------------------- extension */

VX_EXPORT VXStatus vx4asockDestroy(VXExtensionh ext);
VX_EXPORT VXStatus vx4asockGetReqVersion(VXExtensionh ext, size_t* major, size_t* minor, size_t* delta);
VX_EXPORT VXStatus vx4asockGetVersion(VXExtensionh ext, size_t* major, size_t* minor, size_t* delta);

/* The function vector's fillers (slots 1-11 and 12-13) and the sizes of
 * the run modes' records. */
void vx4asockConsumerAPI(SocketAppenderExtP* ext);
void vx4asockProducerAPI(SocketAppenderExtP* ext);
VXMemSize vx4asockConsumerSize(SocketAppenderExtP* ext);
VXMemSize vx4asockProducerSize(SocketAppenderExtP* ext);

/* -------------------------------------------------------- appender */

Log4QorAppenderp vx4asockCreateAppender(Log4QorAppExtp appExt, const VXChar* name, VXStrSize nameL);
VXStatus SocketAppenderSetOption(Log4QorAppSkelp appSkel, VXChar* name, VXStrSize nameL, VXChar* value,
                                 VXStrSize valueL);
VXStatus SocketAppenderSetXMLOption(Log4QorAppSkelp appSkel, XMLNodeElementp optElem);
VXStatus SocketAppenderSerializeXML(VXStreamWriterCBp cbh, VXMemPtr blob, VXMemSize blobL, VXBoolean eob);
VXStatus SocketAppenderActivateOptions(Log4QorAppSkelp appSkel);
void SocketAppenderAppend(Log4QorAppSkelp appSkel, LoggingEventp event);
VXStatus SocketAppenderDestroy(VXGenerich gen);

/* Grows layoutXML to hold `need` bytes (rounded up to 64); 0x803fc002
 * with the buffer unchanged when it cannot. */
VXStatus saLayoutReserve(SocketAppender* sockApp, VXMemSize need);

/* A setting of the kernel's name store: its own name and the environment
 * form, tried in that order. */
typedef struct Setting {
    const VXChar* own;
    const VXChar* env;
} Setting;
#define SETTING(lit) {(const VXChar*)(U"" lit), (const VXChar*)(U"OSENV." lit)}

/* Reads a text setting into *text (size + 4 bytes of the appender's pool,
 * a zero character behind). *used: the name found, null when neither is
 * defined (no failure); *text stays as it was when the value is empty. */
VXStatus saReadSetting(SocketAppender* sockApp, Loggerp lg, const Setting* s, VXChar** text, VXStrSize* textL,
                       const VXChar** used);
/* A whole decimal number, blanks around it allowed, at most `max`. */
VXBoolean saWholeNumber(const VXChar* text, VXStrSize textL, uint32_t max, uint32_t* value);

/* ------------------------------------------- constants, creation block */

/* Adds a constant, or replaces the pattern and default of the one of the
 * same UTF-8 name. A length of 0 means that form is absent. */
VX_EXPORT VXStatus vx4asockAppenderAddConstant(SocketAppender* sockApp, VXBoolean verify, VXChar* name,
                                               VXStrSize nameL, VXChar* pattern, VXStrSize patternL,
                                               VXChar* deflt, VXStrSize defaultL, UTF8Str utf8Name,
                                               UTF8ByteLength utf8NameL, UTF8Str utf8Pattern,
                                               UTF8ByteLength utf8PatternL, UTF8Str utf8Default,
                                               UTF8ByteLength utf8DefaultL);
/* Applies a creation block (null: nothing) before activation. */
VX_EXPORT VXStatus vx4asockApplyParameters(SocketAppender* sockApp, VX4ASOCKCreateParms* parms, VXJnlh jnl);

/* ----------------------------------------------------- run modes */

VXStatus ConsumerActivate(SocketAppender* sockApp);
VX_EXPORT VXStatus ProducerActivate(SocketAppender* sockApp);

/* The appender's threshold as a LoggerLevel (read without a lock). */
static inline LoggerLevel saThreshold(SocketAppender* sockApp) {
    return __atomic_load_n(&sockApp->skeleton.app.threshold, __ATOMIC_RELAXED);
}

VX_EXTERN_C_END

#endif
