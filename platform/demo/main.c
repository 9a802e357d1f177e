/* vxdemo: boots the stand-in runtime kernel the way the client start-up
 * does, shows what the boot decided and what the kernel answers, and shuts
 * the kernel down again. Each line says what it shows and ends in "ok" or
 * "FAILED (why)"; the last line sums up, and the exit status is 1 when any
 * step failed. */
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "vx/vx.h"
#include "vxhost/vxbootapi.h"
#include "vxhost/vxhandle.h"
#include "vxhost/vxjnlapi.h"
#include "vxhost/vxstubs.h"

#define COUNT(a) (sizeof(a) / sizeof((a)[0]))
#define LEN(a) ((VXStrSize)(COUNT(a) - 1))

static int g_steps;
static int g_failed;

/* The kernel lives beside us: <bin>/../lib when it holds vxmk.so, else the
 * build's library directory. */
static void kernel_dir(char* out, size_t outL) {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        char* slash = strrchr(exe, '/');
        if (slash) {
            *slash = '\0';
            char probe[PATH_MAX + 16];
            snprintf(probe, sizeof probe, "%s/../lib/vxmk.so", exe);
            char dir[PATH_MAX];
            if (access(probe, R_OK) == 0 && realpath(probe, dir)) {
                *strrchr(dir, '/') = '\0';
                snprintf(out, outL, "%s", dir);
                return;
            }
        }
    }
    snprintf(out, outL, "%s", VX_LIB_DIR);
}

