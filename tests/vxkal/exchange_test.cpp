// Exchanges with the scripted server: values that travel both ways, raw
// messages, the waits for a response or a request, data replies recorded
// byte for byte, the stop-action control, the upload exchange, sends to a
// server that is gone, and a server that breaks the protocol.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <math.h>

#include <algorithm>

#include "kal_codec.h"
#include "kal_fixture.h"
#include "kal_internal.h"

namespace {

using kaltest::KalServerTest;
using kaltest::Values;

std::string bytesOf(const VXKalValue* v) {
    if (!v || !v->blob_data) return std::string();
    return std::string(static_cast<const char*>(v->blob_data), size_t(v->blob_size));
}

// Encodes the values as the results of an otherwise empty response and returns the bytes, freeing
// the heap buffer. Comparing two such encodings checks every field the codec writes in one go, not
// field by field. A failed encode is recorded as a test failure rather than ending the test.
std::string encodeResults(VXKalValue* const* vs, size_t n) {
    VXKalResponse r{};
    r.n_results = n;
    // The cast is needed only because the response holds a non-const array; this function writes
    // nothing through it.
    r.results = const_cast<VXKalValue**>(vs);
    uint8_t* p = nullptr;
    size_t len = 0;
    EXPECT_EQ(kal_encode_response_heap(&r, 0, &p, &len), VX_OK);
    std::string s(reinterpret_cast<char*>(p), len);
    free(p);
    return s;
}

TEST_F(KalServerTest, EchoReturnsEveryValueAsSent) {
    VXKalh k = connected();
    ASSERT_NE(k, nullptr);
    Values v;
    const std::string bytes("\x00\x01\xff", 3);
    // The values cover edge cases. The integers include INT64_MIN. One double is given by its raw
    // bits, so that exact pattern must survive the trip. There are also infinity, UTF-8 text, a
    // null string, a boolean word of 256 and a date of -1, and a blob holding a zero byte. A null
    // blob declares size 9, and type 17 is unknown. Nested lists carry unnamed members, and an
    // ITEMS list is empty.
    std::vector<VXKalValue*> params = {
        v.i32("i32", -5), v.i64("i64", INT64_MIN), v.dblBits("nan", 0xFFFFFE0000000000ull),
        v.dbl("inf", INFINITY), v.string("s", "h\xc3\xa9llo"), v.string("null", nullptr),
        v.word(VXKAL_VALUE_TYPE_BOOLEAN, "b", 256), v.word(VXKAL_VALUE_TYPE_DATE, "d", -1),
        v.blob("blob", &bytes), v.blob("nullblob", nullptr, 9), v.make(17, "unknown"),
        v.list("vars", {v.string("type", "num"), v.list(nullptr, {v.i64(nullptr, 1), v.make(0, nullptr)})}),
        v.list("items", {}, VXKAL_VALUE_TYPE_ITEMS)};
    ASSERT_EQ(invoke(k, "builtins.echo", params), VX_OK);
    VXKalResponse* r = response(k);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->disposition, nullptr);
    EXPECT_EQ(r->disposition->severity, VXKAL_SEVERITY_NORMAL);
    ASSERT_EQ(r->n_results, params.size());
    // Encodings are compared rather than doubles with ==, because a NaN never equals itself while
    // its encoded bytes do.
    EXPECT_EQ(encodeResults(r->results, r->n_results), encodeResults(params.data(), params.size()));
}

