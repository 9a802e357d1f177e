/* Conversions through the kernel's standard pipelines, and copies. */
#include <string.h>

#include "sa_text.h"
#include "vx/vxnls.h"
#include "vxhost/vxhandle.h"

/* Fetches the NLS extension and the kernel's pair of UTF-8 pipelines from the exported handle.
   Each conversion calls it first, so a missing handle gives VXSTS_NOHANDLE and any missing piece
   gives VXSTS_NO_NLS, before the kernel is called. */
static VXStatus pipes(VXNLSExth* nls, VXKIV_DATA_S** kiv) {
    VXHndlp h = Exported_VXHandle;
    if (!h) return VXSTS_NOHANDLE;
    *nls = h->vxnls;
    *kiv = h->vxkivdata;
    if (!*nls || !*kiv || !(*kiv)->fromVXChar || !(*kiv)->toVXChar) return VXSTS_NO_NLS;
    return VX_OK;
}

/* Folds VXSTS_REPLACED into VX_OK, so a transcoding that substituted characters reports success;
   every other status passes through unchanged. */
static VXStatus done(VXStatus st) { return st == VXSTS_REPLACED ? VX_OK : st; }

VXStatus saUtf8Size(const VXChar* s, VXStrSize n, VXMemSize* size) {
    VXNLSExth nls;
    VXKIV_DATA_S* kiv;
    VXStatus st = pipes(&nls, &kiv);
    *size = 0;
    if (st) return st;
    /* A zero or negative count yields size 0 without calling the kernel. */
    if (n <= 0) return VX_OK;
    /* The kernel measures bytes, not characters: 3 characters of 4 bytes each are handed over as
       12 bytes. */
    return done(nls->transcodedLength(nls, kiv->fromVXChar, s, (VXMemSize)n * sizeof(VXChar), size));
}

VXStatus saUtf8Into(const VXChar* s, VXStrSize n, uint8_t* dst, VXMemSize cap, VXMemSize* outL) {
    VXNLSExth nls;
    VXKIV_DATA_S* kiv;
    VXStatus st = pipes(&nls, &kiv);
    *outL = 0;
    if (st) return st;
    if (n <= 0) return VX_OK;
    return done(kiv->fromVXChar->Transcode(kiv->fromVXChar, s, (VXMemSize)n * sizeof(VXChar), dst, cap, outL, NULL));
}

VXStatus saVXCharInto(const uint8_t* s, UTF8ByteLength n, VXChar* dst, VXMemSize cap, VXStrSize* outL) {
    VXNLSExth nls;
    VXKIV_DATA_S* kiv;
    VXMemSize bytes = 0;
    VXStatus st = pipes(&nls, &kiv);
    *outL = 0;
    if (st) return st;
    if (n == 0) return VX_OK;
    st = done(kiv->toVXChar->Transcode(kiv->toVXChar, s, n, dst, cap, &bytes, NULL));
    *outL = (VXStrSize)(bytes / sizeof(VXChar));
    return st;
}

VXStatus saToUtf8(VXPoolh pool, const VXChar* s, VXStrSize n, UTF8Str* out, UTF8ByteLength* outL, SATextStep* step) {
    VXMemSize size = 0, got = 0;
    uint8_t* buf;
    /* Measures first so the block is exactly the UTF-8 size; a measuring failure leaves step at
       SAText_Transcode. */
    VXStatus st = saUtf8Size(s, n, &size);
    *out = NULL;
    *outL = 0;
    *step = SAText_Transcode;
    if (st) return st;
    /* One byte more than measured, for the zero terminator that outL does not count. */
    buf = (uint8_t*)pool->memAlloc(pool, size + 1, 0);
    if (!buf) {
        *step = SAText_Alloc;
        return VXSTS_NOMEM;
    }
    /* The cap passed is size, not size + 1, so the terminator byte written below always stays
       free. */
    st = saUtf8Into(s, n, buf, size, &got);
    if (st) {
        pool->memFree(pool, buf);
        return st;
    }
    buf[got] = 0;
    *out = buf;
    *outL = got;
    *step = SAText_OK;
    return VX_OK;
}

VXStatus saToVXChar(VXPoolh pool, const uint8_t* s, UTF8ByteLength n, VXChar** out, VXStrSize* outL,
                    SATextStep* step) {
    VXStrSize got = 0;
    VXChar* buf;
    VXStatus st;
    *out = NULL;
    *outL = 0;
    *step = SAText_Alloc;
    /* One VXChar per UTF-8 byte is enough because every character takes at least one byte; 5 bytes
       allocate 6 characters, the last for the terminator. */
    buf = (VXChar*)pool->memAlloc(pool, (n + 1) * sizeof(VXChar), 0);
    if (!buf) return VXSTS_NOMEM;
    st = saVXCharInto(s, n, buf, n * sizeof(VXChar), &got);
    if (st) {
        pool->memFree(pool, buf);
        *step = SAText_Transcode;
        return st;
    }
    buf[got] = 0;
    *out = buf;
    *outL = got;
    *step = SAText_OK;
    return VX_OK;
}

VXChar* saDupText(VXPoolh pool, const VXChar* s, VXStrSize n) {
    VXChar* c;
    /* A negative count is refused; a count of 0 still yields a block that holds only the
       terminator. */
    if (!pool || n < 0) return NULL;
    c = (VXChar*)pool->memAlloc(pool, ((VXMemSize)n + 1) * sizeof(VXChar), 0);
    if (!c) return NULL;
    if (n > 0) memcpy(c, s, (size_t)n * sizeof(VXChar));
    c[n] = 0;
    return c;
}

uint8_t* saDupBytes(VXPoolh pool, const uint8_t* s, UTF8ByteLength n) {
    uint8_t* c;
    if (!pool) return NULL;
    c = (uint8_t*)pool->memAlloc(pool, n + 1, 0);
    if (!c) return NULL;
    if (n > 0) memcpy(c, s, (size_t)n);
    c[n] = 0;
    return c;
}

void saWipe(void* p, size_t n) {
    /* Writing through a volatile pointer keeps the compiler from dropping the stores to memory
       that is about to be freed. */
    volatile uint8_t* v = (volatile uint8_t*)p;
    while (p && n--) *v++ = 0;
}

void saFreeSecretText(VXPoolh pool, VXChar* s, VXStrSize n) {
    if (!s) return;
    /* The terminator is wiped too; a negative n is treated as 0, so only the terminator is
       cleared. */
    saWipe(s, ((size_t)(n > 0 ? n : 0) + 1) * sizeof(VXChar));
    pool->memFree(pool, s);
}

void saFreeSecretBytes(VXPoolh pool, uint8_t* s, UTF8ByteLength n) {
    if (!s) return;
    saWipe(s, (size_t)n + 1);
    pool->memFree(pool, s);
}

VXBoolean saTextEqual(const VXChar* a, VXStrSize aL, const VXChar* b, VXStrSize bL) {
    if (aL != bL) return VX_FALSE;
    /* Equal non-positive lengths compare equal without reading either pointer. */
    if (aL <= 0) return VX_TRUE;
    return memcmp(a, b, (size_t)aL * sizeof(VXChar)) == 0 ? VX_TRUE : VX_FALSE;
}

VXBoolean saTextIs(const VXChar* s, VXStrSize n, const char* word) {
    VXStrSize i;
    for (i = 0; i < n; ++i)
        if (!word[i] || s[i] != (VXChar)(unsigned char)word[i]) return VX_FALSE;
    /* After n matching characters the word must end, so "info" against the three characters "inf"
       fails because word[3] is 'o'. */
    return word[n] == 0 ? VX_TRUE : VX_FALSE;
}
