// Requests as the API server sees them: every request of the client in
// proxy mode (plain HTTP) and direct mode (verified TLS), the path of a
// resource, the outcome of each HTTP status, and TLS verification.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "kube_fixture.h"

namespace {

using namespace kubetest;

// createResource is given no resource ID here. The expected POST target
// /apis/apps/v1/namespaces/ns1/deployments matches the apiVersion and kind in this body.
const char kDeployment[] =
    "{\"apiVersion\":\"apps/v1\",\"kind\":\"Deployment\",\"metadata\":{\"name\":\"web\"},\"spec\":{\"replicas\":1}}";
// launchJob fills {name} and {img} from the dictionary it is given; with job-1 and busybox this
// gives the YAML body that expectCatalogue expects for K5.
const char kJobDef[] = "apiVersion: batch/v1\nkind: Job\nmetadata:\n  name: {name}\nspec:\n  image: {img}\n";

// Proxy mode and direct mode both run everyRequest and expectCatalogue, so the two transports must
// produce the same seven requests byte for byte.
class Requests : public Kube {
protected:
    // Every request of the client, in order, against one server.
    void everyRequest(K8SContext* c) {
        // K1 createResource
        K8SDataBlock b2{nullptr, kDeployment + 20, sizeof kDeployment - 1 - 20, 0};
        // The body is split into two linked blocks: the first 20 bytes, then the rest. The server
        // must receive them joined in order as exactly kDeployment. The total length is sizeof
        // minus 1, which leaves out the terminating NUL.
        K8SDataBlock b1{&b2, kDeployment, 20, 0};
        // K8SJsonData holds the first block, the last block and the total length of all blocks.
        K8SJsonData body{&b1, &b2, sizeof kDeployment - 1};
        K8SAPIStatus api{};
        // Both sides go through hex so that a failure prints the status word rather than a decimal
        // number.
        ASSERT_EQ(hex(c->createResource(c, pool, nullptr, &body, jr->jnl(), &api, nullptr, nullptr)), hex(VX_OK));
        EXPECT_EQ(api.httpStatus, 201);
        EXPECT_EQ(api.netwireStatus, 0);
        // K2 getResource, parsed, with the default content type written back
        K8SResourceID web{U("apps"), U("v1"), U("deployments"), U("web"), nullptr};
        JSNParseObject_S* parser = nullptr;
        void* root = nullptr;
        // Passing parser and root asks for the answer to be parsed. The script's default body
        // {"kind":"Deployment"} supplies $.kind.
        ASSERT_EQ(hex(c->getResource(c, pool, &web, nullptr, &api, &parser, &root)), hex(VX_OK));
        EXPECT_STREQ(reinterpret_cast<const char*>(web.contentType), "application/json");
        ASSERT_NE(parser, nullptr);
        const VXChar* kind = nullptr;
        VXStrSize kindL = 0;
        EXPECT_EQ(parser->findString(parser, root, V(U"$.kind"), 0, &kind, &kindL), VX_OK);
        EXPECT_EQ(u32(kind, size_t(kindL)), U"Deployment");
        // The caller owns the parser and must destroy it.
        parser->destroy(parser);
        // K3 deleteResource
        ASSERT_EQ(hex(c->deleteResource(c, pool, &web, jr->jnl(), nullptr, nullptr, nullptr)), hex(VX_OK));
        // K4 readConfigMap
        VXMemPtr value = nullptr;
        VXMemSize valueL = 0;
        // The script's k8s section serves config map ns1/m with key a set to x, so the value is
        // one byte long.
        ASSERT_EQ(hex(c->readConfigMap(c, pool, U_UTF8_CE, "m", "a", &value, &valueL)), hex(VX_OK));
        EXPECT_EQ(std::string(static_cast<const char*>(value), valueL), "x");
        // K5 launchJob, K6 refreshStatus, K7 jobDelete
        VXDictionary* d = newDict();
        // put stores each value under its name and drops the caller's reference.
        put(d, "name", u8("job-1"));
        put(d, "img", u8("busybox"));
        K8SJobLaunchParms lp{};
        lp.encoding = U_UTF8_CE;
        lp.type = K8S_JLT_DEF;
        lp.definition = kJobDef;
        K8SJob* job = nullptr;
        ASSERT_EQ(hex(c->launchJob(c, pool, &lp, d, &job)), hex(VX_OK));
        // The dictionary is released once the launch has returned, before the job is used.
        VX_DESTROY(d);
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(hex(job->refreshStatus(job)), hex(VX_OK));
        // Foreground propagation with a grace period of 0 becomes the YAML body expected for K7.
        K8SDeleteOpts opts{0, K8S_PROP_FOREGROUND};
        EXPECT_EQ(hex(job->jobDelete(job, &opts)), hex(VX_OK));
        EXPECT_EQ(VX_DESTROY(job), VX_OK);
    }

