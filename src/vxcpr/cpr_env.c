/* Environment variables through the kernel's name service, and integers as
 * hexadecimal text. */
#include <string.h>

#include "cpr_private.h"
#include "vxhost/vxhandle.h"

#define OSENV_L 6
#define MAX_VAR 1026 /* the name buffer holds "OSENV.", the name and a zero */

VXHndlp cpr_kernel(void)
{
    return Exported_VXHandle;
}

static VXStatus env_fail(VXStatus st, VXChar** val, VXStrSize* valL)
{
    *val = NULL;
    if (valL != NULL)
        *valL = 0;
    return st;
}

VX_EXPORT VXStatus cpr_getEnv(const VXChar* var, VXPoolh pool, VXChar** val, VXStrSize* valL)
{
    static const VXChar kPrefix[OSENV_L] = {'O', 'S', 'E', 'N', 'V', '.'};
    VXChar name[OSENV_L + MAX_VAR + 1];
    VXHndlp h = cpr_kernel();
    VXMemSize bytes = 0, cap;
    size_t n = 0;
    VXChar* buf;
    VXStatus st;

    if (val == NULL || pool == NULL)
        return VXSTS_INVALID;
    if (var == NULL)
        return env_fail(VXSTS_INVALID, val, valL);
    while (n <= MAX_VAR && var[n] != 0)
        ++n;
    if (n == 0 || n > MAX_VAR)
        return env_fail(VXSTS_INVALID, val, valL);
    if (h == NULL)
        return env_fail(VXSTS_NOHANDLE, val, valL);
    memcpy(name, kPrefix, sizeof kPrefix);
    memcpy(name + OSENV_L, var, n * sizeof(VXChar));
    name[OSENV_L + n] = 0;

    st = h->nameGet(h, name, (VXStrSize)(n + OSENV_L), VXNameString, NULL, &bytes);
    if (st == VX_OK) {
        /* a variable without value: a valid empty text, not a buffer that
         * was never made */
        buf = (VXChar*)pool->memAlloc(pool, sizeof(VXChar), 0);
        if (buf == NULL)
            return env_fail(VXSTS_NOMEM, val, valL);
        buf[0] = 0;
        *val = buf;
        if (valL != NULL)
            *valL = 0;
        return VX_OK;
    }
    if (st != VXSTS_NAME_BUFFER_SMALL)
        return env_fail(st, val, valL);

    buf = (VXChar*)pool->memAlloc(pool, bytes + sizeof(VXChar), 0);
    if (buf == NULL)
        return env_fail(VXSTS_NOMEM, val, valL);
    *val = buf;
    /* the room offered leaves the terminator its place even when the value
     * changed between the two lookups */
    cap = bytes;
    st = h->nameGet(h, name, (VXStrSize)(n + OSENV_L), VXNameString, buf, &cap);
    if (st != VX_OK)
        return env_fail(st, val, valL); /* the buffer stays in the pool */
    buf[cap / sizeof(VXChar)] = 0;
    if (valL != NULL)
        *valL = (VXStrSize)(cap / sizeof(VXChar));
    return VX_OK;
}

VX_EXPORT char* cpr_int_to_hex_string(int val, char* dest, int* destL)
{
    static const char kHex[] = "0123456789ABCDEF";
    char tmp[8];
    unsigned int v;
    int n = 0, i;

    if (dest == NULL)
        return NULL;
    if (val < 0) {
        dest[0] = 0;
        if (destL != NULL)
            *destL = 0;
        return dest;
    }
    v = (unsigned int)val;
    do {
        tmp[n++] = kHex[v & 15];
        v >>= 4;
    } while (v != 0);
    for (i = 0; i < n; ++i)
        dest[i] = tmp[n - 1 - i];
    dest[n] = 0;
    if (destL != NULL)
        *destL = n;
    return dest;
}
