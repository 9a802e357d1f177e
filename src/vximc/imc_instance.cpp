// Compiler instances: the creator with its check of the CUDA installation,
// the destroy, and the journaling routine the extension's operations use.
#include <string.h>

#include <new>

#include "imc_internal.h"
#include "vxhost/vxhandle.h"
#include "vxhost/vxjnlapi.h"

namespace {

// Holds nine VXChars with no terminator, so each call below passes the length 9 itself;
// kCudartName below is passed with 14 the same way.
const VXChar kNvccName[] = {'C', 'U', 'D', 'A', '.', 'N', 'V', 'C', 'C'};
const VXChar kCudartName[] = {'C', 'U', 'D', 'A', '.', 'L', 'I', 'B', 'C', 'U', 'D', 'A', 'R', 'T'};
const char kNvccPath[] = "/usr/local/cuda/bin/nvcc";
const char kCudartPath[] = "/usr/local/cuda/lib64/libcudart.so";

template <size_t N>
void widen(const char (&s)[N], VXChar (&out)[N - 1]) {
    // Copies the N-1 characters before the terminator, widening each byte without sign extension.
    // For kNvccPath, N is 25 and out holds 24 VXChars.
    for (size_t i = 0; i + 1 < N; ++i) out[i] = VXChar(static_cast<unsigned char>(s[i]));
}

// Destroys the containers of a record made by the creator, then its pool.
void releaseInstance(vximcCompilerPrivate* cp) {
    // The pool is read before the destructor runs because the record lives inside that pool.
    // Destroying the pool last frees the record's memory after its containers have released
    // theirs.
    VXPoolh pool = cp->pool;
    cp->~vximcCompilerPrivate();
    VX_DESTROY(pool);
}

void fillTable(vximc_compiler* t) {
    t->defineMacro = defineMacro;
    t->defineExtern = defineExternNoSupp;
    t->setSource = setSource;
    t->appendSource = appendSource;
    t->compileCode = compileCode;
    t->destroyCompiler = destroyCompiler;
    t->setOptionString = setOptionString;
    t->setOption = setOption;
    t->getSource = getSource;
    t->clearSource = clearSource;
    t->formatSource = formatSource;
    t->formatSourceArgs = formatSourceArgs;
    t->defineExternList = defineExternListNoSupp;
    t->defineStructureList = defineStructureList;
    t->getLastError = getLastError;
    t->imcsprintf = vximcsprintf;
    t->imcvsprintf = vximcvsprintf;
}

}  // namespace

extern "C" {

// A status other than VX_OK goes to the journal with the variadic arguments, and the message is
// ignored. With VX_OK, a non-null message goes to both the journal and the I/O writer. A null
// parms logs nothing.
void logMessage(vximcCompilerParms* parms, VXSeverity severity, const char* message, VXStatus status, ...) {
    if (!parms) return;
    if (status != VX_OK) {
        if (parms->jnl) {
            va_list ap;
            va_start(ap, status);
            parms->jnl->statusToJnl(parms->jnl, severity, status, ap);
            va_end(ap);
        }
        return;
    }
    if (!message) return;
    static const VXChar kFmt[] = {'%', 'h', 's', 0};
    if (parms->jnl) vxlMessageToJnl(parms->jnl, severity, kFmt, 0, message);
    if (parms->io) parms->io->write(parms->io, message, strlen(message));
}

// Returns 0 when both names already exist or have just been set from the default paths, and 1
// otherwise. Nothing is set when a default file is absent.
int findCudaInstallation(vximcCompilerPrivate* cp) {
    VXHndlp h = Exported_VXHandle;
    if (!cp || !h) return 1;
    const bool nvcc = h->nameExists(h, kNvccName, 9) != 0;
    const bool cudart = h->nameExists(h, kCudartName, 14) != 0;
    if (nvcc && cudart) return 0;
    VXIOEExth io = ioeOf(cp->vximch);
    if (!nvcc) {
        VXChar path[sizeof kNvccPath - 1];
        widen(kNvccPath, path);
        // The length 24 is the widened nvcc path with no terminator.
        if (io->exist(io, path, 24, nullptr) != VX_OK) return 1;
        VXChar value[24];
        // 24 VXChars take 96 bytes only when VXChar is 4 bytes wide, so the build stops here
        // otherwise.
        static_assert(sizeof value == 96, "the path as kernel text");
        memcpy(value, path, sizeof value);
        h->nameSet(h, kNvccName, 9, 1, VXNameString, value, 96, nullptr, 0);
    }
    if (!cudart) {
        VXChar path[sizeof kCudartPath - 1];
        widen(kCudartPath, path);
        if (io->exist(io, path, 34, nullptr) != VX_OK) return 1;
        // Unlike nvcc, the runtime path is stored as narrow bytes: 35 counts the 34 characters
        // plus the NUL.
        h->nameSet(h, kCudartName, 14, 1, VXNameUserDefined, kCudartPath, 35, nullptr, 0);
    }
    return 0;
}

vximc_compiler* cudaNvccInstance(VXExtensionh ext, vximcCompilerParms* parms) {
    VXHndlp h = Exported_VXHandle;
    if (!h || !ext) return nullptr;
    VXPoolCreateParms_S pp{0, 0, nullptr};
    VXPoolh pool = h->poolCreate(h, &pp, nullptr, "vximcCompiler pool");
    if (!pool) return nullptr;
    // The block is sized for cudaCompiler, whose only member is the private record built below.
    void* mem = pool->memAlloc(pool, sizeof(cudaCompiler), VXM_ZERO_FILL);
    if (!mem) {
        VX_DESTROY(pool);
        return nullptr;
    }
    // the containers are built in the zero-filled record; none allocates yet
    auto* cp = new (mem) vximcCompilerPrivate();
    cp->pool = pool;
    cp->vximch = reinterpret_cast<vximcExtensionPrivate*>(ext);
    cp->options.cuda = 1;
    initializeSource(cp);
    // initializeSource signals failure only through the size of initSource, so any length other
    // than the prologue's means failure.
    if (cp->initSource.size() != kPrologueLen) {  // no memory for it
        releaseInstance(cp);
        return nullptr;
    }
    fillTable(&cp->publicCompiler);
    // A failure is logged with status 0, so the message takes the text path of logMessage.
    if (findCudaInstallation(cp) != 0) {
        logMessage(parms, VXSeverityError, "Could not find cuda installation", 0);
        releaseInstance(cp);
        return nullptr;
    }
    // The table is the record's first member, so compilerOf can turn this pointer back into the
    // record.
    return &cp->publicCompiler;
}

// After this call the table pointer no longer refers to live memory.
VXStatus destroyCompiler(vximc_compiler* c) {
    vximcCompilerPrivate* cp = compilerOf(c);
    if (!cp) return VXSTS_INVALID;
    releaseInstance(cp);
    return VX_OK;
}

}  // extern "C"