    // The seven requests must arrive in K1 to K7 order. The three job requests carry
    // application/yaml and the rest carry application/json.
    void expectCatalogue(const std::vector<httptest::Request>& r) {
        const std::string ns = "/namespaces/ns1";
        const std::string job = "apiVersion: batch/v1\nkind: Job\nmetadata:\n  name: job-1\nspec:\n  image: busybox\n";
        const struct {
            const char* method;
            std::string target, type, body;
        } want[] = {
            {"POST", "/apis/apps/v1" + ns + "/deployments", "application/json", kDeployment},
            {"GET", "/apis/apps/v1" + ns + "/deployments/web", "application/json", ""},
            {"DELETE", "/apis/apps/v1" + ns + "/deployments/web", "application/json", ""},
            {"GET", "/api/v1" + ns + "/configmaps/m", "application/json", ""},
            {"POST", "/apis/batch/v1" + ns + "/jobs", "application/yaml", job},
            {"GET", "/apis/batch/v1" + ns + "/jobs/job-1", "application/yaml", ""},
            {"DELETE", "/apis/batch/v1" + ns + "/jobs/job-1", "application/yaml",
             "propagationPolicy: Foreground\ngracePeriodSeconds: 0\n"},
        };
        // This is an ASSERT rather than an EXPECT so that the loop never indexes want past its
        // end.
        ASSERT_EQ(r.size(), sizeof want / sizeof want[0]);
        for (size_t i = 0; i < r.size(); ++i) {
            SCOPED_TRACE("K" + std::to_string(i + 1));
            EXPECT_EQ(r[i].method, want[i].method);
            EXPECT_EQ(r[i].target, want[i].target);
            EXPECT_EQ(r[i].body, want[i].body);
            // expectHeaders also requires exactly one Content-Length equal to the body size, which
            // is 0 for the GETs, and forbids Authorization and Expect.
            expectHeaders(r[i], want[i].type);
        }
    }

    // Every request not served from the k8s section gets the default 201 answer, including the GET
    // of K2 and the job requests.
    json script() {
        return json{{"default", {{"status", 201}, {"reason", "Created"}, {"body", "{\"kind\":\"Deployment\"}"}}},
                    {"k8s", {{"configmaps", {{"ns1/m", {{"a", "x"}}}}}}}};
    }
};

TEST_F(Requests, EveryRequestInProxyMode) {
    httptest::Server s;
    startApi(s, script());
    K8SContext* c = proxy(s.port());
    ASSERT_NE(c, nullptr);
    everyRequest(c);
    expectCatalogue(s.requests());
    EXPECT_EQ(ioe.exist_asked(nullptr), 0) << "a proxy context never looks for ca.crt";
}

// SaDir locks the service-account directory and writes the test CA as ca.crt. The server then runs
// TLS with the certificate for 127.0.0.1.
TEST_F(Requests, EveryRequestInDirectModeOverTls) {
    SaDir sa;
    sa.ca(certs().ca());
    httptest::Server s;
    startApi(s, script(), true);
    K8SContext* c = direct(s.port());
    ASSERT_NE(c, nullptr);
    everyRequest(c);
    expectCatalogue(s.requests());
    // everyRequest sends seven requests, so ca.crt is looked up seven times.
    EXPECT_EQ(ioe.exist_asked(SaDir::path("ca.crt").c_str()), 7) << "once per request";
}

// Each case sends one getResource with no parser, and the server's requests are compared with the
// cases in order.
TEST_F(Requests, PathTable) {
    httptest::Server s;
    startApi(s, json{{"default", {{"status", 200}, {"body", "{}"}}}});
    K8SContext* c = proxy(s.port());
    // A context with an empty namespace leaves out the /namespaces/... segment, as the "no
    // namespace" case expects.
    K8SContext* bare = proxy(s.port(), "");
    ASSERT_TRUE(c && bare);
    const struct {
        const char* what;
        K8SContext* ctx;
        K8SResourceID id;
        std::string target;
    } cases[] = {
        {"core group", c, {U("core"), U("v1"), U("pods"), nullptr, nullptr}, "/api/v1/namespaces/ns1/pods"},
        {"empty group, no version or type", c, {U(""), nullptr, U(""), nullptr, nullptr}, "/api/v1/namespaces/ns1/pods"},
        {"apps", c, {U("apps"), U("v1"), U("deployments"), U("web"), nullptr}, "/apis/apps/v1/namespaces/ns1/deployments/web"},
        {"no namespace", bare, {nullptr, nullptr, nullptr, nullptr, nullptr}, "/api/v1/pods"},
        {"slash", c, {nullptr, nullptr, nullptr, U("a/b"), nullptr}, "/api/v1/namespaces/ns1/pods/a%2Fb"},
        {"question mark and hash", c, {nullptr, nullptr, nullptr, U("a?b#c"), nullptr}, "/api/v1/namespaces/ns1/pods/a%3Fb%23c"},
        {"percent", c, {nullptr, nullptr, nullptr, U("50%"), nullptr}, "/api/v1/namespaces/ns1/pods/50%25"},
        {"blank", c, {nullptr, nullptr, nullptr, U("a b"), nullptr}, "/api/v1/namespaces/ns1/pods/a%20b"},
        {"non-ASCII", c, {nullptr, nullptr, nullptr, U("\xc3\xa9t\xc3\xa9"), nullptr}, "/api/v1/namespaces/ns1/pods/%C3%A9t%C3%A9"},
        {"group and type encoded", c, {U("a/b"), U("v 1"), U("x?y"), nullptr, nullptr}, "/apis/a%2Fb/v%201/namespaces/ns1/x%3Fy"},
    };
    for (const auto& k : cases) {
        // The case is copied because getResource can write a content type back into the ID it is
        // given.
        K8SResourceID id = k.id;
        EXPECT_EQ(hex(k.ctx->getResource(k.ctx, pool, &id, nullptr, nullptr, nullptr, nullptr)), hex(VX_OK)) << k.what;
    }
    std::vector<httptest::Request> r = s.requests();
    // There is one request per case: ten in all.
    ASSERT_EQ(r.size(), sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i].target, cases[i].target) << cases[i].what;

