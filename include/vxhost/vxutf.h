/* UTF-8 / UTF-16 / UTF-32 transcoding of single characters held in byte
 * buffers (either byte order), UTF-8 well-formedness, and whole-buffer
 * drivers that pair a decoder with an encoder.
 *
 * Every per-character routine answers a status and reports through its
 * used-length out-parameter (which may be null) how many bytes it read or
 * wrote:
 *   0            done
 *   0x803fe807   the destination has no room; nothing of the character is
 *                written
 *   0x803fe808   invalid input: U+FFFD is delivered and the used length
 *                tells how far to skip
 *   0x803fe814   the input ends inside a character: U+FFFD is delivered
 * No routine writes past its destination length; no decoder reads past its
 * source length. */
#ifndef VXHOST_VXUTF_H
#define VXHOST_VXUTF_H

#include "vx/vxtypes.h"

VX_EXTERN_C_BEGIN

/* Sequence length announced by a byte (0x00-0xBF 1, C0-DF 2, E0-EF 3,
 * F0-F7 4, F8-FB 5, FC-FF 6). */
extern VX_EXPORT const uint8_t bytesFromUTF8[256];
/* Valid lead bytes (00-7F, C2-F4) and continuation bytes (80-BF). */
extern VX_EXPORT const uint8_t valid_1st_utf8[256];
extern VX_EXPORT const uint8_t valid_2nd_utf8[256];
/* Payload mask of a lead byte by sequence length (index 0 unused). */
extern VX_EXPORT const uint16_t utf8_mask[7];

/* A per-character decoder and encoder, as the drivers take them. */
typedef VXStatus (*VXUtfDecoder)(const VXUtf8* src, VXMemSize srcL, VXUtf32* u32,
                                 VXMemSize* usedL);
typedef VXStatus (*VXUtfEncoder)(VXUtf32 u32, VXUtf8* dest, VXMemSize destL, VXMemSize* usedL);

/* ------------------------------------------------------------ decoders */

/* One UTF-8 character. Overlong forms and encoded surrogates decode to
 * their values; a byte inside the announced length that is not a
 * continuation byte ends the character as invalid (used = the bytes before
 * it). */
VX_EXPORT VXStatus UTF8_UTF32(const VXUtf8* src, VXMemSize srcL, VXUtf32* u32, VXMemSize* usedL);
/* UTF-16 with surrogate pairs: big-endian / little-endian. */
VX_EXPORT VXStatus UTF16_UTF32(const VXUtf8* src, VXMemSize srcL, VXUtf32* u32, VXMemSize* usedL);
VX_EXPORT VXStatus UTF16_UTF32_SWAP(const VXUtf8* src, VXMemSize srcL, VXUtf32* u32,
                                    VXMemSize* usedL);
/* One UTF-32 unit: big-endian / little-endian. */
VX_EXPORT VXStatus COPY_UTF32b(const VXUtf8* src, VXMemSize srcL, VXUtf32* u32, VXMemSize* usedL);
VX_EXPORT VXStatus COPY_UTF32b_SWAP(const VXUtf8* src, VXMemSize srcL, VXUtf32* u32,
                                    VXMemSize* usedL);

/* ------------------------------------------------------------ encoders */

/* UTF-8 (values up to U+1FFFFF; above: U+FFFD with 0x803fe808). */
VX_EXPORT VXStatus UTF32_UTF8(VXUtf32 u32, VXUtf8* dest, VXMemSize destL, VXMemSize* usedL);
/* One UTF-16 unit holding the low 16 bits: little-endian / big-endian. */
VX_EXPORT VXStatus UTF32_UTF16(VXUtf32 u32, VXUtf8* dest, VXMemSize destL, VXMemSize* usedL);
VX_EXPORT VXStatus UTF32_UTF16_SWAP(VXUtf32 u32, VXUtf8* dest, VXMemSize destL, VXMemSize* usedL);
/* UTF-16 with surrogate pairs: little-endian / big-endian. On no room the
 * used length is left as it was. */
