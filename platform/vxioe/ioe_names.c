/* Fresh names: directory, prefix, a random part and an extension, checked
 * to be unused when made. The random part comes from the system's random
 * source, so nobody can foresee a name and put something there first. */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ioe_internal.h"

// kRandomChars is the length of the random part, kAttempts bounds the draws while candidates are
// taken, and kNameMax caps the UTF-8 bytes of the last component (prefix, random part and
// extension).
enum { kRandomChars = 16, kAttempts = 100, kNameMax = 255 };

// 62 characters, so a 16-character random part has 62^16 possible values.
static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Used when getrandom is not provided. It reads /dev/urandom until all n bytes have arrived and
// retries opens and reads broken by a signal; a read of zero bytes counts as failure.
static VXStatus urandom(uint8_t* buf, size_t n) {
    int fd;
    do fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return VXIOE_STS_SYSTEM;
    while (n > 0) {
        ssize_t r = read(fd, buf, n);
        if (r <= 0) {
            if (r < 0 && errno == EINTR) continue;
            close(fd);
            return VXIOE_STS_SYSTEM;
        }
        buf += r;
        n -= (size_t)r;
    }
    close(fd);
    return VX_OK;
}

// Loops because getrandom may return fewer bytes than asked. ENOSYS hands the bytes still missing
// to the device file; any other error gives VXIOE_STS_SYSTEM.
VXStatus ioe_random_bytes(uint8_t* buf, size_t n) {
    while (n > 0) {
        ssize_t r = getrandom(buf, n, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOSYS) return urandom(buf, n);
            return VXIOE_STS_SYSTEM;
        }
        buf += r;
        n -= (size_t)r;
    }
    return VX_OK;
}

/* kRandomChars characters of kAlphabet, without modulo bias. */
static VXStatus random_part(VXChar* out) {
    uint8_t bytes[64];
    size_t k = 0;
    while (k < kRandomChars) {
        VXStatus st = ioe_random_bytes(bytes, sizeof bytes);
        if (st != VX_OK) return st;
        // Bytes 248..255 are dropped because 248 is 4×62, so each kept byte maps onto each of the
        // 62 characters exactly four times. When a draw of 64 bytes yields fewer than 16
        // characters, the outer loop fetches 64 more.
        for (size_t i = 0; i < sizeof bytes && k < kRandomChars; ++i)
            if (bytes[i] < 248) out[k++] = (VXChar)kAlphabet[bytes[i] % 62];
    }
    return VX_OK;
}

