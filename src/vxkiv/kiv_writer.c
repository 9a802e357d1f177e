/* The last step of the output device: the interpreter's standard streams
 * when the process has an interpreter, C's otherwise, or a writer that
 * someone installed. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE /* RTLD_DEFAULT */
#endif
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "kiv_internal.h"

/* The interpreter's PySys_WriteStdout / PySys_WriteStderr format into a
 * buffer of this many bytes and drop the rest. */
#define PYSYS_LIMIT 1000

static KIVStreamWriter g_writer;
static void* g_context;

VX_EXPORT void kivSetStreamWriter(KIVStreamWriter writer, void* context) {
    __atomic_store_n(&g_context, context, __ATOMIC_RELAXED);
    __atomic_store_n(&g_writer, writer, __ATOMIC_RELEASE);
}

void kivWritePieces(KIVPySysWrite write, const char* text, size_t textL) {
    char piece[PYSYS_LIMIT + 1];
    size_t i = 0;
    while (i < textL) {
        size_t n = 0;
        /* the pieces end on character boundaries: the interpreter decodes
         * each one on its own */
        while (i < textL && n < PYSYS_LIMIT) {
            unsigned char c = (unsigned char)text[i];
            size_t k = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            if (c == 0) {
                i++;
                continue;
            }
            if (k > textL - i) k = textL - i;
            if (n + k > PYSYS_LIMIT) break;
            memcpy(piece + n, text + i, k);
            n += k;
            i += k;
        }
        if (n) {
            piece[n] = '\0';
            write("%s", piece);
        }
    }
}

/* Looked up at each line until found: the module may be loaded before the
 * interpreter's symbols are visible; once found they stay. */
static KIVPySysWrite interpreter_writer(KIVStream stream) {
    static KIVPySysWrite out, err;
    KIVPySysWrite* slot = stream == KIV_STREAM_STDERR ? &err : &out;
    KIVPySysWrite w = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (!w) {
        const char* name = stream == KIV_STREAM_STDERR ? "PySys_WriteStderr" : "PySys_WriteStdout";
        *(void**)&w = dlsym(RTLD_DEFAULT, name);
        if (w) __atomic_store_n(slot, w, __ATOMIC_RELEASE);
    }
    return w;
}

void kivWriteStream(KIVStream stream, const char* text, size_t textL) {
    KIVStreamWriter w = __atomic_load_n(&g_writer, __ATOMIC_ACQUIRE);
    if (w) {
        w(__atomic_load_n(&g_context, __ATOMIC_RELAXED), stream, text, textL);
        return;
    }
    KIVPySysWrite py = interpreter_writer(stream);
    if (py) {
        kivWritePieces(py, text, textL);
        return;
    }
    FILE* f = stream == KIV_STREAM_STDERR ? stderr : stdout;
    fwrite(text, 1, textL, f);
    fflush(f);
}
