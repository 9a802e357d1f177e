/* Typed option dictionaries: options found by name, their text values
 * converted to the option's type, results printed with chosen values
 * masked, and freed. No state, no lock, no trace records. */
#include <string.h>

#include "vxext/vx4asock.h"
#include "vx/vxnls.h"
#include "vxhost/vxhandle.h"
#include "vxhost/vxjnlapi.h"
#include "vxhost/vxzcase.h"
#include "vxhost/vxzutil.h"
#include "vxrecord.h"

/* The byte size of one character, used to turn character counts into byte lengths and back. */
#define CHAR_L ((VXMemSize)sizeof(VXChar))

/* Eight characters printed in place of a masked value; dump_line is given the length 8. */
static const VXChar kMask[] = {'*', '*', '*', '*', '*', '*', '*', '*'};

/* A linear search that returns the first entry with an equal length and an equal name. It uses an
   exact memcmp when matchCase is set and vxzseqn otherwise. A null name is accepted only with
   nameL 0. */
VX_EXPORT ResultsDictionaryEntryp resultsFindEntry(ResultsDictionaryEntryp dict, int dictCount, VXBoolean matchCase,
                                                   VXChar* name, VXStrSize nameL) {
    int i;
    if (!dict || dictCount < 1 || (nameL > 0 && !name)) return NULL;
    for (i = 0; i < dictCount; ++i) {
        ResultsDictionaryEntryp e = &dict[i];
        if (e->nameL != nameL) continue;
        if (matchCase ? (nameL == 0 || memcmp(e->name, name, (size_t)nameL * CHAR_L) == 0)
                      : vxzseqn(e->name, e->nameL, name, nameL))
            return e;
    }
    return NULL;
}

/* ---------------------------------------------------------- conversion */

/* Equal to an ASCII word, without regard to case. */
static VXBoolean word_is(const VXChar* s, VXStrSize n, const char* word) {
    VXStrSize i;
    if ((VXStrSize)strlen(word) != n) return VX_FALSE;
    for (i = 0; i < n; ++i) {
        VXChar c = s[i];
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        if (c != (VXChar)(unsigned char)word[i]) return VX_FALSE;
    }
    return VX_TRUE;
}

/* The locale of a number conversion: the caller's, or "en_US" made for
 * this call (*made then to be released). */
static VXStatus number_locale(VXLocaleh loc, VXLocaleh* use, VXLocaleh* made) {
    /* When no locale is given, each conversion makes one "en_US" locale and destroys it
       afterwards. So a missing locale costs a creation per call. */
    static const VXChar kEnUs[] = {'e', 'n', '_', 'U', 'S'};
    VXHndlp h = Exported_VXHandle;
    *made = NULL;
    if (loc) {
        *use = loc;
        return VX_OK;
    }
    if (!h || !h->vxnls || !h->vxnls->localeFromName) return VXSTS_NO_LOCALE;
    *made = h->vxnls->localeFromName(h->vxnls, kEnUs, 5);
    if (!*made) return VXSTS_NO_LOCALE;
    *use = *made;
    return VX_OK;
}

/* A whole text as an integer, or its status. */
static VXStatus to_integer(VXLocaleh loc, const VXChar* s, VXStrSize n, intmax_t* v) {
    VXLocaleh use, made;
    VXStrSize used = 0;
    VXStatus st = number_locale(loc, &use, &made);
    if (st) return st;
    st = use->bufToIntmax(use, s, n, 0, v, &used);
    /* The whole text must be used. For "12x", used is 2, not 3, so the result is VXSTS_INVALID. */
    if (!st && used != n) st = VXSTS_INVALID; /* trailing text */
    if (made) VX_DESTROY(made);
    return st;
}

static VXStatus to_double(VXLocaleh loc, const VXChar* s, VXStrSize n, double* v) {
    VXLocaleh use, made;
    VXStrSize used = 0;
    VXStatus st = number_locale(loc, &use, &made);
    if (st) return st;
    st = use->bufToDouble(use, s, n, v, &used);
    if (!st && used != n) st = VXSTS_INVALID;
    if (made) VX_DESTROY(made);
    return st;
}

