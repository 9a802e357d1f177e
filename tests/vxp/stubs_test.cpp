// Host-service stubs against a kernel whose ConfigureSystem records each
// call and plays the kernel's part on the block.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "vx/vx.h"
#include "vxhost/vxclock.h"
#include "vxhost/vxhandle.h"
#include "vxhost/vxstubs.h"

namespace {

// What the last ConfigureSystem call received; calls counts calls since the last reset.
struct Seen {
    int calls = 0;
    uint32_t code = 0;
    void* context = nullptr;
    VXFlags flags = 0;
};
Seen g_seen;
// The behaviour of the current row's kernel; when it is empty, recordingConfigure answers 0.
std::function<VXStatus(void*)> g_kernel;

// Records every argument before delegating, so a row can check the code and flags even when its
// kernel function only inspects the context block.
VXStatus recordingConfigure(uint32_t code, void* context, VXFlags flags) {
    g_seen.calls++;
    g_seen.code = code;
    g_seen.context = context;
    g_seen.flags = flags;
    return g_kernel ? g_kernel(context) : 0;
}

// Installs a kernel handle with the recording ConfigureSystem.
class RecordingKernel {
public:
    // Only ConfigureSystem is set; the other fields of h are zero. The records are reset so each
    // row starts from nothing.
    RecordingKernel() {
        h.ConfigureSystem = &recordingConfigure;
        Exported_VXHandle = &h;
        g_seen = Seen{};
        g_kernel = nullptr;
    }
    ~RecordingKernel() {
        // Clearing the handle lets code that runs after this object ends see the state before any
        // boot.
        Exported_VXHandle = nullptr;
        g_kernel = nullptr;
    }
    VX_HNDL_S h{};
};

const VXStatus kNoHandle = VXSTS_NOHANDLE;
const uint32_t kStub = VXCS_FROM_STUB;
// Gives each code its own status, for example answer(12) is 0x700C, so a row proves that the stub
// returns the kernel's answer rather than a fixed value.
VXStatus answer(uint32_t code) { return (VXStatus)(0x7000 + code); }

template <class T>
intptr_t I(T v) {
    return (intptr_t)v;
}

struct Row {
    const char* name;
    uint32_t code;
    VXFlags flags;
    // call runs the stub; withKernel and withoutKernel are what call must return with a recording
    // kernel installed and with none.
    std::function<intptr_t()> call;
    std::function<VXStatus(void*)> kernel;  // checks the block, answers
    intptr_t withKernel;
    intptr_t withoutKernel;
};

int g_ctx;  // a context object

// For stubs taking a context and flags, the flags seen by ConfigureSystem are kStub OR-ed with the
// caller's 0x4. This helper always answers answer(0), whatever the code.
Row contextAndFlags(const char* name, uint32_t code, VXStatus (*f)(void*, VXFlags)) {
    return {name, code, kStub | 0x4u, [f] { return I(f(&g_ctx, 0x4)); },
            [](void* c) {
                EXPECT_EQ(c, &g_ctx);
                return answer(0);
            },
            I(answer(0)), I(kNoHandle)};
}

template <class A>
Row oneArg(const char* name, uint32_t code, VXStatus (*f)(A), A arg) {
    return {name, code, kStub, [f, arg] { return I(f(arg)); },
            [arg, code](void* c) {
                EXPECT_EQ(c, (void*)arg);
                return answer(code);
            },
            I(answer(code)), I(kNoHandle)};
}

template <class A>
Row oneArgVoid(const char* name, uint32_t code, void (*f)(A), A arg) {
    // A void stub returns nothing, so both columns are 0, and only the recorded call shows that it
    // ran.
    return {name, code, kStub, [f, arg] { return f(arg), I(0); },
            [arg](void* c) {
                EXPECT_EQ(c, (void*)arg);
                return 0;
            },
            0, 0};
}

// With no argument, the context must be null.
Row noArg(const char* name, uint32_t code, VXStatus (*f)()) {
    return {name, code, kStub, [f] { return I(f()); },
            [code](void* c) {
                EXPECT_EQ(c, nullptr);
                return answer(code);
            },
            I(answer(code)), I(kNoHandle)};
}

Row noArgVoid(const char* name, uint32_t code, void (*f)()) {
    return {name, code, kStub, [f] { return f(), I(0); },
            [](void* c) {
                EXPECT_EQ(c, nullptr);
                return 0;
            },
            0, 0};
}

// Do-nothing functions whose addresses serve as callback arguments; only their identity is
// compared.
void attention(void*) {}
VXStatus extRtrace(vxbRtraceEntry*) { return 0; }
void perfmon(int, int64_t) {}
void* currRoot() { return nullptr; }
VXStatus abortCb(VXMemPtr, VXFlags) { return 0; }
VXStatus trackFn(VXMemPtr, size_t, const char*, long) { return 0; }

TEST(HostStubs, EveryStubPacksItsCallAndAnswers) {
    // Static storage keeps these addresses valid for every lambda in the table.
    static VXZ_Stats_Info stats;
    static vxtMethods_t methods;
    static vxtExcSupport_t exc;
    static vx_saved_fp_mask fp;
    static int obj[8];
    static const VXChar fmt[] = {'f', 0};
    static char* paths[] = {(char*)"/a", (char*)"/b"};
    static int lengths[] = {2, 2};
    static char buffer[16], desc[16];
    static VXCLoadlibInfo libs;
    static vxbRtraceEntry entry;
    static char osPath[] = "/os";
    // Distinct addresses inside obj serve as handles of the opaque types; the stubs only pass them
    // along, and only their identity is compared.
    VXPoolh pool = (VXPoolh)&obj[0];
    VXJnlh jnl = (VXJnlh)&obj[1];
    VXLocaleh locale = (VXLocaleh)&obj[2];
    auto handleOut = (void*)&obj[3];

    std::vector<Row> rows = {
        contextAndFlags("vxtConfigureSignals", 0, vxtConfigureSignals),
        contextAndFlags("vxbStartVXAT", 3, vxbStartVXAT),
        contextAndFlags("vxbLogStatMessage", 4, vxbLogStatMessage),
        contextAndFlags("vxbProcessVXATcommand", 5, vxbProcessVXATcommand),
        contextAndFlags("vxbProcessVXATrequest", 6, vxbProcessVXATrequest),
        contextAndFlags("vxzSetSupVerNum", 7, vxzSetSupVerNum),

        oneArg("vxzstats", 8, vxzstats, &stats),
        oneArg("vxzSetDefaultLocale", 9, vxzSetDefaultLocale, locale),
        oneArg<void*>("vxzGetIOCount", 10, vxzGetIOCount, &obj[4]),
        oneArg<void*>("vxlSetLogLoc", 11, vxlSetLogLoc, &obj[4]),
        oneArg<void*>("vxatnenq", 21, vxatnenq, &obj[5]),
        oneArg("vxtChangeMethods", 24, vxtChangeMethods, &methods),
        oneArg("vxtGetExcSupport", 25, vxtGetExcSupport, &exc),
        oneArg<void*>("vxtSetAsyncThreadId", 27, vxtSetAsyncThreadId, &obj[6]),
        oneArg<void*>("vxtSetSignalHandlers", 29, vxtSetSignalHandlers, &obj[6]),
        oneArg<void*>("bktThreadInit", 31, bktThreadInit, &obj[6]),
        oneArg("vxRemoveAbortCallback", 40, vxRemoveAbortCallback, (vxAbortCallbackh)handleOut),
        oneArg("vxInvokeAbortCallbacks", 41, vxInvokeAbortCallbacks, (const char*)"/tmp/out"),
        oneArg("vxtSaveFPControl", 43, vxtSaveFPControl, &fp),
        oneArg("vxtRestoreFPControl", 44, vxtRestoreFPControl, &fp),

        oneArgVoid("skSetAttentionNotify", 20, skSetAttentionNotify, &attention),
        oneArgVoid("vxSetExternalRtrace", 37, vxSetExternalRtrace, &extRtrace),
        oneArgVoid("vxbRtraceReleaseEntry", 38, vxbRtraceReleaseEntry, &entry),
        oneArgVoid("vxbRegisterPerfmon", 55, vxbRegisterPerfmon, &perfmon),
        oneArgVoid("vxzSetCurrRootCB", 61, vxzSetCurrRootCB, &currRoot),
        {"vxexit", 17, kStub, [] { return vxexit(-3), I(0); },
         [](void* c) {
             // The exit code -3 travels as the context pointer value itself.
             EXPECT_EQ(c, (void*)(intptr_t)-3);
             return 0;
         },
         0, 0},

        noArg("vxzSetEncodings", 19, vxzSetEncodings),
        noArg("vxtResetMethods", 26, vxtResetMethods),
        noArg("vxtClearAsyncThreadid", 28, vxtClearAsyncThreadid),
        noArg("vxtClearSignalHandlers", 30, vxtClearSignalHandlers),
        noArg("vxtSetPthreadId", 48, vxtSetPthreadId),
        noArg("vxtMaskAllFPExceptions", 45, vxtMaskAllFPExceptions),
        noArgVoid("bktSetupThreadStackGuar", 32, bktSetupThreadStackGuar),
        noArgVoid("vxbSetIsNative", 49, vxbSetIsNative),
        noArgVoid("vxbClearIsNative", 50, vxbClearIsNative),
        {"vxtInitializeVXSignalHandlers", 1, kStub, [] { return I(vxtInitializeVXSignalHandlers()); },
         [](void* c) {
             // This stub returns 0 whatever the kernel answers, which is why withKernel is 0 and
             // not answer(1).
             EXPECT_EQ(c, nullptr);
             return answer(1);
         },
         0, 0},

        {"vxbLogTraceMessage", 12, kStub, [&] { return I(vxbLogTraceMessage(fmt, &obj[7], 0x55)); },
         [&](void* c) {
             // Multi-argument stubs pack their arguments into a block, and the block's address
             // becomes the context.
             auto* b = (VXBLogMessage_Parm_S*)c;
             EXPECT_EQ(b->fmt, fmt);
             EXPECT_EQ(b->message, &obj[7]);
             EXPECT_EQ(b->flags, 0x55u);
             return answer(12);
         },
         I(answer(12)), I(kNoHandle)},
        {"vxbEnableRtrace", 34, kStub, [&] { return I(vxbEnableRtrace(0x21, &obj[7])); },
         [&](void* c) {
             auto* b = (vxbRtraceParms*)c;
             EXPECT_EQ(b->flags, 0x21u);
             EXPECT_EQ(b->info, &obj[7]);
             return answer(34);
         },
         I(answer(34)), I(kNoHandle)},
        {"vxbDisableRtrace", 35, kStub, [&] { return I(vxbDisableRtrace(0x22, &obj[6])); },
         [&](void* c) {
             auto* b = (vxbRtraceParms*)c;
             EXPECT_EQ(b->flags, 0x22u);
             EXPECT_EQ(b->info, &obj[6]);
             return answer(35);
         },
         I(answer(35)), I(kNoHandle)},
        {"vxSetExtendedPaths", 42, kStub, [&] { return I(vxSetExtendedPaths(paths, lengths, 2, 0x8)); },
         [&](void* c) {
             auto* b = (set_extended_request*)c;
             EXPECT_EQ(b->paths, paths);
             EXPECT_EQ(b->lengths, lengths);
             EXPECT_EQ(b->number, 2);
             EXPECT_EQ(b->flags, 0x8u);
             return answer(42);
         },
         I(answer(42)), I(kNoHandle)},
        {"vxmSetRealMemsize", 47, kStub, [] { return I(vxmSetRealMemsize(8589934593ull)); },
         [](void* c) {
             auto* b = (vxbRlmem*)c;
             // 8589934593 is 2^33+1; it needs 34 bits, well inside a double's 53, so the
             // conversion is exact and equality holds.
             EXPECT_EQ(b->size, 8589934593.0);
             EXPECT_EQ(b->flags, 0u);
             EXPECT_EQ(b->minimum, 0.0);
             EXPECT_EQ(b->maximum, 0.0);
             return answer(47);
         },
         I(answer(47)), I(kNoHandle)},
        {"vxzGetShortVer", 51, kStub,
         [&] { return I(vxzGetShortVer(&obj[5], buffer, sizeof buffer, desc, 5)); },
         [&](void* c) {
             auto* b = (vxz_vercon_short*)c;
             EXPECT_EQ(b->so_handle, &obj[5]);
             EXPECT_EQ(b->buffer, buffer);
             // len is sizeof buffer, 16.
             EXPECT_EQ(b->len, (VXStrSize)sizeof buffer);
             EXPECT_EQ(b->desc, desc);
             EXPECT_EQ(b->dlen, 5);
             return answer(51);
         },
         I(answer(51)), I(kNoHandle)},
        {"skassert", 54, kStub, [] { return I(skassert("x > 0", "f.c", "12", 1)); },
         [](void* c) {
             auto* b = (sk_Assert_Parm*)c;
             // Compared by content, so the stub may pass the strings on or copy them.
             EXPECT_STREQ(b->expr, "x > 0");
             EXPECT_STREQ(b->file, "f.c");
             EXPECT_STREQ(b->line, "12");
             EXPECT_EQ(b->abort, 1);
             return answer(54);
         },
         I(answer(54)), I(kNoHandle)},
        {"vxzPopTrackResourceHandler", 58, kStub,
         [&] { return I(vxzPopTrackResourceHandler((VXZTrackResourceh)handleOut, 3)); },
         [&](void* c) {
             auto* b = (vxzTrackPopParms*)c;
             EXPECT_EQ((void*)b->handle, handleOut);
             EXPECT_EQ(b->rtype, 3u);
             return answer(58);
         },
         I(answer(58)), I(kNoHandle)},
        {"vxzResourceChange", 59, kStub, [] { return I(vxzResourceChange(4, "cv", -7)); },
         [](void* c) {
             auto* b = (vxzTrackChangeParms*)c;
             EXPECT_EQ(b->rtype, 4u);
             EXPECT_STREQ(b->cvalue, "cv");
             EXPECT_EQ(b->value, -7);
             return answer(59);
         },
         I(answer(59)), I(kNoHandle)},
        {"vxsFindLoadlibs", 62, kStub, [&] { return I(vxsFindLoadlibs(&libs, pool)); },
         [&](void* c) {
             auto* b = (vxsFindLibsParms*)c;
             EXPECT_EQ(b->loadlibs, &libs);
             EXPECT_EQ(b->pool, pool);
             return answer(62);
         },
         I(answer(62)), I(kNoHandle)},

        {"vxModuleLoadp", 13, kStub, [&] { return I(vxModuleLoadp(fmt, 1, vxNoSearch, jnl)); },
         [&](void* c) {
             auto* b = (vxzLoadModuleParms*)c;
             EXPECT_EQ(b->name, fmt);
             EXPECT_EQ(b->nameL, 1u);
             EXPECT_EQ(b->path, vxNoSearch);
             EXPECT_EQ(b->jnl, jnl);
             EXPECT_EQ(b->handle, nullptr);
             EXPECT_EQ(b->info, nullptr);
             // The kernel writes the handle into the block, and the stub returns that handle
             // instead of the status; with no kernel, the result is null.
             b->handle = (VXModuleh)handleOut;
             return answer(13);
         },
         I(handleOut), 0},
        {"vxzGetVerconInfo", 14, kStub,
         [&] { return I(vxzGetVerconInfo(fmt, 1, vxSearchSystem, nullptr, jnl)); },
         [&](void* c) {
             auto* b = (vxzLoadModuleParms*)c;
             EXPECT_EQ(b->name, fmt);
             EXPECT_EQ(b->nameL, 1u);
             EXPECT_EQ(b->path, vxSearchSystem);
             EXPECT_EQ(b->jnl, jnl);
             EXPECT_EQ(b->handle, nullptr);
             EXPECT_EQ(b->info, nullptr);
             b->info = (VXZVerconInfoh)handleOut;
             return answer(14);
         },
         I(handleOut), 0},
        {"vxatndeq", 22, kStub, [] { return I(vxatndeq()); },
         [&](void* c) {
             // The context is a pointer-sized slot that starts null; the stub returns whatever the
             // kernel leaves in it.
             EXPECT_EQ(*(void**)c, nullptr);
             *(void**)c = &obj[5];
             return 0;
         },
         I(&obj[5]), 0},
        {"bktRestoreStackWindows", 33, kStub, [] { return I(bktRestoreStackWindows()); },
         [](void* c) {
             EXPECT_EQ(*(int*)c, 0);
             *(int*)c = 9;
             return answer(33);
         },
         9, 0},
        {"vxAddAbortCallback", 39, kStub, [&] { return I(vxAddAbortCallback(&abortCb, &obj[4], 0x3)); },
         [&](void* c) {
             auto* b = (vxAbortCallbackParms*)c;
             EXPECT_EQ(b->handle, nullptr);
             EXPECT_EQ(b->cb, &abortCb);
             EXPECT_EQ(b->context, &obj[4]);
             EXPECT_EQ(b->flags, 0x3u);
             b->handle = (vxAbortCallbackh)handleOut;
             return 0;
         },
         I(handleOut), 0},
        {"vxGetOSPath", 52, kStub, [] { return I(vxGetOSPath(0x6)); },
         [&](void* c) {
             auto* b = (vxOSPathParms*)c;
             EXPECT_EQ(b->result, nullptr);
             EXPECT_EQ(b->flags, 0x6u);
             b->result = osPath;
             return 0;
         },
         I(osPath), 0},
        {"vxzPushTrackResourceHandler", 57, kStub,
         [&] { return I(vxzPushTrackResourceHandler(&trackFn, &obj[4], 5)); },
         [&](void* c) {
             auto* b = (vxzTrackPushParms*)c;
             EXPECT_EQ(b->handler, &trackFn);
             EXPECT_EQ(b->ctxt, &obj[4]);
             EXPECT_EQ(b->rtype, 5u);
             EXPECT_EQ(b->jnl, nullptr);
             EXPECT_EQ(b->handle, nullptr);
             b->handle = (VXZTrackResourceh)handleOut;
             return 0;
         },
         I(handleOut), 0},
        {"vxzGetCurrRootAddr", 60, kStub, [] { return I(vxzGetCurrRootAddr()); },
         [&](void* c) {
             EXPECT_EQ(*(void**)c, nullptr);
             *(void**)c = &obj[6];
             return 0;
         },
         I(&obj[6]), 0},

        {"vxmrlmem", 46, kStub,
         [] {
             uint64_t size = 1;
             EXPECT_EQ(vxmrlmem(&size, 0x2), Exported_VXHandle ? answer(46) : kNoHandle);
             // The stub sends a size of 0, not the caller's 1, and stores the kernel's 3.75e9 back
             // as 3750000000. Without a kernel, it returns NOHANDLE and leaves size 0.
             return I(size);
         },
         [](void* c) {
             auto* b = (vxbRlmem*)c;
             EXPECT_EQ(b->size, 0.0);
             EXPECT_EQ(b->flags, 0x2u);
             b->size = 3.75e9;
             return answer(46);
         },
         I(3750000000ll), 0},
        {"vxmGuessHostFriendlyMemAvail", 46, kStub,
         [] {
             uint64_t size = 1;
             // Shares code 46 with vxmrlmem; minimum and maximum 0 leave the answer unbounded, so
             // 1e9 arrives as 1000000000.
             vxmGuessHostFriendlyMemAvail(&size, 0x3, 0, 0);
             return I(size);
         },
         [](void* c) {
             auto* b = (vxbRlmem*)c;
             EXPECT_EQ(b->flags, 0x3u);
             b->size = 1e9;
             return 0;
         },
         I(1000000000ll), 0},
        {"vxLogRtraceEntry", 36, kStub, [] { return vxLogRtraceEntry(5, "f1", "f2", 0x9), I(0); },
         [](void* c) {
             auto* b = (vxbRtraceEntry*)c;
             EXPECT_EQ(b->next, nullptr);
             EXPECT_STREQ(b->file1, "f1");
             EXPECT_STREQ(b->file2, "f2");
             EXPECT_EQ(b->flags, 0x9u);
             // The description number is carried as given, and next starts null.
             EXPECT_EQ(b->desc, 5);
             return 0;
         },
         0, 0},
        {"vxReleaseOSPath", 53, kStub, [] { return vxReleaseOSPath(osPath), I(0); },
         [](void* c) {
             auto* b = (vxOSPathParms*)c;
             EXPECT_EQ(b->result, osPath);
             EXPECT_EQ(b->flags, 0u);
             return 0;
         },
         0, 0},
    };

    for (auto& r : rows) {
        {
            // The inner scope ends k before the second pass, so that pass runs with no kernel
            // installed.
            RecordingKernel k;
            g_kernel = r.kernel;
            EXPECT_EQ(r.call(), r.withKernel) << r.name;
            EXPECT_EQ(g_seen.calls, 1) << r.name;
            EXPECT_EQ(g_seen.code, r.code) << r.name;
            EXPECT_EQ(g_seen.flags, r.flags) << r.name;
        }
        // before a boot nothing is called and nothing is dereferenced
        g_seen = Seen{};
        // Set explicitly as well, so the no-kernel pass does not depend on the destructor.
        Exported_VXHandle = nullptr;
        EXPECT_EQ(r.call(), r.withoutKernel) << r.name << " without kernel";
        EXPECT_EQ(g_seen.calls, 0) << r.name;
    }
}

TEST(HostStubs, VerconInfoReportsTheStatusWhenAsked) {
    static const VXChar mod[] = {'m'};
    static int info;
    VXStatus st = 0;
    {
        RecordingKernel k;
        g_kernel = [](void* c) {
            ((vxzLoadModuleParms*)c)->info = (VXZVerconInfoh)&info;
            return VXSTS_UNSUPPORTED;
        };
        // The return value is the info the kernel wrote, while the kernel's status reaches the
        // caller through st.
        EXPECT_EQ((void*)vxzGetVerconInfo(mod, 1, vxSearchPathList, &st, nullptr), &info);
        EXPECT_EQ(st, VXSTS_UNSUPPORTED);
    }
    // Without a kernel, the result is null and st still reports VXSTS_NOHANDLE.
    EXPECT_EQ(vxzGetVerconInfo(mod, 1, vxSearchPathList, &st, nullptr), nullptr);
    EXPECT_EQ(st, VXSTS_NOHANDLE);
}

// The kernel's answer is capped and then floored. 3.5 GB with bounds [1,2] GB becomes 2 GB; 0.5 GB
// is below the 1 GB floor and becomes 0. Zero bounds mean no limit, a negative answer gives 0, and
// 1e30 saturates at UINT64_MAX.
TEST(HostStubs, HostFriendlyMemoryBounds) {
    const uint64_t GB = 1ull << 30;
    struct Case {
        double answer;
        uint64_t minimum, maximum, expect;
    } cases[] = {
        {3.5 * GB, 1 * GB, 2 * GB, 2 * GB},
        {0.5 * GB, 1 * GB, 2 * GB, 0},
        {3.5 * GB, 0, 0, (uint64_t)(3.5 * GB)},
        {1.5 * GB, 1 * GB, 2 * GB, (uint64_t)(1.5 * GB)},
        // exactly at the floor or the cap the answer stands
        {1.0 * GB, 1 * GB, 2 * GB, 1 * GB},
        {2.0 * GB, 1 * GB, 2 * GB, 2 * GB},
        // the cap applies before the floor: a cap below the floor gives 0
        {3 * GB, 2 * GB, 1 * GB, 0},
        {-1.0, 0, 0, 0},
        {1e30, 0, 0, UINT64_MAX},
    };
    RecordingKernel k;
    for (auto& c : cases) {
        // Captures c by reference, and is replaced on each iteration.
        g_kernel = [&](void* ctx) {
            ((vxbRlmem*)ctx)->size = c.answer;
            return VXSTS_UNSUPPORTED;
        };
        // Preset to 7 so every case proves the stub overwrote it.
        uint64_t size = 7;
        // The kernel's VXSTS_UNSUPPORTED is returned even though a size was still produced.
        EXPECT_EQ(vxmGuessHostFriendlyMemAvail(&size, 0, c.minimum, c.maximum), VXSTS_UNSUPPORTED);
        EXPECT_EQ(size, c.expect) << c.answer;
    }
}

TEST(HostStubs, RtraceEntryNeedsAFileAndTracing) {
    RecordingKernel k;
    // A null first file suppresses the call even with tracing on.
    vxLogRtraceEntry(1, nullptr, "f2", 0);
    EXPECT_EQ(g_seen.calls, 0);
    // With VXHNDL_RTRACE_OFF set, nothing is sent even though both files are present.
    k.h.flags = VXHNDL_RTRACE_OFF;
    vxLogRtraceEntry(1, "f1", "f2", 0);
    EXPECT_EQ(g_seen.calls, 0);
    k.h.flags = 0x2;
    // Other flags let the call through, and a null second file is allowed.
    vxLogRtraceEntry(1, "f1", nullptr, 0);
    EXPECT_EQ(g_seen.calls, 1);
}

TEST(HostStubs, DefaultLocale) {
    // Null at each missing link in turn: no handle, no sknls_global, no defaultLocale.
    EXPECT_EQ(vxzGetDefLocale(), nullptr);
    RecordingKernel k;
    EXPECT_EQ(vxzGetDefLocale(), nullptr);
    SKNLS_GLOBAL_S g{};
    k.h.sknls_global = &g;
    EXPECT_EQ(vxzGetDefLocale(), nullptr);
    int loc;
    g.defaultLocale = (VXLocaleh)&loc;
    EXPECT_EQ((void*)vxzGetDefLocale(), &loc);
}

// "[HH:MM:SS] " of a clock reading taken around the call.
std::string stampOf() {
    // Produces "[HH:MM:SS] ", 11 characters with the seconds truncated to a whole number; the
    // prefix of this is compared with what the stamping calls write.
    uint32_t h, m;
    double s;
    vxztime(&h, &m, &s);
    char buf[16];
    snprintf(buf, sizeof buf, "[%02u:%02u:%02u] ", h, m, (unsigned)s);
    return buf;
}

std::string narrow(const VXChar* p) {
    std::string r;
    // A plain cast per unit, enough for the ASCII text these tests produce.
    for (; *p; p++) r.push_back((char)*p);
    return r;
}

// The stamp appears only with 0x20000 and not with 0x220000. len counts the terminator: 15 fits
// the 11-character stamp, "msg" and the terminator; 14 drops a letter; 5 keeps 4 stamp characters;
// 1 leaves only the terminator.
TEST(LogTime, AddTimeHonoursFlagsAndLength) {
    const VXChar fmt[] = {'m', 's', 'g', 0};
    struct Case {
        VXFlags flags;
        VXStrSize len;
        size_t stampChars;  // of the stamp in the result
        std::string rest;
    } cases[] = {
        {0x20000, 64, 11, "msg"},  {0x220000, 64, 0, "msg"}, {0, 64, 0, "msg"},
        {0x20000, 15, 11, "msg"},  {0x20000, 14, 11, "ms"},  {0x20000, 5, 4, ""},
        {0x220000, 3, 0, "ms"},    {0x20000, 1, 0, ""},
    };
    for (auto& c : cases) {
        VXChar out[64];
        // The '#' fill shows exactly which slots were written.
        for (auto& ch : out) ch = '#';
        // A reading before and after the call brackets the clock, so a second ticking over during
        // the call still matches one of them.
        std::string before = stampOf();
        bkzAddTimeT(fmt, out, c.len, c.flags);
        std::string after = stampOf();
        std::string got = narrow(out);
        EXPECT_TRUE(got == before.substr(0, c.stampChars) + c.rest ||
                    got == after.substr(0, c.stampChars) + c.rest)
            << got << " flags " << c.flags << " len " << c.len;
        // got.size() is the terminator's index, so the next slot must still hold '#'.
        EXPECT_EQ(out[got.size() + 1], (VXChar)'#') << "wrote behind the terminator";
    }
    VXChar untouched[2] = {'#', '#'};
    // With a length of 0, nothing is written, not even a terminator.
    bkzAddTimeT(fmt, untouched, 0, 0x20000);
    EXPECT_EQ(untouched[0], (VXChar)'#');
}

// The flags are not consulted: the stamp is written with or without 0x20000.
TEST(LogTime, GetLogTimeHonoursLength) {
    // len counts the terminator: 12 holds all 11 stamp characters, 11 holds 10, 4 holds 3, and 1
    // holds an empty string.
    struct Case {
        VXStrSize len;
        size_t chars;
        VXFlags flags;
    } cases[] = {{64, 11, 0x220000}, {12, 11, 0x220000}, {11, 10, 0x220000}, {4, 3, 0x220000},
                 {1, 0, 0x220000},   {64, 11, 0},        {64, 11, 0x20000},  {64, 11, 0x200000}};
    for (auto& c : cases) {
        char out[64];
        memset(out, '#', sizeof out);
        std::string before = stampOf();
        bkzGetLogTime(out, c.len, c.flags);
        std::string after = stampOf();
        std::string got = out;
        EXPECT_TRUE(got == before.substr(0, c.chars) || got == after.substr(0, c.chars))
            << got << " flags " << c.flags;
        // The slot after the terminator must stay untouched.
        EXPECT_EQ(out[c.chars + 1], '#');
    }
}

}  // namespace
