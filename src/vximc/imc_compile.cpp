// Compile and load: the final source goes into a fresh private directory,
// nvcc builds a shared object beside it, the kernel loads that object and
// a code stream hands out its functions until it removes the directory.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <new>

#include "imc_internal.h"
#include "vxhost/vxhandle.h"
#include "vxhost/vxjnlapi.h"

namespace {

// These are journal formats for narrow and for kernel-character text. Like kTmp and kDirPrefix
// they are VXChar arrays. kTmp and kDirPrefix have no terminator, so their lengths 4 and 6 are
// passed alongside them.
const VXChar kFmtNarrow[] = {'%', 'h', 's', 0};
const VXChar kFmtText[] = {'%', 's', 0};
const VXChar kTmp[] = {'/', 't', 'm', 'p'};
const VXChar kDirPrefix[] = {'v', 'x', 'i', 'm', 'c', '-'};

void pause30s() {
    // When interrupted, nanosleep stores the time still left in left. Each retry therefore sleeps
    // only the remainder, and the pause totals about 30 seconds.
    timespec left{30, 0};
    while (nanosleep(&left, &left) != 0) {
    }
}

// A byte that may stand in a file name made from a module name; others
// (a "/" above all) become "_", so the name stays inside the directory.
bool nameByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

// got is zeroed first, so a call that fails early reports 0 bytes.
VXStatus transcode(VXNLSPipelineh pipe, const void* src, VXMemSize srcL, void* dst, VXMemSize dstL,
                   VXMemSize* got) {
    *got = 0;
    return pipe->Transcode(pipe, src, srcL, dst, dstL, got, nullptr);
}

}  // namespace

extern "C" {

// Always reports 0.
VXMemSize getMemoryUsed(vximc_codestream*) { return 0; }

// The journal and the io stream are each optional, and the text goes to whichever is set.
void dumpSource(vximcCodeStreamPrivate* s, const char* text) {
    if (!s || !s->ioParms || !text) return;
    if (s->ioParms->jnl) vxlMessageToJnl(s->ioParms->jnl, VXSeverityNull, kFmtNarrow, 0, text);
    if (s->ioParms->io) s->ioParms->io->write(s->ioParms->io, text, strlen(text));
}

// s must be the imcPrivateCodeStream at the start of a cudaCodeStream, as the cast assumes. A
// failed createName returns at once. A failed makeDir on the first pass retries under /tmp, and
// the status of the second pass is final.
VXStatus createTempDirectory(vximcCodeStreamPrivate* s) {
    if (!s) return VXSTS_INVALID;
    auto* cs = reinterpret_cast<cudaCodeStream*>(s);
    VXIOEExth io = ioeOf(s->vximch);
    VXIOECreateNameParms_S names{kDirPrefix, 6, nullptr, 0, VXIOECreateNameDir};
    VXIOE_PARMS_S parms{0, streamJnl(s)};
    // the default directory first, then /tmp
    for (int attempt = 0; attempt < 2; ++attempt) {
        VXChar* name = nullptr;
        VXStrSize nameL = 0;
        VXStatus st = io->createName(io, attempt ? kTmp : nullptr, attempt ? 4 : 0, &names, nullptr, &name, &nameL);
        if (st != VX_OK) return st;
        // makeDir creates it exclusively (mode 0700): a path someone made
        // meanwhile is refused, never reused
        st = io->makeDir(io, name, nameL, &parms);
        if (st == VX_OK) {
            try {
                // tempdirW later anchors the file names and the removal in destroyCodeStream. If
                // it can't be stored, the new directory is removed so that nothing is left behind.
                cs->tempdirW.assign(reinterpret_cast<const char32_t*>(name), size_t(nameL));
            } catch (...) {
                io->remove(io, name, nameL, VXIOERemoveRecursive, nullptr);
                st = VXSTS_NOMEM;
            }
        }
        // The name from createName is released on every path once createName has succeeded.
        io->createNameDestroy(io, name);
        if (st == VX_OK || attempt == 1) return st;
    }
    return VXSTS_INVALID;
}

}  // extern "C"

