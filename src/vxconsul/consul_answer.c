/* What the client does with an answer once the exchange is over: the
 * agent's index header, list answers and a key's value. Nothing here
 * touches a socket. */
#include <string.h>

#include "consul_internal.h"

static const VXChar kIndexName[] = U"X-Consul-Index";
#define INDEX_NAME_L 14

static VXChar ascii_lower(VXChar c)
{
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

VXBoolean vxConsulIndexHeader(const VXChar* hdr, VXStrSize len, uint32_t* index)
{
    VXStrSize i, end;
    uint64_t v = 0;

    if (hdr == NULL || len <= INDEX_NAME_L || hdr[INDEX_NAME_L] != ':')
        return VX_FALSE;
    /* a header name is ASCII: no case folding beyond it */
    for (i = 0; i < INDEX_NAME_L; ++i)
        if (ascii_lower(hdr[i]) != ascii_lower(kIndexName[i]))
            return VX_FALSE;
    i = INDEX_NAME_L + 1;
    end = len;
    while (i < end && (hdr[i] == ' ' || hdr[i] == '\t'))
        ++i;
    while (end > i && (hdr[end - 1] == ' ' || hdr[end - 1] == '\t' || hdr[end - 1] == '\r'))
        --end;
    *index = 0;
    if (i == end)
        return VX_TRUE;
    for (; i < end; ++i) {
        if (hdr[i] < '0' || hdr[i] > '9')
            return VX_TRUE;
        v = v * 10 + (hdr[i] - '0');
        /* the agent's index is 64-bit: one that does not fit is no index */
        if (v > UINT32_MAX)
            return VX_TRUE;
    }
    *index = (uint32_t)v;
    return VX_TRUE;
}

int vxConsulOnHeader(void* ctx, VXChar* hdr, VXStrSize len)
{
    ConsulData_S* out = (ConsulData_S*)ctx;
    uint32_t index;
    /* Any answer but 0 would abort the whole read; a value that is no
     * 32-bit number only means "no index". */
    if (out != NULL && hdr != NULL && vxConsulIndexHeader(hdr, len, &index))
        out->index = index;
    return 0;
}

VXStatus vxConsulParseList(VXConsulExtP_S* ext, const void* text, VXMemSize textL, VXArray** list)
{
    VXInstJSONParseOptions opts;
    VXInstance* value = NULL;
    VXArray* a;
    VXStatus st;

    *list = NULL;
    /* the agent's empty list */
    if (textL == 2 && memcmp(text, "[]", 2) == 0)
        return VXConsulStatusNotFound;
    memset(&opts, 0, sizeof opts);
    opts.blankNulls = VX_TRUE;
    opts.trimWhitespace = VX_TRUE;
    opts.useVXEncoding = VX_TRUE;
    st = ext->vxijson->parse(ext->vxijson, ext->pool, text, textL, &opts, &value);
    if (st != VX_OK)
        return st;
    if (!VXInstanceIsType(value, VXARRAY_TYPE_NAME)) {
        if (value != NULL)
            (void)VX_DESTROY(value);
        return VXSTS_INVALID;
    }
    a = (VXArray*)value;
    if (a->count(a) == 0) {
        (void)VX_DESTROY(a);
        return VXConsulStatusNotFound;
    }
    *list = a;
    return VX_OK;
}

VXDictionary* vxConsulFirstEntry(VXArray* list)
{
    VXInstance* first = list->item(list, 0);
    return VXInstanceIsType(first, VXDICTIONARY_TYPE_NAME) ? (VXDictionary*)first : NULL;
}

VXStatus vxConsulKeyValue(VXConsulExtP_S* ext, VXDictionary* entry, VXPoolh pool, VXChar** value,
                          VXStrSize* valueL)
{
    static const VXChar kValue[] = U"Value";
    VXStringExth sx = ext->vxstring;
    VXInstance* v = NULL;
    VXString* b64;
    VXString* text;
    uint8_t* bytes = NULL;
    VXMemSize bytesL = 0;
    VXStatus st;
    VXChar* copy;

    *value = NULL;
    *valueL = 0;
    /* a key without value: "Value" null (blank) or absent */
    if (entry->getValueVX(entry, kValue, 5, &v) != VX_OK || v == NULL)
        return VX_OK;
    if (!VXInstanceIsType(v, VXSTRING_TYPE_NAME))
        return VXSTS_INVALID;
    b64 = (VXString*)v;
    if (b64->len <= 0)
        return VX_OK;
    st = sx->base64Decode(sx, pool, b64->stg, b64->len, &bytes, &bytesL);
    if (st != VX_OK)
        return st;
    text = sx->stringCreateEnc(sx, pool, bytes, bytesL, U_UTF8_CE, &st);
    (void)pool->memFree(pool, bytes);
    if (text == NULL)
        return st != VX_OK ? st : VXSTS_NOMEM;
    if (text->len <= 0) {
        (void)VX_DESTROY(text);
        return VX_OK;
    }
    copy = (VXChar*)pool->memAlloc(pool, (VXMemSize)text->len * sizeof(VXChar), 0);
    if (copy == NULL) {
        (void)VX_DESTROY(text);
        return VXSTS_NOMEM;
    }
    memcpy(copy, text->stg, (size_t)text->len * sizeof(VXChar));
    *value = copy;
    *valueL = text->len;
    (void)VX_DESTROY(text);
    return VX_OK;
}