    // a creation goes to the collection, whatever the body's name
    K8SDataBlock b{nullptr, kDeployment, sizeof kDeployment - 1, 0};
    // A single block serves as both first and last.
    K8SJsonData body{&b, &b, sizeof kDeployment - 1};
    EXPECT_EQ(c->createResource(c, pool, nullptr, &body, jr->jnl(), nullptr, nullptr, nullptr), VX_OK);
    r = s.requests();
    // The POST goes to the deployments collection of apps/v1 even though the body names web.
    EXPECT_EQ(r.back().target, "/apis/apps/v1/namespaces/ns1/deployments");
}

// Control characters (LF, CR, tab, DEL) in any piece, the names ".", ".." and "", and the
// namespace ".." are all refused with VXSTS_INVALID.
TEST_F(Requests, PiecesThatWouldChangeTheTargetAreRefused) {
    httptest::Server s;
    startApi(s, json{{"default", {{"status", 200}, {"body", "{}"}}}});
    K8SContext* c = proxy(s.port());
    // createContext accepts the namespace "..". The refusal comes only when a request is built
    // with it.
    K8SContext* dots = proxy(s.port(), "..");
    ASSERT_TRUE(c && dots);
    const struct {
        const char* what;
        K8SContext* ctx;
        K8SResourceID id;
    } cases[] = {
        {"line feed in the name", c, {nullptr, nullptr, nullptr, U("a\nb"), nullptr}},
        {"carriage return in the type", c, {nullptr, nullptr, U("pods\r"), nullptr, nullptr}},
        {"tab in the group", c, {U("ap\tps"), nullptr, nullptr, nullptr, nullptr}},
        {"DEL in the version", c, {nullptr, U("v\x7f"), nullptr, nullptr, nullptr}},
        {"name ..", c, {nullptr, nullptr, nullptr, U(".."), nullptr}},
        {"name .", c, {nullptr, nullptr, nullptr, U("."), nullptr}},
        {"empty name", c, {nullptr, nullptr, nullptr, U(""), nullptr}},
        {"namespace ..", dots, {nullptr, nullptr, nullptr, U("p"), nullptr}},
    };
    for (const auto& k : cases) {
        K8SResourceID id = k.id;
        K8SAPIStatus api{-1, -1};
        EXPECT_EQ(hex(k.ctx->deleteResource(k.ctx, pool, &id, jr->jnl(), &api, nullptr, nullptr)), hex(VXSTS_INVALID))
            << k.what;
    }
    // Nothing reached the server and no connection was opened, so each refusal happens before
    // connecting.
    EXPECT_TRUE(s.requests().empty());
    EXPECT_EQ(nw.connections(), 0) << "nothing was sent";
}

