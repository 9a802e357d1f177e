/* Helpers exported for action code: format names, value lookup by key,
 * character search, description comparison and encoding names. */
#include <string.h>

#include "kiv_internal.h"
#include "vxhost/vxhandle.h"
#include "vxhost/vxjnlapi.h"
#include "vxhost/vxstubs.h"
#include "vxhost/vxzsu8.h"
#include "vxkiv/kivhelpers.h"

#define MAKEFORMAT_MAX_NAME 32
#define MAKEFORMAT_CHARS 64

VX_EXPORT VXStatus kivzMakeFormat(const char* formatName, int64_t formatNameLen, int32_t nfl, int32_t nfd,
                                  char* output, size_t outputSize, size_t* outputLen) {
    static const VXChar kName[] = {'%', 'U', '.', '*', 's', '.', 0};
    static const VXChar kNameW[] = {'%', 'U', '.', '*', 's', '%', 'd', '.', 0};
    static const VXChar kNameD[] = {'%', 'U', '.', '*', 's', '.', '%', 'd', 0};
    static const VXChar kNameWD[] = {'%', 'U', '.', '*', 's', '%', 'd', '.', '%', 'd', 0};
    /* A missing, empty or over-32-byte name returns VX_OK at once, leaving output and *outputLen
       untouched, so callers cannot tell it apart from success by the status alone. */
    if (!formatName || formatNameLen <= 0 || formatNameLen > MAKEFORMAT_MAX_NAME) return VX_OK;
    if (!output || !outputLen) return VXSTS_INVALID;
    VXHndlp h = Exported_VXHandle;
    VXNLSPipelineh pipe = h && h->vxkivdata ? h->vxkivdata->fromVXChar : NULL;
    /* The formatted name is built in kernel characters and must be transcoded to the caller's
       bytes, so without this pipeline nothing can be produced. */
    if (!pipe || !pipe->Transcode) return VXSTS_NOHANDLE;
    /* 64 kernel characters hold a name of at most 32 bytes plus the width, the decimals and the
       two separators. */
    VXChar text[MAKEFORMAT_CHARS];
    VXStrSize textL = 0;
    int nameL = (int)formatNameLen;
    VXLocaleh locale = vxzGetDefLocale();
    VXStatus st;
    if (formatName[0] == '$') /* character formats have no decimals */
        st = nfl > 0 ? vxzFormatBuff(locale, kNameW, 0, text, MAKEFORMAT_CHARS, &textL, nameL, formatName, (int)nfl)
                     : vxzFormatBuff(locale, kName, 0, text, MAKEFORMAT_CHARS, &textL, nameL, formatName);
    else if (nfl > 0 && nfd > 0)
        st = vxzFormatBuff(locale, kNameWD, 0, text, MAKEFORMAT_CHARS, &textL, nameL, formatName, (int)nfl, (int)nfd);
    else if (nfl > 0)
        st = vxzFormatBuff(locale, kNameW, 0, text, MAKEFORMAT_CHARS, &textL, nameL, formatName, (int)nfl);
    else if (nfd > 0)
        st = vxzFormatBuff(locale, kNameD, 0, text, MAKEFORMAT_CHARS, &textL, nameL, formatName, (int)nfd);
    else
        st = vxzFormatBuff(locale, kName, 0, text, MAKEFORMAT_CHARS, &textL, nameL, formatName);
    if (st != VX_OK) return st;
    VXMemSize out = 0;
    /* The input size is in bytes, so the character count is multiplied by sizeof(VXChar); `out`
       receives the byte count written into output. */
    st = pipe->Transcode(pipe, text, (VXMemSize)textL * sizeof(VXChar), output, outputSize, &out, NULL);
    /* A replacement during transcoding still yields usable output, so it counts as success. */
    if (st == VXSTS_REPLACED) st = VX_OK;
    if (st != VX_OK) return st;
    /* Upper-casing runs in place over exactly the transcoded bytes, after transcoding, so it works
       on the caller's UTF-8 rather than on kernel characters. */
    vxzsu8Upper((UTF8Str)output, out);
    *outputLen = (size_t)out;
    return VX_OK;
}

