// Invoking actions end to end: the name rewrite as the server sees it,
// unread responses dropped before the next request, the failures of the
// invoke, and the parameter trace through the output device.
#include <math.h>

#include <sstream>
#include <string>
#include <vector>

#include "kiv_conn.h"
#include "kiv_road_fixture.h"

using namespace kivtest;

namespace {

::testing::Environment* const g_shutDown = ::testing::AddGlobalTestEnvironment(new ShutDown);

using KivInvoke = Road;

// Splits on newlines with getline, so a text ending in a blank line keeps one empty last element:
// "[abc]\n\n" gives {"[abc]", ""}, which is how each expected trace below ends.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
}

TEST_F(KivInvoke, NameRewriteAsTheServerSeesIt) {
    KIVConnection* c = open();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(kivConnectionSetBooleanOption(c, "trace_actions", 1), 0);
    // The server sees the last underscore turned into a dot unless it is the first character or
    // the name already has a dot: "a_b_c" becomes "a_b.c", "ab_" becomes "ab.", while "_x" and
    // "x.y_z" go unchanged.
    struct Case {
        const char* given;
        const char* sent;
    } cases[] = {
        {"table_loadTable", "table.loadTable"}, {"a_b_c", "a_b.c"}, {"_x", "_x"},
        {"abc", "abc"},                         {"x.y_z", "x.y_z"},  {"ab_", "ab."},
    };
    // One empty parameter list serves every case; the invoke leaves it to the test, which destroys
    // it after the last run.
    KIVValueList* p = kivValueListCreate(0, nullptr);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.given);
        // Cleared per case so that out() holds only this invoke's trace and not the lines of
        // earlier cases.
        streams.clear();
        Reply r;
        ASSERT_EQ(run(c, k.given, p, r), 0);
        ASSERT_EQ(r.responses.size(), 1u);
        // The status text comes from the server and carries the name it received, so it shows the
        // rewritten form while the trace below shows the given one.
        EXPECT_EQ(kivResponseGetDispositionStatus(r.last()), "The action " + std::string(k.sent) + " is not known.");
        EXPECT_EQ(lines(streams.out()), (std::vector<std::string>{"[" + std::string(k.given) + "]", ""}))
            << "the trace shows the name as given";
    }
    // An echo after the unknown actions checks that the connection still works and reports
    // success.
    Reply echo;
    ASSERT_EQ(run(c, "builtins.echo", p, echo), 0);
    EXPECT_EQ(kivResponseGetDispositionSeverity(echo.last()), 0);
    kivValueListDestroy(p);
    kivConnectionDestroy(c);
}

TEST_F(KivInvoke, UnreadResponsesAreDropped) {
    KIVConnection* c = open();
    ASSERT_NE(c, nullptr);
    // two responses left unread: the first without, the second with a disposition
    ASSERT_EQ(invokeScript(c, R"([{"response": {"logs": [[3, "first"]], "results": [{"type": "int32", "key": "n", "value": 1}]}},
        {"sleep_ms": 50},
        {"response": {"results": [{"type": "int32", "key": "n", "value": 2}], "disposition": {}}}])"),
              0);
    // invokeScript sent the script without reading, so both scripted responses are still due.
    EXPECT_EQ(kivConnectionHasPendingResponses(c), 1);
    KIVValueList* p = kivValueListCreate(1, nullptr);
    kivValueListSetInt32(p, 0, "n", 3);
    Reply r;
    // The second scripted response arrives only after the 50 ms sleep; if the discard stopped at
    // the first one, the late response with n = 2 would be collected here as an extra response.
    ASSERT_EQ(run(c, "builtins.echo", p, r), 0);
    ASSERT_EQ(r.responses.size(), 1u) << "only the new action's response";
    EXPECT_EQ(r.i64("n"), 3);
    EXPECT_EQ(kivConnectionHasPendingResponses(c), 0);
    // The first dropped response carries a log entry, yet nothing of it reaches the output stream.
    EXPECT_EQ(streams.out(), "") << "dropped responses print nothing";
    kivValueListDestroy(p);
    kivConnectionDestroy(c);
}

