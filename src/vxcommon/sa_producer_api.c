/* The producer part of the extension's function vector: a programmatic
 * producer on the root logger, and the runtime constants that every
 * producer of the process answers its consumer with. */
#include <string.h>

#include "sa_producer.h"
#include "sa_text.h"
#include "vx/vxnls.h"
#include "vxhost/sk.h"
#include "vxhost/vxjnlapi.h"
#include "vxrecord.h"

/* Creates a producer socket appender on the root logger and keeps runtime constants, as UTF-8 name
   and value pairs, on the extension for producers to send. Creation runs in a fixed order: make
   the appender, mark it a producer, apply the parameters, build and activate a layout, hand the
   layout over, optionally make a publish container consumer, activate the appender, then add it to
   the root logger. Constants sit in a lock-guarded list whose modification counter lets each
   producer notice new values. Failures are also written to the journal when one is given. */
static void report(VXJnlh jnl, VXStatus st) {
    if (jnl) (void)vxlStatusToJnl(jnl, VXSeverityError, st);
}

/* Every failure jumps to out, which drops only the local references still held; report is called
   here for creation and option failures, while vx4asockApplyParameters and consumerCreate receive
   the journal themselves. */
static VXStatus vx4asockProducerCreate(SocketAppenderExt* sappext, VX4ASOCKCreateParms* parms, VXJnlh jnl) {
    static const VXChar kClass[] = U"SocketAppender";
    static const VXChar kName[] = U"Programmatic producer SocketAppender";
    static const VXChar kOption[] = U"conversionpattern";
    static const VXChar kDefaultPattern[] = U"%m";
    SocketAppenderExtP* ext = (SocketAppenderExtP*)sappext;
    Loggerp lg = ext->logger;
    Log4Qorp fw = ext->log4Qor;
    Loggerp root;
    Log4QorAppenderp app = NULL;
    Log4QorLayoutp layout = NULL;
    SocketAppender* sa;
    VXStatus st = VX_OK;

    VXR_DEBUG(lg, ">> vx4asockProducerCreate(0x%p)", (void*)ext);
    root = fw->GetRootLogger(fw);
    app = fw->CreateAppender(fw, kClass, 14, kName, 36);
    /* Both are checked together; if only the root logger is missing, the appender just made is
       destroyed at out. */
    if (!root || !app) {
        VXR_DEBUG(lg, "   Failed to create producer SocketAppender");
        st = VXSTS_NOMEM;
        report(jnl, st);
        goto out;
    }
    sa = (SocketAppender*)app;
    /* Marks the appender as a producer before its parameters are applied and its options
       activated. */
    sa->runMode = SARunMode_Producer;
    st = vx4asockApplyParameters(sa, parms, jnl);
    if (st) goto out;
    layout = fw->CreateLayout(fw);
    if (!layout) {
        VXR_DEBUG(lg, "   Failed to create layout for producer SocketAppender");
        st = VXSTS_NOMEM;
        report(jnl, st);
        goto out;
    }
    /* The configured pattern is used when it has any length, otherwise "%m" of 2 characters; 17 is
       the length of the option name. */
    st = sa->conversionPatternL > 0
             ? layout->laySvcs->SetOption(layout, kOption, 17, sa->conversionPattern, sa->conversionPatternL)
             : layout->laySvcs->SetOption(layout, kOption, 17, kDefaultPattern, 2);
    if (st) {
        VXR_DEBUG(lg, "   Failed to set layout on producer SocketAppender");
        report(jnl, st);
        goto out;
    }
    st = layout->laySvcs->ActivateOptions(layout);
    if (st) {
        VXR_DEBUG(lg, "   Failed to activate layout on producer SocketAppender");
        report(jnl, st);
        goto out;
    }
    /* taken over whatever it answers */
    (void)app->appSvcs->SetLayout(app, layout);
    /* The appender now owns the layout, so out must not destroy it. */
    layout = NULL;
    /* Publishing needs a container consumer; if one already exists the event is logged at info
       level, publishing is turned off for this appender and creation goes on with status 0. */
    if (sa->flags & SA_FLAG_PUBLISH) {
        VX4ASOCKCreateParms container;
        memset(&container, 0, sizeof container);
        container.flags = VX4ASOCK_CP_PUBLISH_CONTAINER;
        st = sappext->consumerCreate(sappext, &container, jnl);
        if (st == VX4ASOCK_STS_CONSUMER_EXISTS) {
            VXR_STATUS(lg, LL_Info, VX4ASOCK_STS_NOT_PUBLISHING);
            sa->flags &= ~SA_FLAG_PUBLISH;
            st = VX_OK;
        } else if (st) {
            VXR_DEBUG(lg, "   Failed to create consumer instance for publish needs, status=0x%x", st);
            goto out;
        }
    }
    st = app->appSvcs->ActivateOptions(app);
    if (st) {
        VXR_DEBUG(lg, "   Failed to activate producer SocketAppender");
        goto out;
    }
    /* The status of adding the appender to the root logger is what the caller gets. */
    st = root->logSvcs->AddAppender(root, app);
out:
    if (layout) VX_DESTROY(layout);
    if (app) VX_DESTROY(app); /* the root logger keeps its own reference */
    VXR_DEBUG(lg, "<< 0x%x=vx4asockProducerCreate(0x%p)", st, (void*)ext);
    return st;
}

