// The requests of a context as the agent receives them: method, raw
// target, headers and body; how each kind of operation maps the agent's
// statuses and list answers; the encoding of path pieces; the token; the
// index header; large bodies; HTTPS.
#include <nlohmann/json.hpp>

#include "consul_fixture.h"
#include "vxext/vxhttpc.h"

namespace {

using namespace consultest;
using ojson = nlohmann::ordered_json;

// Standard base64 with '=' padding; each group of three bytes gives four characters. For "ab"
// (n=2), v=0x616200 gives indices 24, 22 and 8, then '=', so "YWI=".
std::string base64(const std::string& in) {
    static const char* kB = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        // The last group may hold one or two bytes. Missing bytes count as zero, and their output
        // positions become '='.
        const size_t n = in.size() - i < 3 ? in.size() - i : 3;
        uint32_t v = uint32_t(uint8_t(in[i])) << 16;
        if (n > 1) v |= uint32_t(uint8_t(in[i + 1])) << 8;
        if (n > 2) v |= uint8_t(in[i + 2]);
        out += kB[v >> 18];
        out += kB[(v >> 12) & 63];
        out += n > 1 ? kB[(v >> 6) & 63] : '=';
        out += n > 2 ? kB[v & 63] : '=';
    }
    return out;
}

class ConsulRequests : public Consul {
protected:
    // Contexts made by ctx(). They are destroyed before the base TearDown so its live-object check
    // sees them released.
    std::vector<VXConsulCtxt*> made;

    void TearDown() override {
        for (VXConsulCtxt* c : made) EXPECT_EQ(VX_DESTROY(c), VX_OK);
        made.clear();
        Consul::TearDown();
    }
    VXConsulCtxt* ctx(const std::string& token = "") {
        VXConsulCtxt* c = context(token);
        if (c) made.push_back(c);
        return c;
    }

    // Texts that stay alive for a table's parameters.
    std::vector<std::vector<VXChar>> texts;
    // Each result points into its own inner vector. When the outer vector grows, the inner vectors
    // move without reallocating their buffers, so earlier pointers stay valid for the whole test.
    const VXChar* T(const std::string& s) {
        texts.push_back(K(s));
        return texts.back().data();
    }

    VXConsulServiceParms service(const char* id, const char* name, const char* address, uint16_t port, bool ssl) {
        VXConsulServiceParms p{};
        // A null argument stays null, so a test can leave a required field out.
        p.id = id ? T(id) : nullptr;
        p.name = name ? T(name) : nullptr;
        p.address = address ? T(address) : nullptr;
        p.port = port;
        p.ssl = ssl;
        return p;
    }
    VXConsulCheckParms check(const char* serviceID, const char* id, const char* name, const char* address,
                             uint16_t port, uint32_t interval, uint32_t timeout) {
        VXConsulCheckParms p{};
        p.serviceID = serviceID ? T(serviceID) : nullptr;
        p.id = id ? T(id) : nullptr;
        p.name = name ? T(name) : nullptr;
        p.address = address ? T(address) : nullptr;
        p.port = port;
        p.interval = interval;
        p.timeout = timeout;
        return p;
    }

    // readKey into a pool of the test; the value as UTF-8 ("<null>" for none).
    VXStatus read(VXConsulCtxt* c, const std::string& key, std::string* value, uint32_t* index = nullptr,
                  uint32_t wait = 0) {
        VXPoolh p = pool();
        // v and vL start as non-null and -1, so a success that leaves them unset is noticed. A
        // success without a value must set vL to 0.
        VXChar* v = reinterpret_cast<VXChar*>(0x1);
        VXStrSize vL = -1;
        VXStatus st = c->readKey(c, T(key), 0, p, wait, &v, &vL, index);
        // A missing value reads as "<null>", apart from an empty one.
        if (st == VX_OK && value) *value = v ? U8(v, vL) : std::string("<null>");
        if (st == VX_OK && !v) {
            EXPECT_EQ(vL, 0);
        }
        // The pool holding the value is destroyed here, which is why the value was copied to UTF-8
        // first.
        VX_DESTROY(p);
        return st;
    }

    // One scripted answer for every request under /v1/.
    void answerAll(int status, const std::string& body, const std::vector<std::string>& headers = {}) {
        json a = {{"status", status}, {"reason", "Scripted"}, {"body", body}};
        if (!headers.empty()) a["headers"] = headers;
        // Replaces the whole script: every request under /v1/ gets this one answer, with optional
        // raw header lines.
        server.setScript({{"routes", {{{"prefix", "/v1/"}, {"answers", {a}}}}}});
    }
};