TEST_F(KivInvoke, Failures) {
    KIVConnection* c = open();
    ASSERT_NE(c, nullptr);
    KIVValueList* p = kivValueListCreate(1, nullptr);
    auto msg = [&] { return std::string(kivConnectionGetLastErrorMessage(c)); };
    // Each failure returns its status and also sets the connection's last error message, read
    // through msg().
    EXPECT_EQ(kivConnectionInvoke(c, nullptr, p), sx(KIVSTS_NO_ACTION));
    EXPECT_EQ(msg(), "The action name is missing.");
    EXPECT_EQ(kivConnectionInvoke(c, "builtins.echo", nullptr), sx(KIVSTS_NO_PARMS));
    EXPECT_EQ(msg(), "The parameter list is missing.");
    // A negative count makes the list invalid even though its items are intact.
    p->n_kal_value = -1;
    EXPECT_EQ(kivConnectionInvoke(c, "builtins.echo", p), sx(KIVSTS_BAD_PARMS));
    EXPECT_EQ(msg(), "The parameter list is not valid.");
    p->n_kal_value = 1;
    // The item array is kept aside so that it can be put back before the list is destroyed.
    VXKalValue** items = p->kal_value;
    p->kal_value = nullptr;
    // A count of one with no array is rejected as not valid; the message is not checked here.
    EXPECT_EQ(kivConnectionInvoke(c, "builtins.echo", p), sx(KIVSTS_BAD_PARMS));
    // no items and no array is an empty list
    p->n_kal_value = 0;
    Reply r;
    EXPECT_EQ(run(c, "builtins.echo", p, r), 0);
    EXPECT_EQ(kivResponseGetNResults(r.last()), 0);
    // A successful invoke clears the message left by the failures above.
    EXPECT_EQ(msg(), "");
    // Restores the array and count so that kivValueListDestroy sees the list as it was created.
    p->kal_value = items;
    p->n_kal_value = 1;
    // With no connection there is no last error message to read, so only the status is checked.
    EXPECT_EQ(kivConnectionInvoke(nullptr, "builtins.echo", p), sx(KIVSTS_MISSING));
    kivValueListDestroy(p);
    kivConnectionDestroy(c);
}

// The server drops the connection while responses are still due.
TEST_F(KivInvoke, DroppedConnection) {
    KIVConnection* c = open();
    ASSERT_NE(c, nullptr);
    // The script sends one response, waits 300 ms and then closes, so the second receive below is
    // already waiting when the connection goes.
    ASSERT_EQ(invokeScript(c, R"([{"response": {}}, {"sleep_ms": 300}, {"close": true}])"), 0);
    KIVMessage* m = kivConnectionReceive(c);
    ASSERT_NE(m, nullptr);
    kivMessageDestroy(m);
    // the connection goes while the client waits
    EXPECT_EQ(kivConnectionReceive(c), nullptr);
    EXPECT_EQ(std::string(kivConnectionGetLastErrorMessage(c)), "Receiving from the server failed.");
    // The action counts as pending because its end was never received.
    EXPECT_EQ(kivConnectionHasPendingResponses(c), 1) << "a failed receive leaves the action pending";
    // After the failure the connection is marked as not connected, so this receive fails at once
    // with a different message.
    EXPECT_EQ(kivConnectionReceive(c), nullptr);
    EXPECT_EQ(std::string(kivConnectionGetLastErrorMessage(c)), "The connection is not connected.");
    KIVValueList* p = kivValueListCreate(0, nullptr);
    EXPECT_EQ(kivConnectionInvoke(c, "builtins.echo", p), sx(KIVSTS_NOT_CONNECTED));
    kivValueListDestroy(p);
    kivConnectionDestroy(c);
}

// The discard finds the connection gone after a response it read.
TEST_F(KivInvoke, DroppedWhileDiscarding) {
    KIVConnection* c = open();
    ASSERT_NE(c, nullptr);
    // The 200 ms sleep means the response is not yet there when the invoke starts; its discard
    // then reads the response and runs into the close.
    ASSERT_EQ(invokeScript(c, R"([{"sleep_ms": 200}, {"response": {}}, {"close": true}])"), 0);
    KIVValueList* p = kivValueListCreate(0, nullptr);
    // connected when the invoke starts; the server answers and goes while it discards
    EXPECT_EQ(kivConnectionInvoke(c, "builtins.echo", p), sx(KIVSTS_NOT_CONNECTED));
    EXPECT_EQ(std::string(kivConnectionGetLastErrorMessage(c)), "The connection is not connected.");
    // As with a failed receive, the unfinished action stays pending.
    EXPECT_EQ(kivConnectionHasPendingResponses(c), 1);
    kivValueListDestroy(p);
    kivConnectionDestroy(c);
}

