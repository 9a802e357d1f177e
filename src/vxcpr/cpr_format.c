/* The formatting engine: the specification scanner, the conversion table
 * and the loop that writes literal runs and fields whole, in order, until
 * one does not fit, and measures the rest. */
#include <string.h>

#include "cpr_private.h"

/* ------------------------------------------------------- conversion table */

#define SIGNED_SIZES                                                                            \
    {PtrType_int, PtrType_signed_char, PtrType_short_int, PtrType_long_int,                     \
     PtrType_long_long_int, PtrType_intmax_t, PtrType_size_t, PtrType_ptrdiff_t, PtrType_int}
/* Each row is indexed by pct.size. Its nine slots read as: no modifier, hh, h, l, ll, j, z, t, L,
   as the count row shows. */
#define UNSIGNED_SIZES                                                                          \
    {PtrType_unsigned_int, PtrType_unsigned_char, PtrType_unsigned_short_int,                    \
     PtrType_unsigned_long_int, PtrType_unsigned_long_long_int, PtrType_uintmax_t,               \
     PtrType_size_t, PtrType_ptrdiff_t, PtrType_unsigned_int}
/* Only the L slot reads a long double. Every other slot reads a double. */
#define FLOAT_SIZES                                                                             \
    {PtrType_double, PtrType_double, PtrType_double, PtrType_double, PtrType_double,            \
     PtrType_double, PtrType_double, PtrType_double, PtrType_long_double}
/* Only the l slot, for %lc, reads a wide character. */
#define CHAR_SIZES                                                                              \
    {PtrType_int, PtrType_int, PtrType_int, PtrType_wint_t, PtrType_int, PtrType_int,           \
     PtrType_int, PtrType_int, PtrType_int}
#define STRING_SIZES                                                                            \
    {PtrType_char_ptr, PtrType_char_ptr, PtrType_char_ptr, PtrType_wchar_t_ptr,                 \
     PtrType_char_ptr, PtrType_char_ptr, PtrType_char_ptr, PtrType_char_ptr, PtrType_char_ptr}
#define POINTER_SIZES                                                                           \
    {PtrType_void_ptr, PtrType_void_ptr, PtrType_void_ptr, PtrType_void_ptr, PtrType_void_ptr,  \
     PtrType_void_ptr, PtrType_void_ptr, PtrType_void_ptr, PtrType_void_ptr}
#define COUNT_SIZES                                                                             \
    {PtrType_int_ptr, PtrType_signed_char_ptr, PtrType_short_int_ptr, PtrType_long_int_ptr,     \
     PtrType_long_long_int_ptr, PtrType_intmax_t_ptr, PtrType_size_t_ptr, PtrType_ptrdiff_t_ptr, \
     PtrType_int_ptr}

/* Entry 0 has no routine and is reached by every character absent from kConvIndex. The engine then
   writes the '%' as literal text. */
static const FormatHelper kHelpers[19] = {
    {{PtrType_int}, NULL, 0},
    {SIGNED_SIZES, formatInt, FMT_CONV_SIGNED},                     /* d i */
    {UNSIGNED_SIZES, formatInt, 0},                                 /* u */
    {UNSIGNED_SIZES, formatInt, FMT_CONV_OCTAL},                    /* o */
    {UNSIGNED_SIZES, formatInt, FMT_CONV_HEX},                      /* x */
    {UNSIGNED_SIZES, formatInt, FMT_CONV_HEX | FMT_CONV_UPPER},     /* X */
    {FLOAT_SIZES, formatFloat, 0},                                  /* f */
    {FLOAT_SIZES, formatFloat, FMT_CONV_UPPER},                     /* F */
    {FLOAT_SIZES, formatFloat, FMT_CONV_EXP},                       /* e */
    {FLOAT_SIZES, formatFloat, FMT_CONV_EXP | FMT_CONV_UPPER},      /* E */
    {FLOAT_SIZES, formatFloat, FMT_CONV_GENERAL},                   /* g */
    {FLOAT_SIZES, formatFloat, FMT_CONV_GENERAL | FMT_CONV_UPPER},  /* G */
    {FLOAT_SIZES, formatFloat, FMT_CONV_EXP | FMT_CONV_HEX},        /* a */
    {FLOAT_SIZES, formatFloat, FMT_CONV_EXP | FMT_CONV_HEX | FMT_CONV_UPPER}, /* A */
    {CHAR_SIZES, formatChar, 0},                                    /* c */
    {STRING_SIZES, formatString, 0},                                /* s */
    {POINTER_SIZES, formatInt, FMT_CONV_HEX},                       /* p */
    {POINTER_SIZES, formatInt, FMT_CONV_HEX | FMT_CONV_UPPER},      /* P */
    {COUNT_SIZES, formatOut, 0},                                    /* n */
};

