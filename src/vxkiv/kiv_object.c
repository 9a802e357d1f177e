/* The common header: the accessors every kind offers and the helpers of the
 * failure convention. */
#include <string.h>

#include "kiv_internal.h"
#include "vxhost/vxjnlapi.h"
#include "vxhost/vxzsu8.h"

/* Gives each client kind four exported accessors, and gives the library helpers that render
   statuses into an object's error record. Every function reads its object through the shared
   KIVError header, so a pointer of any kind is cast to that header. kivFail and kivFailV render a
   status into the header's message buffer and return it. kivEmitMessage copies that buffer to the
   object's journal. kivReportCreateFailure sends a creator's failure into the caller's record, or
   else through a short-lived record of its own. */
static const char* const kDestroyedText = "Object has already been destroyed";
static const char* const kNoKind = "none";

/* With no object there is no buffer to read, so the fixed kDestroyedText is returned. */
static const char* last_message(KIVError* o) { return o ? o->message : kDestroyedText; }

static const char* type_name(const KIVError* o) {
    /* A null object, a null objtype or an empty objtype all give "none". */
    return (o && o->objtype && o->objtype[0]) ? o->objtype : kNoKind;
}

static const char* options_of(const KIVError* o) { return (o && o->soptions) ? o->soptions : ""; }

/* Returns 1 only for null; a live object has its error record cleared and gives 0. */
static int32_t is_null(KIVError* o) {
    if (!o) return 1;
    kivClear(o);
    return 0;
}

#define KIV_DEFINE_ACCESSORS(Kind, Type)                                                     \
    VX_EXPORT const char* kiv##Kind##GetLastErrorMessage(Type* object) {                     \
        return last_message((KIVError*)object);                                              \
    }                                                                                        \
    VX_EXPORT const char* kiv##Kind##GetTypeName(Type* object) {                             \
        return type_name((const KIVError*)object);                                           \
    }                                                                                        \
    VX_EXPORT const char* kiv##Kind##GetSOptions(Type* object) {                             \
        return options_of((const KIVError*)object);                                          \
    }                                                                                        \
    VX_EXPORT int32_t kiv##Kind##IsNULL(Type* object) { return is_null((KIVError*)object); }

KIV_DEFINE_ACCESSORS(Connection, KIVConnection)
KIV_DEFINE_ACCESSORS(Request, KIVRequest)
KIV_DEFINE_ACCESSORS(Response, KIVResponse)
KIV_DEFINE_ACCESSORS(Message, KIVMessage)
KIV_DEFINE_ACCESSORS(Value, KIVValue)
KIV_DEFINE_ACCESSORS(ValueList, KIVValueList)
KIV_DEFINE_ACCESSORS(Table, KIVTable)
KIV_DEFINE_ACCESSORS(Formatter, KIVFormatter)
KIV_DEFINE_ACCESSORS(ConnectionEventWatcher, KIVConnectionEventWatcher)
KIV_DEFINE_ACCESSORS(DataBuffer, KIVDataBuffer)
KIV_DEFINE_ACCESSORS(Error, KIVError)

VX_EXPORT const char* kivGetObjectTypeName(const void* object) {
    return type_name((const KIVError*)object);
}

VX_EXPORT const char* kivGetObjectSOptions(const void* object) {
    return options_of((const KIVError*)object);
}

/* ------------------------------------------------------ failure helpers */

VXStatus kivFailV(KIVError* o, VXStatus status, va_list args) {
    /* A null record gets nothing rendered, but the status still comes back, so callers can write
       return kivFail(...). */
    if (!o) return status;
    size_t n = 0;
    va_list ap;
    va_copy(ap, args);
    /* One byte is held back for the NUL, and a failed rendering leaves an empty message. Example:
       a 40-byte text gives n = 40, and the NUL lands at message[40]. */
    if (kivzStatusToBufV(o->jnl, status, o->message, KIV_MESSAGE_SIZE - 1, &n, ap) != VX_OK) n = 0;
    va_end(ap);
    o->message[n < KIV_MESSAGE_SIZE ? n : 0] = '\0';
    return status;
}

VXStatus kivFail(KIVError* o, VXStatus status, ...) {
    va_list ap;
    va_start(ap, status);
    kivFailV(o, status, ap);
    va_end(ap);
    return status;
}

void kivEmitMessage(KIVError* o) {
    static const VXChar kLine[] = {'%', 'U', 's', 0};
    /* Writes nothing without a journal or with an empty message, so a cleared record stays silent. */
    if (o && o->jnl && o->message[0]) (void)vxlMessageToJnl(o->jnl, VXSeverityError, kLine, 0, o->message);
}

void kivReportCreateFailure(KIVError* error, const char* soptions, VXStatus status, ...) {
    va_list ap;
    va_start(ap, status);
    /* A caller's record is cleared and then filled. Without one, a temporary record built from
       soptions takes the text, writes it to its journal and is destroyed; if that record can't be
       made, nothing is reported. */
    if (error) {
        kivClear(error);
        kivFailV(error, status, ap);
    } else {
        KIVError* own = kivErrorCreate(soptions);
        if (own) {
            kivFailV(own, status, ap);
            kivEmitMessage(own);
            kivErrorDestroy(own);
        }
    }
    va_end(ap);
}

char* kivCopyOptions(VXPoolh pool, const char* soptions) {
    if (!pool || !soptions) return NULL;
    size_t n = strlen(soptions);
    /* The zero fill supplies the NUL after the kept bytes, which can be fewer than n once
       vxzsu8StripBlanks has trimmed blanks. */
    char* copy = pool->memAlloc(pool, (VXMemSize)n + 1, VXM_ZERO_FILL);
    if (!copy) return NULL;
    UTF8ByteLength keep = vxzsu8StripBlanks((UTF8ConstStr)soptions, n, 0);
    memcpy(copy, soptions, (size_t)keep);
    return copy;
}