// Any 2xx status answers VX_OK. The 3xx, 4xx and 5xx statuses give K8SSTS_REQUEST_FAILED.
TEST_F(Requests, StatusTable) {
    const struct {
        int status;
        const char* reason;
        VXStatus result;
    } cases[] = {
        {200, "OK", VX_OK}, {201, "Created", VX_OK}, {204, "No Content", VX_OK},
        {301, "Moved Permanently", K8SSTS_REQUEST_FAILED}, {404, "Not Found", K8SSTS_REQUEST_FAILED},
        {409, "Conflict", K8SSTS_REQUEST_FAILED}, {500, "", K8SSTS_REQUEST_FAILED},
    };
    httptest::Server s;
    startApi(s);
    K8SContext* c = proxy(s.port());
    ASSERT_NE(c, nullptr);
    for (bool zeroWord : {false, true}) {
        nw.zero_word(zeroWord);
        for (const auto& k : cases) {
            SCOPED_TRACE(std::to_string(k.status) + (zeroWord ? " (client word 0)" : ""));
            json answer = {{"status", k.status}, {"reason", k.reason}};
            // The 301 answer carries a Location header, so a client that followed redirects would
            // send an extra request.
            if (k.status == 301) answer["headers"] = {"Location: /elsewhere"};
            // A 204 answer carries no body.
            if (k.status != 204) answer["body"] = "{\"code\":" + std::to_string(k.status) + "}";
            s.setScript(json{{"default", answer}});
            // The records and the journal are cleared for each case, so the checks below see only
            // this request.
            forgetRecords();
            jr->clear();
            K8SResourceID id{U("apps"), U("v1"), U("deployments"), U("web"), nullptr};
            K8SAPIStatus api{};
            JSNParseObject_S* parser = nullptr;
            void* root = nullptr;
            EXPECT_EQ(hex(c->getResource(c, pool, &id, jr->jnl(), &api, &parser, &root)), hex(k.result));
            EXPECT_EQ(api.httpStatus, k.status);
            EXPECT_EQ(hex(api.netwireStatus), hex(k.status < 300 || zeroWord ? 0 : NETWIRE_STS_HTTP_STATUS));
            if (parser) parser->destroy(parser);
            const std::vector<std::string> rec = records();
            // A success leaves no journal entry and no INFO record of the status.
            if (k.result == VX_OK) {
                EXPECT_TRUE(jr->entries().empty());
                EXPECT_FALSE(recorded("INFO k8s API server HTTP response status: " + std::to_string(k.status)));
                continue;
            }
            EXPECT_TRUE(recorded("INFO k8s API server HTTP response status: " + std::to_string(k.status)))
                << ::testing::PrintToString(rec);
            // The 500 case has an empty reason, so the client-error record must appear only when a
            // reason was sent.
            EXPECT_EQ(recorded(std::string("INFO k8s API HTTP client error: ") + k.reason), *k.reason != 0);
            const std::vector<vxtest::JnlEntry> j = jr->entries();
            // A failure writes exactly one error entry to the journal. Its text names the resource
            // together with its namespace, group, version and type.
            ASSERT_EQ(j.size(), 1u);
            EXPECT_EQ(j[0].status, K8SSTS_REQUEST_FAILED);
            EXPECT_EQ(j[0].severity, int(VXSeverityError));
            EXPECT_EQ(j[0].text,
                      "The cluster API request for the resource web failed (namespace ns1, group apps, version v1, "
                      "type deployments).");
        }
    }
    // Seven cases in two passes make 14 requests. A followed redirect would make at least 15.
    EXPECT_EQ(s.requests().size(), 14u) << "a redirect is not followed";
}

// The body is sent chunked in four pieces and $.metadata.name comes at its very end, so it is
// found only if every piece was joined before parsing.
TEST_F(Requests, ChunkedAnswerInPiecesIsParsedWhole) {
    httptest::Server s;
    std::string big = "{\"kind\":\"PodList\",\"items\":[";
    for (int i = 0; i < 300; ++i) big += std::string(i ? "," : "") + "{\"n\":" + std::to_string(i) + "}";
    big += "],\"metadata\":{\"name\":\"last\"}}";
    startApi(s, json{{"default", {{"status", 200}, {"body", big}, {"chunked", true}, {"pieces", 4}}}});
    K8SContext* c = proxy(s.port());
    JSNParseObject_S* parser = nullptr;
    void* root = nullptr;
    // A null ID defaults to the pods collection of ns1, as the recorded path below shows.
    ASSERT_EQ(c->getResource(c, pool, nullptr, nullptr, nullptr, &parser, &root), VX_OK);
    ASSERT_NE(parser, nullptr);
    const VXChar* t = nullptr;
    VXStrSize n = 0;
    EXPECT_EQ(parser->findString(parser, root, V(U"$.metadata.name"), 0, &t, &n), VX_OK);
    EXPECT_EQ(u32(t, size_t(n)), U"last");
    parser->destroy(parser);
    EXPECT_TRUE(recorded("DEBUG Kubernetes API request path: /api/v1/namespaces/ns1/pods ."));
}

