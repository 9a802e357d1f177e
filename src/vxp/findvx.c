/* Kernel image location: definition library, root, search path, file name
 * and the opening of the image.
 *
 * Every text is built in an exactly sized heap block; nothing is cut to a
 * fixed limit. Libraries (definition library, kernel image) are opened only
 * from places others cannot write to. */
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bootint.h"

/* Each occurrence of this token in a definition-library text is replaced by the library's
   directory (see def_text). */
#define DEFDIR_TOKEN "@VXDEFDIR@"
/* A root text equal to this one is treated as no root at all by sk_get_boot_info. */
#define NO_ROOT "not*initialized"

/* ------------------------------------------------ installer-patched areas */

/* An installer rewrites the bytes behind each marker in the shipped file:
 * a flag character, then the text, NUL-padded. They must stay writable,
 * emitted and unmerged, so they are plain data kept with `used`. */
#define OPTIONS_MARKER "VX_Default_Options="
#define INSTALL_MARKER "Install_VXPATH="
/* Unpatched, each area holds the marker, the flag '0', and then NUL bytes. */
__attribute__((used)) char vxp_patched_options[512] = OPTIONS_MARKER "0";
__attribute__((used)) char vxp_patched_install[1001] = INSTALL_MARKER "0";

/* The text behind marker and flag; "" when the patch left it unterminated. */
static const char* patched_text(char* area, size_t areaL, size_t markerL) {
    /* hide the object from the optimiser: the bytes change in the file */
    __asm__("" : "+r"(area));
    /* The text starts markerL + 1 bytes in, past the marker and its one flag character. */
    const char* text = area + markerL + 1;
    /* The terminator is searched for only within the area, so a reader never runs past the array.
       In an unpatched area the byte after the '0' flag is NUL, which gives "". */
    return memchr(text, '\0', areaL - markerL - 1) ? text : "";
}

static const char* own_default_options(void) {
    /* sizeof minus one is the marker's length without its terminator. */
    return patched_text(vxp_patched_options, sizeof vxp_patched_options,
                        sizeof OPTIONS_MARKER - 1);
}

static const char* own_install_vxpath(void) {
    return patched_text(vxp_patched_install, sizeof vxp_patched_install,
                        sizeof INSTALL_MARKER - 1);
}

/* These are exported under the same names that def_text looks up with dlsym in a definition
   library. */
VX_EXPORT const char* vx_get_default_options(void) { return own_default_options(); }
VX_EXPORT const char* vx_get_install_vxpath(void) { return own_install_vxpath(); }

/* --------------------------------------------------- definition record */

vxzBootInfo* vxp_bootinfo_new(void) {
    /* The record is zeroed, then each of the nine text fields gets its own one-byte empty block,
       so later code can read, free or clear any field directly. If an allocation fails, the
       partial record goes to vxzBootInfoFree and null is returned. */
    vxzBootInfo* bi = calloc(1, sizeof *bi);
    if (!bi) return NULL;
    char** texts[] = {&bi->image,   &bi->pre_paths,  &bi->install_paths,
                      &bi->commandline_paths, &bi->users_paths, &bi->post_paths,
                      &bi->options, &bi->qorroot,    &bi->altqorroot};
    for (size_t i = 0; i < sizeof texts / sizeof texts[0]; i++) {
        *texts[i] = calloc(1, 1);
        if (!*texts[i]) {
            vxzBootInfoFree(bi);
            return NULL;
        }
    }
    return bi;
}

/* ------------------------------------------------------------- helpers */

static int notes_on(void) { return getenv("VXDEFV") != NULL; }

/* A null text is read as "". */
static const char* tx(const char* s) { return s ? s : ""; }

/* Replaces a text field by a heap copy; on failure the field keeps its value. */
static void text_set(char** field, const char* value) {
    char* p = strdup(value);
    if (!p) return;
    free(*field);
    *field = p;
}

static void text_take(char** field, char* heap) {
    free(*field);
    *field = heap;
}

/* Empties a field in place (its block stays), so no allocation can fail. */
static void text_clear(char** field) {
    if (*field)
        (*field)[0] = '\0';
    else
        *field = calloc(1, 1);
}

/* strlen(s) bytes from s + 1 include the terminator, so "0abc" becomes "abc". */
static void drop_first(char* s) {
    if (s && *s) memmove(s, s + 1, strlen(s));
}