static VXStatus to_level(const VXChar* s, VXStrSize n, LoggerLevel* lvl) {
    static const struct {
        const char* word;
        LoggerLevel level;
    } kWords[] = {{"ALL", LL_AllOn},   {"OFF", LL_Off},     {"INFO", LL_Info},   {"NULL", LL_Null},   {"WARN", LL_Warn},
                  {"DEBUG", LL_Debug}, {"ERROR", LL_Error}, {"FATAL", LL_Fatal}, {"TRACE", LL_Trace}};
    VXChar up[5];
    size_t i;
    /* Texts longer than five characters are rejected before the copy, so up cannot overflow. An
       empty text matches no word. */
    if (n > 5) return RESULTS_STS_NOT_LEVEL;
    if (n > 0) memcpy(up, s, (size_t)n * CHAR_L);
    /* The copy is uppercased and compared against each word. "warn" becomes "WARN", which gives
       LL_Warn. */
    vxzstup(up, n);
    for (i = 0; i < sizeof kWords / sizeof kWords[0]; ++i) {
        size_t k, wl = strlen(kWords[i].word);
        if ((VXStrSize)wl != n) continue;
        for (k = 0; k < wl && up[k] == (VXChar)kWords[i].word[k]; ++k) {
        }
        if (k == wl) {
            *lvl = kWords[i].level;
            return VX_OK;
        }
    }
    return RESULTS_STS_NOT_LEVEL;
}

