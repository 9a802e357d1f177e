/* vxsaconsumer: a consumer process of the socket appender. It boots the
 * stand-in kernel with the logging framework, configures a consumer from
 * its arguments (a logging configuration it writes itself), prints the
 * port it listens on, then every event it logs again as one line through
 * a layout, and ends on SIGTERM or SIGINT, after a time, or once it has
 * printed the lines it was told to expect. The key comes from the
 * environment (SOCKET_APPENDER_AUTHKEY) and is never printed.
 *
 *   vxsaconsumer [options] [-- program args...]
 *     --host H             listen on H (127.0.0.1)
 *     --port P             port (0: the system's choice)
 *     --tls CERT KEY       TLS with this certificate and key
 *     --threshold LEVEL    the consumer's threshold (sent to producers)
 *     --nonblocking        producers send without waiting
 *     --max-message-size N the consumer's maximum message size
 *     --max-clients N      the most connections the consumer holds
 *     --producer-layout P  the layout producers that clone take
 *     --constant N=P[|D]   a constant with its pattern and default
 *     --level LOGGER=LEVEL a logger's level (sent to producers that clone)
 *     --adjust LOGGER=LEVEL an adjusted level for producers to come
 *     --print P            the layout of the printed lines
 *                          ("%p %c %F:%L [%X{Producer.Pid}] %m")
 *     --count              count the lines instead of printing them
 *     --expect N           end once N lines were printed (or counted)
 *     --time S             end after S seconds (60)
 *     --debug              also print the appender's own records
 *     -- program args...   a child that inherits one end of a socket pair
 *                          (SOCKET_APPENDER_PRODUCER_SOCKET), started once
 *                          the consumer is up
 * Lines of its own: "port N", "child exited N", "consumer done lines=N". */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "sahost.h"

#define MAX_ITEMS 64

static volatile sig_atomic_t g_stop;

static void on_signal(int sig) {
    (void)sig;
    g_stop = 1;
}

typedef struct Args {
    const char* host;
    const char* port;
    const char* cert;
    const char* key;
    const char* threshold;
    int nonBlocking;
    const char* maxMessageSize;
    const char* maxClients;
    const char* producerLayout;
    const char* constants[MAX_ITEMS];
    int constantCt;
    const char* levels[MAX_ITEMS];
    int levelCt;
    const char* adjusts[MAX_ITEMS];
    int adjustCt;
    const char* print;
    int count;
    long expect;
    double seconds;
    int debug;
    char** child;
} Args;

static int usage(void) {
    fprintf(stderr, "vxsaconsumer: bad arguments (see the head of sa_consumer_host.c)\n");
    return 2;
}

static int parse(int argc, char** argv, Args* a) {
    int i;
    memset(a, 0, sizeof *a);
    a->host = "127.0.0.1";
    a->port = "0";
    a->print = "%p %c %F:%L [%X{Producer.Pid}] %m";
    a->seconds = 60;
    for (i = 1; i < argc; ++i) {
        const char* o = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : NULL;
        if (strcmp(o, "--") == 0) {
            if (i + 1 >= argc) return -1;
            a->child = argv + i + 1;
            return 0;
        }
        if (strcmp(o, "--nonblocking") == 0) {
            a->nonBlocking = 1;
        } else if (strcmp(o, "--count") == 0) {
            a->count = 1;
        } else if (strcmp(o, "--debug") == 0) {
            a->debug = 1;
        } else if (!v) {
            return -1;
        } else if (strcmp(o, "--host") == 0) {
            a->host = argv[++i];
        } else if (strcmp(o, "--port") == 0) {
            a->port = argv[++i];
        } else if (strcmp(o, "--tls") == 0) {
            if (i + 2 >= argc) return -1;
            a->cert = argv[++i];
            a->key = argv[++i];
        } else if (strcmp(o, "--threshold") == 0) {
            a->threshold = argv[++i];
        } else if (strcmp(o, "--max-message-size") == 0) {
            a->maxMessageSize = argv[++i];
        } else if (strcmp(o, "--max-clients") == 0) {
            a->maxClients = argv[++i];
        } else if (strcmp(o, "--producer-layout") == 0) {
            a->producerLayout = argv[++i];
        } else if (strcmp(o, "--constant") == 0 && a->constantCt < MAX_ITEMS) {
            a->constants[a->constantCt++] = argv[++i];
        } else if (strcmp(o, "--level") == 0 && a->levelCt < MAX_ITEMS) {
            a->levels[a->levelCt++] = argv[++i];
        } else if (strcmp(o, "--adjust") == 0 && a->adjustCt < MAX_ITEMS) {
            a->adjusts[a->adjustCt++] = argv[++i];
        } else if (strcmp(o, "--print") == 0) {
            a->print = argv[++i];
        } else if (strcmp(o, "--expect") == 0) {
            a->expect = atol(argv[++i]);
        } else if (strcmp(o, "--time") == 0) {
            a->seconds = atof(argv[++i]);
        } else {
            return -1;
        }
    }
    return 0;
}

