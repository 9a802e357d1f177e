/* The option-string grammar every client object uses: pairs of a key, "="
 * and a value, separated by white space, and the locale they choose. */
#include <string.h>

#include "kiv_internal.h"
#include "vxhost/vxhandle.h"

static int is_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static const char* skip_white(const char* p) {
    while (*p && is_white(*p)) p++;
    return p;
}

const char* getoption(const char* text, const char** key, size_t* keyL, const char** value,
                      size_t* valueL) {
    if (key) *key = NULL;
    if (keyL) *keyL = 0;
    if (value) *value = NULL;
    if (valueL) *valueL = 0;
    if (!text || !key || !keyL || !value || !valueL || !text[0]) return NULL;
    const char* p = skip_white(text);
    if (!*p) return NULL;
    *key = p;
    while (*p && *p != '=' && !is_white(*p)) p++;
    *keyL = (size_t)(p - *key);
    if (!*p) return p;
    p = skip_white(p);
    if (*p != '=') return p; /* a key without value; the next word is the next key */
    p = skip_white(p + 1);
    *value = p;
    while (*p && !is_white(*p)) p++;
    *valueL = (size_t)(p - *value);
    return skip_white(p);
}

VXLocaleh getlocale(const char* soptions) {
    VXHndlp h = Exported_VXHandle;
    VXNLS_EXT_S* nls = h ? h->vxnls : NULL;
    if (!nls) return NULL;
    const char *key, *value;
    size_t keyL, valueL;
    for (const char* p = soptions; (p = getoption(p, &key, &keyL, &value, &valueL)) != NULL;) {
        if (keyL != 6 || memcmp(key, "locale", 6) != 0) continue;
        if (!value || valueL == 0) break;
        /* at most 8 bytes, widened without decoding */
        VXChar name[8];
        size_t n = valueL < 8 ? valueL : 8;
        for (size_t i = 0; i < n; i++) name[i] = (unsigned char)value[i];
        return nls->localeFromName ? nls->localeFromName(nls, name, (VXStrSize)n) : NULL;
    }
    return nls->defaultLocale ? nls->defaultLocale(nls) : NULL;
}
