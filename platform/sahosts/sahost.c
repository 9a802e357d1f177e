/* The host programs' boot, texts and helpers. */
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "sahost.h"
#include "vxhost/vxbootapi.h"

static char g_libDir[PATH_MAX];

/* Starts from the build's VX_LIB_DIR and switches to the canonical <exe dir>/../lib only when
   vxmk.so is readable there, e.g. /opt/vx/bin/vxsaproducer probes /opt/vx/bin/../lib/vxmk.so and
   keeps /opt/vx/lib. */
static void lib_dir(void) {
    char exe[PATH_MAX];
    /* readlink does not terminate its result, so one byte is kept free for the terminator written
       below. */
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    snprintf(g_libDir, sizeof g_libDir, "%s", VX_LIB_DIR);
    if (n > 0) {
        char probe[PATH_MAX + 32], dir[PATH_MAX];
        char* slash;
        exe[n] = '\0';
        slash = strrchr(exe, '/');
        if (!slash) return;
        *slash = '\0';
        snprintf(probe, sizeof probe, "%s/../lib/vxmk.so", exe);
        if (access(probe, R_OK) == 0 && realpath(probe, dir)) {
            *strrchr(dir, '/') = '\0';
            snprintf(g_libDir, sizeof g_libDir, "%s", dir);
        }
    }
}

VXHndlp sahost_boot(const char* program) {
    char* words[] = {(char*)"/tmp/.", NULL};
    char failure[256] = "";
    /* On entry this holds the failure buffer's capacity; the buffer starts empty so the error line
       stays printable. */
    VXStrSize failureL = sizeof failure;
    VXHndlp h;
    lib_dir();
    setenv("VXPATH", g_libDir, 1);
    h = vxBootOpt(1, (VXargvT**)words, 0, NULL, failure, &failureL);
    if (!h) {
        fprintf(stderr, "%s: the kernel did not boot: %s\n", program, failure);
        return NULL;
    }
    /* Both hosts drive everything through h->log4qor, so a kernel without it is destroyed rather
       than returned. */
    if (!h->log4qor) {
        fprintf(stderr, "%s: the kernel runs without its logging framework\n", program);
        vxDestroy(h);
        return NULL;
    }
    return h;
}

SocketAppenderExt* sahost_extension(VXHndlp h) {
    /* The name has no terminator; the 8 passed below is its length. */
    static const VXChar kName[] = {'v', 'x', '4', 'a', 's', 'o', 'c', 'k'};
    return (SocketAppenderExt*)h->loadExtension(h, kName, 8, h->vxjnl);
}

void sahost_shutdown(VXHndlp h) {
    if (h) vxDestroy(h);
}

/* Decodes by lead byte without checking continuation bytes, and a sequence cut short at the end
   keeps the bytes it has. Each code unit consumes at least one byte, so len + 1 units always fit
   the terminator. Example: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9. */
VXChar* sahost_text(const char* s, VXStrSize* n) {
    size_t len = strlen(s), i = 0;
    VXChar* out = (VXChar*)malloc((len + 1) * sizeof(VXChar));
    VXStrSize k = 0;
    if (!out) return NULL;
    while (i < len) {
        unsigned char c = (unsigned char)s[i];
        uint32_t cp = c;
        int more = 0;
        if (c >= 0xF0) {
            cp = c & 0x07;
            more = 3;
        } else if (c >= 0xE0) {
            cp = c & 0x0F;
            more = 2;
        } else if (c >= 0xC0) {
            cp = c & 0x1F;
            more = 1;
        }
        ++i;
        while (more-- > 0 && i < len) cp = (cp << 6) | ((unsigned char)s[i++] & 0x3F);
        out[k++] = cp;
    }
    out[k] = 0;
    if (n) *n = k;
    return out;
}

Loggerp sahost_logger(VXHndlp h, const char* name) {
    Log4Qorp fw = h->log4qor;
    VXStrSize n = 0;
    VXChar* t = sahost_text(name, &n);
    Loggerp lg = t ? fw->GetLogger(fw, t, n) : NULL;
    free(t);
    return lg;
}

LoggerLevel sahost_level(const char* w) {
    /* A word's position is returned as the level, so INFO gives (LoggerLevel)4; the entry at index
       0 is never compared. */
    static const char* const kWords[] = {"", "ALL", "TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL", "OFF"};
    int i;
    for (i = 1; i < 9; ++i)
        if (strcasecmp(w, kWords[i]) == 0) return (LoggerLevel)i;
    return LL_Null;
}

void sahost_append(char** buf, size_t* len, size_t* cap, const char* s) {
    size_t n = strlen(s);
    if (*len + n + 1 > *cap) {
        /* Doubling plus n means one growth always fits s; from empty with n = 10 the capacity
           becomes 1034. */
        size_t c = (*cap ? *cap * 2 : 1024) + n;
        char* g = (char*)realloc(*buf, c);
        if (!g) {
            fprintf(stderr, "out of memory\n");
            exit(3);
        }
        *buf = g;
        *cap = c;
    }
    /* The terminator is copied too, so the buffer stays a C string while len excludes it. */
    memcpy(*buf + *len, s, n + 1);
    *len += n;
}

void sahost_xml_attr(char** buf, size_t* len, size_t* cap, const char* s) {
    char one[2] = {0, 0};
    for (; *s; ++s) {
        switch (*s) {
            case '&': sahost_append(buf, len, cap, "&amp;"); break;
            case '<': sahost_append(buf, len, cap, "&lt;"); break;
            case '>': sahost_append(buf, len, cap, "&gt;"); break;
            case '"': sahost_append(buf, len, cap, "&quot;"); break;
            case '\'': sahost_append(buf, len, cap, "&apos;"); break;
            /* Newlines are written as a character reference so they survive attribute-value
               normalization; other bytes, UTF-8 included, pass through one at a time. */
            case '\n': sahost_append(buf, len, cap, "&#10;"); break;
            default:
                one[0] = *s;
                sahost_append(buf, len, cap, one);
        }
    }
}

void* sahost_control(const char* image, const char* symbol) {
    char path[PATH_MAX + 64];
    void* dl;
    snprintf(path, sizeof path, "%s/%s", g_libDir, image);
    /* RTLD_NOLOAD only finds an image the kernel already loaded, and yields null instead of
       loading it. */
    dl = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    return dl ? dlsym(dl, symbol) : NULL;
}
