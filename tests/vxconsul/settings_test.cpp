// Context creation: where the base URL and the token come from (parameters,
// kernel names, environment variables, token files), what the context
// keeps, and the exported setting services. A row of a table is a test of
// its own: each starts from a fresh kernel name service.
#include "consul_fixture.h"
#include "consul_internal.h"

namespace {

using namespace consultest;

class ConsulSettings : public Consul {
protected:
    VXStatus create(const VXConsulCtxtParms* p, VXConsulCtxt** c) { return x->createContext(x, p, c); }

    // The X-Consul-Token header of a request the context sends ("-" when
    // it sends none).
    std::string tokenSent(VXConsulCtxt* c) {
        const size_t before = requests().size();
        const VXChar* name = mktest::V(U"web");
        EXPECT_EQ(c->listService(c, name, 0, nullptr), VXConsulStatusNotFound) << "the agent's empty catalog";
        std::vector<httptest::Request> r = requests();
        EXPECT_EQ(r.size(), before + 1);
        if (r.size() != before + 1) return "?";
        bool found = false;
        std::string v = r.back().header("X-Consul-Token", &found);
        return found ? v : "-";
    }

    std::string url(VXConsulCtxt* c) {
        VXPoolh p = pool();
        VXChar* u = c->getURL(c, p);
        std::string s = U8(u);
        EXPECT_EQ(c->getURL(c, nullptr), nullptr);
        VX_DESTROY(p);
        return s;
    }

