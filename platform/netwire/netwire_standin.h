/* Stand-in HTTP client extension "netwire" (netwire.so, on libcurl): its
 * test controls.
 *
 * Tests reach these through dlsym on the image the kernel loaded
 * (netwire_standin_bind fills a table in one call). Controls stay until
 * netwiretest_reset(), which also clears the counts.
 *  - netwiretest_timeouts: the connection set-up and whole-exchange bounds
 *    in milliseconds (0: the defaults, 10 s and 60 s).
 *  - netwiretest_zero_word: while on, HTTPStatus.message is 0 also for an
 *    answer of 300 and up (a client whose word does not look at the HTTP
 *    status); transport failures keep theirs.
 *  - netwiretest_no_connection: while on, createConnection answers 0 and
 *    hands out no connection.
 *  - netwiretest_connections: connections made since the last reset;
 *    netwiretest_connections_live: connections not yet closed (not reset).
 */
#ifndef NETWIRE_NETWIRE_STANDIN_H
#define NETWIRE_NETWIRE_STANDIN_H

#include <dlfcn.h>

#include "vx/vxtypes.h"

VX_EXTERN_C_BEGIN

typedef struct netwire_standin_api {
    void (*reset)(void);
    void (*timeouts)(long connectMs, long totalMs);
    void (*zero_word)(int on);
    void (*no_connection)(int on);
    long (*connections)(void);
    long (*connections_live)(void);
} netwire_standin_api;

/* Fills *api from a dlopen handle of netwire.so; 0 when every entry was
 * found. */
static inline int netwire_standin_bind(void* image, netwire_standin_api* api) {
    int missing = 0;
#define NETWIRE_BIND(field, sym)      \
    do {                              \
        void* p_ = dlsym(image, sym); \
        if (!p_) missing++;           \
        *(void**)(&api->field) = p_;  \
    } while (0)
    NETWIRE_BIND(reset, "netwiretest_reset");
    NETWIRE_BIND(timeouts, "netwiretest_timeouts");
    NETWIRE_BIND(zero_word, "netwiretest_zero_word");
    NETWIRE_BIND(no_connection, "netwiretest_no_connection");
    NETWIRE_BIND(connections, "netwiretest_connections");
    NETWIRE_BIND(connections_live, "netwiretest_connections_live");
#undef NETWIRE_BIND
    return missing;
}

VX_EXTERN_C_END

#endif
