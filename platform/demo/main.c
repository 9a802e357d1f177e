/* vxdemo: boots the stand-in runtime kernel the way the client start-up
 * does, shows what the boot decided and what the kernel answers, and shuts
 * the kernel down again. */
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

#define LEN(a) ((VXStrSize)(sizeof(a) / sizeof((a)[0]) - 1))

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

static void print_text(const char* label, const VXChar* text, VXStrSize len) {
    printf("%s", label);
    for (VXStrSize i = 0; i < len; i++) putchar(text[i] < 128 ? (int)text[i] : '?');
    putchar('\n');
}

int main(void) {
    char dir[PATH_MAX];
    if (!getenv("VXPATH")) {
        kernel_dir(dir, sizeof dir);
        setenv("VXPATH", dir, 1);
    }
    if (!getenv("WHICHVX")) setenv("WHICHVX", "1", 1);

    /* the client's own boot words and options */
    char* words[] = {"/tmp/.", "-set", "vxopt", NULL};
    char* options[] = {"delaylaunch", "noauth", NULL};
    char failure[128];
    VXStrSize failureL = sizeof failure;
    printf("vxdemo: booting through VXPATH=%s\n", getenv("VXPATH"));
    fflush(stdout);
    VXHndlp h = vxBootOpt(3, (VXargvT**)words, 2, options, failure, &failureL);
    if (!h) {
        fprintf(stderr, "vxBoot failed: %s\n", failure);
        return 1;
    }
    printf("vxdemo: kernel handle %p, Exported_VXHandle %s\n", (void*)h,
           Exported_VXHandle == h ? "set" : "NOT set");
    printf("vxdemo: VX_PATHLIST=%s\n", getenv("VX_PATHLIST"));
    printf("vxdemo: VX_Default_Options=%s\n", getenv("VX_Default_Options"));

    printf("vxdemo: vxtMaskAllFPExceptions -> 0x%08x\n", (unsigned)vxtMaskAllFPExceptions());
    uint64_t memory = 0;
    VXStatus st = vxmrlmem(&memory, 0);
    printf("vxdemo: vxmrlmem -> 0x%08x, %llu bytes of real memory\n", (unsigned)st,
           (unsigned long long)memory);

    static const VXChar fmt[] = U"%d option words, formatted by the kernel";
    VXChar text[128];
    VXStrSize textL = 0;
    st = vxzFormatBuff(NULL, fmt, LEN(fmt), text, 128, &textL, 2);
    printf("vxdemo: vxzFormatBuff -> 0x%08x\n", (unsigned)st);
    if (st == 0) print_text("vxdemo:   ", text, textL);

    static const VXChar line[] = U"vxdemo: a journal line through the %hs kernel";
    fflush(stdout);
    st = vxlMessageToJnl(h->vxjnl, VXSeverityNote, line, LEN(line), "stand-in");
    fflush(stderr);
    printf("vxdemo: vxlMessageToJnl -> 0x%08x\n", (unsigned)st);

    /* the NLS extension: default locale, and UTF-8 through the standard pipeline */
    if (h->vxnls && h->sknls_global && h->sknls_global->defaultLocale) {
        VXLocaleh loc = h->sknls_global->defaultLocale;
        print_text("vxdemo: NLS extension loaded, default locale ", loc->name, loc->nameL);
    } else {
        printf("vxdemo: no NLS extension\n");
    }
    static const char greeting[] = "gr\xc3\xbc\xc3\x9f dich, \xe4\xb8\x96\xe7\x95\x8c";
    VXChar wide[32];
    VXMemSize bytes = 0;
    VXNLSPipelineh toVX = h->vxkivdata ? h->vxkivdata->toVXChar : NULL;
    if (toVX) {
        st = toVX->Transcode(toVX, greeting, sizeof greeting - 1, wide, sizeof wide, &bytes, NULL);
        printf("vxdemo: UTF-8 to kernel text -> 0x%08x, %llu characters:", (unsigned)st,
               (unsigned long long)(bytes / 4));
        for (VXMemSize i = 0; i < bytes / 4; i++) printf(" U+%04X", (unsigned)wide[i]);
        printf("\n");
    }

    int done = vxDestroy(h);
    printf("vxdemo: vxDestroy -> %d, Exported_VXHandle %s\n", done,
           Exported_VXHandle ? "still set" : "cleared");
    return 0;
}
