/* Batch jobs: launch from a definition with placeholders, the job object
 * over the server's answer, refresh, name copies and the one delete. */
#include <string.h>

#include "k8s_internal.h"
#include "vxhost/vxjnlapi.h"
#include "vxrecord.h"

/* Builds UTF-32 literals as VXChar text for the JSON paths read in k8sParseJob. */
#define VXTEXT(lit) ((const VXChar*)(U"" lit))

/* Written to the kernel's journal by k8sJobCreate when the answer has an empty name or none at
   all. */
static const VXChar kNoName[] =
    U"The cluster API server's answer to the job launch carried no job name ($.metadata.name); no job is handed out.";

/* Indexed by propagationPolicy. Index 0 has no word, and k8sJobDelete only indexes between
   K8S_PROP_ORPHAN and K8S_PROP_FOREGROUND. */
static const char* const kPolicies[] = {NULL, "Orphan", "Background", "Foreground"};

/* The job resource of every job request. */
static K8SResourceID jobResource(UTF8ConstStr name) {
    /* Launch passes a null name, so the created job's name comes from the definition itself. */
    K8SResourceID id;
    id.group = (UTF8ConstStr) "batch";
    id.apiVersion = (UTF8ConstStr) "v1";
    id.type = (UTF8ConstStr) "jobs";
    id.name = name;
    id.contentType = (UTF8ConstStr) "application/yaml";
    return id;
}

/* The definition text of the parameters in encoding `enc`: *text and its
 * length in units of that encoding; *read is set when the text was read
 * (and is the caller's to release). A CFGMAP key without value gives 0 and
 * a null text. */
static VXStatus definitionOf(K8SContextP* self, VXPoolh pool, const K8SJobLaunchParms* parms, NLScei enc,
                             const void** text, VXMemSize* textL, VXMemPtr* read) {
    /* For DEF, the caller's own text is handed back and *read is left untouched, so nothing of the
       caller's is freed. For CFGMAP and FILE, the text is newly read and *read points at it. */
    Loggerp lg = self->ext->logger;
    VXMemPtr got = NULL;
    VXMemSize gotL = 0;
    VXStatus st;
    switch (parms->type) {
        case K8S_JLT_DEF:
            if (!parms->definition) {
                VXR_DEBUG(lg, "JobLaunchParms must have definition for JLT_DEF type.");
                return VXSTS_INVALID;
            }
            *text = parms->definition;
            *textL = parms->definitionL;
            return VX_OK;
        case K8S_JLT_CFGMAP:
            if (!parms->name || !parms->key) {
                VXR_DEBUG(lg, "JobLaunchParms must have name and key for JLT_CFGMAP type");
                return VXSTS_INVALID;
            }
            st = k8sContextReadConfigMap(&self->common, pool, enc, parms->name, parms->key, &got, &gotL);
            if (st != VX_OK) {
                VXR_DEBUG(lg, "Failed to read job definition from configmap");
                return st;
            }
            break;
        case K8S_JLT_FILE:
            if (!parms->filepath) {
                VXR_DEBUG(lg, "JobLaunchParms must have filepath for JLT_FILE type");
                return VXSTS_INVALID;
            }
            st = k8sReadFile(self, pool, enc, parms->filepath, parms->filepathL, &got, &gotL);
            if (st != VX_OK) {
                VXR_DEBUG(lg, "Failed to read file");
                return st;
            }
            /* k8sReadFile reports bytes, while the replacement step takes units of the encoding,
               so UCS-4 sizes are divided down to characters. */
            if (enc == U_L_UCS4_CE) gotL /= sizeof(VXChar);
            break;
        default:
            VXR_DEBUG(lg, "Invalid JobLaunchType");
            return VXSTS_INVALID;
    }
    *text = got;
    *textL = gotL;
    *read = got;
    return VX_OK;
}

/* Resolves the definition, substitutes placeholders, sends a create request with the resulting
   YAML body, then wraps the answer in a job object when a job pointer is given. */
