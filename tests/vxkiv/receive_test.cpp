// Receiving end to end: messages and their names, the server's data
// requests answered or passed on, decoding into responses and requests,
// printed log lines, zero-based parameter numbers, and the walk of a
// response (messages, results, update flags, disposition, figures).
#include <string>
#include <vector>

#include "kiv_road_fixture.h"

using namespace kivtest;

namespace {

::testing::Environment* const g_shutDown = ::testing::AddGlobalTestEnvironment(new ShutDown);

using KivReceive = Road;

// The echo call has already taken its response, so nothing is pending. The call below with an
// unknown option name only leaves an error text on the connection. That lets the test show that a
// receive with nothing pending returns null and leaves that text untouched.
TEST_F(KivReceive, NothingPendingLeavesTheMessage) {
    KIVConnection* c = open();
    ASSERT_NE(c, nullptr);
    Reply r;
    ASSERT_EQ(noParams(c, "builtins.echo", r), 0);
    EXPECT_EQ(kivConnectionHasPendingResponses(c), 0);
    kivConnectionGetBooleanOption(c, "no_such");
    EXPECT_EQ(kivConnectionReceive(c), nullptr);
    EXPECT_STREQ(kivConnectionGetLastErrorMessage(c), "The connection option no_such does not exist.");
    // A null connection is answered with null.
    EXPECT_EQ(kivConnectionReceive(nullptr), nullptr);
    kivConnectionDestroy(c);
}

TEST_F(KivReceive, ResponseWalk) {
    KIVConnection* c = open();
    ASSERT_NE(c, nullptr);
    Reply r;
    // The one scripted response carries every part the walk reads: three log lines with levels 3,
    // 5 and 9, two typed results, update flags, performance figures and a disposition. script
    // returns 0 and collects each received response into r.
    ASSERT_EQ(script(c, R"([{"response": {
        "logs": [[3, "NOTE: one"], [5, "ERROR: two"], [9, "three"]],
        "results": [{"type": "int32", "key": "a", "value": 1}, {"type": "string", "key": "b", "value": "x"}],
        "updateflags": 33,
        "performance": {"elapsed_time": 1.5, "cpu_user_time": 0.25, "cpu_system_time": 0.125,
            "data_movement_time": 2.0, "system_total_memory": 1099511627776, "system_nodes": 3,
            "system_cores": 48, "memory": 5, "memory_os": 6, "memory_system": 7, "memory_quota": 8,
            "data_movement_bytes": 9000000000, "rows_read": 11, "rows_written": 12},
        "disposition": {"severity": 1, "reason": 3, "status": "careful", "debug": "dbg", "code": 2315253771}}}])",
                     r),
              0);
    ASSERT_EQ(r.responses.size(), 1u);
    KIVResponse* x = r.last();
    EXPECT_STREQ(kivResponseGetTypeName(x), "response");
    // The response's parts are allocated from a pool named after its type, and the results checked
    // below share that pool.
    EXPECT_STREQ(x->hdr.pool->hdr.name, "KIVResponse pool");
    // each level belongs to the text that follows it
    EXPECT_EQ(kivResponseGetNMessages(x), 3);
    const char* levels[] = {"info", "error", nullptr};
    const char* texts[] = {"NOTE: one", "ERROR: two", "three"};
    // The level is read before the text because each level call reports the message the next text
    // call returns. Level 3 maps to "info", 5 to "error", and 9 to no level at all.
    for (int i = 0; i < 3; ++i) {
        const char* level = kivResponseGetMessageLevel(x);
        if (levels[i])
            EXPECT_STREQ(level, levels[i]);
        else
            EXPECT_EQ(level, nullptr);
        EXPECT_STREQ(kivResponseGetNextMessage(x), texts[i]);
    }
    // After the third message, both the text and the level getters return null.
    EXPECT_EQ(kivResponseGetNextMessage(x), nullptr);
    EXPECT_EQ(kivResponseGetMessageLevel(x), nullptr);
    // results, then null with the cursor staying
    EXPECT_EQ(kivResponseGetNResults(x), 2);
    // Each call advances a cursor. Reading past the end returns null and leaves the cursor at 2,
    // the count of results, rather than moving it further.
    KIVValue* a = kivResponseGetNextResult(x);
    KIVValue* b = kivResponseGetNextResult(x);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(kivValueGetInt32(a), 1);
    EXPECT_STREQ(kivValueGetString(b), "x");
    // The record type is named "value", whatever the type of the data it holds.
    EXPECT_STREQ(kivValueGetTypeName(b), "value");
    EXPECT_EQ(a->hdr.pool, x->hdr.pool) << "carved from the response's pool";
    EXPECT_EQ(kivResponseGetNextResult(x), nullptr);
    EXPECT_EQ(x->result_idx, 2);
    // update flags 0 and 5
    EXPECT_EQ(kivResponseGetNUpdateFlags(x), 2);
    EXPECT_STREQ(kivResponseGetNextUpdateFlag(x), "update-kivlibs");
    EXPECT_STREQ(kivResponseGetNextUpdateFlag(x), "update-perm-actions");
    EXPECT_EQ(kivResponseGetNextUpdateFlag(x), nullptr);
    // disposition
    EXPECT_EQ(kivResponseHasDisposition(x), 1);
    EXPECT_EQ(kivResponseGetDispositionSeverity(x), 1);
    EXPECT_STREQ(kivResponseGetDispositionReason(x), "memory");
    EXPECT_STREQ(kivResponseGetDispositionStatus(x), "careful");
    EXPECT_STREQ(kivResponseGetDispositionDebug(x), "dbg");
    // The code 2315253771 does not fit a signed 32-bit int, so it comes back wrapped: 2315253771 -
    // 4294967296 = -1979713525.
    EXPECT_EQ(kivResponseGetDispositionStatusCode(x), -1979713525);
    // performance figures of each type
    EXPECT_EQ(kivResponseGetElapsedTime(x), 1.5);
    EXPECT_EQ(kivResponseGetCPUUserTime(x), 0.25);
    EXPECT_EQ(kivResponseGetCPUSystemTime(x), 0.125);
    EXPECT_EQ(kivResponseGetDataMovementTime(x), 2.0);
    // 1099511627776 (2^40) and the 9000000000 bytes below exceed 32 bits, so these getters must
    // keep 64-bit values whole.
    EXPECT_EQ(kivResponseGetSystemTotalMemory(x), 1099511627776LL);
    EXPECT_EQ(kivResponseGetSystemNodes(x), 3);
    EXPECT_EQ(kivResponseGetSystemCores(x), 48);
    EXPECT_EQ(kivResponseGetMemory(x), 5);
    EXPECT_EQ(kivResponseGetMemoryOS(x), 6);
    EXPECT_EQ(kivResponseGetMemorySystem(x), 7);
    EXPECT_EQ(kivResponseGetMemoryQuota(x), 8);
    EXPECT_EQ(kivResponseGetDataMovementBytes(x), 9000000000LL);
    EXPECT_EQ(kivResponseGetRowsRead(x), 11);
    EXPECT_EQ(kivResponseGetRowsWritten(x), 12);
    // On a response that was read without trouble, the error text is empty rather than null.
    EXPECT_STREQ(kivResponseGetLastErrorMessage(x), "");
    kivConnectionDestroy(c);
}

