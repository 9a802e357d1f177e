// Wall clock: local time of day, epoch seconds with clock-step reports to
// the kernel, and the masked microsecond counter. Each test runs in its own
// process, so TZ and bkz_lasttime changes stay local.
#include <gtest/gtest.h>
#include <cstdlib>
#include <ctime>
#include <tuple>
#include <vector>
#include "fake_clock.h"
#include "fake_kernel.h"
#include "vxhost/vxclock.h"

namespace {

void setZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
}

// The clock reads t seconds and us microseconds from now on.
struct FixedClock {
    FixedClock(int64_t t, long us) { set(t, us); }
    ~FixedClock() { fake_clock_on = 0; }
    void set(int64_t t, long us = 0) {
        fake_clock_now.tv_sec = t;
        fake_clock_now.tv_usec = us;
        fake_clock_on = 1;
    }
};

// This test's own state, reset so the tests also pass in one process.
class WallClock : public ::testing::Test {
protected:
    void SetUp() override;
};

struct Report {
    SKZ_GLOBAL_S* block;
    VXHndlp h;
    int64_t s;
};
std::vector<Report> gReports;

void record(SKZ_GLOBAL_S* block, VXHndlp h, int64_t s) {
    gReports.push_back({block, h, s});
}

void WallClock::SetUp() {
    gReports.clear();
    bkz_lasttime = 0;
    fake_clock_on = 0;
}

TEST_F(WallClock, TimeOfDayAgreesWithLocaltime) {
    setZone("UTC");
    for (int attempt = 0; attempt < 5; ++attempt) {
        struct timeval before, after;
        gettimeofday(&before, nullptr);
        uint32_t h = 99, m = 99;
        double s = -1;
        EXPECT_EQ(vxztime(&h, &m, &s), 0);
        gettimeofday(&after, nullptr);
        if (before.tv_sec != after.tv_sec) continue;  // crossed a second: again
        struct tm tm;
        time_t t = before.tv_sec;
        ASSERT_NE(localtime_r(&t, &tm), nullptr);
        EXPECT_EQ(h, uint32_t(tm.tm_hour));
        EXPECT_EQ(m, uint32_t(tm.tm_min));
        EXPECT_GE(s, double(tm.tm_sec) + before.tv_usec / 1e6);
        EXPECT_LE(s, double(tm.tm_sec) + after.tv_usec / 1e6);
        return;
    }
    FAIL() << "clock kept crossing seconds";
}

TEST_F(WallClock, TimeOfDayIsLocal) {
    // 13:05:07.25 local time in three zones (POSIX TZ rules, no database)
    const int64_t utc = 1700000000 - 1700000000 % 86400 + 13 * 3600 + 5 * 60 + 7;
    const std::tuple<const char*, int64_t> zones[] = {
        {"UTC", utc},
        {"XST-5:30", utc - (5 * 3600 + 30 * 60)},  // local = UTC + 5:30
        {"YST10", utc + 10 * 3600},                // local = UTC - 10
    };
    for (const auto& [zone, epoch] : zones) {
        SCOPED_TRACE(zone);
        setZone(zone);
        FixedClock clock(epoch, 250000);
        uint32_t h = 0, m = 0;
        double s = 0;
        EXPECT_EQ(vxztime(&h, &m, &s), 0);
        EXPECT_EQ(h, 13u);
        EXPECT_EQ(m, 5u);
        EXPECT_DOUBLE_EQ(s, 7.25);
    }
}

TEST_F(WallClock, MicrosecondCounter) {
    FixedClock clock(0x12345678, 654321);
    EXPECT_EQ(vxzTimeUsec(0), 654321);
    EXPECT_EQ(vxzTimeUsec(0xff), int64_t(0x78) * 1000000 + 654321);
    EXPECT_EQ(vxzTimeUsec(-1), int64_t(0x12345678) * 1000000 + 654321);
    fake_clock_on = 0;
    for (int i = 0; i < 100; ++i) {
        int64_t us = vxzTimeUsec(0);
        ASSERT_GE(us, 0);
        ASSERT_LE(us, 999999);
    }
}


