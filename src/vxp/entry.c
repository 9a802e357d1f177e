/* Extension entry pair and the event wait. */
#include "vxhost/vxentry.h"
#include "vx/vxhost.h"
#include "vxhost/vxhandle.h"

VX_EXPORT int vxextent(VXHndlp hndl) {
    Exported_VXHandle = hndl;
    return 0;
}

VX_EXPORT int vxextver(VXHndlp hndl, size_t* major, size_t* minor) {
    if (major) *major = VX_EXT_MAJOR;
    if (minor) *minor = VX_EXT_MINOR;
    Exported_VXHandle = hndl;
    return 0;
}

VX_EXPORT VXStatus vxWait(VXThreadh thrd, size_t count, VXEventh* events, size_t* pcnt,
                          VXBoolean all, uint32_t time) {
    VXHndlp h = Exported_VXHandle;
    if (!h) return VXSTS_NOHANDLE;
    /* callers may pass the kernel handle where they mean "this thread" */
    if (!thrd || (void*)thrd == (void*)h) {
        thrd = h->threadGetHandle ? h->threadGetHandle(h) : NULL;
        if (!thrd && h->sk) thrd = h->sk->bootthread;
        if (!thrd) return VXSTS_NOHANDLE;
    }
    if (!thrd->wait) return VXSTS_NOHANDLE;
    return thrd->wait(thrd, count, events, pcnt, all, time);
}
