/* The extension's entry, its destroy, its versions and its message rows.
 * The entry reaches the kernel through this file's Exported_VXHandle or the
 * handle it is given; the kernel sets the first through vxextver before it
 * calls the entry. */
#include <string.h>

#include "sa_ext.h"
#include "sa_msgcat.h"
#include "vxhost/vxhandle.h"
#include "vxhost/vxjnlapi.h"
#include "vxrecord.h"

static const VXChar kMainLogger[] = U"Logging.Appender.Socket";
static const VXChar kConsumerLogger[] = U"Logging.Appender.Socket.Consumer";
static const VXChar kProducerLogger[] = U"Logging.Appender.Socket.Producer";
/* These two names have no terminator; their lengths 6 and 5 are passed explicitly to
   loadExtension. */
static const VXChar kVxitcp[] = {'v', 'x', 'i', 't', 'c', 'p'};
static const VXChar kVxkls[] = {'v', 'x', 'k', 'l', 's'};
static const VXChar kUseVxkls[] = U"SOCKET_APPENDER_USE_VXKLS";

/* The length leaves out the literal's terminating character, so it fits only the U"" literals
   above, not the unterminated arrays. */
#define TEXT_LEN(t) ((VXStrSize)(sizeof(t) / sizeof(VXChar) - 1))

const VXMsgCatalogue* vxMsgCatalogue(void);
VX_EXPORT const VXMsgCatalogue* vxMsgCatalogue(void) { return &vx4asockMsgCatalogue; }

VX_EXPORT VXStatus vx4asockGetReqVersion(VXExtensionh ext, size_t* major, size_t* minor, size_t* delta) {
    (void)ext;
    /* Fixed numbers; any null pointer is skipped. */
    if (major) *major = 6;
    if (minor) *minor = 1;
    if (delta) *delta = 1;
    return VX_OK;
}

VX_EXPORT VXStatus vx4asockGetVersion(VXExtensionh ext, size_t* major, size_t* minor, size_t* delta) {
    (void)ext;
    if (major) *major = 1;
    if (minor) *minor = 0;
    if (delta) *delta = 20191104;
    return VX_OK;
}

/* Adapts the generic header's destroy to the extension's own. */
static VXStatus destroy_generic(void* obj) { return vx4asockDestroy((VXExtensionh)obj); }

/* The main logger while the framework that made it is still the kernel's:
 * an extension released after the framework's end writes no record. */
static Loggerp live_logger(SocketAppenderExtP* p) {
    VXHndlp h = p->pub.appExt.ext.hndl;
    /* Records are written only while the handle still holds the framework this extension was built
       with. */
    return h && h->log4qor == p->log4Qor ? p->logger : NULL;
}

/* A null extension is accepted; the pool goes last because the extension itself is allocated from
   it. */
VX_EXPORT VXStatus vx4asockDestroy(VXExtensionh ext) {
    SocketAppenderExtP* p = (SocketAppenderExtP*)ext;
    Loggerp lg;
    if (!p) return VX_OK;
    lg = live_logger(p);
    VXR_DEBUG(lg, ">> vx4asockDestroy(0x%p)", (void*)p);
    if (p->setConstantsLK) {
        VX_DESTROY(p->setConstantsLK);
        p->setConstantsLK = NULL;
    }
    if (p->consumerLK) {
        SocketAppender* consumer;
        (void)p->consumerLK->get(p->consumerLK, VX_TRUE, VX_TRUE);
        /* The registration is taken out under the lock, so ConsumerAppenderDestroy no longer finds
           it as its own. */
        consumer = p->consumer;
        p->consumer = NULL;
        (void)p->consumerLK->release(p->consumerLK);
        /* the registration's own reference */
        if (consumer) VX_DESTROY(&consumer->skeleton.app);
        VX_DESTROY(p->consumerLK);
        p->consumerLK = NULL;
    }
    if (p->vxkls) VX_DESTROY(p->vxkls);
    if (p->vxstcp) VX_DESTROY(p->vxstcp);
    VX_DESTROY(p->pool);
    /* The logger was read before the pool went, so this record touches no freed memory. */
    VXR_DEBUG(lg, "<< 0x0=vx4asockDestroy(0x%p)", (void*)p);
    return VX_OK;
}

static VXLockh make_lock(VXHndlp h, VXJnlh jnl, const char* name) {
    VXLockCreateParms_S parms = {VX_FALSE, VX_TRUE};
    return h->lockCreate(h, &parms, jnl, name);
}

/* Builds the extension in its own pool, loads the TCP support and, when the setting asks for it,
   the launch support, then creates the two locks; any failure journals the status and undoes what
   was built. */