// Every answer's body is read into the caller's pool. Once the request
// returns none of it stays there, whatever the outcome (a success, an
// error answer, an answer that is no JSON, a parsed answer or not); a
// parsed answer is still read whole from the parser afterwards.
TEST_F(Requests, AnswersLeaveTheCallersPoolAsTheyFoundIt) {
    enum Op { Create, Get, List, Delete };
    std::string list = "{\"kind\":\"PodList\",\"items\":[";
    for (int i = 0; i < 300; ++i) list += std::string(i ? "," : "") + "{\"n\":" + std::to_string(i) + "}";
    list += "]}";
    const json created = {{"status", 201}, {"reason", "Created"}, {"body", kDeployment}};
    const json deleted = {{"status", 200}, {"body", R"({"kind":"Status","status":"Success"})"}};
    const json notFound = {{"status", 404}, {"reason", "Not Found"}, {"body", R"({"kind":"Status","code":404})"}};
    const struct {
        const char* what;
        Op op;
        bool parsed;
        json answer;
        VXStatus status;
        const char32_t* kind;  // $.kind of the parsed answer, or null
    } cases[] = {
        {"a create", Create, true, created, VX_OK, U"Deployment"},
        {"a create, answer not wanted", Create, false, created, VX_OK, nullptr},
        {"a delete", Delete, true, deleted, VX_OK, U"Status"},
        {"a delete, answer not wanted", Delete, false, deleted, VX_OK, nullptr},
        {"a list in chunks", List, true, {{"status", 200}, {"body", list}, {"chunked", true}, {"pieces", 3}}, VX_OK,
         U"PodList"},
        {"a get", Get, true, {{"status", 200}, {"body", kDeployment}}, VX_OK, U"Deployment"},
        {"an error answer", Get, true, notFound, K8SSTS_REQUEST_FAILED, U"Status"},
        {"an error answer, not wanted", Get, false, notFound, K8SSTS_REQUEST_FAILED, nullptr},
        {"a failed delete", Delete, true, notFound, K8SSTS_REQUEST_FAILED, U"Status"},
        {"an answer that is no JSON", Get, true, {{"status", 200}, {"body", "{\"kind\":"}}, K8SSTS_REQUEST_FAILED,
         nullptr},
        {"an empty answer", Get, true, {{"status", 204}, {"reason", "No Content"}}, VX_OK, nullptr},
    };
    httptest::Server s;
    startApi(s);
    K8SContext* c = proxy(s.port());
    ASSERT_NE(c, nullptr);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        s.setScript(json{{"default", k.answer}});
        K8SDataBlock b{nullptr, kDeployment, sizeof kDeployment - 1, 0};
        K8SJsonData body{&b, &b, sizeof kDeployment - 1};
        K8SResourceID web{U("apps"), U("v1"), U("deployments"), U("web"), nullptr};
        K8SResourceID pods{nullptr, nullptr, nullptr, nullptr, nullptr};
        JSNParseObject_S* parser = nullptr;
        void* root = nullptr;
        // When the answer is not wanted, the parser outputs are null. The body is still read and
        // must still leave the pool.
        JSNParseObject_S** pp = k.parsed ? &parser : nullptr;
        void** pr = k.parsed ? &root : nullptr;
        // The pool's live block count is taken before the request. Reading it while the pool lives
        // counts what the request left behind.
        const VXMemSize before = blocksOf(pool);
        VXStatus st = VXSTS_INVALID;
        switch (k.op) {
            case Create: st = c->createResource(c, pool, nullptr, &body, jr->jnl(), nullptr, pp, pr); break;
            case Get: st = c->getResource(c, pool, &web, jr->jnl(), nullptr, pp, pr); break;
            case List: st = c->getResource(c, pool, &pods, jr->jnl(), nullptr, pp, pr); break;
            case Delete: st = c->deleteResource(c, pool, &web, jr->jnl(), nullptr, pp, pr); break;
        }
        EXPECT_EQ(hex(st), hex(k.status));
        EXPECT_EQ(blocksOf(pool), before);
        // Only cases with an expected kind keep a parser. An error answer is parsed too, while an
        // answer that is no JSON fails and one with no body gives no parser.
        if (k.kind) {
            ASSERT_NE(parser, nullptr);
            const VXChar* kind = nullptr;
            VXStrSize kindL = 0;
            EXPECT_EQ(parser->findString(parser, root, V(U"$.kind"), 0, &kind, &kindL), VX_OK);
            EXPECT_EQ(u32(kind, size_t(kindL)), k.kind);
        } else {
            EXPECT_EQ(parser, nullptr);
        }
        if (parser) parser->destroy(parser);
    }
    // Each case sends exactly one request.
    EXPECT_EQ(s.requests().size(), sizeof cases / sizeof cases[0]);
}

