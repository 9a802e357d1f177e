/* Encoding and decoding of the message bodies. */
#include <string.h>

#include "sa_wire.h"
#include "vxhost/vxzutil.h"

/* ------------------------------------------------------------ reading */

static uint16_t get16(const uint8_t* p, VXBoolean swap) {
    /* memcpy reads the field whatever its alignment in the body; swap reverses its bytes for a
       peer of the other byte order. get32 and get64 work the same way. */
    uint16_t v;
    memcpy(&v, p, sizeof v);
    if (swap) vxzbytrv(&v, sizeof v);
    return v;
}

static uint32_t get32(const uint8_t* p, VXBoolean swap) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    if (swap) vxzbytrv(&v, sizeof v);
    return v;
}

static uint64_t get64(const uint8_t* p, VXBoolean swap) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    if (swap) vxzbytrv(&v, sizeof v);
    return v;
}

/* Index of the first zero byte of [p, p+n), or -1. */
static int32_t zero_at(const uint8_t* p, int32_t n) {
    /* memchr is only called for a positive length, so an empty or negative range answers -1. */
    const uint8_t* z = n > 0 ? (const uint8_t*)memchr(p, 0, (size_t)n) : NULL;
    return z ? (int32_t)(z - p) : -1;
}

VXStatus saWireDecodeAuthentication(const uint8_t* body, int32_t bodyL, VXBoolean swap, SAWireAuthentication* out) {
    /* The body must be exactly 42 bytes: an 8-byte timestamp at offset 0, the 2-byte port at 8 and
       the 32-byte digest at 10. */
    if (!body || !out || bodyL != SA_AUTH_BODY_L) return VXSTS_INVALID;
    out->timeStamp = get64(body, swap);
    out->listenPort = get16(body + 8, swap);
    /* The digest points into the body and is never reversed, so the body must outlive out. */
    out->digest = body + 10;
    return VX_OK;
}

VXStatus saWireDecodeCapability(const uint8_t* body, int32_t bodyL, VXBoolean swap, SAWireCapability* out) {
    if (!body || !out || bodyL < 2) return VXSTS_INVALID;
    /* Zeroing first leaves maxSize and level at 0 for capabilities that carry neither. */
    memset(out, 0, sizeof *out);
    out->capReq = get16(body, swap);
    out->valueL = bodyL - 2;
    /* The required bit is masked off, so 0x8004 and 0x0004 both decode as the maximum message
       size. */
    switch (out->capReq & SA_CAP_NUMBER) {
        case SACap_MaxMessageSize:
            /* 2 bytes of capReq plus the 4-byte int32 value make at least 6. */
            if (bodyL < 6) return VXSTS_INVALID;
            out->maxSize = (int32_t)get32(body + 2, swap);
            break;
        case SACap_Threshold:
            if (bodyL < 3) return VXSTS_INVALID;
            out->level = body[2];
            break;
        /* Other numbers keep only capReq and valueL; whether an unknown one is acceptable depends
           on its SA_CAP_REQUIRED bit. */
        default:
            break;
    }
    return VX_OK;
}

VXStatus saWireDecodeConstantDef(const uint8_t* body, int32_t bodyL, SAWireConstantDef* out) {
    int32_t first, second;
    if (!body || !out || bodyL < 2) return VXSTS_INVALID;
    /* The name ends at the first zero and the pattern at the second, and the default takes the
       rest with no terminator. For "a\0bc\0d" with bodyL 6: first 1, second 2, defltL 6-1-2-2 = 1. */
    first = zero_at(body, bodyL);
    if (first < 0) return VXSTS_INVALID;
    second = zero_at(body + first + 1, bodyL - first - 1);
    if (second < 0) return VXSTS_INVALID;
    out->name = body;
    out->nameL = first;
    out->pattern = body + first + 1;
    out->patternL = second;
    out->deflt = out->pattern + second + 1;
    out->defltL = bodyL - first - second - 2;
    return VX_OK;
}

VXStatus saWireDecodeConstantValue(const uint8_t* body, int32_t bodyL, SAWireConstantValue* out) {
    int32_t first;
    if (!body || !out || bodyL < 2) return VXSTS_INVALID;
    first = zero_at(body, bodyL);
    /* A zero must have at least one byte after it, because the last byte is taken as the value's
       terminator. For "n\0v\0" with bodyL 4: first 1, valueL 4-1-2 = 1. */
    if (first < 0 || first > bodyL - 2) return VXSTS_INVALID;
    out->name = body;
    out->nameL = first;
    out->value = body + first + 1;
    out->valueL = bodyL - first - 2; /* the value's zero byte ends the body */
    return VX_OK;
}

