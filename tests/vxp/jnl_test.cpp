// Journal front ends and formatter entry points: which kernel's entry is
// called, with which format record, and that the variable arguments arrive.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "vx/vx.h"
#include "vxhost/vxhandle.h"
#include "vxhost/vxjnlapi.h"

namespace {

// Record of the last stub the front ends reached. Each check resets it with Seen{} before the
// call, so every field starts from the defaults below.
struct Seen {
    int calls = 0;
    std::string entry;
    VXHndlp k = nullptr;
    VXZFmtInfop info = nullptr;
    // Snapshot of the record taken during the call. The checks read it after the call returns,
    // when a record owned by the front end may no longer exist.
    VXZFmtInfo_S infoCopy{};
    // Starts non-null so that the null check for FormatBuffV proves the stub actually wrote the
    // argument, rather than the field never being touched.
    void* reserved = (void*)1;
    int vararg = 0;
    bool argsOk = false;  // the named arguments arrived unchanged
};
// Shared by every stub and front end in this file, so the rows must run one at a time.
Seen g_seen;

// Only their addresses matter: they are the distinct results the stubs hand back and the rows
// expect.
int g_captured, g_rendered;
// A distinctive status returned by the buffer stubs. It differs from kStatus, so a front end that
// passed its status argument through as the result would fail the result check.
const VXStatus kAnswer = 0x55;

// The named arguments every call of the tables passes.
const VXChar kFmt[] = {'x', 0};
// These must equal the literals the rows pass (1 and 8), since the stubs compare them. kDestL is
// also the size of g_dest.
const VXStrSize kFmtL = 1, kDestL = 8;
VXChar g_dest[8];
VXStrSize g_cnv;
int g_poolObj;
// A distinct fake pool handle built from an object's address. The stubs only compare it and never
// dereference it.
const VXPoolh kPool = (VXPoolh)&g_poolObj;
const VXZCapturedp kCaptured = (VXZCapturedp)&g_captured;
const VXStatus kStatus = 0x123;

// Common bookkeeping for the stubs. Records the entry name, the kernel handle and the record, and
// takes the first variable argument as an int. The stubs without variable arguments pass null for
// args, and the record copy is skipped when info is null.
void note(const char* entry, VXHndlp k, VXZFmtInfop info, va_list* args) {
    g_seen.calls++;
    g_seen.entry = entry;
    g_seen.k = k;
    g_seen.info = info;
    if (info) g_seen.infoCopy = *info;
    if (args) g_seen.vararg = va_arg(*args, int);
}

// Each V stub reads its variable arguments from a va_copy. The stub then never advances the list
// it was given, which on some ABIs is shared with the caller.
VXZCapturedp captureV(VXHndlp h, VXPoolh pool, VXStatus status, va_list args) {
    va_list a;
    va_copy(a, args);
    note("CaptureV", h, nullptr, &a);
    va_end(a);
    // argsOk is a plain assignment, so it reflects only this call's named arguments.
    g_seen.argsOk = pool == kPool && status == kStatus;
    return (VXZCapturedp)&g_captured;
}
VXStatus formatBuffV(VXHndlp k, VXZFmtInfop info, const VXChar* fmt, VXStrSize fmtL, VXChar* dest,
                     VXStrSize destL, VXStrSize* cnvL, void* reserved, va_list args) {
    va_list a;
    va_copy(a, args);
    note("FormatBuffV", k, info, &a);
    va_end(a);
    // Compares pointers, not text: the front ends must forward the caller's buffers themselves.
    g_seen.argsOk = fmt == kFmt && fmtL == kFmtL && dest == g_dest && destL == kDestL && cnvL == &g_cnv;
    g_seen.reserved = reserved;
    return kAnswer;
}
VXZRenderedp render(VXHndlp k, VXZFmtInfop info, VXPoolh pool, VXZCapturedp captured) {
    note("Render", k, info, nullptr);
    g_seen.argsOk = pool == kPool && captured == kCaptured;
    return (VXZRenderedp)&g_rendered;
}
VXZRenderedp renderFmtV(VXHndlp k, VXZFmtInfop info, VXPoolh pool, const VXChar* fmt, VXStrSize fmtL,
                        va_list args) {
    va_list a;
    va_copy(a, args);
    note("RenderFmtV", k, info, &a);
    va_end(a);
    g_seen.argsOk = pool == kPool && fmt == kFmt && fmtL == kFmtL;
    return (VXZRenderedp)&g_rendered;
}
VXStatus statusBuffV(VXHndlp k, VXZFmtInfop info, VXStatus status, VXChar* dest, VXStrSize destL,
                     VXStrSize* cnvL, va_list args) {
    va_list a;
    va_copy(a, args);
    note("StatusBuffV", k, info, &a);
    va_end(a);
    g_seen.argsOk = status == kStatus && dest == g_dest && destL == kDestL && cnvL == &g_cnv;
    return kAnswer;
}

// A kernel whose host part records its formatting entries.
struct Kernel {
    Kernel() {
        h.sk = &sk;
        // Positional aggregate assignment, so this order must match the member order of the stub
        // table: capture, format-to-buffer, render, render-with-format, status-to-buffer.
        sk.skCommon.skzStubs = {captureV, formatBuffV, render, renderFmtV, statusBuffV};
        // Links locale to nls to h to sk. A locale handle of this kernel thus leads back to this
        // kernel's handle and stubs, which is how the rows tell other.h from process.h.
        nls.ext.hndl = &h;
        locale.vxnls = &nls;
    }
    VX_HNDL_S h{};
    SK_HNDL_S sk{};
    VXNLS_EXT_S nls{};
    VXNLS_LOCALE_S locale{};  // a locale of this kernel
};

// The V forms, reached through a variadic front of the test's own.
VXStatus formatV(VXLocaleh l, ...) {
    // The V front ends take a va_list. Each test wrapper is variadic so it can build a real one
    // with va_start after its last named parameter.
    va_list ap;
    va_start(ap, l);
    VXStatus s = vxzFormatBuffV(l, kFmt, kFmtL, g_dest, kDestL, &g_cnv, ap);
    va_end(ap);
    return s;
}
VXZRenderedp renderFmtVia(VXLocaleh l, ...) {
    va_list ap;
    va_start(ap, l);
    VXZRenderedp r = vxzRenderFmtV(l, kPool, kFmt, kFmtL, ap);
    va_end(ap);
    return r;
}
VXStatus statusV(VXLocaleh l, ...) {
    va_list ap;
    va_start(ap, l);
    VXStatus s = vxzStatusBuffV(l, kStatus, g_dest, kDestL, &g_cnv, ap);
    va_end(ap);
    return s;
}
VXStatus format2V(VXZFmtInfop i, ...) {
    va_list ap;
    va_start(ap, i);
    VXStatus s = vxzFormat2BuffV(i, kFmt, kFmtL, g_dest, kDestL, &g_cnv, ap);
    va_end(ap);
    return s;
}
VXZRenderedp render2FmtV(VXZFmtInfop i, ...) {
    va_list ap;
    va_start(ap, i);
    VXZRenderedp r = vxzRender2FmtV(i, kPool, kFmt, kFmtL, ap);
    va_end(ap);
    return r;
}
VXStatus status2V(VXZFmtInfop i, ...) {
    va_list ap;
    va_start(ap, i);
    VXStatus s = vxzStatus2BuffV(i, kStatus, g_dest, kDestL, &g_cnv, ap);
    va_end(ap);
    return s;
}
VXZCapturedp captureVia(VXHndlp h, ...) {
    va_list ap;
    va_start(ap, h);
    VXZCapturedp c = vxzCaptureV(h, kPool, kStatus, ap);
    va_end(ap);
    return c;
}

// Turns statuses and pointers into one integer type, so rows with different return types share one
// std::function signature and one result column.
template <class T>
intptr_t I(T v) {
    return (intptr_t)v;
}

// process is exported as the process kernel and used when no locale is given. other is reached
// only through its locale L.
TEST(FormatterEntries, KernelAndRecordReachingTheEntry) {
    Kernel process, other;
    VXNLS_LOCALE_S defaultLocale{};
    SKNLS_GLOBAL_S block{};
    block.defaultLocale = &defaultLocale;
    process.h.sknls_global = &block;
    Exported_VXHandle = &process.h;
    VXLocaleh L = &other.locale;
    // The nonzero altfmts (0x7) lets the Callers check tell the caller's record apart from a fresh
    // zeroed one.
    VXZFmtInfo_S withLocale = {L, 0x7, 0x9};
    VXZFmtInfo_S noLocale = {nullptr, 0x3, 0x4};
    const VXChar* fmt = kFmt;
    VXChar* dest = g_dest;
    // A reference, so &cnv in the rows is &g_cnv, the address the stubs compare against.
    VXStrSize& cnv = g_cnv;
    const VXPoolh P = kPool;
    const VXZCapturedp C = kCaptured;
    const VXStatus S = kStatus;

    // Own: the entry gets a record that is not the caller's. Callers: it gets the caller's
    // pointer. None: it gets null.
    enum Record { Own, Callers, None };
    struct Row {
        const char* name;
        std::function<intptr_t()> call;
        const char* entry;
        VXHndlp k;
        Record record;
        VXZFmtInfop callers;
        // For a Callers row this is also what the caller's record must hold after the call. In
        // "Status2Buff no locale", for example, it goes from nullptr to &defaultLocale.
        VXLocaleh locale;  // of the record the entry sees
        intptr_t result;
    } rows[] = {
        {"FormatBuff locale", [&] { return I(vxzFormatBuff(L, fmt, 1, dest, 8, &cnv, 42)); }, "FormatBuffV",
         &other.h, Own, nullptr, L, kAnswer},
        // no default locale is looked up for formatting
        {"FormatBuff null", [&] { return I(vxzFormatBuff(nullptr, fmt, 1, dest, 8, &cnv, 42)); },
         "FormatBuffV", &process.h, Own, nullptr, nullptr, kAnswer},
        {"FormatBuffV", [&] { return I(formatV(L, 42)); }, "FormatBuffV", &other.h, Own, nullptr, L, kAnswer},
        {"Render locale", [&] { return I(vxzRender(L, P, C)); }, "Render", &other.h, Own, nullptr,
         L, I(&g_rendered)},
        {"Render null", [&] { return I(vxzRender(nullptr, P, C)); }, "Render", &process.h, Own,
         nullptr, nullptr, I(&g_rendered)},
        {"RenderFmt", [&] { return I(vxzRenderFmt(L, P, fmt, 1, 42)); }, "RenderFmtV", &other.h, Own,
         nullptr, L, I(&g_rendered)},
        {"RenderFmtV null", [&] { return I(renderFmtVia(nullptr, 42)); }, "RenderFmtV", &process.h, Own,
         nullptr, nullptr, I(&g_rendered)},
        {"StatusBuff locale", [&] { return I(vxzStatusBuff(L, S, dest, 8, &cnv, 42)); }, "StatusBuffV",
         &other.h, Own, nullptr, L, kAnswer},
        // the status forms fall back to the default locale
        {"StatusBuff null", [&] { return I(vxzStatusBuff(nullptr, S, dest, 8, &cnv, 42)); }, "StatusBuffV",
         &process.h, Own, nullptr, &defaultLocale, kAnswer},
        {"StatusBuffV null", [&] { return I(statusV(nullptr, 42)); }, "StatusBuffV", &process.h, Own, nullptr,
         &defaultLocale, kAnswer},
        {"Format2Buff locale", [&] { return I(vxzFormat2Buff(&withLocale, fmt, 1, dest, 8, &cnv, 42)); },
         "FormatBuffV", &other.h, Callers, &withLocale, L, kAnswer},
        {"Format2Buff no locale", [&] { return I(vxzFormat2Buff(&noLocale, fmt, 1, dest, 8, &cnv, 42)); },
         "FormatBuffV", &process.h, Callers, &noLocale, nullptr, kAnswer},
        {"Format2Buff null", [&] { return I(vxzFormat2Buff(nullptr, fmt, 1, dest, 8, &cnv, 42)); },
         "FormatBuffV", &process.h, None, nullptr, nullptr, kAnswer},
        {"Format2BuffV", [&] { return I(format2V(&withLocale, 42)); }, "FormatBuffV", &other.h, Callers,
         &withLocale, L, kAnswer},
        {"Render2 locale", [&] { return I(vxzRender2(&withLocale, P, C)); }, "Render", &other.h,
         Callers, &withLocale, L, I(&g_rendered)},
        {"Render2 null", [&] { return I(vxzRender2(nullptr, P, C)); }, "Render", &process.h, None,
         nullptr, nullptr, I(&g_rendered)},
        {"Render2Fmt", [&] { return I(vxzRender2Fmt(&noLocale, P, fmt, 1, 42)); }, "RenderFmtV",
         &process.h, Callers, &noLocale, nullptr, I(&g_rendered)},
        {"Render2FmtV", [&] { return I(render2FmtV(&withLocale, 42)); }, "RenderFmtV", &other.h, Callers,
         &withLocale, L, I(&g_rendered)},
        {"Status2Buff locale", [&] { return I(vxzStatus2Buff(&withLocale, S, dest, 8, &cnv, 42)); },
         "StatusBuffV", &other.h, Callers, &withLocale, L, kAnswer},
        // the default locale is stored into the caller's record
        {"Status2Buff no locale", [&] { return I(vxzStatus2Buff(&noLocale, S, dest, 8, &cnv, 42)); },
         "StatusBuffV", &process.h, Callers, &noLocale, &defaultLocale, kAnswer},
        {"Status2Buff null", [&] { return I(vxzStatus2Buff(nullptr, S, dest, 8, &cnv, 42)); }, "StatusBuffV",
         &process.h, Own, nullptr, &defaultLocale, kAnswer},
        {"Status2BuffV", [&] { return I(status2V(&noLocale, 42)); }, "StatusBuffV", &process.h, Callers,
         &noLocale, &defaultLocale, kAnswer},
        {"Capture", [&] { return I(vxzCapture(&other.h, P, S, 42)); }, "CaptureV", &other.h, None,
         nullptr, nullptr, I(&g_captured)},
        {"CaptureV", [&] { return I(captureVia(&other.h, 42)); }, "CaptureV", &other.h, None, nullptr, nullptr,
         I(&g_captured)},
    };
    for (auto& r : rows) {
        // The status rows write the default locale into noLocale. Resetting it here keeps each row
        // independent of the rows before it.
        noLocale.locale = nullptr;
        g_seen = Seen{};
        EXPECT_EQ(r.call(), r.result) << r.name;
        EXPECT_EQ(g_seen.calls, 1) << r.name;
        EXPECT_EQ(g_seen.entry, r.entry) << r.name;
        EXPECT_EQ(g_seen.k, r.k) << r.name;
        EXPECT_TRUE(g_seen.argsOk) << r.name << ": named arguments";
        // Render takes no variable arguments, so vararg keeps its default of 0 for that entry.
        if (r.entry != std::string("Render")) {
            EXPECT_EQ(g_seen.vararg, 42) << r.name;
        }
        if (r.entry == std::string("FormatBuffV")) {
            EXPECT_EQ(g_seen.reserved, nullptr) << r.name;
        }
        // The capture entries take no record, and note was given null for it, so the record checks
        // do not apply.
        if (r.entry == std::string("CaptureV")) continue;
        switch (r.record) {
            case Own:
                ASSERT_NE(g_seen.info, nullptr) << r.name;
                // An Own record must be neither of the caller's records, even when the caller
                // passed one.
                EXPECT_NE(g_seen.info, &withLocale);
                EXPECT_NE(g_seen.info, &noLocale);
                EXPECT_EQ(g_seen.infoCopy.locale, r.locale) << r.name;
                EXPECT_EQ(g_seen.infoCopy.altfmts, 0u) << r.name;
                EXPECT_EQ(g_seen.infoCopy.filler, 0u) << r.name;
                break;
            case Callers:
                EXPECT_EQ(g_seen.info, r.callers) << r.name;
                EXPECT_EQ(g_seen.infoCopy.locale, r.locale) << r.name;
                EXPECT_EQ(g_seen.infoCopy.altfmts, r.callers->altfmts) << r.name;
                // Checks the caller's record itself after the call, not the snapshot. This shows
                // whether the entry wrote a locale back into it.
                EXPECT_EQ(r.callers->locale, r.locale) << r.name << ": the caller's record afterwards";
                break;
            case None:
                EXPECT_EQ(g_seen.info, nullptr) << r.name;
                break;
        }
    }
    // Cleared so that later tests start with no exported kernel.
    Exported_VXHandle = nullptr;
}

// process has no NLS block here, so nothing can supply a default locale at first.
TEST(FormatterEntries, StatusFormsWithoutADefaultLocale) {
    Kernel process;
    Exported_VXHandle = &process.h;
    VXZFmtInfo_S noLocale = {nullptr, 0, 0};
    // without an NLS block the record keeps no locale
    g_seen = Seen{};
    EXPECT_EQ(vxzStatusBuff(nullptr, 1, nullptr, 0, nullptr), kAnswer);
    EXPECT_EQ(g_seen.infoCopy.locale, nullptr);
    g_seen = Seen{};
    EXPECT_EQ(vxzStatus2Buff(nullptr, 1, nullptr, 0, nullptr), kAnswer);
    EXPECT_EQ(g_seen.info, nullptr);
    // g_seen is not reset before this call; only the record's contents are checked.
    EXPECT_EQ(vxzStatus2Buff(&noLocale, 1, nullptr, 0, nullptr), kAnswer);
    EXPECT_EQ(noLocale.locale, nullptr);
    // a block without a default locale: refused before the kernel is asked
    SKNLS_GLOBAL_S block{};
    // With a block whose default locale is null, the status forms return VXSTS_NOHANDLE. The zero
    // call count afterwards shows no stub ran.
    process.h.sknls_global = &block;
    g_seen = Seen{};
    EXPECT_EQ(vxzStatusBuff(nullptr, 1, nullptr, 0, nullptr), VXSTS_NOHANDLE);
    EXPECT_EQ(vxzStatus2Buff(nullptr, 1, nullptr, 0, nullptr), VXSTS_NOHANDLE);
    EXPECT_EQ(vxzStatus2Buff(&noLocale, 1, nullptr, 0, nullptr), VXSTS_NOHANDLE);
    EXPECT_EQ(g_seen.calls, 0);
    Exported_VXHandle = nullptr;
}

// Neither route finds a kernel with stubs. No handle is exported, and the orphan locale leads to
// bare, whose sk stays null.
TEST(FormatterEntries, WithoutAKernelNothingIsCalled) {
    Exported_VXHandle = nullptr;
    VX_HNDL_S bare{};  // a kernel without host part
    VXNLS_EXT_S nls{};
    nls.ext.hndl = &bare;
    VXNLS_LOCALE_S orphan{};
    orphan.vxnls = &nls;
    VXZFmtInfo_S rec = {&orphan, 0, 0};
    g_seen = Seen{};
    EXPECT_EQ(vxzFormatBuff(nullptr, nullptr, 0, nullptr, 0, nullptr), VXSTS_NOHANDLE);
    EXPECT_EQ(vxzFormatBuff(&orphan, nullptr, 0, nullptr, 0, nullptr), VXSTS_NOHANDLE);
    EXPECT_EQ(vxzStatusBuff(nullptr, 1, nullptr, 0, nullptr), VXSTS_NOHANDLE);
    EXPECT_EQ(vxzFormat2Buff(nullptr, nullptr, 0, nullptr, 0, nullptr), VXSTS_NOHANDLE);
    EXPECT_EQ(vxzStatus2Buff(&rec, 1, nullptr, 0, nullptr), VXSTS_NOHANDLE);
    EXPECT_EQ(vxzRender(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(vxzRender2(&rec, nullptr, nullptr), nullptr);
    EXPECT_EQ(vxzRenderFmt(nullptr, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(vxzRender2Fmt(nullptr, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(vxzCapture(nullptr, nullptr, 1), nullptr);
    EXPECT_EQ(vxzCapture(&bare, nullptr, 1), nullptr);
    // Every call above must fail before reaching a stub, with VXSTS_NOHANDLE for statuses and null
    // for pointers.
    EXPECT_EQ(g_seen.calls, 0);
}

// ------------------------------------------------------ journal front ends

struct Journal {
    Journal() {
        // Captureless lambdas, so they convert to the table's plain function pointers. They reach
        // kSev and hit as static members, without captures.
        j.messageToBuf = [](VXJnlh jl, const VXChar* fmt, VXStrSize fmtL, VXChar* msg, VXStrSize msgL,
                            VXStrSize* cnvL, va_list a) {
            return hit("messageToBuf", jl, a,
                       fmt == kFmt && fmtL == kFmtL && msg == g_dest && msgL == kDestL && cnvL == &g_cnv);
        };
        j.messageToJnl = [](VXJnlh jl, VXSeverity sev, const VXChar* fmt, VXStrSize fmtL, va_list a) {
            return hit("messageToJnl", jl, a, sev == kSev && fmt == kFmt && fmtL == kFmtL);
        };
        j.statusToBuf = [](VXJnlh jl, VXStatus status, VXChar* msg, VXStrSize msgL, VXStrSize* cnvL,
                           va_list a) {
            return hit("statusToBuf", jl, a,
                       status == kStatus && msg == g_dest && msgL == kDestL && cnvL == &g_cnv);
        };
        j.statusToJnl = [](VXJnlh jl, VXSeverity sev, VXStatus status, va_list a) {
            return hit("statusToJnl", jl, a, sev == kSev && status == kStatus);
        };
        // Takes no arguments besides the journal, so argsOk is simply set, and the result is a
        // distinct address the row can compare.
        j.getLocale = [](VXJnlh jl) {
            g_seen.calls++;
            g_seen.entry = "getLocale";
            g_seen.k = (VXHndlp)jl;
            g_seen.argsOk = true;
            return (VXLocaleh)&g_rendered;
        };
    }
    static constexpr VXSeverity kSev = VXSeverityWarning;
    // Shared by the four message callbacks. It stores the journal handle as a kernel handle in
    // g_seen.k and returns 0x60 plus the first variable argument. With 7 it returns 0x67, so the
    // result also proves the variable argument arrived.
    static VXStatus hit(const char* e, VXJnlh jl, va_list a, bool argsOk) {
        g_seen.argsOk = argsOk;
        g_seen.calls++;
        g_seen.entry = e;
        g_seen.k = (VXHndlp)jl;
        g_seen.vararg = va_arg(a, int);
        return (VXStatus)(0x60 + g_seen.vararg);
    }
    // The callback table the front ends dispatch through. Its address serves as the journal
    // handle.
    VX_JNL_S j{};
};

// Each row runs twice: once with the journal, where the callback's result must come back
// unchanged, and once with a null journal, where the front end must return its own failure value
// without any callback.
TEST(JournalFrontEnds, ForwardTheArgumentsToTheJournal) {
    Journal jr;
    VXJnlh jnl = &jr.j;
    const VXSeverity sev = Journal::kSev;
    struct Row {
        const char* entry;
        std::function<intptr_t(VXJnlh)> call;
        // withoutJournal is VXSTS_INVALID for the status-returning front ends and 0, a null
        // locale, for getLocale.
        intptr_t result, withoutJournal;
    } rows[] = {
        {"messageToBuf", [&](VXJnlh j) { return I(vxlMessageToBuf(j, kFmt, kFmtL, g_dest, kDestL, &g_cnv, 7)); }, 0x67,
         I(VXSTS_INVALID)},
        {"messageToJnl", [&](VXJnlh j) { return I(vxlMessageToJnl(j, sev, kFmt, kFmtL, 8)); }, 0x68,
         I(VXSTS_INVALID)},
        {"statusToBuf", [&](VXJnlh j) { return I(vxlStatusToBuf(j, kStatus, g_dest, kDestL, &g_cnv, 9)); }, 0x69,
         I(VXSTS_INVALID)},
        {"statusToJnl", [&](VXJnlh j) { return I(vxlStatusToJnl(j, sev, kStatus, 10)); }, 0x6a,
         I(VXSTS_INVALID)},
        {"getLocale", [&](VXJnlh j) { return I(vxlGetLocale(j)); }, I(&g_rendered), 0},
    };
    for (auto& r : rows) {
        g_seen = Seen{};
        EXPECT_EQ(r.call(jnl), r.result) << r.entry;
        EXPECT_EQ(g_seen.entry, r.entry);
        // g_seen.k holds the journal handle cast to a kernel handle, so both sides are compared as
        // plain addresses.
        EXPECT_EQ((void*)g_seen.k, (void*)jnl) << r.entry;
        EXPECT_TRUE(g_seen.argsOk) << r.entry << ": named arguments";
        g_seen = Seen{};
        EXPECT_EQ(r.call(nullptr), r.withoutJournal) << r.entry;
        // A zero call count shows the null journal was refused before any callback was invoked.
        EXPECT_EQ(g_seen.calls, 0) << r.entry;
    }
}

}  // namespace
