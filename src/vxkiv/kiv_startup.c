/* Client start-up: one boot per process, the calling thread morphed into
 * the kernel thread "velm thread", the client's message rows, and the
 * logging configuration from KIV_CLIENT_LOG_CONFIG. */
#include <stdio.h>
#include <string.h>

#include "kiv_internal.h"
#include "kiv_msgcat.h"
#include "vxext/log4qor.h"
#include "vxhost/vxbootapi.h"
#include "vxhost/vxhandle.h"
#include "vxhost/vxstubs.h"

/* "OSENV.KIV_CLIENT_LOG_CONFIG" */
static const VXChar kLogConfigName[] = {'O', 'S', 'E', 'N', 'V', '.', 'K', 'I', 'V', '_', 'C', 'L', 'I', 'E',
                                        'N', 'T', '_', 'L', 'O', 'G', '_', 'C', 'O', 'N', 'F', 'I', 'G'};
/* Boots the kernel once per process and readies the calling thread for it. InitializeVX reuses an
   existing handle; otherwise it boots, morphs this thread, registers the message rows, masks
   floating-point exceptions and starts logging, in that order. kivStartLogging acts only while the
   logger is still unconfigured. */
#define LOG_CONFIG_NAME_L ((VXStrSize)(sizeof kLogConfigName / sizeof kLogConfigName[0]))

void kivStartLogging(VXHndlp h) {
    Log4Qorp l4q = h ? h->log4qor : NULL;
    if (!l4q || !l4q->IsConfigured || !l4q->Configure) return;
    /* A logger that is already configured is left alone. */
    if (l4q->IsConfigured(l4q) != L4Q_Unconfigured) return;
    if (!h->nameExists || !h->nameGet || !h->nameExists(h, kLogConfigName, LOG_CONFIG_NAME_L)) return;
    VXChar path[1024];
    memset(path, 0, sizeof path);
    VXMemSize pathBytes = sizeof path; /* name-service sizes are bytes */
    if (h->nameGet(h, kLogConfigName, LOG_CONFIG_NAME_L, VXNameString, path, &pathBytes) != VX_OK) return;
    if (pathBytes > sizeof path) pathBytes = sizeof path;
    Log4QorConfig_S cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.cfgPath = path;
    /* Bytes become characters here: with 2-byte VXChar, 54 bytes make 27 characters. */
    cfg.cfgPathL = (VXStrSize)(pathBytes / sizeof(VXChar));
    if (l4q->Configure(l4q, &cfg) != VX_OK) fputs("ERROR: Could not load file in KIV_CLIENT_LOG_CONFIG\n", stderr);
}

VX_EXPORT VXHndlp InitializeVX(const char* path) {
    (void)path;
    /* path is ignored, and a live handle is returned as is, so booting happens again only after
       the handle is destroyed. */
    if (Exported_VXHandle) return Exported_VXHandle;
    char* words[] = {"/tmp/.", "-set", "vxopt", NULL};
    char* options[] = {"delaylaunch", "noauth", NULL};
    char failure[128] = "";
    VXStrSize failureL = sizeof failure;
    VXHndlp h = vxBootOpt(3, (VXargvT**)words, 2, options, failure, &failureL);
    if (!h) {
        fprintf(stderr, "vxBoot failed: %s\n", failure);
        return NULL;
    }
    VXMorphParms_S morph;
    memset(&morph, 0, sizeof morph);
    /* A missing morph entry also counts as failure, and the booted handle is destroyed before
       returning. */
    if (!h->morph || !h->morph(h, &morph, NULL, "velm thread")) {
        fputs("vxMorph failed\n", stderr);
        vxDestroy(h); /* also empties Exported_VXHandle: the next call boots again */
        return NULL;
    }
    /* The results of registration and of masking are ignored, and start-up carries on either way. */
    if (h->msgRegister) (void)h->msgRegister(h, &kivMsgCatalogue);
    (void)vxtMaskAllFPExceptions();
    kivStartLogging(h);
    return h;
}

VX_EXPORT int libvelm(void) { return 0; }
