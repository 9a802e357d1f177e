/* HMAC-SHA256 of the key exchange on the cipher extension's SHA256. */
#include <string.h>

#include "sa_hasher.h"
#include "vxext/vxeeam.h"
#include "vxhost/vxhandle.h"
#include "vxrecord.h"

/* HMAC block size of SHA256 in bytes. Keys up to this length are zero-padded to it; longer keys
   are first hashed down to SA_DIGEST_L bytes. */
#define BLOCK_L 64

/* `common` comes first, so the public SocketAppenderHasher pointer and the generic handle both
   cast straight back to this record. The keyL key bytes sit in the same allocation, directly after
   the struct. */
typedef struct SAHasher {
    SocketAppenderHasher common;
    VXPoolh pool;
    Loggerp logger;
    EAMh vxeeam;
    EAMCipherp cipher;
    uint8_t* key; /* the copy, right after the record */
    int32_t keyL;
} SAHasher;

/* Clears memory the compiler may not skip: the key must not outlive us. */
static void wipe(void* p, size_t n) {
    /* Each store goes through a volatile pointer so that it is kept, even though the bytes are
       freed or go out of scope right after. */
    volatile uint8_t* v = (volatile uint8_t*)p;
    while (n--) *v++ = 0;
}

VXStatus vx4asockHasherDestroy(VXGenerich gen) {
    SAHasher* h = (SAHasher*)gen;
    Loggerp logger;
    if (!h) return VX_OK;
    logger = h->logger;
    VXR_DEBUG(logger, ">> vx4asockHasherDestroy(0x%p)", (void*)h);
    /* The cipher is destroyed through the extension, so it goes before the extension. Create's
       failure path also lands here with either one possibly still null, so each is checked. */
    if (h->cipher) h->vxeeam->destroyCipher(h->vxeeam, h->cipher);
    if (h->vxeeam) VX_DESTROY(h->vxeeam);
    /* The key copy lives inside the record, so it is cleared before the record returns to the
       pool. A keyL of 0 clears nothing. */
    wipe(h->key, (size_t)h->keyL);
    h->pool->memFree(h->pool, h);
    VXR_DEBUG(logger, "<< 0x0=vx4asockHasherDestroy(0x%p)", (void*)h);
    return VX_OK;
}

/* Adapts the public destroy to the void* signature of the generic destroy slot. */
static VXStatus destroy_generic(void* obj) { return vx4asockHasherDestroy((VXGenerich)obj); }

/* Ends a digest the cipher may still hold after a failed call, so the next
 * one starts clean. */
static void reset(SAHasher* h) {
    /* Only the closing of the running digest matters here: the status of the final is ignored, and
       its output is cleared. */
    uint8_t scratch[SA_DIGEST_L];
    VXMemSize len = sizeof scratch;
    (void)h->cipher->alg->digestFinal(h->cipher, scratch, &len);
    wipe(scratch, sizeof scratch);
}

VXStatus vx4asockHasherBuildDigest(SocketAppenderHasher* hasher, SocketAppenderHashData* data, char* buffer,
                                   int bufferL) {
    SAHasher* h = (SAHasher*)hasher;
    const ALG_S* alg;
    uint8_t k[BLOCK_L], ipad[BLOCK_L], outer[BLOCK_L + SA_DIGEST_L];
    VXMemSize len;
    VXStatus st;
    int i;
    if (!h || !data || !buffer) return VXSTS_INVALID;
    VXR_DEBUG(h->logger, ">> vx4asockHasherBuildDigest(0x%p)", (void*)h);
    /* digestFinal writes a whole SHA256 digest into `buffer`, so no other length is accepted. This
       exit jumps past the wiping because no key bytes have been copied yet. */
    if (bufferL != SA_DIGEST_L) {
        VXR_DEBUG(h->logger, "   Invalid buffer length, expected %d given %d", SA_DIGEST_L, bufferL);
        st = VXSTS_INVALID;
        VXR_ERROR(h->logger, st);
        goto out;
    }
    alg = h->cipher->alg;
    /* Zeroing first pads a short key and fills the tail after a hashed long key. For example, a
       100-byte key becomes its 32-byte digest followed by 32 zero bytes. */
    memset(k, 0, sizeof k);
    if (h->keyL <= BLOCK_L) {
        if (h->keyL > 0) memcpy(k, h->key, (size_t)h->keyL);
        st = VX_OK;
    } else {
        /* a long key is replaced by its digest */
        len = SA_DIGEST_L;
        st = alg->digestUpdate(h->cipher, h->key, (VXMemSize)h->keyL);
        if (!st) st = alg->digestFinal(h->cipher, k, &len);
        if (st) {
            VXR_DEBUG(h->logger, "   Failed finalize shortKey");
            goto failed;
        }
    }
    /* These are the HMAC inner and outer pads. The first 64 bytes of `outer` get the key XOR the
       outer pad; the inner digest is appended after them below. */
    for (i = 0; i < BLOCK_L; ++i) {
        ipad[i] = (uint8_t)(k[i] ^ 0x36);
        outer[i] = (uint8_t)(k[i] ^ 0x5c);
    }
    len = SA_DIGEST_L;
    st = alg->digestUpdate(h->cipher, ipad, BLOCK_L);
    if (!st) st = alg->digestUpdate(h->cipher, data, sizeof *data);
    /* The inner digest, H(key^ipad || data), lands at outer[64..95]. That leaves `outer` holding
       the key^opad block followed by the inner value: 96 bytes for the single update that follows. */
    if (!st) st = alg->digestFinal(h->cipher, outer + BLOCK_L, &len);
    if (st) {
        VXR_DEBUG(h->logger, "   Failed finalize concat iPad and data");
        goto failed;
    }
    /* the outer pad and the inner value in one update */
    len = (VXMemSize)bufferL;
    st = alg->digestUpdate(h->cipher, outer, sizeof outer);
    if (!st) st = alg->digestFinal(h->cipher, buffer, &len);
    if (st) {
        VXR_DEBUG(h->logger, "   Failed finalize concat oPad");
        goto failed;
    }
    goto wiped;
/* Any failed cipher call jumps here. reset closes the digest left running so that the next
   BuildDigest does not hash on top of it. */
failed:
    reset(h);
    VXR_ERROR(h->logger, st);
/* Reached on success and on a cipher failure alike, so the key block and both pads on the stack
   are cleared either way. */
wiped:
    wipe(k, sizeof k);
    wipe(ipad, sizeof ipad);
    wipe(outer, sizeof outer);
out:
    VXR_DEBUG(h->logger, "<< 0x%x=vx4asockHasherBuildDigest(0x%p)", st, (void*)h);
    return st;
}

