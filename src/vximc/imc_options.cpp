// Compiler options: set and read by identifier, keywords of an option
// text, and the extension-wide record read from VXIMC_OPTIONS that
// overlays an instance's options at each compile.
#include <ctype.h>
#include <string.h>

#include <string>

#include "imc_internal.h"
#include "vxhost/vxhandle.h"
#include "vxhost/vxjnlapi.h"
#include "vxhost/vxzcase.h"

namespace {

// The field of an option identifier, or null when it has none.
int32_t* field(vximcInternalOptions* o, int option) {
    // Maps an identifier to its int32 field. An unknown identifier yields null: setOption ignores
    // it and getOption answers 0.
    switch (option) {
        case VXIMC_Disassemble: return &o->disassemble;
        case VXIMC_LLVMIR: return &o->llvmir;
        case VXIMC_LLVMDebug: return &o->llvmDebug;
        case VXIMC_Cuda: return &o->cuda;
        case VXIMC_DumpSource: return &o->dumpSource;
        case VXIMC_ObjectFile: return &o->objectFile;
        case VXIMC_Debug: return &o->debug;
        case VXIMC_Optimize: return &o->optimize;
        case VXIMC_Verbose: return &o->verbose;
        case VXIMC_SaveTemps: return &o->saveTemps;
        case VXIMC_Sleep: return &o->sleep;
        case VXIMC_CudaGPUArch: return &o->cudaGPUArch;
        case VXIMC_CreateLoadLibrary: return &o->createLoadLib;
        case VXIMC_Hdep: return &o->hdep;
        case VXIMC_SaveModule: return &o->saveModule;
        case VXIMC_SourceOnly: return &o->sourceOnly;
        default: return nullptr;
    }
}

void store(vximcInternalOptions* o, int option, int64_t value) {
    int32_t* f = field(o, option);
    if (!f) return;
    // Only these two options keep a number; every other option is stored as 0 or 1. For example,
    // 0x100000003 stores 3 for Optimize, while 5 stores 1 for Debug.
    if (option == VXIMC_Optimize || option == VXIMC_CudaGPUArch)
        *f = int32_t(uint32_t(uint64_t(value)));  // cut to 32 bits
    else
        *f = value != 0;
}

// Keywords are upper case because words are upper-cased before the compare. O0 is the only row
// that stores 0; DISASM and DIS set the same option.
const struct {
    const char* keyword;
    int option;
    int value;
} opt_table[] = {
    {"DISASM", VXIMC_Disassemble, 1}, {"DIS", VXIMC_Disassemble, 1}, {"DUMP", VXIMC_DumpSource, 1},
    {"O0", VXIMC_Optimize, 0},        {"O1", VXIMC_Optimize, 1},     {"O2", VXIMC_Optimize, 2},
    {"O3", VXIMC_Optimize, 3},        {"DEBUG", VXIMC_Debug, 1},     {"LLVMDEBUG", VXIMC_LLVMDebug, 1},
    {"SLEEP", VXIMC_Sleep, 1},        {"LLVMIR", VXIMC_LLVMIR, 1},   {"OBJECTFILE", VXIMC_ObjectFile, 1},
    {"VERBOSE", VXIMC_Verbose, 1},    {"DLL", VXIMC_CreateLoadLibrary, 1}, {"SAVETEMPS", VXIMC_SaveTemps, 1},
    {"HDEP", VXIMC_Hdep, 1},
};

bool white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

const VXChar kEnvName[] = {'O', 'S', 'E', 'N', 'V', '.', 'V', 'X', 'I', 'M', 'C', '_',
                           'O', 'P', 'T', 'I', 'O', 'N', 'S'};

}  // namespace

