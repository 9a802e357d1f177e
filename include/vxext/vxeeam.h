/* The cipher extension "vxeeam": cipher objects by algorithm name, loaded
 * by name through the kernel's loadExtension.
 *
 * Conventions decided here, once, for every caller:
 *  - createCipher answers a new cipher for a known algorithm name
 *    (VXChar text, compared exactly: "SHA256") and null for any other;
 *    destroyCipher (or the cipher's generic destroy) releases it.
 *  - A cipher's algorithm (ALG_S) carries its operations; each takes the
 *    cipher first. A digest runs from the first digestUpdate to
 *    digestFinal, which writes the value, finishes the digest and resets
 *    the cipher, so the next digestUpdate starts a new one.
 *  - Statuses. 0 success; VXSTS_INVALID a missing argument or an output
 *    too small (*len then holds the size needed); VXSTS_UNSUPPORTED an
 *    operation the algorithm does not have; VXSTS_NOMEM out of memory.
 *  - Threads. A cipher serves one thread at a time.
 */
#ifndef VXEXT_VXEEAM_H
#define VXEXT_VXEEAM_H

#include "vx/vxkernel.h"

VX_EXTERN_C_BEGIN

typedef struct EAM_S EAM_S;
typedef EAM_S* EAMh;
typedef struct EAMCipher_S EAMCipher_S;
typedef EAMCipher_S* EAMCipherp;
typedef struct ALG_S ALG_S;

typedef struct EAMCipherCreateParms {
    const VXChar* alg; /* algorithm name */
    VXMemSize algLen;  /* in characters */
    EAMCipherp inh;    /* a cipher to inherit settings from; null */
} EAMCipherCreateParms;

/* Features of a cipher. */
#define EAM_FEATURE_DIGEST 0x1u

/* An algorithm's operations, in this slot order. */
struct ALG_S {
    const char* name;
    VXMemSize digestL; /* bytes of a digest value (32 for SHA256) */
    VXStatus (*digestUpdate)(EAMCipherp cipher, const void* data, VXMemSize len);
    /* *len: the room in `out` on entry, the digest's bytes on return. */
    VXStatus (*digestFinal)(EAMCipherp cipher, void* out, VXMemSize* len);
};

struct EAMCipher_S {
    VX_GENERIC_S hdr; /* destroy releases the cipher */
    EAMh eam;
    const ALG_S* alg;
    VXFlags features; /* EAM_FEATURE_* */
};

/* The extension object, operations in this slot order. */
struct EAM_S {
    VX_EXT_S ext;
    EAMCipherp (*createCipher)(EAMh eam, const EAMCipherCreateParms* parms, VXJnlh jnl);
    VXStatus (*destroyCipher)(EAMh eam, EAMCipherp cipher);
};

VX_EXTERN_C_END

#endif
