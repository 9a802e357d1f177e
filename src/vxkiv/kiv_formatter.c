/* The formatter: numbers through the format extension's records, texts
 * trimmed, results as UTF-8 in the formatter's pool. */
#include <string.h>

#include "kiv_own.h"
#include "kiv_values.h"
#include "vxhost/vxjnlapi.h"
#include "vxhost/vxnlsis.h"
#include "vxhost/vxzcase.h"

/* The most kernel characters read from a format text. A longer text is cut, and its width digits
   may be lost. */
#define NAME_CHARS 32
#define OUT_CHARS 100
/* Used when the caller's width is 0 or less. It then also stands for w when the format carries no
   width digits. */
#define DEFAULT_WIDTH 12

static const KIVOwnNames kNames = {"KIVFormatter", "KIVFormatter IO", "KIVFormatter pool",
                                   "Could not create KIVError.\n"};

/* The name of the session setting that session_enter reads, sets to UTF-8 and session_leave puts
   back. */
static const VXChar kSessionName[] = {'V', 'X', 'N', 'L', 'S', '.', 'L', 'Y', 'R', '_', 'S',
                                      'E', 'S', 'S', 'I', 'O', 'N', '_', 'C', 'E', 'I'};
#define SESSION_NAME_LEN ((VXStrSize)(sizeof kSessionName / sizeof kSessionName[0]))

VX_EXPORT KIVFormatter* kivFormatterCreateWithError(const char* soptions, KIVError* error) {
    static const VXChar kFormat[] = {'v', 'x', 'e', 'f', 'm', 't'};
    static const VXChar kString[] = {'v', 'x', 's', 't', 'r', 'i', 'n', 'g'};
    KIVOwnParts p;
    if (kivOwnBegin(&p, &kNames, soptions, error) != 0) return NULL;
    KIVFormatter* f = (KIVFormatter*)p.pool->memAlloc(p.pool, sizeof *f, VXM_ZERO_FILL);
    if (!f || (soptions && soptions[0] && !(f->hdr.soptions = kivCopyOptions(p.pool, soptions)))) {
        kivOwnFail(&p, KIVSTS_NO_MEMORY, "KIVFormatter");
        return NULL;
    }
    /* The lengths passed are the character counts of the names, with no terminator. */
    VX_EXT_S* fmtx = p.h->loadExtension(p.h, kFormat, 6, p.jnl);
    if (!fmtx) {
        kivOwnFail(&p, KIVSTS_EXT_NOT_LOADED, "vxefmt");
        return NULL;
    }
    VX_EXT_S* strx = p.h->loadExtension(p.h, kString, 8, p.jnl);
    if (!strx) {
        /* The format extension loaded above is released before kivOwnFail hands back the other
           parts. */
        VX_DESTROY(fmtx);
        kivOwnFail(&p, KIVSTS_EXT_NOT_LOADED, "vxString");
        return NULL;
    }
    f->hdr.pool = p.pool;
    f->hdr.jnl = p.jnl;
    f->hdr.vxhandle = p.h;
    f->strx = (VXStringExth)strx;
    f->fmtx = fmtx;
    f->hdr.locale = p.locale;
    f->hdr.io = p.io;
    f->hdr.error = p.own;
    f->hdr.objtype = KIV_KIND_FORMATTER; /* last: the record is complete */
    return f;
}

VX_EXPORT KIVFormatter* kivFormatterCreate(const char* soptions) { return kivFormatterCreateWithError(soptions, NULL); }

VX_EXPORT void kivFormatterDestroy(KIVFormatter* f) {
    if (!f) return;
    VXPoolh pool = f->hdr.pool;
    if (f->hdr.error) kivErrorDestroy(f->hdr.error);
    /* a wrapper is released through the extension it wraps */
    VXEFMT_EXTENSION_S* fx = vxefmt_table(f->fmtx);
    if (fx) VX_DESTROY(&fx->ext);
    if (f->strx) VX_DESTROY(&f->strx->ext);
    kivReleaseShared(f->hdr.locale, f->hdr.jnl, f->hdr.io);
    memset(f, 0, sizeof *f);
    f->hdr.destroyed = 1;
    if (pool) VX_DESTROY(pool);
}

/* ------------------------------------------------------------ formatting */

/* The session encoding, saved on entry and put back on every return. */
typedef struct Session {
    VXHndlp h;
    int64_t saved;
    VXMemSize savedL;
    /* Set only when the old value was read. Without it session_leave changes nothing. */
    int held;
} Session;