// A config map's value is copied out into the caller's pool: it is all
// that stays there.
TEST_F(Requests, ConfigMapValueIsAllThatStaysInThePool) {
    httptest::Server s;
    startApi(s, script());
    K8SContext* c = proxy(s.port());
    ASSERT_NE(c, nullptr);
    const VXMemSize before = blocksOf(pool);
    // The map name and key are passed in each encoding: as UTF-8 bytes, or as UCS-4 strings of
    // VXChar.
    for (NLScei enc : {U_UTF8_CE, U_L_UCS4_CE}) {
        SCOPED_TRACE(enc);
        const std::u32string name = U"m", key = U"a";
        const void* n = enc == U_UTF8_CE ? static_cast<const void*>("m") : name.c_str();
        const void* a = enc == U_UTF8_CE ? static_cast<const void*>("a") : key.c_str();
        VXMemPtr value = nullptr;
        VXMemSize valueL = 0;
        ASSERT_EQ(hex(c->readConfigMap(c, pool, enc, n, a, &value, &valueL)), hex(VX_OK));
        // The returned value is the single block left in the pool.
        EXPECT_EQ(blocksOf(pool), before + 1);
        if (enc == U_UTF8_CE)
            EXPECT_EQ(std::string(static_cast<const char*>(value), valueL), "x");
        else
            EXPECT_EQ(u32(static_cast<const VXChar*>(value), valueL), U"x");
        // Freeing the value with the pool's memFree brings the block count back to where it was.
        pool->memFree(pool, value);
        EXPECT_EQ(blocksOf(pool), before);
    }
}

// What an answer's DEBUG record puts in the kernel's journal and on the
// console: a short body whole, a long one cut to 1 KiB (before a character
// that would not fit whole) with its length, an answer that carries
// credentials never. The bytes are counted where they land.
TEST_F(Requests, RecordedAnswersAreCutAndCredentialsNeverShown) {
    // The marker stands in for a secret's data. The checks search the journal, the console and
    // every record for it and require it to be absent.
    const std::string marker = "c2HnpqL2WP0lldjcbu13Bv";  // a secret's data
    const std::string secret = R"({"kind":"Secret","data":{"password":")" + marker + R"("}})";
    // The 200 KiB pad makes a body far beyond the 1 KiB limit.
    const std::string pad(200 * 1024, 'x');
    // Worked example: the body is 9 + 2000 + 2 = 2011 bytes. Bytes 1023 and 1024 form one "é", so
    // cutting at 1024 would split it, and the cut falls at 1023.
    std::string accents = R"({"pads":")";  // 9 bytes: byte 1024 is inside an "é"
    for (int i = 0; i < 1000; ++i) accents += "\xc3\xa9";
    accents += "\"}";
    enum Shown { Whole, Cut, Nothing };
    const struct {
        const char* what;
        const char* type;
        bool del;
        std::string body;
        Shown shown;
        size_t cutAt;
    } cases[] = {
        {"a short answer", "pods", false, R"({"kind":"Pod","metadata":{"name":"x"}})", Whole, 0},
        {"an answer of exactly 1 KiB", "pods", false, "{\"p\":\"" + std::string(1024 - 8, 'y') + "\"}", Whole, 0},
        {"a long answer", "pods", false, R"({"kind":"Pod","pad":")" + pad + R"("})", Cut, 1024},
        {"a long answer of two-byte characters", "pods", false, accents, Cut, 1023},
        {"a secret", "secrets", false, secret, Nothing, 0},
        {"a long secret", "secrets", false, R"({"kind":"Secret","pad":")" + pad + R"(","data":{"p":")" + marker + "\"}}",
         Nothing, 0},
        {"a deleted secret", "secrets", true, secret, Nothing, 0},
        {"secrets in another case", "Secrets", false, secret, Nothing, 0},
        {"a token review", "tokenreviews", false, R"({"spec":{"token":")" + marker + "\"}}", Nothing, 0},
    };
    httptest::Server s;
    startApi(s);
    K8SContext* c = proxy(s.port());
    ASSERT_NE(c, nullptr);
    // The App.vx.k8s logger sends DEBUG records to the recording appender K, the journal appender
    // J and the console appender C, so the same answer record can be checked at all three places.
    const std::string cfg = "appender.K = RecordingAppender\nappender.J = JournalAppender\n"
                            "appender.C = ConsoleAppender\nlogger.App.vx.k8s = DEBUG, K, J, C\n";
    const std::vector<VXChar> cfgText(cfg.begin(), cfg.end());
    Log4QorConfig_S lc{};
    lc.cfgText = cfgText.data();
    lc.cfgTextL = VXStrSize(cfgText.size());
    ASSERT_EQ(h->log4qor->Configure(h->log4qor, &lc), VX_OK);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        s.setScript(json{{"default", {{"status", 200}, {"body", k.body}}}});
        clearKernelJournal();
        forgetRecords();
        K8SResourceID id{nullptr, nullptr, U(k.type), U("x"), nullptr};
        JSNParseObject_S* parser = nullptr;
        void* root = nullptr;
        vxtest::StdoutCapture console;
        console.start();
        // The ID has no group and no version, so it addresses the core API. The delete case checks
        // that a secret's answer is hidden on deletion as well.
        const VXStatus st = k.del ? c->deleteResource(c, pool, &id, nullptr, nullptr, &parser, &root)
                                  : c->getResource(c, pool, &id, nullptr, nullptr, &parser, &root);
        const std::string out = console.stop();
        EXPECT_EQ(hex(st), hex(VX_OK));
        if (parser) parser->destroy(parser);

        // The journal's lines are joined with newlines so that a cut body is searched for as
        // written.
        std::string journaled;
        for (const std::string& line : kernelJournal()) journaled += line + "\n";
        // the request's path and the answer's record, nothing more
        EXPECT_NE(journaled.find("DEBUG App.vx.k8s - Kubernetes API request path: "), std::string::npos);
        EXPECT_NE(out.find("DEBUG App.vx.k8s - Kubernetes API request path: "), std::string::npos);
        // Each output may hold at most the 1 KiB of body plus 256 bytes for the path line and
        // framing. A 200 KiB answer shown whole would break this.
        EXPECT_LE(journaled.size(), 1024u + 256u) << "journal";
        EXPECT_LE(out.size(), 1024u + 256u) << "console";
        EXPECT_EQ(journaled.find(marker), std::string::npos);
        EXPECT_EQ(out.find(marker), std::string::npos);
        std::vector<std::string> answers;
        for (const std::string& r : records()) {
            EXPECT_EQ(r.find(marker), std::string::npos);
            // rfind with position 0 tests for the prefix only.
            if (r.rfind("DEBUG Kubernetes response:", 0) == 0) answers.push_back(r);
        }
        const std::string head = "DEBUG Kubernetes response: ";
        switch (k.shown) {
            case Whole:
                EXPECT_EQ(answers, std::vector<std::string>{head + k.body});
                break;
            case Cut:
                EXPECT_EQ(answers, std::vector<std::string>{head + k.body.substr(0, k.cutAt) + " ... (" +
                                                            std::to_string(k.body.size()) + " bytes in all)"});
                // The cut text, followed by " ...", must also reach the journal and the console.
                EXPECT_NE(journaled.find(k.body.substr(0, k.cutAt) + " ..."), std::string::npos);
                EXPECT_NE(out.find(k.body.substr(0, k.cutAt) + " ..."), std::string::npos);
                break;
            case Nothing:
                EXPECT_TRUE(answers.empty());
                break;
        }
    }
}

