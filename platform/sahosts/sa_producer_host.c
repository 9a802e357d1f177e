/* vxsaproducer: a producer process of the socket appender. It boots the
 * stand-in kernel with the logging framework, creates a producer on the
 * root logger with the extension's producerCreate (port and key from
 * SOCKET_APPENDER_PORT and SOCKET_APPENDER_AUTHKEY in its environment, or
 * the socket it inherited through SOCKET_APPENDER_PRODUCER_SOCKET), logs
 * the events its arguments ask for, in order, and exits.
 *
 *   vxsaproducer [options] [steps...]
 *     --host H           the consumer's host (127.0.0.1)
 *     --inherit          use the inherited socket
 *     --clone            take the consumer's layout and logger levels
 *     --pattern P        the producer's own layout
 *     --tls CA           TLS, the consumer's chain checked against CA
 *                        (made through the framework: producerCreate
 *                        takes no TLS locations)
 *     --nonblocking      send without waiting (framework-made as --tls)
 *     --root LEVEL       the root logger's level (ALL)
 *   steps:
 *     --event LEVEL:LOGGER:FILE:LINE:TEXT   one event ("\n" in TEXT: a new line)
 *     --events N:LEVEL:LOGGER:TEXT          N events "TEXT i" (i from 1),
 *                                           file "gen.c", line i
 *     --set NAME=VALUE                      producerSetConstant
 *     --sleep MS
 * Lines of its own: "pid N", "producer ready" or "producer failed
 * 0x...", "producer done". Exit status 0, or 1 when the producer could not
 * be made. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "sahost.h"

typedef struct Args {
    const char* host;
    int inherit;
    int clone;
    const char* pattern;
    const char* ca;
    int nonBlocking;
    const char* root;
    int first; /* argv index of the first step */
} Args;

static int parse(int argc, char** argv, Args* a) {
    int i;
    memset(a, 0, sizeof *a);
    a->host = "127.0.0.1";
    a->root = "ALL";
    for (i = 1; i < argc; ++i) {
        const char* o = argv[i];
        int more = i + 1 < argc;
        if (strcmp(o, "--inherit") == 0) {
            a->inherit = 1;
        } else if (strcmp(o, "--clone") == 0) {
            a->clone = 1;
        } else if (strcmp(o, "--nonblocking") == 0) {
            a->nonBlocking = 1;
        } else if (strcmp(o, "--host") == 0 && more) {
            a->host = argv[++i];
        } else if (strcmp(o, "--pattern") == 0 && more) {
            a->pattern = argv[++i];
        } else if (strcmp(o, "--tls") == 0 && more) {
            a->ca = argv[++i];
        } else if (strcmp(o, "--root") == 0 && more) {
            a->root = argv[++i];
        } else {
            break;
        }
    }
    a->first = i;
    return 0;
}

/* A producer through the extension's API. */
static VXStatus create_programmatic(SocketAppenderExt* x, const Args* a) {
    VX4ASOCKCreateParms p;
    VXChar *host = NULL, *pattern = NULL;
    VXStatus st;
    memset(&p, 0, sizeof p);
    if (!a->inherit) host = sahost_text(a->host, NULL);
    if (a->pattern) pattern = sahost_text(a->pattern, NULL);
    p.host = host;
    p.conversionPattern = pattern;
    p.flags = (a->inherit ? VX4ASOCK_CP_INHERIT : 0) | (a->clone ? VX4ASOCK_CP_CLONE_CONFIG : 0);
    st = x->producerCreate(x, &p, NULL);
    free(host);
    free(pattern);
    return st;
}

static VXStatus option(Log4QorAppenderp app, const char* name, const char* value) {
    VXStrSize nL = 0, vL = 0;
    VXChar* n = sahost_text(name, &nL);
    VXChar* v = sahost_text(value, &vL);
    VXStatus st = n && v ? app->appSvcs->SetOption(app, n, nL, v, vL) : VXSTS_NOMEM;
    free(n);
    free(v);
    return st;
}

/* A producer made through the framework, for what the API's creation
 * block cannot say (TLS locations, nonBlocking). */
static VXStatus create_configured(VXHndlp h, const Args* a) {
    static const VXChar kClass[] = U"SocketAppender";
    static const VXChar kName[] = U"producer";
    static const VXChar kOption[] = U"conversionpattern";
    Log4Qorp fw = h->log4qor;
    Log4QorAppenderp app = fw->CreateAppender(fw, kClass, 14, kName, 8);
    Loggerp root = fw->GetRootLogger(fw);
    Log4QorLayoutp layout;
    VXStatus st;
    if (!app || !root) return VXSTS_NOMEM;
    st = option(app, "runMode", "producer");
    if (!st && !a->inherit) st = option(app, "host", a->host);
    if (!st && a->inherit) st = option(app, "inherit", "true");
    if (!st && a->clone) st = option(app, "cloneConfig", "true");
    if (!st && a->nonBlocking) st = option(app, "nonBlocking", "true");
    if (!st && a->ca) st = option(app, "protocol", "TLS");
    if (!st && a->ca) st = option(app, "calistloc", a->ca);
    layout = st ? NULL : fw->CreateLayout(fw);
    if (layout) {
        VXStrSize pL = 0;
        VXChar* p = sahost_text(a->pattern ? a->pattern : "%m", &pL);
        st = p ? layout->laySvcs->SetOption(layout, kOption, 17, p, pL) : VXSTS_NOMEM;
        free(p);
        if (!st) st = layout->laySvcs->ActivateOptions(layout);
        if (!st) {
            st = app->appSvcs->SetLayout(app, layout);
        } else {
            VX_DESTROY(layout);
        }
    } else if (!st) {
        st = VXSTS_NOMEM;
    }
    if (!st) st = app->appSvcs->ActivateOptions(app);
    if (!st) st = root->logSvcs->AddAppender(root, app);
    VX_DESTROY(app);
    return st;
}

