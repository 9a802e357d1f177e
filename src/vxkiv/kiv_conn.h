/* Internals of connections, messages, responses, data buffers, the upload
 * and the watcher: the workers' parameter blocks and what these files
 * share. Nothing here leaves the module. */
#ifndef VXKIV_KIV_CONN_H
#define VXKIV_KIV_CONN_H

#include "kiv_values.h"
#include "vxkiv/kivconnection.h"
#include "vxkiv/kivdatabuffer.h"
#include "vxkiv/kivmessage.h"
#include "vxkiv/kivresponse.h"

VX_EXTERN_C_BEGIN

/* ------------------------------------------------------- worker blocks
 * `ran` tells a front whether the kernel ran its worker at all, so that a
 * failure of callmorphed itself is reported. */

typedef struct kivConnectionOpenParms {
    const char* hostname;
    int32_t port;
    const char* username;
    const char* password;
    const char* soptions;
    VXHndlp vxhandle;
    VXJnlh jnlh;
    VXIOh ioh;
    VXLocaleh locale;
    KIVError* error;       /* receives the failure text */
    KIVConnection* output; /* null until the worker succeeds */
    int32_t owned;         /* 1 once journal, device and locale are the record's */
} kivConnectionOpenParms;

typedef struct kivConnectionInvokeParms {
    KIVConnection* connection;
    const char* action_name;
    KIVValueList* params;
    int64_t output;
    int32_t ran;
} kivConnectionInvokeParms;

typedef struct kivConnectionReceiveParms {
    KIVConnection* connection;
    KIVMessage* output;
} kivConnectionReceiveParms;

typedef struct kivDataBufferSendParms {
    KIVDataBuffer* db;
    KIVConnection* connection;
    int64_t nrecs;
    int32_t ran;
} kivDataBufferSendParms;

VXStatus _kivDataBufferSend(void* block);

/* ------------------------------------------------------------- helpers */

/* A client instance whose connection is up. */
int kivConnected(const KIVConnection* c);

/* Releases a record that lives in its own pool: zeroed and marked
 * destroyed (when there is one), then the pool. */
void kivReleaseInPool(KIVError* record, size_t size, VXPoolh pool);

/* Writes each log text of `r` as one line ("%Us", severity 0) to the
 * connection's journal, in order; no flush. */
void kivWriteLogLines(KIVConnection* c, const VXKalResponse* r);

/* The trace of one action (tracing never fails the caller). */
int32_t printActionParameters(KIVConnection* c, const char* action_name, KIVValueList* params);

/* On a parameter-error response (status code 2720000 to 2729999), the
 * whole numbers between brackets in its log texts lose 1, in place. */
void parameterMessagesToZeroIndex(VXKalResponse* response, VXLocaleh locale);

/* Decimal digits of n (of its magnitude when negative). */
int numPlaces(int n);
/* Case-insensitive bubble sort; null keys first, never dereferenced. */
void sortKeys(const char** keys, int64_t n);

VX_EXTERN_C_END

#endif