// A list of every value type, traced: the lines as the device writes them.
TEST_F(KivInvoke, TraceOfEveryType) {
    KIVConnection* c = open();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(kivConnectionSetBooleanOption(c, "trace_actions", 1), 0);
    KIVValueList* p = kivValueListCreate(14, nullptr);
    kivValueListSetNil(p, 0, "nil");
    kivValueListSetInt32(p, 1, "i32", -7);
    kivValueListSetInt64(p, 2, "i64", 9000000000LL);
    kivValueListSetDouble(p, 3, "dbl", 2.5);
    kivValueListSetString(p, 4, "str", "text");
    // 0x100 is nonzero yet prints false, so the trace does not take every nonzero value as true;
    // 0x101 prints true.
    kivValueListSetBoolean(p, 5, "yes", 0x101);
    kivValueListSetBoolean(p, 6, "no", 0x100);
    // A blob prints as binary-object, never as its bytes.
    kivValueListSetBlob(p, 7, "blob", "ab", 2);
    kivValueListSetDate(p, 8, "date", -3);
    kivValueListSetTime(p, 9, "time", 12345);
    kivValueListSetDateTime(p, 10, "datetime", 67890);
    KIVValueList* list = kivValueListCreateListAt(p, 11, "empty", 0);
    kivValueListSetNil(p, 12, "odd");
    // A type number the trace has no name for prints as unknown, with no type suffix.
    p->kal_value[12]->type = 6;
    kivValueListSetNil(p, 13, "items");
    // The items type prints as item-store-object although no item store is attached.
    p->kal_value[13]->type = VXKAL_VALUE_TYPE_ITEMS;
    Reply r;
    ASSERT_EQ(run(c, "builtins.echo", p, r), 0);
    // Keys are padded to the longest key at this level, "datetime" with 8 characters, so "nil"
    // takes 5 spaces before " = ".
    std::vector<std::string> want = {
        "[builtins.echo]",
        "   nil      = nil",
        "   i32      = -7 (int32)",
        "   i64      = 9000000000 (int64)",
        "   dbl      = 2.5 (double)",
        "   str      = \"text\" (string)",
        "   yes      = true (boolean)",
        "   no       = false (boolean)",
        "   blob     = binary-object (blob)",
        "   date     = -3 (date)",
        "   time     = 12345 (time)",
        "   datetime = 67890 (datetime)",
        "   empty    = [] (value-list)",
        "   odd      = unknown",
        "   items    = item-store-object (items)",
        "",
    };
    EXPECT_EQ(lines(streams.out()), want);
    kivValueListDestroy(list);
    kivValueListDestroy(p);
    kivConnectionDestroy(c);
}