TEST_F(KivReceive, DispositionAndFlagEdges) {
    KIVConnection* c = open();
    ASSERT_NE(c, nullptr);
    // no disposition: the action goes on
    ASSERT_EQ(invokeScript(c, R"([{"response": {"updateflags": 256}},
        {"response": {"disposition": {"reason": 0}}}])"),
              0);
    KIVMessage* m = kivConnectionReceive(c);
    ASSERT_NE(m, nullptr);
    // The message is destroyed right after conversion and the response is still read below, so the
    // response must own its data.
    KIVResponse* x = kivMessageToResponse(m, c);
    kivMessageDestroy(m);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(kivResponseHasDisposition(x), 0);
    // Without a disposition the getters give 0 or null. A missing response instead gives "unknown"
    // as its reason.
    EXPECT_EQ(kivResponseGetDispositionSeverity(x), 0);
    EXPECT_EQ(kivResponseGetDispositionReason(x), nullptr);
    EXPECT_EQ(kivResponseGetDispositionStatus(x), nullptr);
    EXPECT_EQ(kivResponseGetDispositionStatusCode(x), 0);
    // 256 sets only bit 8, which maps to no flag name, so the count is 0 and the first flag read
    // is null.
    EXPECT_EQ(kivResponseGetNUpdateFlags(x), 0) << "bit 8 is no flag";
    EXPECT_EQ(kivResponseGetNextUpdateFlag(x), nullptr);
    EXPECT_EQ(kivResponseGetElapsedTime(x), 0.0);
    EXPECT_EQ(kivResponseGetRowsRead(x), 0);
    EXPECT_EQ(kivConnectionHasPendingResponses(c), 1);
    kivResponseDestroy(x);
    Reply r;
    // receiveAll takes the second response. Its disposition, with reason 0, gives a null reason
    // name and ends the action, so nothing is left pending.
    receiveAll(c, r);
    ASSERT_EQ(r.responses.size(), 1u);
    EXPECT_EQ(kivResponseGetDispositionReason(r.last()), nullptr);
    EXPECT_EQ(kivConnectionHasPendingResponses(c), 0);

    // Reason numbers that have a name come back by that name. 14, 99 and -1 all fall back to
    // "unknown", so values out of range on either side are covered.
    struct {
        int reason;
        const char* name;
    } reasons[] = {{1, "authorization"}, {13, "expired-ticket"}, {14, "unknown"}, {99, "unknown"}, {-1, "unknown"}};
    for (auto& k : reasons) {
        Reply q;
        // Each round runs a whole script with only the reason changed, spliced into the JSON text
        // as a decimal number.
        ASSERT_EQ(script(c, R"([{"response": {"disposition": {"reason": )" + std::to_string(k.reason) + "}}}]", q), 0);
        EXPECT_STREQ(kivResponseGetDispositionReason(q.last()), k.name) << k.reason;
    }

    // missing and empty responses
    EXPECT_STREQ(kivResponseGetDispositionReason(nullptr), "unknown");
    EXPECT_EQ(kivResponseGetNextResult(nullptr), nullptr);
    // A zero-filled record must be accepted by every getter, by destroy, and its message text
    // reads as empty. Printing with a null record must be accepted too.
    KIVResponse empty;
    memset(&empty, 0, sizeof empty);
    EXPECT_STREQ(kivResponseGetDispositionReason(&empty), "unknown");
    EXPECT_STREQ(empty.hdr.message, "") << "an empty record has no journal to render with";
    EXPECT_EQ(kivResponseGetNResults(&empty), 0);
    EXPECT_EQ(kivResponseGetNextMessage(&empty), nullptr);
    EXPECT_EQ(kivResponseGetMemory(&empty), 0);
    kivResponsePrintMessages(nullptr, c);
    kivResponseDestroy(&empty);
    kivResponseDestroy(nullptr);
    kivConnectionDestroy(c);
}

