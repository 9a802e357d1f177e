// Records through the framework: the enabled test at each level setting,
// what a record carries, and records that cannot be rendered.
#include <string>
#include <vector>

#include "l4q_fixture.h"
#include "record_probe.h"

namespace {

using l4qtest::L4q;

// Fixture with a parent logger "rec" and a child "rec.probe"; only the child has the recorder "R"
// attached, so the parent's level reaches the records only through the child's ancestor level.
class Records : public L4q {
protected:
    Loggerp lg = nullptr, parent = nullptr;

    void SetUp() override {
        L4q::SetUp();
        // A fatal failure in the base SetUp leaves no usable control or loggers, so setup stops
        // here.
        if (HasFatalFailure()) return;
        parent = logger("rec");
        lg = logger("rec.probe");
        ASSERT_NE(lg, nullptr);
        ASSERT_EQ(ctl.attach_recorder("rec.probe", "R"), VX_OK);
    }

    // Answers the level word of each event recorded on "R", in write order, so a case compares one
    // list.
    std::vector<std::string> levels() {
        std::vector<std::string> out;
        for (const log4qortest_event& e : events("R")) out.push_back(LoggerLevelWord(LoggerLevel(e.level)));
        return out;
    }
};

// Example from the third case: neither level is set and the fallback is LL_Info, so the probe asks
// IsEnabled once for each of its four records and only ERROR is written.
TEST_F(Records, EnabledTestAtEveryLevelSetting) {
    const struct {
        const char* what;
        LoggerLevel own, ancestor;
        int fallback;  // what IsEnabled compares with when neither is set
        std::vector<std::string> written;
        long asks;  // IsEnabled calls
    } cases[] = {
        {"own OFF beats an ancestor at TRACE", LL_Off, LL_Trace, LL_AllOn, {}, 0},
        {"ancestor DEBUG", LL_Null, LL_Debug, LL_AllOn, {"DEBUG", "ERROR"}, 0},
        {"neither: IsEnabled decides", LL_Null, LL_Null, LL_Info, {"ERROR"}, 4},
        {"own ALL", LL_AllOn, LL_Off, LL_Off, {"TRACE", "DEBUG", "ERROR", "TRACE"}, 0},
        {"own ERROR", LL_Error, LL_Null, LL_AllOn, {"ERROR"}, 0},
    };
    for (const auto& c : cases) {
        // Clears the events and counts left by the previous case before it is measured.
        ctl.reset();
        ctl.default_level(c.fallback);
        ASSERT_EQ(parent->logSvcs->SetLevel(parent, c.ancestor), VX_OK);
        ASSERT_EQ(lg->logSvcs->SetLevel(lg, c.own), VX_OK);
        // Setting the parent's level must show at once in the child's ancestorlevel.
        ASSERT_EQ(lg->ancestorlevel, c.ancestor);
        EXPECT_EQ(record_probe(lg, 7), 7) << c.what;
        EXPECT_EQ(levels(), c.written) << c.what;
        // Read only when asks is non-zero; the last ask comes from the probe's final record, a
        // TRACE exit.
        int last = LL_Null;
        EXPECT_EQ(ctl.enabled_asks(&last), c.asks) << c.what;
        if (c.asks) {
            EXPECT_EQ(last, LL_Trace) << "asked with the record's own level";
        }
    }
}

TEST_F(Records, RecordsCarryLineFileAndText) {
    ASSERT_EQ(lg->logSvcs->SetLevel(lg, LL_AllOn), VX_OK);
    record_probe(lg, 0x2a);
    std::vector<log4qortest_event> ev = events("R");
    ASSERT_EQ(ev.size(), 4u);
    // The ERROR status record carries no format text, so its rendered text and capture are checked
    // after the loop.
    const char* texts[] = {">> record_probe(42)", "   message of the probe", nullptr, "<< 0x2a=record_probe()"};
    for (size_t i = 0; i < ev.size(); ++i) {
        // Lines are compared as text against those the probe stored during this call.
        EXPECT_EQ(ev[i].line, std::to_string(record_probe_lines[i])) << i;
        EXPECT_NE(std::string(ev[i].file).find("tests/vxcommon/record_probe.c"), std::string::npos) << ev[i].file;
        EXPECT_EQ(ev[i].cei, U_L_UCS4_CE);
        EXPECT_EQ(ev[i].flags, 0u);
        EXPECT_EQ(ev[i].dc, nullptr);
        EXPECT_EQ(ev[i].extra, nullptr);
        if (texts[i]) {
            EXPECT_STREQ(ev[i].text, texts[i]);
            EXPECT_EQ(ev[i].captured, 0);
        }
    }
    EXPECT_EQ(ev[2].captured, VXSTS_NOMEM);
    EXPECT_STREQ(ev[2].text, "Out of memory.");
}

// A record the framework cannot make is dropped; the function goes on.
TEST_F(Records, NullRenderingOrCaptureDropsOnlyThatRecord) {
    ASSERT_EQ(lg->logSvcs->SetLevel(lg, LL_AllOn), VX_OK);
    // Counted before the failures so that the end of the test can show no block is left live.
    long blocks = img.api.live(VXSI_BLOCK);
    const struct {
        const char* fail;
        long logEvents;
        std::vector<std::string> written;
    } cases[] = {
        {"RenderV", 1, {"ERROR"}},
        {"CaptureV", 3, {"TRACE", "DEBUG", "TRACE"}},
    };
    // A failing RenderV drops the three formatted records; a failing CaptureV drops only the
    // status record.
    for (const auto& c : cases) {
        ctl.reset();
        ASSERT_EQ(ctl.fail(c.fail, 1), VX_OK);
        EXPECT_EQ(record_probe(lg, -5), -5) << c.fail;
        EXPECT_EQ(ctl.log_events(), c.logEvents) << c.fail;
        EXPECT_EQ(levels(), c.written) << c.fail;
    }
    ctl.reset();
    // With both failing nothing is logged, yet the probe still returns its argument.
    ASSERT_EQ(ctl.fail("RenderV", 1), VX_OK);
    ASSERT_EQ(ctl.fail("CaptureV", 1), VX_OK);
    EXPECT_EQ(record_probe(lg, 3), 3);
    EXPECT_EQ(ctl.log_events(), 0);
    EXPECT_EQ(img.api.live(VXSI_BLOCK), blocks);
}

// A null logger is never enabled, not even at LL_Fatal, so every record is skipped.
TEST(RecordsNoLogger, NullLoggerWritesNothing) {
    EXPECT_FALSE(LoggerEnabled(nullptr, LL_Fatal));
    EXPECT_EQ(record_probe(nullptr, 9), 9);
}

}  // namespace
