/* Percent-encoding and -decoding of URL text. */
#include <string.h>

#include "cpr_private.h"

/* 0: copied, 1: escaped; the unreserved characters of RFC 3986 are copied. */
static const unsigned char kEscape[128] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, /* 0x00 */
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, /* 0x10 */
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, /* 0x20: - . */
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, /* 0x30: 0-9 */
    1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, /* 0x40: A-O */
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, /* 0x50: P-Z _ */
    1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, /* 0x60: a-o */
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, /* 0x70: p-z ~ */
};

static const char kHexUpper[] = "0123456789ABCDEF";

static int ignored(unsigned char c, const char* ignore, int ignoreL)
{
    return ignoreL > 0 && memchr(ignore, c, (size_t)ignoreL) != NULL;
}

VX_EXPORT VXStatus cpr_url_encode(VXPoolh pool, const char* raw, int rawL, const char* ignore,
                                  int ignoreL, char** out, int* outL)
{
    const unsigned char* in = (const unsigned char*)raw;
    VXMemSize cap;
    char* buf;
    int i, o = 0;

    if (out == NULL || outL == NULL || pool == NULL || rawL < 0 || ignoreL < 0 ||
        (raw == NULL && rawL > 0) || (ignore == NULL && ignoreL > 0))
        return VXSTS_INVALID;
    cap = (VXMemSize)rawL + 6;
    buf = (char*)pool->memAlloc(pool, cap, 0);
    if (buf == NULL)
        return VXSTS_NOMEM;
    for (i = 0; i < rawL; ++i) {
        const unsigned char c = in[i];
        if ((c < 128 && kEscape[c] == 0) || ignored(c, ignore, ignoreL)) {
            buf[o++] = (char)c;
            continue;
        }
        /* Room for this escape and one byte for every input byte left:
         * growing by 6 whenever that is short never lets the output pass
         * the buffer. */
        if ((VXMemSize)(o - i) + (VXMemSize)rawL + 2 >= cap) {
            char* grown = (char*)pool->memRealloc(pool, buf, cap + 6, 0);
            if (grown == NULL) {
                pool->memFree(pool, buf);
                return VXSTS_NOMEM;
            }
            buf = grown;
            cap += 6;
        }
        buf[o++] = '%';
        buf[o++] = kHexUpper[c >> 4];
        buf[o++] = kHexUpper[c & 15];
    }
    *out = buf;
    *outL = o;
    return VX_OK;
}

static int hex_value(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

VX_EXPORT int cpr_url_decode(char* raw, int rawL)
{
    int r = 0, w = 0;

    if (raw == NULL || rawL <= 0)
        return rawL;
    while (r < rawL) {
        const unsigned char c = (unsigned char)raw[r];
        int hi, lo;

        /* both digits must lie before rawL; a hex digit is an ASCII byte */
        if (c == '%' && rawL - r >= 3 && (hi = hex_value((unsigned char)raw[r + 1])) >= 0 &&
            (lo = hex_value((unsigned char)raw[r + 2])) >= 0) {
            raw[w++] = (char)(hi << 4 | lo);
            r += 3;
        } else {
            raw[w++] = (char)c;
            ++r;
        }
    }
    return w;
}
