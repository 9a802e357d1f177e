/* The client road in the demo: the scripted test server on a loopback
 * port, the client's own start-up, a connection, "builtins.echo" and a
 * scripted action that answers with a table, each response walked. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "vxhost/vxbootapi.h"
#include "vxhost/vxhandle.h"
#include "vxkiv/kivconnection.h"
#include "vxkiv/kivinit.h"
#include "vxkiv/kivmessage.h"
#include "vxkiv/kivresponse.h"
#include "vxkiv/kivtable.h"

/* Declared here so that posix_spawn can hand the demo's own environment to the test server. */
extern char** environ;

/* Every step prints a heading without a newline and then calls the verdict with whether it passed,
   a status (0 when there is none) and the text to show when it did not. */
typedef void (*Verdict)(int ok, VXStatus st, const char* why);

/* Filled by server_start: pid stays -1 when no child was spawned, in is -1 once closed, and port
   stays 0 until the server reports one. */
typedef struct Server {
    pid_t pid;
    int in; /* its standard input: closing it ends the server */
    int port;
} Server;

/* Monotonic, so wall-clock changes cannot stretch or shorten the deadlines; 2 s plus 500000000 ns
   gives 2500. */
static long now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* The first line the server writes, within `ms` milliseconds. */
static void read_line(int fd, char* line, size_t lineL, long ms) {
    size_t n = 0;
    long deadline = now_ms() + ms;
    line[0] = '\0';
    /* One byte is always kept for the terminator, and the line is re-terminated after each byte,
       so a time-out still leaves a usable partial line. */
    while (n + 1 < lineL) {
        long left = deadline - now_ms();
        struct pollfd p = {fd, POLLIN, 0};
        if (left <= 0) break;
        int rc = poll(&p, 1, (int)left);
        /* An interrupted poll is retried with the time left recomputed, so the overall deadline
           holds. */
        if (rc < 0 && errno == EINTR) continue;
        char c;
        /* A time-out, end of file, a read error or the newline ends the line; the newline itself
           is not stored. */
        if (rc <= 0 || read(fd, &c, 1) != 1 || c == '\n') break;
        line[n++] = c;
        line[n] = '\0';
    }
}

/* Answers 1 only when the server reported a port. On failure after the spawn, pid and in stay set,
   so the caller must still call server_stop. */
static int server_start(Server* s) {
    int in[2], out[2];
    s->pid = -1;
    s->in = -1;
    s->port = 0;
    /* Both pipes are close-on-exec, so the child keeps only the copies duplicated onto its
       descriptors 0 and 1. */
    if (pipe2(in, O_CLOEXEC) != 0) return 0;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return 0;
    }
    char script[4096];
    snprintf(script, sizeof script, "%s/platform/kaltest/kal_test_server.py", VX_SOURCE_DIR);
    char* argv[] = {"/usr/bin/python3", "-B", "-u", script, "--port", "0", "--watch-stdin", NULL};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    int rc = posix_spawn(&s->pid, argv[0], &fa, NULL, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    /* The parent closes the child's ends; otherwise reading out[0] would never see end of file. */
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        s->pid = -1;
        close(in[1]);
        close(out[0]);
        return 0;
    }
    s->in = in[1];
    char line[64];
    /* Waits up to 20 seconds for the server's first line. */
    read_line(out[0], line, sizeof line, 20000);
    close(out[0]);
    /* "PORT 40123" gives 40123; any other first line, or a number that atoi reads as 0, leaves
       port 0 and fails the start. */
    if (strncmp(line, "PORT ", 5) == 0) s->port = atoi(line + 5);
    return s->port > 0;
}

/* Ends the server and reaps it; 1 when it went. */
static int server_stop(Server* s) {
    /* Closing the server's standard input is the request to end. */
    if (s->in >= 0) close(s->in);
    s->in = -1;
    if (s->pid < 0) return 1;
    /* Each round polls every 5 ms for 5 seconds and ends with a SIGKILL; the second round reaps
       the killed child, and only after both rounds fail is 0 answered. */
    for (int round = 0; round < 2; ++round) {
        long deadline = now_ms() + 5000;
        while (now_ms() < deadline) {
            int st;
            pid_t r = waitpid(s->pid, &st, WNOHANG);
            /* ECHILD means the child was already reaped, which also counts as gone. */
            if (r == s->pid || (r < 0 && errno == ECHILD)) {
                s->pid = -1;
                return 1;
            }
            usleep(5000);
        }
        kill(s->pid, SIGKILL);
    }
    return 0;
}

