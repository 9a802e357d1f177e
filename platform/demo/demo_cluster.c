/* The demo's cluster steps: the HTTP test server plays the cluster's API
 * server on loopback (platform/httptest/httptest.py with its role
 * k8s_api.py), the cluster client, loaded through the kernel, creates a
 * proxy context, launches a job from a definition with placeholders, has
 * it refreshed after the server completed it (the script says so), shows
 * its name, times and counters, and deletes it; then the server is
 * stopped. */
#define _GNU_SOURCE /* pipe2 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "vx/vx.h"
#include "vxext/vxinstance.h"
#include "vxext/vxstring.h"
#include "vxkube/vxek8s.h"

typedef void (*VerdictFn)(int ok, VXStatus st, const char* why);

#define NAME(lit) ((const VXChar*)(U"" lit)), ((VXStrSize)(sizeof(U"" lit) / sizeof(VXChar) - 1))

static const char kDefinition[] =
    "apiVersion: batch/v1\n"
    "kind: Job\n"
    "metadata:\n"
    "  name: {name}\n"
    "spec:\n"
    "  backoffLimit: {retries}\n"
    "  template:\n"
    "    spec:\n"
    "      containers:\n"
    "      - name: main\n"
    "        image: {image}\n";

typedef struct ApiServer {
    pid_t pid;
    int in; /* the server ends when its standard input closes */
    int port;
    char dir[64];
} ApiServer;

static int write_file(const char* path, const char* text) {
    char tmp[160];
    FILE* f;
    snprintf(tmp, sizeof tmp, "%s.new", path);
    if ((f = fopen(tmp, "w")) == NULL) return 0;
    fputs(text, f);
    fclose(f);
    return rename(tmp, path) == 0; /* the server reads it whole or not at all */
}

static int server_start(ApiServer* a) {
    char record[128], script[128], server[512], role[512];
    int in[2], out[2];
    char line[64] = "";
    size_t got = 0;
    time_t end;

    memset(a, 0, sizeof *a);
    a->pid = -1;
    a->in = -1;
    snprintf(a->dir, sizeof a->dir, "/tmp/vxdemo-k8s-XXXXXX");
    if (!mkdtemp(a->dir)) return 0;
    snprintf(record, sizeof record, "%s/record.jsonl", a->dir);
    snprintf(script, sizeof script, "%s/script.json", a->dir);
    snprintf(server, sizeof server, "%s/platform/httptest/httptest.py", VX_SOURCE_DIR);
    snprintf(role, sizeof role, "%s/platform/httptest/k8s_api.py", VX_SOURCE_DIR);
    if (!write_file(script, "{}\n")) return 0;
    if (pipe2(in, O_CLOEXEC) != 0) return 0;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return 0;
    }
    a->pid = fork();
    if (a->pid == 0) {
        char* argv[] = {"/usr/bin/python3", server, "serve", "--record", record, "--script", script,
                        "--role", role, NULL};
        dup2(in[0], 0);
        dup2(out[1], 1);
        execv(argv[0], argv);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    a->in = in[1];
    if (a->pid < 0) {
        close(out[0]);
        return 0;
    }
    /* "PORT <n>" within a bound */
    end = time(NULL) + 15;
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
    return sscanf(line, "PORT %d", &a->port) == 1 && a->port > 0;
}

static void server_stop(ApiServer* a) {
    char path[160];
    int i, ended = 0;
    if (a->in >= 0) close(a->in);
    if (a->pid > 0) {
        kill(a->pid, SIGTERM);
        for (i = 0; i < 100 && !ended; ++i) {
            if (waitpid(a->pid, NULL, WNOHANG) == a->pid)
                ended = 1;
            else
                usleep(50000);
        }
        if (!ended) {
            kill(a->pid, SIGKILL);
            waitpid(a->pid, NULL, 0);
        }
    }
    if (a->dir[0]) {
        snprintf(path, sizeof path, "%s/record.jsonl", a->dir);
        unlink(path);
        snprintf(path, sizeof path, "%s/script.json", a->dir);
        unlink(path);
        rmdir(a->dir);
    }
}

static const char* or_null(const void* text) { return text ? (const char*)text : "(null)"; }

static void show_job(const K8SJob* job) {
    printf(" '%s', started %s, completed %s, active %llu, succeeded %llu, failed %llu", or_null(job->name),
           or_null(job->status.startTime), or_null(job->status.completionTime),
           (unsigned long long)job->status.active, (unsigned long long)job->status.succeeded,
           (unsigned long long)job->status.failed);
}

/* The placeholders' values: the name and image as UTF-8 strings, the
 * number of retries as a number. */
