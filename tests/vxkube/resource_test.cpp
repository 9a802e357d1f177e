// Resource creation from a JSON body, the collection name of a kind, and
// the reading of one key of a config map.
#include "kube_fixture.h"

namespace {

using namespace kubetest;

// Fixture whose helper sends a text to createResource as a JSON body made of one data block, so
// each test case only has to supply the text.
class Resources : public Kube {
protected:
    VXStatus create(K8SContext* c, const std::string& text, K8SAPIStatus* api = nullptr) {
        // The block points into the caller's string and nothing is copied here, so the string must
        // outlive the call; the body is given the same block at both ends and the whole text
        // length.
        K8SDataBlock b{nullptr, text.data(), text.size(), 0};
        K8SJsonData body{&b, &b, text.size()};
        // Nulls go in for the third argument and the last two (the parser and root outputs used in
        // CreateWithoutJournalUsesTheKernels), so no answer is handed back to the caller.
        return c->createResource(c, pool, nullptr, &body, jr->jnl(), api, nullptr, nullptr);
    }
};

// For each body, checks the returned status, the statuses journaled in order, that every journal
// line is an error, and whether exactly one POST reached the server. Bodies rejected before
// sending leave the request count unchanged.
TEST_F(Resources, CreateResourceBodyTable) {
    const struct {
        const char* what;
        std::string body;
        VXStatus status;
        std::vector<VXStatus> journal;  // in order; 0 for a line without status
        std::string target;              // "" when nothing may be sent
    } cases[] = {
        {"not JSON", "{\"apiVersion\": ", K8SSTS_BODY_NOT_JSON, {0, K8SSTS_BODY_NOT_JSON}, ""},
        {"no body", "", K8SSTS_BODY_NOT_JSON, {0, K8SSTS_BODY_NOT_JSON}, ""},
        {"no apiVersion", R"({"kind":"Job","metadata":{"name":"a"}})", K8SSTS_NO_API_VERSION,
         {VXSTS_NOTFOUND_KEY, K8SSTS_NO_API_VERSION}, ""},
        {"apiVersion not a text", R"({"apiVersion":1,"kind":"Job","metadata":{"name":"a"}})", K8SSTS_NO_API_VERSION,
         {VXSTS_INVALID, K8SSTS_NO_API_VERSION}, ""},
        {"core group", R"({"apiVersion":"v1","kind":"ConfigMap","metadata":{"name":"a"}})", K8SSTS_NO_GROUP,
         {K8SSTS_NO_GROUP}, ""},
        {"no kind", R"({"apiVersion":"batch/v1","metadata":{"name":"a"}})", K8SSTS_NO_KIND,
         {VXSTS_NOTFOUND_KEY, K8SSTS_NO_KIND}, ""},
        {"no name", R"({"apiVersion":"batch/v1","kind":"Job","metadata":{}})", K8SSTS_NO_NAME,
         {VXSTS_NOTFOUND_KEY, K8SSTS_NO_NAME}, ""},
        {"deployment", R"({"apiVersion":"apps/v1","kind":"Deployment","metadata":{"name":"web"}})", VX_OK, {},
         "/apis/apps/v1/namespaces/ns1/deployments"},
        {"ingress", R"({"apiVersion":"networking.k8s.io/v1","kind":"Ingress","metadata":{"name":"i"}})", VX_OK, {},
         "/apis/networking.k8s.io/v1/namespaces/ns1/ingresses"},
    };
    httptest::Server s;
    // Every request gets 201 by default, so each well-formed body returns VX_OK; the target is
    // built from the group and version of apiVersion, namespace ns1, and the plural of the kind.
    startApi(s, json{{"default", {{"status", 201}, {"reason", "Created"}, {"body", "{}"}}}});
    // The context talks to the local test server; the targets in the table expect namespace ns1.
    K8SContext* c = proxy(s.port());
    ASSERT_NE(c, nullptr);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // The journal is cleared for each case; the server's request list is not, so the count
        // taken next is the baseline for this case.
        jr->clear();
        const size_t before = s.requests().size();
        EXPECT_EQ(hex(create(c, k.body)), hex(k.status));
        std::vector<VXStatus> j = journaled();
        EXPECT_EQ(j, k.journal);
        // Cases that succeed journal nothing, so this loop only checks the failing ones.
        for (const vxtest::JnlEntry& e : jr->entries()) EXPECT_EQ(e.severity, int(VXSeverityError));
        const std::vector<httptest::Request> r = s.requests();
        if (k.target.empty()) {
            EXPECT_EQ(r.size(), before) << "nothing sent";
            continue;
        }
        ASSERT_EQ(r.size(), before + 1);
        EXPECT_EQ(r.back().method, "POST");
        EXPECT_EQ(r.back().target, k.target);
        // The body goes out byte for byte as given.
        EXPECT_EQ(r.back().body, k.body);
        expectHeaders(r.back(), "application/json");
    }
}