/* Returns the which-th match, counted from zero, or null. A key pointer identical to v->key always
   matches, including two null keys; otherwise the bytes must be equal and the lengths exact. A
   negative keyL allows only pointer identity. */
VX_EXPORT VXKalValue* kivzFindKalValueByKey(VXKalValue** values, int64_t n_values, const char* key,
                                            int64_t keyL, int64_t which) {
    if (!values || n_values <= 0) return NULL;
    for (int64_t i = 0; i < n_values; i++) {
        VXKalValue* v = values[i];
        if (!v) continue;
        int match = v->key == key;
        if (!match && v->key && key && keyL >= 0) {
            UTF8ByteLength l = UTF8_BLEN((UTF8ConstStr)v->key);
            match = l == (UTF8ByteLength)keyL && memcmp(v->key, key, (size_t)keyL) == 0;
        }
        /* Post-decrement: with which 1, the first match sees 1 and leaves 0, and the second match
           sees 0 and is returned. */
        if (match && which-- <= 0) return v;
    }
    return NULL;
}

/* Returns the byte offset of the last occurrence of the UTF-8 character that starts at object[0],
   or -1. Its byte length comes from the lead-byte table. */
VX_EXPORT int64_t kivzFindLastChar(const char* string, int64_t strlen, const char* object) {
    if (!string || !object || strlen < 1) return -1;
    UTF8ByteLength olen = _utf8_len[(uint8_t)object[0]];
    UTF8ByteLength len = (UTF8ByteLength)strlen, from = 0;
    int64_t last = -1;
    while (from < len) {
        UTF8ByteLength p = vxzsu8FindCharText((UTF8ConstStr)string + from, len - from, (VXMemPtr)object, olen, 0);
        if (p >= len - from) break; /* not found */
        last = (int64_t)(from + p);
        /* The search resumes one byte past the match start. Example: "a.b.c" with "." finds 1,
           then 3, then nothing, and returns 3. */
        from += p + 1;
    }
    return last;
}

/* Counts decimal digits, e.g. 100 gives 3. Zero and negative values give 1. */
static int32_t digits(int64_t n) {
    int32_t d = 1;
    while (n >= 10) {
        n /= 10;
        d++;
    }
    return d;
}

VX_EXPORT int32_t kivzMaxVarNameLen(KIVZDesc_S** vars, int64_t nVars) {
    int64_t best = 0;
    if (!vars) return 0;
    for (int64_t i = 0; i < nVars; i++) {
        const KIVZDesc_S* v = vars[i];
        if (!v) continue;
        int64_t len = v->nameL > 0 ? v->nameL : 0;
        /* Only arrays add room for their element count's digits: a name of length 3 with 12
           elements counts as 5. */
        if (v->nElements > 1) len += digits(v->nElements);
        if (len > best) best = len;
    }
    return best > INT32_MAX ? INT32_MAX : (int32_t)best;
}

/* A zero length is accepted even with a null pointer. A positive length needs a pointer, and a
   negative one is always rejected. */
static int text_len_ok(const char* s, int64_t l) { return l == 0 || (s && l > 0); }

static VXBoolean same_desc(const KIVZDesc_S* a, const KIVZDesc_S* b) {
    /* Two null descriptions are the same; one null is different. */
    if (!a || !b) return (VXBoolean)(a == b);
    if (a->type != b->type) return VX_FALSE;
    if (!text_len_ok(a->name, a->nameL) || !text_len_ok(b->name, b->nameL)) return VX_FALSE;
    int32_t c = vxzsu8NormCompare((UTF8ConstStr)a->name, (UTF8ByteLength)a->nameL, (UTF8ConstStr)b->name,
                                  (UTF8ByteLength)b->nameL);
    /* Compare results of -1, 0 and 1 all count as the same name; only larger magnitudes mean
       different. */
    if (c < -1 || c > 1) return VX_FALSE;
    for (int i = 0; i < 3; i++)
        if (a->num[i] != b->num[i]) return VX_FALSE;
    /* The lengths must match before any text comparison, and two empty text2 values are the same
       without comparing. */
    if (a->text2L != b->text2L || !text_len_ok(a->text2, a->text2L) || !text_len_ok(b->text2, b->text2L))
        return VX_FALSE;
    return a->text2L == 0 ||
           vxzsu8NormEqual((UTF8ConstStr)a->text2, (UTF8ByteLength)a->text2L, (UTF8ConstStr)b->text2,
                           (UTF8ByteLength)b->text2L);
}

