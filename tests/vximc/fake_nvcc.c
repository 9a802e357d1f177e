/* A stand-in for nvcc in the tests: writes what its environment asks for,
 * may copy a prebuilt library to the path after "-o", and exits.
 *   FAKE_NVCC_TEXT     written first, to standard error (where nvcc writes)
 *   FAKE_NVCC_BYTES    then that many bytes to standard output: lines of
 *                      99 'x' and a line feed, the last one possibly cut
 *   FAKE_NVCC_COPY     a file copied to the path after "-o"
 *   FAKE_NVCC_ARGS     a file that receives the arguments, each followed by
 *                      a zero byte (argv[0] included)
 *   FAKE_NVCC_PIDFILE  a file that receives the process id
 *   FAKE_NVCC_SLEEP    seconds to sleep before exiting
 *   FAKE_NVCC_TEMP     a file made first and removed just before a normal
 *                      exit, as nvcc does with its temporary files
 *   FAKE_NVCC_EXIT     the exit code (default 0) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void write_all(int fd, const char* p, size_t n) {
    while (n) {
        ssize_t w = write(fd, p, n);
        if (w <= 0) return;
        p += w;
        n -= (size_t)w;
    }
}

static int copy(const char* from, const char* to) {
    FILE* in = fopen(from, "rb");
    FILE* out = in ? fopen(to, "wb") : NULL;
    int ok = in && out;
    char buf[65536];
    size_t n;
    while (ok && (n = fread(buf, 1, sizeof buf, in)) > 0) ok = fwrite(buf, 1, n, out) == n;
    if (in) fclose(in);
    if (out && fclose(out) != 0) ok = 0;
    return ok;
}

int main(int argc, char** argv) {
    const char* v;
    const char* temp = getenv("FAKE_NVCC_TEMP");
    if (temp && *temp) {
        FILE* f = fopen(temp, "w");
        if (f) fclose(f);
    }
    if ((v = getenv("FAKE_NVCC_ARGS")) != NULL && *v) {
        FILE* f = fopen(v, "wb");
        if (f) {
            for (int i = 0; i < argc; ++i) fwrite(argv[i], 1, strlen(argv[i]) + 1, f);
            fclose(f);
        }
    }
    if ((v = getenv("FAKE_NVCC_PIDFILE")) != NULL && *v) {
        FILE* f = fopen(v, "w");
        if (f) {
            fprintf(f, "%ld\n", (long)getpid());
            fclose(f);
        }
    }
    if ((v = getenv("FAKE_NVCC_TEXT")) != NULL) write_all(2, v, strlen(v));
    if ((v = getenv("FAKE_NVCC_BYTES")) != NULL) {
        long n = atol(v);
        char line[100];
        memset(line, 'x', sizeof line - 1);
        line[sizeof line - 1] = '\n';
        while (n > 0) {
            size_t k = n < (long)sizeof line ? (size_t)n : sizeof line;
            write_all(1, line, k);
            n -= (long)k;
        }
    }
    if ((v = getenv("FAKE_NVCC_COPY")) != NULL && *v) {
        const char* out = NULL;
        for (int i = 1; i + 1 < argc; ++i)
            if (strcmp(argv[i], "-o") == 0) out = argv[i + 1];
        if (!out || !copy(v, out)) {
            fprintf(stderr, "fake nvcc: cannot copy %s\n", v);
            return 99;
        }
    }
    if ((v = getenv("FAKE_NVCC_SLEEP")) != NULL) sleep((unsigned)atoi(v));
    if (temp && *temp) unlink(temp);
    v = getenv("FAKE_NVCC_EXIT");
    return v ? atoi(v) : 0;
}
