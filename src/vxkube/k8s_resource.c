/* The generic resource operations of a context, the reading of one key of
 * a config map, and the identification of a resource from its body. */
#include <string.h>

#include "k8s_internal.h"
#include "vxhost/sk.h"
#include "vxhost/vxjnlapi.h"
#include "vxhost/vxzcase.h"
#include "vxhost/vxzsu8.h"
#include "vxhost/vxzutil.h"
#include "vxrecord.h"

/* Putting U"" before a plain literal makes it a char32_t string literal, which is then read as
   VXChar text for the parser's path arguments. */
#define VXTEXT(lit) ((const VXChar*)(U"" lit))

/* Matches the lowercase letter `a` or its uppercase form, computed as a - 'a' + 'A'. Every caller
   in this file passes a lowercase letter, so lowerIs(c, 's') matches 's' or 'S'. */
static int lowerIs(VXChar c, char a) { return c == (VXChar)a || c == (VXChar)(a - 'a' + 'A'); }

/* Only a, e, i, o and u count, in either case. 'y' is no vowel here. */
static int vowel(VXChar c) {
    return lowerIs(c, 'a') || lowerIs(c, 'e') || lowerIs(c, 'i') || lowerIs(c, 'o') || lowerIs(c, 'u');
}

/* Only ASCII letters count. A zero (no previous character) or a digit is no letter, so the
   y-to-ies ending below needs a real consonant before the y. */
