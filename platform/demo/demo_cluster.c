/* The demo's cluster steps: the HTTP test server plays the cluster's API
 * server on loopback (platform/httptest/httptest.py with its role
 * k8s_api.py), the cluster client, loaded through the kernel, creates a
 * proxy context, launches a job from a definition with placeholders, has
 * it refreshed after the server completed it (the script says so), shows
 * its name, times and counters, and deletes it; then the server is
 * stopped. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "demo_httptest.h"
#include "vx/vx.h"
#include "vxext/vxinstance.h"
#include "vxext/vxstring.h"
#include "vxkube/vxek8s.h"

/* Each step prints its heading and then reports through this callback whether it passed, the
   status involved and, for a failure, a text explaining it. */
typedef void (*VerdictFn)(int ok, VXStatus st, const char* why);

/* Expands to two arguments: the UTF-32 literal cast to VXChar, and its length without the
   terminator. For "name" with a four-byte VXChar, the length is 20 / 4 - 1 = 4. */
#define NAME(lit) ((const VXChar*)(U"" lit)), ((VXStrSize)(sizeof(U"" lit) / sizeof(VXChar) - 1))

/* A job definition with {name}, {retries} and {image} placeholders, which launchJob fills from the
   dictionary that values() builds. The dictionary's keys must match these placeholder names. */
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

/* Fields left null print as "(null)" instead of reaching %s as a null pointer. */
static const char* or_null(const void* text) { return text ? (const char*)text : "(null)"; }

static void show_job(const K8SJob* job) {
    /* Prints on the same line as the step's heading, before the verdict. The counters are cast so
       that they match %llu whatever their declared width. */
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
    /* Creates an ordered dictionary. NULL returned from here or below makes the caller report
       VXSTS_NOMEM. */
    if (dict->create(dict, NULL, VXDICTIONARY_ORDERED, &d) != VX_OK) return NULL;
    /* The && chain stops at the first failed creation or insertion, so ok is 1 only when all six
       calls succeeded. */
    ok = str->u8StringCreate(str, &name, NULL, (UTF8ConstStr) "vxdemo-job", -1, 0) == VX_OK &&
         str->u8StringCreate(str, &image, NULL, (UTF8ConstStr) "busybox:1.36", -1, 0) == VX_OK &&
         (retries = inst->createInt32(inst, NULL, 2, NULL)) != NULL &&
         d->setValueVX(d, NAME("name"), name) == VX_OK && d->setValueVX(d, NAME("image"), image) == VX_OK &&
         d->setValueVX(d, NAME("retries"), retries) == VX_OK;
    /* Each temporary that was created is destroyed on both paths. Only d leaves the function. */
    if (name) VX_DESTROY(name);
    if (image) VX_DESTROY(image);
    if (retries) VX_DESTROY(retries);
    /* On any failure the partly filled dictionary is destroyed and NULL is returned. */
    if (!ok) {
        VX_DESTROY(d);
        return NULL;
    }
    return d;
}

