/* The registry client's private records and the routines its files share. */
#ifndef VXCONSUL_CONSUL_INTERNAL_H
#define VXCONSUL_CONSUL_INTERNAL_H

#include "vx/vx.h"
#include "vxconsul/vxconsul.h"
#include "vxcpr/vxcpr.h"
#include "vxext/log4qor.h"
#include "vxext/vxarray.h"
#include "vxext/vxcjson.h"
#include "vxext/vxdictionary.h"
#include "vxext/vxhttpc.h"
#include "vxext/vxinstance.h"
#include "vxext/vxinstjson.h"
#include "vxext/vxioe.h"
#include "vxext/vxstring.h"
#include "vxrecord.h"

VX_EXTERN_C_BEGIN

/* The extension: its pool holds this record and everything made from it. */
typedef struct VXConsulExtP_S {
    VXConsulExt common;
    VXPoolh pool;
    Loggerp logger;
    VXIOEExth vxioe;
    VXCJsonExth vxcjson;
    VXHttpc* vxhttpc;
    VXInstJsonExth vxijson;
    VXDictionaryExth vxdict;
    VXInstanceExth vxinst;
    VXArrayExth vxarray;
    VXStringExth vxstring;
} VXConsulExtP_S;

/* A context; fixed once created. */
typedef struct VXConsulCtxtP_S {
    VXConsulCtxt common;
    VXConsulExtP_S* ext;
    VXChar* consURI; /* terminated, never ending in "/" */
    VXChar* token;   /* terminated, or null */
    /* the token as the request header line, and the list that carries it */
    char* tokenHeader;
    const char* tokenLines[1];
    HttpHeaderList tokenList;
} VXConsulCtxtP_S;

/* One direction of an exchange: the body to send (input) or the body and
 * index received (output). */
typedef struct ConsulData_S {
    VXConsulExtP_S* cExt;
    VXMemPtr dataBuf;
    VXMemSize dataBufL;
    uint32_t index;
    VXMemSize sent; /* input: bytes handed to the client so far */
} ConsulData_S;

/* A key watch. */
typedef struct VXConsulKeyP_S {
    VXConsulKey common;
    VXConsulCtxtP_S* context;
    VXPoolh pool;
    Loggerp logger;
    VXThreadh thread;
    VXEventh exitEvent;
    VXMemPtr uContext;
    BKAtomic running;
    VXConsulKeyHandler handler;
    uint32_t waitTime;
    VXChar* key;
    VXStrSize keyL;
    VXChar* lastValue;
    VXStrSize lastValueL;
} VXConsulKeyP_S;

/* A service object. */
typedef struct VXConsulServP_S {
    VXConsulServ common;
    VXConsulCtxtP_S* context;
    VXPoolh pool;
    Loggerp logger;
    VXDictionary* info;
} VXConsulServP_S;

/* ------------------------------------------------------------ texts */

/* Characters of a text: `len`, or up to the zero character when 0. */
VXStrSize vxConsulLength(const VXChar* text, VXStrSize len);
/* A terminated copy of `len` characters in the pool, or null. */
VXChar* vxConsulDup(VXPoolh pool, const VXChar* text, VXStrSize len);

/* ----------------------------------------------------------- settings */

VXStatus vxConsulCreateContext(VXConsulExt* x, const VXConsulCtxtParms* parms, VXConsulCtxt** ctxt);

/* ---------------------------------------------------------------- URL */

/* The percent-encoded UTF-8 form of a path piece as kernel text, in the
 * extension's pool (*out terminated, released by the caller). keepSlash
 * keeps "/" (key names). 0x803fc003 for a key with a "." or ".." segment,
 * and for a name that is "." or "..". */
VXStatus vxConsulEncodePiece(VXConsulExtP_S* ext, const VXChar* text, VXStrSize textL,
                             VXBoolean keepSlash, VXChar** out, VXStrSize* outL);
/* The URL of one request, from the extension's pool, or null. */
VXChar* vxConsulBuildURL(VXConsulCtxtP_S* ctx, const VXChar* path, VXStrSize pathL,
                         const VXChar* endpoint, VXStrSize endpointL, uint32_t waitTime,
                         uint32_t index);
/* The base URL as it may be shown: user information as "***". In the pool,
 * terminated, or null. */
VXChar* vxConsulShownURL(VXPoolh pool, const VXChar* url);

/* ---------------------------------------------------------- transport */

VXStatus vxConsulRestCall(VXHttpc* httpc, VXChar* url, HttpRequestMethod method,
                          HttpHeaderList* headers, ConsulData_S* in, ConsulData_S* out, int* httpStat);