/* The lines of a walked response: log messages with their levels, each
 * result (a table with its rows), the disposition. */
static void walk(KIVResponse* r) {
    int32_t n = kivResponseGetNMessages(r);
    for (int32_t i = 0; i < n; ++i) {
        const char* level = kivResponseGetMessageLevel(r);
        printf("  log [%s] %s\n", level ? level : "?", kivResponseGetNextMessage(r));
    }
    KIVValue* v;
    while ((v = kivResponseGetNextResult(r)) != NULL) {
        const char* type = kivValueGetType(v);
        /* A result without a key prints as an empty key. */
        const char* key = kivValueGetKey(v) ? kivValueGetKey(v) : "";
        if (strcmp(type, "string") == 0) {
            printf("  result %s (string) = \"%s\"\n", key, kivValueGetString(v));
        } else if (strcmp(type, "int32") == 0) {
            printf("  result %s (int32) = %d\n", key, kivValueGetInt32(v));
        } else if (strcmp(type, "int64") == 0) {
            printf("  result %s (int64) = %s\n", key, kivValueGetInt64AsString(v));
        } else if (strcmp(type, "double") == 0) {
            printf("  result %s (double) = %g\n", key, kivValueGetDouble(v));
        } else if (strcmp(type, "table") == 0) {
            /* The table is a separate object with its own destroy; when it cannot be made, the
               error text is read from the value. */
            KIVTable* t = kivValueGetTable(v);
            if (!t) {
                printf("  result %s (table) could not be read: %s\n", key, kivValueGetLastErrorMessage(v));
                continue;
            }
            int64_t cols = kivTableGetNColumns(t), rows = kivTableGetNRows(t);
            printf("  result %s (table \"%s\", %lld rows):", key, kivTableGetName(t), (long long)rows);
            for (int64_t c = 0; c < cols; ++c)
                printf("%s %s (%s)", c ? "," : "", kivTableGetColumnName(t, c), kivTableGetColumnType(t, c));
            printf("\n");
            for (int64_t row = 0; row < rows; ++row) {
                printf("    row %lld:", (long long)(row + 1));
                for (int64_t c = 0; c < cols; ++c) {
                    const char* ct = kivTableGetColumnType(t, c);
                    /* Cells are separated by " | "; the first cell gets only the leading space. */
                    printf("%s ", c ? " |" : "");
                    /* The cell getter follows the column type; any other type, such as varchar, is
                       read as a string and a null cell prints as "(null)". */
                    if (strcmp(ct, "int64") == 0)
                        printf("%s", kivTableGetCellInt64ValueAsString(t, row, c));
                    else if (strcmp(ct, "double") == 0)
                        printf("%g", kivTableGetCellDoubleValue(t, row, c));
                    else if (strcmp(ct, "int32") == 0)
                        printf("%d", kivTableGetCellInt32Value(t, row, c));
                    else {
                        const char* s = kivTableGetCellStringValue(t, row, c);
                        printf("%s", s ? s : "(null)");
                    }
                }
                printf("\n");
            }
            kivTableDestroy(t);
        } else {
            printf("  result %s (%s)\n", key, type);
        }
    }
    if (kivResponseHasDisposition(r)) {
        const char* reason = kivResponseGetDispositionReason(r);
        const char* status = kivResponseGetDispositionStatus(r);
        printf("  disposition: severity %d, reason %s, status code %d%s%s\n", kivResponseGetDispositionSeverity(r),
               reason ? reason : "(none)", kivResponseGetDispositionStatusCode(r), status ? ", " : "",
               status ? status : "");
    }
}

/* Invokes an action and walks each response up to the disposition; 1
 * when the action ended normally. */
