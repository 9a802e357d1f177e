/* Request URLs: the base URL, a fixed path, an encoded path piece and the
 * query of a blocking read. The token never enters a URL (it would land in
 * the access logs of the agent and of every proxy): it travels as a
 * header. */
#include <limits.h>
#include <string.h>

#include "consul_internal.h"
#include "vxhost/vxjnlapi.h"

/* "." and ".." as a path segment: the HTTP layer would fold such a path
 * into another endpoint of the agent. */
static int is_dots(const VXChar* t, VXStrSize n)
{
    return (n == 1 && t[0] == '.') || (n == 2 && t[0] == '.' && t[1] == '.');
}

/* Whether one of the "/"-separated segments of a key is "." or "..". */
static int dot_segment(const VXChar* t, VXStrSize n)
{
    VXStrSize start = 0, i;
    /* i runs up to n inclusive so the last segment, after the final slash or in a key with no
       slash, is checked too. "a/../b" gives 1 at its second segment, while "a/..b" gives 0. */
    for (i = 0; i <= n; ++i) {
        if (i == n || t[i] == '/') {
            if (is_dots(t + start, i - start))
                return 1;
            start = i + 1;
        }
    }
    return 0;
}

/* Percent-encodes a name (keepSlash false) or a key (keepSlash true, slashes kept as separators)
   for a URL path. The text is converted to UTF-8, encoded, and each encoded byte widened to a
   VXChar in a terminated pool buffer. Characters replaced during conversion are accepted. */
VXStatus vxConsulEncodePiece(VXConsulExtP_S* ext, const VXChar* text, VXStrSize textL,
                             VXBoolean keepSlash, VXChar** out, VXStrSize* outL)
{
    VXPoolh pool = ext->pool;
    VXStrSize n = vxConsulLength(text, textL);
    uint8_t* u8 = NULL;
    size_t u8L = 0;
    char* enc = NULL;
    int encL = 0, i;
    VXChar* wide;
    VXStatus st;

    *out = NULL;
    *outL = 0;
    if (text == NULL)
        return VXSTS_INVALID;
    /* a name is one segment, a key one or more: none may be "." or ".." */
    if (keepSlash ? dot_segment(text, n) : is_dots(text, n))
        return VXSTS_INVALID;
    st = cpr_toU8string(pool, &u8, &u8L, text, n);
    if (st != VX_OK && st != VXSTS_REPLACED) {
        if (u8 != NULL)
            (void)pool->memFree(pool, u8);
        return st;
    }
    /* Encoding can turn each byte into three ("%XX"), so this bound keeps the encoded length
       within the int that cpr_url_encode works with. */
    if (u8L > (size_t)INT_MAX / 3) {
        (void)pool->memFree(pool, u8);
        return VXSTS_INVALID;
    }
    st = cpr_url_encode(pool, (const char*)u8, (int)u8L, keepSlash ? "/" : NULL, keepSlash ? 1 : 0, &enc,
                        &encL);
    (void)pool->memFree(pool, u8);
    if (st != VX_OK)
        return st;
    wide = (VXChar*)pool->memAlloc(pool, ((VXMemSize)encL + 1) * sizeof(VXChar), 0);
    if (wide == NULL) {
        (void)pool->memFree(pool, enc);
        return VXSTS_NOMEM;
    }
    for (i = 0; i < encL; ++i)
        wide[i] = (VXChar)(unsigned char)enc[i];
    wide[encL] = 0;
    (void)pool->memFree(pool, enc);
    *out = wide;
    *outL = encL;
    return VX_OK;
}

/* A number formatted by the kernel into a text of the pool: measured
 * first, then formatted into a buffer of that size. */
static VXChar* format_number(VXPoolh pool, const VXChar* fmt, uint32_t value, VXStrSize* len)
{
    /* The first call has no buffer and must report TEXT_TOO_LONG with the length needed. The
       second must produce exactly that many characters, or the buffer is dropped and null
       returned. */
    VXStrSize need = 0, got = 0;
    VXChar* buf;
    VXStatus st = vxzFormatBuff(NULL, fmt, 0, NULL, 0, &need, (unsigned)value);
    if (st != VXSTS_TEXT_TOO_LONG || need <= 0)
        return NULL;
    buf = (VXChar*)pool->memAlloc(pool, ((VXMemSize)need + 1) * sizeof(VXChar), 0);
    if (buf == NULL)
        return NULL;
    st = vxzFormatBuff(NULL, fmt, 0, buf, need + 1, &got, (unsigned)value);
    if (st != VX_OK || got != need) {
        (void)pool->memFree(pool, buf);
        return NULL;
    }
    *len = got;
    return buf;
}

