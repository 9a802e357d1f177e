/* UTF-8 token search, case mapping and justification. */
#include "u8_private.h"
#include "vxhost/sk.h"

/* Returned by both searches when the token does not occur; skMemNScan uses the same value for
   none. */
#define NOT_FOUND ((UTF8ByteLength)-1)

VX_EXPORT UTF8ByteLength vxzsu8IndexText(UTF8ConstStr str, UTF8ByteLength slen, VXConstMemPtr tok,
                                         UTF8ByteLength tlen, NLScei cei)
{
    /* Plain byte search for the first offset where all tlen bytes of tok appear; cei is not used,
       and an empty token is found at 0. */
    const uint8_t* t = (const uint8_t*)tok;
    UTF8ByteLength pos = 0, last;
    (void)cei;
    if (tlen == 0)
        return 0;
    if (slen == 0 || slen < tlen || str == NULL || t == NULL)
        return NOT_FOUND;
    last = slen - tlen; /* the last start position */
    while (pos <= last) {
        /* memchr looks for the next candidate first byte only among start positions that leave
           room for the whole token. For "xabab" and "ab", last is 3, memchr finds 1 and the rest
           matches, so 1 is returned. */
        const uint8_t* hit = (const uint8_t*)memchr(str + pos, t[0], last - pos + 1);
        if (hit == NULL)
            return NOT_FOUND;
        pos = (UTF8ByteLength)(hit - str);
        if (tlen == 1 || memcmp(hit + 1, t + 1, tlen - 1) == 0)
            return pos;
        /* A failed candidate resumes one byte on, so overlapping matches are not missed. */
        pos++;
    }
    return NOT_FOUND;
}

VX_EXPORT UTF8ByteLength vxzsu8FindCharText(UTF8ConstStr str, UTF8ByteLength slen, VXMemPtr tok,
                                            UTF8ByteLength tlen, NLScei cei)
{
    const uint8_t* t = (const uint8_t*)tok;
    const uint8_t* hit;
    UTF8ByteLength p;
    (void)cei;
    if (tlen == 0)
        return 0;
    if (slen == 0 || slen < tlen || str == NULL || t == NULL)
        return NOT_FOUND;
    hit = (const uint8_t*)memchr(str, t[0], slen);
    if (hit == NULL)
        return NOT_FOUND;
    /* From the first hit on, only positions reached by whole-character steps are tried, unlike
       vxzsu8IndexText. */
    p = (UTF8ByteLength)(hit - str);
    if (tlen == 1)
        return p;
    while (tlen <= slen - p) {
        if (memcmp(str + p, t, tlen) == 0)
            return p;
        /* Steps by the lead's announced length: for bytes 61 C3 A9 61 62 and token 61 62, the hit
           at 0 fails, the step goes to 1, and the two-byte step from there goes to 3, where the
           token matches. */
        p += _utf8_len[str[p]];
        /* A cut final sequence can step past slen; the unsigned slen - p would then wrap, so the
           loop is left here. */
        if (p > slen)
            break;
    }
    return NOT_FOUND;
}

/* --------------------------------------------------------------- mapping */

/* Upper (up != 0) or lower case of one character through the NLS
 * extension; unchanged without one. */
static inline VXChar map_char(VXNLSExth nls, VXChar c, int up)
{
    return up ? u8_nls_upper(nls, c) : u8_nls_lower(nls, c);
}

/* ASCII case of eight bytes below 0x80 at once: flips bit 5 of the letters
 * of the source case. */
static inline uint64_t ascii_case64(uint64_t w, int up)
{
    const uint8_t first = up ? 'a' : 'A';
    /* Adding 0x80 - first sets a byte's high bit exactly when the byte is first or above; all
       bytes are below 0x80, so no sum carries into the next byte. */
    uint64_t ge = w + U8_ONES64 * (uint8_t)(0x80 - first);
    /* Likewise for bytes past the 26 letters: ge without gt leaves only the letters, and the shift
       moves 0x80 to 0x20. For 'q' (0x71) with up, 0x71 + 0x1F = 0x90 has the bit and 0x71 + 0x05 =
       0x76 does not, so 0x71 ^ 0x20 gives 'Q'. */
    uint64_t gt = w + U8_ONES64 * (uint8_t)(0x80 - first - 26);
    return w ^ (((ge & ~gt) & U8_HIGH64) >> 2);
}

