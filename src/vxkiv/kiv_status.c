/* Kernel-character rendering and formatting into UTF-8 buffers. */
#include <string.h>

#include "kiv_internal.h"
#include "vxhost/vxhandle.h"
#include "vxhost/vxjnlapi.h"

/* Texts up to this many characters are rendered on the stack. */
#define LOCAL_CHARS 1024

/* Renders kernel statuses and formats kernel-character text into UTF-8 byte buffers. Each routine
   first builds the characters on the stack when the buffer is under LOCAL_CHARS, and otherwise in
   a pool popped from the thread. It then transcodes them with the handle's fromVXChar pipeline and
   pushes the pool back. from_vxchar yields that pipeline only when every link to Transcode is
   present; without it both routines return VXSTS_NOHANDLE. A transcoding that replaced characters
   counts as success. */
static VXNLSPipelineh from_vxchar(VXHndlp h) {
    return (h && h->vxkivdata && h->vxkivdata->fromVXChar && h->vxkivdata->fromVXChar->Transcode)
               ? h->vxkivdata->fromVXChar
               : NULL;
}

/* Kernel characters from the thread's temporary pool, which *temp keeps
 * (taken on first use); null when neither can be had. */
static VXChar* temp_chars(VXHndlp h, VXPoolh* temp, size_t chars) {
    /* Refuses any count whose byte size would overflow size_t. */
    if (chars > SIZE_MAX / sizeof(VXChar)) return NULL;
    if (!*temp) *temp = h->xmsPopPool ? h->xmsPopPool(h) : NULL;
    /* The memory is not zero-filled, and the popped pool stays in *temp for later calls and for
       give_back. */
    return *temp ? (*temp)->memAlloc(*temp, (VXMemSize)(chars * sizeof(VXChar)), 0) : NULL;
}

static void give_back(VXHndlp h, VXPoolh temp) {
    if (temp) (void)h->xmsPushPool(h, temp, 0);
}

VX_EXPORT VXStatus kivzStatusToBufV(VXJnlh jnl, VXStatus status, char* buf, size_t buflen,
                                    size_t* retlen, va_list args) {
    if (retlen) *retlen = 0;
    /* A null buffer is allowed only with a length of 0, and lengths past INT64_MAX are refused. */
    if (!jnl || !jnl->statusToBuf || (!buf && buflen) || buflen > (size_t)INT64_MAX) return VXSTS_INVALID;
    VXHndlp h = Exported_VXHandle;
    VXNLSPipelineh pipe = from_vxchar(h);
    if (!pipe) return VXSTS_NOHANDLE;
    VXChar local[LOCAL_CHARS];
    VXChar* chars = local;
    VXPoolh temp = NULL;
    /* The character buffer gets as many slots as the byte buffer has bytes. Example: buflen 2000
       takes 2000 characters from the temporary pool, while buflen 500 uses the stack. */
    if (buflen >= LOCAL_CHARS && !(chars = temp_chars(h, &temp, buflen))) {
        give_back(h, temp);
        return VXSTS_NOMEM;
    }
    VXStrSize n = 0;
    va_list ap;
    va_copy(ap, args);
    /* No slot is held back for a terminator here; kivFailV passes one byte less than its buffer
       and writes the NUL itself. */
    VXStatus st = jnl->statusToBuf(jnl, status, chars, (VXStrSize)buflen, &n, ap);
    va_end(ap);
    if (st == VX_OK) {
        VXMemSize out = 0;
        st = pipe->Transcode(pipe, chars, (VXMemSize)n * sizeof(VXChar), buf, buflen, &out, NULL);
        if (st == VXSTS_REPLACED) st = VX_OK;
        if (st == VX_OK && retlen) *retlen = (size_t)out;
    }
    give_back(h, temp);
    return st;
}

VX_EXPORT VXStatus kivzStatusToBuf(VXJnlh jnl, VXStatus status, char* buf, size_t buflen,
                                   size_t* retlen, ...) {
    va_list ap;
    va_start(ap, retlen);
    VXStatus st = kivzStatusToBufV(jnl, status, buf, buflen, retlen, ap);
    va_end(ap);
    return st;
}

VX_EXPORT VXStatus kivzFormatBuffV(VXLocaleh locale, const VXChar* fmt, VXStrSize fmtlen, char* buf,
                                   size_t buflen, size_t* retlen, va_list args) {
    if (retlen) *retlen = 0;
    /* room for the NUL at least */
    if (!buf || buflen == 0 || !fmt || buflen > (size_t)INT64_MAX) return VXSTS_INVALID;
    VXHndlp h = Exported_VXHandle;
    VXNLSPipelineh pipe = from_vxchar(h);
    if (!pipe) return VXSTS_NOHANDLE;
    VXChar local[LOCAL_CHARS];
    VXChar* chars = local;
    VXStrSize cap = (VXStrSize)buflen;
    VXPoolh temp = NULL;
    if (buflen >= LOCAL_CHARS && !(chars = temp_chars(h, &temp, buflen))) {
        give_back(h, temp);
        return VXSTS_NOMEM;
    }
    VXStrSize needed = 0;
    VXStatus st;
    for (int tries = 0;; tries++) {
        va_list ap;
        va_copy(ap, args);
        st = vxzFormatBuffV(locale, fmt, fmtlen, chars, cap, &needed, ap);
        va_end(ap);
        /* too long: once more with the length the formatter asked for */
        if (st != VXSTS_TEXT_TOO_LONG || needed <= cap || tries > 0) break;
        if (needed < LOCAL_CHARS) {
            chars = local;
        } else if (!(chars = temp_chars(h, &temp, (size_t)needed))) {
            give_back(h, temp);
            return VXSTS_NOMEM;
        }
        cap = needed;
    }
    if (st != VX_OK) {
        give_back(h, temp);
        return st;
    }
    /* Clamped so the transcoding never reads past what was formatted. */
    if (needed > cap) needed = cap;
    VXMemSize out = 0;
    /* Transcoding gets buflen - 1 bytes, so the NUL written below always fits. */
    st = pipe->Transcode(pipe, chars, (VXMemSize)needed * sizeof(VXChar), buf, buflen - 1, &out, NULL);
    if (st == VXSTS_REPLACED) st = VX_OK;
    if (out > buflen - 1) out = buflen - 1;
    buf[out] = '\0';
    if (retlen) *retlen = (size_t)out;
    give_back(h, temp);
    return st;
}

VX_EXPORT VXStatus kivzFormatBuff(VXLocaleh locale, const VXChar* fmt, VXStrSize fmtlen, char* buf,
                                  size_t buflen, size_t* retlen, ...) {
    va_list ap;
    va_start(ap, retlen);
    VXStatus st = kivzFormatBuffV(locale, fmt, fmtlen, buf, buflen, retlen, ap);
    va_end(ap);
    return st;
}