static void session_enter(Session* s, VXHndlp h) {
    static const int64_t kUtf8 = U_UTF8_CE;
    memset(s, 0, sizeof *s);
    s->h = h;
    /* savedL goes in as the room for saved and comes back as the size nameGet wrote. */
    s->savedL = sizeof s->saved;
    /* without a value to put back, the setting is left alone */
    if (!h || h->nameGet(h, kSessionName, SESSION_NAME_LEN, VXNameQorLong, &s->saved, &s->savedL) != VX_OK) return;
    s->held = 1;
    (void)h->nameSet(h, kSessionName, SESSION_NAME_LEN, 0, VXNameQorLong, &kUtf8, sizeof kUtf8, NULL, 0);
}

static void session_leave(Session* s) {
    if (s->held)
        (void)s->h->nameSet(s->h, kSessionName, SESSION_NAME_LEN, 0, VXNameQorLong, &s->saved, s->savedL, NULL, 0);
}

/* Digits (vxnlsisdigit) from `at`; their count. */
static VXStrSize digit_run(const VXChar* s, VXStrSize at, VXStrSize n) {
    VXStrSize k = at;
    while (k < n && vxnlsisdigit(s[k])) k++;
    return k - at;
}

/* The unsigned number of `len` digits at s, or `otherwise` when there are
 * none (or they do not make a number). */
static int32_t number_at(const VXChar* s, VXStrSize len, int32_t otherwise) {
    int v = 0;
    VXStrSize used = 0;
    /* When vxzs2i fails or consumes nothing, the caller's fallback is returned: the default width
       for w, 0 for d. */
    if (len <= 0 || vxzs2i(s, len, 0, &used, &v) != VX_OK || used <= 0) return otherwise;
    return (int32_t)v;
}

/* A copy of `len` bytes of `text` without its trailing blanks, NUL-ended,
 * in the formatter's pool; null (KIVSTS_NO_BUFFER) without memory. */
static char* trimmed_copy(KIVFormatter* f, const char* text, size_t len) {
    while (len && text[len - 1] == ' ') len--;
    char* out = (char*)kivAlloc(f->hdr.pool, (uint64_t)len + 1, 0);
    if (!out) {
        kivFail(&f->hdr, KIVSTS_NO_BUFFER);
        return NULL;
    }
    memcpy(out, text, len);
    out[len] = '\0';
    return out;
}

/* The rendered characters as trimmed UTF-8 through the string extension. */
static char* to_utf8(KIVFormatter* f, const VXChar* chars, VXStrSize n) {
    VXString* s = f->strx && f->strx->stringCreate ? f->strx->stringCreate(f->strx, f->hdr.pool, chars, n, NULL) : NULL;
    if (!s) {
        kivFail(&f->hdr, KIVSTS_NO_BUFFER);
        return NULL;
    }
    VXU8String* u8 = NULL;
    VXStringExth sx = s->extHandle;
    VXStatus st = (sx && sx->stringEncode) ? sx->stringEncode(s, &u8, f->hdr.pool, U_UTF8_CE) : VXSTS_UNSUPPORTED;
    if (st != VX_OK || !u8) {
        if (u8) VX_DESTROY(u8);
        VX_DESTROY(s);
        kivFail(&f->hdr, KIVSTS_FORMAT_FAILED);
        return NULL;
    }
    char* out = NULL;
    const char* bytes = (const char*)u8->stg;
    /* A negative length is read as a NUL-ended text and measured with strlen. */
    if (bytes) out = trimmed_copy(f, bytes, u8->len < 0 ? strlen(bytes) : (size_t)u8->len);
    /* The result is a copy in the formatter's pool, so both strings can go now. */
    VX_DESTROY(u8);
    VX_DESTROY(s);
    return out;
}

