/* The client API's objects: the common header KIVError, the kinds, their
 * four accessors, the error record and the client's status codes.
 *
 * Conventions fixed here for every operation of the client API:
 *
 *  - Every kind's record begins with a member of type KIVError (named
 *    `hdr`), so a pointer to any client object is a pointer to its header.
 *    `objtype` is stored last by the creator: a record without it is
 *    incomplete. A zero-filled record of any kind (the binding makes such
 *    "empty" records) is valid input to every operation: its null pool,
 *    journal and protocol members are never dereferenced.
 *
 *  - Failures. An operation on an object
 *      1. empties the object's `message` once it knows the object is there;
 *      2. answers a missing object (null pointer) with its failure value
 *         alone, no text (most status operations: KIVSTS_MISSING);
 *      3. renders any other failure into `message` through the object's
 *         journal (kivzStatusToBuf, at most 199 bytes of UTF-8, always
 *         NUL-terminated; empty when the rendering itself fails);
 *      4. returns its failure value: the status, null, 0 or -1, -666 or
 *         -666.0 for option values, "unknown" or "none" for type names.
 *    The accessors below are the exceptions their table states.
 *
 *  - Creators (the `...WithError` operations) report into the error record
 *    given as their last argument: its message is emptied and the failure
 *    rendered into it. Without one, the creator makes an error record of
 *    its own from the same option string, renders into it, writes a
 *    non-empty text as one Error line to that record's journal (it reaches
 *    the interpreter's standard error through the record's output device)
 *    and destroys it. When not even that record can be made, a creator
 *    writes a fixed line to the process's standard error and returns null.
 *
 *  - Message arguments of the client's statuses: texts are NUL-terminated
 *    UTF-8; every integer is passed as int64_t, except the (int length,
 *    text) pair of KIVSTS_FORMAT_NOT_PREPARED. The arguments of each code
 *    are listed beside it.
 *
 *  - Ownership: a destroy operation releases what its object owns (child
 *    objects, locale, journal, output device; an owned error record first)
 *    and its pool last, which holds the record: a destroyed object is not
 *    used again. Destroy of null does nothing.
 */
#ifndef VXKIV_KIVOBJECT_H
#define VXKIV_KIVOBJECT_H

#include "vx/vxkernel.h"

VX_EXTERN_C_BEGIN

#define KIV_MESSAGE_SIZE 200 /* at most 199 bytes of text and the NUL */

typedef struct KIVError KIVError;
struct KIVError {
    const char* objtype; /* kind name (KIV_KIND_*); set last by the creator */
    VXPoolh pool;        /* the object's pool, or the parent's for values and views */
    VXJnlh jnl;          /* renders the failure texts; owned or the parent's */
    VXHndlp vxhandle;    /* kernel handle; null in an error record */
    int32_t destroyed;   /* 1 once the kind's destroy has cleared the record */
    int64_t flags;       /* reserved: 0 */
    char message[KIV_MESSAGE_SIZE]; /* UTF-8 text of the last failure, NUL-terminated */
    char* soptions;      /* option string (own copy or the parent's), or null */
    VXLocaleh locale;    /* from the option "locale", else the default locale */
    VXIOh io;            /* output device (vxio_to_velmout), or null */
    KIVError* error;     /* an error record the object owns, or null */
};

/* The kinds. Each record begins with `KIVError hdr`; their own members are
 * declared with the operations of the kind. */
typedef struct KIVConnection KIVConnection;
typedef struct KIVRequest KIVRequest;
typedef struct KIVResponse KIVResponse;
typedef struct KIVMessage KIVMessage;
typedef struct KIVValue KIVValue;
typedef struct KIVValueList KIVValueList;
typedef struct KIVTable KIVTable;
typedef struct KIVFormatter KIVFormatter;
typedef struct KIVConnectionEventWatcher KIVConnectionEventWatcher;
typedef struct KIVDataBuffer KIVDataBuffer;