VX_EXPORT VXBoolean kivzAreFormatsTheSame(const KIVZDesc_S* a, const KIVZDesc_S* b) { return same_desc(a, b); }

VX_EXPORT VXBoolean kivzAreVarsTheSame(const KIVZDesc_S* a, const KIVZDesc_S* b) { return same_desc(a, b); }

static int same_names(const KIVZOrder_S* a, const KIVZOrder_S* b) {
    if (!text_len_ok(a->name, a->nameL) || !text_len_ok(b->name, b->nameL)) return 0;
    int32_t c = vxzsu8NormCompare((UTF8ConstStr)a->name, (UTF8ByteLength)a->nameL, (UTF8ConstStr)b->name,
                                  (UTF8ByteLength)b->nameL);
    return c >= -1 && c <= 1;
}

/* True only when the group-by list and the partition variables match pairwise in order and have
   equal, positive counts. Any order-by keys must match the first sort keys by name and be
   ascending. With 2 sort keys, 2 matching ascending order-by keys pass and 3 fail. */
VX_EXPORT VXBoolean kivzIsGroupBySameAsPart(const KIVZTableInfo_S* ti) {
    if (!ti || !ti->partition) return VX_FALSE;
    const KIVZPartition_S* p = ti->partition;
    if (!ti->groupBy || ti->nGroupBy <= 0 || !p->vars || p->nVars <= 0 || ti->nGroupBy != p->nVars)
        return VX_FALSE;
    for (int64_t i = 0; i < p->nVars; i++)
        if (!same_desc(ti->groupBy[i], p->vars[i])) return VX_FALSE;
    if (ti->nOrderBy > 0) {
        if (!ti->orderBy || ti->nOrderBy > p->nSortKeys || !p->sortKeys) return VX_FALSE;
        for (int64_t i = 0; i < ti->nOrderBy; i++) {
            if (!same_names(&ti->orderBy[i], &p->sortKeys[i])) return VX_FALSE;
            if (ti->orderBy[i].flags & KIVZ_ORDER_DESCENDING) return VX_FALSE;
        }
    }
    return VX_TRUE;
}

VX_EXPORT VXBoolean kivzIsGroupByBeginWithPart(const KIVZTableInfo_S* ti) {
    if (!ti || !ti->partition) return VX_FALSE;
    const KIVZPartition_S* p = ti->partition;
    /* This check runs before the empty test, so a partition with a null variable list fails even
       with zero variables. */
    if (!p->vars || p->nVars > ti->nGroupBy) return VX_FALSE;
    if (p->nVars <= 0) return VX_TRUE;
    if (!ti->groupBy) return VX_FALSE;
    for (int64_t i = 0; i < p->nVars; i++)
        if (!same_desc(ti->groupBy[i], p->vars[i])) return VX_FALSE;
    return VX_TRUE;
}

/* The name lives in a per-thread 16-character buffer that the next call on the same thread
   overwrites. It is cut to 12 characters and terminated. `pool` is unused, and *lenp is 0 on every
   failure. */
VX_EXPORT const VXChar* kivzGetEncodingNameVXChar(VXPoolh pool, NLScei encoding, VXStrSize* lenp) {
    static __thread VXChar name[16];
    (void)pool;
    if (lenp) *lenp = 0;
    VXHndlp h = Exported_VXHandle;
    VXNLS_EXT_S* nls = h ? h->vxnls : NULL;
    if (!nls || !nls->getEncodingInfo) return NULL;
    VXNLS_ENCINFO_S info;
    memset(&info, 0, sizeof info);
    if (nls->getEncodingInfo(nls, encoding, &info) != VX_OK) return NULL;
    VXStrSize n = info.shortNameL;
    if (n < 0) n = 0;
    if (n > 12) n = 12;
    memcpy(name, info.shortName, (size_t)n * sizeof(VXChar));
    name[n] = 0;
    if (lenp) *lenp = n;
    return name;
}
