// Private records and internal routines of the GPU source compiler
// extension. The records begin with their public tables (vx/vximc.h), so a
// table pointer is also a pointer to its record. Their texts and maps are
// standard containers inside pool memory: constructed in place when the
// record is made, destroyed explicitly before its pool goes.
#ifndef VXIMC_IMC_INTERNAL_H
#define VXIMC_IMC_INTERNAL_H

#include <stdarg.h>

#include <map>
#include <string>
#include <vector>

#include "vx/vximc.h"
#include "vx/vxnls.h"
#include "vxext/vxels.h"
#include "vxext/vxioe.h"

// Kernel text held by the records (VXChar and char32_t are the same size).
typedef std::u32string VXText;

inline const VXChar* vxc(const VXText& t) { return reinterpret_cast<const VXChar*>(t.c_str()); }
inline VXStrSize vxlen(const VXText& t) { return VXStrSize(t.size()); }
// A kernel-text literal: VXT(U"text").
inline const VXChar* VXT(const char32_t* s) { return reinterpret_cast<const VXChar*>(s); }

struct vximcExtensionPrivate {
    vximcExtension publicExtension;
    VXPoolh pool;               // holds this record and envOptions
    VXNLSPipelineh fromVXChar;  // VXChar text -> encoding 62
    VXNLSPipelineh toVXChar;    // encoding 62 -> VXChar text
    VXExtensionh vxioeh;
    vximcInternalOptions* envOptions;
};

struct vxcudajitExtensionPrivate {
    vximcExtensionPrivate imcPrivateExtension;
    VXExtensionh vxelsh;
};

struct vximcCompilerPrivate {
    vximc_compiler publicCompiler;
    vximcExtensionPrivate* vximch;
    VXPoolh pool;  // holds this record
    std::string initSource;
    std::string source;
    std::string macros;
    std::map<std::string, VXMemPtr> externs;
    vximcInternalOptions options;
    vximcCompilerParms* ioParms;  // never set: journals through it go nowhere
    VXText loadLibNameW;
    std::string loadLibName;
};

struct cudaCompiler {
    vximcCompilerPrivate imcPrivateCompiler;
};

struct vximcCodeStreamPrivate {
    vximc_codestream publicCodeStream;
    VXPoolh pool;  // holds this record and the parameter copy
    vximcCompilerPrivate* compilerp;
    vximcInternalOptions options;
    vximcExtensionPrivate* vximch;
    vximcCompilerParms* ioParms;
    std::string sourceFileName;
    VXText sourceFileNameW;
};

struct cudaCodeStream {
    vximcCodeStreamPrivate imcPrivateCodeStream;
    std::string sharedObjectFileName;
    VXText sharedObjectFileNameW;
    VXModuleh loadModule;
    VXText tempdirW;
};

inline vximcCompilerPrivate* compilerOf(vximc_compiler* c) { return reinterpret_cast<vximcCompilerPrivate*>(c); }
inline cudaCodeStream* streamOf(vximc_codestream* s) { return reinterpret_cast<cudaCodeStream*>(s); }
inline VXELSExth elsOf(vximcExtensionPrivate* x) {
    return reinterpret_cast<VXELSExth>(reinterpret_cast<vxcudajitExtensionPrivate*>(x)->vxelsh);
}
inline VXIOEExth ioeOf(vximcExtensionPrivate* x) { return reinterpret_cast<VXIOEExth>(x->vxioeh); }

// The stream's journal: that of its parameters, or none.
inline VXJnlh streamJnl(const vximcCodeStreamPrivate* s) { return s->ioParms ? s->ioParms->jnl : nullptr; }

VX_EXTERN_C_BEGIN

// ------------------------------------------------------------- exported

VX_EXPORT VXExtensionh vxcudajit(VXHndlp hndl, VXJnlh jnl);
VX_EXPORT VXStatus vxcudajitGetReqVersion(VXExtensionh ext, size_t* major, size_t* minor, size_t* delta);
VX_EXPORT VXStatus vxcudajitGetVersion(VXExtensionh ext, size_t* major, size_t* minor, size_t* delta);
VX_EXPORT VXStatus vxcudajitRealDestroy(VXExtensionh ext);
VX_EXPORT vximc_compiler* chooseInstance(VXExtensionh ext, vximcCompilerParms* parms, vximcInstanceType instance);
VX_EXPORT const VXMsgCatalogue* vxMsgCatalogue(void);

VX_EXPORT vximc_compiler* cudaNvccInstance(VXExtensionh ext, vximcCompilerParms* parms);
VX_EXPORT void logMessage(vximcCompilerParms* parms, VXSeverity severity, const char* message, VXStatus status,
                          ...);

