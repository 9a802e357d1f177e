/* Launching a child process and watching it. The argument vector goes to
 * posix_spawn as it stands (no shell), so nothing in an argument can
 * split it or run something else. A watcher thread waits for the end
 * without reaping (WNOWAIT) and reaps under the process's lock; the
 * destroy kills only under that lock, so it can never signal a process id
 * that has already been reaped and reused. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "els_internal.h"

// The child inherits this process's environment as it stands.
extern char** environ;

// This is a marker set at launch and checked by proc_of. proc_destroy clears it, so later calls
// with the same handle answer VXSTS_INVALID.
enum { kProcMagic = 0x656c7370 };

// The public table comes first, so an LSProcessh is a pointer to this record.
typedef struct ElsProc {
    LSProcess_S pub;
    uint32_t magic;
    VXPoolh pool;
    pid_t pid;
    int fd;        /* read end of the output pipe; -1 when none or ended */
    int capturing; /* launched with an output pipe */
    pthread_t watcher;
    pthread_mutex_t mu;
    pthread_cond_t cv;
    int exited;      /* under mu: reaped, rc valid */
    int32_t rc;      /* under mu */
    int cancelled;   /* under mu: the owner released it; post nothing */
    VXEventh event;  /* posted at the end unless cancelled; null: no post */
} ElsProc;

// Any handle without the marker is treated as invalid and yields null.
static ElsProc* proc_of(LSProcessh h) {
    ElsProc* p = (ElsProc*)h;
    return p && p->magic == kProcMagic ? p : NULL;
}

// The arguments after `status` fill that status's message through statusToJnl.
static void status_line(VXJnlh jnl, VXStatus status, ...) {
    va_list ap;
    va_start(ap, status);
    jnl->statusToJnl(jnl, VXSeverityError, status, ap);
    va_end(ap);
}

/* --------------------------------------------------------------- watcher */

static int32_t exit_code(int status) {
    // A normal exit gives its status. A death by signal gives 128 plus the signal number, so
    // SIGKILL gives 137. Anything else gives -1.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// The wait has two steps. The child is first waited for without being reaped, then reaped under
// `mu`. Until then its id cannot be reused, so proc_destroy's kill under the same lock reaches
// only this child.
static void* watch(void* arg) {
    ElsProc* p = (ElsProc*)arg;
    siginfo_t si;
    int rc;
    do {
        memset(&si, 0, sizeof si);
        rc = waitid(P_PID, (id_t)p->pid, &si, WEXITED | WNOWAIT);
    } while (rc != 0 && errno == EINTR);
    // The child is reaped under `mu` so that `exited` changes at the same moment the id is given
    // up.
    pthread_mutex_lock(&p->mu);
    int status = 0;
    pid_t r;
    do r = waitpid(p->pid, &status, 0);
    while (r < 0 && errno == EINTR);
    // If waitpid does not report this child, the exit code is -1.
    p->rc = r == p->pid ? exit_code(status) : -1;
    p->exited = 1;
    // This wakes every proc_getrc caller waiting on `exited`.
    pthread_cond_broadcast(&p->cv);
    // under the lock, so a destroy that cancelled first keeps the event untouched
    if (!p->cancelled && p->event) p->event->post(p->event, 0);
    pthread_mutex_unlock(&p->mu);
    return NULL;
}

/* ------------------------------------------------------------ operations */

static VXStatus proc_getoutput(LSProcessh h, VXBoolean wait, void* buf, VXMemSize bufL, VXMemSize* count,
                               VXJnlh jnl) {
    (void)jnl;
    // A count of zero with VX_OK means that no output was ready in a call that does not wait.
    ElsProc* p = proc_of(h);
    if (count) *count = 0;
    if (!p || !buf || !count || bufL == 0) return VXSTS_INVALID;
    // A process launched without capture has no output at all. After the pipe has ended, each call
    // answers VXELS_STS_OUTPUT_END.
    if (!p->capturing) return VXSTS_EOF;
    if (p->fd < 0) return VXELS_STS_OUTPUT_END;
    // A zero-timeout poll tells whether a read would block. A poll error falls through to the
    // read.
    if (!wait) {
        struct pollfd pf = {p->fd, POLLIN, 0};
        int n;
        do n = poll(&pf, 1, 0);
        while (n < 0 && errno == EINTR);
        if (n == 0) return VX_OK;
    }
    // Large buffers are cut to SSIZE_MAX so that the read count fits in an ssize_t.
    size_t want = bufL > (VXMemSize)SSIZE_MAX ? (size_t)SSIZE_MAX : (size_t)bufL;
    ssize_t n;
    do n = read(p->fd, buf, want);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
        *count = (VXMemSize)n;
        return VX_OK;
    }
    // A zero-byte read means every writer of the pipe has closed it. The read end is then closed
    // and marked with -1.
    if (n < 0) return VXSTS_SYSCALL;
    close(p->fd);
    p->fd = -1;
    return VXELS_STS_OUTPUT_END;
}

