/* The consumer part of the extension's function vector. Its operations
 * are not offered yet: each answers "not supported" (0x803fc004) with its
 * results empty, and no consumer is ever reported present. */
#include "sa_consumer.h"

static void adjust_logger(SocketAppenderExt* ext, Loggerp logger, LoggerLevel level) {
    (void)ext;
    (void)logger;
    (void)level;
}

static VXStatus create(SocketAppenderExt* ext, VX4ASOCKCreateParms* parms, VXJnlh jnl) {
    (void)ext;
    (void)parms;
    (void)jnl;
    return VXSTS_UNSUPPORTED;
}

static void destroy(SocketAppenderExt* ext) { (void)ext; }

static VXStatus text_query(SocketAppenderExt* ext, NLScei cei, VXMemPtr* out) {
    (void)ext;
    (void)cei;
    if (out) *out = NULL;
    return VXSTS_UNSUPPORTED;
}

static VXStatus get_port(SocketAppenderExt* ext, TCPPort* port) {
    (void)ext;
    if (port) *port = 0;
    return VXSTS_UNSUPPORTED;
}

static VXStatus producer_count(SocketAppenderExt* ext, int64_t* count) {
    (void)ext;
    if (count) *count = 0;
    return VXSTS_UNSUPPORTED;
}

static VXBoolean is_present(SocketAppenderExt* ext) {
    (void)ext;
    return VX_FALSE;
}

static VXStatus handle_create(SocketAppenderExt* ext, VXSocketh* handle, VXJnlh jnl) {
    (void)ext;
    (void)jnl;
    if (handle) *handle = NULL;
    return VXSTS_UNSUPPORTED;
}

void vx4asockConsumerAPI(SocketAppenderExtP* ext) {
    SocketAppenderExt* e = &ext->pub;
    e->consumerAdjustLogger = adjust_logger;
    e->consumerCreate = create;
    e->consumerDestroy = destroy;
    e->consumerGetHost = text_query;
    e->consumerGetKey = text_query;
    e->consumerGetPort = get_port;
    e->consumerGetPortString = text_query;
    e->consumerGetProducerCount = producer_count;
    e->consumerGetProtocol = text_query;
    e->consumerIsPresent = is_present;
    e->consumerHandleCreate = handle_create;
}

VXMemSize vx4asockConsumerSize(SocketAppenderExtP* ext) {
    (void)ext;
    return sizeof(SAConsumer);
}
