/* Prefix and suffix tests and the tokenizer over byte strings. */
#include <string.h>

#include "str_internal.h"

// The text is measured as UTF-8; a negative measure makes the test false rather than an error.
static int given(UTF8ConstStr text, int64_t textL, size_t* n) {
    int64_t m = str_measure(text, textL, U_UTF8_CE);
    if (m < 0) return 0;
    *n = (size_t)m;
    return 1;
}

VXBoolean str_u8_begins(const VXU8String* s, UTF8ConstStr text, int64_t textL) {
    const uint8_t* p;
    size_t n, k;
    if (!s || !given(text, textL, &k)) return VX_FALSE;
    str_u8_bytes(s, &p, &n);
    // An empty prefix always matches, and memcmp is not called for it.
    return k <= n && (k == 0 || memcmp(p, text, k) == 0);
}

VXBoolean str_u8_ends(const VXU8String* s, UTF8ConstStr text, int64_t textL) {
    const uint8_t* p;
    size_t n, k;
    if (!s || !given(text, textL, &k)) return VX_FALSE;
    str_u8_bytes(s, &p, &n);
    // k <= n keeps p + n - k within the string's bytes.
    return k <= n && (k == 0 || memcmp(p + n - k, text, k) == 0);
}

/* The length of the delimiter that begins at p[0..left), 0 for none. */
static size_t delimiter_at(const uint8_t* p, size_t left, VXU8String* const* delims, size_t count) {
    for (size_t d = 0; d < count; ++d) {
        const uint8_t* q;
        size_t k;
        str_u8_bytes(delims[d], &q, &k);
        if (k && k <= left && memcmp(p, q, k) == 0) return k;
    }
    return 0;
}

static int64_t none(VXU8StringTokenContext* ctx, VXStatus st) {
    ctx->status = st;
    return VXSTRING_TOKEN_NONE;
}

static int64_t tokenize_list(VXU8StringTokenContext* ctx, VXU8String* const* delims, size_t count,
                             VXU8String* token) {
    if (!ctx) return VXSTRING_TOKEN_NONE;
    U8Str* out = str_u8(token);
    // The token must be a byte string other than the source, since filling it would overwrite the
    // text being scanned.
    if (!ctx->source || !out || token == ctx->source || (count && !delims)) return none(ctx, VXSTS_INVALID);
    for (size_t d = 0; d < count; ++d)
        if (!delims[d]) return none(ctx, VXSTS_INVALID);
    const uint8_t* p;
    size_t n;
    str_u8_bytes(ctx->source, &p, &n);
    // Ending iteration is not an error: a next past the end, including n + 1 after the last token,
    // reports NONE with status OK.
    if (ctx->next < 0 || (uint64_t)ctx->next > n || (n == 0 && ctx->next == 0)) return none(ctx, VX_OK);
    // an empty text has no token; a text that ends in a delimiter has an
    // empty last one, reached with next == n
    const size_t from = (size_t)ctx->next;
    size_t i = from, k = 0;
    while (i < n && (k = delimiter_at(p + i, n - i, delims, count)) == 0) ++i;
    // A view token points into the source's bytes without copying or terminating them, so it lasts
    // only while the source's storage is unchanged.
    if (out->t.view) {
        out->pub.stg = (UTF8Str)(p + from);
        out->pub.len = (int64_t)(i - from);
    } else {
        VXStatus st = str_u8_reserve(out, (int64_t)(i - from));
        if (st != VX_OK) return none(ctx, st);
        if (i > from) memcpy(out->pub.stg, p + from, i - from);
        out->pub.len = (int64_t)(i - from);
        out->pub.stg[out->pub.len] = 0;
    }
    ctx->status = VX_OK;
    // For example, "a,b" first returns token "a" with next 2, then token "b" as LAST with next 4.
    // With "a," the second token is empty.
    if (i == n) {
        ctx->next = (int64_t)n + 1;
        return VXSTRING_TOKEN_LAST;
    }
    ctx->next = (int64_t)(i + k);
    return ctx->next;
}

VXStatus str_u8_tokenize_start(VXU8String* s, VXU8StringTokenContext* ctx) {
    if (!ctx) return VXSTS_INVALID;
    // ctx is zeroed before s is checked, so a failed start leaves no source and no tokenizer
    // function in it.
    memset(ctx, 0, sizeof *ctx);
    if (!s) return VXSTS_INVALID;
    ctx->vxU8StringTokenizeList = tokenize_list;
    ctx->source = s;
    ctx->next = 0;
    return VX_OK;
}