extern "C" {

// Returns VX_OK even when the option has no field and nothing is stored.
VXStatus setOption(vximc_compiler* c, vximcCompilerOptions option, int64_t value) {
    vximcCompilerPrivate* cp = compilerOf(c);
    if (!cp) return VXSTS_INVALID;
    store(&cp->options, option, value);
    return VX_OK;
}

int64_t getOption(vximc_compiler* c, vximcCompilerOptions option) {
    vximcCompilerPrivate* cp = compilerOf(c);
    if (!cp) return 0;
    const int32_t* f = field(&cp->options, option);
    return f ? int64_t(*f) : 0;
}

// Splits the text at whitespace and stores each matched keyword; an unmatched word is journaled
// and the scan goes on. The result is VX_OK or the not-an-option status. For example, "dump -x o2"
// sets dumpSource and optimize 2, reports -x, and returns the failure status. Null options or text
// returns VX_OK.
VXStatus setOptionStringInternal(vximcInternalOptions* options, vximcCompilerParms* parms, const char* opts) {
    if (!options || !opts) return VX_OK;
    VXStatus result = VX_OK;
    std::string word;
    const char* p = opts;
    for (;;) {
        while (white(*p)) ++p;
        if (!*p) break;
        const char* start = p;
        while (*p && !white(*p)) ++p;
        try {
            word.assign(start, size_t(p - start));
        } catch (...) {
            return VXSTS_NOMEM;
        }
        bool matched = false;
        // The word holds at least one character here, so word[0] is valid.
        if (word[0] != '-') {  // an option of the compiler's own: never a keyword
            for (char& ch : word) ch = char(toupper(static_cast<unsigned char>(ch)));
            for (const auto& row : opt_table) {
                if (word == row.keyword) {
                    store(options, row.option, row.value);
                    matched = true;
                    break;
                }
            }
        }
        if (!matched) {
            logMessage(parms, VXSeverityError, nullptr, VXIMC_STS_NOT_AN_OPTION, word.c_str());
            result = VXIMC_STS_NOT_AN_OPTION;
        }
    }
    return result;
}

VXStatus setOptionString(vximc_compiler* c, const char* opts) {
    vximcCompilerPrivate* cp = compilerOf(c);
    // Errors are reported only through ioParms, and the parse status is not handed back.
    if (cp) setOptionStringInternal(&cp->options, cp->ioParms, opts);
    return VX_OK;
}

// In env, -1 marks a field the environment text left unset; any other value overrides the
// instance. For example, env optimize 3 replaces the instance's 0, while env debug -1 keeps the
// instance's debug. The loop relies on these fields being consecutive int32 members.
void reconcileInternalOptions(const vximcInternalOptions* env, vximcInternalOptions* opts) {
    if (!env || !opts) return;
    // the first twelve fields, disassemble to cudaGPUArch
    const int32_t* from = &env->disassemble;
    int32_t* to = &opts->disassemble;
    for (int i = 0; i < 12; ++i)
        if (from[i] != -1) to[i] = from[i];
}

// Reads OSENV.VXIMC_OPTIONS (at most 128 VXChars), transcodes it to at most 256 narrow bytes, and
// parses it into a pool record whose unset fields stay -1.
void checkForEnvOptions(vximcExtensionPrivate* pext) {
    VXHndlp h = Exported_VXHandle;
    if (!pext || !h) return;
    VXChar value[128];
    VXMemSize bytes = sizeof value;
    // A missing or empty name leaves envOptions unchanged and makes no record.
    if (h->nameGet(h, kEnvName, 19, VXNameString, value, &bytes) != VX_OK || bytes == 0) return;
    vxzstup(value, VXStrSize(bytes / sizeof(VXChar)));
    char narrow[257];
    VXMemSize got = 0;
    VXStatus st = pext->fromVXChar->Transcode(pext->fromVXChar, value, bytes, narrow, 256, &got, nullptr);
    bool usable = st == VX_OK || st == VXSTS_REPLACED;
    if (!usable) vxlStatusToJnl(h->vxjnl, VXSeverityWarning, st);
    // A count over 256 also empties the text, and the record is still made.
    narrow[usable && got <= 256 ? got : 0] = 0;  // after a failure nothing is applied

    auto* env = static_cast<vximcInternalOptions*>(pext->pool->memAlloc(pext->pool, sizeof(vximcInternalOptions), 0));
    if (!env) return;
    int32_t* f = &env->disassemble;
    // All sixteen fields start at -1, which reconcileInternalOptions treats as unset.
    for (int i = 0; i < 16; ++i) f[i] = -1;
    pext->envOptions = env;
    vximcCompilerParms parms{};
    parms.jnl = h->vxjnl;
    // Only jnl is set in this parms, so unknown words reach the host journal and nothing is
    // written to an I/O writer.
    setOptionStringInternal(env, &parms, narrow);
}

}  // extern "C"