static int letter(VXChar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

/* Kind + "s" would name collections that do not exist (ingresss,
 * networkpolicys): the English rules give what the server serves. */
VXStrSize k8sPluralOfKind(VXChar* kind, VXStrSize n) {
    /* The buffer must hold n + 2 characters, because the longest ending, "es", adds two. last is 0
       for an empty kind and before is 0 for a one-character kind, so nothing in front of the
       buffer is read, and 0 matches no letter. */
    const VXChar last = n > 0 ? kind[n - 1] : 0;
    const VXChar before = n > 1 ? kind[n - 2] : 0;
    /* Endings s, x, z, ch and sh take "es". "Ingress" (7 characters) becomes "Ingresses" (9), and
       "Match" becomes "Matches". */
    if (lowerIs(last, 's') || lowerIs(last, 'x') || lowerIs(last, 'z') ||
        (lowerIs(last, 'h') && (lowerIs(before, 'c') || lowerIs(before, 's')))) {
        kind[n++] = 'e';
        kind[n++] = 's';
    } else if (lowerIs(last, 'y') && letter(before) && !vowel(before)) {
        /* The y is overwritten, so the length grows by two, not three: "Policy" (6) becomes
           "Policies" (8). */
        kind[n - 1] = 'i';
        kind[n++] = 'e';
        kind[n++] = 's';
    } else {
        /* Every other kind gains one "s": "Pod" becomes "Pods". An empty kind becomes just "s". */
        kind[n++] = 's';
    }
    vxzstlo(kind, n);
    return n;
}

void k8sBodyResourceRelease(K8SBodyResource* r) {
    /* Every field that is set is destroyed and all four are nulled. A second call, or a call on a
       zeroed record, has nothing left to destroy. */
    VXU8String** all[] = {&r->group, &r->version, &r->name, &r->type};
    for (size_t i = 0; i < sizeof all / sizeof all[0]; ++i) {
        if (*all[i]) VX_DESTROY(*all[i]);
        *all[i] = NULL;
    }
}

/* A text of the body; a read that fails journals the parser's status. */
static VXStatus bodyText(JSNParseObject_S* p, JSNElement root, const VXChar* path, VXJnlh jnl, const VXChar** text,
                         VXStrSize* textL) {
    /* The parser's own status is journalled here. The callers in parts then turn any failure into
       a field-specific status, which k8sResourceFromBody journals too. */
    VXStatus st = p->findString(p, root, path, 0, text, textL);
    if (st != VX_OK) vxlStatusToJnl(jnl, VXSeverityError, st);
    return st;
}

static VXStatus parts(K8SContextP* ctx, VXPoolh pool, JSNParseObject_S* p, JSNElement root, VXJnlh jnl,
                      K8SBodyResource* out) {
    /* Fills out with group, version, name and plural type as strings of `pool`. When it fails
       partway, the fields already created stay set, and the caller releases them. */
    VXStringExth s = ctx->ext->strExt;
    const VXChar *apiVersion, *kind, *name;
    VXStrSize apiVersionL, kindL, nameL, slash;
    VXChar* plural;
    VXStatus st;
    if (!root) return K8SSTS_BODY_NOT_JSON;
    if (bodyText(p, root, VXTEXT("$.apiVersion"), jnl, &apiVersion, &apiVersionL) != VX_OK) return K8SSTS_NO_API_VERSION;
    /* apiVersion must contain '/'. For "apps/v1" the slash is at 4, so the group is "apps" (4
       characters) and the version is 7 - 4 - 1 = 2 characters, "v1". A bare "v1" has no slash and
       is refused as K8SSTS_NO_GROUP. */
    if ((slash = vxzspos(apiVersion, apiVersionL, '/')) < 0) return K8SSTS_NO_GROUP;
    if (bodyText(p, root, VXTEXT("$.kind"), jnl, &kind, &kindL) != VX_OK) return K8SSTS_NO_KIND;
    if (bodyText(p, root, VXTEXT("$.metadata.name"), jnl, &name, &nameL) != VX_OK) return K8SSTS_NO_NAME;

    /* The chain stops at the first creation that fails and returns that status. */
    if ((st = s->u8StringCreateEnc(s, &out->group, pool, apiVersion, slash, U_L_UCS4_CE)) != VX_OK ||
        (st = s->u8StringCreateEnc(s, &out->version, pool, apiVersion + slash + 1, apiVersionL - slash - 1,
                                   U_L_UCS4_CE)) != VX_OK ||
        (st = s->u8StringCreateEnc(s, &out->name, pool, name, nameL, U_L_UCS4_CE)) != VX_OK)
        return st;
    /* Two extra characters make room for the "es" ending. The kind is copied because
       k8sPluralOfKind writes in place, which leaves the body's text untouched. */
    plural = (VXChar*)pool->memAlloc(pool, (VXMemSize)(kindL + 2) * sizeof(VXChar), 0);
    if (!plural) return VXSTS_NOMEM;
    if (kindL) memcpy(plural, kind, (size_t)kindL * sizeof(VXChar));
    /* The scratch plural is freed whether or not the type string was created. */
    st = s->u8StringCreateEnc(s, &out->type, pool, plural, k8sPluralOfKind(plural, kindL), U_L_UCS4_CE);
    pool->memFree(pool, plural);
    return st;
}

VXStatus k8sResourceFromBody(K8SContextP* ctx, VXPoolh pool, K8SJsonData* inJson, VXJnlh jnl,
                             K8SBodyResource* out) {
    JSNParseObject_S* parser = NULL;
    void* root = NULL;
    VXStatus st;
    /* Zeroing out first lets the release on failure touch only the fields that were actually set. */
    memset(out, 0, sizeof *out);
    /* Any failure of k8sParseJson is reported as K8SSTS_BODY_NOT_JSON, whatever status it
       returned. */
    if (k8sParseJson(ctx, pool, inJson, jnl, &parser, &root) != VX_OK) {
        st = K8SSTS_BODY_NOT_JSON;
    } else {
        st = parts(ctx, pool, parser, root, jnl, out);
        parser->destroy(parser);
    }
    /* Every failure is journalled at error severity and the partial record is released, so on
       failure the caller owns nothing. */
    if (st != VX_OK) {
        vxlStatusToJnl(jnl, VXSeverityError, st);
        k8sBodyResourceRelease(out);
    }
    return st;
}

VXStatus k8sContextCreateResource(K8SContextp selfp, VXPoolh pool, K8SResourceID* ignore, K8SJsonData* inJson,
                                  VXJnlh jnl, K8SAPIStatus* pAPIStatus, JSNParseObject_S** pParsedResponse,
                                  void** pRootElement) {
    K8SContextP* self = (K8SContextP*)selfp;
    K8SBodyResource r;
    K8SResourceID id;
    VXStatus st;
    (void)ignore;
    /* The resource's identity comes from the body's apiVersion, kind and metadata.name; the passed
       id is not used. */
    if (!self || !pool) return VXSTS_INVALID;
    /* the journal front end needs one: the kernel's, as for every request */
    if (!jnl) jnl = self->ext->globJnl;
    if ((st = k8sResourceFromBody(self, pool, inJson, jnl, &r)) != VX_OK) return st;
    /* The id borrows the stg texts of r's strings. It is valid only until r is released after the
       request. */
    id.group = r.group->stg;
    id.apiVersion = r.version->stg;
    id.type = r.type->stg;
    id.name = r.name->stg;
    id.contentType = NULL;
    st = k8sDoVerb(self, K8SAPI_CREATE, pool, &id, inJson, jnl, pAPIStatus, pParsedResponse, pRootElement);
    k8sBodyResourceRelease(&r);
    return st;
}

VXStatus k8sContextGetResource(K8SContextp self, VXPoolh pool, K8SResourceID* resource, VXJnlh jnl,
                               K8SAPIStatus* pAPIStatus, JSNParseObject_S** pParsedResponse, void** pRootElement) {
    /* Get and Delete pass the caller's id through unchanged and send no body. */
    return k8sDoVerb((K8SContextP*)self, K8SAPI_GET, pool, resource, NULL, jnl, pAPIStatus, pParsedResponse,
                     pRootElement);
}

VXStatus k8sContextDeleteResource(K8SContextp self, VXPoolh pool, K8SResourceID* resource, VXJnlh jnl,
                                  K8SAPIStatus* pAPIStatus, JSNParseObject_S** pParsedResponse,
                                  void** pRootElement) {
    return k8sDoVerb((K8SContextP*)self, K8SAPI_DELETE, pool, resource, NULL, jnl, pAPIStatus, pParsedResponse,
                     pRootElement);
}

/* "$.data." and the key, as zero-terminated kernel text of `pool`. */
static VXStatus keyPath(K8SContextP* self, VXPoolh pool, NLScei enc, const void* key, VXChar** path,
                        VXStrSize* pathL) {
    /* The prefix carries no terminator, so prefixL is its 7 characters. For a key of 8 characters
       the block holds 7 + 8 + 1 = 16 characters, and pathL is 15. */
    static const VXChar kPrefix[] = {'$', '.', 'd', 'a', 't', 'a', '.'};
    const VXStrSize prefixL = (VXStrSize)(sizeof kPrefix / sizeof kPrefix[0]);
    Loggerp lg = self->ext->logger;
    VXChar* converted = NULL;
    const VXChar* k;
    VXStrSize kL = 0;
    VXStatus st;
    /* A UTF-8 key is converted into VXChar text of `pool`. Any other key is taken as
       zero-terminated VXChar text and measured with skStrTLen. */
    if (enc == U_UTF8_CE) {
        st = cpr_toWstring_u8(pool, &converted, &kL, (const uint8_t*)key, (size_t)UTF8_BLEN((UTF8ConstStr)key));
        if (st != VX_OK) {
            VXR_DEBUG(lg, "Failed to convert key utf-8 string to VXChars");
            return st;
        }
        k = converted;
    } else {
        k = (const VXChar*)key;
        kL = skStrTLen(k);
    }
    VXChar* p = (VXChar*)pool->memAlloc(pool, (VXMemSize)(prefixL + kL + 1) * sizeof(VXChar), 0);
    if (!p) {
        VXR_DEBUG(lg, "Failed to allocate key");
        st = VXSTS_NOMEM;
    } else {
        memcpy(p, kPrefix, sizeof kPrefix);
        if (kL) memcpy(p + prefixL, k, (size_t)kL * sizeof(VXChar));
        p[prefixL + kL] = 0;
        *path = p;
        *pathL = prefixL + kL;
        st = VX_OK;
    }
    /* The converted key is freed on both outcomes. Only *path survives, as a block of `pool` that
       the caller frees. */
    if (converted) pool->memFree(pool, converted);
    return st;
}

VXStatus k8sContextReadConfigMap(K8SContextp selfp, VXPoolh pool, NLScei encoding, const void* name,
                                 const void* key, VXMemPtr* out, VXMemSize* outL) {
    K8SContextP* self = (K8SContextP*)selfp;
    Loggerp lg;
    NLScei enc;
    char* nameN = NULL;
    size_t nameNL = 0;
    /* Config maps are read as group "core", version "v1", collection "configmaps". The name is
       filled in below. */
    K8SResourceID id = {(UTF8ConstStr) "core", (UTF8ConstStr) "v1", (UTF8ConstStr) "configmaps", NULL, NULL};
    K8SAPIStatus api = {0, 0};
    JSNParseObject_S* parser = NULL;
    void* root = NULL;
    VXChar* path = NULL;
    VXStrSize pathL = 0;
    const VXChar* text = NULL;
    VXStrSize textL = 0;
    VXStatus st;

    if (!self || !out) return VXSTS_INVALID;
    lg = self->ext->logger;
    if (!name) {
        VXR_DEBUG(lg, "Name is required for read key");
        return VXSTS_INVALID;
    }
    if (!key) {
        VXR_DEBUG(lg, "Key is required for read key");
        return VXSTS_INVALID;
    }
    /* A null pool falls back to the context's pool. The temporary blocks and *out all come from
       that pool. */
    if (!pool) pool = self->pool;
    /* The encoding argument wins when it is valid; otherwise the context's encoding is used. When
       neither is valid the call is refused before any request is sent. */
    enc = k8sEncodingOk(encoding) ? encoding : self->encoding;
    if (!k8sEncodingOk(enc)) {
        /* without one the whole collection would be fetched for nothing */
        VXR_DEBUG(lg, "Invalid encoding");
        return VXSTS_INVALID;
    }
    /* A UCS-4 name is transcoded to narrow text for the request. A UTF-8 name is used as given. */
    if (enc == U_L_UCS4_CE) {
        if ((st = cpr_toNstring(pool, &nameN, &nameNL, (const VXChar*)name, 0)) != VX_OK) {
            VXR_DEBUG(lg, "Failed to transcode name");
            return st;
        }
        id.name = (UTF8ConstStr)nameN;
    } else {
        id.name = (UTF8ConstStr)name;
    }

    /* The request gets no journal. The HTTP status lands in `api` for the error report. */
    st = k8sDoVerb(self, K8SAPI_GET, pool, &id, NULL, NULL, &api, &parser, &root);
    if (st != VX_OK) {
        K8S_ERROR_WORD(lg, &api, self, &id);
        VXR_DEBUG(lg, "Kubernetes read key failed with http status: %d", api.httpStatus);
        goto done;
    }
    if ((st = keyPath(self, pool, enc, key, &path, &pathL)) != VX_OK) goto done;
    /* A response without a parser is reported as VXSTS_NOTFOUND_KEY. */
    st = parser ? parser->findString(parser, root, path, pathL, &text, &textL) : VXSTS_NOTFOUND_KEY;
    if (st != VX_OK) {
        VXR_DEBUG(lg, "Failed to parse json object");
        goto done;
    }
    /* The value comes back in the chosen encoding. *outL receives a byte count for UTF-8 and a
       VXChar count otherwise, and only when outL is given. */
    if (enc == U_UTF8_CE) {
        size_t n = 0;
        if ((st = cpr_toU8string(pool, (uint8_t**)out, &n, text, textL)) != VX_OK) {
            VXR_DEBUG(lg, "Failed to transcode value");
        } else if (outL) {
            *outL = n;
        }
    } else {
        VXStrSize n = 0;
        if ((st = cpr_wstr_ndup(pool, (VXChar**)out, &n, text, textL)) != VX_OK) {
            VXR_DEBUG(lg, "Failed to duplicate value");
        } else if (outL) {
            *outL = (VXMemSize)n;
        }
    }

/* Only the temporaries are freed here. *out stays allocated in `pool` for the caller. */
done:
    if (nameN) pool->memFree(pool, nameN);
    if (parser) parser->destroy(parser);
    if (path) pool->memFree(pool, path);
    return st;
}