static VXStatus build_generic(SocketAppenderHasher* hasher, SocketAppenderHashData* data, char* buffer,
                              int bufferL) {
    return vx4asockHasherBuildDigest(hasher, data, buffer, bufferL);
}

SocketAppenderHasher* vx4asockHasherCreate(VXPoolh pool, VXMemPtr key, int keyL, Loggerp logger, int* status) {
    static const VXChar kEam[] = {'v', 'x', 'e', 'e', 'a', 'm'};
    static const VXChar kSha[] = {'S', 'H', 'A', '2', '5', '6'};
    VXHndlp hndl = Exported_VXHandle;
    SAHasher* h = NULL;
    VXStatus st = VX_OK;
    VXR_DEBUG(logger, ">> vx4asockHasherCreate()");
    if (keyL < 0 || (keyL > 0 && !key)) {
        st = VXSTS_INVALID;
        VXR_ERROR(logger, st);
        goto out;
    }
    /* A single zero-filled allocation holds the record and the key copy. The zero fill leaves
       `cipher` and `vxeeam` null, so Destroy skips them on a partly built hasher. */
    h = pool ? (SAHasher*)pool->memAlloc(pool, sizeof *h + (VXMemSize)keyL, VXM_ZERO_FILL) : NULL;
    if (!h) {
        VXR_DEBUG(logger, "   Failed to allocate hasher instance");
        st = VXSTS_NOMEM;
        VXR_ERROR(logger, st);
        goto out;
    }
    h->common.gen.eyecatcher = VX_EYECATCHER;
    h->common.gen.name = "SocketAppenderHasher instance";
    h->common.gen.destroy = destroy_generic;
    h->common.buildDigest = build_generic;
    h->pool = pool;
    h->logger = logger;
    h->keyL = keyL;
    /* h + 1 is the first byte past the struct, where the key copy is placed. */
    h->key = (uint8_t*)(h + 1);
    if (keyL > 0) memcpy(h->key, key, (size_t)keyL);

    /* The extension name and, below, the algorithm name are passed as 6-character arrays with an
       explicit length and no terminator. */
    h->vxeeam = hndl ? (EAMh)hndl->loadExtension(hndl, kEam, 6, NULL) : NULL;
    if (!h->vxeeam) {
        VXR_DEBUG(logger, "   Failed to load EAM support");
        st = VXSTS_NOMEM;
    } else {
        EAMCipherCreateParms parms = {kSha, 6, NULL};
        h->cipher = h->vxeeam->createCipher(h->vxeeam, &parms, NULL);
        if (!h->cipher) {
            VXR_DEBUG(logger, "   Failed to create SHA256 cipher");
            st = VXSTS_NOMEM;
        }
    }
    /* Any failure tears the partly built hasher down through Destroy, which also clears the key
       copy. The caller then gets null and the status. */
    if (st) {
        VXR_ERROR(logger, st);
        vx4asockHasherDestroy(&h->common.gen);
        h = NULL;
    }
out:
    if (status) *status = st;
    VXR_DEBUG(logger, "<< 0x%p=vx4asockHasherCreate(0x%x)", (void*)h, st);
    return h ? &h->common : NULL;
}