static VXChar* put(VXChar* at, const VXChar* text, VXStrSize n)
{
    if (n > 0)
        memcpy(at, text, (size_t)n * sizeof(VXChar));
    return at + n;
}

/* Joins the base URL, path and endpoint, then adds wait and index as query parameters when they
   are non-zero. Returns a terminated string in the extension's pool, or null when a number or the
   buffer cannot be made. */
VXChar* vxConsulBuildURL(VXConsulCtxtP_S* ctx, const VXChar* path, VXStrSize pathL,
                         const VXChar* endpoint, VXStrSize endpointL, uint32_t waitTime,
                         uint32_t index)
{
    static const VXChar kWait[] = U"wait=";
    static const VXChar kIndex[] = U"index=";
    VXConsulExtP_S* x = ctx->ext;
    VXPoolh pool = x->pool;
    VXStrSize baseL = vxConsulLength(ctx->consURI, 0);
    VXStrSize endL = endpoint != NULL ? vxConsulLength(endpoint, endpointL) : 0;
    VXChar* waitText = NULL;
    VXChar* indexText = NULL;
    VXStrSize waitL = 0, indexL = 0, total;
    VXChar* url = NULL;
    VXChar* at;
    int first = 1;

    pathL = vxConsulLength(path, pathL);
    if (ctx->token == NULL)
        VXR_DEBUG(x->logger, "The security token to use to communicate with Consul was not found.  Registering "
                             "a service may require this token, and the absence of this token may lead to "
                             "errors.");
    if (waitTime != 0 && (waitText = format_number(pool, VXR_FMT("%us"), waitTime, &waitL)) == NULL)
        goto done;
    if (index != 0 && (indexText = format_number(pool, VXR_FMT("%u"), index, &indexL)) == NULL)
        goto done;
    /* The 1 is for the terminator. Each parameter adds its separator, its name (5 for "wait=", 6
       for "index=") and its digits. For example, base 22, path 14, no endpoint and a wait of 30
       ("30s") give 22+14+0+1+1+5+3 = 46. */
    total = baseL + pathL + endL + 1;
    if (waitText != NULL)
        total += 1 + 5 + waitL;
    if (indexText != NULL)
        total += 1 + 6 + indexL;
    url = (VXChar*)pool->memAlloc(pool, (VXMemSize)total * sizeof(VXChar), 0);
    if (url == NULL)
        goto done;
    at = put(url, ctx->consURI, baseL);
    at = put(at, path, pathL);
    at = put(at, endpoint, endL);
    if (waitText != NULL) {
        *at++ = first ? '?' : '&';
        first = 0;
        at = put(at, kWait, 5);
        at = put(at, waitText, waitL);
    }
    if (indexText != NULL) {
        *at++ = first ? '?' : '&';
        at = put(at, kIndex, 6);
        at = put(at, indexText, indexL);
    }
    *at = 0;
done:
    if (waitText != NULL)
        (void)pool->memFree(pool, waitText);
    if (indexText != NULL)
        (void)pool->memFree(pool, indexText);
    return url;
}

VXChar* vxConsulShownURL(VXPoolh pool, const VXChar* url)
{
    static const VXChar kMask[] = {'*', '*', '*'};
    VXStrSize n = vxConsulLength(url, 0), i, auth = 0, end, at = -1;
    VXChar* shown;

    for (i = 0; i + 2 < n; ++i) {
        if (url[i] == ':' && url[i + 1] == '/' && url[i + 2] == '/') {
            auth = i + 3;
            break;
        }
    }
    /* The authority ends at the first '/', '?' or '#'. The last '@' before that point ends the
       user information, so an '@' in the path or query is left alone. */
    for (end = auth; end < n && url[end] != '/' && url[end] != '?' && url[end] != '#'; ++end)
        if (url[end] == '@')
            at = end;
    if (at < 0)
        return vxConsulDup(pool, url, n);
    /* The size is the prefix through "://", the three mask characters, the rest of the string from
       the '@' on, and the terminator. */
    shown = (VXChar*)pool->memAlloc(pool, ((VXMemSize)(auth + 3 + (n - at)) + 1) * sizeof(VXChar), 0);
    if (shown == NULL)
        return NULL;
    memcpy(shown, url, (size_t)auth * sizeof(VXChar));
    memcpy(shown + auth, kMask, sizeof kMask);
    memcpy(shown + auth + 3, url + at, (size_t)(n - at) * sizeof(VXChar));
    shown[auth + 3 + (n - at)] = 0;
    return shown;
}
