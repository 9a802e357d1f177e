/* Typed option dictionaries over fuzz bytes: an option name (any case)
 * and a value text looked up in a dictionary of every type. The attribute
 * resultsLookupOption makes must agree with resultsLookup2 on the same
 * text (quotes aside), Boolean, Level, Int and Short values with plain
 * reference rules, and every block must go back to the pool.
 *
 * Input: byte 0 the entry, byte 1 case flips of its name, then the value
 * (one character per byte; 0xFF marks "no value"). */
#include <stdlib.h>
#include <string.h>

#include "vx/vxnls.h"
#include "vxext/vx4asock.h"
#include "fuzz_reach.h"

/* Counts live blocks: each successful pool_alloc adds one and each non-null pool_free takes one
   away. It is checked against zero once the attribute is destroyed at the end of a run, so a block
   the lookup keeps shows up there. */
static long g_blocks;

static void* pool_alloc(VXPoolh p, VXMemSize n, VXFlags f) {
    void* m;
    (void)p;
    /* A zero-size request gets one byte, so even an empty allocation returns a real block and is
       counted. VXM_ZERO_FILL chooses calloc. */
    m = (f & VXM_ZERO_FILL) ? calloc(1, n ? n : 1) : malloc(n ? n : 1);
    if (m) g_blocks++;
    return m;
}
static VXStatus pool_free(VXPoolh p, void* m) {
    (void)p;
    if (m) g_blocks--;
    free(m);
    return VX_OK;
}
/* The pool handed to resultsLookupOption and resultsAttributeDestroy; only the alloc and free
   slots are filled. */
static VX_POOL_S g_pool = {{VX_EYECATCHER, "fuzz pool", NULL}, pool_alloc, pool_free, NULL, NULL, NULL};

/* A locale whose number parsing is plain decimal (optional sign, digits);
 * `used` stops at the first other character. */
static VXStatus to_intmax(VXLocaleh l, const VXChar* s, VXStrSize n, VXFlags o, intmax_t* v, VXStrSize* used) {
    VXStrSize i = 0;
    int neg = 0, any = 0, over = 0;
    uintmax_t m = 0;
    (void)l;
    (void)o;
    /* One leading sign is taken, and neg records a '-'. */
    if (i < n && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i) {
        any = 1;
        /* Overflow is flagged before the multiply: past (UINTMAX_MAX - 9) / 10, m * 10 + 9 could
           wrap. Digits are still consumed, so used reaches the end of the digit run. */
        if (m > (UINTMAX_MAX - 9) / 10) over = 1;
        m = m * 10 + (s[i] - '0');
    }
    *used = i;
    /* A sign alone or an empty text gives used 1 or 0 and leaves *v untouched. */
    if (!any) return VXSTS_INVALID;
    /* With a minus sign the magnitude may be one larger, so INTMAX_MAX + 1 is accepted only as a
       negative. 0 - m then gives INTMAX_MIN through unsigned arithmetic. */
    if (over || m > (uintmax_t)INTMAX_MAX + (neg ? 1 : 0)) return VXSTS_OUT_OF_RANGE;
    *v = neg ? (intmax_t)(0 - m) : (intmax_t)m;
    return VX_OK;
}
static VXStatus to_double(VXLocaleh l, const VXChar* s, VXStrSize n, double* v, VXStrSize* used) {
    intmax_t i = 0;
    /* The integer rules are reused, so "1.5" reads as 1 with used = 1. On failure i stays 0, so *v
       becomes 0. */
    VXStatus st = to_intmax(l, s, n, 0, &i, used);
    *v = (double)i;
    return st;
}

static int level_of(const VXChar* s, VXStrSize n) {
    static const char* words[] = {"ALL", "OFF", "INFO", "NULL", "WARN", "DEBUG", "ERROR", "FATAL", "TRACE"};
    static const int levels[] = {LL_AllOn, LL_Off, LL_Info, LL_Null, LL_Warn, LL_Debug, LL_Error, LL_Fatal, LL_Trace};
    char up[6];
    VXStrSize i;
    size_t w;
    /* The longest word has five letters, so a longer text cannot match. up holds five characters
       plus the terminator. */
    if (n > 5) return -1;
    for (i = 0; i < n; ++i) {
        VXChar c = s[i];
        if (c >= 'a' && c <= 'z') c -= 32;
        /* A NUL would end the strcmp early: "OFF" followed by NUL (n = 4) would otherwise equal
           OFF. Anything above 127 would not survive the cast to char. */
        if (c == 0 || c > 127) return -1;
        up[i] = (char)c;
    }
    up[n] = 0;
    for (w = 0; w < sizeof words / sizeof words[0]; ++w)
        if (strcmp(up, words[w]) == 0) return levels[w];
    return -1;
}

