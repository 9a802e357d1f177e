/* The trace of an action: its name and every parameter, nested lists
 * included, written to the connection's journal. Tracing never fails the
 * action: without memory for a key array the items come in list order. */
#include <string.h>

#include "kiv_conn.h"
#include "vxhost/vxjnlapi.h"
#include "vxhost/vxzsu8.h"

#define TEXT_ROOM 1024 /* padding and item prefixes: at most 1023 bytes */

/* `%hs` takes a narrow string. The two item formats build a name from prefix, separator and list
   key, and the indexed one adds the position. For example, "opts", ".", "cols" and 2 give
   "opts.cols[2]". */
static const VXChar kHeader[] = U"[%hs]";
static const VXChar kEmpty[] = U"";
static const VXChar kKeyed[] = U"%hs%hs%hs";
static const VXChar kIndexed[] = U"%hs%hs%hs[%d]";

/* Counts the decimal digits of the magnitude. For example, 0 gives 1, 10 gives 2 and -150 gives 3. */
int numPlaces(int n) {
    /* the magnitude as unsigned: -INT_MIN does not exist */
    unsigned int m = n < 0 ? 0u - (unsigned int)n : (unsigned int)n;
    int d = 1;
    while (m >= 10) {
        m /= 10;
        d++;
    }
    return d;
}

static size_t key_len(const char* key) { return key ? strlen(key) : 0; }

/* Whether a sorts after b otherwise than in case; null keys sort first. */
static int after(const char* a, const char* b) {
    if (!a) return 0;
    if (!b) return 1;
    return vxzsu8NormCompare((UTF8ConstStr)a, UTF8_BLEN((UTF8ConstStr)a), (UTF8ConstStr)b,
                             UTF8_BLEN((UTF8ConstStr)b)) > 1;
}

void sortKeys(const char** keys, int64_t n) {
    /* Fewer than two keys need no sorting. Entries are swapped only when strictly after, so keys
       that compare equal keep their list order. */
    if (!keys || n - 1 < 1) return;
    for (int64_t p = 0; p < n - 1; ++p)
        for (int64_t j = 0; j < n - p - 1; ++j)
            if (after(keys[j], keys[j + 1])) {
                const char* t = keys[j];
                keys[j] = keys[j + 1];
                keys[j + 1] = t;
            }
}

/* The item printed for a key entry: the first whose key equals it without
 * regard to case. A null entry takes the next item without key, so that
 * such items are printed once each, in list order. */
static VXKalValue* item_for(VXKalValue** items, int64_t n, const char* key, int64_t* nextKeyless) {
    /* `nextKeyless` is shared across calls, so null entries take the keyless items in turn. For
       example, items b, x and y, where only b has a key, sort to keys null, null, "b" and print x,
       y, b. */
    if (!key) {
        while (*nextKeyless < n) {
            VXKalValue* v = items[(*nextKeyless)++];
            if (v && !v->key) return v;
        }
        return NULL;
    }
    UTF8ByteLength kL = UTF8_BLEN((UTF8ConstStr)key);
    for (int64_t j = 0; j < n; ++j) {
        VXKalValue* v = items[j];
        /* The first normalised match wins, so two items whose keys differ only in case both print
           the first of them. */
        if (v && v->key && vxzsu8NormEqual((UTF8ConstStr)key, kL, (UTF8ConstStr)v->key, UTF8_BLEN((UTF8ConstStr)v->key)))
            return v;
    }
    return NULL;
}

static void line(KIVConnection* c, const VXChar* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    /* Without a journal, or without its message call, nothing is written. */
    if (c->hdr.jnl && c->hdr.jnl->messageToJnl) (void)c->hdr.jnl->messageToJnl(c->hdr.jnl, VXSeverityNull, fmt, 0, ap);
    va_end(ap);
}

static int32_t printParameterValue(KIVConnection* c, const VXKalValue* value, int keywidth, const char* prefix);

