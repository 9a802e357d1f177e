/* The demo's GPU compiler steps: loads the extension vxcudajit through the
 * kernel, generates a structure from an offset table and a small kernel
 * with extern "C" host functions, compiles them with the configured nvcc
 * at the lowest architecture it builds for, and shows what came out: the
 * journaled command line and nvcc lines, the compile directory's files,
 * the module's device code, a host function's answer, whether a device ran
 * the kernel, and that the directory is gone with the code stream. */
#include <dirent.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vx/vx.h"
#include "vx/vximc.h"

/* Each step prints its heading and then reports through this callback whether it passed, the
   status and, on failure, an explanatory text. */
typedef void (*VerdictFn)(int ok, VXStatus st, const char* why);

/* Declared here so both builds define the same signature. */
void vxdemo_compiler_steps(VXHndlp h, VerdictFn verdict);

#ifndef VXIMC_DEMO_NVCC

/* Used when no toolkit was configured at build time. It only prints a line and never calls
   verdict. */
void vxdemo_compiler_steps(VXHndlp h, VerdictFn verdict) {
    (void)h;
    (void)verdict;
    printf("GPU source compiler: no CUDA toolkit was configured, so there is nothing to compile here\n");
}

#else /* everything below needs the toolkit's nvcc */

/* Counts the elements of a real array; it gives a wrong count if applied to a pointer. */
#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

/* ------------------------------------------- a journal that prints its calls */

typedef struct DemoJnl {
    /* The journal callbacks cast the VXJnlh they receive back to DemoJnl*. That works because
       &jnl.pub is the pointer handed to the compiler and pub sits at offset zero. */
    VX_JNL_S pub;
    /* Message formatting and the locale are delegated to this journal. */
    VXJnlh render;      /* the kernel's journal renders the texts */
    /* Filled by shown() and later searched for " -o " to find the module and its directory. */
    char cmdline[8192]; /* the command line the compile journaled */
    /* Counts Note-severity lines. It stays zero when nvcc printed nothing. */
    int nvccLines;
} DemoJnl;

/* Encodes each VXChar as one to four UTF-8 bytes; for example, 0xFC becomes 0xC3 0xBC. The check k
   + 5 < outL leaves room for four bytes plus the terminator, so the output stops early rather than
   overflowing. */
