// Extension entry pair, the event wait's choice of thread, version record.
#include <gtest/gtest.h>

#include <cstring>

#include "vx/vx.h"
#include "vxhost/vxentry.h"
#include "vxhost/vxhandle.h"

namespace {

// Pins the record's size, so a change to its layout fails the build rather than a test.
static_assert(sizeof(VXS_Version_Info) == 208, "version record size");

// Both entry functions are expected to make the given handle current, null included for vxextent,
// and vxextver to report version 6.1.
TEST(EntryPair, StoresTheHandleAndReportsTheVersion) {
    VX_HNDL_S h1{}, h2{};
    size_t major = 0, minor = 0;
    EXPECT_EQ(vxextver(&h1, &major, &minor), 0);
    EXPECT_EQ(major, 6u);
    EXPECT_EQ(minor, 1u);
    EXPECT_EQ(Exported_VXHandle, &h1);
    EXPECT_EQ(vxextver(&h2, &major, &minor), 0);
    EXPECT_EQ(Exported_VXHandle, &h2);
    EXPECT_EQ(vxextent(&h1), 0);
    EXPECT_EQ(Exported_VXHandle, &h1);
    EXPECT_EQ(vxextent(nullptr), 0);
    EXPECT_EQ(Exported_VXHandle, nullptr);
}

// A thread whose wait records its call and answers its own status.
struct Thread {
    // Points the embedded thread's wait slot at the recording function.
    explicit Thread(VXStatus answer) : answer(answer) { t.wait = &wait; }
    static VXStatus wait(VXThreadh th, size_t count, const VXEventh* events, size_t* index, VXBoolean all,
                         uint32_t time) {
        // The handle is the address of t, the first member, so it is also the Thread's address.
        Thread* self = reinterpret_cast<Thread*>(th);
        self->calls++;
        self->count = count;
        self->events = events;
        self->index = index;
        self->all = all;
        self->time = time;
        return self->answer;
    }
    VX_THREAD_S t{};  // first: the thread handle is the object
    VXStatus answer;
    int calls = 0;
    size_t count = 0;
    const VXEventh* events = nullptr;
    size_t* index = nullptr;
    VXBoolean all = 0;
    uint32_t time = 0;
};

Thread* g_current = nullptr;  // the calling thread's kernel thread
// Stands in for the handle's current-thread lookup: it gives the thread g_current names, or null.
VXThreadh currentThread(VXHndlp) { return g_current ? &g_current->t : nullptr; }

// A given thread other than the handle is waited on directly; a null thread, or the handle itself
// passed as the thread, means the calling thread, found first through the handle's lookup and then
// as the boot thread. When neither exists the wait returns VXSTS_NOHANDLE without calling any
// wait. Count, events, index, all-flag and time reach the chosen wait unchanged.
TEST(EventWait, WaitsOnTheRightThread) {
    Thread kernelThread(1), bootThread(2), given(3);
    VX_HNDL_S h{};
    SK_HNDL_S sk{};
    h.threadGetHandle = &currentThread;
    h.sk = &sk;
    // The event values are only compared as pointers, never used.
    VXEventh events[2] = {(VXEventh)&h, (VXEventh)&sk};
    size_t index = 0;

    enum Thrd { Null, Handle, Given };
    struct Case {
        Thrd thrd;
        bool hasKernelThread, hasBootThread;
        Thread* expect;  // null: 0x803fc009 without a wait
    } cases[] = {
        {Null, true, true, &kernelThread},   {Handle, true, true, &kernelThread},
        {Null, false, true, &bootThread},    {Handle, false, true, &bootThread},
        {Null, false, false, nullptr},       {Handle, false, false, nullptr},
        {Given, false, false, &given},
    };
    for (auto& c : cases) {
        kernelThread.calls = bootThread.calls = given.calls = 0;
        g_current = c.hasKernelThread ? &kernelThread : nullptr;
        sk.bootthread = c.hasBootThread ? &bootThread.t : nullptr;
        Exported_VXHandle = &h;
        VXThreadh thrd = c.thrd == Null ? nullptr : c.thrd == Handle ? (VXThreadh)&h : &given.t;
        VXStatus s = vxWait(thrd, 2, events, &index, 1, 250);
        int waits = kernelThread.calls + bootThread.calls + given.calls;
        if (!c.expect) {
            EXPECT_EQ(s, VXSTS_NOHANDLE);
            EXPECT_EQ(waits, 0);
            continue;
        }
        EXPECT_EQ(s, c.expect->answer);
        EXPECT_EQ(c.expect->calls, 1);
        EXPECT_EQ(waits, 1);
        EXPECT_EQ(c.expect->count, 2u);
        EXPECT_EQ(c.expect->events, events);
        EXPECT_EQ(c.expect->index, &index);
        EXPECT_EQ(c.expect->all, 1);
        EXPECT_EQ(c.expect->time, 250u);
    }
    Exported_VXHandle = nullptr;
    // Without a current handle even a given thread is not waited on.
    EXPECT_EQ(vxWait(&given.t, 2, events, nullptr, 0, 1), VXSTS_NOHANDLE);
    g_current = nullptr;
}

// Two records starting with different fill bytes must come out identical, so all 208 bytes are
// written; a null argument must be tolerated.
TEST(VersionRecord, CopiesTheWholeRecord) {
    VXS_Version_Info a, b;
    memset(&a, 0xAA, sizeof a);
    memset(&b, 0x55, sizeof b);
    vxvercn1(&a);
    vxvercn1(&b);
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
    ASSERT_NE(a.product_name, nullptr);
    ASSERT_NE(a.version, nullptr);
    vxvercn1(nullptr);
}

}  // namespace
