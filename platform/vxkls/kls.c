/* The stand-in launch-support extension: inherited descriptors named by
 * environment variables. */
#include <stdlib.h>
#include <string.h>

#include "vxkls_standin.h"
#include "vx_standin.h"

static VXHndlp g_handle;

static VXStatus get_handle(LaunchServicesh kls, const char* name, uintptr_t* handle, VXFlags flags) {
    const char* v;
    uintptr_t n = 0;
    (void)flags;
    /* Flags are ignored; *handle is zeroed first, so every refusal leaves it 0. */
    if (!kls || !name || !*name || !handle) return VXSTS_INVALID;
    *handle = 0;
    v = getenv(name);
    if (!v || !*v) return VXSTS_NAME_NOT_FOUND;
    /* Every character must be a digit, so blanks and signs fail; "42" gives 4, then 42. */
    for (; *v; ++v) {
        if (*v < '0' || *v > '9') return VXSTS_NAME_NOT_FOUND;
        n = n * 10 + (uintptr_t)(*v - '0');
        /* The bound is checked after each digit, so a long run of digits is refused as soon as it
           passes the limit. */
        if (n > 0x7fffffffu) return VXSTS_NAME_NOT_FOUND;
    }
    *handle = n;
    return VX_OK;
}

static VXStatus real_destroy(VX_EXT_S* e) {
    free(e);
    return VX_OK;
}

VX_STANDIN_ENTRY_PAIR(g_handle)

VX_EXPORT VX_EXT_S* vxkls(VXHndlp h, VXJnlh jnl) {
    /* calloc leaves every table member not set below at zero. */
    LaunchServices* k = (LaunchServices*)calloc(1, sizeof *k);
    (void)jnl;
    if (!k) return NULL;
    k->ext.hdr.eyecatcher = VX_EYECATCHER;
    k->ext.hdr.name = "vxkls";
    k->ext.getReqVersion = vx_standin_req_version;
    k->ext.getVersion = vx_standin_version;
    /* Falls back to the handle kept in g_handle when none is given. */
    k->ext.hndl = h ? h : g_handle;
    k->ext.realDestroy = real_destroy;
    k->ext.findFunction = vx_standin_no_function;
    k->clsGetHandle = get_handle;
    return &k->ext;
}