TEST_F(KalServerTest, ScriptedResponsesCarryEveryPart) {
    VXKalh k = connected();
    ASSERT_NE(k, nullptr);
    // The third log uses level 9 and must be kept as given. The table result arrives as blob data.
    // "raw:-4" yields a value of type -4. The "b" blob has null data but a declared size of 3.
    const char* steps = R"([{"response": {
        "logs": [[0, "a"], [6, "f"], [9, "out of range"]],
        "updateflags": 511,
        "performance": {"elapsed_time": 1.5, "rows_written": 7},
        "results": [{"type": "table", "key": "t", "value": {"name": "t",
                       "columns": [{"name": "x", "type": "int", "vecLength": 2}], "rows": [[[1, 2]]]}},
                    {"type": "raw:-4", "key": "odd"},
                    {"type": "blob", "key": "b", "value": null, "size": 3}],
        "disposition": {"severity": 1, "reason": 16, "status": "careful", "debug": "dbg", "code": 2720005}}}])";
    ASSERT_EQ(script(k, steps), VX_OK);
    VXKalResponse* r = response(k);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->n_log_messages, 3u);
    EXPECT_EQ(r->log_messages[2]->level, 9);
    EXPECT_EQ(r->updateflags, 511);
    ASSERT_NE(r->performance, nullptr);
    EXPECT_EQ(r->performance->elapsed_time, 1.5);
    EXPECT_EQ(r->performance->rows_written, 7);
    const VXKalValue* t = kaltest::result(r, "t");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->type, VXKAL_VALUE_TYPE_TABLE);
    // A table result is handed out as blob data beginning with "KTB1", not as a list of columns.
    EXPECT_EQ(memcmp(t->blob_data, "KTB1", 4), 0);
    EXPECT_EQ(kaltest::result(r, "odd")->type, -4);
    EXPECT_EQ(kaltest::result(r, "b")->blob_data, nullptr);
    EXPECT_EQ(kaltest::result(r, "b")->blob_size, 3u);
    ASSERT_NE(r->disposition, nullptr);
    EXPECT_EQ(r->disposition->severity, 1);
    EXPECT_EQ(r->disposition->reason, 16);
    EXPECT_STREQ(r->disposition->formatted_status, "careful");
    EXPECT_EQ(r->disposition->status_code, 2720005u);
}

TEST_F(KalServerTest, ErrorActions) {
    VXKalh k = connected();
    ASSERT_NE(k, nullptr);
    Values v;
    // An unknown action still sends with VX_OK. The error arrives later, in the response's
    // disposition, with severity ERROR and reason 5.
    ASSERT_EQ(invoke(k, "no.such"), VX_OK);
    VXKalResponse* r = response(k);
    ASSERT_TRUE(r && r->disposition);
    EXPECT_EQ(r->disposition->severity, VXKAL_SEVERITY_ERROR);
    EXPECT_EQ(r->disposition->reason, 5);

    // test.lasterror builds its disposition from these parameters. It sets a status text of 300
    // characters, reason 7 and the code. The code does not fit in int32, so it travels as int64
    // and comes back as the same unsigned value.
    ASSERT_EQ(invoke(k, "test.lasterror", {v.i64("length", 300), v.i64("reason", 7), v.i64("code", 0x89fff80bLL)}),
              VX_OK);
    r = response(k);
    ASSERT_TRUE(r && r->disposition);
    EXPECT_EQ(r->disposition->severity, VXKAL_SEVERITY_ERROR);
    EXPECT_EQ(r->disposition->reason, 7);
    EXPECT_EQ(strlen(r->disposition->formatted_status), 300u);
    EXPECT_EQ(r->disposition->status_code, 0x89fff80bu);

    ASSERT_EQ(invoke(k, "test.lasterror", {v.string("variant", "params")}), VX_OK);
    r = response(k);
    ASSERT_TRUE(r && r->disposition);
    EXPECT_EQ(r->disposition->status_code, 2720005u);
    std::string all;
    for (size_t i = 0; i < r->n_log_messages; ++i) all += r->log_messages[i]->text;
    // The markers are searched in the joined text of all log messages, so it does not matter which
    // message carries which marker.
    for (const char* b : {"[1]", "[10]", "[1a]", "[]"}) EXPECT_NE(all.find(b), std::string::npos) << b;
}

// receive hands out every message as the server framed it.
TEST_F(KalServerTest, ReceiveHandsOutMessagesAsSent) {
    VXKalh k = connected();
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(script(k, R"([{"raw": {"type": 100, "tag": 9, "flags": 4660, "body_b64": "YWJj"}},
                            {"raw": {"type": 3, "tag": 2}},
                            {"raw": {"type": 1, "tag": 100, "flags": -1, "body_b64": "eA=="}}])"),
              VX_OK);
    // The expected messages, in send order. Flags 4660 is 0x1234, and -1 must pass through as
    // signed. A step without body_b64 has an empty body.
    const struct {
        int32_t type, tag, flags;
        std::string body;
    } expect[] = {{100, 9, 0x1234, "abc"}, {3, 2, 0, ""}, {1, 100, -1, "x"}};
    for (const auto& e : expect) {
        VXKalMessage m{};
        ASSERT_EQ(k->receive(k, pool, &m), VX_OK);
        EXPECT_EQ(m.type, e.type);
        EXPECT_EQ(m.tag, e.tag);
        EXPECT_EQ(m.flags, e.flags);
        EXPECT_EQ(std::string(static_cast<char*>(m.blob), size_t(m.blobL)), e.body);
        // An empty body comes back as a null blob, not as a non-null pointer with length 0.
        EXPECT_EQ(m.blob == nullptr, e.body.empty()) << "an empty body is no body";
    }
}