// A message's type and tag names, flags, and the decoders' refusals.
TEST_F(KivReceive, MessagesAndDecoding) {
    KIVConnection* c = open();
    ASSERT_NE(c, nullptr);
    // Raw messages name their type and tag by number. The table below gives the names each number
    // maps to and how conversion to a response ends.
    ASSERT_EQ(invokeScript(c, R"([
        {"raw": {"type": 0, "tag": 9, "flags": 4660}},
        {"raw": {"type": 1, "tag": 1, "body_b64": "AAAA"}},
        {"raw": {"type": 2, "tag": 2, "body_b64": "AAAA"}},
        {"raw": {"type": 100, "tag": 100, "body_b64": "AAAA"}},
        {"raw": {"type": 7, "tag": -1, "body_b64": "AAAA"}},
        {"raw": {"type": 3, "tag": 8, "body_b64": "AAAA"}},
        {"response": {"type": 0, "tag": 0, "disposition": {}}}])"),
              0);
    // Each row belongs to the raw message at the same position in the script. Only whether
    // toResponse is zero decides the branch; the refusal texts themselves are checked further
    // down.
    struct Case {
        const char* type;
        const char* tag;
        int32_t flags;
        int64_t toResponse;
    } cases[] = {
        {"response", "unknown", 4660, KIVSTS_NO_DATA},
        {"ident", "ident", 0, KIVSTS_NOT_RESPONSE},
        {"request", "client", 0, KIVSTS_NOT_RESPONSE},
        {"user", "user", 0, KIVSTS_NOT_RESPONSE},
        {nullptr, "unknown", 0, KIVSTS_NOT_RESPONSE},
        {"response", "ssl-config-error", 0, KIVSTS_DECODE_RESPONSE},
        {"response", "client", 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.tag);
        KIVMessage* m = kivConnectionReceive(c);
        ASSERT_NE(m, nullptr) << kivConnectionGetLastErrorMessage(c);
        EXPECT_STREQ(kivMessageGetTypeName(m), "message");
        EXPECT_STREQ(m->hdr.pool->hdr.name, "KIVMessage pool");
        if (k.type)
            EXPECT_STREQ(kivMessageGetType(m), k.type);
        else
            EXPECT_EQ(kivMessageGetType(m), nullptr);
        EXPECT_STREQ(kivMessageGetTag(m), k.tag);
        EXPECT_EQ(kivMessageGetFlags(m), k.flags);
        // None of these messages is a request, so request conversion fails each time and leaves a
        // non-empty error text on the message.
        EXPECT_EQ(kivMessageToRequest(m, c), nullptr);
        EXPECT_NE(std::string(kivMessageGetLastErrorMessage(m)), "");
        KIVResponse* r = kivMessageToResponse(m, c);
        // Only the last scripted message converts: a response with type 0, tag 0 and a
        // disposition. Type 3 is also named a response, but its body fails decoding.
        if (k.toResponse == 0) {
            ASSERT_NE(r, nullptr);
            // the response does not depend on its message
            kivMessageDestroy(m);
            EXPECT_EQ(kivResponseHasDisposition(r), 1);
            kivResponseDestroy(r);
            continue;
        }
        // A refused conversion returns null and replaces the message's error text with a non-empty
        // one.
        EXPECT_EQ(r, nullptr);
        EXPECT_NE(std::string(kivMessageGetLastErrorMessage(m)), "");
        kivMessageDestroy(m);
    }
    // Every scripted message was consumed, and the last was a response with a disposition, so
    // nothing is left pending.
    EXPECT_EQ(kivConnectionHasPendingResponses(c), 0);

    // the texts of the refusals
    ASSERT_EQ(invokeScript(c, R"([{"raw": {"type": 1, "tag": 1}}, {"raw": {"type": 0, "tag": 0}},
        {"response": {"disposition": {}}}])"),
              0);
    KIVMessage* m = kivConnectionReceive(c);
    ASSERT_NE(m, nullptr);
    // Each conversion call replaces the message's last error, so each refusal text is read right
    // after its own call.
    EXPECT_EQ(kivMessageToResponse(m, c), nullptr);
    EXPECT_STREQ(kivMessageGetLastErrorMessage(m), "The message is not a response.");
    EXPECT_EQ(kivMessageToRequest(m, c), nullptr);
    EXPECT_STREQ(kivMessageGetLastErrorMessage(m), "The message is not a request.");
    // With a null connection the refusal names the missing object rather than the message type.
    EXPECT_EQ(kivMessageToResponse(m, nullptr), nullptr);
    EXPECT_STREQ(kivMessageGetLastErrorMessage(m), "A required object is missing.");
    kivMessageDestroy(m);
    m = kivConnectionReceive(c);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(kivMessageToResponse(m, c), nullptr);
    // A type-0 message with no body is refused because it carries no data.
    EXPECT_STREQ(kivMessageGetLastErrorMessage(m), "The message carries no data.");
    kivMessageDestroy(m);
    Reply rest;
    // Drains the closing response so the connection is idle before the checks below and its
    // destroy.
    receiveAll(c, rest);

    // missing and empty messages and requests
    EXPECT_STREQ(kivMessageGetTag(nullptr), "unknown");
    EXPECT_EQ(kivMessageGetType(nullptr), nullptr);
    EXPECT_EQ(kivMessageGetFlags(nullptr), 0);
    EXPECT_EQ(kivMessageToResponse(nullptr, c), nullptr);
    // Zero-filled messages and requests must be accepted by the getters, by the conversions and by
    // destroy. Each destroy function must also accept null.
    KIVMessage em;
    memset(&em, 0, sizeof em);
    EXPECT_STREQ(kivMessageGetTag(&em), "unknown");
    EXPECT_EQ(kivMessageToResponse(&em, c), nullptr);
    EXPECT_EQ(kivMessageToRequest(&em, c), nullptr);
    kivMessageDestroy(&em);
    KIVRequest eq;
    memset(&eq, 0, sizeof eq);
    EXPECT_EQ(kivRequestGetActionName(&eq), nullptr);
    EXPECT_EQ(kivRequestGetNParameters(&eq), 0);
    EXPECT_EQ(kivRequestGetParameters(&eq), nullptr);
    EXPECT_EQ(kivRequestGetNParameters(nullptr), 0);
    kivRequestDestroy(&eq);
    kivRequestDestroy(nullptr);
    kivMessageDestroy(nullptr);
    kivConnectionDestroy(c);
}

