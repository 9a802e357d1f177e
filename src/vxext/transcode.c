/* UTF-8 / UTF-16 / UTF-32 transcoding: the per-character routines, the
 * well-formedness check and the whole-buffer drivers.
 *
 * The per-character routines follow the library rule that malformed input
 * is never dropped silently: a decoder delivers U+FFFD and says how many
 * bytes to skip. The two drivers recognise the common pairs (UTF-8 or
 * UTF-16 with UTF-32, in either byte order) and hand them to the bulk loops
 * of transcode_utf8.c and transcode_utf16.c, which give exactly the result
 * of the per-character calls; every other pair runs here, one character at
 * a time, which is also the reference the bulk loops are tested against. */
#include "transcode_private.h"

#define LEN_ROW(v) v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v
/* Sequence length by lead byte, 1 to 6. Continuation bytes 80-BF also give 1, so utf8_decode
   rejects one as an invalid lead after consuming just that byte. */
VX_EXPORT const uint8_t bytesFromUTF8[256] = {
    LEN_ROW(1), LEN_ROW(1), LEN_ROW(1), LEN_ROW(1), LEN_ROW(1), LEN_ROW(1), /* 00-5F */
    LEN_ROW(1), LEN_ROW(1), LEN_ROW(1), LEN_ROW(1), LEN_ROW(1), LEN_ROW(1), /* 60-BF */
    LEN_ROW(2), LEN_ROW(2),                                                 /* C0-DF */
    LEN_ROW(3),                                                             /* E0-EF */
    4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6                          /* F0-FF */
};
#undef LEN_ROW

/* Payload bits of the lead byte by sequence length: for E2 82 AC it keeps 0xE2 & 0x0F = 2, then
   two 6-bit steps give 0x82 and then 0x20AC. */
VX_EXPORT const uint16_t utf8_mask[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};

/* Decodes one character; a failure gives U+FFFD with the bytes to skip. Input ending inside a
   character reports VXSTS_TRUNCATED_CHAR here, where UTF8_UTF16 reports VXSTS_INVALID_CHAR. */
VX_EXPORT VXStatus UTF8_UTF32(const VXUtf8* src, VXMemSize srcL, VXUtf32* u32, VXMemSize* usedL)
{
    VXUtf32 v;
    VXMemSize n;
    VXStatus st = utf8_decode(src, srcL, &v, &n, VXSTS_TRUNCATED_CHAR);
    if (u32)
        *u32 = v;
    if (usedL)
        *usedL = n;
    return st;
}

/* u16 needs room for two units, because a character above U+FFFF is written as a surrogate pair
   while *usedL still counts source bytes. */
VX_EXPORT VXStatus UTF8_UTF16(const VXUtf8* src, VXMemSize srcL, VXUtf16* u16, VXMemSize* usedL)
{
    VXUtf32 v;
    VXMemSize n;
    VXStatus st = utf8_decode(src, srcL, &v, &n, VXSTS_INVALID_CHAR);
    if (st == VX_OK && (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDBFF))) {
        /* beyond UTF-16 a surrogate pair would come out garbled, and an
         * encoded high surrogate in u16[0] would tell the caller to take a
         * second unit that was never written */
        v = REPLACEMENT;
        st = VXSTS_INVALID_CHAR;
    }
    if (u16) {
        if (v > 0xFFFF) {
            /* For U+1F600, 0x1F600 - 0x10000 = 0xF600; its top ten bits 0x3D give 0xD83D and its
               low ten bits 0x200 give 0xDE00. */
            u16[0] = (VXUtf16)(0xD800 + ((v - 0x10000) >> 10));
            u16[1] = (VXUtf16)(0xDC00 + ((v - 0x10000) & 0x3FF));
        } else {
            u16[0] = (VXUtf16)v;
        }
    }
    if (usedL)
        *usedL = n;
    return st;
}

