/* A fake kernel image. With FAKEVXMK_FAIL set its boot entry writes that
 * text to the caller's buffer and fails; otherwise it pushes a handle. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fake_image.h"

/* Pops the handle by calling back with null, hands the library handle back through slot for
   unloading, then frees the boot info taken over at boot and the state itself. */
static VXStatus fake_destroy(VXHndlp h, VXBootCallback cb, void** slot) {
    FakeImage* f = (FakeImage*)h;
    cb(NULL);
    *slot = f->image;
    vxzBootInfoFree(f->bootInfo);
    free(f);
    return 0;
}

VX_EXPORT VXHndlp vxBoot6(VXargcT argc, VXargvT** argv, char* errMsg, VXStrSize* errMsgL,
                          SKBoot_info* info, VXBootCallback manager, char** options,
                          int optionCount) {
    /* On failure the text is cut to the caller's size minus one and the length set to what was
       copied, 19 for "fake kernel refused". */
    const char* fail = getenv("FAKEVXMK_FAIL");
    if (fail) {
        if (errMsg && errMsgL && *errMsgL > 0) {
            snprintf(errMsg, (size_t)*errMsgL, "%s", fail);
            *errMsgL = (VXStrSize)strlen(errMsg);
        }
        return NULL;
    }
    FakeImage* f = calloc(1, sizeof *f);
    if (!f) return NULL;
    f->h.eyecatcher = VX_EYECATCHER;
    f->h.version = VX_HNDL_VERSION;
    f->h.sk = &f->sk;
    f->sk.new_destroy = fake_destroy;
    f->image = info->handle;
    f->bootInfo = info->boot_options;
    f->argc = argc;
    f->argv = argv;
    f->manager = manager;
    f->options = options;
    f->optionCount = optionCount;
    f->record = *info;
    Dl_info dl;
    /* dladdr names the file this function came from, which tells the tests which copy was opened. */
    if (dladdr((void*)vxBoot6, &dl) && dl.dli_fname) snprintf(f->path, sizeof f->path, "%s", dl.dli_fname);
    manager(&f->h);
    return &f->h;
}