// Data messages off: the request is answered with an empty data response
// and never surfaces. On: it surfaces as a request the caller answers.
TEST_F(KivReceive, DataRequests) {
    KIVConnection* c = open();
    ASSERT_NE(c, nullptr);
    // The server sends a data request with two parameters, a status and a list holding a string
    // and a blob, and expects a data response back. The closing response then returns what was
    // recorded as its results.
    const std::string steps = R"([
        {"datarequest": {"params": [{"type": "int32", "key": "status", "value": 0},
            {"type": "list", "key": "cols", "value": [{"type": "string", "value": "a"},
                {"type": "blob", "key": "b", "value": "AAEC"}]}]}, "expect": "dataresponse"},
        {"response": {"results": "$recorded", "disposition": {}}}])";
    {
        Reply r;
        ASSERT_EQ(script(c, steps, r), 0);
        // With data messages off, the client answers the request itself, and only the final
        // response reaches the caller.
        ASSERT_EQ(r.responses.size(), 1u) << "the data request never surfaces";
        const VXKalValue* reply = r.value("dataresponse");
        ASSERT_NE(reply, nullptr);
        const VXKalValue* results = item(reply, "results");
        // The automatic answer carries nrecs 0 and an empty datablob, with severity and reason
        // both 0.
        ASSERT_EQ(results->n_list_values, 2);
        EXPECT_STREQ(results->list_values[0]->key, "nrecs");
        EXPECT_EQ(results->list_values[0]->int64_value, 0);
        EXPECT_STREQ(results->list_values[1]->key, "datablob");
        EXPECT_EQ(results->list_values[1]->blob_size, 0u);
        EXPECT_EQ(item(reply, "severity")->int64_value, 0);
        EXPECT_EQ(item(reply, "reason")->int64_value, 0);
    }
    // From here on, the data request is handed to the caller instead of being answered.
    ASSERT_EQ(kivConnectionEnableDataMessages(c), 0);
    ASSERT_EQ(invokeScript(c, steps), 0);
    KIVMessage* m = kivConnectionReceive(c);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(kivMessageGetType(m), "request");
    EXPECT_STREQ(kivMessageGetTag(m), "data");
    // Request conversion accepts a null connection, unlike response conversion, which refuses one.
    KIVRequest* q = kivMessageToRequest(m, nullptr);
    kivMessageDestroy(m);
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(kivRequestGetTypeName(q), "request");
    EXPECT_STREQ(kivRequestGetActionName(q), "data");
    EXPECT_EQ(kivRequestGetNParameters(q), 2);
    KIVValueList* params = kivRequestGetParameters(q);
    // Each call returns a new copy, so the two pointers differ. Each copy must be destroyed on its
    // own, and both stay valid after the request is destroyed on the next line.
    KIVValueList* again = kivRequestGetParameters(q);
    kivRequestDestroy(q);  // the copies outlive the request
    ASSERT_NE(params, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(params, again);
    ASSERT_EQ(kivValueListGetNItems(params), 2);
    EXPECT_STREQ(params->kal_value[0]->key, "status");
    EXPECT_EQ(params->kal_value[0]->type, VXKAL_VALUE_TYPE_INT32);
    const VXKalValue* cols = params->kal_value[1];
    ASSERT_EQ(cols->type, VXKAL_VALUE_TYPE_LIST);
    ASSERT_EQ(cols->n_list_values, 2);
    EXPECT_STREQ(cols->list_values[0]->string_value, "a");
    // The blob comes back as the three bytes 0, 1 and 2. An explicit length is needed because of
    // the zero byte.
    EXPECT_EQ(bytes(cols->list_values[1]), std::string("\0\1\2", 3));
    kivValueListDestroy(again);
    kivValueListDestroy(params);
    // the caller answers with records of its own
    KIVDataBuffer* db = kivDataBufferCreate(8, 1, nullptr);
    ASSERT_EQ(kivDataBufferSetInt64(db, 0, 0, 42), 0);
    EXPECT_EQ(kivDataBufferSend(db, c, 1), 0);
    kivDataBufferDestroy(db);
    Reply r;
    receiveAll(c, r);
    ASSERT_EQ(r.responses.size(), 1u);
    const VXKalValue* results = item(r.value("dataresponse"), "results");
    int64_t want = 42;
    // The datablob holds exactly the eight bytes of 42 in host byte order, so the caller's record
    // reaches the server unchanged.
    EXPECT_EQ(bytes(item(results, "datablob")), std::string(reinterpret_cast<char*>(&want), 8));
    kivConnectionDestroy(c);
}