VXStatus saWireDecodeLogger(const uint8_t* body, int32_t bodyL, SAWireLogger* out) {
    if (!body || !out || bodyL < 1) return VXSTS_INVALID;
    out->level = body[0];
    out->name = body + 1;
    /* The name is the rest of the body, with no terminator, and may be empty. */
    out->nameL = bodyL - 1;
    return VX_OK;
}

VXStatus saWireDecodeEvent(const uint8_t* body, int32_t bodyL, VXBoolean swap, SAWireEvent* out) {
    int64_t fixed;
    /* The fixed part is lost (2), fileL (1), lineL (1), loggerL (2) and level (1): 7 bytes. */
    if (!body || !out || bodyL < SA_EVENT_FIXED_L) return VXSTS_INVALID;
    out->lost = (int16_t)get16(body, swap);
    out->fileL = body[2];
    out->lineL = body[3];
    out->loggerL = get16(body + 4, swap);
    out->level = body[6];
    /* The sum is taken in 64 bits; fileL and lineL already include their zero bytes. With fileL 4,
       lineL 3 and loggerL 5, fixed is 19, and a 25-byte body leaves textL 6. */
    fixed = (int64_t)SA_EVENT_FIXED_L + out->fileL + out->lineL + out->loggerL;
    if (fixed > bodyL) return VXSTS_INVALID;
    out->file = body + SA_EVENT_FIXED_L;
    out->line = out->file + out->fileL;
    out->logger = out->line + out->lineL;
    out->text = out->logger + out->loggerL;
    out->textL = bodyL - (int32_t)fixed;
    return VX_OK;
}

/* ------------------------------------------------------------ writing */

int32_t saWireEncodeHeader(uint8_t* out, int32_t outL, uint16_t id, int32_t bodyL) {
    SocketAppenderMessage m;
    if (!out || outL < SA_HEADER_L || bodyL < 0) return 0;
    m.eye = SA_EYE;
    m.id = id;
    m.length = bodyL;
    /* Copying the header struct writes the eye-catcher, the id and the length in host order in one
       step. */
    memcpy(out, &m, sizeof m);
    return SA_HEADER_L;
}

/* Room for the header and a body of bodyL bytes. */
static int fits(uint8_t* out, int32_t outL, int64_t bodyL) {
    /* Keeps header plus body within int32_t, so the length that encoders return cannot overflow;
       the caller's bodyL arrives already summed in 64 bits. */
    return out && bodyL >= 0 && bodyL <= INT32_MAX - SA_HEADER_L && (int64_t)outL >= SA_HEADER_L + bodyL;
}

/* Returns the pointer advanced past what was copied; a non-positive n copies nothing and leaves p
   where it was. */
static uint8_t* put(uint8_t* p, const void* src, int32_t n) {
    if (n > 0) memcpy(p, src, (size_t)n);
    return p + (n > 0 ? n : 0);
}

int32_t saWireEncodeAuthentication(uint8_t* out, int32_t outL, uint64_t timeStamp, TCPPort listenPort,
                                   const uint8_t* digest) {
    SAPAuthentication a;
    /* The message is laid out in the packed 50-byte struct and copied whole, so the timestamp and
       port go out in host order. */
    if (!fits(out, outL, SA_AUTH_BODY_L) || !digest) return 0;
    saWireEncodeHeader((uint8_t*)&a.msg, SA_HEADER_L, SAM_Authentication, SA_AUTH_BODY_L);
    a.data.timeStamp = timeStamp;
    a.data.listenPort = listenPort;
    memcpy(a.buffer, digest, SA_DIGEST_L);
    memcpy(out, &a, sizeof a);
    return (int32_t)sizeof a;
}

int32_t saWireEncodeCapability(uint8_t* out, int32_t outL, uint16_t capReq, const void* value, int32_t valueL) {
    uint8_t* p;
    /* value may be null only when valueL is 0. */
    if (valueL < 0 || (valueL > 0 && !value) || !fits(out, outL, 2 + (int64_t)valueL)) return 0;
    p = out + saWireEncodeHeader(out, outL, SAM_Capability, 2 + valueL);
    p = put(p, &capReq, 2);
    put(p, value, valueL);
    return SA_HEADER_L + 2 + valueL;
}

