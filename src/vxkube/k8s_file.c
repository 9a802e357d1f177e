/* A whole file through the file extension, in pieces, into one terminated
 * text of the caller's pool. */
#include <string.h>

#include "k8s_internal.h"
#include "vxhost/vxzsu8.h"
#include "vxrecord.h"

/* Used both as the stream's record length and as the size asked for on each read. */
enum { kPiece = 8096 };

/* On success, *content is a terminated text allocated in pool and *contentL is its size in bytes
   for either encoding. */
VXStatus k8sReadFile(K8SContextP* context, VXPoolh pool, NLScei encoding, const void* filepath, size_t filepathL,
                     VXMemPtr* content, VXMemSize* contentL) {
    Loggerp lg;
    VXIOEExth ioe;
    VXIOEOpenParms_S how;
    VXIOE_PARMS_S parms = {VXIOEParmsQuiet, NULL};
    VXChar* converted = NULL;
    const VXChar* path;
    VXStrSize pathL = 0;
    VXIOEh stream;
    size_t bytes = 0;
    VXStrSize chars = 0;
    VXStatus st = VX_OK;

    /* *content must be null on entry, because the concatenation helpers grow it from empty. */
    if (!context || !pool || !filepath || !content || !contentL || *content) return VXSTS_INVALID;
    *contentL = 0;
    lg = context->ext->logger;
    ioe = context->ext->vxioe;
    if (encoding == U_UTF8_CE) {
        /* A filepathL of 0 means the UTF-8 path is measured up to its terminator. */
        if (filepathL == 0) filepathL = (size_t)UTF8_BLEN((UTF8ConstStr)filepath);
        /* The file extension opens VXChar paths, so a UTF-8 path is converted first; the copy is
           freed just after the open. */
        st = cpr_toWstring_u8(pool, &converted, &pathL, (const uint8_t*)filepath, filepathL);
        if (st != VX_OK || !converted) {
            VXR_DEBUG(lg, "Failed to create path string");
            return st != VX_OK ? st : VXSTS_INVALID;
        }
        path = converted;
    } else if (encoding == U_L_UCS4_CE) {
        path = (const VXChar*)filepath;
        pathL = (VXStrSize)filepathL; /* 0: to the zero character */
    } else {
        VXR_DEBUG(lg, "Invalid encoding");
        return VXSTS_INVALID;
    }

    memset(&how, 0, sizeof how);
    how.mode = VXIOEOpenInput;
    how.ap = VXIOEAccessSequential;
    how.recfm = VXIOERecfmStream;
    how.lrecl = kPiece;
    how.encoding = encoding;
    /* The quiet parameters are reused for every read, and the encoding is given to the stream
       along with the open settings. */
    stream = ioe->openStream(ioe, path, pathL, &how, NULL, NULL, "vxek8sJobLaunch", &st, &parms);
    /* The converted path is freed whether or not the open succeeded. */
    if (converted) pool->memFree(pool, converted);
    if (!stream) {
        VXR_DEBUG(lg, "Failed to open file");
        return st != VX_OK ? st : VXSTS_INVALID;
    }

    /* MORE_DATA asks for another piece. OK and END_OF_FILE end the loop after the piece they carry
       has been appended; any other status stops it without appending. */
    for (;;) {
        VXMemPtr buf = NULL;
        VXMemSize len = kPiece;
        st = stream->readCC(stream, &buf, &len, NULL, VXIOE_POS_CURRENT, &parms);
        if (st != VX_OK && st != VXIOE_STS_MORE_DATA && st != VXIOE_STS_END_OF_FILE) {
            VXR_DEBUG(lg, "Failed to read from file");
            break;
        }
        /* an empty piece would read as "up to the terminator" */
        if (len > 0 && buf) {
            if (encoding == U_UTF8_CE) {
                /* bytes tracks the running length, so each piece is appended after the last one. */
                if (!cpr_strcat(pool, (char**)content, &bytes, (const char*)buf, (size_t)len)) {
                    VXR_DEBUG(lg, "Failed to concat UTF8 buf");
                    st = VXSTS_NOMEM;
                    break;
                }
            } else if (!cpr_wstrcat(pool, (VXChar**)content, &chars, (const VXChar*)buf,
                                    (VXStrSize)(len / sizeof(VXChar)))) {
                VXR_DEBUG(lg, "Failed to concat VXChar buf");
                st = VXSTS_NOMEM;
                break;
            }
        }
        if (st == VXIOE_STS_MORE_DATA) continue;
        /* the end, with or without a last piece */
        st = VX_OK;
        break;
    }
    /* The stream is destroyed on every path that opened it, including a failed read. */
    VX_DESTROY(stream);

    if (st == VX_OK && !*content) {
        /* an empty file: an empty, terminated text */
        const size_t unit = encoding == U_UTF8_CE ? 1 : sizeof(VXChar);
        if ((*content = pool->memAlloc(pool, unit, VXM_ZERO_FILL)) == NULL) st = VXSTS_NOMEM;
    }
    /* On any failure the partial text is freed, so the caller never receives half a file. */
    if (st != VX_OK) {
        if (*content) pool->memFree(pool, *content);
        *content = NULL;
        *contentL = 0;
        return st;
    }
    *contentL = encoding == U_UTF8_CE ? (VXMemSize)bytes : (VXMemSize)chars * sizeof(VXChar);
    return VX_OK;
}