/* Kind names, as GetTypeName answers them. */
#define KIV_KIND_CONNECTION "connection"
#define KIV_KIND_REQUEST "request"
#define KIV_KIND_RESPONSE "response"
#define KIV_KIND_MESSAGE "message"
#define KIV_KIND_VALUE "value"
#define KIV_KIND_VALUELIST "valuelist"
#define KIV_KIND_TABLE "table"
#define KIV_KIND_FORMATTER "formatter"
#define KIV_KIND_WATCHER "connectioneventwatcher"
#define KIV_KIND_DATABUFFER "databuffer"
#define KIV_KIND_ERROR "error"

/* ------------------------------------------------------------ accessors
 *                       result              missing object                       clears message
 * GetLastErrorMessage   the `message` field "Object has already been destroyed"  no
 * GetTypeName           `objtype`           "none" (also for a null/empty kind)  no
 * GetSOptions           `soptions`          "" (also for null soptions)          no
 * IsNULL                0                   1                                    yes
 */
#define KIV_DECLARE_ACCESSORS(Kind, Type)                                 \
    VX_EXPORT const char* kiv##Kind##GetLastErrorMessage(Type* object);   \
    VX_EXPORT const char* kiv##Kind##GetTypeName(Type* object);           \
    VX_EXPORT const char* kiv##Kind##GetSOptions(Type* object);           \
    VX_EXPORT int32_t kiv##Kind##IsNULL(Type* object);

KIV_DECLARE_ACCESSORS(Connection, KIVConnection)
KIV_DECLARE_ACCESSORS(Request, KIVRequest)
KIV_DECLARE_ACCESSORS(Response, KIVResponse)
KIV_DECLARE_ACCESSORS(Message, KIVMessage)
KIV_DECLARE_ACCESSORS(Value, KIVValue)
KIV_DECLARE_ACCESSORS(ValueList, KIVValueList)
KIV_DECLARE_ACCESSORS(Table, KIVTable)
KIV_DECLARE_ACCESSORS(Formatter, KIVFormatter)
KIV_DECLARE_ACCESSORS(ConnectionEventWatcher, KIVConnectionEventWatcher)
KIV_DECLARE_ACCESSORS(DataBuffer, KIVDataBuffer)
KIV_DECLARE_ACCESSORS(Error, KIVError)

/* Kind-independent forms: any client object, through its header. */
VX_EXPORT const char* kivGetObjectTypeName(const void* object);
VX_EXPORT const char* kivGetObjectSOptions(const void* object);

/* --------------------------------------------------------- error record */

/* A new error record (kind "error"; own pool "KIVError pool", journal
 * "KIVError", output device "KIVError IO", locale from the option
 * "locale"), or null after a line on standard error. soptions may be null
 * or empty; its copy loses trailing blanks. */
VX_EXPORT KIVError* kivErrorCreate(const char* soptions);
/* Releases locale, journal and output device, clears the record, sets
 * `destroyed` and destroys the pool; nothing for null. */
VX_EXPORT void kivErrorDestroy(KIVError* error);

/* ------------------------------------------------------------- statuses */

#define KIVSTS(x) ((VXStatus)(int32_t)(uint32_t)(x))