/* NAME=VALUE split in a copy; false without '='. */
static int split(const char* item, char sep, char** name, char** value) {
    char* c = strdup(item);
    char* at = c ? strchr(c, sep) : NULL;
    if (!at) {
        free(c);
        return 0;
    }
    *at = '\0';
    *name = c;
    *value = at + 1;
    return 1;
}

static void param(char** b, size_t* l, size_t* c, const char* name, const char* value) {
    sahost_append(b, l, c, "  <param name=\"");
    sahost_xml_attr(b, l, c, name);
    sahost_append(b, l, c, "\" value=\"");
    sahost_xml_attr(b, l, c, value);
    sahost_append(b, l, c, "\"/>\n");
}

/* The logging configuration of the consumer and of the printing appender. */
static char* configuration(const Args* a, const char* key) {
    char* b = NULL;
    size_t l = 0, c = 0;
    int i;
    sahost_append(&b, &l, &c, "<configuration>\n <appender name=\"out\" class=\"ConsoleAppender\">\n");
    if (a->count) param(&b, &l, &c, "count", "true");
    sahost_append(&b, &l, &c, "  <layout>");
    param(&b, &l, &c, "ConversionPattern", a->print);
    sahost_append(&b, &l, &c, "  </layout>\n </appender>\n <appender name=\"consumer\" class=\"SocketAppender\">\n");
    param(&b, &l, &c, "runMode", "consumer");
    param(&b, &l, &c, "host", a->host);
    param(&b, &l, &c, "port", a->port);
    if (key && *key) param(&b, &l, &c, "authenticationKey", key);
    if (a->cert) {
        param(&b, &l, &c, "protocol", "TLS");
        param(&b, &l, &c, "publickey", a->cert);
        param(&b, &l, &c, "privatekey", a->key);
    }
    if (a->threshold) param(&b, &l, &c, "threshold", a->threshold);
    if (a->nonBlocking) param(&b, &l, &c, "nonBlocking", "true");
    if (a->maxMessageSize) param(&b, &l, &c, "maxMessageSize", a->maxMessageSize);
    if (a->maxClients) param(&b, &l, &c, "maxClients", a->maxClients);
    if (a->constantCt) {
        sahost_append(&b, &l, &c, "  <constants>\n");
        for (i = 0; i < a->constantCt; ++i) {
            char *name, *value, *deflt;
            if (!split(a->constants[i], '=', &name, &value)) continue;
            deflt = strchr(value, '|');
            if (deflt) *deflt++ = '\0';
            sahost_append(&b, &l, &c, "   <constant name=\"");
            sahost_xml_attr(&b, &l, &c, name);
            sahost_append(&b, &l, &c, "\" value=\"");
            sahost_xml_attr(&b, &l, &c, value);
            if (deflt) {
                sahost_append(&b, &l, &c, "\" default=\"");
                sahost_xml_attr(&b, &l, &c, deflt);
            }
            sahost_append(&b, &l, &c, "\"/>\n");
            free(name);
        }
        sahost_append(&b, &l, &c, "  </constants>\n");
    }
    if (a->producerLayout) {
        sahost_append(&b, &l, &c, "  <producerLayout>");
        param(&b, &l, &c, "ConversionPattern", a->producerLayout);
        sahost_append(&b, &l, &c, "  </producerLayout>\n");
    }
    sahost_append(&b, &l, &c, " </appender>\n");
    for (i = 0; i < a->levelCt; ++i) {
        char *name, *level;
        if (!split(a->levels[i], '=', &name, &level)) continue;
        sahost_append(&b, &l, &c, " <logger name=\"");
        sahost_xml_attr(&b, &l, &c, name);
        sahost_append(&b, &l, &c, "\"><level value=\"");
        sahost_xml_attr(&b, &l, &c, level);
        sahost_append(&b, &l, &c, "\"/></logger>\n");
        free(name);
    }
    /* the appender's own records only when asked for */
    sahost_append(&b, &l, &c, a->debug ? " <logger name=\"Logging\"><level value=\"DEBUG\"/></logger>\n"
                                       : " <logger name=\"Logging\"><level value=\"OFF\"/></logger>\n");
    sahost_append(&b, &l, &c, " <root><level value=\"ALL\"/><appender-ref ref=\"out\"/></root>\n</configuration>\n");
    return b;
}

