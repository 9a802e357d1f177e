/* Settings (kernel names, else environment variables) and the token file. */
#include <string.h>

#include "consul_internal.h"
#include "vxhost/vxhandle.h"

/* Lookups of a setting whose value keeps growing between the probe and the
 * read give up after this many rounds. */
#define GET_ROUNDS 8

/* The six characters put in front of a name when vxConsulVariableExists does not find the bare
   name through the handle. */
static const VXChar kOsEnv[] = {'O', 'S', 'E', 'N', 'V', '.'};

/* Returns a kernel name's value as a terminated copy in the extension's pool. When the handle has
   no such name, it returns what cpr_getEnv reads for it instead. A nameL of 0 or below means name
   is terminated. */
VX_EXPORT VXStatus vxConsulGetVariable(VXConsulExt* xp, const VXChar* name, VXStrSize nameL,
                                       VXChar** value, VXStrSize* valueL)
{
    VXConsulExtP_S* x = (VXConsulExtP_S*)xp;
    VXHndlp h = Exported_VXHandle;
    VXPoolh pool;
    VXMemSize bytes = 0;
    VXChar* buf = NULL;
    VXStatus st;
    VXStrSize n;
    int round;

    if (value != NULL)
        *value = NULL;
    if (valueL != NULL)
        *valueL = 0;
    if (x == NULL || name == NULL || value == NULL)
        return VXSTS_INVALID;
    nameL = vxConsulLength(name, nameL);
    if (nameL <= 0)
        return VXSTS_INVALID;
    if (h == NULL)
        return VXSTS_NOHANDLE;
    pool = x->pool;

    if (!h->nameExists(h, name, nameL)) {
        /* the environment's reader takes a terminated name */
        VXChar* z = vxConsulDup(pool, name, nameL);
        if (z == NULL)
            return VXSTS_NOMEM;
        st = cpr_getEnv(z, pool, value, valueL);
        (void)pool->memFree(pool, z);
        return st;
    }

    /* The first call passes no buffer, so bytes receives the size needed. Each round allocates one
       character more than that size and asks again, because the value may grow between calls. For
       example, five 4-byte characters give bytes 20, a 24-byte buffer, n 5, and the terminator at
       buf[5]. */
    st = h->nameGet(h, name, nameL, VXNameString, NULL, &bytes);
    for (round = 0; st == VXSTS_NAME_BUFFER_SMALL && round < GET_ROUNDS; ++round) {
        /* the room offered leaves the terminator its place */
        VXMemSize cap = bytes;
        if (buf != NULL)
            (void)pool->memFree(pool, buf);
        buf = (VXChar*)pool->memAlloc(pool, bytes + sizeof(VXChar), 0);
        if (buf == NULL)
            return VXSTS_NOMEM;
        st = h->nameGet(h, name, nameL, VXNameString, buf, &cap);
        bytes = cap;
    }
    /* When all GET_ROUNDS rounds are used up, st is still the buffer-too-small status, and it is
       returned after the buffer is freed. */
    if (st != VX_OK) {
        if (buf != NULL)
            (void)pool->memFree(pool, buf);
        return st;
    }
    if (buf == NULL) {
        /* an empty value answers the probe at once: no buffer was made */
        buf = (VXChar*)pool->memAlloc(pool, sizeof(VXChar), 0);
        if (buf == NULL)
            return VXSTS_NOMEM;
        bytes = 0;
    }
    n = (VXStrSize)(bytes / sizeof(VXChar));
    buf[n] = 0;
    *value = buf;
    if (valueL != NULL)
        *valueL = n;
    return VX_OK;
}

VX_EXPORT VXBoolean vxConsulVariableExists(VXConsulExt* xp, const VXChar* name, VXStrSize nameL)
{
    VXConsulExtP_S* x = (VXConsulExtP_S*)xp;
    VXHndlp h = Exported_VXHandle;
    VXChar* env;
    VXBoolean found;

    if (x == NULL || name == NULL || h == NULL)
        return VX_FALSE;
    nameL = vxConsulLength(name, nameL);
    if (nameL <= 0)
        return VX_FALSE;
    if (h->nameExists(h, name, nameL))
        return VX_TRUE;
    /* Room for the six prefix characters plus the name, without a terminator, since nameExists
       takes a length. */
    env = (VXChar*)x->pool->memAlloc(x->pool, ((VXMemSize)nameL + 6) * sizeof(VXChar), 0);
    if (env == NULL)
        return VX_FALSE;
    memcpy(env, kOsEnv, sizeof kOsEnv);
    memcpy(env + 6, name, (size_t)nameL * sizeof(VXChar));
    found = h->nameExists(h, env, nameL + 6) ? VX_TRUE : VX_FALSE;
    (void)x->pool->memFree(x->pool, env);
    return found;
}

/* Returns the first record of a disk file as a token in the extension's pool, with one trailing
   carriage return removed. An empty file, or a record that is empty or holds only a carriage
   return, returns VX_OK with *token left null. */
VX_EXPORT VXStatus vxConsulReadTokenFile(VXConsulExt* xp, const VXChar* path, VXStrSize pathL,
                                         VXChar** token)
{
    VXConsulExtP_S* x = (VXConsulExtP_S*)xp;
    VXIOEOpenParms_S how;
    VXStatus st = VX_OK;
    VXIOEh stream;
    VXMemPtr buf = NULL;
    VXMemSize len = 1024;
    VXStrSize n;
    VXChar last;

    if (token != NULL)
        *token = NULL;
    if (x == NULL || path == NULL || token == NULL)
        return VXSTS_INVALID;
    memset(&how, 0, sizeof how);
    memcpy(how.device, VXIOE_DEVICE_DISK, sizeof how.device);
    how.mode = VXIOEOpenInput;
    how.ap = VXIOEAccessSequential;
    how.recfm = VXIOERecfmDefault;
    how.lrecl = 1024;
    stream = x->vxioe->openStream(x->vxioe, path, pathL, &how, NULL, NULL, NULL, &st, NULL);
    /* Any open failure is reported as VXSTS_INVALID, whatever status openStream gave. */
    if (st != VX_OK || stream == NULL) {
        if (stream != NULL)
            (void)VX_DESTROY(stream);
        return VXSTS_INVALID;
    }
    /* one record: the first line, as kernel text without its line end */
    st = stream->readCC(stream, &buf, &len, NULL, VXIOE_POS_CURRENT, NULL);
    if (st == VXIOE_STS_END_OF_FILE) {
        /* an empty file holds an empty token: none */
        (void)VX_DESTROY(stream);
        return VX_OK;
    }
    if (st != VX_OK) {
        (void)VX_DESTROY(stream);
        return st;
    }
    n = (VXStrSize)(len / sizeof(VXChar));
    if (n > 0) {
        /* The last character is copied out with memcpy. If it is a carriage return it is dropped,
           so a record "abc\r" yields "abc". */
        memcpy(&last, (const char*)buf + (size_t)(n - 1) * sizeof(VXChar), sizeof last);
        if (last == '\r')
            --n;
    }
    if (n > 0) {
        *token = vxConsulDup(x->pool, (const VXChar*)buf, n);
        if (*token == NULL)
            st = VXSTS_NOMEM;
    }
    (void)VX_DESTROY(stream);
    return st;
}