// getResponse drops what is not a response; a response without a body
// answers 0 and no record.
TEST_F(KalServerTest, GetResponseSkipsOtherMessages) {
    VXKalh k = connected();
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(script(k, R"([{"raw": {"type": 100, "tag": 100, "body_b64": "eA=="}},
                            {"raw": {"type": 2, "tag": 9}},
                            {"raw": {"type": 0, "tag": 0}},
                            {"response": {"type": 0, "tag": 0, "results": [{"type": "int32", "key": "n", "value": 3}]}}])"),
              VX_OK);
    // r starts as a non-null value so the check below proves that getResponse wrote null rather
    // than leaving r untouched.
    VXKalResponse* r = reinterpret_cast<VXKalResponse*>(1);
    // This call discards the first two scripted messages and ends at the bodiless third, answering
    // VX_OK with no record. The fourth message stays queued for the next call.
    ASSERT_EQ(k->getResponse(k, pool, &r, 2, 0), VX_OK);
    EXPECT_EQ(r, nullptr);
    r = response(k);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(kaltest::result(r, "n")->int64_value, 3);
}

// Tallies what the getRequest2 callback was handed. answer is what the callback returns, and a
// non-OK answer ends the wait with that status.
struct Seen {
    int messages = 0;
    int responses = 0;
    size_t logs = 0;
    VXStatus answer = VX_OK;
};

// Counts every message. A response with a body is also decoded into the given pool, to count
// responses and their log lines. Bodiless responses, other types and failed decodes add to
// messages only.
VXStatus seeMessage(VXKalh k, VXPoolh pool, VXKalMessage* m, void* ctx) {
    Seen* s = static_cast<Seen*>(ctx);
    s->messages++;
    if (m->type == VXKAL_MSG_RESPONSE && m->blobL > 0) {
        VXKalResponse* r = nullptr;
        if (k->blobToResponse(k, pool, m->blob, m->blobL, &r) == VX_OK && r) {
            s->responses++;
            s->logs += r->n_log_messages;
        }
    }
    return s->answer;
}

TEST_F(KalServerTest, GetRequest2HandsOtherMessagesToItsCallback) {
    VXKalh k = connected();
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(script(k, R"([{"response": {"logs": [[3, "interim"], [3, "more"]]}},
                            {"raw": {"type": 100, "tag": 100}},
                            {"datarequest": {"params": [{"type": "int32", "key": "status", "value": 0}]}},
                            {"response": {"logs": [[3, "ends the wait"]]}}])"),
              VX_OK);
    Seen seen;
    VXKalRequest* q = nullptr;
    // The wait passes the interim response (two logs) and the type-100 message to the callback,
    // then stops at the data request. The trailing response stays queued.
    ASSERT_EQ(k->getRequest2(k, pool, &q, 4, 0, seeMessage, &seen), VX_OK);
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q->action_name, "data");
    ASSERT_EQ(q->n_parameters, 1);
    EXPECT_STREQ(q->parameters[0]->key, "status");
    EXPECT_EQ(seen.messages, 2);
    EXPECT_EQ(seen.responses, 1);
    EXPECT_EQ(seen.logs, 2u);
    // a callback that answers non-zero ends the wait with its answer
    seen.answer = 0x1234;
    // The trailing response is the next message, so the callback sees it and its answer 0x1234
    // ends the wait, with q left null.
    EXPECT_EQ(k->getRequest2(k, pool, &q, 4, 0, seeMessage, &seen), 0x1234);
    EXPECT_EQ(q, nullptr);
}

