/* Modified UTF-8: supplementary characters as six-byte surrogate pairs and,
 * on request, NUL as C0 80. */
#include "u8_private.h"
#include "../vxext/utf8_legal.h"

static const uint8_t replacement[3] = {0xEF, 0xBF, 0xBD};

typedef struct {
    UTF8Str d;
    UTF8ByteLength dL, n;
    int replaced;
} mout;

/* Each piece goes whole or not at all. */
static inline int put(mout* o, const uint8_t* p, UTF8ByteLength len)
{
    if (o->dL - o->n < len)
        return 0;
    memcpy(o->d + o->n, p, len);
    o->n += len;
    return 1;
}

/* Copies the ASCII bytes s[i..j) as far as they fit (each is a piece of
 * its own); returns where the copy ended. */
static inline UTF8ByteLength copy_run(mout* o, UTF8ConstStr s, UTF8ByteLength i, UTF8ByteLength j,
                                      int* full)
{
    UTF8ByteLength room = o->dL - o->n, n = j - i;
    if (n > room) {
        n = room;
        *full = 1;
    }
    if (n == 0) /* no room: d may be null */
        return i;
    memcpy(o->d + o->n, s + i, n);
    o->n += n;
    return i + n;
}

static inline int put_fffd(mout* o)
{
    o->replaced = 1;
    return put(o, replacement, 3);
}

/* Bytes of the sequence at i that are present and continue it: n when it
 * is complete, else the position of the byte that breaks it. */
static inline unsigned complete_len(UTF8ConstStr s, UTF8ByteLength sL, UTF8ByteLength i,
                                    unsigned n)
{
    unsigned k = 1;
    while (k < n && i + k < sL && u8_is_cont(s[i + k]))
        k++;
    return k;
}

static int finish(mout* o, int full, UTF8ByteLength* cvtL)
{
    if (cvtL)
        *cvtL = o->n;
    if (full)
        return VXSTS_BUFFER_FULL;
    return o->replaced ? VXSTS_INVALID_CHAR : VX_OK;
}

VX_EXPORT int vxzsu8Encode(UTF8Str s, UTF8ByteLength sL, UTF8Str d, UTF8ByteLength dL,
                           UTF8ByteLength* cvtL, VXFlags opt)
{
    mout o = {d, d ? dL : 0, 0, 0};
    UTF8ByteLength i = 0;
    int nul = (opt & 0x1) != 0, no4 = (opt & 0x5) == 0x4, full = 0;

    if (s == NULL)
        sL = 0;
    while (i < sL && !full) {
        uint8_t b0 = s[i];
        unsigned n, k;
        if (b0 < 0x80 && (b0 != 0 || !nul)) {
            /* a run of plain ASCII goes as it is */
            UTF8ByteLength j = i + 1;
            while (j < sL && s[j] < 0x80 && (s[j] != 0 || !nul))
                j++;
            i = copy_run(&o, s, i, j, &full);
            continue;
        }
        n = _utf8_len[b0];
        k = complete_len(s, sL, i, n);
        if (k < n) {
            full = !put_fffd(&o);
            i += k;
            continue;
        }
        if (n == 4) {
            if (no4 || !vxutf8_legal234(s + i, 4)) {
                full = !put_fffd(&o);
            } else {
                const uint8_t b1 = s[i + 1], b2 = s[i + 2], b3 = s[i + 3];
                uint8_t six[6];
                six[0] = 0xED;
                six[1] = (uint8_t)(0xA0 | ((((b0 & 7) << 2) | ((b1 >> 4) & 3)) - 1));
                six[2] = (uint8_t)(0x80 | ((b1 << 2) & 0x3C) | ((b2 >> 4) & 3));
                six[3] = 0xED;
                six[4] = (uint8_t)(0xB0 | (b2 & 0x0F));
                six[5] = b3;
                full = !put(&o, six, 6);
            }
        } else if (n == 1 && b0 == 0) {
            static const uint8_t c080[2] = {0xC0, 0x80};
            full = !put(&o, c080, 2);
        } else if (n == 1) {
            full = !put_fffd(&o); /* a continuation byte standing alone */
        } else if (b0 == 0xED && s[i + 1] >= 0xA0) {
            full = !put_fffd(&o); /* a surrogate written directly */
        } else {
            full = !put(&o, s + i, n);
        }
        i += n;
    }
    return finish(&o, full, cvtL);
}