/* Converts `bytes` bytes of VXChar text to the entry's type into *v. */
static VXStatus convert(VXLocaleh loc, ResultsDictionaryEntryp e, VXChar* text, VXMemSize bytes, VXBoolean matchCase,
                        ResultsValuep v) {
    /* v->string points at the caller's text and is not copied. v->type is set only on success,
       except for Level, which sets it before converting. */
    VXStrSize n = (VXStrSize)(bytes / CHAR_L);
    intmax_t iv = 0;
    double dv = 0;
    VXStatus st;
    v->type = (ResultsValueType)0;
    v->string = text;
    v->stringL = n;
    switch (e->type) {
        case ResultsValueTypeInt:
            st = to_integer(loc, text, n, &iv);
            if (st) return st;
            /* Int and Short are range-checked against 32 and 16 bits. Long and Float are cast with
               no check. */
            if (iv < INT32_MIN || iv > INT32_MAX) return VXSTS_OUT_OF_RANGE;
            v->u.i = (int)iv;
            break;
        case ResultsValueTypeLong:
            st = to_integer(loc, text, n, &iv);
            if (st) return st;
            v->u.l = (long)iv;
            break;
        case ResultsValueTypeShort:
            st = to_integer(loc, text, n, &iv);
            if (st) return st;
            if (iv < INT16_MIN || iv > INT16_MAX) return VXSTS_OUT_OF_RANGE;
            v->u.s = (short)iv;
            break;
        case ResultsValueTypeFloat:
            st = to_double(loc, text, n, &dv);
            if (st) return st;
            v->u.f = (float)dv;
            break;
        case ResultsValueTypeDouble:
            st = to_double(loc, text, n, &dv);
            if (st) return st;
            v->u.d = dv;
            break;
        case ResultsValueTypeBinary:
            /* The bytes move from string to buf, so resultsAttributeDestroy frees the same memory
               once, as buf. */
            v->u.b.buf = text;
            v->u.b.bufL = bytes;
            v->string = NULL;
            v->stringL = 0;
            break;
        case ResultsValueTypeBoolean:
            /* Anything other than TRUE, YES or ON in any case, or "1", is false, including empty
               text. A Boolean never fails. */
            v->u.bl = (word_is(text, n, "TRUE") || word_is(text, n, "YES") || word_is(text, n, "ON") ||
                       (n == 1 && text[0] == '1'))
                          ? VX_TRUE
                          : VX_FALSE;
            break;
        case ResultsValueTypeDictionary: {
            /* The text must name an allowed entry. Its tag is copied, and the text is converted
               again as that entry's type with no locale, so numbers then use "en_US". */
            ResultsDictionaryEntryp allowed = resultsFindEntry(e->valDict, e->valDictSz, matchCase, text, n);
            if (!allowed) return RESULTS_STS_NOT_ALLOWED;
            v->tag = allowed->tag;
            st = convert(NULL, allowed, text, bytes, matchCase, v);
            return st == RESULTS_STS_NO_OPTION ? RESULTS_STS_NOT_ALLOWED : st;
        }
        case ResultsValueTypeUUID:
            /* The length must be 36, with hyphens at positions 8, 13, 18 and 23, before
               vxStrToUuid is called. */
            if (n != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
                return VXSTS_INVALID;
            st = vxStrToUuid((const VXUUIDString*)(const void*)text, &v->u.uuid);
            if (st) return st;
            break;
        case ResultsValueTypeLevel:
            v->type = ResultsValueTypeLevel;
            return to_level(text, n, &v->u.lvl);
        case ResultsValueTypeNone:
            break;
        default: /* String, and any type outside 1..12 */
            v->type = ResultsValueTypeString;
            return VX_OK;
    }
    v->type = e->type;
    return VX_OK;
}

/* ------------------------------------------------------------- lookups */

static const char* type_word(ResultsValueType t, VXStatus* status) {
    *status = RESULTS_STS_NEEDS_VALUE;
    switch (t) {
        case ResultsValueTypeInt: *status = RESULTS_STS_NEEDS_TYPED; return "Integer";
        case ResultsValueTypeUUID: *status = RESULTS_STS_NEEDS_TYPED; return "UUID";
        case ResultsValueTypeLong: return "Long";
        case ResultsValueTypeShort: return "Short";
        case ResultsValueTypeFloat: return "Float";
        case ResultsValueTypeDouble: return "Double";
        case ResultsValueTypeString: return "String";
        case ResultsValueTypeBoolean: return "Boolean";
        case ResultsValueTypeDictionary: return "Dictionary";
        default: return NULL; /* Binary and Level write no line */
    }
}

/* Journals the status as an error only when there is a journal, and passes the status through. */
static VXStatus failed(VXJnlh jnl, VXStatus st) {
    if (jnl) (void)vxlStatusToJnl(jnl, VXSeverityError, st);
    return st;
}

VX_EXPORT VXStatus resultsLookupOption(VXLocaleh loc, VXPoolh pool, ResultsDictionaryEntryp dict, int dictCount,
                                       VXChar* name, VXStrSize nameL, VXChar* value, VXStrSize valueL,
                                       VXBoolean preferred, VXBoolean* ateValue, ResultsAttributep* attrp,
                                       VXJnlh jnl) {
    ResultsDictionaryEntryp e;
    ResultsAttributep attr;
    ResultsValuep v;
    VXStatus st;
    if (ateValue) *ateValue = VX_FALSE;
    if (attrp) *attrp = NULL;
    if (!pool || !attrp || valueL < 0) return failed(jnl, VXSTS_INVALID);
    /* The option name is always matched without regard to case. An unknown name returns with no
       journal line. */
    e = resultsFindEntry(dict, dictCount, VX_FALSE, name, nameL);
    if (!e) return RESULTS_STS_NO_OPTION;
    /* If the matched entry has help 0 and preferred is set, the first entry with the same tag and
       nonzero help takes its place. */
    if (preferred && e->help == 0) {
        int i;
        for (i = 0; i < dictCount; ++i) {
            if (dict[i].tag == e->tag && dict[i].help != 0) {
                e = &dict[i];
                break;
            }
        }
    }
    if (e->type != ResultsValueTypeNone) {
        if (!value) {
            const char* word;
            /* With no journal, a missing value gets its own status. */
            if (!jnl) return RESULTS_STS_NEEDS_VALUE_NJ;
            word = type_word(e->type, &st);
            if (word) (void)vxlStatusToJnl(jnl, VXSeverityError, st, (int)nameL, name, word);
            return RESULTS_STS_NEEDS_VALUE;
        }
        /* Tells the caller that the next argument was taken as this option's value. */
        if (ateValue) *ateValue = VX_TRUE;
    }

    attr = (ResultsAttributep)pool->memAlloc(pool, sizeof *attr, VXM_ZERO_FILL);
    if (!attr) return failed(jnl, VXSTS_NOMEM);
    attr->name = pool->memAlloc(pool, ((VXMemSize)e->nameL + 1) * CHAR_L, VXM_ZERO_FILL);
    if (!attr->name) {
        resultsAttributeDestroy(pool, attr);
        return failed(jnl, VXSTS_NOMEM);
    }
    if (e->nameL > 0) memcpy(attr->name, e->name, (size_t)e->nameL * CHAR_L);
    attr->nameL = e->nameL;
    attr->tag = e->tag;
    /* Options of type None get an attribute with no values. */
    if (e->type == ResultsValueTypeNone) {
        *attrp = attr;
        return VX_OK;
    }

    attr->values = (ResultsValuep*)pool->memAlloc(pool, sizeof(ResultsValuep), VXM_ZERO_FILL);
    v = attr->values ? (ResultsValuep)pool->memAlloc(pool, sizeof *v, VXM_ZERO_FILL) : NULL;
    if (!v) {
        resultsAttributeDestroy(pool, attr);
        return failed(jnl, VXSTS_NOMEM);
    }
    attr->values[0] = v;
    attr->valueCt = 1;
    /* A leading quote drops the first and the last character. "'abc'" (5) becomes "abc" (3), and
       "'ab" becomes "a". A lone quote fails with RESULTS_STS_QUOTE. */
    if (valueL > 0 && (value[0] == '"' || value[0] == '\'')) {
        if (valueL < 2) {
            if (jnl) (void)vxlStatusToJnl(jnl, VXSeverityError, RESULTS_STS_QUOTE, value);
            resultsAttributeDestroy(pool, attr);
            return RESULTS_STS_QUOTE;
        }
        /* the first and the last character go, whatever the last one is */
        ++value;
        valueL -= 2;
    }
    /* One character more than the value is allocated and zero-filled, so the copy is terminated. */
    v->string = pool->memAlloc(pool, ((VXMemSize)valueL + 1) * CHAR_L, VXM_ZERO_FILL);
    if (!v->string) {
        resultsAttributeDestroy(pool, attr);
        return failed(jnl, VXSTS_NOMEM);
    }
    if (valueL > 0) memcpy(v->string, value, (size_t)valueL * CHAR_L);
    v->stringL = valueL;
    /* On a failed conversion the whole attribute is freed, and *attrp stays NULL. */
    st = convert(loc, e, (VXChar*)v->string, (VXMemSize)valueL * CHAR_L, VX_FALSE, v);
    if (st) {
        resultsAttributeDestroy(pool, attr);
        return failed(jnl, st);
    }
    *attrp = attr;
    return VX_OK;
}

/* Allocates nothing. The value is converted in place, and any string result points into the
   caller's buffer. */
VX_EXPORT VXStatus resultsLookup2(VXLocaleh loc, VXChar* name, VXStrSize nameL, VXMemPtr value, VXMemSize valueL,
                                  ResultsDictionaryEntryp dict, int dictCount, VXBoolean matchCase, uint32_t* tag,
                                  ResultsValuep valuep) {
    ResultsDictionaryEntryp e;
    if (tag) *tag = 0;
    if (valuep) valuep->type = (ResultsValueType)0;
    e = resultsFindEntry(dict, dictCount, matchCase, name, nameL);
    if (!e) return RESULTS_STS_NO_OPTION;
    if (tag) *tag = e->tag;
    if (!value || !valuep) return VX_OK;
    /* valueL is in bytes and is trimmed to whole characters. If CHAR_L were 2, a valueL of 7 would
       become 6 bytes, which is three characters. */
    return convert(loc, e, (VXChar*)value, valueL - valueL % CHAR_L, matchCase, valuep);
}

/* --------------------------------------------------------------- dumps */

static VXBoolean masked(uint32_t tag, int passTagsCt, const uint32_t* passTags) {
    int i;
    for (i = 0; passTags && i < passTagsCt; ++i)
        if (passTags[i] == tag) return VX_TRUE;
    return VX_FALSE;
}

/* One line of a dump, to a journal or as a status record. */
typedef struct DumpSink {
    VXJnlh jnl;
    Loggerp logger;
    LoggerLevel level;
} DumpSink;

static void dump_line(const DumpSink* s, VXStatus status, uint32_t tag, VXStrSize textL, const void* text) {
    if (s->jnl)
        (void)vxlStatusToJnl(s->jnl, VXSeverityNone, status, (long long)tag, (int)textL, text);
    else
        VXR_STATUS(s->logger, s->level, status, (long long)tag, (int)textL, text);
}

/* Walks a null-terminated entry array and writes one line per entry, per attribute and per value,
   skipping null attributes and values. Masking is decided by the attribute's tag, but the line
   carries the value's tag. */
static void dump(ResultsEntryp* results, int entryMsg, int attrMsg, int passTagsCt, uint32_t* passTags,
                 const DumpSink* s) {
    ResultsEntryp* ep;
    if (!results) return;
    for (ep = results; *ep; ++ep) {
        ResultsEntryp e = *ep;
        int a;
        dump_line(s, entryMsg, e->tag, e->nameL, e->name);
        for (a = 0; a < e->attrCt && e->attrs; ++a) {
            ResultsAttributep attr = e->attrs[a];
            int k;
            if (!attr) continue;
            dump_line(s, attrMsg, attr->tag, attr->nameL, attr->name);
            for (k = 0; k < attr->valueCt && attr->values; ++k) {
                ResultsValuep v = attr->values[k];
                if (!v) continue;
                if (masked(attr->tag, passTagsCt, passTags))
                    dump_line(s, RESULTS_STS_DUMP_VALUE, v->tag, 8, kMask);
                else
                    dump_line(s, RESULTS_STS_DUMP_VALUE, v->tag, v->string ? v->stringL : 0, v->string);
            }
        }
    }
}

VX_EXPORT void resultsDump2(ResultsEntryp* results, int entryMsg, int attrMsg, int passTagsCt, uint32_t* passTags,
                            VXJnlh jnl) {
    DumpSink s = {jnl, NULL, LL_Null};
    if (jnl) dump(results, entryMsg, attrMsg, passTagsCt, passTags, &s);
}

VX_EXPORT void resultsDumpLogger(ResultsEntryp* results, int entryMsg, int attrMsg, int passTagsCt,
                                 uint32_t* passTags, Loggerp logger, LoggerLevel level) {
    DumpSink s = {NULL, logger, level};
    /* The level is checked once, before any walking. */
    if (LoggerEnabled(logger, level)) dump(results, entryMsg, attrMsg, passTagsCt, passTags, &s);
}

/* ------------------------------------------------------------ releases */

VX_EXPORT void resultsAttributeDestroy(VXPoolh pool, ResultsAttributep attr) {
    int i;
    if (!pool || !attr) return;
    if (attr->name) pool->memFree(pool, attr->name);
    for (i = 0; attr->values && i < attr->valueCt; ++i) {
        ResultsValuep v = attr->values[i];
        if (!v) continue;
        if (v->type == ResultsValueTypeBinary && v->u.b.buf) pool->memFree(pool, v->u.b.buf);
        if (v->string) pool->memFree(pool, v->string);
        pool->memFree(pool, v);
    }
    if (attr->values) pool->memFree(pool, attr->values);
    pool->memFree(pool, attr);
}

VX_EXPORT void resultsEntryDestroy(VXPoolh pool, ResultsEntryp ent) {
    int i;
    if (!pool || !ent) return;
    /* The entry's attribute array is not null-terminated; attrCt bounds it. */
    for (i = 0; ent->attrs && i < ent->attrCt; ++i) resultsAttributeDestroy(pool, ent->attrs[i]);
    if (ent->attrs) pool->memFree(pool, ent->attrs);
    if (ent->name) pool->memFree(pool, ent->name);
    if (ent->eName) pool->memFree(pool, ent->eName);
    pool->memFree(pool, ent);
}

/* Frees each entry up to the terminating null, then the array itself. */
VX_EXPORT void resultsDestroy(VXPoolh pool, ResultsEntryp* ents) {
    ResultsEntryp* ep;
    if (!pool || !ents) return;
    for (ep = ents; *ep; ++ep) resultsEntryDestroy(pool, *ep);
    pool->memFree(pool, ents);
}