VXStatus k8sContextLaunchJob(K8SContextp selfp, VXPoolh pool, const K8SJobLaunchParms* parms,
                             VXDictionary* replacements, K8SJobp* job) {
    K8SContextP* self = (K8SContextP*)selfp;
    Loggerp lg;
    NLScei enc;
    const void* def = NULL;
    VXMemSize defL = 0;
    VXMemPtr read = NULL;
    VXU8String* body = NULL;
    K8SDataBlock block = {NULL, NULL, 0, 0};
    K8SJsonData data = {&block, &block, 0};
    K8SResourceID id = jobResource(NULL);
    K8SAPIStatus api = {0, 0};
    JSNParseObject_S* parser = NULL;
    void* root = NULL;
    VXStatus st;

    /* *job is cleared first, so every failed or empty launch leaves it null. */
    if (job) *job = NULL;
    if (!self) return VXSTS_INVALID;
    lg = self->ext->logger;
    if (!parms || !pool) {
        VXR_DEBUG(lg, "JobLaunchParms and a pool are required");
        return VXSTS_INVALID;
    }
    /* An encoding outside UTF-8 and UCS-4 falls back to the context's encoding rather than
       failing. */
    enc = k8sEncodingOk(parms->encoding) ? parms->encoding : self->encoding;

    /* A CFGMAP key with no value gives VX_OK with a null def, so the launch returns VX_OK with no
       request sent and no job. */
    if ((st = definitionOf(self, pool, parms, enc, &def, &defL, &read)) != VX_OK || !def) goto done;
    st = k8sReplaceInString(self, pool, enc, def, (size_t)defL, replacements, &body);
    /* The substitution must leave a non-empty body; an OK result with nothing in it is turned into
       VXSTS_INVALID. */
    if (st != VX_OK || !body || body->len <= 0) {
        VXR_DEBUG(lg, "Failed to process replacements");
        if (st == VX_OK) st = VXSTS_INVALID; /* an empty definition is no job */
        goto done;
    }

    /* The body's bytes are sent as one block, which serves as both entries of data. */
    block.bytes = body->stg;
    block.len = (VXMemSize)body->len;
    data.dataLen = block.len;
    st = k8sDoVerb(self, K8SAPI_CREATE, pool, &id, &data, NULL, &api, &parser, &root);
    if (st != VX_OK) {
        /* The resource in this record has no name, so the error line shows an empty name. */
        K8S_ERROR_WORD(lg, &api, self, &id);
        VXR_DEBUG(lg, "Kubernetes job create failed with http status: %d", api.httpStatus);
        goto done;
    }
    /* Without a job pointer the created cluster job is not wrapped, and its answer is destroyed at
       done. */
    if (job) {
        /* the job takes the parser, whatever the outcome */
        st = k8sJobCreate(self, pool, enc, parser, root, job);
        /* The parser is cleared so that done does not destroy what k8sJobCreate now owns. */
        parser = NULL;
        if (st != VX_OK) VXR_DEBUG(lg, "Failed to create job structure");
    }

/* Cleanup frees only what this call made: the parser, the body and a definition text it read. */
done:
    if (parser) parser->destroy(parser);
    if (body) VX_DESTROY(body);
    if (read) pool->memFree(pool, read);
    return st;
}

VXStatus k8sParseJob(K8SJobP* job) {
    Loggerp lg = job->logger;
    VXStatus first = VX_OK, st;
    /* The name is read only once, always in UTF-8, and is kept across refreshes. The times below
       follow the job's encoding. */
    if (!job->common.name) {
        VXMemPtr name = NULL;
        st = k8sGetJsonValue(job->pool, lg, U_UTF8_CE, job->definition, job->rootElem, VXTEXT("$.metadata.name"),
                             &name);
        if (st != VX_OK) {
            VXR_DEBUG(lg, "Failed to get job name");
            return st;
        }
        job->common.name = (UTF8Str)name;
    }
    /* every field is read; the first failure is the answer */
    st = k8sGetJsonValue(job->pool, lg, job->encoding, job->definition, job->rootElem, VXTEXT("$.status.startTime"),
                         &job->common.status.startTime);
    if (st != VX_OK) {
        VXR_DEBUG(lg, "Failed to get job start time");
        first = st;
    }
    st = k8sGetJsonValue(job->pool, lg, job->encoding, job->definition, job->rootElem,
                         VXTEXT("$.status.completionTime"), &job->common.status.completionTime);
    if (st != VX_OK) {
        VXR_DEBUG(lg, "Failed to get job completion time");
        if (first == VX_OK) first = st;
    }
    /* The counters are read without a status, so a missing counter does not fail the parse. */
    k8sGetJsonValueUint(job->definition, job->rootElem, VXTEXT("$.status.active"), &job->common.status.active);
    k8sGetJsonValueUint(job->definition, job->rootElem, VXTEXT("$.status.succeeded"), &job->common.status.succeeded);
    k8sGetJsonValueUint(job->definition, job->rootElem, VXTEXT("$.status.failed"), &job->common.status.failed);
    return first;
}

