/* Pool blocks, base64 buffers and decimal texts that values, tables and
 * the formatter share. */
#include <string.h>

#include "kiv_values.h"
#include "vxhost/vxnlsis.h"

/* Releases through the exported handle. With no handle or a null mem it does nothing, so a buffer
   that was never allocated can be passed. */
void kivRelease(void* mem) {
    VXHndlp h = Exported_VXHandle;
    if (h && mem) (void)h->vxmGenericRlse(mem);
}

/* A size of 0 asks for 1 byte, so a successful call always yields a block. Without a pool the
   answer is null. */
void* kivAlloc(VXPoolh pool, uint64_t size, VXFlags flags) {
    return pool ? pool->memAlloc(pool, (VXMemSize)(size ? size : 1), flags) : NULL;
}

const char* kivInt64Text(VXLocaleh locale, char text[22], int64_t v) {
    static const VXChar kFormat[] = {'%', 'l', 'l', 'd', 0};
    size_t n = 0;
    /* On failure, or on more than 21 characters, the text becomes empty. */
    if (kivzFormatBuff(locale, kFormat, 0, text, 21, &n, (long long)v) != VX_OK || n > 21) n = 0;
    text[n] = '\0';
    const char* p = text;
    while (*p && vxnlsisspace((VXChar)(unsigned char)*p)) p++;
    return p;
}

const char* kivBase64Into(VXPoolh pool, char** buf, int64_t* bufL, const void* data, uint64_t n,
                          uint64_t estimate) {
    /* (estimate + 2) / 3 * 4 + 1 bytes, which must stay a size */
    if (estimate > (uint64_t)(INT64_MAX / 4 * 3) - 3) return NULL;
    /* This holds 4 characters per 3 bytes plus a NUL; an estimate of 5 gives 7 / 3 * 4 + 1 = 9. */
    uint64_t need = (estimate + 2) / 3 * 4 + 1;
    /* A buffer that is already big enough is reused; otherwise it is released and replaced. */
    if ((uint64_t)*bufL < need) {
        kivRelease(*buf);
        *buf = NULL;
        *bufL = 0;
        if (!(*buf = (char*)kivAlloc(pool, need, 0))) return NULL;
        *bufL = (int64_t)need;
    }
    if (n > SIZE_MAX) return NULL;
    char* out = *buf;
    size_t outL = (size_t)*bufL;
    return kivzBase64Encode(pool, data, (size_t)n, &out, &outL) == VX_OK ? out : NULL;
}