TEST_F(Requests, ConnectionThatNeverCameFails) {
    httptest::Server s;
    startApi(s);
    K8SContext* c = proxy(s.port());
    nw.no_connection(1);
    EXPECT_EQ(c->getResource(c, pool, nullptr, jr->jnl(), nullptr, nullptr, nullptr), K8SSTS_REQUEST_FAILED);
    EXPECT_TRUE(recorded("DEBUG Kubernetes API connection failed."));
    // The failure is journaled once with K8SSTS_REQUEST_FAILED, and no request reaches the server.
    EXPECT_EQ(journaled(), std::vector<VXStatus>{K8SSTS_REQUEST_FAILED});
    EXPECT_TRUE(s.requests().empty());
}

// ------------------------------------------------------------------- TLS

struct TlsCase {
    const char* what;
    const char* ca;   // "test", "other" or null: no ca.crt
    bool wrongName;   // the server's certificate names another host
    VXStatus word;    // the client's word expected, 0: success; -1: any failure
};

class Tls : public Kube {};

// Each case connects directly over TLS and sends two requests. Only the test CA together with the
// right host name succeeds.
TEST_F(Tls, VerificationTable) {
    const TlsCase cases[] = {
        {"the test CA", "test", false, VX_OK},
        {"another CA", "other", false, NETWIRE_STS_TLS_UNTRUSTED},
        {"no ca.crt: the system store", nullptr, false, -1},
        {"a certificate for another host", "test", true, NETWIRE_STS_TLS_NAME},
    };
    SaDir sa;
    for (const TlsCase& k : cases) {
        SCOPED_TRACE(k.what);
        // ca.crt is cleared before each case, so the case with no ca.crt falls back to the system
        // store.
        sa.clear();
        if (k.ca) sa.ca(std::string(k.ca) == "test" ? certs().ca() : certs().otherCa());
        httptest::Server s;
        // With wrongName set, the server presents the certificate issued for another host.
        startApi(s, json{{"k8s", {{"configmaps", {{"ns1/m", {{"a", "x"}}}}}}}}, true, k.wrongName);
        K8SContext* c = direct(s.port());
        ASSERT_NE(c, nullptr);
        forgetRecords();
        VXMemPtr v = nullptr;
        VXMemSize vL = 0;
        // Both requests must fail in the same way, so each request verifies on its own.
        const VXStatus st = c->readConfigMap(c, pool, U_UTF8_CE, "m", "a", &v, &vL);
        K8SAPIStatus api{};
        K8SResourceID id{nullptr, U("v1"), U("configmaps"), U("m"), nullptr};
        const VXStatus st2 = c->getResource(c, pool, &id, nullptr, &api, nullptr, nullptr);
        if (k.word == VX_OK) {
            EXPECT_EQ(st, VX_OK);
            EXPECT_EQ(std::string(static_cast<const char*>(v), vL), "x");
            EXPECT_EQ(st2, VX_OK);
            EXPECT_EQ(s.requests().size(), 2u);
            continue;
        }
        EXPECT_EQ(hex(st), hex(K8SSTS_REQUEST_FAILED));
        EXPECT_EQ(hex(st2), hex(K8SSTS_REQUEST_FAILED));
        // No HTTP answer arrived, so httpStatus stays 0 and the failure shows in netwireStatus.
        EXPECT_EQ(api.httpStatus, 0);
        EXPECT_NE(api.netwireStatus, 0);
        // The system-store case accepts any failure word. The other cases must also log that word
        // as an ERROR record in hex.
        if (k.word != -1) {
            EXPECT_EQ(hex(api.netwireStatus), hex(k.word));
            EXPECT_TRUE(recorded("ERROR " + hex(k.word))) << ::testing::PrintToString(records());
        }
        EXPECT_TRUE(s.requests().empty()) << "nothing reached the server";
    }
}