/* src is bytes: each unit is two bytes in the order big selects, and *usedL counts bytes. */
static inline VXStatus utf16_decode(const VXUtf8* src, VXMemSize srcL, VXUtf32* u32,
                                    VXMemSize* usedL, int big)
{
    VXUtf32 w1, w2, v;
    VXMemSize used;
    VXStatus st = VX_OK;

    /* Under one unit gives U+FFFD and consumes whatever bytes remain, or none when src is null. */
    if (src == NULL || srcL < 2) {
        v = REPLACEMENT;
        used = src ? srcL : 0;
        st = VXSTS_TRUNCATED_CHAR;
    } else {
        w1 = big ? ((VXUtf32)src[0] << 8 | src[1]) : ((VXUtf32)src[1] << 8 | src[0]);
        if (w1 >= 0xD800 && w1 <= 0xDBFF) {
            if (srcL < 4) {
                v = REPLACEMENT;
                used = 1;
                st = VXSTS_TRUNCATED_CHAR;
            } else {
                w2 = big ? ((VXUtf32)src[2] << 8 | src[3]) : ((VXUtf32)src[3] << 8 | src[2]);
                used = 4;
                /* A high surrogate followed by anything but a low surrogate consumes both units
                   and gives U+FFFD. */
                if (w2 >= 0xDC00 && w2 <= 0xDFFF) {
                    /* Recombines the pair: D83D DE00 gives (0x3D << 10 | 0x200) + 0x10000 =
                       0x1F600. */
                    v = (((w1 & 0x3FF) << 10) | (w2 & 0x3FF)) + 0x10000;
                } else {
                    v = REPLACEMENT;
                    st = VXSTS_INVALID_CHAR;
                }
            }
        } else if (w1 >= 0xDC00 && w1 <= 0xDFFF) {
            /* A lone low surrogate is skipped as one unit. */
            v = REPLACEMENT;
            used = 2;
            st = VXSTS_INVALID_CHAR;
        } else {
            v = w1;
            used = 2;
        }
    }
    if (u32)
        *u32 = v;
    if (usedL)
        *usedL = used;
    return st;
}

/* Reads big-endian units; the _SWAP form reads little-endian. */
VX_EXPORT VXStatus UTF16_UTF32(const VXUtf8* src, VXMemSize srcL, VXUtf32* u32, VXMemSize* usedL)
{
    return utf16_decode(src, srcL, u32, usedL, 1);
}

VX_EXPORT VXStatus UTF16_UTF32_SWAP(const VXUtf8* src, VXMemSize srcL, VXUtf32* u32,
                                    VXMemSize* usedL)
{
    return utf16_decode(src, srcL, u32, usedL, 0);
}

/* Reads one 32-bit unit with no range check on its value; under four bytes gives U+FFFD and
   consumes the rest. */
static inline VXStatus utf32_read(const VXUtf8* src, VXMemSize srcL, VXUtf32* u32,
                                  VXMemSize* usedL, int big)
{
    if (src == NULL || srcL < 4) {
        if (u32)
            *u32 = REPLACEMENT;
        if (usedL)
            *usedL = src ? srcL : 0;
        return VXSTS_TRUNCATED_CHAR;
    }
    if (u32)
        *u32 = big ? get_be32(src) : get_le32(src);
    if (usedL)
        *usedL = 4;
    return VX_OK;
}

/* Reads big-endian; the _SWAP form reads little-endian. ConvertFromUTF32 recognises both by their
   address. */
VX_EXPORT VXStatus COPY_UTF32b(const VXUtf8* src, VXMemSize srcL, VXUtf32* u32, VXMemSize* usedL)
{
    return utf32_read(src, srcL, u32, usedL, 1);
}

VX_EXPORT VXStatus COPY_UTF32b_SWAP(const VXUtf8* src, VXMemSize srcL, VXUtf32* u32,
                                    VXMemSize* usedL)
{
    return utf32_read(src, srcL, u32, usedL, 0);
}

/* Values up to 0x1FFFFF, those beyond Unicode included, get their 4-byte form, and larger ones
   become U+FFFD. A short buffer writes nothing, sets *usedL to 0 and returns VXSTS_BUFFER_FULL,
   even when the value was replaced. */