// --------------------------------------------------------- the catalogue

TEST_F(ConsulRequests, EveryRequestOfTheCatalogue) {
    // Two rounds, without and with a token. Each compares only the requests made since first.
    for (const std::string token : {"", "tok-123"}) {
        SCOPED_TRACE("token '" + token + "'");
        // The script is reset each round, so the agent answers by its own state.
        server.setScript(json::object());
        const size_t first = requests().size();
        VXConsulCtxt* c = ctx(token);
        ASSERT_NE(c, nullptr);
        setKey("cfg/a", "v");

        // A null name is sent as the id, so svc-1's body has name "svc-1". ssl=true adds the tag
        // "ssl" to svc-2.
        VXConsulServiceParms s1 = service("svc-1", nullptr, "10.0.0.5", 8080, false);
        VXConsulServiceParms s2 = service("svc-2", "web", "10.0.0.6", 8443, true);
        // interval 0 and timeout 5: the expected body shows 0 sent as "60s" and 5 as "5s".
        VXConsulCheckParms c1 = check("svc-1", "chk-1", nullptr, "10.0.0.5", 7, 0, 5);
        ASSERT_EQ(c->regService(c, &s1), VX_OK);
        ASSERT_EQ(c->regService(c, &s2), VX_OK);
        ASSERT_EQ(c->regCheck(c, &c1), VX_OK);
        VXDictionary* entry = nullptr;
        ASSERT_EQ(c->listService(c, T("svc-1"), 0, &entry), VX_OK);
        ASSERT_NE(entry, nullptr);
        VXInstance* v = nullptr;
        ASSERT_EQ(entry->getValueVX(entry, T("ServiceID"), 0, &v), VX_OK);
        EXPECT_EQ(text_of(v), "svc-1");
        EXPECT_EQ(VX_DESTROY(entry), VX_OK);
        VXDictionary* checks = nullptr;
        ASSERT_EQ(c->listCheck(c, T("svc-1"), 0, &checks), VX_OK);
        // listCheck hands back an array through its dictionary pointer. The count of one is the
        // single check registered above.
        ASSERT_TRUE(VXInstanceIsType(checks, VXARRAY_TYPE_NAME)) << "the list itself";
        EXPECT_EQ(reinterpret_cast<VXArray*>(checks)->count(reinterpret_cast<VXArray*>(checks)), 1u);
        EXPECT_EQ(VX_DESTROY(checks), VX_OK);
        std::string value;
        ASSERT_EQ(read(c, "cfg/a", &value), VX_OK);
        EXPECT_EQ(value, "v");
        uint32_t index = 1;
        // Index 1 and wait 30 give the query ?wait=30s&index=1. The index taken from the answer
        // must be above 1.
        ASSERT_EQ(read(c, "cfg/a", &value, &index, 30), VX_OK);
        EXPECT_GT(index, 1u);
        ASSERT_EQ(c->deregCheck(c, T("chk-1"), 0), VX_OK);
        ASSERT_EQ(c->deregService(c, T("svc-1"), 0), VX_OK);
        ASSERT_EQ(c->deregService(c, T("svc-2"), 0), VX_OK);

        struct Want {
            const char* method;
            const char* target;
            const char* body;  // JSON with its member order, or "" for none
        } want[] = {
            {"PUT", "/v1/agent/service/register", R"({"id":"svc-1","name":"svc-1","address":"10.0.0.5","port":8080})"},
            {"PUT", "/v1/agent/service/register",
             R"({"id":"svc-2","name":"web","address":"10.0.0.6","port":8443,"tags":["ssl"]})"},
            {"PUT", "/v1/agent/check/register",
             R"({"id":"chk-1","name":"chk-1","serviceID":"svc-1","tcp":"10.0.0.5:7","interval":"60s","timeout":"5s"})"},
            {"GET", "/v1/catalog/service/svc-1", ""},
            {"GET", "/v1/health/checks/svc-1", ""},
            {"GET", "/v1/kv/cfg/a", ""},
            {"GET", "/v1/kv/cfg/a?wait=30s&index=1", ""},
            {"PUT", "/v1/agent/check/deregister/chk-1", ""},
            {"PUT", "/v1/agent/service/deregister/svc-1", ""},
            {"PUT", "/v1/agent/service/deregister/svc-2", ""},
        };
        std::vector<httptest::Request> got = requests();
        // Exactly ten requests are expected, with no retries or extra calls in between.
        ASSERT_EQ(got.size() - first, sizeof want / sizeof want[0]);
        for (size_t i = 0; i < sizeof want / sizeof want[0]; ++i) {
            const httptest::Request& q = got[first + i];
            const Want& w = want[i];
            SCOPED_TRACE(w.target);
            EXPECT_EQ(q.method, w.method);
            EXPECT_EQ(q.target, w.target) << "the raw target";
            bool has = false;
            // The token travels only as X-Consul-Token, and only when the context was given one.
            const std::string sent = q.header("X-Consul-Token", &has);
            EXPECT_EQ(has, !token.empty());
            if (has) {
                EXPECT_EQ(sent, token);
            }
            // No Content-Type is ever sent. Each PUT states a Content-Length equal to its body,
            // including an empty one.
            EXPECT_FALSE(q.has("Content-Type"));
            if (q.method == "PUT") {
                EXPECT_EQ(q.header("Content-Length"), std::to_string(q.body.size()));
            }
            if (*w.body) {
                // ordered_json keeps member order, so dumping both sides compares the order as
                // well as the values.
                ojson body = ojson::parse(q.body, nullptr, false);
                ASSERT_FALSE(body.is_discarded()) << q.body;
                EXPECT_EQ(body.dump(), ojson::parse(w.body).dump()) << "members, their order and values";
            } else {
                EXPECT_EQ(q.body, "");
            }
        }
    }
}

