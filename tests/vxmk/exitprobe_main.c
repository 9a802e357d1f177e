/* exitprobe_main <probe library> <module>: starts the probe, says "ready"
 * and returns from main with the kernel thread still waiting. */
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    /* the module is an extension of the interpreter: its symbols come from
     * the interpreter's library, loaded but never started */
    dlopen(VX_TEST_LIBPYTHON, RTLD_NOW | RTLD_GLOBAL);
    void* p = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    int (*start)(const char*) = NULL;
    if (p) *(void**)&start = dlsym(p, "vxmk_exitprobe_start");
    int rc = start ? start(argv[2]) : 100;
    printf(rc == 0 ? "ready\n" : "failed %d\n", rc);
    fflush(stdout);
    return 0;
}