void vxdemo_cluster_steps(VXHndlp h, VerdictFn verdict) {
    DemoHttpTest srv;
    K8SAPIExt* ext;
    VXStringExth str;
    VXInstanceExth inst;
    VXDictionaryExth dict;
    K8SContext* ctx = NULL;
    VXDictionary* d = NULL;
    K8SJob* job = NULL;
    VXPoolh pool = NULL;
    VXStatus st;
    char script[256];

    printf("Started the HTTP test server as a cluster's API server on loopback:");
    /* A failed start still calls stop, because the scratch directory or the child may already
       exist. */
    if (!demo_httptest_start(&srv, "k8s_api.py")) {
        verdict(0, 0, "it did not report its port (is /usr/bin/python3 there?)");
        demo_httptest_stop(&srv);
        return;
    }
    printf(" port %d", srv.port);
    verdict(1, 0, NULL);

    /* All four extensions and the pool are obtained before any is checked, so one verdict covers
       them all. Whatever did load is released at out. */
    ext = (K8SAPIExt*)h->loadExtension(h, NAME("vxek8s"), NULL);
    str = (VXStringExth)h->loadExtension(h, NAME("vxstring"), NULL);
    inst = (VXInstanceExth)h->loadExtension(h, NAME("vxinstance"), NULL);
    dict = (VXDictionaryExth)h->loadExtension(h, NAME("vxdictionary"), NULL);
    pool = h->poolCreate(h, NULL, NULL, "vxdemo cluster pool");
    printf("Loaded the cluster client vxek8s through the kernel:");
    verdict(ext && str && inst && dict && pool, 0, "an extension did not load");
    if (!ext || !str || !inst || !dict || !pool) goto out;

    /* Uses the port the server reported, so this step must come after a successful start. */
    st = ext->createContext(ext, (UTF8ConstStr) "localhost", srv.port, (UTF8ConstStr) "demo", VX_TRUE, NULL,
                            "vxdemo", &ctx);
    printf("Created a proxy context (plain HTTP to localhost:%d, namespace demo):", srv.port);
    verdict(st == VX_OK, st, NULL);
    if (st != VX_OK) goto out;

    d = values(h, str, inst, dict);
    {
        K8SJobLaunchParms parms;
        /* Zeroes every launch field not set explicitly below. */
        memset(&parms, 0, sizeof parms);
        parms.encoding = U_UTF8_CE;
        parms.type = K8S_JLT_DEF;
        parms.definition = kDefinition;
        /* When values() failed, no launch is attempted and st carries VXSTS_NOMEM into the
           verdict. */
        st = d ? ctx->launchJob(ctx, pool, &parms, d, &job) : VXSTS_NOMEM;
    }
    printf("Launched a job from a definition with the placeholders {name}, {image} and {retries}:");
    if (job) show_job(job);
    /* The step passes only with both VX_OK and a job. A missing job skips the refresh and the
       delete. */
    verdict(st == VX_OK && job, st, NULL);
    if (!job) goto out;

    /* the server completes the job */
    snprintf(script, sizeof script,
             "{\"k8s\": {\"jobs\": {\"%s\": {\"status\": {\"startTime\": \"2024-05-01T10:00:00Z\", "
             "\"completionTime\": \"2024-05-01T10:00:07Z\", \"succeeded\": 1}}}}}\n",
             (const char*)job->name);
    /* The script is keyed by the name the launched job reports, and it is replaced before
       refreshStatus so the refresh sees the completed status. If the script cannot be written, the
       refresh is skipped and st becomes VXSTS_SYSCALL. */
    st = demo_httptest_script(&srv, script) ? job->refreshStatus(job) : VXSTS_SYSCALL;
    printf("Refreshed the job after the server completed it:");
    show_job(job);
    /* Passes only when the refresh succeeded and the status shows one success and a completion
       time. The text is given only when st is zero; otherwise the status itself explains the
       failure. */
    verdict(st == VX_OK && job->status.succeeded == 1 && job->status.completionTime, st,
            st ? NULL : "the job's status did not come back");

    {
        /* The initialiser follows the field order of K8SDeleteOpts. The heading below reads these
           values as grace period 0 and foreground propagation. */
        const K8SDeleteOpts opts = {0, K8S_PROP_FOREGROUND};
        st = job->jobDelete(job, &opts);
    }
    printf("Deleted the job (propagationPolicy Foreground, gracePeriodSeconds 0):");
    verdict(st == VX_OK, st, NULL);

/* Releases in reverse order of creation: the job, then the values, context and pool, then the
   extensions. The null checks let any goto land here. The server is stopped last, after the client
   has let go of it. */
out:
    if (job) VX_DESTROY(job);
    if (d) VX_DESTROY(d);
    if (ctx) VX_DESTROY(ctx);
    if (pool) VX_DESTROY(pool);
    if (dict) VX_DESTROY(dict);
    if (inst) VX_DESTROY(inst);
    if (str) VX_DESTROY(str);
    if (ext) VX_DESTROY(ext);
    demo_httptest_stop(&srv);
}
