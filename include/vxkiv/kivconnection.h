/* Connections: the client's session with the server. Opening, copying,
 * closing and releasing a connection, its options and state, invoking an
 * action, receiving the server's messages and uploading a file.
 *
 * Conventions of this header (beside those of kivobject.h):
 *
 *  - Statuses are int64: 0, or a client status sign-extended (negative).
 *    Texts are NUL-terminated UTF-8 and stay the connection's.
 *
 *  - Option strings are pairs "key=value" separated by white space
 *    (blank, tab, LF, VT, FF, CR; white space may surround "="); a word
 *    without "=" is a key without value. The open reads "session" (the
 *    session to attach to), "locale" (sent to the server, at most 15
 *    bytes; the connection's kernel locale from its first 8 bytes) and
 *    "nworkers" (a decimal worker count, 0 when it is no integer).
 *
 *  - Passwords. A password that begins with "{QOR002}" (and is longer) is
 *    taken as already encoded; one that begins with "authinfo={{" and ends
 *    with "}}" is a list of authentication entries "{{a}{b}...}}", of which
 *    at most 10 are sent instead of a password; any other is encoded
 *    through the identity ring when a user name is given, and sent as it is
 *    otherwise (or when the encoding fails).
 *
 *  - Hosts: the host text holds names separated by blanks; the first that
 *    accepts a connection is used. At most 50 are tried; the rest of the
 *    text is ignored.
 *
 *  - A connection is used by one thread at a time. Its response event is
 *    posted by the protocol library when data arrives (kivwatcher.h).
 *
 *  - Each action is one invoke followed by receives while
 *    kivConnectionHasPendingResponses is 1; a response with a disposition
 *    ends it. A new invoke first reads and drops what the previous action
 *    left unread. The upload neither reads nor changes the pending state:
 *    finish the previous action before uploading.
 */
#ifndef VXKIV_KIVCONNECTION_H
#define VXKIV_KIVCONNECTION_H

#include "vxext/vxidring.h"
#include "vxext/vxkal.h"
#include "vxext/vxstring.h"
#include "vxkiv/kivobject.h"
#include "vxkiv/kivvalue.h"

VX_EXTERN_C_BEGIN

/* ---------------------------------------------------------------- options */

typedef enum KIVConnectionOptionType {
    KIV_CONNECTION_OPTION_NONE = 0,
    KIV_CONNECTION_OPTION_BOOLEAN = 1,
    KIV_CONNECTION_OPTION_INT32 = 2,
    KIV_CONNECTION_OPTION_INT64 = 3,
    KIV_CONNECTION_OPTION_DOUBLE = 4,
    KIV_CONNECTION_OPTION_STRING = 5
} KIVConnectionOptionType;

typedef struct KIVConnectionOption KIVConnectionOption;

/* Called by the boolean setter after it stored the value; its answer is the
 * setter's. No built-in option has one. */
typedef int64_t (*KIVConnectionOptionHook)(KIVConnection* c, int32_t index, KIVConnectionOption* entry,
                                           int32_t type);

struct KIVConnectionOption {
    const char* name;
    int32_t type; /* a KIVConnectionOptionType */
    union {
        unsigned int boolean; /* 0 or 1 */
        int32_t int32;
        int64_t int64;
        double dbl;
        char* string; /* in the connection's pool */
    } value;
    KIVConnectionOptionHook function;
};

#define KIV_CONNECTION_MAX_OPTIONS 10
#define KIV_CONNECTION_N_OPTIONS 3 /* "print_messages", "trace_actions", "trace_ui_actions" */
#define KIV_CONNECTION_MAX_AUTHINFOS 10
#define KIV_CONNECTION_MAX_HOSTS 50

/* ------------------------------------------------------------- the record */

struct KIVConnection {
    KIVError hdr;          /* kind "connection"; own pool, journal, device, locale */
    char* hostname;        /* the host text as given, or null when empty */
    int32_t port;
    char* username;        /* or null when empty */
    char* password;        /* the prepared password, or null */
    char* session;         /* the session id the server assigned (before: the option's) */
    VXKalFh kalx;          /* protocol library "vxkal" */
    VXKalh kali;           /* its client instance */
    VXStringExth strx;     /* string extension "vxstring" */
    VXIdRing* idringx;     /* identity ring "vxidring", loaded for a password */
    VXBoolean debug;       /* reserved: 0 */
    VXEventh event;        /* "KIV Response Event", posted by the instance */
    int32_t pending;       /* 1 while the current action has responses to read */
    int32_t postdatamsgs;  /* 1: the server's data requests reach the caller */
    int32_t zero_indexed;  /* 1: parameter numbers in messages count from 0 */
    KIVConnectionOption options[KIV_CONNECTION_MAX_OPTIONS]; /* the first 3 used */
    char** authinfos;      /* authentication entries, or null */
    int32_t authinfos_l;
    VX_EXT_S* ktbx;        /* "vxktb", "vxeavl", "vxezx": held for the connection's life */
    VX_EXT_S* avlx;
    VX_EXT_S* ezxx;
};

/* ------------------------------------------------------ open, copy, close */

/* A connected connection, or null with the failure in `error` (or, without
 * one, as an Error line on standard error). */