// A 409 answer gives K8SSTS_REQUEST_FAILED, puts the HTTP status into api and hands the parsed
// error answer out through parser, even though no journal is passed.
TEST_F(Resources, CreateWithoutJournalUsesTheKernels) {
    httptest::Server s;
    startApi(s, json{{"default", {{"status", 409}, {"reason", "Conflict"}, {"body", "{}"}}}});
    K8SContext* c = proxy(s.port());
    const std::string text = R"({"apiVersion":"apps/v1","kind":"Deployment","metadata":{"name":"web"}})";
    K8SDataBlock b{nullptr, text.data(), text.size(), 0};
    K8SJsonData body{&b, &b, text.size()};
    K8SAPIStatus api{};
    JSNParseObject_S* parser = nullptr;
    void* root = nullptr;
    EXPECT_EQ(c->createResource(c, pool, nullptr, &body, nullptr, &api, &parser, &root), K8SSTS_REQUEST_FAILED);
    EXPECT_EQ(api.httpStatus, 409);
    ASSERT_NE(parser, nullptr) << "the error answer is handed out";
    // The caller owns the parser it was handed and has to destroy it.
    parser->destroy(parser);
}

// Pluralising lower-cases the kind. It adds "es" after s, x, ch or sh (Box→boxes) and turns a
// consonant+y ending into "ies" (NetworkPolicy→networkpolicies). A vowel+y or a lone "Y" just
// takes "s", as do th and a z, which is not doubled (Quiz→quizes). The empty kind gives "s".
TEST_F(Resources, PluralOfKind) {
    const struct {
        std::u32string kind, plural;
    } cases[] = {
        {U"Job", U"jobs"}, {U"ConfigMap", U"configmaps"}, {U"Deployment", U"deployments"},
        {U"Ingress", U"ingresses"}, {U"NetworkPolicy", U"networkpolicies"}, {U"StorageClass", U"storageclasses"},
        {U"Gateway", U"gateways"}, {U"Box", U"boxes"}, {U"Batch", U"batches"}, {U"Mesh", U"meshes"},
        {U"Quiz", U"quizes"}, {U"Month", U"months"}, {U"Y", U"ys"}, {U"", U"s"},
    };
    for (const auto& k : cases) {
        std::vector<VXChar> buf(k.kind.begin(), k.kind.end());
        // The plural is written in place and is at most two characters longer ("es", or
        // "y"→"ies"), so two spare slots are enough.
        buf.resize(buf.size() + 2);
        const VXStrSize n = k8sPluralOfKind(buf.data(), VXStrSize(k.kind.size()));
        EXPECT_EQ(u32(buf.data(), size_t(n)), k.plural) << std::string(k.kind.begin(), k.kind.end());
    }
}

// Fixture serving one config map ns1/m with a plain value a, a UTF-8 value u (six bytes, four
// characters) and a nested object n.
class ConfigMaps : public Kube {
protected:
    httptest::Server s;
    K8SContext* c = nullptr;
    void SetUp() override {
        Kube::SetUp();
        // If the base setup failed fatally, no server is started.
        if (HasFatalFailure()) return;
        startApi(s, json{{"k8s",
                          {{"configmaps",
                            {{"ns1/m", {{"a", "x"}, {"u", "gr\xc3\xbc\xc3\x9f"}, {"n", {{"b", "nested"}}}}}}}}}});
        c = proxy(s.port());
        ASSERT_NE(c, nullptr);
    }
};

