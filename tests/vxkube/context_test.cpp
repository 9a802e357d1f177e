// Context creation: host, port and namespace from the parameters, the
// environment and the service account's namespace file; what each source
// accepts; what a failure leaves behind.
#include "kube_fixture.h"

namespace {

using namespace kubetest;

class Context : public Kube {
protected:
    // Copies exactly len bytes from stg, so embedded or missing terminators do not matter; a null
    // string becomes "(null)", so an absent field fails the comparison with a readable value
    // instead of crashing.
    static std::string text(const VXU8String* s) {
        return s ? std::string(reinterpret_cast<const char*>(s->stg), size_t(s->len)) : std::string("(null)");
    }
};

// One row of the creation table: the env and nsFile fields set up the process environment and the
// service account directory, host, port and ns are passed to createContext as given, and the want
// fields are checked only when status is VX_OK.
struct Case {
    const char* what;
    const char* envHost;  // null: unset
    const char* envPort;
    const char* nsFile;   // null: no file
    const char* host;     // parameters; null: not given
    int port;
    const char* ns;
    VXStatus status;
    const char* wantHost;
    int wantPort;
    const char* wantNs;
    const char* record;  // a DEBUG record expected, or null
};

// Every case runs against the same baselines, so a failed creation must give back every object it
// made. For example, "port with blanks" turns " 443 " into port 443, while "443abc", "4x3", "0"
// and "70000" all fail with VXSTS_INVALID and the conversion record.
TEST_F(Context, CreationTable) {
    const Case cases[] = {
        {"all parameters", nullptr, nullptr, nullptr, "api.example", 6443, "ns1", VX_OK, "api.example", 6443, "ns1", nullptr},
        {"host from the environment", "10.0.0.1", nullptr, nullptr, nullptr, 6443, "ns1", VX_OK, "10.0.0.1", 6443, "ns1", nullptr},
        {"no host anywhere", nullptr, "443", "ns1", nullptr, 0, nullptr, VXSTS_NAME_NOT_FOUND, nullptr, 0, nullptr,
         "DEBUG Failed to get kubernetes host from environment variable"},
        {"port 443", "h", "443", "a", nullptr, 0, nullptr, VX_OK, "h", 443, "a", nullptr},
        {"port with blanks", "h", " 443 ", "a", nullptr, 0, nullptr, VX_OK, "h", 443, "a", nullptr},
        {"port 443abc", "h", "443abc", "a", nullptr, 0, nullptr, VXSTS_INVALID, nullptr, 0, nullptr,
         "DEBUG Failed to convert environment variable to integer"},
        {"port 4x3", "h", "4x3", "a", nullptr, 0, nullptr, VXSTS_INVALID, nullptr, 0, nullptr,
         "DEBUG Failed to convert environment variable to integer"},
        {"port 0", "h", "0", "a", nullptr, 0, nullptr, VXSTS_INVALID, nullptr, 0, nullptr,
         "DEBUG Failed to convert environment variable to integer"},
        {"port 70000", "h", "70000", "a", nullptr, 0, nullptr, VXSTS_INVALID, nullptr, 0, nullptr,
         "DEBUG Failed to convert environment variable to integer"},
        {"no port variable", "h", nullptr, "a", nullptr, 0, nullptr, VXSTS_NAME_NOT_FOUND, nullptr, 0, nullptr, nullptr},
        {"parameter port 70000", nullptr, nullptr, nullptr, "h", 70000, "a", VXSTS_INVALID, nullptr, 0, nullptr, nullptr},
        {"parameter port -1", nullptr, nullptr, nullptr, "h", -1, "a", VXSTS_INVALID, nullptr, 0, nullptr, nullptr},
        {"namespace file ending in a newline", "h", "443", "team-a\n", nullptr, 0, nullptr, VX_OK, "h", 443, "team-a", nullptr},
        {"no namespace file", "h", "443", nullptr, nullptr, 0, nullptr, VXIOE_STS_NOT_FOUND, nullptr, 0, nullptr,
         "DEBUG Failed to read namespace file"},
    };
    // Created once and cleared before each case, so a namespace file written for one row is never
    // seen by the next.
    SaDir sa;
    // Taken before the loop: after each case, failed or destroyed, the live totals must come back
    // to these two numbers.
    const long live = img.api.live_total();
    const long extensions = img.api.live(VXSI_EXTENSION);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sa.clear();
        if (c.nsFile) sa.namespaceFile(c.nsFile);
        // Both variables are set or unset on every row; otherwise a value from an earlier row
        // would decide this one.
        if (c.envHost) setenv("KUBERNETES_SERVICE_HOST", c.envHost, 1); else unsetenv("KUBERNETES_SERVICE_HOST");
        if (c.envPort) setenv("KUBERNETES_SERVICE_PORT", c.envPort, 1); else unsetenv("KUBERNETES_SERVICE_PORT");
        // The request, stream and record counters are reset here, so the checks below count only
        // this case's calls.
        img.api.reset();
        ioe.reset();
        forgetRecords();
        // A non-null sentinel: on failure it must still be 0x1, which shows that createContext
        // never wrote *out.
        K8SContext* ctx = reinterpret_cast<K8SContext*>(0x1);
        VXStatus st = ext->createContext(ext, c.host ? U(c.host) : nullptr, c.port, c.ns ? U(c.ns) : nullptr, VX_FALSE,
                                         jr->jnl(), "ctx", &ctx);
        EXPECT_EQ(hex(st), hex(c.status));
        if (c.record) {
            EXPECT_TRUE(recorded(c.record)) << ::testing::PrintToString(records());
        }
        // All three given, with a port that is not zero. This holds even for the rows with port
        // 70000 or -1, which therefore must be refused without reading the environment or opening
        // a file.
        if (c.host && c.port && c.ns) {
            // nothing else is asked: neither a variable nor a file
            EXPECT_EQ(img.api.name_asks("OSENV.KUBERNETES_SERVICE_HOST"), 0);
            EXPECT_EQ(img.api.name_asks("OSENV.KUBERNETES_SERVICE_PORT"), 0);
            EXPECT_EQ(ioe.calls(VXIOETEST_OPEN_STREAM), 0);
        }
        // On failure, every object created along the way is released, including any extension
        // reference that was taken.
        if (st != VX_OK) {
            EXPECT_EQ(ctx, reinterpret_cast<K8SContext*>(0x1)) << "*out untouched";
            EXPECT_EQ(img.api.live_total(), live) << "everything released";
            EXPECT_EQ(img.api.live(VXSI_EXTENSION), extensions);
            continue;
        }
        K8SContextP* p = P(ctx);
        EXPECT_EQ(text(p->apiHost), c.wantHost);
        EXPECT_EQ(p->apiPort, c.wantPort);
        EXPECT_EQ(text(p->k8Namespace), c.wantNs);
        // The UTF-8 entry point always records UTF-8 as the context's encoding.
        EXPECT_EQ(p->encoding, U_UTF8_CE);
        EXPECT_EQ(VX_DESTROY(ctx), VX_OK);
        EXPECT_EQ(img.api.live_total(), live);
    }
    unsetenv("KUBERNETES_SERVICE_HOST");
    unsetenv("KUBERNETES_SERVICE_PORT");
    // every context, made or failed, gave its reference back: the fixture's
    // is the last one, and with it the extension goes
    ASSERT_EQ(VX_DESTROY(ext), VX_OK);
    ext = nullptr;
    // The count falls below the baseline only if no context from the table still holds a reference
    // to the extension.
    EXPECT_LT(img.api.live(VXSI_EXTENSION), extensions);
    // Loaded again so ext points at a live extension for the rest of the fixture.
    ext = reinterpret_cast<K8SAPIExt*>(load("vxek8s"));
    EXPECT_NE(ext, nullptr);
}