VX_EXPORT VXStatus UTF32_UTF8(VXUtf32 u32, VXUtf8* dest, VXMemSize destL, VXMemSize* usedL)
{
    VXStatus st = VX_OK;
    unsigned n;
    if (u32 > 0x1FFFFF) {
        /* no UTF-8 form: never write a truncated one */
        u32 = REPLACEMENT;
        st = VXSTS_INVALID_CHAR;
    }
    n = utf8_size(u32);
    if (dest == NULL || destL < n) {
        if (usedL)
            *usedL = 0;
        return VXSTS_BUFFER_FULL;
    }
    utf8_put(dest, u32, n);
    if (usedL)
        *usedL = n;
    return st;
}

/* Encodes one 16-bit unit as it is; a surrogate unit gets its own three-byte form, because no
   pairing is done here. */
VX_EXPORT VXStatus UTF16_UTF8(VXUtf16 u16, VXUtf8* u8, VXMemSize u8L, VXMemSize* usedL)
{
    unsigned n = utf8_size(u16);
    if (u8 == NULL || u8L < n) {
        if (usedL)
            *usedL = 0;
        return VXSTS_BUFFER_FULL;
    }
    utf8_put(u8, u16, n);
    if (usedL)
        *usedL = n;
    return VX_OK;
}

/* Writes only the low 16 bits, so 0x1F600 comes out as 0xF600; no surrogate pair is formed. */
static inline VXStatus utf16_unit(VXUtf32 u32, VXUtf8* dest, VXMemSize destL, VXMemSize* usedL,
                                  int big)
{
    if (dest == NULL || destL < 2) {
        if (usedL)
            *usedL = 0;
        return VXSTS_BUFFER_FULL;
    }
    put16(dest, u32 & 0xFFFF, big);
    if (usedL)
        *usedL = 2;
    return VX_OK;
}

/* Writes little-endian output; the _SWAP form writes big-endian, the reverse of the decoders'
   naming. */
VX_EXPORT VXStatus UTF32_UTF16(VXUtf32 u32, VXUtf8* dest, VXMemSize destL, VXMemSize* usedL)
{
    return utf16_unit(u32, dest, destL, usedL, 0);
}

VX_EXPORT VXStatus UTF32_UTF16_SWAP(VXUtf32 u32, VXUtf8* dest, VXMemSize destL, VXMemSize* usedL)
{
    return utf16_unit(u32, dest, destL, usedL, 1);
}

/* Unlike the other encoders, a short buffer leaves *usedL untouched. */
static inline VXStatus utf16_encode(VXUtf32 u32, VXUtf8* dest, VXMemSize destL, VXMemSize* usedL,
                                    int big)
{
    VXStatus st = VX_OK;
    if (u32 > 0x10FFFF) {
        /* beyond UTF-16: a surrogate pair would come out garbled */
        u32 = REPLACEMENT;
        st = VXSTS_INVALID_CHAR;
    }
    /* Values up to 0xFFFF, surrogates and the replacement included, take one two-byte unit. */
    if (u32 <= 0xFFFF) {
        if (dest == NULL || destL < 2)
            return VXSTS_BUFFER_FULL;
        put16(dest, u32, big);
        if (usedL)
            *usedL = 2;
        return st;
    }
    if (dest == NULL || destL < 4)
        return VXSTS_BUFFER_FULL;
    /* Writes a pair, so U+1F600 gives D83D and then DE00, each in the chosen byte order. */
    put16(dest, 0xD800 + ((u32 - 0x10000) >> 10), big);
    put16(dest + 2, 0xDC00 + ((u32 - 0x10000) & 0x3FF), big);
    if (usedL)
        *usedL = 4;
    return st;
}

/* Writes little-endian output; the _SWAP form writes big-endian. */
VX_EXPORT VXStatus UTF32_UTF16s(VXUtf32 u32, VXUtf8* dest, VXMemSize destL, VXMemSize* usedL)
{
    return utf16_encode(u32, dest, destL, usedL, 0);
}