static void utf8(const VXChar* s, VXStrSize n, char* out, size_t outL) {
    size_t k = 0;
    for (VXStrSize i = 0; i < n && k + 5 < outL; i++) {
        VXChar c = s[i];
        if (c < 0x80) {
            out[k++] = (char)c;
        } else if (c < 0x800) {
            out[k++] = (char)(0xC0 | (c >> 6));
            out[k++] = (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out[k++] = (char)(0xE0 | (c >> 12));
            out[k++] = (char)(0x80 | ((c >> 6) & 0x3F));
            out[k++] = (char)(0x80 | (c & 0x3F));
        } else {
            out[k++] = (char)(0xF0 | (c >> 18));
            out[k++] = (char)(0x80 | ((c >> 12) & 0x3F));
            out[k++] = (char)(0x80 | ((c >> 6) & 0x3F));
            out[k++] = (char)(0x80 | (c & 0x3F));
        }
    }
    out[k] = '\0';
}

/* Sorts each journal line. A null-severity line containing " -Xcompiler " is taken to be the
   compile's command line and kept. Note lines are counted as nvcc output. Other lines show their
   status when it is non-zero. */
static void shown(DemoJnl* d, VXSeverity sev, VXStatus status, const VXChar* text, VXStrSize n) {
    /* Static to keep 32 KB off the stack. It is shared by every call. */
    static char line[32768];
    utf8(text, n, line, sizeof line);
    if (sev == VXSeverityNull && strstr(line, " -Xcompiler ")) {
        /* Copies at most the capacity of cmdline minus one, and always terminates the copy. */
        size_t n = strlen(line) < sizeof d->cmdline - 1 ? strlen(line) : sizeof d->cmdline - 1;
        memcpy(d->cmdline, line, n);
        d->cmdline[n] = '\0';
        printf("  journal, command line: %s\n", line);
    } else if (sev == VXSeverityNote) {
        d->nvccLines++;
        printf("  journal, %s\n", line);
    } else if (status) {
        printf("  journal, status 0x%08x: %s\n", (unsigned)status, line);
    } else {
        printf("  journal: %s\n", line);
    }
}

/* Formatting is forwarded to the kernel's journal held in render. */
static VXStatus dj_message_to_buf(VXJnlh j, const VXChar* fmt, VXStrSize fmtL, VXChar* msg, VXStrSize msgL,
                                  VXStrSize* cnvL, va_list args) {
    VXJnlh r = ((DemoJnl*)j)->render;
    return r->messageToBuf(r, fmt, fmtL, msg, msgL, cnvL, args);
}

static VXStatus dj_status_to_buf(VXJnlh j, VXStatus status, VXChar* msg, VXStrSize msgL, VXStrSize* cnvL,
                                 va_list args) {
    VXJnlh r = ((DemoJnl*)j)->render;
    return r->statusToBuf(r, status, msg, msgL, cnvL, args);
}

/* Copies the va_list so the caller's list stays usable. The length is clamped to the buffer before
   printing, in case the reported length exceeds it. The render status is not passed on; this
   always returns 0. */
static VXStatus dj_message_to_jnl(VXJnlh j, VXSeverity sev, const VXChar* fmt, VXStrSize fmtL, va_list args) {
    static VXChar buf[16384];
    VXStrSize n = 0;
    va_list ap;
    va_copy(ap, args);
    dj_message_to_buf(j, fmt, fmtL, buf, (VXStrSize)COUNT(buf), &n, ap);
    va_end(ap);
    shown((DemoJnl*)j, sev, 0, buf, n < (VXStrSize)COUNT(buf) ? n : (VXStrSize)COUNT(buf));
    return 0;
}

/* Does the same for status messages, with a smaller buffer on the stack. */
static VXStatus dj_status_to_jnl(VXJnlh j, VXSeverity sev, VXStatus status, va_list args) {
    VXChar buf[1024];
    VXStrSize n = 0;
    va_list ap;
    va_copy(ap, args);
    dj_status_to_buf(j, status, buf, (VXStrSize)COUNT(buf), &n, ap);
    va_end(ap);
    shown((DemoJnl*)j, sev, status, buf, n < (VXStrSize)COUNT(buf) ? n : (VXStrSize)COUNT(buf));
    return 0;
}

static VXLocaleh dj_get_locale(VXJnlh j) {
    VXJnlh r = ((DemoJnl*)j)->render;
    return r->getLocale(r);
}

/* Everything this journal prints goes to stdout, so flushing stdout is all that is needed. */
static VXStatus dj_flush(VXJnlh j) {
    (void)j;
    fflush(stdout);
    return 0;
}

/* Does nothing, because the journal object is static in vxdemo_compiler_steps and is not freed. */
static VXStatus dj_destroy(void* obj) {
    (void)obj;
    return 0;
}

/* ---------------------------------------------------------------- helpers */

/* Size of the .nv_fatbin section of an ELF file and whether its device
 * code is for `arch`; -1 when the file has none. */
static long fatbin_size(const char* path, unsigned arch, int* forArch) {
    *forArch = 0;
    FILE* f = fopen(path, "rb");
    if (!f) return -1;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    /* Files of 64 bytes or less, the size of an ELF64 header, are not read, so found stays -1. */
    unsigned char* d = size > 64 ? (unsigned char*)malloc((size_t)size) : NULL;
    long found = -1;
    if (d && fread(d, 1, (size_t)size, f) == (size_t)size && memcmp(d, "\x7f" "ELF", 4) == 0) {
        uint64_t shoff;
        uint16_t shentsize, shnum, shstrndx;
        /* Reads the ELF64 header fields for the section header table: its offset, entry size and
           entry count, and the index of the section-name string table. The values are copied in
           the host's byte order. */
        memcpy(&shoff, d + 0x28, 8);
        memcpy(&shentsize, d + 0x3A, 2);
        memcpy(&shnum, d + 0x3C, 2);
        memcpy(&shstrndx, d + 0x3E, 2);
        uint64_t strOff = 0;
        /* Only when the whole table lies inside the file is the string table's sh_offset read, at
           +24 of its entry. A strOff of zero skips the loop. */
        if (shoff + (uint64_t)shnum * shentsize <= (uint64_t)size)
            memcpy(&strOff, d + shoff + (uint64_t)shstrndx * shentsize + 24, 8);
        for (uint16_t i = 0; strOff && i < shnum; i++) {
            const unsigned char* sh = d + shoff + (uint64_t)i * shentsize;
            uint32_t nameOff;
            uint64_t off, len;
            /* From each section header it reads the name offset at +0, sh_offset at +24 and
               sh_size at +32. */
            memcpy(&nameOff, sh, 4);
            memcpy(&off, sh + 24, 8);
            memcpy(&len, sh + 32, 8);
            if (strOff + nameOff >= (uint64_t)size || strcmp((const char*)d + strOff + nameOff, ".nv_fatbin") != 0)
                continue;
            /* The section's size is returned whenever the section exists, even if no entry matches
               arch. */
            found = (long)len;
            /* the fat binary's entries name the architecture of their code */
            uint64_t pos = off;
            /* Walks consecutive headers: a tag at +0, the header length at +6 and the body size at
               +8. The next header starts at pos + head + body, and each read stays inside both the
               section and the file. */
            while (pos + 16 <= off + len && pos + 16 <= (uint64_t)size) {
                uint32_t magic;
                uint16_t head;
                uint64_t body;
                memcpy(&magic, d + pos, 4);
                memcpy(&head, d + pos + 6, 2);
                memcpy(&body, d + pos + 8, 8);
                if (magic != 0xBA55ED50u) break;
                /* Inside a body, entries are chained by their header length at +4 and size at +8,
                   with an architecture number at +28. Any match sets forArch. An entry whose two
                   lengths sum to zero ends the walk, since e would not advance. */
                for (uint64_t e = pos + head; e + 32 <= pos + head + body && e + 32 <= (uint64_t)size;) {
                    uint32_t eh, a;
                    uint64_t es;
                    memcpy(&eh, d + e + 4, 4);
                    memcpy(&es, d + e + 8, 8);
                    memcpy(&a, d + e + 28, 4);
                    if (a == arch) *forArch = 1;
                    if (eh + es == 0) break;
                    e += eh + es;
                }
                pos += head + body;
            }
        }
    }
    free(d);
    fclose(f);
    return found;
}

/* The extension's name as VXChars without a terminator; COUNT gives its length, 9. */
static const VXChar kName[] = {'v', 'x', 'c', 'u', 'd', 'a', 'j', 'i', 't'};

/* Sets a kernel name only when it is not already defined, so an existing setting wins over the
   build-time value. Names over 32 characters or values over 1024 are dropped without notice.
   String values are widened one byte per VXChar and sized in bytes. Other kinds pass the raw bytes
   including the terminator. */
static void set_name(VXHndlp h, const char* name, VXNameKind kind, const char* value) {
    VXChar n[32], v[1024];
    size_t nl = strlen(name), vl = strlen(value);
    if (nl > COUNT(n) || vl > COUNT(v)) return;
    for (size_t i = 0; i < nl; i++) n[i] = (unsigned char)name[i];
    if (h->nameExists(h, n, (VXStrSize)nl)) return;
    if (kind == VXNameString) {
        for (size_t i = 0; i < vl; i++) v[i] = (unsigned char)value[i];
        h->nameSet(h, n, (VXStrSize)nl, 1, kind, v, vl * sizeof(VXChar), NULL, 0);
    } else {
        h->nameSet(h, n, (VXStrSize)nl, 1, kind, value, vl + 1, NULL, 0);
    }
}

/* Relies on struct Particle and SCALE being defined before this source is appended. runScale
   refuses n > 64 because its host copy has 64 slots, and it launches one block of n threads.
   deviceStatus turns zero devices into an error, so a result of 0 means a device exists. */
static const char kKernel[] =
    "__global__ void scaleMasses(struct Particle* p, int n)\n"
    "{\n"
    "   int i = blockIdx.x * blockDim.x + threadIdx.x;\n"
    "   if (i < n) p[i].mass *= SCALE;\n"
    "}\n"
    "extern \"C\" int particleSize(void) { return (int)sizeof(struct Particle); }\n"
    "extern \"C\" int deviceStatus(char* text, int len)\n"
    "{\n"
    "   int n = 0;\n"
    "   cudaError_t e = cudaGetDeviceCount(&n);\n"
    "   if (e == cudaSuccess && n == 0) e = cudaErrorNoDevice;\n"
    "   const char* s = cudaGetErrorString(e);\n"
    "   int i = 0;\n"
    "   for (; s[i] && i < len - 1; ++i) text[i] = s[i];\n"
    "   text[i] = 0;\n"
    "   return (int)e;\n"
    "}\n"
    "extern \"C\" int runScale(double* masses, int n)\n"
    "{\n"
    "   struct Particle host[64];\n"
    "   struct Particle* dev = 0;\n"
    "   if (n > 64) return -1;\n"
    "   for (int i = 0; i < n; ++i) host[i].mass = masses[i];\n"
    "   cudaError_t e = cudaMalloc((void**)&dev, n * sizeof(struct Particle));\n"
    "   if (e == cudaSuccess) e = cudaMemcpy(dev, host, n * sizeof(struct Particle), cudaMemcpyHostToDevice);\n"
    "   if (e == cudaSuccess) { scaleMasses<<<1, n>>>(dev, n); e = cudaGetLastError(); }\n"
    "   if (e == cudaSuccess) e = cudaMemcpy(host, dev, n * sizeof(struct Particle), cudaMemcpyDeviceToHost);\n"
    "   cudaFree(dev);\n"
    "   for (int i = 0; i < n; ++i) masses[i] = host[i].mass;\n"
    "   return (int)e;\n"
    "}\n";

void vxdemo_compiler_steps(VXHndlp h, VerdictFn verdict) {
    VX_EXT_S* ext = h->loadExtension(h, kName, (VXStrSize)COUNT(kName), h->vxjnl);
    printf("Loaded the GPU source compiler vxcudajit through the kernel:");
    verdict(ext != NULL, 0, "the kernel could not load it");
    if (!ext) return;

    /* Both names are set before the instance is chosen, from build-time values, unless the kernel
       already holds them. */
    set_name(h, "CUDA.NVCC", VXNameString, VXIMC_DEMO_NVCC);
    set_name(h, "CUDA.LIBCUDART", VXNameUserDefined, VXIMC_DEMO_CUDART);
    /* Static because the compiler keeps &jnl.pub through parms and calls it later. The memset
       resets cmdline and nvccLines on each run. */
    static DemoJnl jnl;
    memset(&jnl, 0, sizeof jnl);
    jnl.pub.hdr.eyecatcher = VX_EYECATCHER;
    jnl.pub.hdr.name = "demo journal";
    jnl.pub.hdr.destroy = dj_destroy;
    jnl.pub.messageToBuf = dj_message_to_buf;
    jnl.pub.messageToJnl = dj_message_to_jnl;
    jnl.pub.statusToBuf = dj_status_to_buf;
    jnl.pub.statusToJnl = dj_status_to_jnl;
    jnl.pub.getLocale = dj_get_locale;
    jnl.pub.flush = dj_flush;
    jnl.render = h->vxjnl;
    vximcCompilerParms parms;
    memset(&parms, 0, sizeof parms);
    /* Only the journal is set. The same parms go to compileCode, so its lines reach this journal. */
    parms.jnl = &jnl.pub;

    vximc_compiler* c = ((vximcExtension*)ext)->chooseInstance(ext, &parms, VXIMC_Cuda_Instance);
    printf("Made a compiler instance for %s, building for sm_%d:", VXIMC_DEMO_NVCC, VXIMC_DEMO_ARCH);
    verdict(c != NULL, 0, "no instance");
    if (!c) {
        VX_DESTROY(ext);
        return;
    }
    c->setOption(c, VXIMC_CudaGPUArch, VXIMC_DEMO_ARCH);
    /* With SCALE=3 the kernel triples each mass, which the run below checks. */
    c->defineMacro(c, "SCALE=3");
    /* The table gives x, y and z as floats at 0, 4 and 8, id as an int at 12, and mass as a double
       at 16, for a total of 24. A NULL entry ends the list. 16 is already a multiple of 8, so no
       padding is expected before mass. */
    vximcMemberDefinition members[] = {{"x", 4, 0, "float %s"},    {"y", 4, 4, "float %s"},
                                       {"z", 4, 8, "float %s"},    {"id", 4, 12, "int %s"},
                                       {"mass", 8, 16, "double %s"}, {NULL, 0, 0, NULL}};
    vximcStructureDefinition particle = {"Particle", 24, members};
    VXStatus st = c->defineStructureList(c, &particle, 1);
    c->appendSource(c, 1, kKernel, -1);
    printf("Generated the source: struct Particle from an offset table, a kernel and three host functions:");
    verdict(st == 0, st, NULL);

    printf("Compiling with nvcc (the journal's lines follow):\n");
    fflush(stdout);
    vximc_codestream* s = c->compileCode(c, &parms, "demo");
    /* The nvcc-silence note is printed only for a successful compile. */
    if (jnl.nvccLines == 0 && s) printf("  (nvcc wrote nothing)\n");
    printf("Compiled and loaded the module:");
    verdict(s != NULL, 0, "the compile failed; see the journal above");
    if (s) {
        char so[4096] = "", dir[4096] = "";
        /* The module path is the word after " -o " in the journaled command line, and dir is that
           path without its last component; for example "-o /d/demo.so -x" gives "/d/demo.so" and
           "/d". With no such word both stay empty, and the listing below shows nothing. */
        const char* o = strstr(jnl.cmdline, " -o ");
        if (o) {
            snprintf(so, sizeof so, "%s", o + 4);
            char* end = strchr(so, ' ');
            if (end) *end = '\0';
            snprintf(dir, sizeof dir, "%s", so);
            char* slash = strrchr(dir, '/');
            if (slash) *slash = '\0';
        }
        printf("Files in the compile directory %s:\n", dir);
        DIR* dd = opendir(dir);
        struct dirent* e;
        /* Skips every entry starting with a dot, including . and ..; stat supplies the sizes. */
        while (dd && (e = readdir(dd)) != NULL) {
            if (e->d_name[0] == '.') continue;
            char path[8192];
            struct stat sb;
            snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
            if (stat(path, &sb) == 0) printf("  %-40s %8lld bytes\n", e->d_name, (long long)sb.st_size);
        }
        if (dd) closedir(dd);

        int forArch = 0;
        long fat = fatbin_size(so, VXIMC_DEMO_ARCH, &forArch);
        printf("Device code in the module (.nv_fatbin): %ld bytes, for sm_%d:", fat, VXIMC_DEMO_ARCH);
        /* The failure text tells a missing section (size 0 or -1) apart from code for another
           architecture. */
        verdict(fat > 0 && forArch, 0, fat > 0 ? "not for that architecture" : "no device code section");

        /* extern "C" in the kernel source keeps the host functions' names unmangled, so they can
           be looked up by their plain names. */
        int (*size)(void) = (int (*)(void))s->getFunctionAddress(s, "particleSize");
        int answer = size ? size() : -1;
        printf("The host function particleSize() answers sizeof(struct Particle) = %d (the table says 24):", answer);
        verdict(answer == 24, 0, size ? "the device compiler laid it out otherwise" : "not found");

        int (*status)(char*, int) = (int (*)(char*, int))s->getFunctionAddress(s, "deviceStatus");
        int (*run)(double*, int) = (int (*)(double*, int))s->getFunctionAddress(s, "runScale");
        char why[256] = "";
        /* dev is 0 only when the runtime succeeded and found at least one device. It is -1 when
           deviceStatus was not found. */
        int dev = status ? status(why, (int)sizeof why) : -1;
        if (dev == 0 && run) {
            double masses[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            int rc = run(masses, 8);
            int ok = rc == 0;
            /* Expects 1..8 to become 3, 6, ..., 24. Exact comparison works because these small
               integers and their triples are exact in double. */
            for (int i = 0; i < 8; i++) ok = ok && masses[i] == 3.0 * (i + 1);
            printf("A GPU ran the kernel and scaled 8 masses by SCALE:");
            verdict(ok, 0, "the results are not the ones expected");
        } else {
            /* no GPU or driver here: the runtime's answer, not a failure of ours */
            printf("No device ran the kernel; the CUDA runtime says: '%s' (error %d):", why, dev);
            /* Without a device the step passes, as long as deviceStatus was found. */
            verdict(status != NULL, 0, "deviceStatus not found");
        }

        s->destroyCodeStream(s);
        printf("Released the code stream; its directory %s is gone:", dir);
        /* Destroying the code stream must remove its compile directory. An empty dir counts as a
           failure. */
        verdict(dir[0] && access(dir, F_OK) != 0, 0, "the directory is still there");
    }
    /* The compiler is destroyed after its code stream, and the extension last. */
    c->destroyCompiler(c);
    VX_DESTROY(ext);
}

#endif
