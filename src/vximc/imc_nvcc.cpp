// The nvcc run: the command line built from CUDA.NVCC, the options and the
// stream's file names, run through the process-launch extension as an
// argument vector (no shell: a path with blanks or shell characters stays
// one argument), its output gathered, journaled line by line after the
// exit, and its exit code handed back. Output past the limit is cut, the
// rest read and dropped, and the compiler still waited for.
#include <stdio.h>

#include <chrono>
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
constexpr uint32_t kDrainPauseMs = 10;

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

namespace {

// One run's process, its exit event and where its output is journaled.
struct Run {
    VXHndlp h;
    VXJnlh jnl;
    VXEventh ev;
    LSProcessh proc;
};

void release(Run& r) {
    if (r.proc) VX_DESTROY(r.proc);  // kills a child that still runs; no post after it
    VX_DESTROY(r.ev);
}

void journalOutput(VXJnlh jnl, const char* buf, size_t n) {
    if (!jnl) return;
    splitOutputLines(buf, n, [&](const char* text, size_t len) {
        vxlMessageToJnl(jnl, VXSeverityNote, VXT(U"nvcc: %.*hs"), 0, int(len), text);
    });
}

// Reads the output into buf until it ends or reaches the limit; 0 with the
// bytes held, or the read's status.
VXStatus gather(Run& r, char* buf, size_t* held) {
    *held = 0;
    for (;;) {
        VXMemSize count = 0;
        VXStatus st = r.proc->getoutput(r.proc, 1, buf + *held, kOutputBuffer - *held, &count, r.jnl);
        if (st == VXELS_STS_OUTPUT_END || st == VXSTS_EOF) return VX_OK;
        if (st != VX_OK) return st;
        *held += size_t(count);
        if (*held >= kOutputLimit) return VX_OK;
    }
}

// Past the limit: reads and drops the rest until the compiler closes its
// output, then waits for its exit, so that it ends on its own and removes
// its temporary files (a killed nvcc leaves them behind). True when it
// ended within drainMs; the reads do not block, so the bound holds even
// against a compiler that never stops writing.
bool drain(Run& r, uint32_t drainMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(drainMs);
    auto left = [&]() -> uint32_t {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return ms > 0 ? uint32_t(ms) : 0;
    };
    char sink[65536];
    for (uint32_t ms = left(); ms; ms = left()) {
        VXMemSize count = 0;
        const VXStatus st = r.proc->getoutput(r.proc, 0, sink, sizeof sink, &count, r.jnl);
        if (st != VX_OK) break;  // the end, or nothing more to read: wait for the exit
        if (count) continue;
        // nothing to read yet: a short pause (a wait on no events)
        vxWait(r.h->threadGetHandle(r.h), 0, nullptr, nullptr, 1, ms < kDrainPauseMs ? ms : kDrainPauseMs);
    }
    const uint32_t ms = left();
    return ms && vxWait(r.h->threadGetHandle(r.h), 1, &r.ev, nullptr, 1, ms) == VX_OK;
}

}  // namespace

VXStatus launchCommand(vximcCodeStreamPrivate* s, const VXText& cmdline, const std::vector<VXText>& argv,
                       uint32_t drainMs) {
    VXHndlp h = Exported_VXHandle;
    if (!h) return VXSTS_NOHANDLE;
    if (argv.empty() || cmdline.empty()) return VXSTS_INVALID;  // nothing to run
    Run r{h, streamJnl(s), nullptr, nullptr};

    VXEventCreateParms_S ep{0, nullptr, 0, 0};
    r.ev = h->eventCreate(h, &ep, nullptr, "command exited");
    if (!r.ev) return VXSTS_NOMEM;
    std::vector<const VXChar*> words;
    try {
        for (const VXText& a : argv) words.push_back(vxc(a));
    } catch (...) {
        VX_DESTROY(r.ev);
        return VXSTS_NOMEM;
    }
    LSLaunchParams_S lp{};
    lp.szCommand = vxc(cmdline);
    lp.nParams = words.size();
    lp.nvParams = words.data();
    lp.pContext = r.ev;
    lp.exitAction = vxels_action_event_post;
    lp.flags = VXELS_FLAG_STDOUT | VXELS_FLAG_STDERR;
    VXELSExth els = elsOf(s->vximch);
    VXStatus st = els->launch(els, &lp, 0, r.jnl, &r.proc);
    if (st != VX_OK) {
        release(r);
        return st;
    }

    char buf[kOutputBuffer];
    size_t held = 0;
    if ((st = gather(r, buf, &held)) != VX_OK) {
        release(r);
        return st;
    }
    if (held >= kOutputLimit) {
        const bool ended = drain(r, drainMs);
        journalOutput(r.jnl, buf, kOutputLimit);
        if (r.jnl) {
            vxlMessageToJnl(r.jnl, VXSeverityError,
                            VXT(U"The output of nvcc was cut after %d bytes; the rest was discarded."), 0,
                            int(kOutputLimit));
            if (!ended)
                vxlMessageToJnl(r.jnl, VXSeverityError,
                                VXT(U"nvcc did not end within %d ms after its output was cut; it was stopped."), 0,
                                int(drainMs));
        }
        release(r);
        return kTooMuchOutput;
    }
    buf[held] = 0;

    vxWait(h->threadGetHandle(h), 1, &r.ev, nullptr, 1, 0);
    int32_t rc = 0;
    VXStatus rcStatus = r.proc->getrc(r.proc, &rc);
    journalOutput(r.jnl, buf, held);
    release(r);
    return rcStatus != VX_OK ? rcStatus : VXStatus(rc);
}
