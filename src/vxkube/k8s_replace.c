/* Placeholder replacement: "{name}" in a job definition becomes the
 * dictionary's value for the name, rendered as text; the result is UTF-8.
 * Values are inserted as they are: the definition is the caller's. */
#include <stdio.h>
#include <string.h>

#include "k8s_internal.h"
#include "vxhost/sk.h"
#include "vxhost/vxzsu8.h"
#include "vxrecord.h"

/* PS_InText copies source text; PS_InForm collects a name between "{" and "}". */
typedef enum ParseState { PS_InText = 0, PS_InForm = 1 } ParseState;

/* One unit of the source: a byte, or a kernel character. */
static VXChar unitAt(const void* src, NLScei enc, size_t i) {
    /* Index i counts units, bytes for UTF-8 and VXChars otherwise, the same units srcL counts. */
    return enc == U_UTF8_CE ? (VXChar)((const uint8_t*)src)[i] : ((const VXChar*)src)[i];
}

/* The address of unit i; an append given it, a unit count and the encoding copies a run of the
   source. */
static const void* unitPtr(const void* src, NLScei enc, size_t i) {
    return enc == U_UTF8_CE ? (const void*)((const uint8_t*)src + i) : (const void*)((const VXChar*)src + i);
}

/* The value of the name `key` (keyL units), or null when the dictionary
 * does not hold it. */
static VXStatus lookup(K8SContextP* ctx, VXPoolh pool, NLScei enc, const void* key, size_t keyL, VXDictionary* data,
                       VXInstance** value) {
    /* The key is copied into a zero-terminated string, because the name in the source ends at "}"
       and not at a terminator. Only a failed copy, or a dictionary error other than not-found, is
       an error. A missing dictionary or name gives a null value and VX_OK. */
    Loggerp lg = ctx->ext->logger;
    VXStatus st;
    *value = NULL;
    if (enc == U_UTF8_CE) {
        char* name = NULL;
        if (cpr_str_ndup(pool, &name, NULL, (const char*)key, keyL) != VX_OK) {
            VXR_DEBUG(lg, "Faild to duplicate key in UTF8Str");
            return VXSTS_NOMEM;
        }
        /* an empty name is the zero-terminated empty text */
        if (data) data->getValueU8(data, (UTF8ConstStr)name, (int64_t)keyL, value);
        pool->memFree(pool, name);
        return VX_OK;
    }
    VXChar* name = NULL;
    if (cpr_wstr_ndup(pool, &name, NULL, (const VXChar*)key, (VXStrSize)keyL) != VX_OK) {
        VXR_DEBUG(lg, "Failed to duplicate key in VXChars");
        return VXSTS_NOMEM;
    }
    /* With no dictionary, every name counts as not found. */
    st = data ? data->getValueVX(data, name, (VXStrSize)keyL, value) : VXSTS_NOTFOUND_KEY;
    pool->memFree(pool, name);
    if (st == VXSTS_NOTFOUND_KEY) {
        *value = NULL;
        return VX_OK;
    }
    if (st != VX_OK) VXR_DEBUG(lg, "Failed to get dictionary value");
    return st;
}

static VXStatus appendU8(VXU8String* out, const char* text, size_t n) {
    return n ? out->extHandle->u8StringAppend(out, text, (int64_t)n, U_UTF8_CE) : VX_OK;
}