// A data request answered both ways the client answers them: the server
// records each reply byte for byte.
TEST_F(KalServerTest, DataRepliesReachTheServerByteForByte) {
    VXKalh k = connected();
    ASSERT_NE(k, nullptr);
    // "$recorded" makes the final response return what each "expect" step recorded. Each record is
    // a list keyed "dataresponse", holding the reply "body" and a "severity" key only when the
    // reply had a disposition.
    ASSERT_EQ(script(k, R"([{"datarequest": {"params": [{"type": "int64", "key": "nrecs", "value": 5}]},
                             "expect": "dataresponse"},
                            {"datarequest": {"params": []}, "expect": "dataresponse"},
                            {"response": {"results": "$recorded", "disposition": {}}}])"),
              VX_OK);
    Values v;
    const std::string records(24, 'r');
    std::vector<VXKalValue*> items = {v.i64("nrecs", 3), v.blob("datablob", &records)};
    // An all-zero disposition, attached only to the second reply. The server's record of the first
    // reply therefore lacks "severity", and the record of the second has it.
    VXKalDisposition d{0, 0, nullptr, nullptr, 0};
    VXKalResponse reply{};
    reply.n_results = items.size();
    reply.results = items.data();
    std::string sent[2];
    // Each reply is first encoded with responseToBlob, to keep the bytes the server should record,
    // and then sent. The first goes through sendResponse, the second as a raw message of those
    // same bytes through send. Both paths must put exactly those bytes on the wire.
    for (int i = 0; i < 2; ++i) {
        VXKalMessage m{};
        ASSERT_EQ(k->receive(k, pool, &m), VX_OK);
        ASSERT_EQ(m.type, VXKAL_MSG_REQUEST);
        ASSERT_EQ(m.tag, VXKAL_TAG_DATA);
        VXKalRequest* q = nullptr;
        // The request is decoded only to check that it is well formed; its contents are not
        // examined.
        ASSERT_EQ(k->blobToRequest(k, pool, m.blob, m.blobL, &q), VX_OK);
        reply.disposition = i ? &d : nullptr;
        void* blob = nullptr;
        VXMemSize blobL = 0;
        ASSERT_EQ(k->responseToBlob(k, pool, &reply, &blob, &blobL), VX_OK);
        sent[i].assign(static_cast<char*>(blob), size_t(blobL));
        if (i == 0) {
            ASSERT_EQ(k->sendResponse(k, &reply, 4, 0), VX_OK);
        } else {  // the way a data buffer sends: the encoded body as a message
            VXKalMessage out{blob, blobL, VXKAL_MSG_RESPONSE, VXKAL_TAG_DATA, 0};
            ASSERT_EQ(k->send(k, &out), VX_OK);
        }
    }
    VXKalResponse* r = response(k);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->n_results, 2u);
    for (int i = 0; i < 2; ++i) {
        const VXKalValue* rec = r->results[i];
        ASSERT_STREQ(rec->key, "dataresponse");
        const VXKalValue* body = kaltest::findKey(rec->list_values, size_t(rec->n_list_values), "body");
        EXPECT_EQ(bytesOf(body), sent[i]) << i;
        EXPECT_EQ(kaltest::findKey(rec->list_values, size_t(rec->n_list_values), "severity") != nullptr, i == 1);
    }
}

TEST_F(KalServerTest, StopActionReachesTheServer) {
    VXKalh k = connected();
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(script(k, R"([{"expect": "control"}, {"response": {"results": "$recorded", "disposition": {}}}])"),
              VX_OK);
    // Every argument after the control code is zero or null. The server records the control it
    // received and returns it as a "control" result whose list holds a "code".
    ASSERT_EQ(k->SendControl(k, VXKAL_CONTROL_STOP_ACTION, 0, 0, 0, 0, 0, 0, nullptr), VX_OK);
    VXKalResponse* r = response(k);
    ASSERT_TRUE(r && r->n_results == 1);
    ASSERT_STREQ(r->results[0]->key, "control");
    EXPECT_EQ(kaltest::findKey(r->results[0]->list_values, 2, "code")->int64_value, VXKAL_CONTROL_STOP_ACTION);
}

// ------------------------------------------------------------------ upload

struct Upload {
    VXStatus failed = VX_OK;  // of the wait or send that ended the exchange
    // The answer to the upload request. If it has a disposition, the server ended the upload at
    // once and no data is sent.
    VXKalResponse* first = nullptr;
    // The first response with a disposition after the data, which ends the exchange.
    VXKalResponse* last = nullptr;
    int interim = 0;          // responses without disposition after the data
    // Size of each data reply sent, including 0 for the final empty reply.
    std::vector<size_t> sent;
    Seen seen;                // messages while waiting for requests
};