VX_EXPORT VXStatus UTF32_UTF16s_SWAP(VXUtf32 u32, VXUtf8* dest, VXMemSize destL,
                                     VXMemSize* usedL)
{
    return utf16_encode(u32, dest, destL, usedL, 1);
}

/* Writes big-endian output with no range check; COPY_UTF32_SWAP writes little-endian. */
VX_EXPORT VXStatus COPY_UTF32(VXUtf32 u32, VXUtf8* dest, VXMemSize destL, VXMemSize* usedL)
{
    if (dest == NULL || destL < 4) {
        if (usedL)
            *usedL = 0;
        return VXSTS_BUFFER_FULL;
    }
    put_be32(dest, u32);
    if (usedL)
        *usedL = 4;
    return VX_OK;
}

VX_EXPORT VXStatus COPY_UTF32_SWAP(VXUtf32 u32, VXUtf8* dest, VXMemSize destL, VXMemSize* usedL)
{
    if (dest == NULL || destL < 4) {
        if (usedL)
            *usedL = 0;
        return VXSTS_BUFFER_FULL;
    }
    put_le32(dest, u32);
    if (usedL)
        *usedL = 4;
    return VX_OK;
}

/* The second byte of a well-formed sequence by its lead byte (RFC 3629);
 * see utf8_legal.h. */
#define ROW(v) v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v
/* Lowest legal second byte for each lead. Together with vxutf8_second_n, the legal second bytes
   run from lo to lo + n - 1: E0 takes A0-BF, ED 80-9F, F0 90-BF and F4 80-8F. */
const uint8_t vxutf8_second_lo[256] = {
    ROW(0x80), ROW(0x80), ROW(0x80), ROW(0x80), ROW(0x80), ROW(0x80), ROW(0x80), ROW(0x80), /* 00-7F */
    ROW(0x80), ROW(0x80), ROW(0x80), ROW(0x80),                                             /* 80-BF */
    ROW(0x80), ROW(0x80),                                                                   /* C0-DF */
    0xA0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, /* E0-EF */
    0x90, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80  /* F0-FF */
};
/* Count of legal second bytes; a 0 rejects the lead outright, as for C0, C1, 80-BF and F5-FF. */
const uint8_t vxutf8_second_n[256] = {
    ROW(0x40), ROW(0x40), ROW(0x40), ROW(0x40), ROW(0x40), ROW(0x40), ROW(0x40), ROW(0x40), /* 00-7F */
    ROW(0), ROW(0), ROW(0), ROW(0),                                                         /* 80-BF */
    0, 0, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, /* C0-CF */
    ROW(0x40),                                                                              /* D0-DF */
    0x20, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x20, 0x40, 0x40, /* E0-EF */
    0x30, 0x40, 0x40, 0x40, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0                           /* F0-FF */
};
#undef ROW

/* The check step by step as its rules read: what the inline check leaves
 * (no source, a length outside 2..4, or a sequence that is not well formed,
 * whose move is the position where it breaks), and the reference the
 * inline check is tested against. */
static __attribute__((noinline, cold)) VXBoolean legal_utf8_slow(VXUtf8Ptr source, VXMemSize length,
                                                               VXMemSize* move8L)
{
    VXMemSize move = length;
    VXBoolean legal = VX_FALSE;

    /* Otherwise the result is false and the move stays equal to length. */
    if (source != NULL && length - 2 <= 2) {
        const unsigned lead = source[0], b1 = source[1];
        VXMemSize k;
        /* Scans from the end toward index 1, so the last assignment is the lowest bad position: E2
           41 AC gives a move of 1. */
        for (k = length - 1; k >= 1; k--)
            if (!is_cont(source[k]))
                move = k; /* ends as the first bad position */
        /* The second-byte test is an unsigned difference, so a byte below lo wraps and fails: lead
           E0 with 9F gives a huge value. */
        legal = (VXBoolean)(move == length && b1 - vxutf8_second_lo[lead] < vxutf8_second_n[lead]);
    }
    if (move8L)
        *move8L = move;
    return legal;
}

