/* Comparison, the backwards character search and the tokenizer. */
#include <string.h>

#include "cpr_private.h"

/* Null compares as the empty string; bytes compare as unsigned and the result is only -1, 0 or 1.
   For example, "ab" against "abc" stops at 0 < 'c', giving -1. */
VX_EXPORT int cpr_strcmp(const char* s1, const char* s2)
{
    const unsigned char* a = (const unsigned char*)(s1 != NULL ? s1 : "");
    const unsigned char* b = (const unsigned char*)(s2 != NULL ? s2 : "");

    for (; *a != 0 && *a == *b; ++a, ++b)
        ;
    return *a < *b ? -1 : *a > *b ? 1 : 0;
}

VX_EXPORT int cpr_wstrcmp(const VXChar* s1, const VXChar* s2)
{
    static const VXChar kEmpty[1] = {0};
    const VXChar* a = s1 != NULL ? s1 : kEmpty;
    const VXChar* b = s2 != NULL ? s2 : kEmpty;
    int32_t x, y;

    for (; *a != 0 && *a == *b; ++a, ++b)
        ;
    x = (int32_t)*a;
    y = (int32_t)*b;
    return x < y ? -1 : x > y ? 1 : 0;
}

/* Searches from index strL - 1 down to 1 and returns the last match there; index 0 is never
   examined, so a strL below 2 gives null. */
VX_EXPORT VXChar* cpr_wcstrrchr(const VXChar* istr, VXStrSize strL, VXChar character)
{
    VXStrSize i;

    if (istr == NULL || strL < 2)
        return NULL;
    for (i = strL - 1; i >= 1; --i)
        if (istr[i] == character)
            return (VXChar*)(uintptr_t)(istr + i);
    return NULL;
}

/* Resumes from *context when str is null, and strL is unused. Runs of delimiters are skipped, so
   "a,,b" with "," gives "a", then "b", then null. */
VX_EXPORT char* cpr_strtok(char* str, size_t strL, const char* delims, char** context)
{
    const char* set = delims != NULL ? delims : "";
    char* tok;
    (void)strL;

    if (context == NULL)
        return NULL;
    if (str == NULL)
        str = *context;
    if (str == NULL)
        return NULL;
    str += strspn(str, set);
    if (*str == 0) {
        *context = NULL;
        return NULL;
    }
    tok = str;
    str += strcspn(str, set);
    if (*str != 0) {
        *str = 0;
        *context = str + 1;
    } else {
        *context = NULL;
    }
    return tok;
}
