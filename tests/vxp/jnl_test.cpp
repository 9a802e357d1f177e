// Journal front ends and formatter entry points: which kernel's entry is
// called, with which format record, and that the variable arguments arrive.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "vx/vx.h"
#include "vxhost/vxhandle.h"
#include "vxhost/vxjnlapi.h"

namespace {

struct Seen {
    int calls = 0;
    std::string entry;
    VXHndlp k = nullptr;
    VXZFmtInfop info = nullptr;
    VXZFmtInfo_S infoCopy{};
    void* reserved = (void*)1;
    int vararg = 0;
};
Seen g_seen;

int g_captured, g_rendered;
const VXStatus kAnswer = 0x55;

void note(const char* entry, VXHndlp k, VXZFmtInfop info, va_list* args) {
    g_seen.calls++;
    g_seen.entry = entry;
    g_seen.k = k;
    g_seen.info = info;
    if (info) g_seen.infoCopy = *info;
    if (args) g_seen.vararg = va_arg(*args, int);
}

VXZCapturedp captureV(VXHndlp h, VXPoolh, VXStatus, va_list args) {
    va_list a;
    va_copy(a, args);
    note("CaptureV", h, nullptr, &a);
    va_end(a);
    return (VXZCapturedp)&g_captured;
}
VXStatus formatBuffV(VXHndlp k, VXZFmtInfop info, const VXChar*, VXStrSize, VXChar*, VXStrSize,
                     VXStrSize*, void* reserved, va_list args) {
    va_list a;
    va_copy(a, args);
    note("FormatBuffV", k, info, &a);
    va_end(a);
    g_seen.reserved = reserved;
    return kAnswer;
}
VXZRenderedp render(VXHndlp k, VXZFmtInfop info, VXPoolh, VXZCapturedp) {
    note("Render", k, info, nullptr);
    return (VXZRenderedp)&g_rendered;
}
VXZRenderedp renderFmtV(VXHndlp k, VXZFmtInfop info, VXPoolh, const VXChar*, VXStrSize, va_list args) {
    va_list a;
    va_copy(a, args);
    note("RenderFmtV", k, info, &a);
    va_end(a);
    return (VXZRenderedp)&g_rendered;
}
VXStatus statusBuffV(VXHndlp k, VXZFmtInfop info, VXStatus, VXChar*, VXStrSize, VXStrSize*, va_list args) {
    va_list a;
    va_copy(a, args);
    note("StatusBuffV", k, info, &a);
    va_end(a);
    return kAnswer;
}

// A kernel whose host part records its formatting entries.
struct Kernel {
    Kernel() {
        h.sk = &sk;
        sk.skCommon.skzStubs = {captureV, formatBuffV, render, renderFmtV, statusBuffV};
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
    va_list ap;
    va_start(ap, l);
    VXChar d[4];
    VXStrSize n;
    VXStatus s = vxzFormatBuffV(l, nullptr, 0, d, 4, &n, ap);
    va_end(ap);
    return s;
}
VXZRenderedp renderFmtVia(VXLocaleh l, ...) {
    va_list ap;
    va_start(ap, l);
    VXZRenderedp r = vxzRenderFmtV(l, nullptr, nullptr, 0, ap);
    va_end(ap);
    return r;
}
VXStatus statusV(VXLocaleh l, ...) {
    va_list ap;
    va_start(ap, l);
    VXStatus s = vxzStatusBuffV(l, 1, nullptr, 0, nullptr, ap);
    va_end(ap);
    return s;
}
VXStatus format2V(VXZFmtInfop i, ...) {
    va_list ap;
    va_start(ap, i);
    VXStatus s = vxzFormat2BuffV(i, nullptr, 0, nullptr, 0, nullptr, ap);
    va_end(ap);
    return s;
}
VXZRenderedp render2FmtV(VXZFmtInfop i, ...) {
    va_list ap;
    va_start(ap, i);
    VXZRenderedp r = vxzRender2FmtV(i, nullptr, nullptr, 0, ap);
    va_end(ap);
    return r;
}
VXStatus status2V(VXZFmtInfop i, ...) {
    va_list ap;
    va_start(ap, i);
    VXStatus s = vxzStatus2BuffV(i, 1, nullptr, 0, nullptr, ap);
    va_end(ap);
    return s;
}
VXZCapturedp captureVia(VXHndlp h, ...) {
    va_list ap;
    va_start(ap, h);
    VXZCapturedp c = vxzCaptureV(h, nullptr, 1, ap);
    va_end(ap);
    return c;
}

template <class T>
intptr_t I(T v) {
    return (intptr_t)v;
}

TEST(FormatterEntries, KernelAndRecordReachingTheEntry) {
    Kernel process, other;
    VXNLS_LOCALE_S defaultLocale{};
    SKNLS_GLOBAL_S block{};
    block.defaultLocale = &defaultLocale;
    process.h.sknls_global = &block;
    Exported_VXHandle = &process.h;
    VXLocaleh L = &other.locale;
    VXZFmtInfo_S withLocale = {L, 0x7, 0x9};
    VXZFmtInfo_S noLocale = {nullptr, 0x3, 0x4};
    const VXChar fmt[] = {'x', 0};
    VXChar dest[8];
    VXStrSize cnv;

    enum Record { Own, Callers, None };
    struct Row {
        const char* name;
        std::function<intptr_t()> call;
        const char* entry;
        VXHndlp k;
        Record record;
        VXZFmtInfop callers;
        VXLocaleh locale;  // of the record the entry sees
        intptr_t result;
    } rows[] = {
        {"FormatBuff locale", [&] { return I(vxzFormatBuff(L, fmt, 1, dest, 8, &cnv, 42)); }, "FormatBuffV",
         &other.h, Own, nullptr, L, kAnswer},
        // no default locale is looked up for formatting
        {"FormatBuff null", [&] { return I(vxzFormatBuff(nullptr, fmt, 1, dest, 8, &cnv, 42)); },
         "FormatBuffV", &process.h, Own, nullptr, nullptr, kAnswer},
        {"FormatBuffV", [&] { return I(formatV(L, 42)); }, "FormatBuffV", &other.h, Own, nullptr, L, kAnswer},
        {"Render locale", [&] { return I(vxzRender(L, nullptr, nullptr)); }, "Render", &other.h, Own, nullptr,
         L, I(&g_rendered)},
        {"Render null", [&] { return I(vxzRender(nullptr, nullptr, nullptr)); }, "Render", &process.h, Own,
         nullptr, nullptr, I(&g_rendered)},
        {"RenderFmt", [&] { return I(vxzRenderFmt(L, nullptr, fmt, 1, 42)); }, "RenderFmtV", &other.h, Own,
         nullptr, L, I(&g_rendered)},
        {"RenderFmtV null", [&] { return I(renderFmtVia(nullptr, 42)); }, "RenderFmtV", &process.h, Own,
         nullptr, nullptr, I(&g_rendered)},
        {"StatusBuff locale", [&] { return I(vxzStatusBuff(L, 1, dest, 8, &cnv, 42)); }, "StatusBuffV",
         &other.h, Own, nullptr, L, kAnswer},
        // the status forms fall back to the default locale
        {"StatusBuff null", [&] { return I(vxzStatusBuff(nullptr, 1, dest, 8, &cnv, 42)); }, "StatusBuffV",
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
        {"Render2 locale", [&] { return I(vxzRender2(&withLocale, nullptr, nullptr)); }, "Render", &other.h,
         Callers, &withLocale, L, I(&g_rendered)},
        {"Render2 null", [&] { return I(vxzRender2(nullptr, nullptr, nullptr)); }, "Render", &process.h, None,
         nullptr, nullptr, I(&g_rendered)},
        {"Render2Fmt", [&] { return I(vxzRender2Fmt(&noLocale, nullptr, fmt, 1, 42)); }, "RenderFmtV",
         &process.h, Callers, &noLocale, nullptr, I(&g_rendered)},
        {"Render2FmtV", [&] { return I(render2FmtV(&withLocale, 42)); }, "RenderFmtV", &other.h, Callers,
         &withLocale, L, I(&g_rendered)},
        {"Status2Buff locale", [&] { return I(vxzStatus2Buff(&withLocale, 1, dest, 8, &cnv, 42)); },
         "StatusBuffV", &other.h, Callers, &withLocale, L, kAnswer},
        // the default locale is stored into the caller's record
        {"Status2Buff no locale", [&] { return I(vxzStatus2Buff(&noLocale, 1, dest, 8, &cnv, 42)); },
         "StatusBuffV", &process.h, Callers, &noLocale, &defaultLocale, kAnswer},
        {"Status2Buff null", [&] { return I(vxzStatus2Buff(nullptr, 1, dest, 8, &cnv, 42)); }, "StatusBuffV",
         &process.h, Own, nullptr, &defaultLocale, kAnswer},
        {"Status2BuffV", [&] { return I(status2V(&noLocale, 42)); }, "StatusBuffV", &process.h, Callers,
         &noLocale, &defaultLocale, kAnswer},
        {"Capture", [&] { return I(vxzCapture(&other.h, nullptr, 1, 42)); }, "CaptureV", &other.h, None,
         nullptr, nullptr, I(&g_captured)},
        {"CaptureV", [&] { return I(captureVia(&other.h, 42)); }, "CaptureV", &other.h, None, nullptr, nullptr,
         I(&g_captured)},
    };
    for (auto& r : rows) {
        noLocale.locale = nullptr;
        g_seen = Seen{};
        EXPECT_EQ(r.call(), r.result) << r.name;
        EXPECT_EQ(g_seen.calls, 1) << r.name;
        EXPECT_EQ(g_seen.entry, r.entry) << r.name;
        EXPECT_EQ(g_seen.k, r.k) << r.name;
        if (r.entry != std::string("Render")) {
            EXPECT_EQ(g_seen.vararg, 42) << r.name;
        }
        if (r.entry == std::string("FormatBuffV")) {
            EXPECT_EQ(g_seen.reserved, nullptr) << r.name;
        }
        if (r.entry == std::string("CaptureV")) continue;
        switch (r.record) {
            case Own:
                ASSERT_NE(g_seen.info, nullptr) << r.name;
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
                EXPECT_EQ(r.callers->locale, r.locale) << r.name << ": the caller's record afterwards";
                break;
            case None:
                EXPECT_EQ(g_seen.info, nullptr) << r.name;
                break;
        }
    }
    Exported_VXHandle = nullptr;
}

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
    EXPECT_EQ(vxzStatus2Buff(&noLocale, 1, nullptr, 0, nullptr), kAnswer);
    EXPECT_EQ(noLocale.locale, nullptr);
    // a block without a default locale: refused before the kernel is asked
    SKNLS_GLOBAL_S block{};
    process.h.sknls_global = &block;
    g_seen = Seen{};
    EXPECT_EQ(vxzStatusBuff(nullptr, 1, nullptr, 0, nullptr), VXSTS_NOHANDLE);
    EXPECT_EQ(vxzStatus2Buff(nullptr, 1, nullptr, 0, nullptr), VXSTS_NOHANDLE);
    EXPECT_EQ(vxzStatus2Buff(&noLocale, 1, nullptr, 0, nullptr), VXSTS_NOHANDLE);
    EXPECT_EQ(g_seen.calls, 0);
    Exported_VXHandle = nullptr;
}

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
    EXPECT_EQ(g_seen.calls, 0);
}

// ------------------------------------------------------ journal front ends

struct Journal {
    Journal() {
        j.messageToBuf = [](VXJnlh jl, const VXChar*, VXStrSize, VXChar*, VXStrSize, VXStrSize*, va_list a) {
            return hit("messageToBuf", jl, a);
        };
        j.messageToJnl = [](VXJnlh jl, VXSeverity, const VXChar*, VXStrSize, va_list a) {
            return hit("messageToJnl", jl, a);
        };
        j.statusToBuf = [](VXJnlh jl, VXStatus, VXChar*, VXStrSize, VXStrSize*, va_list a) {
            return hit("statusToBuf", jl, a);
        };
        j.statusToJnl = [](VXJnlh jl, VXSeverity, VXStatus, va_list a) { return hit("statusToJnl", jl, a); };
        j.getLocale = [](VXJnlh jl) {
            g_seen.calls++;
            g_seen.entry = "getLocale";
            g_seen.k = (VXHndlp)jl;
            return (VXLocaleh)&g_rendered;
        };
    }
    static VXStatus hit(const char* e, VXJnlh jl, va_list a) {
        g_seen.calls++;
        g_seen.entry = e;
        g_seen.k = (VXHndlp)jl;
        g_seen.vararg = va_arg(a, int);
        return (VXStatus)(0x60 + g_seen.vararg);
    }
    VX_JNL_S j{};
};

TEST(JournalFrontEnds, ForwardTheArgumentsToTheJournal) {
    Journal jr;
    VXJnlh jnl = &jr.j;
    VXChar msg[4];
    VXStrSize cnv;
    struct Row {
        const char* entry;
        std::function<intptr_t(VXJnlh)> call;
        intptr_t result, withoutJournal;
    } rows[] = {
        {"messageToBuf", [&](VXJnlh j) { return I(vxlMessageToBuf(j, nullptr, 0, msg, 4, &cnv, 7)); }, 0x67,
         I(VXSTS_INVALID)},
        {"messageToJnl", [&](VXJnlh j) { return I(vxlMessageToJnl(j, VXSeverityNote, nullptr, 0, 8)); }, 0x68,
         I(VXSTS_INVALID)},
        {"statusToBuf", [&](VXJnlh j) { return I(vxlStatusToBuf(j, 1, msg, 4, &cnv, 9)); }, 0x69,
         I(VXSTS_INVALID)},
        {"statusToJnl", [&](VXJnlh j) { return I(vxlStatusToJnl(j, VXSeverityError, 1, 10)); }, 0x6a,
         I(VXSTS_INVALID)},
        {"getLocale", [&](VXJnlh j) { return I(vxlGetLocale(j)); }, I(&g_rendered), 0},
    };
    for (auto& r : rows) {
        g_seen = Seen{};
        EXPECT_EQ(r.call(jnl), r.result) << r.entry;
        EXPECT_EQ(g_seen.entry, r.entry);
        EXPECT_EQ((void*)g_seen.k, (void*)jnl) << r.entry;
        g_seen = Seen{};
        EXPECT_EQ(r.call(nullptr), r.withoutJournal) << r.entry;
        EXPECT_EQ(g_seen.calls, 0) << r.entry;
    }
}

}  // namespace
