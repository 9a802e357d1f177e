/* The stand-in cipher extension: SHA256 digests through OpenSSL's EVP. */
#include <stdlib.h>
#include <string.h>

#include <openssl/evp.h>

#include "vxeeam_standin.h"
#include "vx_standin.h"

/* pub comes first so an EAMCipherp can be cast straight back. started says whether md holds a
   digest in progress. next links the live ciphers so they can be released when the extension ends. */
typedef struct Cipher {
    EAMCipher_S pub; /* first: an EAMCipherp is its record */
    EVP_MD_CTX* md;
    int started;
    struct Cipher* next; /* the extension's live ciphers */
} Cipher;

/* ciphers is a singly linked list with the newest first. */
typedef struct Eam {
    EAM_S pub;
    Cipher* ciphers;
} Eam;

static VXHndlp g_handle;
/* Count of live ciphers across every extension in the process, read by vxeeamtest_ciphers_live. It
   is changed with relaxed atomics. */
static long g_live; /* atomically */

static VXStatus sha_update(EAMCipherp c, const void* data, VXMemSize len);
static VXStatus sha_final(EAMCipherp c, void* out, VXMemSize* len);
/* The algorithm's name, its 32-byte digest length, and its update and final functions. */
static const ALG_S kSha256 = {"SHA256", 32, sha_update, sha_final};

/* The digest context is started on the first update or at final, and started again after each
   final. */
static VXStatus start(Cipher* c) {
    if (c->started) return VX_OK;
    if (EVP_DigestInit_ex(c->md, EVP_sha256(), NULL) != 1) return VXSTS_NOMEM;
    c->started = 1;
    return VX_OK;
}

static VXStatus sha_update(EAMCipherp cp, const void* data, VXMemSize len) {
    Cipher* c = (Cipher*)cp;
    VXStatus st;
    /* A null data pointer is allowed only when len is zero. */
    if (!c || (len && !data)) return VXSTS_INVALID;
    st = start(c);
    if (st) return st;
    return EVP_DigestUpdate(c->md, data, (size_t)len) == 1 ? VX_OK : VXSTS_INVALID;
}

static VXStatus sha_final(EAMCipherp cp, void* out, VXMemSize* len) {
    Cipher* c = (Cipher*)cp;
    unsigned int n = 0;
    VXStatus st;
    if (!c || !out || !len) return VXSTS_INVALID;
    /* If the buffer is too small, *len is set to the needed 32 and the call fails without ending
       the digest, so the caller can retry. */
    if (*len < kSha256.digestL) {
        *len = kSha256.digestL;
        return VXSTS_INVALID;
    }
    st = start(c); /* an empty digest is a digest too */
    if (st) return st;
    /* started is cleared before EVP_DigestFinal_ex runs, so the next update begins a new digest
       even if finishing fails. */
    c->started = 0; /* the next update starts a new digest */
    if (EVP_DigestFinal_ex(c->md, out, &n) != 1) return VXSTS_INVALID;
    *len = n;
    return VX_OK;
}

static void unlink_cipher(Eam* e, Cipher* c) {
    Cipher** p;
    /* Walking a pointer to each link unlinks the head and inner nodes the same way. A cipher not
       found in the list is left alone. */
    for (p = &e->ciphers; *p; p = &(*p)->next) {
        if (*p == c) {
            *p = c->next;
            return;
        }
    }
}

static void free_cipher(Cipher* c) {
    EVP_MD_CTX_free(c->md);
    free(c);
    __atomic_sub_fetch(&g_live, 1, __ATOMIC_RELAXED);
}

static VXStatus destroy_cipher(EAMh eam, EAMCipherp cp) {
    Eam* e = (Eam*)eam;
    Cipher* c = (Cipher*)cp;
    /* Refuses a cipher whose record names another extension. */
    if (!e || !c || c->pub.eam != eam) return VXSTS_INVALID;
    unlink_cipher(e, c);
    free_cipher(c);
    return VX_OK;
}

static VXStatus cipher_generic_destroy(void* obj) {
    Cipher* c = (Cipher*)obj;
    return c ? destroy_cipher(c->pub.eam, &c->pub) : VXSTS_INVALID;
}

static EAMCipherp create_cipher(EAMh eam, const EAMCipherCreateParms* parms, VXJnlh jnl) {
    static const VXChar kName[] = {'S', 'H', 'A', '2', '5', '6'};
    Eam* e = (Eam*)eam;
    Cipher* c;
    (void)jnl;
    /* The name must be exactly the six VXChar units S, H, A, 2, 5, 6, so both case and length
       count. */
    if (!e || !parms || !parms->alg || parms->algLen != 6 || memcmp(parms->alg, kName, sizeof kName) != 0)
        return NULL;
    c = (Cipher*)calloc(1, sizeof *c);
    if (!c) return NULL;
    c->md = EVP_MD_CTX_new();
    if (!c->md) {
        free(c);
        return NULL;
    }
    c->pub.hdr.eyecatcher = VX_EYECATCHER;
    c->pub.hdr.name = "SHA256 cipher";
    c->pub.hdr.destroy = cipher_generic_destroy;
    c->pub.eam = eam;
    c->pub.alg = &kSha256;
    c->pub.features = EAM_FEATURE_DIGEST;
    /* New ciphers are pushed at the head of the list. */
    c->next = e->ciphers;
    e->ciphers = c;
    __atomic_add_fetch(&g_live, 1, __ATOMIC_RELAXED);
    return &c->pub;
}

static VXStatus real_destroy(VX_EXT_S* ext) {
    Eam* e = (Eam*)ext;
    /* Any cipher not yet destroyed is freed here along with the extension. */
    while (e->ciphers) {
        Cipher* c = e->ciphers;
        e->ciphers = c->next;
        free_cipher(c);
    }
    free(e);
    return VX_OK;
}

VX_STANDIN_ENTRY_PAIR(g_handle)

VX_EXPORT VX_EXT_S* vxeeam(VXHndlp h, VXJnlh jnl) {
    Eam* e;
    (void)jnl;
    e = (Eam*)calloc(1, sizeof *e);
    if (!e) return NULL;
    e->pub.ext.hdr.eyecatcher = VX_EYECATCHER;
    e->pub.ext.hdr.name = "vxeeam";
    e->pub.ext.getReqVersion = vx_standin_req_version;
    e->pub.ext.getVersion = vx_standin_version;
    /* With a null h and no stored handle, the extension is still made, with hndl null. */
    e->pub.ext.hndl = h ? h : g_handle;
    e->pub.ext.realDestroy = real_destroy;
    e->pub.ext.findFunction = vx_standin_no_function;
    e->pub.createCipher = create_cipher;
    e->pub.destroyCipher = destroy_cipher;
    return &e->pub.ext;
}

VX_EXPORT long vxeeamtest_ciphers_live(void) { return __atomic_load_n(&g_live, __ATOMIC_RELAXED); }