TEST_F(ConfigMaps, ValuesInBothEncodings) {
    VXMemPtr v = nullptr;
    VXMemSize vL = 0;
    ASSERT_EQ(c->readConfigMap(c, pool, U_UTF8_CE, "m", "u", &v, &vL), VX_OK);
    // The UTF-8 read reports bytes: g and r plus two two-byte characters make 6.
    EXPECT_EQ(vL, 6u);
    EXPECT_STREQ(static_cast<const char*>(v), "gr\xc3\xbc\xc3\x9f");

    VXMemPtr w = nullptr;
    ASSERT_EQ(c->readConfigMap(c, pool, U_L_UCS4_CE, U"m", U"u", &w, &vL), VX_OK);
    // The kernel-text read reports characters, and a terminating zero follows the four of them,
    // which is why five are compared.
    EXPECT_EQ(vL, 4u) << "characters";
    EXPECT_EQ(u32(static_cast<const VXChar*>(w), 5), std::u32string(U"gr\u00fc\u00df") + U'\0');
    // a previous text of the pool is released, not leaked
    ASSERT_EQ(c->readConfigMap(c, pool, U_L_UCS4_CE, U"m", U"a", &w, &vL), VX_OK);
    EXPECT_EQ(u32(static_cast<const VXChar*>(w), 2), std::u32string(U"x") + U'\0');

    // another encoding falls back on the context's; the context's pool
    // serves a null pool; a key holding "." names a nested member
    VXMemPtr x = nullptr;
    // Encoding 99 is not one the call accepts, so the context's encoding (UTF-8) is used and the
    // length is in bytes.
    ASSERT_EQ(c->readConfigMap(c, nullptr, 99, "m", "n.b", &x, &vL), VX_OK);
    EXPECT_EQ(std::string(static_cast<const char*>(x), vL), "nested");

    // Every read fetches the whole map from the core API path, whatever key was asked for.
    for (const httptest::Request& r : s.requests()) {
        EXPECT_EQ(r.target, "/api/v1/namespaces/ns1/configmaps/m");
        expectHeaders(r, "application/json");
    }
}

// On every failure the outputs keep their sentinel values (0x1 and 77). The expected records are
// only looked for among those logged, so their order and any extra records do not matter.
TEST_F(ConfigMaps, Failures) {
    const struct {
        const char* what;
        const char* name;
        const char* key;
        VXStatus status;
        std::vector<std::string> records;
        // How many requests the case may send: name and key checks happen before any fetch.
        size_t sent;
    } cases[] = {
        {"absent key", "m", "nope", VXSTS_NOTFOUND_KEY, {"DEBUG Failed to parse json object"}, 1},
        {"absent map", "gone", "a", K8SSTS_REQUEST_FAILED,
         {"ERROR " + hex(NETWIRE_STS_HTTP_STATUS), "DEBUG Kubernetes read key failed with http status: 404"}, 1},
        {"no name", nullptr, "a", VXSTS_INVALID, {"DEBUG Name is required for read key"}, 0},
        {"no key", "m", nullptr, VXSTS_INVALID, {"DEBUG Key is required for read key"}, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        forgetRecords();
        const size_t before = s.requests().size();
        VXMemPtr v = reinterpret_cast<VXMemPtr>(0x1);
        VXMemSize vL = 77;
        EXPECT_EQ(hex(c->readConfigMap(c, pool, U_UTF8_CE, k.name, k.key, &v, &vL)), hex(k.status));
        EXPECT_EQ(v, reinterpret_cast<VXMemPtr>(0x1));
        EXPECT_EQ(vL, 77u);
        const std::vector<std::string> rec = records();
        for (const std::string& want : k.records) {
            bool found = false;
            // Membership test only, so the order of the records is not checked.
            for (const std::string& r : rec) found |= r == want;
            EXPECT_TRUE(found) << want << " in " << ::testing::PrintToString(rec);
        }
        EXPECT_EQ(s.requests().size(), before + k.sent);
    }
    // without an effective encoding nothing is fetched
    P(c)->encoding = 99;
    VXMemPtr v = nullptr;
    VXMemSize vL = 0;
    forgetRecords();
    const size_t before = s.requests().size();
    EXPECT_EQ(c->readConfigMap(c, pool, 0, "m", "a", &v, &vL), VXSTS_INVALID);
    EXPECT_TRUE(recorded("DEBUG Invalid encoding"));
    EXPECT_EQ(s.requests().size(), before);
    P(c)->encoding = U_UTF8_CE;
}

}  // namespace