/* One line per item of a list with items, recursively. */
static void print_items(KIVConnection* c, const VXKalValue* list, const char* prefix, const char* sep) {
    int64_t n = list->n_list_values;
    VXKalValue** items = list->list_values;
    const char** keys = (const char**)kivAlloc(c->hdr.pool, (uint64_t)n * sizeof(char*), VXM_ZERO_FILL);
    size_t width = 0;
    for (int64_t i = 0; i < n; ++i) {
        const char* k = items[i] ? items[i]->key : NULL;
        /* The widest key is measured even when the key array could not be allocated. */
        if (key_len(k) > width) width = key_len(k);
        if (keys) keys[i] = k;
    }
    /* A list with no keys, or with a single item, prints in list order, so its array is released
       at once. */
    if (keys && (width == 0 || n <= 1)) {
        kivRelease(keys);
        keys = NULL;
    }
    if (keys) sortKeys(keys, n);
    const char* listKey = list->key ? list->key : "";
    char itemPrefix[TEXT_ROOM];
    size_t used = 0;
    int64_t nextKeyless = 0;
    for (int64_t i = 0; i < n; ++i) {
        const VXKalValue* item;
        int itemWidth;
        if (width > 0) {
            /* If formatting fails before anything is written, the prefix becomes empty rather than
               undefined. */
            if (kivzFormatBuff(c->hdr.locale, kKeyed, 0, itemPrefix, sizeof itemPrefix, &used, prefix, sep,
                               listKey) != VX_OK && used == 0)
                itemPrefix[0] = '\0';
            item = keys ? item_for(items, n, keys[i], &nextKeyless) : items[i];
            itemWidth = width > INT32_MAX ? INT32_MAX : (int)width;
        } else {
            /* numbered from 1, or from 0 on a zero-indexed connection */
            int index = (int)(c->zero_indexed ? i : i + 1);
            int m = (int)(c->zero_indexed ? n : n + 1);
            if (kivzFormatBuff(c->hdr.locale, kIndexed, 0, itemPrefix, sizeof itemPrefix, &used, prefix, sep,
                               listKey, index) != VX_OK && used == 0)
                itemPrefix[0] = '\0';
            item = items[i];
            itemWidth = numPlaces(m) - numPlaces(index);
        }
        /* A nested item receives this item's full name as its prefix, so the names chain down
           through the levels. */
        if (item) printParameterValue(c, item, itemWidth, itemPrefix);
    }
    kivRelease(keys);
}

