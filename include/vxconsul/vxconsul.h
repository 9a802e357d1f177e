/* The registry client "vxconsul": a client of a service-registry agent's
 * HTTP interface for outside runtime components. The kernel loads it by
 * name; its entry returns a VXConsulExt, the kernel's extension header
 * followed by `createContext`.
 *
 * Conventions decided here, once, for every operation below:
 *  - Texts are kernel text (VXChar) with a length in characters; a length
 *    of 0 means the text runs to its zero character.
 *  - A context holds the agent's base URL (never ending in "/") and, when
 *    one was found, the security token; neither changes after creation, so
 *    a context may be used from several threads at once. The token travels
 *    only in the request header "X-Consul-Token", never in a URL, a log
 *    record or a journal line. A token holding a control character is
 *    refused (0x803fc003); an empty token counts as none.
 *  - Every request is one HTTP exchange with its own client, bounded in
 *    time: 10 s to connect, 60 s in all, and for a blocking key read the
 *    wait plus a sixteenth of it plus 15 s.
 *  - Every path piece taken from a caller (service id or name, check name,
 *    key) is percent-encoded as UTF-8. A key keeps its "/" between
 *    segments; a key with a "." or ".." segment is refused (0x803fc003)
 *    before anything is sent.
 *  - HTTP statuses: 200 is success; 403 gives VXConsulStatusForbidden; 404
 *    and 500 give VXConsulStatusNotFound (VXConsulStatusKeyNotFound for a
 *    key read); any other status, 201 and 204 included, gives 0x803fc009.
 *    The HTTP client's own failures (connection, time-out, TLS
 *    verification) come back unchanged.
 *  - Contexts, key watches and service objects live in the extension's
 *    pool and use its loaded extensions: destroy them before the
 *    extension. Objects handed out (dictionaries, arrays, texts in a
 *    caller's pool) belong to the caller.
 *  - Records go to the logger "App.vx.Consul": DEBUG messages for refused
 *    arguments and failed steps; the entry writes an ERROR status record
 *    0x803fc193 naming an extension it could not load.
 *
 * Kept as they are (callers rely on them):
 *  - `listCheck` hands out the parsed list of checks (a VXArray) through
 *    its VXDictionary** parameter; `listService` hands out the catalog
 *    entry (a VXDictionary) of the service's first instance.
 *  - `deregCheck` sends what the caller passes: the agent's endpoint takes
 *    the check's id.
 *  - A check's "tcp" member is the address, ":" and the port: an IPv6
 *    address must come in brackets.
 *  - Values from `readKey` and those handed to a key handler are not
 *    terminated; a key without value gives a null value and length 0.
 *  - A service object's `commit` fails at the first of its five fields that
 *    is absent.
 */
#ifndef VXCONSUL_VXCONSUL_H
#define VXCONSUL_VXCONSUL_H

#include <stdarg.h>

#include "vx/vxkernel.h"
#include "vxext/vxarray.h"
#include "vxext/vxdictionary.h"

VX_EXTERN_C_BEGIN

/* ------------------------------------------------------------- statuses */

#define VXConsulStatusForbidden VXS(0x96ffe001u)   /* the agent answered 403 */
#define VXConsulStatusNotFound VXS(0x96ffe002u)    /* no such service, check or target; empty list */
#define VXConsulStatusKeyNotFound VXS(0x96ffe003u) /* no such key */
#define VXConsulStatusHttpNotFound VXS(0x96ffe004u) /* transport: HTTP 404 or 500 (never returned
                                                      by an operation) */

/* --------------------------------------------------------------- records */

typedef struct VXConsulExt VXConsulExt;
typedef struct VXConsulCtxt VXConsulCtxt;
typedef struct VXConsulKey VXConsulKey;
typedef struct VXConsulServ VXConsulServ;

/* createContext's parameters (null: all absent). Base URL: `uri`, else
 * the setting QOR_CONSUL_URL (kernel name, else environment variable).
 * Token, the first that applies: `token`; the file `tokenPath`; the file
 * the setting QOR_CONSUL_TOKEN_PATH names; the setting CONSUL_TOKEN when
 * `runElevated`; else none. Of a token file only the first line counts. */
typedef struct VXConsulCtxtParms {
    const VXChar* uri;
    VXStrSize uriL;
    const VXChar* token;
    VXStrSize tokenL;
    const VXChar* tokenPath;
    VXStrSize tokenPathL;
    VXBoolean runElevated;
} VXConsulCtxtParms;

