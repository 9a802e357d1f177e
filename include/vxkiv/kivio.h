/* The output device of the client objects: a kernel I/O device whose lines
 * reach the Python interpreter's standard output or standard error.
 *
 * A line goes to standard error when its severity is Error, or when it has
 * more than 6 characters and begins with "ERROR:"; everything else, and an
 * empty line whatever its severity, goes to standard output. Each line is
 * converted to UTF-8 and followed by "\n".
 *
 * The last step, the stream writer, is replaceable. The default one writes
 * through the interpreter's PySys_WriteStdout / PySys_WriteStderr when the
 * process has them (looked up at run time, so the module loads without an
 * interpreter too); since those cut their output at 1000 bytes, a longer
 * line is handed over in pieces of at most 1000 bytes, each ending on a
 * character boundary. A process without an interpreter gets C's stdout and
 * stderr. The interpreter functions need the interpreter lock, which the
 * binding holds during client calls. */
#ifndef VXKIV_KIVIO_H
#define VXKIV_KIVIO_H

#include "vx/vxnls.h"

VX_EXTERN_C_BEGIN

/* One device; the record is the device (io first) and lives in its pool. */
typedef struct VXIO_VELMStd_S {
    VX_IO_S io;            /* flush, writeLine and destroy; the other slots null */
    VXNLSPipelineh toOS;   /* kernel characters -> UTF-8 */
    VXPoolh pool;          /* named by the label; holds the record */
} VXIO_VELMStd_S;

/* A new device, or null (no kernel, no pool, no record, no pipeline).
 * `handle` is not used: the device works with Exported_VXHandle. `label`
 * names its pool; null gives "io_velmstd". */
VX_EXPORT VXIOh vxio_to_velmout(VXHndlp handle, const char* label);
/* Writes `lineL` kernel characters as one line; always 0. */
VX_EXPORT VXStatus vxio_velmout_writeline(VXIOh io, const VXChar* line, VXStrSize lineL,
                                          VXSeverity severity);
/* Nothing to do: every line is handed over at once. 0. */
VX_EXPORT VXStatus vxio_velmout_flush(VXIOh io);
/* Destroys the pipeline, then the pool with the record. 0. */
VX_EXPORT VXStatus vxio_velmout_destroy(void* io);

/* --------------------------------------------------------- stream writer */

typedef enum KIVStream { KIV_STREAM_STDOUT = 1, KIV_STREAM_STDERR = 2 } KIVStream;

/* Receives each line as it reaches its stream: `textL` bytes of UTF-8
 * ending with "\n" (a NUL follows them). */
typedef void (*KIVStreamWriter)(void* context, KIVStream stream, const char* text, size_t textL);

/* Installs the writer of every device; null restores the default. Install
 * and remove it while no device writes (the interpreter lock orders the
 * client's calls). */
VX_EXPORT void kivSetStreamWriter(KIVStreamWriter writer, void* context);

VX_EXTERN_C_END

#endif