static int32_t printParameterValue(KIVConnection* c, const VXKalValue* value, int keywidth, const char* prefix) {
    const char* key = value->key ? value->key : "";
    /* The dot goes only between a non-empty prefix and a keyed item. */
    const char* sep = (prefix[0] && value->key) ? "." : "";
    char pad[TEXT_ROOM];
    int64_t blanks = (int64_t)keywidth - (int64_t)strlen(key);
    if (blanks < 0 || blanks >= TEXT_ROOM - 1) blanks = TEXT_ROOM - 1;
    memset(pad, ' ', (size_t)blanks);
    pad[blanks] = '\0';
    int64_t word = value->int64_value;
    switch (value->type) {
        case VXKAL_VALUE_TYPE_NIL:
            line(c, U"   %hs%hs%hs%hs = nil", prefix, sep, key, pad);
            break;
        case VXKAL_VALUE_TYPE_INT32:
            /* The value sits in the low 32 bits of the 64-bit word. */
            line(c, U"   %hs%hs%hs%hs = %d (int32)", prefix, sep, key, pad, (int)(int32_t)(uint32_t)(uint64_t)word);
            break;
        case VXKAL_VALUE_TYPE_INT64:
            line(c, U"   %hs%hs%hs%hs = %lld (int64)", prefix, sep, key, pad, (long long)word);
            break;
        case VXKAL_VALUE_TYPE_DOUBLE:
            line(c, U"   %hs%hs%hs%hs = %g (double)", prefix, sep, key, pad, value->double_value);
            break;
        case VXKAL_VALUE_TYPE_STRING:
            line(c, U"   %hs%hs%hs%hs = \"%hs\" (string)", prefix, sep, key, pad, value->string_value);
            break;
        case VXKAL_VALUE_TYPE_BOOLEAN:
            /* Only the low byte decides whether a boolean is true. */
            line(c, U"   %hs%hs%hs%hs = %hs (boolean)", prefix, sep, key, pad, (word & 0xFF) ? "true" : "false");
            break;
        case VXKAL_VALUE_TYPE_TABLE:
            line(c, U"   %hs%hs%hs%hs = table-object (table)", prefix, sep, key, pad);
            break;
        case VXKAL_VALUE_TYPE_ITEMS:
            line(c, U"   %hs%hs%hs%hs = item-store-object (items)", prefix, sep, key, pad);
            break;
        case VXKAL_VALUE_TYPE_LIST:
            /* A non-empty list prints no line of its own, only its items. An empty one prints
               "[]". */
            if (value->n_list_values > 0 && value->list_values)
                print_items(c, value, prefix, sep);
            else
                line(c, U"   %hs%hs%hs%hs = [] (value-list)", prefix, sep, key, pad);
            break;
        case VXKAL_VALUE_TYPE_BLOB:
            line(c, U"   %hs%hs%hs%hs = binary-object (blob)", prefix, sep, key, pad);
            break;
        case VXKAL_VALUE_TYPE_DATE:
            line(c, U"   %hs%hs%hs%hs = %d (date)", prefix, sep, key, pad, (int)(int32_t)(uint32_t)(uint64_t)word);
            break;
        case VXKAL_VALUE_TYPE_TIME:
            line(c, U"   %hs%hs%hs%hs = %ld (time)", prefix, sep, key, pad, (long)word);
            break;
        case VXKAL_VALUE_TYPE_DATETIME:
            line(c, U"   %hs%hs%hs%hs = %ld (datetime)", prefix, sep, key, pad, (long)word);
            break;
        default:
            line(c, U"   %hs%hs%hs%hs = unknown", prefix, sep, key, pad);
            break;
    }
    return 0;
}

static int is_ui_tag(const VXKalValue* v) {
    return v->key && strcmp(v->key, "_apptag") == 0 && v->type == VXKAL_VALUE_TYPE_STRING && v->string_value &&
           strcmp(v->string_value, "UI") == 0;
}

int32_t printActionParameters(KIVConnection* c, const char* action_name, KIVValueList* params) {
    /* The count is 0 when there are no parameters, no value array, or no positive count. */
    int64_t n = (params && params->kal_value && params->n_kal_value > 0) ? params->n_kal_value : 0;
    VXKalValue** values = n ? params->kal_value : NULL;
    const char** keys = (const char**)kivAlloc(c->hdr.pool, (uint64_t)n * sizeof(char*), VXM_ZERO_FILL);
    size_t width = 0;
    int ui = 0;
    for (int64_t i = 0; i < n; ++i) {
        const VXKalValue* v = values[i];
        const char* k = v ? v->key : NULL;
        if (key_len(k) > width) width = key_len(k);
        if (keys) {
            keys[i] = k;
            if (v && is_ui_tag(v)) ui = 1;
        }
    }
    /* An action tagged as UI is traced only with the "trace_ui_actions" option; otherwise nothing
       is written. */
    if (ui && !kivConnectionGetBooleanOption(c, "trace_ui_actions")) {
        kivRelease(keys);
        return 0;
    }
    if (keys && (width == 0 || n <= 1)) {
        kivRelease(keys);
        keys = NULL;
    }
    /* The output is a header line, one line per parameter, then an empty line that closes the
       trace. */
    line(c, kHeader, action_name);
    int keywidth = width > INT32_MAX ? INT32_MAX : (int)width;
    int64_t nextKeyless = 0;
    for (int64_t i = 0; i < n; ++i) {
        /* the top level keeps list order: a later key equal to an earlier
         * one but for case prints the earlier item */
        const VXKalValue* v = keys ? item_for(values, n, keys[i], &nextKeyless) : values[i];
        if (v) printParameterValue(c, v, keywidth, "");
    }
    line(c, kEmpty);
    kivRelease(keys);
    return 0;
}