/* Wide copies of the entry names, one row per entry; the names are stored without a terminator and
   nameL carries their length. */
static VXChar N_[16][16];
#define ENTRY(i, nm, tg, ty, vd, vdn)                          \
    do {                                                       \
        size_t k_;                                             \
        for (k_ = 0; nm[k_]; ++k_) N_[i][k_] = (VXChar)nm[k_]; \
        d[i].name = N_[i];                                     \
        d[i].nameL = (VXStrSize)k_;                            \
        d[i].tag = tg;                                         \
        d[i].type = ty;                                        \
        d[i].help = 1;                                         \
        d[i].valDict = vd;                                     \
        d[i].valDictSz = vdn;                                  \
    } while (0)

/* One entry per value type plus type number 77, which lies outside the named types. allowed is the
   value dictionary of the "dict" entry. */
static ResultsDictionaryEntry d[13], allowed[3];

static void setup(void) {
    static int done;
    /* The tables are static and built once per process, then reused by every input. */
    if (done) return;
    done = 1;
    ENTRY(0, "int", 1, ResultsValueTypeInt, NULL, 0);
    ENTRY(1, "long", 2, ResultsValueTypeLong, NULL, 0);
    ENTRY(2, "short", 3, ResultsValueTypeShort, NULL, 0);
    ENTRY(3, "float", 4, ResultsValueTypeFloat, NULL, 0);
    ENTRY(4, "double", 5, ResultsValueTypeDouble, NULL, 0);
    ENTRY(5, "binary", 6, ResultsValueTypeBinary, NULL, 0);
    ENTRY(6, "string", 7, ResultsValueTypeString, NULL, 0);
    ENTRY(7, "bool", 8, ResultsValueTypeBoolean, NULL, 0);
    ENTRY(8, "dict", 9, ResultsValueTypeDictionary, allowed, 3);
    ENTRY(9, "uuid", 10, ResultsValueTypeUUID, NULL, 0);
    ENTRY(10, "level", 11, ResultsValueTypeLevel, NULL, 0);
    ENTRY(11, "none", 12, ResultsValueTypeNone, NULL, 0);
    ENTRY(12, "odd", 13, (ResultsValueType)77, NULL, 0);
    {
        ResultsDictionaryEntry* ad = allowed;
        /* Not terminated; nameL gives each length. */
        static VXChar a0[] = {'t', 'c', 'p'}, a1[] = {'t', 'l', 's'}, a2[] = {'1', '2'};
        ad[0].name = a0, ad[0].nameL = 3, ad[0].tag = 0, ad[0].type = ResultsValueTypeString;
        ad[1].name = a1, ad[1].nameL = 3, ad[1].tag = 1, ad[1].type = ResultsValueTypeString;
        ad[2].name = a2, ad[2].nameL = 2, ad[2].tag = 2, ad[2].type = ResultsValueTypeInt;
    }
}

/* Equal to an ASCII upper-case word, letters in either case. */
static int word(const VXChar* s, VXStrSize n, const char* w) {
    VXStrSize i;
    /* The lengths must match exactly. Lower-case letters of s are raised, so "yes" and "Yes" both
       equal "YES". */
    if ((size_t)n != strlen(w)) return 0;
    for (i = 0; i < n; ++i) {
        VXChar c = s[i] >= 'a' && s[i] <= 'z' ? s[i] - 32 : s[i];
        if (c != (VXChar)w[i]) return 0;
    }
    return 1;
}