VXStatus k8sJobCreate(K8SContextP* self, VXPoolh pool, NLScei encoding, JSNParseObject_S* definition,
                      void* rootElem, K8SJobp* job) {
    K8SJobP* j;
    VXStatus st;
    if (job) *job = NULL;
    if (!self || !pool || !job) {
        if (definition) definition->destroy(definition);
        return VXSTS_INVALID;
    }
    /* The job record is allocated in the caller's pool, and all of the job's texts live there too. */
    j = (K8SJobP*)pool->memAlloc(pool, sizeof *j, VXM_ZERO_FILL);
    if (!j) {
        VXR_DEBUG(self->ext->logger, "Failed to allocate Job structure");
        if (definition) definition->destroy(definition);
        return VXSTS_NOMEM;
    }
    j->common.gen.eyecatcher = VX_EYECATCHER;
    j->common.gen.destroy = k8sJobDestroy;
    j->common.refreshStatus = k8sJobRefreshStatus;
    j->common.jobDelete = k8sJobDelete;
    j->common.copyName = k8sJobCopyName;
    j->context = self;
    j->pool = pool;
    j->logger = self->ext->logger;
    j->encoding = k8sEncodingOk(encoding) ? encoding : self->encoding;
    j->definition = definition;
    j->rootElem = rootElem;
    /* deleted starts at 0, so destroying this job will send a delete unless one has already been
       made. */
    __atomic_store_n(&j->deleted, 0, __ATOMIC_SEQ_CST);
    st = k8sParseJob(j);
    /* An empty name is freed here as well, so that k8sJobDestroy sees no name and sends no delete. */
    if (st == VX_OK && (!j->common.name || !*j->common.name)) {
        /* a job without a name could be neither refreshed nor deleted */
        if (j->common.name) pool->memFree(pool, j->common.name);
        j->common.name = NULL;
        if (self->ext->globJnl) (void)vxlMessageToJnl(self->ext->globJnl, VXSeverityError, kNoName, 0);
        VXR_DEBUG(j->logger, "Failed to get job name");
        st = K8SSTS_NO_NAME;
    }
    if (st != VX_OK) {
        /* once: it deletes the created job when its name was read, and
         * releases the parser */
        k8sJobDestroy(j);
        return st;
    }
    *job = &j->common;
    return VX_OK;
}

VXStatus k8sJobRefreshStatus(K8SJobp selfp) {
    K8SJobP* self = (K8SJobP*)selfp;
    K8SResourceID id;
    K8SAPIStatus api = {0, 0};
    JSNParseObject_S* parser = NULL;
    void* root = NULL;
    VXStatus st;
    if (!self) return VXSTS_INVALID;
    /* A job with no name is refused before any request is sent. */
    if (!self->common.name) {
        /* without a name the request would read the whole collection */
        VXR_DEBUG(self->logger, "Failed to get job status");
        return VXSTS_INVALID;
    }
    id = jobResource(self->common.name);
    /* Reads the job by name into the job's pool; on failure the old answer and the fields already
       read are kept. */
    st = k8sContextGetResource(&self->context->common, self->pool, &id, NULL, &api, &parser, &root);
    if (st != VX_OK) {
        K8S_ERROR_WORD(self->logger, &api, self->context, &id);
        VXR_DEBUG(self->logger, "Failed to get job status");
        if (parser) parser->destroy(parser);
        return st;
    }
    /* When the answer was non-empty, the new parser replaces the old one, which is destroyed, and
       the fields are read again from it. */
    if (!parser) return VX_OK; /* an empty answer: nothing new */
    if (self->definition) self->definition->destroy(self->definition);
    self->definition = parser;
    self->rootElem = root;
    st = k8sParseJob(self);
    if (st != VX_OK) VXR_DEBUG(self->logger, "Failed to parse job");
    return st;
}

VXStatus k8sJobCopyName(K8SJobp selfp, VXPoolh pool, NLScei encoding, VXMemPtr* name) {
    K8SJobP* self = (K8SJobP*)selfp;
    const char* n;
    size_t nL;
    NLScei enc;
    VXStatus st;
    if (!self || !name) return VXSTS_INVALID;
    if (!pool) {
        VXR_DEBUG(self->logger, "A pool is required");
        return VXSTS_INVALID;
    }
    /* The asked encoding wins when valid; otherwise the job's encoding is used, and that is
       checked too. */
    enc = k8sEncodingOk(encoding) ? encoding : self->encoding;
    if (!k8sEncodingOk(enc)) {
        VXR_DEBUG(self->logger, "Invalid encoding");
        return VXSTS_INVALID;
    }
    n = (const char*)self->common.name;
    /* A missing name is passed as length 0 to the copy routines. */
    nL = n ? strlen(n) : 0;
    if (enc == U_L_UCS4_CE) {
        st = cpr_toWstring(pool, (VXChar**)name, NULL, n, nL);
        if (st != VX_OK) VXR_DEBUG(self->logger, "Failed to transcode name");
    } else {
        st = cpr_str_ndup(pool, (char**)name, NULL, n, nL);
        if (st != VX_OK) VXR_DEBUG(self->logger, "Failed to duplicate name");
    }
    return st;
}

