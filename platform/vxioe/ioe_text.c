/* Text helpers of the file extension: kernel-text paths to UTF-8, UTF-8
 * coding of data, the statuses of system failures and their journal lines. */
#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include "ioe_internal.h"

// A null text has length 0; a positive textL is taken as given, without looking for zero
// characters.
VXStrSize ioe_text_len(const VXChar* text, VXStrSize textL) {
    if (!text) return 0;
    if (textL > 0) return textL;
    VXStrSize n = 0;
    while (text[n]) ++n;
    return n;
}

// The byte count follows the value's range; for example, U+20AC gives E2 82 AC.
size_t ioe_utf8_put(VXChar c, uint8_t* out) {
    if (c < 0x80) {
        out[0] = (uint8_t)c;
        return 1;
    }
    if (c < 0x800) {
        out[0] = (uint8_t)(0xC0 | (c >> 6));
        out[1] = (uint8_t)(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = (uint8_t)(0xE0 | (c >> 12));
        out[1] = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
        out[2] = (uint8_t)(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = (uint8_t)(0xF0 | (c >> 18));
    out[1] = (uint8_t)(0x80 | ((c >> 12) & 0x3F));
    out[2] = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
    out[3] = (uint8_t)(0x80 | (c & 0x3F));
    return 4;
}

static int is_scalar(VXChar c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Lead bytes C0, C1 and F5..FF and stray continuation bytes are rejected at once. Example: E2 82
// AC builds 0x2, then 0x82, then 0x20AC, which is at least 0x800 and a scalar, so 3 bytes are
// used. s must hold at least one byte.
size_t ioe_utf8_get(const uint8_t* s, size_t n, int final, VXChar* c) {
    const uint8_t b = s[0];
    size_t need;
    VXChar v, min;
    if (b < 0x80) {
        *c = b;
        return 1;
    }
    if (b >= 0xC2 && b <= 0xDF) {
        need = 2;
        v = b & 0x1F;
        min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 3;
        v = b & 0x0F;
        min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 4;
        v = b & 0x07;
        min = 0x10000;
    } else {
        *c = 0xFFFD;
        return 1;
    }
    for (size_t i = 1; i < need; ++i) {
        if (i == n) {
            if (final) break;
            return 0;  // more bytes may complete it
        }
        if ((s[i] & 0xC0) != 0x80) break;
        v = (v << 6) | (s[i] & 0x3F);
        if (i == need - 1) {
            if (v < min || !is_scalar(v)) break;  // overlong, surrogate or too large
            *c = v;
            return need;
        }
    }
    *c = 0xFFFD;
    return 1;
}

VXStatus ioe_path_make(VXPoolh pool, const VXChar* text, VXStrSize textL, IoePath* out) {
    memset(out, 0, sizeof *out);
    VXStrSize n = ioe_text_len(text, textL);
    if (n <= 0) return VXSTS_INVALID;
    // Bounds n so that n * 4 + 1 below cannot overflow; 4 bytes per character is the most UTF-8
    // needs.
    if ((VXMemSize)n > ((VXMemSize)1 << 40)) return VXSTS_INVALID;
    for (VXStrSize i = 0; i < n; ++i)
        if (text[i] == 0 || !is_scalar(text[i])) return VXSTS_INVALID;
    char* s = (char*)pool->memAlloc(pool, (VXMemSize)n * 4 + 1, 0);
    if (!s) return VXSTS_NOMEM;
    size_t k = 0;
    for (VXStrSize i = 0; i < n; ++i) k += ioe_utf8_put(text[i], (uint8_t*)s + k);
    s[k] = 0;
    out->s = s;
    out->n = k;
    out->pool = pool;
    return VX_OK;
}

// Setting s to null afterwards makes a second call free nothing.
void ioe_path_free(IoePath* p) {
    if (p->s) p->pool->memFree(p->pool, p->s);
    p->s = NULL;
}

// errno values without a status of their own map to VXIOE_STS_SYSTEM.
VXStatus ioe_errno_status(int err) {
    switch (err) {
        case ENOENT: return VXIOE_STS_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS: return VXIOE_STS_ACCESS;
        case EEXIST: return VXIOE_STS_EXISTS;
        case EISDIR: return VXIOE_STS_NOT_FILE;
        case ENOTDIR: return VXIOE_STS_NOT_DIR;
        case ENOTEMPTY: return VXIOE_STS_NOT_EMPTY;
        case ENOMEM: return VXSTS_NOMEM;
        default: return VXIOE_STS_SYSTEM;
    }
}

static void status_line(VXJnlh jnl, VXStatus status, ...) {
    va_list ap;
    va_start(ap, status);
    jnl->statusToJnl(jnl, VXSeverityError, status, ap);
    va_end(ap);
}

void ioe_report(const VXIOE_PARMS_S* parms, VXJnlh fallback, VXStatus status, const char* path,
                int err) {
    if (parms && (parms->flags & VXIOEParmsQuiet)) return;
    VXJnlh jnl = parms && parms->jnl ? parms->jnl : fallback;
    if (!jnl) return;
    // The path and the errno, widened to long long, are passed to the catalogue text as its
    // arguments in that order.
    status_line(jnl, status, path, (long long)err);
}