/* The same, with the bound of a blocking read of `waitTime` seconds. */
VXStatus vxConsulRestCallWait(VXHttpc* httpc, VXChar* url, HttpRequestMethod method,
                              HttpHeaderList* headers, ConsulData_S* in, ConsulData_S* out,
                              int* httpStat, uint32_t waitTime);
int vxConsulOnHeader(void* ctx, VXChar* hdr, VXStrSize len);
int vxConsulOnData(void* ctx, VXMemPtr data, VXMemSize len);
int vxConsulOnReadData(void* ctx, VXMemPtr buf, VXMemSize* len);
int httpcSetOpt(Httpc* client, HttpcOption option, ...);
VXStatus vxConsulRegister(VXConsulCtxtP_S* ctx, VXCJsonDoc_S* doc);
/* The request header list of a context: null without a token. */
HttpHeaderList* vxConsulHeaders(VXConsulCtxtP_S* ctx);
/* One request of a context to `path` + encoded endpoint, answer collected
 * into *out (when given). The URL is made and released here. */
VXStatus vxConsulRequest(VXConsulCtxtP_S* ctx, HttpRequestMethod method, const VXChar* path,
                         VXStrSize pathL, const VXChar* endpoint, VXStrSize endpointL,
                         ConsulData_S* in, ConsulData_S* out, uint32_t waitTime, uint32_t index);

/* ------------------------------------------------------------ answers
 * What the extension does with an answer once the exchange is over; no
 * socket is involved, so these also run on their own. */

/* The agent's index from one header line: VX_TRUE when the line is the
 * index header (then *index is its value, 0 when the value is not a 32-bit
 * decimal number), VX_FALSE for any other line (*index untouched). */
VXBoolean vxConsulIndexHeader(const VXChar* hdr, VXStrSize len, uint32_t* index);
/* Parses a list answer: *list (the caller's) is a VXArray with at least
 * one element. 0x96ffe002 for a list without elements (the agent's "[]"
 * among them), 0x803fc003 for a value that is not a list, the parser's
 * status otherwise. */
VXStatus vxConsulParseList(VXConsulExtP_S* ext, const void* text, VXMemSize textL, VXArray** list);
/* The first element of a parsed list, when it is a dictionary, else null. */
VXDictionary* vxConsulFirstEntry(VXArray* list);
/* The value of a key answer's first entry: "Value" in base64, decoded as
 * UTF-8 to kernel text in `pool` (*value not terminated; null and 0 for a
 * key without value). */
VXStatus vxConsulKeyValue(VXConsulExtP_S* ext, VXDictionary* entry, VXPoolh pool, VXChar** value,
                          VXStrSize* valueL);

/* ----------------------------------------------------------- operations */

VXStatus vxConsulCtxtRegisterService(VXConsulCtxt* ctxt, const VXConsulServiceParms* parms);
VXStatus vxConsulCtxtListService(VXConsulCtxt* ctxt, const VXChar* name, VXStrSize nameL,
                                 VXDictionary** out);
VXStatus vxConsulCtxtDeregisterService(VXConsulCtxt* ctxt, const VXChar* id, VXStrSize idL);
VXStatus vxConsulCtxtRegisterCheck(VXConsulCtxt* ctxt, const VXConsulCheckParms* parms);
VXStatus vxConsulCtxtListCheck(VXConsulCtxt* ctxt, const VXChar* name, VXStrSize nameL,
                               VXDictionary** out);
VXStatus vxConsulCtxtDeregisterCheck(VXConsulCtxt* ctxt, const VXChar* name, VXStrSize nameL);
VXStatus vxConsulCtxtReadKey(VXConsulCtxt* ctxt, const VXChar* key, VXStrSize keyL, VXPoolh pool,
                             uint32_t waitTime, VXChar** value, VXStrSize* valueL, uint32_t* index);
VXStatus vxConsulCtxtRegisterKeyChange(VXConsulCtxt* ctxt, const VXChar* key, VXStrSize keyL,
                                       VXConsulKeyHandler handler,
                                       const VXConsulKeyChangeParms* parms, VXConsulKey** out);
VXStatus vxConsulCtxtGetService(VXConsulCtxt* ctxt, const VXChar* name, VXStrSize nameL,
                                VXBoolean createIf, VXConsulServ** out);

/* The catalog entries of a service name: *list has at least one element. */
VXStatus vxConsulCatalog(VXConsulCtxtP_S* ctx, const VXChar* name, VXStrSize nameL, VXArray** list);

VX_EXTERN_C_END

#endif