TEST_F(ConsulRequests, RequiredRegistrationFields) {
    VXConsulCtxt* c = ctx();
    // After each refused registration, the last DEBUG record is this text with %s replaced by the
    // missing field.
    const std::string svcText = "The %s parameter for the service registration is required.  The request to register "
                                "the service is ignored.";
    const std::string chkText = "The %s parameter for the check registration is required.  The request to register the "
                                "check is ignored.";
    VXConsulServiceParms noId = service(nullptr, "n", "a", 1, false);
    VXConsulServiceParms noAddress = service("i", "n", nullptr, 1, false);
    // Port 0 counts as missing, the same as a null text.
    VXConsulServiceParms noPort = service("i", "n", "a", 0, false);
    VXConsulCheckParms noService = check(nullptr, "i", "n", "a", 1, 0, 0);
    VXConsulCheckParms noCheckId = check("s", nullptr, "n", "a", 1, 0, 0);
    VXConsulCheckParms noCheckAddress = check("s", "i", "n", nullptr, 1, 0, 0);
    VXConsulCheckParms noCheckPort = check("s", "i", "n", "a", 0, 0, 0);
    const struct {
        const char* field;
        bool isService;
        const void* parms;
    } table[] = {{"id", true, &noId},          {"address", true, &noAddress},       {"port", true, &noPort},
                 {"serviceID", false, &noService}, {"id", false, &noCheckId}, {"address", false, &noCheckAddress},
                 {"port", false, &noCheckPort}};
    for (const auto& r : table) {
        SCOPED_TRACE(std::string(r.isService ? "service " : "check ") + r.field);
        VXStatus st = r.isService ? c->regService(c, static_cast<const VXConsulServiceParms*>(r.parms))
                                  : c->regCheck(c, static_cast<const VXConsulCheckParms*>(r.parms));
        EXPECT_EQ(st, VXSTS_INVALID);
        std::string text = r.isService ? svcText : chkText;
        text.replace(text.find("%s"), 2, r.field);
        EXPECT_EQ(debugTexts().back(), text);
    }
    // null arguments
    EXPECT_EQ(c->regService(c, nullptr), VXSTS_INVALID);
    EXPECT_EQ(c->regCheck(c, nullptr), VXSTS_INVALID);
    EXPECT_EQ(c->deregService(c, nullptr, 0), VXSTS_INVALID);
    EXPECT_EQ(c->deregCheck(c, nullptr, 0), VXSTS_INVALID);
    VXDictionary* d = nullptr;
    EXPECT_EQ(c->listService(c, nullptr, 0, &d), VXSTS_INVALID);
    EXPECT_EQ(c->listCheck(c, nullptr, 0, &d), VXSTS_INVALID);
    VXPoolh p = pool();
    VXChar* v = nullptr;
    VXStrSize vL = 0;
    EXPECT_EQ(c->readKey(c, nullptr, 0, p, 0, &v, &vL, nullptr), VXSTS_INVALID);
    EXPECT_EQ(c->readKey(c, T("k"), 0, p, 0, nullptr, &vL, nullptr), VXSTS_INVALID);
    // A value can only be handed out in a pool, so readKey without one is refused as well.
    EXPECT_EQ(c->readKey(c, T("k"), 0, nullptr, 0, &v, &vL, nullptr), VXSTS_INVALID) << "the value has no pool";
    VX_DESTROY(p);
    // Every refusal above happens before a request is sent.
    EXPECT_TRUE(requests().empty()) << "nothing was sent";
}

