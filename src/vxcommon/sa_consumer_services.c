/* The consumer's run-mode services (append and destroy) and the release of
 * one producer connection. */
#include <string.h>
#include <time.h>

#include "sa_consumer.h"
#include "vxhost/vxentry.h"
#include "vxrecord.h"

const SocketAppenderRunModeServices vx4asockConsumerServices = {ConsumerAppenderAppend, ConsumerAppenderDestroy};

void ConsumerAppenderAppend(SocketAppender* sa, LoggingEventp event) {
    SAConsumer* c = saConsumer(sa);
    Loggerp lg = saConsumerLogger(sa);
    (void)event;
    /* events reach a consumer from its producers; what its own framework
     * hands it is ignored, with one word the first time */
    if (__atomic_exchange_n(&c->didInfoMsg, VX_TRUE, __ATOMIC_ACQ_REL)) return;
    VXR_STATUS(lg, LL_Info, VX4ASOCK_STS_CONSUMER_APPEND, sa->skeleton.app.hdr.name);
}

void ConsumerAppenderDestroy(SocketAppender* sa) {
    SAConsumer* c = saConsumer(sa);
    SocketAppenderExtP* ext = sa->vx4asock;
    Loggerp lg = ext->consumerLogger;
    int32_t i;
    VXR_DEBUG(lg, ">> ConsumerAppenderDestroy(0x%p)", (void*)sa);
    if (c->thread) {
        (void)c->thread->done(c->thread, 0, NULL);
        if (c->selectHandle) (void)c->selectHandle->pop(c->selectHandle);
        /* nothing the thread uses may go before it has ended: without a
         * kernel thread to wait on, the event is watched instead */
        if (c->threadExit && vxWait(NULL, 1, &c->threadExit, NULL, VX_TRUE, 0) != VX_OK)
            while (!c->threadExit->test(c->threadExit, NULL)) {
                struct timespec ms = {0, 1000000};
                nanosleep(&ms, NULL);
            }
        VX_DESTROY(c->thread);
        c->thread = NULL;
    }
    if (c->threadStarted) VX_DESTROY(c->threadStarted);
    if (c->threadExit) VX_DESTROY(c->threadExit);
    c->threadStarted = c->threadExit = NULL;
    for (i = 0; i < c->listenSocksCt; ++i) {
        if (c->listenSocks[i]) VX_DESTROY(c->listenSocks[i]);
        c->listenSocks[i] = NULL;
    }
    if (c->stringsLK) VX_DESTROY(c->stringsLK);
    c->stringsLK = NULL;
    if (c->producers) VX_DESTROY(c->producers); /* each connection through ConnectedProducerRelease */
    c->producers = NULL;
    if (c->producersPool) VX_DESTROY(c->producersPool);
    c->producersPool = NULL;
    if (c->modifiedLoggers) VX_DESTROY(c->modifiedLoggers);
    c->modifiedLoggers = NULL;
    if (c->selectHandle) VX_DESTROY(c->selectHandle);
    c->selectHandle = NULL;
    (void)ext->consumerLK->get(ext->consumerLK, VX_TRUE, VX_TRUE);
    /* the one who drops the registration's reference clears it first; a
     * registration still here goes with the appender that holds it */
    if (ext->consumer == sa) ext->consumer = NULL;
    (void)ext->consumerLK->release(ext->consumerLK);
    VXR_DEBUG(lg, "<< ConsumerAppenderDestroy(0x%p)", (void*)sa);
}

void ConnectedProducerDestroy(SACProducer* cp) {
    SAConsumer* c = cp->consumer;
    SocketAppender* sa = &c->sockApp;
    Loggerp lg = sa->vx4asock->consumerLogger;
    VXPoolh pool = vx4asockPool(sa);
    SACPConstant* k = cp->constants;
    VXR_DEBUG(lg, ">> SACProducerDestroy(0x%p)", (void*)cp);
    while (k) {
        SACPConstant* next = k->next;
        if (k->value) pool->memFree(pool, k->value);
        pool->memFree(pool, k);
        k = next;
    }
    cp->constants = NULL;
    if (cp->sock) {
        if (c->selectHandle)
            (void)c->selectHandle->ureg(c->selectHandle, cp->sock, TCP_ACT_ERROR | TCP_ACT_READ | TCP_ACT_WRITE, NULL);
        if (cp->peerHostRegistration) {
            if (LoggerEnabled(lg, LL_Debug)) ConnectedProducerCheckHost(cp);
            if (cp->peerHostRegistration) {
                VXR_DEBUG(lg, "   Connected producer %s closed before host name resolved", cp->peerName);
                VX_DESTROY(cp->peerHostRegistration);
                cp->peerHostRegistration = NULL;
            }
        }
        if (cp->peerHostEvent) VX_DESTROY(cp->peerHostEvent);
        cp->peerHostEvent = NULL;
        /* a producer that closed first is closed in kind; any other is reset */
        if (cp->state == SACP_CloseReceived)
            (void)cp->sock->sopt(cp->sock, SOCK_LingerOff, 1);
        else
            (void)cp->sock->sopt(cp->sock, SOCK_LingerOn, 0);
        (void)cp->sock->clos(cp->sock);
        VX_DESTROY(cp->sock);
        cp->sock = NULL;
    }
    if (cp->messageBuffer.data) pool->memFree(pool, cp->messageBuffer.data);
    cp->messageBuffer.data = NULL;
    c->producersPool->memFree(c->producersPool, cp);
    VXR_DEBUG(lg, "<< SACProducerDestroy(0x%p)", (void*)cp);
}