/* Kernel text on standard output, as UTF-8. */
static void put_text(const VXChar* text, VXStrSize len) {
    for (VXStrSize i = 0; i < len; i++) {
        VXChar c = text[i];
        if (c < 0x80) {
            putchar((int)c);
        } else if (c < 0x800) {
            putchar((int)(0xC0 | (c >> 6)));
            putchar((int)(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            putchar((int)(0xE0 | (c >> 12)));
            putchar((int)(0x80 | ((c >> 6) & 0x3F)));
            putchar((int)(0x80 | (c & 0x3F)));
        } else if (c < 0x110000) {
            putchar((int)(0xF0 | (c >> 18)));
            putchar((int)(0x80 | ((c >> 12) & 0x3F)));
            putchar((int)(0x80 | ((c >> 6) & 0x3F)));
            putchar((int)(0x80 | (c & 0x3F)));
        } else {
            fputs("\xEF\xBF\xBD", stdout);
        }
    }
}

/* Ends the line of one step: "ok", or "FAILED" with the reason. A status
 * other than 0 is shown with its catalogue text while the kernel is up. */
static void verdict(int ok, VXStatus st, const char* why) {
    g_steps++;
    if (ok) {
        printf(" ok\n");
        fflush(stdout);
        return;
    }
    g_failed++;
    printf(" FAILED (");
    if (why) printf("%s%s", why, st ? "; " : "");
    if (st) {
        printf("status 0x%08x", (unsigned)st);
        VXChar msg[200];
        VXStrSize msgL = 0;
        if (Exported_VXHandle && vxzStatusBuff(NULL, st, msg, COUNT(msg), &msgL) == 0 && msgL > 0) {
            printf(": ");
            put_text(msg, msgL);
        }
    }
    printf(")\n");
    fflush(stdout);
}

static int summary(void) {
    if (g_failed == 0)
        printf("vxdemo: all %d steps worked\n", g_steps);
    else
        printf("vxdemo: %d of %d steps FAILED\n", g_failed, g_steps);
    return g_failed ? 1 : 0;
}

static const char* or_none(const char* s) {
    return s && *s ? s : "(none)";
}

/* The object support library (demo_objects.cpp). */
int vxdemo_pool_string(char* out, size_t outL);
int vxdemo_pool_failure(int* status, char* desc, size_t descL);

/* The GPU source compiler (demo_compiler.c). */
void vxdemo_compiler_steps(VXHndlp h, void (*verdict)(int ok, VXStatus st, const char* why));

/* The client road against the test server (demo_client.c): it boots the
 * kernel through the client's own start-up and shuts it down again. */
void vxdemo_client_steps(void (*verdict)(int ok, VXStatus st, const char* why));

/* The registry client against the test server as agent (demo_registry.c). */
void vxdemo_registry_steps(VXHndlp h, void (*verdict)(int ok, VXStatus st, const char* why));

/* The cluster client against the test server as API server (demo_cluster.c). */
void vxdemo_cluster_steps(VXHndlp h, void (*verdict)(int ok, VXStatus st, const char* why));

/* The GPU memory library's device count, with the line it prints on
 * standard error; the library is loaded from beside the kernel. */
static void gpumem_step(void) {
    char dir[PATH_MAX], path[PATH_MAX + 16];
    kernel_dir(dir, sizeof dir);
    snprintf(path, sizeof path, "%s/gpumem.so", dir);
    if (access(path, R_OK) != 0) {
        printf("GPU memory library: not built here (no CUDA toolkit)\n");
        return;
    }
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    const char* (*count)(int*, int) = NULL;
    if (lib) *(void**)&count = dlsym(lib, "rirGPUgetDeviceCount");
    printf("Asked the GPU memory library for the device count (flag 16: its line goes to standard error):\n");
    fflush(stdout);
    int devices = -1;
    const char* answer = count ? count(&devices, 16) : NULL;
    fflush(stderr);
    if (answer && devices >= 0)
        printf("  %d device(s): '%s'", devices, answer);
    else
        printf("  '%s'", answer ? answer : "(no answer)");
    /* no GPU or driver here is the runtime's answer, not a failure of ours */
    verdict(answer != NULL, 0, lib ? "rirGPUgetDeviceCount not found" : dlerror());
}

static void objects_steps(void) {
    char text[256];
    int st = vxdemo_pool_string(text, sizeof text);
    printf("Built a UTF-8 string in a kernel pool through the object support library: %s", text);
    verdict(st == 0, st == -1 ? 0 : st, st == -1 ? "not the pool's block" : NULL);

    int status = 0;
    char desc[128] = "";
    int caught = vxdemo_pool_failure(&status, desc, sizeof desc);
    printf("Caught a VXExcept from a pool allocation the kernel refused: status 0x%08x, '%s'",
           (unsigned)status, desc);
    verdict(caught == 0 && (unsigned)status == 0x803fc002u, 0, caught ? "nothing was thrown" : "not the status expected");
}

int main(void) {
    char dir[PATH_MAX];
    if (!getenv("VXPATH")) {
        kernel_dir(dir, sizeof dir);
        setenv("VXPATH", dir, 1);
    }
    /* the bootstrap names the kernel image it picks ("VX: [...]") */
    if (!getenv("WHICHVX")) setenv("WHICHVX", "1", 1);

    /* the client's own boot words and option words */
    char* words[] = {"/tmp/.", "-set", "vxopt", NULL};
    char* options[] = {"delaylaunch", "noauth", NULL};
    int optc = (int)COUNT(options) - 1;
    char optionText[64] = "";
    for (int i = 0; i < optc; i++) {
        if (i) strncat(optionText, " ", sizeof optionText - strlen(optionText) - 1);
        strncat(optionText, options[i], sizeof optionText - strlen(optionText) - 1);
    }

    printf("Booting the runtime kernel found through VXPATH=%s, option words: %s\n",
           getenv("VXPATH"), optionText);
    fflush(stdout);
    char failure[256];
    VXStrSize failureL = sizeof failure;
    VXHndlp h = vxBootOpt((VXargcT)(COUNT(words) - 1), (VXargvT**)words, optc, options, failure,
                          &failureL);
    printf("Booted the runtime kernel:");
    if (!h) {
        verdict(0, 0, failure);
        printf("vxdemo: nothing else can run without a kernel\n");
        return summary();
    }
    verdict(Exported_VXHandle == h, 0, "the kernel handle did not reach Exported_VXHandle");

    const char* pathlist = getenv("VX_PATHLIST");
    printf("Kernel search path for extensions (VX_PATHLIST, set by the boot): %s", or_none(pathlist));
    verdict(pathlist && *pathlist, 0, "empty");
    printf("Default options from the install (VX_Default_Options): %s\n",
           or_none(getenv("VX_Default_Options")));

    printf("Masked floating-point exceptions through the kernel:");
    VXStatus st = vxtMaskAllFPExceptions();
    verdict(st == 0, st, NULL);

    uint64_t memory = 0;
    st = vxmrlmem(&memory, 0);
    printf("Real memory the kernel reports: %.1f GiB", (double)memory / (1024.0 * 1024.0 * 1024.0));
    verdict(st == 0 && memory > 0, st, st ? NULL : "no size");

    /* the kernel formats; the C library says what it should have made */
    static const VXChar fmt[] = U"%d option words given to the boot: %hs";
    char expected[128];
    snprintf(expected, sizeof expected, "%d option words given to the boot: %s", optc, optionText);
    VXChar text[128];
    VXStrSize textL = 0;
    st = vxzFormatBuff(NULL, fmt, LEN(fmt), text, COUNT(text), &textL, optc, optionText);
    int same = st == 0 && textL == (VXStrSize)strlen(expected);
    for (VXStrSize i = 0; same && i < textL; i++) same = text[i] == (VXChar)(unsigned char)expected[i];
    printf("Formatted a number through the kernel: '");
    if (st == 0) put_text(text, textL);
    printf("'");
    verdict(same, st, st ? NULL : "not the text expected");

    static const VXChar line[] = U"a Note line from vxdemo through the %hs kernel's journal";
    fflush(stdout);
    st = vxlMessageToJnl(h->vxjnl, VXSeverityNote, line, LEN(line), "stand-in");
    fflush(stderr);
    printf("Wrote a line to the kernel's journal, which prints it on standard error:");
    verdict(st == 0, st, NULL);

    /* the NLS extension: default locale, and UTF-8 through the standard pipelines */
    printf("Default locale of the NLS extension:");
    if (h->vxnls && h->sknls_global && h->sknls_global->defaultLocale) {
        VXLocaleh loc = h->sknls_global->defaultLocale;
        putchar(' ');
        put_text(loc->name, loc->nameL);
        verdict(1, 0, NULL);
    } else {
        printf(" (none)");
        verdict(0, 0, "the kernel runs without its NLS extension");
    }

    static const char greeting[] = "gr\xc3\xbc\xc3\x9f dich, \xe4\xb8\x96\xe7\x95\x8c";
    static const VXChar greetingVX[] = U"gr\u00fc\u00df dich, \u4e16\u754c";
    VXChar wide[32];
    VXMemSize bytes = 0;
    VXNLSPipelineh toVX = h->vxkivdata ? h->vxkivdata->toVXChar : NULL;
    printf("Transcoded '%s' from UTF-8 to kernel text (UTF-32):", greeting);
    if (!toVX) {
        verdict(0, 0, "no UTF-8 pipeline");
    } else {
        st = toVX->Transcode(toVX, greeting, sizeof greeting - 1, wide, sizeof wide, &bytes, NULL);
        VXMemSize chars = bytes / sizeof(VXChar);
        for (VXMemSize i = 0; i < chars; i++) printf(" U+%04X", (unsigned)wide[i]);
        int match = st == 0 && chars == (VXMemSize)LEN(greetingVX) &&
                    memcmp(wide, greetingVX, bytes) == 0;
        verdict(match, st, st ? NULL : "not the code points expected");
    }

    VXNLSPipelineh fromVX = h->vxkivdata ? h->vxkivdata->fromVXChar : NULL;
    printf("Transcoded the kernel text back to UTF-8:");
    if (!fromVX) {
        verdict(0, 0, "no UTF-8 pipeline");
    } else {
        char back[64];
        bytes = 0;
        st = fromVX->Transcode(fromVX, greetingVX, LEN(greetingVX) * sizeof(VXChar), back,
                               sizeof back - 1, &bytes, NULL);
        back[st == 0 && bytes < sizeof back ? bytes : 0] = '\0';
        printf(" '%s'", back);
        verdict(st == 0 && strcmp(back, greeting) == 0, st, st ? NULL : "not the bytes expected");
    }

    gpumem_step();
    objects_steps();
    vxdemo_compiler_steps(h, verdict);
    vxdemo_registry_steps(h, verdict);
    vxdemo_cluster_steps(h, verdict);

    (void)vxDestroy(h);
    printf("Shut the kernel down:");
    verdict(Exported_VXHandle == NULL, 0, "Exported_VXHandle still set");

    /* the client starts the kernel as the Python module does */
    vxdemo_client_steps(verdict);
    return summary();
}