VXStatus generateFileNames(vximcCodeStreamPrivate* s, const char* modulename, const std::string& source) {
    auto* cs = reinterpret_cast<cudaCodeStream*>(s);
    vximcExtensionPrivate* x = s->vximch;
    VXIOEExth io = ioeOf(x);
    VXJnlh jnl = streamJnl(s);

    char prefix[100];
    snprintf(prefix, sizeof prefix, "%s_", modulename ? modulename : "vximc");
    for (char* p = prefix; *p; ++p)
        if (!nameByte(static_cast<unsigned char>(*p))) *p = '_';

    VXChar prefixW[256];
    VXMemSize got = 0;
    // VXSTS_REPLACED is accepted for this wide prefix. The narrow conversion below accepts only
    // VX_OK.
    VXStatus st = transcode(x->toVXChar, prefix, strlen(prefix), prefixW, sizeof prefixW, &got);
    if (st != VX_OK && st != VXSTS_REPLACED) {
        if (jnl) {
            vxlMessageToJnl(jnl, VXSeverityError, VXT(U"transcoding filename to VXChar"), 0);
            vxlStatusToJnl(jnl, VXSeverityError, st);
        }
        return st;
    }
    // got counts bytes, so it is divided by sizeof(VXChar) to give a character count.
    VXIOECreateNameParms_S names{prefixW, VXStrSize(got / sizeof(VXChar)), nullptr, 0, VXIOECreateNameFile};
    VXChar* name = nullptr;
    VXStrSize nameL = 0;
    st = io->createName(io, vxc(cs->tempdirW), vxlen(cs->tempdirW), &names, nullptr, &name, &nameL);
    if (st != VX_OK) return st;

    char narrow[1024];
    // The narrow name must fit in 1024 bytes.
    st = transcode(x->fromVXChar, name, VXMemSize(nameL) * sizeof(VXChar), narrow, sizeof narrow, &got);
    // a narrow name with replacement characters in it would name another file
    if (st != VX_OK) {
        logMessage(s->ioParms, VXSeverityError, nullptr, VXIMC_STS_PATH_NOT_NARROW);
        io->createNameDestroy(io, name);
        return st;
    }
    try {
        const VXText base(reinterpret_cast<const char32_t*>(name), size_t(nameL));
        const std::string nbase(narrow, size_t(got));
        s->sourceFileNameW = base + U".cu";
        s->sourceFileName = nbase + ".cu";
        cs->sharedObjectFileNameW = base + U".so";
        cs->sharedObjectFileName = nbase + ".so";
    } catch (...) {
        io->createNameDestroy(io, name);
        return VXSTS_NOMEM;
    }

    // The file is opened for disk output, with sequential access and binary records.
    VXIOEOpenParms_S how{};
    memcpy(how.device, VXIOE_DEVICE_DISK, sizeof how.device);
    how.mode = VXIOEOpenOutput;
    how.ap = VXIOEAccessSequential;
    how.lrecl = 0;
    how.recfm = VXIOERecfmBinary;
    VXIOE_PARMS_S zero{};
    VXStatus open = VX_OK;
    VXIOEh file = io->openStream(io, vxc(s->sourceFileNameW), vxlen(s->sourceFileNameW), &how, nullptr, jnl,
                                 "vxclang src file", &open, &zero);
    if (!file) {
        if (jnl) vxlMessageToJnl(jnl, VXSeverityError, VXT(U"opening output file for codebuffer"), 0);
        io->createNameDestroy(io, name);
        return open != VX_OK ? open : VXSTS_INVALID;
    }
    // The file is closed whatever the write did. A write failure wins over a close failure.
    st = file->writeCC(file, source.data(), source.size(), VXIOE_NEWLINE, 0, &zero);
    VXStatus closed = VX_DESTROY(file);
    if (st == VX_OK) st = closed;
    io->createNameDestroy(io, name);
    return st;
}

