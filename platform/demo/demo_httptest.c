/* Starting and stopping the HTTP test server for the demo's registry and
 * cluster steps. */
#define _GNU_SOURCE /* pipe2 */
#include "demo_httptest.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Writes to "<path>.new" and then renames it over path, so a reader sees either the old file or
   the new one in full. */
static int write_file(const char* path, const char* text) {
    char tmp[160];
    FILE* f;
    snprintf(tmp, sizeof tmp, "%s.new", path);
    if ((f = fopen(tmp, "w")) == NULL) return 0;
    fputs(text, f);
    fclose(f);
    return rename(tmp, path) == 0; /* the server reads it whole or not at all */
}

/* Each call replaces the whole script in the server's directory. */
int demo_httptest_script(const DemoHttpTest* s, const char* text) {
    char path[128];
    snprintf(path, sizeof path, "%s/script.json", s->dir);
    return write_file(path, text);
}

int demo_httptest_start(DemoHttpTest* s, const char* role) {
    char record[128], script[128], server[512], rolePath[512];
    int in[2], out[2];
    char line[64] = "";
    size_t got = 0;
    time_t end;

    memset(s, 0, sizeof *s);
    /* pid and in start at -1, so stop skips the kill and the close when start fails early. */
    s->pid = -1;
    s->in = -1;
    snprintf(s->dir, sizeof s->dir, "/tmp/vxdemo-http-XXXXXX");
    /* mkdtemp replaces the XXXXXX. On failure dir is emptied, so stop removes nothing. */
    if (!mkdtemp(s->dir)) {
        s->dir[0] = '\0';
        return 0;
    }
    snprintf(record, sizeof record, "%s/record.jsonl", s->dir);
    snprintf(script, sizeof script, "%s/script.json", s->dir);
    snprintf(server, sizeof server, "%s/platform/httptest/httptest.py", VX_SOURCE_DIR);
    snprintf(rolePath, sizeof rolePath, "%s/platform/httptest/%s", VX_SOURCE_DIR, role);
    /* The script must exist before the server starts, because its path is passed with --script. */
    if (!demo_httptest_script(s, "{}\n")) return 0;
    /* The originals close on exec. The dup2 copies onto 0 and 1 drop O_CLOEXEC, so only stdin and
       stdout reach the server. */
    if (pipe2(in, O_CLOEXEC) != 0) return 0;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return 0;
    }
    s->pid = fork();
    if (s->pid == 0) {
        char* argv[] = {"/usr/bin/python3", server, "serve", "--record", record, "--script", script,
                        "--role", rolePath, NULL};
        dup2(in[0], 0);
        dup2(out[1], 1);
        execv(argv[0], argv);
        /* Exits with 127 when python3 could not be executed. */
        _exit(127);
    }
    /* The parent keeps the write end of stdin, since the server ends when it closes. It closes
       out[1], so read sees end of file if the child exits. */
    close(in[0]);
    close(out[1]);
    s->in = in[1];
    if (s->pid < 0) {
        close(out[0]);
        return 0;
    }
    /* "PORT <n>" within a bound */
    end = time(NULL) + 15;
    /* Reads until a newline, a full buffer, 15 s or end of file. The 500 ms poll lets the deadline
       be checked while the server is silent. */
    while (!strchr(line, '\n') && got + 1 < sizeof line && time(NULL) < end) {
        struct pollfd p = {out[0], POLLIN, 0};
        ssize_t n;
        if (poll(&p, 1, 500) <= 0) continue;
        n = read(out[0], line + got, sizeof line - 1 - got);
        if (n <= 0) break;
        got += (size_t)n;
        line[got] = '\0';
    }
    close(out[0]);
    /* Succeeds only when "PORT <n>" parses to a positive port. */
    return sscanf(line, "PORT %d", &s->port) == 1 && s->port > 0;
}

int demo_httptest_stop(DemoHttpTest* s) {
    char path[160];
    int i, ended = 0;
    if (s->in >= 0) close(s->in);
    s->in = -1;
    if (s->pid > 0) {
        /* Sends SIGTERM, then polls up to 100 times at 50 ms, about 5 s in all, before SIGKILL and
           a blocking wait. */
        kill(s->pid, SIGTERM);
        for (i = 0; i < 100 && !ended; ++i) {
            if (waitpid(s->pid, NULL, WNOHANG) == s->pid)
                ended = 1;
            else
                usleep(50000);
        }
        if (!ended) {
            kill(s->pid, SIGKILL);
            waitpid(s->pid, NULL, 0);
        }
    }
    s->pid = -1;
    /* Removes the two files start created, then the directory itself. */
    if (s->dir[0]) {
        snprintf(path, sizeof path, "%s/record.jsonl", s->dir);
        unlink(path);
        snprintf(path, sizeof path, "%s/script.json", s->dir);
        unlink(path);
        rmdir(s->dir);
        s->dir[0] = '\0';
    }
    return ended;
}
