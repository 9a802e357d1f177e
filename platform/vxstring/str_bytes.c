/* Byte strings (VXU8String): creation, views and appends in any encoding. */
#include <string.h>

#include "str_internal.h"

/* Puts n bytes at the end of s (bytes may lie inside s's storage). */
static VXStatus put_bytes(U8Str* s, const uint8_t* p, int64_t n) {
    const uintptr_t at = (uintptr_t)p, lo = (uintptr_t)s->pub.stg;
    // The range includes the terminator slot (cap + 1); a view is never treated as inside, because
    // its bytes are not s's own storage.
    const int inside = p && !s->t.view && at >= lo && at < lo + (uintptr_t)s->t.cap + 1;
    const size_t off = inside ? (size_t)(at - lo) : 0;
    // Reserving may move the storage, so a source inside it is found again from its offset
    // afterwards, and memmove copes with the overlap.
    VXStatus st = str_u8_reserve(s, s->pub.len + n);
    if (st != VX_OK) return st;
    if (inside) p = s->pub.stg + off;
    if (n) memmove(s->pub.stg + s->pub.len, p, (size_t)n);
    s->pub.len += n;
    // The string is kept zero-terminated after every append.
    s->pub.stg[s->pub.len] = 0;
    return VX_OK;
}

/* Appends n units of text in encoding cei as UTF-8. */
static VXStatus put_enc(U8Str* s, const void* text, int64_t n, NLScei cei) {
    // UTF-8 is copied as it stands, ill-formed bytes included; kernel text is encoded in place
    // after reserving its exact size, each non-scalar value as the 3 bytes of U+FFFD.
    if (cei == U_UTF8_CE) return put_bytes(s, (const uint8_t*)text, n);
    if (cei == U_L_UCS4_CE) {
        const VXChar* t = (const VXChar*)text;
        size_t m = str_utf8_len(t, (size_t)n);
        VXStatus st = str_u8_reserve(s, s->pub.len + (int64_t)m);
        if (st != VX_OK) return st;
        s->pub.len += (int64_t)str_utf8_encode(t, (size_t)n, s->pub.stg + s->pub.len);
        s->pub.stg[s->pub.len] = 0;
        return VX_OK;
    }
    uint8_t* conv;
    VXMemSize bytes;
    // Any other encoding goes through the NLS extension into a temporary buffer from the string's
    // pool, which is freed whether or not the append succeeds.
    VXStatus st = str_nls_convert(str_ext(s->pub.extHandle), s->t.pool, cei, U_UTF8_CE, text, (VXMemSize)n,
                                  &conv, &bytes);
    if (st != VX_OK) return st;
    st = put_bytes(s, conv, (int64_t)bytes);
    s->t.pool->memFree(s->t.pool, conv);
    return st;
}

static VXStatus finish(VXU8String** out, U8Str* s, VXStatus st) {
    // On failure the new object is released whatever its references, and *out stays null as the
    // caller set it.
    if (st != VX_OK) {
        str_release(s);
        return st;
    }
    *out = &s->pub;
    return VX_OK;
}

VXStatus str_u8_create(VXStringExth xh, VXU8String** out, VXPoolh pool, UTF8ConstStr bytes, int64_t len,
                       VXFlags flags) {
    StrExt* x = str_ext(xh);
    if (out) *out = NULL;
    int64_t n = str_measure(bytes, len, U_UTF8_CE);
    // VXSTRING_VIEW is the only flag accepted; a negative len means zero-terminated bytes.
    if (!x || !out || n < 0 || (flags & ~VXSTRING_VIEW)) return VXSTS_INVALID;
    const int view = (flags & VXSTRING_VIEW) != 0;
    U8Str* s = str_u8_new(x, pool, view);
    if (!s) return VXSTS_NOMEM;
    if (view) {
        // A view keeps the caller's pointer and copies nothing, so those bytes must stay valid
        // while the view refers to them.
        s->pub.stg = (UTF8Str)bytes;  // the creator's bytes; never written through
        s->pub.len = n;
        return finish(out, s, VX_OK);
    }
    return finish(out, s, put_bytes(s, bytes, n));
}

VXStatus str_u8_create_enc(VXStringExth xh, VXU8String** out, VXPoolh pool, const void* text, int64_t textL,
                           NLScei cei) {
    StrExt* x = str_ext(xh);
    if (out) *out = NULL;
    int64_t n = str_measure(text, textL, cei);
    if (!x || !out || n < 0) return VXSTS_INVALID;
    U8Str* s = str_u8_new(x, pool, 0);
    if (!s) return VXSTS_NOMEM;
    return finish(out, s, put_enc(s, text, n, cei));
}

VXStatus str_u8_create_sized(VXStringExth xh, VXU8String** out, VXPoolh pool, VXMemSize capacity) {
    StrExt* x = str_ext(xh);
    if (out) *out = NULL;
    // Capacities above 2^40 bytes are refused before anything is allocated; the new string is
    // empty, with room for capacity bytes.
    if (!x || !out || capacity > ((VXMemSize)1 << 40)) return VXSTS_INVALID;
    U8Str* s = str_u8_new(x, pool, 0);
    if (!s) return VXSTS_NOMEM;
    return finish(out, s, str_u8_reserve(s, (int64_t)capacity));
}

VXStatus str_u8_append(VXU8String* obj, const void* text, int64_t textL, NLScei cei) {
    U8Str* s = str_u8(obj);
    int64_t n = str_measure(text, textL, cei);
    if (!s || n < 0) return VXSTS_INVALID;
    // An append to a view makes it owning through the reserve in put_bytes or put_enc, keeping its
    // bytes.
    return put_enc(s, text, n, cei);
}