VX_EXPORT KIVConnection* kivConnectionOpenWithError(const char* hostname, int32_t port, const char* username,
                                                    const char* password, const char* soptions, KIVError* error);
VX_EXPORT KIVConnection* kivConnectionOpen(const char* hostname, int32_t port, const char* username,
                                           const char* password, const char* soptions);
/* A new connection to the same hosts and port, with the same user, the
 * prepared password and the options but "session" (a new session). */
VX_EXPORT KIVConnection* kivConnectionCopy(KIVConnection* c);
/* 0 also when not connected; KIVSTS_CLOSE_FAILED; null: KIVSTS_MISSING. */
VX_EXPORT int64_t kivConnectionClose(KIVConnection* c);
/* Wipes the password, closes, releases everything; nothing for null. */
VX_EXPORT void kivConnectionDestroy(KIVConnection* c);
/* Releases a text the client allocated from a kernel pool; nothing for null. */
VX_EXPORT void kivStringDestroy(char* text);

/* --------------------------------------------------------------- options
 * Setters: 0; KIVSTS_NO_OPTION or KIVSTS_OPTION_TYPE (name in the text);
 * a missing connection answers 0. Getters answer -666, -666.0, null or
 * "none" when they fail; the boolean getter answers the status itself. */
VX_EXPORT int64_t kivConnectionSetBooleanOption(KIVConnection* c, const char* name, unsigned int value);
VX_EXPORT int64_t kivConnectionSetInt32Option(KIVConnection* c, const char* name, int32_t value);
VX_EXPORT int64_t kivConnectionSetInt64Option(KIVConnection* c, const char* name, int64_t value);
/* Any NaN is stored as the bits 0xFFFFFE0000000000. */
VX_EXPORT int64_t kivConnectionSetDoubleOption(KIVConnection* c, const char* name, double value);
/* A copy in the connection's pool (KIVSTS_NO_BUFFER without memory). */
VX_EXPORT int64_t kivConnectionSetStringOption(KIVConnection* c, const char* name, const char* value);
/* A parse failure is answered as it came, leaving the message as it was. */
VX_EXPORT int64_t kivConnectionSetInt64OptionFromString(KIVConnection* c, const char* name, const char* value);
VX_EXPORT unsigned int kivConnectionGetBooleanOption(KIVConnection* c, const char* name);
VX_EXPORT int32_t kivConnectionGetInt32Option(KIVConnection* c, const char* name);
VX_EXPORT int64_t kivConnectionGetInt64Option(KIVConnection* c, const char* name);
/* -666.0 without text for an option of another type. */
VX_EXPORT double kivConnectionGetDoubleOption(KIVConnection* c, const char* name);
VX_EXPORT const char* kivConnectionGetStringOption(KIVConnection* c, const char* name);
/* "none", "boolean", "int32", "int64", "double", "string". */
VX_EXPORT const char* kivConnectionGetOptionType(KIVConnection* c, const char* name);

/* ------------------------------------------------------- switches, state */

VX_EXPORT int64_t kivConnectionEnableDataMessages(KIVConnection* c);
VX_EXPORT int64_t kivConnectionDisableDataMessages(KIVConnection* c);
/* For the rest of the connection's life; leaves the message alone. */
VX_EXPORT void kivConnectionSetZeroIndexedParameters(KIVConnection* c);
VX_EXPORT int32_t kivConnectionIsConnected(KIVConnection* c);
VX_EXPORT int32_t kivConnectionHasPendingResponses(KIVConnection* c);
/* The user the server resolved, asked on every call; null without instance. */
VX_EXPORT const char* kivConnectionGetUsername(KIVConnection* c);
VX_EXPORT const char* kivConnectionGetHostname(KIVConnection* c);
VX_EXPORT const char* kivConnectionGetSession(KIVConnection* c);
/* -1 for null. */
VX_EXPORT int32_t kivConnectionGetPort(KIVConnection* c);
/* Asks the server to stop the running action: 0, KIVSTS_STOP_NOT_SENT,
 * KIVSTS_NOT_CONNECTED. */
VX_EXPORT int64_t kivConnectionStopAction(KIVConnection* c);

/* ------------------------------------------------------------- actions */

/* Sends the action with its parameters (the list's items, not copies). A
 * name without '.' has its last '_' after the first byte turned into '.'.
 * With "trace_actions" on, the action and its parameters are written to
 * the connection's journal. */
VX_EXPORT int64_t kivConnectionInvoke(KIVConnection* c, const char* action_name, KIVValueList* params);

/* The next message of the current action (kivmessage.h), or null; null at
 * once, message untouched, while nothing is pending. Data requests of the
 * server are answered with an empty data response unless data messages
 * are enabled. */
VX_EXPORT KIVMessage* kivConnectionReceive(KIVConnection* c);

/* Uploads a file through the action "vxkivtab.upload": each data request
 * of the server gets the next 64 KiB of the file. Answers the server's
 * final response (also one with an error disposition, whose status text is
 * then the connection's message), or null. */
VX_EXPORT KIVResponse* kivConnectionUpload(KIVConnection* c, const char* fileName, KIVValueList* params);

VX_EXTERN_C_END

#endif