/* Maps in place with a read index in and a write index out, where out never passes in; a character
   whose mapping needs more bytes than have been freed stays as it is, and bytes freed by shorter
   mappings become spaces at the end so that all slen bytes stay filled. */
static void map_in_place(UTF8Str s, UTF8ByteLength slen, int up)
{
    const uint8_t* table = up ? ansi_upcasetable : ansi_lowcasetable;
    VXNLSExth nls = u8_nls();
    UTF8ByteLength in = 0, out = 0;

    if (s == NULL)
        return;
    while (in < slen) {
        uint8_t b = s[in];
        /* The eight-byte ASCII path runs only while nothing has shifted yet, since it writes each
           word back where it was read. */
        if (in == out) {
            while (slen - in >= 8) {
                uint64_t w = u8_load64(s + in);
                if ((w & U8_HIGH64) != 0)
                    break;
                w = ascii_case64(w, up);
                memcpy(s + in, &w, 8);
                in += 8;
            }
            out = in;
            if (in >= slen)
                break;
            b = s[in];
        }
        if (_utf8_len[b] == 1) {
            /* Single-byte sequences go through the byte table, which still works after earlier
               text has shifted. */
            s[out++] = table[b];
            in++;
            continue;
        }
        {
            VXChar c, m;
            UTF8ByteLength used;
            uint8_t enc[4];
            VXMemSize encL = 0;
            int changed = 0;
            if (u8_decode(s + in, slen - in, &c, &used) == VX_OK && nls != NULL) {
                m = map_char(nls, c, up);
                /* the mapping must fit in the bytes freed so far plus the
                 * character's own, or it would overwrite unread text */
                changed = m != c && UTF32_UTF8(m, enc, sizeof enc, &encL) == VX_OK &&
                          out + encL <= in + used;
            }
            if (changed) {
                memcpy(s + out, enc, encL);
                out += encL;
            } else {
                /* Unchanged or undecodable bytes are moved down over the gap, if there is one. */
                if (out != in)
                    memmove(s + out, s + in, used);
                out += used;
            }
            in += used;
        }
    }
    if (out < slen)
        memset(s + out, ' ', slen - out);
}

VX_EXPORT void vxzsu8Lower(UTF8Str string, UTF8ByteLength slen)
{
    map_in_place(string, slen, 0);
}

VX_EXPORT void vxzsu8Upper(UTF8Str string, UTF8ByteLength slen)
{
    map_in_place(string, slen, 1);
}

/* Output of the buffer mappings: writes into dest, or only counts. */
typedef struct {
    /* dest and destL are used only when write is set; n counts the bytes produced in both modes. */
    UTF8Str dest;
    UTF8ByteLength destL, n;
    int write;
} map_out;

static inline VXStatus out_bytes(map_out* o, const uint8_t* p, UTF8ByteLength len)
{
    if (o->write) {
        /* The check comes before the copy, so a piece that does not fit leaves nothing partial and
           n stays at the bytes that fit. */
        if (o->destL - o->n < len)
            return VXSTS_BUFFER_FULL;
        memcpy(o->dest + o->n, p, len);
    }
    o->n += len;
    return VX_OK;
}

static inline VXStatus out_char(map_out* o, VXChar c)
{
    uint8_t enc[4];
    VXMemSize encL = 0;
    VXStatus st = UTF32_UTF8(c, enc, sizeof enc, &encL);
    /* A character the encoder calls invalid still emits the encL bytes it produced; other failures
       stop the mapping. */
    if (st != VX_OK && st != VXSTS_INVALID_CHAR)
        return st;
    return out_bytes(o, enc, encL);
}

