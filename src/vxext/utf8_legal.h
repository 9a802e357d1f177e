/* Well-formedness of one UTF-8 sequence (RFC 3629) as an inline check for
 * the library's own loops; isLegalUTF8 is its exported form. */
#ifndef VXEXT_UTF8_LEGAL_H
#define VXEXT_UTF8_LEGAL_H

#include <stddef.h>
#include <stdint.h>

/* The second byte of a well-formed sequence by its lead byte: the lowest
 * value allowed and how many values from there on are allowed. E0 needs
 * A0-BF, ED 80-9F, F0 90-BF, F4 80-8F, every other lead 80-BF; bytes that
 * cannot lead (80-C1, F5-FF) allow none. */
extern const uint8_t vxutf8_second_lo[256];
extern const uint8_t vxutf8_second_n[256];

/* Whether the len bytes at s, len 2 to 4, form a well-formed sequence: the
 * second byte within its lead's bounds (which lie inside the continuation
 * bytes) and the bytes at len / 2 and len - 1 continuation bytes (for
 * lengths 2 and 3 one of them is the second byte again). Only the
 * sequence's own bytes are read, and nothing branches on the length, which
 * changes from one character to the next. */
static inline int vxutf8_legal234(const uint8_t* s, size_t len)
{
    const unsigned lead = s[0];
    const unsigned b1 = s[1], t0 = s[len >> 1], t1 = s[len - 1];
    return ((b1 - vxutf8_second_lo[lead]) < vxutf8_second_n[lead]) &
           (((t0 ^ 0x80u) | (t1 ^ 0x80u)) < 0x40u);
}

#endif