VX_EXPORT VXBoolean isLegalUTF8(VXUtf8Ptr source, VXMemSize length, VXMemSize* move8L)
{
    /* When the inline check accepts the sequence, the move covers all of it; whatever it leaves
       goes on to the branches below, and the slow path sets the move itself. */
    if (length - 2 <= 2 && source != NULL && vxutf8_legal234(source, length)) {
        if (move8L)
            *move8L = length;
        return VX_TRUE;
    }
    /* A single byte gets a move of 1 and is legal when is_lead accepts it, that is when it is
       below 0x80 or in C2-F4. */
    if (length == 1 && source != NULL) {
        if (move8L)
            *move8L = 1;
        return (VXBoolean)is_lead(source[0]);
    }
    return legal_utf8_slow(source, length, move8L);
}

VX_EXPORT VXStatus COPY_UTF(const VXUtf8* src, VXMemSize srcL, VXUtf8* dest, VXMemSize destL,
                            VXMemSize* cvtL)
{
    /* Uses memmove, so overlapping buffers copy correctly. A null buffer copies nothing, and any
       source left over reports VXSTS_BUFFER_FULL. */
    VXMemSize n = srcL < destL ? srcL : destL;
    if (src == NULL || dest == NULL)
        n = 0;
    if (n)
        memmove(dest, src, n);
    if (cvtL)
        *cvtL = n;
    return srcL > n ? VXSTS_BUFFER_FULL : VX_OK;
}

/* Counts bytes for each character on its own: 'A', U+20AC and U+1F600 give 1 + 3 + 4 = 8, and a
   surrogate pair stored as two VXChars counts 3 + 3. */
VX_EXPORT VXMemSize GET_UTF8_LEN_FROM_VXCHAR(VXChar* vxsrc, VXStrSize vxsrcL)
{
    VXMemSize total = 0;
    if (vxsrc == NULL)
        return 0;
    for (VXStrSize i = 0; i < vxsrcL; i++) {
        VXChar c = vxsrc[i];
        total += 1u + (c >= 0x80) + (c >= 0x800) + (c >= 0x10000);
    }
    return total;
}

/* Little-endian 32-bit read; the _swap form reads big-endian. */
VX_EXPORT VXUtf32 Byte2DWord(const VXUtf8* curP)
{
    return get_le32(curP);
}

VX_EXPORT VXUtf32 Byte2DWord_swap(const VXUtf8* curP)
{
    return get_be32(curP);
}

/* Little-endian 16-bit read and _swap is big-endian, while BYTE_UTF16_UTF32 below is big-endian
   and its SWAP form little-endian. */
VX_EXPORT VXUtf32 Byte2Word(const VXUtf8* curP)
{
    return (VXUtf32)curP[0] | ((VXUtf32)curP[1] << 8);
}

VX_EXPORT VXUtf32 Byte2Word_swap(const VXUtf8* curP)
{
    return ((VXUtf32)curP[0] << 8) | curP[1];
}

VX_EXPORT VXUtf32 BYTE_UTF16_UTF32(const VXUtf8* curP)
{
    return ((VXUtf32)curP[0] << 8) | curP[1];
}

VX_EXPORT VXUtf32 BYTE_UTF16_UTF32_SWAP(const VXUtf8* curP)
{
    return (VXUtf32)curP[0] | ((VXUtf32)curP[1] << 8);
}

/* ------------------------------------------------------------------ drivers */

