/* Test controls of the stand-in file extension (vxioe.so).
 *
 * Tests reach these through dlsym on the image the kernel loaded
 * (vxioe_standin_bind fills a table in one call). Controls stay until
 * vxioetest_reset(), which also clears the call counts.
 *  - vxioetest_default_dir: the directory createName uses when given none,
 *    as UTF-8, instead of TMPDIR or "/tmp" (null: back to those).
 *  - vxioetest_exist_answer: exist answers `answer` for exactly this path
 *    (UTF-8, as passed) without looking at the file system; up to 16 paths.
 *  - vxioetest_fail_next: the next call of operation `op` answers `status`
 *    and does nothing else (no journal line).
 *  - vxioetest_calls: calls of operation `op` since the last reset, the
 *    failed and overridden ones included (VXIOETEST_READ_CC: reads of any
 *    stream; fail_next makes the next read answer its status).
 *  - vxioetest_piece_size: reads of VXIOERecfmStream streams deliver at
 *    most `max` bytes a piece, whatever the room offered (0: the room).
 *  - vxioetest_exist_asked: exist calls for exactly this path (UTF-8, as
 *    passed) since the last reset; null counts the calls of every path.
 */
#ifndef VXIOE_VXIOE_STANDIN_H
#define VXIOE_VXIOE_STANDIN_H

#include <dlfcn.h>
#include "vx/vxtypes.h"

VX_EXTERN_C_BEGIN

typedef enum vxioetest_op {
    VXIOETEST_OPEN_STREAM = 0,
    VXIOETEST_EXIST,
    VXIOETEST_CREATE_NAME,
    VXIOETEST_CREATE_NAME_DESTROY,
    VXIOETEST_MAKE_DIR,
    VXIOETEST_REMOVE,
    VXIOETEST_READ_CC,
    VXIOETEST_OP_COUNT
} vxioetest_op;

typedef struct vxioe_standin_api {
    void (*reset)(void);
    void (*default_dir)(const char* dir);
    void (*exist_answer)(const char* path, VXStatus answer);
    void (*fail_next)(int op, VXStatus status);
    long (*calls)(int op);
    void (*piece_size)(size_t max);
    long (*exist_asked)(const char* path);
} vxioe_standin_api;

/* Fills *api from a dlopen handle of vxioe.so; 0 when every entry was found. */
static inline int vxioe_standin_bind(void* image, vxioe_standin_api* api) {
    int missing = 0;
#define VXIOE_BIND(field, sym)      \
    do {                            \
        void* p_ = dlsym(image, sym); \
        if (!p_) missing++;         \
        *(void**)(&api->field) = p_; \
    } while (0)
    VXIOE_BIND(reset, "vxioetest_reset");
    VXIOE_BIND(default_dir, "vxioetest_default_dir");
    VXIOE_BIND(exist_answer, "vxioetest_exist_answer");
    VXIOE_BIND(fail_next, "vxioetest_fail_next");
    VXIOE_BIND(calls, "vxioetest_calls");
    VXIOE_BIND(piece_size, "vxioetest_piece_size");
    VXIOE_BIND(exist_asked, "vxioetest_exist_asked");
#undef VXIOE_BIND
    return missing;
}

VX_EXTERN_C_END

#endif