/* Appends the value by its kind; other kinds add nothing. */
static VXStatus render(K8SContextP* ctx, VXU8String* out, VXInstance* v) {
    Loggerp lg = ctx->ext->logger;
    /* Integer texts fit in the buffer: the longest, "-9223372036854775808", is 20 characters plus
       the terminator. */
    char buf[36];
    int n = -1;
    VXStatus st;
    if (VXInstanceIsType(v, VXSTRING_TYPE_NAME)) {
        const VXString* s = (const VXString*)v;
        /* The kernel text is handed over as UCS-4, and the append converts it into the UTF-8
           result. */
        st = s->len > 0 ? out->extHandle->u8StringAppend(out, s->stg, s->len, U_L_UCS4_CE) : VX_OK;
        if (st != VX_OK) VXR_DEBUG(lg, "Failed to concat vxtext value");
        return st;
    }
    if (VXInstanceIsType(v, VXU8STRING_TYPE_NAME)) {
        const VXU8String* s = (const VXU8String*)v;
        /* A null stg is treated as empty; a negative len means the text is zero-terminated. */
        const size_t len = !s->stg ? 0 : s->len < 0 ? strlen((const char*)s->stg) : (size_t)s->len;
        st = appendU8(out, (const char*)s->stg, len);
        if (st != VX_OK) VXR_DEBUG(lg, "Failed to concat u8string value");
        return st;
    }
    if (VXInstanceIsType(v, VXBOOLEAN_TYPE_NAME)) {
        const char* b = ((const VXBooleanInstance*)v)->value ? "true" : "false";
        st = appendU8(out, b, strlen(b));
        if (st != VX_OK) VXR_DEBUG(lg, "Failed to concat boolean value");
        return st;
    }
    if (VXInstanceIsType(v, VXINT32_TYPE_NAME))
        n = snprintf(buf, sizeof buf, "%d", (int)((const VXInt32Instance*)v)->value);
    else if (VXInstanceIsType(v, VXINT64_TYPE_NAME))
        n = snprintf(buf, sizeof buf, "%lld", (long long)((const VXInt64Instance*)v)->value);
    else if (VXInstanceIsType(v, VXUINT32_TYPE_NAME))
        n = snprintf(buf, sizeof buf, "%u", (unsigned)((const VXUInt32Instance*)v)->value);
    else if (VXInstanceIsType(v, VXUINT64_TYPE_NAME))
        n = snprintf(buf, sizeof buf, "%llu", (unsigned long long)((const VXUInt64Instance*)v)->value);
    else if (VXInstanceIsType(v, VXDOUBLE_TYPE_NAME)) {
        VXLocaleh loc = ctx->ext->nlsExt ? ctx->ext->nlsExt->defaultLocale(ctx->ext->nlsExt) : NULL;
        UTF8ByteLength len = 0;
        /* 0x800: the shortest text that reads back exact, never padded */
        st = vxzsu8DoubleFormat(loc, ((const VXDoubleInstance*)v)->value, 32, 0, 0x800, (UTF8Str)buf, sizeof buf,
                                &len);
        if (st != VX_OK) {
            VXR_DEBUG(lg, "Failed to format double value");
            return st;
        }
        /* len is the byte count written into buf. */
        n = (int)len;
    }
    if (n < 0) return VX_OK;
    return appendU8(out, buf, (size_t)n);
}

/* Example "a{x}b" with x set to 5: at i=1 the "{" appends "a" and sets form=2. At i=3 the "}"
   looks up "x" (one unit), renders "5" and sets run=4. After the loop, "b" is appended, giving
   "a5b". A name the dictionary lacks, or one with a kind render does not handle, vanishes: "a{y}b"
   gives "ab". */
VXStatus k8sReplaceInString(K8SContextP* context, VXPoolh pool, NLScei encoding, const void* src, size_t srcL,
                            VXDictionary* data, VXU8String** out) {
    Loggerp lg;
    VXU8String* res = NULL;
    ParseState state = PS_InText;
    size_t i = 0, run = 0, form = 0;
    VXStatus st;

    /* *out is cleared first, so every failure leaves it null. */
    if (out) *out = NULL;
    if (!context || !pool || !out) return VXSTS_INVALID;
    lg = context->ext->logger;
    if (!k8sEncodingOk(encoding)) {
        VXR_DEBUG(lg, "Invalid encoding");
        return VXSTS_INVALID;
    }
    if (!src) return VXSTS_INVALID;
    /* srcL 0 means the source is measured up to its terminator. */
    if (srcL == 0) srcL = encoding == U_UTF8_CE ? (size_t)UTF8_BLEN((UTF8ConstStr)src) : (size_t)skStrTLen((const VXChar*)src);
    st = context->ext->strExt->u8StringCreateSized(context->ext->strExt, &res, pool, (VXMemSize)srcL);
    if (st != VX_OK) {
        VXR_DEBUG(lg, "Failed to create fixed length string");
        return st;
    }

    /* text is appended in runs: the same result as one character at a
     * time, with one append per run */
    for (i = 0; i < srcL && st == VX_OK; ++i) {
        const VXChar c = unitAt(src, encoding, i);
        if (state == PS_InText) {
            /* A "{" met while in PS_InForm is part of the name: "a{b{c}" looks up "b{c". */
            if (c != '{') continue;
            if (i > run && (st = res->extHandle->u8StringAppend(res, unitPtr(src, encoding, run), (int64_t)(i - run),
                                                                 encoding)) != VX_OK) {
                VXR_DEBUG(lg, "Failed to concat text");
                break;
            }
            state = PS_InForm;
            form = i + 1;
        } else if (c == '}') {
            VXInstance* value = NULL;
            /* A lookup error ends the loop through st. A null value renders nothing. */
            if ((st = lookup(context, pool, encoding, unitPtr(src, encoding, form), i - form, data, &value)) == VX_OK &&
                value)
                st = render(context, res, value);
            state = PS_InText;
            /* The run resumes after the "}". A "}" met in text state stays plain text. */
            run = i + 1;
        }
    }
    if (st == VX_OK) {
        /* an unfinished "{" stays as text, with the rest */
        const size_t from = state == PS_InForm ? form - 1 : run;
        if (srcL > from &&
            (st = res->extHandle->u8StringAppend(res, unitPtr(src, encoding, from), (int64_t)(srcL - from), encoding)) !=
                VX_OK)
            VXR_DEBUG(lg, "Failed to concat text");
    }
    /* On any failure the partial result is destroyed. */
    if (st != VX_OK) {
        VX_DESTROY(res);
        return st;
    }
    *out = res;
    return VX_OK;
}