class KalUploadTest : public KalServerTest {
protected:
    // The client's side of the upload: 64 KiB per data request while the
    // server asks with "status" 0, an empty reply at the end.
    Upload upload(VXKalh k, const std::string& data, std::vector<VXKalValue*> params) {
        Upload u;
        EXPECT_EQ(invoke(k, "vxkivtab.upload", params), VX_OK);
        u.first = response(k);
        // A missing first response, or one that carries a disposition, ends the upload here. Only
        // a bare first response starts the data phase.
        if (!u.first || u.first->disposition) return u;
        size_t at = 0;
        Values v;
        for (;;) {
            VXKalRequest* q = nullptr;
            // Messages other than requests go to seeMessage and are counted in u.seen. A failed
            // wait ends the exchange with its status.
            if ((u.failed = k->getRequest2(k, pool, &q, 4, 0, seeMessage, &u.seen)) != VX_OK) return u;
            const VXKalValue* st = kaltest::findKey(q->parameters, size_t(q->n_parameters), "status");
            // A non-zero "status" ends the data phase without the empty reply. The "stop_after"
            // case depends on this, which is why it sends only one chunk.
            if (st && st->int64_value != 0) break;
            // Chunks are at most 65536 bytes. For 150000 bytes this gives 65536, 65536, then
            // 150000 - 131072 = 18928, then 0, the empty reply that ends the loop.
            size_t n = std::min<size_t>(65536, data.size() - at);
            std::string chunk = data.substr(at, n);
            VXKalValue* blob = v.blob("datablob", &chunk);
            VXKalDisposition d{0, 0, nullptr, nullptr, 0};
            VXKalResponse reply{};
            reply.disposition = &d;
            // An empty chunk is sent as a reply with a disposition and no results.
            reply.n_results = n ? 1 : 0;
            reply.results = n ? &blob : nullptr;
            if ((u.failed = k->sendResponse(k, &reply, 4, 0)) != VX_OK) return u;
            u.sent.push_back(n);
            at += n;
            if (!n) break;
        }
        // Responses without a disposition are counted as interim until one with a disposition
        // arrives. A failed wait or a null response returns with u.last still null.
        for (;;) {
            VXKalResponse* r = nullptr;
            if ((u.failed = k->getResponse(k, pool, &r, 2, 0)) != VX_OK || !r) return u;
            if (r->disposition) {
                u.last = r;
                return u;
            }
            u.interim++;
        }
    }
};

// Collects int64_value of each list member; a null list gives an empty vector.
std::vector<int64_t> ints(const VXKalValue* list) {
    std::vector<int64_t> out;
    for (int64_t i = 0; list && i < list->n_list_values; ++i) out.push_back(list->list_values[i]->int64_value);
    return out;
}

TEST_F(KalUploadTest, TheFileTravelsInChunksOfItsRequests) {
    std::string data(150000, '\0');
    // 7 is odd, so the pattern repeats every 256 bytes and no byte within a period recurs. A chunk
    // that is misplaced or sent twice therefore changes the digest.
    for (size_t i = 0; i < data.size(); ++i) data[i] = char((i * 7 + 3) & 0xFF);
    const std::string all = "1a30606485db064b096234e62251582c1df2a03388118482cfc7334d4f61efb2";
    const std::string first = "510b126e1d4ced49107fe4ab03ee54cb1c8e4caf6064e1dd29c48d4a3e74c38b";
    // One row per server knob. Each row gives the parameter and its value, the chunk sizes the
    // client sends, and the chunk sizes the server reports. It also gives the expected digest, the
    // responses that reach the callback during the data phase, and the interim responses after it.
    const struct {
        const char* knob;
        int64_t value;
        std::vector<size_t> sent;
        std::vector<int64_t> chunks;
        const std::string* digest;
        int callbacks;
        int interim;
    } cases[] = {
        {"none", 0, {65536, 65536, 18928, 0}, {65536, 65536, 18928}, &all, 0, 0},
        {"stop_after", 1, {65536}, {65536}, &first, 0, 0},
        {"interim_every", 1, {65536, 65536, 18928, 0}, {65536, 65536, 18928}, &all, 3, 0},
        {"interim", 2, {65536, 65536, 18928, 0}, {65536, 65536, 18928}, &all, 0, 2},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh connected instance, so one case's server state cannot leak into
        // the next.
        VXKalh k = connected();
        ASSERT_NE(k, nullptr);
        Values v;
        Upload u = upload(k, data, {v.string("casout", "t"), v.i64(c.knob, c.value)});
        ASSERT_EQ(u.failed, VX_OK) << c.knob;
        ASSERT_TRUE(u.first && !u.first->disposition) << c.knob;
        ASSERT_NE(u.last, nullptr) << c.knob;
        EXPECT_EQ(u.last->disposition->severity, 0) << c.knob;
        EXPECT_EQ(u.sent, c.sent) << c.knob;
        EXPECT_EQ(ints(kaltest::result(u.last, "chunks")), c.chunks) << c.knob;
        EXPECT_EQ(kaltest::text(kaltest::result(u.last, "sha256")), *c.digest) << c.knob;
        EXPECT_EQ(u.seen.responses, c.callbacks) << c.knob;
        EXPECT_EQ(u.interim, c.interim) << c.knob;
        // The server echoes the upload's own parameters under "params"; "casout" must come back
        // unchanged.
        const VXKalValue* echoed = kaltest::result(u.last, "params");
        ASSERT_NE(echoed, nullptr);
        EXPECT_EQ(kaltest::text(kaltest::findKey(echoed->list_values, size_t(echoed->n_list_values), "casout")),
                  "t");
    }
}

