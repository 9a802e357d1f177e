/* Kernel boot and shut-down, and the boot callback. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bootint.h"
#include "vxhost/vxhandle.h"

/* Handle-manager state: nesting depth and the handle from before the
 * outermost push. */
static int g_nesting;
static VXHndlp g_saved;

VX_EXPORT int vxboot_handle_manager(VXHndlp handle) {
    if (handle) {
        if (g_nesting == 0) g_saved = Exported_VXHandle;
        Exported_VXHandle = handle;
        g_nesting++;
    } else if (g_nesting > 0) {
        if (--g_nesting == 0) Exported_VXHandle = g_saved;
    }
    return 0;
}

/* Hands a failure text to the caller: whole when it fits, else cut to the
 * buffer with the length reporting what was kept. */
static void copy_failure(const char* text, char* errMsg, VXStrSize* errMsgL) {
    if (!errMsg || !errMsgL) return;
    if (!text) text = "";
    VXStrSize n = (VXStrSize)strlen(text);
    if (*errMsgL >= n + 1) {
        memcpy(errMsg, text, (size_t)n + 1);
        *errMsgL = n;
    } else if (*errMsgL >= 1) {
        VXStrSize keep = *errMsgL - 1;
        memcpy(errMsg, text, (size_t)keep);
        errMsg[keep] = '\0';
        *errMsgL = keep;
    } else {
        *errMsgL = 0;
    }
}

static VXHndlp boot(VXargcT argc, VXargvT** argv, int withOptions, int optc, char** optv,
                    char* errMsg, VXStrSize* errMsgL) {
    char failure[VXBOOT_ERRBUF_SIZE];
    SKBoot_info record;
    memset(&record, 0, sizeof record);
    failure[0] = '\0';
    record.error_message = failure;
    record.error_message_length = errMsgL ? VXBOOT_ERRBUF_SIZE : 0;
    if (withOptions) {
        record.option_count = optc;
        record.options = optv;
    }

    record.boot_options = vxp_bootinfo_new();
    if (!record.boot_options) {
        copy_failure("vxBoot Failure: Malloc Failure boot options", errMsg, errMsgL);
        return NULL;
    }
    if (!bk_find_vx(argc, argv, &record)) {
        copy_failure(record.error_message, errMsg, errMsgL);
        if (record.error_message != failure) free(record.error_message);
        vxzBootInfoFree(record.boot_options);
        return NULL;
    }
    /* the kernel sees the words the search saw: none without a list, and
     * no count running past the list's null word */
    VXHndlp h = record.entrypoint(vxp_word_count(argc, argv), argv, errMsg, errMsgL, &record,
                                  vxboot_handle_manager, withOptions ? optv : NULL,
                                  withOptions ? optc : 0);
    if (!h) {
        /* the entry took nothing; its text stays in the caller's buffer */
        bk_unload_vx(record.handle);
        vxzBootInfoFree(record.boot_options);
        return NULL;
    }
    return h; /* the definition data is the kernel's now */
}

VX_EXPORT VXHndlp vxBoot(VXargcT argc, VXargvT** argv, char* errMsg, VXStrSize* errMsgL) {
    return boot(argc, argv, 0, 0, NULL, errMsg, errMsgL);
}

VX_EXPORT VXHndlp vxBootOpt(VXargcT argc, VXargvT** argv, int optc, char** optv, char* errMsg,
                            VXStrSize* errMsgL) {
    if (!optv || optc < 0) optc = 0; /* no option words to count */
    return boot(argc, argv, 1, optc, optv, errMsg, errMsgL);
}

VX_EXPORT int vxDestroy(VXHndlp handle) {
    if (!handle || !handle->sk || !handle->sk->new_destroy) return 0;
    void* image = NULL;
    (void)handle->sk->new_destroy(handle, vxboot_handle_manager, &image);
    if (image) bk_unload_vx(image);
    return 0;
}