VX_EXPORT VXExtensionh vx4asock(VXHndlp vx_, VXJnlh jnl_) {
    VXHndlp h = vx_ ? vx_ : Exported_VXHandle;
    Log4Qorp fw = h ? h->log4qor : NULL;
    Loggerp lg = fw ? fw->GetLogger(fw, kMainLogger, TEXT_LEN(kMainLogger)) : NULL;
    VXPoolh pool = NULL;
    SocketAppenderExtP* p = NULL;
    VXStatus st = VX_OK;
    /* Without a main logger nothing is built. */
    if (!lg) {
        st = VXSTS_NOMEM;
        goto failed;
    }
    VXR_DEBUG(lg, ">> vx4asock()");
    {
        VXPoolCreateParms_S pp = {0, 0, NULL};
        pool = h->poolCreate(h, &pp, jnl_, "SocketAppender extension");
    }
    if (!pool) {
        VXR_DEBUG(lg, "   Failed to create extension pool");
        st = VXSTS_NOMEM;
        goto failed;
    }
    /* The block is zero-filled so that destroy after a partial build sees null for every part not
       yet made. */
    p = (SocketAppenderExtP*)pool->memAlloc(pool, sizeof *p, VXM_ZERO_FILL);
    if (!p) {
        VXR_DEBUG(lg, "   Failed to allocate extension handle");
        st = VXSTS_NOMEM;
        goto failed;
    }
    p->pool = pool;
    p->log4Qor = fw;
    p->logger = lg;
    p->pub.appExt.ext.hdr.eyecatcher = VX_EYECATCHER;
    p->pub.appExt.ext.hdr.name = "";
    p->pub.appExt.ext.hdr.destroy = destroy_generic;
    p->pub.appExt.ext.getReqVersion = vx4asockGetReqVersion;
    p->pub.appExt.ext.getVersion = vx4asockGetVersion;
    p->pub.appExt.ext.hndl = h;
    p->pub.appExt.ext.realDestroy = vx4asockDestroy;
    p->pub.appExt.Create = vx4asockCreateAppender;
    vx4asockConsumerAPI(p);
    vx4asockProducerAPI(p);

    p->consumerLogger = fw->GetLogger(fw, kConsumerLogger, TEXT_LEN(kConsumerLogger));
    /* A missing consumer or producer logger falls back to the main one. */
    if (!p->consumerLogger) p->consumerLogger = lg;
    p->producerLogger = fw->GetLogger(fw, kProducerLogger, TEXT_LEN(kProducerLogger));
    if (!p->producerLogger) p->producerLogger = lg;

    p->vxstcp = (VXITCPh)h->loadExtension(h, kVxitcp, 6, jnl_);
    if (!p->vxstcp) {
        VXR_DEBUG(lg, "   Failed to load TCP support");
        st = VXSTS_NOMEM;
        goto failed;
    }
    {
        VXBoolean flag = VX_FALSE;
        VXMemSize size = 1;
        VXStatus rc = h->nameGet(h, kUseVxkls, TEXT_LEN(kUseVxkls), VXNameBoolean, &flag, &size);
        /* An undefined setting means the launch support is not used; any other lookup failure ends
           the build. */
        if (rc == VXSTS_NAME_NOT_FOUND) {
            flag = VX_FALSE;
        } else if (rc) {
            VXR_DEBUG(lg, "   Failed to fetch use VXKLS indicator, status=0x%x", rc);
            VXR_ERROR(lg, rc);
            st = rc;
            goto failed;
        }
        if (flag) {
            p->vxkls = (LaunchServicesh)h->loadExtension(h, kVxkls, 5, jnl_);
            if (!p->vxkls) {
                VXR_DEBUG(lg, "   Failed to load Kiv launch support");
                st = VXSTS_NOMEM;
                goto failed;
            }
        }
    }
    p->consumerLK = make_lock(h, jnl_, "Consumer instance lock");
    if (!p->consumerLK) {
        VXR_DEBUG(lg, "   Failed to create consumer SocketAppender lock");
        st = VXSTS_NOMEM;
        goto failed;
    }
    p->setConstantsLK = make_lock(h, jnl_, "Runtime set constant lock");
    if (!p->setConstantsLK) {
        VXR_DEBUG(lg, "   Failed to create runtime set constant lock");
        st = VXSTS_NOMEM;
        goto failed;
    }
    VXR_DEBUG(lg, "<< 0x%p=vx4asock(0x%x)", (void*)p, st);
    return &p->pub.appExt.ext;

failed:
    if (jnl_) (void)vxlStatusToJnl(jnl_, VXSeverityError, st);
    /* Destroying the extension also frees the pool; before the extension is allocated, only the
       pool is destroyed. */
    if (p)
        vx4asockDestroy(&p->pub.appExt.ext);
    else if (pool)
        VX_DESTROY(pool);
    VXR_DEBUG(lg, "<< 0x%p=vx4asock(0x%x)", (void*)NULL, st);
    return NULL;
}