/* regService: id, address and a port other than 0 are required; the name
 * defaults to the id; `ssl` adds the tag "ssl". */
typedef struct VXConsulServiceParms {
    const VXChar* id;
    VXStrSize idL;
    const VXChar* name;
    VXStrSize nameL;
    const VXChar* address;
    VXStrSize addressL;
    uint16_t port;
    VXBoolean ssl;
} VXConsulServiceParms;

/* regCheck (a TCP check): serviceID, id, address and a port other than 0
 * are required; the name defaults to the id; an interval or time-out of 0
 * counts as 60 seconds. */
typedef struct VXConsulCheckParms {
    const VXChar* serviceID;
    VXStrSize serviceIDL;
    const VXChar* id;
    VXStrSize idL;
    const VXChar* name;
    VXStrSize nameL;
    const VXChar* address;
    VXStrSize addressL;
    uint16_t port;
    uint32_t interval; /* seconds */
    uint32_t timeout;  /* seconds */
} VXConsulCheckParms;

/* A key watch's handler: the user context, the key's new value and its
 * length (null and 0 for a key without value). It runs on the watch's
 * thread; the value is valid until it returns. Its answer does not
 * influence the watch. */
typedef int (*VXConsulKeyHandler)(VXMemPtr context, VXChar* value, VXStrSize valueL);

/* listenKey's parameters (null: wait 10 s, no context, started at once). */
typedef struct VXConsulKeyChangeParms {
    uint32_t waitTime; /* seconds of each blocking read; 0 means 10 */
    VXMemPtr context;  /* handed to the handler */
    VXBoolean delayStart; /* create the watch without starting it */
} VXConsulKeyChangeParms;

/* The fields of a service object, with the catalog keys that hold them. */
typedef enum ConsulServInfo_E {
    ConsulServInfo_Id = 0,      /* "ServiceID": text */
    ConsulServInfo_Name = 1,    /* "ServiceName": text */
    ConsulServInfo_Address = 2, /* "ServiceAddress": text */
    ConsulServInfo_Port = 3,    /* "ServicePort": uint32_t */
    ConsulServInfo_Tags = 4,    /* "ServiceTags": a VXArray of strings */
    _ConsulServInfo_L = 5
} ConsulServInfo_E;

/* ------------------------------------------------------------- context */

struct VXConsulCtxt {
    VX_GENERIC_S hdr; /* destroy releases the context: 0 */

    /* A terminated copy of the base URL in `pool`; null for a null pool or
     * when the pool cannot supply it. */
    VXChar* (*getURL)(VXConsulCtxt* ctxt, VXPoolh pool);
    VXBoolean (*hasToken)(VXConsulCtxt* ctxt);

    VXStatus (*regService)(VXConsulCtxt* ctxt, const VXConsulServiceParms* parms);
    /* *out (may be null: the request alone) receives the catalog entry of
     * the first instance, a dictionary the caller releases. */
    VXStatus (*listService)(VXConsulCtxt* ctxt, const VXChar* name, VXStrSize nameL,
                            VXDictionary** out);
    VXStatus (*deregService)(VXConsulCtxt* ctxt, const VXChar* id, VXStrSize idL);
    VXStatus (*regCheck)(VXConsulCtxt* ctxt, const VXConsulCheckParms* parms);
    /* *out (may be null) receives the list of the service's checks: a
     * VXArray of dictionaries, released by the caller. */
    VXStatus (*listCheck)(VXConsulCtxt* ctxt, const VXChar* name, VXStrSize nameL,
                          VXDictionary** out);
    VXStatus (*deregCheck)(VXConsulCtxt* ctxt, const VXChar* name, VXStrSize nameL);

    /* Reads a key: *value (valueL characters, not terminated) in `pool`.
     * `index` may be null; on entry the index of a blocking read (0: none,
     * the read answers at once; with waitTime the agent holds it until the
     * key passes that index or the wait ends), on return the agent's
     * index of the key (0: the agent sent none). */
    VXStatus (*readKey)(VXConsulCtxt* ctxt, const VXChar* key, VXStrSize keyL, VXPoolh pool,
                        uint32_t waitTime, VXChar** value, VXStrSize* valueL, uint32_t* index);
    /* A watch of one key on a thread of its own (*out, null on failure):
     * the handler is called once for each new index after the first read.
     * parms may be null. */
    VXStatus (*listenKey)(VXConsulCtxt* ctxt, const VXChar* key, VXStrSize keyL,
                          VXConsulKeyHandler handler, const VXConsulKeyChangeParms* parms,
                          VXConsulKey** out);
    /* The service object of a registered service (its first instance); with
     * createIf an empty object for a name the agent does not know. */
    VXStatus (*getService)(VXConsulCtxt* ctxt, const VXChar* name, VXStrSize nameL,
                           VXBoolean createIf, VXConsulServ** out);
};