extern "C" {

// Each byte of functionName becomes one code point from 0 to 255 before the lookup. Every failure
// is logged through the stream's parms and answers null.
void* getFunctionAddress(vximc_codestream* stream, const char* functionName) {
    cudaCodeStream* cs = streamOf(stream);
    if (!cs) return nullptr;
    vximcCodeStreamPrivate* s = &cs->imcPrivateCodeStream;
    if (!cs->loadModule) {
        logMessage(s->ioParms, VXSeverityError, nullptr, VXIMC_STS_NO_MODULE);
        return nullptr;
    }
    if (!functionName) {
        logMessage(s->ioParms, VXSeverityError, nullptr, VXSTS_INVALID);
        return nullptr;
    }
    void* addr = nullptr;
    try {
        VXText w;
        for (const char* p = functionName; *p; ++p) w.push_back(char32_t(static_cast<unsigned char>(*p)));
        addr = cs->loadModule->findFunction(cs->loadModule, vxc(w), vxlen(w), streamJnl(s));
    } catch (...) {
        logMessage(s->ioParms, VXSeverityError, nullptr, VXSTS_NOMEM);
        return nullptr;
    }
    if (!addr) logMessage(s->ioParms, VXSeverityError, nullptr, VXIMC_STS_NO_FUNCTION, functionName);
    return addr;
}

// The module is destroyed before the directory is removed, and the directory is kept when
// saveTemps is set. The pool is taken out first because the stream itself lives in it. The
// destructor runs, then the pool goes and its memory with it, which leaves stream dangling.
VXStatus destroyCodeStream(vximc_codestream* stream) {
    cudaCodeStream* cs = streamOf(stream);
    if (!cs) return VXSTS_INVALID;
    vximcCodeStreamPrivate* s = &cs->imcPrivateCodeStream;
    VXIOEExth io = ioeOf(s->vximch);
    s->sourceFileName.clear();
    s->sourceFileNameW.clear();
    cs->sharedObjectFileName.clear();
    cs->sharedObjectFileNameW.clear();
    if (cs->loadModule) VX_DESTROY(cs->loadModule);
    cs->loadModule = nullptr;
    if (!s->options.saveTemps && !cs->tempdirW.empty() &&
        io->exist(io, vxc(cs->tempdirW), vxlen(cs->tempdirW), nullptr) == VX_OK)
        io->remove(io, vxc(cs->tempdirW), vxlen(cs->tempdirW), VXIOERemoveRecursive, nullptr);
    VXPoolh pool = s->pool;
    cs->~cudaCodeStream();
    VX_DESTROY(pool);
    return VX_OK;
}

// Builds one stream from these parts: its own pool holding the cudaCodeStream, a copy of the log
// parms, the concatenated source, a temp directory, the .cu file, an nvcc run and the loaded .so.
// Any failure tears the partial stream down through fail.
vximc_codestream* compileCode(vximc_compiler* c, vximcCompilerParms* parms, const char* module) {
    vximcCompilerPrivate* cp = compilerOf(c);
    VXHndlp h = Exported_VXHandle;
    if (!cp || !h) return nullptr;
    reconcileInternalOptions(cp->vximch->envOptions, &cp->options);
    // The parms of this call win over those stored in the compiler.
    vximcCompilerParms* logParms = parms ? parms : cp->ioParms;
    if (cp->options.sleep) pause30s();

    VXPoolCreateParms_S pp{0, 0, nullptr};
    VXPoolh pool = h->poolCreate(h, &pp, nullptr, "vximcCodeStream pool");
    if (!pool) {
        logMessage(logParms, VXSeverityError, nullptr, VXSTS_NOMEM);
        return nullptr;
    }
    void* mem = pool->memAlloc(pool, sizeof(cudaCodeStream), VXM_ZERO_FILL);
    if (!mem) {
        VX_DESTROY(pool);
        logMessage(logParms, VXSeverityError, nullptr, VXSTS_NOMEM);
        return nullptr;
    }
    // Placement new runs over zero-filled pool memory. destroyCodeStream later runs the destructor
    // and releases the pool.
    auto* cs = new (mem) cudaCodeStream();
    vximcCodeStreamPrivate* s = &cs->imcPrivateCodeStream;
    s->pool = pool;
    s->vximch = cp->vximch;
    s->compilerp = cp;
    s->publicCodeStream.getFunctionAddress = getFunctionAddress;
    s->publicCodeStream.destroyCodeStream = destroyCodeStream;
    s->publicCodeStream.getMemoryUsed = getMemoryUsed;

    // Only failure calls clearSource; on success the compiler's source is left as it is.
    auto fail = [&]() -> vximc_codestream* {
        destroyCodeStream(&s->publicCodeStream);
        clearSource(c);
        return nullptr;
    };

    if (logParms) {
        // ioParms is copied into the pool, so the caller's parms need not outlive the stream.
        s->ioParms = static_cast<vximcCompilerParms*>(pool->memAlloc(pool, sizeof(vximcCompilerParms), 0));
        if (!s->ioParms) {
            logMessage(logParms, VXSeverityError, nullptr, VXSTS_NOMEM);
            return fail();
        }
        *s->ioParms = *logParms;
    }
    s->options = cp->options;

    std::string finalSource;
    VXText cmdline;
    std::vector<VXText> argv;
    try {
        // The compiled text is initSource, then macros, then source, in that order.
        finalSource.reserve(cp->initSource.size() + cp->macros.size() + cp->source.size());
        finalSource += cp->initSource;
        finalSource += cp->macros;
        finalSource += cp->source;
    } catch (...) {
        logMessage(s->ioParms, VXSeverityError, nullptr, VXSTS_NOMEM);
        return fail();
    }
    if (cp->options.dumpSource) dumpSource(s, finalSource.c_str());
    // The directory must exist first, because generateFileNames makes its names inside tempdirW.
    if (createTempDirectory(s) != VX_OK) return fail();
    if (generateFileNames(s, module, finalSource) != VX_OK) return fail();
    // Every failure of buildNvccCommandLine is reported as VXSTS_NOMEM.
    if (buildNvccCommandLine(cp, s, cmdline, argv) != VX_OK) {
        logMessage(s->ioParms, VXSeverityError, nullptr, VXSTS_NOMEM);
        return fail();
    }
    if (VXJnlh jnl = streamJnl(s)) vxlMessageToJnl(jnl, VXSeverityNull, kFmtText, 0, vxc(cmdline));
    if (launchCommand(s, cmdline, argv) != VX_OK) {
        logMessage(s->ioParms, VXSeverityError, nullptr, VXIMC_STS_COMPILE_FAILED);
        return fail();
    }
    // Loads the .so by its full path, with vxNoSearch.
    cs->loadModule = h->vxExtModLoad(h, vxc(cs->sharedObjectFileNameW), vxlen(cs->sharedObjectFileNameW), vxNoSearch,
                                     streamJnl(s));
    if (!cs->loadModule) {
        logMessage(s->ioParms, VXSeverityError, nullptr, VXIMC_STS_LOAD_FAILED);
        return fail();
    }
    // The caller gets the public part, which it releases through destroyCodeStream.
    return &s->publicCodeStream;
}

}  // extern "C"
