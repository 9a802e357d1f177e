/* The HTTP exchange of every request: one client per request, the body
 * handed over and the answer collected through callbacks, the HTTP status
 * mapped to the registry's statuses. */
#include <string.h>

#include "consul_internal.h"

/* Bounds of one exchange, in ms: without them a dead agent would hold a
 * watch, and its stop, for ever. A blocking read may take its wait and the
 * sixteenth the agent adds to it. */
#define CONNECT_MS INT64_C(10000)
#define TOTAL_MS INT64_C(60000)
#define WAIT_SLACK_MS INT64_C(15000)

static const VXChar kRegisterPath[] = U"/v1/agent/service/register";

/* Only 200 counts as success. 404 and 500 share one status, which callers turn into NotFound or
   KeyNotFound. Any other code, other 2xx included, gives VXSTS_NOHANDLE. */
VX_EXPORT VXStatus vxConsulMapHTTPCode(int httpCode)
{
    switch (httpCode) {
        case 200:
            return VX_OK;
        case 403:
            return VXConsulStatusForbidden;
        case 404:
        case 500:
            return VXConsulStatusHttpNotFound;
        default:
            return VXSTS_NOHANDLE;
    }
}

/* Packs its variadic arguments into a va_list for setOptV. It serves options passed through this
   wrapper rather than through setOpt directly. */
int httpcSetOpt(Httpc* client, HttpcOption option, ...)
{
    va_list ap;
    VXStatus st;
    va_start(ap, option);
    st = client->setOptV(client, option, ap);
    va_end(ap);
    return (int)st;
}

/* Appends each chunk of the answer body to out->dataBuf, growing it in the extension's pool. A
   zero-length chunk is a no-op, and any nonzero return is a status. */
int vxConsulOnData(void* ctx, VXMemPtr data, VXMemSize len)
{
    ConsulData_S* out = (ConsulData_S*)ctx;
    VXPoolh pool;
    char* grown;
    if (len == 0)
        return 0;
    /* Catches a sum that wraps. With a 32-bit size, 0xFFFFFFF0 held plus a chunk of 0x20 gives
       0x10, which is less than len, so the chunk is refused. */
    if (out == NULL || data == NULL || out->dataBufL + len < len)
        return (int)VXSTS_INVALID;
    pool = out->cExt->pool;
    grown = (char*)pool->memRealloc(pool, out->dataBuf, out->dataBufL + len, 0);
    /* dataBuf and dataBufL change only after the grow and copy succeed, so a failed grow leaves
       them as before. */
    if (grown == NULL)
        return (int)VXSTS_NOMEM;
    memcpy(grown + out->dataBufL, data, (size_t)len);
    out->dataBuf = grown;
    out->dataBufL += len;
    return 0;
}

/* Hands the request body to the client in pieces no larger than *len, advancing sent. A 100-byte
   body read with 64 bytes of room gives 64 and then 36, and the second call returns
   VXHTTPC_READ_END. */
int vxConsulOnReadData(void* ctx, VXMemPtr buf, VXMemSize* len)
{
    ConsulData_S* in = (ConsulData_S*)ctx;
    VXMemSize rest, n;
    if (in == NULL || buf == NULL || len == NULL)
        return (int)VXSTS_INVALID;
    /* never more than the room the client offers */
    rest = in->dataBufL - in->sent;
    n = rest < *len ? rest : *len;
    if (n > 0)
        memcpy(buf, (const char*)in->dataBuf + in->sent, (size_t)n);
    in->sent += n;
    *len = n;
    /* An empty body ends at the first call, with *len set to 0. */
    return in->sent == in->dataBufL ? VXHTTPC_READ_END : 0;
}

/* Runs one exchange on a client of its own, which is destroyed before returning on every path
   after creation. Options are set in order, and the first failing one stops the rest. */
