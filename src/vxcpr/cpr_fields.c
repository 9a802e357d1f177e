/* The conversion routines of the engine: integers and pointers,
 * characters, strings and the count. Each takes its argument first, then
 * measures its field, and writes it only when the whole field fits. */
#include <string.h>

#include "cpr_private.h"

/* Width counts only when the width flag is set and the value is positive; otherwise the answer is
   0, and a field is then exactly as long as its content. */
static size_t field_width(const fmt_val* m)
{
    return (m->flags & FMT_FLAG_WIDTH) && m->Width > 0 ? (size_t)m->Width : 0;
}

/* ------------------------------------------------------------------ ints */

/* The argument as 64 bits, by its type (the short kinds read as int). */
static uint64_t take_integer(fmt_val* m, FmtPtrType t)
{
    /* Types narrower than int arrive promoted to int, so they are read as int and cast back to
       their own type to cut them to size. Signed kinds widen through int64_t so that formatInt can
       find a negative value by testing the top bit. Any type not listed is read as an int. */
    switch (t) {
    case PtrType_int: return (uint64_t)(int64_t)va_arg(m->args, int);
    case PtrType_signed_char: return (uint64_t)(int64_t)(signed char)va_arg(m->args, int);
    case PtrType_short_int: return (uint64_t)(int64_t)(short)va_arg(m->args, int);
    case PtrType_long_int: return (uint64_t)va_arg(m->args, long);
    case PtrType_long_long_int: return (uint64_t)va_arg(m->args, long long);
    case PtrType_intmax_t: return (uint64_t)va_arg(m->args, intmax_t);
    case PtrType_size_t: return (uint64_t)va_arg(m->args, size_t);
    case PtrType_ptrdiff_t: return (uint64_t)va_arg(m->args, ptrdiff_t);
    case PtrType_unsigned_int: return (uint64_t)va_arg(m->args, unsigned int);
    case PtrType_unsigned_char: return (uint64_t)(unsigned char)va_arg(m->args, int);
    case PtrType_unsigned_short_int: return (uint64_t)(unsigned short)va_arg(m->args, int);
    case PtrType_unsigned_long_int: return (uint64_t)va_arg(m->args, unsigned long);
    case PtrType_unsigned_long_long_int: return (uint64_t)va_arg(m->args, unsigned long long);
    case PtrType_uintmax_t: return (uint64_t)va_arg(m->args, uintmax_t);
    /* A pointer becomes its address as an unsigned number, which formatInt prints in hex for p and
       P. */
    case PtrType_void_ptr: return (uint64_t)(uintptr_t)va_arg(m->args, void*);
    default: return (uint64_t)va_arg(m->args, int);
    }
}

/* Entry r occupies indexes 2r and 2r+1 and holds the two decimal digits of r, for r from 0 to 99.
   For example, r = 7 gives '0' then '7'. */
static const char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

/* Digits of v (none for 0) ending at end; answers their count. */
static size_t to_digits(uint64_t v, unsigned base, int upper, char* end)
{
    const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char* p = end;

    /* Base 10 takes two digits for each division by 100. For example, v = 1234 writes "34", leaves
       v = 12, and then writes "12" through the pair branch, for a count of 4. */
    if (base == 10) {
        while (v >= 100) {
            const unsigned r = (unsigned)(v % 100);
            v /= 100;
            *--p = kDigitPairs[2 * r + 1];
            *--p = kDigitPairs[2 * r];
        }
        /* The remainder is 10 to 99 as a pair, or 1 to 9 as one digit. Zero writes nothing, so the
           caller's minimum digit count has to supply a lone "0". */
        if (v >= 10) {
            *--p = kDigitPairs[2 * v + 1];
            *--p = kDigitPairs[2 * v];
        } else if (v > 0) {
            *--p = (char)('0' + v);
        }
    } else if (base == 16) {
        for (; v; v >>= 4)
            *--p = hex[v & 15];
    } else {
        /* Every base other than 10 and 16 is written as octal. */
        for (; v; v >>= 3)
            *--p = (char)('0' + (v & 7));
    }
    return (size_t)(end - p);
}

/* The field is the prefix, the digits raised to the minimum count with zeros, and blank padding up
   to the width. Its length is reported through fmtL before the room check, so a caller that gets
   VXSTS_TEXT_TOO_LONG still learns what it needs. Nothing is written unless the whole field fits,
   and no terminating zero is ever added. */
