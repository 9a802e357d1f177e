/* What the two socket-appender host programs share: booting the stand-in
 * kernel beside them, loading the appender extension, texts for the
 * kernel, levels by their words, XML escaping and the test controls of the
 * stand-ins they reach by name. */
#ifndef VX_PLATFORM_SAHOST_H
#define VX_PLATFORM_SAHOST_H

#include <stddef.h>

#include "vx/vx.h"
#include "vxext/vx4asock.h"

VX_EXTERN_C_BEGIN

/* Boots the kernel found beside the program (<bin>/../lib, else the
 * build's lib directory); null with a line on standard error. */
VXHndlp sahost_boot(const char* program);
/* The appender extension of the kernel (a reference of the caller's). */
SocketAppenderExt* sahost_extension(VXHndlp h);
/* Shuts the kernel down. */
void sahost_shutdown(VXHndlp h);

/* A UTF-8 text as a new zero-terminated VXChar text (malloc); *n its
 * length. Null when out of memory. */
VXChar* sahost_text(const char* utf8, VXStrSize* n);
/* A logger of the framework by its UTF-8 name. */
Loggerp sahost_logger(VXHndlp h, const char* name);
/* A level word (any case) to its level; LL_Null when unknown. */
LoggerLevel sahost_level(const char* word);
/* Appends `s` to the growing buffer, escaped for an XML attribute value. */
void sahost_xml_attr(char** buf, size_t* len, size_t* cap, const char* s);
void sahost_append(char** buf, size_t* len, size_t* cap, const char* s);

/* A stand-in's exported control, looked up in its loaded image. */
void* sahost_control(const char* image, const char* symbol);

VX_EXTERN_C_END

#endif