/* Appends one formatted line to the body. */
static VXStatus bodyLine(VXPoolh pool, char** body, size_t* bodyL, const char* fmt, const void* arg, unsigned u) {
    char* line = NULL;
    size_t lineL = 0;
    VXStatus st = arg ? cpr_sprintf(pool, fmt, &line, &lineL, (const char*)arg) : cpr_sprintf(pool, fmt, &line, &lineL, u);
    if (st != VX_OK) {
        if (line) pool->memFree(pool, line);
        return st;
    }
    if (!cpr_strcat(pool, body, bodyL, line, lineL)) st = VXSTS_NOMEM;
    pool->memFree(pool, line);
    return st;
}

VXStatus k8sJobDelete(K8SJobp selfp, const K8SDeleteOpts* opts) {
    K8SJobP* self = (K8SJobP*)selfp;
    char* body = NULL;
    size_t bodyL = 0;
    K8SDataBlock block = {NULL, NULL, 0, 0};
    K8SJsonData data = {&block, &block, 0};
    K8SResourceID id;
    K8SAPIStatus api = {0, 0};
    VXStatus st = VX_OK;
    if (!self) return VXSTS_INVALID;
    /* once, even when this attempt fails */
    if (!vxAtomicSet(&self->deleted, 0, 1)) return VX_OK;
    if (!self->common.name) {
        /* without a name the request would delete the whole collection */
        return VXSTS_INVALID;
    }
    /* Without opts the request carries an empty body. With opts, an out-of-range policy drops only
       the policy line, while the grace line is always written. */
    if (opts) {
        const unsigned policy = (unsigned)opts->propagationPolicy;
        if (policy >= K8S_PROP_ORPHAN && policy <= K8S_PROP_FOREGROUND &&
            (st = bodyLine(self->pool, &body, &bodyL, "propagationPolicy: %s\n", kPolicies[policy], 0)) != VX_OK) {
            VXR_DEBUG(self->logger, "Failed to format propagationPolicy");
            goto done;
        }
        if ((st = bodyLine(self->pool, &body, &bodyL, "gracePeriodSeconds: %u\n", NULL,
                           (unsigned)opts->gracePeriodSeconds)) != VX_OK) {
            VXR_DEBUG(self->logger, "Failed to format gracePeriodSeconds");
            goto done;
        }
    }
    block.bytes = body;
    block.len = bodyL;
    data.dataLen = bodyL;
    id = jobResource(self->common.name);
    /* No answer is parsed for a delete; only the status is kept, for the error record. */
    st = k8sDoVerb(self->context, K8SAPI_DELETE, self->pool, &id, &data, NULL, &api, NULL, NULL);
    if (st != VX_OK) K8S_ERROR_WORD(self->logger, &api, self->context, &id);

done:
    if (body) self->pool->memFree(self->pool, body);
    return st;
}

/* pool is read before the record is freed. If no delete has been made yet, one is sent with grace
   0 and foreground propagation. The parser and texts are then released, and the record goes last. */
VXStatus k8sJobDestroy(void* gen) {
    K8SJobP* self = (K8SJobP*)gen;
    VXPoolh pool;
    if (!self) return VX_OK;
    pool = self->pool;
    if (__atomic_load_n(&self->deleted, __ATOMIC_SEQ_CST) == 0) {
        /* The fields are zero and K8S_PROP_FOREGROUND, so the body asks for foreground propagation
           with a zero grace period. */
        const K8SDeleteOpts now = {0, K8S_PROP_FOREGROUND};
        (void)k8sJobDelete(&self->common, &now);
    }
    if (self->definition) self->definition->destroy(self->definition);
    if (self->common.name) pool->memFree(pool, self->common.name);
    if (self->common.status.startTime) pool->memFree(pool, self->common.status.startTime);
    if (self->common.status.completionTime) pool->memFree(pool, self->common.status.completionTime);
    self->common.gen.eyecatcher = 0;
    pool->memFree(pool, self);
    return VX_OK;
}
