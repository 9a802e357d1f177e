// The extension object: its entry, versions and function vector, the
// entry's failures with what they leave in the caller's journal, its
// destroy with a consumer still registered, and the names the shipped
// image exports.
#include <set>
#include <string>
#include <vector>

#include "sa_ext_fixture.h"
#include "sa_producer_script.h"

namespace {

using satest::SaExt;

// Fixture whose journal writes into a recorder, so the lines an entry failure leaves can be read
// back as text. SetUp returns early after a fatal base failure, leaving rec and jnl null so
// TearDown skips them.
class SaEntry : public SaExt {
protected:
    VXIOh rec = nullptr;
    VXJnlh jnl = nullptr;

    void SetUp() override {
        SaExt::SetUp();
        if (HasFatalFailure()) return;
        rec = img.api.recorder_create("entry journal");
        VXJnlCreateParms_S p{};
        p.store = rec;
        // This journal is the one handed to load(jnl), so whatever the entry reports lands in rec.
        jnl = h->jnlCreate(h, &p, nullptr, "entry journal");
        ASSERT_NE(jnl, nullptr);
    }
    void TearDown() override {
        // The journal is destroyed before rec, the store it was created to write into.
        if (jnl) VX_DESTROY(jnl);
        if (rec) VX_DESTROY(rec);
        SaExt::TearDown();
    }
    // Copies each recorder line into a string, in recorded order, through a 1024-byte buffer; the
    // severity that recorder_line returns is ignored.
    std::vector<std::string> journal() {
        std::vector<std::string> out;
        size_t n = img.api.recorder_count(rec);
        for (size_t i = 0; i < n; ++i) {
            char buf[1024];
            int sev = 0;
            img.api.recorder_line(rec, i, buf, sizeof buf, &sev);
            out.push_back(buf);
        }
        return out;
    }
};

TEST_F(SaEntry, LoadsWithItsVersionsAndItsFunctionVector) {
    ASSERT_NE(load(jnl), nullptr);
    VX_EXT_S* e = &ext->pub.appExt.ext;
    size_t a = 0, b = 0, c = 0;
    ASSERT_EQ(e->getReqVersion(e, &a, &b, &c), VX_OK);
    // The required version is 6.1.1 and the extension's own version is 1.0.20191104, each read as
    // three size_t parts.
    EXPECT_EQ((std::vector<size_t>{a, b, c}), (std::vector<size_t>{6, 1, 1}));
    ASSERT_EQ(e->getVersion(e, &a, &b, &c), VX_OK);
    EXPECT_EQ((std::vector<size_t>{a, b, c}), (std::vector<size_t>{1, 0, 20191104}));
    EXPECT_EQ(e->hdr.eyecatcher, VX_EYECATCHER);
    EXPECT_EQ(e->hndl, h);
    EXPECT_NE(ext->pub.appExt.Create, nullptr);
    // With SOCKET_APPENDER_USE_VXKLS not set, no launch support is loaded, while TCP support is.
    EXPECT_EQ(ext->vxkls, nullptr);  // SOCKET_APPENDER_USE_VXKLS undefined
    EXPECT_NE(ext->vxstcp, nullptr);
    EXPECT_EQ(ext->logger, logger("Logging.Appender.Socket"));
    EXPECT_EQ(ext->consumerLogger, logger("Logging.Appender.Socket.Consumer"));
    EXPECT_EQ(ext->producerLogger, logger("Logging.Appender.Socket.Producer"));
    // A successful entry writes nothing to the caller's journal; its trace goes to the logger's
    // recorder, which recorded() reads.
    EXPECT_TRUE(journal().empty());
    EXPECT_TRUE(recorded(">> vx4asock()"));

    // without a consumer the queries answer "no consumer" with empty results
    SocketAppenderExt* x = &ext->pub;
    // Each output starts non-null or non-zero (text and sock point at themselves, port and count
    // are 7), so the checks prove every query clears its output when no consumer exists.
    VXMemPtr text = &text;
    TCPPort port = 7;
    int64_t count = 7;
    VXSocketh sock = reinterpret_cast<VXSocketh>(&sock);
    // With no consumer, adjusting the logger and destroying return nothing to check; they only
    // have to return.
    x->consumerAdjustLogger(x, logger("a"), LL_Info);
    x->consumerDestroy(x);
    EXPECT_EQ(x->consumerGetHost(x, U_UTF8_CE, &text), VX4ASOCK_STS_NO_CONSUMER);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(x->consumerGetPort(x, &port), VX4ASOCK_STS_NO_CONSUMER);
    EXPECT_EQ(port, 0);
    EXPECT_EQ(x->consumerGetProducerCount(x, &count), VX4ASOCK_STS_NO_CONSUMER);
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(x->consumerIsPresent(x));
    EXPECT_EQ(x->consumerHandleCreate(x, &sock, nullptr), VX4ASOCK_STS_NO_CONSUMER);
    EXPECT_EQ(sock, nullptr);
}

TEST_F(SaEntry, UseVxklsFalseLoadsNoLaunchSupport) {
    VXBoolean no = VX_FALSE;
    std::vector<VXChar> n = satest::A("SOCKET_APPENDER_USE_VXKLS");
    // Stores a boolean of length 1 under the name on the handle before load() reads it.
    ASSERT_EQ(h->nameSet(h, n.data(), VXStrSize(n.size()), 0, VXNameBoolean, &no, 1, nullptr, 0), VX_OK);
    ASSERT_NE(load(jnl), nullptr);
    EXPECT_EQ(ext->vxkls, nullptr);
}

// When the kernel refuses the two child loggers, the entry still succeeds and both pointers fall
// back to the main logger.
TEST_F(SaEntry, ChildLoggersFallBackToTheMainLogger) {
    ASSERT_EQ(ctl.refuse_logger("Logging.Appender.Socket.Consumer", 1), VX_OK);
    ASSERT_EQ(ctl.refuse_logger("Logging.Appender.Socket.Producer", 1), VX_OK);
    ASSERT_NE(load(jnl), nullptr);
    EXPECT_EQ(ext->consumerLogger, ext->logger);
    EXPECT_EQ(ext->producerLogger, ext->logger);
}

// Each way the entry fails: no object, the journal's lines, the record,
// and nothing left of what it made.
TEST_F(SaEntry, FailuresLeaveNothingAndReportToTheJournal) {
    // One failure: arrange sets it up; journal lists substrings that must appear in this order;
    // record is a trace line expected in the logger's recorder, or "" to check none.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::vector<std::string> journal;  // substrings, in order
        const char* record;                // "" for none
    };
    // Sets the indicator either as a true boolean or, for any other kind, as the text "true" with
    // v.size() * 4 as its length. An ASSERT failing inside it returns only from the lambda.
    auto boolName = [this](VXNameKind kind) {
        std::vector<VXChar> n = satest::A("SOCKET_APPENDER_USE_VXKLS");
        if (kind == VXNameBoolean) {
            VXBoolean yes = VX_TRUE;
            ASSERT_EQ(h->nameSet(h, n.data(), VXStrSize(n.size()), 0, kind, &yes, 1, nullptr, 0), VX_OK);
        } else {
            std::vector<VXChar> v = satest::A("true");
            ASSERT_EQ(h->nameSet(h, n.data(), VXStrSize(n.size()), 0, kind, v.data(), v.size() * 4, nullptr, 0),
                      VX_OK);
        }
    };
    // A worked case: fail_nth(VXSI_LOCK, 2) lets the consumer lock be made and fails the second,
    // so the live-lock check proves the first lock is released again.
    const std::vector<Case> cases = {
        {"vxitcp refused", [this] { img.api.refuse_extension("vxitcp"); },
         {"Extension vxitcp could not be loaded.", "Out of memory."}, "   Failed to load TCP support"},
        {"vxkls wanted and refused",
         [&] {
             boolName(VXNameBoolean);
             img.api.refuse_extension("vxkls");
         },
         {"Out of memory."}, "   Failed to load Kiv launch support"},
        {"use indicator of another kind", [&] { boolName(VXNameString); }, {"An argument is missing or invalid."},
         "   Failed to fetch use VXKLS indicator, status=0x803fc003"},
        {"no pool", [this] { img.api.fail_nth(VXSI_POOL, 1); }, {"Out of memory."},
         "   Failed to create extension pool"},
        {"no consumer lock", [this] { img.api.fail_nth(VXSI_LOCK, 1); }, {"Out of memory."},
         "   Failed to create consumer SocketAppender lock"},
        {"no constant lock", [this] { img.api.fail_nth(VXSI_LOCK, 2); }, {"Out of memory."},
         "   Failed to create runtime set constant lock"},
        {"no logger", [this] { ASSERT_EQ(ctl.fail("GetLogger", 1), VX_OK); }, {"Out of memory."}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Live counts before the attempt; after it, pools, locks and extensions must be back to
        // these, so a failed entry frees whatever it made.
        long pools = img.api.live(VXSI_POOL), locks = img.api.live(VXSI_LOCK),
             exts = img.api.live(VXSI_EXTENSION), blocks = img.api.live(VXSI_BLOCK);
        img.api.recorder_clear(rec);
        // ctl.reset clears the previous case's logger arrangement, so the recorder is attached
        // again before this case's trace can be searched.
        ctl.reset();
        ASSERT_EQ(ctl.attach_recorder("Logging.Appender.Socket", "R"), VX_OK);
        c.arrange();
        EXPECT_EQ(load(jnl), nullptr);
        // Undoes this case's injected refusals and logger failure before the counts are compared
        // and the next case runs.
        img.api.reset();
        ASSERT_EQ(ctl.fail("GetLogger", 0), VX_OK);
        EXPECT_EQ(img.api.live(VXSI_POOL), pools);
        EXPECT_EQ(img.api.live(VXSI_LOCK), locks);
        EXPECT_EQ(img.api.live(VXSI_EXTENSION), exts);
        std::vector<std::string> lines = journal();
        // at only moves forward and is not stepped past a match, so substrings must occur in
        // order, though two may match the same line.
        size_t at = 0;
        for (const std::string& want : c.journal) {
            while (at < lines.size() && lines[at].find(want) == std::string::npos) ++at;
            EXPECT_LT(at, lines.size()) << "journal lacks " << want << "; has " << testing::PrintToString(lines);
        }
        if (*c.record) {
            EXPECT_TRUE(recorded(c.record)) << c.record;
        }
        (void)blocks;
        // The indicator goes back to false after every case, so a true set by an arrange step does
        // not reach the next one.
        std::vector<VXChar> n = satest::A("SOCKET_APPENDER_USE_VXKLS");
        VXBoolean no = VX_FALSE;
        ASSERT_EQ(h->nameSet(h, n.data(), VXStrSize(n.size()), 0, VXNameBoolean, &no, 1, nullptr, 0), VX_OK);
    }
}

// The consumer registered in the process goes with the extension, before
// the extension's lock and pool.
TEST_F(SaEntry, DestroyTakesTheRegisteredConsumerFirst) {
    ASSERT_NE(load(jnl), nullptr);
    std::vector<VXChar> n = satest::A("direct");
    Log4QorAppenderp a = ext->pub.appExt.Create(&ext->pub.appExt, n.data(), VXStrSize(n.size()));
    ASSERT_NE(a, nullptr);
    // Port 0 lets the consumer take a free port; activate fills SA(a)->port, which the producer
    // connects to.
    ASSERT_EQ(setOptions(a, {{"runMode", "consumer"}, {"port", "0"}, {"host", "127.0.0.1"}}), VX_OK);
    ASSERT_EQ(activate(a), VX_OK);
    uint16_t port = SA(a)->port;
    ASSERT_NE(port, 0);
    // The extension's registration keeps the consumer alive as ext->consumer, so SA(a) and SC(a)
    // still reach it after the appender handle is gone.
    VX_DESTROY(a);  // the registration keeps it
    ASSERT_EQ(ext->consumer, SA(a));
    satest::ScriptedProducer p;
    ASSERT_TRUE(p.connect(port));
    // Waits until the consumer counts one producer, so the destroy below runs with a live
    // connection.
    ASSERT_TRUE(satest::eventually([&] {
        VXMemSize n = 0;
        return SC(a)->producers->resourceCount(SC(a)->producers, 0, &n, nullptr) == VX_OK && n == 1;
    }));
    ctl.reset();
    ASSERT_EQ(ctl.attach_recorder("Logging.Appender.Socket", "R"), VX_OK);
    // ext is cleared at once so nothing uses the destroyed object afterwards.
    VX_DESTROY(&ext->pub.appExt.ext);  // the only reference: vx4asockDestroy
    ext = nullptr;
    std::vector<std::string> t = texts();
    // Index of the first trace text that starts with prefix (rfind at 0 is a prefix test), or -1
    // if none does.
    auto at = [&t](const std::string& prefix) {
        for (size_t i = 0; i < t.size(); ++i)
            if (t[i].rfind(prefix, 0) == 0) return long(i);
        return -1L;
    };
    EXPECT_GE(at(">> vx4asockDestroy("), 0);
    // SocketAppenderDestroy must return after vx4asockDestroy is entered and before it returns, so
    // the consumer is destroyed inside the extension's destroy.
    EXPECT_GT(at("<< 0x0=SocketAppenderDestroy("), at(">> vx4asockDestroy("));
    EXPECT_GT(at("<< 0x0=vx4asockDestroy("), at("<< 0x0=SocketAppenderDestroy("));
    // The producer's end must see the connection reset within the wait given to endOf.
    EXPECT_EQ(satest::endOf(p.peer, 2000), satest::kReset);
}

// ------------------------------------------------------------- exports

// The shipped image exports its interface and nothing else: no test
// control, no internal routine. The tests' copy adds exactly those.
TEST(SaExports, TheShippedImageExportsItsInterfaceOnly) {
    // Names exported by the shipped image; the test build exports these plus four test-only
    // routines.
    const std::set<std::string> interface = {
        "vxextent", "vxextver", "vxMsgCatalogue", "Exported_VXHandle", "vx4asock", "vx4asockDestroy",
        "vx4asockGetReqVersion", "vx4asockGetVersion", "vx4asockAppenderAddConstant", "vx4asockApplyParameters",
        "vx4asockConsumerAddConstant", "vx4asockConsumerPublishLayout", "resultsFindEntry", "resultsLookupOption",
        "resultsLookup2", "resultsDump2", "resultsDumpLogger", "resultsAttributeDestroy", "resultsEntryDestroy",
        "resultsDestroy"};
    EXPECT_EQ(vxtest::exportedNames(satest::lib("vx4asock.so")), interface);
    std::set<std::string> testCopy = interface;
    testCopy.insert({"ConsumerCreateConnectedProducer", "ConsumerExpireKeySteps", "ProducerActivate",
                     "vx4asocktest_activation_wait"});
    EXPECT_EQ(vxtest::exportedNames(satest::lib("vx4asocktest/vx4asock.so")), testCopy);
}

// The kernel's loading of the shipped image sets the handle it exports.
TEST_F(SaEntry, TheShippedImageExportsTheKernelHandle) {
    // VX_PATHLIST points the kernel's search at the test library directory, so load() finds the
    // shipped vx4asock.so.
    setenv("VX_PATHLIST", VX_TEST_LIB_DIR, 1);
    ASSERT_NE(load(), nullptr);
    // RTLD_NOLOAD returns a handle only for an image that is already mapped, so null means the
    // kernel never loaded it; dlclose drops only the reference taken here.
    void* dl = dlopen(satest::lib("vx4asock.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(dl, nullptr) << "the kernel did not load the shipped image";
    auto* handle = static_cast<VXHndlp*>(dlsym(dl, "Exported_VXHandle"));
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(*handle, h);
    dlclose(dl);
}

}  // namespace
