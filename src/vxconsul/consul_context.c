/* Contexts: the agent's base URL and the token, read once at creation. */
#include <string.h>

#include "consul_internal.h"

static const VXChar kUrlSetting[] = U"QOR_CONSUL_URL";
static const VXChar kTokenPathSetting[] = U"QOR_CONSUL_TOKEN_PATH";
static const VXChar kTokenSetting[] = U"CONSUL_TOKEN";
static const char kTokenHeader[] = "X-Consul-Token: ";

/* Element count minus the terminator: the 15 elements of U"QOR_CONSUL_URL" give 14. */
#define LEN(a) ((VXStrSize)(sizeof(a) / sizeof((a)[0]) - 1))

/* Frees each owned string and then the context, all from the extension's pool; members still null
   are skipped, so it also serves for contexts that failed halfway. */
static VXStatus vxConsulCtxtDestroy(void* obj)
{
    VXConsulCtxtP_S* ctx = (VXConsulCtxtP_S*)obj;
    VXPoolh pool;
    if (ctx == NULL)
        return VXSTS_INVALID;
    pool = ctx->ext->pool;
    if (ctx->consURI != NULL)
        (void)pool->memFree(pool, ctx->consURI);
    if (ctx->token != NULL)
        (void)pool->memFree(pool, ctx->token);
    if (ctx->tokenHeader != NULL)
        (void)pool->memFree(pool, ctx->tokenHeader);
    (void)pool->memFree(pool, ctx);
    return VX_OK;
}

static VXChar* vxConsulCtxtGetURL(VXConsulCtxt* ctxt, VXPoolh pool)
{
    VXConsulCtxtP_S* ctx = (VXConsulCtxtP_S*)ctxt;
    if (ctx == NULL || pool == NULL)
        return NULL;
    /* Answers a new copy in the caller's pool; the context keeps its own. */
    return vxConsulDup(pool, ctx->consURI, vxConsulLength(ctx->consURI, 0));
}

static VXBoolean vxConsulCtxtHasToken(VXConsulCtxt* ctxt)
{
    VXConsulCtxtP_S* ctx = (VXConsulCtxtP_S*)ctxt;
    /* The token is non-null only when find_token found one and take_token kept it non-empty. */
    return ctx != NULL && ctx->token != NULL ? VX_TRUE : VX_FALSE;
}

/* A control character would end the header line it travels in. */
static int has_control(const VXChar* t, VXStrSize n)
{
    VXStrSize i;
    for (i = 0; i < n; ++i)
        if (t[i] < 0x20 || t[i] == 0x7F || (t[i] >= 0x80 && t[i] <= 0x9F))
            return 1;
    return 0;
}

/* Checks the token found and makes its header line; an empty token counts
 * as none. */
static VXStatus take_token(VXConsulCtxtP_S* ctx)
{
    VXPoolh pool = ctx->ext->pool;
    VXStrSize n = vxConsulLength(ctx->token, 0);
    uint8_t* u8 = NULL;
    size_t u8L = 0;
    VXStatus st;

    if (ctx->token == NULL)
        return VX_OK;
    /* An empty token is freed and set to null, so hasToken answers false and no header line is
       built. */
    if (n == 0) {
        (void)pool->memFree(pool, ctx->token);
        ctx->token = NULL;
        return VX_OK;
    }
    if (has_control(ctx->token, n))
        return VXSTS_INVALID;
    /* The header travels as UTF-8; a conversion that had to replace characters is turned into
       VXSTS_INVALID below. */
    st = cpr_toU8string(pool, &u8, &u8L, ctx->token, n);
    if (st != VX_OK) {
        /* a token that UTF-8 cannot carry as given (0x803fe813: replaced) */
        if (u8 != NULL)
            (void)pool->memFree(pool, u8);
        return st == VXSTS_REPLACED ? VXSTS_INVALID : st;
    }
    /* sizeof kTokenHeader counts its terminator, which leaves room for the prefix, the token bytes
       and one closing '\0'. */
    ctx->tokenHeader = (char*)pool->memAlloc(pool, sizeof kTokenHeader + u8L, 0);
    if (ctx->tokenHeader == NULL) {
        (void)pool->memFree(pool, u8);
        return VXSTS_NOMEM;
    }
    memcpy(ctx->tokenHeader, kTokenHeader, sizeof kTokenHeader - 1);
    memcpy(ctx->tokenHeader + sizeof kTokenHeader - 1, u8, u8L);
    /* For the token "abc": 16 prefix bytes, 3 token bytes, and the terminator at index 19. */
    ctx->tokenHeader[sizeof kTokenHeader - 1 + u8L] = '\0';
    (void)pool->memFree(pool, u8);
    /* The one-line list points at tokenHeader, which the context owns and its destroy frees. */
    ctx->tokenLines[0] = ctx->tokenHeader;
    ctx->tokenList.count = 1;
    ctx->tokenList.lines = ctx->tokenLines;
    return VX_OK;
}

/* Sources are tried in order: an explicit token, an explicit path, the QOR_CONSUL_TOKEN_PATH
   variable, then CONSUL_TOKEN only when runElevated is set. The first one present decides. */