// ---------------------------------------------------- statuses per kind

enum Op { RegService, RegCheck, DeregService, DeregCheck, ListService, ListCheck, ReadKey, OpCount };
// Indexed by Op, so its order must match the enum.
const char* const kOpNames[] = {"regService", "regCheck", "deregService", "deregCheck", "listService", "listCheck",
                                "readKey"};

class ConsulStatuses : public ConsulRequests {
protected:
    VXStatus run(VXConsulCtxt* c, Op op, bool out = true) {
        VXConsulServiceParms s = service("s1", "web", "10.0.0.1", 80, false);
        VXConsulCheckParms k = check("s1", "c1", nullptr, "10.0.0.1", 80, 10, 10);
        VXDictionary* d = nullptr;
        // Stays VXSTS_UNSUPPORTED only if op is outside the enum.
        VXStatus st = VXSTS_UNSUPPORTED;
        switch (op) {
            case RegService: st = c->regService(c, &s); break;
            case RegCheck: st = c->regCheck(c, &k); break;
            case DeregService: st = c->deregService(c, T("s1"), 0); break;
            case DeregCheck: st = c->deregCheck(c, T("c1"), 0); break;
            // With out false the list is asked for with a null out-parameter, so only the status
            // is returned.
            case ListService: st = c->listService(c, T("web"), 0, out ? &d : nullptr); break;
            case ListCheck: st = c->listCheck(c, T("web"), 0, out ? &d : nullptr); break;
            case ReadKey: st = read(c, "k", nullptr); break;
            default: break;
        }
        if (st == VX_OK && d) VX_DESTROY(d);
        if (st != VX_OK) {
            EXPECT_EQ(d, nullptr) << "nothing handed out on failure";
        }
        return st;
    }
};

TEST_F(ConsulStatuses, HttpStatusesPerKindOfOperation) {
    VXConsulCtxt* c = ctx();
    // One answer body works for every kind: it has a ServiceID for the lists and a Key with a
    // Value for readKey. A 200 therefore succeeds for all seven.
    const std::string okList = R"([{"ServiceID":"s1","Key":"k","Value":"dg=="}])";
    const struct {
        int status;
        // The columns differ only at 404 and 500, where readKey has its own missing-key status.
        // 403 is the same forbidden status for every kind.
        uint32_t expect;    // registrations, deregistrations, lists
        uint32_t expectKey; // readKey
    } rows[] = {{200, 0, 0},
                {201, 0x803fc009u, 0x803fc009u},
                {204, 0x803fc009u, 0x803fc009u},
                {301, 0x803fc009u, 0x803fc009u},
                {403, 0x96ffe001u, 0x96ffe001u},
                {404, 0x96ffe002u, 0x96ffe003u},
                {500, 0x96ffe002u, 0x96ffe003u}};
    for (const auto& r : rows) {
        answerAll(r.status, okList);
        for (int op = 0; op < OpCount; ++op) {
            SCOPED_TRACE(std::string(kOpNames[op]) + " " + std::to_string(r.status));
            EXPECT_EQ(uint32_t(run(c, Op(op))), op == ReadKey ? r.expectKey : r.expect);
        }
    }
}