#define KIVSTS_NO_POOL              KIVSTS(0x89fff801u) /* owner text */
#define KIVSTS_NO_TEMP_POOL         KIVSTS(0x89fff802u)
#define KIVSTS_NO_MEMORY            KIVSTS(0x89fff803u) /* text: what */
#define KIVSTS_NO_BUFFER            KIVSTS(0x89fff804u)
#define KIVSTS_EXT_NOT_LOADED       KIVSTS(0x89fff805u) /* text: extension */
#define KIVSTS_NO_INSTANCE          KIVSTS(0x89fff806u) /* text: extension */
#define KIVSTS_EVENT_NOT_REGISTERED KIVSTS(0x89fff808u)
#define KIVSTS_CONNECT_FAILED       KIVSTS(0x89fff80au) /* text: hosts, int64: port */
#define KIVSTS_MISSING              KIVSTS(0x89fff80bu)
#define KIVSTS_NOT_RESPONSE         KIVSTS(0x89fff80cu)
#define KIVSTS_NOT_REQUEST          KIVSTS(0x89fff80du)
#define KIVSTS_NO_DATA              KIVSTS(0x89fff80eu)
#define KIVSTS_DECODE_RESPONSE      KIVSTS(0x89fff80fu)
#define KIVSTS_DECODE_REQUEST       KIVSTS(0x89fff810u)
#define KIVSTS_RECEIVE_FAILED       KIVSTS(0x89fff812u)
#define KIVSTS_SEND_FAILED          KIVSTS(0x89fff813u)
#define KIVSTS_INDEX_RANGE          KIVSTS(0x89fff814u) /* int64: index, 0, bound */
#define KIVSTS_NO_PROTOCOL          KIVSTS(0x89fff815u)
#define KIVSTS_NO_ACTION            KIVSTS(0x89fff816u)
#define KIVSTS_NO_PARMS             KIVSTS(0x89fff817u)
#define KIVSTS_BAD_PARMS            KIVSTS(0x89fff818u)
#define KIVSTS_ACTION_NOT_SENT      KIVSTS(0x89fff819u)
#define KIVSTS_CLOSE_FAILED         KIVSTS(0x89fff81au)
#define KIVSTS_NOT_TABLE            KIVSTS(0x89fff81bu)
#define KIVSTS_CELL_COLUMN          KIVSTS(0x89fff81cu) /* int64: column, 0, ncols - 1 */
#define KIVSTS_CELL_ROW             KIVSTS(0x89fff81du) /* int64: column, 0, nrows - 1 */
#define KIVSTS_ROW_UNAVAILABLE      KIVSTS(0x89fff81eu) /* int64: row */
#define KIVSTS_NO_FORMAT_VALUE      KIVSTS(0x89fff81fu)
#define KIVSTS_FORMAT_NOT_PREPARED  KIVSTS(0x89fff820u) /* int: name bytes, text: name */
#define KIVSTS_FORMAT_FAILED        KIVSTS(0x89fff821u)
#define KIVSTS_WATCHER_LENGTH       KIVSTS(0x89fff822u)
#define KIVSTS_NO_CONNECTION        KIVSTS(0x89fff823u)
#define KIVSTS_WATCHER_FULL         KIVSTS(0x89fff824u) /* int64: length */
#define KIVSTS_FIELD_BEYOND_RECORD  KIVSTS(0x89fff825u)
#define KIVSTS_ROW_BEYOND_NRECS     KIVSTS(0x89fff826u)
#define KIVSTS_DATA_NOT_ENCODED     KIVSTS(0x89fff827u)
#define KIVSTS_NO_OPTION            KIVSTS(0x89fff828u) /* text: option */
#define KIVSTS_OPTION_TYPE          KIVSTS(0x89fff829u) /* text: option */
#define KIVSTS_STOP_NOT_SENT        KIVSTS(0x89fff82au)
#define KIVSTS_LOCALE_REFUSED       KIVSTS(0x89fff82bu) /* text: locale */
#define KIVSTS_VECTOR_RANGE         KIVSTS(0x89fff82cu) /* int64: column, 0, vecLength - 1 */
#define KIVSTS_TATTR_TYPE           KIVSTS(0x89fff82du) /* int64: type */
#define KIVSTS_TATTR_MISSING        KIVSTS(0x89fff82eu) /* text: key */
#define KIVSTS_TATTR_OTHER_TYPE     KIVSTS(0x89fff82fu) /* text: key */
#define KIVSTS_TATTR_INDEX          KIVSTS(0x89fff830u) /* text: key */
#define KIVSTS_CATTR_TYPE           KIVSTS(0x89fff831u) /* text: column, int64: type */
#define KIVSTS_CATTR_MISSING        KIVSTS(0x89fff832u) /* text: column, text: key */
#define KIVSTS_CATTR_OTHER_TYPE     KIVSTS(0x89fff833u) /* text: key, text: column */
#define KIVSTS_CATTR_INDEX          KIVSTS(0x89fff834u) /* text: key, text: column */
#define KIVSTS_UPLOAD_SERVER        KIVSTS(0x89fff835u)
#define KIVSTS_UPLOAD_EXCHANGE      KIVSTS(0x89fff836u)
#define KIVSTS_UPLOAD_OPEN          KIVSTS(0x89fff837u) /* text: file */
#define KIVSTS_NOT_CONNECTED        KIVSTS(0x89fff838u)
#define KIVSTS_CELL_TYPE            KIVSTS(0x89fff839u) /* int64: row */

VX_EXTERN_C_END

#endif