static VXDictionary* values(VXHndlp h, VXStringExth str, VXInstanceExth inst, VXDictionaryExth dict) {
    VXDictionary* d = NULL;
    VXU8String* name = NULL;
    VXU8String* image = NULL;
    VXInt32Instance* retries = NULL;
    int ok;
    (void)h;
    if (dict->create(dict, NULL, VXDICTIONARY_ORDERED, &d) != VX_OK) return NULL;
    ok = str->u8StringCreate(str, &name, NULL, (UTF8ConstStr) "vxdemo-job", -1, 0) == VX_OK &&
         str->u8StringCreate(str, &image, NULL, (UTF8ConstStr) "busybox:1.36", -1, 0) == VX_OK &&
         (retries = inst->createInt32(inst, NULL, 2, NULL)) != NULL &&
         d->setValueVX(d, NAME("name"), name) == VX_OK && d->setValueVX(d, NAME("image"), image) == VX_OK &&
         d->setValueVX(d, NAME("retries"), retries) == VX_OK;
    if (name) VX_DESTROY(name);
    if (image) VX_DESTROY(image);
    if (retries) VX_DESTROY(retries);
    if (!ok) {
        VX_DESTROY(d);
        return NULL;
    }
    return d;
}

void vxdemo_cluster_steps(VXHndlp h, VerdictFn verdict) {
    ApiServer srv;
    K8SAPIExt* ext;
    VXStringExth str;
    VXInstanceExth inst;
    VXDictionaryExth dict;
    K8SContext* ctx = NULL;
    VXDictionary* d = NULL;
    K8SJob* job = NULL;
    VXPoolh pool = NULL;
    VXStatus st;
    char script[256], path[160];

    printf("Started the HTTP test server as a cluster's API server on loopback:");
    if (!server_start(&srv)) {
        verdict(0, 0, "it did not report its port (is /usr/bin/python3 there?)");
        server_stop(&srv);
        return;
    }
    printf(" port %d", srv.port);
    verdict(1, 0, NULL);

    ext = (K8SAPIExt*)h->loadExtension(h, NAME("vxek8s"), NULL);
    str = (VXStringExth)h->loadExtension(h, NAME("vxstring"), NULL);
    inst = (VXInstanceExth)h->loadExtension(h, NAME("vxinstance"), NULL);
    dict = (VXDictionaryExth)h->loadExtension(h, NAME("vxdictionary"), NULL);
    pool = h->poolCreate(h, NULL, NULL, "vxdemo cluster pool");
    printf("Loaded the cluster client vxek8s through the kernel:");
    verdict(ext && str && inst && dict && pool, 0, "an extension did not load");
    if (!ext || !str || !inst || !dict || !pool) goto out;

    st = ext->createContext(ext, (UTF8ConstStr) "localhost", srv.port, (UTF8ConstStr) "demo", VX_TRUE, NULL,
                            "vxdemo", &ctx);
    printf("Created a proxy context (plain HTTP to localhost:%d, namespace demo):", srv.port);
    verdict(st == VX_OK, st, NULL);
    if (st != VX_OK) goto out;

    d = values(h, str, inst, dict);
    {
        K8SJobLaunchParms parms;
        memset(&parms, 0, sizeof parms);
        parms.encoding = U_UTF8_CE;
        parms.type = K8S_JLT_DEF;
        parms.definition = kDefinition;
        st = d ? ctx->launchJob(ctx, pool, &parms, d, &job) : VXSTS_NOMEM;
    }
    printf("Launched a job from a definition with the placeholders {name}, {image} and {retries}:");
    if (job) show_job(job);
    verdict(st == VX_OK && job, st, NULL);
    if (!job) goto out;

    /* the server completes the job */
    snprintf(script, sizeof script,
             "{\"k8s\": {\"jobs\": {\"%s\": {\"status\": {\"startTime\": \"2024-05-01T10:00:00Z\", "
             "\"completionTime\": \"2024-05-01T10:00:07Z\", \"succeeded\": 1}}}}}\n",
             (const char*)job->name);
    snprintf(path, sizeof path, "%s/script.json", srv.dir);
    st = write_file(path, script) ? job->refreshStatus(job) : VXSTS_SYSCALL;
    printf("Refreshed the job after the server completed it:");
    show_job(job);
    verdict(st == VX_OK && job->status.succeeded == 1 && job->status.completionTime, st,
            st ? NULL : "the job's status did not come back");

    {
        const K8SDeleteOpts opts = {0, K8S_PROP_FOREGROUND};
        st = job->jobDelete(job, &opts);
    }
    printf("Deleted the job (propagationPolicy Foreground, gracePeriodSeconds 0):");
    verdict(st == VX_OK, st, NULL);

out:
    if (job) VX_DESTROY(job);
    if (d) VX_DESTROY(d);
    if (ctx) VX_DESTROY(ctx);
    if (pool) VX_DESTROY(pool);
    if (dict) VX_DESTROY(dict);
    if (inst) VX_DESTROY(inst);
    if (str) VX_DESTROY(str);
    if (ext) VX_DESTROY(ext);
    server_stop(&srv);
}