VXStatus vxConsulRestCallWait(VXHttpc* httpc, VXChar* url, HttpRequestMethod method,
                              HttpHeaderList* headers, ConsulData_S* in, ConsulData_S* out,
                              int* httpStat, uint32_t waitTime)
{
    int64_t totalMs = TOTAL_MS;
    Httpc* c;
    VXStatus st;
    int code = 0;

    if (httpStat != NULL)
        *httpStat = 0;
    c = httpc->vxhttpcNewClient(httpc, NULL);
    if (c == NULL)
        return VXSTS_NOMEM;
    /* A blocking read stretches the total bound. waitTime 300 gives 300000 + 18750 + 15000 =
       333750 ms, while 0 keeps 60000. */
    if (waitTime != 0) {
        const int64_t waitMs = (int64_t)waitTime * 1000;
        totalMs = waitMs + waitMs / 16 + WAIT_SLACK_MS;
    }
    st = c->setOpt(c, HTTPOPT_URL, url);
    if (st == VX_OK)
        st = c->setOpt(c, HTTPOPT_REQUEST, (int)method);
    if (st == VX_OK && headers != NULL)
        st = httpcSetOpt(c, HTTPOPT_HEADER_LIST_SET, headers);
    if (st == VX_OK)
        st = c->setOpt(c, HTTPOPT_CONNECT_TIMEOUT_MS, CONNECT_MS);
    if (st == VX_OK)
        st = c->setOpt(c, HTTPOPT_TIMEOUT_MS, totalMs);
    /* The statuses of these four settings are ignored. The header and data callbacks share out, so
       one record gathers both the body and the index. */
    if (st == VX_OK && out != NULL) {
        (void)c->setOpt(c, HTTPOPT_ON_DATA, vxConsulOnData);
        (void)c->setOpt(c, HTTPOPT_ON_DATA_USER_DATA, (void*)out);
        (void)c->setOpt(c, HTTPOPT_ON_HEADER, vxConsulOnHeader);
        (void)c->setOpt(c, HTTPOPT_ON_HEADER_USER_DATA, (void*)out);
    }
    if (st == VX_OK && in != NULL) {
        /* sent restarts at 0, so a record reused for a second call sends its body from the start. */
        in->sent = 0;
        st = c->setOpt(c, HTTPOPT_READ_FUNCTION, vxConsulOnReadData);
        if (st == VX_OK)
            st = c->setOpt(c, HTTPOPT_READ_DATA, (void*)in);
        if (st == VX_OK)
            st = c->setOpt(c, HTTPOPT_DATA_SIZE_64, (int64_t)in->dataBufL);
    }
    if (st == VX_OK)
        st = c->execute(c);
    /* A transport failure is returned as it is, with *httpStat left at 0. Only a completed
       exchange has its HTTP code mapped. */
    if (st == VX_OK) {
        (void)c->getInfo(c, HTTPINFO_STATUS_CODE, &code);
        if (httpStat != NULL)
            *httpStat = code;
        st = vxConsulMapHTTPCode(code);
    }
    (void)VX_DESTROY(c);
    return st;
}

VXStatus vxConsulRestCall(VXHttpc* httpc, VXChar* url, HttpRequestMethod method,
                          HttpHeaderList* headers, ConsulData_S* in, ConsulData_S* out, int* httpStat)
{
    return vxConsulRestCallWait(httpc, url, method, headers, in, out, httpStat, 0);
}

/* Null when the context has no token, so no header list is set on the client. */
HttpHeaderList* vxConsulHeaders(VXConsulCtxtP_S* ctx)
{
    return ctx->tokenHeader != NULL ? &ctx->tokenList : NULL;
}

/* waitTime feeds both the URL, through vxConsulBuildURL, and the client's total time bound. The
   URL is freed whether or not the call succeeds. */
VXStatus vxConsulRequest(VXConsulCtxtP_S* ctx, HttpRequestMethod method, const VXChar* path,
                         VXStrSize pathL, const VXChar* endpoint, VXStrSize endpointL,
                         ConsulData_S* in, ConsulData_S* out, uint32_t waitTime, uint32_t index)
{
    VXPoolh pool = ctx->ext->pool;
    VXChar* url = vxConsulBuildURL(ctx, path, pathL, endpoint, endpointL, waitTime, index);
    VXStatus st;
    int code;
    if (url == NULL)
        return VXSTS_NOMEM;
    st = vxConsulRestCallWait(ctx->ext->vxhttpc, url, method, vxConsulHeaders(ctx), in, out, &code, waitTime);
    (void)pool->memFree(pool, url);
    return st;
}

/* Serializes doc to UTF-8 in the extension's pool and PUTs it as the body of a service
   registration. 404/500 becomes VXConsulStatusNotFound, and the serialized text is destroyed on
   every path after creation. */
VXStatus vxConsulRegister(VXConsulCtxtP_S* ctx, VXCJsonDoc_S* doc)
{
    VXConsulExtP_S* x = ctx->ext;
    VXU8String* text = NULL;
    ConsulData_S in;
    VXStatus st = doc->GetBuffer(doc, x->pool, U_UTF8_CE, &text);
    if (st != VX_OK)
        return st;
    memset(&in, 0, sizeof in);
    in.cExt = x;
    in.dataBuf = text->stg;
    /* A negative length is sent as an empty body. */
    in.dataBufL = text->len > 0 ? (VXMemSize)text->len : 0;
    /* 26 is the length of kRegisterPath. The request has no endpoint piece and collects no answer
       body. */
    st = vxConsulRequest(ctx, METHOD_PUT, kRegisterPath, 26, NULL, 0, &in, NULL, 0, 0);
    if (st == VXConsulStatusHttpNotFound)
        st = VXConsulStatusNotFound;
    (void)VX_DESTROY(text);
    return st;
}