// Blocks until the watcher has reaped the child.
static VXStatus proc_getrc(LSProcessh h, int32_t* rc) {
    ElsProc* p = proc_of(h);
    if (!p || !rc) return VXSTS_INVALID;
    pthread_mutex_lock(&p->mu);
    while (!p->exited) pthread_cond_wait(&p->cv, &p->mu);
    *rc = p->rc;
    pthread_mutex_unlock(&p->mu);
    return VX_OK;
}

// The order is: mark cancelled and kill under the lock, join the watcher, then free everything.
// After the join, no thread touches `p`. The pool holds `p` itself, so destroying it comes last.
static VXStatus proc_destroy(void* obj) {
    ElsProc* p = proc_of((LSProcessh)obj);
    if (!p) return VXSTS_INVALID;
    pthread_mutex_lock(&p->mu);
    p->cancelled = 1;
    // Once the child is killed, the watcher's wait returns, so the join below cannot hang on a
    // live child.
    if (!p->exited) kill(p->pid, SIGKILL);  // not reaped yet: the id is still the child's
    pthread_mutex_unlock(&p->mu);
    pthread_join(p->watcher, NULL);
    if (p->fd >= 0) close(p->fd);
    pthread_cond_destroy(&p->cv);
    pthread_mutex_destroy(&p->mu);
    // The marker is cleared before the memory goes away.
    p->magic = 0;
    return VX_DESTROY(p->pool);
}

/* ---------------------------------------------------------------- launch */

