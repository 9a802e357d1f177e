/* The in-memory compiler family "vximc": records shared by its extensions
 * (the GPU source compiler "vxcudajit") and their callers.
 *
 * Conventions:
 *  - The extension object begins with vximcExtension; its chooseInstance
 *    hands out compiler instances. Instances (vximc_compiler) and code
 *    streams (vximc_codestream) are plain operation tables without the
 *    generic header: release them through their own destroyCompiler and
 *    destroyCodeStream, streams and instances before the extension. Each
 *    operation takes its table first.
 *  - An empty slot is null; test a slot before calling it.
 *  - Texts are narrow (byte) texts ended by a zero byte unless a length is
 *    given; load-library names are kernel text (VXChar) with a length.
 *  - vximcCompilerParms carry the journal (and a device for plain
 *    messages) of one call; either may be null, and null parameters
 *    journal nothing. A code stream keeps a copy of the parameters it was
 *    compiled with, not of the journal and device they name: those stay
 *    the caller's and must outlive the stream.
 *  - An instance, and the streams it compiled, are used by one thread at a
 *    time; compileCode runs the compiler as a child process and waits for
 *    it on a kernel event, so it is called on a kernel thread.
 *  - The environment's option text (VXIMC_OPTIONS) is read only by
 *    checkForEnvOptions and applied to an instance's options at each
 *    compile; it is meant to run once, before compiles start, since it
 *    replaces the extension-wide record that compiles read.
 *  - The compiler's output is journaled line by line at severity Note,
 *    each line prefixed "nvcc: ". Output of 9999 bytes or more fails the
 *    compile (0x803fc009) and is dropped unjournaled; a verbose compile
 *    with many errors can reach that size.
 */
#ifndef VX_VXIMC_H
#define VX_VXIMC_H

#include <stdarg.h>
#include "vxkernel.h"

VX_EXTERN_C_BEGIN

typedef VX_EXT_S VXExtension;
typedef VX_EXT_S* VXExtensionh;

/* ------------------------------------------------------------- statuses */

#define VXIMC_STS_PATH_NOT_NARROW VXS(0x953fc80cu) /* a created file path has no narrow form */
#define VXIMC_STS_NOT_AN_OPTION VXS(0x953fc80du)   /* a word of an option text is no keyword; arg: the word */
#define VXIMC_STS_MEMBER_OVERLAP VXS(0x953fc80eu)  /* a member begins before the end of the one before */
#define VXIMC_STS_LOAD_FAILED VXS(0x953fc812u)     /* the built shared object could not be loaded */
#define VXIMC_STS_NO_MODULE VXS(0x953fc813u)       /* lookup in a stream without a module */
#define VXIMC_STS_COMPILE_FAILED VXS(0x953fc815u)  /* nvcc could not run or exited non-zero */
#define VXIMC_STS_NO_FUNCTION VXS(0x953fc816u)     /* no function of that name; arg: the name */
#define VXIMC_STS_NOT_SUPPORTED VXS(0x953fc819u)   /* not supported by this instance kind */

/* --------------------------------------------------------- enumerations */

typedef enum vximcInstanceType {
    VXIMC_Default_Instance = 0,
    VXIMC_Clang_Instance = 1,
    VXIMC_Cuda_Instance = 2,
    VXIMC_Vxcg_Instance = 3
} vximcInstanceType;

/* Option identifiers. Only those with a field in vximcInternalOptions are
 * stored; setting any other changes nothing, reading it answers 0. */
typedef enum vximcCompilerOptions {
    VXIMC_Debug = 42,
    VXIMC_Optimize = 43,
    VXIMC_SuppressWarning = 44,
    VXIMC_EnableWarning = 45,
    VXIMC_WarningToError = 46,
    VXIMC_LSTQ = 47,
    VXIMC_Disassemble = 48,
    VXIMC_DumpSource = 49,
    VXIMC_FPSync = 51,
    VXIMC_IDLength = 53,
    VXIMC_MaxLine = 54,
    VXIMC_MaxPPArg = 55,
    VXIMC_SourceOnly = 56,
    VXIMC_MapTags = 57,
    VXIMC_DebugBeautify = 60,
    VXIMC_LLVMDebug = 61,
    VXIMC_Sleep = 63,
    VXIMC_LLVMIR = 64,
    VXIMC_Cuda = 65,
    VXIMC_ObjectFile = 66,
    VXIMC_GenerateCode = 67,
    VXIMC_Verbose = 68,
    VXIMC_SaveTemps = 69,
    VXIMC_CudaGPUArch = 70,
    VXIMC_CreateLoadLibrary = 71,
    VXIMC_Hdep = 72,
    VXIMC_SaveModule = 73
} vximcCompilerOptions;

/* ------------------------------------------------------------- records */