TEST_F(KivInvoke, TraceOfNestedLists) {
    KIVConnection* c = open();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(kivConnectionSetBooleanOption(c, "trace_actions", 1), 0);
    struct Case {
        bool zeroIndexed;
        const char* first;
        const char* last;
    } cases[] = {
        {false, "   ten[1]  = 0 (int32)", "   ten[10] = 9 (int32)"},
        {true, "   ten[0]  = 0 (int32)", "   ten[9]  = 9 (int32)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.zeroIndexed);
        // The setting stays on the connection and is never turned off, so the one-based case has
        // to run first.
        if (k.zeroIndexed) kivConnectionSetZeroIndexedParameters(c);
        KIVValueList* p = kivValueListCreate(3, nullptr);
        // Unkeyed items print as the list's name with an index; the index width comes from the
        // count, 10 giving 2 digits, so "ten[9]" is padded to the width of "ten[10]" in both
        // cases.
        KIVValueList* ten = kivValueListCreateListAt(p, 0, "ten", 10);
        for (int i = 0; i < 10; ++i) kivValueListSetInt32(ten, i, nullptr, i);
        KIVValueList* vars = kivValueListCreateListAt(p, 1, "vars", 3);
        kivValueListSetString(vars, 0, "type", "num");
        kivValueListSetString(vars, 1, "Beta", "b");
        kivValueListSetString(vars, 2, "alpha", "a");
        kivValueListSetInt32(p, 2, "z", 1);
        streams.clear();
        Reply r;
        ASSERT_EQ(run(c, "builtins.echo", p, r), 0);
        std::vector<std::string> got = lines(streams.out());
        // One header line, 10 items, 3 keyed items, z and the closing blank line give 16.
        ASSERT_EQ(got.size(), 16u) << streams.out();
        EXPECT_EQ(got[1], k.first);
        EXPECT_EQ(got[10], k.last);
        // keyed items sorted without regard to case
        EXPECT_EQ(got[11], "   vars.alpha = \"a\" (string)");
        EXPECT_EQ(got[12], "   vars.Beta  = \"b\" (string)");
        EXPECT_EQ(got[13], "   vars.type  = \"num\" (string)");
        // Top-level keys pad to "vars", 4 characters, regardless of the wider nested keys.
        EXPECT_EQ(got[14], "   z    = 1 (int32)");
        kivValueListDestroy(vars);
        kivValueListDestroy(ten);
        kivValueListDestroy(p);
    }
    kivConnectionDestroy(c);
}

TEST_F(KivInvoke, TraceEdgeCases) {
    KIVConnection* c = open();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(kivConnectionSetBooleanOption(c, "trace_actions", 1), 0);
    // Each call takes ownership of the list and destroys it after the run.
    auto trace = [&](KIVValueList* p) {
        streams.clear();
        Reply r;
        EXPECT_EQ(run(c, "builtins.echo", p, r), 0);
        kivValueListDestroy(p);
        return lines(streams.out());
    };
    // a user-interface action is traced only with trace_ui_actions; "ui" is no tag
    auto ui = [](const char* tag) {
        KIVValueList* p = kivValueListCreate(2, nullptr);
        kivValueListSetString(p, 0, "_apptag", tag);
        kivValueListSetInt32(p, 1, "n", 1);
        return p;
    };
    // Only the uppercase tag is held back; a traced run gives four lines: header, _apptag, n and
    // the blank line.
    EXPECT_TRUE(trace(ui("UI")).empty());
    EXPECT_EQ(trace(ui("ui")).size(), 4u);
    ASSERT_EQ(kivConnectionSetBooleanOption(c, "trace_ui_actions", 1), 0);
    EXPECT_EQ(trace(ui("UI")).size(), 4u);

    // a later key equal to an earlier one but for case prints the earlier
    // item; an item without key among keyed ones prints itself
    KIVValueList* p = kivValueListCreate(3, nullptr);
    kivValueListSetInt32(p, 0, "x", 1);
    kivValueListSetInt32(p, 1, "X", 2);
    kivValueListSetInt32(p, 2, nullptr, 3);
    // The unkeyed item pads an empty key to the width 1 of "x", giving four spaces before "= 3".
    EXPECT_EQ(trace(p), (std::vector<std::string>{"[builtins.echo]", "   x = 1 (int32)", "   x = 1 (int32)",
                                                   "     = 3 (int32)", ""}));

    // a nested keyed list with items without key: each printed once (the
    // view goes with its list)
    p = kivValueListCreate(1, nullptr);
    KIVValueList* l = kivValueListCreateListAt(p, 0, "l", 3);
    kivValueListSetInt32(l, 0, nullptr, 1);
    kivValueListSetInt32(l, 1, "k", 2);
    kivValueListSetInt32(l, 2, nullptr, 3);
    // Unkeyed items come before keyed ones, as sortKeys puts null keys first, so 3 prints before
    // k.
    EXPECT_EQ(trace(p), (std::vector<std::string>{"[builtins.echo]", "   l  = 1 (int32)", "   l  = 3 (int32)",
                                                   "   l.k = 2 (int32)", ""}));

    // a key longer than the padding buffer
    std::string longKey(2000, 'k');
    p = kivValueListCreate(2, nullptr);
    kivValueListSetInt32(p, 0, longKey.c_str(), 1);
    kivValueListSetInt32(p, 1, "a", 2);
    std::vector<std::string> got = trace(p);
    ASSERT_EQ(got.size(), 4u);
    // The 2000-character key does not widen the column to 2000: "a" is padded by 1023 spaces only.
    EXPECT_EQ(got[2], "   a" + std::string(1023, ' ') + " = 2 (int32)");
    kivConnectionDestroy(c);
}

TEST(KivTraceHelpers, NumPlacesAndSortKeys) {
    struct {
        int n, digits;
    } places[] = {{0, 1}, {9, 1}, {10, 2}, {-10, 2}, {2147483647, 10}, {INT32_MIN, 10}};
    // The sign takes no place; INT32_MIN, whose negation does not fit in an int, still counts 10
    // digits.
    for (auto& k : places) EXPECT_EQ(numPlaces(k.n), k.digits) << k.n;
    const char* keys[] = {"beta", nullptr, "Alpha", "alpha", "gamma", nullptr};
    // Null keys sort first, the rest compare without regard to case, and equal keys keep their
    // order.
    sortKeys(keys, 6);
    EXPECT_EQ(keys[0], nullptr);
    EXPECT_EQ(keys[1], nullptr);
    EXPECT_STREQ(keys[2], "Alpha");
    EXPECT_STREQ(keys[3], "alpha") << "keys equal but for case keep their order";
    EXPECT_STREQ(keys[4], "beta");
    EXPECT_STREQ(keys[5], "gamma");
    // A null array and a single key must return without touching anything.
    sortKeys(nullptr, 3);
    sortKeys(keys, 1);
}

}  // namespace