VX_EXPORT int formatInt(fmt_val* m, FmtPtrType t, unsigned int flags, char* buff, size_t buffL,
                        size_t* fmtL)
{
    /* The 24 digit bytes hold the longest result, 22 octal digits for 64 bits. The digits are
       built backwards from the end of the array. */
    char digits[24], prefix[3];
    const uint64_t raw = take_integer(m, t);
    /* Hex takes precedence over octal, and decimal is the default. */
    const unsigned base = (flags & FMT_CONV_HEX) ? 16 : (flags & FMT_CONV_OCTAL) ? 8 : 10;
    const size_t width = field_width(m);
    uint64_t mag = raw;
    size_t nd, pl = 0, mind, body, field, pad, zeros;
    int neg = 0;
    char* o;

    if (flags & FMT_CONV_SIGNED) {
        /* The sign is judged on the 64-bit value. Unsigned negation gives the magnitude even for
           the most negative value, whose magnitude 2^63 still fits in uint64_t. */
        neg = (int64_t)raw < 0;
        if (neg)
            mag = 0 - raw;
    }
    nd = to_digits(mag, base, (flags & FMT_CONV_UPPER) != 0, digits + sizeof digits);
    /* An explicit precision sets the minimum digit count, so precision 0 with value 0 prints no
       digits. Without a precision, zero still prints one "0". */
    if (m->flags & FMT_FLAG_PREC)
        mind = m->precision > 0 ? (size_t)m->precision : 0;
    else
        mind = mag == 0 ? 1 : 0;

    if (flags & FMT_CONV_SIGNED) {
        if (neg)
            prefix[pl++] = '-';
        else if (m->flags & FMT_FLAG_SIGN)
            prefix[pl++] = '+';
        else if (m->flags & FMT_FLAG_BLANK)
            prefix[pl++] = ' ';
    }
    /* The octal alternate form adds a leading '0' only when precision zeros do not already lead
       the digits. The hex form adds "0x" or "0X" only for a nonzero value. */
    if (m->flags & FMT_FLAG_ALT) {
        if (base == 8 && mind <= nd) {
            prefix[pl++] = '0';
            mind++;
        } else if (base == 16 && mag != 0) {
            prefix[pl++] = '0';
            prefix[pl++] = (flags & FMT_CONV_UPPER) ? 'X' : 'x';
        }
    }
    /* The zero flag fills the width after the prefix with digits, so the zeros fall between the
       sign and the number. For example, -5 with width 5 gives pl = 1 and mind = 4, which yields
       "-0005". */
    if ((m->flags & FMT_FLAG_ZERO) && width > pl && width - pl > mind)
        mind = width - pl;
    /* For example, 42 with width 6 and precision 4 gives nd = 2, body = 4 and field = 6, which is
       written as "  0042". */
    body = nd > mind ? nd : mind;
    field = pl + body;
    if (width > field)
        field = width;
    if (fmtL != NULL)
        *fmtL = field;
    if (field > buffL)
        return VXSTS_TEXT_TOO_LONG;

    pad = field - pl - body;
    zeros = body - nd;
    o = buff;
    /* The field is right-justified by default: blanks, then the prefix, the zeros and the digits. */
    if (!(m->flags & FMT_FLAG_LEFT) && pad) {
        memset(o, ' ', pad);
        o += pad;
    }
    if (pl) {
        memcpy(o, prefix, pl);
        o += pl;
    }
    if (zeros) {
        memset(o, '0', zeros);
        o += zeros;
    }
    if (nd) {
        memcpy(o, digits + sizeof digits - nd, nd);
        o += nd;
    }
    if ((m->flags & FMT_FLAG_LEFT) && pad)
        memset(o, ' ', pad);
    return VX_OK;
}

/* ------------------------------------------------------------------ char */

VX_EXPORT int formatChar(fmt_val* m, FmtPtrType t, unsigned int flags, char* buff, size_t buffL,
                         size_t* fmtL)
{
    /* A character field is at least one byte wide. */
    const size_t width = field_width(m);
    const size_t field = width > 1 ? width : 1;
    unsigned char byte;
    (void)flags;

    /* A wide character goes through cpr_native_put into a single native byte. A replaced character
       is accepted, and any other failure is passed back. */
    if (t == PtrType_wint_t) {
        VXChar c = va_arg(m->args, VXChar);
        char one = 0;
        size_t written = 0, needed = 0;
        /* converted first, whatever the room: a character that does not
         * make one native byte is written as text in every pass alike */
        VXStatus st = cpr_native_put(&one, 1, &c, 1, &written, &needed);

        if (st != VX_OK && st != VXSTS_REPLACED)
            return st;
        byte = (unsigned char)one;
        if (fmtL != NULL)
            *fmtL = field;
        if (field > buffL)
            return VXSTS_TEXT_TOO_LONG;
    } else {
        /* An ordinary character arrives promoted to int and is cut to one byte. */
        byte = (unsigned char)va_arg(m->args, int);
        if (fmtL != NULL)
            *fmtL = field;
        if (field > buffL)
            return VXSTS_TEXT_TOO_LONG;
    }
    if (field == 1) {
        buff[0] = (char)byte;
        return VX_OK;
    }
    /* The padding is '0' under the zero flag and blanks otherwise. A left flag or a zero byte puts
       the character first, and otherwise it goes last. */
    memset(buff, (m->flags & FMT_FLAG_ZERO) ? '0' : ' ', field);
    if ((m->flags & FMT_FLAG_LEFT) || byte == 0)
        buff[0] = (char)byte;
    else
        buff[field - 1] = (char)byte;
    return VX_OK;
}

/* ---------------------------------------------------------------- string */

/* Moves the n text bytes at buff right to the end of the field and pads
 * before them, or pads after them with "-". */