/* "\n" in an argument becomes a line end. */
static char* unescape(const char* s) {
    char* out = strdup(s);
    char* o = out;
    if (!out) return NULL;
    for (; *s; ++s) {
        if (s[0] == '\\' && s[1] == 'n') {
            *o++ = '\n';
            ++s;
        } else {
            *o++ = *s;
        }
    }
    *o = '\0';
    return out;
}

static VXZRenderedp render(Loggerp lg, const VXChar* fmt, ...) {
    va_list ap;
    VXZRenderedp r;
    va_start(ap, fmt);
    r = lg->logSvcs->RenderV(lg, NULL, fmt, 0, ap);
    va_end(ap);
    return r;
}

static void log_event(VXHndlp h, LoggerLevel level, const char* logger, const char* file, const char* line,
                      const char* text) {
    static const VXChar kFmt[] = U"%hs";
    Loggerp lg = sahost_logger(h, logger);
    VXZRenderedp r;
    if (!lg || level == LL_Null) return;
    r = render(lg, kFmt, text);
    /* taken over, enabled or not */
    if (r) (void)lg->logSvcs->LogEvent(lg, level, 0, NULL, NULL, line, file, U_L_UCS4_CE, r, NULL);
}

int main(int argc, char** argv) {
    Args a;
    VXHndlp h;
    SocketAppenderExt* x;
    VXStatus st;
    int i;

    parse(argc, argv, &a);
    printf("pid %ld\n", (long)getpid());
    fflush(stdout);
    h = sahost_boot("vxsaproducer");
    if (!h) return 1;
    x = sahost_extension(h);
    if (!x) {
        fprintf(stderr, "vxsaproducer: the appender extension did not load\n");
        sahost_shutdown(h);
        return 1;
    }
    {
        Loggerp root = h->log4qor->GetRootLogger(h->log4qor);
        LoggerLevel level = sahost_level(a.root);
        if (root && level != LL_Null) (void)root->logSvcs->SetLevel(root, level);
        /* the appender's own records stay out of the stream */
        {
            Loggerp own = sahost_logger(h, "Logging");
            if (own) (void)own->logSvcs->SetLevel(own, LL_Off);
        }
    }
    st = a.ca || a.nonBlocking ? create_configured(h, &a) : create_programmatic(x, &a);
    if (st) {
        printf("producer failed 0x%x\n", (unsigned)st);
        fflush(stdout);
        VX_DESTROY(&x->appExt.ext);
        sahost_shutdown(h);
        return 1;
    }
    printf("producer ready\n");
    fflush(stdout);
    for (i = a.first; i < argc; ++i) {
        const char* o = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : "";
        if (strcmp(o, "--sleep") == 0) {
            long ms = atol(v);
            struct timespec ts = {ms / 1000, (ms % 1000) * 1000000};
            nanosleep(&ts, NULL);
            ++i;
        } else if (strcmp(o, "--set") == 0) {
            char* copy = strdup(v);
            char* eq = copy ? strchr(copy, '=') : NULL;
            if (eq) {
                VXStrSize nL = 0;
                VXChar* n;
                *eq = '\0';
                n = sahost_text(copy, &nL);
                if (n) (void)x->producerSetConstant(x, n, nL, U_UTF8_CE, eq + 1, strlen(eq + 1), NULL);
                free(n);
            }
            free(copy);
            ++i;
        } else if (strcmp(o, "--event") == 0) {
            char* copy = strdup(v);
            char* f[5] = {0};
            char* p = copy;
            int k;
            for (k = 0; k < 4 && p; ++k) {
                f[k] = p;
                p = strchr(p, ':');
                if (p) *p++ = '\0';
            }
            f[4] = p;
            if (k == 4 && f[4]) {
                char* text = unescape(f[4]);
                log_event(h, sahost_level(f[0]), f[1], f[2], f[3], text ? text : "");
                free(text);
            }
            free(copy);
            ++i;
        } else if (strcmp(o, "--events") == 0) {
            char* copy = strdup(v);
            char* f[4] = {0};
            char* p = copy;
            int k;
            for (k = 0; k < 3 && p; ++k) {
                f[k] = p;
                p = strchr(p, ':');
                if (p) *p++ = '\0';
            }
            f[3] = p;
            if (k == 3 && f[3]) {
                long n = atol(f[0]), j;
                LoggerLevel level = sahost_level(f[1]);
                for (j = 1; j <= n; ++j) {
                    char text[512], line[32];
                    snprintf(text, sizeof text, "%s %ld", f[3], j);
                    snprintf(line, sizeof line, "%ld", j);
                    log_event(h, level, f[2], "gen.c", line, text);
                }
            }
            free(copy);
            ++i;
        }
    }
    printf("producer done\n");
    fflush(stdout);
    VX_DESTROY(&x->appExt.ext);
    sahost_shutdown(h);
    return 0;
}