TEST_F(KivReceive, PrintedLogLines) {
    KIVConnection* c = open();
    ASSERT_NE(c, nullptr);
    // Two responses: the first with an info-level line and an error-level line, the second with a
    // level-1 line and a disposition that ends the action.
    const std::string steps = R"([{"response": {"logs": [[3, "NOTE: a"], [5, "ERROR: b"]]}},
        {"response": {"logs": [[1, "c"]], "disposition": {}}}])";
    Reply on;
    ASSERT_EQ(script(c, steps, on), 0);
    // print_messages is on without being set, so the lines are written in order as they arrive,
    // one per line.
    EXPECT_EQ(streams.out(), "NOTE: a\nc\n");
    EXPECT_EQ(streams.err(), "ERROR: b\n") << "lines beginning \"ERROR:\" go to standard error";
    streams.clear();
    ASSERT_EQ(kivConnectionSetBooleanOption(c, "print_messages", 0), 0);
    Reply off;
    ASSERT_EQ(script(c, steps, off), 0);
    // With the option off, the same script writes nothing at all.
    EXPECT_TRUE(streams.lines.empty());
    // exported for action code: the record's texts when the option is on
    kivResponsePrintMessages(on.last()->kal_response, c);
    EXPECT_TRUE(streams.lines.empty());
    ASSERT_EQ(kivConnectionSetBooleanOption(c, "print_messages", 1), 0);
    kivResponsePrintMessages(on.responses[0]->kal_response, c);
    EXPECT_EQ(streams.out(), "NOTE: a\n");
    kivConnectionDestroy(c);
}