/* ----------------------------------------------------------- key watch */

/* start: 0 also when the watch runs already. stop: 0 also when it does not
 * run; returns once the thread has left its loop, which can take one
 * blocking read; called from the handler it only asks the thread to end.
 * Destroy (valid in every state but from the handler, which answers
 * 0x803fc003) stops the watch and releases it. A thread that ended by
 * itself (a failed read: a missing key, an agent that cannot be reached)
 * is reaped by the next start, stop or destroy. One caller at a time
 * starts, stops and destroys a watch; its handler may stop it meanwhile.
 * After an index lower than the last, the watch starts over without a
 * handler call; a read that comes back within 1 s with the index it
 * carried, or without an index, is followed by a pause of 1 s. */
struct VXConsulKey {
    VX_GENERIC_S hdr;
    VXStatus (*start)(VXConsulKey* key);
    VXStatus (*stop)(VXConsulKey* key);
};

/* -------------------------------------------------------- service object */

/* One thread at a time. getInfo's further argument: VXChar** for a text
 * (a terminated copy in `pool`), uint32_t* for the port, VXArray** for the
 * tags (a new array in `pool` holding the stored tag objects); an absent
 * field answers 0x803fc065. setInfo's further arguments: a text and its
 * length, a uint32_t port, a VXArray* of tags (copied). A selector outside
 * 0..4 answers 0x803fc003. A stored value of the wrong kind answers
 * 0x803fc003. */
struct VXConsulServ {
    VX_GENERIC_S hdr; /* destroy releases the object: 0 */
    VXStatus (*getInfoV)(VXConsulServ* serv, ConsulServInfo_E info, VXPoolh pool, va_list args);
    VXStatus (*getInfo)(VXConsulServ* serv, ConsulServInfo_E info, VXPoolh pool, ...);
    VXStatus (*setInfoV)(VXConsulServ* serv, ConsulServInfo_E info, va_list args);
    VXStatus (*setInfo)(VXConsulServ* serv, ConsulServInfo_E info, ...);
    /* Appends a tag to the stored tags (which must be present). */
    VXStatus (*addTag)(VXConsulServ* serv, const VXChar* tag, VXStrSize tagL);
    /* Reads the catalog entry again: the instance whose id is the object's,
     * else the first instance of its name. */
    VXStatus (*reload)(VXConsulServ* serv);
    /* Registers the five fields with the agent; with rePull reloads after. */
    VXStatus (*commit)(VXConsulServ* serv, VXBoolean rePull);
};

/* ------------------------------------------------------------- extension */

struct VXConsulExt {
    VX_EXT_S ext;
    /* *ctxt receives a new context (only on success). */
    VXStatus (*createContext)(VXConsulExt* x, const VXConsulCtxtParms* parms, VXConsulCtxt** ctxt);
};

/* Exported services, each taking the extension object first. */

/* A setting: the kernel name, else the environment variable of that name.
 * *value (terminated, in the extension's pool, released by the caller with
 * the pool's memFree) and *valueL its length. 0x803fc26a when neither
 * exists. */
VX_EXPORT VXStatus vxConsulGetVariable(VXConsulExt* x, const VXChar* name, VXStrSize nameL,
                                       VXChar** value, VXStrSize* valueL);
/* Whether the kernel knows the name or the environment variable. */
VX_EXPORT VXBoolean vxConsulVariableExists(VXConsulExt* x, const VXChar* name, VXStrSize nameL);
/* The first line of a file, terminated, in the extension's pool (null for
 * an empty line or file). 0x803fc003 when the file cannot be opened. */
VX_EXPORT VXStatus vxConsulReadTokenFile(VXConsulExt* x, const VXChar* path, VXStrSize pathL,
                                         VXChar** token);
/* The status of an HTTP status, as the requests map it (404 and 500 give
 * VXConsulStatusHttpNotFound). */
VX_EXPORT VXStatus vxConsulMapHTTPCode(int httpCode);

/* The entry the kernel's loader calls. */
VX_EXPORT VXExtensionh vxconsul(VXHndlp hndl, VXJnlh jnl);

VX_EXTERN_C_END

#endif