// A server that answers in plain HTTP on the direct port: the client
// speaks TLS to it all the same, and gives up.
TEST_F(Tls, PlainServerOnTheDirectPortGetsNoPlainRequest) {
    SaDir sa;
    sa.ca(certs().ca());
    // The listener binds to loopback port 0, so the system picks a free port and getsockname reads
    // it back.
    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(lfd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t al = sizeof a;
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(lfd, 4), 0);
    ASSERT_EQ(getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &al), 0);
    // The child writes the first byte it received into this pipe for the parent to check.
    int seen[2];
    ASSERT_EQ(pipe(seen), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child waits up to 10 s for the connection and 5 s for its first byte. On any failure
    // first stays 0, so the parent's check fails.
    if (child == 0) {
        // one connection: its first byte goes to the parent, then a plain answer
        pollfd p{lfd, POLLIN, 0};
        unsigned char first = 0;
        if (poll(&p, 1, 10000) == 1) {
            int c = accept(lfd, nullptr, nullptr);
            pollfd q{c, POLLIN, 0};
            if (c >= 0 && poll(&q, 1, 5000) == 1 && read(c, &first, 1) != 1) first = 0;
            static const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
            if (c >= 0 && write(c, answer, sizeof answer - 1) < 0) first = 0;
            if (c >= 0) close(c);
        }
        // _exit ends the child without running the test framework's teardown in the forked copy.
        if (write(seen[1], &first, 1) != 1) _exit(1);
        _exit(0);
    }
    // The parent closes its copies of the write end and the listener, so a read sees end of file
    // if the child dies and only the child holds the port.
    close(seen[1]);
    close(lfd);
    K8SContext* c = direct(ntohs(a.sin_port));
    ASSERT_NE(c, nullptr);
    K8SAPIStatus api{};
    EXPECT_EQ(c->getResource(c, pool, nullptr, nullptr, &api, nullptr, nullptr), K8SSTS_REQUEST_FAILED);
    // The plain HTTP answer cannot complete a TLS handshake, so the client fails with
    // NETWIRE_STS_TLS_HANDSHAKE rather than reading the answer.
    EXPECT_EQ(hex(api.netwireStatus), hex(NETWIRE_STS_TLS_HANDSHAKE));
    unsigned char first = 0;
    EXPECT_EQ(read(seen[0], &first, 1), 1);
    EXPECT_EQ(first, 0x16) << "the first byte opens a TLS handshake, not a plain request";
    close(seen[0]);
    int status = 0;
    // The child is reaped so that no zombie process is left behind.
    EXPECT_EQ(waitpid(child, &status, 0), child);
}

}  // namespace