static VXStatus vx4asockProducerSetConstant(SocketAppenderExt* sappext, VXChar* key, VXStrSize keyL, NLScei cei,
                                            const char* value, VXMemSize valueL, VXJnlh jnl) {
    SocketAppenderExtP* ext = (SocketAppenderExtP*)sappext;
    VXHndlp h = ext->pub.appExt.ext.hndl;
    VXNLSExth nls = h->vxnls;
    Loggerp lg = ext->logger;
    VXPoolh pool = ext->pool;
    VXNLSPipelineh pipe = NULL, made = NULL;
    SASetConstant *k = NULL, *c;
    UTF8Str v = NULL;
    VXMemSize nameSize = 0, got = 0, valueSize = 0;
    int shownL = (int)(keyL > 0 ? keyL : 0);
    VXStatus st = VX_OK;

    VXR_DEBUG(lg, ">> vx4asockProducerSetConstant(0x%p, %.*s)", (void*)ext, shownL, key);
    /* A value may be empty (valueL 0 with no pointer), but a key must be present with a positive
       length. */
    if (!key || keyL <= 0 || (valueL > 0 && !value) || !nls || !h->vxkivdata) {
        st = VXSTS_INVALID;
        report(jnl, st);
        goto out;
    }
    st = saUtf8Size(key, keyL, &nameSize);
    if (!st) {
        /* One zero-filled block holds the constant and, right after it, the UTF-8 name plus its
           zero byte. */
        k = (SASetConstant*)pool->memAlloc(pool, sizeof *k + nameSize + 1, VXM_ZERO_FILL);
        if (!k) {
            VXR_DEBUG(lg, "   Failed to create runtime set constant instance");
            st = VXSTS_NOMEM;
            report(jnl, st);
            goto out;
        }
        k->utf8Name = (UTF8Str)(k + 1);
        st = saUtf8Into(key, keyL, k->utf8Name, nameSize, &got);
    }
    if (st) {
        VXR_DEBUG(lg, "   Failed to transcode set constant name");
        report(jnl, st);
        goto out;
    }
    k->utf8Name[got] = 0;
    k->utf8NameL = got;
    /* UCS-4 input uses the handle's shared pipeline; any other encoding gets a pipeline made here,
       which out destroys through made. */
    if (cei == U_L_UCS4_CE) {
        pipe = h->vxkivdata->fromVXChar;
    } else {
        VXNLSTransOpts opts;
        memset(&opts, 0, sizeof opts);
        pipe = made = nls->pipelineCreate(nls, cei, U_UTF8_CE, &opts, NULL);
    }
    if (!pipe) {
        VXR_DEBUG(lg, "   Failed to create transcoding pipeline");
        st = VXSTS_NOMEM;
        report(jnl, st);
        goto out;
    }
    if (valueL > 0) {
        st = nls->transcodedLength(nls, pipe, value, valueL, &valueSize);
        /* Replacement of characters that cannot be converted counts as success. */
        if (st == VXSTS_REPLACED) st = VX_OK;
        if (st) {
            report(jnl, st);
            goto out;
        }
    }
    /* An empty value still gets one byte, so the stored value is always a zero-terminated string. */
    v = (UTF8Str)pool->memAlloc(pool, valueSize + 1, 0);
    if (!v) {
        VXR_DEBUG(lg, "   Failed to allocate runtime set constant value");
        st = VXSTS_NOMEM;
        report(jnl, st);
        goto out;
    }
    got = 0;
    if (valueL > 0) {
        st = pipe->Transcode(pipe, value, valueL, v, valueSize, &got, NULL);
        if (st == VXSTS_REPLACED) st = VX_OK;
        if (st) {
            report(jnl, st);
            goto out;
        }
    }
    v[got] = 0;
    (void)ext->setConstantsLK->get(ext->setConstantsLK, VX_TRUE, VX_TRUE);
    /* Names are matched by exact bytes and length, so setting the same key again replaces its
       value instead of adding a second entry. */
    for (c = ext->setConstants; c; c = c->next)
        if (c->utf8NameL == k->utf8NameL && memcmp(c->utf8Name, k->utf8Name, (size_t)k->utf8NameL) == 0) break;
    /* On a match the new value is put in and the old freed; k stays set and is freed at out.
       Otherwise k joins the head of the list and the list owns it. */
    if (c) {
        UTF8Str old = c->utf8Value;
        c->utf8Value = v;
        c->utf8ValueL = got;
        pool->memFree(pool, old);
    } else {
        k->utf8Value = v;
        k->utf8ValueL = got;
        k->next = ext->setConstants;
        ext->setConstants = k;
        k = NULL;
    }
    v = NULL;
    /* send_pending compares this counter with the producer's own copy to decide whether to look
       for newly valued constants. */
    ++ext->setConstantsMod;
    (void)ext->setConstantsLK->release(ext->setConstantsLK);
out:
    if (v) pool->memFree(pool, v);
    if (k) pool->memFree(pool, k);
    if (made) VX_DESTROY(made);
    VXR_DEBUG(lg, "<< 0x%x=vx4asockProducerSetConstant(0x%p, %.*s)", st, (void*)ext, shownL, key);
    return st;
}

/* Installs the producer entry points into the extension's public function vector. */
void vx4asockProducerAPI(SocketAppenderExtP* ext) {
    ext->pub.producerCreate = vx4asockProducerCreate;
    ext->pub.producerSetConstant = vx4asockProducerSetConstant;
}

VXMemSize vx4asockProducerSize(SocketAppenderExtP* ext) {
    (void)ext;
    return sizeof(SAProducer);
}