/* Sets up write or measure mode; 1 when there is nothing to do. */
static int out_init(map_out* o, UTF8Str dest, UTF8ByteLength destL, UTF8ByteLength* cvtL)
{
    o->dest = dest;
    o->destL = destL;
    o->n = 0;
    /* Without a usable buffer the mapping only measures, which needs cvtL to report the count. */
    o->write = dest != NULL && destL != 0;
    if (!o->write) {
        if (cvtL == NULL)
            return 1;
        *cvtL = 0;
    }
    return 0;
}

static VXStatus map_to_buffer(UTF8ConstStr s, UTF8ByteLength slen, UTF8Str dest,
                              UTF8ByteLength destL, UTF8ByteLength* cvtL, int up)
{
    const uint8_t* table = up ? ansi_upcasetable : ansi_lowcasetable;
    VXNLSExth nls = u8_nls();
    UTF8ByteLength in = 0;
    VXStatus st = VX_OK;
    map_out o;

    /* With nothing to write and nowhere to report a size, the result is VX_OK with no work done. */
    if (out_init(&o, dest, destL, cvtL))
        return VX_OK;
    /* A NULL source is mapped as empty text, giving a count of 0. */
    if (s == NULL)
        slen = 0;
    while (in < slen) {
        uint8_t b = s[in];
        if (_utf8_len[b] == 1) {
            if (o.write) {
                /* A full buffer stops the mapping; *cvtL still reports what was written up to
                   then. */
                if (o.n >= o.destL) {
                    st = VXSTS_BUFFER_FULL;
                    break;
                }
                o.dest[o.n] = table[b];
            }
            o.n++;
            in++;
            continue;
        }
        {
            VXChar c, m;
            UTF8ByteLength used;
            if (u8_decode(s + in, slen - in, &c, &used) == VX_OK &&
                (m = map_char(nls, c, up)) != c)
                st = out_char(&o, m);
            else
                st = out_bytes(&o, s + in, used); /* unchanged or invalid: as it is */
            if (st != VX_OK)
                break;
            in += used;
        }
    }
    if (cvtL)
        *cvtL = o.n;
    return st;
}

VX_EXPORT VXStatus vxzsu8Lower2(UTF8ConstStr string, UTF8ByteLength slen, UTF8Str dest,
                                UTF8ByteLength destL, UTF8ByteLength* cvtL)
{
    return map_to_buffer(string, slen, dest, destL, cvtL, 0);
}

VX_EXPORT VXStatus vxzsu8Upper2(UTF8ConstStr string, UTF8ByteLength slen, UTF8Str dest,
                                UTF8ByteLength destL, UTF8ByteLength* cvtL)
{
    return map_to_buffer(string, slen, dest, destL, cvtL, 1);
}

/* Case mapping with the locale's special rules; type 1 lower, else upper. */
static VXStatus locale_map(VXLocaleh locale, UTF8ConstStr s, UTF8ByteLength slen, UTF8Str dest,
                           UTF8ByteLength destL, UTF8ByteLength* cvtL, locmapping_type type)
{
    int up = type != VXNLS_LOCMAPPING_LOWCASE;
    const uint8_t* table = up ? ansi_upcasetable : ansi_lowcasetable;
    VXNLSExth nls = u8_nls();
    UTF8ByteLength in = 0;
    VXStatus st = VX_OK;
    map_out o;

    if (locale == NULL) {
        st = map_to_buffer(s, slen, dest, destL, cvtL, up);
        /* Without a locale the plain mapping is done, but its success is reported as
           VXSTS_NO_LOCALE_CASE so the caller can tell that no locale rules applied. */
        return st != VX_OK ? st : VXSTS_NO_LOCALE_CASE;
    }
    /* When the extension lacks special-casing support, or has none for this locale, the plain
       mapping runs and its own status is returned. */
    if (nls == NULL || nls->hasSpecialCasing == NULL || nls->specialCaseMap == NULL ||
        nls->hasSpecialCasing(nls, locale->locid) == 0)
        return map_to_buffer(s, slen, dest, destL, cvtL, up);

    if (out_init(&o, dest, destL, cvtL))
        return VX_OK;
    if (s == NULL)
        slen = 0;
    while (in < slen) {
        VXChar c, m, special[6];
        UTF8ByteLength used;
        int32_t k = 0;
        if (u8_decode(s + in, slen - in, &c, &used) != VX_OK) {
            st = out_bytes(&o, s + in, used); /* invalid: carried through */
        } else {
            k = nls->specialCaseMap(nls, locale->locid, c, special, type);
            /* The special array holds six characters, so a larger count is cut to six. */
            if (k > 6)
                k = 6;
            if (k > 0) {
                for (int32_t q = 0; q < k && st == VX_OK; q++)
                    st = out_char(&o, special[q]);
            } else if (used == 1) {
                /* An ASCII character with no special mapping uses the byte table. */
                st = out_bytes(&o, &table[c], 1);
            } else if ((m = map_char(nls, c, up)) != c) {
                st = out_char(&o, m);
            } else {
                st = out_bytes(&o, s + in, used);
            }
        }
        if (st != VX_OK)
            break;
        in += used;
    }
    if (cvtL)
        *cvtL = o.n;
    return st;
}

