/* UUIDs to and from their 36-character text. */
#include "vxhost/vxzutil.h"

static const char kHex[] = "0123456789ABCDEF";

/* Fills exactly digits characters from the right, in upper case and with no terminator. Bits of v
   above 4 × digits are dropped. */
static void put_hex(VXChar* out, uint64_t v, int digits) {
    int i;
    for (i = digits - 1; i >= 0; --i) {
        out[i] = (VXChar)kHex[v & 0xF];
        v >>= 4;
    }
}

VX_EXPORT VXStatus vxUuidToStr(const VXUUID* uuid, VXUUIDString* result) {
    int i;
    /* Every field is written, so the result is always complete and the status is always VX_OK. */
    result->hyphen1 = result->hyphen2 = result->hyphen3 = result->hyphen4 = '-';
    put_hex(result->timeLow, uuid->timeLow, 8);
    put_hex(result->timeMid, uuid->timeMid, 4);
    put_hex(result->timeHiAndVersion, uuid->timeHiAndVersion, 4);
    put_hex(result->clockSeqHiAndReserved, uuid->clockSeqHiAndReserved, 2);
    put_hex(result->clockSeqLow, uuid->clockSeqLow, 2);
    /* Each of the six node bytes becomes two digits at offset 2 × i, making 12 digits in all. */
    for (i = 0; i < 6; ++i) put_hex(result->node + 2 * i, uuid->node[i], 2);
    return VX_OK;
}

/* 0-15, or -1 for a character that is not a hex digit. */
static int digit(VXChar c) {
    if (c >= '0' && c <= '9') return (int)(c - '0');
    if (c >= 'A' && c <= 'F') return (int)(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return (int)(c - 'a' + 10);
    return -1;
}

/* A field stored only once its last digit is read; 0 on a bad digit. */
static int field(const VXChar* s, int digits, uint64_t* out) {
    uint64_t v = 0;
    int i;
    for (i = 0; i < digits; ++i) {
        int d = digit(s[i]);
        if (d < 0) {
            *out = 0;
            return 0;
        }
        /* For "1A", v goes to 0x1 and then to 0x1A. */
        v = (v << 4) | (uint64_t)d;
    }
    *out = v;
    return 1;
}

/* Two digits a byte, high first; a bad low digit leaves the high one. */
static int bytes(const VXChar* s, uint8_t* out, int count) {
    int i;
    for (i = 0; i < count; ++i) {
        int hi = digit(s[2 * i]), lo;
        if (hi < 0) return 0;
        /* For "3G", 0x30 is already stored when the low digit G fails, so that byte keeps its high
           digit. */
        out[i] = (uint8_t)(hi << 4);
        lo = digit(s[2 * i + 1]);
        if (lo < 0) return 0;
        out[i] = (uint8_t)(out[i] | lo);
    }
    return 1;
}

/* Accepts upper- and lower-case digits and never checks the hyphens. On a bad digit it returns
   VXSTS_INVALID with the earlier fields already set. If the failing field is one of the first
   three, it is set to 0; a failing byte field may keep its high digit. */
VX_EXPORT VXStatus vxStrToUuid(const VXUUIDString* str, VXUUID* uuid) {
    uint64_t v;
    int ok = field(str->timeLow, 8, &v);
    /* The field is stored before the check, so a failing field becomes 0. */
    uuid->timeLow = (uint32_t)v;
    if (!ok) return VXSTS_INVALID;
    ok = field(str->timeMid, 4, &v);
    uuid->timeMid = (uint16_t)v;
    if (!ok) return VXSTS_INVALID;
    ok = field(str->timeHiAndVersion, 4, &v);
    uuid->timeHiAndVersion = (uint16_t)v;
    if (!ok) return VXSTS_INVALID;
    if (!bytes(str->clockSeqHiAndReserved, &uuid->clockSeqHiAndReserved, 1)) return VXSTS_INVALID;
    if (!bytes(str->clockSeqLow, &uuid->clockSeqLow, 1)) return VXSTS_INVALID;
    if (!bytes(str->node, uuid->node, 6)) return VXSTS_INVALID;
    return VX_OK;
}