// An empty array is not-found. A body that is no array, or no JSON at all, gives a third status.
// listCheck accepts any non-empty array, while listService and readKey reject arrays without an
// object element.
TEST_F(ConsulStatuses, ListAnswers) {
    VXConsulCtxt* c = ctx();
    const struct {
        const char* body;
        uint32_t listService, listCheck, readKey;
    } rows[] = {
        {"[]", 0x96ffe002u, 0x96ffe002u, 0x96ffe003u},
        {"[ ]", 0x96ffe002u, 0x96ffe002u, 0x96ffe003u},
        {"[]\n", 0x96ffe002u, 0x96ffe002u, 0x96ffe003u},
        {"{}", 0x803fc003u, 0x803fc003u, 0x803fc003u},
        {"[1]", 0x803fc003u, 0, 0x803fc003u},
        {"[\"Value\"]", 0x803fc003u, 0, 0x803fc003u},
        {"not json", 0x803fc003u, 0x803fc003u, 0x803fc003u},
        {"", 0x803fc003u, 0x803fc003u, 0x803fc003u},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string("'") + r.body + "'");
        answerAll(200, r.body);
        EXPECT_EQ(uint32_t(run(c, ListService)), r.listService);
        EXPECT_EQ(uint32_t(run(c, ListCheck)), r.listCheck);
        EXPECT_EQ(uint32_t(run(c, ReadKey)), r.readKey);
    }
    // without an out-parameter only the agent's 2-byte empty list counts
    answerAll(200, "[]");
    EXPECT_EQ(run(c, ListService, false), VXConsulStatusNotFound);
    EXPECT_EQ(run(c, ListCheck, false), VXConsulStatusNotFound);
    // "[ ]" with a space is not the two-byte form. Without an out-parameter the lists pass it as
    // success, although with one (the rows above) it is not found.
    answerAll(200, "[ ]");
    EXPECT_EQ(run(c, ListService, false), VX_OK);
    EXPECT_EQ(run(c, ListCheck, false), VX_OK);
}

TEST_F(ConsulStatuses, AgentAnswers) {
    VXConsulCtxt* c = ctx();
    // the agent's own: unknown names and ids
    EXPECT_EQ(c->deregService(c, T("nobody"), 0), VXConsulStatusNotFound);
    EXPECT_EQ(c->deregCheck(c, T("nothing"), 0), VXConsulStatusNotFound);
    // d starts non-null, so a not-found that writes to it would be seen.
    VXDictionary* d = reinterpret_cast<VXDictionary*>(0x1);
    EXPECT_EQ(c->listService(c, T("nobody"), 0, &d), VXConsulStatusNotFound);
    EXPECT_EQ(d, reinterpret_cast<VXDictionary*>(0x1)) << "untouched";
    // A missing key has its own status, apart from a missing service or check.
    EXPECT_EQ(read(c, "missing", nullptr), VXConsulStatusKeyNotFound);
    // checks: the defaults, the largest values, an IPv6 address in brackets
    VXConsulServiceParms s = service("s1", "web", "::1", 80, false);
    ASSERT_EQ(c->regService(c, &s), VX_OK);
    // The bracketed address is kept as given, so tcp is address:port. 999999999 is the largest
    // interval that fits: nine digits and 's' make ten characters.
    VXConsulCheckParms k1 = check("s1", "c1", "tcp one", "[::1]", 65535, 999999999, 0);
    ASSERT_EQ(c->regCheck(c, &k1), VX_OK);
    ojson body = ojson::parse(requests().back().body);
    EXPECT_EQ(body["tcp"], "[::1]:65535");
    EXPECT_EQ(body["interval"], "999999999s");
    EXPECT_EQ(body["timeout"], "60s");
    EXPECT_EQ(body["name"], "tcp one");
    const size_t sent = requests().size();
    VXConsulCheckParms k2 = check("s1", "c2", nullptr, "h", 1, 4000000000u, 1);
    EXPECT_EQ(c->regCheck(c, &k2), VXSTS_TEXT_TOO_LONG) << "ten digits and 's' do not fit ten characters";
    EXPECT_EQ(requests().size(), sent) << "nothing was sent";
}

// --------------------------------------------------------------- encoding

