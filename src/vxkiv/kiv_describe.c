/* Catalogue texts of statuses through the message extensions, for journal
 * lines and log records. Nothing in the client calls these; action code
 * that links the library does. */
#include <string.h>

#include "kiv_internal.h"
#include "vxext/vxedynmsg.h"
#include "vxhost/vxhandle.h"

/* What a status of 0 stands for. */
#define KIV_STATUS_ZERO KIVSTS(0x88bfc001u)

static char* copy_text(VXPoolh pool, const char* text, VXStrSize textL) {
    if (!pool || !text || textL < 0 || (uint64_t)textL >= SIZE_MAX) return NULL;
    char* copy = pool->memAlloc(pool, (VXMemSize)textL + 1, 0);
    if (!copy) return NULL;
    memcpy(copy, text, (size_t)textL);
    copy[textL] = '\0';
    return copy;
}

/* The text of a positive status through "vxedynmsg"; null when it has none.
 * The text is copied before the extension goes: it lives in its image. */
static char* dynamic_text(VXPoolh pool, VXLocaleh locale, VXStatus status) {
    static const VXChar kName[] = {'v', 'x', 'e', 'd', 'y', 'n', 'm', 's', 'g'};
    VXHndlp h = Exported_VXHandle;
    if (!h || !h->loadExtension) return NULL;
    VXEDYNMSG_S* ext = (VXEDYNMSG_S*)h->loadExtension(h, kName, 9, NULL);
    if (!ext) return NULL;
    const char* text = NULL;
    VXStrSize textL = 0;
    char* copy = NULL;
    if (ext->get && ext->get(ext, locale, status, &text, &textL) == VX_OK) copy = copy_text(pool, text, textL);
    VX_DESTROY(&ext->ext);
    return copy;
}

/* The text from the locale's message extension: UTF-8 first, then kernel
 * characters converted into the pool. */
static char* locale_text(VXPoolh pool, VXLocaleh locale, VXStatus status) {
    VXEMSG_S* msg = locale ? (VXEMSG_S*)locale->extVxemsg : NULL;
    if (!msg) return NULL;
    const char* u8 = NULL;
    VXStrSize u8L = 0;
    if (msg->getTextU && msg->getTextU(msg, status, &u8, &u8L) == VX_OK && u8) return copy_text(pool, u8, u8L);
    const VXChar* vx = NULL;
    VXStrSize vxL = 0;
    if (!msg->getText || msg->getText(msg, status, &vx, &vxL) != VX_OK || !vx) return NULL;
    char* out = NULL;
    return kivzCvtFromVXChar(pool, vx, vxL, &out, NULL) == VX_OK ? out : NULL;
}

static char* describe(VXPoolh pool, VXLocaleh locale, VXStatus status) {
    if (status == 0) status = KIV_STATUS_ZERO;
    if (status > 0) {
        char* text = dynamic_text(pool, locale, status);
        if (text) return text;
        status = KIV_STATUS_ZERO;
    }
    return locale_text(pool, locale, status);
}

/* A '%' that is not one of a "%%" pair. */
static int has_placeholder(const char* text) {
    for (const char* p = text; *p; p++) {
        if (*p != '%') continue;
        if (p[1] != '%') return 1;
        p++;
    }
    return 0;
}

VX_EXPORT char* kivzGetDescription(VXPoolh pool, VXLocaleh locale, VXStatus status) {
    return describe(pool, locale, status);
}

VX_EXPORT char* kivzFormatStatusForJnl(VXPoolh pool, VXLocaleh locale, VXStatus status, VXStatus fallback) {
    char* text = describe(pool, locale, status);
    if (text && !has_placeholder(text)) return text;
    if (text) pool->memFree(pool, text);
    if (fallback == 0) return NULL;
    text = describe(pool, locale, fallback);
    if (text && !has_placeholder(text)) return text;
    if (text) pool->memFree(pool, text);
    return NULL;
}

VX_EXPORT char* kivzFormatStatusForLog(VXPoolh pool, VXLocaleh locale, VXStatus status) {
    static const VXChar kHex[] = {'0', 'x', '%', '0', '8', 'l', 'x', 0};
    char* text = describe(pool, locale, status);
    if (text && !has_placeholder(text)) return text;
    if (text) pool->memFree(pool, text);
    if (!pool) return NULL;
    char* buf = pool->memAlloc(pool, 32, 0);
    if (!buf) return NULL;
    size_t n = 0;
    /* integers travel as 64 bits; the status's own 32 give 8 digits */
    if (kivzFormatBuff(locale, kHex, 0, buf, 31, &n, (uint64_t)(uint32_t)status) != VX_OK) n = 0;
    buf[n < 31 ? n : 31] = '\0';
    return buf;
}