VX_EXPORT VXStatus ConvertToUTF32(const VXUtf8* src, VXMemSize srcL, VXUtf8* dest, VXMemSize destL,
                                  VXMemSize* usedL, VXUtfDecoder CVT, VXUtfEncoder postConv)
{
    /* Output comes in whole 4-byte characters: a destL of 10 allows 2, and the last 2 bytes stay
       unused. */
    VXMemSize consumed = 0, i = 0, maxChars = destL / 4;
    VXStatus st = VX_OK;

    if (usedL)
        *usedL = 0;
    /* Nothing to read or no room returns VX_OK with nothing used, before the null checks. */
    if (srcL == 0 || maxChars == 0)
        return VX_OK;
    if (src == NULL || dest == NULL || CVT == NULL || postConv == NULL)
        return VXSTS_INVALID;

    /* The fast paths are chosen by comparing function addresses, so only this file's routines
       qualify; a wrapper around them takes the per-character loop. */
    if (postConv == COPY_UTF32 || postConv == COPY_UTF32_SWAP) {
        const int bigOut = postConv == COPY_UTF32;
        if (CVT == UTF8_UTF32)
            return vxutf_utf8_to_utf32(src, srcL, dest, maxChars, usedL, bigOut);
        if (CVT == UTF16_UTF32 || CVT == UTF16_UTF32_SWAP)
            return vxutf_utf16_to_utf32(src, srcL, dest, maxChars, usedL, CVT == UTF16_UTF32, bigOut);
    }

    for (;;) {
        VXUtf32 v = 0;
        VXMemSize n = 0, m = 0;
        /* The first decoder failure ends the loop: its U+FFFD is not stored, and *usedL counts
           only the characters before it. */
        st = CVT(src + consumed, srcL - consumed, &v, &n);
        if (st != VX_OK)
            break;
        st = postConv(v, dest + 4 * i, destL - 4 * i, &m);
        if (st != VX_OK)
            break;
        i++;
        if (n == 0) {
            /* a decoder that consumes nothing would never finish */
            st = VXSTS_INVALID;
            break;
        }
        consumed += n;
        /* Ends when the source is used up or maxChars characters have been written. */
        if (consumed >= srcL || i == maxChars)
            break;
    }
    if (usedL)
        *usedL = 4 * i;
    return st;
}

VX_EXPORT VXStatus ConvertFromUTF32(const VXUtf8* src, VXMemSize srcL, VXUtf8* dest,
                                    VXMemSize destL, VXMemSize* usedL, VXUtfEncoder CVT2,
                                    VXUtfDecoder preConv)
{
    /* Only whole 4-byte units count: a srcL of 10 gives 2, and the last 2 bytes are ignored. */
    VXMemSize units = srcL / 4, w = 0;
    VXStatus st = VX_OK;

    if (usedL)
        *usedL = 0;
    /* As in ConvertToUTF32, nothing to do returns VX_OK before the null checks. */
    if (units == 0 || destL == 0)
        return VX_OK;
    if (src == NULL || dest == NULL || CVT2 == NULL || preConv == NULL)
        return VXSTS_INVALID;

    /* Here the SWAP encoder means big-endian output, matching UTF32_UTF16s writing little-endian. */
    if (preConv == COPY_UTF32b || preConv == COPY_UTF32b_SWAP) {
        const int bigIn = preConv == COPY_UTF32b;
        if (CVT2 == UTF32_UTF8)
            return vxutf_utf32_to_utf8(src, units, dest, destL, usedL, bigIn);
        if (CVT2 == UTF32_UTF16s || CVT2 == UTF32_UTF16s_SWAP)
            return vxutf_utf32_to_utf16(src, units, dest, destL, usedL, bigIn, CVT2 == UTF32_UTF16s_SWAP);
    }

    /* The test i < units leaves at least four bytes for each decoder call, and the decoder's
       status is discarded. */
    for (VXMemSize i = 0; i < units && w < destL; i++) {
        VXUtf32 v = 0;
        VXMemSize t = 0, n = 0;
        (void)preConv(src + 4 * i, srcL - 4 * i, &v, &t);
        /* The first non-OK encoder status ends the loop and is returned; w counts only the
           characters added before it. */
        st = CVT2(v, dest + w, destL - w, &n);
        if (st != VX_OK)
            break;
        /* The clamp keeps w within destL should an encoder report more than the room it was given. */
        w += n < destL - w ? n : destL - w;
    }
    if (usedL)
        *usedL = w;
    return st;
}