/* Characters not listed here map to 0, the entry with no routine. */
static const unsigned char kConvIndex[256] = {
    ['d'] = 1, ['i'] = 1, ['u'] = 2, ['o'] = 3, ['x'] = 4, ['X'] = 5, ['f'] = 6,
    ['F'] = 7, ['e'] = 8, ['E'] = 9, ['g'] = 10, ['G'] = 11, ['a'] = 12, ['A'] = 13,
    ['c'] = 14, ['s'] = 15, ['p'] = 16, ['P'] = 17, ['n'] = 18,
};

/* ---------------------------------------------------------------- scanner */

#define AT(k) ((k) < len ? (unsigned char)p[k] : 0u)

/* Unsigned wraparound turns characters below '0' into large values, so a single comparison checks
   both ends of the range. */
static int is_digit(unsigned c) { return c - '0' < 10u; }

/* Decimal digits from p[*k]; saturates instead of overflowing. */
static int32_t read_number(const char* p, size_t len, size_t* k)
{
    int32_t n = 0;

    while (is_digit(AT(*k))) {
        const int32_t d = (int32_t)(AT(*k) - '0');
        /* The overflow test runs before the multiplication. For example, n = 214748364 with d = 8
           exceeds (2147483647 - 8) / 10 and saturates to INT32_MAX. */
        n = n > (INT32_MAX - d) / 10 ? INT32_MAX : n * 10 + d;
        ++*k;
    }
    return n;
}

/* The scanner fills pctMod from a specification that starts at p[0] == '%'. fLen is the number of
   bytes the specification spans, and convCh is whatever follows the modifiers, which may be 0 past
   the end. */
