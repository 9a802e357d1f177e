// Boots the stand-in kernel of the fuzz build (its lib directory, with the
// NLS extension) once for a fuzz target, the way the tests do, and hands
// it to the host-support library. The kernel stays up for the process.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "vx/vx.h"
#include "vxhost/vxhandle.h"
#include "fuzz_reach.h"
#include "vxstandin.h"

inline int fuzz_boot_manager(VXHndlp) { return 0; }

// The kernel, or null (with the reason on standard error).
inline VXHndlp fuzz_boot() {
    static VXHndlp h = nullptr;
    if (h) return h;
    setenv("VX_PATHLIST", VX_FUZZ_LIB_DIR, 1);
    setenv("LANG", "en_US.UTF-8", 1);
    void* dl = dlopen(VX_FUZZ_LIB_DIR "/vxmk.so", RTLD_NOW | RTLD_LOCAL);
    vxstandin_api api{};
    if (!dl || vxstandin_bind(dl, &api) != 0) {
        fprintf(stderr, "fuzz: no stand-in kernel in %s\n", VX_FUZZ_LIB_DIR);
        return nullptr;
    }
    vxzBootInfo* bi = static_cast<vxzBootInfo*>(calloc(1, sizeof(vxzBootInfo)));
    char** texts[] = {&bi->image, &bi->pre_paths, &bi->install_paths, &bi->commandline_paths,
                      &bi->users_paths, &bi->post_paths, &bi->options, &bi->qorroot, &bi->altqorroot};
    for (char** t : texts) *t = strdup("");
    SKBoot_info info{};
    info.handle = dl;
    info.boot_options = bi;
    char err[256] = "";
    VXStrSize errL = sizeof err;
    const char* words[] = {"fuzz"};
    h = api.boot(1, reinterpret_cast<VXargvT**>(const_cast<char**>(words)), err, &errL, &info,
                 fuzz_boot_manager, nullptr, 0);
    if (!h) {
        fprintf(stderr, "fuzz: the kernel did not boot: %s\n", err);
        return nullptr;
    }
    Exported_VXHandle = h;
    return h;
}

// An extension of the kernel by name.
inline VX_EXT_S* fuzz_load(VXHndlp h, const char* name) {
    VXChar n[32];
    size_t k = 0;
    for (; name[k] && k < 31; ++k) n[k] = VXChar(static_cast<unsigned char>(name[k]));
    return h->loadExtension(h, n, VXStrSize(k), nullptr);
}