/* a + b + c in one exactly sized block */
static char* concat3(const char* a, const char* b, const char* c) {
    /* Callers pass "" as c to build a two-part text. */
    size_t al = strlen(a), bl = strlen(b), cl = strlen(c);
    char* r = malloc(al + bl + cl + 1);
    if (!r) return NULL;
    memcpy(r, a, al);
    memcpy(r + al, b, bl);
    memcpy(r + al + bl, c, cl + 1);
    return r;
}

/* Only the first n bytes are read, so s need not end at n. */
static char* copy_n(const char* s, size_t n) {
    char* r = malloc(n + 1);
    if (!r) return NULL;
    memcpy(r, s, n);
    r[n] = '\0';
    return r;
}

/* A file that could be an image: it exists and is no directory. */
static int file_exists(const char* path) {
    /* stat follows links, so a link to a regular file counts as a file. */
    struct stat st;
    return stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

static int mode_trusted(const struct stat* st) {
    /* A mode writable by others is refused. A group-writable mode passes only when the owner is
       root or the effective user, so mode 0775 owned by another user gives 0. */
    if (st->st_mode & S_IWOTH) return 0;
    if ((st->st_mode & S_IWGRP) && st->st_uid != 0 && st->st_uid != geteuid()) return 0;
    return 1;
}

static int stat_trusted(const char* path) {
    struct stat st;
    /* A failing stat counts as a refusal. */
    return stat(path, &st) == 0 && mode_trusted(&st);
}

/* Cuts a resolved path to its directory ("/" for a file in the root). */
static void cut_to_dir(char* real) {
    /* "/opt/vx/lib.so" becomes "/opt/vx", "/lib.so" becomes "/", and a text with no slash stays
       unchanged. */
    char* slash = strrchr(real, '/');
    if (slash == real)
        slash[1] = '\0';
    else if (slash)
        *slash = '\0';
}

int vxp_path_trusted(const char* path) {
    /* the directory named in the path (a link there could be swapped) ... */
    const char* slash = strrchr(path, '/');
    /* This is the directory as written in the path: "lib/vxmk.so" gives "lib", "/x.so" gives "/",
       and a bare name gives ".". */
    char* named = slash ? copy_n(path, slash == path ? 1 : (size_t)(slash - path)) : strdup(".");
    /* Resolving before stat means the check applies to the link's target. Any failure along the
       way gives 0. */
    char* namedReal = named ? realpath(named, NULL) : NULL;
    int ok = namedReal && stat_trusted(namedReal);
    free(named);
    free(namedReal);
    /* ... and the file the path resolves to, with its own directory */
    char* real = ok ? realpath(path, NULL) : NULL;
    ok = real && stat_trusted(real);
    if (ok) {
        /* The resolved file's own directory is checked as well. It differs from the named
           directory when the file is a link to somewhere else. */
        cut_to_dir(real);
        ok = stat_trusted(real);
    }
    free(real);
    return ok;
}

/* Formats a failure text into the record's buffer, cut to fit. */
static void set_failure(SKBoot_info* info, const char* fmt, ...) {
    if (!info->error_message) return;
    va_list ap;
    va_start(ap, fmt);
    /* The text is cut to VXBOOT_ERRBUF_SIZE, so error_message must point at a buffer at least that
       large. */
    vsnprintf(info->error_message, VXBOOT_ERRBUF_SIZE, fmt, ap);
    va_end(ap);
    info->error_message_length = (VXStrSize)strlen(info->error_message);
}

/* ------------------------------------------------------- text replace */

char* skz_strreplace(const char* text, const char* token, const char* replacement) {
    if (!text) return NULL;
    if (!replacement) replacement = "";
    size_t tl = token ? strlen(token) : 0;
    if (tl == 0) return strdup(text);
    size_t rl = strlen(replacement), count = 0;
    /* Hits are counted without overlap, skipping tl bytes after each, exactly as the copy loop
       below walks them. */
    for (const char* p = strstr(text, token); p; p = strstr(p + tl, token)) count++;
    size_t len = strlen(text);
    /* each replacement changes the length by rl - tl */
    size_t outL = len - count * tl + count * rl;
    char* out = malloc(outL + 1);
    if (!out) return NULL;
    char* o = out;
    const char* p = text;
    for (const char* hit = strstr(p, token); hit; hit = strstr(p, token)) {
        memcpy(o, p, (size_t)(hit - p));
        o += hit - p;
        memcpy(o, replacement, rl);
        o += rl;
        p = hit + tl;
    }
    /* The tail after the last hit is copied with its terminator. */
    memcpy(o, p, strlen(p) + 1);
    return out;
}

/* ------------------------------------------------ definition library */

typedef const char* (*def_getter)(void);

/* The replaced text of a definition-library getter, or null. */
static char* def_text(void* lib, const char* name, const char* libdir) {
    /* A getter the library lacks gives null. Otherwise the result is a fresh block that the caller
       owns. */
    def_getter f = (def_getter)dlsym(lib, name);
    const char* t = f ? f() : NULL;
    return t ? skz_strreplace(t, DEFDIR_TOKEN, libdir) : NULL;
}

int sk_get_boot_info(const char* directory, vxzBootInfo* d) {
    if (!directory || !*directory) return 0;
    /* vxdef.dat is tried before vxdef.so. When neither exists, 0 is returned and d is left
       untouched. */
    char* path = concat3(directory, "/", "vxdef.dat");
    if (!path) return 0;
    if (!file_exists(path)) {
        free(path);
        path = concat3(directory, "/", "vxdef.so");
        if (!path) return 0;
        if (!file_exists(path)) {
            free(path);
            return 0;
        }
    }
    if (!vxp_path_trusted(path)) {
        /* anyone could have put it there: as if there were none */
        if (notes_on()) printf("NOTE: VXDEF Location      [%s] skipped: writable by others\n", path);
        free(path);
        return 0;
    }
    void* lib = dlopen(path, RTLD_LAZY);
    if (!lib) {
        free(path);
        return 0;
    }
    /* When realpath fails, the directory is used as it was named. */
    char* resolved = realpath(directory, NULL);
    const char* libdir = resolved ? resolved : directory;
    if (notes_on()) printf("realpath(\"%s\") => \"%s\"\n", path, libdir);

    /* only texts that came from the library carry a flag character */
    int installFromLib = 0, rootFromLib = 0;
    /* An install text is taken only when it is non-empty. An empty or missing one keeps the
       current install_paths. */
    char* t = def_text(lib, "vx_get_install_vxpath", libdir);
    if (t && *t) {
        text_take(&d->install_paths, t);
        installFromLib = 1;
    } else {
        free(t);
    }
    /* The options are replaced whenever the getter exists, even by an empty text, and cleared when
       it does not. */
    t = def_text(lib, "vx_get_default_options", libdir);
    if (t)
        text_take(&d->options, t);
    else
        text_clear(&d->options);
    /* A root is taken only when it is non-empty and not NO_ROOT. */
    t = def_text(lib, "vx_haqorrt", libdir);
    if (t && *t && strcmp(t, NO_ROOT) != 0) {
        text_take(&d->qorroot, t);
        rootFromLib = 1;
    } else {
        free(t);
    }
    free(resolved);
    /* The texts were already copied by skz_strreplace, so the library can be closed. */
    dlclose(lib);

    /* A leading '0' sets the matching *security field and is removed: "0/opt/vx" becomes
       "/opt/vx". */
    if (installFromLib && d->install_paths[0] == '0') {
        d->pathssecurity = 1;
        drop_first(d->install_paths);
    }
    /* Options are cleared unless they came from the library, so a leading '0' here can only come
       from it. */
    if (d->options && d->options[0] == '0') {
        d->optionssecurity = 1;
        drop_first(d->options);
    }
    if (rootFromLib && d->qorroot[0] == '0') {
        d->qorrootsecurity = 1;
        drop_first(d->qorroot);
    }
    /* A root that is still empty becomes a copy of altqorroot. */
    if (!tx(d->qorroot)[0]) text_set(&d->qorroot, tx(d->altqorroot));

    if (notes_on()) {
        printf("NOTE: VXDEF Location      [%s] \n", path);
        printf("NOTE:       Install       [%s] \n", tx(d->install_paths));
        printf("NOTE:       Options       [%s] \n", tx(d->options));
        printf("NOTE:       QORROOT       [%s] \n", tx(d->qorroot));
    }
    free(path);
    return 1;
}

int sk_validate_qorroot(vxzBootInfo* d) {
    const char* alt = tx(d->altqorroot);
    /* The root counts as valid when <alt>/qorexe is a directory. install_paths then becomes
       "<alt>/qorexe:<alt>/utilities/bin", so "/opt/q" gives "/opt/q/qorexe:/opt/q/utilities/bin". */
    char* dir = concat3(alt, "/qorexe", "");
    struct stat st;
    int valid = dir && stat(dir, &st) == 0 && S_ISDIR(st.st_mode);
    if (valid) {
        char* second = concat3(alt, "/utilities/bin", "");
        char* list = second ? concat3(dir, ":", second) : NULL;
        if (list) text_take(&d->install_paths, list);
        free(second);
    }
    free(dir);
    /* Validity depends only on the directory, even when building the list ran out of memory. */
    return valid;
}

static int is_blank(char c) { return c == ' ' || c == '\t'; }

void bk_locate_qorroot(VXargcT argc, VXargvT** argv, vxzBootInfo* d) {
    const char* cand = NULL;
    size_t candL = 0;

    /* QORV9_OPTIONS is scanned for "-set qorroot <value>", with each word all lowercase or all
       uppercase and separated by spaces or tabs. When several are found, the last one wins. */
    const char* q9 = getenv("QORV9_OPTIONS");
    if (q9 && *q9) {
        const char* p = q9;
        while (*p) {
            if ((strncmp(p, "-set", 4) == 0 || strncmp(p, "-SET", 4) == 0) && is_blank(p[4])) {
                const char* q = p + 4;
                while (is_blank(*q)) q++;
                if ((strncmp(q, "qorroot", 7) == 0 || strncmp(q, "QORROOT", 7) == 0) &&
                    is_blank(q[7])) {
                    q += 7;
                    while (is_blank(*q)) q++;
                    cand = q;
                    while (*q && !is_blank(*q)) q++;
                    candL = (size_t)(q - cand);
                    p = q;
                    /* Scanning resumes after the value. */
                    continue;
                }
                /* A "-set" followed by another name is skipped, and scanning resumes at the name. */
                p += 4;
                continue;
            }
            p++;
        }
    }

    /* In argv only the exact words "-set", then "qorroot" or "QORROOT", then a value count. An
       argv match replaces one from the environment: "-set qorroot /opt/q" gives "/opt/q". */
    size_t n = vxp_word_count(argc, argv);
    const char* const* w = (const char* const*)argv;
    for (size_t i = 0; i < n;) {
        if (strcmp(w[i], "-set") != 0) {
            i++;
            continue;
        }
        /* A trailing "-set", or a name with no value after it, ends the scan. */
        if (i + 1 >= n) break;
        if (strcmp(w[i + 1], "qorroot") == 0 || strcmp(w[i + 1], "QORROOT") == 0) {
            if (i + 2 >= n) break;
            cand = w[i + 2];
            candL = strlen(cand);
            i += 3;
        } else {
            i += 2;
        }
    }

    /* A root given as an argument or in the environment wins over the image, so no derivation is
       done. */
    if (cand && candL) {
        char* alt = copy_n(cand, candL);
        if (alt) text_take(&d->altqorroot, alt);
        return;
    }

    /* derive it from the image: <root>/qorexe/prog or <root>/utilities/bin/prog */
    const char* image = d->image;
    if (!image || !*image) return;
    char* dir = realpath(image, NULL);
    if (!dir) dir = strdup(image);
    if (!dir) return;
    if (notes_on()) printf("altroot: realpath(\"%s\") => \"%s\"\n", image, dir);
    char* slash = strrchr(dir, '/');
    /* The image name is cut at its last slash. A directory ending in a suffix yields the part
       before it: "/opt/q/qorexe/prog" gives "/opt/q". A directory equal to the suffix alone is not
       used, because dl must exceed sl. */
    if (slash) *slash = '\0';
    if (notes_on()) printf("altroot2: \"%s\"\n", dir);
    static const char* const suffixes[] = {"/qorexe", "/utilities/bin"};
    size_t dl = strlen(dir);
    for (size_t i = 0; i < sizeof suffixes / sizeof suffixes[0]; i++) {
        size_t sl = strlen(suffixes[i]);
        if (dl > sl && strcmp(dir + dl - sl, suffixes[i]) == 0) {
            dir[dl - sl] = '\0';
            if (notes_on()) printf("altroot3: \"%s\"\n", dir);
            text_set(&d->altqorroot, dir);
            break;
        }
    }
    free(dir);
}

void vx_get_def_vxinfo(VXargcT argc, VXargvT** argv, vxzBootInfo* d) {
    /* Every field except image starts empty. With no argv words the record stays that way. */
    text_clear(&d->pre_paths);
    text_clear(&d->install_paths);
    text_clear(&d->commandline_paths);
    text_clear(&d->users_paths);
    text_clear(&d->post_paths);
    text_clear(&d->options);
    text_clear(&d->qorroot);
    text_clear(&d->altqorroot);
    d->pathssecurity = d->optionssecurity = d->qorrootsecurity = 0;
    if (vxp_word_count(argc, argv) == 0) return;

    bk_locate_qorroot(argc, argv, d);
    const char* alt = tx(d->altqorroot);
    if (*alt) {
        /* Validation can rewrite install_paths and, through the library read below, other fields
           too. */
        int valid = sk_validate_qorroot(d);
        alt = tx(d->altqorroot);
        if (notes_on()) printf(valid ? "NOTE: ALT QORROOT [%s]\n" : "NOTE: ALT QORROOT [%s] Not Valid\n", alt);
    }

    if (d->image && *d->image) {
        const char* slash = strrchr(d->image, '/');
        /* The image's directory is used: "bin/prog" gives "bin", and a name with no slash gives
           ".". */
        char* dir = slash ? copy_n(d->image, (size_t)(slash - d->image)) : strdup(".");
        int found = dir && sk_get_boot_info(dir, d);
        free(dir);
        if (found) return;
    }
    alt = tx(d->altqorroot);
    if (*alt) {
        /* the library may overwrite the field we read the directory from */
        char* dir = strdup(alt);
        if (dir) sk_get_boot_info(dir, d);
        free(dir);
    }
}

/* ----------------------------------------------------- image search */

enum { LOAD_NOT_FOUND, LOAD_OK, LOAD_FAILED };

static int load_from_list(const char* list, SKBoot_info* info) {
    /* The list is split at colons and each entry is tried as directory + "/" + vxmkname. The first
       existing file decides: if it is refused or fails to load, the search stops there. An empty
       list or an empty entry yields "/" + the file name. */
    const char* file = info->vxmkname;
    const char* p = list;
    do {
        const char* end = p;
        while (*end && *end != ':') end++;
        /* directory + "/" + file */
        size_t dl = (size_t)(end - p), fl = strlen(file);
        char* path = malloc(dl + fl + 2);
        /* Running out of memory is reported as not found. */
        if (!path) return LOAD_NOT_FOUND;
        memcpy(path, p, dl);
        path[dl] = '/';
        memcpy(path + dl + 1, file, fl + 1);

        if (file_exists(path)) {
            if (!vxp_path_trusted(path)) {
                set_failure(info, " Cannot dlopen [%s] : [%s: refused, others can write there]\n",
                            file, path);
                free(path);
                return LOAD_FAILED;
            }
            void* lib = dlopen(path, RTLD_LAZY);
            if (!lib) {
                const char* why = dlerror();
                set_failure(info, " Cannot dlopen [%s] : [%s]\n", file, why ? why : "<dlerror failed>");
                free(path);
                return LOAD_FAILED;
            }
            /* If the entry symbol is missing, the library is closed before failing. */
            void* entry = dlsym(lib, VXBOOT_ENTRY_NAME);
            if (!entry) {
                dlclose(lib);
                set_failure(info, " 'vxBoot'  Entry point missing : [%s]\n", file);
                free(path);
                return LOAD_FAILED;
            }
            if (getenv("WHICHVX")) printf("VX: [%s]\n", path);
            /* The open handle stays in info. It is unloaded through bk_unload_vx when the boot
               later fails. */
            info->entrypoint = (SKBoot_entry)entry;
            info->handle = lib;
            free(path);
            return LOAD_OK;
        }
        free(path);
        while (*end == ':') end++;
        p = end;
    } while (*p);
    return LOAD_NOT_FOUND;
}

VXBoolean bk_load_vxmk(const char* list, SKBoot_info* info) {
    return load_from_list(tx(list), info) == LOAD_OK;
}

VX_EXPORT void bk_unload_vx(void* handle) {
    if (handle) dlclose(handle);
}

VX_EXPORT int bk_initial_pathstate(const SKBoot_info* info) {
    int mask = 0;
    /* Option words can hold several tokens. A "nopath" token followed by letters sets bits, so
       "nopath tc" gives VXNOPATH_VXPATH | VXNOPATH_CMDLINE. Other letters are ignored. */
    if (!info || info->option_count <= 0 || !info->options) return 0;
    for (int k = 0; k < info->option_count; k++) {
        const char* p = info->options[k];
        if (!p) continue;
        for (;;) {
            while (is_blank(*p)) p++;
            if (!*p) break;
            const char* tok = p;
            while (*p && *p != ' ') p++;
            /* Any other token is skipped, and the scan resumes at the space after it. */
            if (p - tok != 6 || memcmp(tok, "nopath", 6) != 0) continue;
            while (is_blank(*p)) p++;
            for (; *p && !is_blank(*p); p++) {
                switch (*p) {
                    case 't': mask |= VXNOPATH_VXPATH; break;
                    case 'i': mask |= VXNOPATH_INSTALL; break;
                    case 'c': mask |= VXNOPATH_CMDLINE; break;
                    case 'p': mask |= VXNOPATH_PRE; break;
                    case 'e': mask |= VXNOPATH_POST; break;
                    default: break;
                }
            }
        }
    }
    return mask;
}

/* Puts NAME=value into the environment, noting it when asked. The block
 * belongs to the environment afterwards. 0 when out of memory. */
static int put_assignment(const char* name, const char* value) {
    char* kv = concat3(name, "=", value);
    if (!kv) return 0;
    if (notes_on()) printf("NOTE: PUTENV [%s]\n", kv);
    /* The block goes to putenv and is freed only when putenv refuses it. The result still reports
       1 in that case. */
    if (putenv(kv) != 0) free(kv);
    return 1;
}

static char* env_copy(const char* name) {
    /* Copies are taken so that later put_assignment calls do not change them. */
    const char* v = getenv(name);
    return v ? strdup(v) : NULL;
}

/* The non-empty parts joined by ':', no separator at the ends. */
static char* join_parts(const char* const* parts, int n) {
    /* The total counts every part with one separator plus the terminator, an upper bound because
       empty parts are skipped. {"a", "", "b"} gives "a:b". */
    size_t total = 1;
    for (int i = 0; i < n; i++) total += strlen(parts[i]) + 1;
    char* joined = malloc(total);
    if (!joined) return NULL;
    char* o = joined;
    for (int i = 0; i < n; i++) {
        size_t l = strlen(parts[i]);
        if (!l) continue;
        if (o != joined) *o++ = ':';
        memcpy(o, parts[i], l);
        o += l;
    }
    *o = '\0';
    return joined;
}

/* VXMK first, then the path list; the first existing image decides. */
static VXBoolean search_image(SKBoot_info* info, const char* vxmk, const char* pathlist) {
    /* VXMK is searched first, and the path list only when nothing was found there. A failed load
       in either stops the search. */
    int r = vxmk ? load_from_list(vxmk, info) : LOAD_NOT_FOUND;
    if (r == LOAD_NOT_FOUND) r = load_from_list(pathlist, info);
    if (r != LOAD_NOT_FOUND) return r == LOAD_OK;

    static const char fmt[] = " Cannot Locate [%s] in [%s]";
    /* The size is the format minus its two "%s" (4 characters), plus both texts and the
       terminator. error_message then points to this heap block instead of the caller's buffer. */
    size_t need = strlen(fmt) - 4 + strlen(info->vxmkname) + strlen(pathlist) + 1;
    char* text = malloc(need);
    if (text) {
        snprintf(text, need, fmt, info->vxmkname, pathlist);
        info->error_message = text;
        info->error_message_length = (VXStrSize)strlen(text);
    } else {
        set_failure(info, " Cannot Locate vxmk: out of memory");
    }
    return VX_FALSE;
}

VX_EXPORT VXBoolean bk_find_vx(VXargcT argc, VXargvT** argv, SKBoot_info* info) {
    if (!info) return VX_FALSE;
    if (info->error_message) info->error_message[0] = '\0';
    if (!info->boot_options) info->boot_options = vxp_bootinfo_new();
    vxzBootInfo* d = info->boot_options;
    if (!d) {
        set_failure(info, "vxBoot Failure: Malloc Failure boot options");
        return VX_FALSE;
    }

    /* The order matters: the environment is cleared, the image is taken from argv[0], the
       definitions are read, then come the default options, the option environment, the nopath
       mask, and last the path list. */
    bk_clear_option_environment(vx_startup_clear_env_table);
    if (vxp_word_count(argc, argv) > 0) text_set(&d->image, (const char*)argv[0]);
    vx_get_def_vxinfo(argc, argv, d);

    /* Options come from the definitions, or else from the patched default text. A leading '0' or
       '1' flag is skipped. */
    const char* opts = tx(d->options)[0] ? d->options : own_default_options();
    if (*opts == '0' || *opts == '1') opts++;
    bk_initialize_default_options(opts);

    bk_initialize_option_environment(argc, argv, vx_startup_env_table);
    int mask = bk_initial_pathstate(info);

    /* The install text comes from the definitions, or else from the patched install area. */
    const char* install = tx(d->install_paths);
    if (!*install) {
        install = own_install_vxpath();
        if (*install == '0') install++;
        if (notes_on()) printf("NOTE: VX Paths accessed from image [ %s]\n", install);
    }

    char* users = env_copy("VXPATH");
    char* cmdline = env_copy("CMDLINE_VXPATH");
    char* pre = env_copy("PRE_VXPATH");
    char* post = env_copy("POST_VXPATH");
    char* vxmk = env_copy("VXMK");
    const char* mkname = getenv("VXMKNAME");
    const char* parts[5];
    /* The search order is pre, command line, VXPATH, install, post. Masked parts become "" and are
       dropped when joined. */
    parts[0] = (mask & VXNOPATH_PRE) ? "" : tx(pre);
    parts[1] = (mask & VXNOPATH_CMDLINE) ? "" : tx(cmdline);
    parts[2] = (mask & VXNOPATH_VXPATH) ? "" : tx(users);
    parts[3] = (mask & VXNOPATH_INSTALL) ? "" : install;
    parts[4] = (mask & VXNOPATH_POST) ? "" : tx(post);

    /* The record keeps the parts actually used, install excepted. */
    text_set(&d->pre_paths, parts[0]);
    text_set(&d->commandline_paths, parts[1]);
    text_set(&d->users_paths, parts[2]);
    text_set(&d->post_paths, parts[4]);

    /* A VXMKNAME shorter than 255 characters is used with debugversion 2. A longer one falls back
       to "vxmk.so". Without VXMKNAME, a set VXDEBUG chooses "vxmkd.so" with debugversion 1. */
    if (mkname) {
        if (strlen(mkname) < 255) {
            strcpy(info->vxmkname, mkname);
            info->debugversion = 2;
        } else {
            strcpy(info->vxmkname, "vxmk.so");
            info->debugversion = 0;
        }
    } else if (getenv("VXDEBUG")) {
        strcpy(info->vxmkname, "vxmkd.so");
        info->debugversion = 1;
    } else {
        strcpy(info->vxmkname, "vxmk.so");
        info->debugversion = 0;
    }

    /* For the exported QORROOT, altqorroot is preferred over qorroot. */
    const char* root = tx(d->altqorroot)[0] ? d->altqorroot : tx(d->qorroot);
    if (*root) put_assignment("QORROOT", root);

    VXBoolean found = VX_FALSE;
    char* joined = join_parts(parts, 5);
    /* VX_PATHLIST is exported before the search. If joining or exporting fails, no search is made. */
    if (!joined || !put_assignment("VX_PATHLIST", joined))
        set_failure(info, "Cannot Allocate Memory for VX_PATHLIST");
    else
        found = search_image(info, vxmk, joined);

    /* Only the environment copies and the joined list are freed. The texts kept in info and d
       remain. */
    free(joined);
    free(users);
    free(cmdline);
    free(pre);
    free(post);
    free(vxmk);
    return found;
}