    void* sym(const char* name) {
        void* dl = dlopen(mktest::lib("vxconsul.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        void* p = dl ? dlsym(dl, name) : nullptr;
        if (dl) dlclose(dl);  // the kernel keeps the image loaded
        return p;
    }
};

// ------------------------------------------------------------- base URL

struct UrlRow {
    const char* name;
    const char* param;  // null: none
    VXStrSize paramL;
    const char* kernelName;
    const char* env;
    uint32_t status;
    const char* stored;
};

void PrintTo(const UrlRow& r, std::ostream* os) { *os << r.name; }

class ConsulBaseUrl : public ConsulSettings, public ::testing::WithParamInterface<UrlRow> {};

TEST_P(ConsulBaseUrl, FromItsSource) {
    const UrlRow& r = GetParam();
    if (r.kernelName) setName("QOR_CONSUL_URL", r.kernelName);
    if (r.env) setenv("QOR_CONSUL_URL", r.env, 1);
    img.api.reset();
    std::vector<VXChar> u = K(r.param ? r.param : "");
    VXConsulCtxtParms p{};
    if (r.param) p.uri = u.data();
    p.uriL = r.paramL;
    VXConsulCtxt* c = reinterpret_cast<VXConsulCtxt*>(0x1);
    ASSERT_EQ(uint32_t(create(&p, &c)), r.status);
    if (r.param) {
        EXPECT_EQ(img.api.name_asks("QOR_CONSUL_URL"), 0) << "with a parameter the setting is never asked";
        EXPECT_EQ(img.api.name_asks("OSENV.QOR_CONSUL_URL"), 0);
    }
    unsetenv("QOR_CONSUL_URL");
    if (r.status) {
        EXPECT_EQ(c, reinterpret_cast<VXConsulCtxt*>(0x1)) << "set only on success";
        return;
    }
    EXPECT_EQ(url(c), r.stored);
    EXPECT_TRUE(logged(std::string("Consul URI is ") + r.stored));
    EXPECT_EQ(VX_DESTROY(c), VX_OK);
}

const UrlRow kUrlRows[] = {
    {"ParameterFirst", "http://h:1/", 0, "http://kn:2", "http://env:3", 0, "http://h:1"},
    {"DoubleSlashKeepsOne", "http://h:1//", 0, nullptr, nullptr, 0, "http://h:1/"},
    {"ParameterLength", "http://h:1/xyz", 10, nullptr, nullptr, 0, "http://h:1"},
    {"NoSlash", "http://h:1", 0, nullptr, nullptr, 0, "http://h:1"},
    {"KernelNameBeforeEnvironment", nullptr, 0, "http://kn:2/", "http://env:3", 0, "http://kn:2"},
    {"Environment", nullptr, 0, nullptr, "http://env:3/", 0, "http://env:3"},
    {"None", nullptr, 0, nullptr, nullptr, 0x803fc003u, nullptr},
};
INSTANTIATE_TEST_SUITE_P(Rows, ConsulBaseUrl, ::testing::ValuesIn(kUrlRows),
                         [](const ::testing::TestParamInfo<UrlRow>& i) { return std::string(i.param.name); });

TEST_F(ConsulSettings, NullParametersReadTheEnvironment) {
    setenv("QOR_CONSUL_URL", (base() + "/").c_str(), 1);
    VXConsulCtxt* c = nullptr;
    ASSERT_EQ(create(nullptr, &c), VX_OK);
    unsetenv("QOR_CONSUL_URL");
    EXPECT_EQ(url(c), base());
    EXPECT_FALSE(c->hasToken(c));
    EXPECT_EQ(tokenSent(c), "-");
    EXPECT_EQ(VX_DESTROY(c), VX_OK);
}

TEST_F(ConsulSettings, UserInformationIsNotShown) {
    std::vector<VXChar> u = K("http://user:secret@127.0.0.1:1/v/");
    VXConsulCtxtParms p{};
    p.uri = u.data();
    VXConsulCtxt* c = nullptr;
    ASSERT_EQ(create(&p, &c), VX_OK);
    EXPECT_EQ(url(c), "http://user:secret@127.0.0.1:1/v") << "the context keeps the URL as given";
    EXPECT_TRUE(logged("Consul URI is http://***@127.0.0.1:1/v"));
    for (const log4qortest_event& e : events()) EXPECT_EQ(std::string(e.text).find("secret"), std::string::npos);
    EXPECT_EQ(VX_DESTROY(c), VX_OK);
}

// ---------------------------------------------------------------- token

struct TokenRow {
    const char* name;
    const char* token;        // parameter
    int tokenPath;            // parameter: 0 none, 1 file A, 2 file B, 3 a path that cannot open
    int pathKernel;           // QOR_CONSUL_TOKEN_PATH as a kernel name (same numbers)
    int pathEnv;              // ... as an environment variable
    const char* consulToken;  // CONSUL_TOKEN in the environment
    bool elevated;
    uint32_t status;
    const char* sent;  // the header's value; "-": no header
    bool pathAsked;    // QOR_CONSUL_TOKEN_PATH looked up
};

void PrintTo(const TokenRow& r, std::ostream* os) { *os << r.name; }

class ConsulToken : public ConsulSettings, public ::testing::WithParamInterface<TokenRow> {
protected:
    std::string path(int which) {
        switch (which) {
            case 1: return file("from-file-a\nsecond line\n");
            case 2: return file("from-file-b\r\n");
            case 3: return "/nonexistent/vxconsul/token";
            default: return "";
        }
    }
};

TEST_P(ConsulToken, FromItsSource) {
    const TokenRow& r = GetParam();
    if (r.pathKernel) setName("QOR_CONSUL_TOKEN_PATH", path(r.pathKernel));
    if (r.pathEnv) setenv("QOR_CONSUL_TOKEN_PATH", path(r.pathEnv).c_str(), 1);
    if (r.consulToken) setenv("CONSUL_TOKEN", r.consulToken, 1);
    img.api.reset();
    std::vector<VXChar> u = K(base()), t = K(r.token ? r.token : ""), tp = K(path(r.tokenPath));
    VXConsulCtxtParms p{};
    p.uri = u.data();
    if (r.token) p.token = t.data();
    if (r.tokenPath) p.tokenPath = tp.data();
    p.runElevated = r.elevated;
    VXConsulCtxt* c = nullptr;
    VXStatus st = create(&p, &c);
    unsetenv("QOR_CONSUL_TOKEN_PATH");
    unsetenv("CONSUL_TOKEN");
    ASSERT_EQ(uint32_t(st), r.status);
    EXPECT_EQ(img.api.name_asks("QOR_CONSUL_TOKEN_PATH") > 0, r.pathAsked);
    if (r.status) {
        EXPECT_EQ(c, nullptr);
        return;
    }
    EXPECT_EQ(bool(c->hasToken(c)), std::string(r.sent) != "-");
    EXPECT_EQ(tokenSent(c), r.sent);
    // the token travels in its header only: no target, record or journal line has it
    for (const char* secret : {"t-param", "t-env", "from-file-a", "from-file-b", "t\xc3\xb6k"}) {
        for (const httptest::Request& q : requests()) EXPECT_EQ(q.target.find(secret), std::string::npos) << q.target;
        for (const log4qortest_event& e : events())
            EXPECT_EQ(std::string(e.text).find(secret), std::string::npos) << e.text;
        for (const std::string& line : journalLines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
    if (std::string(r.sent) == "-") {
        EXPECT_TRUE(logged("The security token to use to communicate with Consul was not found.  Registering a "
                           "service may require this token, and the absence of this token may lead to errors."));
    }
    EXPECT_EQ(VX_DESTROY(c), VX_OK);
}

const TokenRow kTokenRows[] = {
    {"ParameterFirst", "t-param", 1, 1, 2, "t-env", true, 0, "t-param", false},
    {"FileParameter", nullptr, 1, 0, 2, "t-env", true, 0, "from-file-a", false},
    {"PathSettingEnvironmentCrLf", nullptr, 0, 0, 2, "t-env", true, 0, "from-file-b", true},
    {"PathSettingKernelName", nullptr, 0, 1, 2, nullptr, false, 0, "from-file-a", true},
    {"ConsulTokenElevated", nullptr, 0, 0, 0, "t-env", true, 0, "t-env", true},
    {"ConsulTokenNotElevated", nullptr, 0, 0, 0, "t-env", false, 0, "-", true},
    {"Nothing", nullptr, 0, 0, 0, nullptr, true, 0, "-", true},
    {"EmptyParameter", "", 0, 0, 0, nullptr, false, 0, "-", false},
    {"NonAsciiParameter", "t\xc3\xb6k\xe2\x82\xac", 0, 0, 0, nullptr, false, 0, "t\xc3\xb6k\xe2\x82\xac", false},
    {"LineBreakRefused", "abc\r\nX-Injected: 1", 0, 0, 0, nullptr, false, 0x803fc003u, nullptr, false},
    {"TabRefused", "abc\tdef", 0, 0, 0, nullptr, false, 0x803fc003u, nullptr, false},
    {"UnopenablePathSetting", nullptr, 0, 0, 3, "t-env", true, 0x803fc003u, nullptr, true},
    {"UnopenablePathParameter", nullptr, 3, 0, 0, nullptr, false, 0x803fc003u, nullptr, false},
};
INSTANTIATE_TEST_SUITE_P(Rows, ConsulToken, ::testing::ValuesIn(kTokenRows),
                         [](const ::testing::TestParamInfo<TokenRow>& i) { return std::string(i.param.name); });

TEST_F(ConsulSettings, TokenWithControlCharactersFromAFile) {
    const std::string f = file("abc\x01" "def\n");
    std::vector<VXChar> u = K(base()), tp = K(f);
    VXConsulCtxtParms p{};
    p.uri = u.data();
    p.tokenPath = tp.data();
    VXConsulCtxt* c = nullptr;
    EXPECT_EQ(create(&p, &c), VXSTS_INVALID);
    EXPECT_EQ(c, nullptr);
}

// ----------------------------------------------------- exported services

TEST_F(ConsulSettings, TokenFiles) {
    VXStatus (*read)(VXConsulExt*, const VXChar*, VXStrSize, VXChar**) = nullptr;
    *reinterpret_cast<void**>(&read) = sym("vxConsulReadTokenFile");
    ASSERT_NE(read, nullptr);
    const struct {
        const char* content;
        const char* token;  // null: none
    } rows[] = {
        {"first\nsecond\n", "first"},
        {"crlf\r\nsecond", "crlf"},
        {"no line end", "no line end"},
        {"t\xc3\xb6k\xe4\xb8\x96\n", "t\xc3\xb6k\xe4\xb8\x96"},
        {"", nullptr},
        {"\nsecond\n", nullptr},
        {"\r\n", nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.content);
        std::vector<VXChar> p = K(file(r.content));
        VXChar* token = reinterpret_cast<VXChar*>(0x1);
        ASSERT_EQ(read(x, p.data(), 0, &token), VX_OK);
        if (!r.token) {
            EXPECT_EQ(token, nullptr);
            continue;
        }
        ASSERT_NE(token, nullptr);
        EXPECT_EQ(U8(token), r.token);
        VXPoolh extPool = reinterpret_cast<VXConsulExtP_S*>(x)->pool;
        EXPECT_EQ(extPool->memFree(extPool, token), VX_OK);
    }
    std::vector<VXChar> missing = K("/nonexistent/vxconsul/token");
    VXChar* token = nullptr;
    EXPECT_EQ(read(x, missing.data(), 0, &token), VXSTS_INVALID);
    EXPECT_EQ(token, nullptr);
    EXPECT_EQ(read(x, nullptr, 0, &token), VXSTS_INVALID);
}

TEST_F(ConsulSettings, VariablesFromKernelNamesAndTheEnvironment) {
    VXStatus (*get)(VXConsulExt*, const VXChar*, VXStrSize, VXChar**, VXStrSize*) = nullptr;
    VXBoolean (*exists)(VXConsulExt*, const VXChar*, VXStrSize) = nullptr;
    *reinterpret_cast<void**>(&get) = sym("vxConsulGetVariable");
    *reinterpret_cast<void**>(&exists) = sym("vxConsulVariableExists");
    ASSERT_NE(get, nullptr);
    ASSERT_NE(exists, nullptr);
    VXPoolh extPool = reinterpret_cast<VXConsulExtP_S*>(x)->pool;
    setName("VXC_KERNEL", "from the kernel \xe2\x82\xac");
    setName("VXC_EMPTY", "");
    setenv("VXC_KERNEL", "shadowed", 1);
    setenv("VXC_ENV", "from the environment", 1);
    std::vector<VXChar> integer = K("VXC_INT");
    int32_t one = 1;
    ASSERT_EQ(h->nameSet(h, integer.data(), 7, 0, VXNameInteger, &one, 4, nullptr, 0), VX_OK);
    const struct {
        const char* name;
        uint32_t status;
        const char* value;
        bool exists;
    } rows[] = {
        {"VXC_KERNEL", 0, "from the kernel \xe2\x82\xac", true},
        {"VXC_ENV", 0, "from the environment", true},
        {"VXC_EMPTY", 0, "", true},
        {"VXC_NONE", 0x803fc26au, nullptr, false},
        {"VXC_INT", 0x803fc003u, nullptr, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<VXChar> n = K(r.name);
        VXChar* v = reinterpret_cast<VXChar*>(0x1);
        VXStrSize vL = -1;
        ASSERT_EQ(uint32_t(get(x, n.data(), 0, &v, &vL)), r.status);
        EXPECT_EQ(bool(exists(x, n.data(), VXStrSize(n.size() - 1))), r.exists);
        if (r.status) {
            EXPECT_EQ(v, nullptr);
            continue;
        }
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(U8(v, vL), r.value);
        EXPECT_EQ(v[vL], 0u) << "terminated";
        EXPECT_EQ(extPool->memFree(extPool, v), VX_OK);
    }
    unsetenv("VXC_KERNEL");
    unsetenv("VXC_ENV");
}

}  // namespace