VX_EXPORT int pcnt_scan(const char* p, size_t len, fmt_val* pctMod)
{
    size_t k = 1;
    int32_t fl = 0;

    if (pctMod == NULL)
        return VXSTS_INVALID;
    /* Zeroing first leaves size 0, meaning no modifier, and width and precision 0 when they are
       absent. */
    memset(pctMod, 0, sizeof *pctMod);
    if (p == NULL || len == 0 || p[0] != '%')
        return VXSTS_INVALID;
    if (AT(1) == '%') {
        pctMod->convCh = '%';
        pctMod->fLen = 2;
        return VX_OK;
    }
    /* Flags may repeat and may come in any order. */
    for (;; ++k) {
        switch (AT(k)) {
        case ' ': fl |= FMT_FLAG_BLANK; continue;
        case '-': fl |= FMT_FLAG_LEFT; continue;
        case '+': fl |= FMT_FLAG_SIGN; continue;
        case '#': fl |= FMT_FLAG_ALT; continue;
        case '0': fl |= FMT_FLAG_ZERO; continue;
        default: break;
        }
        break;
    }
    /* '-' overrides '0', and '+' overrides ' '. */
    if (fl & FMT_FLAG_LEFT)
        fl &= ~FMT_FLAG_ZERO;
    if (fl & FMT_FLAG_SIGN)
        fl &= ~FMT_FLAG_BLANK;

    if (AT(k) == '*') {
        ++k;
        if (AT(k) >= '1' && AT(k) <= '9') {
            pctMod->Width = read_number(p, len, &k);
            /* "*N" without a following '$' fails the scan. The engine then writes the '%' as
               literal text. */
            if (AT(k) != '$')
                return VXSTS_NOHANDLE;
            ++k;
            fl |= FMT_FLAG_WIDTH_ARGNUM;
        } else {
            fl |= FMT_FLAG_WIDTH_ARG;
        }
    } else if (is_digit(AT(k))) {
        pctMod->Width = read_number(p, len, &k);
        fl |= FMT_FLAG_WIDTH;
    }

    if (AT(k) == '.') {
        ++k;
        if (AT(k) == '*') {
            ++k;
            if (AT(k) >= '1' && AT(k) <= '9') {
                pctMod->precision = read_number(p, len, &k);
                if (AT(k) != '$')
                    return VXSTS_NOHANDLE;
                ++k;
                fl |= FMT_FLAG_PREC_ARGNUM;
            } else {
                fl |= FMT_FLAG_PREC_ARG;
            }
        } else {
            /* A '.' with no digits after it gives precision 0. */
            pctMod->precision = read_number(p, len, &k);
            fl |= FMT_FLAG_PREC;
        }
    }

    switch (AT(k)) {
    case 'h':
        ++k;
        if (AT(k) == 'h') {
            ++k;
            pctMod->size = SIZE_hh;
        } else {
            pctMod->size = SIZE_h;
        }
        break;
    case 'l':
        ++k;
        if (AT(k) == 'l') {
            ++k;
            pctMod->size = SIZE_ll;
        } else {
            pctMod->size = SIZE_l;
        }
        break;
    case 'j': ++k; pctMod->size = SIZE_j; break;
    case 'z': ++k; pctMod->size = SIZE_z; break;
    case 't': ++k; pctMod->size = SIZE_t; break;
    case 'L': ++k; pctMod->size = SIZE_L; break;
    default: break;
    }

    pctMod->convCh = (char)AT(k);
    /* The count includes the conversion character, but it is capped at len when the specification
       runs off the end. */
    pctMod->fLen = (int32_t)(k < len ? k + 1 : len);
    pctMod->flags = fl;
    return VX_OK;
}

/* ----------------------------------------------------------------- engine */

typedef struct Out {
    char* buf;
    size_t cap;   /* bytes the buffer holds */
    size_t w;     /* bytes written */
    size_t total; /* bytes the whole result needs */
    /* Once full is set it stays set. From then on nothing more is written, but total keeps
       growing. */
    int full;
} Out;

/* A literal run: written only whole and only while not yet full. */
static void put_literal(Out* o, const char* s, size_t n)
{
    if (!o->full) {
        /* Comparing against the remaining room avoids overflow in w + n. */
        if (n <= o->cap - o->w) {
            if (n != 0)
                memcpy(o->buf + o->w, s, n);
            o->w += n;
        } else {
            o->full = 1;
        }
    }
    /* The total counts every literal byte, whether or not it was written. */
    o->total += n;
}

/* The output is always a prefix of the full result, with every run and field either whole or
   absent. total reports the bytes the full result needs and written reports the bytes stored. No
   terminating zero is added. */