TEST_F(ConsulRequests, PathPiecesAreEncoded) {
    // Each text goes through the four name operations, then readKey. Names encode every '/', while
    // keys keep '/' as a separator but refuse any "." or ".." segment. For example, "a/./b" is
    // sent as the name a%2F.%2Fb but refused as a key. Unreserved characters pass unchanged, and
    // UTF-8 bytes become uppercase hex.
    VXConsulCtxt* c = ctx();
    const struct {
        const char* text;
        const char* asName;  // ids and names; null: refused
        const char* asKey;   // keys; null: refused
    } rows[] = {
        {"plain-._~Z9", "plain-._~Z9", "plain-._~Z9"},
        {"a b", "a%20b", "a%20b"},
        {"a/b", "a%2Fb", "a/b"},
        {"a?b", "a%3Fb", "a%3Fb"},
        {"a#b", "a%23b", "a%23b"},
        {"a%b", "a%25b", "a%25b"},
        {"a+b&c=d", "a%2Bb%26c%3Dd", "a%2Bb%26c%3Dd"},
        {"a\r\nb", "a%0D%0Ab", "a%0D%0Ab"},
        {"\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80", "%C3%BC%E2%82%AC%F0%9F%98%80", "%C3%BC%E2%82%AC%F0%9F%98%80"},
        {"a/b c", "a%2Fb%20c", "a/b%20c"},
        {"a//b", "a%2F%2Fb", "a//b"},
        {".x/..y", ".x%2F..y", ".x/..y"},
        {"a/./b", "a%2F.%2Fb", nullptr},
        {"../x", "..%2Fx", nullptr},
        {"a/..", "a%2F..", nullptr},
        {".", nullptr, nullptr},
        {"..", nullptr, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        const size_t before = requests().size();
        const VXStatus refused = VXSTS_INVALID;
        // The lists get a null out-parameter, so an unknown name yields not-found with nothing
        // handed out.
        VXStatus names[] = {c->deregService(c, T(r.text), 0), c->deregCheck(c, T(r.text), 0),
                            c->listService(c, T(r.text), 0, nullptr), c->listCheck(c, T(r.text), 0, nullptr)};
        const size_t afterNames = requests().size();
        VXStatus st = read(c, r.text, nullptr);
        std::vector<httptest::Request> got = requests();
        if (r.asName) {
            for (VXStatus n : names) EXPECT_EQ(n, VXConsulStatusNotFound);
            // Four requests per row, in the order the operations were called.
            ASSERT_EQ(afterNames, before + 4);
            EXPECT_EQ(got[before].target, std::string("/v1/agent/service/deregister/") + r.asName);
            EXPECT_EQ(got[before + 1].target, std::string("/v1/agent/check/deregister/") + r.asName);
            EXPECT_EQ(got[before + 2].target, std::string("/v1/catalog/service/") + r.asName);
            EXPECT_EQ(got[before + 3].target, std::string("/v1/health/checks/") + r.asName);
        } else {
            for (VXStatus n : names) EXPECT_EQ(n, refused);
            EXPECT_EQ(afterNames, before) << "refused before anything is sent";
        }
        if (r.asKey) {
            EXPECT_EQ(st, VXConsulStatusKeyNotFound);
            ASSERT_EQ(got.size(), afterNames + 1);
            EXPECT_EQ(got.back().target, std::string("/v1/kv/") + r.asKey);
        } else {
            EXPECT_EQ(st, refused);
            EXPECT_EQ(got.size(), afterNames) << "refused before anything is sent";
        }
    }
}

// ------------------------------------------------------------------ token

TEST_F(ConsulRequests, TokenOnlyInItsHeader) {
    const std::string token = "S3cr3t-T0k3n-4f1e";
    // The agent is told to require this token. A context without it, or with another, is forbidden
    // for every operation.
    agent("PUT", "/_agent/token", token);
    setKey("cfg/a", "v");
    VXConsulCtxt* withToken = ctx(token);
    VXConsulCtxt* without = ctx();
    VXConsulCtxt* wrong = ctx("another-token");
    auto everything = [&](VXConsulCtxt* c, VXStatus expect) {
        VXConsulServiceParms s = service("s1", "web", "10.0.0.1", 80, true);
        VXConsulCheckParms k = check("s1", "c1", nullptr, "10.0.0.1", 80, 0, 0);
        EXPECT_EQ(c->regService(c, &s), expect);
        EXPECT_EQ(c->regCheck(c, &k), expect);
        EXPECT_EQ(c->listService(c, T("web"), 0, nullptr), expect);
        EXPECT_EQ(c->listCheck(c, T("web"), 0, nullptr), expect);
        uint32_t index = 0;
        EXPECT_EQ(read(c, "cfg/a", nullptr, &index, 1), expect);
        EXPECT_EQ(c->deregCheck(c, T("c1"), 0), expect);
        EXPECT_EQ(c->deregService(c, T("s1"), 0), expect);
    };
    everything(withToken, VX_OK);
    everything(without, VXConsulStatusForbidden);
    everything(wrong, VXConsulStatusForbidden);
    // No target may contain the token, or even the word "token", so it is never sent as a query
    // parameter.
    for (const httptest::Request& q : requests()) {
        EXPECT_EQ(q.target.find(token), std::string::npos) << q.target;
        EXPECT_EQ(q.target.find("token"), std::string::npos) << q.target;
    }
    for (const log4qortest_event& e : events()) EXPECT_EQ(std::string(e.text).find(token), std::string::npos) << e.text;
    for (const std::string& line : journalLines()) EXPECT_EQ(line.find(token), std::string::npos) << line;
    // The journal must hold lines, so the absence of the token there is not simply an empty
    // journal.
    EXPECT_FALSE(journalLines().empty()) << "the records reached the journal";
}

// ------------------------------------------------------------ index header

TEST_F(ConsulRequests, IndexHeaderForms) {
    // The header name matches in any ASCII case, and the value is an unsigned 32-bit decimal with
    // optional leading spaces. 4294967295 is the largest; 4294967296 is one over it and gives 0.
    // Signed, split, empty or non-numeric values give 0 too, while the read itself succeeds.
    VXConsulCtxt* c = ctx();
    const struct {
        std::vector<std::string> headers;
        uint32_t index;
    } rows[] = {
        {{"X-Consul-Index: 42"}, 42},
        {{"x-consul-index: 42"}, 42},
        {{"X-CONSUL-INDEX: 42"}, 42},
        {{"X-Consul-Index:42"}, 42},
        {{"X-Consul-Index:     42"}, 42},
        {{"X-Consul-Index: 007"}, 7},
        {{"X-Consul-Index: 4294967295"}, 4294967295u},
        {{"X-Consul-IndexFoo: 5"}, 0},
        {{"X-Consul-Index-Old: 5"}, 0},
        {{"X-Consul-Index: 4294967296"}, 0},
        {{"X-Consul-Index: 18446744073709551617"}, 0},
        {{"X-Consul-Index: abc"}, 0},
        {{"X-Consul-Index: -1"}, 0},
        {{"X-Consul-Index: 4 2"}, 0},
        {{"X-Consul-Index:"}, 0},
        {{"X-Other: 1", "X-Consul-Index: 9", "X-Trailing: 2"}, 9},
        {{}, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.headers.empty() ? std::string("none") : r.headers[0]);
        answerAll(200, R"([{"Key":"k","Value":"dmFsdWU="}])", r.headers);
        // 77 must always be overwritten: with the header's value, or with 0 when it is missing or
        // unusable.
        uint32_t index = 77;
        std::string value;
        ASSERT_EQ(read(c, "k", &value, &index), VX_OK) << "the read succeeds";
        EXPECT_EQ(index, r.index);
        EXPECT_EQ(value, "value");
    }
}

// ------------------------------------------------------------------ values

TEST_F(ConsulRequests, KeyValues) {
    VXConsulCtxt* c = ctx();
    const std::string text = "gr\xc3\xbc\xc3\x9f dich, \xe4\xb8\x96\xe7\x95\x8c \xf0\x9f\x98\x80";
    setKey("utf8", text);
    // The control stores this key in a form that readKey reports as having no value.
    agent("PUT", "/_agent/kv/novalue?null");
    std::string value;
    uint32_t index = 0;
    ASSERT_EQ(read(c, "utf8", &value, &index), VX_OK);
    EXPECT_EQ(value, text) << "UTF-8 to the right kernel text";
    EXPECT_GT(index, 0u);
    // the characters themselves
    VXPoolh p = pool();
    VXChar* v = nullptr;
    VXStrSize vL = 0;
    ASSERT_EQ(c->readKey(c, T("utf8"), 0, p, 0, &v, &vL, nullptr), VX_OK);
    const std::u32string expect = U"gr\u00fc\u00df dich, \u4e16\u754c \U0001F600";
    // vL counts characters, not UTF-8 bytes: the four-byte emoji is one VXChar.
    ASSERT_EQ(size_t(vL), expect.size());
    for (size_t i = 0; i < expect.size(); ++i) EXPECT_EQ(v[i], VXChar(expect[i])) << i;
    VX_DESTROY(p);
    ASSERT_EQ(read(c, "novalue", &value), VX_OK);
    EXPECT_EQ(value, "<null>") << "a key without value";
    EXPECT_EQ(requests().back().target, "/v1/kv/novalue") << "no wait, no index";

    // a large value written in many pieces arrives whole
    std::string big;
    // At least 48 KiB, with a two-byte character on every line. Its base64 is sent in 9 pieces,
    // and both the value and the index must come out whole.
    for (int i = 0; big.size() < 48 * 1024; ++i) big += "piece " + std::to_string(i) + " \xc3\xa9\n";
    const std::string b64 = base64(big);
    server.setScript({{"routes", {{{"prefix", "/v1/kv/big"},
                                    {"answers", {{{"headers", {"X-Consul-Index: 5"}},
                                                  {"body", "[{\"Key\":\"big\",\"Value\":\"" + b64 + "\"}]"},
                                                  {"pieces", 9}}}}}}}});
    index = 0;
    ASSERT_EQ(read(c, "big", &value, &index), VX_OK);
    EXPECT_EQ(value, big);
    EXPECT_EQ(index, 5u);
}

TEST_F(ConsulRequests, RegistrationBodyAbove64KiB) {
    VXConsulCtxt* c = ctx();
    std::string address;
    // The address alone passes 80 KiB and ends with a two-byte character, which pushes the
    // registration body above 64 KiB.
    for (int i = 0; address.size() < 80 * 1024; ++i) address += "host" + std::to_string(i) + ".";
    address += "\xc3\xa9";
    VXConsulServiceParms s = service("big", nullptr, address.c_str(), 1, false);
    ASSERT_EQ(c->regService(c, &s), VX_OK);
    const httptest::Request q = requests().back();
    EXPECT_GT(q.body.size(), 64u * 1024);
    EXPECT_EQ(q.header("Content-Length"), std::to_string(q.body.size()));
    ojson body = ojson::parse(q.body, nullptr, false);
    ASSERT_FALSE(body.is_discarded());
    EXPECT_EQ(body["address"].get<std::string>(), address);
    // and the agent has it
    VXDictionary* d = nullptr;
    ASSERT_EQ(c->listService(c, T("big"), 0, &d), VX_OK);
    VXInstance* v = nullptr;
    ASSERT_EQ(d->getValueVX(d, T("ServiceAddress"), 0, &v), VX_OK);
    EXPECT_EQ(text_of(v), address);
    VX_DESTROY(d);
}

TEST_F(ConsulRequests, BlockingReadIsBounded) {
    // an agent that holds for a minute: the read gives up after the wait, a
    // sixteenth of it and 15 s (16.06 s), far from the hold however busy
    // the machine
    VXConsulCtxt* c = ctx();
    server.setScript({{"routes", {{{"prefix", "/v1/kv/"}, {"answers", {{{"hold_ms", 60000}}}}}}}});
    uint32_t index = 3;
    const auto t0 = std::chrono::steady_clock::now();
    // Index 3 and wait 1 make a blocking read. It must end with the HTTP client's timeout status,
    // not with the agent's answer.
    EXPECT_EQ(read(c, "k", nullptr, &index, 1), VXHTTPC_TIMEOUT);
    const auto took = std::chrono::steady_clock::now() - t0;
    // Between 15.5 s and 30 s: above most of the computed bound, and well below the 60 s hold.
    EXPECT_GT(took, std::chrono::milliseconds(15500));
    EXPECT_LT(took, std::chrono::milliseconds(30000));
    EXPECT_EQ(index, 3u) << "no index from a failed read";
}

// ------------------------------------------------------------------ HTTPS

class ConsulHttps : public ConsulRequests {
protected:
    bool useTls() const override { return true; }
    void TearDown() override {
        // The authority file is cleared first, so the HTTP library does not keep this test's
        // setting.
        caFile("");
        ConsulRequests::TearDown();
    }
    // The HTTP client stand-in's test control, in the image the kernel loaded.
    void caFile(const std::string& f) {
        // RTLD_NOLOAD returns the HTTP library the kernel already loaded, so the setting reaches
        // the client in use.
        void* dl = dlopen(mktest::lib("vxhttpc.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(dl, nullptr);
        auto ca = reinterpret_cast<void (*)(const char*)>(dlsym(dl, "vxhttpctest_ca_file"));
        ASSERT_NE(ca, nullptr);
        ca(f.c_str());
        dlclose(dl);
    }
};

TEST_F(ConsulHttps, TestAuthorityOrTheClientsStatus) {
    // true asks the server for its https URL.
    VXConsulCtxt* c = context("", server.url("/", true));
    ASSERT_NE(c, nullptr);
    made.push_back(c);
    answerAll(200, R"([{"Key":"k","Value":"b3ZlciBUTFM="}])");
    caFile(certs.ca());
    std::string value;
    ASSERT_EQ(read(c, "k", &value), VX_OK);
    EXPECT_EQ(value, "over TLS");
    // Under another authority the server's certificate no longer verifies.
    caFile(certs.otherCa());
    EXPECT_EQ(read(c, "k", &value), VXHTTPC_TLS_UNTRUSTED) << "the client's verification status, unchanged";
}

}  // namespace