static size_t utf8_put(VXChar c, char* out) {
    // This encodes one validated scalar value. For example, U+00E9 becomes the two bytes C3 A9.
    if (c < 0x80) {
        out[0] = (char)c;
        return 1;
    }
    if (c < 0x800) {
        out[0] = (char)(0xC0 | (c >> 6));
        out[1] = (char)(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = (char)(0xE0 | (c >> 12));
        out[1] = (char)(0x80 | ((c >> 6) & 0x3F));
        out[2] = (char)(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | (c >> 18));
    out[1] = (char)(0x80 | ((c >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((c >> 6) & 0x3F));
    out[3] = (char)(0x80 | (c & 0x3F));
    return 4;
}

/* A zero-terminated kernel text as UTF-8 in `pool`; null for a value that
 * is no Unicode scalar (or no memory: *st says which). */
static char* utf8_arg(VXPoolh pool, const VXChar* t, VXStatus* st) {
    // The first pass only checks and counts. Surrogates and values above U+10FFFF reject the whole
    // argument.
    size_t n = 0;
    while (t[n]) {
        VXChar c = t[n];
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            *st = VXSTS_INVALID;
            return NULL;
        }
        ++n;
    }
    // Limiting the count to 2^28 keeps the four-bytes-per-character allocation n*4+1 small.
    if (n > ((size_t)1 << 28)) {
        *st = VXSTS_INVALID;
        return NULL;
    }
    char* s = (char*)pool->memAlloc(pool, (VXMemSize)n * 4 + 1, 0);
    if (!s) {
        *st = VXSTS_NOMEM;
        return NULL;
    }
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) k += utf8_put(t[i], s + k);
    s[k] = 0;
    return s;
}

// Environment, security token, handle lists, callbacks and any option or flag except STDOUT/STDERR
// are refused as unsupported. An event-post exit action needs its event in `pContext`. There must
// be from 1 to 65536 arguments, and none may be null.
static VXStatus check_parms(const LSLaunchParams_S* lp, VXFlags options) {
    if (options || lp->pSecTok || lp->nEnvironment || lp->nvEnvironment || lp->handleList || lp->nHandles ||
        lp->fpCallback || lp->exitAction > vxels_action_event_post ||
        (lp->flags & ~(VXELS_FLAG_STDOUT | VXELS_FLAG_STDERR)))
        return VXSTS_UNSUPPORTED;
    if (lp->exitAction == vxels_action_event_post && !lp->pContext) return VXSTS_INVALID;
    if (lp->nParams == 0 || !lp->nvParams || lp->nParams > 65536) return VXSTS_INVALID;
    for (size_t i = 0; i < lp->nParams; ++i)
        if (!lp->nvParams[i]) return VXSTS_INVALID;
    return VX_OK;
}

/* Starts the child; 0 or the errno of the failure. */
static int spawn(char** argv, int outFd, VXFlags flags, pid_t* pid) {
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t at;
    int err = posix_spawn_file_actions_init(&fa);
    if (err) return err;
    if ((err = posix_spawnattr_init(&at)) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        return err;
    }
    err = posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    for (int fd = 1; fd <= 2 && !err; ++fd) {
        const VXFlags want = fd == 1 ? VXELS_FLAG_STDOUT : VXELS_FLAG_STDERR;
        err = (flags & want) ? posix_spawn_file_actions_adddup2(&fa, outFd, fd)
                             : posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", O_WRONLY, 0);
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Where the C library offers it, every descriptor from 3 up is closed in the child, so only
    // the standard three are inherited.
    if (!err) err = posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif
    // the child starts with no signal blocked and SIGPIPE at its default
    sigset_t none, deflt;
    sigemptyset(&none);
    sigemptyset(&deflt);
    sigaddset(&deflt, SIGPIPE);
    if (!err) err = posix_spawnattr_setsigmask(&at, &none);
    if (!err) err = posix_spawnattr_setsigdefault(&at, &deflt);
    if (!err) err = posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // A program name containing a '/' is used as a path. Otherwise, it is searched for through
    // posix_spawnp.
    if (!err)
        err = strchr(argv[0], '/') ? posix_spawn(pid, argv[0], &fa, &at, argv, environ)
                                   : posix_spawnp(pid, argv[0], &fa, &at, argv, environ);
    posix_spawnattr_destroy(&at);
    posix_spawn_file_actions_destroy(&fa);
    return err;
}

// A launch checks the parameters, counts the attempt, applies any test refusal, converts the
// arguments into a new pool, starts the child and then starts its watcher. Every failure destroys
// that pool before returning.
VXStatus els_launch(VXELSExth xh, const LSLaunchParams_S* lp, VXFlags options, VXJnlh jnl,
                    LSProcessh* process) {
    ElsExt* x = (ElsExt*)xh;
    if (process) *process = NULL;
    if (!x || !lp || !process) return VXSTS_INVALID;
    VXStatus st = check_parms(lp, options);
    if (st != VX_OK) return st;
    // The attempt is counted before any refusal is applied, so refused launches are counted too,
    // while launches with bad parameters are not.
    els_count_launch();
    if ((st = els_take_refusal()) != VX_OK) return st;

    VXHndlp h = x->h;
    VXPoolh pool = h->poolCreate(h, NULL, NULL, "vxels process");
    if (!pool) return VXSTS_NOMEM;
    ElsProc* p = (ElsProc*)pool->memAlloc(pool, sizeof *p, VXM_ZERO_FILL);
    // The vector is zero-filled, so argv[nParams] is the null that ends it.
    char** argv = p ? (char**)pool->memAlloc(pool, (lp->nParams + 1) * sizeof(char*), VXM_ZERO_FILL) : NULL;
    if (!argv) {
        VX_DESTROY(pool);
        return VXSTS_NOMEM;
    }
    for (size_t i = 0; i < lp->nParams; ++i) {
        if (!(argv[i] = utf8_arg(pool, lp->nvParams[i], &st))) {
            VX_DESTROY(pool);
            return st;
        }
    }

    int fds[2] = {-1, -1};
    const int capture = (lp->flags & (VXELS_FLAG_STDOUT | VXELS_FLAG_STDERR)) != 0;
    // Both pipe ends are close-on-exec. The child keeps only the copies that dup2 places on
    // descriptors 1 and 2.
    if (capture && pipe2(fds, O_CLOEXEC) != 0) {
        VX_DESTROY(pool);
        return VXSTS_SYSCALL;
    }
    pid_t pid = 0;
    int err = spawn(argv, fds[1], lp->flags, &pid);
    // The parent closes its write end so that reads see end-of-file once the child's copies close.
    if (fds[1] >= 0) close(fds[1]);
    if (err) {
        if (fds[0] >= 0) close(fds[0]);
        // The message gets the program name and the errno from the spawn.
        if (jnl) status_line(jnl, VXELS_STS_NOT_STARTED, argv[0], (long long)err);
        VX_DESTROY(pool);
        return VXELS_STS_NOT_STARTED;
    }

    p->magic = kProcMagic;
    p->pool = pool;
    p->pid = pid;
    p->fd = fds[0];
    p->capturing = capture;
    // The event is kept only for the event-post exit action, and it is posted by the watcher.
    p->event = lp->exitAction == vxels_action_event_post ? (VXEventh)lp->pContext : NULL;
    p->pub.hdr.eyecatcher = VX_EYECATCHER;
    p->pub.hdr.name = "vxels process";
    p->pub.hdr.destroy = proc_destroy;
    p->pub.getoutput = proc_getoutput;
    p->pub.getrc = proc_getrc;
    // The lock and condition must exist before the watcher runs, because it uses them at once.
    pthread_mutex_init(&p->mu, NULL);
    pthread_cond_init(&p->cv, NULL);
    if (pthread_create(&p->watcher, NULL, watch, p) != 0) {
        // nobody would reap it: end it here
        kill(pid, SIGKILL);
        while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {
        }
        if (p->fd >= 0) close(p->fd);
        pthread_cond_destroy(&p->cv);
        pthread_mutex_destroy(&p->mu);
        VX_DESTROY(pool);
        return VXSTS_NOMEM;
    }
    *process = &p->pub;
    return VX_OK;
}
