// The layout of the logging framework's contract: slot order of the tables
// that callers index, member order of the records the socket appender
// builds on, and agreement between the C and C++ compilers.
#include <gtest/gtest.h>

#include "contract_layout.h"

namespace {

// Every slot in the tables checked here is taken to be exactly one pointer wide, so slot n lies (n
// - 1) pointers past the table's head; with 8-byte pointers and a head of 16 bytes, for example,
// slot 3 sits at 16 + 2 * 8 = 32.
constexpr size_t kPtr = sizeof(void*);

// offset of slot n (from 1) of a table that begins with `head` bytes
constexpr size_t slot(size_t head, size_t n) { return head + (n - 1) * kPtr; }

// One row of an expected layout: the member's name for failure messages, its expected position,
// and the offset the compiler actually gave it.
struct Slot {
    const char* name;
    size_t number;
    size_t offset;
};

// Stringizes the member so a failing row names its slot, and pairs a framework-table member with
// its 1-based slot number.
#define FW(m, n) Slot{#m, n, offsetof(Log4Qor_S, m)}

TEST(L4qContract, FrameworkSlotsKeepTheirNumbers) {
    const Slot slots[] = {
        FW(Configure, 1),                   FW(IsConfigured, 2),
        FW(ConfigureBasic, 3),              FW(Reconfigure, 4),
        FW(ResetConfiguration, 5),          FW(Shutdown, 6),
        FW(GetConfigPath, 7),               FW(GetLogger, 8),
        FW(GetRootLogger, 9),               FW(ExistsLogger, 10),
        FW(GetCurrentLoggers, 11),          FW(SetLoggerLevel, 12),
        FW(SetThreshold, 13),               FW(GetThreshold, 14),
        FW(LevelFromText, 15),              FW(LevelToText, 16),
        FW(CreateLayout, 17),               FW(CreateLayoutByClass, 18),
        FW(CreateAppender, 19),             FW(GetAppender, 20),
        FW(GetCurrentAppenders, 21),        FW(RemoveAppender, 22),
        FW(RemoveAllAppenders, 23),         FW(FlushAppenders, 24),
        FW(RegisterAppenderClass, 25),      FW(UnregisterAppenderClass, 26),
        FW(GetAppenderClass, 27),           FW(CreateFilter, 28),
        FW(GetDC, 29),                      FW(RemoveDC, 30),
        FW(CreateAppSkel, 31),              FW(CloneDC, 32),
        FW(SetErrorJournal, 33),            FW(GetErrorJournal, 34),
        FW(SetProperty, 35),                FW(GetProperty, 36),
        FW(ConfigureFromElement, 37),       FW(CreateAppenderFromElement, 38),
        FW(CreateFilterFromElement, 39),    FW(ConfigureLoggerFromElement, 40),
        FW(DescribeConfiguration, 41),      FW(SetDefaultLayout, 42),
        FW(GetDefaultLayout, 43),           FW(SetLocale, 44),
        FW(GetLocale, 45),                  FW(CreateLayoutFromElement, 46),
    };
    // Ties the list to LOG4QOR_SLOT_COUNT, so a slot added to or removed from the header without a
    // row here stops the test before any offsets are compared.
    ASSERT_EQ(sizeof slots / sizeof slots[0], size_t(LOG4QOR_SLOT_COUNT));
    // Slots start right after the VX_EXT_S header, so slot 1 sits at sizeof(VX_EXT_S) and each
    // later slot one pointer further on; any padding or reordering shifts an offset and fails with
    // that slot's name.
    for (const Slot& s : slots) EXPECT_EQ(s.offset, slot(sizeof(VX_EXT_S), s.number)) << s.name;
    EXPECT_EQ(offsetof(Log4Qor_S, ext), 0u);
    // slot(head, COUNT + 1) is the offset just past the last slot, so this holds only if nothing
    // follows slot LOG4QOR_SLOT_COUNT and no tail padding is added.
    EXPECT_EQ(sizeof(Log4Qor_S), slot(sizeof(VX_EXT_S), LOG4QOR_SLOT_COUNT + 1));
}

// Tables whose slot order an outside component fills or calls by position.
TEST(L4qContract, ServiceTablesKeepTheirOrder) {
    // head is 0 for the service tables that begin with their first function, sizeof(VX_GENERIC_S)
    // for Log4QorDCRT and sizeof(VX_EXT_S) for Log4QorAppExt, whose slots follow a common header.
    const struct {
        const char* name;
        size_t head;  // bytes before the first slot
        size_t number;
        size_t offset;
    } slots[] = {
#define SV(T, m, head, n) {#T "." #m, head, n, offsetof(T, m)}
        SV(Log4QorAppSkelSvcs, realDestroy, 0, 1),   SV(Log4QorAppSkelSvcs, ActivateOptions, 0, 2),
        SV(Log4QorAppSkelSvcs, Append, 0, 3),        SV(Log4QorAppSkelSvcs, SetOption, 0, 4),
        SV(Log4QorAppSkelSvcs, SetXMLOption, 0, 5),  SV(Log4QorAppenderServices_S, ActivateOptions, 0, 1),
        SV(Log4QorMDCServices_S, Clear, 0, 1),       SV(Log4QorMDCServices_S, Clone, 0, 2),
        SV(Log4QorMDCServices_S, GetKeys, 0, 3),     SV(Log4QorMDCServices_S, GetValue, 0, 4),
        SV(Log4QorMDCServices_S, PutValue, 0, 5),    SV(Log4QorMDCServices_S, RemoveKey, 0, 6),
        SV(Log4QorNDCServices_S, Clear, 0, 1),       SV(Log4QorNDCServices_S, Clone, 0, 2),
        SV(Log4QorNDCServices_S, Get, 0, 3),         SV(Log4QorNDCServices_S, Peek, 0, 4),
        SV(Log4QorNDCServices_S, Pop, 0, 5),         SV(Log4QorNDCServices_S, Push, 0, 6),
        SV(Log4QorNSServices_S, Clear, 0, 1),        SV(Log4QorNSServices_S, Clone, 0, 2),
        SV(Log4QorNSServices_S, Get, 0, 3),          SV(Log4QorNSServices_S, Peek, 0, 4),
        SV(Log4QorNSServices_S, Pop, 0, 5),          SV(Log4QorNSServices_S, Push, 0, 6),
        SV(Log4QorNSServices_S, RemoveStack, 0, 7),  SV(Log4QorNSServices_S, AddCorr, 0, 8),
        SV(Log4QorNSServices_S, RemoveCorr, 0, 9),   SV(Log4QorNSServices_S, GetCorr, 0, 10),
        SV(Log4QorDCRT, dc.mdcSvcs, sizeof(VX_GENERIC_S), 1),
        SV(Log4QorDCRT, dc.ndcSvcs, sizeof(VX_GENERIC_S), 2),
        SV(Log4QorDCRT, nsSvcs, sizeof(VX_GENERIC_S), 3),
        SV(Log4QorAppExt, log4Qor, sizeof(VX_EXT_S), 1),
        SV(Log4QorAppExt, factory, sizeof(VX_EXT_S), 2),
        SV(Log4QorAppExt, Create, sizeof(VX_EXT_S), 3),
#undef SV
    };
    // For example, Log4QorNSServices_S.GetCorr must lie 9 pointers from the start, and
    // Log4QorDCRT.nsSvcs 2 pointers past its generic header.
    for (const auto& s : slots) EXPECT_EQ(s.offset, slot(s.head, s.number)) << s.name;
}

// The socket appender's record begins with the skeleton, in this order.
TEST(L4qContract, SkeletonMembersKeepTheirOrder) {
    // Rows are in declaration order and the number column only labels them: this test checks that
    // each member lies after the previous one, not at a fixed offset, so member sizes and padding
    // stay free.
    const Slot members[] = {
        {"app", 0, offsetof(Log4QorAppSkel, app)},           {"pool", 1, offsetof(Log4QorAppSkel, pool)},
        {"logger", 2, offsetof(Log4QorAppSkel, logger)},     {"flags1", 3, offsetof(Log4QorAppSkel, flags1)},
        {"flags2", 4, offsetof(Log4QorAppSkel, flags2)},     {"active", 5, offsetof(Log4QorAppSkel, active)},
        {"cfgLock", 6, offsetof(Log4QorAppSkel, cfgLock)},   {"locale", 7, offsetof(Log4QorAppSkel, locale)},
        {"layout", 8, offsetof(Log4QorAppSkel, layout)},     {"filters", 9, offsetof(Log4QorAppSkel, filters)},
        {"tail", 10, offsetof(Log4QorAppSkel, tail)},        {"skelSvcs", 11, offsetof(Log4QorAppSkel, skelSvcs)},
        {"rollSvcs", 12, offsetof(Log4QorAppSkel, rollSvcs)}, {"queue", 13, offsetof(Log4QorAppSkel, queue)},
        {"events", 14, offsetof(Log4QorAppSkel, events)},    {"eventTail", 15, offsetof(Log4QorAppSkel, eventTail)},
        {"fileSz", 16, offsetof(Log4QorAppSkel, fileSz)},    {"rollNeeds", 17, offsetof(Log4QorAppSkel, rollNeeds)},
        {"sslOpts", 18, offsetof(Log4QorAppSkel, sslOpts)},
    };
    // The skeleton starts with its app member and an appender starts with its hdr, so a pointer to
    // skel->app also points at the skeleton; the fake extension's create relies on this when it
    // returns &skel->app.
    EXPECT_EQ(members[0].offset, 0u);
    EXPECT_EQ(offsetof(Log4QorAppender_S, hdr), 0u);
    for (size_t i = 1; i < sizeof members / sizeof members[0]; ++i)
        EXPECT_GT(members[i].offset, members[i - 1].offset) << members[i].name << " after " << members[i - 1].name;
}

// Checks each level's numeric value and its word twice, once through the header's inline
// LoggerLevelWord as C++ compiles it and once as C compiles it; LL_Uninitialized has an empty
// word, while LL_Null and the out-of-range 10 both read UNKNOWN.
TEST(L4qContract, LevelsAndTheirWords) {
    const struct {
        LoggerLevel level;
        int value;
        const char* word;
    } rows[] = {
        {LL_Null, 0, "UNKNOWN"}, {LL_AllOn, 1, "ALL"},  {LL_Trace, 2, "TRACE"}, {LL_Debug, 3, "DEBUG"},
        {LL_Info, 4, "INFO"},    {LL_Warn, 5, "WARN"},  {LL_Error, 6, "ERROR"}, {LL_Fatal, 7, "FATAL"},
        {LL_Off, 8, "OFF"},      {LL_Uninitialized, 9, ""}, {LoggerLevel(10), 10, "UNKNOWN"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(int(r.level), r.value);
        EXPECT_STREQ(LoggerLevelWord(r.level), r.word) << r.value;
        EXPECT_STREQ(l4qtest_c_level_word(r.value), r.word) << r.value;
    }
    // A configuration state of zero means unconfigured.
    EXPECT_EQ(L4Q_Unconfigured, 0);
}

// The same two X-macro lists expand here to name/value pairs, in the order contract_c.c used for
// its plain offsets and sizes, so index i of both arrays describes the same member or type.
TEST(L4qContract, CAndCppAgreeOnTheLayout) {
#define L4QTEST_OFFSET(T, m) {#T "." #m, offsetof(T, m)},
#define L4QTEST_SIZE(T) {"sizeof " #T, sizeof(T)},
    const struct {
        const char* what;
        size_t value;
    } cpp[] = {L4QTEST_MEMBERS(L4QTEST_OFFSET) L4QTEST_SIZES(L4QTEST_SIZE)};
    // Checked first so that the loop never reads past the end of either array.
    ASSERT_EQ(l4qtest_c_layout_count, sizeof cpp / sizeof cpp[0]);
    for (size_t i = 0; i < l4qtest_c_layout_count; ++i) EXPECT_EQ(l4qtest_c_layout[i], cpp[i].value) << cpp[i].what;
}

}  // namespace