TEST_F(KivReceive, ZeroBasedParameterNumbers) {
    KIVConnection* c = open();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(kivConnectionSetBooleanOption(c, "print_messages", 0), 0);
    // Each call runs a one-response script with a single level-5 log line holding the text and a
    // disposition with severity 2 and the given code. It returns the first message text, or
    // "(none)" if no response came back.
    auto logs = [&](int code, const std::string& text) {
        Reply r;
        std::string steps = R"([{"response": {"logs": [[5, ")" + text + R"("]], "disposition": {"severity": 2, "code": )" +
                            std::to_string(code) + "}}}]";
        EXPECT_EQ(script(c, steps, r), 0);
        return std::string(r.last() ? kivResponseGetNextMessage(r.last()) : "(none)");
    };
    // Renumbering applies only for codes 2720000 through 2729999, so 2719999 and 2730000 stay
    // unchanged. Each bracketed positive decimal is lowered by one, so "[10]" becomes "[9]".
    // "[0]", negative numbers, non-digits, empty or spaced brackets and an unclosed bracket stay
    // as written.
    struct Case {
        int code;
        const char* text;
        const char* zeroBased;
    } cases[] = {
        {2720005, "Parameter [1] is bad.", "Parameter [0] is bad."},
        {2720005, "Parameter [10] is missing.", "Parameter [9] is missing."},
        {2729999, "[3] and [100] and [7]", "[2] and [99] and [6]"},
        {2720000, "] then [2]", "] then [1]"},
        {2730000, "Parameter [1] is bad.", "Parameter [1] is bad."},
        {2719999, "Parameter [1] is bad.", "Parameter [1] is bad."},
        {2720005, "[1a] and [] and [ ]", "[1a] and [] and [ ]"},
        {2720005, "[0] stays, [-9] stays", "[0] stays, [-9] stays"},
        {2720005, "[-2147483648]", "[-2147483648]"},
        {2720005, "unclosed [4", "unclosed [4"},
    };
    // Before the switch, every text comes back unchanged whatever the code.
    for (const Case& k : cases) EXPECT_EQ(logs(k.code, k.text), k.text) << "not zero-indexed";
    // No call here turns this off, so every later response on this connection is rewritten.
    kivConnectionSetZeroIndexedParameters(c);
    for (const Case& k : cases) EXPECT_EQ(logs(k.code, k.text), k.zeroBased) << k.text;

    // the server's own parameter-error answer
    KIVValueList* p = kivValueListCreate(1, nullptr);
    kivValueListSetString(p, 0, "variant", "params");
    Reply r;
    ASSERT_EQ(run(c, "test.lasterror", p, r), 0);
    EXPECT_STREQ(kivResponseGetNextMessage(r.last()), "ERROR: The value of parameter [0] is not valid.");
    EXPECT_STREQ(kivResponseGetNextMessage(r.last()), "ERROR: Parameter [9] is missing.");
    EXPECT_STREQ(kivResponseGetNextMessage(r.last()), "NOTE: [1a] is no parameter number.");
    kivValueListDestroy(p);
    kivConnectionDestroy(c);
}

}  // namespace