static int run(KIVConnection* c, const char* action, KIVValueList* params, Verdict verdict) {
    /* A nonzero invoke status is a failure reported with the connection's last message; no
       response is read then. */
    int64_t st = kivConnectionInvoke(c, action, params);
    printf("Invoked \"%s\" with %d parameter(s); its responses:", action, kivValueListGetNItems(params));
    if (st != 0) {
        verdict(0, (VXStatus)st, kivConnectionGetLastErrorMessage(c));
        return 0;
    }
    printf("\n");
    int ok = 1, responses = 0;
    /* A message that cannot become a response ends the loop and fails the action, even while
       responses are still pending. */
    while (kivConnectionHasPendingResponses(c)) {
        KIVMessage* m = kivConnectionReceive(c);
        KIVResponse* r = m ? kivMessageToResponse(m, c) : NULL;
        if (!r) {
            printf("  (no response: %s)\n", m ? kivMessageGetLastErrorMessage(m) : kivConnectionGetLastErrorMessage(c));
            kivMessageDestroy(m);
            ok = 0;
            break;
        }
        /* The message is released as soon as it has been converted; the response is walked and
           then destroyed. */
        kivMessageDestroy(m);
        walk(r);
        responses++;
        /* A disposition with a nonzero severity marks the action as failed. */
        if (kivResponseHasDisposition(r) && kivResponseGetDispositionSeverity(r) != 0) ok = 0;
        kivResponseDestroy(r);
    }
    printf("Walked %d response(s) of \"%s\":", responses, action);
    /* Passing also needs at least one response, so an action that answered nothing fails. */
    verdict(ok && responses > 0, 0, "the action did not end normally");
    return ok;
}

/* Script for "test.script": first a response holding one log at level 3, then one holding a
   "cities" table result (three columns, three rows) and an empty disposition. */
static const char kTableScript[] =
    "[{\"response\": {\"logs\": [[3, \"NOTE: three cities follow.\"]]}},"
    " {\"response\": {\"results\": [{\"type\": \"table\", \"key\": \"cities\", \"value\": {"
    "\"name\": \"CITIES\", \"columns\": [{\"name\": \"city\", \"type\": \"varchar\"},"
    " {\"name\": \"people\", \"type\": \"int64\"}, {\"name\": \"km2\", \"type\": \"double\"}],"
    " \"rows\": [[\"Oslo\", 709000, 454.0], [\"Bergen\", 291000, 465.3], [\"Tromso\", 78000, 2521.0]]}}],"
    " \"disposition\": {}}}]";

/* Runs the steps in order: server, client kernel, connection, the two actions, close, server stop,
   kernel shutdown. When the server or the kernel fails, the steps stop early but the server is
   still stopped. */
void vxdemo_client_steps(Verdict verdict) {
    Server server;
    int up = server_start(&server);
    printf("Started the scripted test server on 127.0.0.1 port %d:", server.port);
    verdict(up, 0, "no port reported (is /usr/bin/python3 there?)");
    if (!up) {
        server_stop(&server);
        return;
    }

    VXHndlp h = InitializeVX(NULL);
    printf("Started the client (InitializeVX booted the kernel and made this thread \"velm thread\"):");
    verdict(h != NULL, 0, "no kernel handle");
    if (!h) {
        server_stop(&server);
        return;
    }

    /* This record receives the failure text of the open and is released right after that text is
       shown. */
    KIVError* error = kivErrorCreate(NULL);
    KIVConnection* c = kivConnectionOpenWithError("127.0.0.1", server.port, "demo", "demo password", "nworkers=2", error);
    printf("Opened a connection as \"demo\"%s%s:", c ? ", session " : "", c ? kivConnectionGetSession(c) : "");
    verdict(c != NULL, 0, error ? kivErrorGetLastErrorMessage(error) : "no error record");
    kivErrorDestroy(error);
    if (c) {
        /* the walk prints the log lines itself */
        kivConnectionSetBooleanOption(c, "print_messages", 0);
        /* Three parameters are set by index, each with a key, one of each type the walk prints. */
        KIVValueList* p = kivValueListCreate(3, NULL);
        kivValueListSetString(p, 0, "greeting", "hello");
        kivValueListSetInt64(p, 1, "answer", 42);
        kivValueListSetDouble(p, 2, "ratio", 0.5);
        run(c, "builtins.echo", p, verdict);
        kivValueListDestroy(p);

        p = kivValueListCreate(1, NULL);
        kivValueListSetString(p, 0, "steps", kTableScript);
        run(c, "test.script", p, verdict);
        kivValueListDestroy(p);

        /* The close status goes to the verdict; the connection is destroyed whatever the close
           answered. */
        int64_t st = kivConnectionClose(c);
        kivConnectionDestroy(c);
        printf("Closed and destroyed the connection:");
        verdict(st == 0, (VXStatus)st, NULL);
    }

    /* The server is stopped only after the connection is closed. */
    int stopped = server_stop(&server);
    printf("Stopped the test server:");
    verdict(stopped, 0, "it did not end");

    (void)vxDestroy(h);
    printf("Shut the client's kernel down:");
    /* After the shutdown the exported kernel handle is expected to be cleared. */
    verdict(Exported_VXHandle == NULL, 0, "Exported_VXHandle still set");
}