TEST_F(WallClock, EpochSecondsWithFraction) {
    FixedClock clock(1700000000, 500000);
    EXPECT_DOUBLE_EQ(bkztod(), 1700000000.5);
    clock.set(1700000001, 1);
    EXPECT_DOUBLE_EQ(bkztod(), 1700000001.000001);
}

// Before the kernel is up, or while it has no clock routine, nothing is
// reported and the last reported time stays.
TEST_F(WallClock, NoReportWithoutKernelOrRoutine) {
    FixedClock clock(1700000000, 0);
    ASSERT_EQ(Exported_VXHandle, nullptr);
    EXPECT_DOUBLE_EQ(bkztod(), 1700000000.0);
    EXPECT_EQ(bkz_lasttime, 0);

    vxtest::FakeKernel k;
    EXPECT_EQ(k.handle()->sk->skz_global, nullptr);
    bkztod();
    EXPECT_EQ(bkz_lasttime, 0);

    SKZ_GLOBAL_S block{};  // no routine
    k.handle()->sk->skz_global = &block;
    bkztod();
    EXPECT_EQ(bkz_lasttime, 0);

    k.handle()->sk = nullptr;
    bkztod();
    EXPECT_EQ(bkz_lasttime, 0);
}

TEST_F(WallClock, ReportsOncePerStep) {
    vxtest::FakeKernel k;
    SKZ_GLOBAL_S block{&record, nullptr};
    k.handle()->sk->skz_global = &block;
    const int64_t t = 1700000000;
    FixedClock clock(t, 0);

    bkztod();  // first reading after boot: reported
    ASSERT_EQ(gReports.size(), 1u);
    EXPECT_EQ(gReports[0].block, &block);
    EXPECT_EQ(gReports[0].h, k.handle());
    EXPECT_EQ(gReports[0].s, t);
    EXPECT_EQ(bkz_lasttime, t);

    clock.set(t, 999999);  // same second
    bkztod();
    clock.set(t + 5, 0);  // five seconds on: still quiet
    bkztod();
    EXPECT_EQ(gReports.size(), 1u);

    clock.set(t + 6, 0);  // more than five: reported
    bkztod();
    ASSERT_EQ(gReports.size(), 2u);
    EXPECT_EQ(gReports[1].s, t + 6);
    bkztod();
    EXPECT_EQ(gReports.size(), 2u);

    clock.set(t + 2, 0);  // the clock went back
    bkztod();
    ASSERT_EQ(gReports.size(), 3u);
    EXPECT_EQ(bkz_lasttime, t + 2);

    bkz_lasttime = t + 100;  // a last report in the future
    bkztod();
    ASSERT_EQ(gReports.size(), 4u);
    EXPECT_EQ(bkz_lasttime, t + 2);
}

TEST_F(WallClock, RealClockReportsOnceWithinASecond) {
    vxtest::FakeKernel k;
    SKZ_GLOBAL_S block{&record, nullptr};
    k.handle()->sk->skz_global = &block;
    double a = bkztod();
    double b = bkztod();
    EXPECT_EQ(gReports.size(), 1u);
    EXPECT_LE(a, b);
    EXPECT_NEAR(a, double(std::time(nullptr)), 2.0);
}

// Extreme last-report values do not overflow the step test.
TEST_F(WallClock, ExtremeLastTime) {
    vxtest::FakeKernel k;
    SKZ_GLOBAL_S block{&record, nullptr};
    k.handle()->sk->skz_global = &block;
    FixedClock clock(1700000000, 0);
    bkz_lasttime = INT64_MIN;
    bkztod();
    EXPECT_EQ(gReports.size(), 1u);
    bkz_lasttime = INT64_MAX;
    bkztod();
    EXPECT_EQ(gReports.size(), 2u);
}

}  // namespace