VX_EXPORT int vxzsu8Decode(UTF8Str s, UTF8ByteLength sL, UTF8Str d, UTF8ByteLength dL,
                           UTF8ByteLength* cvtL, VXFlags opt)
{
    mout o = {d, d ? dL : 0, 0, 0};
    UTF8ByteLength i = 0;
    uint8_t high[3] = {0, 0, 0};
    int pending = 0, full = 0, nul = (opt & 0x1) != 0;

    if (s == NULL)
        sL = 0;
    if ((opt & 0x5) == 0x4) {
        UTF8ByteLength m = sL < o.dL ? sL : o.dL;
        UTF8ByteLength n = m ? vxzsu8Copy(s, m, o.d, m) : 0;
        if (cvtL)
            *cvtL = n;
        if (n == sL)
            return VX_OK;
        /* short because the destination is, or because the text ends in
         * bytes that are no whole character: only the first is "full", so
         * that a caller growing its buffer on "full" cannot loop for ever */
        return o.dL < sL ? VXSTS_BUFFER_FULL : VXSTS_TRUNCATED_CHAR;
    }
    while (i < sL && !full) {
        uint8_t b0 = s[i];
        unsigned n = _utf8_len[b0], k;
        if (!pending && b0 < 0x80 && b0 != 0) {
            UTF8ByteLength j = i + 1;
            while (j < sL && s[j] < 0x80 && s[j] != 0)
                j++;
            i = copy_run(&o, s, i, j, &full);
            continue;
        }
        k = complete_len(s, sL, i, n);
        if (k == n && n == 3 && b0 == 0xED && s[i + 1] >= 0xA0) {
            int low = s[i + 1] >= 0xB0;
            if (pending && low) {
                const uint8_t h1 = high[1], h2 = high[2], l1 = s[i + 1], l2 = s[i + 2];
                unsigned p = (h1 & 0x0Fu) + 1;
                uint8_t four[4];
                four[0] = (uint8_t)(0xF0 | (p >> 2));
                four[1] = (uint8_t)(0x80 | ((p << 4) & 0x30) | ((h2 >> 2) & 0x0F));
                four[2] = (uint8_t)(0x80 | ((h2 << 4) & 0x30) | (l1 & 0x0F));
                four[3] = l2;
                if (!(full = !put(&o, four, 4)))
                    pending = 0;
            } else if (pending) {
                /* two high surrogates: the first stands alone */
                if (!(full = !put_fffd(&o)))
                    memcpy(high, s + i, 3);
            } else if (low) {
                full = !put_fffd(&o); /* a low surrogate without a high one */
            } else {
                memcpy(high, s + i, 3);
                pending = 1;
            }
            i += 3;
            continue;
        }
        if (pending) {
            if ((full = !put_fffd(&o)))
                break;
            pending = 0;
        }
        if (k < n) {
            full = !put_fffd(&o);
            i += k;
        } else if (nul && n == 2 && b0 == 0xC0 && s[i + 1] == 0x80) {
            static const uint8_t zero = 0;
            full = !put(&o, &zero, 1);
            i += 2;
        } else if (valid_1st_utf8[b0]) {
            full = !put(&o, s + i, n);
            i += n;
        } else {
            full = !put_fffd(&o);
            i += n;
        }
    }
    if (pending && !full)
        full = !put_fffd(&o);
    return finish(&o, full, cvtL);
}
