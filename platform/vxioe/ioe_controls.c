/* Test controls of the stand-in file extension (vxioe_standin.h): a
 * default directory, fixed answers of exist per path, a failure of the
 * next call of an operation, and call counts. */
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "ioe_internal.h"
#include "vxioe_standin.h"

/* At most 16 fixed exist answers; once every slot holds another path, answers for new paths are
   dropped. */
enum { kExistMax = 16 };

static pthread_mutex_t g_mu = PTHREAD_MUTEX_INITIALIZER;
/* An owned copy from strdup, freed on reset or when replaced. */
static char* g_defaultDir;
static struct {
    char* path;
    VXStatus answer;
} g_exist[kExistMax];
/* One pending status per operation, consumed by the next ioe_control_call for that operation. */
static VXStatus g_failNext[VXIOETEST_OP_COUNT];
static long g_calls[VXIOETEST_OP_COUNT];
/* Set by vxioetest_piece_size and read by ioe_control_piece; reset sets it to zero. */
static size_t g_piece;
/* exist calls per path, in static storage: a test that never resets leaves
 * nothing allocated behind (paths of 1024 bytes and more only count in all) */
enum { kAskedMax = 32, kAskedPath = 1024 };
static struct {
    char path[kAskedPath];
    long count; /* 0: a free slot */
} g_asked[kAskedMax];
static long g_askedAll;

/* Returns to the initial state: frees the owned strings and zeroes answers, pending failures, call
   counts, the piece size and the exist tallies. */
VX_EXPORT void vxioetest_reset(void) {
    pthread_mutex_lock(&g_mu);
    free(g_defaultDir);
    g_defaultDir = NULL;
    for (int i = 0; i < kExistMax; ++i) {
        free(g_exist[i].path);
        g_exist[i].path = NULL;
    }
    memset(g_failNext, 0, sizeof g_failNext);
    memset(g_calls, 0, sizeof g_calls);
    g_piece = 0;
    memset(g_asked, 0, sizeof g_asked);
    g_askedAll = 0;
    pthread_mutex_unlock(&g_mu);
}

VX_EXPORT void vxioetest_piece_size(size_t max) {
    pthread_mutex_lock(&g_mu);
    g_piece = max;
    pthread_mutex_unlock(&g_mu);
}

/* A null path returns the count over all paths. Otherwise it returns that path's tally, or 0 if
   the path was never recorded. */
VX_EXPORT long vxioetest_exist_asked(const char* path) {
    long n = 0;
    pthread_mutex_lock(&g_mu);
    if (!path) n = g_askedAll;
    for (int i = 0; path && i < kAskedMax; ++i)
        if (g_asked[i].count && strcmp(g_asked[i].path, path) == 0) n = g_asked[i].count;
    pthread_mutex_unlock(&g_mu);
    return n;
}

void ioe_control_exist_asked(const char* path) {
    pthread_mutex_lock(&g_mu);
    g_askedAll++;
    int slot = -1;
    /* Paths of 1024 bytes or more never enter the loop, so they count only in g_askedAll. A known
       path reuses its slot; otherwise the first free slot is taken. When all 32 slots hold other
       paths, the call counts only in the total. */
    for (int i = 0; i < kAskedMax && strlen(path) < kAskedPath; ++i) {
        if (g_asked[i].count && strcmp(g_asked[i].path, path) == 0) {
            slot = i;
            break;
        }
        if (!g_asked[i].count && slot < 0) slot = i;
    }
    if (slot >= 0) {
        /* The copy fits because a slot is only chosen for paths shorter than kAskedPath. */
        if (!g_asked[slot].count) strcpy(g_asked[slot].path, path);
        g_asked[slot].count++;
    }
    pthread_mutex_unlock(&g_mu);
}

size_t ioe_control_piece(void) {
    pthread_mutex_lock(&g_mu);
    size_t n = g_piece;
    pthread_mutex_unlock(&g_mu);
    return n;
}

VX_EXPORT void vxioetest_default_dir(const char* dir) {
    /* The copy is made before the lock is taken, so the allocation happens outside it; passing
       null clears the default. */
    char* copy = dir ? strdup(dir) : NULL;
    pthread_mutex_lock(&g_mu);
    free(g_defaultDir);
    g_defaultDir = copy;
    pthread_mutex_unlock(&g_mu);
}

VX_EXPORT void vxioetest_exist_answer(const char* path, VXStatus answer) {
    if (!path) return;
    pthread_mutex_lock(&g_mu);
    int slot = -1;
    /* Same slot search as in ioe_control_exist_asked: a repeated path has its answer overwritten. */
    for (int i = 0; i < kExistMax; ++i) {
        if (g_exist[i].path && strcmp(g_exist[i].path, path) == 0) {
            slot = i;
            break;
        }
        if (!g_exist[i].path && slot < 0) slot = i;
    }
    if (slot >= 0) {
        if (!g_exist[slot].path) g_exist[slot].path = strdup(path);
        g_exist[slot].answer = answer;
    }
    pthread_mutex_unlock(&g_mu);
}

VX_EXPORT void vxioetest_fail_next(int op, VXStatus status) {
    /* Out-of-range operations are ignored here, and vxioetest_calls reports them as -1. */
    if (op < 0 || op >= VXIOETEST_OP_COUNT) return;
    pthread_mutex_lock(&g_mu);
    g_failNext[op] = status;
    pthread_mutex_unlock(&g_mu);
}

VX_EXPORT long vxioetest_calls(int op) {
    if (op < 0 || op >= VXIOETEST_OP_COUNT) return -1;
    pthread_mutex_lock(&g_mu);
    long n = g_calls[op];
    pthread_mutex_unlock(&g_mu);
    return n;
}

/* Counts the call and hands back the pending failure once: a status set by vxioetest_fail_next
   fails exactly the next call of that operation, then resets to 0. */
VXStatus ioe_control_call(int op) {
    pthread_mutex_lock(&g_mu);
    g_calls[op]++;
    VXStatus st = g_failNext[op];
    g_failNext[op] = 0;
    pthread_mutex_unlock(&g_mu);
    return st;
}

/* Returns 1 and sets *answer when a test fixed an answer for this exact path; otherwise returns 0
   and leaves *answer unchanged. */
int ioe_control_exist(const char* path, VXStatus* answer) {
    int found = 0;
    pthread_mutex_lock(&g_mu);
    for (int i = 0; i < kExistMax && !found; ++i) {
        if (g_exist[i].path && strcmp(g_exist[i].path, path) == 0) {
            *answer = g_exist[i].answer;
            found = 1;
        }
    }
    pthread_mutex_unlock(&g_mu);
    return found;
}

/* Returns null, leaving *dirL untouched, when no default directory is set or allocation fails.
   Otherwise returns a pool copy decoded from the stored UTF-8. */
VXChar* ioe_control_default_dir(VXPoolh pool, VXStrSize* dirL) {
    VXChar* out = NULL;
    pthread_mutex_lock(&g_mu);
    if (g_defaultDir) {
        const uint8_t* s = (const uint8_t*)g_defaultDir;
        size_t n = strlen(g_defaultDir);
        if ((out = (VXChar*)pool->memAlloc(pool, (VXMemSize)(n + 1) * sizeof(VXChar), 0)) != NULL) {
            size_t i = 0, k = 0;
            while (i < n) {
                VXChar c;
                i += ioe_utf8_get(s + i, n - i, 1, &c);
                out[k++] = c;
            }
            out[k] = 0;
            *dirL = (VXStrSize)k;
        }
    }
    pthread_mutex_unlock(&g_mu);
    return out;
}
