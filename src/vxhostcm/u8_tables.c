/* The byte tables of the UTF-8 routines. */
#include "vxhost/vxzsu8.h"

/* R16 repeats one value sixteen times, so each use fills one row of the 256-entry tables below. */
#define R16(v) v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v

/* Sequence length a byte announces when read as a lead. Continuation bytes give 1, so a walker
   stepping by it always moves forward. */
VX_EXPORT const uint8_t _utf8_len[256] = {
    R16(1), R16(1), R16(1), R16(1), R16(1), R16(1), R16(1), R16(1), /* 00-7F */
    R16(1), R16(1), R16(1), R16(1),                                 /* 80-BF */
    R16(2), R16(2),                                                 /* C0-DF */
    R16(3),                                                         /* E0-EF */
    4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6                  /* F0-FF */
};

VX_EXPORT const uint8_t valid_2nd_utf8[256] = {
    R16(0), R16(0), R16(0), R16(0), R16(0), R16(0), R16(0), R16(0), /* 00-7F */
    R16(1), R16(1), R16(1), R16(1),                                 /* 80-BF */
    R16(0), R16(0), R16(0), R16(0)                                  /* C0-FF */
};

/* Nonzero where a byte may start a character. The comparison, strip and decode routines check it
   before trusting _utf8_len. */
VX_EXPORT const uint8_t valid_1st_utf8[256] = {
    R16(1), R16(1), R16(1), R16(1), R16(1), R16(1), R16(1), R16(1), /* 00-7F */
    R16(0), R16(0), R16(0), R16(0),                                 /* 80-BF */
    0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,                 /* C0-CF */
    R16(1),                                                         /* D0-DF */
    R16(1),                                                         /* E0-EF */
    1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0                  /* F0-FF */
};

/* ID8 lists eight consecutive values from b, and ID32 lists thirty-two, as identity runs. */
#define ID8(b) (b), (b) + 1, (b) + 2, (b) + 3, (b) + 4, (b) + 5, (b) + 6, (b) + 7
#define ID32(b) ID8(b), ID8((b) + 8), ID8((b) + 16), ID8((b) + 24)
/* 'A'..'Z' are 0x41..0x5A, 'a'..'z' 0x61..0x7A */
#define LOWER_41_5A ID8(0x61), ID8(0x69), ID8(0x71), 0x79, 0x7A
/* Each letter macro expands to 26 entries, keeping both case tables at 256. */
#define UPPER_61_7A ID8(0x41), ID8(0x49), ID8(0x51), 0x59, 0x5A

/* Identity except 'A'..'Z', so bytes from 0x80 up keep their value. */
VX_EXPORT const uint8_t ansi_lowcasetable[256] = {
    ID32(0x00), ID32(0x20), 0x40, LOWER_41_5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, ID32(0x60),
    ID32(0x80), ID32(0xA0), ID32(0xC0), ID32(0xE0)
};

VX_EXPORT const uint8_t ansi_upcasetable[256] = {
    ID32(0x00), ID32(0x20), ID32(0x40), 0x60, UPPER_61_7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
    ID32(0x80), ID32(0xA0), ID32(0xC0), ID32(0xE0)
};