int cpr_format_core(const char* fmt, char* buf, size_t cap, size_t* total, size_t* written,
                    va_list args)
{
    Out o;
    size_t fmtL, i = 0;
    va_list ap;

    if (total != NULL)
        *total = 0;
    if (written != NULL)
        *written = 0;
    /* A null buffer is allowed only with zero capacity, which measures without writing. */
    if (fmt == NULL || (buf == NULL && cap != 0))
        return VXSTS_INVALID;
    o.buf = buf;
    o.cap = cap;
    o.w = 0;
    o.total = 0;
    o.full = 0;
    fmtL = strlen(fmt);
    /* Working on a copy leaves the caller's list untouched. Each routine consumes from pct.args,
       and the copy is taken back afterwards so the next specification continues where the last one
       stopped. */
    va_copy(ap, args);

    while (i < fmtL) {
        const char* pc = (const char*)memchr(fmt + i, '%', fmtL - i);
        size_t at = pc != NULL ? (size_t)(pc - fmt) : fmtL;
        const FormatHelper* fh;
        fmt_val pct;
        size_t fl = 0;
        int rc;

        /* A format with no '%', or one whose only '%' is the last byte, is literal from here on.
           For example, "ab%" is written as "ab%". */
        if (at + 1 >= fmtL) { /* no "%", or a trailing one: the rest is literal */
            put_literal(&o, fmt + i, fmtL - i);
            break;
        }
        if (at > i)
            put_literal(&o, fmt + i, at - i);
        i = at;
        if (fmt[i + 1] == '%') {
            put_literal(&o, "%", 1);
            i += 2;
            continue;
        }
        /* On a failed scan, only the '%' is written, and the scan resumes just after it, so the
           rest of the specification becomes literal text. */
        if (pcnt_scan(fmt + i, fmtL - i, &pct) != VX_OK) {
            put_literal(&o, "%", 1);
            ++i;
            continue;
        }
        if (pct.flags & FMT_FLAG_WIDTH_ARG) {
            int wv = va_arg(ap, int);
            /* a negative width left-justifies, as in C */
            if (wv < 0) {
                pct.flags |= FMT_FLAG_LEFT;
                pct.flags &= ~FMT_FLAG_ZERO;
                /* Negating INT32_MIN would overflow, so it maps to INT32_MAX. For example, -5
                   gives a left-justified field of width 5. */
                wv = wv == INT32_MIN ? INT32_MAX : -wv;
            }
            pct.Width = wv;
            pct.flags |= FMT_FLAG_WIDTH;
        } else if (pct.flags & FMT_FLAG_WIDTH_ARGNUM) {
            pct.flags |= FMT_FLAG_WIDTH;
        }
        if (pct.flags & FMT_FLAG_PREC_ARG) {
            int pv = va_arg(ap, int);
            pct.precision = pv;
            /* a negative precision counts as none, as in C */
            if (pv >= 0)
                pct.flags |= FMT_FLAG_PREC;
        } else if (pct.flags & FMT_FLAG_PREC_ARGNUM) {
            pct.flags |= FMT_FLAG_PREC;
        }
        fh = &kHelpers[kConvIndex[(unsigned char)pct.convCh]];
        if (fh->format == NULL) {
            put_literal(&o, "%", 1);
            ++i;
            continue;
        }
        /* %n receives the bytes needed so far, counted in total rather than in written bytes. */
        if (pct.convCh == 'n')
            pct.precision = (int32_t)o.total;

        va_copy(pct.args, ap);
        va_end(ap);
        /* Once the output is full, or there is no buffer, the routine only measures with zero
           room. */
        if (o.full || o.buf == NULL)
            rc = fh->format(&pct, fh->sizes[pct.size], fh->flags, NULL, 0, &fl);
        else
            rc = fh->format(&pct, fh->sizes[pct.size], fh->flags, o.buf + o.w, o.cap - o.w, &fl);
        va_copy(ap, pct.args);
        va_end(pct.args);

        /* A field that fits advances the written count. Any field adds to the total. */
        if (rc == VX_OK) {
            if (!o.full) {
                if (fl > o.cap - o.w)
                    o.full = 1;
                else
                    o.w += fl;
            }
            o.total += fl;
            i += (size_t)pct.fLen;
        } else if (rc == VXSTS_TEXT_TOO_LONG) {
            o.full = 1;
            o.total += fl;
            i += (size_t)pct.fLen;
        } else {
            /* a conversion the kernel could not make is written as text */
            put_literal(&o, "%", 1);
            ++i;
        }
    }
    va_end(ap);
    if (total != NULL)
        *total = o.total;
    if (written != NULL)
        *written = o.w;
    return o.full ? VXSTS_TEXT_TOO_LONG : VX_OK;
}

/* The written count is dropped. cnvL receives the bytes the whole result needs, even when the
   result reports VXSTS_TEXT_TOO_LONG. */
VX_EXPORT int cpr_format_buff(const char* fmtStr, char* msgBuff, size_t msgBuffL, size_t* cnvL,
                              va_list VAList)
{
    return cpr_format_core(fmtStr, msgBuff, msgBuffL, cnvL, NULL, VAList);
}