VX_EXPORT VXStatus UTF32_UTF16s(VXUtf32 u32, VXUtf8* dest, VXMemSize destL, VXMemSize* usedL);
VX_EXPORT VXStatus UTF32_UTF16s_SWAP(VXUtf32 u32, VXUtf8* dest, VXMemSize destL,
                                     VXMemSize* usedL);
/* One UTF-32 unit: big-endian / little-endian. */
VX_EXPORT VXStatus COPY_UTF32(VXUtf32 u32, VXUtf8* dest, VXMemSize destL, VXMemSize* usedL);
VX_EXPORT VXStatus COPY_UTF32_SWAP(VXUtf32 u32, VXUtf8* dest, VXMemSize destL, VXMemSize* usedL);
/* One UTF-16 unit as UTF-8 (surrogates as three-byte forms). */
VX_EXPORT VXStatus UTF16_UTF8(VXUtf16 u16, VXUtf8* u8, VXMemSize u8L, VXMemSize* usedL);

/* ------------------------------------------------------------- others */

/* One UTF-8 character as one or two host-order UTF-16 units (u16 must hold
 * two); a high surrogate in u16[0] tells two. Values beyond U+10FFFF and
 * encoded high surrogates give U+FFFD with 0x803fe808. */
VX_EXPORT VXStatus UTF8_UTF16(const VXUtf8* src, VXMemSize srcL, VXUtf16* u16, VXMemSize* usedL);

/* Whether the length bytes at source form one well-formed UTF-8 character
 * (RFC 3629); *move8L: length, or the position of the first byte that is
 * not a continuation byte. */
VX_EXPORT VXBoolean isLegalUTF8(VXUtf8Ptr source, VXMemSize length, VXMemSize* move8L);

/* Copies min(srcL, destL) bytes; 0x803fe807 when srcL > destL. */
VX_EXPORT VXStatus COPY_UTF(const VXUtf8* src, VXMemSize srcL, VXUtf8* dest, VXMemSize destL,
                            VXMemSize* cvtL);

/* Bytes of the UTF-8 form of vxsrcL kernel characters. */
VX_EXPORT VXMemSize GET_UTF8_LEN_FROM_VXCHAR(VXChar* vxsrc, VXStrSize vxsrcL);

/* Unchecked readers: 4 bytes little-endian / big-endian, 2 bytes
 * little-endian / big-endian, one UTF-16 unit big-endian / little-endian. */
VX_EXPORT VXUtf32 Byte2DWord(const VXUtf8* curP);
VX_EXPORT VXUtf32 Byte2DWord_swap(const VXUtf8* curP);
VX_EXPORT VXUtf32 Byte2Word(const VXUtf8* curP);
VX_EXPORT VXUtf32 Byte2Word_swap(const VXUtf8* curP);
VX_EXPORT VXUtf32 BYTE_UTF16_UTF32(const VXUtf8* curP);
VX_EXPORT VXUtf32 BYTE_UTF16_UTF32_SWAP(const VXUtf8* curP);

/* The drivers. A failing status (invalid input) leaves the bytes of dest
 * past *usedL unspecified: the bulk loops may have used them as scratch.
 *
 * Any encoding to UTF-32 through CVT (decoder) and postConv (encoder of one
 * four-byte unit). Stops at the first failing call with its status, or
 * without error when the source is used up or the destination is full;
 * *usedL = the bytes written (4 per character). */
VX_EXPORT VXStatus ConvertToUTF32(const VXUtf8* src, VXMemSize srcL, VXUtf8* dest, VXMemSize destL,
                                  VXMemSize* usedL, VXUtfDecoder CVT, VXUtfEncoder postConv);
/* UTF-32 to any encoding through preConv (reader of one four-byte unit) and
 * CVT2 (encoder). Returns the last encoder status (0x803fe807 when the
 * destination filled up; that character is not counted); *usedL = the
 * bytes written. */
VX_EXPORT VXStatus ConvertFromUTF32(const VXUtf8* src, VXMemSize srcL, VXUtf8* dest,
                                    VXMemSize destL, VXMemSize* usedL, VXUtfEncoder CVT2,
                                    VXUtfDecoder preConv);

VX_EXTERN_C_END

#endif