/* UTF-8 bytes of a name part; -1 when it cannot be part of a file name. */
static long part_bytes(const VXChar* t, VXStrSize n) {
    long bytes = 0;
    for (VXStrSize i = 0; i < n; ++i) {
        VXChar c = t[i];
        if (c == 0 || c == '/' || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
        bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    return bytes;
}

/* The default directory as kernel text in `pool`: TMPDIR when it holds an
 * absolute path, else "/tmp". */
static VXChar* default_dir(IoeExt* x, VXStrSize* dirL) {
    static const VXChar name[] = {'O', 'S', 'E', 'N', 'V', '.', 'T', 'M', 'P', 'D', 'I', 'R'};
    static const VXChar tmp[] = {'/', 't', 'm', 'p'};
    VXHndlp h = x->h;
    VXChar* v = ioe_control_default_dir(x->pool, dirL);
    if (v) return v;
    VXMemSize size = 0;
    // Asks with no buffer first to learn the size, then allocates and fetches. The value is used
    // only when it begins with '/'; otherwise the allocation is freed and "/tmp" is built instead.
    if (h->nameExists(h, name, 12) &&
        h->nameGet(h, name, 12, VXNameString, NULL, &size) == VXSTS_NAME_BUFFER_SMALL && size >= 4 &&
        (v = (VXChar*)x->pool->memAlloc(x->pool, size, 0)) != NULL &&
        h->nameGet(h, name, 12, VXNameString, v, &size) == VX_OK && size >= 4 && v[0] == '/') {
        *dirL = (VXStrSize)(size / 4);
        return v;
    }
    if (v) x->pool->memFree(x->pool, v);
    if (!(v = (VXChar*)x->pool->memAlloc(x->pool, sizeof tmp, 0))) return NULL;
    memcpy(v, tmp, sizeof tmp);
    *dirL = 4;
    return v;
}

// Fails with a journal line when the directory cannot be stat'ed or is no directory. stat follows
// symbolic links, so a link to a directory passes.
static VXStatus check_dir(IoeExt* x, const VXChar* dir, VXStrSize dirL, const VXIOE_PARMS_S* parms) {
    IoePath p;
    VXStatus st = ioe_path_make(x->pool, dir, dirL, &p);
    if (st != VX_OK) return st;
    struct stat sb;
    int err = 0;
    if (stat(p.s, &sb) != 0) {
        err = errno;
        st = ioe_errno_status(err);
    } else if (!S_ISDIR(sb.st_mode)) {
        st = VXIOE_STS_NOT_DIR;
    }
    if (st != VX_OK) ioe_report(parms, NULL, st, p.s, err);
    ioe_path_free(&p);
    return st;
}

/* 0 when nothing is at `name`, VXIOE_STS_EXISTS when something is. */
static VXStatus unused(IoeExt* x, const VXChar* name, VXStrSize nameL, const VXIOE_PARMS_S* parms) {
    // lstat is used so that a dangling symbolic link also counts as taken. Only ENOENT means free;
    // any other error is journalled and ends the search.
    IoePath p;
    VXStatus st = ioe_path_make(x->pool, name, nameL, &p);
    if (st != VX_OK) return st;
    struct stat sb;
    if (lstat(p.s, &sb) == 0) {
        st = VXIOE_STS_EXISTS;
    } else if (errno != ENOENT) {
        int err = errno;
        st = ioe_errno_status(err);
        ioe_report(parms, NULL, st, p.s, err);
    }
    ioe_path_free(&p);
    return st;
}

VXStatus ioe_create_name(VXIOEExth xh, const VXChar* dir, VXStrSize dirL,
                         const VXIOECreateNameParms_S* names, VXIOE_PARMS_S* parms, VXChar** name,
                         VXStrSize* nameL) {
    IoeExt* x = ioe_ext(xh);
    if (name) *name = NULL;
    if (nameL) *nameL = 0;
    // Outputs are cleared before validation, so callers see a null name on every failure.
    if (!x || !name || !nameL) return VXSTS_INVALID;
    VXStatus failed = ioe_control_call(VXIOETEST_CREATE_NAME);
    if (failed != VX_OK) return failed;
    static const VXIOECreateNameParms_S none = {0};
    if (!names) names = &none;
    if (names->flags & ~(VXIOECreateNameFile | VXIOECreateNameDir)) return VXSTS_INVALID;
    const VXStrSize preL = ioe_text_len(names->prefix, names->prefixL);
    const VXStrSize extL = ioe_text_len(names->extension, names->extensionL);
    const long preB = part_bytes(names->prefix, preL), extB = part_bytes(names->extension, extL);
    // Example: prefix "tmp" (3 bytes) and extension ".dat" (4) give 3+16+4 = 23 bytes, within the
    // limit of 255.
    if (preB < 0 || extB < 0 || preB + kRandomChars + extB > kNameMax) return VXSTS_INVALID;

    VXChar* own = NULL;
    VXStrSize dL = ioe_text_len(dir, dirL);
    if (dL == 0) {
        if (!(own = default_dir(x, &dL))) return VXSTS_NOMEM;
        dir = own;
    }
    VXStatus st = check_dir(x, dir, dL, parms);
    while (st == VX_OK && dL > 1 && dir[dL - 1] == '/') --dL;  // "/tmp/" and "/tmp" alike

    // Trailing slashes were trimmed, and the root gets no added separator. Example: "/tmp/" trims
    // to dL 4; with prefix "ab" and extension ".x" the total is 4+1+2+16+2 = 25. For "/" it is
    // 1+0+2+16+2 = 21.
    const VXStrSize total = dL + (dL == 1 && dir[0] == '/' ? 0 : 1) + preL + kRandomChars + extL;
    VXChar* out = NULL;
    if (st == VX_OK && !(out = (VXChar*)x->pool->memAlloc(x->pool, (VXMemSize)(total + 1) * 4, 0)))
        st = VXSTS_NOMEM;
    if (st == VX_OK) {
        VXStrSize k = 0;
        memcpy(out, dir, (size_t)dL * 4);
        k = dL;
        if (!(dL == 1 && dir[0] == '/')) out[k++] = '/';
        if (preL) memcpy(out + k, names->prefix, (size_t)preL * 4);
        k += preL;
        VXChar* rnd = out + k;
        k += kRandomChars;
        if (extL) memcpy(out + k, names->extension, (size_t)extL * 4);
        out[total] = 0;
        // The fixed parts are written once, and each attempt rewrites only the 16 characters at
        // rnd. The loop repeats only while the candidate exists, so any other failure ends it at
        // once.
        st = VXIOE_STS_EXISTS;
        for (int i = 0; i < kAttempts && st == VXIOE_STS_EXISTS; ++i) {
            st = random_part(rnd);
            if (st == VX_OK) st = unused(x, out, total, parms);
        }
    }
    // On success the name belongs to the pool until ioe_create_name_destroy frees it.
    if (own) x->pool->memFree(x->pool, own);
    if (st != VX_OK) {
        if (out) x->pool->memFree(x->pool, out);
        return st;
    }
    *name = out;
    *nameL = total;
    return VX_OK;
}

VXStatus ioe_create_name_destroy(VXIOEExth xh, VXChar* name) {
    IoeExt* x = ioe_ext(xh);
    if (!x) return VXSTS_INVALID;
    VXStatus failed = ioe_control_call(VXIOETEST_CREATE_NAME_DESTROY);
    if (failed != VX_OK) return failed;
    // A null name does nothing; any other name is freed from this extension's pool, as
    // ioe_create_name allocated it.
    return name ? x->pool->memFree(x->pool, name) : VX_OK;
}