static VXStatus find_token(VXConsulCtxtP_S* ctx, const VXConsulCtxtParms* parms)
{
    VXConsulExtP_S* x = ctx->ext;
    VXChar* path = NULL;
    VXStrSize pathL = 0, n = 0;
    VXStatus st;

    if (parms->token != NULL) {
        ctx->token = vxConsulDup(x->pool, parms->token, vxConsulLength(parms->token, parms->tokenL));
        return ctx->token != NULL ? VX_OK : VXSTS_NOMEM;
    }
    if (parms->tokenPath != NULL)
        return vxConsulReadTokenFile(&x->common, parms->tokenPath, parms->tokenPathL, &ctx->token);
    st = vxConsulGetVariable(&x->common, kTokenPathSetting, LEN(kTokenPathSetting), &path, &pathL);
    if (st == VX_OK) {
        st = vxConsulReadTokenFile(&x->common, path, pathL, &ctx->token);
    } else if (st == VXSTS_NAME_NOT_FOUND) {
        st = VX_OK;
        if (vxConsulVariableExists(&x->common, kTokenSetting, LEN(kTokenSetting)) && parms->runElevated)
            st = vxConsulGetVariable(&x->common, kTokenSetting, LEN(kTokenSetting), &ctx->token, &n);
    }
    /* The path read from the variable is freed whatever the outcome. */
    if (path != NULL)
        (void)x->pool->memFree(x->pool, path);
    return st;
}

VXStatus vxConsulCreateContext(VXConsulExt* xp, const VXConsulCtxtParms* parms, VXConsulCtxt** out)
{
    /* A static, zero-initialized parms with no uri and no token, so a null parms takes the URL and
       token from the variables. */
    static const VXConsulCtxtParms none;
    VXConsulExtP_S* x = (VXConsulExtP_S*)xp;
    VXConsulCtxtP_S* ctx;
    VXStrSize n = 0;
    VXChar* shown;
    VXStatus st;

    if (x == NULL || out == NULL)
        return VXSTS_INVALID;
    if (parms == NULL)
        parms = &none;
    /* Zero fill leaves every owned pointer null, which lets destroy run at any failure point
       below. */
    ctx = (VXConsulCtxtP_S*)x->pool->memAlloc(x->pool, sizeof *ctx, VXM_ZERO_FILL);
    if (ctx == NULL)
        return VXSTS_NOMEM;
    ctx->common.hdr.eyecatcher = VX_EYECATCHER;
    ctx->common.hdr.destroy = vxConsulCtxtDestroy;
    ctx->common.getURL = vxConsulCtxtGetURL;
    ctx->common.hasToken = vxConsulCtxtHasToken;
    ctx->common.regService = vxConsulCtxtRegisterService;
    ctx->common.listService = vxConsulCtxtListService;
    ctx->common.deregService = vxConsulCtxtDeregisterService;
    ctx->common.regCheck = vxConsulCtxtRegisterCheck;
    ctx->common.listCheck = vxConsulCtxtListCheck;
    ctx->common.deregCheck = vxConsulCtxtDeregisterCheck;
    ctx->common.readKey = vxConsulCtxtReadKey;
    ctx->common.listenKey = vxConsulCtxtRegisterKeyChange;
    ctx->common.getService = vxConsulCtxtGetService;
    ctx->ext = x;

    if (parms->uri != NULL) {
        n = vxConsulLength(parms->uri, parms->uriL);
        ctx->consURI = vxConsulDup(x->pool, parms->uri, n);
        st = ctx->consURI != NULL ? VX_OK : VXSTS_NOMEM;
    } else {
        st = vxConsulGetVariable(xp, kUrlSetting, LEN(kUrlSetting), &ctx->consURI, &n);
        /* A URL is mandatory: a missing variable becomes VXSTS_INVALID rather than
           VXSTS_NAME_NOT_FOUND. */
        if (st == VXSTS_NAME_NOT_FOUND)
            st = VXSTS_INVALID;
    }
    if (st != VX_OK) {
        (void)vxConsulCtxtDestroy(ctx);
        return st;
    }
    if (n > 0 && ctx->consURI[n - 1] == '/')
        ctx->consURI[n - 1] = 0;
    /* Tested before building the shown copy, so nothing is allocated when debug records are off. */
    if (LoggerEnabled(x->logger, LL_Debug)) {
        /* user information in the URL is a secret too */
        shown = vxConsulShownURL(x->pool, ctx->consURI);
        if (shown != NULL) {
            VXR_DEBUG(x->logger, "Consul URI is %s", shown);
            (void)x->pool->memFree(x->pool, shown);
        }
    }

    /* take_token only runs after find_token succeeds; a failure in either destroys the context
       together with any token already stored in it. */
    st = find_token(ctx, parms);
    if (st == VX_OK)
        st = take_token(ctx);
    if (st != VX_OK) {
        (void)vxConsulCtxtDestroy(ctx);
        return st;
    }
    *out = &ctx->common;
    return VX_OK;
}
