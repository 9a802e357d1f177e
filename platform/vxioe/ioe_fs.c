/* Presence, directories and removal. A recursive removal works through
 * directory descriptors and never follows a link, so a link inside the
 * tree (or one put there while it runs) cannot lead it elsewhere. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ioe_internal.h"

// The deepest nesting empty_dir descends into before it fails with ELOOP.
enum { kMaxDepth = 256 };

VXStatus ioe_exist(VXIOEExth xh, const VXChar* path, VXStrSize pathL, VXIOE_PARMS_S* parms) {
    IoeExt* x = ioe_ext(xh);
    if (!x) return VXSTS_INVALID;
    // The call is counted, and any pending test failure returned, before the path is even
    // converted.
    VXStatus st = ioe_control_call(VXIOETEST_EXIST);
    if (st != VX_OK) return st;
    IoePath p;
    st = ioe_path_make(x->pool, path, pathL, &p);
    if (st != VX_OK) return st;
    struct stat sb;
    // Every query is tallied, including ones that a fixed answer will settle.
    ioe_control_exist_asked(p.s);
    // When stat succeeds, st is still the VX_OK left by ioe_path_make.
    if (ioe_control_exist(p.s, &st)) {
        // a test fixed the answer for this path
    } else if (stat(p.s, &sb) != 0) {
        int err = errno;
        st = ioe_errno_status(err);
        // an absent path is an answer, not a failure
        if (err != ENOENT && err != ENOTDIR) ioe_report(parms, NULL, st, p.s, err);
        // A path that runs through a non-directory (for example a/file/x, where file is a regular
        // file) reports not-found and is not reported as an error.
        if (err == ENOTDIR) st = VXIOE_STS_NOT_FOUND;
    }
    ioe_path_free(&p);
    return st;
}

VXStatus ioe_make_dir(VXIOEExth xh, const VXChar* path, VXStrSize pathL, VXIOE_PARMS_S* parms) {
    IoeExt* x = ioe_ext(xh);
    if (!x) return VXSTS_INVALID;
    VXStatus st = ioe_control_call(VXIOETEST_MAKE_DIR);
    if (st != VX_OK) return st;
    IoePath p;
    st = ioe_path_make(x->pool, path, pathL, &p);
    if (st != VX_OK) return st;
    // Mode 0700 before the umask is applied; an existing path or a missing parent fails and is
    // reported.
    if (mkdir(p.s, 0700) != 0) {
        int err = errno;
        st = ioe_errno_status(err);
        ioe_report(parms, NULL, st, p.s, err);
    }
    ioe_path_free(&p);
    return st;
}

/* Empties the directory open as `dfd` (which it closes); *err receives the
 * errno of the first failure. */
static int empty_dir(int dfd, int depth, int* err) {
    // Checked before anything else so the descriptor is closed on every way out.
    if (depth > kMaxDepth) {
        close(dfd);
        *err = ELOOP;
        return -1;
    }
    // On success the DIR owns dfd and closedir closes it; only when fdopendir fails must dfd be
    // closed here.
    DIR* d = fdopendir(dfd);
    if (!d) {
        *err = errno;
        close(dfd);
        return -1;
    }
    int rc = 0;
    while (rc == 0) {
        // Reset first, because readdir returns null both at the end and on error, and only errno
        // tells the two apart.
        errno = 0;
        struct dirent* e = readdir(d);
        if (!e) {
            if (errno != 0) {
                *err = errno;
                rc = -1;
            }
            break;
        }
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        struct stat sb;
        // No-follow, so a link is seen as a link and unlinked in the last branch rather than
        // descended into.
        if (fstatat(dirfd(d), e->d_name, &sb, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // gone meanwhile
            *err = errno;
            rc = -1;
        } else if (S_ISDIR(sb.st_mode)) {
            // O_NOFOLLOW makes the open fail if the entry was swapped for a link after fstatat.
            int sub = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                *err = errno;
                rc = -1;
            } else if ((rc = empty_dir(sub, depth + 1, err)) == 0 &&
                       unlinkat(dirfd(d), e->d_name, AT_REMOVEDIR) != 0) {
                *err = errno;
                rc = -1;
            }
        } else if (unlinkat(dirfd(d), e->d_name, 0) != 0 && errno != ENOENT) {
            *err = errno;
            rc = -1;
        }
    }
    // The loop stops at the first failure, so entries not yet reached stay in place.
    closedir(d);
    return rc;
}

static int remove_path(const char* path, VXFlags flags, int* err) {
    struct stat sb;
    // lstat is used so that a link to a directory is removed as a link and its target is left
    // untouched.
    if (lstat(path, &sb) != 0) {
        *err = errno;
        return -1;
    }
    if (!S_ISDIR(sb.st_mode)) {
        if (unlink(path) == 0) return 0;
        *err = errno;
        return -1;
    }
    // Without the recursive flag a directory goes straight to rmdir, which fails unless the
    // directory is already empty.
    if (flags & VXIOERemoveRecursive) {
        int dfd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dfd < 0 || empty_dir(dfd, 0, err) != 0) {
            if (dfd < 0) *err = errno;
            return -1;
        }
    }
    // POSIX lets rmdir report a non-empty directory as EEXIST or ENOTEMPTY; both are mapped to
    // ENOTEMPTY so callers see a single status.
    if (rmdir(path) == 0) return 0;
    *err = errno == EEXIST ? ENOTEMPTY : errno;
    return -1;
}

VXStatus ioe_remove(VXIOEExth xh, const VXChar* path, VXStrSize pathL, VXFlags flags,
                    VXIOE_PARMS_S* parms) {
    IoeExt* x = ioe_ext(xh);
    // Any flag other than VXIOERemoveRecursive is rejected before the call is counted.
    if (!x || (flags & ~VXIOERemoveRecursive)) return VXSTS_INVALID;
    VXStatus st = ioe_control_call(VXIOETEST_REMOVE);
    if (st != VX_OK) return st;
    IoePath p;
    st = ioe_path_make(x->pool, path, pathL, &p);
    if (st != VX_OK) return st;
    int err = 0;
    if (remove_path(p.s, flags, &err) != 0) {
        st = ioe_errno_status(err);
        ioe_report(parms, NULL, st, p.s, err);
    }
    ioe_path_free(&p);
    return st;
}