// A proxy context with no parameters still takes host and port from the environment and the
// namespace from the file. The trailing newline in "jobs\n" is dropped, and the file is opened
// exactly once.
TEST_F(Context, ProxyStillResolvesAllThree) {
    SaDir sa;
    sa.namespaceFile("jobs\n");
    setenv("KUBERNETES_SERVICE_HOST", "10.1.2.3", 1);
    setenv("KUBERNETES_SERVICE_PORT", "8001", 1);
    K8SContext* c = nullptr;
    ASSERT_EQ(ext->createContext(ext, nullptr, 0, nullptr, VX_TRUE, nullptr, nullptr, &c), VX_OK);
    contexts.push_back(c);
    EXPECT_TRUE(P(c)->isProxy);
    EXPECT_EQ(text(P(c)->apiHost), "10.1.2.3");
    EXPECT_EQ(P(c)->apiPort, 8001);
    EXPECT_EQ(text(P(c)->k8Namespace), "jobs");
    EXPECT_EQ(ioe.calls(VXIOETEST_OPEN_STREAM), 1);
    unsetenv("KUBERNETES_SERVICE_HOST");
    unsetenv("KUBERNETES_SERVICE_PORT");
}

// Texts passed in UCS-4 are stored in the context as UTF-8; for example, U+00F6 becomes the two
// bytes C3 B6. The caller's encoding is still kept in the encoding field.
TEST_F(Context, EncodingsOfTheParameters) {
    K8SContextParms parms{};
    parms.apiPort = 443;
    parms.jnl = jr->jnl();
    parms.instanceName = "kernel text";
    parms.encoding = U_L_UCS4_CE;
    parms.apiHost = U"h\u00f6st";
    parms.k8Namespace = U"n\u00e4m";
    K8SContext* c = nullptr;
    ASSERT_EQ(ext->createContextParms(ext, &parms, &c), VX_OK);
    contexts.push_back(c);
    EXPECT_EQ(text(P(c)->apiHost), "h\xc3\xb6st");
    EXPECT_EQ(text(P(c)->k8Namespace), "n\xc3\xa4m");
    EXPECT_EQ(P(c)->encoding, U_L_UCS4_CE);

    // the UTF-8 form takes its texts as UTF-8
    K8SContext* u = nullptr;
    ASSERT_EQ(ext->createContext(ext, U("h\xc3\xb6st"), 443, U("n\xc3\xa4m"), VX_FALSE, nullptr, nullptr, &u), VX_OK);
    contexts.push_back(u);
    EXPECT_EQ(text(P(u)->k8Namespace), "n\xc3\xa4m");
    EXPECT_EQ(P(u)->encoding, U_UTF8_CE);

    // any other encoding is refused, and so is no parameter block
    parms.encoding = U_WLATIN1_CE;
    K8SContext* none = nullptr;
    EXPECT_EQ(ext->createContextParms(ext, &parms, &none), VXSTS_INVALID);
    EXPECT_EQ(ext->createContextParms(ext, nullptr, &none), VXSTS_INVALID);
    EXPECT_EQ(none, nullptr);
}