static void pad_field(const fmt_val* m, char* buff, size_t n, size_t field)
{
    /* The caller guarantees that field is at least n and that the buffer holds field bytes. */
    const char padc = (m->flags & FMT_FLAG_ZERO) ? '0' : ' ';
    const size_t pad = field - n;

    if (pad == 0)
        return;
    if (m->flags & FMT_FLAG_LEFT) {
        memset(buff + n, padc, pad);
    } else {
        /* The text and its new place can overlap, which is why memmove is used here. */
        memmove(buff + pad, buff, n);
        memset(buff, padc, pad);
    }
}

/* The length is counted in VXChar units, not native bytes, and a null string counts as empty. */
static size_t text_len(const VXChar* s, const fmt_val* m)
{
    size_t n = 0;

    if (s == NULL)
        return 0;
    if (m->flags & FMT_FLAG_PREC) {
        /* at most `precision` characters, and never past a zero character */
        const size_t max = m->precision > 0 ? (size_t)m->precision : 0;
        while (n < max && s[n] != 0)
            ++n;
    } else {
        while (s[n] != 0)
            ++n;
    }
    return n;
}

VX_EXPORT int formatString(fmt_val* m, FmtPtrType t, unsigned int flags, char* buff, size_t buffL,
                           size_t* fmtL)
{
    const size_t width = field_width(m);
    size_t n, field;
    (void)flags;

    /* Wide text is converted straight into the output buffer. Padding then moves it into place, so
       the buffer has to hold the whole width for the converted bytes to end up in the right
       position. */
    if (t == PtrType_wchar_t_ptr) {
        const VXChar* s = va_arg(m->args, const VXChar*);
        size_t written = 0, needed = 0;
        /* a width that cannot fit only measures: the text written would not
         * be where the padding puts it */
        VXStatus st = width > buffL ? cpr_native_put(NULL, 0, s, text_len(s, m), &written, &needed)
                                    : cpr_native_put(buff, buffL, s, text_len(s, m), &written, &needed);

        if (st == VX_OK && width > buffL)
            st = VXSTS_BUFFER_FULL; /* an empty text */

        /* When the converted bytes do not fit, the field is sized from the measured need or the
           width, whichever is larger, and only reported. */
        if (st == VXSTS_BUFFER_FULL) {
            field = needed > width ? needed : width;
            if (fmtL != NULL)
                *fmtL = field;
            return VXSTS_TEXT_TOO_LONG;
        }
        if (st != VX_OK && st != VXSTS_REPLACED)
            return st;
        field = written > width ? written : width;
        if (fmtL != NULL)
            *fmtL = field;
        if (field > buffL)
            return VXSTS_TEXT_TOO_LONG;
        /* The converted bytes sit at the start of buff, and padding shifts them or follows them. */
        pad_field(m, buff, written, field);
        return VX_OK;
    }

    {
        /* A null narrow string prints as an empty field, padded to the width. */
        const char* s = va_arg(m->args, const char*);
        if (s == NULL)
            n = 0;
        else if (m->flags & FMT_FLAG_PREC)
            /* at most `precision` bytes, stopping at a zero byte among them:
             * a shorter terminated text is never read past its end */
            n = strnlen(s, m->precision > 0 ? (size_t)m->precision : 0);
        else
            n = strlen(s);
        field = n > width ? n : width;
        if (fmtL != NULL)
            *fmtL = field;
        if (field > buffL)
            return VXSTS_TEXT_TOO_LONG;
        /* The bytes are copied first and padded in place afterwards, so both justifications use
           the same routine. */
        if (n)
            memcpy(buff, s, n);
        pad_field(m, buff, n, field);
        return VX_OK;
    }
}

/* ----------------------------------------------------------------- count */

VX_EXPORT int formatOut(fmt_val* m, FmtPtrType t, unsigned int flags, char* buff, size_t buffL,
                        size_t* fmtL)
{
    /* The engine places the running count of output bytes in precision before it calls this
       routine. That count includes bytes that did not fit. */
    const int64_t total = m->precision;
    void* p = va_arg(m->args, void*);
    (void)flags;
    (void)buff;
    (void)buffL;

    /* The count conversion takes no room in the output. */
    if (fmtL != NULL)
        *fmtL = 0;
    /* A null target is skipped without error. */
    if (p == NULL)
        return VX_OK;
    /* The count is stored in the target's own type, and the cast cuts it to that type's size. */
    switch (t) {
    case PtrType_signed_char_ptr: *(signed char*)p = (signed char)total; break;
    case PtrType_short_int_ptr: *(short*)p = (short)total; break;
    case PtrType_long_int_ptr: *(long*)p = (long)total; break;
    case PtrType_long_long_int_ptr: *(long long*)p = (long long)total; break;
    case PtrType_intmax_t_ptr: *(intmax_t*)p = (intmax_t)total; break;
    case PtrType_size_t_ptr: *(size_t*)p = (size_t)total; break;
    case PtrType_ptrdiff_t_ptr: *(ptrdiff_t*)p = (ptrdiff_t)total; break;
    default: *(int*)p = (int)total; break;
    }
    return VX_OK;
}