TEST_F(KalUploadTest, ServerSideFailures) {
    const std::string data(100000, 'u');
    Values v;
    VXKalh k = connected();
    ASSERT_NE(k, nullptr);
    // The same instance carries all three uploads. "first_error" makes the first response carry an
    // error disposition, so no data is sent.
    Upload u = upload(k, data, {v.i64("first_error", 1)});
    ASSERT_TRUE(u.first && u.first->disposition);
    EXPECT_EQ(u.first->disposition->severity, VXKAL_SEVERITY_ERROR);

    u = upload(k, data, {v.i64("final_error", 300)});
    ASSERT_TRUE(u.last && u.last->disposition);
    EXPECT_EQ(u.last->disposition->severity, VXKAL_SEVERITY_ERROR);
    EXPECT_EQ(strlen(u.last->disposition->formatted_status), 300u);

    u = upload(k, data, {v.i64("drop_after", 1)});
    EXPECT_EQ(u.sent, std::vector<size_t>{65536});
    // The server drops after one chunk. The exchange can then end in a wait or in a send, so both
    // not-connected and peer-gone statuses are accepted.
    EXPECT_TRUE(u.failed == VXKAL_STS_NOT_CONNECTED || u.failed == VXKAL_STS_PEER_GONE) << u.failed;
    EXPECT_EQ(k->getVXSocket(k), nullptr);
}

// ----------------------------------------------------------- lost server

TEST_F(KalServerTest, SendingToAServerThatIsGoneAnswersAnError) {
    VXKalh k = connected();
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(script(k, R"([{"close": true}])"), VX_OK);
    // waitDown ensures the client has seen the loss before any send, so each send path answers
    // PEER_GONE.
    ASSERT_TRUE(waitDown(k));
    VXKalResponse reply{};
    EXPECT_EQ(k->sendResponse(k, &reply, 4, 0), VXKAL_STS_PEER_GONE);
    VXKalMessage m{nullptr, 0, VXKAL_MSG_RESPONSE, VXKAL_TAG_DATA, 0};
    EXPECT_EQ(k->send(k, &m), VXKAL_STS_PEER_GONE);
    EXPECT_EQ(k->SendControl(k, VXKAL_CONTROL_STOP_ACTION, 0, 0, 0, 0, 0, 0, nullptr), VXKAL_STS_PEER_GONE);
    // Closing a connection that is already lost still answers VX_OK.
    EXPECT_EQ(k->closeConnection(k), VX_OK);
}

// The write itself to a peer that has gone fails without SIGPIPE, before
// the reader had a chance to notice.
TEST(KalNet, AWriteToAClosedPeerFailsWithoutSignal) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    close(sv[1]);
    const std::string body(1 << 16, 'x');
    bool ok = true;
    // Up to four writes of 64 KiB are tried, stopping at the first failure. Under the default
    // SIGPIPE action, a signal would end the test process instead of failing this check.
    for (int i = 0; i < 4 && ok; ++i) ok = kal::net_write_all(sv[0], body.data(), body.size(), "y", 1);
    EXPECT_FALSE(ok);
    close(sv[0]);
}

// Bytes that are no frame: the connection is dropped, nothing is queued.
TEST_F(KalServerTest, AServerThatBreaksTheProtocolIsDropped) {
    VXKalh k = connected();
    VXEventh ev = event();
    ASSERT_TRUE(k && ev);
    ASSERT_EQ(k->registerEvent(k, ev), VX_OK);
    // The registered event is posted by the drop itself. Because nothing was queued, receive then
    // answers NOT_CONNECTED.
    ASSERT_EQ(script(k, R"([{"bytes_b64": "WFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhY"}])"), VX_OK);
    EXPECT_TRUE(waitPosted(ev));
    EXPECT_TRUE(waitDown(k));
    VXKalMessage m{};
    EXPECT_EQ(k->receive(k, pool, &m), VXKAL_STS_NOT_CONNECTED);
}

}  // namespace