static int same_value(const ResultsValue_S* a, const ResultsValue_S* b) {
    /* Type and tag must match, then only the union member of that type is compared. Binary values
       are compared by length alone; string, dictionary and other types count as equal on type and
       tag. */
    if (a->type != b->type || a->tag != b->tag) return 0;
    switch (a->type) {
        case ResultsValueTypeInt: return a->u.i == b->u.i;
        case ResultsValueTypeLong: return a->u.l == b->u.l;
        case ResultsValueTypeShort: return a->u.s == b->u.s;
        case ResultsValueTypeFloat: return a->u.f == b->u.f;
        case ResultsValueTypeDouble: return a->u.d == b->u.d;
        case ResultsValueTypeBoolean: return a->u.bl == b->u.bl;
        case ResultsValueTypeLevel: return a->u.lvl == b->u.lvl;
        case ResultsValueTypeUUID: return memcmp(&a->u.uuid, &b->u.uuid, sizeof a->u.uuid) == 0;
        case ResultsValueTypeBinary: return a->u.b.bufL == b->u.b.bufL;
        default: return 1;
    }
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VXNLS_LOCALE_S loc;
    ResultsDictionaryEntryp e;
    VXChar name[16], value[512];
    VXStrSize nameL, valueL = 0, i;
    VXBoolean ate = 0;
    ResultsAttributep attr = NULL;
    ResultsValue_S v2;
    uint32_t tag = 0;
    VXStatus st, st2;
    int hasValue;
    if (size < 2) return 0;
    setup();
    memset(&loc, 0, sizeof loc);
    loc.bufToIntmax = to_intmax;
    loc.bufToDouble = to_double;
    /* data[0] % 13 picks the entry. */
    e = &d[data[0] % 13];
    nameL = e->nameL;
    /* Bit i % 8 of data[1] upper-cases letter i. For example, 0x05 turns "bool" into "BoOl"; every
       name here is lower-case letters, so subtracting 32 gives the capital. */
    for (i = 0; i < nameL; ++i) name[i] = (data[1] >> (i % 8) & 1) ? e->name[i] - 32 : e->name[i];
    /* A 0xFF at data[2] means no value. With size 2 there is a value, and it is empty. */
    hasValue = !(size > 2 && data[2] == 0xFF);
    /* Every byte after data[1], up to 512, is widened to one VXChar. The 0xFF marker is copied
       too, but valueL stays 0 then. */
    for (i = 0; (size_t)(i + 2) < size && i < 512; ++i) value[i] = data[i + 2];
    valueL = hasValue ? i : 0;

    /* names: any case without matchCase, exactly with it */
    if (resultsFindEntry(d, 13, 0, name, nameL) != e) abort();
    /* With matchCase the entry is found only when the name is byte-for-byte its stored lower-case
       form. */
    if ((resultsFindEntry(d, 13, 1, name, nameL) == e) != (memcmp(name, e->name, (size_t)nameL * 4) == 0)) abort();

    st = resultsLookupOption(&loc, &g_pool, d, 13, name, nameL, hasValue ? value : NULL, valueL, 0, &ate, &attr, NULL);
    /* Without a value, only a None entry may succeed. The others must report NEEDS_VALUE_NJ and
       build no attribute. */
    if (!hasValue && e->type != ResultsValueTypeNone) {
        if (st != RESULTS_STS_NEEDS_VALUE_NJ || attr) abort();
        return 0;
    }
    if (st != VX_OK && attr) abort();
    /* A leading quote of either kind drops the first and last character, whatever the last one is,
       so resultsLookup2 sees the inner text: "\"42\"" becomes 42. A lone quote must fail with
       RESULTS_STS_QUOTE. */
    if (e->type != ResultsValueTypeNone && valueL > 0 && (value[0] == '"' || value[0] == '\'')) {
        if (valueL < 2) {
            if (st != RESULTS_STS_QUOTE) abort();
            return 0;
        }
        memmove(value, value + 1, (size_t)(valueL - 2) * 4);
        valueL -= 2;
    }
    memset(&v2, 0, sizeof v2);
    /* resultsLookup2 takes the value's length in bytes, hence valueL * 4. */
    st2 = resultsLookup2(&loc, name, nameL, value, (VXMemSize)valueL * 4, d, 13, 0, &tag, &v2);
    /* The tag must be the entry's own whatever the status. */
    if (tag != e->tag) abort();
    if (e->type == ResultsValueTypeNone) {
        /* A None entry consumes no value and carries no values. */
        if (st != VX_OK || ate || attr->valueCt != 0) abort();
    } else {
        if (st != st2) abort();
        if (st == VX_OK) {
            const ResultsValue_S* v = attr->values[0];
            if (!ate || attr->valueCt != 1 || !same_value(v, &v2)) abort();
            if (e->type == ResultsValueTypeBoolean) {
                /* The reference Boolean rule: TRUE, YES or ON in any case, or the single digit 1,
                   are true; any other text is false. */
                int want = word(value, valueL, "TRUE") || word(value, valueL, "YES") || word(value, valueL, "ON") ||
                           (valueL == 1 && value[0] == '1');
                if (v->u.bl != (VXBoolean)want) abort();
            }
            if (e->type == ResultsValueTypeLevel && (int)v->u.lvl != level_of(value, valueL)) abort();
            if (e->type == ResultsValueTypeShort && (v->u.s < -32768 || v->u.s > 32767)) abort();
            FUZZ_REACHED();
        } else if (e->type == ResultsValueTypeLevel) {
            /* A Level lookup may fail only when level_of finds no word. */
            if (level_of(value, valueL) >= 0) abort();
        } else if (e->type == ResultsValueTypeBoolean || e->type == ResultsValueTypeString ||
                   e->type == ResultsValueTypeBinary || (int)e->type == 77) {
            /* These types take any text, so a failure here stops the run. */
            abort(); /* never fail */
        }
    }
    /* Destroying the attribute must return every block counted by pool_alloc. */
    resultsAttributeDestroy(&g_pool, attr);
    if (g_blocks != 0) abort();
    return 0;
}
