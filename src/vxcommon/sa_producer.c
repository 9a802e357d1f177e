/* The producer run mode and the producer part of the extension's function
 * vector. Not offered yet: activation and both operations answer "not
 * supported" (0x803fc004); a producer record is the common appender
 * record until the producer's own grows it. */
#include "sa_ext.h"

static VXStatus create(SocketAppenderExt* ext, VX4ASOCKCreateParms* parms, VXJnlh jnl) {
    (void)ext;
    (void)parms;
    (void)jnl;
    return VXSTS_UNSUPPORTED;
}

static VXStatus set_constant(SocketAppenderExt* ext, VXChar* key, VXStrSize keyL, NLScei cei, const char* value,
                             VXMemSize valueL, VXJnlh jnl) {
    (void)ext;
    (void)key;
    (void)keyL;
    (void)cei;
    (void)value;
    (void)valueL;
    (void)jnl;
    return VXSTS_UNSUPPORTED;
}

void vx4asockProducerAPI(SocketAppenderExtP* ext) {
    ext->pub.producerCreate = create;
    ext->pub.producerSetConstant = set_constant;
}

VXMemSize vx4asockProducerSize(SocketAppenderExtP* ext) {
    (void)ext;
    return sizeof(SocketAppender);
}

VXStatus ProducerActivate(SocketAppender* sockApp) {
    (void)sockApp;
    return VXSTS_UNSUPPORTED;
}