VX_EXPORT void initializeSource(vximcCompilerPrivate* compiler);
VX_EXPORT VXStatus defineMacro(vximc_compiler* c, const char* macro);
VX_EXPORT VXStatus setSource(vximc_compiler* c, const char* source);
VX_EXPORT VXStatus appendSource(vximc_compiler* c, VXBoolean ensureNewline, const char* text, int64_t length);
VX_EXPORT VXStatus clearSource(vximc_compiler* c);
VX_EXPORT char* getSource(vximc_compiler* c);
VX_EXPORT VXMemSize getSourceLen(vximc_compiler* c);
VX_EXPORT VXStatus formatSource(vximc_compiler* c, VXBoolean bEnsureNewline, const char* fmt, ...);
VX_EXPORT VXStatus formatSourceArgs(vximc_compiler* c, VXBoolean bEnsureNewline, const char* fmt, va_list args);
VX_EXPORT VXStatus defineStructureList(vximc_compiler* c, vximcStructureDefinition* strList, int count);
VX_EXPORT VXStatus defineExtern(vximc_compiler* c, const char* name, VXMemPtr address);
VX_EXPORT VXStatus defineExternList(vximc_compiler* c, vximcExternalDefinition* list, int count);
VX_EXPORT VXStatus defineExternNoSupp(vximc_compiler* c, const char* name, VXMemPtr address);
VX_EXPORT VXStatus defineExternListNoSupp(vximc_compiler* c, vximcExternalDefinition* list, int count);
VX_EXPORT VXStatus setLoadLibraryName(vximc_compiler* c, const VXChar* name, int length);
VX_EXPORT VXStatus getLastError(vximc_compiler* c);

VX_EXPORT VXStatus setOption(vximc_compiler* c, vximcCompilerOptions option, int64_t value);
VX_EXPORT int64_t getOption(vximc_compiler* c, vximcCompilerOptions option);
VX_EXPORT VXStatus setOptionString(vximc_compiler* c, const char* opts);
VX_EXPORT void reconcileInternalOptions(const vximcInternalOptions* envOptions, vximcInternalOptions* compilerOptions);
VX_EXPORT void checkForEnvOptions(vximcExtensionPrivate* pext);

VX_EXPORT VXMemSize getMemoryUsed(vximc_codestream* s);
VX_EXPORT VXStatus createTempDirectory(vximcCodeStreamPrivate* stream);
VX_EXPORT void dumpSource(vximcCodeStreamPrivate* stream, const char* sourceBuffer);

// --------------------------------------------------------------- engine

int vximcsprintf(void* bogus, char* ds, const char* cs, ...);
int vximcvsprintf(void* bogus, char* ds, const char* cs, va_list args);
int csprintf(const char* cs, ...);
int cvsprintf(const char* cs, va_list args);

// ------------------------------------------------------------- internal

int findCudaInstallation(vximcCompilerPrivate* compiler);
VXStatus destroyCompiler(vximc_compiler* c);
VXStatus setOptionStringInternal(vximcInternalOptions* options, vximcCompilerParms* parms, const char* opts);
vximc_codestream* compileCode(vximc_compiler* c, vximcCompilerParms* parms, const char* module);
void* getFunctionAddress(vximc_codestream* s, const char* functionName);
VXStatus destroyCodeStream(vximc_codestream* s);

VX_EXTERN_C_END

// The stream's source and shared-object names, and its source file.
VXStatus generateFileNames(vximcCodeStreamPrivate* stream, const char* modulename, const std::string& source);

// The command line as text (journaled) and as the argument vector that is
// run: the same pieces, so the text shows exactly what runs. An unreadable
// CUDA.NVCC leaves both empty.
VXStatus buildNvccCommandLine(vximcCompilerPrivate* compilerp, vximcCodeStreamPrivate* codeStreamp,
                              VXText& nvccCmdlineW, std::vector<VXText>& argv);

// Runs the command and journals its output; the exit code or a status.
// Output past the limit is cut: the compiler then has drainMs to close its
// output and end, else it is stopped.
constexpr uint32_t kNvccDrainMs = 60000;
VXStatus launchCommand(vximcCodeStreamPrivate* codeStreamp, const VXText& cmdline, const std::vector<VXText>& argv,
                       uint32_t drainMs = kNvccDrainMs);

// Calls line(data, length) for each journal line of child output: lines end
// at "\n" (not included) or at the end; nothing follows a last "\n".
template <class F>
void splitOutputLines(const char* buf, size_t n, F line) {
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        if (buf[i] == '\n') {
            line(buf + start, i - start);
            start = i + 1;
        }
    }
    if (start < n) line(buf + start, n - start);
}

// Natural alignment of a member from its declarator: 0 for none.
unsigned declaratorAlignment(const char* declarator);

// Whether a declarator may be formatted with (name, size): at most a first
// %s, then one integer conversion, and %%.
bool declaratorValid(const char* declarator);

// The prologue every source begins with.
extern const char kPrologue[];
extern const size_t kPrologueLen;

#endif