/* An instance's options; in the environment's record -1 means "not set". */
typedef struct vximcInternalOptions {
    int32_t disassemble;   /* VXIMC_Disassemble */
    int32_t llvmir;        /* VXIMC_LLVMIR */
    int32_t llvmDebug;     /* VXIMC_LLVMDebug */
    int32_t cuda;          /* VXIMC_Cuda; 1 in a new instance */
    int32_t dumpSource;    /* VXIMC_DumpSource: the final source to the journal */
    int32_t objectFile;    /* VXIMC_ObjectFile */
    int32_t debug;         /* VXIMC_Debug: " -g -G" */
    int32_t optimize;      /* VXIMC_Optimize: " -O<n>" when not 0 */
    int32_t verbose;       /* VXIMC_Verbose: " --verbose" */
    int32_t saveTemps;     /* VXIMC_SaveTemps: the directory stays */
    int32_t sleep;         /* VXIMC_Sleep: 30 seconds before each compile */
    int32_t cudaGPUArch;   /* VXIMC_CudaGPUArch: sm_<n>; 0 means 35 */
    int32_t createLoadLib; /* VXIMC_CreateLoadLibrary */
    int32_t hdep;          /* VXIMC_Hdep */
    int32_t saveModule;    /* VXIMC_SaveModule */
    int32_t sourceOnly;    /* VXIMC_SourceOnly */
} vximcInternalOptions;

/* Logging parameters of a call. */
typedef struct vximcCompilerParms {
    VXJnlh jnl;  /* messages and statuses; may be null */
    void* log;   /* not used */
    VXIOh io;    /* also receives plain messages; may be null */
    VXMemPtr pad[10];
} vximcCompilerParms;

/* One member of a structure to generate: its declaration is `pcDeclarator`
 * formatted with the member name and its size (as an int). A declarator
 * holds at most a first "%s" (the name), then one d, i, u or x conversion
 * (flags and width allowed; the size), and "%%". */
typedef struct vximcMemberDefinition {
    const char* pcName; /* null ends the list */
    uint64_t ulSize;
    uint64_t ulOffset;
    const char* pcDeclarator;
} vximcMemberDefinition;

typedef struct vximcStructureDefinition {
    const char* pcName; /* null ends a list given with count -1 */
    uint64_t ulSize;
    vximcMemberDefinition* pMemList;
} vximcStructureDefinition;

typedef struct vximcExternalDefinition {
    const char* name; /* null ends a list given with count -1 */
    VXMemPtr addr;
} vximcExternalDefinition;

/* ------------------------------------------------------------ operations */

typedef struct vximc_compiler vximc_compiler;
typedef struct vximc_codestream vximc_codestream;

struct vximc_codestream {
    void* (*getFunctionAddress)(vximc_codestream* s, const char* functionName);
    VXStatus (*destroyCodeStream)(vximc_codestream* s);
    VXMemSize (*getMemoryUsed)(vximc_codestream* s);
    VXModuleh (*getModule)(vximc_codestream* s); /* empty */
    VXMemPtr pad[10];
};

struct vximc_compiler {
    VXStatus (*defineMacro)(vximc_compiler* c, const char* macro);
    VXStatus (*defineExtern)(vximc_compiler* c, const char* name, VXMemPtr addr);
    VXStatus (*setSource)(vximc_compiler* c, const char* source);
    VXStatus (*appendSource)(vximc_compiler* c, VXBoolean ensureNewline, const char* text, int64_t length);
    vximc_codestream* (*compileCode)(vximc_compiler* c, vximcCompilerParms* parms, const char* module);
    VXStatus (*destroyCompiler)(vximc_compiler* c);
    VXStatus (*setOptionString)(vximc_compiler* c, const char* opts);
    VXStatus (*setOption)(vximc_compiler* c, vximcCompilerOptions option, int64_t value);
    VXStatus (*setCompilerOption)(vximc_compiler* c, const char* option, const char* value); /* empty */
    int64_t (*getOption)(vximc_compiler* c, vximcCompilerOptions option);                   /* empty */
    char* (*getSource)(vximc_compiler* c);
    VXStatus (*clearSource)(vximc_compiler* c);
    VXMemSize (*getSourceLen)(vximc_compiler* c); /* empty */
    VXStatus (*formatSource)(vximc_compiler* c, VXBoolean ensureNewline, const char* fmt, ...);
    VXStatus (*formatSourceArgs)(vximc_compiler* c, VXBoolean ensureNewline, const char* fmt, va_list args);
    VXStatus (*defineExternList)(vximc_compiler* c, vximcExternalDefinition* list, int count);
    VXStatus (*defineStructureList)(vximc_compiler* c, vximcStructureDefinition* list, int count);
    VXStatus (*getLastError)(vximc_compiler* c);
    /* the family's formatter: writes into ds, which must hold the count
     * plus one byte (count first with the counting form) */
    int (*imcsprintf)(void* c, char* ds, const char* cs, ...);
    int (*imcvsprintf)(void* c, char* ds, const char* cs, va_list args);
    VXStatus (*setLoadLibraryName)(vximc_compiler* c, const VXChar* name, int length);         /* empty */
    vximc_codestream* (*compileModule)(vximc_compiler* c, vximcCompilerParms* parms, const char* module); /* empty */
    VXMemPtr extraspace[10];
};

/* The family's extension object. */
typedef struct vximcExtension {
    VXExtension ext;
    VXMemPtr empty[3];
    vximc_compiler* (*chooseInstance)(VXExtensionh ext, vximcCompilerParms* parms, vximcInstanceType instance);
    VXStatus (*destroy)(VXExtensionh ext); /* empty */
    VXMemPtr extraspace[10];
} vximcExtension;

VX_EXTERN_C_END

#endif