int32_t saWireEncodeConstantDef(uint8_t* out, int32_t outL, const uint8_t* name, int32_t nameL,
                                const uint8_t* pattern, int32_t patternL, const uint8_t* deflt, int32_t defltL) {
    int64_t bodyL = (int64_t)nameL + patternL + defltL + 2;
    uint8_t* p;
    if (nameL < 0 || patternL < 0 || defltL < 0 || !fits(out, outL, bodyL)) return 0;
    /* The header length counts both zero separators; the default gets none, matching the decoder
       that takes it to the end of the body. */
    p = out + saWireEncodeHeader(out, outL, SAM_Constant, (int32_t)bodyL);
    p = put(p, name, nameL);
    *p++ = 0;
    p = put(p, pattern, patternL);
    *p++ = 0;
    put(p, deflt, defltL);
    return SA_HEADER_L + (int32_t)bodyL;
}

int32_t saWireEncodeConstantValue(uint8_t* out, int32_t outL, const uint8_t* name, int32_t nameL,
                                  const uint8_t* value, int32_t valueL) {
    int64_t bodyL = (int64_t)nameL + valueL + 2;
    uint8_t* p;
    if (nameL < 0 || valueL < 0 || !fits(out, outL, bodyL)) return 0;
    p = out + saWireEncodeHeader(out, outL, SAM_Constant, (int32_t)bodyL);
    p = put(p, name, nameL);
    *p++ = 0;
    p = put(p, value, valueL);
    *p = 0;
    return SA_HEADER_L + (int32_t)bodyL;
}

int32_t saWireEncodeLayout(uint8_t* out, int32_t outL, const uint8_t* xml, int32_t xmlL) {
    /* A layout body is the XML bytes alone, without a terminator. */
    if (xmlL < 0 || !fits(out, outL, xmlL)) return 0;
    put(out + saWireEncodeHeader(out, outL, SAM_Layout, xmlL), xml, xmlL);
    return SA_HEADER_L + xmlL;
}

int32_t saWireEncodeLogger(uint8_t* out, int32_t outL, uint8_t level, const uint8_t* name, int32_t nameL) {
    uint8_t* p;
    if (nameL < 0 || !fits(out, outL, 1 + (int64_t)nameL)) return 0;
    /* The body is one level byte followed by the name, without a terminator. */
    p = out + saWireEncodeHeader(out, outL, SAM_Logger, 1 + nameL);
    *p++ = level;
    put(p, name, nameL);
    return SA_HEADER_L + 1 + nameL;
}

int32_t saWireEncodeEvent(uint8_t* out, int32_t outL, int16_t lost, uint8_t level, const char* file, int32_t fileL,
                          const char* line, int32_t lineL, const uint8_t* logger, int32_t loggerL,
                          const uint8_t* text, int32_t textL) {
    /* Computed in 64 bits before the range checks, with one byte for each of the file and line
       zero bytes. */
    int64_t bodyL = (int64_t)SA_EVENT_FIXED_L + fileL + 1 + lineL + 1 + loggerL + textL;
    uint16_t lgL = (uint16_t)loggerL;
    uint8_t* p;
    /* The file and line lengths travel as one byte that includes their zero byte, so each is
       capped at 254 (254 + 1 = 255); loggerL must fit its 16-bit field. */
    if (fileL < 0 || fileL > 254 || lineL < 0 || lineL > 254 || loggerL < 0 || loggerL > 0xffff || textL < 0 ||
        !fits(out, outL, bodyL))
        return 0;
    p = out + saWireEncodeHeader(out, outL, SAM_LogEvent, (int32_t)bodyL);
    p = put(p, &lost, 2);
    *p++ = (uint8_t)(fileL + 1);
    *p++ = (uint8_t)(lineL + 1);
    p = put(p, &lgL, 2);
    *p++ = level;
    p = put(p, file, fileL);
    *p++ = 0;
    p = put(p, line, lineL);
    *p++ = 0;
    /* The logger name and text carry no terminators: loggerL and the header's body length delimit
       them. */
    p = put(p, logger, loggerL);
    put(p, text, textL);
    return SA_HEADER_L + (int32_t)bodyL;
}