static char* format_value(KIVFormatter* f, const char* data, int32_t type, const char* format, int32_t width) {
    if (!data) {
        kivFail(&f->hdr, KIVSTS_NO_FORMAT_VALUE);
        return NULL;
    }
    /* Defaults by type: BEST8. for integers, $. for strings, BEST12. for everything else. */
    if (!format || !format[0])
        format = (type == KIV_FORMAT_INT32 || type == KIV_FORMAT_INT64) ? "BEST8."
                 : type == KIV_FORMAT_STRING                            ? "$."
                                                                        : "BEST12.";
    if (width <= 0) width = DEFAULT_WIDTH;

    /* the name in kernel characters; only what fits the buffer is read */
    static const VXChar kToChars[] = {'%', '*', 'h', 's', 0};
    VXChar name[NAME_CHARS];
    memset(name, 0, sizeof name);
    size_t formatL = strlen(format);
    int formatW = formatL > INT32_MAX ? INT32_MAX : (int)formatL;
    VXStrSize n = 0;
    /* The %*hs format turns the UTF-8 format text into kernel characters. A text that is too long
       still keeps the part that fitted. */
    VXStatus st = vxlMessageToBuf(f->hdr.jnl, kToChars, 0, name, NAME_CHARS, &n, formatW, format);
    if (st != VX_OK && st != VXSTS_TEXT_TOO_LONG) n = 0;
    if (n > NAME_CHARS) n = NAME_CHARS;

    /* name part, then width digits, one separator, decimal digits */
    VXStrSize nameL = n;
    while (nameL > 0 && (vxnlsisdigit(name[nameL - 1]) || name[nameL - 1] == '.')) nameL--;
    VXStrSize wDigits = digit_run(name, nameL, n);
    int32_t w = number_at(name + nameL, wDigits, width);
    VXStrSize at = nameL + wDigits;
    if (at < n) at++; /* the period */
    int32_t d = number_at(name + at, digit_run(name, at, n), 0);
    /* With no name part, as in 8.2, name[0] becomes F (or $ for strings). w and d were already
       read, so overwriting the first digit loses nothing. */
    if (nameL == 0) {
        name[0] = type == KIV_FORMAT_STRING ? '$' : 'F';
        nameL = 1;
    }

    VXEFMT_EXTENSION_S* fx = vxefmt_table(f->fmtx);
    /* Only the name part goes to createFormat. Width and decimals travel separately in the
       record's parameters below. */
    VXFmtStr_S* record = (fx && fx->createFormat)
                             ? fx->createFormat(f->fmtx, name, nameL, f->hdr.locale, VXEFMT_OPT_DEFAULT, f->hdr.jnl)
                             : NULL;
    if (!record) {
        kivFail(&f->hdr, KIVSTS_FORMAT_NOT_PREPARED, formatW, format);
        return NULL;
    }
    double value;
    /* Every number is converted to a double, so an int64 beyond 2^53 in magnitude is rounded to
       the nearest double. */
    switch (type) {
        case KIV_FORMAT_INT32: {
            int32_t i;
            memcpy(&i, data, sizeof i);
            value = (double)i;
            break;
        }
        case KIV_FORMAT_INT64: {
            int64_t i;
            memcpy(&i, data, sizeof i);
            value = (double)i;
            break;
        }
        case KIV_FORMAT_DOUBLE:
            memcpy(&value, data, sizeof value);
            break;
        case KIV_FORMAT_STRING:
            /* prepared, not applied */
            return trimmed_copy(f, data, strlen(data));
        default:
            /* An unknown type returns null without recording a status. */
            return NULL;
    }

    VXChar out[OUT_CHARS];
    memset(out, 0, sizeof out);
    VXFmtPar_S* par = &record->FmtPar;
    par->w = w;
    par->d = d;
    par->from = &value;
    /* 8 is the size of the double that from points at. */
    par->fromw = 8;
    par->to = out;
    par->tow = OUT_CHARS;
    par->flags = 0;
    par->retw = 0;
    /* The function's return is ignored. Only retw, clamped below, says how much it wrote. */
    if (record->Func) (void)record->Func(record, f->hdr.jnl);
    /* the record's function is outside code: take no more than it had */
    VXStrSize r = par->retw < 0 ? 0 : par->retw > OUT_CHARS ? OUT_CHARS : par->retw;
    VXStrSize first = 0;
    while (first < r && vxnlsisspace(out[first])) first++;
    while (r > first && vxnlsisspace(out[r - 1])) r--;
    return to_utf8(f, out + first, r - first);
}

char* kivFormatterFormatValue(KIVFormatter* f, const char* data, int32_t type, const char* format, int32_t width) {
    if (!f) return NULL;
    kivClear(&f->hdr);
    Session s;
    /* The session encoding is put back after formatting, whatever format_value returned. */
    session_enter(&s, f->hdr.vxhandle);
    char* out = format_value(f, data, type, format, width);
    session_leave(&s);
    return out;
}

VX_EXPORT char* kivFormatterFormatInt32(KIVFormatter* f, int32_t d, const char* format, int32_t width) {
    /* The parameter's address is passed and read with memcpy inside format_value, before this call
       returns. */
    return kivFormatterFormatValue(f, (const char*)&d, KIV_FORMAT_INT32, format, width);
}

VX_EXPORT char* kivFormatterFormatInt64(KIVFormatter* f, int64_t d, const char* format, int32_t width) {
    return kivFormatterFormatValue(f, (const char*)&d, KIV_FORMAT_INT64, format, width);
}

VX_EXPORT char* kivFormatterFormatDouble(KIVFormatter* f, double d, const char* format, int32_t width) {
    return kivFormatterFormatValue(f, (const char*)&d, KIV_FORMAT_DOUBLE, format, width);
}

VX_EXPORT char* kivFormatterFormatString(KIVFormatter* f, const char* d, const char* format, int32_t width) {
    return kivFormatterFormatValue(f, d, KIV_FORMAT_STRING, format, width);
}
