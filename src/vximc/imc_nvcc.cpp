// The nvcc run: the command line built from CUDA.NVCC, the options and the
// stream's file names, run through the process-launch extension as an
// argument vector (no shell: a path with blanks or shell characters stays
// one argument), its output gathered, journaled line by line after the
// exit, and its exit code handed back.
#include <stdio.h>

#include <new>

#include "imc_internal.h"
#include "vxhost/vxentry.h"
#include "vxhost/vxhandle.h"
#include "vxhost/vxjnlapi.h"

namespace {

const VXChar kNvccName[] = {'C', 'U', 'D', 'A', '.', 'N', 'V', 'C', 'C'};
constexpr size_t kOutputBuffer = 10000;
constexpr size_t kOutputLimit = 9999;
constexpr VXStatus kTooMuchOutput = VXSTS_NOHANDLE;  // 0x803fc009, as the family answers it

VXText ascii(const char* s) {
    VXText t;
    while (*s) t.push_back(char32_t(static_cast<unsigned char>(*s++)));
    return t;
}

}  // namespace

VXStatus buildNvccCommandLine(vximcCompilerPrivate* cp, vximcCodeStreamPrivate* s, VXText& line,
                              std::vector<VXText>& argv) {
    VXHndlp h = Exported_VXHandle;
    auto* cs = reinterpret_cast<cudaCodeStream*>(s);
    line.clear();
    argv.clear();
    VXChar value[1024];
    VXMemSize bytes = sizeof value;
    if (!h || h->nameGet(h, kNvccName, 9, VXNameString, value, &bytes) != VX_OK) {
        logMessage(cp->ioParms, VXSeverityError, "Could not find the nvcc in the named respository", 0);
        return VX_OK;
    }
    const vximcInternalOptions& o = cp->options;
    try {
        argv.emplace_back(reinterpret_cast<const char32_t*>(value), size_t(bytes / sizeof(VXChar)));
        for (const char* w : {"-Xcompiler", "-fPIC", "-std=c++11", "-m64", "-D__CUDA__"}) argv.push_back(ascii(w));
        if (o.verbose) argv.push_back(ascii("--verbose"));
        char number[48];
        if (o.optimize) {
            snprintf(number, sizeof number, "-O%lld", (long long)o.optimize);
            argv.push_back(ascii(number));
        }
        if (o.debug) {
            argv.push_back(ascii("-g"));
            argv.push_back(ascii("-G"));
        }
        snprintf(number, sizeof number, "--gpu-architecture=sm_%lld", (long long)(o.cudaGPUArch ? o.cudaGPUArch : 35));
        argv.push_back(ascii(number));
        for (const char* w : {"-shared", "-Xlinker", "-Bsymbolic", "-o"}) argv.push_back(ascii(w));
        argv.push_back(cs->sharedObjectFileNameW);
        argv.push_back(s->sourceFileNameW);
        // the text is the vector's words joined by blanks: what runs is what is shown
        for (size_t i = 0; i < argv.size(); ++i) {
            if (i) line += U' ';
            line += argv[i];
        }
    } catch (...) {
        line.clear();
        argv.clear();
        return VXSTS_NOMEM;
    }
    return VX_OK;
}

VXStatus launchCommand(vximcCodeStreamPrivate* s, const VXText& cmdline, const std::vector<VXText>& argv) {
    VXHndlp h = Exported_VXHandle;
    if (!h) return VXSTS_NOHANDLE;
    if (argv.empty() || cmdline.empty()) return VXSTS_INVALID;  // nothing to run
    VXJnlh jnl = streamJnl(s);

    VXEventCreateParms_S ep{0, nullptr, 0, 0};
    VXEventh ev = h->eventCreate(h, &ep, nullptr, "command exited");
    if (!ev) return VXSTS_NOMEM;
    std::vector<const VXChar*> words;
    try {
        for (const VXText& a : argv) words.push_back(vxc(a));
    } catch (...) {
        VX_DESTROY(ev);
        return VXSTS_NOMEM;
    }
    LSLaunchParams_S lp{};
    lp.szCommand = vxc(cmdline);
    lp.nParams = words.size();
    lp.nvParams = words.data();
    lp.pContext = ev;
    lp.exitAction = vxels_action_event_post;
    lp.flags = VXELS_FLAG_STDOUT | VXELS_FLAG_STDERR;
    VXELSExth els = elsOf(s->vximch);
    LSProcessh proc = nullptr;
    VXStatus st = els->launch(els, &lp, 0, jnl, &proc);
    auto release = [&]() {
        if (proc) VX_DESTROY(proc);  // kills a child that still runs; no post after it
        VX_DESTROY(ev);
    };
    if (st != VX_OK) {
        release();
        return st;
    }

    char buf[kOutputBuffer];
    size_t held = 0;
    for (;;) {
        VXMemSize count = 0;
        st = proc->getoutput(proc, 1, buf + held, kOutputBuffer - held, &count, jnl);
        if (st == VXELS_STS_OUTPUT_END || st == VXSTS_EOF) break;
        if (st != VX_OK) {
            release();
            return st;
        }
        held += size_t(count);
        if (held >= kOutputLimit) {
            release();
            return kTooMuchOutput;
        }
    }
    buf[held] = 0;

    vxWait(h->threadGetHandle(h), 1, &ev, nullptr, 1, 0);
    int32_t rc = 0;
    VXStatus rcStatus = proc->getrc(proc, &rc);
    if (jnl) {
        splitOutputLines(buf, held, [&](const char* text, size_t n) {
            vxlMessageToJnl(jnl, VXSeverityNote, VXT(U"nvcc: %.*hs"), 0, int(n), text);
        });
    }
    release();
    return rcStatus != VX_OK ? rcStatus : VXStatus(rc);
}
