/* Kernel-text strings (VXString): creation, append, assignment and
 * encoding into a byte string. */
#include <string.h>

#include "str_internal.h"

// This releases a partly built object, reports st when a status pointer was given, and returns
// NULL for the caller to pass on.
static VXString* fail(VXStatus* status, VXStatus st, void* made) {
    if (made) str_release(made);
    if (status) *status = st;
    return NULL;
}

/* Puts n characters at the end of s (text may lie inside s's storage). */
static VXStatus put_text(VxStr* s, const VXChar* text, int64_t n) {
    // The text counts as inside when it lies anywhere in the current storage, including the
    // terminator slot. Its offset is kept because reserving may move the storage. For example,
    // appending s to itself uses off 0 and then the new stg.
    const uintptr_t at = (uintptr_t)text, lo = (uintptr_t)s->pub.stg;
    const int inside = text && at >= lo && at < lo + (uintptr_t)(s->t.cap + 1) * sizeof(VXChar);
    const size_t off = inside ? (size_t)(at - lo) / sizeof(VXChar) : 0;
    VXStatus st = str_vx_reserve(s, s->pub.len + n);
    if (st != VX_OK) return st;
    if (inside) text = s->pub.stg + off;
    // memmove, because the source may be the object's own storage.
    if (n) memmove(s->pub.stg + s->pub.len, text, (size_t)n * sizeof(VXChar));
    s->pub.len += n;
    s->pub.stg[s->pub.len] = 0;
    return VX_OK;
}

VXString* str_create(VXStringExth xh, VXPoolh pool, const VXChar* text, VXStrSize textL, VXStatus* status) {
    StrExt* x = str_ext(xh);
    // A negative measure means the text and length given are unusable.
    int64_t n = str_measure(text, textL, U_L_UCS4_CE);
    if (!x || n < 0) return fail(status, VXSTS_INVALID, NULL);
    VxStr* s = str_vx_new(x, pool);
    if (!s) return fail(status, VXSTS_NOMEM, NULL);
    VXStatus st = put_text(s, text, n);
    if (st != VX_OK) return fail(status, st, s);
    if (status) *status = VX_OK;
    return &s->pub;
}

VXString* str_create_enc(VXStringExth xh, VXPoolh pool, const void* data, VXMemSize dataL, NLScei cei,
                         VXStatus* status) {
    StrExt* x = str_ext(xh);
    if (!x || (!data && dataL)) return fail(status, VXSTS_INVALID, NULL);
    if (cei == U_L_UCS4_CE) {
        // A byte count that is not a whole number of characters is rejected before any object is
        // made.
        if (dataL % sizeof(VXChar)) return fail(status, VXSTS_INVALID, NULL);
        return str_create(xh, pool, (const VXChar*)data, (VXStrSize)(dataL / sizeof(VXChar)), status);
    }
    VxStr* s = str_vx_new(x, pool);
    if (!s) return fail(status, VXSTS_NOMEM, NULL);
    VXStatus st;
    if (cei == U_UTF8_CE) {
        const uint8_t* b = (const uint8_t*)data;
        // Room for str_text_len characters is reserved, and the count the decoder returns becomes
        // the length.
        size_t n = str_text_len(b, (size_t)dataL);
        st = str_vx_reserve(s, (int64_t)n);
        if (st == VX_OK) {
            s->pub.len = (VXStrSize)str_utf8_decode(b, (size_t)dataL, s->pub.stg);
            s->pub.stg[s->pub.len] = 0;
        }
    } else {
        uint8_t* conv;
        VXMemSize bytes;
        // Other encodings are converted to UCS-4 in the object's pool and appended. The conversion
        // buffer is freed whether or not the append worked.
        st = str_nls_convert(x, s->t.pool, cei, U_L_UCS4_CE, data, dataL, &conv, &bytes);
        if (st == VX_OK) {
            st = put_text(s, (const VXChar*)conv, (int64_t)(bytes / sizeof(VXChar)));
            s->t.pool->memFree(s->t.pool, conv);
        }
    }
    // Every failure after creation releases the new object, so the caller never receives a
    // half-built string.
    if (st != VX_OK) return fail(status, st, s);
    if (status) *status = VX_OK;
    return &s->pub;
}

VXStatus str_append(VXString* obj, const VXChar* text, VXStrSize textL) {
    VxStr* s = str_vx(obj);
    int64_t n = str_measure(text, textL, U_L_UCS4_CE);
    if (!s || n < 0) return VXSTS_INVALID;
    return put_text(s, text, n);
}

VXStatus str_assign(VXString* obj, const VXChar* text, VXStrSize textL) {
    VxStr* s = str_vx(obj);
    int64_t n = str_measure(text, textL, U_L_UCS4_CE);
    if (!s || n < 0) return VXSTS_INVALID;
    // a text from the object itself is no longer than it, so no storage moves
    if (n > s->t.cap) {
        VXStatus st = str_vx_reserve(s, n);
        if (st != VX_OK) return st;
    }
    if (n) memmove(s->pub.stg, text, (size_t)n * sizeof(VXChar));
    s->pub.len = n;
    s->pub.stg[n] = 0;
    return VX_OK;
}

VXStatus str_encode(VXString* obj, VXU8String** out, VXPoolh pool, NLScei cei) {
    VxStr* s = str_vx(obj);
    // out is cleared first, so it holds NULL on every failure path.
    if (out) *out = NULL;
    if (!s || !out) return VXSTS_INVALID;
    StrExt* x = str_ext(s->pub.extHandle);
    // UTF-8 output decodes from the characters as UCS-4 input.
    if (cei == U_UTF8_CE) return str_u8_create_enc(&x->pub, out, pool, s->pub.stg, s->pub.len, U_L_UCS4_CE);
    if (cei == U_L_UCS4_CE)  // the characters' own bytes
        return str_u8_create(&x->pub, out, pool, (UTF8ConstStr)s->pub.stg,
                             s->pub.len * (int64_t)sizeof(VXChar), 0);
    // Other encodings get a new owned byte string filled from the converted buffer. That buffer is
    // freed in every case, and the string is released on failure.
    U8Str* u = str_u8_new(x, pool, 0);
    if (!u) return VXSTS_NOMEM;
    uint8_t* conv;
    VXMemSize bytes;
    VXStatus st = str_nls_convert(x, u->t.pool, U_L_UCS4_CE, cei, s->pub.stg,
                                  (VXMemSize)s->pub.len * sizeof(VXChar), &conv, &bytes);
    if (st == VX_OK) {
        st = str_u8_reserve(u, (int64_t)bytes);
        if (st == VX_OK) {
            memcpy(u->pub.stg, conv, (size_t)bytes);
            u->pub.len = (int64_t)bytes;
            u->pub.stg[bytes] = 0;
        }
        u->t.pool->memFree(u->t.pool, conv);
    }
    if (st != VX_OK) {
        str_release(u);
        return st;
    }
    *out = &u->pub;
    return VX_OK;
}