static pid_t start_child(SocketAppenderExt* x, char** child) {
    int (*descriptor)(VXSocketh) = (int (*)(VXSocketh))sahost_control("vxitcp.so", "vxitcptest_descriptor");
    VXSocketh end = NULL;
    char fd[32];
    pid_t pid;
    VXStatus st = x->consumerHandleCreate(x, &end, NULL);
    if (st || !end || !descriptor) {
        fprintf(stderr, "vxsaconsumer: no socket pair, status 0x%x\n", (unsigned)st);
        if (end) VX_DESTROY(end);
        return -1;
    }
    snprintf(fd, sizeof fd, "%d", descriptor(end));
    fflush(stdout);
    pid = fork();
    if (pid == 0) {
        setenv("SOCKET_APPENDER_PRODUCER_SOCKET", fd, 1);
        execv(child[0], child);
        _exit(127);
    }
    VX_DESTROY(end); /* the child has its copy */
    return pid;
}

int main(int argc, char** argv) {
    Args a;
    VXHndlp h;
    SocketAppenderExt* x;
    Log4QorConfig_S cfg;
    long (*lines)(const char*);
    struct timespec start, now;
    pid_t child = -1;
    TCPPort port = 0;
    char* text;
    VXChar* vx;
    VXStrSize vxL = 0;
    VXStatus st;
    int i, rc = 0;

    if (parse(argc, argv, &a) != 0) return usage();
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    signal(SIGPIPE, SIG_IGN);
    h = sahost_boot("vxsaconsumer");
    if (!h) return 1;
    x = sahost_extension(h);
    if (!x) {
        fprintf(stderr, "vxsaconsumer: the appender extension did not load\n");
        sahost_shutdown(h);
        return 1;
    }
    text = configuration(&a, getenv("SOCKET_APPENDER_AUTHKEY"));
    vx = text ? sahost_text(text, &vxL) : NULL;
    if (text) {
        /* the text holds the key */
        memset(text, 0, strlen(text));
        free(text);
    }
    memset(&cfg, 0, sizeof cfg);
    cfg.cfgText = vx;
    cfg.cfgTextL = vxL;
    st = vx ? h->log4qor->Configure(h->log4qor, &cfg) : VXSTS_NOMEM;
    if (vx) {
        memset(vx, 0, (size_t)vxL * sizeof(VXChar));
        free(vx);
    }
    if (st || x->consumerGetPort(x, &port) != VX_OK) {
        fprintf(stderr, "vxsaconsumer: the consumer did not start, status 0x%x\n", (unsigned)st);
        VX_DESTROY(&x->appExt.ext);
        sahost_shutdown(h);
        return 1;
    }
    for (i = 0; i < a.adjustCt; ++i) {
        char *name, *level;
        if (!split(a.adjusts[i], '=', &name, &level)) continue;
        x->consumerAdjustLogger(x, sahost_logger(h, name), sahost_level(level));
        free(name);
    }
    printf("port %d\n", (int)port);
    fflush(stdout);
    if (a.child) child = start_child(x, a.child);
    lines = (long (*)(const char*))sahost_control("log4qor.so", "log4qortest_console_lines");
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (!g_stop) {
        struct timespec ms = {0, 5000000};
        int status;
        if (child > 0 && waitpid(child, &status, WNOHANG) == child) {
            printf("child exited %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
            fflush(stdout);
            child = -1;
        }
        if (a.expect > 0 && lines && lines("out") >= a.expect) break;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if ((double)(now.tv_sec - start.tv_sec) + (double)(now.tv_nsec - start.tv_nsec) / 1e9 > a.seconds) {
            rc = a.expect > 0 ? 4 : 0;
            break;
        }
        nanosleep(&ms, NULL);
    }
    if (child > 0) {
        int status;
        kill(child, SIGTERM);
        waitpid(child, &status, 0);
    }
    printf("consumer done lines=%ld\n", lines ? lines("out") : -1L);
    fflush(stdout);
    VX_DESTROY(&x->appExt.ext);
    sahost_shutdown(h);
    return rc;
}
