/* Shared internals of the client API: the failure convention's helpers,
 * the option-string grammar and the pieces the stream writer is made of.
 * Nothing here leaves the module. */
#ifndef VXKIV_KIV_INTERNAL_H
#define VXKIV_KIV_INTERNAL_H

#include <stdarg.h>

#include "vx/vx.h"
#include "vxkiv/kivinit.h"
#include "vxkiv/kivio.h"
#include "vxkiv/kivobject.h"
#include "vxkiv/kivtext.h"

VX_EXTERN_C_BEGIN

/* ---------------------------------------------------- failure convention */

/* Step 1 of every operation on a present object. */
static inline void kivClear(KIVError* o) {
    if (o) o->message[0] = '\0';
}

/* Renders `status` with its arguments into o->message through o->jnl (an
 * empty text when that fails, a null journal included) and returns
 * `status`. Null o: nothing but the status. */
VXStatus kivFail(KIVError* o, VXStatus status, ...);
VXStatus kivFailV(KIVError* o, VXStatus status, va_list args);

/* The creators' reporting rule. With `error`: its message is emptied and
 * the failure rendered into it. Without: an error record of its own from
 * `soptions` receives it, a non-empty text goes out as one Error line
 * through that record's journal, and the record is destroyed. */
void kivReportCreateFailure(KIVError* error, const char* soptions, VXStatus status, ...);

/* Writes o->message, when not empty, as one Error line to o->jnl. */
void kivEmitMessage(KIVError* o);

/* The option string's own copy in `pool`: zero-filled, strlen + 1 bytes,
 * without trailing blanks. Null when it cannot be allocated. */
char* kivCopyOptions(VXPoolh pool, const char* soptions);

/* ------------------------------------------------------- option strings */

/* The next key=value pair of `text`: *key with *keyL, *value with *valueL (value
 * null when the key has none). Answers the position after the pair, or null
 * when no pair is left. White space: blank, tab, LF, VT, FF, CR. */
const char* getoption(const char* text, const char** key, size_t* keyL, const char** value,
                      size_t* valueL);
/* The locale named by the first "locale" pair (at most its first 8 bytes,
 * each widened to one kernel character), else the NLS extension's default
 * locale; null without NLS or for an unknown name. */
VXLocaleh getlocale(const char* soptions);

/* ---------------------------------------------------------- start-up */

/* Steps of InitializeVX after the morph: configures the logging framework
 * from KIV_CLIENT_LOG_CONFIG when it is not configured yet. */
void kivStartLogging(VXHndlp h);

/* -------------------------------------------------------- stream writer */

/* Hands a line to the installed writer (or the default one). */
void kivWriteStream(KIVStream stream, const char* text, size_t textL);

/* A printf-like writer with the interpreter's limit: what one call
 * receives is cut to 1000 bytes. */
typedef void (*KIVPySysWrite)(const char* format, ...);
/* Writes text through `write` in pieces of at most 1000 bytes, each ending
 * on a UTF-8 character boundary; NUL bytes, which "%s" cannot carry, are
 * left out. */
void kivWritePieces(KIVPySysWrite write, const char* text, size_t textL);

/* -------------------------------------------------------- value records */

/* The type name of a protocol value type: "unknown" for numbers that name
 * no type, negative ones included. */
const char* kivKalValueTypeName(int32_t type);

/* ---------------------------------------------------------------- Base64 */

/* The plain per-character codec that the fast one is checked against;
 * same contract as kivzBase64Encode/Decode with a caller's buffer. */
VXStatus kivB64EncodeRef(const uint8_t* in, size_t inL, char* out, size_t outCap, size_t* outL);
VXStatus kivB64DecodeRef(const char* in, size_t inL, uint8_t* out, size_t outCap, size_t* outL);

VX_EXTERN_C_END

#endif
