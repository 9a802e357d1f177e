/* Loading of the Unicode database extension on first need. */
#include "vxhost/vxudb.h"

VX_HIDDEN VX_EXT_S* vxhost_udb_ensure(VXNLSExth nls)
{
    static const VXChar name[8] = {'v', 'x', 'n', 'l', 's', 'u', 'd', 'b'};
    VX_EXT_S* udb;
    VX_EXT_S* expected = NULL;
    VXHndlp h;

    if (nls == NULL)
        return NULL;
    udb = __atomic_load_n(&nls->udbCache, __ATOMIC_ACQUIRE);
    if (udb != NULL)
        return udb;

    h = nls->ext.hndl;
    udb = (h != NULL && h->loadExtension != NULL) ? h->loadExtension(h, name, 8, NULL) : NULL;
    if (udb == NULL)
        return NULL; /* the cache stays empty: the next caller tries again */

    if (!__atomic_compare_exchange_n(&nls->udbCache, &expected, udb, 0, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE)) {
        /* Another thread stored its handle first; the loader counts
         * references, so ours goes back. */
        if (udb != expected && udb->hdr.destroy != NULL)
            udb->hdr.destroy(udb);
        udb = expected;
    }
    return udb;
}