TEST_F(Context, InstanceNameIsCopiedAndNullDestroyIsHarmless) {
    char name[] = "my instance";
    K8SContext* c = proxy(8001);
    ASSERT_NE(c, nullptr);
    K8SContext* d = nullptr;
    ASSERT_EQ(ext->createContext(ext, U("h"), 1, U("n"), VX_TRUE, nullptr, name, &d), VX_OK);
    contexts.push_back(d);
    name[0] = 'X';
    EXPECT_STREQ(d->gen.name, "my instance");
    EXPECT_NE(d->gen.name, name);
    EXPECT_EQ(d->gen.eyecatcher, VX_EYECATCHER);
    EXPECT_EQ(k8sContextDestroy(nullptr), VX_OK);
    ASSERT_NE(c->gen.destroy, nullptr);
    EXPECT_EQ(c->gen.destroy(nullptr), VX_OK);
}

TEST_F(Context, FailedAllocationsJournalAndLeaveNothing) {
    const long live = img.api.live_total();
    // the record, the name copy and the context's pool, in turn
    const struct {
        int kind;
        long nth;
    } cases[] = {{VXSI_BLOCK, 1}, {VXSI_BLOCK, 2}, {VXSI_POOL, 1}};
    for (const auto& c : cases) {
        jr->clear();
        // Makes the nth allocation of this kind fail; setting it back to 0 right after the call
        // keeps the cleanup and later cases unaffected.
        img.api.fail_nth(c.kind, c.nth);
        K8SContext* ctx = nullptr;
        EXPECT_EQ(ext->createContext(ext, U("h"), 1, U("n"), VX_TRUE, jr->jnl(), "named", &ctx), VXSTS_NOMEM);
        img.api.fail_nth(c.kind, 0);
        EXPECT_EQ(ctx, nullptr);
        bool journaledNoMem = false;
        // Some journal entry must carry VXSTS_NOMEM; it does not have to be the first.
        for (VXStatus st : journaled()) journaledNoMem |= st == VXSTS_NOMEM;
        EXPECT_TRUE(journaledNoMem) << img.api.kind_name(c.kind) << " " << c.nth;
        EXPECT_EQ(img.api.live_total(), live);
    }
}

}  // namespace
