/* The sprintf helpers over the engine: into a new text of a pool, or into
 * the caller's buffer. */
#include <string.h>

#include "cpr_private.h"

#define FIRST_PASS 128

VX_EXPORT VXStatus cpr_sprintfv(VXPoolh pool, const char* fmt, char** dest, size_t* destL,
                                va_list VAList)
{
    char first[FIRST_PASS];
    size_t total = 0, written = 0;
    char* text;
    va_list ap;
    int st;

    if (pool == NULL || fmt == NULL || dest == NULL)
        return VXSTS_INVALID;
    va_copy(ap, VAList);
    st = cpr_format_core(fmt, first, sizeof first, &total, NULL, ap);
    va_end(ap);
    if (st != VX_OK && st != VXSTS_TEXT_TOO_LONG)
        return st;
    if (total == SIZE_MAX)
        return VXSTS_NOMEM;
    text = (char*)pool->memAlloc(pool, (VXMemSize)total + 1, 0);
    if (text == NULL)
        return VXSTS_NOMEM;
    if (st == VX_OK) {
        memcpy(text, first, total);
        written = total;
    } else {
        /* the first pass consumed its copy of the list: a fresh one */
        va_copy(ap, VAList);
        st = cpr_format_core(fmt, text, total, NULL, &written, ap);
        va_end(ap);
    }
    /* A second pass that still did not fit ends after what it wrote, so
     * the text handed out is always terminated. */
    text[written] = 0;
    *dest = text;
    if (destL != NULL)
        *destL = written;
    return st;
}

VX_EXPORT VXStatus cpr_sprintf(VXPoolh pool, const char* fmt, char** dest, size_t* destL, ...)
{
    va_list ap;
    VXStatus st;

    va_start(ap, destL);
    st = cpr_sprintfv(pool, fmt, dest, destL, ap);
    va_end(ap);
    return st;
}

VX_EXPORT VXStatus cpr_sprintf2v(const char* fmt, char* dest, size_t* destL, va_list VAList)
{
    if (destL == NULL)
        return VXSTS_INVALID;
    return cpr_format_core(fmt, dest, *destL, destL, NULL, VAList);
}

VX_EXPORT VXStatus cpr_sprintf2(const char* fmt, char* dest, size_t* destL, ...)
{
    va_list ap;
    VXStatus st;

    va_start(ap, destL);
    st = cpr_sprintf2v(fmt, dest, destL, ap);
    va_end(ap);
    return st;
}
