/* Reversal of bytes and characters, character position, blank stripping. */
#include "vxhost/vxzutil.h"

/* Reverses in place by swapping from both ends. The middle byte of an odd length stays where it
   is, and the status is always VX_OK. */
VX_EXPORT VXStatus vxzbytrv(VXMemPtr data, VXMemSize len) {
    uint8_t* p = (uint8_t*)data;
    VXMemSize i;
    if (len < 2) return VX_OK;
    for (i = 0; i < len / 2; ++i) {
        uint8_t t = p[i];
        p[i] = p[len - 1 - i];
        p[len - 1 - i] = t;
    }
    return VX_OK;
}

VX_EXPORT void vxztchrv(VXChar* src, VXMemSize len) {
    VXMemSize i;
    if (len < 2) return;
    for (i = 0; i < len / 2; ++i) {
        VXChar t = src[i];
        src[i] = src[len - 1 - i];
        src[len - 1 - i] = t;
    }
}

VX_EXPORT VXStrSize vxzspos(const VXChar* str, VXStrSize len, VXChar c) {
    VXStrSize i;
    /* A null string, a length below 1 and a search with no match all give -1. */
    if (!str || len < 1) return -1;
    for (i = 0; i < len; ++i)
        if (str[i] == c) return i;
    return -1;
}

/* Only trailing 0x20 characters are removed; a negative length comes back as 0. */
VX_EXPORT VXStrSize vxzstrp(const VXChar* str, VXStrSize len) {
    while (len > 0 && str[len - 1] == 0x20) --len;
    return len > 0 ? len : 0;
}