VX_EXPORT VXStatus vxzsu8LocaleLower(VXLocaleh locale, UTF8ConstStr string, UTF8ByteLength slen,
                                     UTF8Str dest, UTF8ByteLength destL, UTF8ByteLength* cvtL)
{
    return locale_map(locale, string, slen, dest, destL, cvtL, VXNLS_LOCMAPPING_LOWCASE);
}

VX_EXPORT VXStatus vxzsu8LocaleUpper(VXLocaleh locale, UTF8ConstStr string, UTF8ByteLength slen,
                                     UTF8Str dest, UTF8ByteLength destL, UTF8ByteLength* cvtL)
{
    return locale_map(locale, string, slen, dest, destL, cvtL, VXNLS_LOCMAPPING_UPCASE);
}

/* --------------------------------------------------------- justification */

VX_EXPORT VXStatus vxzsu8Justify(UTF8Str string, UTF8ByteLength length, char type,
                                 UTF8ByteLength* retlen, UTF8ByteLength* start)
{
    UTF8ByteLength lead, last, content, to;
    VXStatus st = VX_OK;

    /* For blank or empty text nothing moves, start and retlen are 0, and the status is VX_OK. */
    if (string == NULL || length == 0 ||
        (lead = skMemNScan(string, length, ' ')) == (UTF8ByteLength)-1) {
        if (start)
            *start = 0;
        if (retlen)
            *retlen = 0;
        return VX_OK;
    }
    last = length - 1;
    /* Stops at lead at the latest, since that byte is not a space. */
    while (string[last] == ' ')
        last--;
    content = last - lead + 1;
    /* For "  ab  " (length 6), lead is 2 and content is 2; L moves the text to 0, R to 4, C to (6
       - 2) / 2 = 2, and N keeps it at 2. */
    switch (type) {
    case 'L':
    case 'l':
        to = 0;
        break;
    case 'R':
    case 'r':
        to = length - content;
        break;
    case 'C':
    case 'c':
        to = (length - content) / 2;
        break;
    case 'N':
    case 'n':
        to = lead;
        break;
    default:
        /* An unknown type leaves the text in place but still reports start and retlen, along with
           VXSTS_BAD_JUSTIFY. */
        to = lead;
        st = VXSTS_BAD_JUSTIFY;
        break;
    }
    if (to != lead) {
        /* memmove lets the old and new places overlap; afterwards only bytes outside the new place
           are blanked. For "  ab  " and L, "ab" goes to 0 and bytes 2..3 become spaces, giving "ab
           ". */
        memmove(string + to, string + lead, content);
        if (to < lead) /* moved left: blank what it left behind */
            memset(string + to + content, ' ', lead + content - (to + content));
        else
            memset(string + lead, ' ', to - lead);
    }
    /* start is the content's new offset, and retlen is its length without the surrounding spaces. */
    if (start)
        *start = to;
    if (retlen)
        *retlen = content;
    return st;
}
